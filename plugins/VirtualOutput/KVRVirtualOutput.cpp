/*
 * Runs a playout without hardware: a thread made by startPlayback pulls pictures and audio from
 * the delegate, on a steady clock or on request, counts what came and passes it to a writer when
 * the sink is a file. The run works on a copy of the configuration taken at the start, while the
 * settings methods work on the shared one under its own mutex. Stopping sets a flag, joins the
 * thread and then finishes the writer, in that order. Step requests travel to the thread through
 * the wake mutex, and their records come back through the step mutex.
 */
#include "plugins/VirtualOutput/KVRVirtualOutput.h"

#include "KVRIOLib/Utilities/AudioCadence.h"
#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "platform/FourCC.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"
#include "plugins/VirtualOutput/KVRVirtualOutputSettingsView.h"
#include "plugins/common/KVRFrameClock.h"

#include <QCoreApplication>
#include <QThread>

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Kept as plain numbers so that they compare directly with the configuration's bufferFormat and
// with a picture's pixelFormat().value().
constexpr uint32_t k2vuy = platform::FourCC("2vuy").value();
constexpr uint32_t kBGRA = platform::FourCC("BGRA").value();
constexpr uint32_t kV210 = platform::FourCC("v210").value();

// Frames left out of the file after the first are said at most this often.
constexpr auto kLeftOutReportInterval = std::chrono::seconds(10);
// The longest a step waits for its frames.
constexpr auto kStepTimeout = std::chrono::seconds(30);

// Zero means "not one of the three formats"; parse takes it as "keep the format there was", so a
// missing key and an unknown text end the same way.
uint32_t bufferFormatFromText(const QString &text)
{
    const uint32_t code = platform::FourCC::fromString(text).value();
    return code == k2vuy || code == kBGRA || code == kV210 ? code : 0;
}

bool sameFormat(const KVRDeviceDisplayMode &a, const KVRDeviceDisplayMode &b)
{
    // Duration and time scale are compared as they stand, not as a ratio: 1/25 and 1000/25000 are
    // the same rate but count as different formats here.
    return a.width() == b.width() && a.height() == b.height() && a.frameDuration() == b.frameDuration()
        && a.timeScale() == b.timeScale() && a.fieldDominance() == b.fieldDominance();
}

// The catalogue entry that the given format is (same values; the same name
// first); none when the catalogue has no such format.
KVRDisplayMode::Ptr catalogueEntry(const KVRDeviceDisplayMode &mode)
{
    KVRDisplayMode::Ptr sameValues;
    for (const KVRDisplayMode::Ptr &entry : KVRDisplayMode::displayModesArray()) {
        if (!sameFormat(*entry, mode))
            continue;
        if (entry->name() == mode.name())
            return entry;
        // Holds the first entry with equal values in case no later one also has the name; a match
        // on both returns at once above.
        if (!sameValues)
            sameValues = entry;
    }
    return sameValues;
}

// What names the output's writer threads: "VOut" and the output's number.
QString threadTag(const QString &outputName)
{
    // The last word of the name counts if it is a number: "Output 12" gives "VOut12", "Output
    // 1234" gives "VOut123", and "Output A" gives plain "VOut". The cut to three digits keeps the
    // tag short, as Linux thread names hold at most 15 characters.
    const QString last = outputName.section(QLatin1Char(' '), -1);
    bool number = false;
    last.toInt(&number);
    return QStringLiteral("VOut") + (number ? last.left(3) : QString());
}

// Made to be merged over m_statistics: keys that are in both, such as "framesWritten" and
// "sinkError", take the writer's value, and the counters kept by pull stay as they are.
QVariantMap writerStatistics(const KVRVirtualOutputWriter::Statistics &written)
{
    return {
        {QStringLiteral("framesWritten"), qint64(written.framesWritten)},
        {QStringLiteral("framesQueued"), qint64(written.framesQueued)},
        {QStringLiteral("writeQueueFrames"), qint64(written.queueCapacity)},
        {QStringLiteral("videoCodec"), written.videoCodec},
        {QStringLiteral("videoCodecThreads"), written.videoCodecThreads},
        {QStringLiteral("encoderProcessorSeconds"), written.encoderProcessorSeconds},
        {QStringLiteral("conversionProcessorSeconds"), written.conversionProcessorSeconds},
        {QStringLiteral("sinkError"), written.lastError},
    };
}

} // namespace

