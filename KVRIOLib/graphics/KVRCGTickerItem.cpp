/*
 * Scrolls a row of text components across the item's frame. A rebuild cuts the string into
 * components and gives each a linear position animation that starts when the one before has moved
 * its own width. For a frame, prepareForTime brings the time into the current pass, works out
 * which stretch of the list is due, and hands those components to a small pool of sub-items;
 * render draws the ones marked as due. When there is an OpenGL context, its lock keeps rebuilds
 * and frame preparation apart. Inside it the component lock is taken before the sub-items monitor.
 */
#include "KVRIOLib/graphics/KVRCGTickerItem.h"

#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/graphics/KVRCGTextItemUtil.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/graphics/KVRPosition.h"
#include "KVRIOLib/graphics/KVRTextSubItem.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLContext.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

const QString kDirectionKey = QStringLiteral("direction");
const QString kSpeedKey = QStringLiteral("speed");
const QString kSeparatorKey = QStringLiteral("separator");
const QString kPlayContentOnlyOnceKey = QStringLiteral("playContentOnlyOnce");
const QString kTickerDirectionName = QStringLiteral("tickerDirection");
const QString kPositionKey = QStringLiteral("position");

const QString kRightToLeftText = QStringLiteral("Right to Left");
// This text goes into the stored element and is compared exactly on reading; rewording it would
// turn stored left-to-right tickers into right-to-left ones.
const QString kLeftToRightText = QStringLiteral("Left to Right");

// The platform's newline set: LF, VT, FF, CR, NEL, LS and PS.
bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

} // namespace

KVRCGTickerItem::KVRCGTickerItem(ConstructionKey key) : KVRCGTextItem(key) {}

KVRCGTickerItem::~KVRCGTickerItem() = default;

void KVRCGTickerItem::registerDefaults()
{
    // Values already there stay; running it at every init keeps a ticker
    // made after the item defaults were reset from reading a speed of 0.
    registerDefaultValue(qulonglong(250), kSpeedDefaultKey);
    registerDefaultValue(0, kPlayContentOnlyOnceDefaultKey);
    registerDefaultValue(stringFromTickerDirection(kRightToLeft), kDirectionDefaultKey);
}

QString KVRCGTickerItem::stringFromTickerDirection(int32_t direction)
{
    switch (direction) {
    case kRightToLeft:
        return kRightToLeftText;
    case kLeftToRight:
        return kLeftToRightText;
    default:
        KVRConsole::log(QStringLiteral("Missing Ticker Direction String"));
        return QStringLiteral("");
    }
}

int32_t KVRCGTickerItem::tickerDirectionFromString(const QString &text)
{
    return text == kLeftToRightText ? kLeftToRight : kRightToLeft;
}

std::shared_ptr<KVRCGItem> KVRCGTickerItem::newBlankItem() const
{
    return std::make_shared<KVRCGTickerItem>(ConstructionKey{});
}

// --- Creation -------------------------------------------------------------------------------

void KVRCGTickerItem::init()
{
    KVRCGTextItem::init();
    registerDefaults();
    // The text item's init may have found its (empty) string unchanged: the
    // first build gives the empty row its natural height. The period set
    // below is the one of a new ticker.
    resetContentAndAnimations();
    setShaderID(KVRShaderColor);
    m_tickerDuration.store(kStayForeverDuration);
    m_tickerTextWidth.store(0.0);
    // The defaults may hold a fraction: the speed is made whole.
    m_speed.store(uint64_t(std::max(0.0, std::trunc(defaultValueForKey(kSpeedDefaultKey).toDouble()))));
    m_playContentOnlyOnce.store(defaultValueForKey(kPlayContentOnlyOnceDefaultKey).toBool());
    m_direction.store(tickerDirectionFromString(defaultValueForKey(kDirectionDefaultKey).toString()));
    setIsUserItem(true);
    m_readyForPlayback.store(true);
    setVAlign(KVRCGTextItemUtil::kMiddle);
    {
        std::lock_guard components(m_componentsLock);
        m_textComponents.clear();
    }
    {
        // Active list, reusable list and window are cleared under one lock because the window's
        // length has to match the number of active sub-items.
        std::lock_guard lock(subItemsMonitor());
        m_tickerSubItems.clear();
        m_reusableTickerSubItems.clear();
        m_range = Range{};
    }
    m_type.store(0);
    {
        std::lock_guard lock(m_separatorLock);
        m_separator = QStringLiteral(" ");
    }
    m_shouldReset.store(false);
}

