// The schedule file: parsing its lines, the checks of its timed lines with
// their errors, the computed start and end, and the line that covers a date.

#include "ScheduleTestSupport.h"

#include "playlist/Schedule.h"
#include "playlist/ScheduleItem.h"
#include "playlist/Schedule_Delegate.h"
#include "playlist/Scheduler.h"
#include "tests/common/TestSupport.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace vantelo::test;

namespace {

// Checks how a schedule file is read by writing real files into a temporary folder and asking a
// Schedule about them. Cases compose text from timedLine and untimedLine, pass it through load or
// loaded, and then look at the items, the start and end, or the line covering a date. The
// playlists made in SetUp supply the durations, so the expected dates follow from their clip
// lengths: 600 s and 600 s starting at 10:00 end at 10:20. The scheduler is registered with the
// services for the length of each case and taken out again in TearDown.
class ScheduleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.setScheduler(&scheduler);
        folder = makeTempFolder(QStringLiteral("schedule"));
        hour = writePlaylist(folder, QStringLiteral("Hour.xpls"), {{3600}});
        // Two clips of 600 s give 1200 s, so an end of 10:20 for a 10:00 start shows that the
        // clips are added up.
        twentyMinutes = writePlaylist(folder, QStringLiteral("Twenty.xpls"), {{600}, {600}});
        tenMinutes = writePlaylist(folder, QStringLiteral("Ten.xpls"), {{600}});
        thirtyMinutes = writePlaylist(folder, QStringLiteral("Thirty.xpls"), {{1800}});
        // The single clip loops but still has a recorded duration of 60 s. Cases rely on both
        // facts: the playlist plays without end, yet it can add just one minute to a computed end.
        looping = writePlaylist(folder, QStringLiteral("Looping.xpls"), {{60, true}});
    }

    // The services hold the address of a fixture member. Members are destroyed in reverse order,
    // the scheduler before the services, so the pointer is cleared here while both still exist.
    void TearDown() override { services.setScheduler(nullptr); }

    // Loads the text on this thread; the error of a failed load, else null.
    platform::Error load(Schedule &schedule, const QString &text)
    {
        // The text goes to schedule.txt in the fixture's folder, so the Schedule passed in must
        // have been made for that path. Rewriting the file before each read lets one Schedule be
        // loaded twice with different text.
        writeScheduleFile(folder, text);
        platform::Error result;
        // The completion captures these locals by reference, which is sound because it is expected
        // to run before readItemsWithCompletion returns; the check of this flag below fails if it
        // did not.
        bool called = false;
        schedule.readItemsWithCompletion([&](bool success, const platform::Error &error) {
            called = true;
            // The flag and the error must agree: success comes with a null error, failure with one
            // that is set.
            EXPECT_EQ(success, error.isNull());
            result = error;
        });
        EXPECT_TRUE(called);
        return result;
    }

    // Answers the schedule even if the load failed. The failure is recorded with its error text,
    // but a function that returns a value cannot use the ASSERT macros to stop the test, so the
    // caller carries on with whatever was loaded.
    std::shared_ptr<Schedule> loaded(const QString &text)
    {
        auto schedule = std::make_shared<Schedule>(folder + QStringLiteral("/schedule.txt"), nullptr);
        const platform::Error error = load(*schedule, text);
        EXPECT_TRUE(error.isNull()) << error.toString().toStdString();
        return schedule;
    }

    RecordingApplicationDelegateServices services;
    Scheduler scheduler;
    QString folder;
    QString hour, twentyMinutes, tenMinutes, thirtyMinutes, looping;
};

