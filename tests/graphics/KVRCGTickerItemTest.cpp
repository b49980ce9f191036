// The ticker's crawl without GL: its period and position animations worked
// out from real text components, the window of components over crawl time
// with its sub-item pool, its text and settings, and its stored element.

#include "GraphicsTestSupport.h"
#include "TextTestSupport.h"

#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/graphics/KVRCGTickerItem.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/graphics/KVRPosition.h"
#include "KVRIOLib/graphics/KVRTextSubItem.h"
#include "platform/XmlDocument.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantelo::test;

namespace {

// A ticker whose row the test lays out itself.
class TestTicker : public KVRCGTickerItem
{
public:
    // The key is passed straight on to the base, which lets createWithFrame build this class like
    // any other item. The using lines below put two setters of the base in the public part, so a
    // test can fix the row width or the components without any text being laid out.
    explicit TestTicker(ConstructionKey key) : KVRCGTickerItem(key) {}
    using KVRCGTickerItem::setTextComponents;
    using KVRCGTickerItem::setTickerTextWidth;
};

// Reads the position out of an animation value. A value of another kind makes get_if return null,
// which is recorded as a failure and answered with a default position, so the test runs on to its
// other checks without touching a null pointer.
KVRPosition positionOf(const KVRAnimationValue &value)
{
    const auto *position = std::get_if<KVRPosition>(&value);
    EXPECT_NE(position, nullptr);
    return position ? *position : KVRPosition();
}

// Item defaults are static and outlive a test, so they are reset on both sides of each one: before
// it, to drop what earlier code left, and after it, because tests here set speed, direction and
// play-once defaults. The fixed font, size and stroke keep the measured widths the same from one
// test to the next.
class TickerItem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes googletest skip the test body, so no width is ever checked
        // against a substitute font.
        ASSERT_TRUE(registerDejaVuFonts());
        KVRCGItem::resetItemsDefaults();
        KVRCGItem::setDefaultValue(QStringLiteral("DejaVu Sans"), KVRCGTextItem::kFontNameDefaultKey, false);
        KVRCGItem::setDefaultValue(40, KVRCGTextItem::kFontSizeDefaultKey, false);
        KVRCGItem::setDefaultValue(0, KVRCGTextItem::kStrokeWidthDefaultKey, false);
    }
    void TearDown() override { KVRCGItem::resetItemsDefaults(); }

    // Builds a ticker with speed and text set. With the usual 640 wide frame and speed 200, a
    // component crosses the frame's width in 640 / 200 = 3.2 seconds, the base of the times
    // expected below.
    static std::shared_ptr<KVRCGTickerItem> ticker(const QString &text, double width = 640, uint64_t speed = 200)
    {
        auto item = KVRCGItem::createWithFrame<KVRCGTickerItem>(QRectF(0, 0, width, 60));
        item->setSpeed(speed);
        item->setText(text);
        return item;
    }

    // As a member it is made before SetUp and goes after TearDown, so the locale holds for the
    // whole life of each test.
    ScopedLocale m_locale{"en_US.UTF-8"};
};

} // namespace

