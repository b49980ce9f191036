/*
 * Plays a configured source as if it were a live capture device: startCapture opens the source in
 * the chosen display mode and starts a thread, which reads one picture with its sound per frame
 * period and hands both to the delegate when the period ends. stopCapture wakes and joins that
 * thread; a failing source ends the capture from inside it. Settings arrive as maps, are checked
 * against the previous configuration and are read by a capture as it starts. Separate mutexes
 * guard start and stop, settings, statistics, the delegate, the running flag and the stop flag, so
 * a slow delivery does not block a reader of the settings.
 */
#include "plugins/TestInput/KVRTestInput.h"

#include "KVRIOLib/Utilities/AudioCadence.h"
#include "KVRIOLib/devices/KVRDeviceInputDelegate.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/FourCC.h"
#include "platform/MediaTime.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"
#include "plugins/TestInput/KVRTestInputSettingsView.h"
#include "plugins/TestInput/KVRTestInputSource.h"
#include "plugins/common/KVRFrameClock.h"

#include <QCoreApplication>
#include <QThread>

#include <pthread.h>

#include <cmath>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t k2vuy = platform::FourCC("2vuy").value();
constexpr uint32_t kBGRA = platform::FourCC("BGRA").value();
constexpr uint32_t kV210 = platform::FourCC("v210").value();

// Returns 0 for text that names none of the three formats above; parse takes 0 as "keep the
// previous format".
uint32_t bufferFormatFromText(const QString &text)
{
    const uint32_t code = platform::FourCC::fromString(text).value();
    return code == k2vuy || code == kBGRA || code == kV210 ? code : 0;
}

platform::AudioStreamBasicDescription audioDescription(uint32_t channels, uint32_t bits)
{
    platform::AudioStreamBasicDescription description;
    description.sampleRate = double(AudioCadence::kDefaultSampleRate);
    description.formatID = platform::kAudioFormatLinearPCM.value();
    description.formatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    // Channels are interleaved, so a frame holds one sample of each: 2 channels of 16 bits give 2
    // * (16 / 8) = 4 bytes.
    description.bytesPerFrame = channels * (bits / 8);
    description.bytesPerPacket = description.bytesPerFrame;
    description.framesPerPacket = 1;
    description.channelsPerFrame = channels;
    description.bitsPerChannel = bits;
    return description;
}

// "HH:MM:SS:FF" of frame n, counted in whole frames per second.
QString timecodeOfFrame(int64_t frame, const KVRDisplayMode &mode)
{
    // Rounded to a whole rate, so 30000/1001 counts as 30 and frame 1850 becomes 61 s and 20
    // frames, "00:01:01:20". The lower bound of 1 keeps the divisions below from dividing by zero
    // when the rate rounds to 0.
    const int64_t perSecond = std::max<int64_t>(1, std::llround(double(mode.timeScale()) / double(mode.frameDuration())));
    const int64_t seconds = frame / perSecond;
    return QStringLiteral("%1:%2:%3:%4")
        .arg((seconds / 3600) % 24, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(frame % perSecond, 2, 10, QLatin1Char('0'));
}

// The name counts too: modes that isEqualTo takes for equal but that have different names are
// different here. Callers check for null before they dereference.
bool sameMode(const KVRDisplayMode &a, const KVRDisplayMode &b)
{
    return a.name() == b.name() && a.isEqualTo(b);
}

} // namespace

KVRTestInput::KVRTestInput(QString name, QString uniqueID) : m_name(std::move(name)), m_uniqueID(std::move(uniqueID))
{
    Configuration defaults;
    defaults.mode = KVRDisplayMode::defaultDisplayMode();
    defaults.bufferFormat = k2vuy;
    m_configuration = defaults;
    // setSettingsDictionary and startCapture dereference m_selectedMode without a check, so it
    // gets a mode here and is later replaced only by modes already checked for null.
    m_selectedMode = defaults.mode;
    m_viewSettings = toSettings(defaults);
}

