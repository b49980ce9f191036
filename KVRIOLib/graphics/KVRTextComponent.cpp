/*
 * Builds a component from attributed text, measures its boxes once, and later answers where it
 * sits, when it is active and how it is drawn. Setup takes or makes a typeset line, grows its ink
 * box for the stroke and reshapes it when the text stands for an inline image. Placement then only
 * moves the origin and baseline offset, from which the frames are computed on demand. Text and
 * line, geometry, and animations each have their own mutex. None of these is recursive, so a
 * method that holds one must not call an accessor that takes the same one.
 */
#include "KVRIOLib/graphics/KVRTextComponent.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGSmileTable.h"
#include "KVRIOLib/graphics/KVRCGTextItemUtil.h"
#include "KVRIOLib/graphics/KVRClockComponent.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/graphics/KVRTextAttributes.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>

namespace {

// The "no animation yet" start of the smallest begin time.
constexpr double kNoBeginTime = 9999999999.0;

} // namespace

KVRTextComponent::KVRTextComponent() = default;
KVRTextComponent::~KVRTextComponent() = default;

KVRTextComponent::Ptr KVRTextComponent::createWithAttributedString(const AttributedString &text, LinePtr line)
{
    auto component = std::make_shared<KVRTextComponent>();
    component->setupForAttributedString(text, std::move(line));
    return component;
}

KVRTextComponent::Ptr KVRTextComponent::textComponentFromAttributedString(const AttributedString &text)
{
    // A token anywhere in the text is enough, so "Now <#Time#>" becomes a clock component as a
    // whole.
    for (const QString &token : KVRCGTextItemUtil::tokenStrings()) {
        if (text.text.contains(token))
            return clockComponentWithAttributedString(text);
    }
    return createWithAttributedString(text);
}

KVRTextComponent::Ptr KVRTextComponent::clockComponentWithAttributedString(const AttributedString &text)
{
    return KVRClockComponent::createWithAttributedString(text, uint64_t(KVRCGTextItemUtil::characterDirection()));
}

KVRTextComponent::Ptr KVRTextComponent::textComponentWithAttributedString(const AttributedString &text,
                                                                          LinePtr line)
{
    return createWithAttributedString(text, std::move(line));
}

void KVRTextComponent::setupForAttributedString(const AttributedString &text, LinePtr line)
{
    // Without a line from the caller the text is typeset here; the measuring below needs a line in
    // either case.
    if (!line)
        line = std::make_shared<const KVRTypesetLine>(text);

    // Empty text has no first character to ask for a format, so its stroke counts as 0.
    const double s = text.text.isEmpty() ? 0.0 : KVRTextAttributes::strokeWidth(text.formatAt(0));
    // A negative s grows the box. With s = -3 the left and right edges move out by 3 and the top
    // and bottom by 8, so a 40 x 10 ink box becomes 46 x 26. With s = 0 it still grows by 5 at top
    // and bottom.
    QRectF imageBounds = line->imageBounds().adjusted(s, s - kVerticalInkMargin, -s, -(s - kVerticalInkMargin));
    QRectF lineBounds = line->typographicBounds();

    ItemPtr linked = KVRCGSmileTable::shared().smile(text.text);
    // The whole text must be the alias; the width of 1 stays when the image has no usable natural
    // size.
    if (linked) {
        // The image takes the text's height and its own aspect ratio.
        double width = 1.0;
        const QSizeF natural = linked->naturalSize();
        if (natural.width() > 0.0 && natural.height() > 0.0)
            width = imageBounds.height() * natural.width() / natural.height();
        // Must run before the ink box gets its new width, because it needs the old one. The
        // advance changes by the same amount as the box: with line width 50, box width 46 and
        // image width 26 it becomes 50 + 26 - 46 = 30.
        lineBounds.setWidth(lineBounds.width() + width - imageBounds.width());
        imageBounds.setWidth(width);
    }

    {
        // The monitor is released before the geometry lock is taken, so the two are never nested
        // here. Between them the new text stands beside the old boxes, which is why setup belongs
        // before sharing.
        std::lock_guard lock(m_monitor);
        m_attributedString = text;
        m_line = std::move(line);
    }
    std::lock_guard lock(m_geometryLock);
    m_lineImageBoundsWithStroke = imageBounds;
    m_lineBounds = lineBounds;
    m_linkedItem = std::move(linked);
}

