// The playlist window's transport on real playlist documents with the
// recording player and services: the play requests and their refusals, the
// transport control, pause, release, stop, the scheduler's entry points, the
// window placement and the switcher's triggers.
#include <gtest/gtest.h>

#include "DisplayFocus.h"
#include "TestSupport.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "platform/Clock.h"
#include "platform/DocumentController.h"
#include "playlist/Schedule.h"
#include "playlist/ScheduleItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/doubles/RecordingScheduleWindowController.h"
#include "tests/doubles/RecordingSchedulerDelegate.h"
#include "ui/DraggableTableView.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/PlaylistWindowController.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <functional>

using namespace vantelo::test;

namespace {

// Window factory for the fixture: a real controller whose window is flagged not to accept the
// focus, so that windows opened by these tests do not take the keyboard from whatever has it. The
// front-window test clears the flag again for its own window.
std::shared_ptr<PlaylistWindowControllerInterface> unfocusedWindow()
{
    auto window = std::make_shared<PlaylistWindowController>();
    window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    return window;
}

// Whether top-level window a stands above b on the display.
bool stacksAbove(const QWidget *a, const QWidget *b)
{
    const QList<WId> order = stackingOrder(); // bottom to top
    // indexOf() gives -1 for a window missing from the list. Both have to be found, because with b
    // missing and a at 0 the comparison 0 > -1 alone would report a as standing above.
    const qsizetype aIndex = order.indexOf(a->winId());
    const qsizetype bIndex = order.indexOf(b->winId());
    return aIndex >= 0 && bIndex >= 0 && aIndex > bIndex;
}

// Fixture that opens playlist documents in real windows while recording doubles stand in for the
// player and the application services. A test sets the answers the player gives, calls reset(),
// runs an operation and compares playerActions(), asRunTexts() or stopNotices with what it
// expects. Documents made by open() are kept in the documents list, which TearDown() closes and
// empties.
class PlaylistWindowTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        services.setScheduler(&scheduler);
        folder = makeTempFolder(QStringLiteral("transport"));
        services.resumeFilePath = folder + QStringLiteral("/resume.plist");
        PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
        // Alerts are answered with 0 at once, since a real dialog would wait for an operator. The
        // former presenter is kept, as the setting is shared and has to be put back.
        previousPresenter = platform::Alert::setPresenter([](const platform::Alert &) { return 0; });
        // The callback captures this, so the observer must be removed before the fixture goes. It
        // keeps the notification's object, which the stop test compares with the document's
        // address.
        token = platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("userDidStopAPlaylistUsedByTheScheduler"), nullptr,
            [this](const platform::Notification &notification) { stopNotices.append(notification.object()); });
    }

    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        for (const auto &document : std::as_const(documents))
            document->close();
        documents.clear();
        PlaylistDocument::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
        // Set by the switcher test in the shared defaults. TearDown() also runs after a failed
        // assertion, so the value does not leak into a later test.
        platform::Defaults::standard().removeObject(QStringLiteral("ATEMAutoCueNextItem"));
    }

    // "A" (10 s, chains on), "B" (20 s, holds its last frame), "C" (invalid
    // media) and "D" (30 s): the fixture of most tests.
    std::shared_ptr<PlaylistDocument> openABCD()
    {
        // C's 5 s do not count once it is marked invalid: the start times become A at 0, B at 10
        // and D at 30, 60 s in all, which the position test relies on.
        const auto document = open({10, 20, 5, 30});
        document->playlistItemAtIndex(0)->setPlaybackMode(PlaylistItem::PlaybackModeChain);
        document->playlistItemAtIndex(1)->setPlaybackMode(PlaylistItem::PlaybackModeHoldLastFrame);
        // open() marks its items valid, so C is changed afterwards, and the start times open()
        // worked out have to be updated once more.
        document->playlistItemAtIndex(2)->setValidationStatus(PlaylistItem::ValidationStatusInvalid);
        document->updatePlaylistItemsRelativeStartTimes();
        return document;
    }

    // Opens a document with one valid item per duration, named A, B, C and so on, and makes its
    // window. An empty list gives an empty playlist. The document is added to the documents list,
    // so callers need not close it. The name becomes the file name, from which the as-run lines
    // take their document name: Evening News.xpls appears as Evening News.
    std::shared_ptr<PlaylistDocument> open(const QList<double> &durations, const QString &name = QStringLiteral("Evening News"))
    {
        auto document = std::make_shared<PlaylistDocument>();
        PlaylistDocument::ItemList items;
        for (qsizetype i = 0; i < durations.size(); ++i) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(QString(QChar(char16_t(u'A' + i))));
            item->setDurationInSeconds(durations.at(i));
            item->setMediaFileDurationInSeconds(durations.at(i));
            item->setValidationStatus(PlaylistItem::ValidationStatusValid);
            items.append(item);
        }
        document->addClips(items);
        document->setFileURL(QUrl::fromLocalFile(folder + QLatin1Char('/') + name + QStringLiteral(".xpls")));
        document->setChain(false);
        document->makeWindowControllers();
        document->updatePlaylistItemsRelativeStartTimes();
        documents.append(document);
        return document;
    }

    // Gives null when the controller is of another class, as a dynamic_cast does. The pointer is
    // borrowed and must not be used after the document has dropped its controller.
    static PlaylistWindowController *windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        return dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    }

    // The player's transport calls, "name" or "playItem(item position cue
    // hold)", in order; its queries are left out.
    QStringList playerActions() const
    {
        // Calls whose names are missing here are ignored. A new transport call of the player has
        // to be added to this list, or tests that expect nothing to happen would pass although it
        // was made.
        static const QStringList actions{QStringLiteral("playItem"), QStringLiteral("pause"), QStringLiteral("resume"),
                                         QStringLiteral("stop"), QStringLiteral("startOutput")};
        QStringList calls;
        for (const RecordedCall &call : player.recorder.calls()) {
            if (!actions.contains(call.name))
                continue;
            if (call.name != QStringLiteral("playItem")) {
                calls.append(call.name);
                continue;
            }
            const auto item = call.arguments.at(0).value<std::shared_ptr<PlaylistItem>>();
            // The position is written without trailing zeros, so 3.0 reads 3 and 1.5 stays 1.5. B
            // played from 3 s with the hold flag set becomes playItem(B 3 play hold); with the
            // flag off the last word is end.
            calls.append(QStringLiteral("playItem(%1 %2 %3 %4)")
                             .arg(item ? item->displayName() : QStringLiteral("null"))
                             .arg(call.arguments.at(1).toDouble())
                             .arg(call.arguments.at(2).toBool() ? QStringLiteral("cue") : QStringLiteral("play"))
                             .arg(call.arguments.at(3).toBool() ? QStringLiteral("hold") : QStringLiteral("end")));
        }
        return calls;
    }

    QStringList asRunTexts() const
    {
        QStringList texts;
        for (const auto &line : services.asRunLines)
            texts.append(line.text);
        return texts;
    }

    // Empties the records only. The answers set on the player stay as they are, so a row that
    // depends on an answer has to set it itself.
    void reset()
    {
        player.recorder.clear();
        services.asRunLines.clear();
        stopNotices.clear();
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    Scheduler scheduler;
    QString folder;
    QList<std::shared_ptr<PlaylistDocument>> documents;
    platform::Alert::Presenter previousPresenter;
    platform::NotificationCenter::Token token;
    QList<const void *> stopNotices;
};

