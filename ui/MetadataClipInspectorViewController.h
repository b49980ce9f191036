#pragma once

#include "ui/ClipInspectorViewController.h"
#include "ui/MetadataObject.h"

#include <QList>

#include <mutex>

class ClipInspectorTableModel;
class QAbstractScrollArea;
class QLabel;
class QTableView;

// The inspector's Metadata pane: the metadata of one selected clip as a
// two-column table of keys ("key" column, each key shown after one space)
// and values (the value's description text, "error" for a value that has
// none), sortable by either column with a click on its header. With no
// clip or several clips the table is hidden and the selection label tells
// which.
//
// Threads: main thread, but for metadataArray, which any thread may read
// and replace whole.
class MetadataClipInspectorViewController : public ClipInspectorViewController
{
    Q_OBJECT

public:
    MetadataClipInspectorViewController();

    void updateContents() override;

    // The rows of the single selected clip, in its metadata's key order;
    // empty unless exactly one clip is selected.
    QList<MetadataObject> buildMetadataArray() const;

    QList<MetadataObject> metadataArray() const;
    void setMetadataArray(const QList<MetadataObject> &rows);

    // As the table's data source and delegate.
    int numberOfRowsInTableView() const;
    QVariant tableViewObjectValueForTableColumnRow(const QString &columnIdentifier, int row) const;
    // A new sort column ("key" or "value"; empty: none) and order: the rows
    // are sorted again and reloaded (one clip only).
    void tableViewSortDescriptorsDidChange(const QString &columnIdentifier, Qt::SortOrder order);

    QLabel *selectionValidationLabel() const { return m_selectionValidationLabel; }
    QTableView *tableView() const { return m_tableView; }
    // The table scrolls itself: its scroll area is the table.
    QAbstractScrollArea *scrollView() const;

private:
    bool hasSingleClip() const;
    void sortMetadataArray();

    mutable std::mutex m_metadataMutex; // guards m_metadataArray
    QList<MetadataObject> m_metadataArray;
    QString m_sortColumn; // empty: unsorted
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;

    QLabel *m_selectionValidationLabel = nullptr;
    QTableView *m_tableView = nullptr;
    ClipInspectorTableModel *m_model = nullptr;
};
