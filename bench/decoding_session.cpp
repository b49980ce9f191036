// Decompression session: ten-second 1080 clips (DNxHD 145, XDCAM HD422,
// ProRes 422 HQ, long-GOP 10-bit 4:2:2 H.264) read, decoded to '2vuy' and
// pulled frame by frame through a session, against the ffmpeg command
// decoding them to UYVY with as many threads as our decoders take, in the
// same run (goal: a frame rate of at least ffmpeg's), first pinned to 2
// cores and then on all cores. Then, on all cores, the memory a session
// takes with 10 s of decoded frames buffered, against the size of those
// frames (goal: at most 1.2 times the frames plus a fixed base).
//
// Neither side's start-up is counted: ours runs from the start of buffering
// of a session that has opened its file to its last frame pulled; ffmpeg's
// is its own -benchmark time, which leaves out the program's start-up and
// the probing of the file. The clips are made once into build/bench/media.
// Speed figures are the best round of each. Memory is the growth of the
// resident set while a session holds its read-ahead, with a read-ahead of
// 1 s and of 10 s: the difference gives the cost of each decoded frame, the
// rest is the session's fixed base.
//
//   build/bench/bench_decoding_session [rounds]
#include "DecodingBenchSupport.h"
#include "SessionBenchSupport.h"
#include "KVRIOLib/decoding/KVRDecoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

constexpr double kFrameBytes = 1920.0 * 1080.0 * 2.0; // one '2vuy' frame

double residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) : 0;
}

struct Held
{
    double growth = 0;  // bytes
    int frames = 0;     // decoded frames held
};

// The resident growth while a session holds its read-ahead of decoded frames
// (nothing pulled), and how many frames it holds.
Held holdReadAhead(const QString &file, double readAhead)
{
    const double before = residentBytes();
    decodingbench::OpenedSession opened;
    Held held;
    if (!decodingbench::openSession(opened, file, readAhead))
        return held;
    // Buffering is over when the decoded frames stop growing.
    int last = -1;
    for (int still = 0; still < 20;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = opened.session->decodedFrameCount();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    held.frames = opened.session->decodedFrameCount();
    held.growth = residentBytes() - before;
    opened.queue->sync([&] { opened.session->discard(); });
    return held;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (const int status = decodingbench::measureOnTwoAndAllCores(argc, argv); status >= 0)
        return status;
    const int rounds = decodingbench::countArgument(decodingbench::argumentCount(argc, argv), argv, 1, 5);
    const int threads = KVRDecoder::decodingThreadCount();

    std::printf("\ndecoding 10 s 1080 clips to '2vuy' through a session vs ffmpeg to UYVY, %d threads, start-up "
                "excluded; %d cores, best of %d rounds\n",
                threads, decodingbench::coresAvailable(), rounds);
    std::printf("%-40s %8s %8s %6s\n", "clip", "ours fps", "ffmpeg", "ratio");
    int status = 0;
    QString memoryClip;
    for (const decodingbench::LongClip &clip : decodingbench::longClips()) {
        if (!clip.throughSession)
            continue;
        const QString file = decodingbench::longClipPath(clip);
        if (file.isEmpty()) {
            status = 1;
            continue;
        }
        if (memoryClip.isEmpty())
            memoryClip = file;
        int frames = 0;
        double bestSession = 0;
        double bestFFmpeg = 0;
        if (!decodingbench::bestOfRounds(
                rounds, [&](double *seconds) { return decodingbench::sessionRound(file, 10.0, seconds, &frames); },
                [&](double *seconds) { return decodingbench::ffmpegDecodeSeconds(file, threads, seconds); },
                &bestSession, &bestFFmpeg)) {
            status = 1;
            continue;
        }
        const double sessionFps = frames / bestSession;
        const double ffmpegFps = frames / bestFFmpeg;
        std::printf("%-40s %8.1f %8.1f %6.2f%s\n", clip.name, sessionFps, ffmpegFps, sessionFps / ffmpegFps,
                    sessionFps < ffmpegFps ? "  (below ffmpeg)" : "");
        std::fflush(stdout);
    }
    if (decodingbench::coresArgument(argc, argv) != 0 || memoryClip.isEmpty())
        return status;

    const Held small = holdReadAhead(memoryClip, 1.0);
    const Held large = holdReadAhead(memoryClip, 10.0);
    if (large.frames <= small.frames) {
        std::fprintf(stderr, "the 10 s session held no more frames than the 1 s one\n");
        return 1;
    }
    const double perFrame = (large.growth - small.growth) / double(large.frames - small.frames);
    const double base = large.growth - perFrame * large.frames;
    const double frameShare = perFrame / kFrameBytes;
    std::printf("memory (%s): 1 s read-ahead holds %d frames, +%.1f MB; 10 s holds %d frames, +%.1f MB\n",
                qPrintable(QFileInfo(memoryClip).fileName()), small.frames, small.growth / 1e6, large.frames,
                large.growth / 1e6);
    std::printf("memory per decoded frame: %.2f MB = %.3f x its %.2f MB picture (goal: at most 1.2) %s; "
                "fixed base %.1f MB\n",
                perFrame / 1e6, frameShare, kFrameBytes / 1e6, frameShare <= 1.2 ? "OK" : "OVER", base / 1e6);
    std::printf("10 s buffered: %.1f MB of %.1f MB frames = %.3f x frames + %.1f MB base\n", large.growth / 1e6,
                large.frames * kFrameBytes / 1e6, frameShare, base / 1e6);
    return status;
}