KVRTestInput::~KVRTestInput()
{
    // The capture thread uses this object's members, so it must be joined before they are
    // destroyed.
    stopCapture();
    if (m_settingsView)
        m_settingsView->deleteLater();
}

// --- Settings ---------------------------------------------------------------

KVRTestInput::Configuration KVRTestInput::parse(const QVariantMap &settings, const Configuration &previous)
{
    // Starting from the previous configuration makes each key optional: a missing or unacceptable
    // value leaves the old one in place.
    Configuration result = previous;
    if (settings.contains(kSourceKey))
        result.source = settings.value(kSourceKey).toString();
    const QString modeName = settings.value(kDisplayModeNameKey).toString();
    if (KVRDisplayMode::displayModesDictionary().contains(modeName))
        result.mode = KVRDisplayMode::displayModesDictionary().value(modeName);
    if (settings.contains(kAutoDetectInputFormatKey))
        result.autoDetect = settings.value(kAutoDetectInputFormatKey).toBool();
    if (const uint32_t format = bufferFormatFromText(settings.value(kBufferFormatKey).toString()))
        result.bufferFormat = format;
    bool ok = false;
    // A missing key or text that is no number clears ok. With 8 channels before, a value of 0 or
    // 17 leaves 8.
    const uint32_t channels = settings.value(kNumberOfChannelsKey).toUInt(&ok);
    if (ok && channels >= 1 && channels <= 16)
        result.channels = channels;
    const uint32_t bits = settings.value(kBitsPerChannelKey).toUInt(&ok);
    if (ok && (bits == 16 || bits == 32))
        result.bits = bits;
    return result;
}

// Writes the same keys that parse reads, so a map made here can be stored and passed back to
// setSettingsDictionary.
QVariantMap KVRTestInput::toSettings(const Configuration &configuration)
{
    return {
        {kSourceKey, configuration.source},
        {kDisplayModeNameKey, configuration.mode ? configuration.mode->name() : QString()},
        {kAutoDetectInputFormatKey, configuration.autoDetect},
        {kBufferFormatKey, platform::FourCC(configuration.bufferFormat).toString()},
        {kNumberOfChannelsKey, configuration.channels},
        {kBitsPerChannelKey, configuration.bits},
    };
}

KVRTestInput::Configuration KVRTestInput::configuration() const
{
    // Returns a copy, so callers work on a consistent set of values without holding the lock.
    std::lock_guard lock(m_settingsMutex);
    return m_configuration;
}

void KVRTestInput::setSettingsDictionary(const QVariantMap &settings)
{
    // The change is decided under the lock but announced after it is released, because an observer
    // that asks for selectedDisplayMode takes the same mutex.
    bool modeChanged = false;
    {
        std::lock_guard lock(m_settingsMutex);
        m_configuration = parse(settings, m_configuration);
        // The view's settings follow the applied ones, which discards values set through
        // setSettingsViewSettings and not applied.
        m_viewSettings = toSettings(m_configuration);
        // Not capturing, the selected format follows the settings; while
        // capturing it is the one coming in.
        modeChanged = !m_running.load() && m_configuration.mode && !sameMode(*m_configuration.mode, *m_selectedMode);
    }
    if (modeChanged) {
        willChange(kSelectedDisplayModeKey);
        {
            std::lock_guard lock(m_settingsMutex);
            m_selectedMode = m_configuration.mode;
        }
        didChange(kSelectedDisplayModeKey);
    }
}

QVariantMap KVRTestInput::settingsDictionary() const
{
    return toSettings(configuration());
}

QVariantMap KVRTestInput::settingsViewSettings() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_viewSettings;
}

void KVRTestInput::setSettingsViewSettings(const QVariantMap &settings)
{
    {
        std::lock_guard lock(m_settingsMutex);
        // Gaps are filled from the applied configuration, not from the view's earlier settings.
        // m_configuration itself stays as it is, so a capture does not see these values until they
        // come in through setSettingsDictionary.
        m_viewSettings = toSettings(parse(settings, m_configuration));
    }
    if (auto *view = qobject_cast<KVRTestInputSettingsView *>(m_settingsView.data()))
        view->showSettings(settingsViewSettings());
}

