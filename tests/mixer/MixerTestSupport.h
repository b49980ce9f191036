#pragma once

// Helpers of the video mixer tests: a device output that the test pulls by
// hand (the test thread stands for the output's thread) and that keeps what
// each pull handed it, a main-queue delegate that hands out the dictionaries
// of generated clips and records what it is told, a recording mixer
// delegate, and readers of the index clips' numbers in pictures and sound.

#include "TestSupport.h"
#include "tests/doubles/NeutralDeviceOutput.h"

#include "KVRIOLib/Utilities/AudioCadence.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRVideoMixer.h"
#include "KVRIOLib/playout/KVRVideoMixerDelegate.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QMap>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace mixertest {

inline platform::AudioStreamBasicDescription stereo16()
{
    platform::AudioStreamBasicDescription format;
    format.sampleRate = 48000.0;
    format.formatID = platform::kAudioFormatLinearPCM.value();
    format.formatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    format.bytesPerFrame = 4;
    format.bytesPerPacket = 4;
    format.framesPerPacket = 1;
    format.channelsPerFrame = 2;
    format.bitsPerChannel = 16;
    return format;
}

// One pull as the output got it.
struct Pulled
{
    bool hasPicture = false;
    QString pixelFormat;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    QByteArray picture;      // rows as the buffer holds them
    QByteArray audio;        // the largest frame's bytes (2002 sample frames); empty: null pointer
    int64_t pullNumber = 0;  // 1 for the first pull
    bool hasCaption = false;
    uint64_t numberOfSamples = 0;

    uint8_t at(int row, int byte) const { return uint8_t(picture.at(qsizetype(row) * qsizetype(bytesPerRow) + byte)); }
};

// An output the test pulls by hand: pull() runs the delegate's pull on the
// calling thread, as the output's thread would, with the 48 kHz cadence of
// its format.
class TestOutput : public vantelo::test::NeutralDeviceOutput
{
public:
    TestOutput(KVRDisplayMode::Ptr mode, uint32_t bufferFormat) : m_mode(std::move(mode)), m_bufferFormat(bufferFormat) {}

    QString name() const override { return QStringLiteral("Test Output"); }
    QString uniqueID() const override { return QStringLiteral("test-output"); }
    int32_t deviceType() const override { return 0; }
    bool isRunning() const override { return false; }
    bool startPlayback(QString *) override { return true; }
    void stopPlayback() override {}
    void setDelegate(KVRDeviceOutputDelegate *delegate) override
    {
        // As a real output: once it returns no pull of the old delegate runs.
        std::lock_guard pull(m_pullMutex);
        std::lock_guard lock(m_mutex);
        m_delegate = delegate;
        if (delegate)
            m_pulls = 1; // a new run: the pacing and the cadence start again
    }
    KVRDeviceOutputDelegate *delegate() const
    {
        std::lock_guard lock(m_mutex);
        return m_delegate;
    }
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override { return {m_mode}; }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override { return m_mode; }
    void setSelectedDisplayMode(const std::shared_ptr<const KVRDeviceDisplayMode> &) override {}
    uint32_t bufferFormat() const override { return m_bufferFormat; }
    platform::AudioStreamBasicDescription audioStreamBasicDescription() const override { return stereo16(); }
    uint32_t numberOfChannels() const override { return 2; }
    uint32_t bitsPerChannel() const override { return 16; }
    uint32_t videoCardBufferSize() const override { return 3; }
    bool force169() const override { return m_force169; }
    int32_t keyingMode() const override { return m_keyingMode; }
    bool setKeyingMode(int32_t mode, QString *) override
    {
        m_keyingMode = mode;
        return true;
    }
    uint32_t defaultKeyModeAudioSource() const override { return 7; }
    bool supportsAudioRoutingDuringKey() const override { return m_audioRouting; }
    void setKeyModeAudioSource(uint32_t source) override
    {
        std::lock_guard lock(m_mutex);
        keyModeAudioSources.push_back(source);
    }
    double transferPerformanceRatio() override { return 0.0; }
    // A real-time clock by default, as a card's; an output stepped by its
    // caller has no deadline, so that a loaded machine does not turn a test
    // of order into one of timing (the mixer and its player then wait for
    // a busy render or queue instead of repeating the last picture).
    bool isRealTimeClock() const override { return m_realTimeClock.load(); }
    void setRealTimeClock(bool realTime) { m_realTimeClock.store(realTime); }

    // Paced: each pull waits (at most 10 s) until the mixer has finished the
    // render it will hand out, as an output that prerolls would, so that a
    // loaded machine does not turn a test of order into one of timing.
    void setPacedBy(const KVRVideoMixer *mixer) { m_pacedBy = mixer; }

