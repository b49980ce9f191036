// The schedule editor's refresh: durations through the playlist database,
// the last "apls" entry, statuses, starts and offsets, and passes cancelled
// or overtaken while their worker is held.

#include "ScheduleEditorTestSupport.h"

#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/playlist/ScheduleTestSupport.h"
#include "tools/CPlaylistDatabase.h"
#include "tools/ScheduleWindowController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace vantelo::test;
using tools::CPlaylistDatabase;
using tools::PlaylistInfo;
using tools::ScheduleWindowController;

namespace {

// Drives a real ScheduleWindowController, and in one test CPlaylistDatabase alone, over small
// playlist files written to a temporary folder. The usual path is setEntries, then a refresh whose
// finish signal is awaited while events are processed, then assertions on the entries' duration,
// start, offset and status. Two tests put a Gate in the refresh step hook to hold the worker,
// change the editor's state meanwhile, and then let it go on. The list is shared with the worker,
// so direct changes to it are made under playlistInfoArrayLock.
QDateTime local(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2030, 6, 12), QTime(hour, minute, second), Qt::LocalTime);
}

QString writeApls(const QString &folder, const QString &name, const QVariantList &clips)
{
    const QString path = folder + QLatin1Char('/') + name;
    // A true result counts as a failed write. EXPECT is used because gtest's ASSERT macros return
    // without a value and so cannot stand in a function that returns a QString.
    EXPECT_FALSE(platform::PropertyList::writeFile(path, QVariantMap{{QStringLiteral("clips"), clips}},
                                                  platform::PropertyList::Format::Binary));
    return path;
}

// Refreshes and waits for the pass to hand its result to the window.
bool refreshAndWait(ScheduleWindowController &editor, bool purge = true)
{
    bool finished = false;
    // Connected before the refresh starts, so that even an immediate finish is seen.
    const auto connection =
        QObject::connect(&editor, &ScheduleWindowController::refreshDidFinish, [&] { finished = true; });
    editor.refreshAllPlaylistWithDataBasePurge(purge);
    const bool ended = spinUntil([&] { return finished; }, std::chrono::seconds(20));
    // The lambda refers to a local of this function while the editor lives on. Left connected, the
    // signal of a later pass would write to a dead stack variable.
    QObject::disconnect(connection);
    // True needs both the signal and a cleared running flag; a timeout after 20 seconds gives
    // false.
    return ended && !editor.isRefreshing();
}

class ScheduleRefreshTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The total lengths that the tests rely on are 1800 + 1800 = 3600, 1800, and 60 + 60 = 120
        // seconds, where the second clip of the last playlist is the missing one.
        folder = makeTempFolder(QStringLiteral("refresh"));
        hour = writePlaylist(folder, QStringLiteral("Hour.xpls"), {{1800}, {1800}});
        halfHour = writePlaylist(folder, QStringLiteral("HalfHour.xpls"), {{1800}});
        withMissingClip = writePlaylist(folder, QStringLiteral("Missing.xpls"), {{60}, {60, false, true}});
    }
    // The clock's source is static and outlives the test, so a time fixed by one test would
    // otherwise reach the next. TearDown also runs after a failed ASSERT.
    void TearDown() override { platform::Clock::setSource({}); }

    QString folder, hour, halfHour, withMissingClip;
};

