// The playout program's as-run writer and the tools program's analyser
// agree on the file: entries written through the application delegate, with
// the clock set, read back as the events they record.

#include "LogAnalysisTestSupport.h"
#include "ScheduleEditorTestSupport.h"

#include "app/ApplicationDelegate.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "playlist/AsRunLogService.h"
#include "tools/LogEventAnalyzer.h"

#include <gtest/gtest.h>

using namespace vantelo::test;
using tools::LogEventAnalyzer;

// Writes five entries at set times, then analyses the folder and compares events, durations and
// the summary per clip. A change to the line format on either side shows up here.
TEST(LogAnalysisRoundTripTest, EntriesOfTheAsRunWriterReadBackAsTheirEvents)
{
    // The zone before anything formats a date: the writer's formatter reads
    // it once.
    const TimeZoneScope zone("Europe/Paris");
    const QString folder = makeTempFolder(QStringLiteral("written"));
    // The process-wide defaults, through which the delegate learns the folder. Both keys are
    // removed again below so that later tests don't write into it.
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.setValue(QStringLiteral("asRunLogFolderPath"), folder);
    defaults.setValue(QStringLiteral("GenerateLogs"), true);

    {
        // The inner block ends the delegate's life before the clock and the defaults are put back.
        ApplicationDelegate delegate;
        // The TAB is there because TABs separate the fields of a line. The name must read back as
        // "Morning Show", with a space in its place.
        const QString documentName = QStringLiteral("Morning\tShow");
        // Sets the clock, writes, then waits on the log queue with an empty task, so that the
        // entry is done before the next call moves the clock.
        const auto write = [&](const QTime &time, const QString &text) {
            platform::Clock::setFixed(QDateTime(QDate(2024, 3, 15), time, Qt::LocalTime));
            delegate.writeStringToAsRunLog(text, documentName, false, false);
            delegate.asRunLogQueue()->sync([] {});
        };
        // As the playlist window writes a clip start: the action, a TAB, the
        // clip's description.
        const QString description = QStringLiteral("%1 (%2 %3x%4 - %5 - %6)")
                                        .arg(AsRunLogService::asRunLogField(QStringLiteral("News\tat nine")),
                                             QStringLiteral("H.264"), QStringLiteral("1920"), QStringLiteral("1080"),
                                             QStringLiteral("AAC"), QStringLiteral("30.00"));
        write(QTime(9, 5, 7), QStringLiteral("CLIP START\t") + description);
        write(QTime(9, 6, 7), QStringLiteral("PAUSE ON"));
        write(QTime(9, 6, 37), QStringLiteral("PAUSE OFF"));
        // Has one field more than the others; only "lower third" appears as the event's text
        // below.
        write(QTime(9, 8, 0), QStringLiteral("ACTION\tlower third\tshow"));
        write(QTime(9, 10, 0), QStringLiteral("CLIP START\tWeather (ProRes 422 1280x720 - PCM - 12.50)"));
    }
    // Takes the fixed time away again, as the clock is shared by the process.
    platform::Clock::setSource({});
    defaults.removeObject(QStringLiteral("asRunLogFolderPath"));
    defaults.removeObject(QStringLiteral("GenerateLogs"));

    // Made before the analyser, so that anything it logs while working is caught for the last
    // check.
    ToolsLogCapture capture;
    LogEventAnalyzer analyzer;
    const QDateTime begin(QDate(2024, 3, 15), QTime(0, 0, 0), Qt::LocalTime);
    const QDateTime end(QDate(2024, 3, 15), QTime(23, 59, 59), Qt::LocalTime);
    const LogEventAnalyzer::LogFileSelection selection =
        analyzer.processAnalyze(analyzer.getFilesToAnalyze({folder}), begin, end);
    // The file's name carries the day the clock was set to. An ASSERT, because everything after it
    // reads this one file.
    ASSERT_EQ(relativeTo(folder, selection.logFiles), QStringList{QStringLiteral("VanteloVideo Log 2024-03-15.txt")});
    analyzer.importLogEventWithContentOfPath(selection.logFiles, begin, end, {});

    // An event lasts until the next one starts: 09:06:37 to 09:08:00 gives 83 seconds, shown as
    // 00:01:23. The last event has no successor, so its duration is -1 and its time reads "unknown
    // value". The offset is +0100 because Paris is still on winter time in mid-March.
    EXPECT_EQ(eventTexts(analyzer.logEvents()),
              (QStringList{
                  QStringLiteral("2024-03-15 09:05:07 +0100 | CLIP START | News at nine (H.264 1920x1080 - AAC - 30.00) | "
                                 "Morning Show | 60.000 | 00:01:00 | 0"),
                  QStringLiteral("2024-03-15 09:06:07 +0100 | PAUSE ON | no clipLog | Morning Show | 30.000 | 00:00:30 | 0"),
                  QStringLiteral("2024-03-15 09:06:37 +0100 | PAUSE OFF | no clipLog | Morning Show | 83.000 | 00:01:23 | 0"),
                  QStringLiteral("2024-03-15 09:08:00 +0100 | ACTION | lower third | Morning Show | 120.000 | 00:02:00 | 0"),
                  QStringLiteral("2024-03-15 09:10:00 +0100 | CLIP START | Weather (ProRes 422 1280x720 - PCM - 12.50) | "
                                 "Morning Show | -1.000 | unknown value | 0"),
              }));
    EXPECT_EQ(analyzer.logEvents().first()->startDate(), QDateTime(QDate(2024, 3, 15), QTime(9, 5, 7), Qt::LocalTime));
    // Only the two clips have a row; pauses and actions have none. "News at nine" counts 60
    // seconds, up to PAUSE ON, without the 83 after PAUSE OFF. The unknown length of "Weather"
    // counts as 0, not as -1. First and last start are equal, as each clip started once.
    EXPECT_EQ(summaryTexts(analyzer.logEventSummaryArray()),
              (QStringList{QStringLiteral("News at nine (H.264 1920x1080 - AAC - 30.00) | 1 | 60.000 |  00:01:00 | "
                                          "2024-03-15 09:05:07 +0100 | 2024-03-15 09:05:07 +0100 | 0"),
                           QStringLiteral("Weather (ProRes 422 1280x720 - PCM - 12.50) | 1 | 0.000 |  00:00:00 | "
                                          "2024-03-15 09:10:00 +0100 | 2024-03-15 09:10:00 +0100 | 0")}));
    // A file from the program's own writer must give the analyser nothing to report.
    EXPECT_EQ(capture.lines(), QStringList());
}