    // One pull. With audioAfterNextRender the audio of this pull is read
    // only once the render the pull queued has run.
    Pulled pull(const KVRVideoMixer *mixerForLateAudio = nullptr)
    {
        std::lock_guard pullLock(m_pullMutex);
        Pulled pulled;
        KVRDeviceOutputDelegate *source = nullptr;
        {
            std::lock_guard lock(m_mutex);
            source = m_delegate;
        }
        if (!source)
            return pulled;
        if (m_pacedBy) {
            const int64_t due = m_pulls * m_mode->frameDuration();
            vantelo::test::spinUntil([&] { return m_pacedBy->nextRenderTime().value() >= due; },
                                     std::chrono::seconds(10));
        }
        pulled.pullNumber = m_pulls;
        // The cadence of the output's frames, counted again at each run as a
        // card's (and the virtual output's).
        const uint64_t samples = uint64_t(
            AudioCadence::samplesForOutputFrame(m_pulls++ - 1, m_mode->frameDuration(), m_mode->timeScale()));
        std::shared_ptr<platform::PixelBuffer> picture;
        const void *audio = nullptr;
        std::shared_ptr<platform::SampleBuffer> captions;
        const int32_t rendered = mixerForLateAudio ? mixerForLateAudio->frameCpt() : 0;
        source->copyNextPixelBuffer(&picture, &audio, samples, &captions, false);
        pulled.numberOfSamples = samples;
        pulled.hasCaption = captions != nullptr;
        if (picture) {
            pulled.hasPicture = true;
            pulled.pixelFormat = platform::FourCC(picture->pixelFormat()).toString();
            pulled.width = picture->width();
            pulled.height = picture->height();
            pulled.bytesPerRow = picture->bytesPerRow();
            picture->lockBaseAddress(platform::PixelBuffer::LockReadOnly);
            pulled.picture = QByteArray(reinterpret_cast<const char *>(picture->baseAddress()),
                                        qsizetype(picture->bytesPerRow()) * picture->height());
            picture->unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
        }
        if (mixerForLateAudio)
            vantelo::test::spinUntil([&] { return mixerForLateAudio->frameCpt() > rendered; });
        // Read as much as the largest frame holds: the test tells the frame's
        // own samples from what follows them.
        if (audio)
            pulled.audio = QByteArray(static_cast<const char *>(audio), qsizetype(KVRVideoMixer::kSilenceSampleFrames) * 4);
        return pulled;
    }

    bool m_force169 = false;
    int32_t m_keyingMode = KVRKeyingModeNone;
    bool m_audioRouting = false;
    std::vector<uint32_t> keyModeAudioSources;

private:
    mutable std::mutex m_mutex;
    std::mutex m_pullMutex; // held for a whole pull
    const KVRDisplayMode::Ptr m_mode;
    const uint32_t m_bufferFormat;
    KVRDeviceOutputDelegate *m_delegate = nullptr;
    const KVRVideoMixer *m_pacedBy = nullptr;
    int64_t m_pulls = 1;
    std::atomic<bool> m_realTimeClock{true};
};

// Hands out the dictionaries it is given, one per request, and records the
// calls and on which thread they came.
class RecordingMainQueueDelegate : public KVREngineDelegate
{
public:
    void answer(const QVariantMap &dictionary)
    {
        std::lock_guard lock(m_mutex);
        m_answers.append(dictionary);
    }
    QVariantMap nextItem() override { return next(); }
    QVariantMap nextItemBecauseOfError() override { return next(); }
    void playbackStatusDidChange(KVREnginePlaybackStatus) override {}
    void itemDidChange(const QVariantMap &dictionary) override
    {
        std::lock_guard lock(m_mutex);
        startedItems.append(dictionary);
        m_allOnMainThread = m_allOnMainThread && QThread::currentThread() == qApp->thread();
    }
    void queuedItemsDidChange(const QList<QVariantMap> &) override
    {
        std::lock_guard lock(m_mutex);
        ++queuedChanges;
        m_allOnMainThread = m_allOnMainThread && QThread::currentThread() == qApp->thread();
    }
    void logMessage(const QString &, int32_t, bool) override {}

    QList<QVariantMap> asked() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    bool allOnMainThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_allOnMainThread;
    }

    QList<QVariantMap> startedItems;
    int queuedChanges = 0;

private:
    QVariantMap next()
    {
        std::lock_guard lock(m_mutex);
        QVariantMap dictionary = m_answers.isEmpty() ? QVariantMap{} : m_answers.takeFirst();
        m_asked.append(dictionary);
        return dictionary;
    }
    mutable std::mutex m_mutex;
    QList<QVariantMap> m_answers;
    QList<QVariantMap> m_asked;
    bool m_allOnMainThread = true;
};

