#include "TextTestSupport.h"

#include "KVRIOLib/graphics/KVRClockComponent.h"
#include "KVRIOLib/graphics/KVRTextComponent.h"

#include "GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <atomic>
#include <cmath>
#include <thread>

using namespace vantelo::test;

namespace {

QDateTime at(int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2026, 3, 2), QTime(hour, minute, second, ms), Qt::LocalTime);
}

std::shared_ptr<KVRClockComponent> clock(const QString &placeholder)
{
    return KVRClockComponent::createWithAttributedString(dejaVuText(placeholder), 1);
}

class ClockComponentTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(registerDejaVuFonts()) << "fonts-dejavu-core is not installed"; }

    ScopedLocale m_locale{"en_US.UTF-8"};
    ScopedFixedClock m_clock{at(8, 14, 59, 600)};
};

} // namespace

// Made at 08:14:59.6 the clock shows 08:14:59; it changes at the first
// preparation at or after the next whole second, and at once when the clock
// is set back.
TEST_F(ClockComponentTest, ShowsTheWholeSecondAndSwitchesOnTheNextOne)
{
    const auto component = clock(QStringLiteral("<!DC:HH:mm:ss!>"));
    EXPECT_EQ(component->string(), QStringLiteral("08:14:59"));
    EXPECT_EQ(component->line()->string(), QStringLiteral("08:14:59"));
    component->setIsDirty(false);

    struct Step
    {
        QDateTime now;
        QString shown;
        bool redrawn;
    };
    const Step steps[] = {
        {at(8, 14, 59, 900), "08:14:59", false},
        {at(8, 14, 59, 999), "08:14:59", false},
        {at(8, 15, 0, 0), "08:15:00", true},
        {at(8, 15, 0, 700), "08:15:00", false},
        {at(8, 15, 1, 200), "08:15:01", true},
        // Set back by 5 s: the text follows at once.
        {at(8, 14, 56, 200), "08:14:56", true},
        {at(8, 14, 56, 300), "08:14:56", false},
    };
    for (const Step &step : steps) {
        m_clock.set(step.now);
        component->prepareForTime(123.0);
        EXPECT_EQ(component->string(), step.shown) << step.now.toString().toStdString();
        EXPECT_EQ(component->isDirty(), step.redrawn) << step.now.toString().toStdString();
        component->setIsDirty(false);
    }
}

// The placeholders: the locale's short and medium time styles and ICU
// patterns; odd or huge patterns give ICU's text or nothing.
TEST_F(ClockComponentTest, PlaceholdersChooseTheFormatter)
{
    struct Case
    {
        QString placeholder;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("<#ShortTime#>"), QStringLiteral("8:14\u202FAM")},
        {QStringLiteral("<#Time#>"), QStringLiteral("8:14:59\u202FAM")},
        {QStringLiteral("<!DC:HH:mm!>"), QStringLiteral("08:14")},
        {QStringLiteral("<!DC:yyyy-MM-dd EEEE!>"), QStringLiteral("2026-03-02 Monday")},
        {QStringLiteral("<!DC:'at' h!>"), QStringLiteral("at 8")},
        // An unterminated quote: what ICU makes of it is shown.
        {QStringLiteral("<!DC:'HH!>"), QStringLiteral("HH")},
        {QStringLiteral("<!DC:") + QString(5000, QLatin1Char('y')) + QStringLiteral("!>"), QString()},
        {QStringLiteral("<!DC:!>"), QString()},
    };
    StderrCapture console;
    for (const Case &c : cases) {
        const auto component = clock(c.placeholder);
        EXPECT_EQ(component->string(), c.shown) << c.placeholder.left(40).toStdString();
        EXPECT_EQ(component->stringValue(), c.shown);
    }
    EXPECT_EQ(console.count(QStringLiteral("dateFormat : HH:mm")), 1);
}

// The box is the reference time's text with every digit an "8", measured
// once: it does not change while the time runs.
TEST_F(ClockComponentTest, BoxIsMeasuredFromTheReferenceTextWithEights)
{
    const auto component = clock(QStringLiteral("<#Time#>"));
    EXPECT_EQ(component->refStringValue(), QStringLiteral("88:88:88\u202FPM"));
    const auto reference = KVRTextComponent::createWithAttributedString(dejaVuText(component->refStringValue()));
    EXPECT_EQ(component->lineImageBoundsWithStroke(), reference->lineImageBoundsWithStroke());
    EXPECT_EQ(component->stringWidth(), reference->stringWidth());

    const QRectF box = component->textureFrame();
    for (const QDateTime &now : {at(8, 15, 0), at(11, 11, 11), at(23, 59, 59)}) {
        m_clock.set(now);
        component->prepareForTime(0);
        EXPECT_EQ(component->textureFrame(), box);
        EXPECT_NE(component->line()->imageBounds().width(), reference->line()->imageBounds().width());
    }

    // The current time is drawn into the box's bitmap.
    QImage bitmap(int(std::ceil(box.width())), int(std::ceil(box.height())), QImage::Format_RGBA8888_Premultiplied);
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    component->drawInContext(painter);
    painter.end();
    int painted = 0;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x)
            painted += qAlpha(bitmap.pixel(x, y)) > 0 ? 1 : 0;
    }
    EXPECT_GT(painted, 100);
    EXPECT_FALSE(component->isDirty());
}

// In a locale with digits of its own the reference text's digits become
// "8" too, while the clock shows the locale's digits.
TEST_F(ClockComponentTest, ReferenceDigitsOfEveryScriptBecomeEights)
{
    const ScopedLocale arabic("ar_EG.UTF-8");
    const auto component = clock(QStringLiteral("<!DC:HH:mm:ss!>"));
    EXPECT_EQ(component->stringValue(), QStringLiteral("\u0660\u0668:\u0661\u0664:\u0665\u0669"));
    EXPECT_EQ(component->refStringValue(), QStringLiteral("88:88:88"));
}

// The drawing queue draws while the rendering thread replaces the time
// text: each drawing sees one whole line.
TEST_F(ClockComponentTest, DrawingAndRefreshingMayOverlap)
{
    const auto component = clock(QStringLiteral("<!DC:HH:mm:ss!>"));
    const QRectF box = component->textureFrame();
    std::atomic<bool> done{false};
    std::atomic<int> drawn{0};
    std::thread drawer([&] {
        QImage bitmap(int(std::ceil(box.width())), int(std::ceil(box.height())), QImage::Format_RGBA8888_Premultiplied);
        while (!done.load()) {
            bitmap.fill(Qt::transparent);
            QPainter painter(&bitmap);
            component->drawInContext(painter);
            painter.end();
            drawn.fetch_add(1);
        }
    });
    for (int second = 0; second < 200 || drawn.load() < 20; ++second) {
        m_clock.set(at(9, 0, 0).addSecs(second));
        component->prepareForTime(0);
    }
    done.store(true);
    drawer.join();
    EXPECT_EQ(component->string(), component->line()->string());
    EXPECT_EQ(component->textureFrame(), box);
}
