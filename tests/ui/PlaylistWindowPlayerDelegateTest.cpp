// The playlist window as the player's delegate, on real playlist documents
// with the recording player and services: the status table, item changes,
// time-information ticks, the resume file, clip actions (a real program in
// a real "Actions" folder), relinquishing and item errors.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "playlist/ActionsController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/doubles/ShownLogMessages.h"
#include "ui/PlaybackProgressView.h"
#include "ui/DraggableTableView.h"
#include "ui/PlaylistWindowController.h"

#include <QAbstractAnimation>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

using namespace vantelo::test;

namespace {

// The window a document opens, never taking the focus: the tests running
// beside this one on the same display keep their active windows.
std::shared_ptr<PlaylistWindowControllerInterface> unfocusedWindow()
{
    auto window = std::make_shared<PlaylistWindowController>();
    // Changing a window flag hides a window that is already visible, so the flag is set here,
    // before anything shows the window.
    window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    return window;
}

// Each test gets real documents and windows, with doubles around them. The player never acts by
// itself: report() and start() first set what it would answer and then call the window's delegate
// method directly, and ticks are sent by hand through windowServices.times.
class PlaylistWindowPlayerDelegateTest : public ::testing::Test
{
protected:
    // Everything a document opened later depends on is put in place here, so open() must not be
    // called before this has run. Nothing is opened yet, and a test may still change settings
    // before its first document.
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        services.setScheduler(&scheduler);
        folder = makeTempFolder(QStringLiteral("player-delegate"));
        services.resumeFilePath = folder + QStringLiteral("/resume.plist");
        player.framesPerSecondAnswer = 25;
        PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
        // Every alert is answered with 0 at once, since a real one would wait for a click that
        // never comes. The presenter replaced here is kept so that TearDown can put it back.
        previousPresenter = platform::Alert::setPresenter([](const platform::Alert &) { return 0; });
        // Both notifications are recorded whoever sends them, and the sender is kept beside the
        // name, so a test can check which document spoke.
        for (const QString &name : {QStringLiteral("playlistDocumentDidStart"), QStringLiteral("playlistDocumentDidEnd")})
            tokens.append(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const platform::Notification &notification) {
                    notifications.append(notification.name());
                    notifiedObjects.append(notification.object());
                }));
    }

    // The order matters: the observers go first, then the documents are closed, and only then are
    // the window factory and the alert presenter restored.
    void TearDown() override
    {
        // The observers hold a pointer to this fixture and write into its lists, so they may not
        // outlive it. Removing them first also keeps the closing documents from adding
        // notifications.
        for (auto &token : tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        // The documents are closed while the list still holds them; clearing the list afterwards
        // gives up the fixture's share of each.
        for (const auto &document : std::as_const(documents))
            document->close();
        documents.clear();
        PlaylistDocument::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
        // The standard defaults are shared by the whole process, so a setting left behind would
        // change how the next test behaves. A setting read by a new test belongs in this list too.
        for (const char *key : {"updateAbsoluteStartTimes", "Log_actions_in_as_run_logs", "showPlaylistElasped",
                                "showPlaylistRemaining"})
            platform::Defaults::standard().removeObject(QLatin1String(key));
    }

    // A titled playlist (so it has a resume point) of items "A", "B", ...
    std::shared_ptr<PlaylistDocument> open(const QList<double> &durations)
    {
        auto document = std::make_shared<PlaylistDocument>();
        PlaylistDocument::ItemList items;
        for (qsizetype i = 0; i < durations.size(); ++i) {
            auto item = std::make_shared<PlaylistItem>();
            // The letters are counted up from 'A' with no stop at 'Z': index 1 is "B", but in a
            // list of 60 items index 26 is "[". Only tests with few items can rely on letters.
            item->setDisplayName(QString(QChar(char16_t(u'A' + i))));
            // The item's duration and that of its media file start out equal. A test that must
            // tell them apart changes one afterwards, as the "News" clip does with 12.5 s against
            // 10 s.
            item->setDurationInSeconds(durations.at(i));
            item->setMediaFileDurationInSeconds(durations.at(i));
            item->setValidationStatus(2);
            items.append(item);
        }
        document->addClips(items);
        // The as-run lines carry this file's base name, "Evening News", as their document name.
        // Documents opened by the same test share the URL until they are saved elsewhere.
        document->setFileURL(QUrl::fromLocalFile(folder + QStringLiteral("/Evening News.xpls")));
        document->makeWindowControllers();
        document->updatePlaylistItemsRelativeStartTimes();
        // The fixture keeps a share of the document, so raw window pointers taken from windowOf()
        // stay usable until TearDown, even after a test's own variable is assigned anew.
        documents.append(document);
        return document;
    }

    // The cast holds because the factory set in SetUp makes this very class; with another factory
    // it would give null. The caller gets a plain pointer and must not delete it.
    static PlaylistWindowController *windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        return dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    }

    // Copies the texts alone. The document name and the problem flag of a line have to be read
    // from services.asRunLines.
    QStringList asRunTexts() const
    {
        QStringList texts;
        for (const auto &line : services.asRunLines)
            texts.append(line.text);
        return texts;
    }

    // The player reports the status, as it does, to the window.
    void report(PlaylistWindowController *window, KVREnginePlaybackStatus status)
    {
        // The player's answer is changed before the window is told, so a window that asks the
        // player during the call finds the status it was just given.
        player.statusAnswer = status;
        window->playbackStatusDidChange(status);
    }

    // The player starts the item while in the status.
    void start(PlaylistWindowController *window, const std::shared_ptr<PlaylistItem> &item,
               KVREnginePlaybackStatus status = KVREnginePlaybackStatusPlaying)
    {
        // Only the player's answers and the item change here. The window is not told of the
        // status, so its stored one can differ, which is how a start over a held last frame is
        // staged.
        player.statusAnswer = status;
        player.currentlyPlayingItemAnswer = item;
        window->playbackItemDidChange(item);
    }

    // An empty map stands both for a file that is not there and for one that cannot be read as a
    // property list, so a test can check for "nothing written" with isEmpty().
    QVariantMap resumeFile() const
    {
        if (!QFile::exists(services.resumeFilePath))
            return {};
        const auto read = platform::PropertyList::readFile(services.resumeFilePath);
        return read ? read->toMap() : QVariantMap();
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    Scheduler scheduler;
    QString folder;
    QList<std::shared_ptr<PlaylistDocument>> documents;
    platform::Alert::Presenter previousPresenter;
    QList<platform::NotificationCenter::Token> tokens;
    // This list and notifiedObjects grow together, one entry each per notification, so the same
    // index in both belongs to the same event. They have to be cleared together.
    QStringList notifications;
    QList<const void *> notifiedObjects;
};

