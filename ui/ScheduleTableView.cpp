/*
 * Paints a colour tint behind the cells of rows that need one and scrolls a given row to the
 * middle of the view. paintEvent walks the rows that meet the repaint area, takes each tint from
 * tintForRow and fills the row before QTableView draws the cells over it. Tints are not stored:
 * the data source is asked at each paint, so a change in its answers shows only after a repaint
 * such as reloadData.
 */
#include "ui/ScheduleTableView.h"

#include "playlist/ScheduleItem.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

ScheduleTableView::ScheduleTableView(QWidget *parent)
    : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
}

void ScheduleTableView::scrollRowToCenter(int row)
{
    const int rows = model() ? model()->rowCount() : 0;
    if (rows <= 0)
        return;
    row = std::clamp(row, 0, rows - 1);
    // Rows are of one height; the grid, when shown, is drawn inside it, so
    // there is no spacing between rows to add.
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    // With a 300 pixel viewport and 30 pixel rows, half is 5: for row 20 the view scrolls to row
    // 15, then to row 25, which leaves row 20 near the middle.
    const int half = (viewport()->height() / rowHeight) / 2;
    scrollTo(model()->index(std::max(row - half, 0), 0));
    scrollTo(model()->index(std::min(row + half, rows - 1), 0));
    reloadData();
}

void ScheduleTableView::reloadData()
{
    viewport()->update();
}

QColor ScheduleTableView::tintForRow(int row) const
{
    if (!m_dataSource)
        return {};
    const std::shared_ptr<ScheduleItem> item = m_dataSource->scheduleItemAtRow(row);
    if (!item)
        return {};
    const std::shared_ptr<ScheduleItem> current = m_dataSource->scheduleItem();
    // Tested before validity, so an invalid line on air is green, not orange.
    if (current && m_dataSource->isSchedulerEnabled() && current->indexInSchedule() == row)
        return currentLineTint();
    if (!item->isValid())
        return invalidLineTint();
    return {};
}

void ScheduleTableView::paintEvent(QPaintEvent *event)
{
    if (model() && m_dataSource) {
        // The painter must end with this block, because the base class opens its own on the
        // viewport.
        QPainter painter(viewport());
        const QRect area = event->rect();
        // No first row: the area lies below the last row.
        const int first = rowAt(area.top());
        int last = rowAt(area.bottom());
        if (last < 0)
            last = model()->rowCount() - 1;
        for (int row = first; first >= 0 && row <= last; ++row) {
            const QRect rowRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
            if (rowRect.intersects(area))
                drawRowBackground(painter, row, rowRect);
        }
    }
    QTableView::paintEvent(event);
}

void ScheduleTableView::drawRowBackground(QPainter &painter, int row, const QRect &rowRect) const
{
    const QColor tint = tintForRow(row);
    if (tint.isValid())
        painter.fillRect(rowRect, tint);
}
