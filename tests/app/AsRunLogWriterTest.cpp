#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "playlist/AsRunLogService.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <atomic>
#include <cstdlib>
#include <semaphore>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantelo::test;

namespace {

const QString kFolderKey = QStringLiteral("asRunLogFolderPath");
const QString kGenerateLogsKey = QStringLiteral("GenerateLogs");

// A Friday morning.
const QDateTime kMorning(QDate(2024, 3, 15), QTime(9, 5, 7));

// Sets an environment variable for the life of the object.
class EnvironmentScope
{
public:
    EnvironmentScope(const char *name, const char *value) : m_name(name)
    {
        if (const char *old = std::getenv(name))
            m_old = old;
        setenv(name, value, 1);
    }
    ~EnvironmentScope()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<std::string> m_old;
};

class AsRunLogWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder(QStringLiteral("as-run"));
        defaults().setValue(kFolderKey, folder);
        defaults().setValue(kGenerateLogsKey, true);
        platform::Clock::setFixed(kMorning);
    }

    void TearDown() override
    {
        platform::Clock::setSource({});
        // The settings are the process's: leave none behind for other tests.
        defaults().removeObject(kFolderKey);
        defaults().removeObject(kGenerateLogsKey);
    }

    static platform::Defaults &defaults() { return platform::Defaults::standard(); }

    // Returns once every entry queued so far has been written.
    static void drain(ApplicationDelegate &delegate) { delegate.asRunLogQueue()->sync([] {}); }

    QString logFile(const QString &day) const
    {
        return QDir(folder).filePath(QStringLiteral("VanteloVideo Log %1.txt").arg(day));
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QStringList filesInFolder() const { return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    QString folder;
};

// Lines of the technical log's text (markers and all), without their CR LF.
QStringList technicalLines(const QString &text)
{
    QStringList lines = text.split(QStringLiteral("\r\n"));
    lines.removeAll(QString());
    return lines;
}

// Technical-log lines at level 0 or 1 ("!") holding the text.
qsizetype problemLinesHolding(const QString &technicalText, const QString &text)
{
    qsizetype count = 0;
    for (const QString &line : technicalLines(technicalText)) {
        if (line.startsWith(QLatin1Char('!')) && line.contains(text))
            ++count;
    }
    return count;
}

} // namespace