// Runs a table of play and cue requests against the A to D playlist, then the skips with another
// playlist's item on air, and last a refusal by the player itself. Rows share one document and
// window, so the loop sets the inputs again before each operation.
TEST_F(PlaylistWindowTransportTest, PlayRequestsNameTheItemPositionCueAndHoldOrRefuse)
{
    const auto document = openABCD();
    PlaylistWindowController *window = windowOf(document);
    const auto other = open({40}, QStringLiteral("Other"));
    const auto foreignItem = other->playlistItemAtIndex(0);
    auto item = [&document](int index) { return document->playlistItemAtIndex(index); };
    using Op = std::function<bool(PlaylistWindowController *)>;
    // Wraps operations that return nothing so that they fit the same table; they answer true, so
    // the answer column means something only for playClip, cueClip and playClipAtIndex.
    const auto done = [](auto call) { return Op([call](PlaylistWindowController *w) { call(w); return true; }); };

    struct Case
    {
        const char *what;
        Op operation;
        bool cueMode;
        bool loop;
        int selectedRow; // -1: nothing selected
        int currentClip; // the window's current clip; -1 none
        int playerItem;  // the player's playing item; -1 none
        // Seconds into the playing item. Previous goes back an item at 1.5 s but restarts the
        // playing one at 2.5 s, so the limit lies somewhere between the two.
        double playerPosition;
        bool delegate;
        QString expected; // the one playItem call, or empty for none
        bool answer;      // for the operations answering
    };
    // Apart from cueClip, which passes on the hold it is given, hold is asked for in two cases:
    // for B, whose mode is to hold its last frame, and for an item requested in cue mode. So D
    // from 0 gives end with cue mode off and hold with it on. Stepping passes over the invalid C,
    // from B to D and from D back to B, and goes round between D and A only when looping. In cue
    // mode Next cues, except after the chained A, where it plays.
    const Case cases[] = {
        {"playClip, cue mode off", [&](auto w) { return w->playClip(item(1), 3); }, false, false, -1, -1, -1, 0, true, "playItem(B 3 play hold)", true},
        {"playClip, cue mode on", [&](auto w) { return w->playClip(item(3), 3); }, true, false, -1, -1, -1, 0, true, "playItem(D 3 cue hold)", true},
        {"playClip, cue mode off, plain item", [&](auto w) { return w->playClip(item(3), 0); }, false, false, -1, -1, -1, 0, true, "playItem(D 0 play end)", true},
        {"playClip, invalid item", [&](auto w) { return w->playClip(item(2), 0); }, false, false, -1, -1, -1, 0, true, "", false},
        {"playClip, another document's item", [&](auto w) { return w->playClip(foreignItem, 0); }, false, false, -1, -1, -1, 0, true, "", false},
        {"playClip, no item", [&](auto w) { return w->playClip(nullptr, 0); }, false, false, -1, -1, -1, 0, true, "", false},
        {"cueClip keeps the given hold", [&](auto w) { return w->cueClip(item(1), 1.5, false); }, false, false, -1, -1, -1, 0, true, "playItem(B 1.5 cue end)", true},
        {"cueClip, invalid item", [&](auto w) { return w->cueClip(item(2), 0, true); }, false, false, -1, -1, -1, 0, true, "", false},
        {"playClipAtIndex", [&](auto w) { return w->playClipAtIndex(3, 2); }, false, false, -1, -1, -1, 0, true, "playItem(D 2 play end)", true},
        {"playClipAtIndex at the count", [&](auto w) { return w->playClipAtIndex(4, 0); }, false, false, -1, -1, -1, 0, true, "", false},
        {"playClipAtIndex below 0", [&](auto w) { return w->playClipAtIndex(-1, 0); }, false, false, -1, -1, -1, 0, true, "", false},
        {"cueSelectedClip", done([](auto w) { w->cueSelectedClip(nullptr); }), false, false, 1, -1, -1, 0, true, "playItem(B 0 cue hold)", true},
        {"cueSelectedClip, nothing selected", done([](auto w) { w->cueSelectedClip(nullptr); }), false, false, -1, -1, -1, 0, true, "playItem(A 0 cue end)", true},
        {"playSelectedClip in cue mode still plays", done([](auto w) { w->playSelectedClip(nullptr); }), true, false, 3, -1, -1, 0, true, "playItem(D 0 play hold)", true},
        {"playSelectedClip, nothing selected", done([](auto w) { w->playSelectedClip(nullptr); }), false, false, -1, -1, -1, 0, true, "playItem(A 0 play end)", true},
        {"cueNextClip skips the invalid item", done([](auto w) { w->cueNextClip(nullptr); }), false, false, -1, 1, -1, 0, true, "playItem(D 0 cue end)", true},
        {"cueNextClip without a current clip", done([](auto w) { w->cueNextClip(nullptr); }), false, false, -1, -1, -1, 0, true, "playItem(A 0 cue end)", true},
        {"cueNextClip past the end", done([](auto w) { w->cueNextClip(nullptr); }), false, false, -1, 3, -1, 0, true, "", true},
        {"cueNextClip past the end, looping", done([](auto w) { w->cueNextClip(nullptr); }), false, true, -1, 3, -1, 0, true, "playItem(A 0 cue end)", true},
        {"reCueCurrentClip", done([](auto w) { w->reCueCurrentClip(nullptr); }), false, false, -1, 1, -1, 0, true, "playItem(B 0 cue hold)", true},
        {"reCueCurrentClip without one", done([](auto w) { w->reCueCurrentClip(nullptr); }), false, false, -1, -1, -1, 0, true, "", true},
        {"rePlayCurrentClip", done([](auto w) { w->rePlayCurrentClip(nullptr); }), true, false, -1, 3, -1, 0, true, "playItem(D 0 play hold)", true},
        {"rePlayCurrentClip without one", done([](auto w) { w->rePlayCurrentClip(nullptr); }), false, false, -1, -1, -1, 0, true, "", true},
        {"previous at 1.5 s", done([](auto w) { w->skipToPreviousButtonPushed(); }), false, false, -1, 3, 3, 1.5, true, "playItem(B 0 play hold)", true},
        {"previous at 2.5 s restarts", done([](auto w) { w->skipToPreviousButtonPushed(); }), true, false, -1, 3, 3, 2.5, true, "playItem(D 0 cue hold)", true},
        {"previous on the first item", done([](auto w) { w->skipToPreviousButtonPushed(); }), false, false, -1, 0, 0, 1, true, "", true},
        {"previous on the first item, looping", done([](auto w) { w->skipToPreviousButtonPushed(); }), false, true, -1, 0, 0, 1, true, "playItem(D 0 play end)", true},
        {"previous with nothing playing", done([](auto w) { w->skipToPreviousButtonPushed(); }), false, false, -1, -1, -1, 0, true, "", true},
        {"previous, not the delegate", done([](auto w) { w->skipToPreviousButtonPushed(); }), false, false, -1, 3, 3, 1, false, "playItem(B 0 play hold)", true},
        {"next skips the invalid item", done([](auto w) { w->skipToNextButtonPushed(); }), true, false, -1, 1, 1, 0, true, "playItem(D 0 cue hold)", true},
        {"next after a chained item plays in cue mode", done([](auto w) { w->skipToNextButtonPushed(); }), true, false, -1, 0, 0, 0, true, "playItem(B 0 play hold)", true},
        {"next past the end", done([](auto w) { w->skipToNextButtonPushed(); }), false, false, -1, 3, 3, 0, true, "", true},
        {"next with nothing playing", done([](auto w) { w->skipToNextButtonPushed(); }), false, false, -1, -1, -1, 0, true, "", true},
        {"next, not the delegate", done([](auto w) { w->skipToNextButtonPushed(); }), false, false, -1, 1, 1, 0, false, "playItem(D 0 play end)", true},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        document->setLoop(c.loop);
        document->setCueMode(c.cueMode);
        document->setLoop(c.loop); // cue mode on switches loop off
        window->selectRowsAtIndexes(c.selectedRow >= 0 ? platform::IndexSet(c.selectedRow) : platform::IndexSet());
        if (c.delegate)
            window->becomePlayerDelegate();
        else
            window->relinquishPlayerDelegate();
        // The window's clip and the player's item are separate inputs. The rows for cueNextClip,
        // reCueCurrentClip and rePlayCurrentClip leave the player without an item, so their
        // results can only come from the window's own clip.
        window->setCurrentlyPlayingClip(c.currentClip >= 0 ? item(c.currentClip) : nullptr);
        player.currentlyPlayingItemAnswer = c.playerItem >= 0 ? item(c.playerItem) : nullptr;
        player.currentPositionAnswer = c.playerPosition;
        player.statusAnswer = KVREnginePlaybackStatusPlaying;
        reset();

        EXPECT_EQ(c.operation(window), c.answer);
        // No call has to become an empty list: a list holding one empty string would have size 1
        // and would not match.
        EXPECT_EQ(playerActions(), c.expected.isEmpty() ? QStringList() : QStringList{c.expected});
    }

    // Another playlist on air: this window's skips start nothing, delegate
    // or not.
    for (bool delegate : {true, false}) {
        SCOPED_TRACE(delegate ? "delegate" : "not the delegate");
        if (delegate)
            window->becomePlayerDelegate();
        else
            window->relinquishPlayerDelegate();
        // With D playing at 1 s, Previous steps back to B in the table above, so here the empty
        // result comes from the item being foreign and not from the position.
        player.currentlyPlayingItemAnswer = foreignItem;
        player.currentPositionAnswer = 1;
        reset();
        window->skipToPreviousButtonPushed();
        window->skipToNextButtonPushed();
        EXPECT_EQ(playerActions(), QStringList());
    }

    // The player's refusal is the answer.
    player.playItemAnswer = false;
    // A is valid and belongs to this document, so the window's own checks pass and false can only
    // come from playItem.
    EXPECT_FALSE(window->playClip(item(0), 0));
    EXPECT_FALSE(window->cueClip(item(0), 0, false));
}

