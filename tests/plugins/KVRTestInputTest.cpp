#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/AudioCadence.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceInputDelegate.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "tests/devices/PluginTestSupport.h"
#include "TestSupport.h"
#include "platform/CallbackObserver.h"
#include "platform/FormatDescription.h"
#include "platform/FourCC.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QDir>

#include <cmath>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using plugintest::PluginBundle;

namespace {

// The test-input plug-in loaded from a plug-ins folder of the test's own.
class TestInputs
{
public:
    TestInputs() : m_bundle(QStringLiteral("inputs"))
    {
        m_bundle.addProgramPlugin(QStringLiteral("TestInput"));
        m_registry.loadPluginsFromBundle(m_bundle.bundlePath());
    }
    std::shared_ptr<KVRDeviceInput> input(int number = 1) const
    {
        return m_registry.inputWithName(QStringLiteral("Test Input %1").arg(number));
    }
    QVariantMap statistics(const std::shared_ptr<KVRDeviceInput> &input) const
    {
        return plugintest::invoke<QVariantMap>(m_registry.deviceControllers().value(0), "inputStatistics",
                                               Q_ARG(QString, input->uniqueID()));
    }

private:
    PluginBundle m_bundle;
    KVRDeviceController m_registry;
};

struct Delivered
{
    platform::MediaTime presentationTime;
    platform::MediaTime duration;
    QString pixelFormat;
    int width = 0;
    int height = 0;
    int64_t audioSampleFrames = 0;
    platform::MediaTime audioPresentationTime;
    double systemTime = 0;
    QString timecode;
    std::thread::id thread;
};

// Receives what an input captures, as a live source would.
class Receiver : public KVRDeviceInputDelegate
{
public:
    void inputFormatWillChange(const std::shared_ptr<const KVRDeviceDisplayMode> &format) override
    {
        std::lock_guard lock(m_mutex);
        m_events.append(QStringLiteral("will:") + (format ? format->name() : QString()));
    }
    void inputFormatDidChange() override
    {
        std::lock_guard lock(m_mutex);
        m_events.append(QStringLiteral("did"));
    }
    void inputDidProduceVideoBuffer(const std::shared_ptr<platform::SampleBuffer> &video,
                                    const std::shared_ptr<platform::SampleBuffer> &audio,
                                    const std::shared_ptr<platform::SampleBuffer> &, const QVariant &timecode,
                                    double systemTime) override
    {
        Delivered entry;
        entry.presentationTime = video->presentationTime();
        entry.duration = video->duration();
        if (const auto &picture = video->imageBuffer()) {
            entry.pixelFormat = picture->pixelFormat().toString();
            entry.width = picture->width();
            entry.height = picture->height();
        }
        entry.audioSampleFrames = audio ? audio->sampleCount() : 0;
        if (audio)
            entry.audioPresentationTime = audio->presentationTime();
        entry.systemTime = systemTime;
        entry.timecode = timecode.toString();
        entry.thread = std::this_thread::get_id();
        std::chrono::milliseconds stall{0};
        {
            std::lock_guard lock(m_mutex);
            m_delivered.push_back(entry);
            if (m_stalls.count(m_delivered.size() - 1))
                stall = m_stall;
        }
        // Holding the input's thread up, as a loaded machine would.
        if (stall.count() > 0)
            std::this_thread::sleep_for(stall);
    }
    // Deliveries (counted from 0) that keep the input's thread for the time.
    void stallOn(std::set<std::size_t> deliveries, std::chrono::milliseconds time)
    {
        std::lock_guard lock(m_mutex);
        m_stalls = std::move(deliveries);
        m_stall = time;
    }
    void logMessage(const QString &message, int32_t, bool) override
    {
        std::lock_guard lock(m_mutex);
        m_events.append(QStringLiteral("log:") + message);
    }

