// The as-run log analysis on folders made on disk: which files a time frame
// takes, what each line gives, end times across files, the studio and node
// logs, files that cannot be read, the local time zone, and a stop.

#include "LogAnalysisTestSupport.h"
#include "ScheduleEditorTestSupport.h"

#include "tools/LocalTimeConverter.h"
#include "tools/LogEventAnalyzer.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantelo::test;
using tools::LogEvent;
using tools::LogEventAnalyzer;
using tools::LogEventSummary;

namespace {

// One file a case puts on disk. Its name counts as much as its bytes, because the choice of files
// goes by the product and the date in the name, and by a folder in the path too: a log under
// "VanteloStudio/" is expected to read as one of the studio's.
struct LogFile
{
    QString relativePath;
    // Raw bytes rather than a QString, so that a case can hold text that is not UTF-8, such as a
    // lone 0xff or a file cut in the middle of a character, and choose its own line ends.
    QByteArray bytes;
};

// The time frame in local time, both ends counted. Day and time stay apart because the table of
// cases is built before a case's time zone is set; analyse() joins them into a QDateTime once the
// zone is in force.
struct Frame
{
    QDate beginDay;
    QTime beginTime;
    QDate endDay;
    QTime endTime;
};

// One row of the table: what is made on disk and asked for, then what must come out. The rows are
// filled by position and the last five fields have the same type, so a field moved here, or two
// lists swapped in a row, still compiles and compares the wrong things.
struct Case
{
    const char *name;
    const char *zone;
    QList<LogFile> files; // made in this order
    Frame frame;
    QString selectedNode; // used when not exactly one node is found
    // Paths relative to the case's folder, in name order whatever order the files were made in. A
    // file can be accepted here and still give no event, as the one of another product does, which
    // is turned away only at the import.
    QStringList accepted;
    QStringList nodes;
    // Each text reads start, action, clip, playlist, seconds, duration and the kind of log: in
    // these cases 0 for a VanteloVideo log, 1 for one under the studio's folder, 2 for a node's.
    // Seconds of -1.000 with "unknown value" mean that no later event was there to end this one.
    QStringList events;
    // Each text reads clip, number of events, total seconds, total as text, start of the first
    // event, start of the last one and the kind of log. The last time is a start, not an end: A
    // started at 06:00 and 06:15 shows 06:15.
    QStringList summaries;
    // The lines logged from the listing to the summaries, in order, with the folder's path cut
    // off. An empty list is a check too: nothing may be told.
    QStringList log;
};

// March unless told otherwise, so day(2) is 2 March 2015, the date most cases use.
QDate day(int d, int month = 3)
{
    return QDate(2015, month, d);
}

// Ends at 23:59:59 and not at the next midnight, because a line exactly at the end counts: with
// 00:00:00 of the next day, that day's first event could come in. The lines carry whole seconds,
// so nothing falls between.
Frame wholeDay(const QDate &date)
{
    return {date, QTime(0, 0, 0), date, QTime(23, 59, 59)};
}

// The tabs within the text make further fields: "CLIP START\tA\tNode Playlist" gives the action,
// the clip and field 7. The playlist before them is not given here, and the events of such lines
// are expected with "Morning Show".
QByteArray line(const char *date, const char *time, const char *text)
{
    return asRunLine(QString::fromUtf8(date), QString::fromUtf8(time), QString::fromUtf8(text));
}

// What came out, with the same five lists as the expected half of Case, so that the test can
// compare them field by field.
struct Analysis
{
    QStringList accepted;
    QStringList nodes;
    QStringList events;
    QStringList summaries;
    QStringList log;
};

// As the analyser's window does it: list the folder, choose the files, read
// the chosen node's or the only node's logs, summarise.
Analysis analyse(const QString &folder, const Frame &frame, const QString &selectedNode)
{
    // Made before the analyser's first step, so that the lines told while files are listed and
    // chosen are caught along with those of the import.
    ToolsLogCapture capture;
    const QDateTime begin(frame.beginDay, frame.beginTime, Qt::LocalTime);
    const QDateTime end(frame.endDay, frame.endTime, Qt::LocalTime);
    LogEventAnalyzer analyzer;
    const QStringList files = analyzer.getFilesToAnalyze({folder});
    // Chooses by the date in the name, with a day to spare on each side: for a frame on 1 March
    // the logs of 28 February and 2 March are taken too. The log of 27 February is left out
    // silently, while that of 8 March and names whose date is not one, such as 2015-02-30, are
    // told as rejected.
    const LogEventAnalyzer::LogFileSelection selection = analyzer.processAnalyze(files, begin, end);
    // A single node found wins over the caller's choice; with none or several, the choice stands.
    // With North and South found and "South" chosen, the import leaves out North's log and the
    // node log without a name, but still reads the VanteloVideo log.
    const QString node = selection.discoveredNodes.size() == 1 ? selection.discoveredNodes.first() : selectedNode;
    // The frame is given a second time because the choice of files is only by day. In a frame from
    // 2 March 22:00, the file of 2 March is accepted, yet its line of 21:00 must not become an
    // event.
    analyzer.importLogEventWithContentOfPath(selection.logFiles, begin, end, node);
    Analysis analysis;
    analysis.accepted = relativeTo(folder, selection.logFiles);
    analysis.nodes = selection.discoveredNodes;
    // Turned into text here, while the case's time zone is still set: the texts show local times
    // with their offset from UTC.
    analysis.events = eventTexts(analyzer.logEvents());
    analysis.summaries = summaryTexts(analyzer.logEventSummaryArray());
    analysis.log = withoutFolder(folder, capture.lines());
    return analysis;
}

// Compares the lists whole but prints them one entry to a line, since the entries are long and a
// difference is hard to find in a single row. The check does not end the test, so the lists after
// a wrong one are still compared.
void expectLists(const QStringList &actual, const QStringList &expected, const char *what)
{
    EXPECT_TRUE(actual == expected) << what << ":\n  got      " << actual.join(QStringLiteral("\n           ")).toStdString()
                                << "\n  expected " << expected.join(QStringLiteral("\n           ")).toStdString();
}

} // namespace