// Takes no lock itself: the caller already holds the monitor, and locking it again would deadlock.
void KVRTextComponent::replaceTextAndLineLocked(const AttributedString &text, LinePtr line)
{
    m_attributedString = text;
    m_line = std::move(line);
}

AttributedString KVRTextComponent::attributedString() const
{
    std::lock_guard lock(m_monitor);
    return m_attributedString;
}

void KVRTextComponent::setAttributedString(const AttributedString &text)
{
    std::lock_guard lock(m_monitor);
    // Only the text changes; drawing keeps using the line already held, and the boxes keep their
    // measured size.
    m_attributedString = text;
}

QString KVRTextComponent::string() const
{
    std::lock_guard lock(m_monitor);
    return m_attributedString.text;
}

KVRTextComponent::LinePtr KVRTextComponent::line() const
{
    std::lock_guard lock(m_monitor);
    // The returned pointer keeps the line alive even if the component replaces it afterwards.
    return m_line;
}

QRectF KVRTextComponent::textureFrame() const
{
    std::lock_guard lock(m_geometryLock);
    const QRectF &ink = m_lineImageBoundsWithStroke;
    // Subtracting the left edge of the typographic bounds puts that edge, not the ink, at the
    // origin. With ink left -3, bounds left 1 and origin x 100, the texture starts at 96.
    return QRectF(ink.left() + m_origin.x() - m_lineBounds.left(), ink.top() + m_origin.y() + m_baseLineOffset,
                  ink.width(), ink.height());
}

QRectF KVRTextComponent::stringFrame() const
{
    std::lock_guard lock(m_geometryLock);
    const QRectF &ink = m_lineImageBoundsWithStroke;
    // Combines the position of the ink box with the size of the typographic bounds, and leaves out
    // the baseline offset.
    return QRectF(ink.left() + m_origin.x(), ink.top() + m_origin.y(), m_lineBounds.width(), m_lineBounds.height());
}

QPointF KVRTextComponent::textOffset() const
{
    // The origin cancels out, leaving the ink's distance from the typographic left edge and its
    // bottom plus the baseline offset. Each call takes the geometry lock by itself, so it must not
    // be held here.
    const QRectF texture = textureFrame();
    const QPointF o = origin();
    return QPointF(texture.left() - o.x(), texture.top() - o.y());
}

double KVRTextComponent::stringWidth() const
{
    std::lock_guard lock(m_geometryLock);
    return m_lineBounds.width();
}

QRectF KVRTextComponent::lineImageBoundsWithStroke() const
{
    std::lock_guard lock(m_geometryLock);
    return m_lineImageBoundsWithStroke;
}

QRectF KVRTextComponent::lineBounds() const
{
    std::lock_guard lock(m_geometryLock);
    return m_lineBounds;
}

QPointF KVRTextComponent::origin() const
{
    std::lock_guard lock(m_geometryLock);
    return m_origin;
}

void KVRTextComponent::setOriginX(double x)
{
    std::lock_guard lock(m_geometryLock);
    m_origin.setX(x);
}

void KVRTextComponent::setOriginY(double y)
{
    std::lock_guard lock(m_geometryLock);
    m_origin.setY(y);
}

double KVRTextComponent::baseLineOffset() const
{
    std::lock_guard lock(m_geometryLock);
    return m_baseLineOffset;
}

void KVRTextComponent::setBaseLineOffset(double offset)
{
    std::lock_guard lock(m_geometryLock);
    m_baseLineOffset = offset;
}

KVRTextComponent::ItemPtr KVRTextComponent::linkedItem() const
{
    std::lock_guard lock(m_geometryLock);
    return m_linkedItem;
}

void KVRTextComponent::setLinkedItem(const ItemPtr &item)
{
    std::lock_guard lock(m_geometryLock);
    // The boxes are not measured again, so they keep the shape found at setup.
    m_linkedItem = item;
}

