// Decoders: every generated 1080 clip (ProRes, long-GOP 10-bit 4:2:2 H.264
// at 59.94, MPEG-2 4:2:2, DNxHD, Motion-JPEG) read and decoded to '2vuy' at
// its own size through the decoder the factory makes, against
// `ffmpeg -threads N -i clip -an -f rawvideo -pix_fmt uyvy422 -y /dev/null`
// with the decoder's own thread count, in the same run. Both read the file
// from the (warm) file-system cache; the figures are the best round of each.
// The ratio is decoder time over ffmpeg time (goal: at most 1.2); the frame
// rate tells whether a codec decodes faster than real time.
//
// The clips are the test fixtures (scripts/make-fixtures.sh build/fixtures).
//
//   build/bench/bench_decoding_decoders [rounds]
#include "DecodingBenchSupport.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "KVRIOLib/decoding/KVRFFmpegDecoder.h"
#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"
#include "KVRIOLib/decoding/KVRVideoToolboxDecoder.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <cstdio>

namespace {

struct Clip {
    const char *name;
    const char *file;
    double frameRate;
};

const Clip kClips[] = {
    {"ProRes 422 1080p25", "prores_1080p25.mov", 25},
    {"H.264 4:2:2 10-bit 1080p59.94 long-GOP", "h264_422p10_1080p5994.mov", 60000.0 / 1001},
    {"the same H.264 in a transport stream", "h264_422p10_1080p5994.ts", 60000.0 / 1001},
    {"MPEG-2 4:2:2 1080i29.97 long-GOP", "mpeg2_422_1080i5994.mxf", 30000.0 / 1001},
    {"DNxHD 120 1080i25", "dnxhd_1080i25_2s.mov", 25},
    {"Motion-JPEG 1080p25", "mjpeg_1080p25.mov", 25},
};

class Counter : public KVRDecoderDelegateProtocol
{
public:
    void didDecompressSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &, const platform::MediaTime &) override
    {
        ++pictures;
    }
    void decodingFailedForPresentationTimestamp(const platform::MediaTime &) override { ++failures; }
    long long pictures = 0;
    long long failures = 0;
};

// Opens, reads and decodes the whole clip; the decoder's thread count in *threads.
bool decodeClip(const QString &file, double *seconds, long long *pictures, int *threads)
{
    const auto start = std::chrono::steady_clock::now();
    const auto reader = decodingbench::movieReaderReadyToRead(file);
    if (!reader)
        return false;
    auto decoder = KVRDecoder::copyDecoderForAsset(*reader);
    if (!decoder) {
        std::fprintf(stderr, "%s: no decoder\n", qPrintable(file));
        return false;
    }
    Counter counter;
    decoder->setPixelFormat(platform::FourCC("2vuy"));
    decoder->setDelegate(&counter);
    if (!decoder->setup()) {
        std::fprintf(stderr, "%s: decoder set-up failed\n", qPrintable(file));
        return false;
    }
    while (auto sample = reader->nextSampleBufferForTrackIndex(nullptr)) {
        if (sample->formatDescription()
            && sample->formatDescription()->mediaType() == platform::FormatDescription::kMediaTypeVideo)
            decoder->decodeSampleBuffer(sample, true);
    }
    decoder->finish();
    *seconds = decodingbench::secondsSince(start);
    *pictures = counter.pictures;
    if (const auto *videoToolbox = dynamic_cast<const KVRVideoToolboxDecoder *>(decoder.get()))
        *threads = videoToolbox->threadCount();
    else if (dynamic_cast<const KVRFFmpegDecoder *>(decoder.get()))
        *threads = reader->codecContext()->thread_count;
    else
        *threads = 1; // the DNxHD codec decodes with one thread
    if (counter.failures > 0) {
        std::fprintf(stderr, "%s: %lld frames failed\n", qPrintable(file), counter.failures);
        return false;
    }
    return true;
}

bool ffmpegClip(const QString &file, int threads, double *seconds)
{
    const auto start = std::chrono::steady_clock::now();
    if (!decodingbench::runTool(QStringLiteral("ffmpeg"),
                                {"-nostdin", "-hide_banner", "-loglevel", "error", "-threads", QString::number(threads),
                                 "-i", file, "-an", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-y", "/dev/null"},
                                600000, file))
        return false;
    *seconds = decodingbench::secondsSince(start);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = decodingbench::countArgument(argc, argv, 1, 3);
    const QDir fixtures(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../fixtures")));

    std::printf("decoding to '2vuy' through the decoders vs ffmpeg, same threads (best of %d rounds)\n", rounds);
    std::printf("%-40s %7s %10s %8s %10s %8s %6s\n", "clip", "threads", "decoder ms", "fps", "ffmpeg ms", "fps",
                "ratio");
    int status = 0;
    for (const Clip &clip : kClips) {
        const QString file = fixtures.filePath(QString::fromLatin1(clip.file));
        if (!QFileInfo::exists(file)) {
            std::fprintf(stderr, "%s missing: run scripts/make-fixtures.sh %s\n", qPrintable(file),
                         qPrintable(fixtures.absolutePath()));
            status = 1;
            continue;
        }
        double bestDecoder = 0;
        double bestFFmpeg = 0;
        long long pictures = 0;
        int threads = 1;
        if (!decodingbench::bestOfRounds(
                rounds, [&](double *seconds) { return decodeClip(file, seconds, &pictures, &threads); },
                [&](double *seconds) { return ffmpegClip(file, threads, seconds); }, &bestDecoder, &bestFFmpeg)) {
            status = 1;
            continue;
        }
        const double decoderFps = double(pictures) / bestDecoder;
        std::printf("%-40s %7d %10.1f %8.1f %10.1f %8.1f %6.2f%s\n", clip.name, threads, bestDecoder * 1000,
                    decoderFps, bestFFmpeg * 1000, double(pictures) / bestFFmpeg, bestDecoder / bestFFmpeg,
                    decoderFps < clip.frameRate ? "  (slower than real time)" : "");
    }
    return status;
}
