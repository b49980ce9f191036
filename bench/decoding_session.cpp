// Decompression session: a 10 s 1080i 25 DNxHD clip read, decoded to '2vuy'
// and pulled frame by frame through a session, against
// `ffmpeg -i clip -f rawvideo -pix_fmt uyvy422 -y /dev/null` on the same file
// in the same run (goal: a ratio of at most 1.3); then the memory a session
// takes with 10 s of decoded frames buffered, against the size of those
// frames (goal: at most 1.2 times the frames plus a fixed base).
//
// The clip is made once into the build tree (build/bench/media). Speed
// figures are the best round of each; the ratio is session time over ffmpeg
// time. Memory is the growth of the resident set while a session holds its
// read-ahead, with a read-ahead of 1 s and of 10 s: the difference gives the
// cost of each decoded frame, the rest is the session's fixed base.
//
//   build/bench/bench_decoding_session [rounds]
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "platform/Dispatch.h"
#include "platform/SampleBuffer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kClipFrames = 250;
constexpr double kFrameBytes = 1920.0 * 1080.0 * 2.0; // one '2vuy' frame

bool run(const QString &program, const QStringList &arguments, int timeoutMs = 900000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return false;
    }
    return true;
}

QString makeClip()
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("media"));
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("dnxhd_1080i25_session.mxf"));
    if (QFileInfo(file).size() > 0)
        return file;
    std::printf("making %s ...\n", qPrintable(file));
    std::fflush(stdout);
    const QString partial = file + QStringLiteral(".partial.mxf");
    const QStringList arguments{"-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=10",
                                "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-flags", "+ildct",
                                "-top", "1", "-f", "mxf", partial};
    if (!run(QStringLiteral("ffmpeg"), arguments)) {
        QFile::remove(partial);
        return {};
    }
    QFile::remove(file);
    QFile::rename(partial, file);
    return file;
}

// Waits for the session's calls by name.
class Waiter : public KVRDecompressionSessionDelegate
{
public:
    void decompressionSessionDidInitialize(KVRSessionBase *) override { note(m_initialized); }
    void decompressionSessionIsReadyForPlayback(KVRSessionBase *) override { note(m_ready); }
    void decompressionSessionDidReadAllFrames(KVRSessionBase *) override {}
    void decompressionSessionDidDecompressAllFrames(KVRSessionBase *) override { note(m_decompressedAll); }

    bool waitInitialized() { return wait(m_initialized); }
    bool waitDecompressedAll() { return wait(m_decompressedAll); }

private:
    void note(bool &flag)
    {
        std::lock_guard lock(m_mutex);
        flag = true;
        m_changed.notify_all();
    }
    bool wait(bool &flag)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(5), [&] { return flag; });
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_initialized = false;
    bool m_ready = false;
    bool m_decompressedAll = false;
};

struct Opened
{
    platform::DispatchQueuePtr queue = platform::Dispatch::createSerialQueue(QStringLiteral("bench.consumer"));
    std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
    std::shared_ptr<KVRDecompressionSession> session;
};

bool open(Opened &opened, const QString &file, double readAhead)
{
    opened.session = KVRDecompressionSession::createWithFileURL(QUrl::fromLocalFile(file), opened.waiter, opened.queue);
    if (!opened.waiter->waitInitialized())
        return false;
    bool started = false;
    opened.queue->sync([&] {
        opened.session->setReadAheadBufferInSeconds(readAhead);
        started = opened.session->startBuffering();
    });
    return started;
}

// Seconds to pull every frame of the clip through a session, from its
// creation on; 0 when it failed.
double sessionRound(const QString &file)
{
    const auto start = std::chrono::steady_clock::now();
    Opened opened;
    if (!open(opened, file, 10.0))
        return 0;
    int frames = 0;
    while (frames < kClipFrames) {
        std::shared_ptr<platform::SampleBuffer> frame;
        bool finished = false;
        opened.queue->sync([&] {
            frame = opened.session->nextVideoSampleBuffer();
            finished = !frame && opened.session->isFinishedPlaying();
        });
        if (frame)
            ++frames;
        else if (finished)
            break;
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    opened.queue->sync([&] { opened.session->discard(); });
    if (frames != kClipFrames) {
        std::fprintf(stderr, "session gave %d frames of %d\n", frames, kClipFrames);
        return 0;
    }
    return seconds;
}

double ffmpegRound(const QString &file)
{
    const auto start = std::chrono::steady_clock::now();
    if (!run(QStringLiteral("ffmpeg"), {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", file, "-f", "rawvideo",
                                         "-pix_fmt", "uyvy422", "-y", "/dev/null"}))
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
    Opened opened;
    Held held;
    if (!open(opened, file, readAhead))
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
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString file = makeClip();
    if (file.isEmpty())
        return 1;

    // Warm-up: codec tables, pools, the page cache.
    sessionRound(file);
    ffmpegRound(file);

    double bestSession = std::numeric_limits<double>::max();
    double bestFFmpeg = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        const double ffmpeg = ffmpegRound(file);
        const double session = sessionRound(file);
        if (ffmpeg <= 0 || session <= 0)
            return 1;
        bestFFmpeg = std::min(bestFFmpeg, ffmpeg);
        bestSession = std::min(bestSession, session);
        std::printf("round %d: session %.3f s, ffmpeg %.3f s\n", round + 1, session, ffmpeg);
    }
    const double ratio = bestSession / bestFFmpeg;
    std::printf("decoding %d frames of 1080i DNxHD: session %.3f s (%.1f frames/s), ffmpeg %.3f s (%.1f frames/s)\n",
                kClipFrames, bestSession, kClipFrames / bestSession, bestFFmpeg, kClipFrames / bestFFmpeg);
    std::printf("speed ratio session/ffmpeg: %.2f (goal: at most 1.30) %s\n", ratio, ratio <= 1.3 ? "OK" : "OVER");

    const Held small = holdReadAhead(file, 1.0);
    const Held large = holdReadAhead(file, 10.0);
    if (large.frames <= small.frames) {
        std::fprintf(stderr, "the 10 s session held no more frames than the 1 s one\n");
        return 1;
    }
    const double perFrame = (large.growth - small.growth) / double(large.frames - small.frames);
    const double base = large.growth - perFrame * large.frames;
    const double frameShare = perFrame / kFrameBytes;
    std::printf("memory: 1 s read-ahead holds %d frames, +%.1f MB; 10 s holds %d frames, +%.1f MB\n", small.frames,
                small.growth / 1e6, large.frames, large.growth / 1e6);
    std::printf("memory per decoded frame: %.2f MB = %.3f x its %.2f MB picture (goal: at most 1.2) %s; "
                "fixed base %.1f MB\n",
                perFrame / 1e6, frameShare, kFrameBytes / 1e6, frameShare <= 1.2 ? "OK" : "OVER", base / 1e6);
    std::printf("10 s buffered: %.1f MB of %.1f MB frames = %.3f x frames + %.1f MB base\n", large.growth / 1e6,
                large.frames * kFrameBytes / 1e6, frameShare, base / 1e6);
    return 0;
}
