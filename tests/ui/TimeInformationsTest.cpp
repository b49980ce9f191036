/*
 * Checks the numbers TimeInformations derives from the player's position and items, and when it
 * publishes them. The fixture puts a recording player into the application services and fixes the
 * clock; each update then reads both, builds a map and notifies observers. Most tests call
 * updateTimeInformation directly, while the timer test spins the event loop to let real ticks come
 * in. The last test covers the static factories, which are shared state and have to be cleared
 * again.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Clock.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "ui/TimeInformationWindowControllerInterface.h"
#include "ui/TimeInformations.h"

#include <QElapsedTimer>
#include <QTimeZone>

using vantelo::test::RecordingApplicationDelegateServices;
using vantelo::test::RecordingPlaybackController;

namespace {

// All times are in seconds. relativeStart is the item's offset within the playlist, and untilStop
// is counted from the item's start, so both combine with the position inside the clip.
std::shared_ptr<PlaylistItem> makeItem(const QString &name, double duration, double relativeStart,
                                       double untilStop)
{
    auto item = std::make_shared<PlaylistItem>();
    item->setDisplayName(name);
    item->setDurationInSeconds(duration);
    item->setRelativeStartTimeInSeconds(relativeStart);
    item->setTimeUntilNextStopOrEndOfPlaylist(untilStop);
    return item;
}

class TimeInformationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 10:20:30.250 local time.
        platform::Clock::setFixed(QDateTime(QDate(2026, 6, 10), QTime(10, 20, 30, 250)));
        // TimeInformations is constructed without a player in these tests, so the services are its
        // only way to reach this one.
        services.setVideoPlayer(&player);
    }
    // The clock is static and outlives the fixture, so a fixed time left in place would carry over
    // into later tests.
    void TearDown() override { platform::Clock::setSource({}); }

    RecordingApplicationDelegateServices services;
    RecordingPlaybackController player;
};

// The fixed 10:20:30.250 as seconds since midnight: 36000 + 1200 + 30.25 = 37230.25.
const double kClock = 10 * 3600 + 20 * 60 + 30.25;

} // namespace

TEST_F(TimeInformationsTest, StoppedWithoutItemPublishesTheSixNumbersAndNoItemKeys)
{
    TimeInformations information;
    player.statusAnswer = KVREnginePlaybackStatusStopped;
    player.currentPositionAnswer = 0;
    information.updateTimeInformation();

    const QVariantMap published = information.timeInformation();
    // Six numbers plus the playing flag. The exact size also rules out item keys that are present
    // but hold a null pointer.
    EXPECT_EQ(published.size(), 7);
    for (const char *key : {"clipPositionTime", "playlistElapsedTime", "clipRemainingTime", "playlistRemainingTime",
                            "timeCodePosition"})
        EXPECT_EQ(published.value(QLatin1String(key)).toDouble(), 0.0) << key;
    EXPECT_DOUBLE_EQ(published.value(QStringLiteral("internalMacClock")).toDouble(), kClock);
    EXPECT_FALSE(published.value(QStringLiteral("videoPlayerIsPlaying")).toBool());
    EXPECT_FALSE(published.contains(QStringLiteral("currentlyPlayingItem")));
    EXPECT_FALSE(published.contains(QStringLiteral("nextValidItem")));
}

TEST_F(TimeInformationsTest, EachValueOfATickFollowsThePositionAndGoesNegativePastTheEnd)
{
    const auto item = makeItem(QStringLiteral("one"), 60, 100, 300);
    const auto next = makeItem(QStringLiteral("two"), 30, 160, 240);
    player.currentlyPlayingItemAnswer = item;
    player.nextValidItemAnswer = next;
    player.statusAnswer = KVREnginePlaybackStatusPlaying;

    struct Case {
        double position, clipRemaining, playlistElapsed, playlistRemaining, timeCode;
    };
    // At position 12.5 the clip has 60 - 12.5 = 47.5 left, the playlist has run 100 + 12.5 =
    // 112.5, and 300 - 12.5 = 287.5 remain. Without an absolute start the timecode equals the
    // elapsed playlist time. At 310 both remaining times are below zero (60 - 310 = -250 and 300 -
    // 310 = -10), so neither may be clamped.
    const Case cases[] = {
        {0, 60, 100, 300, 100},
        {12.5, 47.5, 112.5, 287.5, 112.5},
        {60, 0, 160, 240, 160},
        {70, -10, 170, 230, 170}, // past the end: remaining goes negative
        {310, -250, 410, -10, 410},
    };
    TimeInformations information;
    for (const Case &c : cases) {
        player.currentPositionAnswer = c.position;
        information.updateTimeInformation();
        const QVariantMap published = information.timeInformation();
        SCOPED_TRACE(c.position);
        EXPECT_DOUBLE_EQ(published.value(QStringLiteral("clipPositionTime")).toDouble(), c.position);
        EXPECT_DOUBLE_EQ(published.value(QStringLiteral("clipRemainingTime")).toDouble(), c.clipRemaining);
        EXPECT_DOUBLE_EQ(published.value(QStringLiteral("playlistElapsedTime")).toDouble(), c.playlistElapsed);
        EXPECT_DOUBLE_EQ(published.value(QStringLiteral("playlistRemainingTime")).toDouble(), c.playlistRemaining);
        EXPECT_DOUBLE_EQ(published.value(QStringLiteral("timeCodePosition")).toDouble(), c.timeCode);
        // The getters must agree with the published map.
        EXPECT_DOUBLE_EQ(information.clipRemainingTime(), c.clipRemaining);
        EXPECT_DOUBLE_EQ(information.timeCodePosition(), c.timeCode);
        EXPECT_TRUE(published.value(QStringLiteral("videoPlayerIsPlaying")).toBool());
        // Compares pointers: the map has to carry the very item the player returned, not a copy.
        EXPECT_EQ(published.value(QStringLiteral("currentlyPlayingItem")).value<std::shared_ptr<PlaylistItem>>(), item);
        EXPECT_EQ(published.value(QStringLiteral("nextValidItem")).value<std::shared_ptr<PlaylistItem>>(), next);
    }

    // An item with an absolute start counts its timecode from the time of day.
    item->setAbsoluteStartTimeInSeconds(36000);
    // The start time counts only together with this flag. The relative start is still 100, so a
    // timecode of 105 instead of 36005 would mean the absolute start was ignored.
    item->setHasAbsoluteStartTime(true);
    player.currentPositionAnswer = 5;
    information.updateTimeInformation();
    EXPECT_DOUBLE_EQ(information.timeInformation().value(QStringLiteral("timeCodePosition")).toDouble(), 36005);
}

TEST_F(TimeInformationsTest, WithoutAPlayerNothingIsPublishedAndEveryTickNotifiesOnce)
{
    TimeInformations information;
    int notifications = 0;
    information.observeTimeInformation(&information, [&notifications](const QVariantMap &) { ++notifications; });

    information.updateTimeInformation();
    // No event loop runs in this test, so the timer cannot add ticks. Exactly one call also shows
    // that registering an observer does not notify it by itself.
    EXPECT_EQ(notifications, 1);
    const QVariantMap first = information.timeInformation();
    // Nothing changed: observers still hear the tick.
    information.updateTimeInformation();
    EXPECT_EQ(notifications, 2);

    services.setVideoPlayer(nullptr);
    // Would change the map if the position were still read, so an equal map below shows that the
    // update was skipped as a whole.
    player.currentPositionAnswer = 42;
    information.updateTimeInformation();
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(information.timeInformation(), first);
}

TEST_F(TimeInformationsTest, TheTimerFirstTicksAfterHalfASecondThenAboutTwentyTimesASecond)
{
    // Drops the time fixed by SetUp, since this test runs in real time.
    platform::Clock::setSource({});
    TimeInformations information;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 firstTick = -1;
    int ticks = 0;
    information.observeTimeInformation(&information, [&](const QVariantMap &) {
        if (ticks++ == 0)
            firstTick = elapsed.elapsed();
    });
    vantelo::test::spinUntil([&] { return ticks > 0; }, std::chrono::seconds(5));
    ASSERT_GT(ticks, 0);
    // The bound lies below 500 ms because a timer may fire slightly early; Qt allows its coarse
    // timers 5%, which would be 475 ms.
    EXPECT_GE(firstTick, 450);
    EXPECT_LT(firstTick, 2000);

    // Twenty a second: the next twenty take about a second, longer when a
    // loaded machine holds the main thread up, never much less.
    const int before = ticks;
    QElapsedTimer window;
    window.start();
    const bool twenty = vantelo::test::spinUntil([&] { return ticks - before >= 20; }, std::chrono::seconds(30));
    const qint64 took = window.elapsed();
    ASSERT_TRUE(twenty) << ticks - before << " ticks";
    // Twenty intervals of 50 ms make 1000 ms. Only the lower bound is strict, as a busy machine
    // can delay ticks but should not speed them up.
    EXPECT_GE(took, 900);
}

TEST_F(TimeInformationsTest, TheClockIsTheWallClocksSecondsSinceMidnightOnADayTheClocksChange)
{
    const QTimeZone zone("Europe/Berlin");
    // Without time zone data on the system the zone is invalid and the rest would prove nothing.
    ASSERT_TRUE(zone.isValid());
    // 29 March 2026: clocks go from 02:00 to 03:00 in this zone, so only 11
    // hours have passed since midnight at noon.
    const QDateTime noon(QDate(2026, 3, 29), QTime(12, 0, 0), zone);
    // Makes sure the date really tells the two methods apart: time passed since midnight gives
    // 39600 s, the wall clock 43200 s.
    ASSERT_EQ(noon.date().startOfDay(zone).secsTo(noon), 11 * 3600);
    platform::Clock::setFixed(noon);
    TimeInformations information;
    information.updateTimeInformation();
    EXPECT_DOUBLE_EQ(information.internalMacClock(), 12 * 3600.0);
}

TEST_F(TimeInformationsTest, TheFactoriesAreInstalledOnlyWhereNoneIs)
{
    // Earlier code in the same process may have installed factories, so both are emptied to start
    // from a known state.
    TimeInformationsInterface::setFactory({});
    TimeInformationWindowControllerInterface::setFactory({});
    TimeInformations::installFactories();
    ASSERT_TRUE(TimeInformationsInterface::factory());
    ASSERT_TRUE(TimeInformationWindowControllerInterface::factory());
    // The first pair of parentheses fetches the stored factory, the second calls it.
    auto made = TimeInformationsInterface::factory()();
    EXPECT_NE(dynamic_cast<TimeInformations *>(made.get()), nullptr);

    bool ours = false;
    // Returns a null pointer on purpose, as only the flag matters: it shows which factory was
    // called.
    TimeInformationsInterface::setFactory([&ours] {
        ours = true;
        return std::unique_ptr<TimeInformationsInterface>();
    });
    // This second install finds a factory in place and must leave it there; calling it then sets
    // the flag.
    TimeInformations::installFactories();
    TimeInformationsInterface::factory()();
    EXPECT_TRUE(ours);
    // The lambda refers to the local flag, so it must not stay installed after this test returns.
    TimeInformationsInterface::setFactory({});
    TimeInformationWindowControllerInterface::setFactory({});
}
