#include "tools/RecordLinePrintableView.h"

#include <QPainter>

namespace tools {

QRect RecordLinePrintableView::fieldRect(const PrintableField &field) const
{
    return QRect(m_frame.x() + field.position(), m_frame.y(), m_frame.width(), kLineHeight);
}

void RecordLinePrintableView::drawLine(QPainter &painter) const
{
    painter.save();
    painter.setClipRect(m_frame, Qt::IntersectClip);
    for (const PrintableField &field : m_fieldArray) {
        const QRect rect = fieldRect(field);
        painter.fillRect(rect, field.color());
        painter.setFont(field.attributes());
        painter.setPen(Qt::black);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs | Qt::TextSingleLine,
                         field.description());
    }
    painter.restore();
}

} // namespace tools
