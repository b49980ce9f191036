#pragma once

#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/devices/KVRDeviceInput.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineProtocol.h"
#include "KVRIOLib/playout/KVRMediaJobFactory.h"
#include "platform/Observable.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class KVRDeviceController;
class KVRNexavoLink;

namespace platform {
class PixelBuffer;
class SampleBuffer;
}

// Completion of a thumbnail job: the generator's two results as they came
// (the thumbnail, null for none, and for raw pixels the bytes per row).
// Called once, on the main queue.
using KVRThumbnailCompletionHandler = std::function<void(const QByteArray &thumbnail, uint32_t rowLength)>;
Q_DECLARE_METATYPE(KVRThumbnailCompletionHandler)

// The common base of the playout engines. It holds what every engine shares
// (the bundle, the selected output, the delegate, the output-ownership flag),
// answers the protocol's operations that the engines replace with nothing,
// and tells the status text. Its class operations serve the whole
// application: the media job queue that loads media information and makes
// thumbnails off the main thread, the checks of playable files and logo
// files, and the device lists of the process's one device registry.
//
// Media jobs. loadInfoDictionaryForURL and thumbnailForURL queue a job and
// return at once. A dispatcher on the serial queue
// "com.kelvramedia.workDispatcherQueue" takes the jobs in the order queued
// and starts each on the concurrent queue "com.kelvramedia.workQueue" once
// one of four job slots is free, so at most four jobs run at once. A job
// gives its slot back when its reader or generator has answered, or, when
// that takes longer than the job time limit (30 s), at the limit, with a
// level-1 line in the technical log naming the file; an answer that comes
// later is still delivered, once. Completions run on the main queue.
//
// Frame link. Every engine feeds a Nexavo link (KVRNexavoLink, where its
// wire format is written down) that hands each output frame to other
// programs of the user: startEngine opens it and stopEngine closes it, and
// the engine's frame source calls sendPixelBuffer once per frame on the
// output's pull thread. The link's files are named after this object's
// address.
//
// Observation: "enginePlaybackStatus" and "enginePlaybackStatusString" (which
// depends on it). An engine announces each change of its status with
// willChange / didChange of kEnginePlaybackStatusKey, on the thread that
// makes the change.
//
// Threads: an engine's instance operations come from the main thread unless
// the engine says otherwise; the delegate, the selected output and the
// ownership flag may be read from any thread. Every class operation may be
// called from any thread.
class KVREngineBase : public KVREngineProtocol, public platform::Observable
{
public:
    static inline const QString kEnginePlaybackStatusKey = QStringLiteral("enginePlaybackStatus");
    static inline const QString kEnginePlaybackStatusStringKey = QStringLiteral("enginePlaybackStatusString");
    // The unique ID of the outputs a streaming server makes for its own use.
    static inline const QString kVirtualOutputUniqueID = QStringLiteral("Virtual Output");

    // Jobs that may run at once, and how long a job keeps its slot while its
    // reader or generator does not answer.
    static constexpr int kMediaJobSlots = 4;
    static constexpr std::chrono::milliseconds kMediaJobTimeLimit{30000};

    // An engine for the bundle: the program's own folder
    // (KVRDeviceController::mainBundlePath), not owned. It owns its output.
    explicit KVREngineBase(QString bundle);
    // Main thread. The link stops listening; its files stay.
    ~KVREngineBase() override;

    KVREngineBase(const KVREngineBase &) = delete;
    KVREngineBase &operator=(const KVREngineBase &) = delete;

    const QString &bundle() const { return m_bundle; }
    // The delegate, not owned, or null. Any thread.
    KVREngineDelegate *delegate() const { return m_delegate.load(); }
    // The text of enginePlaybackStatus (see enginePlaybackStatusString in
    // KVREnginePlaybackStatus.h).
    QString enginePlaybackStatusString() const;

    // ---- KVREngineProtocol ------------------------------------------------
    // The base has nothing to reset.
    void resetToDefaults() override;
    // Ignored and none here: the engines store the output with
    // setSelectedOutputField and read it with selectedOutputField.
    void setSelectedOutput(const std::shared_ptr<KVRDeviceOutput> &output) override;
    std::shared_ptr<KVRDeviceOutput> selectedOutput() const override;
    // Ignored and 0 here.
    void setResizeMode(int32_t resizeMode) override;
    int32_t resizeMode() const override;
    // The engines call these from their own start and stop (main thread):
    // they open and close the frame link, for the selected output's format;
    // true.
    bool startEngine() override;
    bool stopEngine() override;
    void setDelegate(KVREngineDelegate *delegate) override;
    // Hands the delegate to the process's technical log.
    void setLogDelegate(KVRLogControllerDelegate *logDelegate) override;
    // The playback operations answer false, the status Closed, the playback
    // status an empty map and the ratios 0 here.
    bool startPlayback() override;
    bool pausePlayback(bool pause) override;
    bool stopPlayback() override;
    bool forceNextItem() override;
    KVREnginePlaybackStatus enginePlaybackStatus() const override;
    bool setCurrentItemTime(double seconds) override;
    QVariantMap playbackStatus() const override;
    double diskPerformanceRatio() override;
    double decompressionPerformanceRatio() override;
    double renderingPerformanceRatio() override;
    double transferPerformanceRatio() override;
    // True at creation.
    bool ownsOutput() const override;
    void setOwnsOutput(bool ownsOutput) override;

    // ---- platform::Observable ---------------------------------------------
    QVariant valueForKey(const QString &key) const override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

    // ---- frame link -------------------------------------------------------

