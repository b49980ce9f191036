// The Timeline pane with the application's preview (the GL clip layer) on
// generated clips, in a shown inspector panel: playing again after the end,
// a precise scrub then Mark In, a sound file's artwork, and a screenshot.
// Needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=xcb.
#include <gtest/gtest.h>

#include "KVRIOLib/preview/KVRAssetPlayerLayer.h"
#include "TestSupport.h"
#include "platform/Alert.h"
#include "platform/Document.h"
#include "platform/UndoManager.h"
#include "playlist/ActionsController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/AssetPlayerLayerPreview.h"
#include "ui/ClipInspectorWindowController.h"
#include "ui/InOutCustomSlider.h"
#include "ui/InOutPointViewer.h"
#include "ui/KeyboardAwarePanel.h"
#include "ui/PlaylistWindowController.h"
#include "ui/TimelineClipInspectorViewController.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <cmath>

using namespace vantelo::test;

namespace {

using Pane = TimelineClipInspectorViewController;
// Passed to the waits on opening, seeking and playing media. The layout waits in the artwork test
// leave it out and use the default limit of spinUntil().
constexpr std::chrono::seconds kLong(30);

// The inspector is shown and its window exposed before a test body runs. A test then calls
// showFixture(), show() and waitUntilReady() in that order before it touches layer().
class TimelinePanePreviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp() before the document exists, but GoogleTest still calls
        // TearDown().
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            GTEST_SKIP() << "needs a GL context: run under xvfb-run with QT_QPA_PLATFORM=xcb";
        services.setVideoPlayer(&player);
        // The factory belongs to the class, not to one document. It must be set before
        // makeWindowControllers() and is reset in TearDown().
        PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<PlaylistWindowController>(); });
        document = std::make_shared<PlaylistDocument>();
        document->makeWindowControllers();
        pane = dynamic_cast<Pane *>(inspector.timelineClipInspectorViewController());
        ASSERT_TRUE(pane);
        inspector.selectPaneWithIdentifier(ClipInspectorWindowController::TimelinePane);
        inspector.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(inspector.window()));
    }

    void TearDown() override
    {
        // The document is null after a skip. If an assertion further down SetUp() failed, it
        // exists and the cleanup below still runs.
        if (!document)
            return;
        // show() gave the inspector a raw pointer to the document, so the clip is taken off show
        // while the document is still open.
        inspector.setClipsArray({});
        document->close();
        PlaylistDocument::setWindowControllerFactory({});
    }

    // Adds the clip to the document but doesn't put it in the inspector, which is left to show().
    // The duration is the caller's word, not read from the file.
    std::shared_ptr<PlaylistItem> showFixture(const QString &fixture, double mediaDuration)
    {
        auto item = std::make_shared<PlaylistItem>();
        item->setDisplayName(fixture);
        item->setMediaFileURL(QUrl::fromLocalFile(fixturePath(fixture)));
        item->setMediaFileDurationInSeconds(mediaDuration);
        item->setFramesPerSecond(25);
        item->setValidationStatus(PlaylistItem::ValidationStatusValid);
        item->updateDuration();
        // Adding the clip must not become an undo step, so that the undo stack holds just what the
        // test does in the pane.
        document->undoManager().disableUndoRegistration();
        document->addClips({item});
        document->undoManager().enableUndoRegistration();
        return item;
    }

    void show(const std::shared_ptr<PlaylistItem> &item)
    {
        inspector.setCurrentDocument(document.get());
        inspector.setClipsArray({item});
    }

    // Looked up afresh on each call, because the pane can replace its preview. Null means no
    // preview, or one of another class.
    KVRAssetPlayerLayer *layer() const
    {
        auto *preview = dynamic_cast<AssetPlayerLayerPreview *>(pane->assetLayer());
        return preview ? preview->layer() : nullptr;
    }

    // The preview has opened the file and can play.
    ::testing::AssertionResult waitUntilReady(double mediaDuration)
    {
        if (!layer())
            return ::testing::AssertionFailure() << "no GL preview";
        // The doubles are compared exactly, so pass the same value as to showFixture(), such as
        // 2.0 for the DV clip.
        if (!spinUntil([&] { return pane->inOutPointViewer()->durationValue() == mediaDuration; }, kLong))
            return ::testing::AssertionFailure() << "the preview never reported its initialisation";
        // layer() is tested again inside the wait because the preview may go while events are
        // processed.
        if (!spinUntil([&] { return layer() && layer()->canPlay(); }, kLong))
            return ::testing::AssertionFailure() << "the preview never became ready";
        return ::testing::AssertionSuccess();
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaybackController player;
    RecordingPlaylistWindowServices windowServices;
    std::shared_ptr<PlaylistDocument> document;
    // Declared after the services, the player and the document, so it is destroyed before them.
    ClipInspectorWindowController inspector;
    // Not owned: it is the inspector's controller, found in SetUp().
    Pane *pane = nullptr;
};

} // namespace

