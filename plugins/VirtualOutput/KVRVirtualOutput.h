#pragma once

#include "KVRIOLib/devices/KVRDevice.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "plugins/VirtualOutput/KVRVirtualOutputWriter.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>


namespace platform {
class PixelBuffer;
}

// An output without hardware: it offers every format of the catalogue in
// '2vuy', 'BGRA' or 'v210', pulls one frame per frame period from its
// delegate on a thread of its own, and hands each frame with its audio to the
// sink its settings choose: nothing ("discard"), or a file or URL written
// through libavformat ("file"; see KVRVirtualOutputSink).
//
// Clock. "realtime" (the default): frame n is pulled at start + n periods of
// the steady clock, each deadline computed from the start, so the rate does
// not drift. A pull whose answer comes after the next frame's deadline is
// late; slots missed entirely are skipped (a card would repeat a picture
// there) and counted. "step": nothing is pulled until stepFrames asks for N
// frames, which are then pulled one after another on the output's thread and
// handed back, for tests and for rendering faster or slower than real time.
//
// Writing never holds up the clock: frames go to a writer
// (KVRVirtualOutputWriter) that converts and encodes them on threads of its
// own behind a queue of three seconds. In real time a frame that finds the
// writer's queue full is left out of the file: counted, and said to the
// operator (shown, as a warning) at once and then at most every ten seconds
// while more are left out, with the number so far; the output's transfer
// ratio (its meter) then reads 1. In step mode the pull waits for room.
//
// Settings (settingsDictionary): "sink" ("discard" or "file"), "url",
// "container", "videoCodec", "audioCodec" (empty: chosen by the sink),
// "bufferFormat" ("2vuy", "BGRA", "v210"), "numberOfChannels" (1 to 16),
// "bitsPerChannel" (16, 24, 32), "clock" ("realtime", "step"),
// "displayModeName", "videoCardBufferSize", "force169", and "dirty". The
// dictionary answers the values of the settings view (equal to those in use
// unless "dirty"); giving it back applies them.
//
// Threads: as KVRDeviceOutput says; statistics may be read from any thread.
class KVRVirtualOutput : public KVRDeviceOutput
{
public:
    static inline const QString kSinkKey = QStringLiteral("sink");
    static inline const QString kURLKey = QStringLiteral("url");
    static inline const QString kContainerKey = QStringLiteral("container");
    static inline const QString kVideoCodecKey = QStringLiteral("videoCodec");
    static inline const QString kAudioCodecKey = QStringLiteral("audioCodec");
    static inline const QString kBufferFormatKey = QStringLiteral("bufferFormat");
    static inline const QString kNumberOfChannelsKey = QStringLiteral("numberOfChannels");
    static inline const QString kBitsPerChannelKey = QStringLiteral("bitsPerChannel");
    static inline const QString kClockKey = QStringLiteral("clock");
    static inline const QString kDisplayModeNameKey = QStringLiteral("displayModeName");
    static inline const QString kVideoCardBufferSizeKey = QStringLiteral("videoCardBufferSize");
    static inline const QString kForce169Key = QStringLiteral("force169");
    static inline const QString kDirtyKey = QStringLiteral("dirty");
    static inline const QString kSinkDiscard = QStringLiteral("discard");
    static inline const QString kSinkFile = QStringLiteral("file");
    static inline const QString kClockRealTime = QStringLiteral("realtime");
    static inline const QString kClockStep = QStringLiteral("step");

    KVRVirtualOutput(QString name, QString uniqueID);
    // Stops the output first.
    ~KVRVirtualOutput() override;

    QString name() const override { return m_name; }
    QString uniqueID() const override { return m_uniqueID; }
    int32_t deviceType() const override { return KVRDeviceTypeVNTV; }

    bool isRunning() const override { return m_running.load(); }
    bool startPlayback(QString *error) override;
    void stopPlayback() override;
    void setDelegate(KVRDeviceOutputDelegate *delegate) override;

    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override;
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override;
    void setSelectedDisplayMode(const std::shared_ptr<const KVRDeviceDisplayMode> &mode) override;

    uint32_t bufferFormat() const override;
    platform::AudioStreamBasicDescription audioStreamBasicDescription() const override;
    uint32_t numberOfChannels() const override;
    uint32_t bitsPerChannel() const override;
    uint32_t videoCardBufferSize() const override;
    bool force169() const override;

    int32_t keyingMode() const override { return KVRKeyingModeNone; }
    bool setKeyingMode(int32_t mode, QString *error) override;
    bool supportsARGB() const override { return true; }
    bool supportsInternalKeying() const override { return false; }
    bool supportsExternalKeying() const override { return false; }
    bool usesARGBBufferFormat() const override;

    QVariantMap settingsDictionary() const override;
    void setSettingsDictionary(const QVariantMap &settings) override;
    QWidget *settingsView() override;
    QString settingsDescription() const override;
    void revertDirtySettings() override;
    bool isBusy() const override { return false; }

    uint32_t defaultKeyModeAudioSource() const override { return 0; }
    bool supportsAudioRoutingDuringKey() const override { return false; }
    void setKeyModeAudioSource(uint32_t source) override { m_keyModeAudioSource.store(source); }

