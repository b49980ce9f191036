// Thumbnail generator: a 120 x 68 JPEG of a movie at a time, against
// `ffmpeg -ss T -i file -frames:v 1 -s 120x68 out.jpg` on the same file in the
// same run.
//
// One movie is generated first: 10 s of 1080p 25 H.264 in a transport stream
// (key frames every second) with sound. Then, in rounds, the generator makes
// the thumbnail at T a number of times, each with a new generator (as the
// playout engine's thumbnail jobs do: open, load, seek, decode, encode), and
// the ffmpeg command makes it the same number of times. The figures are the
// best round of each; the ratio is generator time over ffmpeg time. The
// ffmpeg figure includes starting its process, and its seek is exact (it
// decodes on from the key frame to T) where the generator's stops at the key
// frame.
//
//   build/bench/bench_decoding_thumbnail [rounds] [thumbnails a round] [T]
#include "DecodingBenchSupport.h"
#include "KVRIOLib/decoding/KVRAssetThumbnailGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace {

bool runFFmpeg(const QStringList &arguments)
{
    return decodingbench::runTool(QStringLiteral("ffmpeg"), arguments, 120000);
}

bool generatorThumbnails(const QString &movie, int count, double time, double *seconds)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        auto generator = KVRAssetThumbnailGenerator::create(QUrl::fromLocalFile(movie));
        std::promise<QByteArray> made;
        generator->thumbnailWithDimensions(KVRDimensions{120, 68}, time, false, KVRThumbnailFormatJPEG,
                                           [&made](const QByteArray &result, uint32_t) { made.set_value(result); });
        const QByteArray jpeg = made.get_future().get();
        if (jpeg.isEmpty()) {
            std::fprintf(stderr, "no thumbnail from the generator\n");
            return false;
        }
        if (i == 0 && QImage::fromData(jpeg, "JPEG").size() != QSize(120, 68)) {
            std::fprintf(stderr, "the generator's thumbnail is not 120 x 68\n");
            return false;
        }
    }
    *seconds = decodingbench::secondsSince(start);
    return true;
}

bool ffmpegThumbnails(const QString &movie, const QString &folder, int count, double time, double *seconds)
{
    const QString out = QDir(folder).filePath(QStringLiteral("out.jpg"));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (!runFFmpeg({"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-ss", QString::number(time), "-i", movie,
                  "-frames:v", "1", "-s", "120x68", out}))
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
    const int count = decodingbench::countArgument(argc, argv, 2, 20);
    const double time = argc > 3 ? std::atof(argv[3]) : 6.3;

    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QString movie = QDir(folder.path()).filePath(QStringLiteral("movie.ts"));
    if (!runFFmpeg({"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=size=1920x1080:rate=25:duration=10", "-f", "lavfi", "-i",
              "sine=frequency=1000:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "veryfast",
              "-pix_fmt", "yuv420p", "-g", "25", "-bf", "2", "-c:a", "mp2", "-f", "mpegts", movie}))
        return 1;

    double bestGenerator = 0;
    double bestFFmpeg = 0;
    if (!decodingbench::bestOfRounds(
            rounds, [&](double *seconds) { return generatorThumbnails(movie, count, time, seconds); },
            [&](double *seconds) { return ffmpegThumbnails(movie, folder.path(), count, time, seconds); },
            &bestGenerator, &bestFFmpeg))
        return 1;

    std::printf("120 x 68 JPEG thumbnail of a 1080p H.264 movie at %.2f s, %d a round (best of %d rounds)\n", time,
                count, rounds);
    std::printf("  KVRAssetThumbnailGenerator: %8.1f ms  (%.2f ms a thumbnail)\n", bestGenerator * 1000,
                bestGenerator * 1000 / count);
    std::printf("  ffmpeg -ss T -frames:v 1:   %8.1f ms  (%.2f ms a thumbnail)\n", bestFFmpeg * 1000,
                bestFFmpeg * 1000 / count);
    std::printf("  ratio generator / ffmpeg:   %8.3f\n", bestGenerator / bestFFmpeg);
    return 0;
}