KVRVirtualOutput::KVRVirtualOutput(QString name, QString uniqueID)
    : m_name(std::move(name)), m_uniqueID(std::move(uniqueID))
{
    Configuration defaults;
    defaults.sink = kSinkDiscard;
    defaults.bufferFormat = k2vuy;
    defaults.clock = kClockRealTime;
    defaults.mode = KVRDisplayMode::defaultDisplayMode();
    // Configuration and view settings start out equal, which is what a false m_dirty claims.
    m_configuration = defaults;
    m_viewSettings = toSettings(defaults);
}

KVRVirtualOutput::~KVRVirtualOutput()
{
    // Has to come before the members go: the output thread uses this object, and destroying a
    // std::thread that is still joinable ends the program.
    stopPlayback();
    // Deleted through the event loop, since the widget belongs to the main thread. The pointer is
    // a QPointer, so a view already destroyed elsewhere reads as null here.
    if (m_settingsView)
        m_settingsView->deleteLater();
}

// --- Settings ---------------------------------------------------------------

KVRVirtualOutput::Configuration KVRVirtualOutput::parse(const QVariantMap &settings, const Configuration &previous)
{
    // Starts from the previous values, so a map with a few keys changes just those, and a value
    // out of range leaves the earlier one in place. Texts for the URL, container and codecs are
    // taken unchecked, and an empty one replaces what was there.
    Configuration result = previous;
    if (settings.contains(kSinkKey)) {
        const QString sink = settings.value(kSinkKey).toString();
        if (sink == kSinkDiscard || sink == kSinkFile)
            result.sink = sink;
    }
    if (settings.contains(kURLKey))
        result.url = settings.value(kURLKey).toString();
    if (settings.contains(kContainerKey))
        result.container = settings.value(kContainerKey).toString();
    if (settings.contains(kVideoCodecKey))
        result.videoCodec = settings.value(kVideoCodecKey).toString();
    if (settings.contains(kAudioCodecKey))
        result.audioCodec = settings.value(kAudioCodecKey).toString();
    if (const uint32_t format = bufferFormatFromText(settings.value(kBufferFormatKey).toString()))
        result.bufferFormat = format;
    bool ok = false;
    // A missing key or a text that is no number clears ok, so these number settings need no
    // contains() test.
    const uint32_t channels = settings.value(kNumberOfChannelsKey).toUInt(&ok);
    if (ok && channels >= 1 && channels <= 16)
        result.channels = channels;
    const uint32_t bits = settings.value(kBitsPerChannelKey).toUInt(&ok);
    if (ok && (bits == 16 || bits == 24 || bits == 32))
        result.bits = bits;
    if (settings.contains(kClockKey)) {
        const QString clock = settings.value(kClockKey).toString();
        if (clock == kClockRealTime || clock == kClockStep)
            result.clock = clock;
    }
    const uint32_t bufferSize = settings.value(kVideoCardBufferSizeKey).toUInt(&ok);
    if (ok)
        result.videoCardBufferSize = bufferSize;
    if (settings.contains(kForce169Key))
        result.force169 = settings.value(kForce169Key).toBool();
    const QString modeName = settings.value(kDisplayModeNameKey).toString();
    // A name that the catalogue lacks keeps the previous mode, so a stored setting with an unknown
    // format does not leave the output without one.
    if (!modeName.isEmpty() && KVRDisplayMode::displayModesDictionary().contains(modeName))
        result.mode = KVRDisplayMode::displayModesDictionary().value(modeName);
    return result;
}

// The counterpart of parse. setViewSettings compares two maps made here, so a setting left out of
// this list would be lost from the view's values and could not make the output dirty. "dirty"
// itself is added by settingsDictionary.
QVariantMap KVRVirtualOutput::toSettings(const Configuration &configuration)
{
    return {
        {kSinkKey, configuration.sink},
        {kURLKey, configuration.url},
        {kContainerKey, configuration.container},
        {kVideoCodecKey, configuration.videoCodec},
        {kAudioCodecKey, configuration.audioCodec},
        {kBufferFormatKey, platform::FourCC(configuration.bufferFormat).toString()},
        {kNumberOfChannelsKey, configuration.channels},
        {kBitsPerChannelKey, configuration.bits},
        {kClockKey, configuration.clock},
        {kDisplayModeNameKey, configuration.mode ? configuration.mode->name() : QString()},
        {kVideoCardBufferSizeKey, configuration.videoCardBufferSize},
        {kForce169Key, configuration.force169},
    };
}

