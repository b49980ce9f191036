// A graphics project's playback: the time the compositor advances in each
// status, the end report, the end behaviour, the fade-out, the derived
// values, loading and status texts, published items and the dictionaries a
// remote control reads.

#include "ConditionTestKinds.h"
#include "GraphicsTestSupport.h"
#include "TestSupport.h"

#include "KVRIOLib/Utilities/KVRTimeFormatter.h"
#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "platform/CallbackObserver.h"
#include "platform/UndoManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using ItemPtr = KVRCGProjectDocument::ItemPtr;
using ItemList = KVRCGProjectDocument::ItemList;
using vantelo::test::ConditionTestItem;

// Needs a live QCoreApplication: the instance is dereferenced without a check, and the thread it
// belongs to counts as the main one.
bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Every message with the thread it came on ("main" or "other").
struct MessageLog
{
    // The thread is looked up inside add, so the suffix names the thread that delivered the
    // callback, not the one that later reads the log. The lock lets a compositor thread write
    // while the main thread reads.
    void add(const QString &message)
    {
        std::lock_guard lock(mutex);
        lines.append(message + (onMainThread() ? QStringLiteral(" @main") : QStringLiteral(" @other")));
    }
    // Hands out the lines and empties the log under one lock, so a message from another thread
    // lands either in this result or in the next one. Tests call it with the result ignored to
    // drop the noise of their setup.
    QStringList take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    // Matches the start of a line because the thread suffix varies. So "status" counts the
    // playback delegate's "status 2" but not the "changed status=..." lines of the changes
    // delegate. The log keeps its lines.
    qsizetype count(const QString &prefix) const
    {
        std::lock_guard lock(mutex);
        qsizetype n = 0;
        for (const QString &line : lines)
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }
    mutable std::mutex mutex;
    QStringList lines;
};

class RecordingDelegate : public KVRCGProjectDelegate
{
public:
    explicit RecordingDelegate(MessageLog &log) : m_log(log) {}
    void CGProjectDocumentPlaybackStatusChangedTo(KVRCGProjectDocument &, int32_t status) override
    {
        m_log.add(QStringLiteral("status %1").arg(status));
    }
    void CGProjectDocumentLoadingStatusChangedTo(KVRCGProjectDocument &, uint64_t status) override
    {
        m_log.add(QStringLiteral("loading %1").arg(status));
    }
    void CGProjectDocumentStartConditionValueChangedTo(KVRCGProjectDocument &, bool met) override
    {
        m_log.add(QStringLiteral("start condition %1").arg(met));
    }
    void CGProjectDocumentStopConditionValueChangedTo(KVRCGProjectDocument &, bool met) override
    {
        m_log.add(QStringLiteral("stop condition %1").arg(met));
    }
    void CGProjectDocumentDidFinishedPlaying(KVRCGProjectDocument &) override { m_log.add(QStringLiteral("finished")); }
    void CGProjectDocumentContentDidChanged(KVRCGProjectDocument &) override { m_log.add(QStringLiteral("content")); }

private:
    MessageLog &m_log;
};

class RecordingChangesDelegate : public KVRCGProjectChangesDelegate
{
public:
    explicit RecordingChangesDelegate(MessageLog &log) : m_log(log) {}
    void projectDidChange(KVRCGProjectDocument &, const QVariantMap &changes) override
    {
        // Writes one line per changed key. A QVariantMap iterates in key order, so a change of
        // several keys logs them sorted by key.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            m_log.add(QStringLiteral("changed %1=%2").arg(it.key(), it.value().toString()));
    }
    void projectDidChangeForPublishedItem(KVRCGProjectDocument &, const QVariantMap &changes,
                                          const std::shared_ptr<KVRCGItem> &item) override
    {
        // The name is read when the message arrives, so a renamed item appears here under its new
        // name.
        m_log.add(QStringLiteral("published change %1 %2").arg(item->displayName(), changes.keys().join(',')));
    }
    void projectDidAddPublishedItem(KVRCGProjectDocument &, const std::shared_ptr<KVRCGItem> &item) override
    {
        m_log.add(QStringLiteral("added %1").arg(item->displayName()));
    }
    void projectDidRemovePublishedItem(KVRCGProjectDocument &, const std::shared_ptr<KVRCGItem> &item) override
    {
        m_log.add(QStringLiteral("removed %1").arg(item->displayName()));
    }
    void projectDidRevert(KVRCGProjectDocument &) override { m_log.add(QStringLiteral("reverted")); }
    void projectWillDealloc(KVRCGProjectDocument *) override { m_log.add(QStringLiteral("dealloc")); }

private:
    MessageLog &m_log;
};