TEST_F(TickerItem, CreationValuesAndDirectionTexts)
{
    // Only a frame is given, so these are the values an item has before any setter has run.
    const auto item = KVRCGItem::createWithFrame<KVRCGTickerItem>(QRectF(0, 0, 640, 60));
    EXPECT_EQ(item->speed(), 250u);
    EXPECT_EQ(item->direction(), 0);
    EXPECT_FALSE(item->playContentOnlyOnce());
    EXPECT_EQ(item->separator(), QStringLiteral(" "));
    EXPECT_FALSE(item->shouldReset());
    EXPECT_EQ(item->type(), 0);
    EXPECT_EQ(item->vAlign(), 1);
    EXPECT_EQ(item->shaderID(), KVRShaderColor);
    EXPECT_TRUE(item->isUserItem());
    EXPECT_TRUE(item->isReadyForPlayback());
    // Without any text the period is not worked out by the usual formula, which would give 640 /
    // 250 = 2.56 seconds, but stays at this very large value.
    EXPECT_EQ(item->tickerDuration(), 9999999999.0);
    EXPECT_EQ(item->tickerTextComponentsRange(), KVRCGTickerItem::Range{});
    EXPECT_TRUE(item->sourceURL().isEmpty());
    EXPECT_EQ(item->defaultDisplayName(), QStringLiteral("Ticker Item"));
    EXPECT_EQ(item->CGItemTypeKey(), QStringLiteral("ticker"));
    EXPECT_TRUE(item->acceptAnimationType(0));
    EXPECT_TRUE(item->acceptAnimationType(1));
    EXPECT_FALSE(item->acceptAnimationType(2));

    // The item defaults are read by init, the speed made whole.
    KVRCGItem::setDefaultValue(123.9, KVRCGTickerItem::kSpeedDefaultKey, false);
    KVRCGItem::setDefaultValue(QStringLiteral("Left to Right"), KVRCGTickerItem::kDirectionDefaultKey, false);
    KVRCGItem::setDefaultValue(1, KVRCGTickerItem::kPlayContentOnlyOnceDefaultKey, false);
    // The item has to be created after the defaults are set, since they are read while it is being
    // made. No setter is called on it, so what it reports can only come from them.
    const auto configured = KVRCGItem::create<KVRCGTickerItem>();
    // The fraction is cut off, not rounded: 123.9 gives 123 and not 124.
    EXPECT_EQ(configured->speed(), 123u);
    EXPECT_EQ(configured->direction(), 1);
    EXPECT_TRUE(configured->playContentOnlyOnce());

    // The match is exact and case matters: only "Left to Right" gives 1. Its lower-case form, an
    // empty text and an unknown word all fall back to 0, the same as "Right to Left".
    const struct
    {
        const char *text;
        int32_t direction;
    } texts[] = {{"Left to Right", 1}, {"Right to Left", 0}, {"left to right", 0}, {"", 0}, {"Up", 0}};
    for (const auto &each : texts)
        EXPECT_EQ(KVRCGTickerItem::tickerDirectionFromString(QString::fromUtf8(each.text)), each.direction)
            << each.text;
    EXPECT_EQ(KVRCGTickerItem::tickerDirectionFromString(QString()), 0);
    EXPECT_EQ(KVRCGTickerItem::stringFromTickerDirection(1), QStringLiteral("Left to Right"));
    // The capture has to exist before the call whose message it counts. A direction without a text
    // gives an empty string and exactly one message.
    StderrCapture console;
    EXPECT_EQ(KVRCGTickerItem::stringFromTickerDirection(2), QString());
    EXPECT_EQ(console.count(QStringLiteral("Missing Ticker Direction String")), 1);
}