void KVRTextComponent::addKeyFrameAnimation(const AnimationPtr &animation)
{
    if (!animation)
        return;
    std::lock_guard lock(m_animationsLock);
    m_animations.insert(animation->key(), animation);
    double smallestBegin = kNoBeginTime;
    double largestEnd = 0.0;
    // The span is worked out again from all animations, since the insert may have replaced the one
    // that set an edge. Animations running 1 to 3 and 3 to 7 give begin time 1 and duration 6.
    // This also overwrites values stored through setBeginTime and setDuration.
    for (const AnimationPtr &held : std::as_const(m_animations)) {
        smallestBegin = std::min(smallestBegin, held->beginTime());
        largestEnd = std::max(largestEnd, held->beginTime() + held->duration());
    }
    m_beginTime = std::max(0.0, smallestBegin);
    m_duration = largestEnd - smallestBegin;
}

QHash<QString, KVRTextComponent::AnimationPtr> KVRTextComponent::animations() const
{
    std::lock_guard lock(m_animationsLock);
    return m_animations;
}

double KVRTextComponent::beginTime() const
{
    std::lock_guard lock(m_animationsLock);
    return m_beginTime;
}

void KVRTextComponent::setBeginTime(double seconds)
{
    std::lock_guard lock(m_animationsLock);
    m_beginTime = seconds;
}

double KVRTextComponent::duration() const
{
    std::lock_guard lock(m_animationsLock);
    return m_duration;
}

void KVRTextComponent::setDuration(double seconds)
{
    std::lock_guard lock(m_animationsLock);
    m_duration = seconds;
}

double KVRTextComponent::endTime() const
{
    std::lock_guard lock(m_animationsLock);
    return m_beginTime + m_duration;
}

int KVRTextComponent::compareWithTime(double time) const
{
    std::lock_guard lock(m_animationsLock);
    // Both ends count as inside: with begin time 1 and duration 6, times 1 and 7 give 0, while 7.1
    // gives -1.
    if (time > m_beginTime + m_duration)
        return -1;
    if (time < m_beginTime)
        return 1;
    return 0;
}

int KVRTextComponent::compareWithTime(double time, double toleranceBefore, double toleranceAfter) const
{
    std::lock_guard lock(m_animationsLock);
    // The tolerances widen the span at both ends. For a span of 1 to 7 and tolerances of 0.5, time
    // 7.5 still gives 0 and 7.6 gives -1; time 0.5 gives 0 and 0.4 gives 1.
    if (m_beginTime + m_duration < time - toleranceBefore)
        return -1;
    if (m_beginTime > time + toleranceAfter)
        return 1;
    return 0;
}

void KVRTextComponent::prepareForTime(double) {}

void KVRTextComponent::drawInContext(QPainter &context)
{
    // Cleared before anything is read, so a change that marks the component dirty during drawing
    // leaves it marked for another pass.
    setIsDirty(false);
    // Copied before the monitor is taken, so the geometry lock is not held while drawing.
    const QRectF ink = lineImageBoundsWithStroke();
    std::lock_guard lock(m_monitor);
    if (!m_line || m_attributedString.text.isEmpty())
        return;
    // The ink box is y up from the baseline with its bottom on the bitmap's
    // bottom row; the bitmap's rows run top down.
    const QPaintDevice *device = context.device();
    const double bitmapHeight = device ? double(device->height()) : ink.height();
    // Places the baseline's start so that the ink's left edge falls on column 0. With ink left -3,
    // ink bottom -8 and a bitmap 26 high, it lies at (3, 18), 8 rows above the bottom edge. Using
    // the bitmap's own height keeps the ink on the bottom when the bitmap is taller than the box.
    m_line->draw(context, QPointF(-ink.left(), bitmapHeight + ink.top()));
}

QString KVRTextComponent::className() const
{
    return QStringLiteral("KVRTextComponent");
}

QString KVRTextComponent::description() const
{
    // The name comes from a virtual call, so a subclass that overrides className shows its own.
    return QStringLiteral("<%1: 0x%2>").arg(className()).arg(quintptr(this), 0, 16);
}

QString KVRTextComponent::debugDescription() const
{
    // Both values go in through one arg call, so a "%1" inside the text is not taken for a
    // placeholder. string() locks the monitor, so the caller must not hold it.
    return QStringLiteral("%1 Text: %2").arg(description(), string());
}
