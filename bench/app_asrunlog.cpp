// As-run log: what an entry costs its caller.
//
// 40,000 entries are written from 4 threads through the application
// delegate's writer (queued; the technical-log mirror included, with a
// technical log that writes). The time the callers spend, per entry, is
// compared with the same 4 threads appending the same lines themselves, one
// open, write and close per line. Goal: the writer costs its callers at most
// half of that. Afterwards every entry must be in the as-run file exactly
// once, whole, and each thread's entries in its own order.
//
// The writer's caller cost has two parts, measured on their own as well: the
// technical-log mirror (written on the caller's thread by design) and the hop
// onto the as-run queue.
//
//   build/bench/bench_app_asrunlog [entries]
#include "BenchMachine.h"
#include "app/ApplicationDelegate.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <barrier>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreads = 4;

class QuietDelegate : public KVRLogControllerDelegate
{
};

QString entryText(int thread, int index)
{
    return QStringLiteral("CLIP START\tthread%1-%2.mov").arg(thread).arg(index);
}

QString documentName(int thread)
{
    return QStringLiteral("Bench Playlist %1").arg(thread);
}

// Where the callers' time went, summed over them: their own processor time
// and how often they gave their core up, waiting (voluntary) or taken off it
// (involuntary). What the wall time holds beyond the processor time is
// waiting or preemption.
struct CallerUsage
{
    double processorNs = 0;
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
};

rusage threadUsage()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
}

double nanoseconds(const timeval &time)
{
    return double(time.tv_sec) * 1e9 + double(time.tv_usec) * 1e3;
}

// Runs body(thread, index) for every entry on kThreads threads started
// together; answers the callers' summed time in nanoseconds.
template <typename Body>
double callerNanoseconds(int entriesPerThread, Body body, CallerUsage *usage = nullptr)
{
    std::barrier start(kThreads);
    std::vector<qint64> elapsed(kThreads, 0);
    std::vector<CallerUsage> used(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            const rusage before = threadUsage();
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < entriesPerThread; ++i)
                body(t, i);
            elapsed[t] = timer.nsecsElapsed();
            const rusage after = threadUsage();
            used[t].processorNs = nanoseconds(after.ru_utime) + nanoseconds(after.ru_stime)
                                - nanoseconds(before.ru_utime) - nanoseconds(before.ru_stime);
            used[t].voluntarySwitches = after.ru_nvcsw - before.ru_nvcsw;
            used[t].involuntarySwitches = after.ru_nivcsw - before.ru_nivcsw;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    double total = 0;
    for (qint64 ns : elapsed)
        total += double(ns);
    if (usage) {
        *usage = {};
        for (const CallerUsage &one : used) {
            usage->processorNs += one.processorNs;
            usage->voluntarySwitches += one.voluntarySwitches;
            usage->involuntarySwitches += one.involuntarySwitches;
        }
    }
    return total;
}

