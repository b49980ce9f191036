// The scheduler on a virtual clock: opening, cueing, starting and closing
// scheduled playlists, following their starts, the player's request, the
// elapsed schedule, the timer, the playlist-duration cache, and starts that
// fail or never go on air.

#include "PlaylistTestSupport.h"
#include "ScheduleTestSupport.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "playlist/Schedule.h"
#include "playlist/ScheduleItem.h"
#include "playlist/Scheduler.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/DocumentController.h"
#include "platform/NotificationCenter.h"
#include "tests/common/TestSupport.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowController.h"
#include "tests/doubles/RecordingScheduleWindowController.h"
#include "tests/doubles/RecordingSchedulerDelegate.h"

#include <QElapsedTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <mutex>

using namespace vantelo::test;

namespace {

// Receives the technical log's messages shown to the operator.
class ShownMessages : public KVRLogControllerDelegate
{
public:
    // Appends under the same lock that messages() takes, so a message arriving on another thread
    // cannot collide with a read of the list.
    void displayLogMessage(const QString &message, int32_t) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.append(message);
    }

    // Every message shown so far, once the log has handled all before this call.
    QStringList messages()
    {
        // The marker is unique to this call, so one left in the list by an earlier call cannot end
        // the wait too soon.
        const QString marker = QStringLiteral("shown marker ") + QUuid::createUuid().toString();
        // The marker goes through the log like any other message. Once it has come back, the
        // messages logged before it have been shown too, as long as the log keeps their order.
        KVRLogController::logMessage(marker, 2, true);
        spinUntil([&] {
            // The lock is taken anew for each look and released in between. Held across the whole
            // wait, it would keep displayLogMessage from ever adding the marker.
            std::lock_guard lock(m_mutex);
            return m_messages.contains(marker);
        });
        std::lock_guard lock(m_mutex);
        QStringList shown = m_messages;
        // Just the copy is cleaned; the marker stays in the stored list, where later calls pass
        // over it.
        shown.removeAll(marker);
        return shown;
    }

private:
    std::mutex m_mutex;
    QStringList m_messages;
};

// Runs a real Scheduler through whole schedules on a clock that the cases set by hand. enable
// writes the file and waits for the load, tickAt moves the clock and performs one timer action,
// and post plays the part of the notifications that a playlist sends when it starts, ends or is
// stopped. Recording doubles stand in for windows, player and delegate: they log the calls made to
// them and give prepared answers, such as the time remaining. SetUp replaces several process-wide
// objects and TearDown puts them back, so that cases do not affect one another.
class SchedulerTest : public ::testing::Test
{
public: // the cases of a table reach the fixture through a reference