void KVRCGTickerItem::initWithFrame(const QRectF &frame)
{
    KVRCGTextItem::initWithFrame(frame);
}

// --- Settings -------------------------------------------------------------------------------

void KVRCGTickerItem::setText(const QString &text)
{
    QString oneLine;
    oneLine.reserve(text.size());
    for (const QChar c : text) {
        // Each newline character becomes four spaces, which keeps the row on one line; a CR LF
        // pair counts as two and gives eight.
        if (isNewline(c))
            oneLine += QStringLiteral("    ");
        else
            oneLine += c;
    }
    KVRCGTextItem::setText(oneLine);
}

QString KVRCGTickerItem::separator() const
{
    std::lock_guard lock(m_separatorLock);
    return m_separator;
}

void KVRCGTickerItem::setSeparator(const QString &newSeparator)
{
    {
        std::lock_guard lock(m_separatorLock);
        if (newSeparator == m_separator)
            return;
    }
    willChange(kSeparatorKey);
    {
        std::lock_guard lock(m_separatorLock);
        m_separator = newSeparator.isEmpty() ? QStringLiteral(" ") : newSeparator;
    }
    didChange(kSeparatorKey);
    setShouldReset();
}

// A speed of at least 1 is kept because durations are divided by it. The period and the animations
// both depend on the speed and are rebuilt under the context lock, so a frame being prepared does
// not meet one without the other.
void KVRCGTickerItem::setSpeed(uint64_t newSpeed)
{
    willChange(kSpeedKey);
    m_speed.store(std::max<uint64_t>(newSpeed, 1));
    didChange(kSpeedKey);
    withGLContextLock([this] {
        resetTickerDuration();
        addTextComponentAnimations();
    });
}

void KVRCGTickerItem::setDirection(int32_t newDirection)
{
    setAtomicAndNotify(kDirectionKey, m_direction, newDirection);
}

void KVRCGTickerItem::setPlayContentOnlyOnce(bool once)
{
    setAtomicAndNotify(kPlayContentOnlyOnceKey, m_playContentOnlyOnce, once);
}

// Without a context the block runs unlocked, so a ticker can be built before it gets one. Do not
// call this with the component lock or the sub-items monitor held: prepareForTime takes them with
// the context already locked, and the reverse order could deadlock.
void KVRCGTickerItem::withGLContextLock(const std::function<void()> &block)
{
    if (const std::shared_ptr<KVROpenGLContext> context = openGLContext()) {
        std::lock_guard lock(*context);
        block();
    } else {
        block();
    }
}

// --- Content --------------------------------------------------------------------------------

void KVRCGTickerItem::setAttributedString(const AttributedString &string)
{
    if (replaceAttributedString(string))
        resetContentAndAnimations();
}

void KVRCGTickerItem::rebuildTextField()
{
    resetContentAndAnimations();
}

// The string is cut and measured before the context lock is taken, so a frame waits only for the
// swap and the new animations. An empty string gives no components and a row width of 0.
void KVRCGTickerItem::resetContentAndAnimations()
{
    const AttributedString string = attributedString();
    double rowWidth = 0.0;
    const Components components =
        string.text.isEmpty()
            ? Components()
            : KVRCGTextItemUtil::textComponentsFromAttributedString(string, &rowWidth, baseLineOffset());

    double maxY = 0.0;
    for (const ComponentPtr &component : components)
        maxY = std::max(maxY, component->textureFrame().bottom()); // y grows upward: bottom() is max Y
    // Only the height follows the text: texture tops at 58 and 102 give 104, an empty row gives 2.
    setNaturalSize(QSizeF(naturalSize().width(), maxY + 2.0));

    withGLContextLock([&] {
        m_tickerTextWidth.store(rowWidth);
        // The window is emptied while the old list is still in place, since its indices mean
        // nothing in the new one. The animations come last because they are put on the components
        // of the stored list.
        setTickerTextComponentsToDisplayRange(Range{});
        setTextComponents(components);
        resetTickerDuration();
        addTextComponentAnimations();
    });
}