// Pushes the segments in turn: 0 previous, 1 stop, 2 pause or resume, 3 play, 4 next. The player
// reports one status per row, and the row gives the as-run line, the player calls and whether
// auto-follow ends up on.
TEST_F(PlaylistWindowTransportTest, TransportSegmentsWriteTheirLineThenAct)
{
    using S = KVREnginePlaybackStatus;
    struct Case
    {
        int segment;
        S status;
        // What startOutput answers. It matters only for Play on a closed player, where the output
        // has to be started first and the item is requested only if that succeeded.
        bool startSucceeds;
        QString line; // empty for none
        QStringList actions;
        bool autoFollow;
    };
    const QString none;
    // The line is written for what the operator pushed, even where no call follows, as with Stop
    // on a stopped player. Pause is the exception: with nothing to pause or resume it writes no
    // line. Play resumes a paused or cued item instead of starting one, and turns auto-follow on
    // even when the output fails to start.
    const Case cases[] = {
        {0, S::KVREnginePlaybackStatusPlaying, true, "MANUAL SKIP TO PREVIOUS", {"playItem(B 0 play hold)"}, true},
        {1, S::KVREnginePlaybackStatusPlaying, true, "MANUAL STOP", {"stop"}, false},
        {1, S::KVREnginePlaybackStatusStopped, true, "MANUAL STOP", {}, false},
        {2, S::KVREnginePlaybackStatusPlaying, true, "MANUAL PAUSE ON", {"pause"}, false},
        {2, S::KVREnginePlaybackStatusPaused, true, "MANUAL PAUSE OFF", {"resume"}, false},
        {2, S::KVREnginePlaybackStatusHoldFirstFrame, true, "MANUAL PAUSE OFF", {"resume"}, false},
        {2, S::KVREnginePlaybackStatusStopped, true, none, {}, false},
        {2, S::KVREnginePlaybackStatusHoldLastFrame, true, none, {}, false},
        {2, S::KVREnginePlaybackStatusClosed, true, none, {}, false},
        {3, S::KVREnginePlaybackStatusStopped, true, "MANUAL PLAY", {"playItem(A 0 play end)"}, true},
        {3, S::KVREnginePlaybackStatusPlaying, true, "MANUAL PLAY", {"playItem(A 0 play end)"}, true},
        {3, S::KVREnginePlaybackStatusHoldLastFrame, true, "MANUAL PLAY", {"playItem(A 0 play end)"}, true},
        {3, S::KVREnginePlaybackStatusPaused, true, "MANUAL PLAY", {"resume"}, true},
        {3, S::KVREnginePlaybackStatusHoldFirstFrame, true, "MANUAL PLAY", {"resume"}, true},
        {3, S::KVREnginePlaybackStatusClosed, true, "MANUAL PLAY", {"startOutput", "playItem(A 0 play end)"}, true},
        {3, S::KVREnginePlaybackStatusClosed, false, "MANUAL PLAY", {"startOutput"}, true},
        {4, S::KVREnginePlaybackStatusPlaying, true, "MANUAL SKIP TO NEXT", {"playItem(D 0 play end)"}, true},
    };
    const auto document = openABCD();
    PlaylistWindowController *window = windowOf(document);
    window->becomePlayerDelegate();

    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("segment %1, status %2, start %3").arg(c.segment).arg(int(c.status)).arg(c.startSucceeds).toStdString());
        // With no row selected Play takes the first valid item, which is why those rows expect A
        // although B is the item playing.
        window->selectRowsAtIndexes({});
        window->setAutoFollowPlayback(false);
        player.statusAnswer = c.status;
        player.startOutputAnswer = c.startSucceeds;
        // B at 5 s is past the limit for stepping back, so Previous restarts B instead of going to
        // A. Next passes over the invalid C to D.
        player.currentlyPlayingItemAnswer = document->playlistItemAtIndex(1);
        player.currentPositionAnswer = 5;
        reset();

        // The handler reads the segment from the window's control, so it is selected first; the
        // checks further down can pass a null sender for the same reason.
        window->playbackControlsSegmentedControl()->setSelectedSegment(c.segment);
        window->playbackControlsPushed(window->playbackControlsSegmentedControl());

        EXPECT_EQ(asRunTexts(), c.line.isEmpty() ? QStringList() : QStringList{c.line});
        if (!c.line.isEmpty()) {
            EXPECT_EQ(services.asRunLines.at(0).documentName, QStringLiteral("Evening News"));
            EXPECT_FALSE(services.asRunLines.at(0).isProblem);
        }
        EXPECT_EQ(playerActions(), c.actions);
        EXPECT_EQ(window->autoFollowPlayback(), c.autoFollow);
    }

    // A stop in a window that is not the player's delegate is logged and does
    // nothing.
    window->relinquishPlayerDelegate();
    player.statusAnswer = KVREnginePlaybackStatusPlaying;
    reset();
    window->playbackControlsSegmentedControl()->setSelectedSegment(1);
    window->playbackControlsPushed(nullptr);
    EXPECT_EQ(asRunTexts(), QStringList{QStringLiteral("MANUAL STOP")});
    EXPECT_EQ(playerActions(), QStringList());

    // An empty playlist: nothing at all.
    const auto empty = open({}, QStringLiteral("Empty"));
    PlaylistWindowController *emptyWindow = windowOf(empty);
    emptyWindow->becomePlayerDelegate();
    // The window is the delegate and the player still reports playing, so only the empty playlist
    // can be what keeps even Stop from writing its line.
    for (int segment = 0; segment < 5; ++segment) {
        reset();
        emptyWindow->playbackControlsSegmentedControl()->setSelectedSegment(segment);
        emptyWindow->playbackControlsPushed(nullptr);
        EXPECT_EQ(asRunTexts(), QStringList()) << segment;
        EXPECT_EQ(playerActions(), QStringList()) << segment;
        EXPECT_FALSE(emptyWindow->autoFollowPlayback()) << segment;
    }
}