    void SetUp() override
    {
        // Fixed before the scheduler is created, at an hour ahead of the earliest 10:00 line, so
        // real time does not decide what is due.
        platform::Clock::setFixed(at(9, 0));
        previousLogDelegate = KVRLogController::sharedLogController().logDelegate();
        KVRLogController::sharedLogController().setLogDelegate(&shown);
        // Answers each alert at once instead of showing it, and records it as its message and its
        // explanation joined by a bar, the form the cases compare with.
        previousPresenter = platform::Alert::setPresenter([this](const platform::Alert &alert) {
            alerts.append(alert.messageText() + QLatin1Char('|') + alert.informativeText());
            return 0;
        });
        for (const platform::DocumentType &type : PlaylistDocument::documentTypes())
            controller.registerDocumentType(type);
        // The shared controller is now a member of this fixture, so TearDown must take it back
        // before the member is destroyed.
        platform::DocumentController::setShared(&controller);
        PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<RecordingPlaylistWindowController>(); });
        Scheduler::setWindowControllerFactory([this] {
            // The window controller is kept for the cases to inspect. A second scheduler in the
            // same case replaces it, so this refers to the latest one made.
            scheduleWindow = std::make_shared<RecordingScheduleWindowController>();
            return scheduleWindow;
        });
        services.setVideoPlayer(&player);
        folder = makeTempFolder(QStringLiteral("scheduler"));
        // Two clips of 1800 s, one hour in all: started at 10:00, the playlist ends at 11:00.
        hour = writePlaylist(folder, QStringLiteral("Hour.xpls"), {{1800}, {1800}});
        tenMinutes = writePlaylist(folder, QStringLiteral("Ten.xpls"), {{600}});
        looping = writePlaylist(folder, QStringLiteral("Looping.xpls"), {{60, true}});
        // Comes last, when the factories, the services and the player are already in place for the
        // new scheduler to use.
        makeScheduler();
    }

    void TearDown() override
    {
        // The scheduler goes first, while the documents, windows and player it may still touch
        // exist. The documents follow, and the process-wide hooks are restored at the end.
        dropScheduler();
        controller.closeAllDocuments();
        platform::DocumentController::setShared(nullptr);
        PlaylistDocument::setWindowControllerFactory({});
        Scheduler::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
        KVRLogController::sharedLogController().setLogDelegate(previousLogDelegate);
        // An empty source lifts the fixed time, so that later tests do not inherit it.
        platform::Clock::setSource({});
    }

    void makeScheduler()
    {
        scheduler = std::make_unique<Scheduler>();
        scheduler->setDelegate(&delegate);
        services.setScheduler(scheduler.get());
    }

    // Unregisters before destroying, so the services cannot hand out a pointer to a scheduler that
    // is gone. Together with makeScheduler it lets one case start over with a fresh scheduler.
    void dropScheduler()
    {
        services.setScheduler(nullptr);
        scheduler.reset();
    }

    // Enables scheduling of the text and waits until the schedule is in
    // force (or scheduling gave up).
    void enable(const QString &text)
    {
        scheduler->setScheduleFilePath(writeScheduleFile(folder, text));
        scheduler->setIsEnabled(true);
        // The load is asynchronous, so the event loop has to run. The second condition ends the
        // wait for a schedule that is already over, where the scheduler switches itself off and
        // does not reach the running state.
        ASSERT_TRUE(spinUntil([&] { return scheduler->status() == Scheduler::StatusRunning || !scheduler->isEnabled(); }));
    }

    // An index outside the schedule gives a null item instead of an assertion.
    std::shared_ptr<ScheduleItem> line(qsizetype index) const { return scheduler->items().value(index); }

    // Answers null if there is no item, no open document or a window of another kind, so cases
    // assert the result before using it where that is in doubt.
    static std::shared_ptr<RecordingPlaylistWindowController> windowOf(const std::shared_ptr<ScheduleItem> &item)
    {
        const auto document = item ? item->playlistDocument() : nullptr;
        return std::dynamic_pointer_cast<RecordingPlaylistWindowController>(
            document ? document->playlistWindowController() : nullptr);
    }

    void tickAt(const QDateTime &time)
    {
        // The clock has to move before the action runs, because the action judges what is due by
        // the time it finds.
        platform::Clock::setFixed(time);
        scheduler->schedulerTimerAction();
    }

    void post(const QString &name, const std::shared_ptr<ScheduleItem> &item)
    {
        // The document identifies the sender of the notification, so the line must be open by now;
        // an unopened line has none.
        ASSERT_TRUE(item && item->playlistDocument());
        platform::NotificationCenter::defaultCenter().post(name, item->playlistDocument().get());
    }

    // Counts by text and by playlist name, so a start of another playlist in the same run is not
    // mixed in.
    qsizetype scheduledStarts(const QString &name) const
    {
        qsizetype count = 0;
        for (const auto &asRun : services.asRunLines)
            count += asRun.text == QStringLiteral("SCHEDULED START") && asRun.documentName == name ? 1 : 0;
        return count;
    }

    // Timed line 0 (10:00, one hour) goes on air: opened, started at its
    // time, reported started by its window.
    void putFirstLineOnAir()
    {
        player.statusAnswer = KVREnginePlaybackStatusPlaying;
        // Opening and starting are separate steps: this tick opens the playlist 30 s ahead, the
        // next one starts it.
        tickAt(at(9, 59, 30));
        tickAt(at(10, 0));
        // A start is merely under way until its document reports it. Without this notification the
        // line does not become the current item.
        post(QStringLiteral("playlistDocumentDidStart"), line(0));
        ASSERT_EQ(scheduler->currentItem(), line(0));
    }

    ShownMessages shown;
    KVRLogControllerDelegate *previousLogDelegate = nullptr;
    platform::Alert::Presenter previousPresenter;
    QStringList alerts;
    platform::DocumentController controller;
    RecordingApplicationDelegateServices services;
    RecordingPlaybackController player;
    RecordingSchedulerDelegate delegate;
    std::shared_ptr<RecordingScheduleWindowController> scheduleWindow;
    // Held by pointer so that a case can drop the scheduler halfway and build another with the
    // same player, windows and folder.
    std::unique_ptr<Scheduler> scheduler;
    QString folder, hour, tenMinutes, looping;
};

TEST_F(SchedulerTest, ATimedLineOpensThirtySecondsEarlyAndStartsAtItsTime)
{
    platform::Clock::setFixed(at(9, 59));
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes));
    EXPECT_EQ(scheduler->currentItem(), nullptr);
    // Before anything is on air, the first timed line is both the next line and the next timed
    // one.
    EXPECT_EQ(scheduler->nextTimedItem(), line(0));
    EXPECT_EQ(scheduler->nextItem(), line(0));
    EXPECT_TRUE(scheduler->hasTimer());
    EXPECT_EQ(delegate.recorder.count(QStringLiteral("schedulerStatusDidChange")), 2); // starting up, running

    // At 31 s before the start the line must still be closed; one second later it opens.
    tickAt(at(9, 59, 29));
    EXPECT_FALSE(line(0)->isOpen());

    tickAt(at(9, 59, 30));
    ASSERT_TRUE(line(0)->isOpen());
    const auto document = line(0)->playlistDocument();
    EXPECT_TRUE(document->isUsedByTheScheduler());
    EXPECT_TRUE(document->chain());
    // The offset is counted in seconds from midnight, so 10:00 gives 36000.
    EXPECT_DOUBLE_EQ(document->startTimeOffset(), 10 * 3600);
    const auto window = windowOf(line(0));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->recorder.count(QStringLiteral("positionWindowAsNext")), 1);

    // Even 50 ms early is too early: the start is not rounded to the nearest second.
    tickAt(at(9, 59, 59).addMSecs(950));
    EXPECT_EQ(window->recorder.count(QStringLiteral("startPlaybackAtPlaylistPosition")), 0);

    tickAt(at(10, 0));
    // The second tick comes while the start is under way and must not ask the window to play
    // again.
    tickAt(at(10, 0).addMSecs(50));
    const auto starts = window->recorder.calls();
    ASSERT_EQ(window->recorder.count(QStringLiteral("startPlaybackAtPlaylistPosition")), 1);
    for (const auto &call : starts) {
        if (call.name == QStringLiteral("startPlaybackAtPlaylistPosition")) {
            // Play from position 0 without holding. A start in the middle of a playlist passes
            // true instead and is released later.
            EXPECT_EQ(call.arguments, (QVariantList{0.0, false}));
        }
    }
    EXPECT_TRUE(scheduler->isStartingAnItem());

    post(QStringLiteral("playlistDocumentDidStart"), line(0));
    EXPECT_FALSE(scheduler->isStartingAnItem());
    EXPECT_EQ(scheduler->currentItem(), line(0));
    EXPECT_EQ(scheduler->nextItem(), line(1));
    EXPECT_EQ(scheduler->nextTimedItem(), nullptr);
    // The as-run entry is expected once the playlist has reported that it is playing.
    EXPECT_EQ(scheduledStarts(QStringLiteral("Hour")), 1);
    EXPECT_EQ(window->recorder.count(QStringLiteral("positionWindowAsCurrent")), 1);
    EXPECT_EQ(delegate.recorder.calls().last().name, QStringLiteral("schedulerItemDidChange"));
    EXPECT_EQ(scheduleWindow->recorder.calls().last().arguments, (QVariantList{1}));
}