void KVRCGTickerItem::setTextComponents(const Components &components)
{
    std::lock_guard lock(m_componentsLock);
    m_textComponents = components;
}

void KVRCGTickerItem::appendTextComponents(const Components &components)
{
    std::lock_guard lock(m_componentsLock);
    m_textComponents.append(components);
}

void KVRCGTickerItem::dropTextComponentsBefore(uint64_t index)
{
    std::lock_guard components(m_componentsLock);
    std::lock_guard lock(subItemsMonitor());
    // List and window change under both locks, since the window counts in list positions. Dropping
    // 3 from a window that starts at 5 makes it start at 2.
    const uint64_t dropped = std::min(index, uint64_t(m_textComponents.size()));
    m_textComponents.remove(0, qsizetype(dropped));
    // The sub-items keep their components: only the window's start moves.
    m_range.location = m_range.location > dropped ? m_range.location - dropped : 0;
}

KVRCGTickerItem::Components KVRCGTickerItem::textComponents() const
{
    std::lock_guard lock(m_componentsLock);
    return m_textComponents;
}

void KVRCGTickerItem::resetTickerDuration()
{
    // The time from the first component entering to the end of the row leaving: a frame 800 wide
    // and a row of 1200 at speed 250 take 8.
    m_tickerDuration.store((frame().width() + m_tickerTextWidth.load()) / double(speed()));
}

void KVRCGTickerItem::addTextComponentAnimations()
{
    addAnimationsForTextComponents(textComponents(), 0.0);
}

// All components move at the same speed, so they keep their distances. With a width of 800, speed
// 200, offset 0 and a texture 100 wide, a component runs from 800 to -100 in 4.5; a string width
// of 80 lets the next one start 0.4 later. startOffset shifts the whole series.
void KVRCGTickerItem::addAnimationsForTextComponents(const Components &components, double startOffset)
{
    const double width = frame().width();
    const double v = double(std::max<uint64_t>(speed(), 1));
    const bool leftToRight = direction() == kLeftToRight;
    double t0 = startOffset;
    for (const ComponentPtr &component : components) {
        const QPointF offset = component->textOffset();
        const double w = component->textureFrame().width();
        const KVRPosition entry(width + offset.x(), offset.y(), 1.0);
        const KVRPosition exit(-w, offset.y(), 1.0);
        const double d = std::abs(entry.x() - exit.x()) / v;
        QList<KVRAnimationValue> values;
        // Left to right uses the same two ends swapped, with the same duration and the components
        // still entering in list order.
        if (leftToRight)
            values = {exit, entry};
        else
            values = {entry, exit};
        if (auto animation = KVRKeyFrameAnimation::create(kPositionKey, {t0, t0 + d}, values,
                                                          QList<int>{KVRKeyFrameAnimation::Linear}))
            component->addKeyFrameAnimation(animation);
        // Counts the string's width, not the texture's, so that in a right-to-left crawl each
        // string follows directly on the one before.
        t0 += component->stringFrame().width() / v;
    }
}

// --- Window -----------------------------------------------------------------------------------

