/*
 * Paints the fields of one line in list order, asking fieldRect() for each background and setting
 * the text piece by piece at tab stops.
 */
#include "tools/RecordLinePrintableView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>

#include <cmath>

namespace tools {

QRect RecordLinePrintableView::fieldRect(const PrintableField &field) const
{
    return QRect(m_frame.x() + field.position(), m_frame.y(), m_frame.width(), kLineHeight);
}

void RecordLinePrintableView::drawLine(QPainter &painter) const
{
    painter.save();
    // Each field rectangle keeps the line's full width from a shifted start, so it runs past the
    // right end and is cut here. Intersecting also keeps any clip the painter already has.
    painter.setClipRect(m_frame, Qt::IntersectClip);
    for (const PrintableField &field : m_fieldArray) {
        const QRect rect = fieldRect(field);
        painter.fillRect(rect, field.color());
        painter.setFont(field.attributes());
        painter.setPen(Qt::black);
        // A TAB moves to the next stop, one every 28 points from the
        // field's start, so "  Date\t\tTime" keeps its time before the next
        // column.
        const QFontMetricsF metrics(field.attributes(), painter.device());
        qreal x = 0;
        const QStringList pieces = field.description().split(QLatin1Char('\t'));
        for (qsizetype index = 0; index < pieces.size(); ++index) {
            // A piece that ends at 30 sends the next to (1 + 1) x 28 = 56. One that ends exactly
            // at 28 also goes to 56, so a TAB always advances.
            if (index > 0)
                x = (std::floor(x / kTabStopDistance) + 1) * kTabStopDistance;
            const QString &piece = pieces.at(index);
            painter.drawText(QRectF(rect.x() + x, rect.y(), rect.width(), rect.height()),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, piece);
            x += metrics.horizontalAdvance(piece);
        }
    }
    painter.restore();
}

} // namespace tools
