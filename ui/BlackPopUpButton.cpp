/*
 * Replaces the combo box's own painting with a bezel, two arrows and a title, drawn from a few
 * state flags. The event handlers set those flags, and paintEvent draws the bezel first and the
 * title over it. pushCursor and popCursor share m_cursorPushed, so a handler can call popCursor
 * without knowing whether the hand is up.
 */
#include "ui/BlackPopUpButton.h"

#include "ui/BlackGradient.h"
#include "ui/KVRBlackColors.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextCharFormat>

namespace {

Color systemGray()
{
    return Color::calibratedWhite(0.5);
}

} // namespace

BlackPopUpButton::BlackPopUpButton(QWidget *parent) : QComboBox(parent)
{
    setAttribute(Qt::WA_Hover);
}

BlackPopUpButton::~BlackPopUpButton()
{
    // The override stack belongs to the application, so a hand left on it would outlive the
    // button.
    popCursor();
}

void BlackPopUpButton::setIsUndefined(bool isUndefined)
{
    m_isUndefined = isUndefined;
    update();
}

void BlackPopUpButton::setMouseEntered(bool mouseEntered)
{
    m_mouseEntered = mouseEntered;
}

void BlackPopUpButton::setControlSize(ControlSize controlSize)
{
    m_controlSize = controlSize;
    update();
}

Color BlackPopUpButton::titleColor() const
{
    Color color = isEnabled() ? Color::calibratedWhite(KVRBlackColors::component255(235)) : Color::lightGrayColor();
    if (m_isUndefined)
        color = Color::calibratedWhite(0.32);
    if (m_mouseEntered)
        color = Color::calibratedWhite(0.9);
    return color;
}

AttributedString BlackPopUpButton::attributedTitle() const
{
    // The text comparison keeps a title cached for one entry from showing on another. The cached
    // title is not erased, so it shows again when its entry is selected again.
    if (m_attributedTitle && m_attributedTitle->text == currentText() && hasFrame())
        return *m_attributedTitle;
    // A QFont holds either a point size or a pixel size and reports -1 for the other, hence the
    // two branches. 13 points become 12; a size of 1 or less stays as it is.
    QFont smaller = font();
    if (smaller.pointSizeF() > 1)
        smaller.setPointSizeF(smaller.pointSizeF() - 1);
    else if (smaller.pixelSize() > 1)
        smaller.setPixelSize(smaller.pixelSize() - 1);
    QTextCharFormat format;
    format.setFont(smaller);
    format.setForeground(titleColor().toQColor());
    return AttributedString(currentText(), format);
}

void BlackPopUpButton::setAttributedTitle(const AttributedString &title)
{
    m_attributedTitle = title;
    update();
}

void BlackPopUpButton::showPopup()
{
    m_highlighted = true;
    // The hand would otherwise show over the menu, the override being
    // application-wide; the enter that follows the menu's closing pushes it again.
    popCursor();
    update();
    QComboBox::showPopup();
}

void BlackPopUpButton::hidePopup()
{
    QComboBox::hidePopup();
    m_highlighted = false;
    update();
}

void BlackPopUpButton::enterEvent(QEnterEvent *event)
{
    QComboBox::enterEvent(event);
    // Set even when disabled, because titleColor follows the hover regardless; only the hand
    // depends on the enabled state.
    m_mouseEntered = true;
    if (isEnabled())
        pushCursor();
    update();
}

void BlackPopUpButton::leaveEvent(QEvent *event)
{
    QComboBox::leaveEvent(event);
    m_mouseEntered = false;
    popCursor();
    update();
}

void BlackPopUpButton::hideEvent(QHideEvent *event)
{
    QComboBox::hideEvent(event);
    // A hidden button gets no leave event of its own.
    m_mouseEntered = false;
    popCursor();
}

void BlackPopUpButton::changeEvent(QEvent *event)
{
    QComboBox::changeEvent(event);
    if (event->type() != QEvent::EnabledChange)
        return;
    if (!isEnabled())
        popCursor();
    // A cached title has its colours baked in, so every range is recoloured here and the colours
    // it was set with are lost. A title made on demand needs no such step, as it asks titleColor
    // each time.
    if (m_attributedTitle) {
        const QColor color = (isEnabled() ? Color::calibratedWhite(1.0) : Color::lightGrayColor()).toQColor();
        for (QTextLayout::FormatRange &range : m_attributedTitle->formats)
            range.format.setForeground(color);
    }
    update();
}