// Works out each component's times and end positions by hand from its measured frames and compares
// them with what the item built, once for each direction. The times are the same both ways; only
// the two ends of the path change places.
TEST_F(TickerItem, PeriodAndPositionAnimationsFollowTheRowOfComponents)
{
    // The period from a row width set directly: (640 + 1000) / 200.
    auto exact = KVRCGItem::createWithFrame<TestTicker>(QRectF(0, 0, 640, 60));
    exact->setSpeed(200);
    // A width set by hand makes the expected period an exact number that no font can shift. The
    // period is then recomputed by an explicit call, which has to come after the speed and the
    // width are in place.
    exact->setTickerTextWidth(1000);
    exact->resetTickerDuration();
    EXPECT_DOUBLE_EQ(exact->tickerDuration(), 8.2);

    for (const int32_t direction : {0, 1}) {
        SCOPED_TRACE(direction);
        auto item = KVRCGItem::createWithFrame<KVRCGTickerItem>(QRectF(0, 0, 640, 60));
        item->setDirection(direction);
        item->setSpeed(200);
        item->setText(QStringLiteral("A crawl of several words, cut into runs of text that each move on their own."));
        const auto components = item->textComponents();
        // Three components are the least that show start times adding up over more than one step.
        // The ASSERT also guards the first() calls further down, which need a list that is not
        // empty.
        ASSERT_GE(components.size(), 3);
        double rowWidth = 0.0;
        for (const auto &component : components)
            rowWidth += component->stringWidth();
        EXPECT_NEAR(item->tickerTextWidth(), rowWidth, 1e-6);
        EXPECT_DOUBLE_EQ(item->tickerDuration(), (640.0 + item->tickerTextWidth()) / 200.0);

        // The expected begin time of the component at hand. It starts at 0 and grows by the time
        // each earlier component's string takes to pass one point.
        double start = 0.0;
        double maxY = 0.0;
        for (const auto &component : components) {
            const QPointF offset = component->textOffset();
            // Two widths are at work. The texture's width decides how far a component must travel
            // to be wholly out of the frame, while the width of its string frame, used at the end
            // of the loop, decides when the next one begins.
            const double w = component->textureFrame().width();
            const auto animation = component->animations().value(QStringLiteral("position"));
            ASSERT_TRUE(animation);
            // The path runs from 640 + offset.x down to -w, so its length is 640 + offset.x + w.
            // With an offset of 0 and a texture 100 wide that is 740, or 3.7 seconds at speed 200.
            const double d = (640.0 + offset.x() + w) / 200.0;
            ASSERT_EQ(animation->keyTimes().size(), 2);
            EXPECT_NEAR(animation->keyTimes().at(0), start, 1e-9);
            EXPECT_NEAR(animation->keyTimes().at(1), start + d, 1e-9);
            // Two key times enclose one stretch of motion, so there is one timing function, not
            // two.
            EXPECT_EQ(animation->timingFunctions(), QList<int>({0}));
            // At the entry the component's x is its offset past the frame's right edge. At the
            // exit x is -w, which puts the texture's right edge at 0, just out of view on the
            // left.
            const KVRPosition entry(640.0 + offset.x(), offset.y(), 1.0);
            const KVRPosition exit(-w, offset.y(), 1.0);
            const KVRPosition first = positionOf(animation->keyValues().at(0));
            const KVRPosition last = positionOf(animation->keyValues().at(1));
            EXPECT_EQ(first, direction == 0 ? entry : exit);
            EXPECT_EQ(last, direction == 0 ? exit : entry);
            // The component carries the same times as its animation. The window of components is
            // chosen from these, so the two must agree or a component would be shown at the wrong
            // moment.
            EXPECT_NEAR(component->beginTime(), start, 1e-9);
            EXPECT_NEAR(component->duration(), d, 1e-9);
            start += component->stringFrame().width() / 200.0;
            maxY = std::max(maxY, component->textureFrame().bottom());
        }
        // The height comes from the lowest texture bottom plus 2, rounded up: a bottom at 47.3
        // gives 49.3 and so 50. The vertical offsets have no part in this expected value.
        EXPECT_EQ(item->naturalSize().height(), std::ceil(maxY + 2.0));
        // The first component of the text enters first, from the side the
        // crawl comes from.
        const auto firstMove = components.first()->animations().value(QStringLiteral("position"));
        // The first component begins at 0, so time 0 falls on its first key. There x is about 640
        // when crawling from the right and -w, below zero, when crawling from the left.
        const double enteringX = positionOf(firstMove->valueAtTime(0.0)).x();
        EXPECT_EQ(enteringX > 0.0, direction == 0);
        // The preview is taken 3.2 seconds after the first component begins, when the crawl has
        // moved by one full frame width.
        EXPECT_DOUBLE_EQ(item->previewTime(), components.first()->beginTime() + 640.0 / 200.0);
    }

    // Without text there is no component, so the natural height is just the added 2 and the window
    // is empty at any time asked for, here 0.
    auto empty = ticker(QString());
    EXPECT_TRUE(empty->textComponents().isEmpty());
    EXPECT_EQ(empty->naturalSize().height(), 2.0);
    EXPECT_EQ(empty->tickerTextComponentsRangeToDisplayForTime(0.0), KVRCGTickerItem::Range{});
}

