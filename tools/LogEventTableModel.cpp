/*
 * Presents a list of log events to Qt item views as read-only text cells. setEvents() replaces the
 * whole list; views then ask for the counts, data() fetches each cell's text from the event
 * itself, and headerData() gives a column both its visible title and its key. The enum, the key
 * list and the titles share one column order and must change together.
 */
#include "tools/LogEventTableModel.h"

namespace tools {

namespace {

enum Column { Duration, StartDate, PlaylistName, ColumnCount };

} // namespace

LogEventTableModel::LogEventTableModel(QObject *parent) : QAbstractTableModel(parent) {}

QStringList LogEventTableModel::columnKeys()
{
    return {QStringLiteral("durationString"), QStringLiteral("startDateString"), QStringLiteral("playlistName")};
}

void LogEventTableModel::setEvents(LogEventAnalyzer::LogEventList events)
{
    // The reset brackets the swap so that attached views drop their old indexes and read the
    // counts again.
    beginResetModel();
    m_events = std::move(events);
    endResetModel();
}

int LogEventTableModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent gives 0 rows.
    return parent.isValid() ? 0 : int(m_events.size());
}

int LogEventTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LogEventTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_events.size() || role != Qt::DisplayRole)
        return {};
    const LogEvent &event = *m_events.at(index.row());
    switch (index.column()) {
    case Duration: return event.durationString();
    case StartDate: return event.startDateString();
    case PlaylistName: return event.playlistName();
    default: return {};
    }
}

QVariant LogEventTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == kKeyRole)
        return columnKeys().at(section);
    if (role != Qt::DisplayRole)
        return {};
    static const QStringList titles = {QStringLiteral("Duration"), QStringLiteral("Date on air"),
                                       QStringLiteral("Playlist Name")};
    return titles.at(section);
}

} // namespace tools
