/*
 * Turns the window's rows into a one-column Qt table. reload() first settles the row count, then
 * hands the rows to the observer, whose later dataChanged signals go out through this model.
 * data() caches nothing and asks the data source at each call, so a repaint shows current values.
 */
#include "ui/PlaylistTableModel.h"

#include "playlist/PlaylistItem.h"

#include <QSize>

PlaylistTableModel::PlaylistTableModel(PlaylistTableModelDataSource *dataSource, QObject *parent)
    : QAbstractTableModel(parent), m_dataSource(dataSource),
      m_rowObserver(this, [dataSource](int row) { return dataSource->tableViewObjectValueForRow(row); })
{
}

void PlaylistTableModel::reload()
{
    const int count = int(qMax<int64_t>(0, m_dataSource->numberOfRowsInTableView()));
    if (count > m_rowCount) {
        // Qt's last row is inclusive: growing from 3 to 5 rows announces 3 to 4.
        beginInsertRows(QModelIndex(), m_rowCount, count - 1);
        m_rowCount = count;
        endInsertRows();
    } else if (count < m_rowCount) {
        beginRemoveRows(QModelIndex(), count, m_rowCount - 1);
        m_rowCount = count;
        endRemoveRows();
    }
    // Needed even at an unchanged count, since other items may now stand in the same rows.
    m_rowObserver.observeRows(m_rowCount);
    if (m_rowCount > 0)
        emit dataChanged(index(0, 0), index(m_rowCount - 1, 0));
}

void PlaylistTableModel::clear()
{
    m_rowObserver.clear();
    if (m_rowCount == 0)
        return;
    // With no rows the range would be 0 to -1, which Qt does not accept, hence the return above.
    beginRemoveRows(QModelIndex(), 0, m_rowCount - 1);
    m_rowCount = 0;
    endRemoveRows();
}

int PlaylistTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int PlaylistTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant PlaylistTableModel::data(const QModelIndex &index, int role) const
{
    // Checked against the announced count, which the data source may already have left behind
    // until the next reload().
    if (!index.isValid() || index.row() >= m_rowCount)
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        const std::shared_ptr<PlaylistItem> item = m_dataSource->tableViewObjectValueForRow(index.row());
        return item ? QVariant(item->displayName()) : QVariant();
    }
    case PlaylistItemRole:
        return QVariant::fromValue(m_dataSource->tableViewObjectValueForRow(index.row()));
    case Qt::SizeHintRole:
        return QSize(-1, m_dataSource->tableViewHeightOfRow(index.row()));
    default:
        return {};
    }
}

Qt::ItemFlags PlaylistTableModel::flags(const QModelIndex &index) const
{
    // Rows are dragged; drops land between rows (the window refuses a drop
    // on a row).
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
}

Qt::DropActions PlaylistTableModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions PlaylistTableModel::supportedDragActions() const
{
    // Copy only, because a Qt item view removes the dragged rows itself after a drag that ends as
    // a move.
    return Qt::CopyAction;
}