// The limit is inclusive: a gap of exactly 30 s loads and 29 s does not. Two equal starts count as
// an error of order, not of spacing, so the second start must be strictly later before the gap
// matters.
TEST_F(ScheduleTest, TimedLinesMustBeInOrderAndThirtySecondsApartWithTheExactErrors)
{
    // Both texts are compared in full, so a change of a single word in the message shown to the
    // user fails here.
    const QString order = QStringLiteral(
        "The events are not organized chronologically in the schedule file. Please reorganize the events in your "
        "schedule file and try again.");
    const QString spacing = QStringLiteral(
        "Some timed events are not separated by at least 30 seconds. Please re-time the events in your schedule file "
        "and try again.");
    struct Case
    {
        QDateTime first, second;
        QString suggestion; // empty: the file loads
    };
    const Case cases[] = {
        {at(10, 0, 0), at(10, 0, 30), {}},
        {at(10, 0, 0), at(10, 0, 29), spacing},
        {at(10, 0, 30), at(10, 0, 0), order}, // out of order and too close: the order is reported
        {at(10, 0, 0), at(10, 0, 0), order},
        {at(10, 0, 0), at(9, 0, 0), order},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first.toString().toStdString() + " / " + c.second.toString().toStdString());
        // A new Schedule for each case matters, because a failed load keeps the lines of an
        // earlier good one and the checks for an empty schedule would then fail.
        Schedule schedule(folder + QStringLiteral("/schedule.txt"), nullptr);
        // An untimed line between them takes no part in the checks.
        const platform::Error error =
            load(schedule, timedLine(c.first, hour) + untimedLine(tenMinutes) + timedLine(c.second, hour));
        if (c.suggestion.isEmpty()) {
            EXPECT_TRUE(error.isNull());
            // The untimed line is exempt from the checks but still becomes an item, hence three.
            EXPECT_EQ(schedule.items().size(), 3);
            continue;
        }
        EXPECT_EQ(error.domain(), QStringLiteral("com.kelvramedia.VanteloVideo"));
        EXPECT_EQ(error.code(), -1);
        EXPECT_EQ(error.description(), QStringLiteral("Schedule File Error!"));
        EXPECT_EQ(error.information().value(Schedule::kRecoverySuggestionKey).toString(), c.suggestion);
        // The file itself could be read, so the error carries no path. That sets it apart from the
        // error for an unreadable file, which names one.
        EXPECT_FALSE(error.information().contains(Schedule::kFilePathKey));
        // With no earlier good load to fall back on, a refused file leaves the schedule empty
        // instead of holding the lines before the faulty one.
        EXPECT_FALSE(schedule.hasItems());
        EXPECT_TRUE(schedule.items().isEmpty());
    }
}

// Loads the same object twice, first with 10:00 before 11:00 and then with the two swapped, so
// that the second load fails on order.
TEST_F(ScheduleTest, AFailedLoadKeepsTheLinesOfTheLastGoodOne)
{
    Schedule schedule(folder + QStringLiteral("/schedule.txt"), nullptr);
    ASSERT_TRUE(load(schedule, timedLine(at(10, 0), hour) + timedLine(at(11, 0), hour)).isNull());
    // The items are shared pointers, so the later comparison asks for the very same objects in the
    // same order, not for lines that merely look alike.
    const auto items = schedule.items();
    const QDateTime end = schedule.endDateTime();

    // Used as a condition, an error is true when it holds a failure, the opposite of isNull above.
    EXPECT_TRUE(load(schedule, timedLine(at(11, 0), hour) + timedLine(at(10, 0), hour)));
    EXPECT_EQ(schedule.items(), items);
    EXPECT_EQ(schedule.startDateTime(), at(10, 0));
    EXPECT_EQ(schedule.endDateTime(), end);
}

