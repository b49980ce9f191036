// Cost of the direct engine's frame step while it letterboxes: a 1440x1080
// '2vuy' frame (4:3) placed in a 1920x1080 '2vuy' output with bars, on a
// 1080i 59.94 output. The step runs as the output runs it, through the
// frame pull (KVRIOLibOstrel::copyNextPixelBuffer: the step synchronously on
// the engine's delegate queue, then the hand-over to the frame link); the
// step alone is timed inside the queue as well. The item's session hands
// out the same decoded frame every time, as a session with frames ready
// does, so that only the step is measured.
//
// The reference is one memcpy of a whole 1920x1080 '2vuy' frame, measured in
// the same loop, one copy after each pull. Goals: mean within 1.5x the copy;
// p99 under 10 % of a 1080i 59.94 frame period (3.34 ms).
//
//   dbus-run-session -- build/bench/bench_playout_directstep [frames]
//
// (Without a session bus the frame link cannot announce itself; the figures
// are the same.)

#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "../tests/doubles/NeutralDeviceOutput.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kOutputWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrameWidth = 1440;

// An output that describes 1080i 59.94 in '2vuy' and pulls nothing by itself.
class BenchOutput : public vantelo::test::NeutralDeviceOutput
{
public:
    QString name() const override { return QStringLiteral("Bench"); }
    QString uniqueID() const override { return QStringLiteral("Bench"); }
    int32_t deviceType() const override { return 3; }
    bool isRunning() const override { return m_running.load(); }
    bool startPlayback(QString *) override
    {
        m_running.store(true);
        return true;
    }
    void stopPlayback() override { m_running.store(false); }
    void setDelegate(KVRDeviceOutputDelegate *) override {}
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override { return {m_mode}; }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override { return m_mode; }
    void setSelectedDisplayMode(const std::shared_ptr<const KVRDeviceDisplayMode> &) override {}
    uint32_t bufferFormat() const override { return platform::kPixelFormat422YpCbCr8; }
    platform::AudioStreamBasicDescription audioStreamBasicDescription() const override { return {}; }
    uint32_t numberOfChannels() const override { return 2; }
    uint32_t bitsPerChannel() const override { return 16; }

    const KVRDisplayMode::Ptr m_mode = KVRDisplayMode::displayModeWithName(QStringLiteral("1080i 59.94"));

private:
    std::atomic<bool> m_running{false};
};

// A session with its frames ready: it initialises and becomes ready at once
// and hands out the same decoded picture for every frame.
class ReadyFrameSession : public KVRSessionBase
{
public:
    static std::shared_ptr<ReadyFrameSession> create(const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                                                      platform::DispatchQueuePtr queue,
                                                      std::shared_ptr<platform::PixelBuffer> picture)
    {
        std::shared_ptr<ReadyFrameSession> session(new ReadyFrameSession(delegate, std::move(queue)));
        session->m_picture = std::move(picture);
        session->m_status.store(KVRSessionStatusInitialized);
        session->queueDelegateCall(
            [](KVRDecompressionSessionDelegate &d, KVRSessionBase *s) { d.decompressionSessionDidInitialize(s); });
        return session;
    }

    bool isValid() const override { return true; }
    QSizeF displaySize() const override { return QSizeF(kFrameWidth, kHeight); }
    bool startBuffering() override
    {
        m_status.store(KVRSessionStatusReadyForPlayback);
        m_isReadyForPlayback.store(true);
        queueDelegateCall(
            [](KVRDecompressionSessionDelegate &d, KVRSessionBase *s) { d.decompressionSessionIsReadyForPlayback(s); });
        return true;
    }
    std::shared_ptr<platform::SampleBuffer> nextVideoSampleBuffer() override
    {
        const platform::MediaTime duration(1001, 30000);
        const platform::MediaTime time(1001 * m_frames++, 30000);
        return platform::SampleBuffer::createWithPixelBuffer(m_picture, nullptr, {duration, time, time});
    }

private:
    ReadyFrameSession(const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate, platform::DispatchQueuePtr queue)
        : KVRSessionBase(delegate, std::move(queue))
    {
    }

    std::shared_ptr<platform::PixelBuffer> m_picture;
    int64_t m_frames = 0;
};

// Answers one clip.
class OneClipDelegate : public KVREngineDelegate
{
public:
    QVariantMap nextItem() override
    {
        if (m_given.exchange(true))
            return {};
        return {{KVRItemDictionary::itemDisplayName, QStringLiteral("4:3 clip")}, {KVRItemDictionary::itemResizeMode, 1}};
    }
    QVariantMap nextItemBecauseOfError() override { return {}; }
    void playbackStatusDidChange(KVREnginePlaybackStatus) override {}
    void itemDidChange(const QVariantMap &) override {}
    void queuedItemsDidChange(const QList<QVariantMap> &) override {}
    void logMessage(const QString &, int32_t, bool) override {}

private:
    std::atomic<bool> m_given{false};
};

struct Figures
{
    double mean = 0;
    double p99 = 0;
};