// Runs the main queue until what was queued so far has run.
void drainMainQueue()
{
    vantelo::test::spinFor(std::chrono::milliseconds(30));
}

// Gives a test a new project whose two delegates write into one shared log, so the order of
// messages across both interfaces can be compared. The delegates are handed over as plain pointers
// to fixture members and are detached again in TearDown.
class ProjectPlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        document = std::make_shared<KVRCGProjectDocument>();
        document->setDelegate(&delegate);
        document->setProjectChangesDelegate(&changes);
    }
    void TearDown() override
    {
        // Drains before detaching, so that notifications still queued from the test body run while
        // the delegates are attached and alive.
        drainMainQueue();
        document->setDelegate(nullptr);
        document->setProjectChangesDelegate(nullptr);
    }

    // Declared first because both delegates bind a reference to it in their initialisers. Members
    // are destroyed in reverse order, so the fixture gives up its document before the delegates,
    // and the delegates before the log.
    MessageLog log;
    RecordingDelegate delegate{log};
    RecordingChangesDelegate changes{log};
    std::shared_ptr<KVRCGProjectDocument> document;
};

TEST_F(ProjectPlaybackTest, TheCompositorMovesTheTimeExceptWhileWaitingOrPausedAndAlwaysMovesTheStamp)
{
    struct Case
    {
        int32_t status;
        bool moves;
    };
    // In statuses 1 and 3 the time must stand still; in the other five it follows the compositor.
    const Case cases[] = {{0, true}, {1, false}, {2, true}, {3, false}, {4, true}, {5, true}, {6, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        auto project = std::make_shared<KVRCGProjectDocument>();
        // The status is set before the stamp because a change to 0 or 1 resets time and stamp, as
        // the next test shows. The other way round, the 10.0 could be lost.
        project->setPlaybackStatus(c.status);
        project->setStartTime(10.0); // the stamp
        // Setting the stamp must not move the project's own time; the two are separate values.
        EXPECT_EQ(project->currentTime(), 0.0);
        project->setCurrentTime(2.0);
        // The step is the compositor time minus the stamp: 10.5 - 10.0 = 0.5, which takes a moving
        // project from 2.0 to 2.5.
        project->updateCurrentTimeForTime(10.5, false);
        EXPECT_EQ(project->currentTime(), c.moves ? 2.5 : 2.0);
        // The stamp moved in every status: the next step is 0.5 again.
        project->updateCurrentTimeForTime(11.0, false);
        EXPECT_EQ(project->currentTime(), c.moves ? 3.0 : 2.0);
    }
}

TEST_F(ProjectPlaybackTest, ResumingDoesNotJumpAndStoppingResetsTimeAndStamp)
{
    document->setPlaybackStatus(2);
    document->setStartTime(10.0);
    document->updateCurrentTimeForTime(11.0, false);
    EXPECT_EQ(document->currentTime(), 1.0);
    document->setPlaybackStatus(3);
    // The time stays at 1.0 here but the stamp goes to 15.0. The next step is then 15.5 - 15.0 =
    // 0.5 and gives 1.5; with the stamp left at 11.0 it would jump to 5.5.
    document->updateCurrentTimeForTime(15.0, false); // paused four seconds
    document->setPlaybackStatus(2);
    document->updateCurrentTimeForTime(15.5, false);
    EXPECT_EQ(document->currentTime(), 1.5);

    // Both ways of leaving playback, to 0 and to 1, must reset. The project is moved to a stamp of
    // 20.0 first, so that a stamp left behind would show up.
    for (const int32_t status : {0, 1}) {
        SCOPED_TRACE(status);
        document->setPlaybackStatus(2);
        document->updateCurrentTimeForTime(20.0, false);
        document->setPlaybackStatus(status);
        EXPECT_EQ(document->currentTime(), 0.0);
        // Stamp 0: a stopped project moves by the whole compositor time.
        document->setPlaybackStatus(0);
        // 3.0 - 0 = 3.0. With the old stamp of 20.0 the time would come out at -17. The status had
        // to go back to 0 first, since in status 1 the time does not move.
        document->updateCurrentTimeForTime(3.0, false);
        EXPECT_EQ(document->currentTime(), 3.0);
    }
    // The same status again tells nobody.
    log.take();
    document->setPlaybackStatus(0);
    EXPECT_EQ(log.count(QStringLiteral("status")), 0);
}

// The end is passed only when the time is greater than the duration: 6.0 of 6.0 is silent, while
// 6.04 and 6.08 report once each. Reports therefore repeat, and a receiver has to cope with more
// than one.
TEST_F(ProjectPlaybackTest, PastTheEndEveryTimeChangeReportsOnTheCompositorsThreadWhilePlaying)
{
    document->setPlaybackStatus(2);
    document->setStartTime(0.0);
    document->setDuration(6.0);
    log.take();
    // The main thread waits in join and runs no queued work meanwhile, so a report marked "@other"
    // must have been a direct call from the compositor's thread.
    std::thread compositor([&] {
        document->updateCurrentTimeForTime(6.0, false);
        EXPECT_EQ(log.count(QStringLiteral("finished")), 0) << "at the duration it is not finished";
        document->updateCurrentTimeForTime(6.04, false);
        document->updateCurrentTimeForTime(6.08, false);
    });
    compositor.join();
    QStringList finished;
    // Keeps only the end reports, since time changes may put other messages into the same log.
    for (const QString &line : log.take()) {
        if (line.startsWith(QStringLiteral("finished")))
            finished.append(line);
    }
    EXPECT_EQ(finished, (QStringList{QStringLiteral("finished @other"), QStringLiteral("finished @other")}));

    // In status 4 the time still advances, to 7.0, and lies past the duration, yet no report may
    // come. The log was emptied by the take above, so the count starts at zero.
    document->setPlaybackStatus(4);
    document->updateCurrentTimeForTime(7.0, false);
    EXPECT_EQ(log.count(QStringLiteral("finished")), 0) << "holding the last frame reports nothing";
}

TEST_F(ProjectPlaybackTest, ElapsedFollowsOnTheMainQueueWithTheValueOfThatMoment)
{
    document->setPlaybackStatus(2);
    document->setStartTime(0.0);
    document->setDuration(100.0);
    // Lets the reports caused by status and duration run, then drops them, so that only the two
    // time changes below are left to compare.
    drainMainQueue();
    log.take();
    document->updateCurrentTimeForTime(1.0, false);
    document->updateCurrentTimeForTime(2.0, false);
    // The current time has already reached 2.0 here, but elapsed changes only when the main queue
    // runs. Both updates are made without running the queue in between.
    EXPECT_EQ(document->elapsed(), 0.0) << "not yet published";
    drainMainQueue();
    EXPECT_EQ(document->elapsed(), 2.0);
    // Both queued reports read the time as it was when they ran.
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("changed elapsed=2 @main"),
                                       QStringLiteral("changed elapsed=2 @main")}));
}