TEST_F(SchedulerTest, AnUntimedLineOpensAtThirtyCuesAtTwentyAndTheOldPlaylistClosesOnceReleased)
{
    platform::Clock::setFixed(at(9, 59));
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes));
    putFirstLineOnAir();
    const auto onAir = windowOf(line(0));
    const auto oldDocument = line(0)->playlistDocument();

    // The time left comes from the window on air, not from the clock. With 30.5 s left the next
    // playlist stays closed although its line is known.
    onAir->remainingPlaylistTimeAnswer = 30.5;
    tickAt(at(10, 59, 29));
    EXPECT_FALSE(line(1)->isOpen());

    onAir->remainingPlaylistTimeAnswer = 30;
    tickAt(at(10, 59, 30));
    ASSERT_TRUE(line(1)->isOpen());
    EXPECT_EQ(windowOf(line(1))->recorder.count(QStringLiteral("positionWindowAsNext")), 1);
    // At 30 s the playlist is opened and no more; handing its first item to the player waits until
    // 20 s are left.
    EXPECT_EQ(player.nextCuedPlaylistItem(), nullptr);

    onAir->remainingPlaylistTimeAnswer = 20.5;
    tickAt(at(10, 59, 39));
    EXPECT_EQ(player.nextCuedPlaylistItem(), nullptr);

    onAir->remainingPlaylistTimeAnswer = 20;
    tickAt(at(10, 59, 40));
    ASSERT_TRUE(player.nextCuedPlaylistItem());
    // What is cued is the first valid item of the opened document, the same object and not a copy.
    EXPECT_EQ(player.nextCuedPlaylistItem(), line(1)->playlistDocument()->firstValidItem());
    EXPECT_TRUE(scheduler->isStartingAnItem());

    // The player plays the cued playlist when the current one ends.
    post(QStringLiteral("playlistDocumentDidStart"), line(1));
    EXPECT_EQ(scheduler->currentItem(), line(1));
    EXPECT_EQ(scheduledStarts(QStringLiteral("Ten")), 1);
    // The finished line moves to a list of its own instead of closing at once, since the player
    // may still hold items from it.
    EXPECT_EQ(scheduler->itemsToClose(), (QList<std::shared_ptr<ScheduleItem>>{line(0)}));

    // Closed only once the player holds none of its items.
    player.hasQueuedItemAnswer = true;
    // The player still reports a queued item of the old playlist, so this tick has to leave the
    // document open.
    tickAt(at(11, 0, 5));
    EXPECT_FALSE(oldDocument->isClosed());
    EXPECT_TRUE(line(0)->isOpen());
    player.hasQueuedItemAnswer = false;
    tickAt(at(11, 0, 6));
    EXPECT_TRUE(oldDocument->isClosed());
    EXPECT_FALSE(line(0)->isOpen());
    EXPECT_TRUE(scheduler->itemsToClose().isEmpty());
    // The line now on air keeps its document; the clean-up touches just the one before it.
    EXPECT_FALSE(line(1)->playlistDocument()->isClosed());
}

TEST_F(SchedulerTest, AScheduleStartedMidPlaylistIsCuedAtItsOffsetAndReleasedWithOneScheduledStart)
{
    platform::Clock::setFixed(at(10, 1));
    // Measures real time, because the paused start is released by a real delay while the virtual
    // clock stands still.
    QElapsedTimer elapsed;
    elapsed.start();
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes));
    ASSERT_EQ(scheduler->currentItem(), line(0));
    const auto window = windowOf(line(0));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->recorder.count(QStringLiteral("positionWindowAsCurrent")), 1);
    const auto calls = window->recorder.calls();
    const auto start = std::find_if(calls.begin(), calls.end(), [](const RecordedCall &call) {
        return call.name == QStringLiteral("startPlaybackAtPlaylistPosition");
    });
    ASSERT_NE(start, calls.end());
    // The line began at 10:00 and it is 10:01, which gives 60 s. Another 3 s are added because
    // playback is held for that long before release, so the position is 63. The true asks for a
    // paused start.
    EXPECT_EQ(start->arguments, (QVariantList{63.0, true}));
    // Held in pause, the playlist does not count as started yet. The as-run entry comes with the
    // release.
    EXPECT_EQ(scheduledStarts(QStringLiteral("Hour")), 0);

    ASSERT_TRUE(spinUntil([&] { return window->recorder.count(QStringLiteral("releasePauseButtonPushed")) == 1; },
                          std::chrono::seconds(15)));
    // The release is due after 3 s. The lower bound of 2500 ms leaves room for timer inaccuracy
    // but still catches a release made at once.
    EXPECT_GE(elapsed.elapsed(), 2500); // released at now + 3 s, never before
    EXPECT_EQ(scheduledStarts(QStringLiteral("Hour")), 1);
    EXPECT_EQ(scheduler->nextItem(), line(1));
    // A tick of the scheduler's own, where a second start would be made.
    tickAt(at(10, 1, 1));
    EXPECT_EQ(scheduledStarts(QStringLiteral("Hour")), 1);
}

