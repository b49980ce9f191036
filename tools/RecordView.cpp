/*
 * Lays the lines out on one tall strip of pages in paper points and prints that strip page by
 * page. The lines per page drive both the page count and each line's rectangle, so the two agree
 * on where a page ends. print() moves the painter to each page in turn and lets drawRect() pick
 * the lines that fall on it.
 */
#include "tools/RecordView.h"

#include "tools/RecordLinePrintableView.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

#include <algorithm>

namespace tools {

// Margins are taken as given here, without the minimum of the other constructor: a left margin of
// 0 starts the lines at x = -10.
RecordView::RecordView(QList<Line> dataLineArray, const QSize &paperSize, float leftMargin, float topMargin)
    : m_dataLineArray(std::move(dataLineArray)), m_paperSize(paperSize), m_leftMargin(leftMargin),
      m_topMargin(topMargin)
{
}

RecordView::RecordView(QList<Line> dataLineArray, const QPrinter &printer)
    : m_dataLineArray(std::move(dataLineArray))
{
    const QPageLayout layout = printer.pageLayout();
    m_paperSize = layout.fullRectPoints().size();
    const QMarginsF margins = layout.margins(QPageLayout::Point);
    // A printer that sets no margins (the PDF printer's default) would put
    // the lines, which start 10 points left of the margin, off the paper.
    m_leftMargin = float(std::max(margins.left(), kMinimumPrinterMargin));
    m_topMargin = float(std::max(margins.top(), kMinimumPrinterMargin));
}

int RecordView::recordLineViewPerPage() const
{
    // With a height of 842 and a margin of 36, 770 / 18 = 42.8 gives 42 lines. The minimum of 1
    // below also keeps the callers from dividing by zero.
    const int lines = int((float(m_paperSize.height()) - 2 * m_topMargin) / RecordLinePrintableView::kLineHeight);
    return std::max(lines, 1);
}

int RecordView::pageCount() const
{
    const int perPage = recordLineViewPerPage();
    // Adding perPage - 1 rounds up: 85 lines at 42 a page give 126 / 42 = 3 pages.
    return int((m_dataLineArray.size() + perPage - 1) / perPage);
}

QRect RecordView::rectForPage(int page) const
{
    return QRect(0, (page - 1) * m_paperSize.height(), m_paperSize.width(), m_paperSize.height());
}

QRect RecordView::rectForLine(int line) const
{
    const int perPage = recordLineViewPerPage();
    const int left = int(m_leftMargin);
    const int top = int(m_topMargin);
    return QRect(left - 10, top + (line / perPage) * m_paperSize.height() + (line % perPage) * RecordLinePrintableView::kLineHeight,
                 m_paperSize.width() - 2 * left + 19, RecordLinePrintableView::kLineHeight);
}

void RecordView::drawRect(QPainter &painter, const QRect &dirtyRect) const
{
    for (int line = 0; line < m_dataLineArray.size(); ++line) {
        const QRect rect = rectForLine(line);
        if (!rect.intersects(dirtyRect))
            continue;
        RecordLinePrintableView lineView(rect);
        lineView.setFields(m_dataLineArray.at(line));
        lineView.drawLine(painter);
    }
}

bool RecordView::print(QPrinter &printer) const
{
    // The page is laid out on the whole paper, margins included.
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const double scaleX = printer.resolution() / 72.0;
    const double scaleY = printer.resolution() / 72.0;
    const int pages = pageCount();
    for (int page = 1; page <= pages; ++page) {
        if (page > 1 && !printer.newPage()) {
            painter.end();
            return false;
        }
        const QRect pageRect = rectForPage(page);
        painter.save();
        painter.scale(scaleX, scaleY);
        // Coming after the scale, this shift is in points: page 2 of an 842 point paper moves up
        // by 842. The save and restore around it keep scale and shift from adding up over the
        // pages.
        painter.translate(0, -pageRect.y());
        drawRect(painter, pageRect);
        painter.restore();
    }
    return painter.end();
}

} // namespace tools