// Replaces the start of playback with a note of the ready flag at that moment. The override does
// not call the base class, so the test sees the call without the base's start running.
class CountingMovieItem : public KVRCGMovieItem
{
public:
    explicit CountingMovieItem(ConstructionKey key) : KVRCGMovieItem(key) {}
    void startPlayback() override
    {
        // The test sets the flag to true before the end is handled. "start after stop" therefore
        // shows that the flag was cleared before the start, which is the order a restart has to
        // keep.
        calls.append(isReadyForPlayback() ? QStringLiteral("start after ready")
                                          : QStringLiteral("start after stop"));
    }
    QStringList calls;
};

TEST_F(ProjectPlaybackTest, TheEndLoopsStopsOrWaitsByBehaviourAndStartCondition)
{
    const auto ticker = ConditionTestItem::make(QStringLiteral("Ticker"));
    // The condition watches the ticker's isLive, which the cases below switch through their
    // running field.
    const auto running = KVRCondition::create(ticker, QStringLiteral("isLive"), 1, QStringLiteral("Running"));
    ticker->offer({running}, {});
    struct Case
    {
        const char *what;
        uint64_t endBehavior;
        bool selectRunning;
        bool running;
        // Read directly after handleProjectEnd, and statusLater after the main queue has run. At
        // once it is 2 in all four cases, because the change to stopped (0) or waiting (1) is
        // queued.
        int32_t statusAtOnce;
        int32_t statusLater;
        bool restarted;
    };
    const Case cases[] = {
        {"loop", 1, false, false, 2, 2, true},
        {"no loop, no condition", 0, false, false, 2, 0, false},
        {"no loop, condition not met", 0, true, false, 2, 1, false},
        {"no loop, condition met", 0, true, true, 2, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto project = std::make_shared<KVRCGProjectDocument>();
        auto movie = KVRCGItem::create<CountingMovieItem>();
        project->insertItems({movie, ticker}, 0);
        ticker->setIsLive(c.running);
        project->setEndBehavior(c.endBehavior);
        if (c.selectRunning)
            project->setSelectedStartCondition(running);
        project->setPlaybackStatus(2);
        // A time other than zero makes a restart visible: it goes to 0.0 at once, while a project
        // that will stop or wait still shows 12.0.
        project->setCurrentTime(12.0);
        movie->setIsReadyForPlayback(true);

        // The ticker is shared by the cases and its counter goes on counting, so only the
        // difference is compared.
        const int resetsBefore = ticker->tickerResets.load();
        project->handleProjectEnd();
        EXPECT_EQ(ticker->tickerResets.load() - resetsBefore, c.restarted ? 1 : 0);
        EXPECT_EQ(project->playbackStatus(), c.statusAtOnce);
        EXPECT_EQ(project->currentTime(), c.restarted ? 0.0 : 12.0);
        EXPECT_EQ(movie->calls, c.restarted ? QStringList{QStringLiteral("start after stop")} : QStringList{});
        drainMainQueue();
        EXPECT_EQ(project->playbackStatus(), c.statusLater);
        // Zero in every case, by two ways: a restart has already set it, and the queued change to
        // 0 or 1 resets it. No compositor runs here to advance it again.
        EXPECT_EQ(project->currentTime(), 0.0);
        // The ticker outlives the project of this case, so it is taken out before the next case
        // inserts it into another one.
        project->removeItems({ticker});
    }
}

// At time 4.0 the hold is what has already been held plus the delay. For a that is 4 - 0 - 1 + 2 =
// 5, ending at 0 + 1 + 5 + 1.5 = 7.5. For b, 4 - 3 - 2 + 0 = -1 becomes 0, so it completes its in
// transition and ends at 3 + 2 + 0 + 1 = 6. The later end, 7.5, becomes the duration.
TEST_F(ProjectPlaybackTest, FadingOutHoldsEachItemUntilItsDelayAndEndsWithTheLastOne)
{
    auto item = [](double begin, double in, double delay, double out) {
        auto shape = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 40, 30));
        shape->setStayForever(true);
        shape->setBeginTime(begin);
        shape->inAnimation()->setDuration(in);
        shape->outAnimation()->setDuration(out);
        shape->setStayForeverDelay(delay);
        return shape;
    };
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop);
        auto project = std::make_shared<KVRCGProjectDocument>();
        const auto a = item(0, 1, 2, 1.5);
        const auto b = item(3, 2, 0, 1);
        project->insertItems({a, b}, 0);
        project->undoManager().checkpoint();
        a->setHoldDuration(4.0); // a timing change: the duration is computed
        ASSERT_TRUE(project->stayForever());
        project->setPlaybackStatus(2);
        project->setCurrentTime(4.0);

        project->fadeOut(stop);
        EXPECT_EQ(project->playbackStatus(), 6);
        // The status is 6 during the fade either way; the flag passed to fadeOut shows only in the
        // requested status.
        EXPECT_EQ(project->requestedPlaybackStatus(), stop ? 0 : 2);
        EXPECT_EQ(a->projectStoppingHoldDuration(), 5.0);
        EXPECT_EQ(a->endOfOutTransition(), 7.5);
        EXPECT_EQ(b->projectStoppingHoldDuration(), 0.0);
        EXPECT_EQ(b->endOfOutTransition(), 6.0);
        EXPECT_EQ(project->duration(), 7.5);
        // The fade gives the project a finite duration, so it no longer counts as staying forever.
        EXPECT_FALSE(project->stayForever());
    }

    // The end arrives after the last out transition.
    document->insertItems({item(0, 1, 2, 1.5)}, 0);
    document->undoManager().checkpoint();
    document->items().first()->setHoldDuration(3.0);
    document->setPlaybackStatus(2);
    document->setCurrentTime(4.0);
    document->fadeOut(true);
    log.take();
    // Same numbers as item a above, so the duration is 7.5. Reaching it exactly is not the end,
    // but 7.52 is, and the report also comes in status 6.
    document->setCurrentTime(7.5, false);
    EXPECT_EQ(log.count(QStringLiteral("finished")), 0);
    document->setCurrentTime(7.52, false);
    EXPECT_EQ(log.count(QStringLiteral("finished")), 1);

    // A project that does not stay forever finishes at its next time change.
    auto finite = std::make_shared<KVRCGProjectDocument>();
    auto shape = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 40, 30));
    shape->setStayForever(false);
    finite->addItem(shape);
    finite->setDuration(10.0);
    finite->setPlaybackStatus(2);
    finite->fadeOut(true);
    // The duration drops from 10 to 0 while the time is still 0, so the first step to a positive
    // time is past the end.
    EXPECT_EQ(finite->duration(), 0.0);
}