    double transferPerformanceRatio() override;
    // No while running on the "step" clock.
    bool isRealTimeClock() const override { return !m_runningInSteps.load(); }

    // What the output has received since it last started: "framesPulled",
    // "picturesReceived", "missingPictures" (pulls answered without a
    // picture), "wrongPictures" (in another format or size), "latePulls",
    // "skippedFrames", "audioSampleFrames"; and writing to a file:
    // "framesWritten", "sinkDroppedFrames" (left out: the writer was full),
    // "framesQueued" (taken, not yet encoded), "writeQueueFrames" (what the
    // writer's queue holds), "videoCodec" and "videoCodecThreads",
    // "encoderProcessorSeconds" and "conversionProcessorSeconds" (the
    // writer's threads, known once the output has stopped), "sinkError"
    // (the last error of the sink, or empty).
    QVariantMap statistics() const;

    // Transfer time of the pulls against the frame period, or the writer's
    // load when that is more; at least 1 when frames were left out of the
    // file since the last call. Any thread.
    // In step mode, while running: pulls exactly `count` frames on the
    // output's thread, waits until the sink has them, and hands each back as
    // {"frame", "numberOfSamples", "hasPicture", "pixelFormat" (text),
    // "width", "height", "bytesPerRow", "picture" (its bytes, one plane),
    // "audio" (its bytes), "hasClosedCaption"}. Empty, with the reason in
    // *error, when the output is not running in step mode or the frames do not
    // come within 30 s. Not from the output's own thread.
    QVariantList stepFrames(int count, QString *error);

    // Called by the settings view (main thread): the view's settings, which
    // make the output dirty until applied with setSettingsDictionary.
    void setViewSettings(const QVariantMap &settings);
    QVariantMap viewSettings() const;

private:
    // The parsed settings the output runs with.
    struct Configuration
    {
        QString sink;
        QString url;
        QString container;
        QString videoCodec;
        QString audioCodec;
        uint32_t bufferFormat = 0;
        uint32_t channels = 2;
        uint32_t bits = 16;
        QString clock;
        uint32_t videoCardBufferSize = 0;
        bool force169 = false;
        KVRDisplayMode::Ptr mode;
    };
    static Configuration parse(const QVariantMap &settings, const Configuration &previous);
    static QVariantMap toSettings(const Configuration &configuration);
    Configuration configuration() const;

    // Output thread.
    void runRealTime(const Configuration &configuration, const std::shared_ptr<KVRVirtualOutputWriter> &writer);
    void runStep(const Configuration &configuration, const std::shared_ptr<KVRVirtualOutputWriter> &writer);
    void pull(const Configuration &configuration, KVRVirtualOutputWriter *writer, int64_t frame, bool record,
              std::chrono::steady_clock::time_point nextDeadline);
    void reportLeftOutFrames(const Configuration &configuration, bool evenIfRecent);
    QByteArray recordedPicture(const platform::PixelBuffer &picture);
    void log(const QString &message, int32_t level, bool show);
    std::shared_ptr<KVRVirtualOutputWriter> writer() const;

    const QString m_name;
    const QString m_uniqueID;

    mutable std::mutex m_settingsMutex; // guards the three below
    Configuration m_configuration;
    QVariantMap m_viewSettings;
    bool m_dirty = false;

    // Start and stop, one at a time.
    std::mutex m_controlMutex;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadID{};
    // What stepFrames needs of the running configuration.
    std::atomic<bool> m_runningInSteps{false};

    // The delegate; a pull holds m_pullMutex while it calls it.
    std::atomic<KVRDeviceOutputDelegate *> m_delegate{nullptr};
    std::mutex m_pullMutex;

    // Wakes the output thread: stop, step requests.
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    int m_stepsRequested = 0;

    // The writer while running with sink "file"; set and cleared under
    // m_statisticsMutex, used by the output's thread through its own copy.
    std::shared_ptr<KVRVirtualOutputWriter> m_writer;

    // Step results.
    std::mutex m_stepMutex;
    std::condition_variable m_stepChanged;
    QVariantList m_stepRecords;
    int64_t m_stepsDone = 0;
    // The pictures' copies of the last steps, output thread only: a copy
    // goes into one that no reader holds any more.
    static constexpr std::size_t kRecordedPicturePool = 4;
    std::vector<QByteArray> m_recordedPictures;

    // What was said to the operator about the file (output thread;
    // stopPlayback once it has ended): frames left out, when, and whether
    // the sink's failure was said.
    int64_t m_leftOutReported = 0;
    std::chrono::steady_clock::time_point m_leftOutReportedAt{};
    bool m_reportedSinkError = false;
    // Frames left out since the transfer ratio was last read.
    std::atomic<int64_t> m_leftOutSinceRatio{0};

    // Statistics.
    mutable std::mutex m_statisticsMutex;
    QVariantMap m_statistics;
    bool m_reportedWrongPicture = false;
    int64_t m_transferNanoseconds = 0;
    int64_t m_transferCount = 0;

    std::atomic<uint32_t> m_keyModeAudioSource{0};
    QPointer<QWidget> m_settingsView; // made on demand, main thread
};