// Runs each row through the same steps as the window. The summer time row shows why ends are taken
// between instants and not clock readings: 01:30 +0100 is 00:30 UTC and 03:30 +0200 is 01:30 UTC,
// so A lasts 3600 seconds, not 7200. The line at 02:30, a time that did not exist that day, gives
// no event and ends none.
TEST(LogEventAnalyzerTest, FoldersOfLogsGiveTheirEventsAndSummariesInEachTimeZone)
{
    // An event ends where the next one read starts. In the first row A runs from 06:00 to 06:10,
    // 600 seconds, and B to 06:15, 300 seconds; the second A has no end, so its summary counts 2
    // events but still 600 seconds. In the node row the CLIP STOP at 06:10 is not listed, yet it
    // ends A there; without it A would run on to 06:20.
    const Case cases[] = {
        {"three clip starts on one day: the last has no end and adds nothing",
         "Europe/Paris",
         {{"VanteloVideo Log 2015-03-02.txt", line("2015-03-02", "06:00:00", "CLIP START\tA")
                                                  + line("2015-03-02", "06:10:00", "CLIP START\tB")
                                                  + line("2015-03-02", "06:15:00", "CLIP START\tA")}},
         wholeDay(day(2)),
         {},
         {"VanteloVideo Log 2015-03-02.txt"},
         {},
         {"2015-03-02 06:00:00 +0100 | CLIP START | A | Morning Show | 600.000 | 00:10:00 | 0",
          "2015-03-02 06:10:00 +0100 | CLIP START | B | Morning Show | 300.000 | 00:05:00 | 0",
          "2015-03-02 06:15:00 +0100 | CLIP START | A | Morning Show | -1.000 | unknown value | 0"},
         {"A | 2 | 600.000 |  00:10:00 | 2015-03-02 06:00:00 +0100 | 2015-03-02 06:15:00 +0100 | 0",
          "B | 1 | 300.000 |  00:05:00 | 2015-03-02 06:10:00 +0100 | 2015-03-02 06:10:00 +0100 | 0"},
         {}},
        {"line shapes: six fields, five, a scheduled start anywhere, dates that are not, every line end",
         "UTC",
         {{"VanteloVideo Log 2015-03-02.txt",
           line("2015-03-02", "06:00:00", "CLIP START\tA") + line("2015-03-02", "06:01:00", "PAUSE ON")
               + "\t2015-03-02\t06:02:00\tMonday\tMorning Show\r\n"
               + line("2015-03-02", "06:03:00", "SCHEDULED START\tScheduled")
               + line("2015-03-02", "06:04:00", "CLIP START\tSCHEDULED START promo")
               + line("2015-13-02", "06:05:00", "CLIP START\tMonth 13") + line("2015-03-02", "25:00:00", "CLIP START\tHour 25")
               + line("2015-03", "06:06:00", "CLIP START\tTwo date pieces")
               + line("2015-03-02", "06:07", "CLIP START\tTwo time pieces")
               + line("2015-03-02", "06:08:00:00", "CLIP START\tFour time pieces") + "\r\n"
               + line("2015-03-02", "06:10:00", "CLIP START\tB\textra\tmore")
               + "\t2015-03-02\t06:20:00\tMonday\tMorning Show\tCLIP START\tC\n"
               + "\t2015-03-02\t06:30:00\tMonday\tMorning Show\tCLIP START\tD\r"
               + "\t2015-03-02\t06:40:00\tMonday\tMorning Show\tCLIP START\tE"}},
         wholeDay(day(2)),
         {},
         {"VanteloVideo Log 2015-03-02.txt"},
         {},
         {"2015-03-02 06:00:00 +0000 | CLIP START | A | Morning Show | 60.000 | 00:01:00 | 0",
          "2015-03-02 06:01:00 +0000 | PAUSE ON | no clipLog | Morning Show | 540.000 | 00:09:00 | 0",
          "2015-03-02 06:10:00 +0000 | CLIP START | B | Morning Show | 600.000 | 00:10:00 | 0",
          "2015-03-02 06:20:00 +0000 | CLIP START | C | Morning Show | 600.000 | 00:10:00 | 0",
          "2015-03-02 06:30:00 +0000 | CLIP START | D | Morning Show | 600.000 | 00:10:00 | 0",
          "2015-03-02 06:40:00 +0000 | CLIP START | E | Morning Show | -1.000 | unknown value | 0"},
         {"A | 1 | 60.000 |  00:01:00 | 2015-03-02 06:00:00 +0000 | 2015-03-02 06:00:00 +0000 | 0",
          "B | 1 | 600.000 |  00:10:00 | 2015-03-02 06:10:00 +0000 | 2015-03-02 06:10:00 +0000 | 0",
          "C | 1 | 600.000 |  00:10:00 | 2015-03-02 06:20:00 +0000 | 2015-03-02 06:20:00 +0000 | 0",
          "D | 1 | 600.000 |  00:10:00 | 2015-03-02 06:30:00 +0000 | 2015-03-02 06:30:00 +0000 | 0",
          "E | 1 | 0.000 |  00:00:00 | 2015-03-02 06:40:00 +0000 | 2015-03-02 06:40:00 +0000 | 0"},
         {}},
        {"lines exactly at the begin and at the end count",
         "UTC",
         {{"VanteloVideo Log 2015-03-02.txt",
           line("2015-03-02", "05:59:59", "CLIP START\tEarly") + line("2015-03-02", "06:00:00", "CLIP START\tFirst")
               + line("2015-03-02", "06:30:00", "CLIP START\tMiddle")
               + line("2015-03-02", "07:00:00", "CLIP START\tLast")
               + line("2015-03-02", "07:00:01", "CLIP START\tLate")}},
         {day(2), QTime(6, 0, 0), day(2), QTime(7, 0, 0)},
         {},
         {"VanteloVideo Log 2015-03-02.txt"},
         {},
         {"2015-03-02 06:00:00 +0000 | CLIP START | First | Morning Show | 1800.000 | 00:30:00 | 0",
          "2015-03-02 06:30:00 +0000 | CLIP START | Middle | Morning Show | 1800.000 | 00:30:00 | 0",
          "2015-03-02 07:00:00 +0000 | CLIP START | Last | Morning Show | -1.000 | unknown value | 0"},
         {"First | 1 | 1800.000 |  00:30:00 | 2015-03-02 06:00:00 +0000 | 2015-03-02 06:00:00 +0000 | 0",
          "Middle | 1 | 1800.000 |  00:30:00 | 2015-03-02 06:30:00 +0000 | 2015-03-02 06:30:00 +0000 | 0",
          "Last | 1 | 0.000 |  00:00:00 | 2015-03-02 07:00:00 +0000 | 2015-03-02 07:00:00 +0000 | 0"},
         {}},
        {"a node's stops end the event before them and are not listed; its playlist is field 7",
         "UTC",
         {{"Vantelo Node (Studio A) Log 2015-03-02.txt",
           line("2015-03-02", "06:00:00", "CLIP START\tA\tNode Playlist") + line("2015-03-02", "06:10:00", "CLIP STOP\tA")
               + line("2015-03-02", "06:20:00", "LIVE START\tCam") + line("2015-03-02", "06:25:00", "LIVE STOP\tCam")
               + line("2015-03-02", "06:30:00", "MANUAL RESYNCHRONIZE")
               + line("2015-03-02", "06:40:00", "MANUAL START\tB")}},
         wholeDay(day(2)),
         {},
         {"Vantelo Node (Studio A) Log 2015-03-02.txt"},
         {"Studio A"},
         {"2015-03-02 06:00:00 +0000 | CLIP START | A | Node Playlist | 600.000 | 00:10:00 | 2",
          "2015-03-02 06:20:00 +0000 | LIVE START | Cam | Morning Show | 300.000 | 00:05:00 | 2",
          "2015-03-02 06:40:00 +0000 | MANUAL START | B | Morning Show | -1.000 | unknown value | 2"},
         {"A | 1 | 600.000 |  00:10:00 | 2015-03-02 06:00:00 +0000 | 2015-03-02 06:00:00 +0000 | 2",
          "Cam | 1 | 300.000 |  00:05:00 | 2015-03-02 06:20:00 +0000 | 2015-03-02 06:20:00 +0000 | 2",
          "B | 1 | 0.000 |  00:00:00 | 2015-03-02 06:40:00 +0000 | 2015-03-02 06:40:00 +0000 | 2"},
         {}},
        {"a pause counts in its clip's figures but alone makes no summary",
         "UTC",
         {{"VanteloVideo Log 2015-03-02.txt",
           line("2015-03-02", "06:00:00", "CLIP START\tA") + line("2015-03-02", "06:05:00", "PAUSE ON\tA")
               + line("2015-03-02", "06:10:00", "PAUSE ON\tZ") + line("2015-03-02", "06:20:00", "CLIP START\tB")}},
         wholeDay(day(2)),
         {},
         {"VanteloVideo Log 2015-03-02.txt"},
         {},
         {"2015-03-02 06:00:00 +0000 | CLIP START | A | Morning Show | 300.000 | 00:05:00 | 0",
          "2015-03-02 06:05:00 +0000 | PAUSE ON | A | Morning Show | 300.000 | 00:05:00 | 0",
          "2015-03-02 06:10:00 +0000 | PAUSE ON | Z | Morning Show | 600.000 | 00:10:00 | 0",
          "2015-03-02 06:20:00 +0000 | CLIP START | B | Morning Show | -1.000 | unknown value | 0"},
         {"A | 2 | 600.000 |  00:10:00 | 2015-03-02 06:00:00 +0000 | 2015-03-02 06:05:00 +0000 | 0",
          "B | 1 | 0.000 |  00:00:00 | 2015-03-02 06:20:00 +0000 | 2015-03-02 06:20:00 +0000 | 0"},
         {}},
        {"a single event has no end; a zone half an hour behind",
         "America/St_Johns",
         {{"VanteloVideo Log 2015-03-02.txt", line("2015-03-02", "06:00:00", "CLIP START\tSolo")}},
         wholeDay(day(2)),
         {},
         {"VanteloVideo Log 2015-03-02.txt"},
         {},
         {"2015-03-02 06:00:00 -0330 | CLIP START | Solo | Morning Show | -1.000 | unknown value | 0"},
         {"Solo | 1 | 0.000 |  00:00:00 | 2015-03-02 06:00:00 -0330 | 2015-03-02 06:00:00 -0330 | 0"},
         {}},
        {"the files of a day: the day after taken, a week after rejected, two days before skipped",
         "Europe/Paris",
         {{"VanteloVideo Log 2015-03-02.txt", line("2015-03-02", "00:10:00", "CLIP START\tMarch 2")},
          {"VanteloVideo Log 2015-03-08.txt", line("2015-03-01", "13:00:00", "CLIP START\tMarch 8")},
          {"VanteloVideo Log 2015-02-27.txt", line("2015-03-01", "13:10:00", "CLIP START\tFebruary 27")},
          {"VanteloVideo Log 2015-02-28.txt", line("2015-02-28", "23:59:00", "CLIP START\tFebruary 28")},
          {"VanteloVideo Log 2015-03-01.txt", line("2015-03-01", "12:00:00", "CLIP START\tA")},
          {"VanteloVideo Log 2015-02-30.txt", line("2015-03-01", "13:20:00", "CLIP START\tFebruary 30")},
          {"VanteloVideo Log today.txt", line("2015-03-01", "13:30:00", "CLIP START\tNo date")},
          {"VanteloVideo notes.txt", line("2015-03-01", "13:40:00", "CLIP START\tNot a log")},
          {"Other Log 2015-03-01.txt", line("2015-03-01", "13:50:00", "CLIP START\tOther product")}},
         {day(1), QTime(0, 0, 0), day(1), QTime(23, 59, 0)},
         {},
         {"Other Log 2015-03-01.txt", "VanteloVideo Log 2015-02-28.txt", "VanteloVideo Log 2015-03-01.txt",
          "VanteloVideo Log 2015-03-02.txt"},
         {},
         {"2015-03-01 12:00:00 +0100 | CLIP START | A | Morning Show | -1.000 | unknown value | 0"},
         {"A | 1 | 0.000 |  00:00:00 | 2015-03-01 12:00:00 +0100 | 2015-03-01 12:00:00 +0100 | 0"},
         {"reject file:VanteloVideo Log 2015-02-30.txt", "reject file:VanteloVideo Log 2015-03-08.txt",
          "reject file:VanteloVideo Log today.txt", "File:Other Log 2015-03-01.txt is not supported for analyze"}},
        {"a frame across midnight takes the events of two daily files",
         "America/New_York",
         {{"VanteloVideo Log 2015-03-01.txt", line("2015-03-01", "21:00:00", "CLIP START\tEarlier")},
          {"VanteloVideo Log 2015-03-02.txt",
           line("2015-03-02", "21:00:00", "CLIP START\tA") + line("2015-03-02", "23:00:00", "CLIP START\tB")},
          {"VanteloVideo Log 2015-03-03.txt", line("2015-03-03", "00:30:00", "CLIP START\tC")
                                                  + line("2015-03-03", "01:30:00", "PAUSE ON\tC")
                                                  + line("2015-03-03", "03:00:00", "CLIP START\tD")},
          {"VanteloVideo Log 2015-03-04.txt", line("2015-03-04", "06:00:00", "CLIP START\tLater")}},
         {day(2), QTime(22, 0, 0), day(3), QTime(2, 0, 0)},
         {},
         {"VanteloVideo Log 2015-03-02.txt", "VanteloVideo Log 2015-03-03.txt"},
         {},
         {"2015-03-02 23:00:00 -0500 | CLIP START | B | Morning Show | 5400.000 | 01:30:00 | 0",
          "2015-03-03 00:30:00 -0500 | CLIP START | C | Morning Show | 3600.000 | 01:00:00 | 0",
          "2015-03-03 01:30:00 -0500 | PAUSE ON | C | Morning Show | -1.000 | unknown value | 0"},
         {"B | 1 | 5400.000 |  01:30:00 | 2015-03-02 23:00:00 -0500 | 2015-03-02 23:00:00 -0500 | 0",
          "C | 2 | 3600.000 |  01:00:00 | 2015-03-03 00:30:00 -0500 | 2015-03-03 01:30:00 -0500 | 0"},
         {"reject file:VanteloVideo Log 2015-03-04.txt"}},
        {"ends chain across files in name order, though the later file was made first",
         "UTC",
         {{"VanteloVideo Log 2015-03-03.txt", line("2015-03-03", "06:00:00", "CLIP START\tB")},
          {"VanteloVideo Log 2015-03-02.txt", line("2015-03-02", "23:00:00", "CLIP START\tA")}},
         {day(2), QTime(0, 0, 0), day(3), QTime(23, 59, 59)},
         {},
         {"VanteloVideo Log 2015-03-02.txt", "VanteloVideo Log 2015-03-03.txt"},
         {},
         {"2015-03-02 23:00:00 +0000 | CLIP START | A | Morning Show | 25200.000 | 07:00:00 | 0",
          "2015-03-03 06:00:00 +0000 | CLIP START | B | Morning Show | -1.000 | unknown value | 0"},
         {"A | 1 | 25200.000 |  07:00:00 | 2015-03-02 23:00:00 +0000 | 2015-03-02 23:00:00 +0000 | 0",
          "B | 1 | 0.000 |  00:00:00 | 2015-03-03 06:00:00 +0000 | 2015-03-03 06:00:00 +0000 | 0"},
         {}},
        {"two nodes: only the chosen node's log is read; a node log without a name is skipped",
         "UTC",
         {{"Vantelo Node (South) Log 2015-03-02.txt", line("2015-03-02", "06:05:00", "CLIP START\tS1\tSouth Playlist")},
          {"Vantelo Node (North) Log 2015-03-02.txt", line("2015-03-02", "06:00:00", "CLIP START\tN1")},
          {"Vantelo Node Log 2015-03-02.txt", line("2015-03-02", "06:10:00", "CLIP START\tX")},
          {"VanteloVideo Log 2015-03-02.txt", line("2015-03-02", "06:20:00", "CLIP START\tV")}},
         wholeDay(day(2)),
         QStringLiteral("South"),
         {"Vantelo Node (North) Log 2015-03-02.txt", "Vantelo Node (South) Log 2015-03-02.txt",
          "Vantelo Node Log 2015-03-02.txt", "VanteloVideo Log 2015-03-02.txt"},
         {"North", "South"},
         {"2015-03-02 06:05:00 +0000 | CLIP START | S1 | South Playlist | 900.000 | 00:15:00 | 2",
          "2015-03-02 06:20:00 +0000 | CLIP START | V | Morning Show | -1.000 | unknown value | 0"},
         {"S1 | 1 | 900.000 |  00:15:00 | 2015-03-02 06:05:00 +0000 | 2015-03-02 06:05:00 +0000 | 2",
          "V | 1 | 0.000 |  00:00:00 | 2015-03-02 06:20:00 +0000 | 2015-03-02 06:20:00 +0000 | 0"},
         {}},
        {"a log under a folder named after the studio product reads as one of its logs",
         "UTC",
         {{"VanteloStudio/VanteloVideo Log 2015-03-02.txt",
           line("2015-03-02", "06:00:00", "CLIP START\tA") + line("2015-03-02", "06:10:00", "CLIP STOP\tA")
               + line("2015-03-02", "06:30:00", "CLIP START\tB")}},
         wholeDay(day(2)),
         {},
         {"VanteloStudio/VanteloVideo Log 2015-03-02.txt"},
         {},
         {"2015-03-02 06:00:00 +0000 | CLIP START | A | Morning Show | 600.000 | 00:10:00 | 1",
          "2015-03-02 06:30:00 +0000 | CLIP START | B | Morning Show | -1.000 | unknown value | 1"},
         {"A | 1 | 600.000 |  00:10:00 | 2015-03-02 06:00:00 +0000 | 2015-03-02 06:00:00 +0000 | 1",
          "B | 1 | 0.000 |  00:00:00 | 2015-03-02 06:30:00 +0000 | 2015-03-02 06:30:00 +0000 | 1"},
         {}},
        {"files that are not UTF-8 or are empty have no item; the others are read",
         "UTC",
         {{"VanteloVideo Log 2015-03-02.txt",
           line("2015-03-02", "06:00:00", "CLIP START\tA")
               + "\t2015-03-02\t06:10:00\tMonday\tMorning Show\tCLIP START\tB\xff\r\n"},
          {"VanteloVideo Log 2015-03-03.txt", ""},
          {"VanteloVideo Log 2015-03-04.txt",
           line("2015-03-04", "06:00:00", "CLIP START\tC") + "\t2015-03-04\t06:10:00\tMonday\tMorning Show\tCLIP START\tcaf\xc3"},
          {"VanteloVideo Log 2015-03-05.txt", line("2015-03-05", "06:00:00", "CLIP START\tE")}},
         {day(2), QTime(0, 0, 0), day(5), QTime(23, 59, 59)},
         {},
         {"VanteloVideo Log 2015-03-02.txt", "VanteloVideo Log 2015-03-03.txt", "VanteloVideo Log 2015-03-04.txt",
          "VanteloVideo Log 2015-03-05.txt"},
         {},
         {"2015-03-05 06:00:00 +0000 | CLIP START | E | Morning Show | -1.000 | unknown value | 0"},
         {"E | 1 | 0.000 |  00:00:00 | 2015-03-05 06:00:00 +0000 | 2015-03-05 06:00:00 +0000 | 0"},
         {"File:VanteloVideo Log 2015-03-02.txt cannot be read: it is not UTF-8 text",
          "VanteloVideo Log 2015-03-02.txt have no item!", "VanteloVideo Log 2015-03-03.txt have no item!",
          "File:VanteloVideo Log 2015-03-04.txt cannot be read: it is not UTF-8 text",
          "VanteloVideo Log 2015-03-04.txt have no item!"}},
        {"the change to summer time: ends across it, offsets of each instant, the skipped hour",
         "Europe/Paris",
         {{"VanteloVideo Log 2015-03-29.txt",
           line("2015-03-29", "01:30:00", "CLIP START\tA") + line("2015-03-29", "02:30:00", "CLIP START\tSkipped hour")
               + line("2015-03-29", "03:30:00", "CLIP START\tB") + line("2015-03-29", "04:00:00", "PAUSE ON\tB")}},
         wholeDay(day(29)),
         {},
         {"VanteloVideo Log 2015-03-29.txt"},
         {},
         {"2015-03-29 01:30:00 +0100 | CLIP START | A | Morning Show | 3600.000 | 01:00:00 | 0",
          "2015-03-29 03:30:00 +0200 | CLIP START | B | Morning Show | 1800.000 | 00:30:00 | 0",
          "2015-03-29 04:00:00 +0200 | PAUSE ON | B | Morning Show | -1.000 | unknown value | 0"},
         {"A | 1 | 3600.000 |  01:00:00 | 2015-03-29 01:30:00 +0100 | 2015-03-29 01:30:00 +0100 | 0",
          "B | 2 | 1800.000 |  00:30:00 | 2015-03-29 03:30:00 +0200 | 2015-03-29 04:00:00 +0200 | 0"},
         {}},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before analyse(), which makes the frame's local times, and must last until the
        // texts are made. It belongs to one turn of the loop, so that each case starts by setting
        // its own zone.
        const TimeZoneScope zone(c.zone);
        // Made anew for each case, because the analyser lists whatever the folder holds: a file
        // left by the case before would turn up among the accepted ones.
        const QString folder = makeTempFolder(QStringLiteral("as-run"));
        for (const LogFile &file : c.files)
            writeLogFile(folder, file.relativePath, file.bytes);
        const Analysis analysis = analyse(folder, c.frame, c.selectedNode);
        // Compared in the order of the steps, files first and summaries after events. A wrong
        // choice of files upsets the later lists as well, so the first failure told is the one to
        // look at.
        expectLists(analysis.accepted, c.accepted, "accepted files");
        expectLists(analysis.nodes, c.nodes, "nodes");
        expectLists(analysis.events, c.events, "events");
        expectLists(analysis.summaries, c.summaries, "summaries");
        expectLists(analysis.log, c.log, "log");
    }
}