    // Announces the link again (while it is open). Any thread.
    void postServerAnnouncement();
    // A client's subscription ("startSending": its port name and the
    // notification's information) and its end. Any thread.
    void startSending(const QString &portName, const QVariantMap &information);
    void stopSending(const QString &portName);
    // One output frame, on the output's pull thread: the picture, its audio
    // (numberOfSamples sample frames in the output's audio format; null for
    // silence) and its captions or none. Returns at once.
    void sendPixelBuffer(const std::shared_ptr<platform::PixelBuffer> &pixelBuffer, const void *audioBuffer,
                         uint64_t numberOfSamples, const std::shared_ptr<platform::SampleBuffer> &ccSampleBuffer);
    // The link itself (its file paths and clients).
    const std::shared_ptr<KVRNexavoLink> &nexavoLink() const { return m_nexavoLink; }

    // ---- files ------------------------------------------------------------

    // Whether a media reader takes the file; the second form also tells
    // whether that is the still-image reader and whether the file holds
    // sound only (outputs may be null; untouched when no reader takes it).
    static bool canPlayItemWithURL(const QUrl &fileURL);
    static bool canPlayItemWithURL(const QUrl &fileURL, bool *isImage, bool *isAudioOnly);
    // Whether an image can be read from the file.
    static bool isValidOverlayLogoFileAtURL(const QUrl &fileURL);

    // ---- media jobs -------------------------------------------------------

    // Queues a media-information job. The completion gets the media keys of
    // the item dictionary: for a file no reader takes, {itemIsValidMediaFile
    // false, itemValidationErrorKey 10 when the file exists, else 1}; else
    // itemURL, itemMediaFileDisplayWidth and ...Height (double),
    // itemFrameRate (double), itemFieldOrder (uint) and, for a valid file,
    // itemIsValidMediaFile true, itemDuration (double seconds),
    // itemVideoCodec (uint: the MPEG-2 profile, else the video's
    // four-character code, 0 without video), itemNumberOfAudioStreams (int),
    // itemIsStillImage, itemIsSoundOnly (bool), itemMetadata (QVariantMap),
    // itemAudioCodec (uint, with an audio track), itemClosedCaptionCodec
    // (uint, with captions) and, with a time-code track,
    // itemTimeCodeIsDropFrame (bool), itemTimeCodeFramePerSecond (uint frame
    // quanta), itemTimeCodeFirstFrameNumber (int) and, when known,
    // itemTimeCodeFirstTimeCode (QString); for an invalid file
    // itemIsValidMediaFile false and itemValidationErrorKey (int, the
    // reader's reason).
    static void loadInfoDictionaryForURL(const QUrl &fileURL, KVRWorkCompletionHandler completionHandler);

    // Queues a thumbnail job (format: a KVRThumbnailFormat, 0 in the second
    // form). A file that cannot be opened gets no completion at all: callers
    // never wait for one.
    static void thumbnailForURL(const QUrl &fileURL, KVRDimensions dimensions, double seconds, bool precisely,
                                uint32_t format, KVRThumbnailCompletionHandler completionHandler);
    static void thumbnailForURL(const QUrl &fileURL, KVRDimensions dimensions, double seconds, bool precisely,
                                KVRThumbnailCompletionHandler completionHandler);

    // A JPEG thumbnail made outside the job queue, waited for on the calling
    // thread (never the generator's own queue) at most the job time limit;
    // null when the file cannot be opened, when there is no picture, and on
    // time-out (logged).
    static QByteArray thumbnailForURL(const QUrl &fileURL, KVRDimensions dimensions, double seconds, bool precisely);

    // Drops the jobs not yet started (no completion) and waits, at most
    // `limit`, for the running ones' readers and generators to answer; true
    // when none runs any more. Jobs queued later run as usual. The end of
    // the application object calls it with a limit of 5 s, so that no job
    // still runs while the process's libraries are torn down.
    static bool endMediaJobs(std::chrono::milliseconds limit);

    // Tests only: the readers and generators of the jobs from now on
    // (members left empty keep the real ones), and the job time limit.
    static void setMediaJobFactory(KVRMediaJobFactory factory);
    static void setMediaJobTimeLimit(std::chrono::milliseconds limit);

    // ---- devices ----------------------------------------------------------

    // The process's one device registry,
    // KVRDeviceController::sharedDeviceController (made on the first call of
    // either, on the main thread; null when it could not be made).
    static std::shared_ptr<KVRDeviceController> deviceController();
    // The registry's lists and lookups; empty and null without a registry.
    static KVRDeviceInputList availableInputs();
    static KVRDeviceOutputList availableOutputs();
    static std::shared_ptr<KVRDeviceInput> inputWithUniqueID(const QString &uniqueID);
    static std::shared_ptr<KVRDeviceInput> inputWithName(const QString &name);
    // availableOutputs without those whose unique ID is "Virtual Output".
    static KVRDeviceOutputList availableDeviceOutputs();

protected:
    // The selected-output field the engines' accessors store and read. Any
    // thread: read and replaced whole under a lock.
    std::shared_ptr<KVRDeviceOutput> selectedOutputField() const;
    void setSelectedOutputField(std::shared_ptr<KVRDeviceOutput> output);

private:
    const QString m_bundle;
    mutable std::mutex m_selectedOutputMutex;
    std::shared_ptr<KVRDeviceOutput> m_selectedOutput; // guarded by m_selectedOutputMutex
    std::atomic<KVREngineDelegate *> m_delegate{nullptr};
    std::atomic<bool> m_ownsOutput{true};
    const std::shared_ptr<KVRNexavoLink> m_nexavoLink;
};
