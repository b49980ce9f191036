// As-run log analysis: a year of logs, against a bare read of the same files.
//
// A temporary folder gets a year of logs: 365 daily files of the playout
// program and 365 of one node, about 2,000 lines a day in all, over 20,000
// clip names, with lines that name no clip (6 fields) and scheduled starts
// (never events). The analysis as the analyser's window runs it is timed:
// listing, choice of the files, import, summaries, and the details lines of
// every summary (its events, each as clip, duration, start and playlist).
// The reference is one bare pass over the same files in the same run: read
// each, decode its UTF-8, split it into lines and TAB fields and count them.
// Each is the best of three rounds.
//
// Memory: the resident-memory growth that the imported events and their
// summaries bring, per event (freed heap handed back first, on both sides of
// the measure, so that only what is held counts).
//
// Goals: the analysis takes at most 4 times the bare pass; under 300 bytes
// per event.
//
//   build/bench/bench_tools_asrun [lines-per-day]
#include "BenchMachine.h"
#include "tools/LogEventAnalyzer.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <random>

namespace {

constexpr int kDays = 365;
constexpr int kClipNames = 20000;
constexpr int kRounds = 3;

QString clipName(int index)
{
    return QStringLiteral("Clip %1 (H.264 1920x1080 - AAC - %2.00)").arg(index, 5, 10, QLatin1Char('0')).arg(index % 97);
}

// One day's lines of a log, in time order, as the writer writes them.
QByteArray dayOfLog(std::mt19937 &random, const QDate &date, int lines, bool node)
{
    std::uniform_int_distribution<int> second(0, 86399);
    std::uniform_int_distribution<int> name(0, kClipNames - 1);
    std::uniform_int_distribution<int> kind(0, 99);
    std::vector<int> seconds(static_cast<size_t>(lines));
    for (int &at : seconds)
        at = second(random);
    std::sort(seconds.begin(), seconds.end());

    const QString day = date.toString(Qt::ISODate);
    const QString weekday = QLocale::c().dayName(date.dayOfWeek());
    QString text;
    for (const int at : seconds) {
        const int clip = name(random);
        const int roll = kind(random);
        QString entry;
        if (roll < 55)
            entry = QStringLiteral("CLIP START\t") + clipName(clip);
        else if (roll < 65)
            entry = QStringLiteral("PAUSE ON");
        else if (roll < 75)
            entry = QStringLiteral("PAUSE OFF");
        else if (roll < 85)
            entry = QStringLiteral("CLIP STOP\t") + clipName(clip);
        else if (roll < 90)
            entry = QStringLiteral("SCHEDULED START\t") + clipName(clip);
        else if (roll < 95)
            entry = QStringLiteral("LIVE START\tCamera %1").arg(clip % 4);
        else
            entry = QStringLiteral("PLAYBACK STOPPED");
        if (node && entry.contains(QLatin1Char('\t')))
            entry += QStringLiteral("\tEdge Playlist %1").arg(clip % 5);
        text += QLatin1Char('\t') + day + QLatin1Char('\t') + QTime(0, 0).addSecs(at).toString(QStringLiteral("HH:mm:ss"))
              + QLatin1Char('\t') + weekday + QLatin1Char('\t') + QStringLiteral("Playlist %1").arg(clip % 40)
              + QLatin1Char('\t') + entry + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The bare pass: read, decode, split into lines and fields, count them.
qint64 barePass(const QStringList &files, qint64 *lineCount)
{
    qint64 fields = 0;
    *lineCount = 0;
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(file.readAll());
        const QChar *next = text.constData();
        const QChar *const end = next + text.size();
        while (next < end) {
            ++fields;
            while (next < end && *next != u'\n' && *next != u'\r') {
                if (*next == u'\t')
                    ++fields;
                ++next;
            }
            ++*lineCount;
            if (next < end)
                next += (*next == u'\r' && next + 1 < end && next[1] == u'\n') ? 2 : 1;
        }
    }
    return fields;
}

struct AnalysisFigures
{
    qint64 events = 0;
    qint64 summaries = 0;
    qint64 detailsCharacters = 0;
    double listingMs = 0;
    double selectionMs = 0;
    double importMs = 0;
    double summariesMs = 0;
    double detailsMs = 0;
    double totalMs() const { return listingMs + selectionMs + importMs + summariesMs + detailsMs; }
};

AnalysisFigures analyse(const QString &folder, const QDateTime &begin, const QDateTime &end)
{
    AnalysisFigures figures;
    tools::LogEventAnalyzer analyzer;
    QElapsedTimer timer;

    timer.start();
    const QStringList files = analyzer.getFilesToAnalyze({folder});
    figures.listingMs = double(timer.nsecsElapsed()) / 1e6;

    timer.restart();
    const tools::LogEventAnalyzer::LogFileSelection selection = analyzer.processAnalyze(files, begin, end);
    figures.selectionMs = double(timer.nsecsElapsed()) / 1e6;

    timer.restart();
    analyzer.importLogEventWithContentOfPath(selection.logFiles, begin, end, selection.discoveredNodes.value(0));
    figures.importMs = double(timer.nsecsElapsed()) / 1e6;

    timer.restart();
    const tools::LogEventAnalyzer::LogEventSummaryList &summaries = analyzer.logEventSummaryArray();
    figures.summariesMs = double(timer.nsecsElapsed()) / 1e6;

    timer.restart();
    QString line;
    for (const auto &summary : summaries) {
        for (const auto &event : analyzer.logEventsForClipName(summary->clipName())) {
            line.clear();
            line.append(summary->clipName())
                .append(QLatin1Char('\t'))
                .append(event->durationString())
                .append(QLatin1Char('\t'))
                .append(event->startDateString())
                .append(QLatin1Char('\t'))
                .append(event->playlistName())
                .append(QLatin1Char('\n'));
            figures.detailsCharacters += line.size();
        }
    }
    figures.detailsMs = double(timer.nsecsElapsed()) / 1e6;

    figures.events = analyzer.logEvents().size();
    figures.summaries = summaries.size();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    const int linesPerDay = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    // A zone with daylight-saving changes, the same on every machine.
    setenv("TZ", "Europe/Paris", 1);
    tzset();

    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString folder = home.filePath(QStringLiteral("As Run Logs"));
    QDir().mkpath(folder + QStringLiteral("/Node"));
    std::mt19937 random(2015);
    const int nodeLines = linesPerDay / 5;
    for (int index = 0; index < kDays; ++index) {
        const QDate date = QDate(2015, 1, 1).addDays(index);
        const QString day = date.toString(Qt::ISODate);
        QFile video(folder + QStringLiteral("/VanteloVideo Log %1.txt").arg(day));
        QFile node(folder + QStringLiteral("/Node/Vantelo Node (Edge) Log %1.txt").arg(day));
        if (!video.open(QIODevice::WriteOnly) || !node.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write the logs\n");
            return 1;
        }
        video.write(dayOfLog(random, date, linesPerDay - nodeLines, false));
        node.write(dayOfLog(random, date, nodeLines, true));
    }
    const QDateTime begin(QDate(2015, 1, 1), QTime(0, 0, 0), Qt::LocalTime);
    const QDateTime end(QDate(2015, 12, 31), QTime(23, 59, 59), Qt::LocalTime);
    QStringList allFiles;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name))
        allFiles.append(folder + QLatin1Char('/') + name);
    for (const QString &name : QDir(folder + QStringLiteral("/Node")).entryList(QDir::Files, QDir::Name))
        allFiles.append(folder + QStringLiteral("/Node/") + name);