// Each case brings the window to a stored status, fills in everything a change of status may
// touch, reports the next status once and compares. One document serves all cases, so the setup in
// the loop must rebuild whatever the previous case changed.
TEST_F(PlaylistWindowPlayerDelegateTest, StatusChangesWriteTheirLinesMarkTheClipAndTellTheScheduler)
{
    using S = KVREnginePlaybackStatus;
    struct Case
    {
        const char *what;
        S stored;
        S next;
        bool clip;      // a current clip is set
        bool scheduled; // the scheduler uses the document
        QString line;   // the as-run line, empty for none
        QString lineDocument;
        // In this table 0 goes with stopped, 1 with playing, 2 with paused or holding the first
        // frame and 3 with holding the last. A value of -1 skips the check, for the case without a
        // clip.
        int clipStatus; // the clip's playback status afterwards
        QString notice; // empty for none
        bool reset;     // counters reset, clip forgotten, resume file gone, absolute start times cleared
        int selectedRow; // in cue mode at Hold Last Frame; -1 none
    };
    const QString doc = QStringLiteral("Evening News");
    const QString none;
    // In "the same status again" the clip is expected at 1 although the status is Paused: the loop
    // presets 1, and a repeated status must leave it alone. The stop lines carry no document name,
    // while the pause and hold lines name the playlist.
    const Case cases[] = {
        {"pause", S::KVREnginePlaybackStatusPlaying, S::KVREnginePlaybackStatusPaused, true, false, "PAUSE ON", doc, 2, none, false, -1},
        {"resume after pause", S::KVREnginePlaybackStatusPaused, S::KVREnginePlaybackStatusPlaying, true, false, "PAUSE OFF", doc, 1, none, false, -1},
        {"hold first frame", S::KVREnginePlaybackStatusStopped, S::KVREnginePlaybackStatusHoldFirstFrame, true, false, "HOLD FIRST FRAME", doc, 2, none, false, -1},
        {"play after hold first frame", S::KVREnginePlaybackStatusHoldFirstFrame, S::KVREnginePlaybackStatusPlaying, true, false, "PAUSE OFF", doc, 1, none, false, -1},
        {"play from stopped", S::KVREnginePlaybackStatusStopped, S::KVREnginePlaybackStatusPlaying, true, false, none, none, 1, none, false, -1},
        {"the same status again", S::KVREnginePlaybackStatusPaused, S::KVREnginePlaybackStatusPaused, true, false, none, none, 1, none, false, -1},
        {"hold last frame in cue mode", S::KVREnginePlaybackStatusPlaying, S::KVREnginePlaybackStatusHoldLastFrame, true, false, none, none, 3, none, false, 2},
        {"stop, plain playlist", S::KVREnginePlaybackStatusPlaying, S::KVREnginePlaybackStatusStopped, true, false, "PLAYBACK STOPPED", none, 0, none, true, -1},
        {"stop, scheduled playlist", S::KVREnginePlaybackStatusPaused, S::KVREnginePlaybackStatusStopped, true, true, "PLAYBACK STOPPED", none, 0, "playlistDocumentDidEnd", true, -1},
        {"output closes while playing", S::KVREnginePlaybackStatusPlaying, S::KVREnginePlaybackStatusClosed, true, true, "PLAYBACK STOPPED", none, 0, "playlistDocumentDidEnd", true, -1},
        {"stop without a clip", S::KVREnginePlaybackStatusPlaying, S::KVREnginePlaybackStatusStopped, false, false, "PLAYBACK STOPPED", none, -1, none, true, -1},
        // The output opening or closing: a stop for the log and the window, but no
        // end for the scheduler, which heard of it when the playlist left the air.
        {"output opens (Closed to Stopped)", S::KVREnginePlaybackStatusClosed, S::KVREnginePlaybackStatusStopped, true, true, "PLAYBACK STOPPED", none, 0, none, true, -1},
        {"output closes (Stopped to Closed)", S::KVREnginePlaybackStatusStopped, S::KVREnginePlaybackStatusClosed, true, true, "PLAYBACK STOPPED", none, 0, none, true, -1},
    };
    // Three items leave one after the current clip at row 1. In cue mode, holding the last frame
    // has to move the selection there, from row 0 to row 2.
    const auto document = open({10, 20, 30});
    document->setCueMode(true);
    document->setChain(false);
    PlaylistWindowController *window = windowOf(document);
    window->becomePlayerDelegate();
    const auto clip = document->playlistItemAtIndex(1);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The stored status, reached quietly.
        window->relinquishPlayerDelegate();
        // The window is not the delegate at this point. Relinquishing left it at Stopped, and this
        // report brings it to the status the case starts from; any line or notification it may
        // cause is cleared before the real step.
        report(window, c.stored);
        window->becomePlayerDelegate();
        // The clip is set only now because relinquishing forgets the current clip; set earlier, it
        // would be gone before the step under test.
        window->setCurrentlyPlayingClip(c.clip ? clip : nullptr);
        clip->setPlaybackStatus(1);
        document->setIsUsedByTheScheduler(c.scheduled);
        // Row 0 is neither the current clip's row nor the one after it, so a moved selection can
        // be told from an untouched one.
        window->selectRowsAtIndexes(platform::IndexSet(0));
        // A restart point, item 1 at 4 s, puts the resume file on disk. The file must be there
        // before the step, or its absence afterwards would prove nothing.
        document->saveCurrentRestartItemIndex(1, 4);
        ASSERT_TRUE(QFile::exists(services.resumeFilePath));
        // The counter gets a value other than 0, so a reset shows as 0 and an untouched counter as
        // 7.
        window->setRemainingItemTimeInSeconds(7);
        // Every item receives an absolute start time here, because the checks below tell "cleared"
        // from "kept" for each of them.
        document->updatePlaylistItemsAbsoluteStartTimes();
        // From here on the lists hold only what the one report below causes, not what the setup
        // left in them.
        services.asRunLines.clear();
        notifications.clear();
        notifiedObjects.clear();

        report(window, c.next);

        // This one is an assertion because the checks below read the first entry, which must not
        // be touched when the list is empty.
        ASSERT_EQ(services.asRunLines.size(), c.line.isEmpty() ? 0 : 1);
        if (!c.line.isEmpty()) {
            EXPECT_EQ(services.asRunLines.at(0).text, c.line);
            EXPECT_EQ(services.asRunLines.at(0).documentName, c.lineDocument);
            EXPECT_FALSE(services.asRunLines.at(0).isProblem);
        }
        if (c.clipStatus >= 0) {
            EXPECT_EQ(clip->playbackStatus(), c.clipStatus);
        }
        EXPECT_EQ(notifications, c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
        if (!c.notice.isEmpty()) {
            // value(0) gives null for an empty list instead of failing hard, so a missing
            // notification ends as an ordinary failed comparison.
            EXPECT_EQ(notifiedObjects.value(0), document.get());
        }
        // Holding the last frame is a partial reset: the counter goes from 7 to 0 and the resume
        // file is removed, but the clip stays current and the start times are kept. Only a stop or
        // a closed output clears those as well.
        const bool counterReset = c.reset || c.next == S::KVREnginePlaybackStatusHoldLastFrame;
        EXPECT_EQ(window->remainingItemTimeInSeconds(), counterReset ? 0 : 7);
        // There is no current clip afterwards in two cases: when the step forgot it, and when the
        // case never had one.
        EXPECT_EQ(window->currentlyPlayingClip() == nullptr, c.reset || !c.clip);
        EXPECT_EQ(QFile::exists(services.resumeFilePath), !counterReset);
        for (const auto &item : document->playlistItems()) {
            EXPECT_EQ(item->hasAbsoluteStartTime(), !c.reset);
            if (c.reset) {
                EXPECT_EQ(item->absoluteStartTimeInSeconds(), 0);
            }
        }
        EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(c.selectedRow >= 0 ? c.selectedRow : 0));
        EXPECT_EQ(window->playbackStatus(), c.next);
    }
}