// Checks the lines of every as-run file of the folder: each whole, each
// entry once, each thread's in order.
bool checkLines(const QString &folder, int entriesPerThread, qint64 *lineCount)
{
    const QRegularExpression whole(QStringLiteral(
        "^\\t[^\\t]+\\t[^\\t]+\\t[^\\t]+\\tBench Playlist (\\d)\\tCLIP START\\tthread(\\d)-(\\d+)\\.mov$"));
    std::vector<int> next(kThreads, 0);
    *lineCount = 0;
    bool ok = true;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("VanteloVideo Log *.txt")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        if (lines.takeLast() != QString())
            ok = false;
        for (const QString &line : lines) {
            ++*lineCount;
            const QRegularExpressionMatch match = whole.match(line);
            const int t = match.captured(1).toInt();
            if (!match.hasMatch() || t >= kThreads || match.captured(2).toInt() != t
                || match.captured(3).toInt() != next[t]) {
                ok = false;
                continue;
            }
            ++next[t];
        }
    }
    for (int t = 0; t < kThreads; ++t)
        ok = ok && next[t] == entriesPerThread;
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    // Private settings and folders: the benchmark never touches the user's.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.filePath(QString::fromLatin1(name)).toUtf8());
    // The delegate owns the log window: no display is needed for it here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VanteloVideoBench"));

    const int total = argc > 1 ? std::max(kThreads, QByteArray(argv[1]).toInt()) : 40000;
    const int perThread = total / kThreads;
    const int entries = perThread * kThreads;

    CallerUsage plainUsage, writerUsage;
    // Reference: every caller appends its own line, open-write-close.
    const QString plainFolder = home.filePath(QStringLiteral("plain"));
    QDir().mkpath(plainFolder);
    const QByteArray plainPath = QFile::encodeName(plainFolder + QStringLiteral("/VanteloVideo Log plain.txt"));
    const double plainNs = callerNanoseconds(perThread, [&](int t, int i) {
        const QByteArray line =
            ("\t2024-03-15\t09:05:07\tFriday\t" + documentName(t) + QLatin1Char('\t') + entryText(t, i) + "\r\n")
                .toUtf8();
        const int fd = ::open(plainPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
            ::close(fd);
        }
    }, &plainUsage);

    // The writer, with the technical log writing its mirror lines as in the
    // application.
    const QString asRunFolder = home.filePath(QStringLiteral("as-run"));
    QDir().mkpath(asRunFolder);
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.setValue(QStringLiteral("asRunLogFolderPath"), asRunFolder);
    defaults.setValue(QStringLiteral("GenerateLogs"), true);
    KVRLogController &technicalLog = KVRLogController::sharedLogController();
    technicalLog.setTechnicalLogFolderPath(home.filePath(QStringLiteral("technical")));
    QuietDelegate quiet;
    technicalLog.setLogDelegate(&quiet);

    double writerNs = 0;
    double drainMs = 0;
    {
        ApplicationDelegate delegate;
        QElapsedTimer drain;
        drain.start();
        writerNs = callerNanoseconds(perThread, [&](int t, int i) {
            delegate.writeStringToAsRunLog(entryText(t, i), documentName(t), false, false);
        }, &writerUsage);
        delegate.asRunLogQueue()->sync([] {});
        drainMs = drain.nsecsElapsed() / 1e6;
    }

    // The two parts of the writer's caller cost.
    const double mirrorNs = callerNanoseconds(perThread, [&](int t, int i) {
        KVRLogController::logMessage(entryText(t, i), documentName(t), 2, false);
    });
    const platform::DispatchQueuePtr queue = platform::Dispatch::createSerialQueue(QStringLiteral("bench.hop"));
    const double hopNs = callerNanoseconds(perThread, [&](int t, int i) {
        queue->async([text = entryText(t, i), name = documentName(t)] { Q_UNUSED(text) Q_UNUSED(name) });
    });
    queue->sync([] {});

    qint64 writerLines = 0, plainLines = 0;
    const bool writerOk = checkLines(asRunFolder, perThread, &writerLines);
    const bool plainOk = checkLines(plainFolder, perThread, &plainLines);
    const double ratio = writerNs / plainNs;

    bench::printMachine();
    std::printf("entries: %d from %d threads\n", entries, kThreads);
    std::printf("open-append-close per line: %.2f us per entry (caller)\n", plainNs / entries / 1000.0);
    std::printf("as-run writer:              %.2f us per entry (caller, technical-log mirror included)\n",
                writerNs / entries / 1000.0);
    std::printf("  of which, measured alone: technical-log mirror %.2f us, queue hop %.2f us\n",
                mirrorNs / entries / 1000.0, hopNs / entries / 1000.0);
    const auto printUsage = [entries](const char *name, const CallerUsage &usage) {
        std::printf("  %s callers: processor %.2f us per entry, switches waiting %ld, taken off the core %ld\n",
                    name, usage.processorNs / entries / 1000.0, usage.voluntarySwitches,
                    usage.involuntarySwitches);
    };
    printUsage("open-append-close", plainUsage);
    printUsage("as-run writer", writerUsage);
    std::printf("caller cost ratio, writer / open-append-close: %.3f (goal: at most 0.5, %s)\n", ratio,
                ratio <= 0.5 ? "met" : "NOT MET");
    std::printf("as-run file written in full after %.0f ms (%.2f us per entry)\n", drainMs,
                drainMs * 1000.0 / entries);
    std::printf("lines in file: writer %lld of %d (%s), plain %lld of %d (%s)\n",
                static_cast<long long>(writerLines), entries,
                writerOk ? "all present, whole, in order" : "MISSING, TORN OR OUT OF ORDER",
                static_cast<long long>(plainLines), entries, plainOk ? "all present" : "MISSING");
    technicalLog.setLogDelegate(nullptr);
    return writerOk ? 0 : 1;
}