QVariantMap KVRTestInput::defaultSettings() const
{
    Configuration defaults;
    defaults.mode = KVRDisplayMode::defaultDisplayMode();
    defaults.bufferFormat = k2vuy;
    return toSettings(defaults);
}

QWidget *KVRTestInput::liveInputSettingsView()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!m_settingsView)
        m_settingsView = new KVRTestInputSettingsView(this);
    return m_settingsView;
}

QComboBox *KVRTestInput::liveInputDisplayModesPopupButton()
{
    // The cast holds because liveInputSettingsView creates the view as exactly this type.
    return static_cast<KVRTestInputSettingsView *>(liveInputSettingsView())->displayModesPopUpButton();
}

std::shared_ptr<const KVRDeviceDisplayMode> KVRTestInput::selectedDisplayMode() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_selectedMode;
}

QList<std::shared_ptr<const KVRDeviceDisplayMode>> KVRTestInput::availableDisplayModes() const
{
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> modes;
    for (const KVRDisplayMode::Ptr &mode : KVRDisplayMode::displayModesArray())
        modes.append(mode);
    return modes;
}

uint32_t KVRTestInput::bufferFormat() const
{
    return configuration().bufferFormat;
}

std::shared_ptr<const platform::FormatDescription> KVRTestInput::audioFormatDescription() const
{
    const Configuration c = configuration();
    return platform::FormatDescription::createAudio(audioDescription(c.channels, c.bits));
}

// Answers the two keys this class announces through willChange and didChange; the base class
// handles the rest.
QVariant KVRTestInput::valueForKey(const QString &key) const
{
    if (key == kIsRunningKey)
        return isRunning();
    if (key == kSelectedDisplayModeKey)
        return QVariant::fromValue(selectedDisplayMode());
    return KVRDeviceInput::valueForKey(key);
}

QVariantMap KVRTestInput::statistics() const
{
    // Both counters are updated under this lock, so a copy shows them from the same moment. They
    // stay readable after a capture ends, until the next one resets them.
    std::lock_guard lock(m_statisticsMutex);
    return m_statistics;
}

// --- Capture ------------------------------------------------------------------

void KVRTestInput::setDelegate(KVRDeviceInputDelegate *delegate)
{
    // On the capture thread this runs inside withDelegate, which already holds m_delegateMutex;
    // locking it again would deadlock.
    if (std::this_thread::get_id() == m_threadID.load()) {
        m_delegate.store(delegate); // from a delivery: that one is under way
        return;
    }
    // Waits for a delivery under way, so once this returns the old delegate gets no further call
    // and its owner may destroy it.
    std::lock_guard lock(m_delegateMutex);
    m_delegate.store(delegate);
}

// Holds the mutex for the whole call, which is what setDelegate relies on. Without a delegate the
// call is dropped.
template <typename Call>
void KVRTestInput::withDelegate(Call call)
{
    std::lock_guard lock(m_delegateMutex);
    if (KVRDeviceInputDelegate *delegate = m_delegate.load())
        call(delegate);
}

void KVRTestInput::setRunning(bool running)
{
    // Both the capture thread and stopCapture get here. Comparing and changing under one lock
    // announces each real change once and keeps the two notifications paired.
    std::lock_guard lock(m_runningMutex);
    if (m_running.load() == running)
        return;
    willChange(kIsRunningKey);
    m_running.store(running);
    didChange(kIsRunningKey);
}