TEST_F(TimelinePanePreviewTest, PlayAfterTheEndStartsAgainFromZero)
{
    show(showFixture(QStringLiteral("preview_dv_25.mov"), 2.0));
    ASSERT_TRUE(waitUntilReady(2.0));
    pane->playPauseButtonPushed();
    ASSERT_TRUE(spinUntil([&] { return pane->didFinishPlaying(); }, kLong)) << "played to its end";
    EXPECT_FALSE(layer()->isPlaying());
    // The position stays near the end of the 2 s clip when playing stops; going back to zero is
    // left to the next push of the button.
    EXPECT_GT(pane->movieCurrentTimeInSeconds(), 1.5);

    pane->playPauseButtonPushed();
    // Checked before any events are processed, so the push itself must clear the flag.
    EXPECT_FALSE(pane->didFinishPlaying());
    // Playing alone would also be true just after a restart from the end. As the position was
    // above 1.5, a value below 1.0 shows that it went back.
    ASSERT_TRUE(spinUntil([&] { return layer()->isPlaying() && pane->movieCurrentTimeInSeconds() < 1.0; }, kLong))
        << "playing again from the start, at " << pane->movieCurrentTimeInSeconds();
    // The wait ended below 1.0 s, so about a second of the clip is left and this push meets a
    // playing preview.
    pane->playPauseButtonPushed();
    EXPECT_FALSE(layer()->isPlaying());
}

TEST_F(TimelinePanePreviewTest, APreciseScrubThenMarkInStoresTheScrubbedTime)
{
    auto clip = showFixture(QStringLiteral("preview_dv_25.mov"), 2.0);
    show(clip);
    ASSERT_TRUE(waitUntilReady(2.0));
    // The slider runs from 0 to 1 over the session's own duration, so the expected position is
    // worked out from that rather than from 2.0.
    const double duration = layer()->sessionDuration();
    ASSERT_GT(duration, 1.9);

    // A drag that starts and ends at the middle: one precise seek there.
    pane->positionSlider()->setDoubleValue(0.5);
    // The slider's value is set first because the handler reads it. Calling the handlers directly
    // needs no mouse events.
    pane->userStartedDraggingSlider(pane->positionSlider());
    EXPECT_FALSE(pane->didScrubToTime());
    pane->userStoppedDraggingSlider(pane->positionSlider());
    ASSERT_TRUE(spinUntil([&] { return pane->didScrubToTime() && !layer()->isScrubbing(); }, kLong));
    const double scrubbed = pane->movieCurrentTimeInSeconds();
    // One frame at 25 frames a second lasts 0.04 s. With a duration of 2.0 the target is 1.0, and
    // 0.96 to 1.04 passes.
    EXPECT_NEAR(scrubbed, duration / 2, 0.04) << "the frame at the middle";
    EXPECT_EQ(pane->currentPositionTextField()->text(), pane->timeString(scrubbed));

    QKeyEvent key(QEvent::KeyPress, Qt::Key_I, Qt::NoModifier);
    pane->keyDown(&key);
    EXPECT_TRUE(clip->hasInPoint());
    // The clip must store the position the pane reported, which may differ slightly from the half
    // that was asked for.
    EXPECT_DOUBLE_EQ(clip->inPointInSeconds(), scrubbed);
    EXPECT_EQ(document->undoManager().undoActionName(), Pane::kMarkInActionName);
}

