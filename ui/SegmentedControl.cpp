/*
 * Draws a row of button-like segments and turns a left click into a selection and a signal.
 * widthForSegment is the shared measure: the size hint, the painting and the hit test all add up
 * its results from the left edge, so what is drawn and what is clicked stay in step. Setters that
 * affect the size call updateGeometry as well as update. Segment numbers out of range are ignored
 * by setters and give empty results from getters.
 */
#include "ui/SegmentedControl.h"

#include <QIcon>
#include <QPixmap>

#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QPainter>
#include <QStyleOptionButton>

namespace {

// Added once per segment to the fitted width, not once per side.
constexpr int kLabelPadding = 16;

} // namespace

SegmentedControl::SegmentedControl(QWidget *parent) : QWidget(parent)
{
    // The fixed policy holds the control at its sizeHint, so layouts must hear of each width
    // change through updateGeometry.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedControl::setSegmentCount(int count)
{
    // A negative count is treated as 0.
    m_segments.resize(size_t(std::max(count, 0)));
    // With segment 3 selected, shrinking to three segments leaves 0 to 2, so the selection is
    // dropped.
    if (m_selectedSegment >= segmentCount())
        m_selectedSegment = -1;
    updateGeometry();
    update();
}

QString SegmentedControl::labelForSegment(int segment) const
{
    return segment >= 0 && segment < segmentCount() ? m_segments[size_t(segment)].label : QString();
}

void SegmentedControl::setLabel(const QString &label, int segment)
{
    if (segment < 0 || segment >= segmentCount())
        return;
    m_segments[size_t(segment)].label = label;
    updateGeometry();
    update();
}

QImage SegmentedControl::imageForSegment(int segment) const
{
    if (segment < 0 || segment >= segmentCount())
        return {};
    return m_segments[size_t(segment)].image;
}

void SegmentedControl::setImage(const QImage &image, int segment)
{
    if (segment < 0 || segment >= segmentCount())
        return;
    m_segments[size_t(segment)].image = image;
    updateGeometry();
    update();
}

int SegmentedControl::widthForSegment(int segment) const
{
    if (segment < 0 || segment >= segmentCount())
        return 0;
    const Segment &entry = m_segments[size_t(segment)];
    if (entry.width > 0)
        return entry.width;
    // A label 40 pixels wide with a 20 pixel image gives 40 + 20 + 16 = 76; a null image adds 0.
    return fontMetrics().horizontalAdvance(entry.label) + entry.image.width() + kLabelPadding;
}

void SegmentedControl::setWidth(int width, int segment)
{
    if (segment < 0 || segment >= segmentCount())
        return;
    // A negative width becomes 0, which means fitting the content again.
    m_segments[size_t(segment)].width = std::max(width, 0);
    updateGeometry();
    update();
}

void SegmentedControl::setSelectedSegment(int segment)
{
    // A number out of range clears the selection. No signal is sent from here; only a click emits
    // segmentClicked.
    m_selectedSegment = segment >= 0 && segment < segmentCount() ? segment : -1;
    update();
}

int SegmentedControl::segmentAtPosition(int x) const
{
    // With widths 50 and 30, x = 60 passes over the first sum, 50, and stops at 80, giving segment
    // 1; x = 90 gives -1.
    int sum = 0;
    for (int segment = 0; segment < segmentCount(); ++segment) {
        sum += widthForSegment(segment);
        if (sum >= x)
            return segment;
    }
    return -1;
}

QSize SegmentedControl::sizeHint() const
{
    int width = 0;
    for (int segment = 0; segment < segmentCount(); ++segment)
        width += widthForSegment(segment);
    return {width, fontMetrics().height() + 10};
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    int left = 0;
    for (int segment = 0; segment < segmentCount(); ++segment) {
        QStyleOptionButton option;
        // initFrom fills in the rectangle and state of the whole control, so the segment's own
        // values must be set after it.
        option.initFrom(this);
        option.rect = QRect(left, 0, widthForSegment(segment), height());
        option.text = labelForSegment(segment);
        if (const QImage &image = m_segments[size_t(segment)].image; !image.isNull()) {
            option.icon = QIcon(QPixmap::fromImage(image));
            option.iconSize = image.size();
        }
        if (segment == m_selectedSegment)
            option.state |= QStyle::State_On | QStyle::State_Sunken;
        else
            option.state |= QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
        left += option.rect.width();
    }
}

QString SegmentedControl::toolTipForSegment(int segment) const
{
    if (segment < 0 || segment >= segmentCount())
        return {};
    return m_segments[size_t(segment)].toolTip;
}

void SegmentedControl::setToolTip(const QString &toolTip, int segment)
{
    if (segment < 0 || segment >= segmentCount())
        return;
    // No repaint is needed, as the text is read only when a tool tip is asked for.
    m_segments[size_t(segment)].toolTip = toolTip;
}

bool SegmentedControl::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QString text = toolTipForSegment(segmentAtPosition(help->pos().x()));
        if (!text.isEmpty()) {
            QToolTip::showText(help->globalPos(), text, this);
            return true;
        }
    }
    // Without a segment text, the base class shows the control's own tool tip.
    return QWidget::event(event);
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int segment = segmentAtPosition(int(event->position().x()));
    if (segment < 0) {
        // An ignored press is passed on to the parent widget.
        event->ignore();
        return;
    }
    // Selected before the signal, so a slot that reads selectedSegment gets the new value.
    // Clicking the selected segment reports it again.
    setSelectedSegment(segment);
    emit segmentClicked(segment);
}
