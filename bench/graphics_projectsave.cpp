// Saving a graphics project that collects a 300 MB clip into its package,
// against copying the same tree with "cp -r" in the same run, and how much
// the resident memory grows while saving (the clip must never be loaded
// whole). Goal: no worse than 1.3 times the copy, under 50 MB of growth.
//   build/bench/bench_graphics_projectsave
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// The machine is shared: each figure is the fastest of its rounds.
constexpr int kRounds = 3;

// Returns 0 when the file cannot be opened or has no such line. The caller uses only differences,
// so two failed readings count as no growth.
long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For a line such as "VmRSS:   51200 kB", mid drops the six characters of the label,
        // trimmed the padding, and the first word left is 51200.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

double seconds(const std::chrono::steady_clock::time_point &start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the QGuiApplication, which picks its platform plugin when constructed. A
    // value set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;

    // About 300 MB of uncompressed 4:2:2 picture.
    const QString clip = folder.filePath(QStringLiteral("clip.mov"));
    // 72 frames of 1920 x 1080 at 2 bytes a pixel make 298,598,400 bytes. The call blocks until
    // ffmpeg ends and gives a negative result if it cannot start or crashes, so the test below
    // covers that too.
    const int made = QProcess::execute(QStringLiteral("ffmpeg"),
                                       {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                        QStringLiteral("testsrc2=size=1920x1080:rate=25"), QStringLiteral("-frames:v"),
                                        QStringLiteral("72"), QStringLiteral("-c:v"), QStringLiteral("rawvideo"),
                                        QStringLiteral("-pix_fmt"), QStringLiteral("uyvy422"), QStringLiteral("-y"),
                                        clip});
    if (made != 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    const double clipMB = double(QFileInfo(clip).size()) / 1e6;

    auto document = std::make_shared<KVRCGProjectDocument>();
    // Collecting is what brings the clip into the package; the comparison with the copy depends on
    // it.
    document->setCollectsAssets(true);
    auto movie = KVRCGItem::createWithFrame<KVRCGMovieItem>(QRectF(0, 0, 1920, 1080));
    movie->setURL(QUrl::fromLocalFile(clip));
    document->addItem(movie);

    double saveBest = 1e300;
    double copyBest = 1e300;
    // Starting from 0, a round in which memory shrinks counts as no growth.
    long growthKB = 0;
    for (int round = 0; round < kRounds; ++round) {
        // A new name each round, so no save meets an earlier package.
        const QString package = folder.filePath(QStringLiteral("save %1.cgproject").arg(round));
        // Read before the clock starts, and again only after the time is taken, so reading /proc
        // is not part of the figure.
        const long before = residentKilobytes();
        auto start = std::chrono::steady_clock::now();
        const platform::Error error = document->saveTo(QUrl::fromLocalFile(package), KVRCGProjectDocument::kDocumentType);
        saveBest = std::min(saveBest, seconds(start));
        growthKB = std::max(growthKB, residentKilobytes() - before);
        if (error) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(error.description()));
            return 1;
        }
        const QString copy = folder.filePath(QStringLiteral("copy %1").arg(round));
        // The time includes starting the cp process, as execute returns only when it has ended.
        // The target must not exist yet, or cp -r would put the package inside it.
        start = std::chrono::steady_clock::now();
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), package, copy}) != 0)
            return 1;
        copyBest = std::min(copyBest, seconds(start));
        // Removed outside the timed parts, so the disk holds at most the clip, one package and one
        // copy, roughly 900 MB.
        QDir(package).removeRecursively();
        QDir(copy).removeRecursively();
    }

    std::printf("clip: %.0f MB\n", clipMB);
    std::printf("save: %.3f s, cp -r: %.3f s, ratio %.2f (goal <= 1.3)\n", saveBest, copyBest, saveBest / copyBest);
    std::printf("resident memory growth while saving: %.1f MB (goal < 50 MB)\n", double(growthKB) / 1024.0);
    return 0;
}
