#pragma once

#include <QAbstractTableModel>
#include <QList>

#include <functional>
#include <memory>

class ScheduleItem;

// The lines of a schedule as the schedule window's table shows them, one
// line per row, in file order:
//
//   0 the playlist file's label image    3 the playlist's duration
//   1 the line's description, in its     4 the line's status image
//     text colour
//   2 the start of a timed line
//
// Each row's tool tip comes from the tool-tip source (the window).
//
// Threads: main thread only. The model holds its own copy of the list of
// lines; the window hands it a new one at every reload.
class ScheduleItemsTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column : int {
        ColumnLabel = 0,
        ColumnDescription = 1,
        ColumnStart = 2,
        ColumnDuration = 3,
        ColumnStatus = 4,
        ColumnCount = 5,
    };

    using ToolTipSource = std::function<QString(int row)>;

    explicit ScheduleItemsTableModel(QObject *parent = nullptr);

    void setToolTipSource(ToolTipSource source) { m_toolTipSource = std::move(source); }

    // Shows these lines: the same lines as before only refresh every cell
    // (the view keeps its selection and scroll position); other lines reset
    // the model.
    void reloadItems(const QList<std::shared_ptr<ScheduleItem>> &items);
    std::shared_ptr<ScheduleItem> itemAtRow(int row) const { return m_items.value(row); }

    // "hh:mm:ss" of whole seconds (hours may pass 24).
    static QString durationText(double seconds);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<std::shared_ptr<ScheduleItem>> m_items;
    ToolTipSource m_toolTipSource;
};
