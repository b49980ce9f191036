#pragma once

// Helpers of the live-input session tests: a device input whose formats the
// test sets (the test-input plug-in captures only its own formats, in real
// time), generated frames and audio of exact durations, a consumer that also
// records the no-frames notice, and a capture thread of the test.

#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/devices/KVRDeviceInput.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"
#include "tests/doubles/SessionTestSupport.h"

#include <QByteArray>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace livesessiontest {

using platform::AudioStreamBasicDescription;
using platform::MediaTime;
using platform::SampleBuffer;

// An input that captures nothing by itself: the test delivers its frames
// through the live source, as a capture thread would.
class ScriptedDeviceInput : public KVRDeviceInput
{
public:
    QString name() const override { return QStringLiteral("Scripted Input"); }
    QString uniqueID() const override { return QStringLiteral("scripted/1"); }
    int32_t deviceType() const override { return 3; }
    bool isRunning() const override { return running; }
    bool startCapture() override { return false; }
    void stopCapture() override {}
    void setDelegate(KVRDeviceInputDelegate *) override {}
    void setSettingsDictionary(const QVariantMap &) override {}
    QVariantMap settingsDictionary() const override { return {}; }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override { return mode; }
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override { return {}; }
    uint32_t bufferFormat() const override { return pixelFormat; }
    std::shared_ptr<const platform::FormatDescription> audioFormatDescription() const override { return audioFormat; }
    QList<uint32_t> supportedNumberOfChannels() const override { return channels; }
    QWidget *liveInputSettingsView() override { return nullptr; }
    QComboBox *liveInputDisplayModesPopupButton() override { return nullptr; }
    QVariantMap settingsViewSettings() const override { return {}; }
    void setSettingsViewSettings(const QVariantMap &) override {}
    QVariantMap defaultSettings() const override { return {}; }

    // Set before the session reads them.
    bool running = true;
    std::shared_ptr<const KVRDeviceDisplayMode> mode;
    uint32_t pixelFormat = platform::kPixelFormat422YpCbCr8.value();
    std::shared_ptr<const platform::FormatDescription> audioFormat;
    QList<uint32_t> channels = {2, 8, 16};
};

// Interleaved linear PCM.
inline AudioStreamBasicDescription pcmFormat(double sampleRate, uint32_t channels, uint32_t bits, bool isFloat)
{
    AudioStreamBasicDescription format;
    format.sampleRate = sampleRate;
    format.formatID = platform::kAudioFormatLinearPCM.value();
    format.formatFlags = (isFloat ? platform::kAudioFormatFlagIsFloat : platform::kAudioFormatFlagIsSignedInteger)
        | platform::kAudioFormatFlagIsPacked;
    format.bytesPerPacket = channels * bits / 8;
    format.framesPerPacket = 1;
    format.bytesPerFrame = channels * bits / 8;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = bits;
    return format;
}

// 48 kHz 16-bit stereo: the sessions' default output.
inline AudioStreamBasicDescription int16Stereo(double sampleRate = 48000)
{
    return pcmFormat(sampleRate, 2, 16, false);
}

// A tiny picture of the given times: its presentation time tells frames apart.
inline std::shared_ptr<SampleBuffer> makeFrame(int64_t index, const MediaTime &frameDuration)
{
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = platform::kPixelFormat422YpCbCr8;
    attributes.width = 2;
    attributes.height = 2;
    return SampleBuffer::createWithPixelBuffer(platform::PixelBuffer::create(attributes), nullptr,
                                               {frameDuration, frameDuration.multiply(index), MediaTime()});
}

// The index a frame of makeFrame was made with.
inline int64_t frameIndex(const std::shared_ptr<SampleBuffer> &frame, const MediaTime &frameDuration)
{
    return frame ? frame->presentationTime().value() / frameDuration.value() : -1;
}

// `frames` sample frames of 16-bit audio whose sample i (counting every
// channel) is first + i.
inline QByteArray countingInt16(int64_t frames, uint32_t channels, int16_t first)
{
    QByteArray bytes(qsizetype(frames * channels * 2), Qt::Uninitialized);
    auto *samples = reinterpret_cast<int16_t *>(bytes.data());
    for (int64_t i = 0; i < frames * channels; ++i)
        samples[i] = int16_t(first + i);
    return bytes;
}

inline std::shared_ptr<SampleBuffer> makeAudio(const AudioStreamBasicDescription &format, const QByteArray &bytes,
                                               const MediaTime &presentationTime = MediaTime(0, 1))
{
    return SampleBuffer::createAudio(platform::BlockBuffer::fromByteArray(bytes),
                                     platform::FormatDescription::createAudio(format), 0, presentationTime);
}

// The consumer: the calls of RecordingSessionDelegate, and the no-frames
// notice with its seconds.
class LiveSessionDelegate : public sessiontest::RecordingSessionDelegate
{
public:
    using RecordingSessionDelegate::RecordingSessionDelegate;

    void liveSessionDidNotReceiveAnyFramesSince(KVRSessionBase *, double seconds) override
    {
        std::lock_guard lock(m_mutex);
        m_noFrames.push_back(seconds);
    }
    std::vector<double> noFramesNotices() const
    {
        std::lock_guard lock(m_mutex);
        return m_noFrames;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<double> m_noFrames;
};

// Runs the block on a thread of its own, as an input's capture thread, and
// waits for it.
inline void onCaptureThread(const std::function<void()> &block)
{
    std::thread thread(block);
    thread.join();
}

} // namespace livesessiontest