void BlackPopUpButton::pushCursor()
{
    // Override cursors stack: a second push would need a second restore, so each button keeps at
    // most one entry.
    if (m_cursorPushed)
        return;
    QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
    m_cursorPushed = true;
}

void BlackPopUpButton::popCursor()
{
    if (!m_cursorPushed)
        return;
    QGuiApplication::restoreOverrideCursor();
    m_cursorPushed = false;
}

void BlackPopUpButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(rect());
    drawBezel(painter, frame);
    drawTitle(painter, frame);
}

void BlackPopUpButton::drawBezel(QPainter &painter, QRectF frame) const
{
    // Taken before the frame is inset below, so the focus ring is measured from the whole widget.
    const double w = frame.width();
    const double h = frame.height();
    // Drawn first, so that the bezel covers whatever part of the ring it overlaps.
    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.6f);
        QPainterPath focus;
        focus.addRoundedRect(QRectF(3, 2, w - 7, h - 3), 3, 3);
        painter.strokePath(focus, QPen(ring, 3.0));
    }

    double scale = 1.0;
    switch (m_controlSize) {
    case ControlSize::Regular:
        // The last two arguments move the right and bottom edges, so the width shrinks by 4 and
        // the height by 6: 100 by 26 becomes 96 by 20 at (1, 2).
        frame.adjust(1, 2, 1 - 4, 2 - 6);
        break;
    case ControlSize::Small:
        frame.adjust(2, 2, 2 - 5, 2 - 5);
        scale = 0.9;
        break;
    case ControlSize::Mini:
        frame.setWidth(w - 2);
        scale = 0.7;
        break;
    }

    const QRectF outer = frame.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outerPath;
    outerPath.addRoundedRect(outer, 3, 3);
    // 90 degrees: the first colour at the top, as in a control's y-down frame.
    BlackGradient::gradientHighlighted(m_highlighted).myDrawInBezierPath(painter, outerPath, 90.0);
    painter.strokePath(outerPath, QPen(Qt::black, 0.5));

    const QRectF inner(outer.x() + 1, outer.y() + 1, outer.width() - 2, outer.height() - 2);
    QPainterPath innerPath;
    innerPath.addRoundedRect(inner, 3, 3);
    const auto c = KVRBlackColors::component255;
    const Color innerColor =
        m_highlighted ? Color::deviceRGB(c(117), c(146), c(206)) : systemGray().colorWithAlphaComponent(0.5);
    painter.strokePath(innerPath, QPen(innerColor.toQColor(), 0.5));

    // The two arrows, up and down, by the right edge.
    const double v = inner.width() - 3;
    const double u = inner.y();
    const double s = scale;
    QPainterPath arrows;
    // The scale applies to y only, so the arrows stay 5 wide in every size. For a regular 100 by
    // 26 button v is 90 and u is 3.5: x runs from 81 to 86, the upper arrow from 10.5 to its tip
    // at 6.5, the lower from 13.5 to 17.5.
    arrows.moveTo(v - 9, (u + 7) * s);
    arrows.lineTo(v - 4, (u + 7) * s);
    arrows.lineTo(v - 6.5, (u + 3) * s);
    arrows.closeSubpath();
    arrows.moveTo(v - 9, (u + 10) * s);
    arrows.lineTo(v - 4, (u + 10) * s);
    arrows.lineTo(v - 6.5, (u + 14) * s);
    arrows.closeSubpath();
    painter.fillPath(arrows, systemGray().toQColor());
}

void BlackPopUpButton::drawTitle(QPainter &painter, QRectF frame) const
{
    const AttributedString title = attributedTitle();
    if (title.text.isEmpty())
        return;
    // The format at position 0 styles the whole title; later ranges have no effect on the drawing.
    const QTextCharFormat format = title.formatAt(0);
    // Left of the arrows, inside the bezel.
    QRectF titleFrame = frame.adjusted(8, 0, -22, 0);
    if (m_controlSize == ControlSize::Regular)
        titleFrame.translate(0, -1);
    // A format may carry a colour but no font, and then the widget's own font is used.
    const QFont titleFont = format.hasProperty(QTextFormat::FontFamilies) || format.hasProperty(QTextFormat::FontPointSize)
                                ? format.font()
                                : font();
    painter.setFont(titleFont);
    painter.setPen(format.foreground().color());
    // Measured with the font that paints, so the cut fits: a 100 wide button leaves 100 - 8 - 22 =
    // 70 for the text.
    const QString shown = QFontMetricsF(titleFont).elidedText(title.text, Qt::ElideRight, titleFrame.width());
    painter.drawText(titleFrame, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
