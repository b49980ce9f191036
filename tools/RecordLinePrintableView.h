#pragma once

#include "tools/PrintableField.h"

#include <QList>
#include <QRect>

class QPainter;

namespace tools {

// Draws one printed line of the log analyser in its rectangle (paper
// points): each field in order, its background from its position to the
// end of the line, so a field hides what the fields before it drew to its
// right. Nothing is drawn outside the line's rectangle.
//
// Threads: made and drawn on the thread that prints, for one page.
class RecordLinePrintableView
{
public:
    static constexpr int kLineHeight = 18;
    static constexpr double kTabStopDistance = 28;

    explicit RecordLinePrintableView(const QRect &frame) : m_frame(frame) {}

    const QRect &frame() const { return m_frame; }
    // Appends the fields of one line.
    void setFields(const QList<PrintableField> &fields) { m_fieldArray.append(fields); }
    const QList<PrintableField> &fieldArray() const { return m_fieldArray; }

    // x: the line's x + the field's position; y: the line's; the line's
    // full width; one line high.
    QRect fieldRect(const PrintableField &field) const;
    void drawLine(QPainter &painter) const;

private:
    QRect m_frame;
    QList<PrintableField> m_fieldArray;
};

} // namespace tools