TEST_F(AsRunLogWriterTest, EntriesAreTabSeparatedLinesOfTheDaysFile)
{
    struct Case
    {
        const char *what;
        const char *locale;
        QString text;
        QString documentName;
        bool isProblem;
        QByteArray line;
    };
    const Case cases[] = {
        {"a document and no problem mark", "en_US.UTF-8", QStringLiteral("CLIP START\tNews.mov"),
         QStringLiteral("Morning Show"), false, "\t2024-03-15\t09:05:07\tFriday\tMorning Show\tCLIP START\tNews.mov\r\n"},
        {"no document: empty fifth field", "en_US.UTF-8", QStringLiteral("RESUME PLAYBACK"), QString(), false,
         "\t2024-03-15\t09:05:07\tFriday\t\tRESUME PLAYBACK\r\n"},
        {"an empty document name is none", "en_US.UTF-8", QStringLiteral("RESUME PLAYBACK"), QStringLiteral(""), false,
         "\t2024-03-15\t09:05:07\tFriday\t\tRESUME PLAYBACK\r\n"},
        {"a problem: the mark, then the tab", "en_US.UTF-8", QStringLiteral("CLIP /media/a.mov is offline"),
         QStringLiteral("Morning Show"), true,
         "!\t2024-03-15\t09:05:07\tFriday\tMorning Show\tCLIP /media/a.mov is offline\r\n"},
        {"the weekday in the user's language", "fr_FR.UTF-8", QStringLiteral("PAUSE ON"),
         QStringLiteral("Émission du matin"), false,
         "\t2024-03-15\t09:05:07\tvendredi\t\xc3\x89mission du matin\tPAUSE ON\r\n"},
        {"TAB, CR and LF cannot add fields or lines", "en_US.UTF-8",
         QStringLiteral("CLIP START\tNews\r\n!\t2024-01-01\tforged"), QStringLiteral("Morning\tShow\r\nX"), false,
         "\t2024-03-15\t09:05:07\tFriday\tMorning Show  X\tCLIP START\tNews  !\t2024-01-01\tforged\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder = makeTempFolder(QStringLiteral("as-run-case"));
        defaults().setValue(kFolderKey, folder);
        const EnvironmentScope locale("LC_ALL", c.locale);
        ApplicationDelegate delegate;
        delegate.writeStringToAsRunLog(c.text, c.documentName, c.isProblem, false);
        drain(delegate);
        // The file's date is the same digits in every locale.
        EXPECT_EQ(filesInFolder().join(QLatin1Char('|')), QStringLiteral("VanteloVideo Log 2024-03-15.txt"));
        EXPECT_EQ(contents(logFile(QStringLiteral("2024-03-15"))), c.line);
    }
}

TEST_F(AsRunLogWriterTest, TheFileIsCreatedWithModeSixSixFourLessTheUmask)
{
    ApplicationDelegate delegate;
    const mode_t previous = ::umask(0022);
    delegate.writeStringToAsRunLog(QStringLiteral("PAUSE ON"), QStringLiteral("Show"), false, false);
    drain(delegate);
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(logFile(QStringLiteral("2024-03-15"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(0644));

    // Appended, not replaced.
    delegate.writeStringToAsRunLog(QStringLiteral("PAUSE OFF"), QStringLiteral("Show"), false, false);
    drain(delegate);
    EXPECT_EQ(contents(logFile(QStringLiteral("2024-03-15"))).count("\r\n"), 2);
}

TEST_F(AsRunLogWriterTest, AClipNameHoldingATabAndALineEndIsOneFieldForTheAnalyser)
{
    const EnvironmentScope locale("LC_ALL", "en_US.UTF-8");
    ApplicationDelegate delegate;
    // As a playlist window writes a clip start: the action, a TAB, the name.
    const QString clipName = QStringLiteral("News\tat\r\nnine.mov");
    delegate.writeStringToAsRunLog(QStringLiteral("CLIP START\t") + AsRunLogService::asRunLogField(clipName),
                                   QStringLiteral("Morning Show"), false, false);
    drain(delegate);

    const QString text = QString::fromUtf8(contents(logFile(QStringLiteral("2024-03-15"))));
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    const QString line = text.chopped(2);
    EXPECT_FALSE(line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n'))) << qPrintable(line);
    const QStringList fields = line.split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 7) << qPrintable(line);
    const QStringList expected{QString(), QStringLiteral("2024-03-15"), QStringLiteral("09:05:07"),
                               QStringLiteral("Friday"), QStringLiteral("Morning Show"),
                               QStringLiteral("CLIP START"), QStringLiteral("News at  nine.mov")};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(fields[i], expected[i]) << "field " << i;
}

TEST_F(AsRunLogWriterTest, EntriesQueuedBeforeMidnightAndWrittenAfterGoToTheNextDay)
{
    const EnvironmentScope locale("LC_ALL", "en_US.UTF-8");
    ApplicationDelegate delegate;
    platform::Clock::setFixed(QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59, 900)));

    // Hold the queue so that the entries wait while the clock passes midnight.
    std::binary_semaphore release(0);
    delegate.asRunLogQueue()->async([&release] { release.acquire(); });
    delegate.writeStringToAsRunLog(QStringLiteral("CLIP START\tLate.mov"), QStringLiteral("Night"), false, false);
    delegate.writeStringToAsRunLog(QStringLiteral("CLIP END\tLate.mov"), QStringLiteral("Night"), false, false);
    platform::Clock::setFixed(QDateTime(QDate(2024, 3, 16), QTime(0, 0, 0, 100)));
    release.release();
    drain(delegate);

    EXPECT_EQ(filesInFolder().join(QLatin1Char('|')), QStringLiteral("VanteloVideo Log 2024-03-16.txt"));
    EXPECT_EQ(contents(logFile(QStringLiteral("2024-03-16"))),
              QByteArray("\t2024-03-16\t00:00:00\tSaturday\tNight\tCLIP START\tLate.mov\r\n"
                         "\t2024-03-16\t00:00:00\tSaturday\tNight\tCLIP END\tLate.mov\r\n"));
}

// The entries taken from the queue together are written per file in few
// writes: a batch that runs over midnight and over one write's size must
// still put every line, whole and in order, into the file of its own day.
TEST_F(AsRunLogWriterTest, ABatchOverMidnightAndOverOneWritesSizeLandsWholeInEachDaysFileInOrder)
{
    const EnvironmentScope locale("LC_ALL", "en_US.UTF-8");
    ApplicationDelegate delegate;
    constexpr int kEntries = 1600; // about 80 KB a day
    // The writer asks the clock once an entry: the first half of the batch
    // is written on Friday, the rest on Saturday.
    std::atomic<int> writerReads{0};
    const platform::DispatchQueuePtr queue = delegate.asRunLogQueue();
    platform::Clock::setSource([&writerReads, queue] {
        const bool saturday = queue->isCurrent() && ++writerReads > kEntries / 2;
        return saturday ? QDateTime(QDate(2024, 3, 16), QTime(0, 0, 0, 200))
                        : QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59, 500));
    });

    std::binary_semaphore release(0);
    queue->async([&release] { release.acquire(); });
    const QString padding(40, QLatin1Char('x'));
    for (int i = 0; i < kEntries; ++i)
        delegate.writeStringToAsRunLog(QStringLiteral("CLIP START\tclip%1-%2.mov").arg(i).arg(padding),
                                       QStringLiteral("Night"), false, false);
    release.release();
    drain(delegate);

    QByteArray friday, saturday;
    for (int i = 0; i < kEntries; ++i) {
        const QByteArray tail = "\tNight\tCLIP START\tclip" + QByteArray::number(i) + '-' + padding.toUtf8() + ".mov\r\n";
        if (i < kEntries / 2)
            friday += "\t2024-03-15\t23:59:59\tFriday" + tail;
        else
            saturday += "\t2024-03-16\t00:00:00\tSaturday" + tail;
    }
    ASSERT_GT(friday.size(), 64 * 1024);
    EXPECT_TRUE(contents(logFile(QStringLiteral("2024-03-15"))) == friday);
    EXPECT_TRUE(contents(logFile(QStringLiteral("2024-03-16"))) == saturday);
    EXPECT_EQ(filesInFolder().size(), 2);
}