// A scheduled playlist cut in while another playlist held its last frame:
// the player told the change of item before its status left the hold. Its
// window still tells the scheduler of the start (once), and the clip shows
// as playing when the status follows.
TEST_F(PlaylistWindowPlayerDelegateTest, AStartOverAHeldLastFrameIsToldToTheSchedulerOnce)
{
    const auto document = open({10, 20});
    document->setIsUsedByTheScheduler(true);
    document->setChain(true);
    PlaylistWindowController *window = windowOf(document);
    window->becomePlayerDelegate();
    const auto first = document->playlistItemAtIndex(0);

    // The player still answers Hold Last Frame while the item changes. The window has no current
    // clip of its own yet, so this must count as the playlist's start.
    start(window, first, KVREnginePlaybackStatusHoldLastFrame);
    EXPECT_EQ(notifications, QStringList{QStringLiteral("playlistDocumentDidStart")});
    ASSERT_EQ(notifiedObjects.size(), 1);
    EXPECT_EQ(notifiedObjects.at(0), document.get());
    // The start has written its one as-run line already; it does not wait for the status to change
    // to playing.
    EXPECT_EQ(asRunTexts().size(), 1);
    EXPECT_EQ(window->currentlyPlayingClip(), first);

    // The status arrives after the item. It brings the clip to 1 but must not send a second start,
    // so the count stays at 1.
    report(window, KVREnginePlaybackStatusPlaying);
    EXPECT_EQ(notifications.size(), 1);
    EXPECT_EQ(first->playbackStatus(), 1);

    // A hold of the window's own clip at its end starts nothing.
    report(window, KVREnginePlaybackStatusHoldLastFrame);
    // The player's answer is the same as in the first start, but now the window has a current
    // clip. The change is then a step within a running playlist, and the count of notifications
    // stays at 1.
    start(window, document->playlistItemAtIndex(1), KVREnginePlaybackStatusHoldLastFrame);
    EXPECT_EQ(notifications.size(), 1);
}

