#include "ui/AttributedStringLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

AttributedStringLabel::AttributedStringLabel(QWidget *parent) : QWidget(parent) {}

void AttributedStringLabel::setAttributedString(const AttributedString &attributedString)
{
    m_attributedString = attributedString;
    update();
}

QSize AttributedStringLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSizeF(metrics.horizontalAdvance(m_attributedString.text) + 2, metrics.height() + 2).toSize();
}

void AttributedStringLabel::paintEvent(QPaintEvent *)
{
    QTextLayout layout(m_attributedString.text, font());
    layout.setFormats(m_attributedString.formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return;
    line.setLineWidth(line.naturalTextWidth());
    const QPointF origin((width() - line.naturalTextWidth()) / 2.0, (height() - line.height()) / 2.0);
    QPainter painter(this);
    layout.draw(&painter, origin);
}
