// Decoders: ten-second 1080 clips (DNxHD 145, XDCAM HD422, ProRes 422 HQ,
// long-GOP 10-bit 4:2:2 H.264 in QuickTime and in a transport stream,
// Motion-JPEG) decoded to '2vuy' at their own size through the decoder the
// factory makes, against the ffmpeg command decoding to UYVY with the same
// number of threads, in the same run, first pinned to 2 cores and then on
// all cores.
//
// Neither side's start-up is counted: ours runs from making the decoder to
// its last picture (reading the samples included, opening and probing the
// file not); ffmpeg's is its own -benchmark time, which leaves out the
// program's start-up and the probing of the file. Both read the file from
// the (warm) file-system cache; the figures are the best round of each. The
// ratio is our frame rate over ffmpeg's (goal: at least 1).
//
// The clips are made once into build/bench/media.
//
//   build/bench/bench_decoding_decoders [rounds]
#include "DecodingBenchSupport.h"
#include "KVRIOLib/decoding/KVRDNxHDCodec.h"
#include "KVRIOLib/decoding/KVRDNxHDDecoder.h"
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

#include <chrono>
#include <cstdio>

namespace {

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

// Reads and decodes the whole clip from a loaded reader; the decoder's
// thread count in *threads.
bool decodeClip(const QString &file, double *seconds, long long *pictures, int *threads)
{
    const auto reader = decodingbench::movieReaderReadyToRead(file);
    if (!reader)
        return false;
    const auto start = std::chrono::steady_clock::now();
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
    else if (const auto *dnxhd = dynamic_cast<const KVRDNxHDDecoder *>(decoder.get()))
        *threads = dnxhd->codec() ? dnxhd->codec()->threadCount() : 0;
    else
        *threads = 1;
    if (counter.failures > 0) {
        std::fprintf(stderr, "%s: %lld frames failed\n", qPrintable(file), counter.failures);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const int status = decodingbench::measureOnTwoAndAllCores(argc, argv); status >= 0)
        return status;
    const int rounds = decodingbench::countArgument(decodingbench::argumentCount(argc, argv), argv, 1, 5);

    std::printf("\ndecoding 10 s 1080 clips to '2vuy' through the decoders vs ffmpeg to UYVY, same threads, "
                "start-up excluded; %d cores, best of %d rounds\n",
                decodingbench::coresAvailable(), rounds);
    std::printf("%-40s %7s %8s %8s %6s\n", "clip", "threads", "ours fps", "ffmpeg", "ratio");
    int status = 0;
    for (const decodingbench::LongClip &clip : decodingbench::longClips()) {
        const QString file = decodingbench::longClipPath(clip);
        if (file.isEmpty()) {
            status = 1;
            continue;
        }
        double bestDecoder = 0;
        double bestFFmpeg = 0;
        long long pictures = 0;
        int threads = 1;
        if (!decodingbench::bestOfRounds(
                rounds, [&](double *seconds) { return decodeClip(file, seconds, &pictures, &threads); },
                [&](double *seconds) { return decodingbench::ffmpegDecodeSeconds(file, threads, seconds); },
                &bestDecoder, &bestFFmpeg)) {
            status = 1;
            continue;
        }
        const double decoderFps = double(pictures) / bestDecoder;
        const double ffmpegFps = double(pictures) / bestFFmpeg;
        std::printf("%-40s %7d %8.1f %8.1f %6.2f%s%s\n", clip.name, threads, decoderFps, ffmpegFps,
                    decoderFps / ffmpegFps, decoderFps < ffmpegFps ? "  (below ffmpeg)" : "",
                    decoderFps < clip.frameRate ? "  (slower than real time)" : "");
        std::fflush(stdout);
    }
    return status;
}
