// The virtual output's beat: mean pull period over 250 frames at 1080i 59.94
// (target 1001/30000 s), against a reference loop in the same run that sleeps
// one period after each frame (relative sleeps, which drift by the work and
// the wake-up delay of every frame).
//
//   build/bench/bench_devices_virtualoutput [frames]
//
// The plug-in is loaded from the program plug-ins folder of the build
// (build/bin/plugins), as the application loads it.

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "platform/PixelBuffer.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Hands out the same picture and silence, and notes when each pull came.
class TimingSource : public KVRDeviceOutputDelegate
{
public:
    TimingSource(std::shared_ptr<platform::PixelBuffer> picture, std::size_t pulls)
        : m_picture(std::move(picture)), m_silence(2002 * 2 * 2, 0), m_wanted(pulls)
    {
        m_times.reserve(pulls);
    }

    void copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer, const void **audioSamples,
                             uint64_t, std::shared_ptr<platform::SampleBuffer> *, bool) override
    {
        const Clock::time_point now = Clock::now();
        *pixelBuffer = m_picture;
        *audioSamples = m_silence.data();
        std::lock_guard lock(m_mutex);
        if (m_times.size() < m_wanted) {
            m_times.push_back(now);
            if (m_times.size() == m_wanted)
                m_done.notify_all();
        }
    }
    void logMessage(const QString &message, int32_t, bool) override
    {
        std::fprintf(stderr, "output: %s\n", qPrintable(message));
    }

    std::vector<Clock::time_point> wait()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_times.size() >= m_wanted; });
        return m_times;
    }

private:
    std::shared_ptr<platform::PixelBuffer> m_picture;
    std::vector<uint8_t> m_silence;
    const std::size_t m_wanted;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<Clock::time_point> m_times;
};

struct Figures
{
    double meanPeriodSeconds = 0;
    double maxLatenessMs = 0; // against the ideal schedule from the first pull
};

Figures measure(const std::vector<Clock::time_point> &times, double period)
{
    Figures figures;
    const std::size_t periods = times.size() - 1;
    figures.meanPeriodSeconds = std::chrono::duration<double>(times.back() - times.front()).count() / double(periods);
    for (std::size_t n = 0; n < times.size(); ++n) {
        const double ideal = period * double(n);
        const double actual = std::chrono::duration<double>(times[n] - times.front()).count();
        figures.maxLatenessMs = std::max(figures.maxLatenessMs, (actual - ideal) * 1000.0);
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 250;

    const QString bundle = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).canonicalPath();
    KVRDeviceController registry;
    registry.loadPluginsFromBundle(bundle);
    const auto output = registry.outputWithName(QStringLiteral("Virtual Output 1"));
    if (!output) {
        std::fprintf(stderr, "No virtual output in %s/plugins: build the VirtualOutput target first.\n",
                     qPrintable(bundle));
        return 1;
    }
    const KVRDisplayMode::Ptr mode = KVRDisplayMode::displayModeWithName(QStringLiteral("1080i 59.94"));
    output->setSettingsDictionary({{QStringLiteral("displayModeName"), mode->name()},
                                   {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
                                   {QStringLiteral("clock"), QStringLiteral("realtime")},
                                   {QStringLiteral("sink"), QStringLiteral("discard")}});
    const double period = double(mode->frameDuration()) / double(mode->timeScale());

    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = platform::kPixelFormat422YpCbCr8;
    attributes.width = mode->width();
    attributes.height = mode->height();
    TimingSource source(platform::PixelBuffer::create(attributes), std::size_t(frames) + 1);
    output->setDelegate(&source);
    QString error;
    if (!output->startPlayback(&error)) {
        std::fprintf(stderr, "The output did not start: %s\n", qPrintable(error));
        return 1;
    }
    const std::vector<Clock::time_point> outputTimes = source.wait();
    output->stopPlayback();
    output->setDelegate(nullptr);
    QVariantMap statistics;
    QMetaObject::invokeMethod(registry.deviceControllers().value(0), "outputStatistics", Qt::DirectConnection,
                              Q_RETURN_ARG(QVariantMap, statistics), Q_ARG(QString, output->uniqueID()));

    // Reference: the same pull, then a sleep of one period.
    std::vector<Clock::time_point> referenceTimes;
    {
        TimingSource reference(platform::PixelBuffer::create(attributes), std::size_t(frames) + 1);
        const auto sleep = std::chrono::nanoseconds(int64_t(std::llround(period * 1e9)));
        for (int n = 0; n <= frames; ++n) {
            std::shared_ptr<platform::PixelBuffer> picture;
            const void *audio = nullptr;
            std::shared_ptr<platform::SampleBuffer> captions;
            reference.copyNextPixelBuffer(&picture, &audio, 1601, &captions, false);
            std::this_thread::sleep_for(sleep);
        }
        referenceTimes = reference.wait();
    }

    const Figures clock = measure(outputTimes, period);
    const Figures naive = measure(referenceTimes, period);
    const auto deviation = [period](double mean) { return (mean - period) / period * 100.0; };
    std::printf("virtual output, %s, %d frame periods, target period %.4f ms\n", qPrintable(mode->name()), frames,
                period * 1000.0);
    std::printf("  output clock (absolute deadlines): mean period %.4f ms (%+.4f %%), max lateness %.3f ms, "
                "late pulls %lld, skipped frames %lld\n",
                clock.meanPeriodSeconds * 1000.0, deviation(clock.meanPeriodSeconds), clock.maxLatenessMs,
                statistics.value(QStringLiteral("latePulls")).toLongLong(),
                statistics.value(QStringLiteral("skippedFrames")).toLongLong());
    std::printf("  reference (sleep one period per frame): mean period %.4f ms (%+.4f %%), drift after %d frames "
                "%.3f ms\n",
                naive.meanPeriodSeconds * 1000.0, deviation(naive.meanPeriodSeconds), frames, naive.maxLatenessMs);
    std::printf("  output period error / reference period error: %.3f\n",
                std::abs(deviation(naive.meanPeriodSeconds)) > 0
                    ? std::abs(deviation(clock.meanPeriodSeconds)) / std::abs(deviation(naive.meanPeriodSeconds))
                    : 0.0);
    std::printf("  within 1 %% of the target: %s\n", std::abs(deviation(clock.meanPeriodSeconds)) < 1.0 ? "yes" : "NO");
    return 0;
}