KVRCGTickerItem::Range KVRCGTickerItem::tickerTextComponentsRangeToDisplayForTime(double time) const
{
    const Components components = textComponents(); // shared, not copied
    const uint64_t n = uint64_t(components.size());
    // A result of -1 is taken as over and 1 as not yet begun. The look-ahead applies only to the
    // window; prepareForTime compares without it before it lets a sub-item render.
    const auto done = [&](uint64_t k) { return components.at(qsizetype(k))->compareWithTime(time, 0.0, kLookAhead) == -1; };
    const auto started = [&](uint64_t k) { return components.at(qsizetype(k))->compareWithTime(time, 0.0, kLookAhead) != 1; };
    // The walks below rely on components beginning and ending in list order, so the first and the
    // last one settle whether anything is due.
    if (n == 0 || !started(0) || done(n - 1))
        return Range{};

    // Starting from the present window keeps the walk short while the crawl advances. From
    // positions 3 to 5, with 3 now over and 6 begun, the start moves to 4 and the end past 6,
    // giving location 4 and length 3.
    const Range current = tickerTextComponentsRange();
    // A window left over from a longer list starts inside the list.
    uint64_t i = std::min(current.location, n);
    // Going back matters when the time jumps, as at the start of a new pass.
    while (i > 0 && !done(i - 1))
        --i;
    while (i < n && done(i))
        ++i;

    uint64_t j = std::min(current.end(), n);
    // Stopping at 1 is enough, because component 0 is already known to have begun.
    while (j > 1 && !started(j - 1))
        --j;
    while (j < n && started(j))
        ++j;
    // The ends are searched separately; if they cross, the length is 0 instead of an unsigned
    // wrap.
    return Range{i, j > i ? j - i : 0};
}

KVRCGTickerItem::Range KVRCGTickerItem::tickerTextComponentsRange() const
{
    std::lock_guard lock(subItemsMonitor());
    return m_range;
}

// Changes the window so that sub-items staying in it keep their component. Going from positions 2
// to 4 to positions 3 to 5 releases the first sub-item, appends one at the end and leaves the two
// between in place. The helpers called here lock the sub-items monitor again, so it has to be
// recursive.
void KVRCGTickerItem::setTickerTextComponentsToDisplayRange(const Range &requested)
{
    std::lock_guard components(m_componentsLock);
    std::lock_guard lock(subItemsMonitor());
    const uint64_t n = uint64_t(m_textComponents.size());
    Range range = requested;
    range.location = std::min(range.location, n);
    // Written as a subtraction so that a huge length cannot overflow: with 5 components, location
    // 4 and length 3 become 4 and 1.
    range.length = std::min(range.length, n - range.location);

    const Range old = m_range;
    if (old.location < range.location) {
        const uint64_t count = uint64_t(m_tickerSubItems.size());
        removeTickerSubItemsWithRange(Range{0, std::min(count, range.location - old.location)});
    }
    if (old.end() > range.end()) {
        const uint64_t count = uint64_t(m_tickerSubItems.size());
        const uint64_t leaving = std::min(count, old.end() - range.end());
        removeTickerSubItemsWithRange(Range{count - leaving, leaving});
    }
    // When the start moves back, new sub-items go in front, so that the remaining ones still line
    // up with their components.
    if (old.location > range.location) {
        while (uint64_t(m_tickerSubItems.size()) < range.length)
            m_tickerSubItems.prepend(reuseOrCreateNewTickerSubItem());
    }
    // Also fills a window whose ends did not move but that lost sub-items
    // another way; never runs in steady state.
    while (uint64_t(m_tickerSubItems.size()) < range.length)
        m_tickerSubItems.append(reuseOrCreateNewTickerSubItem());
    if (uint64_t(m_tickerSubItems.size()) > range.length) {
        const uint64_t extra = uint64_t(m_tickerSubItems.size()) - range.length;
        removeTickerSubItemsWithRange(Range{range.length, extra});
    }

    m_range = range;
    for (uint64_t k = 0; k < range.length; ++k)
        m_tickerSubItems.at(qsizetype(k))->setTextComponent(m_textComponents.at(qsizetype(range.location + k)));
    updateScissorBox();
}

// The range counts positions among the active sub-items, not components, and is cut to what
// exists.
void KVRCGTickerItem::removeTickerSubItemsWithRange(const Range &range)
{
    std::lock_guard lock(subItemsMonitor());
    const qsizetype from = qsizetype(std::min<uint64_t>(range.location, uint64_t(m_tickerSubItems.size())));
    const qsizetype count = qsizetype(std::min<uint64_t>(range.length, uint64_t(m_tickerSubItems.size()) - from));
    for (qsizetype k = from; k < from + count; ++k) {
        const SubItemPtr &subItem = m_tickerSubItems.at(k);
        subItem->setTextComponent(nullptr);
        // The names go to the context's deferred deletion: this may run on
        // the main thread (a rebuild) as well as the rendering thread.
        subItem->cleanTexture();
        m_reusableTickerSubItems.append(subItem);
    }
    m_tickerSubItems.remove(from, count);
}

