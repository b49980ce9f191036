// The summaries and the events of one clip, on a generated log of about
// 20,000 events over 2,000 clip names, against a plain transcription of how
// they are defined: one summary per clip name met in a start event, in the
// order of those first start events, each counted over every event of the
// name; the events of a clip are the events with its name, in order.

#include "LogAnalysisTestSupport.h"
#include "ScheduleEditorTestSupport.h"

#include "tools/LogEventAnalyzer.h"

#include <gtest/gtest.h>

#include <random>

using namespace vantelo::test;
using tools::LogEvent;
using tools::LogEventAnalyzer;
using tools::LogEventSummary;

namespace {

constexpr int kDays = 10;
constexpr int kLinesPerFile = 1000;
constexpr int kClipNames = 2000;
// Names from here on appear only in events that are not starts.
constexpr int kFirstNameWithoutStart = 1900;

QString clipName(int index)
{
    return QStringLiteral("Clip %1 (H.264 1920x1080 - AAC - %2.00)").arg(index, 4, 10, QLatin1Char('0')).arg(index % 97);
}

// One day's file of the playout program, or of the node "Edge": starts,
// pauses, stops, a node's drops and lines that name no clip, interleaved.
QByteArray generatedDay(std::mt19937 &random, const QDate &date, bool node)
{
    static const char *const startActions[] = {"CLIP START", "MANUAL START", "LIVE START"};
    static const char *const otherActions[] = {"PAUSE ON", "PAUSE OFF", "HOLD FIRST FRAME", "CLIP STOP", "LIVE STOP"};
    std::uniform_int_distribution<int> second(0, 86399);
    std::uniform_int_distribution<int> name(0, kClipNames - 1);
    std::uniform_int_distribution<int> kind(0, 99);
    QList<int> seconds;
    for (int index = 0; index < kLinesPerFile; ++index)
        seconds.append(second(random));
    std::sort(seconds.begin(), seconds.end());

    QByteArray bytes;
    for (const int at : seconds) {
        const QString time = QTime(0, 0).addSecs(at).toString(QStringLiteral("HH:mm:ss"));
        const int clip = name(random);
        const int roll = kind(random);
        QString text;
        if (roll < 45 && clip < kFirstNameWithoutStart)
            text = QString::fromLatin1(startActions[roll % 3]) + QLatin1Char('\t') + clipName(clip);
        else if (roll < 85)
            text = QString::fromLatin1(otherActions[roll % 5]) + QLatin1Char('\t') + clipName(clip);
        else if (roll < 90)
            text = QStringLiteral("MANUAL RESYNCHRONIZE");
        else if (roll < 95)
            text = QStringLiteral("PLAYBACK STOPPED");
        else
            text = QStringLiteral("SCHEDULED START\t") + clipName(clip);
        if (node && roll % 2 == 0 && text.contains(QLatin1Char('\t')))
            text += QStringLiteral("\tEdge Playlist %1").arg(roll % 3);
        bytes += asRunLine(date.toString(Qt::ISODate), time, text, QStringLiteral("Playlist %1").arg(clip % 7));
    }
    return bytes;
}

// The summaries as defined, one full pass over the events per clip name.
LogEventAnalyzer::LogEventSummaryList referenceSummaries(const LogEventAnalyzer::LogEventList &events)
{
    LogEventAnalyzer::LogEventSummaryList summaries;
    QStringList summarised;
    for (const auto &event : events) {
        if (!LogEventAnalyzer::isValidLog(*event) || summarised.contains(event->clipName()))
            continue;
        auto summary = std::make_shared<LogEventSummary>();
        summary->setClipName(event->clipName());
        int count = 0;
        double total = 0;
        QDateTime last = event->startDate();
        for (const auto &other : events) {
            if (other->clipName() != event->clipName())
                continue;
            ++count;
            if (other->duration() != -1)
                total += other->duration();
            if (other->startDate() > last)
                last = other->startDate();
        }
        summary->setPassageFrequency(count);
        summary->setTotalDuration(total);
        summary->setFirstDiff(event->startDate());
        summary->setLastDiff(last);
        summary->setProductType(event->productType());
        summaries.append(summary);
        summarised.append(event->clipName());
    }
    return summaries;
}

} // namespace