// The component list is fetched once, before the changes, and checked again after them. This shows
// that the existing components get new times and animations in place, without the text being cut
// into new ones.
TEST_F(TickerItem, SpeedAndFrameChangesRebuildTheCrawl)
{
    auto item = ticker(QStringLiteral("Runs of words that move across the item at a steady pace"));
    const auto components = item->textComponents();
    ASSERT_GE(components.size(), 2);
    const double firstEnd = components.first()->endTime();

    // A speed of 0 is raised to 1. The speed is the divisor in every duration, so 0 would leave no
    // finite period.
    item->setSpeed(0);
    EXPECT_EQ(item->speed(), 1u);
    item->setSpeed(400);
    EXPECT_DOUBLE_EQ(item->tickerDuration(), (640.0 + item->tickerTextWidth()) / 400.0);
    // The first component begins at 0, so its end is its travel time alone, and twice the speed
    // halves it.
    EXPECT_NEAR(components.first()->endTime(), firstEnd / 2.0, 1e-9);

    item->setFrame(QRectF(0, 0, 1280, 60));
    EXPECT_DOUBLE_EQ(item->tickerDuration(), (1280.0 + item->tickerTextWidth()) / 400.0);
    const auto move = components.first()->animations().value(QStringLiteral("position"));
    // In the default direction the first key is the entry point, which has moved with the frame's
    // right edge from 640 to 1280.
    EXPECT_EQ(positionOf(move->keyValues().at(0)).x(), 1280.0 + components.first()->textOffset().x());
    // No range was ever set on this item, and neither a speed nor a frame change sets one by
    // itself.
    EXPECT_EQ(item->tickerTextComponentsRange(), KVRCGTickerItem::Range{});
}

// A shown sub-item shares the animation object of its component. The test holds on to that object
// and compares pointers, to tell an animation replaced by a new one from an animation changed in
// place.
TEST_F(TickerItem, AShownSubItemKeepsItsMotionAfterASpeedChangeUntilItTakesAnotherComponent)
{
    auto item = ticker(QStringLiteral("Runs of words that move across the item at a steady pace"));
    const auto components = item->textComponents();
    ASSERT_GE(components.size(), 2);
    const KVRCGTickerItem::Range range = item->tickerTextComponentsRangeToDisplayForTime(0.1);
    ASSERT_EQ(range.location, 0u);
    ASSERT_GE(range.length, 1u);
    // Working out the range and putting it in effect are two steps. The sub-items read below are
    // those of the range set here.
    item->setTickerTextComponentsToDisplayRange(range);
    const auto shown = item->tickerSubItems().first();
    ASSERT_EQ(shown->textComponent(), components.first());
    const auto motion = components.first()->animations().value(QStringLiteral("position"));
    ASSERT_TRUE(motion);
    EXPECT_EQ(shown->animations().value(QStringLiteral("position")), motion);
    // The position at one second is noted now, so that a change made inside the old animation
    // would show up later even if the pointer stayed the same.
    const double xBefore = positionOf(motion->valueAtTime(1.0)).x();

    item->setSpeed(400);
    const auto faster = components.first()->animations().value(QStringLiteral("position"));
    ASSERT_TRUE(faster);
    // The component must get a new animation object. If the old one were altered, the shown
    // sub-item would jump to another place in the middle of its crawl.
    ASSERT_NE(faster, motion);
    EXPECT_NEAR(faster->keyTimes().at(1), motion->keyTimes().at(1) / 2.0, 1e-9);
    EXPECT_EQ(item->tickerTextComponentsRange(), range) << "a speed change keeps the window";
    EXPECT_EQ(item->tickerSubItems().first(), shown);
    const auto kept = shown->animations().value(QStringLiteral("position"));
    EXPECT_EQ(kept, motion) << "the shown sub-item keeps the motion it took";
    EXPECT_EQ(positionOf(kept->valueAtTime(1.0)).x(), xBefore);

    // Once it lets go and takes a component again, it moves at the new speed.
    item->setTickerTextComponentsToDisplayRange(KVRCGTickerItem::Range{});
    item->setTickerTextComponentsToDisplayRange(range);
    // Guards the first() below. The same range was set again after an empty one, so the sub-item
    // has bound its component anew and picked up the animation made at speed 400.
    ASSERT_FALSE(item->tickerSubItems().isEmpty());
    EXPECT_EQ(item->tickerSubItems().first()->animations().value(QStringLiteral("position")), faster);
}

