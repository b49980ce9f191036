/*
 * Shows the metadata of the one selected clip as table rows, or a label when none or several are
 * selected. updateContents drops the old rows, picks label or table, builds rows from the
 * delegate's clip, sorts them and reloads the model, which reads them back through the callbacks
 * given to it in the constructor. The rows sit behind a mutex; the sort column and order outlive a
 * change of clip, so the next clip's rows come out sorted the same way.
 */
#include "ui/MetadataClipInspectorViewController.h"

#include "KVRIOLib/Utilities/ValueDescription.h"
#include "platform/Dispatch.h"
#include "playlist/PlaylistItem.h"
#include "ui/ClipInspectorTableModel.h"
#include "ui/ClipInspectorWindowController.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>

#include <algorithm>

namespace {

const QString kKeyColumn = QStringLiteral("key");
const QString kValueColumn = QStringLiteral("value");

constexpr QSize kPaneSize(360, 300);

} // namespace

MetadataClipInspectorViewController::MetadataClipInspectorViewController()
{
    auto *root = new QWidget;
    root->resize(kPaneSize);
    auto *layout = new QGridLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);

    m_selectionValidationLabel = new QLabel(root);
    m_selectionValidationLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_selectionValidationLabel, 0, 0);

    // Shares grid cell 0,0 with the label. Being the later sibling it lies on top, so showing or
    // hiding the table is enough to switch between the two.
    m_tableView = new QTableView(root);
    ClipInspectorTableModel::DataSource source;
    source.numberOfRows = [this] { return numberOfRowsInTableView(); };
    source.objectValue = [this](const QString &column, int row) {
        return tableViewObjectValueForTableColumnRow(column, row);
    };
    source.sortDescriptorsDidChange = [this](const QString &column, Qt::SortOrder order) {
        tableViewSortDescriptorsDidChange(column, order);
    };
    // Parented to the table, so the model is destroyed with it.
    m_model = new ClipInspectorTableModel({kKeyColumn, kValueColumn},
                                          {QStringLiteral("Key"), QStringLiteral("Value")}, source, m_tableView);
    m_tableView->setModel(m_model);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Keys go on to the panel, whose Timeline pane handles them.
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->verticalHeader()->hide();
    m_tableView->setWordWrap(false);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->horizontalHeader()->resizeSection(0, 140);
    // Unsorted until the operator clicks a header.
    m_tableView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on makes the view sort at once by the header's current indicator, so the
    // indicator has to be cleared before this call.
    m_tableView->setSortingEnabled(true);
    m_tableView->hide();
    layout->addWidget(m_tableView, 0, 0);

    setView(root);
}

QAbstractScrollArea *MetadataClipInspectorViewController::scrollView() const
{
    return m_tableView;
}

// Asks the delegate each time and keeps nothing, so the row count and cells follow the current
// selection even before updateContents runs.
bool MetadataClipInspectorViewController::hasSingleClip() const
{
    return delegate() && delegate()->clipsArray().size() == 1;
}

void MetadataClipInspectorViewController::updateContents()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    setMetadataArray({});
    const qsizetype count = delegate() ? delegate()->clipsArray().size() : 0;
    if (count == 0) {
        m_selectionValidationLabel->setText(QStringLiteral("No Selection"));
        m_tableView->hide();
    } else if (count > 1) {
        m_selectionValidationLabel->setText(QStringLiteral("Multiple Selection"));
        m_tableView->hide();
    } else {
        // The label keeps its last text here; the table covers it.
        m_tableView->show();
    }
    // With no clip or several this stores an empty list again, and the reload below still runs so
    // that the model learns of it.
    setMetadataArray(buildMetadataArray());
    sortMetadataArray();
    m_model->reload();
}

QList<MetadataObject> MetadataClipInspectorViewController::buildMetadataArray() const
{
    if (!hasSingleClip())
        return {};
    const QVariantMap metadata = delegate()->clipsArray().constFirst()->metadata();
    QList<MetadataObject> rows;
    rows.reserve(metadata.size());
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        // A value that cannot describe itself reads "error".
        const QString description = it.value().isValid() ? describeValue(it.value()) : QStringLiteral("error");
        // The space becomes part of the stored key. It does not disturb sorting: compareValues
        // trims before reading numbers, so " 2" still comes before " 10".
        rows.append(MetadataObject(QLatin1Char(' ') + it.key(), description));
    }
    return rows;
}

QList<MetadataObject> MetadataClipInspectorViewController::metadataArray() const
{
    std::lock_guard lock(m_metadataMutex);
    return m_metadataArray;
}

void MetadataClipInspectorViewController::setMetadataArray(const QList<MetadataObject> &rows)
{
    std::lock_guard lock(m_metadataMutex);
    m_metadataArray = rows;
}

void MetadataClipInspectorViewController::sortMetadataArray()
{
    if (m_sortColumn.isEmpty())
        return;
    // Sorts a copy without holding the lock. metadataArray and setMetadataArray each take the
    // mutex themselves, and it is not recursive, so holding it across them would deadlock.
    QList<MetadataObject> rows = metadataArray();
    const bool byKey = m_sortColumn == kKeyColumn;
    const bool ascending = m_sortOrder == Qt::AscendingOrder;
    // Descending order flips the comparison instead of reversing the result, so equal rows keep
    // their earlier order both ways: values 2, 10, 2 under keys a, b, c give b, a, c.
    std::stable_sort(rows.begin(), rows.end(), [byKey, ascending](const MetadataObject &a, const MetadataObject &b) {
        const int order = byKey ? MetadataObject::compareValues(a.key(), b.key())
                                : MetadataObject::compareValues(a.value(), b.value());
        return ascending ? order < 0 : order > 0;
    });
    setMetadataArray(rows);
}

int MetadataClipInspectorViewController::numberOfRowsInTableView() const
{
    return hasSingleClip() ? static_cast<int>(metadataArray().size()) : 0;
}

QVariant MetadataClipInspectorViewController::tableViewObjectValueForTableColumnRow(const QString &columnIdentifier,
                                                                                   int row) const
{
    if (!hasSingleClip())
        return {};
    // The bounds check and the read share one lock, since the array may have been replaced by a
    // shorter one after the model asked for the row count.
    std::lock_guard lock(m_metadataMutex);
    if (row < 0 || row >= m_metadataArray.size())
        return {};
    const MetadataObject &object = m_metadataArray.at(row);
    return columnIdentifier == kKeyColumn ? QVariant(object.key()) : object.value();
}

void MetadataClipInspectorViewController::tableViewSortDescriptorsDidChange(const QString &columnIdentifier,
                                                                           Qt::SortOrder order)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Stored even when no single clip is selected, so that the next updateContents can apply it.
    m_sortColumn = columnIdentifier;
    m_sortOrder = order;
    if (!hasSingleClip())
        return;
    sortMetadataArray();
    m_model->reload();
}
