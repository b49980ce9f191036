// The import's merge of files read side by side: events at the same times in
// several files keep the order given, a file that cannot be read loses
// nothing of the others, and a year-sized import (events in several chunks
// and blocks, made on several threads) keeps the order read, the ends across
// dropped events and each clip's order.

#include "LogAnalysisTestSupport.h"
#include "ScheduleEditorTestSupport.h"

#include "tools/LogEventAnalyzer.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <random>

using namespace vantelo::test;
using tools::LogEvent;
using tools::LogEventAnalyzer;

TEST(LogEventAnalyzerMergeTest, EventsAtTheSameTimeInManyFilesKeepTheOrderGivenAndAnUnreadableFileLosesNothingElse)
{
    // More files than the readers stay ahead, every line at the same time;
    // files 3 and 4 hold the very same lines; file 9 is not UTF-8 and file
    // 15 is missing.
    const TimeZoneScope zone("UTC");
    const QString folder = makeTempFolder(QStringLiteral("same-times"));
    constexpr int kFiles = 24;
    QStringList paths;
    QStringList expected;
    for (int file = 0; file < kFiles; ++file) {
        const QString name = QStringLiteral("%1/VanteloVideo Log 2015-03-02.txt").arg(file, 2, 10, QLatin1Char('0'));
        if (file == 15) {
            paths.append(folder + QLatin1Char('/') + name);
            continue;
        }
        const int source = file == 4 ? 3 : file;
        QByteArray bytes;
        for (int index = 0; index <= source % 3; ++index) {
            const QString clip = QStringLiteral("F%1 L%2").arg(source).arg(index);
            bytes += asRunLine(QStringLiteral("2015-03-02"), QStringLiteral("06:00:00"), QStringLiteral("CLIP START\t") + clip,
                               QStringLiteral("Playlist %1").arg(file));
            if (file != 9)
                expected.append(clip + QStringLiteral(" | Playlist ") + QString::number(file));
        }
        if (file == 9)
            bytes += "\t2015-03-02\t06:00:00\tMonday\tPlaylist 9\tCLIP START\t\xc0\xaf\r\n";
        paths.append(writeLogFile(folder, name, bytes));
    }

    ToolsLogCapture capture;
    LogEventAnalyzer analyzer;
    analyzer.importLogEventWithContentOfPath(paths, QDateTime(QDate(2015, 3, 2), QTime(0, 0, 0), Qt::LocalTime),
                                             QDateTime(QDate(2015, 3, 2), QTime(23, 59, 59), Qt::LocalTime), {});
    QStringList events;
    for (const auto &event : analyzer.logEvents()) {
        events.append(event->clipName() + QStringLiteral(" | ") + event->playlistName());
        EXPECT_EQ(event->startDateString(), QStringLiteral("2015-03-02 06:00:00 +0000"));
    }
    EXPECT_EQ(events, expected);
    const LogEventAnalyzer::LogEventList &all = analyzer.logEvents();
    ASSERT_FALSE(all.isEmpty());
    for (qsizetype index = 0; index + 1 < all.size(); ++index)
        EXPECT_EQ(all[index]->duration(), 0) << index;
    EXPECT_EQ(all.last()->duration(), LogEvent::kUnknownDuration);

    // The same clip in two files: both, in the order given.
    QStringList twice;
    for (const auto &event : analyzer.logEventsForClipName(QStringLiteral("F3 L0")))
        twice.append(event->playlistName());
    EXPECT_EQ(twice, (QStringList{QStringLiteral("Playlist 3"), QStringLiteral("Playlist 4")}));

    EXPECT_EQ(withoutFolder(folder, capture.lines()),
              (QStringList{QStringLiteral("File:09/VanteloVideo Log 2015-03-02.txt cannot be read: it is not UTF-8 text"),
                           QStringLiteral("09/VanteloVideo Log 2015-03-02.txt have no item!"),
                           QStringLiteral("File:15/VanteloVideo Log 2015-03-02.txt cannot be read: No such file or directory"),
                           QStringLiteral("15/VanteloVideo Log 2015-03-02.txt have no item!")}));
}

