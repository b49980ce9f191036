/*
 * Keeps m_sources as a copy of the controller's list and serves the rows from that copy. The
 * observer callback either edits the copy row by row or replaces it under a model reset. Each edit
 * sits between the matching begin and end calls, so views see the copy and the row count change
 * together.
 */
#include "app/KVRLiveSourceTableModel.h"

#include "KVRIOLib/decoding/KVRLiveSourceController.h"

#include <QThread>

using SourceList = QList<std::shared_ptr<KVRLiveSource>>;

KVRLiveSourceTableModel::KVRLiveSourceTableModel(KVRLiveSourceController &controller, QObject *parent)
    : QAbstractListModel(parent),
      m_controller(controller),
      m_observer([this](const QString &, platform::Observable &, const platform::ObservedChange &change,
                        const void *) {
          // Views read the rows on the model's own thread, so a change announced elsewhere must
          // not edit them there. Its details are dropped, and the queued call takes the whole list
          // instead; Qt discards that call if the model is destroyed first.
          if (QThread::currentThread() == thread())
              listDidChange(change);
          else
              QMetaObject::invokeMethod(this, [this] { reloadFromList(); }, Qt::QueuedConnection);
      })
{
    m_sources = m_controller.liveSources();
    m_controller.addObserver(m_observer, KVRLiveSourceController::kLiveSourcesKey,
                             platform::ObservingOption::New | platform::ObservingOption::Old);
}

KVRLiveSourceTableModel::~KVRLiveSourceTableModel()
{
    m_controller.removeObserver(m_observer, KVRLiveSourceController::kLiveSourcesKey);
}

std::shared_ptr<KVRLiveSource> KVRLiveSourceTableModel::sourceAtRow(int row) const
{
    return row >= 0 && row < m_sources.size() ? m_sources.at(row) : nullptr;
}

int KVRLiveSourceTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_sources.size());
}

QVariant KVRLiveSourceTableModel::data(const QModelIndex &index, int role) const
{
    const std::shared_ptr<KVRLiveSource> source = sourceAtRow(index.row());
    if (!source || index.column() != 0)
        return {};
    // No display text: the row's widget shows the source, and a text
    // painted under it would show through its transparent parts.
    return role == kLiveSourceRole ? QVariant::fromValue(source) : QVariant();
}

// Called with the list held, just after the change: the indexes and sources
// are those of the change itself.
void KVRLiveSourceTableModel::listDidChange(const platform::ObservedChange &change)
{
    switch (change.kind) {
    case platform::ChangeKind::Insertion: {
        const SourceList inserted = change.newValue.value<SourceList>();
        qsizetype position = 0;
        // Ascending: each index counts in the list as it becomes.
        for (qsizetype index : change.indexes) {
            // Inserting X and Y at 1 and 3 into A, B, C gives A, X, B, Y, C: index 3 fits because
            // X is already in. An index past the end means the copy is out of step with the list,
            // so it is taken afresh.
            if (index > m_sources.size() || position >= inserted.size()) {
                reloadFromList();
                return;
            }
            beginInsertRows(QModelIndex(), int(index), int(index));
            m_sources.insert(index, inserted.at(position++));
            endInsertRows();
        }
        return;
    }
    case platform::ChangeKind::Removal: {
        // Removal runs from the highest index down, because all indexes count in the list before
        // the change. Removing 0 and 2 from A, B, C takes C, then A; the other way round, index 2
        // would be out of range once A had gone.
        const QList<qsizetype> &indexes = change.indexes.toList();
        for (auto at = indexes.crbegin(); at != indexes.crend(); ++at) {
            if (*at >= m_sources.size()) {
                reloadFromList();
                return;
            }
            beginRemoveRows(QModelIndex(), int(*at), int(*at));
            m_sources.removeAt(*at);
            endRemoveRows();
        }
        return;
    }
    case platform::ChangeKind::Replacement:
    case platform::ChangeKind::Setting:
        reloadFromList();
        return;
    }
}

void KVRLiveSourceTableModel::reloadFromList()
{
    beginResetModel();
    m_sources = m_controller.liveSources();
    endResetModel();
}
