// Technical log: what a message costs its caller.
//
// 100,000 distinct messages are logged from 4 threads through a controller
// that writes (a delegate is set). The time the callers spend, per message,
// is compared with the same 4 threads appending the same lines themselves,
// one open, write and close per line. Afterwards every line must be in the
// file exactly once, and each thread's lines in its own order.
//
//   build/bench/bench_utilities_techlog [messages]
#include "KVRIOLib/Utilities/KVRLogController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <barrier>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreads = 4;

class QuietDelegate : public KVRLogControllerDelegate
{
};

QString messageText(int thread, int index)
{
    return QStringLiteral("Bench: thread %1 message %2 of the technical log").arg(thread).arg(index);
}

// Runs body(thread, index) for every message on kThreads threads started
// together; answers the callers' summed time in nanoseconds.
template <typename Body>
double callerNanoseconds(int messagesPerThread, Body body)
{
    std::barrier start(kThreads);
    std::vector<qint64> elapsed(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < messagesPerThread; ++i)
                body(t, i);
            elapsed[t] = timer.nsecsElapsed();
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    double total = 0;
    for (qint64 ns : elapsed)
        total += double(ns);
    return total;
}

// Counts the lines of every log file of the folder and checks that each
// message is there once, in its thread's order.
bool checkLines(const QString &folder, int messagesPerThread, qint64 *lineCount)
{
    std::vector<int> next(kThreads, 0);
    *lineCount = 0;
    QStringList names = QDir(folder).entryList({QStringLiteral("Bench Log *.log")}, QDir::Files, QDir::Name);
    bool ok = true;
    for (const QString &name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &raw : lines) {
            if (raw.isEmpty())
                continue;
            ++*lineCount;
            const QString line = QString::fromUtf8(raw).trimmed();
            const qsizetype at = line.indexOf(QStringLiteral("Bench: thread "));
            if (at < 0) {
                ok = false;
                continue;
            }
            const QStringList words = line.mid(at).split(QLatin1Char(' '));
            const int t = words.value(2).toInt();
            const int i = words.value(4).toInt();
            if (t < 0 || t >= kThreads || i != next[t]) {
                ok = false;
                continue;
            }
            ++next[t];
        }
    }
    for (int t = 0; t < kThreads; ++t)
        ok = ok && next[t] == messagesPerThread;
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
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VanteloVideoBench"));

    const int total = argc > 1 ? std::max(kThreads, QByteArray(argv[1]).toInt()) : 100000;
    const int perThread = total / kThreads;
    const int messages = perThread * kThreads;

    // Reference: every caller appends its own line, open-write-close.
    const QString plainFolder = home.filePath(QStringLiteral("plain"));
    QDir().mkpath(plainFolder);
    const QByteArray plainPath = QFile::encodeName(plainFolder + QStringLiteral("/Bench Log plain.log"));
    const double plainNs = callerNanoseconds(perThread, [&](int t, int i) {
        const QByteArray line = "\t" + messageText(t, i).toUtf8() + "\r\n";
        const int fd = ::open(plainPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
            ::close(fd);
        }
    });

    // The technical log.
    const QString logFolder = home.filePath(QStringLiteral("log"));
    QuietDelegate delegate;
    auto log = std::make_unique<KVRLogController>();
    log->setTechnicalLogFolderPath(logFolder);
    log->setLogPrefix(QStringLiteral("Bench Log "));
    log->setLogDelegate(&delegate);
    QElapsedTimer drain;
    drain.start();
    const double logNs =
        callerNanoseconds(perThread, [&](int t, int i) { log->submitMessage(messageText(t, i), 2, false); });
    log.reset(); // waits until every queued line is written
    const double drainMs = drain.nsecsElapsed() / 1e6;

    qint64 plainLines = 0, logLines = 0;
    const bool plainOk = checkLines(plainFolder, perThread, &plainLines);
    const bool logOk = checkLines(logFolder, perThread, &logLines);

    std::printf("messages: %d from %d threads\n", messages, kThreads);
    std::printf("open-append-close per line: %.2f us per message (caller)\n", plainNs / messages / 1000.0);
    std::printf("technical log:              %.2f us per message (caller)\n", logNs / messages / 1000.0);
    std::printf("caller cost ratio, log / open-append-close: %.3f\n", logNs / plainNs);
    std::printf("technical log written in full after %.0f ms (%.2f us per line)\n", drainMs,
                drainMs * 1000.0 / messages);
    std::printf("lines in file: log %lld of %d (%s), plain %lld of %d (%s)\n", static_cast<long long>(logLines),
                messages, logOk ? "all present, in order" : "MISSING OR OUT OF ORDER",
                static_cast<long long>(plainLines), messages, plainOk ? "all present" : "MISSING");
    return logOk ? 0 : 1;
}
