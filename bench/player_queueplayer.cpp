// Queue player: the frames per second of a 10 s 1080p 25 clip pulled through
// a queue player on a real GL context (each picture uploaded into its texture
// and made resident with glFinish, as the renderer's pull does), against the
// same clip pulled from a bare decompression session in the same run (goal:
// at least 0.8 of the session's rate).
//
// Both counts start when the clip is asked to open and stop at its last
// frame; pulls come as fast as frames do (no output pacing). The figures are
// the best round of each, the two taking turns to go first. The clip is made
// once into the build tree (build/bench/media). Needs a display with OpenGL
// 3.3 (Xvfb and Mesa do).
//
//   build/bench/bench_player_queueplayer [rounds]
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/player/KVRQueuePlayerDataSource.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/Dispatch.h"
#include "platform/SampleBuffer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>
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

namespace {

// Must match the clip makeClip asks for: rate 25 times duration 10 gives 250. Both rounds pull
// until they reach this count and take a lower one as a failure, so a change here goes with a
// change to the ffmpeg arguments.
constexpr int kClipFrames = 250;
// In units of the time scale below: 1000 / 25000 is 0.04 s a frame, the clip's 25 frames a second.
constexpr int64_t kFrameDuration = 1000;
constexpr int64_t kTimeScale = 25000;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns the clip's path, or an empty string when ffmpeg fails. A file already there is reused on
// its name alone, so new encoder arguments take effect only once the old file is deleted or the
// name changed.
QString makeClip()
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("media"));
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("mpeg2_422_1080p25_queueplayer.mov"));
    // A missing file also has size 0, so this one test sends both a missing and an empty file on
    // to be made.
    if (QFileInfo(file).size() > 0)
        return file;
    std::printf("making %s ...\n", qPrintable(file));
    std::fflush(stdout);
    // Encoded under another name and renamed at the end: an interrupted run leaves no half-written
    // clip under the name that the size test above accepts.
    const QString partial = file + QStringLiteral(".partial.mov");
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"),
                  {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=1920x1080:rate=25:duration=10", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v",
                   "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize", "17825792", "-g", "12", "-bf", "2", "-f",
                   "mov", partial});
    // The limit is 15 minutes. waitForFinished also returns false when ffmpeg could not be
    // started, and the other two tests catch a crash and an error exit.
    if (!process.waitForFinished(900000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        QFile::remove(partial);
        return {};
    }
    // QFile::rename does not overwrite, so an empty file left under the final name has to go
    // first.
    QFile::remove(file);
    QFile::rename(partial, file);
    return file;
}

// ---- the bare session ------------------------------------------------------------------------

class Waiter : public KVRDecompressionSessionDelegate
{
public:
    void decompressionSessionDidInitialize(KVRSessionBase *) override
    {
        // Set under the mutex that waitInitialized holds while it tests the flag, so the
        // notification cannot fall between that test and the sleep.
        std::lock_guard lock(m_mutex);
        m_initialized = true;
        m_changed.notify_all();
    }
    // The remaining callbacks have nothing to do: sessionRound finds the end of the clip by
    // polling isFinishedPlaying.
    void decompressionSessionIsReadyForPlayback(KVRSessionBase *) override {}
    void decompressionSessionDidReadAllFrames(KVRSessionBase *) override {}
    void decompressionSessionDidDecompressAllFrames(KVRSessionBase *) override {}