TEST_F(SchedulerTest, EnablingWhileThePlayerPlaysAdoptsThePlayingDocument)
{
    auto playing = std::make_shared<PlaylistDocument>();
    auto item = std::make_shared<PlaylistItem>();
    // The document is built by hand and not added to the controller. An empty document list at the
    // end therefore shows that the scheduler opened nothing of its own.
    playing->addClips({item});
    player.statusAnswer = KVREnginePlaybackStatusPlaying;
    player.currentlyPlayingItemAnswer = item;
    platform::Clock::setFixed(at(10, 1));
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes));
    EXPECT_EQ(scheduler->currentItem(), line(0));
    // The line covering the present takes over the document that is playing instead of opening the
    // file it names.
    EXPECT_EQ(line(0)->playlistDocument(), playing);
    EXPECT_TRUE(line(0)->isOpen());
    EXPECT_TRUE(line(0)->isPlaying());
    // An adopted document is not marked as the scheduler's, unlike one the scheduler opened
    // itself.
    EXPECT_FALSE(playing->isUsedByTheScheduler());
    EXPECT_EQ(scheduler->nextItem(), line(1));
    EXPECT_TRUE(controller.documents().isEmpty()); // nothing opened, nothing restarted
}

TEST_F(SchedulerTest, AnElapsedScheduleIsReportedAndSchedulingDisabled)
{
    // The hour and the ten minutes after it end at 11:10, so at noon nothing is left to play.
    platform::Clock::setFixed(at(12, 0));
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes));
    EXPECT_FALSE(scheduler->isEnabled());
    EXPECT_EQ(scheduler->status(), Scheduler::StatusStopped);
    EXPECT_FALSE(scheduler->hasTimer());
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Scheduler Error!|The schedule file is already elapsed. Please check "
                                                 "that the schedule file contains future events and try again.")});
    EXPECT_EQ(scheduler->currentItem(), nullptr);
    EXPECT_EQ(scheduleWindow->recorder.calls().last().name, QStringLiteral("currentScheduleItemDidChange"));
    EXPECT_TRUE(shown.messages().contains(QStringLiteral("Scheduler: the schedule file is already elapsed.")));
}

TEST_F(SchedulerTest, InAGapBetweenTimedLinesTheNextTimedLineIsAwaited)
{
    // 10:00 for 20 minutes, then nothing until 11:00.
    const QString twenty = writePlaylist(folder, QStringLiteral("Twenty.xpls"), {{1200}});
    // The first playlist ran out at 10:20 and the next starts at 11:00, so no line covers 10:40
    // and no document may be opened yet.
    platform::Clock::setFixed(at(10, 40));
    enable(timedLine(at(10, 0), twenty) + timedLine(at(11, 0), hour));
    EXPECT_EQ(scheduler->currentItem(), nullptr);
    EXPECT_EQ(scheduler->nextTimedItem(), line(1));
    EXPECT_TRUE(controller.documents().isEmpty());
    tickAt(at(10, 59, 30));
    EXPECT_TRUE(line(1)->isOpen());
    tickAt(at(11, 0));
    EXPECT_EQ(windowOf(line(1))->recorder.count(QStringLiteral("startPlaybackAtPlaylistPosition")), 1);

    // The same while the player plays something of its own: it is left on
    // air, and the next timed line still comes.
    dropScheduler();
    // A fresh scheduler meets the same gap, this time with a player that is already busy with
    // something outside the schedule.
    makeScheduler();
    player.statusAnswer = KVREnginePlaybackStatusPlaying;
    platform::Clock::setFixed(at(10, 40));
    enable(timedLine(at(10, 0), twenty) + timedLine(at(11, 0), hour));
    EXPECT_EQ(scheduler->currentItem(), nullptr);
    EXPECT_EQ(scheduler->nextTimedItem(), line(1));
    EXPECT_TRUE(scheduler->hasTimer());
}

TEST_F(SchedulerTest, APlaylistThatCannotBeOpenedIsReportedAndTriedAgain)
{
    platform::Clock::setFixed(at(9, 59));
    enable(timedLine(at(10, 0), hour));
    // The file disappears after the load, when the line has already been found valid, so the
    // failure shows up at opening time.
    ASSERT_TRUE(QFile::remove(hour));
    tickAt(at(9, 59, 30));
    EXPECT_FALSE(line(0)->isOpen());
    ASSERT_EQ(delegate.errors.size(), 1);
    const platform::Error &error = delegate.errors[0];
    EXPECT_EQ(error.domain(), QStringLiteral("com.kelvramedia.VanteloVideo"));
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.description(), QStringLiteral("Playlist File Error!"));
    EXPECT_EQ(error.information().value(Schedule::kRecoverySuggestionKey).toString(),
              QStringLiteral("The Playlist file cannot be read. Please check that the playlist at path '%1' is valid "
                             "and try again.")
                  .arg(hour));

    // Back in time for its start: opened on the next tick.
    writePlaylist(folder, QStringLiteral("Hour.xpls"), {{3600}});
    // Still 15 s ahead of the start. The failed attempt must not have marked the line as done, and
    // this tick opens it from the rewritten file.
    tickAt(at(9, 59, 45));
    EXPECT_TRUE(line(0)->isOpen());
    // The successful retry adds no second error.
    EXPECT_EQ(delegate.errors.size(), 1);
}