KVRVirtualOutput::Configuration KVRVirtualOutput::configuration() const
{
    // Returns a copy, so callers read a consistent set without holding the lock. The mutex is not
    // recursive: code that already holds m_settingsMutex must read m_configuration directly.
    std::lock_guard lock(m_settingsMutex);
    return m_configuration;
}

QVariantMap KVRVirtualOutput::settingsDictionary() const
{
    // The view's values: the preferences apply them by giving them back
    // (setSettingsDictionary), and store them.
    std::lock_guard lock(m_settingsMutex);
    QVariantMap settings = m_viewSettings;
    settings.insert(kDirtyKey, m_dirty);
    return settings;
}

void KVRVirtualOutput::setSettingsDictionary(const QVariantMap &settings)
{
    // A running output keeps what it started with; the player stops it
    // around a change.
    std::lock_guard lock(m_settingsMutex);
    // Parsed over the values in use, then written back to the view's map, so both hold the
    // accepted values and not the raw input.
    m_configuration = parse(settings, m_configuration);
    m_viewSettings = toSettings(m_configuration);
    m_dirty = false;
}

void KVRVirtualOutput::setViewSettings(const QVariantMap &settings)
{
    std::lock_guard lock(m_settingsMutex);
    // Passing the view's values through parse evens them out before the comparison: 20 channels is
    // out of range, falls back to the configured 2, and so does not make the output dirty.
    m_viewSettings = toSettings(parse(settings, m_configuration));
    m_dirty = m_viewSettings != toSettings(m_configuration);
}

QVariantMap KVRVirtualOutput::viewSettings() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_viewSettings;
}

void KVRVirtualOutput::revertDirtySettings()
{
    {
        // The inner scope releases the mutex before viewSettings() below locks it again; holding
        // it across that call would deadlock.
        std::lock_guard lock(m_settingsMutex);
        m_viewSettings = toSettings(m_configuration);
        m_dirty = false;
    }
    // The cast gives null when no view has been made yet, and then there is nothing to refresh.
    if (auto *view = qobject_cast<KVRVirtualOutputSettingsView *>(m_settingsView.data()))
        view->showSettings(viewSettings());
}

QWidget *KVRVirtualOutput::settingsView()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    if (!m_settingsView)
        m_settingsView = new KVRVirtualOutputSettingsView(this);
    return m_settingsView;
}

QString KVRVirtualOutput::settingsDescription() const
{
    const Configuration c = configuration();
    const QString sink = c.sink == kSinkFile ? QStringLiteral("to %1").arg(c.url) : QStringLiteral("discarding frames");
    return QStringLiteral("%1: %2, %3, %4 channels of %5 bits, %6, %7 clock")
        .arg(m_name, c.mode ? c.mode->name() : QStringLiteral("no format"), platform::FourCC(c.bufferFormat).toString())
        .arg(c.channels)
        .arg(c.bits)
        .arg(sink, c.clock);
}

QList<std::shared_ptr<const KVRDeviceDisplayMode>> KVRVirtualOutput::availableDisplayModes() const
{
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> modes;
    for (const KVRDisplayMode::Ptr &mode : KVRDisplayMode::displayModesArray())
        modes.append(mode);
    return modes;
}

std::shared_ptr<const KVRDeviceDisplayMode> KVRVirtualOutput::selectedDisplayMode() const
{
    return configuration().mode;
}

void KVRVirtualOutput::setSelectedDisplayMode(const std::shared_ptr<const KVRDeviceDisplayMode> &mode)
{
    if (!mode)
        return;
    // The configuration holds catalogue entries, so the caller's mode is swapped for its equal
    // there; a format without one is ignored and the selection stays.
    const KVRDisplayMode::Ptr entry = catalogueEntry(*mode);
    if (!entry)
        return;
    std::lock_guard lock(m_settingsMutex);
    m_configuration.mode = entry;
    // Just this key is replaced, so other edits in the view that are not applied yet survive.
    m_viewSettings.insert(kDisplayModeNameKey, entry->name());
}

uint32_t KVRVirtualOutput::bufferFormat() const
{
    return configuration().bufferFormat;
}

platform::AudioStreamBasicDescription KVRVirtualOutput::audioStreamBasicDescription() const
{
    const Configuration c = configuration();
    platform::AudioStreamBasicDescription description;
    description.sampleRate = double(AudioCadence::kDefaultSampleRate);
    description.formatID = platform::kAudioFormatLinearPCM.value();
    description.formatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    // One sample of every channel, without padding: 2 channels of 16 bits make 4 bytes, 2 channels
    // of 24 bits make 6. pull uses the same arithmetic to size its copy, so the two must change
    // together.
    description.bytesPerFrame = c.channels * (c.bits / 8);
    description.bytesPerPacket = description.bytesPerFrame;
    description.framesPerPacket = 1;
    description.channelsPerFrame = c.channels;
    description.bitsPerChannel = c.bits;
    return description;
}