// A missing file and one with malformed text give the same message; the path in the error's
// information tells the user which file is meant.
TEST_F(ScheduleTest, AFileThatCannotBeReadAsUTF8IsAnErrorNamingThePath)
{
    const QString suggestion = QStringLiteral(
        "The schedule file cannot be read. Please check that the schedule file is valid and try again.");
    const QString missingPath = folder + QStringLiteral("/none.txt");
    const QString badPath = folder + QStringLiteral("/latin1.txt");
    {
        // The inner block ends the life of the file object, which flushes and closes it before a
        // Schedule reads the same path.
        QFile file(badPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The byte E9 is an accented letter in Latin-1. In UTF-8 it would open a three-byte
        // sequence, and the full stop after it cannot continue one, so decoding the text has to
        // fail.
        file.write("\t\t/Playlists/Caf\xe9.xpls\t0\n");
    }
    for (const QString &path : {missingPath, badPath}) {
        SCOPED_TRACE(path.toStdString());
        Schedule schedule(path, nullptr);
        platform::Error failure;
        schedule.readItemsWithCompletion([&](bool success, const platform::Error &error) {
            EXPECT_FALSE(success);
            failure = error;
        });
        EXPECT_EQ(failure.description(), QStringLiteral("Schedule File Error!"));
        EXPECT_EQ(failure.information().value(Schedule::kRecoverySuggestionKey).toString(), suggestion);
        EXPECT_EQ(failure.information().value(Schedule::kFilePathKey).toString(), path);
        EXPECT_FALSE(schedule.hasItems());
    }
}

// A line naming a FIFO (or anything else that is not a plain file) is not a
// playlist, said at once: the load is never held up waiting for a writer,
// and neither are the probes that measure and tell playlist files apart. A
// schedule file that is a FIFO is an error at once too.
TEST_F(ScheduleTest, APipeIsNotAPlaylistAndNeverHoldsTheLoadUp)
{
    const QString pipe = folder + QStringLiteral("/Pipe.xpls");
    // A second pipe with the other extension takes the check through both kinds of playlist name.
    const QString olderPipe = folder + QStringLiteral("/Pipe.vpls");
    ASSERT_TRUE(makeFifo(pipe));
    ASSERT_TRUE(makeFifo(olderPipe));
    std::shared_ptr<Schedule> schedule;
    const bool ended = endsWithin(
        std::chrono::seconds(10),
        [&] {
            // Four lines: a good playlist, a pipe on an untimed line, a pipe on a timed one, and
            // the folder itself, which is another path that exists without being a plain file.
            schedule = loaded(untimedLine(hour) + untimedLine(pipe) + timedLine(at(12, 0, 0), olderPipe) +
                              untimedLine(folder));
        },
        pipe);
    // Stops here if the time ran out, since the schedule is assigned inside the timed block and
    // may not be set.
    ASSERT_TRUE(ended);
    ASSERT_TRUE(schedule);
    const auto items = schedule->items();
    ASSERT_EQ(items.size(), 4);
    // The good line stays valid, so the pipes after it spoil neither the load nor their
    // neighbours.
    EXPECT_TRUE(items[0]->isValid());
    for (int index : {1, 2, 3}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(items[index]->isValid());
        EXPECT_EQ(items[index]->errorToolTip(), ScheduleItem::kMissingPlaylistToolTip);
        EXPECT_EQ(items[index]->durationInSeconds(), 0);
    }

    for (const QString &path : {pipe, olderPipe}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(endsWithin(
            std::chrono::seconds(10),
            [&] {
                int32_t missing = -1;
                // The probes are also called directly, without a schedule around them: the
                // document's own duration and format, then the scheduler's duration lookup. All
                // three have to answer 0 within the time limit.
                EXPECT_EQ(PlaylistDocument::durationOfPlaylistAtPath(path, nullptr, &missing), 0);
                EXPECT_EQ(PlaylistDocument::playlistDocumentFormatAtPath(path), 0);
                EXPECT_EQ(scheduler.playlistDuration(path, nullptr, &missing), 0);
            },
            path));
    }

    const QString pipeSchedule = folder + QStringLiteral("/schedule-pipe.txt");
    ASSERT_TRUE(makeFifo(pipeSchedule));
    EXPECT_TRUE(endsWithin(
        std::chrono::seconds(10),
        [&] {
            Schedule fromPipe(pipeSchedule, nullptr);
            bool failed = false;
            // The flag becomes true through a completion that reports failure, so a completion
            // that is not called fails the check as well.
            fromPipe.readItemsWithCompletion([&](bool success, const platform::Error &) { failed = !success; });
            EXPECT_TRUE(failed);
        },
        pipeSchedule));
}

// Text without any terminator is still one line, here an empty one. It yields an item that is
// invalid and untimed, and with no timed line there is no start, no end and no line covering a
// date.
TEST_F(ScheduleTest, AnEmptyFileIsOneInvalidLineWithoutStartOrEnd)
{
    const auto schedule = loaded(QString());
    ASSERT_EQ(schedule->items().size(), 1);
    EXPECT_FALSE(schedule->items()[0]->isValid());
    EXPECT_FALSE(schedule->items()[0]->isTimed());
    // The count includes the empty line although it names no playlist.
    EXPECT_EQ(schedule->missingPlaylistsCount(), 1);
    EXPECT_FALSE(schedule->startDateTime().isValid());
    EXPECT_FALSE(schedule->endDateTime().isValid());
    EXPECT_EQ(schedule->itemEnclosingDateTime(at(10, 0), nullptr), nullptr);
}

TEST_F(ScheduleTest, LinesAreParsedIntoPathLoopStartAndValidity)
{
    // The clips add up to 25 s, under the 30 s minimum, and the second has no media file, so two
    // complaints apply at once.
    const QString shortWithMissing =
        writePlaylist(folder, QStringLiteral("Short.xpls"), {{20}, {5, false, true}});
    // Here the total is 60 s, long enough to stay valid while the tool tip still reports the
    // missing clip. The extra dot in the name shows that just the last suffix is dropped for
    // display.
    const QString longWithMissing =
        writePlaylist(folder, QStringLiteral("My.Show.xpls"), {{50}, {10, false, true}});
    const QString tooShort = writePlaylist(folder, QStringLiteral("Brief.xpls"), {{29}});
    struct Case
    {
        QString line;
        bool valid;
        bool timed;
        bool loop;
        QString displayName;
        QString toolTip;
        int32_t missingClips;
    };
    // The fields are date, time, path and loop, split by tabs, and chopped(1) removes the newline.
    // A stray date text with an empty time leaves the line untimed and valid. The loop field
    // counts by its leading number: "2 loops" loops, "yes" does not. A fifth field is ignored,
    // while a line without the loop field is invalid and shows neither name nor tool tip. Month 13
    // makes a line invalid although its playlist is good.
    const Case cases[] = {
        {untimedLine(hour).chopped(1), true, false, false, QStringLiteral("Hour"), {}, 0},
        {QStringLiteral("x\t\t%1\t1").arg(hour), true, false, true, QStringLiteral("Hour"), {}, 0},
        {QStringLiteral("\t\t%1\t2 loops").arg(hour), true, false, true, QStringLiteral("Hour"), {}, 0},
        {QStringLiteral("\t\t%1\tyes").arg(hour), true, false, false, QStringLiteral("Hour"), {}, 0},
        {timedLine(at(9, 5, 7), hour, true).chopped(1) + QStringLiteral("\textra"), true, true, true,
         QStringLiteral("Hour"), {}, 0},
        {QStringLiteral("\t\t%1").arg(hour), false, false, false, {}, {}, 0},
        {untimedLine(folder + QStringLiteral("/Gone.xpls")).chopped(1), false, false, false, QStringLiteral("Gone"),
         QStringLiteral("Playlist doesn't exist"), 0},
        {untimedLine(tooShort).chopped(1), false, false, false, QStringLiteral("Brief"),
         QStringLiteral("Playlist is too short (< 30 seconds)"), 0},
        // Too short and with missing clips: still invalid, the missing clips named.
        {untimedLine(shortWithMissing).chopped(1), false, false, false, QStringLiteral("Short"),
         QStringLiteral("Playlist contains missing clips"), 1},
        {untimedLine(longWithMissing).chopped(1), true, false, false, QStringLiteral("My.Show"),
         QStringLiteral("Playlist contains missing clips"), 1},
        {QStringLiteral("2030-13-01\t10:00:00\t%1\t0").arg(hour), false, false, false, QStringLiteral("Hour"),
         ScheduleItem::kInvalidStartToolTip, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // The item is built straight from one line of text, without a Schedule. The index 4 is
        // simply passed in, and its one-based form must be 5.
        const ScheduleItem item(c.line, 4);
        EXPECT_EQ(item.isValid(), c.valid);
        EXPECT_EQ(item.isTimed(), c.timed);
        EXPECT_EQ(item.shouldLoop(), c.loop);
        EXPECT_EQ(item.displayName(), c.displayName);
        EXPECT_EQ(item.errorToolTip(), c.toolTip);
        EXPECT_EQ(item.missingClipsCount(), c.missingClips);
        EXPECT_EQ(item.indexInSchedule(), 4);
        EXPECT_EQ(item.oneBaseIndexInSchedule(), 5);
    }

    const ScheduleItem timed(timedLine(at(9, 5, 7), hour).chopped(1), 0);
    EXPECT_EQ(timed.startDateTime(), at(9, 5, 7));
    EXPECT_DOUBLE_EQ(timed.durationInSeconds(), 3600);
    EXPECT_EQ(timed.description(), QStringLiteral("Hour (2030-06-12 09:05:07)"));
    // This line keeps its newline, which must not disturb the fields.
    EXPECT_EQ(ScheduleItem(untimedLine(hour), 0).description(), QStringLiteral("Hour (non-timed)"));
    // Numbers without leading zeros are read as written.
    EXPECT_EQ(ScheduleItem(QStringLiteral("2030-6-12\t9:5:7\t%1\t0").arg(hour), 0).startDateTime(), at(9, 5, 7));
}

// Four lines end in CR LF, the Unicode line separator, a lone CR and a lone LF. CR LF has to count
// as one terminator: taken as two it would add an empty, invalid line and make five.
TEST_F(ScheduleTest, EveryLineTerminatorEndsALineAndAFinalOneAddsNone)
{
    const QString text = untimedLine(hour).chopped(1) + QStringLiteral("\r\n") + untimedLine(hour).chopped(1) +
                         QChar(0x2028) + untimedLine(hour).chopped(1) + QStringLiteral("\r") +
                         untimedLine(hour).chopped(1) + QStringLiteral("\n");
    const auto schedule = loaded(text);
    ASSERT_EQ(schedule->items().size(), 4);
    for (const auto &item : schedule->items())
        EXPECT_TRUE(item->isValid()) << item->indexInSchedule();
    EXPECT_EQ(schedule->missingPlaylistsCount(), 0);
}

// A line covers its start but not its end. At 10:20 the first playlist is over and the untimed
// line begins at offset 0; at 10:30 that one is over too, and nothing covers the date until 11:00.
TEST_F(ScheduleTest, TheStartPickFindsTheLineAndOffsetAndNothingInAGap)
{
    // 10:00 timed, 20 min; then untimed, 10 min (ends 10:30); 11:00 timed, 30 min.
    const auto schedule =
        loaded(timedLine(at(10, 0), twentyMinutes) + untimedLine(tenMinutes) + timedLine(at(11, 0), thirtyMinutes));
    struct Case
    {
        QDateTime date;
        int32_t line; // -1: none
        double offset;
    };
    const Case cases[] = {
        {at(9, 59, 59), -1, 0}, {at(10, 0), 0, 0},       {at(10, 5), 0, 300},   {at(10, 20), 1, 0},
        {at(10, 25), 1, 300},   {at(10, 30), -1, 0},     {at(10, 40), -1, 0},   {at(11, 0), 2, 0},
        {at(11, 5), 2, 300},    {at(11, 30), -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date.toString().toStdString());
        // Starts at -1, which no row expects, so a line returned without its offset being written
        // is noticed.
        double offset = -1;
        const auto item = schedule->itemEnclosingDateTime(c.date, &offset);
        ASSERT_EQ(item ? item->indexInSchedule() : -1, c.line);
        if (item) {
            EXPECT_DOUBLE_EQ(offset, c.offset);
        }
    }
    EXPECT_EQ(schedule->startDateTime(), at(10, 0));
    // The last timed line starts at 11:00 and runs 1800 s, which gives 11:30.
    EXPECT_EQ(schedule->endDateTime(), at(11, 30));
}

TEST_F(ScheduleTest, ALoopingLineCoversEveryDateUntilTheNextTimedLine)
{
    // 10:00 timed, 20 min; then a playlist with a looping clip; 12:00 timed.
    const auto schedule =
        loaded(timedLine(at(10, 0), twentyMinutes) + untimedLine(looping) + timedLine(at(12, 0), hour));
    double offset = 0;
    auto item = schedule->itemEnclosingDateTime(at(11, 59, 59), &offset);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->indexInSchedule(), 1);
    // The looping line follows at 10:20, so 11:59:59 lies 99 min 59 s into it, 5999 s. The offset
    // is the time since the line began and is not folded back into the 60 s of the clip.
    EXPECT_DOUBLE_EQ(offset, 100 * 60 - 1);
    item = schedule->itemEnclosingDateTime(at(12, 10), &offset);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->indexInSchedule(), 2);
    EXPECT_DOUBLE_EQ(offset, 600);
    EXPECT_EQ(schedule->endDateTime(), at(13, 0));
}