// The first item carries full media data and a note, the second almost none, so the two starts
// show the as-run line both with its fields filled and with them missing.
TEST_F(PlaylistWindowPlayerDelegateTest, ItemChangesWriteClipStartMarkStatusesAndSendTheNote)
{
    const auto document = open({10, 20});
    document->setIsUsedByTheScheduler(true);
    document->setChain(true);
    document->updatePlaylistItemsRelativeStartTimes();
    PlaylistWindowController *window = windowOf(document);
    window->becomePlayerDelegate();
    const auto first = document->playlistItemAtIndex(0);
    const auto second = document->playlistItemAtIndex(1);
    first->setDisplayName(QStringLiteral("News"));
    first->setVideoCodecDescription(QStringLiteral("Apple ProRes 422"));
    first->setAudioCodecDescription(QStringLiteral("PCM"));
    first->setMediaFileDisplaySize(QSizeF(1920, 1080));
    // This differs from the item's 10 s on purpose: the as-run line ends in 12.50, so it takes the
    // length of the media file and not that of the item.
    first->setMediaFileDurationInSeconds(12.5);
    first->setOutputMIDIChannel(0);
    first->setOutputMIDINote(60);
    // A name from a file, with a TAB and a line end in it.
    second->setDisplayName(QStringLiteral("Late\tNews\r\nSpecial"));
    second->setVideoCodecDescription(QStringLiteral("H.264"));

    // The change from stopped to playing writes no as-run line, so the line checked after the
    // start is the only one.
    report(window, KVREnginePlaybackStatusPlaying);
    start(window, first);
    EXPECT_EQ(asRunTexts(), QStringList{QStringLiteral("CLIP START\tNews (Apple ProRes 422 1920x1080 - PCM - 12.50)")});
    EXPECT_EQ(services.asRunLines.at(0).documentName, QStringLiteral("Evening News"));
    EXPECT_EQ(notifications, QStringList{QStringLiteral("playlistDocumentDidStart")});
    EXPECT_EQ(first->playbackStatus(), 1);
    EXPECT_EQ(window->currentlyPlayingClip(), first);
    const QList<RecordedCall> calls = windowServices.recorder.calls();
    // The services record calls of several kinds, so the note is looked up by name. The count
    // further down then makes sure that it was sent just once.
    const auto note = std::find_if(calls.cbegin(), calls.cend(),
                                   [](const RecordedCall &call) { return call.name == QStringLiteral("sendMIDINote"); });
    ASSERT_NE(note, calls.cend());
    // The note comes first and the channel second, the other way round from the two setters above.
    EXPECT_EQ(note->arguments, (QVariantList{60, 0}));
    EXPECT_EQ(windowServices.recorder.count(QStringLiteral("sendMIDINote")), 1);
    EXPECT_EQ(window->clipInfoTextField()->text(), QStringLiteral("News"));
    // Chained: the playlist's duration.
    EXPECT_EQ(window->durationTextField()->text(), window->elapsedTextFormatter().stringForObjectValue(30.0));

    services.asRunLines.clear();
    windowServices.recorder.clear();
    // This item starts while the player is paused: it must be marked 2 instead of 1, and the item
    // before it goes back to 0.
    start(window, second, KVREnginePlaybackStatusPaused);
    ASSERT_EQ(services.asRunLines.size(), 1);
    // Each TAB, carriage return and line feed in the name becomes one space, so CR LF leaves two.
    // This keeps the TAB after CLIP START the only one in the line. The missing size is written as
    // 0x0 and the missing audio codec as nothing between its dashes.
    EXPECT_EQ(services.asRunLines.at(0).text, QStringLiteral("CLIP START\tLate News  Special (H.264 0x0 -  - 20.00)"));
    EXPECT_EQ(notifications.size(), 1); // not again: a clip was on air
    EXPECT_EQ(first->playbackStatus(), 0);
    EXPECT_EQ(second->playbackStatus(), 2);
    EXPECT_EQ(windowServices.recorder.count(QStringLiteral("sendMIDINote")), 0); // 0 and 0 is none

    // A report without item resets the counters only.
    window->setRemainingItemTimeInSeconds(3);
    window->playbackItemDidChange(nullptr);
    // The counter falls from 3 to 0, while the second item stays current: an empty report does not
    // count as the end of the clip.
    EXPECT_EQ(window->remainingItemTimeInSeconds(), 0);
    EXPECT_EQ(window->currentlyPlayingClip(), second);
}