    std::vector<Delivered> delivered() const
    {
        std::lock_guard lock(m_mutex);
        return m_delivered;
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_delivered.size();
    }
    QStringList events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Delivered> m_delivered;
    std::set<std::size_t> m_stalls;
    std::chrono::milliseconds m_stall{0};
    QStringList m_events;
};

// Each frame's audio is exactly its own slot's share of the 48 kHz cadence,
// stamped where that slot's audio begins: a slot the input skips takes its
// share with it, and no other frame's count or place moves. Answers the
// number of skipped slots between the delivered ones.
int64_t expectExactAudioPerSlot(const std::vector<Delivered> &frames, int64_t frameDuration, int64_t timeScale)
{
    int64_t skipped = 0;
    int64_t previousSlot = -1;
    for (const Delivered &frame : frames) {
        const int64_t slot = frame.presentationTime.value() / frameDuration;
        EXPECT_EQ(frame.presentationTime.value(), slot * frameDuration);
        EXPECT_EQ(frame.audioSampleFrames, AudioCadence::samplesForFrame(slot, frameDuration, timeScale)) << slot;
        EXPECT_EQ(frame.audioPresentationTime,
                  platform::MediaTime(AudioCadence::sampleOffsetForFrame(slot, frameDuration, timeScale),
                                      int32_t(AudioCadence::kDefaultSampleRate)))
            << slot;
        EXPECT_GT(slot, previousSlot);
        skipped += slot - previousSlot - 1;
        previousSlot = slot;
    }
    return skipped;
}

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The input's "skippedFrames" counts every gap between delivered slots, and
// also the slots that went by after the last delivery until capture stopped:
// no more of those than the time from the last delivery to the stop holds.
void expectSkippedCountsTheGapsAndTheSlotsBeforeStop(int64_t counted, int64_t gaps, double lastDelivery,
                                                     double afterStop, double period)
{
    EXPECT_GE(counted, gaps);
    EXPECT_LE(counted - gaps, int64_t(std::ceil((afterStop - lastDelivery) / period)) + 1);
}

} // namespace

TEST(KVRTestInput, DeliversFramesAtItsModesRateToItsDelegate)
{
    TestInputs inputs;
    const auto input = inputs.input();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->deviceType(), 4);
    input->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("PAL")},
                                  {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")}});
    EXPECT_EQ(input->selectedDisplayMode()->name(), QStringLiteral("PAL"));

    std::mutex mutex;
    QList<bool> running;
    platform::CallbackObserver observer([&](const QString &, platform::Observable &, const platform::ObservedChange &change,
                                            const void *) {
        std::lock_guard lock(mutex);
        running.append(change.newValue.toBool());
    });
    input->addObserver(observer, KVRDeviceInput::kIsRunningKey, platform::ObservingOption::New);

    Receiver receiver;
    input->setDelegate(&receiver);
    const auto seconds = steadySeconds;
    const double beforeStart = seconds();
    ASSERT_TRUE(input->startCapture()) << receiver.events().join(QLatin1Char('\n')).toStdString();
    const double afterStart = seconds();
    EXPECT_TRUE(input->isRunning());
    constexpr std::size_t kFrames = 26;
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return receiver.count() >= kFrames; }, std::chrono::seconds(30)));
    input->stopCapture();
    const double afterStop = seconds();
    const std::size_t delivered = receiver.count();
    vantelo::test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(receiver.count(), delivered); // nothing after stop returned
    input->setDelegate(nullptr);
    input->removeObserver(observer, KVRDeviceInput::kIsRunningKey);
    EXPECT_FALSE(input->isRunning());
    EXPECT_EQ(running, (QList<bool>{true, false}));

    const std::vector<Delivered> frames = receiver.delivered();
    const qint64 skipped = inputs.statistics(input).value(QStringLiteral("skippedFrames")).toLongLong();
    int64_t lastSlot = 0;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const Delivered &frame = frames[n];
        EXPECT_EQ(frame.pixelFormat, QStringLiteral("2vuy"));
        EXPECT_EQ(frame.width, 720);
        EXPECT_EQ(frame.height, 576);
        EXPECT_EQ(frame.audioSampleFrames, 1920);
        EXPECT_DOUBLE_EQ(frame.duration.seconds(), 0.04);
        EXPECT_EQ(frame.thread, frames.front().thread);
        EXPECT_NE(frame.thread, std::this_thread::get_id());
        // Each frame is stamped with its slot: one frame duration after the
        // last, unless lastSlot were skipped (and counted).
        const double slot = frame.presentationTime.seconds() / 0.04;
        EXPECT_NEAR(slot, std::round(slot), 1e-9);
        if (n > 0) {
            EXPECT_GE(std::lround(slot), lastSlot + 1);
        }
        lastSlot = std::lround(slot);
        // The time code counts slots from the start.
        EXPECT_EQ(frame.timecode, QStringLiteral("00:00:%1:%2")
                                      .arg(lastSlot / 25, 2, 10, QLatin1Char('0'))
                                      .arg(lastSlot % 25, 2, 10, QLatin1Char('0')));
    }
    expectSkippedCountsTheGapsAndTheSlotsBeforeStop(skipped, lastSlot + 1 - qint64(frames.size()),
                                                    frames.back().systemTime, afterStop, 0.04);
    // Delivered on the mode's beat: frame n never before the end of its
    // period, and the last one, on a loaded machine, not far behind it.
    for (const Delivered &frame : frames) {
        const double end = (std::round(frame.presentationTime.seconds() / 0.04) + 1) * 0.04;
        EXPECT_GE(frame.systemTime, beforeStart + end - 1e-6);
    }
    EXPECT_LE(frames.back().systemTime, afterStart + double(lastSlot + 1) * 0.04 + 0.5);
}