KVRCGTextItem::SubItemPtr KVRCGTickerItem::reuseOrCreateNewTickerSubItem()
{
    std::lock_guard lock(subItemsMonitor());
    if (!m_reusableTickerSubItems.isEmpty()) {
        SubItemPtr subItem = m_reusableTickerSubItems.takeFirst();
        subItem->setOpenGLContext(openGLContext());
        return subItem;
    }
    SubItemPtr subItem = KVRCGItem::createWithFrameColor<KVRTextSubItem>(QRectF(0.0, 0.0, 10.0, 10.0),
                                                                         Color::randomColor());
    // Not a user item: its frame follows its component without rebuilding
    // transition key frames of its own each time.
    subItem->setIsUserItem(false);
    // A weak pointer, so the sub-item does not keep its ticker alive; it is empty unless a
    // shared_ptr owns the ticker.
    subItem->setSuperItem(weak_from_this());
    subItem->setOpenGLContext(openGLContext());
    m_createdSubItems.fetch_add(1);
    return subItem;
}

QList<KVRCGTextItem::SubItemPtr> KVRCGTickerItem::tickerSubItems() const
{
    std::lock_guard lock(subItemsMonitor());
    return m_tickerSubItems;
}

QList<KVRCGTextItem::SubItemPtr> KVRCGTickerItem::reusableTickerSubItems() const
{
    std::lock_guard lock(subItemsMonitor());
    return m_reusableTickerSubItems;
}

void KVRCGTickerItem::updateScissorBox()
{
    std::lock_guard lock(subItemsMonitor());
    // The union starts from the zero rectangle, so it always holds the
    // item's origin.
    double minY = 0.0;
    double maxY = 0.0;
    for (const SubItemPtr &subItem : std::as_const(m_tickerSubItems)) {
        const QRectF f = subItem->frame();
        minY = std::min(minY, f.y());
        maxY = std::max(maxY, f.y() + f.height());
    }
    QRectF box = naturalScissorBox();
    // Only y and height change. setY moves the top edge and keeps the bottom, which alters the
    // height, so setHeight has to follow it. Frames from -4 to 30 and 0 to 52 give a height of 56.
    box.setY(minY + anchorPoint().y());
    box.setHeight(maxY - minY);
    setNaturalScissorBox(box);
}

// --- Per-frame path ------------------------------------------------------------------------------

double KVRCGTickerItem::previewTime() const
{
    // The moment when the first component of a right-to-left crawl has crossed the frame's width,
    // so that a long enough row fills the frame: with width 800 and speed 200 that is 4 after it
    // begins.
    const Components components = textComponents();
    const double first = components.isEmpty() ? 0.0 : components.first()->beginTime();
    return beginTime() + first + frame().width() / double(std::max<uint64_t>(speed(), 1));
}

void KVRCGTickerItem::prepareForTime(double time)
{
    KVRCGTextItem::prepareForTime(time);
    const std::shared_ptr<KVROpenGLContext> context = openGLContext();
    // The base refused with its note: nothing here touches the window
    // without the context either.
    if (!context || !context->isLockedByCurrentThread())
        return;

    // A negative time stands for the preview; small rounding below zero does not. previewTime
    // includes beginTime, so this has to come before the subtraction.
    if (time < -0.001)
        time = previewTime();
    time -= beginTime();
    // With a period of 8, a time of 19.5 becomes 3.5 in the third pass. Played once, the time runs
    // on past the last component and the window becomes empty.
    if (!playContentOnlyOnce())
        time = std::fmod(time, tickerDuration());

    const Range range = tickerTextComponentsRangeToDisplayForTime(time);
    if (range != tickerTextComponentsRange())
        setTickerTextComponentsToDisplayRange(range);

    for (const SubItemPtr &subItem : tickerSubItems()) {
        const std::shared_ptr<KVRTextComponent> component = subItem->textComponent();
        // A component that is in the window only through the look-ahead is prepared but not yet
        // drawn.
        subItem->setShouldRender(component && component->compareWithTime(time) == 0);
        subItem->prepareForTime(time);
    }
}