// Sends real mouse events to the shown window, to check that the control and the table are
// connected to the transport that other tests call directly.
TEST_F(PlaylistWindowTransportTest, ClicksOnTheControlAndTheTableReachTheTransport)
{
    const auto document = openABCD();
    PlaylistWindowController *window = windowOf(document);
    window->window()->resize(600, 900);
    window->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    player.statusAnswer = KVREnginePlaybackStatusStopped;

    // Play with nothing selected plays the first valid item.
    MIDIAssignableSegmentedControl *control = window->playbackControlsSegmentedControl();
    // Adds up the segments left of Play to get its left edge; half its own width then gives the
    // middle. With widths of 40 for the first three and 60 for Play, x is 120 and the click lands
    // at 150.
    int x = 0;
    for (int segment = 0; segment < PlaylistWindowController::PlaySegment; ++segment)
        x += control->widthForSegment(segment);
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(x + control->widthForSegment(3) / 2, control->height() / 2));
    EXPECT_EQ(asRunTexts(), QStringList{QStringLiteral("MANUAL PLAY")});
    EXPECT_EQ(playerActions(), QStringList{QStringLiteral("playItem(A 0 play end)")});

    // A double click on a row plays it and selects it alone.
    reset();
    window->setAutoFollowPlayback(false);
    DraggableTableView *table = window->tableView();
    // visualRect() is in viewport coordinates, so the mouse events go to table->viewport() and not
    // to the table itself.
    const QRect rowB = table->visualRect(window->tableModel()->index(1, 0));
    ASSERT_TRUE(rowB.isValid());
    // A click, then the second press, which Qt delivers as the double click
    // alone.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowB.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowB.center());
    EXPECT_EQ(playerActions(), QStringList{QStringLiteral("playItem(B 0 play hold)")});
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(1));
    EXPECT_TRUE(window->autoFollowPlayback());

    // Below the rows: nothing, however it arrives.
    reset();
    window->selectRowsAtIndexes({});
    const QPoint belowTheRows(10, table->viewport()->height() - 5);
    // Guards the check itself: if the point hit a row, the double click would rightly play it.
    ASSERT_FALSE(table->indexAt(belowTheRows).isValid());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, belowTheRows);
    window->doubleClick(table);
    EXPECT_EQ(playerActions(), QStringList());

    // A locked player refuses the double click.
    player.setIsLocked(true);
    window->doubleClick(window);
    EXPECT_EQ(playerActions(), QStringList());
    player.setIsLocked(false);
    // The player refusing the item leaves auto-follow off.
    player.playItemAnswer = false;
    // Switched on first, so that finding it off shows the failed request cleared it.
    window->setAutoFollowPlayback(true);
    window->doubleClick(window);
    EXPECT_FALSE(window->autoFollowPlayback());
}