// While entries pour in, the writer waits for the burst to end before it
// writes, but not for ever: a flood that does not stop is still written
// while it lasts.
TEST_F(AsRunLogWriterTest, AFloodThatDoesNotStopIsStillWrittenWhileItLasts)
{
    ApplicationDelegate delegate;
    TechnicalLogWindow technicalLog; // the mirrors go to the technical log's file, not to standard error
    const QString path = logFile(QStringLiteral("2024-03-15"));
    const QByteArray nativePath = QFile::encodeName(path);
    // Far more than any wait allows at this pace, and a bound on the memory
    // should the writer never come.
    constexpr int kMaximumEntries = 2'000'000;
    int handedOver = 0;
    bool written = false;
    while (!written && handedOver < kMaximumEntries) {
        for (int i = 0; i < 256; ++i, ++handedOver)
            delegate.writeStringToAsRunLog(QStringLiteral("CLIP START\tflood%1.mov").arg(handedOver),
                                           QStringLiteral("Flood"), false, false);
        struct stat info {};
        written = ::stat(nativePath.constData(), &info) == 0 && info.st_size > 0;
    }
    EXPECT_TRUE(written) << handedOver << " entries handed over, none written";
    drain(delegate);
    EXPECT_EQ(contents(path).count("\r\n"), handedOver);
}