TEST(KVRTestInput, CapturesInEachPixelFormat)
{
    TestInputs inputs;
    const auto input = inputs.input(2);
    for (const char *format : {"BGRA", "v210", "2vuy"}) {
        SCOPED_TRACE(format);
        input->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("NSTC")},
                                      {QStringLiteral("bufferFormat"), QLatin1String(format)},
                                      {QStringLiteral("numberOfChannels"), 8},
                                      {QStringLiteral("bitsPerChannel"), 32}});
        EXPECT_EQ(platform::FourCC(input->bufferFormat()).toString(), QLatin1String(format));
        const auto audioFormat = input->audioFormatDescription();
        const auto *audio = audioFormat->audioStreamBasicDescription();
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->channelsPerFrame, 8u);
        EXPECT_EQ(audio->bitsPerChannel, 32u);
        Receiver receiver;
        input->setDelegate(&receiver);
        ASSERT_TRUE(input->startCapture());
        ASSERT_TRUE(vantelo::test::spinUntil([&] { return receiver.count() >= 5; }, std::chrono::seconds(30)));
        input->stopCapture();
        input->setDelegate(nullptr);
        const auto frames = receiver.delivered();
        EXPECT_EQ(frames[0].pixelFormat, QLatin1String(format));
        EXPECT_EQ(frames[0].width, 720);
        EXPECT_EQ(frames[0].height, 486);
        // 30000/1001: 1601 or 1602 samples a slot, whichever slots a loaded
        // machine let through.
        expectExactAudioPerSlot(frames, 1001, 30000);
    }
}