TEST(LogEventAnalyzerMergeTest, AYearSizedImportKeepsTheOrderReadTheEndsAcrossDropsAndEachClipsOrder)
{
    // 160,000 lines: the events read and those listed each fill several of
    // the import's chunks and blocks, and are made on several threads. Node
    // logs drop their stop events, which still end the event before them.
    const TimeZoneScope zone("Europe/Paris");
    const QString folder = makeTempFolder(QStringLiteral("year-sized"));
    constexpr int kFiles = 40;
    constexpr int kLinesPerFile = 4000;
    constexpr int kClips = 3000;
    struct Read
    {
        qint64 msecs;
        int clip;
        bool start;
        bool dropped;
    };
    std::vector<Read> read;
    std::mt19937 random(2015);
    std::uniform_int_distribution<int> clipOf(0, kClips - 1);
    std::uniform_int_distribution<int> roll(0, 9);
    QStringList paths;
    for (int file = 0; file < kFiles; ++file) {
        const bool node = file % 2 == 1;
        const QDate date = QDate(2015, 3, 10).addDays(file / 2); // to the change to summer time
        QByteArray bytes;
        for (int index = 0; index < kLinesPerFile; ++index) {
            const QTime time = QTime(0, 0).addSecs(index * 86400 / kLinesPerFile);
            const int clip = clipOf(random);
            const bool start = roll(random) < 6;
            // The hour skipped at the change to summer time has no event.
            const qint64 msecs = QDateTime(date, time, Qt::LocalTime).toMSecsSinceEpoch();
            if (QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).time() == time)
                read.push_back({msecs, clip, start, node && !start});
            bytes += asRunLine(date.toString(Qt::ISODate), time.toString(QStringLiteral("HH:mm:ss")),
                               QString::fromLatin1(start ? "CLIP START\t" : "CLIP STOP\t") + QStringLiteral("Clip %1").arg(clip));
        }
        paths.append(writeLogFile(folder,
                                  node ? QStringLiteral("Vantelo Node (Edge) Log %1 %2.txt").arg(file).arg(date.toString(Qt::ISODate))
                                       : QStringLiteral("VanteloVideo Log %1 %2.txt").arg(file).arg(date.toString(Qt::ISODate)),
                                  bytes));
    }

    LogEventAnalyzer analyzer;
    analyzer.importLogEventWithContentOfPath(paths, QDateTime(QDate(2015, 3, 1), QTime(0, 0, 0), Qt::LocalTime),
                                             QDateTime(QDate(2015, 3, 31), QTime(0, 0, 0), Qt::LocalTime),
                                             QStringLiteral("Edge"));
    const LogEventAnalyzer::LogEventList &events = analyzer.logEvents();
    std::vector<std::vector<qsizetype>> byClip(kClips);
    qsizetype listed = 0;
    int mismatches = 0;
    for (size_t index = 0; index < read.size(); ++index) {
        if (read[index].dropped)
            continue;
        ASSERT_LT(listed, events.size());
        const LogEvent &event = *events[listed];
        const double duration =
            index + 1 < read.size() ? double(read[index + 1].msecs - read[index].msecs) / 1000.0 : LogEvent::kUnknownDuration;
        const bool same = event.startDateTime().msecsSinceEpoch() == read[index].msecs
                       && event.clipName() == QStringLiteral("Clip %1").arg(read[index].clip)
                       && event.action() == QLatin1String(read[index].start ? "CLIP START" : "CLIP STOP")
                       && event.duration() == duration;
        if (!same && ++mismatches <= 3)
            ADD_FAILURE() << "event " << listed << " (line " << index << ") reads " << eventText(event).toStdString();
        byClip[size_t(read[index].clip)].push_back(listed);
        ++listed;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(events.size(), listed);
    EXPECT_GT(listed, 120000);

    for (const int clip : {0, 1, kClips / 2, kClips - 1}) {
        LogEventAnalyzer::LogEventList expected;
        for (const qsizetype position : byClip[size_t(clip)])
            expected.append(events[position]);
        EXPECT_EQ(analyzer.logEventsForClipName(QStringLiteral("Clip %1").arg(clip)), expected) << clip;
    }
}