uint32_t KVRVirtualOutput::numberOfChannels() const
{
    return configuration().channels;
}

uint32_t KVRVirtualOutput::bitsPerChannel() const
{
    return configuration().bits;
}

uint32_t KVRVirtualOutput::videoCardBufferSize() const
{
    return configuration().videoCardBufferSize;
}

bool KVRVirtualOutput::force169() const
{
    return configuration().force169;
}

bool KVRVirtualOutput::usesARGBBufferFormat() const
{
    return configuration().bufferFormat == kBGRA;
}

bool KVRVirtualOutput::setKeyingMode(int32_t mode, QString *error)
{
    // Turning keying off succeeds because it is the state the output is in; other modes are
    // refused with a reason.
    if (mode == KVRKeyingModeNone)
        return true;
    if (error)
        *error = QStringLiteral("%1 does not key.").arg(m_name);
    return false;
}

// --- Running ------------------------------------------------------------------

void KVRVirtualOutput::setDelegate(KVRDeviceOutputDelegate *delegate)
{
    // Stored before the wait: a pull that takes m_pullMutex afterwards loads the new pointer, so
    // once the wait is over no pull asks the old delegate for a frame.
    m_delegate.store(delegate);
    // Wait for a pull under way, unless this is that pull.
    if (std::this_thread::get_id() != m_threadID.load()) {
        // Taken and released at once, just to let a pull finish. A delegate that calls setDelegate
        // from inside copyNextPixelBuffer is on the thread that holds this mutex already and would
        // block on itself, hence the thread test.
        std::lock_guard wait(m_pullMutex);
    }
}

void KVRVirtualOutput::log(const QString &message, int32_t level, bool show)
{
    if (KVRDeviceOutputDelegate *delegate = m_delegate.load())
        delegate->logMessage(message, level, show);
}

bool KVRVirtualOutput::startPlayback(QString *error)
{
    std::lock_guard control(m_controlMutex);
    // Starting twice is no error: the run under way goes on with the configuration it has.
    if (m_running.load())
        return true;
    // One snapshot serves the checks, the writer and the thread, so a settings change during the
    // start cannot mix two configurations.
    const Configuration c = configuration();
    if (!c.mode || c.mode->width() <= 0 || c.mode->height() <= 0 || c.mode->frameDuration() <= 0
        || c.mode->timeScale() <= 0) {
        if (error)
            *error = QStringLiteral("%1 has no usable format.").arg(m_name);
        return false;
    }
    // Stays null for the "discard" sink, and pull then skips the copy of the audio unless it
    // records a step.
    std::shared_ptr<KVRVirtualOutputWriter> writer;
    if (c.sink == kSinkFile) {
        KVRVirtualOutputSink::Format format;
        format.width = c.mode->width();
        format.height = c.mode->height();
        format.frameDuration = c.mode->frameDuration();
        format.timeScale = c.mode->timeScale();
        format.fieldDominance = c.mode->fieldDominance();
        format.pixelFormat = c.bufferFormat;
        format.channels = c.channels;
        format.bitsPerChannel = c.bits;
        QString writerError;
        writer = KVRVirtualOutputWriter::start(threadTag(m_name), c.url, format, c.container, c.videoCodec,
                                               c.audioCodec, &writerError);
        // Fails before any state of the run is touched, so statistics of the previous run remain
        // and the output stays stopped.
        if (!writer) {
            if (error)
                *error = writerError;
            return false;
        }
    }
    {
        std::lock_guard lock(m_statisticsMutex);
        // The whole map is replaced, which also drops codec names and times merged in from an
        // earlier run's writer. The zeros make the counters present before the first pull.
        m_statistics = {
            {QStringLiteral("framesPulled"), qint64(0)},     {QStringLiteral("picturesReceived"), qint64(0)},
            {QStringLiteral("missingPictures"), qint64(0)},  {QStringLiteral("wrongPictures"), qint64(0)},
            {QStringLiteral("latePulls"), qint64(0)},        {QStringLiteral("skippedFrames"), qint64(0)},
            {QStringLiteral("audioSampleFrames"), qint64(0)}, {QStringLiteral("framesWritten"), qint64(0)},
            {QStringLiteral("sinkDroppedFrames"), qint64(0)}, {QStringLiteral("sinkError"), QString()},
        };
        m_reportedWrongPicture = false;
        m_transferNanoseconds = 0;
        m_transferCount = 0;
        m_writer = writer;
    }
    {
        std::lock_guard lock(m_stepMutex);
        m_stepRecords.clear();
        m_stepsDone = 0;
    }
    {
        std::lock_guard lock(m_wakeMutex);
        // Still true from the last stop; left so, the new thread would leave its loop at the first
        // wait.
        m_stop = false;
        m_stepsRequested = 0;
    }
    m_leftOutReported = 0;
    m_leftOutReportedAt = {};
    m_reportedSinkError = false;
    m_leftOutSinceRatio.store(0);
    // Both flags are set before the thread exists, so a stepFrames call that sees the output
    // running also sees which clock it runs on.
    m_runningInSteps.store(c.clock == kClockStep);
    m_running.store(true);
    // The configuration and the writer are captured by value: the thread keeps its own share of
    // both, whatever happens to the members meanwhile.
    m_thread = std::thread([this, c, writer] {
        // Stored by the thread itself, so it is in place before the first pull and setDelegate can
        // recognise a call made from within one.
        m_threadID.store(std::this_thread::get_id());
        pthread_setname_np(pthread_self(), "VirtualOutput");
        if (c.clock == kClockStep)
            runStep(c, writer);
        else
            runRealTime(c, writer);
    });
    return true;
}