TEST_F(SchedulerTest, EnablingAndDisablingLeavesOneTimerAndNoneAfterwards)
{
    platform::Clock::setFixed(at(9, 0));
    enable(timedLine(at(10, 0), hour));
    EXPECT_TRUE(scheduler->hasTimer());
    // Ticks reach the player (to close elapsed playlists): a running timer shows.
    services.recorder.clear();
    // Asking the services for the video player is the visible trace of a tick. Here the
    // scheduler's own timer has to produce it, since nothing calls the action by hand.
    ASSERT_TRUE(spinUntil([&] { return services.recorder.count(QStringLiteral("videoPlayer")) > 0; }));

    // Several rounds, because a timer left behind by one of them would go on ticking after the
    // final disable.
    for (int round = 0; round < 3; ++round) {
        scheduler->setIsEnabled(false);
        EXPECT_FALSE(scheduler->hasTimer());
        EXPECT_EQ(scheduler->status(), Scheduler::StatusStopped);
        scheduler->setIsEnabled(true); // the loaded schedule starts again at once
        EXPECT_TRUE(scheduler->hasTimer());
        // Checked without waiting: the file is not read again, so the scheduler has to be running
        // when setIsEnabled returns.
        EXPECT_EQ(scheduler->status(), Scheduler::StatusRunning);
    }
    scheduler->setIsEnabled(false);
    services.recorder.clear();
    // The recorder was cleared just before, so a call counted after this wait would point to a
    // timer still alive.
    spinFor(std::chrono::milliseconds(1300));
    EXPECT_EQ(services.recorder.count(QStringLiteral("videoPlayer")), 0);
}

TEST_F(SchedulerTest, AFailedReloadKeepsTheScheduleAndTheFileCanBeLoadedAgain)
{
    platform::Clock::setFixed(at(9, 0));
    enable(timedLine(at(10, 0), hour));
    const auto inForce = scheduler->schedule();

    // The two starts are 10 s apart, under the 30 s minimum, so the reload is refused.
    writeScheduleFile(folder, timedLine(at(10, 0), hour) + timedLine(at(10, 0, 10), hour));
    scheduler->loadSchedule();
    ASSERT_TRUE(spinUntil([&] { return !scheduler->isLoadingASchedule(); }));
    // The same schedule object stays in force, so a faulty edit of the file does not interrupt
    // what is planned.
    EXPECT_EQ(scheduler->schedule(), inForce);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("Schedule File Error!|Some timed events")));
    EXPECT_TRUE(shown.messages().contains(
        QStringLiteral("Scheduler: some timed events are not separated by at least 30 seconds.")));

    writeScheduleFile(folder, timedLine(at(10, 0), hour) + timedLine(at(11, 0), hour));
    scheduler->loadSchedule();
    ASSERT_TRUE(spinUntil([&] { return !scheduler->isLoadingASchedule(); }));
    // A good file replaces the schedule object, which also shows that the earlier failure does not
    // block later loads.
    EXPECT_NE(scheduler->schedule(), inForce);
    EXPECT_EQ(scheduler->items().size(), 2);
    EXPECT_EQ(scheduler->nextTimedItem(), line(0));
}

TEST_F(SchedulerTest, ThePlayersRequestIsAnsweredWithTheNextPlaylistUnlessTheCurrentLineLoops)
{
    platform::Clock::setFixed(at(9, 59));
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes));
    putFirstLineOnAir();

    // True means that the request was accepted. The answer comes later on the main queue, through
    // schedulerFoundNextPlaylistItem.
    ASSERT_TRUE(scheduler->startSearchingForNextPlaylistItem(&player));
    ASSERT_TRUE(spinUntil([&] { return player.recorder.count(QStringLiteral("schedulerFoundNextPlaylistItem")) == 1; }));
    ASSERT_TRUE(line(1)->isOpen());
    const auto answer = player.recorder.calls().last().arguments.value(0).value<std::shared_ptr<PlaylistItem>>();
    EXPECT_EQ(answer, line(1)->playlistDocument()->firstValidItem());
    // Once answered, the scheduler lets go of the player that asked.
    EXPECT_EQ(scheduler->requester(), nullptr);

    // A looping line on air: the next line is never opened or cued, and the
    // player's request is taken without an answer.
    dropScheduler();
    makeScheduler();
    player.recorder.clear();
    platform::Clock::setFixed(at(9, 59));
    // The loop comes from the clip in the playlist, not from the loop field of the line, which is
    // 0 here.
    enable(timedLine(at(10, 0), looping) + untimedLine(tenMinutes));
    putFirstLineOnAir();
    // With 5 s left, an ordinary line would already have its successor opened at 30 s and cued at
    // 20 s.
    windowOf(line(0))->remainingPlaylistTimeAnswer = 5;
    tickAt(at(10, 5));
    EXPECT_FALSE(line(1)->isOpen());
    EXPECT_EQ(player.nextCuedPlaylistItem(), nullptr);
    EXPECT_TRUE(scheduler->startSearchingForNextPlaylistItem(&player));
    EXPECT_EQ(scheduler->nextPlaylistItem(), nullptr);
    // A search would have been queued on the main queue at once: a block
    // queued after it runs after it.
    bool markRan = false;
    platform::Dispatch::mainQueue()->async([&markRan] { markRan = true; });
    ASSERT_TRUE(spinUntil([&] { return markRan; }, std::chrono::seconds(30)));
    EXPECT_EQ(player.recorder.count(QStringLiteral("schedulerFoundNextPlaylistItem")), 0);
    EXPECT_FALSE(line(1)->isOpen());
}

