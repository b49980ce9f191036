// The digital and the analog clock items without GL: the digital clock's
// pattern, its placeholder text and layout, the analog clock's hand angles
// with an injected clock, and both elements through the element-name
// registry.

#include "GraphicsTestSupport.h"
#include "TextTestSupport.h"

#include "KVRIOLib/graphics/KVRAnalogClockItem.h"
#include "KVRIOLib/graphics/KVRCGDigitalClockItem.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/graphics/KVRClockComponent.h"
#include "KVRIOLib/graphics/KVRTextSubItem.h"
#include "platform/DateFormatter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

using namespace vantelo::test;

namespace {

// The date is fixed, so a test varies only the time of day. Local time is used because the clocks
// show local time: at(10, 4, 7) has to read 10:04:07 in whatever zone the test machine runs.
QDateTime at(int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2026, 3, 2), QTime(hour, minute, second, ms), Qt::LocalTime);
}

// Item defaults are static and shared by all items, so they are reset both before and after each
// test. The locale and the fixed clock are members: they are in force before SetUp runs and until
// after TearDown, so an item made anywhere in a test sees them.
class ClockItemsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerDejaVuFonts());
        KVRCGItem::resetItemsDefaults();
        KVRCGItem::setDefaultValue(QStringLiteral("DejaVu Sans Bold"), KVRCGTextItem::kFontNameDefaultKey, false);
        KVRCGItem::setDefaultValue(40, KVRCGTextItem::kFontSizeDefaultKey, false);
    }
    void TearDown() override { KVRCGItem::resetItemsDefaults(); }

    // The layout shown once the pending textures have arrived.
    static QList<KVRCGTextItem::SubItemPtr> settled(KVRCGTextItem &item)
    {
        // A rebuilt layout waits in tempSubItems() until its parts are ready for playback. No
        // textures are uploaded here, so the flag is set by hand; without it subItems() could
        // still answer the previous layout.
        for (const auto &subItem : item.tempSubItems())
            subItem->setIsReadyForPlayback(true);
        return item.subItems();
    }
    static std::shared_ptr<KVRClockComponent> clockOf(KVRCGTextItem &item)
    {
        const auto subItems = settled(item);
        // Gives null unless the layout is exactly one sub-item holding a clock component, so
        // callers assert the result before using it. Literal text beside the placeholder, or a
        // plain text component, also ends in null.
        if (subItems.size() != 1)
            return nullptr;
        return std::dynamic_pointer_cast<KVRClockComponent>(subItems.first()->textComponent());
    }

    ScopedLocale m_locale{"en_US.UTF-8"};
    ScopedFixedClock m_clock{at(10, 4, 7, 200)};
};

} // namespace

TEST_F(ClockItemsTest, ANewDigitalClockShowsTheDefaultPatternAndOnlyANewPatternRebuildsIt)
{
    // The expected pattern is asked from the formatter under the fixture's locale instead of being
    // spelled out, so the test does not depend on the exact spaces and letters of the locale data.
    const QString medium =
        platform::DateFormatter::withStyles(platform::DateFormatter::Style::None, platform::DateFormatter::Style::Medium)
            .pattern();
    // An empty pattern would let the comparisons below succeed without showing anything.
    ASSERT_FALSE(medium.isEmpty());
    auto clock = KVRCGItem::createWithFrame<KVRCGDigitalClockItem>(QRectF(0, 0, 600, 100));
    EXPECT_EQ(KVRCGItem::defaultValueForKey(KVRCGDigitalClockItem::kFormatDefaultKey).toString(), medium);
    EXPECT_EQ(clock->format(), medium);
    EXPECT_EQ(clock->text(), QStringLiteral("<!DC:%1!>").arg(medium));
    ASSERT_TRUE(clockOf(*clock)) << "the whole text is one clock component";
    EXPECT_EQ(clockOf(*clock)->string(),
              platform::DateFormatter(medium).stringFromDate(at(10, 4, 7)));
    // As a type the digital clock still answers as a text field; only its XML element name,
    // "digitalClock", sets it apart.
    EXPECT_EQ(clock->defaultDisplayName(), QStringLiteral("TextField"));
    EXPECT_EQ(clock->CGItemTypeKey(), QStringLiteral("textField"));

    struct Step
    {
        QString pattern;
        bool rebuilt;
        QString shown;
    };
    // The clock stands at 10:04:07.2 throughout, so only the pattern changes the text: "mm:ss"
    // gives 04:07. The second step repeats the first pattern and must leave the layout alone.
    const Step steps[] = {
        {QStringLiteral("HH:mm:ss"), true, QStringLiteral("10:04:07")},
        {QStringLiteral("HH:mm:ss"), false, QStringLiteral("10:04:07")},
        {QStringLiteral("mm:ss"), true, QStringLiteral("04:07")},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.pattern.toStdString());
        // Settled first, so that a layout still pending from the previous step is not mistaken for
        // a rebuild by this one. The lists compare the sub-item pointers, so a rebuild shows even
        // where the text would be equal.
        const auto before = settled(*clock);
        clock->setFormat(step.pattern);
        EXPECT_EQ(settled(*clock) != before, step.rebuilt);
        EXPECT_EQ(clock->format(), step.pattern);
        EXPECT_EQ(clock->text(), QStringLiteral("<!DC:%1!>").arg(step.pattern));
        ASSERT_TRUE(clockOf(*clock));
        EXPECT_EQ(clockOf(*clock)->string(), step.shown);
    }

    // A default already there stays.
    KVRCGItem::setDefaultValue(QStringLiteral("HH:mm"), KVRCGDigitalClockItem::kFormatDefaultKey, false);
    EXPECT_EQ(KVRCGItem::create<KVRCGDigitalClockItem>()->format(), QStringLiteral("HH:mm"));
}

