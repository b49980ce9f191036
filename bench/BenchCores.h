#pragma once

// Running a benchmark again on fewer cores: the same program as a child
// process bound to the first N of the cores this one may use (as taskset
// would), its output passed on as it comes, and its lines that start with
// "result:" kept for the summary.

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

// The cores this process may run on, in order.
inline std::vector<int> usableCores()
{
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set))
                cores.push_back(cpu);
        }
    }
    return cores;
}

// "8,4,2" as counts, each at least 1; empty for anything else.
inline std::vector<int> coreCounts(const QString &text)
{
    std::vector<int> counts;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int count = part.trimmed().toInt(&ok);
        if (!ok || count < 1)
            return {};
        counts.push_back(count);
    }
    return counts;
}

// Runs this program with `arguments` on the first `count` usable cores
// (all of them when there are fewer). Its exit code, -1 when it could not
// run; its "result:" lines (without the prefix) in *results.
inline int runOnCores(int count, const QStringList &arguments, QStringList *results)
{
    const std::vector<int> cores = usableCores();
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < std::min<int>(count, int(cores.size())); ++i)
        CPU_SET(cores[std::size_t(i)], &set);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Between fork and exec: only the system call.
    child.setChildProcessModifier([set] { sched_setaffinity(0, sizeof set, &set); });
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForStarted())
        return -1;
    QByteArray pending;
    const auto pass = [&] {
        pending += child.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith("result:"))
                results->append(QString::fromUtf8(line.mid(7).trimmed()));
            std::printf("  [%d cores] %s\n", count, line.constData());
            std::fflush(stdout);
        }
    };
    while (child.state() != QProcess::NotRunning) {
        child.waitForFinished(1000);
        pass();
    }
    pass();
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

} // namespace bench