void KVRVirtualOutput::stopPlayback()
{
    // Held until the end, so a start from another thread waits until this run is fully wound up.
    // The join below also means that the output's own thread must not call this.
    std::lock_guard control(m_controlMutex);
    if (!m_running.load())
        return;
    {
        std::lock_guard lock(m_wakeMutex);
        // Set under the mutex so that the change cannot fall between the thread's test of the flag
        // and its going to sleep, where the notify would be missed.
        m_stop = true;
    }
    m_wake.notify_all();
    // A step waiting for room in the writer must see the stop too; in real
    // time the last pull still hands its frame over.
    const std::shared_ptr<KVRVirtualOutputWriter> writer = this->writer();
    if (writer && m_runningInSteps.load())
        writer->stopTaking();
    if (m_thread.joinable())
        m_thread.join();
    // Cleared so that a later thread which gets the same id again is not taken for the output's.
    m_threadID.store(std::thread::id());
    m_recordedPictures.clear(); // the output thread's, and it has ended
    if (writer) {
        // Every frame it took is written; the file is complete after this.
        writer->finish(nullptr);
        const Configuration c = configuration();
        // Said while a delegate is still there to hear it (a player's
        // engine takes its delegate away first).
        reportLeftOutFrames(c, true);
        // The final numbers are merged into m_statistics before the writer is let go, so
        // statistics() goes on answering them after the stop.
        const KVRVirtualOutputWriter::Statistics written = writer->statistics();
        std::lock_guard lock(m_statisticsMutex);
        m_statistics.insert(writerStatistics(written));
        m_writer.reset();
    }
    m_running.store(false);
    {
        // m_running is already false here. Taking this mutex before the notify means that a
        // stepFrames call either sees the flag or is already asleep and gets woken; with the
        // records cleared it then reports too few frames.
        std::lock_guard lock(m_stepMutex);
        m_stepRecords.clear();
    }
    m_stepChanged.notify_all();
}

// Hands out a share under the lock, so a caller can go on using the writer even if stopPlayback
// drops m_writer meanwhile. Not to be called with m_statisticsMutex held.
std::shared_ptr<KVRVirtualOutputWriter> KVRVirtualOutput::writer() const
{
    std::lock_guard lock(m_statisticsMutex);
    return m_writer;
}

void KVRVirtualOutput::runRealTime(const Configuration &c, const std::shared_ptr<KVRVirtualOutputWriter> &writer)
{
    const KVRFrameClock clock(c.mode->frameDuration(), c.mode->timeScale(), SteadyClock::now());
    int64_t frame = 0;
    std::unique_lock lock(m_wakeMutex);
    while (true) {
        const SteadyClock::time_point deadline = clock.deadline(frame);
        // The predicate is tested before sleeping too, so a stop asked for during a pull is seen
        // here even when the next deadline has already passed. False means that the deadline came
        // without a stop.
        if (m_wake.wait_until(lock, deadline, [this] { return m_stop; }))
            break;
        // The pull runs unlocked; otherwise stopPlayback could not set the flag until the delegate
        // had answered.
        lock.unlock();
        const SteadyClock::time_point now = SteadyClock::now();
        const int64_t due = clock.frameAtOrAfter(now);
        // Woken after later deadlines too: those slots are gone; play the
        // latest one that has come.
        if (due - 1 > frame) {
            std::lock_guard statistics(m_statisticsMutex);
            m_statistics[QStringLiteral("skippedFrames")] =
                m_statistics.value(QStringLiteral("skippedFrames")).toLongLong() + (due - 1 - frame);
            frame = due - 1;
        }
        // The frame's slot ends where the next one starts, which is the limit for a late answer.
        pull(c, writer.get(), frame, false, clock.deadline(frame + 1));
        ++frame;
        lock.lock();
    }
}