TEST_F(TickerItem, WindowFollowsCrawlTimeFromThePreviousWindow)
{
    // Five components with known times: begins 0..4, each 2.5 s long.
    auto item = KVRCGItem::createWithFrame<TestTicker>(QRectF(0, 0, 640, 60));
    // The times are set by hand, so the expected windows can be read off them: the components end
    // at 2.5, 3.5, 4.5, 5.5 and 6.5.
    KVRCGTickerItem::Components components;
    for (int k = 0; k < 5; ++k) {
        auto component = KVRTextComponent::createWithAttributedString(dejaVuText(QStringLiteral("w%1").arg(k)));
        component->setBeginTime(k);
        component->setDuration(2.5);
        components.append(component);
    }
    item->setTextComponents(components);

    using Range = KVRCGTickerItem::Range;
    // A component is in the window from shortly before its begin until its end. At 2.6 the first
    // has ended at 2.5, the second and third are running and the fourth begins only at 3, giving
    // {1, 2}. At 0.85 the second, due at 1, already counts, while at 0.5 it does not yet.
    const struct
    {
        double time;
        Range expected;
    } steps[] = {
        {-1.0, {0, 0}}, // nothing has started
        {-0.1, {0, 1}}, // the first is within the look-ahead
        {0.5, {0, 1}},  {0.85, {0, 2}}, {2.6, {1, 2}}, {4.0, {2, 3}}, {6.0, {4, 1}},
        {6.6, {0, 0}}, // the last is done
        {6.0, {4, 1}},  // backwards from here
        {4.0, {2, 3}},  {2.6, {1, 2}},  {0.85, {0, 2}},
        {6.0, {4, 1}},  // jumps both ways
        {0.5, {0, 1}},
    };
    // All rows run on one item, and each range is set before the next is asked for. The order of
    // the rows therefore matters: it covers steps forward, steps back and jumps, each from the
    // window left by the row before.
    for (const auto &step : steps) {
        const Range range = item->tickerTextComponentsRangeToDisplayForTime(step.time);
        EXPECT_EQ(range, step.expected) << "at " << step.time << ": (" << range.location << ", " << range.length
                                        << ")";
        item->setTickerTextComponentsToDisplayRange(range);
        ASSERT_EQ(item->tickerTextComponentsRange(), step.expected);
        const auto subItems = item->tickerSubItems();
        ASSERT_EQ(uint64_t(subItems.size()), step.expected.length);
        // The sub-items stand in the order of the components: the one at place k shows component
        // location + k.
        for (qsizetype k = 0; k < subItems.size(); ++k)
            EXPECT_EQ(subItems.at(k)->textComponent(), components.at(qsizetype(step.expected.location) + k));
        // A sub-item back in the pool must have let go of its component, or it would hold on to
        // text that is no longer shown.
        for (const auto &pooled : item->reusableTickerSubItems())
            EXPECT_FALSE(pooled->textComponent());
        // Each sub-item made is either shown or in the pool. A sum below the created count would
        // mean that one was lost, and so replaced by a new one later.
        EXPECT_EQ(uint64_t(subItems.size() + item->reusableTickerSubItems().size()),
                  item->createdTickerSubItemCount());
    }
    // The widest window in the table is the one at 4.0 with three components, and three sub-items
    // serve all the rows.
    EXPECT_EQ(item->createdTickerSubItemCount(), 3u) << "never more than the widest window";
}

TEST_F(TickerItem, ALongCrawlInSteadyStateMakesNoNewSubItem)
{
    QString text;
    for (int k = 0; k < 200; ++k)
        text += QStringLiteral("word%1 and more words ").arg(k);
    auto item = ticker(text, 640, 400);
    const auto components = item->textComponents();
    // Far more components than fit in the frame at once, so the count of sub-items can stay low
    // only if they are used again.
    ASSERT_GT(components.size(), 100);

    // Plays the crawl in steps of 0.04 seconds and sets the range only when it has changed. It
    // returns the widest window met, the measure for how many sub-items were needed.
    const auto crawl = [&](double from, double to) {
        uint64_t widest = 0;
        for (double t = from; t < to; t += 0.04) {
            // Time past the end wraps to the start of the next round: with a period of 100, second
            // 100.02 is asked for as 0.02.
            const auto range = item->tickerTextComponentsRangeToDisplayForTime(std::fmod(t, item->tickerDuration()));
            if (range != item->tickerTextComponentsRange())
                item->setTickerTextComponentsToDisplayRange(range);
            widest = std::max(widest, range.length);
        }
        return widest;
    };
    // One round and a second more, so the jump from the last components back to the first is part
    // of the warm-up.
    const uint64_t widest = crawl(0.0, item->tickerDuration() + 1.0);
    const uint64_t made = item->createdTickerSubItemCount();
    // At most one sub-item beyond the widest window may be made. The lower bound in the next line
    // makes sure the crawl really had several to handle.
    EXPECT_LE(made, widest + 1);
    EXPECT_GE(made, 3u);
    // Almost two further rounds, with the wrap in between, must get by with what the pool holds.
    crawl(item->tickerDuration() + 1.0, 3 * item->tickerDuration());
    EXPECT_EQ(item->createdTickerSubItemCount(), made);
}