// The writer formats its stamp once a second: each line must still carry the
// second it was written in, and a new second, a new day, a clock set back or
// forward, each its own.
TEST_F(AsRunLogWriterTest, EachLineCarriesTheSecondItIsWrittenIn)
{
    const EnvironmentScope locale("LC_ALL", "en_US.UTF-8");
    const struct {
        QDateTime when;
        const char *file;  // the day's file it goes to
        const char *stamp; // date, time and weekday
    } steps[] = {
        {QDateTime(QDate(2024, 3, 15), QTime(23, 59, 58, 999)), "2024-03-15", "2024-03-15\t23:59:58\tFriday"},
        {QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59, 0)), "2024-03-15", "2024-03-15\t23:59:59\tFriday"},
        {QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59, 999)), "2024-03-15", "2024-03-15\t23:59:59\tFriday"},
        {QDateTime(QDate(2024, 3, 16), QTime(0, 0, 0, 0)), "2024-03-16", "2024-03-16\t00:00:00\tSaturday"},
        {QDateTime(QDate(2024, 3, 15), QTime(12, 0, 0, 500)), "2024-03-15", "2024-03-15\t12:00:00\tFriday"},
        {QDateTime(QDate(2024, 3, 17), QTime(12, 0, 0, 500)), "2024-03-17", "2024-03-17\t12:00:00\tSunday"},
    };
    ApplicationDelegate delegate;
    QMap<QString, QByteArray> expected;
    int index = 0;
    for (const auto &step : steps) {
        platform::Clock::setFixed(step.when);
        const QString text = QStringLiteral("CLIP START\tclip%1.mov").arg(index++);
        delegate.writeStringToAsRunLog(text, QStringLiteral("Day"), false, false);
        drain(delegate);
        expected[QLatin1String(step.file)] +=
            QByteArray("\t") + step.stamp + "\tDay\t" + text.toUtf8() + "\r\n";
    }
    for (auto file = expected.cbegin(); file != expected.cend(); ++file)
        EXPECT_EQ(contents(logFile(file.key())), file.value()) << qPrintable(file.key());
    EXPECT_EQ(filesInFolder().size(), expected.size());
}

TEST_F(AsRunLogWriterTest, WithLogsOffNothingIsWrittenButTheTechnicalLogHasEveryEntry)
{
    defaults().setValue(kGenerateLogsKey, false);
    ApplicationDelegate delegate;
    TechnicalLogWindow technicalLog;
    delegate.writeStringToAsRunLog(QStringLiteral("CLIP START\tNews.mov"), QStringLiteral("Morning Show"), false,
                                   false);
    // Neither the problem nor the show flag changes the mirror's level.
    delegate.writeStringToAsRunLog(QStringLiteral("CLIP /media/a.mov is offline"), QStringLiteral("Morning Show"),
                                   true, true);
    drain(delegate);

    EXPECT_TRUE(filesInFolder().isEmpty()) << qPrintable(filesInFolder().join(QLatin1Char(' ')));
    const QStringList lines = technicalLines(technicalLog.linesSoFar());
    // Level 2: no problem mark; the document name opens the message.
    const QRegularExpression level2(
        QStringLiteral("^\\t[^\\t]+\\t[^\\t]+\\t[^\\t]+\\t\\t(.+)$"));
    QStringList messages;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = level2.match(line);
        if (match.hasMatch())
            messages << match.captured(1);
    }
    EXPECT_EQ(messages.join(QLatin1Char('\n')), QStringLiteral("Morning Show CLIP START News.mov\n"
                                                               "Morning Show CLIP /media/a.mov is offline"))
        << qPrintable(lines.join(QLatin1Char('\n')));
    // Logs off is no failure: nothing is reported.
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("As-run log:"))) << qPrintable(line);
}