// Stop reaches the player only from its delegate window, and not when the player is already
// stopped. The notice for the scheduler is separate: it is posted when the delegate window stops a
// playlist the scheduler uses, even on a player that is already stopped.
TEST_F(PlaylistWindowTransportTest, PauseReleaseAndStopNeedTheDelegateAndStopTellsTheScheduler)
{
    const auto document = openABCD();
    PlaylistWindowController *window = windowOf(document);
    struct Case
    {
        bool delegate;
        KVREnginePlaybackStatus status;
        bool scheduled;
        QStringList stopActions;
        int notices;
    };
    const Case cases[] = {
        {true, KVREnginePlaybackStatusPlaying, false, {"stop"}, 0},
        {true, KVREnginePlaybackStatusPlaying, true, {"stop"}, 1},
        {true, KVREnginePlaybackStatusStopped, true, {}, 1},
        {true, KVREnginePlaybackStatusClosed, false, {"stop"}, 0},
        {false, KVREnginePlaybackStatusPlaying, true, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("delegate %1 status %2 scheduled %3").arg(c.delegate).arg(int(c.status)).arg(c.scheduled).toStdString());
        if (c.delegate)
            window->becomePlayerDelegate();
        else
            window->relinquishPlayerDelegate();
        document->setIsUsedByTheScheduler(c.scheduled);
        player.setIsLocked(false);
        player.statusAnswer = c.status;
        reset();
        window->stopPlaybackButtonPushed();
        EXPECT_EQ(playerActions(), c.stopActions);
        EXPECT_EQ(stopNotices.size(), c.notices);
        if (c.notices) {
            // Rows without a notice leave the list empty, where at(0) must not be called. The
            // object sent is the document, not the window.
            EXPECT_EQ(stopNotices.at(0), document.get());
        }

        reset();
        window->pauseButtonPushed();
        window->releasePauseButtonPushed();
        // Unlike the pause segment, these two do not look at the status: the expected calls are
        // the same for a stopped and a closed player and depend on the delegate alone.
        const QStringList transport = c.delegate ? QStringList{"pause", "resume"} : QStringList();
        EXPECT_EQ(playerActions(), transport);
    }
}