TEST_F(SchedulerTest, APlayerDestroyedBeforeItsAnswerIsNotCalled)
{
    platform::Clock::setFixed(at(9, 59));
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes));
    putFirstLineOnAir();

    // A player of its own, so that it can be destroyed while the one in the fixture lives on.
    auto gone = std::make_unique<RecordingPlaybackController>();
    ASSERT_TRUE(scheduler->startSearchingForNextPlaylistItem(gone.get()));
    EXPECT_EQ(scheduler->requester(), gone.get());
    gone.reset();
    // Destroying the player clears it as requester at once, before the queued answer gets its
    // turn.
    EXPECT_EQ(scheduler->requester(), nullptr);
    // The queued answer opens the next line and then finds no one to tell
    // (under the address sanitizer a call would be a use after free).
    ASSERT_TRUE(spinUntil([&] { return line(1)->isOpen(); }));
    EXPECT_EQ(scheduler->requester(), nullptr);
}

// The cache is keyed by path and modification date in whole seconds. A change within the same
// second goes unnoticed, while a later date leads to a new measurement.
TEST_F(SchedulerTest, ThePlaylistDurationIsMeasuredOncePerModificationDate)
{
    const QString path = writePlaylist(folder, QStringLiteral("Cached.xpls"), {{40}, {20, true}});
    ASSERT_TRUE(setModificationTime(path, 1'900'000'000));
    bool loops = false;
    int32_t missing = -1;
    EXPECT_DOUBLE_EQ(scheduler->playlistDuration(path, &loops, &missing), 60);
    EXPECT_TRUE(loops);
    EXPECT_EQ(missing, 0);

    // Rewritten under the same date (to the second): the measured values stand.
    writePlaylist(folder, QStringLiteral("Cached.xpls"), {{80}, {20}, {20, false, true}});
    // Half a second later but still within the same whole second. The file now holds 120 s, no
    // loop and a missing clip, yet the values from before must come back.
    ASSERT_TRUE(setModificationTime(path, 1'900'000'000, 500'000'000));
    // Reset so that the true below has to be written by the cached answer and cannot be left over
    // from the first call.
    loops = false;
    EXPECT_DOUBLE_EQ(scheduler->playlistDuration(path, &loops, &missing), 60);
    EXPECT_TRUE(loops);
    EXPECT_EQ(missing, 0);

    // Touched: measured again, also for the lines of a schedule.
    ASSERT_TRUE(setModificationTime(path, 1'900'000'001));
    // One second on, the new clips count: 80 + 20 + 20 = 120 s.
    EXPECT_DOUBLE_EQ(scheduler->playlistDuration(path, &loops, &missing), 120);
    EXPECT_FALSE(loops);
    EXPECT_EQ(missing, 1);
    EXPECT_DOUBLE_EQ(ScheduleItem(untimedLine(path), 0).durationInSeconds(), 120);

    // A file that is not there: 0, the out values untouched.
    EXPECT_DOUBLE_EQ(scheduler->playlistDuration(folder + QStringLiteral("/none.xpls"), &loops, &missing), 0);
    // Both values are those of the previous measurement, which shows that a missing file writes
    // neither.
    EXPECT_FALSE(loops);
    EXPECT_EQ(missing, 1);
}

// A cued playlist that never goes on air must not stall the scheduler: the
// start under way ends with whatever shows the cue is dead, and later lines
// are played.
TEST_F(SchedulerTest, ACuedPlaylistThatNeverStartsDoesNotHoldBackTheSchedule)
{
    struct Case
    {
        const char *what;
        // Receives the fixture itself, so each row can post, tick or close in its own way; this is
        // why the fixture's members are public.
        std::function<void(SchedulerTest &)> action;
    };
    const Case cases[] = {
        {"the operator stops the playlist on air",
         [](SchedulerTest &t) { t.post(QStringLiteral("userDidStopAPlaylistUsedByTheScheduler"), t.line(0)); }},
        {"the playlist on air ends",
         [](SchedulerTest &t) { t.post(QStringLiteral("playlistDocumentDidEnd"), t.line(0)); }},
        {"the cued playlist is closed",
         [](SchedulerTest &t) { t.scheduler->documentWillClose(t.line(1)->playlistDocument().get()); }},
        {"the player closes",
         [](SchedulerTest &t) {
             // The player's state is not announced, so it takes a tick for the scheduler to see
             // that the player has closed.
             t.player.statusAnswer = KVREnginePlaybackStatusClosed;
             t.tickAt(at(10, 59, 41));
         }},
        // The playlist on air ended at 11:00; the player had 10 s to take the cue.
        {"it is overdue", [](SchedulerTest &t) { t.tickAt(at(11, 0, 10)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dropScheduler();
        // The documents are closed after the scheduler has gone, so that it does not react to
        // their closing and each row begins with none open.
        controller.closeAllDocuments();
        makeScheduler();
        // The player is shared by all rows, and the dead cue of the previous row would otherwise
        // still be set.
        player.setNextCuedPlaylistItem(nullptr);
        platform::Clock::setFixed(at(9, 59));
        // A timed hour at 10:00, ten minutes after it, and a timed hour at 11:05.
        enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes) + timedLine(at(11, 5), hour));
        putFirstLineOnAir();
        windowOf(line(0))->remainingPlaylistTimeAnswer = 20;
        tickAt(at(10, 59, 40));
        // The cue has been given and counts as a start under way. This is the state each action
        // has to bring to an end.
        ASSERT_TRUE(scheduler->isStartingAnItem());

        c.action(*this);
        EXPECT_FALSE(scheduler->isStartingAnItem());

        // The pending start is over, so the timed line at 11:05 opens at its usual 30 s ahead.
        tickAt(at(11, 4, 30));
        ASSERT_TRUE(line(2)->isOpen());
        tickAt(at(11, 5));
        EXPECT_EQ(windowOf(line(2))->recorder.count(QStringLiteral("startPlaybackAtPlaylistPosition")), 1);
    }
}

TEST_F(SchedulerTest, ACueUnderWayDoesNotHoldBackATimedLine)
{
    platform::Clock::setFixed(at(9, 59));
    // The hour ends at 11:00; a timed line follows at 11:00:05.
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes) + timedLine(at(11, 0, 5), hour));
    putFirstLineOnAir();
    windowOf(line(0))->remainingPlaylistTimeAnswer = 20;
    // One tick does two things: 20 s are left, so the untimed line is cued, and 11:00:05 is 25 s
    // away, so the timed line is opened as well.
    tickAt(at(10, 59, 40));
    ASSERT_TRUE(scheduler->isStartingAnItem());
    ASSERT_TRUE(player.nextCuedPlaylistItem());
    ASSERT_TRUE(line(2)->isOpen());

    tickAt(at(11, 0, 5));
    // The timed start is made although the cue is still pending; a fixed time takes precedence
    // over a line that merely follows another.
    EXPECT_EQ(windowOf(line(2))->recorder.count(QStringLiteral("startPlaybackAtPlaylistPosition")), 1);
    post(QStringLiteral("playlistDocumentDidStart"), line(2));
    EXPECT_EQ(scheduler->currentItem(), line(2));
    EXPECT_FALSE(scheduler->isStartingAnItem());
    // The untimed line that never played is taken back from the player.
    EXPECT_EQ(player.nextCuedPlaylistItem(), nullptr);
    ASSERT_FALSE(services.asRunLines.isEmpty());
    EXPECT_EQ(services.asRunLines.last().text, QStringLiteral("SCHEDULED START"));
    // The entry is flagged as a problem in this case, where the timed line displaced one that was
    // due to play before it.
    EXPECT_TRUE(services.asRunLines.last().isProblem);
}

TEST_F(SchedulerTest, AnOperatorStopReleasesThePlaylistFromTheScheduler)
{
    platform::Clock::setFixed(at(9, 59));
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes));
    putFirstLineOnAir();
    post(QStringLiteral("userDidStopAPlaylistUsedByTheScheduler"), line(0));
    // The document stays open but is no longer marked as the scheduler's, so the operator's stop
    // leaves the playlist to the operator.
    EXPECT_FALSE(line(0)->playlistDocument()->isUsedByTheScheduler());
    EXPECT_TRUE(shown.messages().contains(QStringLiteral("Hour Scheduler: the playlist was stopped manually.")));
}

TEST_F(SchedulerTest, ATimedLineThatFailsToStartIsRetriedOnceASecondAndShownOnce)
{
    platform::Clock::setFixed(at(9, 59));
    enable(timedLine(at(10, 0), hour));
    tickAt(at(9, 59, 30));
    const auto window = windowOf(line(0));
    ASSERT_TRUE(window);
    // The window now refuses to play, which imitates a start that fails at once and not one that
    // stays pending.
    window->playAnswer = false;
    const auto attempts = [&] { return window->recorder.count(QStringLiteral("startPlaybackAtPlaylistPosition")); };

    tickAt(at(10, 0));
    EXPECT_EQ(attempts(), 1);
    // A refused start is not under way, otherwise it would bar the next attempt.
    EXPECT_FALSE(scheduler->isStartingAnItem());
    // Nineteen ticks from 50 to 950 ms after the failure. Without a pause between attempts, each
    // of them would try again.
    for (int tick = 1; tick < 20; ++tick)
        tickAt(at(10, 0).addMSecs(tick * 50));
    EXPECT_EQ(attempts(), 1);
    tickAt(at(10, 0, 1));
    EXPECT_EQ(attempts(), 2);
    tickAt(at(10, 0, 1).addMSecs(50));
    EXPECT_EQ(attempts(), 2);

    window->playAnswer = true;
    tickAt(at(10, 0, 2));
    EXPECT_EQ(attempts(), 3);
    EXPECT_TRUE(scheduler->isStartingAnItem());
    // Two attempts failed, at 10:00:00 and 10:00:01, but the operator sees the message once.
    EXPECT_EQ(shown.messages().count(QStringLiteral("Hour Scheduler: the playlist failed to start.")), 1);
}

TEST_F(SchedulerTest, APlaylistWhoseWindowClosesBeforeItsStartIsOpenedAgain)
{
    platform::Clock::setFixed(at(9, 59));
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes));

    // A timed line: its window closed after it opened, before its time.
    tickAt(at(9, 59, 30));
    const auto closedTimed = line(0)->playlistDocument();
    ASSERT_TRUE(closedTimed);
    // The scheduler is told before the document closes and must forget it, so that the line counts
    // as closed and can be opened again.
    scheduler->documentWillClose(closedTimed.get());
    closedTimed->close();
    EXPECT_FALSE(line(0)->isOpen());
    tickAt(at(9, 59, 45));
    ASSERT_TRUE(line(0)->playlistDocument());
    // A new document is required: the closed one cannot be put on air again.
    EXPECT_NE(line(0)->playlistDocument(), closedTimed);
    tickAt(at(10, 0));
    EXPECT_EQ(windowOf(line(0))->recorder.count(QStringLiteral("startPlaybackAtPlaylistPosition")), 1);
    post(QStringLiteral("playlistDocumentDidStart"), line(0));
    ASSERT_EQ(scheduler->currentItem(), line(0));

    // The untimed line behind it: closed between its opening and its cue.
    player.statusAnswer = KVREnginePlaybackStatusPlaying;
    const auto onAir = windowOf(line(0));
    onAir->remainingPlaylistTimeAnswer = 30;
    tickAt(at(10, 59, 30));
    const auto closedNext = line(1)->playlistDocument();
    ASSERT_TRUE(closedNext);
    scheduler->documentWillClose(closedNext.get());
    closedNext->close();
    onAir->remainingPlaylistTimeAnswer = 20;
    // The opening at 30 s has been undone, so this tick has to open the playlist again and cue it
    // in one go.
    tickAt(at(10, 59, 40));
    ASSERT_TRUE(line(1)->playlistDocument());
    EXPECT_NE(line(1)->playlistDocument(), closedNext);
    ASSERT_TRUE(player.nextCuedPlaylistItem());
    EXPECT_EQ(player.nextCuedPlaylistItem(), line(1)->playlistDocument()->firstValidItem());
}

TEST_F(SchedulerTest, ThePlayersRequestTakesTheDocumentATickOpenedBeforeTheAnswer)
{
    platform::Clock::setFixed(at(9, 59));
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes));
    putFirstLineOnAir();

    ASSERT_TRUE(scheduler->startSearchingForNextPlaylistItem(&player));
    // A tick comes before the answer is made on the main queue, and opens
    // and cues the next line itself.
    windowOf(line(0))->remainingPlaylistTimeAnswer = 20;
    // The tick is called directly, before the event loop runs, so the answer queued by the request
    // is still waiting.
    tickAt(at(10, 59, 40));
    const auto opened = line(1)->playlistDocument();
    ASSERT_TRUE(opened);

    ASSERT_TRUE(spinUntil([&] { return player.recorder.count(QStringLiteral("schedulerFoundNextPlaylistItem")) == 1; }));
    EXPECT_EQ(line(1)->playlistDocument(), opened);
    // Two documents and not three: the answer found the playlist already open and did not open a
    // second copy.
    EXPECT_EQ(controller.documents().size(), 2); // the line on air's and the next one's
    const auto answer = player.recorder.calls().last().arguments.value(0).value<std::shared_ptr<PlaylistItem>>();
    EXPECT_EQ(answer, opened->firstValidItem());
    // The cue and the answer name the same item, so the player is not given two different ones for
    // the same line.
    EXPECT_EQ(player.nextCuedPlaylistItem(), opened->firstValidItem());
}

