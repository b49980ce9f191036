/*
 * Shows the schedule entries to Qt's table views and passes edits and drops back to the editor.
 * reloadData() copies the editor's list of shared pointers, so rows stay stable between reloads
 * while the entries themselves are shared and may change. Values are therefore read and written
 * under the editor's lock, and signals go out only after it is released, because a view may answer
 * them by calling data(), which takes the same lock. Drop positions are translated to plain row
 * numbers before the editor judges them.
 */
#include "tools/ScheduleTableModel.h"

#include "tools/ScheduleWindowController.h"

#include <QHash>
#include <QIcon>
#include <QMimeData>
#include <QPixmap>

#include <mutex>

namespace tools {

namespace {

const QString kStartDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// One icon per status, made on first use (the images never change).
QIcon statusIconOf(int32_t status)
{
    // Keyed by icon name, so statuses with the same name share one icon. The table has no lock of
    // its own and relies on being used from one thread.
    static QHash<QString, QIcon> icons;
    const QString name = PlaylistInfo::statusIconName(status);
    auto found = icons.find(name);
    if (found == icons.end()) {
        PlaylistInfo entry;
        entry.setStatus(status);
        found = icons.insert(name, QIcon(QPixmap::fromImage(entry.statusIcon())));
    }
    return *found;
}

QColor colourOf(const AttributedString &text)
{
    // The format at the start of the text stands for the whole cell. Without a foreground the
    // colour is invalid, which data() turns into an empty value so that the view keeps its own
    // text colour.
    const QTextCharFormat format = text.formatAt(0);
    return format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor();
}

} // namespace

QStringList ScheduleTableModel::columnIdentifiers()
{
    // The order must match the Column enum: setData() looks up the key it reports by column
    // number, so column 5 has to be "loop" and column 6 "timed".
    return {QStringLiteral("statusIcon"),     QStringLiteral("filename"),     QStringLiteral("startDateTime"),
            QStringLiteral("durationString"), QStringLiteral("offsetString"), QStringLiteral("loop"),
            QStringLiteral("timed")};
}

QString ScheduleTableModel::columnIdentifier(int column)
{
    const QStringList identifiers = columnIdentifiers();
    return column >= 0 && column < identifiers.size() ? identifiers.at(column) : QString();
}

QString ScheduleTableModel::statusToolTip(int32_t status)
{
    switch (status) {
    case PlaylistInfo::StatusOK: return QStringLiteral("The playlist is there and none of its clips is missing.");
    case PlaylistInfo::StatusMissingPlaylist: return QStringLiteral("The playlist file is missing.");
    case PlaylistInfo::StatusMissingClip: return QStringLiteral("At least one clip of the playlist is missing.");
    case PlaylistInfo::StatusClipCut: return QStringLiteral("A clip of the playlist is cut.");
    // data() turns this empty text into an empty value, so no tool tip is offered.
    default: return {};
    }
}

ScheduleTableModel::ScheduleTableModel(ScheduleWindowController *dataSource, QObject *parent)
    : QAbstractTableModel(parent), m_dataSource(dataSource)
{
}

void ScheduleTableModel::reloadData()
{
    beginResetModel();
    {
        // The lock covers only the copy. endResetModel() makes views read the model again, and
        // data() would wait forever on a lock still held here. The copied pointers also keep an
        // entry alive after the editor drops it from its list.
        std::lock_guard<std::mutex> guard(m_dataSource->playlistInfoArrayLock());
        m_rows = m_dataSource->playlistInfoArray();
    }
    endResetModel();
}

std::shared_ptr<PlaylistInfo> ScheduleTableModel::entryAtRow(int row) const
{
    // An invalid index has row -1 and so gives null, which data() and setData() rely on as their
    // only check of the row.
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

int ScheduleTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ScheduleTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ScheduleTableModel::data(const QModelIndex &index, int role) const
{
    const std::shared_ptr<PlaylistInfo> entry = entryAtRow(index.row());
    if (!entry)
        return {};
    // m_rows needs no lock, being used on the main thread only, but the entry's values do. It is
    // held until the return, so nothing called below may take it again.
    std::lock_guard<std::mutex> guard(m_dataSource->playlistInfoArrayLock());
    // Where a column answers Qt::UserRole, it gives the bare value behind the text, icon or check
    // box, such as the duration itself rather than its string.
    switch (index.column()) {
    case StatusIconColumn:
        if (role == Qt::DecorationRole)
            return statusIconOf(entry->status());
        if (role == Qt::UserRole)
            return entry->status();
        if (role == Qt::ToolTipRole) {
            const QString tip = statusToolTip(entry->status());
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        break;
    case FilenameColumn:
        if (role == Qt::DisplayRole || role == Qt::UserRole)
            return entry->filename();
        if (role == Qt::ForegroundRole) {
            const QColor colour = colourOf(entry->attributedFilename());
            return colour.isValid() ? QVariant(colour) : QVariant();
        }
        if (role == Qt::ToolTipRole)
            return entry->url().toLocalFile();
        break;
    case StartDateTimeColumn:
        if (role == Qt::DisplayRole) {
            const QDateTime start = entry->startDateTime();
            // An entry without a valid start shows an empty cell.
            return start.isValid() ? start.toLocalTime().toString(kStartDateTimeFormat) : QString();
        }
        if (role == Qt::UserRole)
            return entry->startDateTime();
        break;
    case DurationStringColumn:
        if (role == Qt::DisplayRole)
            return entry->durationString();
        if (role == Qt::UserRole)
            return entry->duration();
        break;
    case OffsetStringColumn:
        if (role == Qt::DisplayRole)
            return entry->offsetString().text;
        if (role == Qt::ForegroundRole) {
            const QColor colour = colourOf(entry->offsetString());
            return colour.isValid() ? QVariant(colour) : QVariant();
        }
        if (role == Qt::UserRole)
            return entry->offset();
        break;
    case LoopColumn:
        if (role == Qt::CheckStateRole)
            return entry->loop() ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::UserRole)
            return entry->loop();
        break;
    case TimedColumn:
        if (role == Qt::CheckStateRole)
            return entry->timed() ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::UserRole)
            return entry->timed();
        break;
    default:
        break;
    }
    return {};
}

bool ScheduleTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const std::shared_ptr<PlaylistInfo> entry = entryAtRow(index.row());
    // Only the two check box columns can be edited; anything else is refused before the entry is
    // touched.
    if (!entry || role != Qt::CheckStateRole || (index.column() != LoopColumn && index.column() != TimedColumn))
        return false;
    // Only Qt::Checked counts as on; a partly checked value switches the setting off.
    const bool on = value.toInt() == Qt::Checked;
    {
        std::lock_guard<std::mutex> guard(m_dataSource->playlistInfoArrayLock());
        if (index.column() == LoopColumn)
            entry->setLoop(on);
        else
            entry->setTimed(on);
    }
    // Sent after the lock's block has ended, since views fetch the new check state through data().
    // The entry is already changed when entryEdited() reaches its listeners.
    emit dataChanged(index, index, {role});
    emit entryEdited(columnIdentifier(index.column()));
    return true;
}