// Puts another window in front, runs one operation and reads from the display which window is on
// top and which has the focus. Here only a release by the delegate window and a start the player
// accepts may bring the playlist window forward.
TEST_F(PlaylistWindowTransportTest, ReleaseAndASuccessfulStartBringTheWindowToTheFront)
{
    const auto document = open({10, 20});
    PlaylistWindowController *window = windowOf(document);
    // This window may take the focus; the other stands in for the window the
    // operator was working in.
    QWidget *playlistWindow = window->window();
    // Cleared before show(), because Qt hides a visible window when its flags are changed.
    playlistWindow->setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    playlistWindow->resize(400, 300);
    playlistWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(playlistWindow));
    QWidget other;
    other.resize(400, 300);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

    struct Case
    {
        const char *what;
        std::function<void()> operation;
        bool front;
    };
    // The rows run in order and build on each other: the first needs a window that is not yet the
    // delegate, the second makes it the delegate for the rest, and the last two switch the
    // player's answer.
    const Case cases[] = {
        {"release, not the delegate", [&] { window->releasePauseButtonPushed(); }, false},
        {"release", [&] { window->becomePlayerDelegate(); window->releasePauseButtonPushed(); }, true},
        {"start refused by the player",
         [&] {
             player.playItemAnswer = false;
             EXPECT_FALSE(window->startPlaybackAtPlaylistPosition(12, true));
         },
         false},
        {"start",
         [&] {
             player.playItemAnswer = true;
             EXPECT_TRUE(window->startPlaybackAtPlaylistPosition(12, true));
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Read on the display while no other test program can move the focus
        // or the windows.
        DisplayHold hold;
        ASSERT_TRUE(hold.isHeld()) << "the test needs the X display";
        other.raise();
        other.activateWindow();
        // Checked before the operation: with the playlist window already in front, the result
        // would prove nothing.
        ASSERT_TRUE(stacksAbove(&other, playlistWindow));
        ASSERT_EQ(inputFocus(), other.winId());
        reset();
        c.operation();
        EXPECT_EQ(stacksAbove(playlistWindow, &other), c.front);
        EXPECT_EQ(inputFocus(), c.front ? playlistWindow->winId() : other.winId());
    }
    // Only the last row's call is left, since reset() runs in each. 12 s is 10 s of A plus 2 s
    // into B, and B has no hold mode in this document, so the request ends in end.
    EXPECT_EQ(playerActions(), QStringList{QStringLiteral("playItem(B 2 cue end)")});
}

// Turns a position in the whole playlist into an item and an offset in it. The offset is the
// position less the valid items before: 12 - 10 gives B at 2, 45 - 30 gives D at 15, and 65 wraps
// at 60 to A at 5.
TEST_F(PlaylistWindowTransportTest, StartAtPlaylistPositionFindsTheItemAndOffset)
{
    struct Case
    {
        double position;
        bool cue;
        bool playerAccepts;
        QString expected;
        bool answer;
    };
    // A 10, B 20, (C invalid), D 30: 60 s in all.
    const Case cases[] = {
        {5, false, true, "playItem(A 5 play end)", true},
        {12, true, true, "playItem(B 2 cue hold)", true},
        {45, false, true, "playItem(D 15 play end)", true},
        {65, false, true, "playItem(A 5 play end)", true}, // past the end: round again
        {12, false, false, "playItem(B 2 play hold)", false},
    };
    const auto document = openABCD();
    PlaylistWindowController *window = windowOf(document);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        window->setAutoFollowPlayback(false);
        player.playItemAnswer = c.playerAccepts;
        reset();
        EXPECT_EQ(window->startPlaybackAtPlaylistPosition(c.position, c.cue), c.answer);
        EXPECT_EQ(playerActions(), QStringList{c.expected});
        EXPECT_EQ(window->autoFollowPlayback(), c.answer);
    }

    // No valid item: no, and the window stays where it was.
    const auto invalid = open({10, 10}, QStringLiteral("Invalid"));
    for (const auto &item : invalid->playlistItems())
        item->setValidationStatus(PlaylistItem::ValidationStatusInvalid);
    PlaylistWindowController *invalidWindow = windowOf(invalid);
    const QRect before = invalidWindow->window()->geometry();
    reset();
    EXPECT_FALSE(invalidWindow->startPlaybackAtPlaylistPosition(0, false));
    EXPECT_FALSE(invalidWindow->startPlaybackAtPlaylistPosition(0, true));
    EXPECT_EQ(playerActions(), QStringList());
    EXPECT_FALSE(invalidWindow->autoFollowPlayback());
    EXPECT_EQ(invalidWindow->window()->geometry(), before);
}