TEST_F(ProjectPlaybackTest, DerivedValuesFollowTimeAndDurationAndTheirObserversAreTold)
{
    QStringList told;
    // Only the key path is recorded, in the order of the calls, so the comparisons below also fix
    // the order in which observers are told.
    platform::CallbackObserver observer([&](const QString &keyPath, platform::Observable &,
                                            const platform::ObservedChange &, const void *) { told.append(keyPath); });
    const QStringList keys{QStringLiteral("canPlay"), QStringLiteral("remainingTime"), QStringLiteral("stayForever")};
    for (const QString &key : keys)
        document->addObserver(observer, key);

    document->setDuration(8.0);
    EXPECT_EQ(told, (QStringList{QStringLiteral("remainingTime"), QStringLiteral("stayForever")}));
    told.clear();
    document->setPlaybackStatus(2);
    EXPECT_EQ(told, (QStringList{QStringLiteral("canPlay")}));
    EXPECT_FALSE(document->canPlay());
    EXPECT_TRUE(document->canPause());
    EXPECT_TRUE(document->canStop());
    document->setCanPlay(true);
    // canPlay follows from the status, so setting it to true while playing has no effect.
    EXPECT_FALSE(document->canPlay());

    document->setCurrentTime(19.0);
    // A time past the duration wraps round: 19 is two rounds of 8 plus 3, which leaves 8 - 3 = 5.
    EXPECT_EQ(document->remainingTime(), 5.0);
    // The fraction is limited to 0 to 1 before it is turned into a time: 1.2 gives the full 8.0
    // and -0.5 gives 0.0.
    document->setElapsedInPercent(1.2);
    EXPECT_EQ(document->currentTime(), 8.0);
    document->setElapsedInPercent(-0.5);
    EXPECT_EQ(document->currentTime(), 0.0);
    document->setCurrentTime(2.0);
    EXPECT_EQ(document->elapsedInPercent(), 0.25);
    told.clear();
    drainMainQueue(); // the published elapsed changes the remaining time
    EXPECT_TRUE(told.contains(QStringLiteral("remainingTime")));

    document->setDuration(0);
    // With no duration there is nothing to divide by, so both values are 0 although the current
    // time is still 2.0.
    EXPECT_EQ(document->elapsedInPercent(), 0.0);
    EXPECT_EQ(document->remainingTime(), 0.0);
    document->setDuration(KVRCGProjectDocument::kStayForeverDuration);
    EXPECT_TRUE(document->stayForever());
    EXPECT_EQ(document->elapsedInPercent(), 0.0);
    // The document outlives the observer and the list it writes to, both locals of this test, so
    // they are unregistered before they go away.
    for (const QString &key : keys)
        document->removeObserver(observer, key);
}