QVariant ScheduleTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The vertical header gets nothing, where the base class would number the rows.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case StatusIconColumn: return QString();
    case FilenameColumn: return QStringLiteral("Playlist");
    case StartDateTimeColumn: return QStringLiteral("Start");
    case DurationStringColumn: return QStringLiteral("Duration");
    case OffsetStringColumn: return QStringLiteral("Offset");
    case LoopColumn: return QStringLiteral("Loop");
    case TimedColumn: return QStringLiteral("Timed");
    default: return {};
    }
}

Qt::ItemFlags ScheduleTableModel::flags(const QModelIndex &index) const
{
    // Rows take no drop of their own: a drop over a row goes between rows.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    // Item drops are left out on purpose of the rule above; only the invalid index, the space
    // around the rows, accepts them.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    if (index.column() == LoopColumn || index.column() == TimedColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QStringList ScheduleTableModel::mimeTypes() const
{
    return {kRowDragInfoType, kPlaylistItemsDragInfoType, kFileNamesType};
}

Qt::DropActions ScheduleTableModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions ScheduleTableModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QMimeData *ScheduleTableModel::mimeData(const QModelIndexList &indexes) const
{
    QList<int> rows;
    for (const QModelIndex &index : indexes) {
        // The view passes one index per selected cell, so a fully selected row arrives seven
        // times. Each row is kept once, in the order it first appears.
        if (!rows.contains(index.row()))
            rows.append(index.row());
    }
    return m_dataSource->tableViewWriteRows(rows);
}

int ScheduleTableModel::dropRow(int row, const QModelIndex &parent) const
{
    // With five rows, a drop on row 2 gives 2, one between rows 1 and 2 also gives 2, and one
    // below the rows arrives as -1 and gives 5.
    if (parent.isValid())
        return parent.row();
    return row < 0 ? rowCount() : row;
}

bool ScheduleTableModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                         const QModelIndex &parent) const
{
    if (!data)
        return false;
    // The third argument tells the editor whether the drop came between or below the rows (true)
    // or on a row (false). Any answer but Qt::IgnoreAction allows it.
    return m_dataSource->validateDrop(data, dropRow(row, parent), !parent.isValid(), action) != Qt::IgnoreAction;
}

bool ScheduleTableModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                      const QModelIndex &parent)
{
    // The editor is asked once more at the moment of the drop, so acceptDrop() is reached only
    // with data and a position it has just approved.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    return m_dataSource->acceptDrop(data, dropRow(row, parent), action);
}

} // namespace tools
