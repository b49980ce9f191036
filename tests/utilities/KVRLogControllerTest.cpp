/*
 * Exercises the controller's technical log from submission to the bytes on disk. A fixture gives
 * each test a temporary folder, a fixed clock, a recording delegate and a controller; the test
 * submits messages, then compares the day's file with lines built by the same layout helpers.
 * Lines are handled on a queue, so a test must either wait for a shown message or destroy the
 * controller before it reads results or moves the clock. The closing tests leave the fixture and
 * work on the controller shared by the process, once through a child run of this same program.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/ApplicationBundle.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/DateFormatter.h"
#include "platform/Defaults.h"
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Readable QStrings in failure messages.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using vantelo::test::makeTempFolder;
using vantelo::test::spinUntil;
using vantelo::test::ProgramRun;
using vantelo::test::runProgram;

namespace {

// The trailing space belongs to the prefix, so a day's file is named "VNTV Log 2026-03-10.log".
// The cleanup test relies on "VNTV 2026-01-01.log" not starting with it.
const QString kPrefix = QStringLiteral("VNTV Log ");

// A delegate that records what it is asked to display.
class RecordingDelegate : public KVRLogControllerDelegate
{
public:
    // Unset means that a new file starts directly with its first message. A test that wants an
    // opening line sets this before handing over the delegate, since the log asks for the text
    // when it starts a file.
    std::optional<QString> opening;

    std::optional<QString> initialLogMessage() override { return opening; }

    // Runs on the log's queue while the test thread may be polling hasShown(), hence the lock
    // around every use of the list.
    void displayLogMessage(const QString &message, int32_t logLevel) override
    {
        std::lock_guard lock(mutex);
        displayed.emplace_back(message, logLevel);
    }

    // Hands out a copy made under the lock, so that a comparison doesn't read the vector while the
    // queue appends to it.
    std::vector<std::pair<QString, int32_t>> shown() const
    {
        std::lock_guard lock(mutex);
        return displayed;
    }

    // Compares the text alone and ignores the level. A message shown twice is found from its first
    // showing on, so a test that waits for the last of several equal messages must set the show
    // flag on that one only.
    bool hasShown(const QString &message) const
    {
        std::lock_guard lock(mutex);
        for (const auto &entry : displayed) {
            if (entry.first == message)
                return true;
        }
        return false;
    }

private:
    // Mutable, because the const readers have to lock it too.
    mutable std::mutex mutex;
    std::vector<std::pair<QString, int32_t>> displayed;
};

// No time zone is given, so Qt takes the values as local time. The dates in file names and the
// stamps in lines are compared on that basis.
QDateTime localTime(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Uses the platform formatter, so the expected weekday follows the language of the machine running
// the test. LineLayoutOfDateTimeAndWeekday checks date and time against literal text instead.
QString stampOf(const QDateTime &time)
{
    return platform::DateFormatter(QStringLiteral("y-MM-dd\tHH:mm:ss\tEEEE")).stringFromDate(time);
}

// Layout of a written line: flag, tab, date, tab, time, tab, weekday, two tabs, message. The flag
// is "!" for the messages of level 0 and 1 in these tests and empty for level 2.
QString line(const QString &message, const QDateTime &time, bool problem = false)
{
    return (problem ? QStringLiteral("!") : QString()) + QLatin1Char('\t') + stampOf(time) + QStringLiteral("\t\t")
         + message;
}

// The count is that of the folded repeats, without the line already written: three equal messages
// in a run give one line and a count of 2. The time is that of writing the count line, which can
// be later than the repeats themselves.
QString repeatLine(uint64_t count, const QDateTime &time)
{
    return QLatin1Char('\t') + stampOf(time)
         + QStringLiteral("\t\t--- last message repeated %1 time%2 ---").arg(count).arg(count > 1 ? "s" : "");
}

// State shared by the file tests. Members are destroyed in reverse order of declaration, which the
// order of the delegate and the controller depends on.
class TechnicalLog : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder(QStringLiteral("logs"));
        day1 = localTime(2026, 3, 10, 12, 0, 0);
        // With the time standing still, every stamp in a test is known exactly; a test that needs
        // another time sets it again.
        platform::Clock::setFixed(day1);
        log = makeLog(folder);
    }

    void TearDown() override
    {
        // Destroying the controller waits for its queued lines, so they are all handled while the
        // test's clock and delegate are still in place.
        log.reset();
        // The clock serves the whole process; a fixed time left behind would reach the tests that
        // run later.
        platform::Clock::setSource({});
    }

    // The controller comes without a delegate, and until setLogDelegate() is called it keeps
    // messages instead of writing them. Tests also call this to go on after linesOf() or a reset
    // has destroyed the previous controller.
    std::unique_ptr<KVRLogController> makeLog(const QString &logFolder)
    {
        auto controller = std::make_unique<KVRLogController>();
        controller->setTechnicalLogFolderPath(logFolder);
        controller->setLogPrefix(kPrefix);
        return controller;
    }

    // Reads the folder member at the time of the call, so a test that changes the folder gets
    // paths in the new one.
    QString filePath(const QDate &date) const
    {
        return folder + QLatin1Char('/') + kPrefix + date.toString(QStringLiteral("yyyy-MM-dd")) + ".log";
    }

    // The lines of a day's file; waits for every queued line first.
    QStringList linesOf(const QDate &date)
    {
        // Leaves log null. A second call in the same test may read another day's file, but logging
        // again needs a new controller from makeLog().
        log.reset();
        QFile file(filePath(date));
        // The placeholder goes into the caller's comparison, so a missing file shows up in the
        // failure message under its path.
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("<no file %1>").arg(file.fileName())};
        const QString text = QString::fromUtf8(file.readAll());
        // The final line must be terminated as well. Splitting "a\r\nb\r\n" gives "a", "b" and an
        // empty piece, and that last piece is what gets removed below.
        EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n"))) << text.toStdString();
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }

    // Waits until the queue has handled a message logged with `show` set.
    void waitUntilShown(const QString &message)
    {
        // A failed ASSERT leaves this helper, not the calling test: the test is marked as failed
        // but continues with its next statement.
        ASSERT_TRUE(spinUntil([&] { return delegate.hasShown(message); }, std::chrono::seconds(30))) << message.toStdString();
    }

    QString folder;
    QDateTime day1;
    // Outlives every controller of the test.
    RecordingDelegate delegate;
    // Declared after the delegate and therefore destroyed before it, even when a test ends early.
    std::unique_ptr<KVRLogController> log;
};

} // namespace

// A run is held back as a count and written when a different message arrives. Here "frame late"
// comes three times: the first is written, the other two wait, and "frame on time" pushes out the
// count of 2 before its own line.
TEST_F(TechnicalLog, RepeatedMessageIsFoldedIntoACountLine)
{
    log->setLogDelegate(&delegate);
    // "Opening" goes first to start the file, because the message that starts a file doesn't take
    // part in folding, as the next test shows.
    for (const char *message : {"Opening", "Player: frame late", "Player: frame late", "Player: frame late",
                                "Player: frame on time"})
        log->submitMessage(QString::fromLatin1(message), 2, false);

    EXPECT_EQ(linesOf(day1.date()), (QStringList{line("Opening", day1), line("Player: frame late", day1),
                                                 repeatLine(2, day1), line("Player: frame on time", day1)}));
    EXPECT_TRUE(repeatLine(2, day1).endsWith(QStringLiteral("\t\t--- last message repeated 2 times ---")));
}

// The first "Same" starts the file and opens no run, so the second is written in full and begins
// one. The third is the only folded repeat, giving a count of 1 and the singular "time".
TEST_F(TechnicalLog, MessageOpeningAFileIsNotFoldedAndOneRepeatIsSingular)
{
    log->setLogDelegate(&delegate);
    for (const char *message : {"Same", "Same", "Same", "Other"})
        log->submitMessage(QString::fromLatin1(message), 2, false);

    const QStringList lines = linesOf(day1.date());
    EXPECT_EQ(lines, (QStringList{line("Same", day1), line("Same", day1), repeatLine(1, day1), line("Other", day1)}));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("--- last message repeated 1 time ---")));
}

TEST_F(TechnicalLog, LineLayoutOfDateTimeAndWeekday)
{
    log->setLogDelegate(&delegate);
    log->submitMessage(QStringLiteral("Scheduler: the schedule has been (re)loaded."), 2, false);
    const QStringList lines = linesOf(day1.date());
    ASSERT_EQ(lines.size(), 1);
    const QStringList fields = lines[0].split(QLatin1Char('\t'));
    // Six fields for four visible values: the leading tab makes the empty flag field, and the
    // double tab after the weekday makes the empty field 4.
    ASSERT_EQ(fields.size(), 6) << lines[0].toStdString();
    EXPECT_EQ(fields[0], QString());
    EXPECT_EQ(fields[1], QStringLiteral("2026-03-10"));
    EXPECT_EQ(fields[2], QStringLiteral("12:00:00"));
    EXPECT_FALSE(fields[3].isEmpty()); // the weekday, in the user's language
    EXPECT_EQ(fields[4], QString());
    EXPECT_EQ(fields[5], QStringLiteral("Scheduler: the schedule has been (re)loaded."));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/VNTV Log 2026-03-10.log")));
}

// Shows where a pending count goes when midnight falls between the repeats and the next message.
TEST_F(TechnicalLog, PendingRepeatsAtAChangeOfDayGoToThePreviousDaysFile)
{
    log->setLogDelegate(&delegate);
    const QDateTime late = localTime(2026, 3, 10, 23, 59, 50);
    platform::Clock::setFixed(late);
    log->submitMessage(QStringLiteral("Opening"), 2, false);
    log->submitMessage(QStringLiteral("Output: no signal"), 1, false);
    log->submitMessage(QStringLiteral("Output: no signal"), 1, false);
    // Only this last copy is shown. If an earlier one were, the wait below could end while repeats
    // were still queued, and the clock would move too soon.
    log->submitMessage(QStringLiteral("Output: no signal"), 1, true);
    waitUntilShown(QStringLiteral("Output: no signal"));

    const QDateTime nextDay = localTime(2026, 3, 11, 0, 0, 10);
    platform::Clock::setFixed(nextDay);
    log->submitMessage(QStringLiteral("Output: signal back"), 2, false);

    // The count line is stamped 00:00:10 of 11 March yet stands in the file of 10 March, next to
    // the line it refers to.
    EXPECT_EQ(linesOf(late.date()), (QStringList{line("Opening", late), line("Output: no signal", late, true),
                                                 repeatLine(2, nextDay)}));
    // The new day's file starts with the message itself; nothing of the old run is carried over.
    EXPECT_EQ(linesOf(nextDay.date()), (QStringList{line("Output: signal back", nextDay)}));
}

TEST_F(TechnicalLog, LevelsAboveTheSettingAreShownButNeitherWrittenNorEndARun)
{
    log->setLogDelegate(&delegate);
    // The expectations below hold for a setting of 2: levels 0 to 2 are written, 3 is not.
    ASSERT_EQ(log->technicalLogLevel(), 2);
    log->submitMessage(QStringLiteral("Opening"), 2, false);
    log->submitMessage(QStringLiteral("Decoder: late"), 2, false);
    log->submitMessage(QStringLiteral("Decoder: late"), 2, false);
    log->submitMessage(QStringLiteral("Decoder: detail"), 3, true);  // not written, shown
    log->submitMessage(QStringLiteral("Decoder: hidden"), 3, false); // neither
    log->submitMessage(QStringLiteral("Decoder: late"), 2, true);    // still the same run
    log->submitMessage(QStringLiteral("Decoder: bad level"), -1, false); // unsigned: above every setting
    log->submitMessage(QStringLiteral("Engine: critical"), 0, false);
    log->submitMessage(QStringLiteral("Engine: warning"), 1, false);

    // "Decoder: late" was submitted three times at level 2. The unwritten messages in between
    // leave the run open, so it is one line and a count of 2, ended by "Engine: critical".
    EXPECT_EQ(linesOf(day1.date()),
              (QStringList{line("Opening", day1), line("Decoder: late", day1), repeatLine(2, day1),
                           line("Engine: critical", day1, true), line("Engine: warning", day1, true)}));
    // Showing is independent of writing: the level 3 message appears though the file lacks it, and
    // the last "Decoder: late" appears though the file only counts it.
    const std::vector<std::pair<QString, int32_t>> expectedShown = {{QStringLiteral("Decoder: detail"), 3},
                                                                    {QStringLiteral("Decoder: late"), 2}};
    EXPECT_EQ(delegate.shown(), expectedShown);
}

TEST_F(TechnicalLog, MessagesBeforeADelegateKeepTheLastTwentyAndWriteThemOldestFirst)
{
    // Without a delegate messages go to the standard error stream, which is captured here to be
    // checked.
    testing::internal::CaptureStderr();
    // Five messages more than are kept. The even ones ask to be shown; number 3 alone has level 1
    // and is among those that drop out, so no "!" line is expected.
    for (int i = 0; i < 25; ++i)
        log->submitMessage(QStringLiteral("Early %1").arg(i), i == 3 ? 1 : 2, i % 2 == 0);
    const QString console = QString::fromStdString(testing::internal::GetCapturedStderr());
    // All 25 reach the console, also the five that are dropped later. The newline in the pattern
    // keeps "Early 1" from matching "Early 10".
    for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(console.contains(QStringLiteral("Early %1\n").arg(i))) << i;
    // Checks the path directly, because linesOf() would destroy the controller together with the
    // messages it keeps.
    EXPECT_FALSE(QFile::exists(filePath(day1.date()))) << "nothing is written before a delegate exists";

    log->setLogDelegate(&delegate);
    log->submitMessage(QStringLiteral("After"), 2, false);

    QStringList expected;
    // 25 submitted less 20 kept leaves 5 as the oldest number written.
    for (int i = 5; i < 25; ++i)
        expected << line(QStringLiteral("Early %1").arg(i), day1);
    expected << line("After", day1);
    EXPECT_EQ(linesOf(day1.date()), expected);
    // Kept messages are shown when they are written, with their flags.
    std::vector<std::pair<QString, int32_t>> expectedShown;
    // 6 is the first even number among those kept, so ten messages, 6 to 24, reach the delegate.
    for (int i = 6; i < 25; i += 2)
        expectedShown.emplace_back(QStringLiteral("Early %1").arg(i), 2);
    EXPECT_EQ(delegate.shown(), expectedShown);
}

// Clearing the delegate has to block until a display call in progress has returned; only then may
// the owner destroy the delegate.
TEST_F(TechnicalLog, ClearingTheDelegateCollectsAgainAndWaitsForACallUnderWay)
{
    class SlowDelegate : public KVRLogControllerDelegate
    {
    public:
        // Atomic, because the queue sets these while the test thread reads them.
        std::atomic<bool> inCall{false};
        std::atomic<int> calls{0};
        void displayLogMessage(const QString &, int32_t) override
        {
            // Raised before the sleep, which leaves the test 200 milliseconds to clear the
            // delegate in the middle of the call.
            inCall = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Counted before inCall falls, so whoever sees the call ended also sees it counted.
            ++calls;
            inCall = false;
        }
    };
    // Hides the fixture's delegate of the same name. It lives on the heap so that it can be
    // destroyed while the controller goes on.
    auto delegate = std::make_unique<SlowDelegate>();
    log->setLogDelegate(delegate.get());
    log->submitMessage(QStringLiteral("Shown slowly"), 2, true);
    // Without this wait the delegate could be cleared before the call began, and the test would
    // prove nothing about waiting.
    ASSERT_TRUE(spinUntil([&] { return delegate->inCall.load(); }, std::chrono::seconds(30)));
    log->setLogDelegate(nullptr);
    EXPECT_FALSE(delegate->inCall.load()) << "the call under way ended before the delegate was released";
    EXPECT_EQ(delegate->calls.load(), 1);
    delegate.reset();

    testing::internal::CaptureStderr();
    // With no delegate the message goes to the console and is kept, as at the start. No delegate
    // follows, so it is missing from the file even after the controller has been destroyed.
    log->submitMessage(QStringLiteral("Kept again"), 2, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kept again\n");
    EXPECT_EQ(linesOf(day1.date()), (QStringList{line("Shown slowly", day1)}));
}

TEST_F(TechnicalLog, DocumentNamesAndOutsideTextStayOnOneLine)
{
    log->setLogDelegate(&delegate);
    log->submitMessage(QStringLiteral("Playlist: started"), QStringLiteral("Evening.vpl"), 2, false);
    // An empty document name adds nothing, not even the separating space.
    log->submitMessage(QStringLiteral("Playlist: started"), QString(), 2, false);
    // Tab, carriage return and line feed each become one space in the file, so "\r\n" leaves two
    // spaces before ".vpl". A raw tab would add a field to the line, a raw line end would break it
    // in two.
    log->submitMessage(QStringLiteral("Clip: missing"), QStringLiteral("Bad\tname\r\n.vpl"), 2, true);
    log->submitMessage(QStringLiteral("Reader: line one\nline two"), 1, false);

    EXPECT_EQ(linesOf(day1.date()),
              (QStringList{line("Evening.vpl Playlist: started", day1), line("Playlist: started", day1),
                           line("Bad name  .vpl Clip: missing", day1), line("Reader: line one line two", day1, true)}));
    // The display gets the message as given.
    ASSERT_EQ(delegate.shown().size(), 1u);
    EXPECT_EQ(delegate.shown()[0].first, QStringLiteral("Bad\tname\r\n.vpl Clip: missing"));
}

// The opening text is requested again for every new file, not once per controller: both days start
// with it.
TEST_F(TechnicalLog, DelegatesOpeningTextStartsEachNewFile)
{
    delegate.opening = QStringLiteral("VanteloVideo 3.2 started");
    log->setLogDelegate(&delegate);
    log->submitMessage(QStringLiteral("First"), 2, true);
    log->submitMessage(QStringLiteral("Second"), 2, true);
    // Both lines must have been handled before the clock moves on, or they could end up under the
    // next day.
    waitUntilShown(QStringLiteral("Second"));
    const QDateTime nextDay = day1.addDays(1);
    platform::Clock::setFixed(nextDay);
    log->submitMessage(QStringLiteral("Third"), 2, false);

    const QString opening = QStringLiteral("VanteloVideo 3.2 started");
    // The opening line carries the stamp of the moment its file starts and no flag, and it
    // precedes the message that caused the file to be made.
    EXPECT_EQ(linesOf(day1.date()),
              (QStringList{QLatin1Char('\t') + stampOf(day1) + "\t\t" + opening, line("First", day1),
                           line("Second", day1)}));
    EXPECT_EQ(linesOf(nextDay.date()),
              (QStringList{QLatin1Char('\t') + stampOf(nextDay) + "\t\t" + opening, line("Third", nextDay)}));
}

TEST_F(TechnicalLog, LinesFromSeveralThreadsAreWholeAndInEachThreadsOrder)
{
    log->setLogDelegate(&delegate);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i)
                log->submitMessage(QStringLiteral("Thread %1 message %2").arg(t).arg(i), 2, false);
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    const QStringList lines = linesOf(day1.date());
    // 4 threads with 500 messages give 2000 lines. Every text is different, so folding can't lower
    // the number.
    ASSERT_EQ(lines.size(), kThreads * kPerThread);
    // The message number expected next from each thread. Threads may interleave freely, but within
    // one thread the numbers must rise by one from 0.
    std::vector<int> next(kThreads, 0);
    const QString head = QLatin1Char('\t') + stampOf(day1) + QStringLiteral("\t\tThread ");
    for (const QString &text : lines) {
        ASSERT_TRUE(text.startsWith(head)) << text.toStdString();
        // What remains after the head is, for example, "2 message 17": the thread, a fixed word
        // and the number. Two lines written into each other would fail here or at the head.
        const QStringList words = text.mid(head.size()).split(QLatin1Char(' '));
        ASSERT_EQ(words.size(), 3) << text.toStdString();
        const int t = words[0].toInt();
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(words[2].toInt(), next[t]++) << "thread " << t;
    }
}

// Lines taken from the queue together are written to their file together:
// a shown line must still be in the file, after every line before it, by the
// time the operator sees it (the log window and the file must agree).
TEST_F(TechnicalLog, AShownLineIsInTheFileWithEveryLineBeforeItWhenItIsShown)
{
    class FileReadingDelegate : public KVRLogControllerDelegate
    {
    public:
        explicit FileReadingDelegate(QString path) : m_path(std::move(path)) {}
        void displayLogMessage(const QString &message, int32_t) override
        {
            // Opens the file anew by its path, so it sees what has actually been written out and
            // not what the controller may still hold in memory.
            QFile file(m_path);
            const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            std::lock_guard lock(mutex);
            // Both shown messages have texts of their own, so neither overwrites the other's
            // snapshot.
            fileWhenShown[message] = text;
        }
        std::mutex mutex;
        std::map<QString, QByteArray> fileWhenShown;

    private:
        QString m_path;
    };
    FileReadingDelegate reader(filePath(day1.date()));
    log->setLogDelegate(&reader);
    constexpr int kLines = 3000; // more than one write's worth before the shown line
    // Two lines are shown: number 1500 in the middle of the stream and number 2999 at its end.
    for (int i = 0; i < kLines; ++i)
        log->submitMessage(QStringLiteral("Decoder: frame %1 decoded late").arg(i), 2, i == kLines / 2 || i == kLines - 1);
    log.reset(); // waits for every line
    // The reader is local to this test and ends before the fixture does; the replacement
    // controller has no connection to it.
    log = makeLog(folder);

    std::lock_guard lock(reader.mutex);
    ASSERT_EQ(reader.fileWhenShown.size(), 2u);
    for (const int shown : {kLines / 2, kLines - 1}) {
        const QString message = QStringLiteral("Decoder: frame %1 decoded late").arg(shown);
        const QStringList lines = QString::fromUtf8(reader.fileWhenShown[message]).split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), shown + 2) << shown; // every line up to the shown one, and the empty end
        EXPECT_EQ(lines[shown], line(message, day1)) << shown;
        EXPECT_EQ(lines[shown + 1], QString()) << shown;
    }
}

TEST_F(TechnicalLog, MissingFolderIsCreatedAndUnwritablePathsAreReportedOnce)
{
    // A folder that does not exist yet, two levels deep.
    folder = folder + QStringLiteral("/Kelvra/VanteloVideo");
    // The fixture's folder was changed along with the setting, so linesOf() looks in the same
    // place.
    log->setTechnicalLogFolderPath(folder);
    log->setLogDelegate(&delegate);
    log->submitMessage(QStringLiteral("Into a new folder"), 2, false);
    EXPECT_EQ(linesOf(day1.date()), (QStringList{line("Into a new folder", day1)}));

    // The folder removed while running is made again.
    log = makeLog(folder);
    log->setLogDelegate(&delegate);
    log->submitMessage(QStringLiteral("Before removal"), 2, true);
    // Once the line has been shown it is in the file, so the removal below takes away a folder
    // already in use.
    waitUntilShown(QStringLiteral("Before removal"));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    log->submitMessage(QStringLiteral("After removal"), 2, false);
    // The earlier line went with the folder; the file made again holds just the new one.
    EXPECT_EQ(linesOf(day1.date()), (QStringList{line("After removal", day1)}));

    // A folder path that names a file: lines are lost, reported once, and the
    // folding state moves on as if they had been written.
    const QString notAFolder = folder + QStringLiteral("/plain file");
    {
        QFile file(notAFolder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    log = makeLog(notAFolder);
    log->setLogDelegate(&delegate);
    testing::internal::CaptureStderr();
    log->submitMessage(QStringLiteral("Lost one"), 2, false);
    log->submitMessage(QStringLiteral("Lost two"), 2, true);
    waitUntilShown(QStringLiteral("Lost two"));
    // Path and message are kept up to date although nothing could be written. They must be read
    // before the reset below destroys the controller.
    EXPECT_EQ(log->lastTechnicalLogFilePath(), notAFolder + "/" + kPrefix + "2026-03-10.log");
    EXPECT_EQ(log->lastTechnicalLogMessage(), QStringLiteral("Lost two"));
    // Ends the queue's work first, so that a second report, if there were one, would still be
    // captured.
    log.reset();
    const QString report = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(report.count(QStringLiteral("Technical log:")), 1) << report.toStdString();
    EXPECT_TRUE(report.contains(notAFolder)) << report.toStdString();

    // A path longer than the system buffer.
    const QString deep = folder + QLatin1Char('/') + QString(1100, QLatin1Char('d'));
    log = makeLog(deep);
    log->setLogDelegate(&delegate);
    testing::internal::CaptureStderr();
    log->submitMessage(QStringLiteral("Too deep"), 2, false);
    log->submitMessage(QStringLiteral("Too deep again"), 2, false);
    // Neither message is shown, so destroying the controller is what waits for both.
    log.reset();
    const QString longReport = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(longReport.count(QStringLiteral("Technical log:")), 1) << longReport.toStdString();
}

TEST_F(TechnicalLog, CleanupDeletesOnlyPrefixedFilesCreatedMoreThanThirtyDaysAgo)
{
    // Just the first name starts with the full prefix. The others differ in the prefix or have
    // none, and must survive at any age.
    const QStringList files = {kPrefix + "2026-01-01.log", QStringLiteral("Other Log 2026-01-01.log"),
                               QStringLiteral("VNTV 2026-01-01.log"), QStringLiteral("notes.txt")};
    for (const QString &name : files) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("line\r\n");
    }
    // A folder and a symbolic link that do carry the prefix: cleanup is for regular files.
    ASSERT_TRUE(QDir(folder).mkdir(kPrefix + "folder"));
    ASSERT_TRUE(QFile::link(folder + QLatin1Char('/') + "notes.txt", folder + QLatin1Char('/') + kPrefix + "link"));

    // Birth times are those of now (or, where the file system keeps none, the
    // modification times): move the clock instead of the files.
    const QDateTime created = QDateTime::currentDateTime();
    // 30 days are 2592000 seconds. Multiplied by 1000 that is 2592000000, beyond a 32-bit int, so
    // the product is formed in 64 bits.
    const qint64 thirtyDays = qint64(2592000) * 1000;
    // One minute short of the limit, then one minute past it further down. The margin covers the
    // time spent creating the files.
    platform::Clock::setFixed(created.addMSecs(thirtyDays - 60 * 1000));
    log->cleanupOldTechnicalLogFiles();
    for (const QString &name : files)
        EXPECT_TRUE(QFile::exists(folder + QLatin1Char('/') + name)) << name.toStdString();

    platform::Clock::setFixed(created.addMSecs(thirtyDays + 60 * 1000));
    log->cleanupOldTechnicalLogFiles();
    EXPECT_FALSE(QFile::exists(folder + QLatin1Char('/') + kPrefix + "2026-01-01.log"));
    for (const QString &name : files.mid(1))
        EXPECT_TRUE(QFile::exists(folder + QLatin1Char('/') + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + kPrefix + "folder").isDir());
    // Looks at the link itself, not at the notes.txt it points to.
    EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + kPrefix + "link").isSymLink());

    // Without a prefix nothing marks the log's own files: nothing is deleted.
    {
        QFile file(folder + QStringLiteral("/old.log"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    log->setLogPrefix(QString());
    // Far beyond the limit, so age can't be what keeps old.log: the empty prefix is.
    platform::Clock::setFixed(created.addDays(400));
    log->cleanupOldTechnicalLogFiles();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/old.log")));
}

TEST_F(TechnicalLog, NewFileStartsACleanupInTheBackground)
{
    const QString old = folder + QLatin1Char('/') + kPrefix + "2026-01-01.log";
    const QString other = folder + QStringLiteral("/Other 2026-01-01.log");
    for (const QString &path : {old, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The files were created just now; moving the clock by 31 days puts both past the 30-day
    // limit.
    platform::Clock::setFixed(QDateTime::currentDateTime().addDays(31));
    log->setLogDelegate(&delegate);
    // Writing this line creates the day's file, and that is what sets off the cleanup.
    log->submitMessage(QStringLiteral("First line of the run"), 2, false);
    // The cleanup runs beside the test, so the result is polled for and not expected at once.
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(old); }, std::chrono::seconds(30)));
    EXPECT_TRUE(QFile::exists(other));
}

TEST_F(TechnicalLog, SettingsAreReadOnceWithTheirFactoryValues)
{
    // The settings store is shared by the whole process. Both keys are removed first so that the
    // factory values come through.
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.removeObject(QStringLiteral("technicalLogLevel"));
    defaults.removeObject(QStringLiteral("technicalLogFolderPath"));
    {
        KVRLogController fresh;
        EXPECT_EQ(fresh.technicalLogLevel(), 2);
        EXPECT_EQ(fresh.technicalLogFolderPath(), platform::Folders::logsFolder() + "/Kelvra/"
                                                      + ApplicationBundle::applicationBundleName());
        // The test program is no KelvraApplication: no prefix of its own.
        EXPECT_EQ(fresh.logPrefix(), QString());
        EXPECT_EQ(fresh.lastTechnicalLogFilePath(), QString());
    }
    const QString chosen = makeTempFolder(QStringLiteral("chosen"));
    defaults.setValue(QStringLiteral("technicalLogLevel"), 3);
    defaults.setValue(QStringLiteral("technicalLogFolderPath"), chosen);
    // Takes both settings in its constructor; the change to 1 further down doesn't reach it.
    KVRLogController configured;
    EXPECT_EQ(configured.technicalLogLevel(), 3);
    EXPECT_EQ(configured.technicalLogFolderPath(), chosen);
    defaults.setValue(QStringLiteral("technicalLogLevel"), 1);
    EXPECT_EQ(configured.technicalLogLevel(), 3) << "read once, at creation";
    // Clears the stored values again, since other tests count on the factory level of 2.
    defaults.removeObject(QStringLiteral("technicalLogLevel"));
    defaults.removeObject(QStringLiteral("technicalLogFolderPath"));
}

TEST(TechnicalLogShared, OneControllerForTheProcessAlsoFromSeveralThreads)
{
    // Every thread writes its own slot and the slots are read after the joins, so the vector needs
    // no lock.
    std::vector<KVRLogController *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &KVRLogController::sharedLogController(); });
    for (std::thread &thread : threads)
        thread.join();
    for (KVRLogController *controller : seen)
        EXPECT_EQ(controller, seen[0]);
    EXPECT_EQ(platform::Defaults::standard().integerForKey(QStringLiteral("technicalLogLevel")), 2);

    // The class entry points reach it.
    testing::internal::CaptureStderr();
    KVRLogController::logMessage(QStringLiteral("Shared: one"), 2, false);
    // The printf-style form puts in its arguments first, so "two" and 2 arrive as "Shared: two 2".
    // The shared controller has no delegate here, hence the output on the console.
    KVRLogController::logMessageWithLevel(2, false, "Shared: %s %d", "two", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Shared: one\nShared: two 2\n");
}

// Runs twice: the parent starts this test program again as a child that logs
// and ends at once; the child's lines must all be in the file.
TEST(TechnicalLogShared, LinesQueuedWhenTheRunEndsAreWritten)
{
    constexpr int kLines = 2000;
    // The variable decides the role: the parent sets it for the child alone, and finding it set
    // makes this run the child.
    const QByteArray childFolder = qgetenv("VANTELO_TECHLOG_CHILD_FOLDER");
    if (!childFolder.isEmpty()) {
        // The plain base class is enough to switch writing on. It is static because lines are
        // still being written after this function has returned.
        static KVRLogControllerDelegate writing; // alive until the process ends
        KVRLogController &log = KVRLogController::sharedLogController();
        log.setTechnicalLogFolderPath(QString::fromUtf8(childFolder));
        log.setLogPrefix(kPrefix);
        log.setLogDelegate(&writing);
        for (int i = 0; i < kLines; ++i)
            KVRLogController::logMessage(QStringLiteral("Last words %1").arg(i), 2, false);
        return; // the application object goes away right after
    }

    const QString folder = makeTempFolder(QStringLiteral("child"));
    // The filter limits the child to this very test, and the variable tells it where to write.
    const ProgramRun child = runProgram(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=TechnicalLogShared.LinesQueuedWhenTheRunEndsAreWritten")},
        {{QStringLiteral("VANTELO_TECHLOG_CHILD_FOLDER"), folder}}, std::chrono::seconds(120));
    ASSERT_TRUE(child.finished);
    ASSERT_TRUE(child.normalExit);
    ASSERT_EQ(child.exitCode, 0) << child.errors.toStdString();

    // The child runs on the real clock and may pass midnight, so the lines are summed over all the
    // files it left.
    const QStringList files = QDir(folder).entryList({kPrefix + "*.log"}, QDir::Files);
    int lines = 0;
    for (const QString &name : files) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        lines += int(file.readAll().count("\r\n"));
    }
    // All texts differ and the base delegate gives no opening text, so every message is exactly
    // one line.
    EXPECT_EQ(lines, kLines);
}