bool KVRTestInput::startCapture()
{
    std::lock_guard control(m_controlMutex);
    // A joinable thread that is no longer running left its loop after a failure. It must be joined
    // before m_thread is assigned below, since assigning to a joinable std::thread terminates the
    // program.
    if (m_thread.joinable()) {
        if (m_running.load())
            return true;
        m_thread.join(); // a capture that ended by itself
    }
    Configuration c = configuration();
    KVRDisplayMode::Ptr mode = c.mode;
    bool announceFormat = false;
    if (c.autoDetect && !c.source.isEmpty()) {
        KVRTestInputSource::Probe probe;
        QString error;
        // A failed probe is not an error here: the configured mode stays in use.
        if (KVRTestInputSource::probe(c.source, &probe, &error)) {
            mode = KVRDisplayMode::displayModeWithWidth(probe.width, probe.width, probe.height, probe.framesPerSecond,
                                                        probe.interlaced);
        }
    }
    if (!mode) {
        withDelegate([this](KVRDeviceInputDelegate *delegate) {
            delegate->logMessage(QStringLiteral("%1 has no format to capture.").arg(m_name), 1, true);
        });
        return false;
    }
    {
        std::lock_guard lock(m_settingsMutex);
        // Only noted here; the capture thread announces the new format itself, so the delegate
        // hears of it before the first frame.
        announceFormat = !sameMode(*mode, *m_selectedMode);
    }
    KVRTestInputSource::Format format;
    format.width = mode->width();
    format.height = mode->height();
    format.frameDuration = mode->frameDuration();
    format.timeScale = mode->timeScale();
    format.pixelFormat = c.bufferFormat;
    format.channels = c.channels;
    format.bitsPerChannel = c.bits;
    QString error;
    m_source = KVRTestInputSource::open(c.source, format, &error);
    if (!m_source) {
        withDelegate([&](KVRDeviceInputDelegate *delegate) {
            delegate->logMessage(QStringLiteral("%1 cannot capture: %2").arg(m_name, error), 1, true);
        });
        return false;
    }
    {
        std::lock_guard lock(m_statisticsMutex);
        m_statistics = {{QStringLiteral("framesDelivered"), qint64(0)},
                        {QStringLiteral("skippedFrames"), qint64(0)},
                        {QStringLiteral("error"), QString()}};
    }
    {
        std::lock_guard lock(m_wakeMutex);
        // The last stopCapture left this true; unless cleared before the thread starts, the new
        // capture would end at its first wait.
        m_stop = false;
    }
    // Set before the thread exists: a capture that fails at once sets the flag to false, and
    // setting it to true afterwards would hide that.
    setRunning(true);
    m_thread = std::thread([this, mode, announceFormat] {
        // Stored before the first call to the delegate, so that setDelegate recognises a call made
        // from within a delivery.
        m_threadID.store(std::this_thread::get_id());
        pthread_setname_np(pthread_self(), "TestInput");
        capture(mode, announceFormat);
    });
    return true;
}