TEST_F(TimelinePanePreviewTest, ASoundFileShowsItsArtworkFittedToTheView)
{
    // A plain red picture, twice as wide as high: one pixel is enough to tell the picture from its
    // surroundings.
    QImage artwork(40, 20, QImage::Format_RGB32);
    artwork.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(artwork.save(&buffer, "PNG"));

    auto sound = showFixture(QStringLiteral("tone_48k_stereo.wav"), 2.0);
    sound->setIsSoundFile(true);
    sound->setThumbnailData(png);
    show(sound);
    QWidget *view = pane->assetPlayerView();
    QWidget *shown = pane->soundArtworkLayer();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(layer()) << "the sound plays through the preview under the artwork";
    // The artwork's geometry equals the view's rect, so the layer fills the whole view and the
    // fitting takes place inside it.
    ASSERT_TRUE(spinUntil([&] { return shown->isVisible() && shown->geometry() == view->rect(); }));

    // It follows the view's size, and the picture keeps its 2:1 shape.
    KeyboardAwarePanel *panel = inspector.window();
    panel->resize(panel->width() + 120, panel->height() + 60);
    // The two rectangles already matched before the resize, so the match alone would prove
    // nothing. A minimum width is asked for too.
    ASSERT_TRUE(spinUntil([&] { return shown->geometry() == view->rect() && view->width() > 420; }))
        << view->width();
    const QImage grabbed = shown->grab().toImage();
    // A view of 440 by 300 gives a picture of 440 by 220, with strips above and below. One of 440
    // by 200 gives 400 by 200, with strips at the sides.
    const QSize fitted = QSizeF(40, 20).scaled(QSizeF(view->size()), Qt::KeepAspectRatio).toSize();
    const QPoint centre(view->width() / 2, view->height() / 2);
    EXPECT_EQ(QColor(grabbed.pixel(centre)), QColor(Qt::red));
    // More than 4 pixels of spare height puts over 2 above a centred picture, so row 1 lies
    // outside it. Otherwise column 1 is sampled.
    if (fitted.height() < view->height() - 4) {
        EXPECT_NE(QColor(grabbed.pixel(centre.x(), 1)), QColor(Qt::red)) << "above the fitted picture";
    } else {
        EXPECT_NE(QColor(grabbed.pixel(1, centre.y())), QColor(Qt::red)) << "beside the fitted picture";
    }

    // Another clip takes the artwork away.
    show(showFixture(QStringLiteral("preview_dv_25.mov"), 2.0));
    // There is no wait here: the artwork must be gone as soon as the new clip is set.
    EXPECT_FALSE(pane->soundArtworkLayer());
}

TEST_F(TimelinePanePreviewTest, ScreenshotWithPointsAndTwoActions)
{
    // Two loaded actions, so that the name column shows them.
    ActionsController actions(makeTempFolder(QStringLiteral("Actions")));
    for (const char *name : {"Logo Off", "Logo On"}) {
        QFile file(actions.actionsFolderPath() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        // A newly written file isn't executable; this gives it mode 0755.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    // Points to a local object, so the pointer is taken back at the end of the test.
    windowServices.actions = &actions;

    auto clip = showFixture(QStringLiteral("preview_longgop_25.mov"), 4.0);
    // The value and its flag are set separately. With both points set, 3.2 - 0.8 leaves 2.4 s to
    // play.
    clip->setInPointInSeconds(0.8);
    clip->setHasInPoint(true);
    clip->setOutPointInSeconds(3.2);
    clip->setHasOutPoint(true);
    clip->updateDuration();
    clip->setActions({{{PlaylistItem::kActionNameKey, QStringLiteral("Logo On")},
                       {PlaylistItem::kActionTimeKey, 1.0},
                       {PlaylistItem::kActionParameterKey, QStringLiteral("station")}},
                      {{PlaylistItem::kActionNameKey, QStringLiteral("Logo Off")},
                       {PlaylistItem::kActionTimeKey, 3.0},
                       {PlaylistItem::kActionParameterKey, QString()}}});
    show(clip);
    ASSERT_TRUE(waitUntilReady(4.0));
    // The middle of the marked stretch from 0.8 to 3.2 s, and between the two actions at 1.0 and
    // 3.0.
    layer()->seekToTime(2.0, true);
    ASSERT_TRUE(spinUntil([&] { return std::fabs(pane->movieCurrentTimeInSeconds() - 2.0) < 0.05; }, kLong));
    // Lets events run a little longer, so that painting due after the seek can happen before the
    // window is grabbed.
    spinFor(std::chrono::milliseconds(200));
    const QImage shot = inspector.window()->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(artefactPath(QStringLiteral("TimelinePane.png"))));
    // At 25 frames a second 0.8 s is 20 frames, and 3.2 s is 3 s and 5 frames.
    EXPECT_EQ(pane->inPointTextField()->text(), QStringLiteral("00:00:00:20"));
    EXPECT_EQ(pane->outPointTextField()->text(), QStringLiteral("00:00:03:05"));
    EXPECT_EQ(pane->actionNames(), (QStringList{QStringLiteral("Logo Off"), QStringLiteral("Logo On")}));
    // The pane goes before the actions it lists.
    inspector.setClipsArray({});
    windowServices.actions = nullptr;
}
