#include "ui/AttributedStringLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <limits>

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
    // One line, as wide as the text: its width is set while laying out
    // (after endLayout the line refuses it with a warning per paint).
    if (line.isValid())
        line.setLineWidth(std::numeric_limits<int>::max() / 256);
    layout.endLayout();
    if (!line.isValid())
        return;
    const QPointF origin((width() - line.naturalTextWidth()) / 2.0, (height() - line.height()) / 2.0);
    QPainter painter(this);
    layout.draw(&painter, origin);
}