// Returns once the thread has ended, after any delivery under way. The caller must therefore not
// be the capture thread, nor hold a lock that the delegate needs to finish.
void KVRTestInput::stopCapture()
{
    std::lock_guard control(m_controlMutex);
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the thread's
        // check of m_stop and its sleep.
        std::lock_guard lock(m_wakeMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // The system may give an ended thread's ID to a new thread, which setDelegate would then
    // mistake for the capture thread.
    m_threadID.store(std::thread::id());
    // The thread reads from the source without a lock, so it is released only after the join.
    m_source.reset();
    setRunning(false);
}

void KVRTestInput::capture(std::shared_ptr<const KVRDisplayMode> mode, bool announceFormat)
{
    if (announceFormat) {
        withDelegate([&](KVRDeviceInputDelegate *delegate) { delegate->inputFormatWillChange(mode); });
        willChange(kSelectedDisplayModeKey);
        {
            std::lock_guard lock(m_settingsMutex);
            m_selectedMode = std::static_pointer_cast<const KVRDisplayMode>(mode);
        }
        didChange(kSelectedDisplayModeKey);
        withDelegate([](KVRDeviceInputDelegate *delegate) { delegate->inputFormatDidChange(); });
    }

    const Configuration c = configuration();
    const std::shared_ptr<const platform::FormatDescription> audioFormat =
        platform::FormatDescription::createAudio(audioDescription(c.channels, c.bits));
    const int32_t timeScale = int32_t(mode->timeScale());
    const int64_t frameDuration = mode->frameDuration();
    // The clock starts after the format change has been announced, so time the delegate spends on
    // that does not count as skipped frames.
    const KVRFrameClock clock(frameDuration, mode->timeScale(), SteadyClock::now());

    QString error;
    int64_t frame = 0;
    // The number of samples depends on the frame number because a period need not hold a whole
    // number: at 48 kHz and 30000/1001 frames per second it spans 1601.6.
    while (true) {
        // Frame n is read while its period runs, and delivered at its end.
        const int64_t sampleFrames = AudioCadence::samplesForFrame(frame, frameDuration, mode->timeScale());
        std::shared_ptr<platform::PixelBuffer> picture;
        QByteArray audio;
        if (!m_source->read(&picture, &audio, sampleFrames, &error))
            break;
        {
            std::unique_lock lock(m_wakeMutex);
            // True means stop was requested; stopCapture then clears the running flag itself. A
            // deadline already past returns at once, so a late frame goes out without delay.
            if (m_wake.wait_until(lock, clock.deadline(frame + 1), [this] { return m_stop; }))
                return;
        }
        const SteadyClock::time_point now = SteadyClock::now();

        platform::SampleBuffer::Timing timing;
        timing.duration = platform::MediaTime(frameDuration, timeScale);
        // Computed from the frame number, so no rounding error builds up: frame 30 at 1001/30000
        // lies at 30030/30000 = 1.001 s. Skipped frames show as a gap.
        timing.presentationTime = platform::MediaTime(frame * frameDuration, timeScale);
        const auto video = platform::SampleBuffer::createWithPixelBuffer(
            picture, platform::FormatDescription::createForImageBuffer(*picture), timing, &error);
        const auto sound = platform::SampleBuffer::createAudio(
            platform::BlockBuffer::fromByteArray(audio), audioFormat, sampleFrames,
            platform::MediaTime(AudioCadence::sampleOffsetForFrame(frame, frameDuration, mode->timeScale()),
                                int32_t(AudioCadence::kDefaultSampleRate)),
            {}, &error);
        if (!video || !sound)
            break;
        // Seconds of the steady clock, taken as the wait ended; not the time of day.
        const double systemTime = std::chrono::duration<double>(now.time_since_epoch()).count();
        const QVariant timecode = timecodeOfFrame(frame, *mode);
        withDelegate([&](KVRDeviceInputDelegate *delegate) {
            delegate->inputDidProduceVideoBuffer(video, sound, nullptr, timecode, systemTime);
        });

        // Slots that went by while this frame was read or delivered are
        // skipped: a card does not deliver them late.
        const int64_t next = std::max(frame + 1, clock.frameAtOrAfter(SteadyClock::now()) - 1);
        {
            std::lock_guard lock(m_statisticsMutex);
            m_statistics[QStringLiteral("framesDelivered")] =
                m_statistics.value(QStringLiteral("framesDelivered")).toLongLong() + 1;
            // With frame 10 and frameAtOrAfter returning 14, next is 13, and 13 - 10 - 1 = 2
            // frames, 11 and 12, count as skipped.
            m_statistics[QStringLiteral("skippedFrames")] =
                m_statistics.value(QStringLiteral("skippedFrames")).toLongLong() + (next - frame - 1);
        }
        // Timestamps, timecode and the sound's offset all derive from this number, so after a skip
        // picture and sound move forward together.
        frame = next;
    }
    // The source failed: capture ends here.
    {
        std::lock_guard lock(m_statisticsMutex);
        m_statistics[QStringLiteral("error")] = error;
    }
    withDelegate([&](KVRDeviceInputDelegate *delegate) {
        delegate->logMessage(QStringLiteral("%1 stopped capturing: %2").arg(m_name, error), 1, true);
    });
    // Comes last, so whoever sees the capture end finds the error already in the statistics. The
    // thread stays joinable until the next startCapture or stopCapture.
    setRunning(false);
}