// A line plays without end in two ways, tried in turn: through its own loop field, or through a
// looping clip in its playlist.
TEST_F(ScheduleTest, TheEndIsTheDistantFutureWhenTheLastTimedLinePlaysWithoutEnd)
{
    EXPECT_EQ(loaded(timedLine(at(10, 0), hour) + timedLine(at(11, 0), tenMinutes, true))->endDateTime(),
              Schedule::distantFuture());
    EXPECT_EQ(loaded(timedLine(at(10, 0), hour) + timedLine(at(11, 0), looping))->endDateTime(), Schedule::distantFuture());
    // Untimed lines after the last timed one add their time; a looping one adds its recorded duration only.
    EXPECT_EQ(loaded(timedLine(at(10, 0), hour) + untimedLine(tenMinutes) + untimedLine(looping))->endDateTime(),
              at(11, 11));
}

// Five lines with the timed ones at indexes 1 and 3, so that plain and timed navigation give
// different answers. Going past either end answers null, and asking for the item after null
// answers the first.
TEST_F(ScheduleTest, NavigationFollowsFileOrderAndTimedLines)
{
    const auto schedule = loaded(untimedLine(hour) + timedLine(at(10, 0), hour) + untimedLine(hour) +
                                 timedLine(at(12, 0), hour) + untimedLine(hour));
    const auto items = schedule->items();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(schedule->nextItemAfterItem(nullptr), items[0]);
    EXPECT_EQ(schedule->nextItemAfterItem(items[3]), items[4]);
    EXPECT_EQ(schedule->nextItemAfterItem(items[4]), nullptr);
    EXPECT_EQ(schedule->previousItemBeforeItem(items[0]), nullptr);
    EXPECT_EQ(schedule->previousItemBeforeItem(items[2]), items[1]);
    EXPECT_EQ(schedule->firstTimedItem(), items[1]);
    EXPECT_EQ(schedule->lastTimedItem(), items[3]);
    EXPECT_EQ(schedule->nextTimedItemAfterItem(items[1]), items[3]);
    EXPECT_EQ(schedule->nextTimedItemAfterItem(items[3]), nullptr);
    EXPECT_EQ(schedule->previousTimedItemBeforeItem(items[3]), items[1]);
    EXPECT_EQ(schedule->previousTimedItemBeforeItem(items[1]), nullptr);
    // The search is for a start strictly after the date: 10:00 itself skips the line that starts
    // then, while 9:59 still finds it.
    EXPECT_EQ(schedule->firstTimedItemAfterDateTime(at(10, 0)), items[3]);
    EXPECT_EQ(schedule->firstTimedItemAfterDateTime(at(9, 59)), items[1]);
    EXPECT_EQ(schedule->firstTimedItemAfterDateTime(at(12, 0)), nullptr);
}