// The pattern travels in the saved text: a clock read back shows it, while
// its format answers the item default. Its clock moves at whole seconds.
TEST_F(ClockItemsTest, ADigitalClockReadBackShowsItsSavedPatternWhileFormatAnswersTheDefault)
{
    // The default differs from the saved pattern on purpose: with equal patterns the test could
    // not tell which of the two format() answers.
    KVRCGItem::setDefaultValue(QStringLiteral("HH:mm"), KVRCGDigitalClockItem::kFormatDefaultKey, false);
    auto saved = KVRCGItem::createWithFrame<KVRCGDigitalClockItem>(QRectF(0, 0, 600, 100));
    saved->setFormat(QStringLiteral("mm:ss"));
    const platform::XmlElement element = saved->XMLElement();
    EXPECT_EQ(element.name(), QStringLiteral("digitalClock"));
    EXPECT_EQ(element.childText(QStringLiteral("text")), QStringLiteral("<!DC:mm:ss!>"));

    // The registry picks the class from the element's name and returns the base type. The cast
    // gives null if nothing was made or if another class was chosen.
    const auto read = std::dynamic_pointer_cast<KVRCGDigitalClockItem>(
        KVRCGItemRegistry::shared().itemFromXMLElement(element, {}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(), QStringLiteral("<!DC:mm:ss!>"));
    EXPECT_EQ(read->format(), QStringLiteral("HH:mm"));
    EXPECT_EQ(read->uniqueID(), saved->uniqueID());
    EXPECT_EQ(read->frame(), saved->frame());
    const auto component = clockOf(*read);
    ASSERT_TRUE(component);

    struct Tick
    {
        QDateTime now;
        QString shown;
    };
    const Tick ticks[] = {
        {at(10, 4, 7, 900), QStringLiteral("04:07")},
        {at(10, 4, 8, 0), QStringLiteral("04:08")},
        {at(10, 4, 8, 999), QStringLiteral("04:08")},
        {at(10, 4, 9, 0), QStringLiteral("04:09")},
    };
    EXPECT_EQ(component->string(), QStringLiteral("04:07"));
    for (const Tick &tick : ticks) {
        m_clock.set(tick.now);
        // The argument stays 0.0 while the text moves on: the time shown comes from the injected
        // clock, not from the time passed in.
        component->prepareForTime(0.0);
        EXPECT_EQ(component->string(), tick.shown) << tick.now.toString(Qt::ISODateWithMs).toStdString();
    }
}

// Components are taken at the first drawing and again once the clock has
// moved by a second or more, either way; between refreshes the second hand
// runs on with the time elapsed.
TEST_F(ClockItemsTest, AnalogHandAnglesFollowTheClockAndRefreshAfterASecondEitherWay)
{
    using Components = KVRAnalogClockItem::DateComponents;
    auto clock = KVRCGItem::createWithFrame<KVRAnalogClockItem>(QRectF(0, 0, 200, 200));
    EXPECT_FALSE(clock->dateComponents());
    EXPECT_EQ(clock->timeStamp(), 0.0);

    struct Step
    {
        const char *name;
        QDateTime now;
        bool refreshes;
        Components components;
        double hour;
        double minute;
        double second;
    };
    // Angles are negative degrees. Hour is -30 * (h + m / 60), so 9:45 gives -292.5 and seconds do
    // not move it; 15:30 gives -465, not wrapped to twelve hours. Minute is -6 * (m + s / 60):
    // 45.5 gives -273. Second is -6 * (s + time since the refresh): 30.999 gives -185.994. The
    // steps build on one another, so their order matters.
    const Step steps[] = {
        {"first drawing", at(9, 45, 30), true, {9, 45, 30}, -292.5, -273.0, -180.0},
        {"half a second on", at(9, 45, 30, 500), false, {9, 45, 30}, -292.5, -273.0, -183.0},
        {"0.999 s on", at(9, 45, 30, 999), false, {9, 45, 30}, -292.5, -273.0, -185.994},
        {"a second on", at(9, 45, 31), true, {9, 45, 31}, -292.5, -273.1, -186.0},
        {"set back 10 s", at(9, 45, 21), true, {9, 45, 21}, -292.5, -272.1, -126.0},
        {"midnight", at(0, 0, 0), true, {0, 0, 0}, 0.0, 0.0, 0.0},
        {"afternoon", at(15, 30, 0), true, {15, 30, 0}, -465.0, -180.0, 0.0},
    };
    double stamp = 0.0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        m_clock.set(step.now);
        // This call takes the components when a refresh is due, so it must come before
        // dateComponents() and timeStamp() are read.
        const KVRAnalogClockItem::HandAngles angles = clock->handAngles();
        ASSERT_TRUE(clock->dateComponents());
        EXPECT_EQ(*clock->dateComponents(), step.components);
        EXPECT_NEAR(angles.hour, step.hour, 1e-9);
        EXPECT_NEAR(angles.minute, step.minute, 1e-9);
        EXPECT_NEAR(angles.second, step.second, 1e-6);
        // Without a refresh the stamp of the earlier step stays expected. At 9:45:30.999 it is
        // still that of 9:45:30, which is why 9:45:31 is exactly one second away and refreshes.
        if (step.refreshes)
            stamp = double(step.now.toMSecsSinceEpoch()) / 1000.0 - KVRClockComponent::kReferenceDateOffset;
        EXPECT_DOUBLE_EQ(clock->timeStamp(), stamp);
    }
}