TEST_F(TickerItem, TextAndSettings)
{
    // Each break character turns into four spaces by itself, so "\r\n" gives eight. The Unicode
    // line and paragraph separators and the tab are treated the same way, which keeps the text on
    // a single line.
    const struct
    {
        const char *text;
        const char *stored;
    } texts[] = {
        {"one\r\ntwo", "one        two"},
        {"one\ntwo\rthree", "one    two    three"},
        {"a\u2028b\u2029c", "a    b    c"},
        {"tab\there", "tab    here"},
        {"plain", "plain"},
    };
    auto item = ticker(QString());
    for (const auto &each : texts) {
        item->setText(QString::fromUtf8(each.text));
        EXPECT_EQ(item->text(), QString::fromUtf8(each.stored)) << each.text;
    }

    // The flag is cleared by hand before each check, so that only the separator call after it can
    // have raised it.
    item->setShouldReset(false);
    item->setSeparator(QStringLiteral(" "));
    EXPECT_FALSE(item->shouldReset()) << "the same separator again";
    item->setSeparator(QStringLiteral(" | "));
    EXPECT_EQ(item->separator(), QStringLiteral(" | "));
    EXPECT_TRUE(item->shouldReset());
    item->setShouldReset(false);
    // An empty separator is stored as a single space. That differs from the " | " in use, so it
    // counts as a change and asks for a reset.
    item->setSeparator(QString());
    EXPECT_EQ(item->separator(), QStringLiteral(" "));
    EXPECT_TRUE(item->shouldReset());

    // Each key is checked twice: for the name shown to the user and for being among the keys
    // watched for undo. A setting missing from that set could be changed without undo noticing.
    const struct
    {
        const char *key;
        const char *name;
    } names[] = {{"speed", "Ticker Speed"},
                 {"direction", "Ticker Direction"},
                 {"separator", "Ticker Separator"},
                 {"playContentOnlyOnce", "Ticker Play Content Only Once"},
                 {"text", "Text Modification"}};
    const QSet<QString> undoKeys = item->keysForValuesToObserveForUndo();
    for (const auto &each : names) {
        EXPECT_EQ(item->presentablePropertyNameForKey(QString::fromUtf8(each.key)), QString::fromUtf8(each.name));
        EXPECT_TRUE(undoKeys.contains(QString::fromUtf8(each.key))) << each.key;
    }

    // Undo sets the keys back by name.
    EXPECT_TRUE(item->setValueForKey(QStringLiteral("speed"), 320));
    EXPECT_TRUE(item->setValueForKey(QStringLiteral("direction"), 1));
    EXPECT_TRUE(item->setValueForKey(QStringLiteral("separator"), QStringLiteral(" * ")));
    EXPECT_TRUE(item->setValueForKey(QStringLiteral("playContentOnlyOnce"), true));
    // Read back through the same keys, so both ways of access by name are covered. The value went
    // in as an int and is read as an unsigned 64-bit number, the type of speed().
    EXPECT_EQ(item->valueForKey(QStringLiteral("speed")).toULongLong(), 320u);
    EXPECT_EQ(item->valueForKey(QStringLiteral("direction")).toInt(), 1);
    EXPECT_EQ(item->valueForKey(QStringLiteral("separator")).toString(), QStringLiteral(" * "));
    EXPECT_TRUE(item->valueForKey(QStringLiteral("playContentOnlyOnce")).toBool());
}