Figures figuresOf(std::vector<double> microseconds)
{
    Figures figures;
    if (microseconds.empty())
        return figures;
    double total = 0;
    for (double value : microseconds)
        total += value;
    figures.mean = total / double(microseconds.size());
    std::sort(microseconds.begin(), microseconds.end());
    figures.p99 = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
    return figures;
}

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;

    // The decoded 4:3 frame, a grey ramp.
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = platform::kPixelFormat422YpCbCr8;
    attributes.width = kFrameWidth;
    attributes.height = kHeight;
    const auto picture = platform::PixelBuffer::create(attributes);
    for (int row = 0; row < kHeight; ++row) {
        uint8_t *line = picture->baseAddress() + std::size_t(row) * picture->bytesPerRow();
        for (int byte = 0; byte < kFrameWidth * 2; ++byte)
            line[byte] = byte % 2 == 0 ? 128 : uint8_t(16 + (byte / 2 + row) % 219);
    }

    const auto output = std::make_shared<BenchOutput>();
    OneClipDelegate owner;
    const auto engine = KVRIOLibOstrel::create(QCoreApplication::applicationDirPath());
    engine->setDelegate(&owner);
    engine->setSelectedOutput(output);
    engine->setResizeMode(1);
    engine->setItemSessionFactory([&picture](const QVariantMap &, const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                                             const platform::DispatchQueuePtr &queue) -> std::shared_ptr<KVRSessionBase> {
        return ReadyFrameSession::create(delegate, queue, picture);
    });
    if (!engine->startEngine() || !engine->startPlayback()) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    const auto deadline = Clock::now() + 10s;
    while (!engine->hasFrames() && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (!engine->hasFrames()) {
        std::fprintf(stderr, "the item did not become ready\n");
        return 1;
    }

    // Each pull as the output makes it, the step alone inside the queue, and
    // the reference copy of a whole output frame, taken in turn in one loop
    // so that all three meet the same machine load.
    const std::size_t frameBytes = std::size_t(kOutputWidth) * kHeight * 2;
    std::vector<uint8_t> source(frameBytes, 0x80);
    std::vector<uint8_t> destination(frameBytes, 0);
    std::vector<double> pulls;
    std::vector<double> steps;
    std::vector<double> copies;
    pulls.reserve(std::size_t(frames));
    steps.reserve(std::size_t(frames));
    copies.reserve(std::size_t(frames));
    int letterboxed = 0;
    for (int i = 0; i < frames + 50; ++i) {
        std::shared_ptr<platform::PixelBuffer> pixelBuffer;
        const void *audio = nullptr;
        std::shared_ptr<platform::SampleBuffer> captions;
        const auto start = Clock::now();
        engine->copyNextPixelBuffer(&pixelBuffer, &audio, 1601, &captions, false);
        const double pull = microsecondsSince(start);
        double step = 0;
        engine->delegateQueue()->sync([&] {
            std::shared_ptr<platform::PixelBuffer> again;
            const auto stepStart = Clock::now();
            engine->blockActionCopyPixelBuffer(&again, &audio, 1601, &captions, false);
            step = microsecondsSince(stepStart);
            letterboxed += again && again->width() == kOutputWidth && again != picture ? 1 : 0;
        });
        if (!pixelBuffer || pixelBuffer->width() != kOutputWidth) {
            std::fprintf(stderr, "frame %d did not come letterboxed\n", i);
            return 1;
        }
        source[std::size_t(i) % frameBytes] = uint8_t(i);
        const auto copyStart = Clock::now();
        std::memcpy(destination.data(), source.data(), frameBytes);
        const double copy = microsecondsSince(copyStart);
        if (destination[std::size_t(i) % frameBytes] != uint8_t(i))
            return 1;
        if (i >= 50) { // warm: pool buffers made, caches filled
            pulls.push_back(pull);
            steps.push_back(step);
            copies.push_back(copy);
        }
        QCoreApplication::processEvents();
    }

    engine->stopEngine();
    engine->setDelegate(nullptr);

    const Figures pull = figuresOf(pulls);
    const Figures step = figuresOf(steps);
    const Figures copy = figuresOf(copies);
    const double periodMicroseconds = 1e6 * 1001.0 / 30000.0;
    std::printf("direct engine frame step, 1440x1080 letterboxed into 1920x1080 '2vuy', %d frames (%d checked)\n",
                frames, letterboxed);
    std::printf("  memcpy of one 1920x1080 '2vuy' frame: mean %8.1f us  p99 %8.1f us\n", copy.mean, copy.p99);
    std::printf("  frame step (on the queue):            mean %8.1f us  p99 %8.1f us  mean/copy %.2f\n", step.mean,
                step.p99, step.mean / copy.mean);
    std::printf("  frame pull (step + queue + link):     mean %8.1f us  p99 %8.1f us  mean/copy %.2f\n", pull.mean,
                pull.p99, pull.mean / copy.mean);
    std::printf("  p99 of the pull against a 1080i 59.94 frame period (%.0f us): %.1f %%\n", periodMicroseconds,
                100.0 * pull.p99 / periodMicroseconds);
    // A loaded machine shows in the copy's own tail.
    std::printf("  p99 of the copy alone against the same period: %.1f %%\n", 100.0 * copy.p99 / periodMicroseconds);
    std::printf("  goals: mean within 1.5x the copy: %s; p99 under 10 %% of the period: %s\n",
                pull.mean <= 1.5 * copy.mean ? "met" : "missed",
                pull.p99 < 0.1 * periodMicroseconds ? "met" : "missed");
    return 0;
}