TEST_F(ClockItemsTest, BothClockElementsAreWrittenAndReadBackThroughTheRegistry)
{
    // The folder and the atlas in it are deleted when this object goes out of scope, so it has to
    // outlive both clocks.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString atlas = folder.filePath(QStringLiteral("atlas.png"));
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(atlas, "PNG"));

    auto analog = KVRCGItem::createWithFrame<KVRAnalogClockItem>(QRectF(10, 20, 200, 100));
    analog->setImagePath(atlas);
    analog->setDisplayName(QStringLiteral("Station clock"));
    auto digital = KVRCGItem::createWithFrame<KVRCGDigitalClockItem>(QRectF(30, 40, 500, 80));
    digital->setFormat(QStringLiteral("HH:mm"));

    const platform::XmlElement analogElement = analog->XMLElement();
    const platform::XmlElement digitalElement = digital->XMLElement();
    EXPECT_EQ(analogElement.name(), QStringLiteral("analogClock"));
    EXPECT_EQ(analog->CGItemTypeKey(), QStringLiteral("analogClock"));
    EXPECT_EQ(analogElement.childText(QStringLiteral("imagePath")), atlas);
    EXPECT_EQ(digitalElement.name(), QStringLiteral("digitalClock"));

    const auto analogRead = std::dynamic_pointer_cast<KVRAnalogClockItem>(
        KVRCGItemRegistry::shared().itemFromXMLElement(analogElement, {}));
    ASSERT_TRUE(analogRead);
    EXPECT_EQ(analogRead->imagePath(), atlas);
    EXPECT_EQ(analogRead->displayName(), QStringLiteral("Station clock"));
    EXPECT_EQ(analogRead->frame(), QRectF(10, 20, 200, 100));
    // The centre of the frame: 10 + 200 / 2 = 110 and 20 + 100 / 2 = 70.
    EXPECT_EQ(analogRead->anchorPoint(), QPointF(110, 70)) << "the hands turn about the centre";
    // Writing the read item again must give an equal element, which also covers saved values that
    // have no check of their own here.
    EXPECT_EQ(analogRead->XMLElement(), analogElement);

    const auto digitalRead = std::dynamic_pointer_cast<KVRCGDigitalClockItem>(
        KVRCGItemRegistry::shared().itemFromXMLElement(digitalElement, {}));
    ASSERT_TRUE(digitalRead);
    // The text is checked rather than format(), which answers the item default after reading.
    EXPECT_EQ(digitalRead->text(), QStringLiteral("<!DC:HH:mm!>"));
    EXPECT_EQ(digitalRead->XMLElement(), digitalElement);

    // Moving the frame keeps the anchor at the centre.
    analogRead->setFrame(QRectF(100, 50, 60, 40));
    EXPECT_EQ(analogRead->frame(), QRectF(100, 50, 60, 40));
    // 100 + 60 / 2 = 130 and 50 + 40 / 2 = 70. The vertical centre is the same as before, so it is
    // x that shows the anchor has moved.
    EXPECT_EQ(analogRead->anchorPoint(), QPointF(130, 70));
}
