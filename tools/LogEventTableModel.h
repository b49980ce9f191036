#pragma once

#include "tools/LogEventAnalyzer.h"

#include <QAbstractTableModel>
#include <QStringList>

namespace tools {

// The rows of the log analyser's details table: the events of the selected
// summary, one column a value named by its key ("durationString",
// "startDateString", "playlistName"). Read only, like the summaries.
//
// Threads: main thread only.
class LogEventTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kKeyRole = Qt::UserRole + 1;

    explicit LogEventTableModel(QObject *parent = nullptr);

    static QStringList columnKeys();

    void setEvents(LogEventAnalyzer::LogEventList events);
    const LogEventAnalyzer::LogEventList &events() const { return m_events; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    LogEventAnalyzer::LogEventList m_events;
};

} // namespace tools