// The first entry ends at 10:00 + 3600 s = 11:00, where the second starts, and that one ends at
// 11:30. The offset is this end minus the timed start: 11:30 - 11:40 gives -600, a gap, and 11:30
// - 11:20 gives 600, an overlap.
TEST_F(ScheduleRefreshTest, FollowingEntriesStartAtTheEndOfTheOneBeforeAndTimedOnesGetTheirOffset)
{
    // Set before the first local() call, since those times are interpreted in the process's zone.
    TimeZoneScope zone("Europe/Paris");
    const struct
    {
        const char *name;
        QDateTime cStart;
        bool bLoops;
        double cOffset;
        bool cPreviousLooped;
    } cases[] = {
        {"a gap of ten minutes", local(11, 40), false, -600, false},
        {"a gap after a looping entry", local(11, 40), true, -600, true},
        {"an overlap of ten minutes", local(11, 20), false, 600, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleWindowController editor;
        setEntries(editor, {timedEntry(local(10, 0), hour), followingEntry(halfHour, c.bLoops),
                            timedEntry(c.cStart, hour)});
        ASSERT_TRUE(refreshAndWait(editor));

        const auto entries = entriesOf(editor);
        EXPECT_EQ(entries[0]->duration(), 3600);
        EXPECT_EQ(entries[1]->duration(), 1800);
        EXPECT_FALSE(entries[1]->timed());
        EXPECT_EQ(entries[1]->startDateTime(), local(11, 0));
        EXPECT_EQ(entries[1]->offset(), 0);
        EXPECT_EQ(entries[2]->startDateTime(), c.cStart);
        EXPECT_EQ(entries[2]->offset(), c.cOffset);
        EXPECT_EQ(entries[2]->previousLooped(), c.cPreviousLooped);
        // The total adds durations only, 9000 seconds in all three cases, whatever the gap or
        // overlap.
        EXPECT_EQ(editor.computeTotalTime(), 3600 + 1800 + 3600);
    }
}

TEST_F(ScheduleRefreshTest, AnUntimedFirstEntryBecomesTimedAtTheClocksNow)
{
    // A fixed clock makes the start exact to the second: 8:15:30 for the first entry, and 1800
    // seconds later, 8:45:30, for the second, which stays untimed.
    platform::Clock::setFixed(local(8, 15, 30));
    ScheduleWindowController editor;
    setEntries(editor, {followingEntry(halfHour), followingEntry(hour)});
    ASSERT_TRUE(refreshAndWait(editor));

    const auto entries = entriesOf(editor);
    EXPECT_TRUE(entries[0]->timed());
    EXPECT_EQ(entries[0]->startDateTime(), local(8, 15, 30));
    EXPECT_FALSE(entries[1]->timed());
    EXPECT_EQ(entries[1]->startDateTime(), local(8, 45, 30));
}

TEST_F(ScheduleRefreshTest, StatusesTellMissingPlaylistsAndMissingClips)
{
    ScheduleWindowController editor;
    // Gone.xpls is never written, so the playlist itself is absent and its duration is 0. The
    // third entry's playlist exists and only one of its clips is missing, which must give a
    // different status.
    setEntries(editor, {timedEntry(local(10, 0), hour), followingEntry(folder + QStringLiteral("/Gone.xpls")),
                        followingEntry(withMissingClip)});
    ASSERT_TRUE(refreshAndWait(editor));

    const auto entries = entriesOf(editor);
    EXPECT_EQ(entries[0]->status(), PlaylistInfo::StatusOK);
    EXPECT_EQ(entries[1]->status(), PlaylistInfo::StatusMissingPlaylist);
    EXPECT_EQ(entries[1]->duration(), 0);
    EXPECT_EQ(entries[2]->status(), PlaylistInfo::StatusMissingClip);
}

TEST_F(ScheduleRefreshTest, OnlyALastNonLoopingAplsEntryCountsItsLastClipAsItWillPlay)
{
    // The media leaves 150 - 40 = 110 seconds after the in point, more than the 102 asked for, so
    // the second term of the minimum decides. The total is then 50 + 102 = 152, against the plain
    // 50 + 100 = 150 in the other two cases.
    const QVariantMap last{{QStringLiteral("durationInSeconds"), 100},
                           {QStringLiteral("fadeOutDuration"), 20},
                           {QStringLiteral("mediaDurationInSeconds"), 150.0},
                           {QStringLiteral("inPointInSeconds"), 40.0}};
    const QVariantMap first{{QStringLiteral("durationInSeconds"), 50.0}};
    const QString apls = writeApls(folder, QStringLiteral("Old.apls"), {first, last});
    const struct
    {
        const char *name;
        ScheduleWindowController::EntryList entries;
        double aplsDuration;
    } cases[] = {
        // min(150 - 40, 100 + 20 / 10) = 102 for the last clip.
        {"last", {timedEntry(local(10, 0), hour), followingEntry(apls)}, 152},
        {"last but looping", {timedEntry(local(10, 0), hour), followingEntry(apls, true)}, 150},
        {"not last", {timedEntry(local(10, 0), apls), followingEntry(hour)}, 150},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleWindowController editor;
        setEntries(editor, c.entries);
        ASSERT_TRUE(refreshAndWait(editor));
        const auto entries = entriesOf(editor);
        // The tested entry is second in two cases and first in the other, so it is found by its
        // path.
        const auto &aplsEntry = entries[0]->url().toLocalFile() == apls ? entries[0] : entries[1];
        EXPECT_EQ(aplsEntry->duration(), c.aplsDuration);
        EXPECT_EQ(aplsEntry->status(), PlaylistInfo::StatusOK);
    }
}

TEST_F(ScheduleRefreshTest, TheDatabaseKeepsADurationUntilPurged)
{
    CPlaylistDatabase database;
    // A missing clip still counts its stored duration.
    int32_t missing = -1;
    EXPECT_EQ(database.playlistDuration(withMissingClip, nullptr, &missing), 120);
    EXPECT_EQ(missing, 1);
    // The same path now holds one clip of 90 seconds, yet the next look-up must still answer from
    // what the database remembers.
    writePlaylist(folder, QStringLiteral("Missing.xpls"), {{90}});
    // Reset so that the 1 expected below can only come from the second call; the count of missing
    // clips is remembered along with the duration.
    missing = -1;
    EXPECT_EQ(database.playlistDuration(withMissingClip, nullptr, &missing), 120);
    EXPECT_EQ(missing, 1);
    database.purgeDatabase();
    EXPECT_EQ(database.playlistDuration(withMissingClip, nullptr, &missing), 90);
    EXPECT_EQ(missing, 0);
}

TEST_F(ScheduleRefreshTest, ACancelledPassHeldAtItsEntryWritesNothingBesideTheNextPass)
{
    ScheduleWindowController editor;
    setEntries(editor, {timedEntry(local(10, 0), hour), followingEntry(halfHour)});
    Gate gate;
    // The hook carries a copy of this token. Once the other references are gone, its expiry shows
    // that the held worker has let go of the hook.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> firstWorkerAlive = token;
    editor.setRefreshStepHook([&gate, token](int) { gate.wait(); });
    // Without this the test's own reference would keep the token alive and the wait for its expiry
    // would time out.
    token.reset();
    editor.refreshAllPlaylistWithDataBasePurge(true);
    ASSERT_TRUE(spinUntil([&] { return gate.arrived(); }));
    // Cancelling takes effect at once for the editor, although the worker is still held at the
    // gate.
    editor.cancelThreadButtonButtonPushed();
    EXPECT_FALSE(editor.isRefreshing());

    int finishes = 0;
    QObject::connect(&editor, &ScheduleWindowController::refreshDidFinish, [&] { ++finishes; });
    // Lets the second pass run without stopping at the gate, and drops the editor's own copy of
    // the token.
    editor.setRefreshStepHook({});
    ASSERT_TRUE(refreshAndWait(editor));
    EXPECT_EQ(finishes, 1);
    {
        std::lock_guard lock(editor.playlistInfoArrayLock());
        // No pass would compute -5, so any late write by the abandoned worker would show.
        editor.playlistInfoArray()[0]->setDuration(-5);
    }

    gate.open();
    ASSERT_TRUE(spinUntil([&] { return firstWorkerAlive.expired(); }, std::chrono::seconds(10)));
    spinFor(std::chrono::milliseconds(50)); // the abandoned pass's results may not land late
    EXPECT_EQ(entriesOf(editor)[0]->duration(), -5);
    EXPECT_EQ(finishes, 1);
}

TEST_F(ScheduleRefreshTest, RowsDeletedWhileThePassRunsAreNeverReadAgain)
{
    ScheduleWindowController editor;
    setEntries(editor, {timedEntry(local(10, 0), hour), followingEntry(halfHour), followingEntry(hour),
                        followingEntry(halfHour)});
    Gate gate;
    editor.setRefreshStepHook([&gate](int r) {
        // Holds the pass at step 2 of a four-entry list, after the first entry has been handled.
        if (r == 2)
            gate.wait();
    });
    bool finished = false;
    QObject::connect(&editor, &ScheduleWindowController::refreshDidFinish, [&] { finished = true; });
    editor.refreshAllPlaylistWithDataBasePurge(false);
    ASSERT_TRUE(spinUntil([&] { return gate.arrived(); }));
    {
        // The lock is released before the gate opens, so the worker meets a list already cut to
        // its first entry and must still finish.
        std::lock_guard lock(editor.playlistInfoArrayLock());
        editor.playlistInfoArray().erase(editor.playlistInfoArray().begin() + 1, editor.playlistInfoArray().end());
    }
    gate.open();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    const auto entries = entriesOf(editor);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]->duration(), 3600);
}

TEST_F(ScheduleRefreshTest, TheTotalOfAnEmptyListIsZeroAndAnEmptyPassFinishes)
{
    ScheduleWindowController editor;
    EXPECT_EQ(editor.computeTotalTime(), 0);
    // An empty pass must emit refreshDidFinish as well, or this wait would run into its timeout.
    EXPECT_TRUE(refreshAndWait(editor));
}

} // namespace
