#pragma once

#include "tools/PrintableField.h"

#include <QList>
#include <QRect>
#include <QSize>

class QPainter;
class QPrinter;

namespace tools {

// The printable document of the log analyser: its lines, laid out on pages
// of the paper's size, 18 points a line, from the top margin down. The
// coordinates are paper points with y growing downwards, page n starting
// at (n - 1) x the paper's height.
//
// Threads: made and drawn on the thread that prints (the main thread).
class RecordView
{
public:
    using Line = QList<PrintableField>;

    // The paper's size and margins, in points.
    RecordView(QList<Line> dataLineArray, const QSize &paperSize, float leftMargin, float topMargin);
    // The same, from the printer's page layout; margins under half an inch
    // are taken as half an inch.
    static constexpr double kMinimumPrinterMargin = 36.0;
    RecordView(QList<Line> dataLineArray, const QPrinter &printer);

    const QList<Line> &dataLineArray() const { return m_dataLineArray; }
    const QSize &paperSize() const { return m_paperSize; }
    float leftMargin() const { return m_leftMargin; }
    float topMargin() const { return m_topMargin; }

    // Lines on one page: the integer part of (paper height - 2 x top
    // margin) / 18; at least 1, so a margin larger than the page still
    // prints.
    int recordLineViewPerPage() const;
    // Pages 1 to this: lines / lines per page, rounded up (0 without lines).
    int pageCount() const;
    QRect rectForPage(int page) const;
    QRect rectForLine(int line) const;
    // Draws every line whose rectangle meets the dirty rectangle.
    void drawRect(QPainter &painter, const QRect &dirtyRect) const;

    // Prints every page on the printer, with one painter unit a point.
    // False when the printer cannot be painted on.
    bool print(QPrinter &printer) const;

private:
    QList<Line> m_dataLineArray;
    QSize m_paperSize;
    float m_leftMargin = 0;
    float m_topMargin = 0;
};

} // namespace tools