TEST_F(ScheduleTest, ALoadReportsToItsDelegateOnTheMainQueue)
{
    struct Delegate : Schedule_Delegate
    {
        void scheduleDidLoad(const std::shared_ptr<Schedule> &schedule) override { loaded = schedule; }
        void scheduleError(const std::shared_ptr<Schedule> &, const platform::Error &error) override { failure = error; }
        std::shared_ptr<Schedule> loaded;
        platform::Error failure;
    } delegate;
    const QString path = writeScheduleFile(folder, timedLine(at(10, 0), hour));
    // This path reads in the background, unlike readItemsWithCompletion, so the outcome arrives
    // through the delegate once the event loop below runs.
    const auto schedule = Schedule::scheduleWithContentsOfFileAtPath(path, &delegate);
    ASSERT_TRUE(spinUntil([&] { return delegate.loaded || delegate.failure; }));
    EXPECT_EQ(delegate.loaded, schedule);
    EXPECT_EQ(schedule->startDateTime(), at(10, 0));

    // A delegate that leaves before the answer is not called.
    Delegate gone;
    const auto orphan = Schedule::scheduleWithContentsOfFileAtPath(folder + QStringLiteral("/none.txt"), &gone);
    // The delegate is taken away before the event loop gets a turn, so the error for the missing
    // file has not been delivered yet.
    orphan->setDelegate(nullptr);
    // The absence of a call has nothing to wait for, so the loop runs for a fixed time in which a
    // late error would have arrived.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(gone.failure);
}

