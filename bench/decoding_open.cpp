// Movie reader: opening a file and loading its media information, against
// `ffprobe -show_streams` on the same files in the same run.
//
// 100 files are generated first (four small clips: QuickTime H.264 with AAC,
// MXF MPEG-2 with PCM, a transport stream with H.264 and MPEG audio, and DV,
// each copied 25 times). Then, in rounds, every file is opened and loaded by a
// KVRFFmpegMovieAssetReader one after the other, and every file is probed by
// an ffprobe process one after the other. The figures are the best round of
// each; the ratio is reader time over ffprobe time.
//
// The reader reads its files past the file-system cache (and drops what it
// read from it), so its figure includes disk reads that ffprobe may be spared.
//
//   build/bench/bench_decoding_open [rounds]
#include "DecodingBenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kCopies = 25;

QStringList makeFiles(const QString &folder)
{
    const QString bars = QStringLiteral("testsrc2=size=%1:rate=%2:duration=1");
    const QString tone = QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=1");
    struct Source {
        const char *name;
        QStringList arguments;
    };
    const Source sources[] = {
        {"h264.mov",
         {"-f", "lavfi", "-i", bars.arg("320x240", "25"), "-f", "lavfi", "-i", tone, "-c:v", "libx264", "-preset",
          "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mov"}},
        {"mpeg2.mxf",
         {"-f", "lavfi", "-i", bars.arg("720x576", "25"), "-f", "lavfi", "-i", tone, "-c:v", "mpeg2video", "-b:v", "4M",
          "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le", "-f", "mxf"}},
        {"h264.ts",
         {"-f", "lavfi", "-i", bars.arg("320x240", "25"), "-f", "lavfi", "-i", tone, "-c:v", "libx264", "-preset",
          "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-f", "mpegts"}},
        {"pal.dv", {"-f", "lavfi", "-i", bars.arg("720x576", "25"), "-t", "0.4", "-c:v", "dvvideo", "-f", "dv"}},
    };
    QStringList files;
    for (const Source &source : sources) {
        const QString original = QDir(folder).filePath(QStringLiteral("source-") + QString::fromLatin1(source.name));
        QStringList arguments{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        arguments << source.arguments << original;
        if (!decodingbench::runTool(QStringLiteral("ffmpeg"), arguments, 120000))
            return {};
        for (int copy = 0; copy < kCopies; ++copy) {
            const QString file = QDir(folder).filePath(QStringLiteral("%1-%2").arg(copy).arg(QString::fromLatin1(source.name)));
            QFile::copy(original, file);
            files << file;
        }
    }
    return files;
}

// Opens and loads every file; false when one is not valid.
bool loadAll(const QStringList &files, double *seconds)
{
    const auto start = std::chrono::steady_clock::now();
    for (const QString &file : files) {
        if (!decodingbench::loadedMovieReader(file, true))
            return false;
    }
    *seconds = decodingbench::secondsSince(start);
    return true;
}

bool probeAll(const QStringList &files, double *seconds)
{
    const auto start = std::chrono::steady_clock::now();
    for (const QString &file : files) {
        if (!decodingbench::runTool(QStringLiteral("ffprobe"), {"-v", "error", "-show_streams", file}, 120000))
            return false;
    }
    *seconds = decodingbench::secondsSince(start);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = decodingbench::countArgument(argc, argv, 1, 3);

    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QStringList files = makeFiles(folder.path());
    if (files.size() != 4 * kCopies)
        return 1;

    double bestReader = 0;
    double bestProbe = 0;
    if (!decodingbench::bestOfRounds(
            rounds, [&](double *seconds) { return loadAll(files, seconds); },
            [&](double *seconds) { return probeAll(files, seconds); }, &bestReader, &bestProbe))
        return 1;

    std::printf("open and load media information of %lld files (best of %d rounds)\n",
                static_cast<long long>(files.size()), rounds);
    std::printf("  KVRFFmpegMovieAssetReader: %8.1f ms  (%.2f ms a file)\n", bestReader * 1000,
                bestReader * 1000 / files.size());
    std::printf("  ffprobe -show_streams:     %8.1f ms  (%.2f ms a file)\n", bestProbe * 1000,
                bestProbe * 1000 / files.size());
    std::printf("  ratio reader / ffprobe:    %8.3f\n", bestReader / bestProbe);
    return 0;
}