// Two passes cover the ways to show times. The document and window of the second pass, and its
// tick, are kept after the loop for the checks on zero durations and ignored ticks.
TEST_F(PlaylistWindowPlayerDelegateTest, TicksSetCountersFieldsAndBars)
{
    struct Case
    {
        const char *what;
        bool chain;
        bool showPlaylistTimes; // both counter-menu settings
    };
    std::shared_ptr<PlaylistDocument> document;
    PlaylistWindowController *window = nullptr;
    QVariantMap tick;
    for (const Case &c : {Case{"chained, item times", true, false}, Case{"not chained, playlist times", false, true}}) {
        SCOPED_TRACE(c.what);
        // The two settings choose what the big fields show: the playlist's 25 and 75 s when on,
        // the clip's 10 and 30 s when off. The small elapsed field shows the clip's 10 s either
        // way.
        platform::Defaults::standard().setValue(QStringLiteral("showPlaylistElasped"), c.showPlaylistTimes);
        platform::Defaults::standard().setValue(QStringLiteral("showPlaylistRemaining"), c.showPlaylistTimes);
        document = open({40, 60});
        document->setChain(c.chain);
        document->updatePlaylistItemsRelativeStartTimes();
        window = windowOf(document);
        const auto item = document->playlistItemAtIndex(0);
        // The numbers agree with the items: 10 + 30 is the clip's 40 s, and 25 + 75 is the
        // playlist's 40 + 60 = 100 s.
        tick = {{QStringLiteral("clipPositionTime"), 10.0},
                {QStringLiteral("clipRemainingTime"), 30.0},
                {QStringLiteral("playlistElapsedTime"), 25.0},
                {QStringLiteral("playlistRemainingTime"), 75.0},
                {QStringLiteral("currentlyPlayingItem"), QVariant::fromValue(item)}};
        const KVRTimeFormatter &format = window->elapsedTextFormatter();
        // The player's own position is set to match the tick, so a view that asks the player and
        // one that reads the tick come to the same result.
        player.currentPositionAnswer = 10;
        window->becomePlayerDelegate();
        report(window, KVREnginePlaybackStatusPlaying);
        window->setCurrentlyPlayingClip(item);
        // The bar starts away from the expected 0.25, so the check below shows that the tick moved
        // it.
        window->playlistPlaybackProgressView()->setDoubleValue(0.9);
        windowServices.times.tick(tick);
        EXPECT_EQ(window->elapsedItemTimeInSeconds(), 10);
        EXPECT_EQ(window->remainingItemTimeInSeconds(), 30);
        EXPECT_EQ(window->elapsedPlaylistTimeInSeconds(), 25);
        EXPECT_EQ(window->remainingPlaylistTimeInSeconds(), 75);
        EXPECT_EQ(window->elapsedTextField()->text(), format.stringForObjectValue(10.0));
        EXPECT_EQ(window->elapsedBigTextField()->text(), format.stringForObjectValue(c.showPlaylistTimes ? 25.0 : 10.0));
        EXPECT_EQ(window->remainingBigTextField()->text(), format.stringForObjectValue(c.showPlaylistTimes ? 75.0 : 30.0));
        // The clip's share is its position over its duration: 10 / 40 = 0.25.
        EXPECT_DOUBLE_EQ(window->clipPlaybackProgressView()->doubleValue(), 0.25);
        EXPECT_DOUBLE_EQ(window->clipPlaybackAccurateProgressView()->doubleValue(), 0.25);
        EXPECT_DOUBLE_EQ(window->clipPlaybackAccurateProgressView()->durationInSeconds(), 40);
        // Chained: the playlist's share (25 of 100 s); else the item's.
        EXPECT_DOUBLE_EQ(window->playlistPlaybackProgressView()->doubleValue(), 0.25);
        // The window gives up its role, so the first pass's window does not take part in the ticks
        // of the second.
        window->relinquishPlayerDelegate();
    }
    window->becomePlayerDelegate();

    // Chained with a playlist of no duration: the playlist bar stays.
    for (const auto &each : document->playlistItems())
        each->setDurationInSeconds(0);
    document->setChain(true);
    document->updatePlaylistItemsRelativeStartTimes();
    // The next checks mean something only if the sum is really 0, where a share of the playlist
    // would be a division by zero.
    ASSERT_EQ(document->playlistDurationInSeconds(), 0);
    window->playlistPlaybackProgressView()->setDoubleValue(0.9);
    windowServices.times.tick(tick);
    EXPECT_DOUBLE_EQ(window->playlistPlaybackProgressView()->doubleValue(), 0.9);
    EXPECT_DOUBLE_EQ(window->clipPlaybackProgressView()->doubleValue(), 0); // the item has no duration now

    // Ignored when not the delegate, and while Closed, Stopped or holding
    // the last frame.
    const QVariantMap later{{QStringLiteral("clipPositionTime"), 11.0},
                            {QStringLiteral("playlistRemainingTime"), 74.0}};
    // Only the player's answer changes here and the window is not told, so the tick itself has to
    // look at the player's status. An accepted tick would bring the remaining time from 75 to 74.
    for (const auto status : {KVREnginePlaybackStatusClosed, KVREnginePlaybackStatusStopped,
                              KVREnginePlaybackStatusHoldLastFrame}) {
        player.statusAnswer = status;
        windowServices.times.tick(later);
        EXPECT_EQ(window->remainingPlaylistTimeInSeconds(), 75);
    }
    player.statusAnswer = KVREnginePlaybackStatusPlaying;
    window->relinquishPlayerDelegate();
    windowServices.times.tick(later);
    // Relinquishing has set the counter to 0, and a tick that got through would have made it 11.
    EXPECT_EQ(window->elapsedItemTimeInSeconds(), 0);
    window->becomePlayerDelegate();
    windowServices.times.tick(later);
    // The same tick is now accepted. It was turned away before because of the status and the
    // missing role, not because of its contents.
    EXPECT_EQ(window->remainingPlaylistTimeInSeconds(), 74);
}

// The resume point is rewritten on a new item, on a step back, or when the position is more than 5
// s past the last one saved. In the table, 9.0 is only 3 s after 6.0 and is skipped, while 11.5 is
// 5.5 s after it and is written.
TEST_F(PlaylistWindowPlayerDelegateTest, TheResumePointFollowsTheTicks)
{
    const auto document = open({40, 60});
    PlaylistWindowController *window = windowOf(document);
    window->becomePlayerDelegate();
    report(window, KVREnginePlaybackStatusPlaying);
    const auto tickAt = [&](double position) {
        windowServices.times.tick({{QStringLiteral("clipPositionTime"), position}});
    };
    struct Step
    {
        int item;
        double position;
        bool writes;
    };
    const Step steps[] = {
        {0, 6.0, true},   // more than 5 s after the start
        {0, 9.0, false},
        {0, 11.5, true},
        {1, 0.05, true},  // the next item starts
        {1, 4.0, false},
        {1, 6.0, true},
        {1, 3.0, true},   // a seek back: at once
        {1, 7.0, false},
    };
    int row = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(row++);
        const auto item = document->playlistItemAtIndex(step.item);
        // The item is started only when the step names another one, since a repeated start could
        // itself cause a write and hide the rule for positions.
        if (window->currentlyPlayingClip() != item)
            start(window, item);
        // With the file removed before each tick, its presence afterwards shows that this very
        // tick wrote it. A missing file alone causes no write, as the step at 9.0 shows: the last
        // saved position is kept in the window.
        QFile::remove(services.resumeFilePath);
        tickAt(step.position);
        const QVariantMap written = resumeFile();
        EXPECT_EQ(!written.isEmpty(), step.writes);
        if (step.writes) {
            EXPECT_EQ(written.value(QStringLiteral("itemIndex")).toLongLong(), step.item);
            EXPECT_DOUBLE_EQ(written.value(QStringLiteral("itemPosition")).toDouble(), step.position);
            EXPECT_DOUBLE_EQ(window->lastSavedItemPosition(), step.position);
        }
    }
}