TEST_F(ScheduleTest, AnElapsedLineShowsItsStatusAtHalfOpacityInGray)
{
    QImage check(4, 4, QImage::Format_ARGB32_Premultiplied);
    check.fill(QColor(0, 200, 0, 255));
    services.setImage(QStringLiteral("NewCheckmark"), check);
    QImage cross(4, 4, QImage::Format_ARGB32_Premultiplied);
    cross.fill(Qt::red);
    services.setImage(QStringLiteral("NewCross"), cross);

    // Two good lines and one whose playlist does not exist, so the check mark and the cross both
    // appear in one schedule.
    const auto schedule = loaded(untimedLine(hour) + untimedLine(hour) + untimedLine(folder + QStringLiteral("/x.xpls")));
    const auto items = schedule->items();
    EXPECT_EQ(items[0]->statusImage().pixelColor(1, 1), QColor(0, 200, 0, 255));
    EXPECT_EQ(items[2]->statusImage().pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(items[0]->textColor(), QColor(Qt::black));

    // The lines carry no start, so whether one has elapsed follows from its place before the
    // current item. Making the second current turns the first grey and leaves the second black.
    scheduler.setCurrentItem(items[1]);
    EXPECT_TRUE(items[0]->isElapsed());
    EXPECT_FALSE(items[1]->isElapsed());
    const QImage faded = items[0]->statusImage();
    EXPECT_EQ(faded.size(), check.size());
    // Half of 255 is 127.5, so the alpha may round either way. The green value has a margin of 2
    // because premultiplying rounds it: 200 × 128 / 255 is about 100, and scaling that back gives
    // about 199.
    EXPECT_NEAR(faded.pixelColor(1, 1).alpha(), 128, 1);
    EXPECT_NEAR(faded.pixelColor(1, 1).green(), 200, 2);
    EXPECT_EQ(items[0]->textColor(), QColor(Qt::gray));
    EXPECT_EQ(items[1]->textColor(), QColor(Qt::black));
    scheduler.setCurrentItem(nullptr);
}

} // namespace