// Opening a named pipe for reading waits until someone writes to it, and nobody does here. The
// pipe therefore has to be recognised by its type before it is opened; otherwise this test would
// not fail but hang.
TEST(LogEventAnalyzerTest, PipesLinksAndMissingFilesAreToldAndNeverHoldTheAnalysis)
{
    const TimeZoneScope zone("UTC");
    const QString folder = makeTempFolder(QStringLiteral("odd-entries"));
    writeLogFile(folder, QStringLiteral("VanteloVideo Log 2015-03-02.txt"), line("2015-03-02", "06:00:00", "CLIP START\tA"));
    // A log one folder down, which the listing must find. Because it goes into subfolders, the
    // link back to the top matters: followed, it would bring the same logs again under "loop/".
    writeLogFile(folder, QStringLiteral("sub/VanteloVideo Log 2015-03-04.txt"), line("2015-03-04", "06:00:00", "CLIP START\tB"));
    // Named like a proper log with a date inside the frame, so that only its type can keep it out.
    const QString pipe = folder + QStringLiteral("/VanteloVideo Log 2015-03-03.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // A link back to the folder itself, and one to nothing.
    ASSERT_EQ(::symlink(QFile::encodeName(folder).constData(), QFile::encodeName(folder + QStringLiteral("/loop")).constData()), 0);
    // A link with a log's name that leads nowhere. It must not be listed, and no line is expected
    // for it either, unlike the pipe.
    ASSERT_EQ(::symlink("/nonexistent/VanteloVideo Log 2015-03-05.txt",
                        QFile::encodeName(folder + QStringLiteral("/VanteloVideo Log 2015-03-05.txt")).constData()),
              0);

    ToolsLogCapture capture;
    LogEventAnalyzer analyzer;
    // The second folder does not exist. It may neither spoil the result of the first nor add a
    // line to the log, as the two checks below show.
    const QStringList files = analyzer.getFilesToAnalyze({folder, folder + QStringLiteral("/missing")});
    EXPECT_EQ(relativeTo(folder, files), (QStringList{QStringLiteral("VanteloVideo Log 2015-03-02.txt"),
                                                     QStringLiteral("sub/VanteloVideo Log 2015-03-04.txt")}));
    EXPECT_EQ(withoutFolder(folder, capture.lines()),
              QStringList{QStringLiteral("File:VanteloVideo Log 2015-03-03.txt is not a regular file")});

    // Named directly, the pipe and a missing file are read as nothing, with
    // the reason, and the files after them still are.
    const QDateTime begin(day(1), QTime(0, 0, 0), Qt::LocalTime);
    const QDateTime end(day(5), QTime(0, 0, 0), Qt::LocalTime);
    // The import is handed paths the listing would have left out, as happens when a file goes away
    // between the two steps. They stand between the readable files, so the second one shows that
    // reading went on past them.
    analyzer.importLogEventWithContentOfPath(
        {files[0], pipe, folder + QStringLiteral("/VanteloVideo Log 2015-03-09.txt"), files[1]}, begin, end, {});
    // From 2 March 06:00 to 4 March 06:00 is 48 hours, 172800 seconds: the unreadable files
    // between do not break the chain of ends. The duration's text wraps at a day, so two whole
    // days read 00:00:00, and only the seconds tell the true length.
    EXPECT_EQ(eventTexts(analyzer.logEvents()),
              (QStringList{QStringLiteral("2015-03-02 06:00:00 +0000 | CLIP START | A | Morning Show | 172800.000 | "
                                          "00:00:00 | 0"),
                           QStringLiteral("2015-03-04 06:00:00 +0000 | CLIP START | B | Morning Show | -1.000 | "
                                          "unknown value | 0")}));
    // Leaves out the listing's line, checked above, since the capture runs on. Each unreadable
    // file gives two lines, first the reason and then that it has no item, and the pairs follow
    // the order of the paths.
    EXPECT_EQ(withoutFolder(folder, capture.lines()).mid(1),
              (QStringList{QStringLiteral("File:VanteloVideo Log 2015-03-03.txt cannot be read: it is not a regular file"),
                           QStringLiteral("VanteloVideo Log 2015-03-03.txt have no item!"),
                           QStringLiteral("File:VanteloVideo Log 2015-03-09.txt cannot be read: No such file or directory"),
                           QStringLiteral("VanteloVideo Log 2015-03-09.txt have no item!")}));
}

// A stop must leave a result that is short but whole: the events of the files before it with their
// ends filled in, and no trace of the file after it, even though files are read ahead.
TEST(LogEventAnalyzerTest, AStopBetweenTwoFilesKeepsTheFirstFileWithItsEndsAndNothingOfTheSecond)
{
    const TimeZoneScope zone("UTC");
    const QString folder = makeTempFolder(QStringLiteral("stop"));
    // The last event here, B at 06:12, is the telling one. Had the second file been used at all, B
    // would end at its first line on 3 March; after the stop it must stay without an end.
    const QString first = writeLogFile(folder, QStringLiteral("VanteloVideo Log 2015-03-02.txt"),
                                       line("2015-03-02", "06:00:00", "CLIP START\tA")
                                           + line("2015-03-02", "06:10:00", "PAUSE ON\tA")
                                           + line("2015-03-02", "06:12:00", "CLIP START\tB"));
    const QString second = writeLogFile(folder, QStringLiteral("VanteloVideo Log 2015-03-03.txt"),
                                        line("2015-03-03", "06:00:00", "CLIP START\tC"));
    // The log line of the file between them is the moment to cancel: after
    // the first file is read and before the second is opened.
    const QString between = folder + QStringLiteral("/unknown product.txt");

    LogEventAnalyzer analyzer;
    // Runs as each line is logged, so the stop is set from within the import. The callback refers
    // to the analyser, which is therefore declared first and so outlives the capture.
    ToolsLogCapture capture([&analyzer](const QString &message) {
        if (message.contains(QStringLiteral("is not supported")))
            analyzer.setMustStopThread(true);
    });
    // The path in the middle is not made on disk; it needs only a name of no known product, for
    // which the import logs that it is not supported. That line triggers the callback before the
    // turn of the second file.
    analyzer.importLogEventWithContentOfPath({first, between, second}, QDateTime(day(1), QTime(0, 0, 0), Qt::LocalTime),
                                             QDateTime(day(4), QTime(0, 0, 0), Qt::LocalTime), {});

    // The import neither clears the flag at its start nor at its end; the checks below rest on it
    // still being set.
    EXPECT_TRUE(analyzer.mustStopThread());
    EXPECT_EQ(eventTexts(analyzer.logEvents()),
              (QStringList{QStringLiteral("2015-03-02 06:00:00 +0000 | CLIP START | A | Morning Show | 600.000 | 00:10:00 | 0"),
                           QStringLiteral("2015-03-02 06:10:00 +0000 | PAUSE ON | A | Morning Show | 120.000 | 00:02:00 | 0"),
                           QStringLiteral("2015-03-02 06:12:00 +0000 | CLIP START | B | Morning Show | -1.000 | "
                                          "unknown value | 0")}));
    // Asking for a clip's events still works after a stop: A has its CLIP START and its PAUSE ON.
    EXPECT_EQ(eventTexts(analyzer.logEventsForClipName(QStringLiteral("A"))).size(), 2);
    // The stop holds for every later step of this analysis.
    EXPECT_TRUE(analyzer.logEventSummaryArray().isEmpty());
    // The folder holds two proper logs, so an empty list can only come from the stop.
    EXPECT_TRUE(analyzer.getFilesToAnalyze({folder}).isEmpty());
}

// Checks the converter against a reference that works the other way round, from instants to clock
// readings. The zones include changes of half an hour (Lord Howe) and offsets that are not whole
// hours (St John's, Kathmandu), which a converter reckoning in whole hours would get wrong.
TEST(LogEventAnalyzerTest, LocalTimesOfLinesNameTheEarliestInstantShowingThemAllYearInEachZone)
{
    for (const char *zoneName :
         {"Europe/Paris", "America/New_York", "Australia/Lord_Howe", "America/St_Johns", "Asia/Kathmandu", "UTC"}) {
        SCOPED_TRACE(zoneName);
        const TimeZoneScope zone(zoneName);
        // The offsets the zone uses around 2015.
        QList<int> offsets;
        // Collects each offset once by looking at the local clock every quarter of an hour. For
        // Paris that gives 3600 and 7200 seconds; a zone without a change gives a single one. The
        // reference tries no others, so an offset not found here would make good times look
        // skipped.
        for (QDateTime at(QDate(2014, 12, 1), QTime(0, 0), Qt::UTC); at.date().year() < 2016; at = at.addSecs(900)) {
            const int offset = at.toLocalTime().offsetFromUtc();
            if (!offsets.contains(offset))
                offsets.append(offset);
        }
        // The earliest instant whose local clock reads the time, found from
        // the instants' side only (UTC to local, which is never ambiguous).
        const auto reference = [&offsets](const QDateTime &wallClock) -> std::optional<qint64> {
            // Stays empty when no instant shows the time, which is what happens to the times
            // skipped when clocks go forward.
            std::optional<qint64> earliest;
            for (const int offset : offsets) {
                // The clock reading is held as if it were UTC, so taking an offset away gives the
                // instant it would be under that offset. Paris, 25 October 02:30: less 7200
                // seconds is 00:30 UTC, less 3600 is 01:30 UTC. Both show 02:30 and the earlier
                // one is kept.
                const qint64 instant = wallClock.toSecsSinceEpoch() - offset;
                const QDateTime local = QDateTime::fromSecsSinceEpoch(instant, Qt::LocalTime);
                // An offset may not be in use at the instant it leads to, so the instant is turned
                // back into local time and compared. Paris, 29 March 02:30: the two candidates,
                // 01:30 and 00:30 UTC, show 03:30 and 01:30, so neither counts and the time does
                // not exist.
                if (local.date() == wallClock.date() && local.time() == wallClock.time()
                    && (!earliest || instant < *earliest))
                    earliest = instant;
            }
            return earliest;
        };

        // Every 7 minutes meets each minute of the hour over the year, so a
        // change at any minute is seen; once in order, once shuffled.
        QList<QDateTime> wallClock;
        // Counted in UTC so that the steps stay even: in local time the readings skipped by a
        // change would not come up, and they are among those to be tested. The year gives about
        // 75,000 readings.
        for (QDateTime at(QDate(2015, 1, 1), QTime(0, 0, 0), Qt::UTC); at.date().year() == 2015; at = at.addSecs(7 * 60))
            wallClock.append(at);
        QList<QDateTime> shuffled = wallClock;
        // A fixed seed, so that a failure comes back in the next run. Jumping about the year shows
        // an answer that leans on the one before it, which would go unnoticed when the times only
        // move forward.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
        for (const QList<QDateTime> *order : {&wallClock, &shuffled}) {
            // A new converter for each order, so that the shuffled round gains nothing from the
            // ordered one.
            tools::LocalTimeConverter converter;
            int mismatches = 0;
            for (const QDateTime &at : *order) {
                const std::optional<qint64> expected = reference(at);
                const tools::LogDateTime instant = converter.instant(at.date(), at.time());
                // The offset is checked along with the instant: the reading taken as UTC less the
                // true instant is the offset in force. For 02:30 read at 00:30 UTC that is 7200
                // seconds. Where no instant shows the time, the converter has to answer with an
                // invalid one.
                const bool same = expected ? instant.isValid() && instant.msecsSinceEpoch() == *expected * 1000
                                                 && instant.offsetFromUtc() == at.toSecsSinceEpoch() - *expected
                                           : !instant.isValid();
                // Tells the first three differences only; one wrong rule could give thousands. The
                // count goes on and is checked after the loop.
                if (!same && ++mismatches <= 3)
                    ADD_FAILURE() << at.toString(Qt::ISODate).toStdString() << " reads "
                                  << instant.toString().toStdString() << ", expected "
                                  << (expected ? QDateTime::fromSecsSinceEpoch(*expected, Qt::UTC).toString(Qt::ISODate).toStdString()
                                               : std::string("no such time"));
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// Events and summaries without an import. Kathmandu is 5 hours 45 minutes ahead of UTC, so a time
// shown in UTC, or with an offset cut to whole hours, would be noticed.
TEST(LogEventAnalyzerTest, EventsAndSummariesMadeByHand)
{
    const TimeZoneScope zone("Asia/Kathmandu");
    LogEvent unset(QDateTime(), QStringLiteral("P"), QStringLiteral("C"), QStringLiteral("CLIP START"));
    // An end given to an event without a start is dropped, and the duration stays 0. It does not
    // become the unknown duration that an import gives its last event.
    unset.setEndDate(QDateTime(QDate(2015, 3, 2), QTime(6, 0, 0), Qt::LocalTime));
    EXPECT_FALSE(unset.endDate().isValid()) << "no end without a start";
    EXPECT_EQ(unset.duration(), 0);
    EXPECT_EQ(unset.startDateString(), QString());

    LogEvent event(QDateTime(QDate(2015, 3, 2), QTime(6, 0, 0), Qt::UTC), QStringLiteral("P"), QStringLiteral("C"),
                   QStringLiteral("PAUSE ON"));
    EXPECT_EQ(event.startDateString(), QStringLiteral("2015-03-02 11:45:00 +0545")) << "shown in the local zone";
    EXPECT_FALSE(LogEventAnalyzer::isValidLog(event));
    // From 2 March 06:00 to 3 March 07:00 and half a second is 25 hours and 0.5 seconds, 90000.5.
    // Both the hours beyond a day and the milliseconds must survive; the value is exact in a
    // double, so it can be compared with EXPECT_EQ.
    event.setEndDate(QDateTime(QDate(2015, 3, 3), QTime(7, 0, 0, 500), Qt::UTC));
    EXPECT_EQ(event.duration(), 90000.5);
    EXPECT_EQ(event.endDate().toMSecsSinceEpoch(), QDateTime(QDate(2015, 3, 3), QTime(7, 0, 0, 500), Qt::UTC).toMSecsSinceEpoch());

    LogEventSummary summary;
    // A summary nobody has filled in has no name, no times and a kind of -1, which sets it apart
    // from the kinds 0, 1 and 2 of real logs.
    EXPECT_EQ(summaryText(summary), QStringLiteral(" | 0 | 0.000 |  00:00:00 |  |  | -1"));
    // 90000 seconds are 25 hours. A summary adds up many events, so its text goes on past 24 hours
    // where the text of a single event's duration starts again at 0.
    summary.setTotalDuration(90000);
    EXPECT_EQ(summary.totalDurationString(), QStringLiteral("  25:00:00")) << "hours not wrapped";
}

// One ill-formed byte refuses the whole file, not just its line. The refused forms cover overlong
// ones, surrogates, values above U+10FFFF, and lead or continuation bytes on their own.
TEST(LogEventAnalyzerTest, WellFormedUtf8IsReadAndEveryIllFormedSequenceRefusesTheFile)
{
    const TimeZoneScope zone("UTC");
    // Some byte strings are written in two pieces, as in "\xe2\x82" "A". A hexadecimal escape
    // takes in as many digits as follow, so an A written directly after it would become part of
    // the number.
    const struct
    {
        const char *what;
        QByteArray clip; // the clip name's bytes on the line
        bool read;
    } cases[] = {
        {"two, three and four bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"the last code point", "\xf4\x8f\xbf\xbf", true},
        {"a byte-order mark in the middle stays", "\xef\xbb\xbf" "A", true},
        {"an overlong slash", "\xc0\xaf", false},
        {"an overlong three-byte form", "\xe0\x80\xaf", false},
        {"an overlong four-byte form", "\xf0\x80\x80\xaf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"above the last code point", "\xf4\x90\x80\x80", false},
        {"a lone continuation byte", "\x80", false},
        {"a lead byte without its continuation", "\xe2\x82" "A", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = makeTempFolder(QStringLiteral("utf8"));
        // Long enough that the bytes sit past the first eight-byte runs.
        const QByteArray bytes = line("2015-03-02", "06:00:00", "CLIP START\tAn ASCII clip name")
                               + "\t2015-03-02\t06:10:00\tMonday\tMorning Show\tCLIP START\t" + c.clip + "\r\n";
        const QString path = writeLogFile(folder, QStringLiteral("VanteloVideo Log 2015-03-02.txt"), bytes);
        ToolsLogCapture capture;
        LogEventAnalyzer analyzer;
        analyzer.importLogEventWithContentOfPath({path}, QDateTime(day(2), QTime(0, 0, 0), Qt::LocalTime),
                                                 QDateTime(day(2), QTime(23, 59, 59), Qt::LocalTime), {});
        if (c.read) {
            // Ends the test when the number is wrong, because the next line reaches for the second
            // event.
            ASSERT_EQ(analyzer.logEvents().size(), 2);
            // Compared as bytes, so that a character lost or replaced on the way to a QString and
            // back is noticed, the byte-order mark at the head of the clip name included.
            EXPECT_EQ(analyzer.logEvents().at(1)->clipName().toUtf8(), c.clip);
            EXPECT_TRUE(capture.lines().isEmpty());
        } else {
            EXPECT_TRUE(analyzer.logEvents().isEmpty());
            // Only the first line, the reason, is looked at. value(0) gives an empty string when
            // nothing was logged, so that turns into a failed check and not an access past the
            // end.
            EXPECT_EQ(withoutFolder(folder, capture.lines()).value(0),
                      QStringLiteral("File:VanteloVideo Log 2015-03-02.txt cannot be read: it is not UTF-8 text"));
        }
    }

    // A byte-order mark at the start is no text: the first line reads as if
    // it were not there, and a file of nothing else has no item.
    const QString folder = makeTempFolder(QStringLiteral("utf8-mark"));
    const QString marked = writeLogFile(folder, QStringLiteral("VanteloVideo Log 2015-03-02.txt"),
                                        "\xef\xbb\xbf" + line("2015-03-02", "06:00:00", "CLIP START\tMarked"));
    // Three bytes long but without text. It must count as an empty file and not as an unreadable
    // one, so only the "no item" line is expected for it.
    const QString onlyMark = writeLogFile(folder, QStringLiteral("VanteloVideo Log 2015-03-03.txt"), "\xef\xbb\xbf");
    ToolsLogCapture capture;
    LogEventAnalyzer analyzer;
    analyzer.importLogEventWithContentOfPath({marked, onlyMark}, QDateTime(day(2), QTime(0, 0, 0), Qt::LocalTime),
                                             QDateTime(day(3), QTime(23, 59, 59), Qt::LocalTime), {});
    EXPECT_EQ(eventTexts(analyzer.logEvents()),
              QStringList{QStringLiteral("2015-03-02 06:00:00 +0000 | CLIP START | Marked | Morning Show | -1.000 | "
                                         "unknown value | 0")});
    EXPECT_EQ(withoutFolder(folder, capture.lines()),
              QStringList{QStringLiteral("VanteloVideo Log 2015-03-03.txt have no item!")});
}

TEST(LogEventAnalyzerTest, ManyFilesReadSideBySideGiveTheirEventsInTheOrderGivenAndAStopKeepsTheFilesBeforeIt)
{
    // More files than the import reads ahead, each with its own number of
    // lines, named in an order that is not their dates': the events follow
    // the order given, end where the next file's first one starts, and one
    // clip's events (asked for together) keep that order too.
    const TimeZoneScope zone("UTC");
    const QString folder = makeTempFolder(QStringLiteral("many-files"));
    constexpr int kFiles = 60;
    QStringList paths;
    QStringList expected;
    for (int file = 0; file < kFiles; ++file) {
        const int dayOfMonth = 1 + (file * 7) % 28; // 1, 8, 15, 22, 2, 9, ...
        const QString date = QDate(2015, 3, dayOfMonth).toString(Qt::ISODate);
        QByteArray bytes;
        // Files have 1 to 5 lines in turn, so they take different times to read and are unlikely
        // to finish in the order given. File 7, for one, has lines at 06:07, 07:07 and 08:07 for
        // Clip 0, Clip 1 and Clip 2.
        for (int index = 0; index <= file % 5; ++index) {
            const QString time = QTime(6 + index, file % 60, 0).toString(QStringLiteral("HH:mm:ss"));
            const QString clip = QStringLiteral("Clip %1").arg((file + index) % 7);
            bytes += asRunLine(date, time, QStringLiteral("CLIP START\t") + clip);
            expected.append(date + QLatin1Char(' ') + time + QStringLiteral(" | ") + clip);
        }
        // Each file has a numbered folder of its own, since the date alone does not tell them
        // apart: files 0 and 4 both fall on 1 March and would otherwise be written to the same
        // path.
        paths.append(writeLogFile(folder, QStringLiteral("%1/VanteloVideo Log %2.txt").arg(file).arg(date), bytes));
    }
    const QDateTime begin(QDate(2015, 3, 1), QTime(0, 0, 0), Qt::LocalTime);
    const QDateTime end(QDate(2015, 3, 31), QTime(0, 0, 0), Qt::LocalTime);
    // The first 19 characters are the date and the time, "2015-03-01 06:00:00"; the offset after
    // them is cut off to match the expected texts.
    const auto startAndClip = [](const LogEventAnalyzer::LogEventList &events) {
        QStringList texts;
        for (const auto &event : events)
            texts.append(event->startDateString().left(19) + QStringLiteral(" | ") + event->clipName());
        return texts;
    };

    LogEventAnalyzer analyzer;
    analyzer.importLogEventWithContentOfPath(paths, begin, end, {});
    const LogEventAnalyzer::LogEventList events = analyzer.logEvents();
    // Ends the test on a difference, because the checks below compare neighbours and take the last
    // event, which tells nothing once the list itself is wrong.
    ASSERT_EQ(startAndClip(events), expected);
    for (qsizetype index = 0; index + 1 < events.size(); ++index) {
        EXPECT_EQ(events[index]->endDateTime(), events[index + 1]->startDateTime()) << index;
        // Holds across files whose dates go back as well. File 3 ends on 22 March at 09:03 and
        // file 4 begins on 1 March at 06:04, so that event's end lies before its start and its
        // duration is negative: the order given decides, not the clock.
        EXPECT_EQ(events[index]->duration(),
                  double(events[index + 1]->startDateTime().msecsSinceEpoch()
                         - events[index]->startDateTime().msecsSinceEpoch())
                      / 1000.0)
            << index;
    }
    EXPECT_EQ(events.last()->duration(), LogEvent::kUnknownDuration);
    const QStringList clip3 = startAndClip(analyzer.logEventsForClipName(QStringLiteral("Clip 3")));
    // The filter looks for the text anywhere in the entry, which is enough because the clips run
    // from 0 to 6 and no longer number begins with 3. It keeps the order, so the clip's events
    // must come in the order of the files.
    EXPECT_EQ(clip3, expected.filter(QStringLiteral("| Clip 3")));

    // Stopped as the 40th file is about to be taken: the 39 before it are
    // complete, nothing after them is.
    LogEventAnalyzer stopped;
    int taken = 0;
    // Called with each path as the import is about to take it. The count is a plain int, so the
    // hook has to run on one thread at a time, however many threads read the files ahead.
    stopped.setWillReadFileHook([&](const QString &) {
        if (++taken == 40)
            stopped.setMustStopThread(true);
    });
    stopped.importLogEventWithContentOfPath(paths, begin, end, {});
    // Files 0 to 34 make seven rounds of 1 + 2 + 3 + 4 + 5 lines, 105, and files 35 to 38 add 1 +
    // 2 + 3 + 4, so 115 events must be left. One more would come from a file read ahead and not
    // thrown away.
    int linesBefore = 0;
    for (int file = 0; file < 39; ++file)
        linesBefore += 1 + file % 5;
    EXPECT_EQ(startAndClip(stopped.logEvents()), expected.mid(0, linesBefore));
}

// The text is sought in the whole line, exactly and with its case, and not as a word: "xSCHEDULED
// START" and "SCHEDULED STARTED" drop the line too. In "SCHEDULED SCHEDULED START" the first word
// starts a match that fails, and the search has to find the one that begins inside it.
TEST(LogEventAnalyzerTest, AScheduledStartIsFoundWhereverItLiesInTheLineAndOnlyWhole)
{
    const TimeZoneScope zone("UTC");
    const struct
    {
        const char *what;
        // The field before the first tab, empty on ordinary lines. Filled, it puts the text at the
        // very start of the line, where a search that begins after the first field would miss it.
        QString mark;  // the problem mark field
        QString playlist;
        QString clip;  // the clip name, last on the line
        bool read;
    } cases[] = {
        {"the whole clip name, at the line's end", {}, "P", "SCHEDULED START", false},
        {"after a letter, at the line's end", {}, "P", "xSCHEDULED START", false},
        {"a repeated start before the whole text", {}, "P", "SCHEDULED SCHEDULED START", false},
        {"followed by more", {}, "P", "SCHEDULED STARTED", false},
        {"at the line's first byte", "SCHEDULED START", "P", "A", false},
        {"in the playlist name", {}, "The SCHEDULED START show", "A", false},
        {"its last letter missing", {}, "P", "SCHEDULED STAR", true},
        {"its first letter missing", {}, "P", "CHEDULED START", true},
        {"two blanks in it", {}, "P", "SCHEDULED  START", true},
        {"in lower case", {}, "P", "scheduled start", true},
        {"cut by a blank near its end", {}, "P", "SCHEDULED STAR T", true},
        {"shorter than the text sought", {}, "P", "T", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = makeTempFolder(QStringLiteral("scheduled"));
        // Put together by hand because the mark is to be set. The clip stands last, so in a file
        // of this line alone the text can end on the file's last byte, where a search must neither
        // stop short nor read on.
        const QByteArray bytes = (c.mark + QStringLiteral("\t2015-03-02\t06:00:00\tMonday\t") + c.playlist
                                  + QStringLiteral("\tCLIP START\t") + c.clip)
                                     .toUtf8();
        // The line alone in its file (no line end after it), and first of two.
        const QString alone = writeLogFile(folder, QStringLiteral("VanteloVideo Log 2015-03-02.txt"), bytes);
        // The same line again, now with a line end and another line behind it. "After" must come
        // through in each case: dropping a line may not take the next one with it.
        const QString first = writeLogFile(folder, QStringLiteral("VanteloVideo Log 2015-03-03.txt"),
                                           bytes + "\r\n" + line("2015-03-03", "06:00:00", "CLIP START\tAfter"));
        LogEventAnalyzer analyzer;
        analyzer.importLogEventWithContentOfPath({alone, first}, QDateTime(day(2), QTime(0, 0, 0), Qt::LocalTime),
                                                 QDateTime(day(3), QTime(23, 59, 59), Qt::LocalTime), {});
        QStringList clips;
        for (const auto &event : analyzer.logEvents())
            clips.append(event->clipName());
        // A line that is read gives its clip twice, once from each file. A dropped one leaves
        // "After" alone.
        const QStringList expected = c.read ? QStringList{c.clip, c.clip, QStringLiteral("After")}
                                            : QStringList{QStringLiteral("After")};
        EXPECT_EQ(clips, expected);
    }
}

// Four kinds of file take turns by file % 4: 1 is not UTF-8, 3 is empty, 0 and 2 are readable. So
// a readable file often comes just after a bad or an empty one, where bytes or a failure left over
// from before would show.
TEST(LogEventAnalyzerTest, FilesThatCannotBeReadOrHoldNothingAmongManyLeaveTheFilesAfterThemWhole)
{
    // The readers take file after file in the memory of the files before:
    // a large file before a small one, a file that could not be read or
    // held nothing before one that is fine, each reads as if it came first.
    const TimeZoneScope zone("UTC");
    const QString folder = makeTempFolder(QStringLiteral("reused"));
    constexpr int kFiles = 40;
    QStringList paths;
    QStringList expected;
    QStringList expectedLog;
    for (int file = 0; file < kFiles; ++file) {
        const QString date = QDate(2015, 3, 1).addDays(file).toString(Qt::ISODate);
        const QString name = QStringLiteral("VanteloVideo Log %1.txt").arg(date);
        QByteArray bytes;
        switch (file % 4) {
        case 1:
            // The bad bytes stand at the end of a line that is otherwise complete, so an event
            // could be made of it before the fault is met. It must not appear, nor turn up among
            // the events of a later file.
            bytes = "\t" + date.toUtf8() + "\t06:00:00\tMonday\tP\tCLIP START\tBad \xc0\xaf\r\n";
            expectedLog << QStringLiteral("File:%1 cannot be read: it is not UTF-8 text").arg(name)
                        << QStringLiteral("%1 have no item!").arg(name);
            break;
        case 3:
            // The bytes stay empty. An empty file is no failure, so it has the "no item" line
            // without a reason before it.
            expectedLog << QStringLiteral("%1 have no item!").arg(name);
            break;
        default: {
            // Every other readable file is long, its names long too.
            const int lines = file % 8 == 0 ? 300 : 1;
            // Among files 0 to 7 only file 0 has 300 lines; 2, 4 and 6 have one each. Text left in
            // the memory of a long file would show in the short names that follow.
            for (int index = 0; index < lines; ++index) {
                const QString time = QTime(0, 0, 0).addSecs(index * 60 + file).toString(QStringLiteral("HH:mm:ss"));
                const QString clip = lines > 1 ? QStringLiteral("A long clip name for file %1, line %2").arg(file).arg(index)
                                               : QStringLiteral("Short %1").arg(file);
                bytes += asRunLine(date, time, QStringLiteral("CLIP START\t") + clip,
                                   lines > 1 ? QStringLiteral("A long playlist name %1").arg(index % 3) : QStringLiteral("P"));
                expected.append(date + QLatin1Char(' ') + time + QStringLiteral(" | ") + clip);
            }
        }
        }
        paths.append(writeLogFile(folder, name, bytes));
    }
    ToolsLogCapture capture;
    LogEventAnalyzer analyzer;
    analyzer.importLogEventWithContentOfPath(paths, QDateTime(QDate(2015, 3, 1), QTime(0, 0, 0), Qt::LocalTime),
                                             QDateTime(QDate(2015, 4, 30), QTime(0, 0, 0), Qt::LocalTime), {});
    QStringList events;
    for (const auto &event : analyzer.logEvents())
        events.append(event->startDateString().left(19) + QStringLiteral(" | ") + event->clipName());
    EXPECT_EQ(events, expected);
    // The lines of different files must come in the order of the paths, though the files are read
    // side by side; a reader logging as soon as it fails would mix them up.
    EXPECT_EQ(withoutFolder(folder, capture.lines()), expectedLog);
}

// The event's names must be kept alive by whoever holds the event. The test takes the other
// holders away one after another, first the import, then the analyser, then the lists, and reads
// the names again after these steps.
TEST(LogEventAnalyzerTest, EventsKeepTheirNamesAfterTheNextImportAndAfterTheirAnalyser)
{
    // Events are kept as the analyser hands them out (pointers that keep
    // their block) and as values copied out of it: a copy, an event given
    // another by assignment, an event of the analyser given one made by hand.
    // Each must still show its names once its analyser, its import and
    // every other holder are gone.
    const TimeZoneScope zone("UTC");
    const QString folder = makeTempFolder(QStringLiteral("kept"));
    const QString first = writeLogFile(folder, QStringLiteral("VanteloVideo Log 2015-03-02.txt"),
                                       line("2015-03-02", "06:00:00", "CLIP START\tFirst")
                                           + line("2015-03-02", "06:10:00", "PAUSE ON"));
    const QString second = writeLogFile(folder, QStringLiteral("VanteloVideo Log 2015-03-03.txt"),
                                        line("2015-03-03", "07:00:00", "LIVE START\tSecond"));
    const QDateTime begin(day(2), QTime(0, 0, 0), Qt::LocalTime);
    const QDateTime end(day(3), QTime(23, 59, 59), Qt::LocalTime);
    const QStringList firstTexts{
        QStringLiteral("2015-03-02 06:00:00 +0000 | CLIP START | First | Morning Show | 600.000 | 00:10:00 | 0"),
        QStringLiteral("2015-03-02 06:10:00 +0000 | PAUSE ON | no clipLog | Morning Show | -1.000 | unknown value | 0")};
    const QString secondText =
        QStringLiteral("2015-03-03 07:00:00 +0000 | LIVE START | Second | Morning Show | -1.000 | unknown value | 0");
    // The duration is 0 and not the unknown -1 of an import's last event: nobody has set an end on
    // this one.
    const QString handMadeText = QStringLiteral("2015-03-02 06:00:00 +0000 | CLIP START | C | P | 0.000 | 00:00:00 | 0");

    LogEventAnalyzer::LogEventList kept;
    LogEventAnalyzer::LogEventList keptOfClip;
    std::vector<LogEvent> copies;          // copied out of the first import (and moved as the vector grows)
    std::optional<LogEvent> assigned;      // made by hand, then given the first import's last event
    LogEventAnalyzer::LogEventList givenHandMade; // the second import's event, given one made by hand
    {
        // Lives only inside this block, so that its end, with the lists and copies outside still
        // in use, is part of the test.
        auto analyzer = std::make_unique<LogEventAnalyzer>();
        analyzer->importLogEventWithContentOfPath({first}, begin, end, {});
        kept = analyzer->logEvents();
        keptOfClip = analyzer->logEventsForClipName(QStringLiteral("First"));
        // Copies of the events themselves, not of the pointers. They have to hold on to the names
        // in their own right, because the events they came from go away further down.
        for (const auto &event : analyzer->logEvents())
            copies.push_back(*event);
        // Starts with names of its own, which the assignment must let go of and replace by those
        // of the import's PAUSE ON event.
        assigned.emplace(QDateTime(day(4), QTime(1, 0, 0), Qt::LocalTime), QStringLiteral("Hand"),
                         QStringLiteral("Made"), QStringLiteral("CLIP STOP"));
        *assigned = *analyzer->logEvents().last();
        // The second import takes the place of the first in the analyser: its list holds the new
        // event alone and the clip "First" is no longer found. The lists copied before must not
        // notice.
        analyzer->importLogEventWithContentOfPath({second}, begin, end, {});
        EXPECT_EQ(eventTexts(analyzer->logEvents()), QStringList{secondText});
        EXPECT_TRUE(analyzer->logEventsForClipName(QStringLiteral("First")).isEmpty());
        {
            // Gone at the end of this inner block, right after being assigned to an event of the
            // import. That event must then keep names that came from outside its import.
            const LogEvent handMade(QDateTime(day(2), QTime(6, 0, 0), Qt::LocalTime), QStringLiteral("P"),
                                    QStringLiteral("C"), QStringLiteral("CLIP START"));
            *analyzer->logEvents().first() = handMade;
        }
        givenHandMade = analyzer->logEvents();
    }
    EXPECT_EQ(eventTexts(kept), firstTexts);
    EXPECT_EQ(eventTexts(keptOfClip), firstTexts.mid(0, 1));
    EXPECT_EQ(eventTexts(givenHandMade), QStringList{handMadeText});
    // Lets go of the last pointers to the imported events before the copies are read. Were the
    // lists still filled, they would keep the names alive and the checks below would prove
    // nothing.
    kept.clear();
    keptOfClip.clear();
    givenHandMade.clear();

    QStringList copyTexts;
    for (const LogEvent &event : copies)
        copyTexts.append(eventText(event));
    EXPECT_EQ(copyTexts, firstTexts);
    EXPECT_EQ(eventText(*assigned), firstTexts.last());
    // Copies of copies, one assigned to itself.
    LogEvent again = copies.front();
    // Leaves the copy of a copy as the holder of its names here, after the vector it was taken
    // from is emptied.
    copies.clear();
    // Assigns the event to itself. An assignment that gave up its old names before taking the new
    // ones would lose both here.
    again = *&again;
    EXPECT_EQ(eventText(again), firstTexts.first());

    // An event made by hand shares its names with its copies, which outlive it.
    std::optional<LogEvent> original(std::in_place, QDateTime(day(2), QTime(6, 0, 0), Qt::LocalTime),
                                     QStringLiteral("P"), QStringLiteral("C"), QStringLiteral("CLIP START"));
    const LogEvent copy = *original;
    // The copy is read only after its original is destroyed, so names that were merely pointed to
    // in the original would be gone.
    original.reset();
    EXPECT_EQ(eventText(copy), handMadeText);
}