// Checks the slides that move a window to the current or the next place: both go to the top of the
// primary screen's available area, 480 wide, next to each other, and keep their height.
TEST_F(PlaylistWindowTransportTest, WindowsArePlacedAtTheTopOfTheScreenSideBySide)
{
    const auto current = open({10}, QStringLiteral("Current"));
    const auto next = open({10}, QStringLiteral("Next"));
    PlaylistWindowController *currentWindow = windowOf(current);
    PlaylistWindowController *nextWindow = windowOf(next);
    for (PlaylistWindowController *window : {currentWindow, nextWindow}) {
        window->window()->setGeometry(300, 200, 700, 550);
        window->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    }
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Read back after showing instead of taking 550, since the display may have given the windows
    // another height.
    const int currentHeight = currentWindow->window()->height();
    const int nextHeight = nextWindow->window()->height();

    currentWindow->positionWindowAsCurrent();
    nextWindow->positionWindowAsNext();
    // Each window slides to its place. The slides are taken to their end at
    // once: run out in time, their steps wait for turns of this program's
    // event loop, which a starved display has held up for over 30 s. Where
    // the display then has the windows is read from the server (Qt's own
    // geometry follows the server's configure events, which a busy display
    // sends late).
    QList<QPropertyAnimation *> slides;
    for (PlaylistWindowController *window : {currentWindow, nextWindow})
        for (QPropertyAnimation *animation :
             window->window()->findChildren<QPropertyAnimation *>(Qt::FindDirectChildrenOnly))
            if (animation->targetObject() == window->window() && animation->propertyName() == "geometry")
                slides.append(animation);
    ASSERT_EQ(slides.size(), 2);
    for (QPropertyAnimation *slide : slides) {
        ASSERT_EQ(slide->state(), QAbstractAnimation::Running);
        // Jumping to the total duration applies the end value and stops the animation within the
        // call. If it is set to delete itself on stopping, Qt does so with deleteLater(), so its
        // state can still be read on the next line.
        slide->setCurrentTime(slide->totalDuration());
        EXPECT_EQ(slide->state(), QAbstractAnimation::Stopped);
    }
    EXPECT_EQ(serverGeometry(currentWindow->window()->winId()),
              QRect(available.x(), available.y(), 480, currentHeight));
    EXPECT_EQ(serverGeometry(nextWindow->window()->winId()),
              QRect(available.x() + 480, available.y(), 480, nextHeight));
}

// Drives the window as a video switcher would: a start trigger plays or resumes, a stop trigger
// may cue the following item, and a disconnect clears the remembered device only if it is that
// one.
TEST_F(PlaylistWindowTransportTest, SwitcherTriggersStartResumeAndCueTheNextItem)
{
    const auto document = openABCD();
    PlaylistWindowController *window = windowOf(document);
    const auto item = [&document](int index) { return document->playlistItemAtIndex(index); };

    // Start, by the player's status; the selected row is the one played.
    struct StartCase
    {
        KVREnginePlaybackStatus status;
        QStringList actions;
    };
    // Paused and cued items are resumed, a playing one is left alone, and otherwise the selected D
    // is started. Auto-follow is expected on in each case, also where no call is made.
    const StartCase starts[] = {
        {KVREnginePlaybackStatusPlaying, {}},
        {KVREnginePlaybackStatusPaused, {"resume"}},
        {KVREnginePlaybackStatusHoldFirstFrame, {"resume"}},
        {KVREnginePlaybackStatusStopped, {"playItem(D 0 play end)"}},
        {KVREnginePlaybackStatusHoldLastFrame, {"playItem(D 0 play end)"}},
    };
    for (const StartCase &c : starts) {
        SCOPED_TRACE(int(c.status));
        window->selectRowsAtIndexes(platform::IndexSet(3));
        window->setAutoFollowPlayback(false);
        player.statusAnswer = c.status;
        reset();
        window->ATEMTriggeredPlaybackStartForDevice(this);
        EXPECT_EQ(playerActions(), c.actions);
        EXPECT_TRUE(window->autoFollowPlayback());
    }

    // Stop: the next item is selected and cued when the setting is on.
    struct StopCase
    {
        bool autoCue;
        bool loop;
        int current;
        QStringList actions;
        int selectedAfter;
    };
    // With auto cue on, A leads to B, and B passes over the invalid C to D. After D there is
    // nothing to cue unless the playlist loops back to A. Where nothing is cued, the selection
    // stays on row 0.
    const StopCase stops[] = {
        {true, false, 0, {"playItem(B 0 cue hold)"}, 1},
        {true, false, 1, {"playItem(D 0 cue end)"}, 3},
        {true, false, 3, {}, 0},
        {true, true, 3, {"playItem(A 0 cue end)"}, 0},
        {false, false, 0, {}, 0},
    };
    for (const StopCase &c : stops) {
        SCOPED_TRACE(QStringLiteral("auto cue %1 loop %2 current %3").arg(c.autoCue).arg(c.loop).arg(c.current).toStdString());
        platform::Defaults::standard().setValue(QStringLiteral("ATEMAutoCueNextItem"), c.autoCue);
        document->setLoop(c.loop);
        window->setCurrentlyPlayingClip(item(c.current));
        window->selectRowsAtIndexes(platform::IndexSet(0));
        reset();
        window->ATEMTriggeredPlaybackStopForDevice(this);
        EXPECT_EQ(playerActions(), c.actions);
        EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(c.selectedAfter));
    }

    // Only the device in use is forgotten when it disconnects.
    const int device = 0;
    // Only the addresses matter. Two objects with the same value still have different addresses,
    // so they count as two devices.
    const int otherDevice = 0;
    window->setLastUsedATEMDeviceController(&device);
    window->ATEMDeviceDidConnect(&otherDevice);
    window->ATEMDeviceDidDisconnect(&otherDevice);
    EXPECT_EQ(window->lastUsedATEMDeviceController(), &device);
    window->ATEMDeviceDidDisconnect(&device);
    EXPECT_EQ(window->lastUsedATEMDeviceController(), nullptr);
}