// A line that cannot be put on air must not keep the lines after it off the
// air: the next timed line still opens and starts at its time.
TEST_F(SchedulerTest, ALineThatCannotGoOnAirDoesNotHoldBackTheNextTimedLine)
{
    // A timed line that fails to start at its time and keeps failing.
    platform::Clock::setFixed(at(9, 59));
    enable(timedLine(at(10, 0), hour) + untimedLine(tenMinutes) + timedLine(at(10, 30), tenMinutes));
    tickAt(at(9, 59, 30));
    // Refuses each start, so the retries go on until the next timed line is due.
    windowOf(line(0))->playAnswer = false;
    tickAt(at(10, 0));
    // At 31 s ahead the later line is not due, even though the first is still failing.
    tickAt(at(10, 29, 29));
    EXPECT_FALSE(line(2)->isOpen());
    tickAt(at(10, 29, 30));
    ASSERT_TRUE(line(2)->isOpen());
    EXPECT_EQ(scheduler->nextTimedItem(), line(2));
    tickAt(at(10, 30));
    EXPECT_EQ(windowOf(line(2))->recorder.count(QStringLiteral("startPlaybackAtPlaylistPosition")), 1);
    post(QStringLiteral("playlistDocumentDidStart"), line(2));
    EXPECT_EQ(scheduler->currentItem(), line(2));
    // The playlist that never went on air is closed.
    tickAt(at(10, 30, 1));
    EXPECT_FALSE(line(0)->isOpen());

    // A schedule started in the middle of a line that cannot be opened, or
    // whose window does not take the start.
    struct Case
    {
        const char *what;
        bool removePlaylist;
        bool windowPlays;
    };
    for (const Case &c : {Case{"its playlist cannot be opened", true, true},
                          Case{"its playlist fails to start", false, false}}) {
        SCOPED_TRACE(c.what);
        dropScheduler();
        controller.closeAllDocuments();
        makeScheduler();
        // Written anew in each round, since one of the rows deletes it.
        const QString first = writePlaylist(folder, QStringLiteral("First.xpls"), {{3600}});
        // Loaded at 9:00 while the playlist is still good, so that the line is valid and the
        // trouble begins when it is put on air.
        platform::Clock::setFixed(at(9, 0));
        enable(timedLine(at(10, 0), first) + timedLine(at(11, 0), tenMinutes));
        // Disabling keeps the loaded schedule, so enabling again at 10:01 starts it without
        // reading the file.
        scheduler->setIsEnabled(false);
        if (c.removePlaylist) {
            ASSERT_TRUE(QFile::remove(first));
        }
        // Stays in place just for the enabling at 10:01, when the window of the line in progress
        // would be made. The line at 11:00 needs a window that plays, so the usual factory returns
        // right after.
        PlaylistDocument::setWindowControllerFactory([plays = c.windowPlays] {
            auto window = std::make_shared<RecordingPlaylistWindowController>();
            window->playAnswer = plays;
            return window;
        });
        platform::Clock::setFixed(at(10, 1));
        scheduler->setIsEnabled(true); // the loaded schedule starts at once
        PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<RecordingPlaylistWindowController>(); });
        // The line in progress has failed, yet the one at 11:00 is awaited and the timer runs, so
        // the rest of the schedule is not given up.
        EXPECT_EQ(scheduler->nextTimedItem(), line(1));
        EXPECT_TRUE(scheduler->hasTimer());
        tickAt(at(10, 59, 30));
        EXPECT_TRUE(line(1)->isOpen());
        tickAt(at(11, 0));
        const auto window = windowOf(line(1));
        EXPECT_TRUE(window && window->recorder.count(QStringLiteral("startPlaybackAtPlaylistPosition")) == 1);
    }
}

} // namespace