class RecordingMixerDelegate : public KVRVideoMixerDelegate
{
public:
    void videoMixerStatusDidChange(KVRVideoMixer *, int32_t status) override
    {
        std::lock_guard lock(m_mutex);
        statuses.push_back(status);
    }
    void sendPixelBuffer(const std::shared_ptr<platform::PixelBuffer> &, const void *, uint64_t,
                         const std::shared_ptr<platform::SampleBuffer> &) override
    {
        std::lock_guard lock(m_mutex);
        ++sent;
    }
    std::vector<int32_t> statusesSeen() const
    {
        std::lock_guard lock(m_mutex);
        return statuses;
    }
    int sentCount() const
    {
        std::lock_guard lock(m_mutex);
        return sent;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int32_t> statuses;
    int sent = 0;
};

inline QVariantMap clip(const QString &fileName)
{
    return {{KVRItemDictionary::itemURL, QUrl::fromLocalFile(vantelo::test::fixturePath(fileName))}};
}

inline constexpr int kBlack = -1;
inline constexpr int kOther = -2;
inline constexpr int kSilence = -1;

// The number a '2vuy' picture of an index clip shows (left half
// 32 + 12 × (n mod 16), right half 32 + 12 × floor(n / 16)), read in the
// middle row; kBlack or kOther.
inline int indexOfPicture(const Pulled &frame)
{
    if (frame.pixelFormat != QLatin1String("2vuy") || frame.picture.isEmpty())
        return kOther;
    const int row = frame.height / 2;
    const int left = (frame.width / 4) & ~1;
    const int right = (3 * frame.width / 4) & ~1;
    const int lumaLeft = frame.at(row, left * 2 + 1);
    const int lumaRight = frame.at(row, right * 2 + 1);
    if (lumaLeft == 16 && lumaRight == 16 && frame.at(row, left * 2) == 128)
        return kBlack;
    const int low = int(std::lround((lumaLeft - 32) / 12.0));
    const int high = int(std::lround((lumaRight - 32) / 12.0));
    if (low < 0 || low > 15 || high < 0 || std::abs(lumaLeft - (32 + 12 * low)) > 3
        || std::abs(lumaRight - (32 + 12 * high)) > 3)
        return kOther;
    return high * 16 + low;
}

// Runs the main queue until the main queue player's first clip has decoded
// all its frames, before any of them is pulled: the pulls then test their
// order, not whether this machine (a loaded one, a sanitizer build) decodes
// as fast as they come, since a frame not decoded in time is shown again, by
// design. The limit only ends a hang.
inline bool waitUntilFirstClipDecoded(const KVRVideoMixer &mixer)
{
    return vantelo::test::spinUntil(
        [&] {
            const auto player = mixer.mainQueuePlayer();
            if (!player)
                return false;
            bool decoded = false;
            player->queuePlayerDispatchQueue()->sync([&] {
                const auto items = player->items();
                decoded = !items.isEmpty() && items.first()->itemState() >= KVRPlayerItemStateFinishedDecoding;
            });
            return decoded;
        },
        std::chrono::seconds(120));
}

inline int16_t sampleAt(const QByteArray &audio, qsizetype i)
{
    int16_t value = 0;
    std::memcpy(&value, audio.constData() + 2 * i, 2);
    return value;
}

// Sample frames (two 16-bit samples each) before the zeros that pad a
// frame's audio block.
inline qsizetype soundSampleFrames(const QByteArray &audio)
{
    qsizetype samples = audio.size() / 2;
    while (samples > 0 && sampleAt(audio, samples - 1) == 0)
        --samples;
    return (samples + 1) / 2;
}

// The number the 16-bit sound of an index clip tells (every sample
// 64 × (n + 1)), padding left out; kSilence, or kOther when the samples
// differ.
inline int indexOfSound(const QByteArray &audio)
{
    const qsizetype samples = soundSampleFrames(audio) * 2;
    if (samples == 0)
        return kSilence;
    int16_t first = 0;
    std::memcpy(&first, audio.constData(), 2);
    for (qsizetype i = 1; i < samples; ++i) {
        int16_t value = 0;
        std::memcpy(&value, audio.constData() + 2 * i, 2);
        if (value != first)
            return kOther;
    }
    if (first == 0)
        return kSilence;
    return first % 64 == 0 ? first / 64 - 1 : kOther;
}

// The number most samples of the sound tell (a frame's audio may begin or
// end with a few samples of its neighbour when the clip's cadence runs in
// another phase); kSilence or kOther.
inline int dominantIndexOfSound(const QByteArray &audio)
{
    const qsizetype samples = soundSampleFrames(audio) * 2;
    QMap<int16_t, int> counts;
    for (qsizetype i = 0; i < samples; ++i)
        ++counts[sampleAt(audio, i)];
    int16_t best = 0;
    int bestCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    if (best == 0)
        return kSilence;
    return best % 64 == 0 && bestCount * 10 > samples * 9 ? best / 64 - 1 : kOther;
}

inline KVRDisplayMode::Ptr pal(int32_t fieldDominance = KVRFieldDominanceProgressive, int width = 720)
{
    return std::make_shared<KVRDisplayMode>(QStringLiteral("Test PAL"), 1, 25, width, 576, fieldDominance);
}

} // namespace mixertest