// The real scheduler on a fixed clock, with a schedule that began a minute
// ago: the window cues its playlist at the offset and is released at the
// exact time.
TEST_F(PlaylistWindowTransportTest, TheSchedulerCuesAPlaylistInItsWindowAndReleasesItAtItsTime)
{
    // A local object shared by pointer: it has to be taken out of setShared() before it goes,
    // which restore below does. It is declared first and so destroyed last, after the scheduler.
    platform::DocumentController controller;
    for (const platform::DocumentType &type : PlaylistDocument::documentTypes())
        controller.registerDocumentType(type);
    platform::DocumentController::setShared(&controller);
    Scheduler::setWindowControllerFactory([] { return std::make_shared<RecordingScheduleWindowController>(); });
    const QDateTime tenOClock(QDate(2030, 6, 12), QTime(10, 0), Qt::LocalTime);
    platform::Clock::setFixed(tenOClock.addSecs(60));

    // A playlist of two half hours, written as the tools application does.
    QString playlistPath = folder + QStringLiteral("/Hour.xpls");
    {
        auto source = std::make_shared<PlaylistDocument>();
        PlaylistDocument::ItemList items;
        for (int index = 0; index < 2; ++index) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(QStringLiteral("half %1").arg(index));
            item->setDurationInSeconds(1800);
            item->setMediaFileDurationInSeconds(1800);
            item->setValidationStatus(PlaylistItem::ValidationStatusValid);
            const QString media = QStringLiteral("%1/half-%2.mov").arg(folder).arg(index);
            QFile mediaFile(media);
            ASSERT_TRUE(mediaFile.open(QIODevice::WriteOnly));
            mediaFile.write("media");
            // Closed first: the write reaches the file, and its date, only
            // then; a date read before could differ from the file's and send
            // the item to a validation that never answers here.
            mediaFile.close();
            item->setMediaFileURL(QUrl::fromLocalFile(media));
            item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
            items.append(item);
        }
        source->addClips(items);
        const auto data = source->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType);
        ASSERT_TRUE(data.hasValue());
        // The block closes the file: QFile flushes and closes in its destructor, so the content is
        // written out before the scheduler reads it.
        QFile file(playlistPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data.value());
    }
    const QString schedulePath = folder + QStringLiteral("/schedule.txt");
    {
        QFile file(schedulePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Tab-separated fields, starting with the date and time. 10:00:00 is one minute before the
        // fixed clock, so the playlist is already due when the scheduler is switched on.
        file.write(QStringLiteral("2030-06-12\t10:00:00\t%1\t0\n").arg(playlistPath).toUtf8());
    }

    Scheduler realScheduler;
    RecordingSchedulerDelegate schedulerDelegate;
    realScheduler.setDelegate(&schedulerDelegate);
    services.setScheduler(&realScheduler);
    // Undone however the test ends, before the scheduler and the documents go.
    const std::shared_ptr<void> restore(nullptr, [&](void *) {
        // A shared_ptr runs its deleter even for a null pointer, unlike unique_ptr, so this
        // clean-up also covers a return from a failed assertion. The scheduler is disabled first,
        // so that it does not act on documents while they are being closed.
        realScheduler.setIsEnabled(false);
        services.setScheduler(&scheduler);
        controller.closeAllDocuments();
        platform::DocumentController::setShared(nullptr);
        Scheduler::setWindowControllerFactory({});
        platform::Clock::setSource({});
    });
    {
        player.statusAnswer = KVREnginePlaybackStatusStopped;
        QElapsedTimer elapsed;
        elapsed.start();
        realScheduler.setScheduleFilePath(schedulePath);
        realScheduler.setIsEnabled(true);
        // Waits for the cue rather than expecting it right after setIsEnabled(). The clock stands
        // 60 s into the first half, so the cue at 63 below means a lead of 3 s, still well inside
        // that item's 1800 s.
        ASSERT_TRUE(spinUntil([&] { return playerActions().size() == 1; }));

        const auto document = realScheduler.items().value(0)->playlistDocument();
        ASSERT_TRUE(document);
        PlaylistWindowController *window = windowOf(document);
        ASSERT_TRUE(window);
        // Cued at a minute plus the scheduler's lead into the first half.
        EXPECT_EQ(playerActions(), QStringList{QStringLiteral("playItem(half 0 63 cue end)")});
        EXPECT_TRUE(window->autoFollowPlayback());
        // The player hands its role to the cued window.
        window->becomePlayerDelegate();
        // What a player reports for a cued item. The release that follows is seen as resume, which
        // the window passes on only as the delegate.
        player.statusAnswer = KVREnginePlaybackStatusHoldFirstFrame;

        ASSERT_TRUE(spinUntil([&] { return player.recorder.count(QStringLiteral("resume")) == 1; },
                              std::chrono::seconds(15)));
        // Measured in real time, as the clock is fixed. The lead is 3 s, so 2000 ms leaves a
        // second of slack and still rules out a release at once.
        EXPECT_GE(elapsed.elapsed(), 2000); // released at its time, not at once
        window->relinquishPlayerDelegate();
    }
}

} // namespace