void KVRCGTickerItem::render(KVRGraphicContext &context)
{
    std::lock_guard propertyLock(m_itemPropertyLock);
    const bool renders = shouldRenderAtTime(readyForTime());
    // Written once per change of state, not at every frame off screen.
    const int now = renders ? 1 : 0;
    // exchange gives the former state, so the note appears once when drawing stops.
    if (m_renderNoteState.exchange(now) != now && !renders)
        KVRConsole::log(QStringLiteral("should render no"));
    if (!renders)
        return;
    beforeRender(context);
    {
        // Held for the whole drawing, so a rebuild on another thread cannot take a sub-item out of
        // the list meanwhile.
        std::lock_guard lock(subItemsMonitor());
        for (const SubItemPtr &subItem : std::as_const(m_tickerSubItems)) {
            if (subItem->shouldRender())
                subItem->render(context);
        }
    }
    afterRender(context);
}

void KVRCGTickerItem::setFrame(const QRectF &rect)
{
    if (GeometryUtil::isRect(validRectWithRect(rect), frame()))
        return;
    // The base stores the frame first; period and animations below are worked out from frame().
    // The components themselves are kept, as a new frame changes the distance they travel, not the
    // text.
    KVRCGTextItem::setFrame(rect);
    withGLContextLock([this] {
        resetTickerDuration();
        setTickerTextComponentsToDisplayRange(Range{});
        double width = 0.0;
        KVRCGTextItemUtil::applyHAlignToComponents(textComponents(), &width);
        addTextComponentAnimations();
    });
}

void KVRCGTickerItem::setOpenGLContext(std::shared_ptr<KVROpenGLContext> context)
{
    if (context == openGLContext())
        return;
    KVRCGTextItem::setOpenGLContext(context);
    std::lock_guard lock(subItemsMonitor());
    for (const SubItemPtr &each : std::as_const(m_tickerSubItems))
        each->setOpenGLContext(context);
    for (const SubItemPtr &each : std::as_const(m_reusableTickerSubItems))
        each->setOpenGLContext(context);
}

void KVRCGTickerItem::cleanTexture()
{
    KVRCGTextItem::cleanTexture();
    std::lock_guard lock(subItemsMonitor());
    // Waiting ones are left out: their textures were cleaned when they were released.
    for (const SubItemPtr &each : std::as_const(m_tickerSubItems))
        each->cleanTexture();
}

QImage KVRCGTickerItem::iconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("TickerItemOffState"));
}

QImage KVRCGTickerItem::selectedIconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("TickerItemOnState"));
}

// --- Keys and names -------------------------------------------------------------------------------

const QSet<QString> &KVRCGTickerItem::keyPathsForValuesAffectingTextProperties()
{
    static const QSet<QString> keys = KVRCGTextItem::keyPathsForValuesAffectingTextProperties() |
                                      QSet<QString>{kDirectionKey, kSpeedKey, kSeparatorKey, kPlayContentOnlyOnceKey};
    return keys;
}

QSet<QString> KVRCGTickerItem::keysForValuesToObserveForUndo() const
{
    return KVRCGTextItem::keysForValuesToObserveForUndo() | keyPathsForValuesAffectingTextProperties();
}

QString KVRCGTickerItem::presentablePropertyNameForKey(const QString &key) const
{
    static const QHash<QString, QString> names = {
        {kSpeedKey, QStringLiteral("Ticker Speed")},
        {kDirectionKey, QStringLiteral("Ticker Direction")},
        {kSeparatorKey, QStringLiteral("Ticker Separator")},
        {kPlayContentOnlyOnceKey, QStringLiteral("Ticker Play Content Only Once")},
    };
    const auto found = names.constFind(key);
    return found != names.constEnd() ? *found : KVRCGTextItem::presentablePropertyNameForKey(key);
}