void KVRVirtualOutput::runStep(const Configuration &c, const std::shared_ptr<KVRVirtualOutputWriter> &writer)
{
    int64_t frame = 0;
    std::unique_lock lock(m_wakeMutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stop || m_stepsRequested > 0; });
        // A stop wins over steps still requested; those are dropped, and startPlayback sets the
        // count back to zero.
        if (m_stop)
            break;
        --m_stepsRequested;
        lock.unlock();
        // With the furthest time point as the limit, no step can count as late.
        pull(c, writer.get(), frame++, true, SteadyClock::time_point::max());
        lock.lock();
    }
}

void KVRVirtualOutput::pull(const Configuration &c, KVRVirtualOutputWriter *writer, int64_t frame, bool record,
                            SteadyClock::time_point nextDeadline)
{
    const auto started = SteadyClock::now();
    // Asked for by frame number and not as a fixed count, since a frame period need not hold a
    // whole number of samples. Skipped slots move the number on as well.
    const uint64_t sampleFrames =
        uint64_t(AudioCadence::samplesForOutputFrame(frame, c.mode->frameDuration(), c.mode->timeScale()));
    const std::size_t audioBytes = std::size_t(sampleFrames) * c.channels * (c.bits / 8);
    // Without a record or a writer nobody reads the samples, so the copy is saved; they are still
    // asked for and counted.
    const bool keep = record || writer;

    std::shared_ptr<platform::PixelBuffer> picture;
    std::shared_ptr<platform::SampleBuffer> captions;
    QByteArray audio;
    {
        // Covers loading the pointer as well as the call, which is what lets setDelegate wait for
        // the old delegate to be done.
        std::lock_guard pulling(m_pullMutex);
        if (KVRDeviceOutputDelegate *delegate = m_delegate.load()) {
            const void *samples = nullptr;
            delegate->copyNextPixelBuffer(&picture, &samples, sampleFrames, &captions, false);
            // The samples are the delegate's until its next call: copy them now.
            if (samples && keep)
                audio = QByteArray(static_cast<const char *>(samples), qsizetype(audioBytes));
        }
    }
    const auto answered = SteadyClock::now();

    // False when there is no picture at all: that counts as missing, not as wrong.
    const bool wrong = picture
        && (picture->pixelFormat().value() != c.bufferFormat || picture->width() != c.mode->width()
            || picture->height() != c.mode->height());
    bool reportWrong = false;
    {
        std::lock_guard lock(m_statisticsMutex);
        // Must run with m_statisticsMutex held, as it reads and writes the shared map.
        auto add = [this](const char *key, qint64 amount) {
            const QString name = QLatin1String(key);
            m_statistics[name] = m_statistics.value(name).toLongLong() + amount;
        };
        add("framesPulled", 1);
        add(picture ? "picturesReceived" : "missingPictures", 1);
        add("audioSampleFrames", qint64(sampleFrames));
        if (answered > nextDeadline)
            add("latePulls", 1);
        if (wrong) {
            add("wrongPictures", 1);
            // exchange answers the old value, so the first wrong picture of a run is reported and
            // later ones are just counted.
            reportWrong = !std::exchange(m_reportedWrongPicture, true);
        }
        m_transferNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(answered - started).count();
        ++m_transferCount;
    }
    // Logged after the lock is released: the message goes to the delegate, and one that asked for
    // statistics() in reply would otherwise block.
    if (reportWrong) {
        log(QStringLiteral("%1: a picture in %2 %3 x %4 came for %5 %6 x %7; the last good picture is shown instead.")
                .arg(m_name, picture->pixelFormat().toString())
                .arg(picture->width())
                .arg(picture->height())
                .arg(platform::FourCC(c.bufferFormat).toString())
                .arg(c.mode->width())
                .arg(c.mode->height()),
            1, false);
    }

    if (record) {
        // The record is made before the writer's part below, which moves the picture and the audio
        // away.
        QVariantMap entry{
            {QStringLiteral("frame"), qint64(frame)},
            {QStringLiteral("numberOfSamples"), quint64(sampleFrames)},
            {QStringLiteral("hasPicture"), bool(picture)},
            {QStringLiteral("audio"), audio},
            {QStringLiteral("hasClosedCaption"), bool(captions)},
        };
        if (picture) {
            entry.insert(QStringLiteral("pixelFormat"), picture->pixelFormat().toString());
            entry.insert(QStringLiteral("width"), picture->width());
            entry.insert(QStringLiteral("height"), picture->height());
            entry.insert(QStringLiteral("bytesPerRow"), quint64(picture->bytesPerRow()));
            entry.insert(QStringLiteral("picture"), recordedPicture(*picture));
        }
        std::lock_guard lock(m_stepMutex);
        m_stepRecords.append(entry);
    }

    if (writer) {
        // Step mode waits for room: every frame is written (but for one a
        // stop cuts short). In real time every frame pulled is written or
        // counted out of the file.
        KVRVirtualOutputWriter::Job job{wrong ? nullptr : std::move(picture), std::move(audio), sampleFrames};
        if (record) {
            writer->put(std::move(job));
        } else if (writer->offer(std::move(job)) != KVRVirtualOutputWriter::Offer::Taken) {
            m_leftOutSinceRatio.fetch_add(1);
            std::lock_guard lock(m_statisticsMutex);
            m_statistics[QStringLiteral("sinkDroppedFrames")] =
                m_statistics.value(QStringLiteral("sinkDroppedFrames")).toLongLong() + 1;
        }
        reportLeftOutFrames(c, false);
        QString error;
        // The error is taken from the writer even when one has been reported before; just the
        // first of a run is shown.
        if (writer->takeNewError(&error) && !std::exchange(m_reportedSinkError, true))
            log(QStringLiteral("%1: %2").arg(m_name, error), 0, true);
    }
    if (record) {
        {
            std::lock_guard lock(m_stepMutex);
            // Counted after the record is stored and the job handed over, so when stepFrames sees
            // the count, the record is there and waitUntilDone covers the frame.
            ++m_stepsDone;
        }
        m_stepChanged.notify_all();
    }
}

