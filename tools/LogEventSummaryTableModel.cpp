/*
 * Serves a finished list of summaries to a view, one row each. The Column enum ties the parts
 * together: data switches on it, while the keys and the header titles are lists indexed by it.
 * setSummaries swaps the whole list inside a model reset, so views drop their old indexes.
 */
#include "tools/LogEventSummaryTableModel.h"

namespace tools {

namespace {

// ColumnCount stays last so that it equals the number of real columns; a new column needs a key
// and a title at the same position.
enum Column { ClipName, PassageFrequency, TotalDuration, FirstDiff, LastDiff, ColumnCount };

} // namespace

LogEventSummaryTableModel::LogEventSummaryTableModel(QObject *parent) : QAbstractTableModel(parent) {}

QStringList LogEventSummaryTableModel::columnKeys()
{
    return {QStringLiteral("clipName"), QStringLiteral("passageFrequency"), QStringLiteral("totalDurationString"),
            QStringLiteral("firstDiffString"), QStringLiteral("lastDiffString")};
}

void LogEventSummaryTableModel::setSummaries(LogEventAnalyzer::LogEventSummaryList summaries)
{
    beginResetModel();
    m_summaries = std::move(summaries);
    endResetModel();
}

int LogEventSummaryTableModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(m_summaries.size());
}

int LogEventSummaryTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LogEventSummaryTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_summaries.size() || (role != Qt::DisplayRole && role != kSortRole))
        return {};
    const LogEventSummary &summary = *m_summaries.at(index.row());
    const bool display = role == Qt::DisplayRole;
    switch (index.column()) {
    case ClipName: return summary.clipName();
    case PassageFrequency: return summary.passageFrequency();
    // Sorting gets the raw seconds, 90000 where the display shows "  25:00:00".
    case TotalDuration: return display ? QVariant(summary.totalDurationString()) : QVariant(summary.totalDuration());
    case FirstDiff: return display ? QVariant(summary.firstDiffString()) : QVariant(summary.firstDiff());
    case LastDiff: return display ? QVariant(summary.lastDiffString()) : QVariant(summary.lastDiff());
    default: return {};
    }
}

QVariant LogEventSummaryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range check precedes both lookups below, since at() needs a position inside the list.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == kKeyRole)
        return columnKeys().at(section);
    if (role != Qt::DisplayRole)
        return {};
    static const QStringList titles = {QStringLiteral("Clip Name"), QStringLiteral("Count"),
                                       QStringLiteral("Total Duration"), QStringLiteral("First Diff"),
                                       QStringLiteral("Last Diff")};
    return titles.at(section);
}

} // namespace tools