// Items shorter than the 5 s between rewrites: each one's start still names
// it, and a stop, which erases the file, makes the next tick write again.
TEST_F(PlaylistWindowPlayerDelegateTest, EachShortItemsStartWritesTheResumePointAgainAfterAStop)
{
    // In a 3 s item the position can never be 5 s past the saved one, so a write here can only
    // come from the start of an item.
    const auto document = open({3, 3});
    PlaylistWindowController *window = windowOf(document);
    window->becomePlayerDelegate();
    report(window, KVREnginePlaybackStatusPlaying);
    const auto tickAt = [&](double position) {
        windowServices.times.tick({{QStringLiteral("clipPositionTime"), position}});
    };
    // Puts the file's state in one string, so a wrong item, a wrong position and a missing file
    // all show up readably in a failed comparison.
    const auto written = [&] {
        const QVariantMap contents = resumeFile();
        return contents.isEmpty() ? QStringLiteral("none")
                                  : QStringLiteral("%1 at %2")
                                        .arg(contents.value(QStringLiteral("itemIndex")).toInt())
                                        .arg(contents.value(QStringLiteral("itemPosition")).toDouble());
    };
    start(window, document->playlistItemAtIndex(0));
    tickAt(0.05);
    EXPECT_EQ(written(), QStringLiteral("0 at 0.05"));
    // At 2.9 the position is 2.85 s past the saved 0.05, so the earlier contents must still be
    // there.
    tickAt(2.9);
    EXPECT_EQ(written(), QStringLiteral("0 at 0.05"));
    start(window, document->playlistItemAtIndex(1));
    tickAt(0.05);
    EXPECT_EQ(written(), QStringLiteral("1 at 0.05"));

    report(window, KVREnginePlaybackStatusStopped);
    EXPECT_EQ(written(), QStringLiteral("none"));
    report(window, KVREnginePlaybackStatusPlaying);
    // The same item starts again and the tick has the same position as the last one saved. It must
    // be written all the same, because the stop has erased the file and with it the old point.
    start(window, document->playlistItemAtIndex(1));
    tickAt(0.05);
    EXPECT_EQ(written(), QStringLiteral("1 at 0.05"));
}

// As-run lines show which action ran at which tick, and the file written by the program shows that
// it was really started with its parameter. The item begins at an in point of 5 s, so the time on
// the media is the tick's position plus 5.
TEST_F(PlaylistWindowPlayerDelegateTest, ActionsRunOnePerTickInOrderFromTheInPoint)
{
    // A real program in a real "Actions" folder: it writes what it got.
    const QString actionsFolder = folder + QStringLiteral("/Actions");
    ASSERT_TRUE(QDir().mkpath(actionsFolder));
    const QString received = folder + QStringLiteral("/received.txt");
    const QString program = actionsFolder + QStringLiteral("/Lights");
    {
        // The inner block closes the file before the program is run: the text is then fully
        // written, and systems that refuse to run a file still open for writing accept it.
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Only %1 is filled in, with the path of the result file; the %s stays for the shell's
        // printf. Each run appends its first argument as one line, so several runs do not
        // overwrite each other.
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(received).toUtf8());
    }
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ActionsController actions(actionsFolder);
    // The folder is read only after the program is in it and may be executed.
    actions.loadActions();
    // The services get a plain pointer to a local object, so it has to be taken back before the
    // test ends; TearDown still closes windows after that.
    windowServices.actions = &actions;
    platform::Defaults::standard().setValue(QStringLiteral("Log_actions_in_as_run_logs"), true);

    const auto document = open({60});
    PlaylistWindowController *window = windowOf(document);
    const auto item = document->playlistItemAtIndex(0);
    item->setHasInPoint(true);
    item->setInPointInSeconds(5);
    // Builds an action in the form an item stores it, with all actions naming the one program
    // "Lights". They differ in time and parameter, which is how the results are told apart.
    const auto action = [](double time, const QString &parameter) {
        return QVariantMap{{PlaylistItem::kActionNameKey, QStringLiteral("Lights")},
                           {PlaylistItem::kActionTimeKey, time},
                           {PlaylistItem::kActionParameterKey, parameter}};
    };
    // Before the in point: never; two due together; a last one later.
    item->setActions({action(2, QStringLiteral("early")), action(6, QStringLiteral("first")),
                      action(6, QStringLiteral("second")), action(20, QStringLiteral("late"))});

    window->becomePlayerDelegate();
    report(window, KVREnginePlaybackStatusPlaying);
    start(window, item);
    // The action at 2 s lies before the in point at 5 s and is passed over when the item starts,
    // so the next one is index 1, at 6 s.
    EXPECT_EQ(window->nextActionIndex(), 1);
    // Drops the CLIP START line, so the lines counted below are those of the actions alone.
    services.asRunLines.clear();

    // The player's position and the tick are moved together, so the window sees one time wherever
    // it looks.
    const auto tickAt = [&](double position) {
        player.currentPositionAnswer = position;
        windowServices.times.tick({{QStringLiteral("clipPositionTime"), position}});
    };
    tickAt(0.5); // 5.5 s on the media: nothing due
    EXPECT_TRUE(services.asRunLines.isEmpty());
    // 1.0 + 5 is 6 s, where two actions are due. A tick runs one at most, so "second" has to wait
    // for the tick at 1.05.
    tickAt(1.0);
    EXPECT_EQ(asRunTexts(), QStringList{QStringLiteral("ACTION\tLights\tfirst")});
    tickAt(1.05);
    EXPECT_EQ(asRunTexts().size(), 2);
    EXPECT_EQ(asRunTexts().value(1), QStringLiteral("ACTION\tLights\tsecond"));
    // At 6.1 s on the media both are done and the next one is due at 20 s, so this tick adds
    // nothing.
    tickAt(1.1);
    EXPECT_EQ(asRunTexts().size(), 2);
    // 15.0 + 5 is exactly 20 s: an action is due at its time and not only after it.
    tickAt(15.0);
    EXPECT_EQ(asRunTexts().value(2), QStringLiteral("ACTION\tLights\tlate"));
    // -1 means that no action is left for this item.
    EXPECT_EQ(window->nextActionIndex(), -1);

    // The programs finish in their own time, so the test waits until three complete lines are
    // there before it looks at the contents.
    ASSERT_TRUE(spinUntil([&] {
        QFile file(received);
        return file.open(QIODevice::ReadOnly) && file.readAll().count('\n') == 3;
    }));
    // The programs run on their own: the order on air is the as-run log's.
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The last line ends in a line feed, so the split leaves one empty piece, which sorting brings
    // to the front. "early" is missing from the list because its action was never run.
    QList<QByteArray> got = file.readAll().split('\n');
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (QList<QByteArray>{"", "first", "late", "second"}));

    // Without the setting no as-run line, the action still runs.
    platform::Defaults::standard().setValue(QStringLiteral("Log_actions_in_as_run_logs"), false);
    services.asRunLines.clear();
    // Starting the item again also starts its actions again: the next index goes from -1 back to
    // 1, and the tick at 1.0 moves it on to 2.
    start(window, item);
    tickAt(1.0);
    EXPECT_TRUE(asRunTexts().filter(QStringLiteral("ACTION")).isEmpty());
    EXPECT_EQ(window->nextActionIndex(), 2);
    // The controller is a local of this test, so the pointer is withdrawn here. The part below
    // needs only the as-run line, which is written without a controller too.
    windowServices.actions = nullptr;

    // A name and a parameter typed with a TAB and a line end are one field
    // each: the line keeps its own three fields.
    platform::Defaults::standard().setValue(QStringLiteral("Log_actions_in_as_run_logs"), true);
    item->setActions({QVariantMap{{PlaylistItem::kActionNameKey, QStringLiteral("Lights\tOn")},
                                  {PlaylistItem::kActionTimeKey, 6.0},
                                  {PlaylistItem::kActionParameterKey, QStringLiteral("red\r\nblue\tgreen")}}});
    services.asRunLines.clear();
    start(window, item);
    tickAt(1.0);
    // The start has written a CLIP START line as well, so the list is filtered first. The CR LF in
    // the parameter becomes two spaces and the TAB one.
    EXPECT_EQ(asRunTexts().filter(QStringLiteral("ACTION")),
              QStringList{QStringLiteral("ACTION\tLights On\tred  blue green")});
}