TEST_F(ProjectPlaybackTest, TheStatusTextShowsLoadingThenPlayingAndTheDelegateHearsEachLoadingChangeOnce)
{
    const auto a = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 40, 30));
    const auto b = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 40, 30));
    ASSERT_FALSE(a->isReadyForPlayback());
    document->insertItems({a, b}, 0);
    EXPECT_EQ(document->notReadyForPlaybackItems().size(), 2);
    drainMainQueue();
    log.take();

    a->setIsReadyForPlayback(true); // b is still loading
    // loadingStatus answers directly, without the main queue, whereas the status text is read only
    // after a drain. One ready item of two gives 1; the second makes it 2.
    EXPECT_EQ(document->loadingStatus(), 1u);
    drainMainQueue();
    EXPECT_EQ(document->statusString(), QStringLiteral("Loading"));
    b->setIsReadyForPlayback(true);
    EXPECT_EQ(document->loadingStatus(), 2u);
    document->setPlaybackStatus(2);
    drainMainQueue();
    EXPECT_EQ(document->statusString(), QStringLiteral("Playing"));
    document->setPlaybackStatus(3);
    drainMainQueue();
    EXPECT_EQ(document->statusString(), QStringLiteral(""));

    // Taken once into a local, since take empties the log and both the loading lines and the text
    // changes are checked from it.
    const QStringList lines = log.take();
    QStringList loading;
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("loading")))
            loading.append(line);
    }
    EXPECT_EQ(loading, (QStringList{QStringLiteral("loading 1 @main"), QStringLiteral("loading 2 @main")}));
    // The remote control hears every new text, on the main queue.
    EXPECT_TRUE(lines.contains(QStringLiteral("changed status=Loading @main")));
    EXPECT_TRUE(lines.contains(QStringLiteral("changed status=Playing @main")));
    EXPECT_EQ(KVRCGProjectDocument::stringFromLoadingStatus(2), QStringLiteral("Loaded"));
    EXPECT_EQ(KVRCGProjectDocument::stringFromLoadingStatus(7), QStringLiteral(""));
}