    bool waitInitialized()
    {
        std::unique_lock lock(m_mutex);
        // The flag makes this return at once if the callback came before the wait, and sleep again
        // after a spurious wakeup. False means a minute passed without it.
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_initialized; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_initialized = false;
};

// Seconds to pull every frame from a session; 0 when it failed.
double sessionRound(const QString &file)
{
    const auto start = Clock::now();
    const auto queue = platform::Dispatch::createSerialQueue(QStringLiteral("bench.consumer"));
    const auto waiter = std::make_shared<Waiter>();
    const auto session = KVRDecompressionSession::createWithFileURL(QUrl::fromLocalFile(file), waiter, queue);
    if (!session || !waiter->waitInitialized())
        return 0;
    bool started = false;
    // After creation the session is used only in blocks on the queue it was given. They are queued
    // with sync because they fill locals that the next lines read.
    queue->sync([&] {
        session->setOutputFrameDuration(platform::MediaTime(kFrameDuration, int32_t(kTimeScale)));
        started = session->startBuffering();
    });
    if (!started)
        return 0;
    int frames = 0;
    // Each pass ends in one of three ways: a frame is counted, the session has finished and the
    // loop stops short, or no frame is ready yet and the thread sleeps 200 microseconds before
    // asking again.
    while (frames < kClipFrames) {
        std::shared_ptr<platform::SampleBuffer> frame;
        bool finished = false;
        queue->sync([&] {
            frame = session->nextVideoSampleBuffer();
            // Asked in the same block as the frame, so no other block of this serial queue can run
            // between the two answers.
            finished = !frame && session->isFinishedPlaying();
        });
        if (frame)
            ++frames;
        else if (finished)
            break;
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Read before discard, so that tearing the session down is not counted.
    const double seconds = secondsSince(start);
    queue->sync([&] { session->discard(); });
    if (frames != kClipFrames) {
        std::fprintf(stderr, "the session gave %d frames of %d\n", frames, kClipFrames);
        return 0;
    }
    return seconds;
}

// ---- through the queue player ------------------------------------------------------------------

class OneClip : public KVRQueuePlayerDataSource
{
public:
    OneClip(QString file, std::shared_ptr<KVROpenGLContext> context, std::shared_ptr<const KVRDisplayMode> mode)
        : m_file(std::move(file)), m_context(std::move(context)), m_mode(std::move(mode))
    {
    }
    std::shared_ptr<KVRPlayerItem> nextItemForQueuePlayer(KVRQueuePlayer *player, bool) override
    {
        if (m_given)
            return nullptr;
        // The source gives one item and then null, so the clip is not played twice. The flag is
        // set before the item is made: a failed creation is not tried again.
        m_given = true;
        const QVariantMap dictionary{{KVRItemDictionary::itemURL, QUrl::fromLocalFile(m_file)},
                                     {KVRItemDictionary::itemTimeScale, qint64(kTimeScale)},
                                     {KVRItemDictionary::itemFrameDuration, qint64(kFrameDuration)}};
        // shared_from_this needs a player already owned by a shared_ptr, which is why playerRound
        // builds it with make_shared.
        return KVRPlayerItem::createWithDictionary(dictionary, m_context, platform::AudioStreamBasicDescription(),
                                                   player->shared_from_this(), m_mode);
    }

private:
    const QString m_file;
    const std::shared_ptr<KVROpenGLContext> m_context;
    const std::shared_ptr<const KVRDisplayMode> m_mode;
    bool m_given = false;
};

// Seconds to pull every frame through a queue player, each one a texture
// made resident; 0 when it failed.
double playerRound(const QString &file, const std::shared_ptr<KVROpenGLContext> &context)
{
    // The same 1000 / 25000 as the clip. The player gets this mode directly, and the item gets it
    // through OneClip.
    const auto mode = std::make_shared<const KVRDisplayMode>(QString(), kFrameDuration, kTimeScale, 1920, 1080,
                                                             KVRFieldDominanceProgressive);
    const auto start = Clock::now();
    const auto source = std::make_shared<OneClip>(file, context, mode);
    const auto player = std::make_shared<KVRQueuePlayer>(QStringLiteral("Bench"));
    player->setOutputDisplayMode(mode);
    player->setDataSource(source);
    player->startPlayback();

    int frames = 0;
    {
        // The context itself serves as the lock. It is held through the whole loop, sleeps
        // included, and released before stopPlayback.
        std::lock_guard renderer(*context);
        QOpenGLFunctions_3_3_Core *gl = context->functions();
        std::shared_ptr<KVROpenGLTexture> previous;
        // Ends the round if textures stop coming; the short count below then reports it as failed.
        const auto deadline = start + std::chrono::minutes(2);
        while (frames < kClipFrames && Clock::now() < deadline) {
            std::shared_ptr<KVROpenGLTexture> texture;
            uint64_t shader = 0;
            QRectF frame;
            const bool answer = player->nextTexture(&texture, &shader, &frame, nullptr);
            // A texture handed out again is not a new frame. Holding the last one in previous also
            // keeps its address from being reused, so comparing pointers is enough to tell a new
            // texture.
            if (answer && texture && texture != previous) {
                // Blocks until the GL has carried out all commands so far, so the upload is paid
                // for before the frame is counted.
                gl->glFinish();
                previous = texture;
                ++frames;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            context->cleanup();
        }
    }
    // Taken before stopPlayback, as the session's time is before discard.
    const double seconds = secondsSince(start);
    player->stopPlayback();
    if (frames != kClipFrames) {
        std::fprintf(stderr, "the queue player gave %d frames of %d\n", frames, kClipFrames);
        return 0;
    }
    return seconds;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    // The first three fields are the averages over 1, 5 and 15 minutes: "0.42 0.35 0.30 1/234
    // 5678" gives "0.42 0.35 0.30".
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QStringLiteral("unknown");
}

} // namespace

int main(int argc, char **argv)
{
    // Has to exist before makeClip, which asks for the application's directory, and before the
    // OpenGL context.
    QGuiApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which becomes one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString clip = makeClip();
    if (clip.isEmpty())
        return 1;
    const auto context = std::make_shared<KVROpenGLContext>();
    if (!context->isValid()) {
        std::fprintf(stderr, "no OpenGL 3.3 context\n");
        return 1;
    }

    // These hold seconds, so the smallest is the best, and the first round replaces the starting
    // value.
    double bestPlayer = std::numeric_limits<double>::max();
    double bestSession = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        // Each goes first every other round: neither always finds the file cached.
        double session = 0;
        double player = 0;
        if (round % 2 == 0) {
            session = sessionRound(clip);
            player = playerRound(clip, context);
        } else {
            player = playerRound(clip, context);
            session = sessionRound(clip);
        }
        // Zero is the failure value of both rounds. Let through, it would win every min and end up
        // as a divisor.
        if (session <= 0 || player <= 0)
            return 1;
        bestSession = std::min(bestSession, session);
        bestPlayer = std::min(bestPlayer, player);
        std::printf("round %d: session %.1f frames/s, queue player %.1f frames/s\n", round + 1, kClipFrames / session,
                    kClipFrames / player);
        std::fflush(stdout);
        // Let the released items' work on background queues finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // No event loop runs in this program, so events posted to the main thread, including those
        // from the pause above, are delivered here.
        QCoreApplication::processEvents();
    }
    const double sessionRate = kClipFrames / bestSession;
    const double playerRate = kClipFrames / bestPlayer;
    std::printf("1080p25 clip, %d frames, best of %d rounds (load average %s)\n", kClipFrames, rounds,
                qPrintable(loadAverage()));
    std::printf("  bare decompression session: %.1f frames/s\n", sessionRate);
    std::printf("  queue player, textures resident: %.1f frames/s\n", playerRate);
    // With best times of 0.5 s and 0.625 s the rates are 500 and 400, a ratio of 0.80. The goal is
    // only printed: a lower ratio still exits with 0.
    std::printf("  ratio (queue player / session): %.2f (goal: at least 0.80)\n", playerRate / sessionRate);
    return 0;
}
