/*
 * Drives TimeInformationWindowController through its public widgets. Hand-made maps are put into a
 * TimeInformations object, and the window that was given that object must update its time field
 * and clip names from them. The pop-up's tag selects which number of the map is shown, and the
 * playing flag decides whether anything is shown at all. Further tests cover how fonts follow the
 * window size, how a second window is placed, and how closing is reported.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "playlist/PlaylistItem.h"
#include "ui/AttributedStringLabel.h"
#include "ui/TimeInformationWindowController.h"
#include "ui/TimeInformations.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>

#include <cmath>

using vantelo::test::artefactPath;

namespace {

std::shared_ptr<PlaylistItem> named(const QString &name)
{
    auto item = std::make_shared<PlaylistItem>();
    item->setDisplayName(name);
    return item;
}

// Builds the map that one update publishes. The six times all differ, so a window that reads the
// wrong key shows a wrong number. A null item leaves its key out instead of storing an empty
// pointer.
QVariantMap tick(bool playing, double clipRemaining, const std::shared_ptr<PlaylistItem> &current,
                 const std::shared_ptr<PlaylistItem> &next)
{
    QVariantMap information{{QStringLiteral("clipRemainingTime"), clipRemaining},
                            {QStringLiteral("clipPositionTime"), 5.0},
                            {QStringLiteral("timeCodePosition"), 3605.0},
                            {QStringLiteral("playlistRemainingTime"), 600.0},
                            {QStringLiteral("playlistElapsedTime"), 65.0},
                            {QStringLiteral("internalMacClock"), 45296.0},
                            {QStringLiteral("videoPlayerIsPlaying"), playing}};
    if (current)
        information.insert(QStringLiteral("currentlyPlayingItem"), QVariant::fromValue(current));
    if (next)
        information.insert(QStringLiteral("nextValidItem"), QVariant::fromValue(next));
    return information;
}

// QComboBox does not emit activated when the index is set from code, so the handler is called by
// hand. Looking the index up by tag keeps the tests free of the order of the entries.
void choose(TimeInformationWindowController &window, int tag)
{
    window.timeInformationPopUpButton()->setCurrentIndex(window.timeInformationPopUpButton()->findData(tag));
    window.timeInformationPopUpButtonPushed();
}

} // namespace

TEST(TimeInformationWindowController, ShowsTheChosenValueWhilePlayingAndBlanksOtherwise)
{
    TimeInformations information;
    TimeInformationWindowController window(&information);
    const QString belowMin = window.timeFormatter().belowMinString();

    information.setTimeInformation(tick(true, 42, named(QStringLiteral("Opening")), named(QStringLiteral("News"))));
    EXPECT_EQ(window.timeInfoType(), 0);
    EXPECT_DOUBLE_EQ(window.timeInformationToDisplayAsDouble(), 42);
    EXPECT_EQ(window.timeField()->text(), QStringLiteral("00:00:42"));
    EXPECT_EQ(window.currentClipValue()->text(), QStringLiteral("Opening"));
    EXPECT_EQ(window.nextClipValue()->text(), QStringLiteral("News"));

    // Each choice shows its own key.
    const double expected[] = {42, 5, 3605, 600, 65, 45296};
    for (int tag = 0; tag < 6; ++tag) {
        // Tag 0 is already the current choice in the first round, and choosing it again must still
        // blank the value.
        choose(window, tag);
        // Blank until the next tick.
        EXPECT_DOUBLE_EQ(window.timeInformationToDisplayAsDouble(), -1) << tag;
        EXPECT_EQ(window.timeField()->text(), belowMin) << tag;
        information.setTimeInformation(tick(true, 42, named(QStringLiteral("Opening")), nullptr));
        EXPECT_DOUBLE_EQ(window.timeInformationToDisplayAsDouble(), expected[tag]) << tag;
        // Only the two remaining times, of the clip (0) and of the playlist (3), use the countdown
        // colours.
        EXPECT_EQ(window.timeFormatter().makeCountDownColor(), tag == 0 || tag == 3) << tag;
    }
    EXPECT_EQ(window.nextClipValue()->text(), QStringLiteral("<none>"));

    // Stopped: the below-minimum text, the names as last shown.
    information.setTimeInformation(tick(false, 42, nullptr, named(QStringLiteral("Other"))));
    // The map still carries 42 and a next item named "Other", so this shows that the playing flag
    // outranks the other keys.
    EXPECT_DOUBLE_EQ(window.timeInformationToDisplayAsDouble(), -1);
    EXPECT_EQ(window.timeField()->text(), belowMin);
    EXPECT_EQ(window.currentClipValue()->text(), QStringLiteral("Opening"));
    EXPECT_EQ(window.nextClipValue()->text(), QStringLiteral("<none>"));
}

TEST(TimeInformationWindowController, FontsFollowTheWindowAndTheNameLinesShareOneSize)
{
    TimeInformations information;
    TimeInformationWindowController window(&information);
    window.resize(800, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    information.setTimeInformation(
        tick(true, 3725, named(QStringLiteral("A rather long clip name")), named(QStringLiteral("Short"))));
    // The names arrived after the window was laid out, so the fonts are computed again before they
    // are measured.
    window.computeFonts();
    const double wide = window.timeField()->font().pointSizeF();
    const double namesWide = window.currentClipValue()->font().pointSizeF();
    for (QLabel *label : {window.nextClipValue(), window.currentClipField(), window.nextClipField()})
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), namesWide);

    window.resize(300, 400);
    // Lets posted layout events run, so that the labels have their new sizes when the fonts are
    // read.
    QCoreApplication::processEvents();
    const double narrow = window.timeField()->font().pointSizeF();
    EXPECT_LT(narrow, wide);
    // Equality is allowed because the height stays at 400: a size limited by height need not
    // shrink with the width.
    EXPECT_LE(window.currentClipValue()->font().pointSizeF(), namesWide);
    for (QLabel *label : {window.nextClipValue(), window.currentClipField(), window.nextClipField()})
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), window.currentClipValue()->font().pointSizeF());
    EXPECT_TRUE(window.grab().save(artefactPath(QStringLiteral("time-information-window.png"))));

    // An empty name has no size to fit: the font stays finite.
    information.setTimeInformation(tick(true, 10, named(QString()), named(QString())));
    window.computeFonts();
    // Scaling a font by the width of an empty text could divide by zero. This check rules out
    // infinity and NaN, and the next one a size of zero or below.
    EXPECT_TRUE(std::isfinite(window.currentClipValue()->font().pointSizeF()));
    EXPECT_GT(window.currentClipValue()->font().pointSizeF(), 0);
    // With no text to measure, the function must hand back the font it was given, unchanged.
    const QFont kept = TimeInformationWindowController::fontSizedForAreaSize(QSizeF(100, 50), QString(), window.font());
    EXPECT_EQ(kept, window.font());
}

TEST(TimeInformationWindowController, ClosingReportsOnceAndANewWindowOpensBelowAndRightOfTheLast)
{
    TimeInformationWindowController first(nullptr);
    TimeInformationWindowController second(nullptr);
    first.move(100, 100);
    first.showWindow();
    // The first window has to be on screen before the second opens, because the second takes its
    // place from it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    second.showWindow();
    // Compares with the actual position of the first window and not with (100, 100), since a
    // window manager may have moved it.
    EXPECT_EQ(second.pos(), first.pos() + QPoint(TimeInformationWindowController::kCascadeStep,
                                                 TimeInformationWindowController::kCascadeStep));

    int closed = 0;
    // Set on the first window alone, so closing the second at the end does not count.
    first.setClosedHandler([&](TimeInformationWindowControllerInterface *controller) {
        EXPECT_EQ(controller, &first);
        ++closed;
    });
    first.close();
    EXPECT_EQ(closed, 1);
    second.close();
}