// A copy into fresh memory faults in each of its pages, and on some virtual
// machines that costs more than rendering the frame (a 1080 '2vuy' picture
// is a thousand pages): a step's picture goes into a copy of an earlier
// step that its reader has let go of, so stepping frame after frame touches
// the same pages.
QByteArray KVRVirtualOutput::recordedPicture(const platform::PixelBuffer &picture)
{
    const auto size = qsizetype(picture.bytesPerRow() * std::size_t(picture.height()));
    const auto *data = reinterpret_cast<const char *>(picture.baseAddress());
    for (QByteArray &kept : m_recordedPictures) {
        // Detached: only the pool holds it, and no reader can take it
        // again but through this thread.
        if (kept.isDetached() && kept.size() == size) {
            // With no other holder, data() gives the existing memory without a copy. Returning the
            // array then shares it, which marks it as taken until the reader drops it.
            std::memcpy(kept.data(), data, std::size_t(size));
            return kept;
        }
    }
    QByteArray copy(data, size);
    // The pool's own share keeps the memory alive for later steps. When the pool is full and no
    // free entry of another size is found, the copy simply goes to the reader without being kept.
    if (m_recordedPictures.size() < kRecordedPicturePool) {
        m_recordedPictures.push_back(copy);
    } else {
        // A picture of another size keeps its place no longer.
        for (QByteArray &kept : m_recordedPictures) {
            if (kept.isDetached() && kept.size() != size) {
                kept = copy;
                break;
            }
        }
    }
    return copy;
}