// The first half gives every item a mark and a lock and then takes the delegate role away; the
// second half reports a failed item to the window, which is no longer the delegate by then.
TEST_F(PlaylistWindowPlayerDelegateTest, RelinquishingAndItemErrors)
{
    const auto document = open({10, 20, 30});
    PlaylistWindowController *window = windowOf(document);
    window->becomePlayerDelegate();
    report(window, KVREnginePlaybackStatusPaused);
    for (const auto &item : document->playlistItems()) {
        // All items are marked, not just the one on air, so the loop after relinquishing shows
        // that the reset covers the whole list.
        item->setPlaybackStatus(2);
        item->setIsLocked(true);
    }
    start(window, document->playlistItemAtIndex(1), KVREnginePlaybackStatusPaused);
    // The value 3 is far from the 60 s that 10 + 20 + 30 add up to, so the reset cannot be
    // mistaken for an unchanged counter.
    window->setRemainingPlaylistTimeInSeconds(3);
    window->relinquishPlayerDelegate();
    EXPECT_FALSE(window->isPlayerDelegate());
    for (const auto &item : document->playlistItems()) {
        EXPECT_EQ(item->playbackStatus(), 0);
        EXPECT_FALSE(item->isLocked());
    }
    EXPECT_EQ(window->remainingPlaylistTimeInSeconds(), 60); // the reset: the playlist's duration
    EXPECT_TRUE(window->clipInfoTextField()->text().isEmpty());
    EXPECT_EQ(window->currentlyPlayingClip(), nullptr);
    // The player no longer tells this window its status: nothing of the
    // document counts as playing any more.
    EXPECT_EQ(window->playbackStatus(), KVREnginePlaybackStatusStopped);
    EXPECT_FALSE(document->isPlaying());

    // A failed item is validated again: the player is asked about its file.
    const auto failed = document->playlistItemAtIndex(2);
    failed->setMediaFileURL(QUrl::fromLocalFile(folder + QStringLiteral("/clip.mov")));
    QFile clip(failed->mediaFilePath());
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.close();
    // Earlier calls are forgotten, so the count of 1 belongs to errorOnItem() alone.
    player.recorder.clear();
    window->errorOnItem(failed);
    EXPECT_EQ(player.recorder.count(QStringLiteral("validateMediaFileAtPath")), 1);
    // The window must give the same answer as its document, so the rule for what counts as valid
    // stays in one place.
    EXPECT_EQ(window->nextValidItemAfterItem(document->playlistItemAtIndex(0)),
              document->nextValidItemAfterItem(document->playlistItemAtIndex(0)));
}

} // namespace

namespace {

// A playing document puts a changed file off until it stops. The number of items tells which
// contents are loaded: 2 for the document's own list, 3 for the newer file.
TEST_F(PlaylistWindowPlayerDelegateTest, AFileChangedOnAirIsReadWhenPlaybackStops)
{
    PlaylistDocument::registerXMLPlaylistFileFormat();
    const QString path = folder + QStringLiteral("/On Air.xpls");
    const QString newer = folder + QStringLiteral("/Newer.xpls");
    const auto other = open({5, 5, 5});
    other->setFileType(PlaylistDocument::kXMLPlaylistDocumentType);
    // saveAs() and revertToSaved() give back something that is true on failure, which is why
    // success is asserted with ASSERT_FALSE here and below.
    ASSERT_FALSE(other->saveAs(QUrl::fromLocalFile(newer)));

    const auto document = open({10, 20});
    document->setFileType(PlaylistDocument::kXMLPlaylistDocumentType);
    ASSERT_FALSE(document->saveAs(QUrl::fromLocalFile(path)));
    PlaylistWindowController *window = windowOf(document);
    window->becomePlayerDelegate();
    // The document has to be on air before its file changes, since otherwise the reload would not
    // be put off.
    report(window, KVREnginePlaybackStatusPlaying);
    start(window, document->playlistItemAtIndex(0));

    // The file changes on disk while the playlist is on air: kept pending.
    ASSERT_TRUE(QFile::remove(path));
    // QFile::copy() does not overwrite an existing file, so the old one had to be removed first.
    ASSERT_TRUE(QFile::copy(newer, path));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The time is set a minute ahead so that it surely differs from that of the save a moment
        // ago, even where file times are coarse. Opening with ReadWrite leaves the contents as
        // they are.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    }
    // Putting the reload off is not an error, so the call succeeds although nothing was read; the
    // pending flag and the unchanged count of 2 show what happened.
    ASSERT_FALSE(document->revertToSaved());
    ASSERT_TRUE(document->hasPendingExternalChange());
    EXPECT_EQ(document->playlistItemsCount(), 2);

    // The stop itself brings the reload: nothing else is called before the flag is gone and the
    // third item is there.
    report(window, KVREnginePlaybackStatusStopped);
    EXPECT_FALSE(document->hasPendingExternalChange());
    EXPECT_EQ(document->playlistItemsCount(), 3);

    // A change that cannot be read: the operator is told (level 1, shown)
    // and the list stays as it was.
    ShownLogMessages shown;
    // The document goes on air a second time, so that the next change is put off as well and read
    // by the stop.
    report(window, KVREnginePlaybackStatusPlaying);
    start(window, document->playlistItemAtIndex(0));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\"?><not-a-playlist");
        // The text is flushed before the time is set, because a later write to the file would set
        // its time to now again.
        ASSERT_TRUE(file.flush());
        // Two minutes ahead is later than the one minute used for the first change, so this one
        // counts as newer than what was last read.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(120), QFileDevice::FileModificationTime));
    }
    ASSERT_FALSE(document->revertToSaved());
    ASSERT_TRUE(document->hasPendingExternalChange());
    report(window, KVREnginePlaybackStatusStopped);
    EXPECT_EQ(document->playlistItemsCount(), 3);
    const QStringList failures = shown.messages().filter(QStringLiteral("the changed file could not be read"));
    // The operator is told exactly once. The messages seen are printed on failure, since the
    // filter depends on the wording.
    ASSERT_EQ(failures.size(), 1) << shown.messages().join(QLatin1Char('\n')).toStdString();
    // A shown message begins with its level and a space, so this checks for level 1.
    EXPECT_TRUE(failures.at(0).startsWith(QStringLiteral("1 "))) << failures.at(0).toStdString();
}

} // namespace