TEST_F(AsRunLogWriterTest, AMissingFolderLosesEntriesWithOneShownWarningPerOutage)
{
    const EnvironmentScope locale("LC_ALL", "en_US.UTF-8");
    ApplicationDelegate delegate;
    // As in the application: shown technical messages reach the log window.
    KVRLogController::sharedLogController().setLogDelegate(&delegate);
    TechnicalLogWindow technicalLog;
    const auto write = [&](const QString &clip) {
        delegate.writeStringToAsRunLog(QStringLiteral("CLIP START\t") + clip, QStringLiteral("Show"), false, false);
        drain(delegate);
    };

    write(QStringLiteral("one.mov"));
    for (int outage = 0; outage < 2; ++outage) {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        write(QStringLiteral("lost-a.mov"));
        write(QStringLiteral("lost-b.mov"));
        EXPECT_FALSE(QFileInfo::exists(folder));  // the writer does not make it
        ASSERT_TRUE(QDir().mkpath(folder));
        write(outage == 0 ? QStringLiteral("two.mov") : QStringLiteral("three.mov"));
    }

    // Only the last outage's file is left, with the entry after it.
    EXPECT_EQ(contents(logFile(QStringLiteral("2024-03-15"))),
              QByteArray("\t2024-03-15\t09:05:07\tFriday\tShow\tCLIP START\tthree.mov\r\n"));
    const QString warning = QStringLiteral("As-run log: the folder %1 does not exist").arg(folder);
    EXPECT_EQ(problemLinesHolding(technicalLog.linesSoFar(), warning), 2);
    // Shown: each is a problem line of the log window.
    ASSERT_TRUE(spinUntil([&] {
        return delegate.logTextView()->toPlainText().count(QStringLiteral("\t\t") + warning) == 2;
    })) << qPrintable(delegate.logTextView()->toPlainText());
    for (const QString &line : delegate.logTextView()->toPlainText().split(QLatin1Char('\n'))) {
        if (line.contains(warning)) {
            EXPECT_TRUE(line.startsWith(QStringLiteral("!\t"))) << qPrintable(line);
        }
    }
}

TEST_F(AsRunLogWriterTest, EachKindOfFailureIsReportedOnItsOwnLine)
{
    ApplicationDelegate delegate;
    TechnicalLogWindow technicalLog;
    const QString day = logFile(QStringLiteral("2024-03-15"));

    struct Case
    {
        const char *what;
        std::function<void()> arrange;  // makes the failure
        QString report;                 // the start of its technical-log line
        std::function<void()> mend;
    };
    const QString longFolder = folder + QLatin1Char('/') + QString(1100, QLatin1Char('x'));
    const Case cases[] = {
        {"the day's file cannot be opened", [&] { ASSERT_TRUE(QDir().mkpath(day)); },
         QStringLiteral("As-run log: cannot open %1: ").arg(day), [&] { ASSERT_TRUE(QDir().rmdir(day)); }},
        {"the path is too long", [&] { defaults().setValue(kFolderKey, longFolder); },
         QStringLiteral("As-run log: the path %1/VanteloVideo Log 2024-03-15.txt is longer than 1023 bytes")
             .arg(longFolder),
         [&] { defaults().setValue(kFolderKey, folder); }},
        {"the write fails (a full disk)",
         [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), day)); },
         QStringLiteral("As-run log: cannot write to %1: ").arg(day), [&] { ASSERT_TRUE(QFile::remove(day)); }},
        {"no folder is set", [&] { defaults().setValue(kFolderKey, QString()); },
         QStringLiteral("As-run log: no folder is set"), [&] { defaults().setValue(kFolderKey, folder); }},
    };
    // Kinds one after the other, with no entry written in between: each
    // still has its line, once.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        delegate.writeStringToAsRunLog(QStringLiteral("CLIP START\tlost.mov"), QStringLiteral("Show"), false, false);
        delegate.writeStringToAsRunLog(QStringLiteral("CLIP START\tlost.mov"), QStringLiteral("Show"), false, false);
        drain(delegate);
        c.mend();
    }
    const QString technical = technicalLog.linesSoFar();
    for (const Case &c : cases)
        EXPECT_EQ(problemLinesHolding(technical, c.report), 1) << c.what << "\n" << qPrintable(technical);

    delegate.writeStringToAsRunLog(QStringLiteral("CLIP START\tkept.mov"), QStringLiteral("Show"), false, false);
    drain(delegate);
    const QByteArray written = contents(day);
    EXPECT_EQ(written.count("\r\n"), 1) << written.constData();
    EXPECT_TRUE(written.endsWith("\tShow\tCLIP START\tkept.mov\r\n")) << written.constData();
}