void KVRVirtualOutput::reportLeftOutFrames(const Configuration &c, bool evenIfRecent)
{
    int64_t leftOut = 0;
    {
        std::lock_guard lock(m_statisticsMutex);
        leftOut = m_statistics.value(QStringLiteral("sinkDroppedFrames")).toLongLong();
    }
    // pull comes here for every frame it gives to a writer, so the usual case, nothing new left
    // out, ends early.
    if (leftOut == m_leftOutReported)
        return;
    // The first frame left out is said at once; more, at most every
    // kLeftOutReportInterval, so that a machine that stays too slow does not
    // fill the log window.
    const auto now = SteadyClock::now();
    // With one frame reported at 0 s and 40 more lost by 4 s, nothing is said until a call at 10 s
    // or later, which gives the total. stopPlayback passes true so that the last total is not held
    // back.
    if (!evenIfRecent && m_leftOutReported > 0 && now - m_leftOutReportedAt < kLeftOutReportInterval)
        return;
    m_leftOutReported = leftOut;
    m_leftOutReportedAt = now;
    log(QStringLiteral("%1: writing to %2 is slower than real time; %3 %4 been left out of it so far.")
            .arg(m_name, c.url)
            .arg(leftOut)
            .arg(leftOut == 1 ? QStringLiteral("frame has") : QStringLiteral("frames have")),
        1, true);
}

QVariantList KVRVirtualOutput::stepFrames(int count, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return QVariantList();
    };
    if (!m_running.load() || !m_runningInSteps.load())
        return fail(QStringLiteral("%1 is not running in step mode.").arg(m_name));
    // Nothing asked for gives an empty list without an error text.
    if (count <= 0)
        return {};
    int64_t target = 0;
    {
        std::lock_guard lock(m_stepMutex);
        // Read before the request goes out: with 5 steps done and 3 asked for the target is 8.
        // Read afterwards, it could already include some of the new steps and would then not be
        // reached.
        target = m_stepsDone + count;
    }
    {
        std::lock_guard lock(m_wakeMutex);
        m_stepsRequested += count;
    }
    m_wake.notify_all();
    // One deadline for both waits, so pulling and writing together have the 30 s.
    const auto deadline = SteadyClock::now() + kStepTimeout;
    // Pulled, and (with a file) written: the writer has done every frame it
    // took.
    bool done = false;
    QVariantList records;
    {
        std::unique_lock lock(m_stepMutex);
        // A stop also ends this wait, and done is then true; the count of records below tells that
        // case apart.
        done = m_stepChanged.wait_until(lock, deadline, [&] { return !m_running.load() || m_stepsDone >= target; });
    }
    if (done) {
        if (const std::shared_ptr<KVRVirtualOutputWriter> writer = this->writer())
            done = writer->waitUntilDone(deadline);
    }
    {
        std::lock_guard lock(m_stepMutex);
        // Taken on failure too, so the records gathered so far do not turn up in the next call's
        // answer.
        records = std::exchange(m_stepRecords, {});
    }
    if (!done)
        log(QStringLiteral("%1: %2 frames were asked for and did not come within 30 s.").arg(m_name).arg(count), 1,
            false);
    if (!done || records.size() < count)
        return fail(QStringLiteral("%1 handed back %2 of %3 frames.").arg(m_name).arg(records.size()).arg(count));
    return records;
}

QVariantMap KVRVirtualOutput::statistics() const
{
    std::lock_guard lock(m_statisticsMutex);
    QVariantMap statistics = m_statistics;
    // While the output runs, the writer's live numbers cover the stored ones; after a stop they
    // are in m_statistics already.
    if (m_writer)
        statistics.insert(writerStatistics(m_writer->statistics()));
    return statistics;
}

double KVRVirtualOutput::transferPerformanceRatio()
{
    const Configuration c = configuration();
    // Fetched before the lock below, because writer() takes the same mutex.
    const std::shared_ptr<KVRVirtualOutputWriter> writer = this->writer();
    const double writerLoad = writer ? writer->load() : 0.0;
    // Reading clears the count, as the sums below are cleared, so each call covers the time since
    // the one before and two readers would share the figures between them.
    const bool leftOut = m_leftOutSinceRatio.exchange(0) > 0;
    std::lock_guard lock(m_statisticsMutex);
    // No pull since the last call, or no period to divide by: the writer's side alone decides.
    if (m_transferCount == 0 || !c.mode || c.mode->timeScale() <= 0 || c.mode->frameDuration() <= 0)
        return leftOut ? 1.0 : writerLoad;
    const double period = double(c.mode->frameDuration()) / double(c.mode->timeScale());
    // Average share of the frame period spent waiting for the delegate: 25 pulls at 1/25 s that
    // took 0.5 s together give 0.5 / (0.04 x 25) = 0.5.
    const double ratio = (double(m_transferNanoseconds) / 1e9) / (period * double(m_transferCount));
    m_transferNanoseconds = 0;
    m_transferCount = 0;
    // The worst of the three counts, so a quick delegate does not hide a slow writer.
    return std::max({ratio, writerLoad, leftOut ? 1.0 : 0.0});
}