TEST_F(TickerItem, ElementIsWrittenAndReadBack)
{
    // Every setting gets a value other than its default, so one lost in writing or reading could
    // not pass unnoticed as a default.
    auto item = ticker(QStringLiteral("Stored crawl"), 640, 320);
    item->setDirection(1);
    item->setSeparator(QStringLiteral(" | "));
    item->setPlayContentOnlyOnce(true);
    const platform::XmlElement element = item->XMLElement();
    EXPECT_EQ(element.name(), QStringLiteral("ticker"));
    QStringList names;
    for (const auto &child : element.childElements())
        names.append(child.name());
    // Only the last four children are compared, in their order, so the children before them may
    // change freely. The check keeps the start passed to mid() from going below zero.
    ASSERT_GE(names.size(), 4);
    EXPECT_EQ(names.mid(names.size() - 4), QStringList({QStringLiteral("speed"), QStringLiteral("tickerDirection"),
                                                         QStringLiteral("separator"),
                                                         QStringLiteral("playContentOnlyOnce")}));
    EXPECT_TRUE(names.contains(QStringLiteral("text")));
    EXPECT_EQ(element.firstChildElement(QStringLiteral("speed")).text(), QStringLiteral("320"));
    // The direction is stored as its text, not as its number, and the element's name differs from
    // the property key "direction".
    EXPECT_EQ(element.firstChildElement(QStringLiteral("tickerDirection")).text(), QStringLiteral("Left to Right"));

    // Through the file's bytes and the registry, as a project reads it.
    const auto data = platform::XmlDocument(element).toData();
    ASSERT_TRUE(data);
    const auto document = platform::XmlDocument::fromData(*data);
    ASSERT_TRUE(document);
    // The registry picks the class from the element. The cast gives null if it made no item or one
    // of another kind, which the ASSERT catches before the item is used.
    const auto read = std::dynamic_pointer_cast<KVRCGTickerItem>(
        KVRCGItemRegistry::shared().itemFromXMLElement(document->rootElement(), {}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(), QStringLiteral("Stored crawl"));
    EXPECT_EQ(read->speed(), 320u);
    EXPECT_EQ(read->direction(), 1);
    EXPECT_EQ(read->separator(), QStringLiteral(" | "));
    EXPECT_TRUE(read->playContentOnlyOnce());
    EXPECT_EQ(read->frame(), item->frame());
    // An equal number of components and an equal period show that the item read back has a row
    // like that of the item written, not just the same text.
    EXPECT_EQ(read->textComponents().size(), item->textComponents().size());
    EXPECT_DOUBLE_EQ(read->tickerDuration(), item->tickerDuration());

    // Speeds below 5 read as 5; missing children read as their defaults.
    const struct
    {
        // Put in as it stands before the closing tag, so the empty string means an element with no
        // speed child at all.
        const char *children;
        uint64_t speed;
    } speeds[] = {{"<speed>4</speed>", 5}, {"<speed>5</speed>", 5}, {"<speed>-30</speed>", 5}, {"", 5},
                  {"<speed>90</speed>", 90}};
    // The lower limit on reading is 5, while the setter allows 1. A missing speed also reads as 5
    // and not as the 250 of a newly created item.
    for (const auto &each : speeds) {
        const QByteArray xml = QByteArray("<ticker><origin x='0' y='0'/><size width='640' height='60'/>"
                                          "<text>t</text>") +
                               each.children + "</ticker>";
        const auto parsed = platform::XmlDocument::fromData(xml);
        ASSERT_TRUE(parsed);
        const auto fromFile = std::dynamic_pointer_cast<KVRCGTickerItem>(
            KVRCGItemRegistry::shared().itemFromXMLElement(parsed->rootElement(), {}));
        ASSERT_TRUE(fromFile) << each.children;
        EXPECT_EQ(fromFile->speed(), each.speed) << each.children;
        EXPECT_EQ(fromFile->direction(), 0);
        EXPECT_FALSE(fromFile->playContentOnlyOnce());
        EXPECT_EQ(fromFile->separator(), QStringLiteral(" "));
        // The period must follow the speed after it was raised: for a stored 4 or -30 the divisor
        // is 5.
        EXPECT_DOUBLE_EQ(fromFile->tickerDuration(), (640.0 + fromFile->tickerTextWidth()) / double(each.speed));
    }
}