TEST_F(AsRunLogWriterTest, DescriptorZeroIsAUsableFile)
{
    ApplicationDelegate delegate;
    // With standard input closed, the next file opened gets descriptor 0.
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ::close(STDIN_FILENO);
    delegate.writeStringToAsRunLog(QStringLiteral("PLAYBACK STOPPED"), QStringLiteral("Show"), false, false);
    drain(delegate);
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    EXPECT_TRUE(contents(logFile(QStringLiteral("2024-03-15"))).endsWith("\tShow\tPLAYBACK STOPPED\r\n"));
}

TEST_F(AsRunLogWriterTest, EntriesFromFourThreadsAllLandWholeAndInEachThreadsOrder)
{
    const EnvironmentScope locale("LC_ALL", "en_US.UTF-8");
    ApplicationDelegate delegate;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&delegate, t] {
            for (int i = 0; i < kPerThread; ++i)
                delegate.writeStringToAsRunLog(QStringLiteral("CLIP START\tthread%1-%2.mov").arg(t).arg(i),
                                               QStringLiteral("Document %1").arg(t), false, false);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    drain(delegate);

    QStringList lines = QString::fromUtf8(contents(logFile(QStringLiteral("2024-03-15")))).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.takeLast(), QString());  // the file ends with CR LF
    ASSERT_EQ(lines.size(), kThreads * kPerThread);
    const QRegularExpression whole(QStringLiteral(
        "^\\t2024-03-15\\t09:05:07\\tFriday\\tDocument (\\d)\\tCLIP START\\tthread(\\d)-(\\d+)\\.mov$"));
    std::vector<int> next(kThreads, 0);
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = whole.match(line);
        ASSERT_TRUE(match.hasMatch()) << "torn or mixed line: " << qPrintable(line);
        const int t = match.captured(1).toInt();
        ASSERT_EQ(match.captured(2).toInt(), t) << qPrintable(line);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(match.captured(3).toInt(), next[t]) << qPrintable(line);
        next[t] = match.captured(3).toInt() + 1;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kPerThread) << t;
}

// Callers hand entries over side by side while others wait on the queue: a
// wait that ends has every entry its own thread handed over before it in
// the file, also one that joined the entries of other threads.
TEST_F(AsRunLogWriterTest, AWaitOnTheQueueEndsWithTheEntriesHandedOverBeforeItWritten)
{
    ApplicationDelegate delegate;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 60;
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const QString entry = QStringLiteral("CLIP START\twait%1-%2.mov").arg(t).arg(i);
                delegate.writeStringToAsRunLog(entry, QStringLiteral("Document %1").arg(t), false, false);
                drain(delegate);
                if (!contents(logFile(QStringLiteral("2024-03-15"))).contains((entry + QStringLiteral("\r\n")).toUtf8()))
                    ++missing;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(missing.load(), 0);
    drain(delegate);
    EXPECT_EQ(contents(logFile(QStringLiteral("2024-03-15"))).count("\r\n"), kThreads * kPerThread);
}
