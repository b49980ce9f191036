/*
 * Exercises the float-valued sliders: what they store and report, where the rate slider draws its
 * mark, how a delegate animates them and what their controller hears of a drag. Animations are
 * moved by setting their current time, so no test waits for a clock. Drags are sent as mouse
 * events to a shown slider, starting on the handle, and a recording controller keeps the
 * notifications in order. Each test builds its own sliders, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include "tests/doubles/CallRecorder.h"
#include "TestSupport.h"
#include "ui/AnimatedSliderAppDelegate.h"
#include "ui/RateSlider.h"
#include "ui/TrackingSliderCell.h"
#include "ui/TrackingSliderCell_Controller.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>

using vantelo::test::artefactPath;
using vantelo::test::CallRecorder;

namespace {

// Keeps start and stop in one recorder, so their order can be checked as well as their number. The
// slider is stored as a void pointer in a QVariant and must be read back as the same type.
class RecordingSliderController : public TrackingSliderCell_Controller
{
public:
    void userStartedDraggingSlider(QAbstractSlider *slider) override
    {
        recorder.record(QStringLiteral("start"), {QVariant::fromValue<void *>(slider)});
    }
    void userStoppedDraggingSlider(QAbstractSlider *slider) override
    {
        recorder.record(QStringLiteral("stop"), {QVariant::fromValue<void *>(slider)});
    }

    CallRecorder recorder;
};

// Asks the style for the handle rectangle, in the slider's own coordinates. The option is filled
// by hand because QSlider's initStyleOption is protected; range, position and orientation are
// needed, or the style would place the handle for another value.
QPoint handleCentre(const QSlider &slider)
{
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.subControls = QStyle::SC_All;
    return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider).center();
}

} // namespace

TEST(RateSlider, ReadsTheRateFromTheLogarithmItStores)
{
    RateSlider slider;
    // About 6.91 to 10.60. The stored value is a logarithm and the cases fit a rate of exp(stored)
    // / 10000: log(20000) reads as 2.0 and log(5000) as 0.5.
    slider.setRange(std::log(1000.0), std::log(40000.0));
    struct Case
    {
        double stored;
        float rate;
    };
    const Case cases[] = {
        {std::log(10000.0), 1.0f},
        {std::log(20000.0), 2.0f},
        {std::log(5000.0), 0.5f},
        {std::log(1000.0), 0.1f},
    };
    for (const Case &c : cases) {
        slider.setDoubleValue(c.stored);
        // Compared exactly: the double has to survive unrounded, although a QSlider's own value is
        // an int.
        EXPECT_EQ(slider.doubleValue(), c.stored);
        EXPECT_EQ(slider.floatValue(), c.rate) << c.stored;
        EXPECT_EQ(slider.property("floatValue").toFloat(), c.rate) << c.stored;
    }
    // Values outside the range are held at its ends.
    slider.setDoubleValue(20.0);
    EXPECT_EQ(slider.doubleValue(), std::log(40000.0));
    slider.setDoubleValue(-1.0);
    EXPECT_EQ(slider.doubleValue(), std::log(1000.0));
}

TEST(RateSlider, TheNormalSpeedMarkSitsAt921OnTheBar)
{
    RateSlider slider;
    slider.resize(300, 60);
    slider.setRange(6.0, 11.0);
    slider.setDoubleValue(6.0);
    const QRectF bar = slider.barRect();
    // (9.21 - 6) / 5 puts the mark about 64 percent along the bar, then 2 pixels to the left. The
    // sum is done in float because the result is compared exactly. 9.21 is close to log(10000),
    // where the rate is 1.0.
    const float expected = (9.21f - 6.0f) / (11.0f - 6.0f) * float(bar.width()) + float(bar.x()) - 2.0f;
    EXPECT_EQ(slider.specialMarkX(), expected);

    // Seen: a light-grey line below the bar, only with the mark switched on.
    const int x = int(std::floor(expected));
    const int y = int(bar.y()) + 20;
    // Keeps the sampled pixel inside the grabbed image.
    ASSERT_LT(y, slider.height());
    const QColor light = QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3);
    // Taken before the mark is switched on, so the match below can only come from the mark.
    EXPECT_NE(slider.grab().toImage().pixelColor(x, y), light);
    slider.setDrawSpecialMark(true);
    const QImage marked = slider.grab().toImage();
    EXPECT_TRUE(marked.save(artefactPath(QStringLiteral("RateSlider-mark.png"))));
    EXPECT_EQ(marked.pixelColor(x, y), light);
}

TEST(AnimatedSliderAppDelegate, AnimatesTheSliderToTheTargetHeldInItsRange)
{
    struct Case
    {
        float target;
        float end;
    };
    // Targets beyond the range 0 to 10 end at its nearer limit, 12 at 10 and -3 at 0; 7.5 is kept.
    const Case cases[] = {{12.0f, 10.0f}, {-3.0f, 0.0f}, {7.5f, 7.5f}};
    for (const Case &c : cases) {
        TrackingSliderCell slider;
        slider.setRange(0.0, 10.0);
        slider.setDoubleValue(2.0);
        // Declared after the slider it is given, so it is destroyed first.
        AnimatedSliderAppDelegate delegate;
        delegate.setSlider(&slider);
        delegate.animateToFloatValue(c.target);
        QPropertyAnimation *animation = delegate.animation();
        ASSERT_NE(animation, nullptr);
        EXPECT_EQ(animation->duration(), 500);
        EXPECT_EQ(animation->propertyName(), QByteArray("floatValue"));
        // Half-way, then the end.
        animation->setCurrentTime(250);
        EXPECT_FLOAT_EQ(slider.floatValue(), 2.0f + (c.end - 2.0f) / 2) << c.target;
        animation->setCurrentTime(500);
        EXPECT_EQ(slider.floatValue(), c.end) << c.target;
    }
}

TEST(AnimatedSliderAppDelegate, TakesTheSendersValueAndRefusesASenderWithoutOne)
{
    FloatSlider slider;
    slider.setRange(0.0, 10.0);
    AnimatedSliderAppDelegate delegate;
    EXPECT_TRUE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    delegate.animateToFloatValue(5.0f); // no slider yet: nothing
    EXPECT_EQ(delegate.animation(), nullptr);
    delegate.setSlider(&slider);

    FloatSlider sender;
    sender.setRange(0.0, 100.0);
    // 6.25 lies within the target slider's range too and is exact in float, so it must arrive
    // unchanged.
    sender.setDoubleValue(6.25);
    delegate.animateToFloatValueFrom(&sender);
    ASSERT_NE(delegate.animation(), nullptr);
    EXPECT_EQ(delegate.animation()->endValue().toFloat(), 6.25f);
    delegate.animation()->setCurrentTime(500);
    EXPECT_EQ(slider.floatValue(), 6.25f);

    // No new animation for a sender without a float value.
    QPropertyAnimation *const finished = delegate.animation();
    QObject noValue;
    delegate.animateToFloatValueFrom(&noValue);
    delegate.animateToFloatValueFrom(nullptr);
    EXPECT_EQ(delegate.animation(), finished);
    EXPECT_EQ(slider.floatValue(), 6.25f);

    // A new animation takes over one under way, from where the slider is.
    delegate.animateToFloatValue(10.0f);
    // Half-way from 6.25 to 10, so the slider stands at 8.125 when the next animation starts.
    delegate.animation()->setCurrentTime(250);
    // Becomes null should the delegate delete the replaced animation, so no dangling pointer is
    // compared.
    QPointer<QPropertyAnimation> first = delegate.animation();
    delegate.animateToFloatValue(0.0f);
    EXPECT_NE(delegate.animation(), first.data());
    EXPECT_FLOAT_EQ(delegate.animation()->startValue().toFloat(), slider.floatValue());
    delegate.animation()->setCurrentTime(500);
    EXPECT_EQ(slider.floatValue(), 0.0f);
}

TEST(SliderDragReporting, EachSliderKindReportsOneStartAndOneStopPerDrag)
{
    struct Kind
    {
        const char *name;
        // Each factory sets the controller on the concrete type before handing the slider out as a
        // FloatSlider.
        std::function<std::unique_ptr<FloatSlider>(TrackingSliderCell_Controller *)> make;
    };
    const Kind kinds[] = {
        {"RateSlider",
         [](TrackingSliderCell_Controller *controller) {
             auto slider = std::make_unique<RateSlider>();
             slider->setController(controller);
             return std::unique_ptr<FloatSlider>(std::move(slider));
         }},
        {"TrackingSliderCell",
         [](TrackingSliderCell_Controller *controller) {
             auto slider = std::make_unique<TrackingSliderCell>();
             slider->setController(controller);
             return std::unique_ptr<FloatSlider>(std::move(slider));
         }},
    };
    for (const Kind &kind : kinds) {
        // The second pass attaches no controller: the same drag must still run, and the unattached
        // recorder must stay empty.
        for (bool withController : {true, false}) {
            // Declared before the slider, so it outlives the slider that points to it.
            RecordingSliderController controller;
            const auto slider = kind.make(withController ? &controller : nullptr);
            slider->setRange(0.0, 10.0);
            slider->resize(200, 24);
            slider->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(slider.get()));

            // The press has to land on the handle, since a press on the groove may move the value
            // by a step instead of starting a drag.
            const QPoint from = handleCentre(*slider);
            QTest::mousePress(slider.get(), Qt::LeftButton, Qt::NoModifier, from);
            // Two moves, so that a start reported for each move would show up as an extra call.
            QTest::mouseMove(slider.get(), from + QPoint(60, 0));
            QTest::mouseMove(slider.get(), from + QPoint(120, 0));
            QTest::mouseRelease(slider.get(), Qt::LeftButton, Qt::NoModifier, from + QPoint(120, 0));
            // A right click is no drag.
            QTest::mouseClick(slider.get(), Qt::RightButton, Qt::NoModifier, from);

            const QString what = QStringLiteral("%1 %2").arg(kind.name, withController ? "with" : "without");
            if (!withController) {
                EXPECT_TRUE(controller.recorder.calls().isEmpty()) << qPrintable(what);
                continue;
            }
            EXPECT_EQ(controller.recorder.callNames(), (QStringList{"start", "stop"})) << qPrintable(what);
            for (const auto &call : controller.recorder.calls())
                EXPECT_EQ(call.arguments.value(0).value<void *>(), static_cast<void *>(slider.get())) << qPrintable(what);
            // Shows that the handle really moved and the calls did not come from a mere click.
            EXPECT_GT(slider->doubleValue(), 0.0) << qPrintable(what);
        }
    }
}

TEST(SliderDragReporting, AControllerClearedDuringADragHearsNoStop)
{
    RecordingSliderController controller;
    TrackingSliderCell slider;
    slider.setController(&controller);
    slider.resize(200, 24);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    const QPoint at = handleCentre(slider);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, at);
    // Cleared between press and release, so the slider must look up its controller at the release
    // and not keep the one from the press.
    slider.setController(nullptr);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(controller.recorder.callNames(), QStringList{"start"});
}