// Slots skipped while the input's thread is held up take only their own
// audio with them: every delivered frame keeps its slot's exact count and
// place, and the slots given up are the ones counted as skipped.
TEST(KVRTestInput, AudioStaysExactWhenSlotsAreSkipped)
{
    TestInputs inputs;
    const auto input = inputs.input();
    input->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("NSTC")},
                                  {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")}});
    Receiver receiver;
    // Deliveries 3 and 7 hold the thread for four periods of 33 ms each.
    receiver.stallOn({3, 7}, std::chrono::milliseconds(140));
    input->setDelegate(&receiver);
    ASSERT_TRUE(input->startCapture());
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return receiver.count() >= 12; }, std::chrono::seconds(30)));
    input->stopCapture();
    const double afterStop = steadySeconds();
    input->setDelegate(nullptr);

    const auto frames = receiver.delivered();
    const int64_t skipped = expectExactAudioPerSlot(frames, 1001, 30000);
    EXPECT_GE(skipped, 6); // at least three slots given up at each stall
    expectSkippedCountsTheGapsAndTheSlotsBeforeStop(
        inputs.statistics(input).value(QStringLiteral("skippedFrames")).toLongLong(), skipped,
        frames.back().systemTime, afterStop, 1001.0 / 30000.0);
    // Together the delivered and the skipped slots hold the audio of the run
    // from its start, not one sample more or less.
    int64_t delivered = 0;
    for (const Delivered &frame : frames)
        delivered += frame.audioSampleFrames;
    int64_t given = 0;
    const int64_t slotCount = frames.back().presentationTime.value() / 1001 + 1;
    for (int64_t slot = 0; slot < slotCount; ++slot) {
        if (std::none_of(frames.begin(), frames.end(), [slot](const Delivered &frame) {
                return frame.presentationTime.value() == slot * 1001;
            }))
            given += AudioCadence::samplesForFrame(slot, 1001, 30000);
    }
    EXPECT_EQ(delivered + given, AudioCadence::sampleOffsetForFrame(slotCount, 1001, 30000));
}

TEST(KVRTestInput, PlaysAFileInALoopAndTakesItsFormatWhenAskedTo)
{
    // 20 frames of 720p 50 with a tone.
    const QString file = QDir(vantelo::test::makeTempFolder(QStringLiteral("source"))).filePath(QStringLiteral("clip.mkv"));
    const vantelo::test::ProgramRun ffmpeg = vantelo::test::runProgram(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=50:duration=0.4"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000:duration=0.4"),
         QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-q:v"), QStringLiteral("3"),
         QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), file},
        {}, std::chrono::seconds(60));
    ASSERT_TRUE(ffmpeg.finished);
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.errors.toStdString();

    TestInputs inputs;
    const auto input = inputs.input();
    input->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("PAL")},
                                  {QStringLiteral("source"), file},
                                  {QStringLiteral("autoDetectInputFormat"), true}});
    Receiver receiver;
    input->setDelegate(&receiver);
    ASSERT_TRUE(input->startCapture()) << receiver.events().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return receiver.count() >= 45; }, std::chrono::seconds(30)));
    input->stopCapture();
    input->setDelegate(nullptr);

    // The file's format, announced before the first frame.
    EXPECT_EQ(input->selectedDisplayMode()->name(), QStringLiteral("720p 50"));
    const QStringList events = receiver.events();
    ASSERT_GE(events.size(), 2);
    EXPECT_EQ(events[0], QStringLiteral("will:720p 50"));
    EXPECT_EQ(events[1], QStringLiteral("did"));
    const auto frames = receiver.delivered();
    EXPECT_EQ(frames[0].width, 1280);
    EXPECT_EQ(frames[0].height, 720);
    EXPECT_EQ(frames[44].audioSampleFrames, 960);
    EXPECT_TRUE(inputs.statistics(input).value(QStringLiteral("error")).toString().isEmpty());
}

TEST(KVRTestInput, ASourceThatCannotBeOpenedRefusesToStartAndSaysWhy)
{
    TestInputs inputs;
    const auto input = inputs.input();
    input->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("PAL")},
                                  {QStringLiteral("source"), QStringLiteral("/nonexistent-folder/clip.mkv")}});
    Receiver receiver;
    input->setDelegate(&receiver);
    EXPECT_FALSE(input->startCapture());
    EXPECT_FALSE(input->isRunning());
    input->setDelegate(nullptr);
    const QStringList events = receiver.events();
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(events[0].contains(QStringLiteral("/nonexistent-folder/clip.mkv"))) << events[0].toStdString();
    EXPECT_EQ(receiver.count(), 0u);
}