// A kind that can be published and tells its name to a remote control.
class PublishableShape : public KVRShapeItem
{
public:
    explicit PublishableShape(ConstructionKey key) : KVRShapeItem(key) {}
    bool isPublishable() const override { return true; }
    // The display name is the only published key here, so renaming the item is what produces a
    // "published change" line.
    QStringList publishedKeys() const override { return {KVRCGItem::kDisplayNameKey}; }
};

std::shared_ptr<PublishableShape> publishable(const QString &name)
{
    auto item = KVRCGItem::createWithFrame<PublishableShape>(QRectF(0, 0, 40, 30));
    // Named before it enters a project, so that the setup itself causes no change message.
    item->setDisplayName(name);
    return item;
}

TEST_F(ProjectPlaybackTest, PublishedItemsEnterAndLeaveTheTableAndTheirKeysAreTold)
{
    const auto score = publishable(QStringLiteral("Score"));
    vantelo::test::StderrCapture console;
    document->addPublishedItem(score);
    document->addPublishedItem(score);
    // The second add of the same item leaves one entry in the table, but the delegate and the
    // console are told both times.
    EXPECT_EQ(document->publishedItems().size(), 1);
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("added Score @main"), QStringLiteral("added Score @main")}));
    EXPECT_EQ(console.count(QStringLiteral("Published Item Now")), 2);
    // A null item is ignored without a message.
    document->addPublishedItem(nullptr);
    EXPECT_TRUE(log.take().isEmpty());
    document->removePublishedItem(score);
    log.take();

    // Inserted published, then removed.
    const auto clock = publishable(QStringLiteral("Clock"));
    // The flag is set while the item is in no project. Adding it to the document then publishes
    // it, and removing it withdraws it, with no call to the publish methods here.
    clock->setIsPublished(true);
    document->addItem(clock);
    document->removeItems({clock});
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("added Clock @main"), QStringLiteral("removed Clock @main")}));

    // Toggling publishes and withdraws; a published key is told while published.
    document->undoManager().checkpoint();
    const auto title = publishable(QStringLiteral("Title"));
    document->addItem(title);
    document->undoManager().checkpoint();
    title->setIsPublished(true);
    EXPECT_EQ(document->publishedItemWithUniqueID(title->uniqueID()), title);
    // Index 0 is the title because score and clock have left the table. An index past the end
    // gives null.
    EXPECT_EQ(document->publishedItemWithIndex(0), title);
    EXPECT_EQ(document->publishedItemWithIndex(1), nullptr);
    // Renamed once while published and once after being withdrawn. Only the first is told, and the
    // removal already carries the new name "Headline".
    title->setDisplayName(QStringLiteral("Headline"));
    title->setIsPublished(false);
    title->setDisplayName(QStringLiteral("Unseen"));
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("added Title @main"),
                                       QStringLiteral("published change Headline displayName @main"),
                                       QStringLiteral("removed Headline @main")}));
    EXPECT_TRUE(document->publishedItems().isEmpty());
    EXPECT_EQ(document->publishedItemWithUniqueID(QString()), nullptr);

    // A kind that cannot be published never enters.
    const auto plain = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 40, 30));
    document->addItem(plain);
    document->undoManager().checkpoint();
    plain->setIsPublished(true);
    EXPECT_TRUE(document->publishedItems().isEmpty());
}