TEST(LogSummaryReferenceTest, SummariesAndTheEventsOfEachClipEqualTheirDefinitionOnAGeneratedLog)
{
    const TimeZoneScope zone("Europe/Paris");
    const QString folder = makeTempFolder(QStringLiteral("generated"));
    std::mt19937 random(20150302);
    for (int index = 0; index < kDays; ++index) {
        const QDate date = QDate(2015, 3, 20).addDays(index); // across the change to summer time
        const QString name = date.toString(Qt::ISODate);
        writeLogFile(folder, QStringLiteral("VanteloVideo Log %1.txt").arg(name), generatedDay(random, date, false));
        writeLogFile(folder, QStringLiteral("Vantelo Node (Edge) Log %1.txt").arg(name), generatedDay(random, date, true));
    }

    LogEventAnalyzer analyzer;
    const QDateTime begin(QDate(2015, 3, 20), QTime(0, 0, 0), Qt::LocalTime);
    const QDateTime end(QDate(2015, 3, 29), QTime(23, 59, 59), Qt::LocalTime);
    const LogEventAnalyzer::LogFileSelection selection =
        analyzer.processAnalyze(analyzer.getFilesToAnalyze({folder}), begin, end);
    ASSERT_EQ(selection.logFiles.size(), 2 * kDays);
    ASSERT_EQ(selection.discoveredNodes, QStringList{QStringLiteral("Edge")});
    analyzer.importLogEventWithContentOfPath(selection.logFiles, begin, end, QStringLiteral("Edge"));

    const LogEventAnalyzer::LogEventList &events = analyzer.logEvents();
    // The generated mix: about 20,000 lines, less the scheduled starts,
    // the lines of the skipped hour and the node's drops.
    EXPECT_GT(events.size(), 15000);
    EXPECT_LT(events.size(), 2 * kDays * kLinesPerFile);

    const LogEventAnalyzer::LogEventSummaryList expected = referenceSummaries(events);
    const LogEventAnalyzer::LogEventSummaryList summaries = analyzer.logEventSummaryArray();
    EXPECT_GT(expected.size(), kFirstNameWithoutStart - 50);
    ASSERT_EQ(summaries.size(), expected.size());
    for (qsizetype index = 0; index < summaries.size(); ++index) {
        const LogEventSummary &actual = *summaries[index];
        const LogEventSummary &reference = *expected[index];
        SCOPED_TRACE(reference.clipName().toStdString());
        ASSERT_EQ(actual.clipName(), reference.clipName());
        EXPECT_EQ(actual.passageFrequency(), reference.passageFrequency());
        EXPECT_EQ(actual.totalDuration(), reference.totalDuration()); // summed in the same order: exactly equal
        EXPECT_EQ(actual.firstDiff(), reference.firstDiff());
        EXPECT_EQ(actual.lastDiff(), reference.lastDiff());
        EXPECT_EQ(actual.firstDiffString(), reference.firstDiffString());
        EXPECT_EQ(actual.lastDiffString(), reference.lastDiffString());
        EXPECT_EQ(actual.productType(), reference.productType());
    }

    QStringList names{LogEventAnalyzer::kNoClipLogName, QStringLiteral("a name never logged")};
    for (int index = 0; index < kClipNames; ++index)
        names.append(clipName(index));
    for (const QString &name : names) {
        LogEventAnalyzer::LogEventList filtered;
        for (const auto &event : events) {
            if (event->clipName() == name)
                filtered.append(event);
        }
        ASSERT_EQ(analyzer.logEventsForClipName(name), filtered) << name.toStdString();
    }
}