// Speed, direction and play-once come back as types that setValueForKey accepts as numbers, so a
// value read here can be set again.
QVariant KVRCGTickerItem::valueForKey(const QString &key) const
{
    if (key == kSpeedKey)
        return QVariant::fromValue<qulonglong>(speed());
    if (key == kDirectionKey)
        return QVariant::fromValue<int>(direction());
    if (key == kSeparatorKey)
        return separator();
    if (key == kPlayContentOnlyOnceKey)
        return playContentOnlyOnce();
    return KVRCGTextItem::valueForKey(key);
}

bool KVRCGTickerItem::setValueForKey(const QString &key, const QVariant &value)
{
    // Undo sets the four keys back through here.
    const bool isNumber = value.canConvert<double>() && value.typeId() != QMetaType::QString;
    // Text is refused for the numeric keys even when it reads as a number, and goes on to the
    // base.
    if (key == kSpeedKey && isNumber) {
        // Negative values are raised to 0 before the unsigned cast and to 1 in setSpeed; 12.9
        // becomes 12.
        setSpeed(uint64_t(std::max(0.0, value.toDouble())));
        return true;
    }
    if (key == kDirectionKey && isNumber) {
        setDirection(value.toInt());
        return true;
    }
    if (key == kPlayContentOnlyOnceKey && isNumber) {
        setPlayContentOnlyOnce(value.toBool());
        return true;
    }
    if (key == kSeparatorKey && value.typeId() == QMetaType::QString) {
        setSeparator(value.toString());
        return true;
    }
    return KVRCGTextItem::setValueForKey(key, value);
}

// --- Stored form ------------------------------------------------------------------------------------

platform::XmlElement KVRCGTickerItem::XMLElement() const
{
    platform::XmlElement element = KVRCGTextItem::XMLElement();
    element.setName(kElementName);
    element.appendChild(platform::XmlElement(kSpeedKey, QString::asprintf("%i", int(speed()))));
    element.appendChild(platform::XmlElement(kTickerDirectionName, stringFromTickerDirection(direction())));
    const QString current = separator();
    element.appendChild(platform::XmlElement(kSeparatorKey, current.isEmpty() ? QStringLiteral(" ") : current));
    element.appendChild(platform::XmlElement(kPlayContentOnlyOnceKey,
                                             playContentOnlyOnce() ? QStringLiteral("true") : QStringLiteral("false")));
    return element;
}

bool KVRCGTickerItem::initWithXMLElement(const platform::XmlElement &element,
                                         const std::weak_ptr<KVRCGProjectInterface> &project, platform::Error *outError)
{
    if (!KVRCGTextItem::initWithXMLElement(element, project, outError))
        return false;
    const platform::XmlElement speedElement = element.firstChildElement(kSpeedKey);
    // A missing or unreadable speed counts as 0 and is raised to 5 below; "-30" and "12.5" end up
    // as 5 too.
    const int storedSpeed = speedElement.isNull() ? 0 : speedElement.text().trimmed().toInt();
    // Stored directly: setSpeed would rebuild the animations of a crawl that
    // is rebuilt below anyway.
    m_speed.store(uint64_t(std::max(storedSpeed, 5)));
    const platform::XmlElement directionElement = element.firstChildElement(kTickerDirectionName);
    m_direction.store(directionElement.isNull() ? kRightToLeft : tickerDirectionFromString(directionElement.text()));
    const platform::XmlElement onceElement = element.firstChildElement(kPlayContentOnlyOnceKey);
    m_playContentOnlyOnce.store(!onceElement.isNull() && onceElement.text() == QStringLiteral("true"));
    const platform::XmlElement separatorElement = element.firstChildElement(kSeparatorKey);
    // A missing element keeps the separator already set; an empty one becomes a space in
    // setSeparator.
    if (!separatorElement.isNull())
        setSeparator(separatorElement.text());
    // Comes last because the animations need the speed and direction just read.
    resetContentAndAnimations();
    return true;
}