namespace {

TEST_F(PlaylistWindowPlayerDelegateTest, ANewItemSetsTheAbsoluteStartTimesWhenTheSettingIsOn)
{
    const auto document = open({30, 20, 10});
    PlaylistWindowController *window = windowOf(document);
    window->becomePlayerDelegate();
    report(window, KVREnginePlaybackStatusPlaying);
    const auto first = document->playlistItemAtIndex(0);
    const auto second = document->playlistItemAtIndex(1);
    const auto third = document->playlistItemAtIndex(2);

    player.currentPositionAnswer = 4;
    start(window, second);
    // Holds when either time is missing or when the two are not exactly 20 s apart. Checking for
    // the whole pattern leaves room for start times that have another origin.
    EXPECT_FALSE(third->hasAbsoluteStartTime() && second->hasAbsoluteStartTime()
                 && third->absoluteStartTimeInSeconds() - second->absoluteStartTimeInSeconds() == 20)
        << "the setting is off";

    platform::Defaults::standard().setValue(QStringLiteral("updateAbsoluteStartTimes"), true);
    start(window, first);
    // From the item on air: each next item starts a duration later.
    ASSERT_TRUE(second->hasAbsoluteStartTime());
    ASSERT_TRUE(third->hasAbsoluteStartTime());
    // If the first item starts at T, the second follows at T + 30 and the third at T + 50. The
    // time of day is not fixed in the test, so only the differences are compared, with a small
    // tolerance for floating point.
    EXPECT_NEAR(second->absoluteStartTimeInSeconds() - first->absoluteStartTimeInSeconds(), 30, 1e-6);
    EXPECT_NEAR(third->absoluteStartTimeInSeconds() - second->absoluteStartTimeInSeconds(), 20, 1e-6);
}

} // namespace

namespace {

TEST_F(PlaylistWindowPlayerDelegateTest, AutoFollowScrollsToTheNewItemATenthOfASecondLater)
{
    // The round brackets matter: they make 60 items of 10 s each, while braces would make a list
    // of the two numbers 60 and 10. Sixty rows do not fit in the window, so there is something to
    // scroll.
    const auto document = open(QList<double>(60, 10.0));
    PlaylistWindowController *window = windowOf(document);
    window->window()->resize(480, 520);
    window->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    DraggableTableView *table = window->tableView();
    QScrollBar *scroll = table->verticalScrollBar();
    // The scroll bar gets its range only once the shown table has been laid out. Without a range
    // its value would stay at 0 and the wait for a scroll could not succeed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->maximum() > 0; }));
    window->becomePlayerDelegate();
    report(window, KVREnginePlaybackStatusPlaying);
    // A row counts as shown when its centre is inside the visible part of the table, so one cut
    // off slightly at the edge still passes.
    const auto rowIsShown = [&](int row) {
        const QRect rect = table->visualRect(table->model()->index(row, 0));
        return table->viewport()->rect().contains(rect.center());
    };

    // Not at once, but a tenth of a second later, the row comes into view
    // (the table staying put with auto-follow off is the search tests').
    window->setAutoFollowPlayback(true);
    QElapsedTimer since;
    // The clock starts before the item does, so the time measured can only be longer than the
    // window's own delay and never shorter.
    since.start();
    start(window, document->playlistItemAtIndex(45));
    // No events are handled between the start and these two checks, so they show that the scroll
    // is not done within the call itself.
    EXPECT_EQ(window->scrollAnimation(), nullptr);
    EXPECT_EQ(scroll->value(), 0);
    // Either sign will do, because a short animation could begin and end between two looks,
    // leaving only the moved scroll bar.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->scrollAnimation() != nullptr || scroll->value() != 0; }));
    EXPECT_GE(since.elapsed(), 100);
    // Row 45 may come into view before the animation has ended, so both are awaited. On a timeout
    // the message tells how far the scroll got.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->scrollAnimation() == nullptr && rowIsShown(45); }))
        << "value " << scroll->value() << " of " << scroll->maximum() << ", animation at "
        << (window->scrollAnimation() ? window->scrollAnimation()->currentTime() : -1) << " ms, "
        << since.elapsed() << " ms after the start";
}

} // namespace
