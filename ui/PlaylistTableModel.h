#pragma once

#include "ui/PlaylistTableRowObserver.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <memory>

class PlaylistItem;

// What the item table reads of its window: the rows and their height.
//
// Main thread only.
class PlaylistTableModelDataSource
{
public:
    virtual ~PlaylistTableModelDataSource() = default;
    virtual int64_t numberOfRowsInTableView() const = 0;
    // Null for a row at or beyond the item count.
    virtual std::shared_ptr<PlaylistItem> tableViewObjectValueForRow(int64_t row) const = 0;
    virtual int tableViewHeightOfRow(int64_t row) const = 0;
};

// The item table's model: a thin adapter over the window's data-source
// operations, one column, one row per item of the document. The model keeps
// only the row count it last announced; reload() announces the rows that
// came or went at the end and refreshes the rest in place, so rows that
// still exist keep their selection.
//
// Main thread only. The data source is not owned and must outlive the model
// (the window owns both).
class PlaylistTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The row's item (std::shared_ptr<PlaylistItem>), for the row cells.
    static constexpr int PlaylistItemRole = Qt::UserRole + 1;

    explicit PlaylistTableModel(PlaylistTableModelDataSource *dataSource, QObject *parent = nullptr);

    // Follows the data source's row count and refreshes every row.
    void reload();
    // Forget every row (the window is closing).
    void clear();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

private:
    PlaylistTableModelDataSource *m_dataSource;
    int m_rowCount = 0;
    // Repaints a row when its item or a default it shows changes.
    PlaylistTableRowObserver m_rowObserver;
};
