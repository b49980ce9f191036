// Movie reader: reading every packet of a large 1080p DNxHD QuickTime movie
// (video and two PCM tracks) as sample buffers, against
// `ffmpeg -i file -map 0 -c copy -f null -` on the same file in the same run.
//
// The movie (16 s of 1080p 25 DNxHD at 120 Mbit/s, about 240 MB) is made once
// into the build tree (build/bench/media) and kept for later runs. Before each
// timed pass the file's pages are dropped from the file-system cache, so both
// read it from the disk; the reader reads past the cache anyway. The figures
// are the best round of each; the ratio is reader time over ffmpeg time.
//
//   build/bench/bench_decoding_read [rounds]
#include "DecodingBenchSupport.h"
#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kMinimumFileSize = 200ll * 1024 * 1024;

QString makeMovie()
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("media"));
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("dnxhd_1080p25_read.mov"));
    if (QFileInfo(file).size() >= kMinimumFileSize)
        return file;
    std::printf("making %s ...\n", qPrintable(file));
    std::fflush(stdout);
    const QString partial = file + QStringLiteral(".partial.mov");
    const QStringList arguments{
        "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=16",
        "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=16",
        "-map", "0:v", "-map", "1:a", "-map", "1:a",
        "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-ac", "2",
        "-f", "mov", partial};
    if (!decodingbench::runTool(QStringLiteral("ffmpeg"), arguments, 600000)
        || QFileInfo(partial).size() < kMinimumFileSize) {
        QFile::remove(partial);
        return {};
    }
    QFile::remove(file);
    QFile::rename(partial, file);
    return file;
}

void dropFromCache(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

bool readAll(const QString &file, double *seconds, long long *samples, long long *bytes)
{
    dropFromCache(file);
    const auto start = std::chrono::steady_clock::now();
    const auto reader = decodingbench::movieReaderReadyToRead(file);
    if (!reader)
        return false;
    *samples = 0;
    *bytes = 0;
    while (auto sample = reader->nextSampleBufferForTrackIndex(nullptr)) {
        ++*samples;
        *bytes += static_cast<long long>(sample->dataBuffer().size());
    }
    *seconds = decodingbench::secondsSince(start);
    return true;
}

bool copyAll(const QString &file, double *seconds)
{
    dropFromCache(file);
    const auto start = std::chrono::steady_clock::now();
    if (!decodingbench::runTool(QStringLiteral("ffmpeg"),
                                {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", file, "-map", "0", "-c",
                                 "copy", "-f", "null", "-"},
                                600000))
        return false;
    *seconds = decodingbench::secondsSince(start);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = decodingbench::countArgument(argc, argv, 1, 3);

    const QString file = makeMovie();
    if (file.isEmpty())
        return 1;
    const double megabytes = double(QFileInfo(file).size()) / (1024 * 1024);

    double bestReader = 0;
    double bestCopy = 0;
    long long samples = 0;
    long long bytes = 0;
    if (!decodingbench::bestOfRounds(
            rounds, [&](double *seconds) { return readAll(file, seconds, &samples, &bytes); },
            [&](double *seconds) { return copyAll(file, seconds); }, &bestReader, &bestCopy))
        return 1;

    std::printf("read every packet of a %.0f MB 1080p DNxHD movie (best of %d rounds)\n", megabytes, rounds);
    std::printf("  KVRFFmpegMovieAssetReader:        %8.1f ms  (%lld samples, %.0f MB, %.0f MB/s)\n",
                bestReader * 1000, samples, double(bytes) / (1024 * 1024), megabytes / bestReader);
    std::printf("  ffmpeg -map 0 -c copy -f null -:  %8.1f ms  (%.0f MB/s)\n", bestCopy * 1000,
                megabytes / bestCopy);
    std::printf("  ratio reader / ffmpeg:            %8.2f\n", bestReader / bestCopy);
    return 0;
}
