#pragma once

#include "tools/PlaylistInfo.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

#include <memory>

namespace tools {

class ScheduleWindowController;

// The schedule editor's entries as a table: one row per entry, one column
// per value the entry shows, each column keyed by the entry's value it
// shows ("statusIcon", "filename", "startDateTime", "durationString",
// "offsetString", "loop", "timed"). The editor is its data source: the rows
// are the list as it stood at the last reloadData(), and every read of an
// entry's values takes the editor's list lock (a refresh worker writes them
// meanwhile). Dragging and dropping go to the editor, which decides.
//
// Threads: main thread only.
class ScheduleTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The three drag types of the editor: row numbers, the entries' settings
    // dictionaries, and the playlists' paths.
    static inline const QString kRowDragInfoType = QStringLiteral("RowDragInfoType");
    static inline const QString kPlaylistItemsDragInfoType = QStringLiteral("PlaylistItemsDragInfoType");
    static inline const QString kFileNamesType = QStringLiteral("text/uri-list");

    enum Column {
        StatusIconColumn,
        FilenameColumn,
        StartDateTimeColumn,
        DurationStringColumn,
        OffsetStringColumn,
        LoopColumn,
        TimedColumn,
        ColumnCount,
    };
    // The identifiers of the columns, in column order.
    static QStringList columnIdentifiers();
    static QString columnIdentifier(int column);
    // What a status's icon means, for its tool tip; empty for a status
    // that shows no icon.
    static QString statusToolTip(int32_t status);

    explicit ScheduleTableModel(ScheduleWindowController *dataSource, QObject *parent = nullptr);

    // Takes the list as it stands now (under its lock).
    void reloadData();
    // The entry shown at the row; null outside the rows.
    std::shared_ptr<PlaylistInfo> entryAtRow(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QStringList mimeTypes() const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

signals:
    // The user changed an entry's "loop" or "timed" in the table.
    void entryEdited(const QString &key);

private:
    // The proposed drop row in the editor's terms: a drop below the last
    // row (Qt's viewport drop) goes after it, a drop on a row goes before it.
    int dropRow(int row, const QModelIndex &parent) const;

    ScheduleWindowController *m_dataSource;
    QList<std::shared_ptr<PlaylistInfo>> m_rows; // the list at the last reloadData()
};

} // namespace tools
