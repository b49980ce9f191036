#pragma once

#include <QColor>
#include <QTableView>

#include <memory>

class ScheduleItem;

// What the schedule table asks of its data source (the schedule window) to
// tint its rows.
class ScheduleTableViewDataSource
{
public:
    virtual ~ScheduleTableViewDataSource() = default;

    // The line on air, or null.
    virtual std::shared_ptr<ScheduleItem> scheduleItem() const = 0;
    virtual bool isSchedulerEnabled() const = 0;
    // The line shown in the row; null outside the schedule's lines.
    virtual std::shared_ptr<ScheduleItem> scheduleItemAtRow(int row) const = 0;
};

// The lines of the schedule, one per row, with two tints painted under the
// row's cells: green for the line on air while scheduling is enabled, orange
// for every other line that cannot be played.
//
// Threads: main thread only. The data source is not owned; it outlives the
// table (the window controller owns both).
class ScheduleTableView : public QTableView
{
    Q_OBJECT

public:
    // Green at alpha 0.4 and orange at alpha 0.2.
    static QColor currentLineTint() { return QColor::fromRgbF(0, 1, 0, 0.4f); }
    static QColor invalidLineTint() { return QColor::fromRgbF(1, 0.5f, 0, 0.2f); }

    explicit ScheduleTableView(QWidget *parent = nullptr);

    ScheduleTableViewDataSource *scheduleDataSource() const { return m_dataSource; }
    void setScheduleDataSource(ScheduleTableViewDataSource *dataSource) { m_dataSource = dataSource; }

    // Scrolls so that the row sits in the middle of the visible rows, as far
    // as the first and last rows allow, then redraws. Nothing without rows.
    void scrollRowToCenter(int row);
    // Redraws every row from the model and the data source.
    void reloadData();

    // The tint of the row: invalid (none), currentLineTint or invalidLineTint.
    QColor tintForRow(int row) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Fills the row's rectangle (viewport coordinates) with its tint, before
    // the cells are drawn over it.
    void drawRowBackground(QPainter &painter, int row, const QRect &rowRect) const;

    ScheduleTableViewDataSource *m_dataSource = nullptr;
};
