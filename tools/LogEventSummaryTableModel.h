#pragma once

#include "tools/LogEventAnalyzer.h"

#include <QAbstractTableModel>
#include <QStringList>

namespace tools {

// The rows of the log analyser's summary table: one summary a row, one
// column a value named by its key ("clipName", "passageFrequency",
// "totalDurationString", "firstDiffString", "lastDiffString"). The display
// role gives the texts shown; kSortRole the values to order by (numbers,
// dates). Read only: the summaries are the results of a finished analysis.
//
// Threads: main thread only.
class LogEventSummaryTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The column's key, on the horizontal header.
    static constexpr int kKeyRole = Qt::UserRole + 1;
    static constexpr int kSortRole = Qt::UserRole + 2;

    explicit LogEventSummaryTableModel(QObject *parent = nullptr);

    static QStringList columnKeys();

    void setSummaries(LogEventAnalyzer::LogEventSummaryList summaries);
    const LogEventAnalyzer::LogEventSummaryList &summaries() const { return m_summaries; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    LogEventAnalyzer::LogEventSummaryList m_summaries;
};

} // namespace tools