    // Memory first, on a heap that has not held an analysis yet.
    qint64 heldEvents = 0;
    double bytesPerEvent = 0;
    {
        malloc_trim(0);
        const long before = residentKilobytes();
        tools::LogEventAnalyzer analyzer;
        const QStringList files = analyzer.getFilesToAnalyze({folder});
        const auto selection = analyzer.processAnalyze(files, begin, end);
        analyzer.importLogEventWithContentOfPath(selection.logFiles, begin, end, selection.discoveredNodes.value(0));
        analyzer.logEventSummaryArray();
        malloc_trim(0);
        const long after = residentKilobytes();
        heldEvents = analyzer.logEvents().size();
        bytesPerEvent = heldEvents > 0 ? double(after - before) * 1024.0 / double(heldEvents) : 0;
    }

    double bareMs = 1e300;
    qint64 bareLines = 0;
    qint64 bareFields = 0;
    AnalysisFigures best;
    best.listingMs = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        bareFields = barePass(allFiles, &bareLines);
        bareMs = std::min(bareMs, double(timer.nsecsElapsed()) / 1e6);

        const AnalysisFigures figures = analyse(folder, begin, end);
        if (figures.totalMs() < best.totalMs())
            best = figures;
    }

    bench::printMachine();
    std::printf("as-run analysis of %d days, %d lines a day (%lld lines, %lld fields, %d files)\n", kDays, linesPerDay,
                static_cast<long long>(bareLines), static_cast<long long>(bareFields), int(allFiles.size()));
    std::printf("  bare pass (read, decode, lines, fields) %9.1f ms\n", bareMs);
    std::printf("  analysis                                %9.1f ms\n", best.totalMs());
    std::printf("    listing %.1f, choice %.1f, import %.1f, summaries %.1f, details lines %.1f ms\n", best.listingMs,
                best.selectionMs, best.importMs, best.summariesMs, best.detailsMs);
    std::printf("  events %lld, summaries %lld, details characters %lld\n", static_cast<long long>(best.events),
                static_cast<long long>(best.summaries), static_cast<long long>(best.detailsCharacters));
    const double ratio = best.totalMs() / bareMs;
    std::printf("  ratio analysis / bare pass %.2f (goal <= 4): %s\n", ratio, ratio <= 4.0 ? "met" : "NOT MET");
    std::printf("  resident memory per event %.0f bytes over %lld events (goal < 300): %s\n", bytesPerEvent,
                static_cast<long long>(heldEvents), bytesPerEvent < 300.0 ? "met" : "NOT MET");
    return 0;
}
