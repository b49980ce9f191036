// A folder source over a folder of 10,000 text files: starting it lists the
// folder, keeps the regular readable files whose type is plain text (from the
// name, or the first bytes where the name does not tell), sorts them by name
// and makes their entries. Against a bare QDir listing of the same folder in
// the same run. Goal: under 1 s in all and no worse than 10 times the bare
// listing.
//   build/bench/bench_graphics_foldersource [folder]
#include "BenchMachine.h"
#include "KVRIOLib/graphics/KVRCGFolderSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace {

constexpr int kFiles = 10000;
// The machine is shared: each figure is the fastest of its rounds.
constexpr int kRounds = 7;

// Mostly ".txt" files; one in ten without an extension (its first bytes
// decide) and one in fifty Markdown (refused).
void fill(const QString &folder)
{
    for (int i = 0; i < kFiles; ++i) {
        QString name = QStringLiteral("%1/news item %2").arg(folder).arg(i);
        if (i % 50 == 0)
            name += QStringLiteral(".md");
        else if (i % 10 != 0)
            name += QStringLiteral(".txt");
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write("A line of news for the ticker, number ");
        file.write(QByteArray::number(i));
    }
}

double fastestMs(const std::function<void()> &work)
{
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    if (argc <= 1)
        fill(folder);

    qsizetype listed = 0;
    const double bare = fastestMs([&] {
        listed = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
    });

    auto source = std::make_shared<KVRCGFolderSource>(folder, nullptr);
    qsizetype entries = 0;
    const double ours = fastestMs([&] {
        source->startSource();
        entries = source->sourceItems().size();
        source->stopSource();
    });

    bench::printMachine();
    std::printf("files listed by QDir:           %lld\n", static_cast<long long>(listed));
    std::printf("entries made by the source:     %lld\n", static_cast<long long>(entries));
    std::printf("bare QDir listing:              %8.2f ms\n", bare);
    std::printf("list, filter, sort, entries:    %8.2f ms\n", ours);
    std::printf("ratio:                          %8.2f (goal: at most 10, and under 1000 ms)\n", ours / bare);
    return 0;
}
