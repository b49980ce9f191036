/*
 * Tests a playback progress bar from two sides: the pixels of its fill, and the calls it makes to
 * its delegate on presses, drags and hovering. Mouse events are built by hand and sent straight to
 * the view, so positions beyond the bar and exact event orders can be tried. The recording
 * delegate turns a callback into a string, so one list comparison covers calls, arguments and
 * order. The fixture's 200 pixels and 80 seconds make one pixel 0.005 of the movie, or 0.4
 * seconds.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ui/PlaybackProgressView.h"
#include "ui/PlaybackProgressView_Protocol.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

using vantelo::test::artefactPath;

namespace {

class RecordingProgressDelegate : public PlaybackProgressView_Protocol
{
public:
    void setMoviePosition(float fraction, PlaybackProgressView *) override
    {
        // arg() prints at most six significant digits without trailing zeros, so 0.75 is recorded
        // as "0.75" and 1.0 as "1".
        calls.append(QStringLiteral("setMoviePosition %1").arg(double(fraction)));
    }
    void mouseDownInProgressView(PlaybackProgressView *) override { calls.append(QStringLiteral("mouseDown")); }
    void mouseUpInProgressView(PlaybackProgressView *) override { calls.append(QStringLiteral("mouseUp")); }
    void showScrubView(PlaybackProgressView *) override { calls.append(QStringLiteral("showScrubView")); }
    void updateScrubTimeInformationsWithPosition(double position, double remaining) override
    {
        calls.append(QStringLiteral("scrub %1 %2").arg(position).arg(remaining));
    }
    QStringList calls;
};

// Counts the paint events the view gets.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false lets the event go on to the view, which still paints as usual.
        return false;
    }
    int paints = 0;
};

// The view drawn over transparent pixels.
QImage render(PlaybackProgressView &view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Without DrawWindowBackground the widget's own background stays out of the picture, so the
    // alpha read from a pixel is that of the bar's painting alone.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void send(PlaybackProgressView &view, QEvent::Type type, double x, Qt::KeyboardModifiers modifiers,
          Qt::MouseButtons buttons = Qt::LeftButton)
{
    // The height of 5 is the middle of the 10 pixel bar; the tests vary x alone.
    const QPointF local(x, 5);
    QMouseEvent event(type, local, view.mapToGlobal(local), Qt::LeftButton, buttons, modifiers);
    // sendEvent() returns after the view has handled the event, so the delegate's list is complete
    // at once. Releases pass NoButton, as Qt leaves the released button out of buttons().
    QApplication::sendEvent(&view, &event);
}

struct ProgressViewTest : ::testing::Test {
    void SetUp() override
    {
        view.resize(200, 10);
        view.setDelegate(&delegate);
        view.setDurationInSeconds(80);
    }
    PlaybackProgressView view;
    RecordingProgressDelegate delegate;
};

} // namespace

TEST_F(ProgressViewTest, TheFillFollowsTheValueClampedAtOneAndDimmedInAnInactiveWindow)
{
    struct Case {
        double value;
        int filledColumns;
    };
    const Case cases[] = {{1.7, 200}, {1.0, 200}, {0.5, 100}, {0.0, 0}, {-0.3, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        view.setDoubleValue(c.value);
        // The stored value is capped at the top only: 1.7 comes back as 1, while -0.3 comes back
        // as it was given and simply draws no fill.
        EXPECT_DOUBLE_EQ(view.doubleValue(), std::min(c.value, 1.0));
        const QImage image = render(view);
        // The grey background has equal red and blue, so a pixel with more blue than red belongs
        // to the fill.
        int filled = 0;
        for (int x = 0; x < image.width(); ++x)
            if (qBlue(image.pixel(x, 5)) > qRed(image.pixel(x, 5)))
                ++filled;
        EXPECT_EQ(filled, c.filledColumns);
        // The window is not active: the fill is blue at alpha 0.3, the
        // background opaque grey 0.9.
        if (c.filledColumns > 0) {
            // 0.3 * 255 is 76.5. An opaque background under the fill would bring the alpha to 255,
            // so this also shows that the fill lies on bare pixels.
            EXPECT_NEAR(qAlpha(image.pixel(0, 5)), 77, 2);
        }
        if (c.filledColumns < 200) {
            EXPECT_EQ(qAlpha(image.pixel(199, 5)), 255);
            // 0.9 * 255 is 229.5, hence 230 with one step of tolerance.
            EXPECT_NEAR(qRed(image.pixel(199, 5)), 230, 1);
        }
    }
}

TEST_F(ProgressViewTest, SettingTheSameValueAgainAsksForNoRepaint)
{
    view.show();
    // A hidden widget gets no paint events, so counting has to wait until the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PaintCounter counter;
    view.installEventFilter(&counter);
    QCoreApplication::processEvents();
    // The paints caused by showing the window are discarded here.
    counter.paints = 0;

    view.setDoubleValue(0.25);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    view.setDoubleValue(0.25);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    // Everything above 1 is 1: no repaint either.
    view.setDoubleValue(1.0);
    QCoreApplication::processEvents();
    view.setDoubleValue(3.0);
    QCoreApplication::processEvents();
    // One paint for 0.25 and one for 1.0; 3.0 is capped to the 1 already shown.
    EXPECT_EQ(counter.paints, 2);
}

TEST_F(ProgressViewTest, PressingAndDraggingSendTheClampedFraction)
{
    // Ctrl-click at three quarters.
    send(view, QEvent::MouseButtonPress, 150, Qt::ControlModifier);
    // 150 / 200 is 0.75. A press reports mouseDown before the position, a release reports the
    // position before mouseUp, so the seeks lie between the two hooks.
    send(view, QEvent::MouseButtonRelease, 150, Qt::ControlModifier, Qt::NoButton);
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("mouseDown"), QStringLiteral("setMoviePosition 0.75"),
                                           QStringLiteral("setMoviePosition 0.75"), QStringLiteral("mouseUp")}));

    // A drag beyond either end seeks to the end or the start, never past.
    delegate.calls.clear();
    // 260 / 200 would be 1.3 and -40 / 200 would be -0.2; the delegate gets 1 and 0.
    send(view, QEvent::MouseMove, 260, Qt::ControlModifier);
    send(view, QEvent::MouseMove, -40, Qt::ControlModifier);
    EXPECT_EQ(delegate.calls,
              (QStringList{QStringLiteral("setMoviePosition 1"), QStringLiteral("setMoviePosition 0")}));

    // Without Ctrl only the hooks hear a click, unless in accurate mode.
    delegate.calls.clear();
    send(view, QEvent::MouseButtonPress, 50, Qt::NoModifier);
    send(view, QEvent::MouseButtonRelease, 50, Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("mouseDown"), QStringLiteral("mouseUp")}));
    delegate.calls.clear();
    view.setAccurateMode(true);
    // 50 / 200 is 0.25 of 80 seconds, so the scrub report names 20 seconds passed and 60
    // remaining.
    send(view, QEvent::MouseMove, 50, Qt::NoModifier);
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("setMoviePosition 0.25"), QStringLiteral("scrub 20 60")}));

    // A bar of no width has no position.
    delegate.calls.clear();
    // With a width of 0 the fraction would be 10 / 0, so neither a seek nor a scrub report may go
    // out, even with Ctrl held in accurate mode.
    view.resize(0, 10);
    send(view, QEvent::MouseMove, 10, Qt::ControlModifier);
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(ProgressViewTest, ADoubleClickShowsTheScrubViewOnlyOnItsSecondRelease)
{
    // This is Qt's own order for a double click: the second press arrives as MouseButtonDblClick.
    // It still reports mouseDown, but the release after it reports showScrubView in place of
    // mouseUp.
    send(view, QEvent::MouseButtonPress, 20, Qt::NoModifier);
    send(view, QEvent::MouseButtonRelease, 20, Qt::NoModifier, Qt::NoButton);
    send(view, QEvent::MouseButtonDblClick, 20, Qt::NoModifier);
    send(view, QEvent::MouseButtonRelease, 20, Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("mouseDown"), QStringLiteral("mouseUp"),
                                           QStringLiteral("mouseDown"), QStringLiteral("showScrubView")}));
}

TEST_F(ProgressViewTest, MovingOverTheBarReportsTheTimeUnderThePointerAndLeavingReportsZero)
{
    QEnterEvent enter(QPointF(100, 5), QPointF(100, 5), QPointF(100, 5));
    QApplication::sendEvent(&view, &enter);
    // No button is held, so this is hovering: the time is reported and no seek follows. Entering
    // at 100 has already reported 40 of 80 seconds.
    send(view, QEvent::MouseMove, 50, Qt::NoModifier, Qt::NoButton);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("scrub 40 40"), QStringLiteral("scrub 20 60"),
                                           QStringLiteral("scrub 0 80")}));
}

TEST_F(ProgressViewTest, ScreenshotsOfThePlainAccurateAndBorderedBars)
{
    QImage sheet(220, 70, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int kind = 0; kind < 3; ++kind) {
        PlaybackProgressView bar;
        bar.resize(200, 14);
        // The three bars are filled to 0.4, 0.6 and 0.8, which tells them apart in the picture.
        bar.setDoubleValue(0.4 + 0.2 * kind);
        bar.setAccurateMode(kind == 1);
        bar.setBordered(kind == 2);
        if (kind == 1) {
            // The accurate bar is given a pointer position before it is drawn. These bars have no
            // delegate, so the move must work without one.
            QMouseEvent move(QEvent::MouseMove, QPointF(150, 5), QPointF(150, 5), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(&bar, &move);
        }
        painter.drawImage(10, 6 + kind * 22, render(bar));
    }
    // The painter must let go of the image before it is saved.
    painter.end();
    EXPECT_TRUE(sheet.save(artefactPath(QStringLiteral("playback-progress-views.png"))));
}