TEST_F(ProjectPlaybackTest, DictionariesShowNoEndForAProjectThatStaysAndLoopingIsNeverSwitchedOffByTheCache)
{
    document->setDuration(KVRCGProjectDocument::kStayForeverDuration);
    const QVariantMap shown = document->dictionaryRepresentation();
    // An endless project has no usable number for its end, so duration and remaining are both
    // given as -1. The formatted text is still made from the real constant.
    EXPECT_EQ(shown.value(QStringLiteral("duration")).toDouble(), -1.0);
    EXPECT_EQ(shown.value(QStringLiteral("remaining")).toDouble(), -1.0);
    EXPECT_EQ(shown.value(QStringLiteral("formattedDuration")).toString(),
              KVRTimeFormatter::sharedTimeFormatter().stringForObjectValue(KVRCGProjectDocument::kStayForeverDuration));
    EXPECT_EQ(shown.value(QStringLiteral("path")).toString(), QStringLiteral("Unsaved Document"));
    for (const char *key : {"displayName", "displayMode", "width", "height", "framesPerSeconds", "uniqueID"})
        EXPECT_TRUE(shown.contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(shown.value(QStringLiteral("width")).toInt(), document->displayMode()->width());

    document->setDisplayMode(nullptr);
    const QVariantMap formatless = document->dictionaryRepresentation();
    // Without a display mode these keys are left out altogether, displayName included, so a reader
    // must test for them and not expect zeros.
    for (const char *key : {"displayName", "displayMode", "width", "height", "framesPerSeconds"})
        EXPECT_FALSE(formatless.contains(QString::fromLatin1(key))) << key;

    document->setIsLoopEnabled(true);
    const QVariantMap cache = document->cacheDictionaryRepresentation();
    // A QVariantMap returns its keys sorted, which is why the expected list is alphabetical.
    EXPECT_EQ(cache.keys(), (QStringList{QStringLiteral("elapsed"), QStringLiteral("loop"), QStringLiteral("path"),
                                         QStringLiteral("status")}));
    EXPECT_EQ(cache.value(QStringLiteral("loop")), QVariant(1));
    document->applyCacheDictionary({{QStringLiteral("loop"), false}});
    // A false value in the cache leaves looping on. It takes the setter below to switch it off,
    // after which the value 1 from the cache switches it on again.
    EXPECT_TRUE(document->isLoopEnabled());
    document->setIsLoopEnabled(false);
    document->applyCacheDictionary({{QStringLiteral("loop"), 1}});
    EXPECT_TRUE(document->isLoopEnabled());
    EXPECT_TRUE(document->validateUserInterfaceItem(QStringLiteral("saveDocument:")));
}

// Revert needs both an unsaved change and a file. The test adds the change first, then the file,
// and at last clears the change while the file stays, so each condition is seen missing once. Save
// does not depend on either.
TEST_F(ProjectPlaybackTest, MenuCommandsAreOfferedPerCommand)
{
    // Unchanged and never saved: save is still offered, revert is not.
    const auto answers = [&] {
        QStringList offered;
        for (const char *action : {"saveDocument:", "saveDocumentAs:", "revertDocumentToSaved:", "performClose:",
                                   "printDocument:", "runPageLayout:", "bogus:"}) {
            // Asked afresh on each call of the lambda, so the answers follow the document's
            // present state. The unknown "bogus:" and the two printing commands must be refused.
            if (document->validateUserInterfaceItem(QLatin1String(action)))
                offered.append(QLatin1String(action));
        }
        return offered;
    };
    EXPECT_EQ(answers(), (QStringList{"saveDocument:", "saveDocumentAs:", "performClose:"}));
    document->updateChangeCount(platform::Document::ChangeType::Done);
    EXPECT_EQ(answers(), (QStringList{"saveDocument:", "saveDocumentAs:", "performClose:"}))
        << "no file to revert to";
    document->setFileURL(QUrl::fromLocalFile(QStringLiteral("/tmp/Show.kvrcg")));
    EXPECT_EQ(answers(),
              (QStringList{"saveDocument:", "saveDocumentAs:", "revertDocumentToSaved:", "performClose:"}));
    document->updateChangeCount(platform::Document::ChangeType::Cleared);
    EXPECT_FALSE(document->validateUserInterfaceItem(QStringLiteral("revertDocumentToSaved:")));
}

// Checks that reading and pausing from the main thread go together with time updates from another
// thread. How the two interleave differs from run to run, so only bounds are checked, not exact
// times. The 40 frames reach 0.8 at most, far below the duration of 30, so the end plays no part.
TEST_F(ProjectPlaybackTest, TheCompositorAdvancesAt50HzWhileTheMainThreadReadsAndChangesTheStatus)
{
    document->setDuration(30.0);
    document->setPlaybackStatus(2);
    std::atomic<bool> done{false};
    std::thread compositor([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 1; frame <= 40; ++frame) {
            document->updateCurrentTimeForTime(frame * 0.02, frame % 5 == 0);
            // Waits for a moment counted from the start, not for 20 ms after the last frame, so
            // the time spent in an update does not add up and slow the rate.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * frame));
        }
        // Set last, so the main loop goes on reading and switching until the final frame is
        // through.
        done = true;
    });
    int round = 0;
    while (!done.load()) {
        EXPECT_GE(document->elapsed(), 0.0);
        EXPECT_GE(document->currentTime(), 0.0);
        EXPECT_GE(document->remainingTime(), 0.0);
        // Odd rounds pause with 3 and even rounds play with 2, so updates meet both statuses and
        // the changes between them.
        document->setPlaybackStatus(++round % 2 ? 3 : 2);
        // Runs the queued elapsed reports during the test. The limit of 5 ms keeps the loop coming
        // back to its reads and status changes.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    compositor.join();
    drainMainQueue();
    // Guards against an empty pass: the compositor must not have finished before the main thread
    // got one round in.
    EXPECT_GT(round, 0);
}

} // namespace
