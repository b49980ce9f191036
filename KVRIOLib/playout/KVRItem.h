#pragma once

#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/media/KVRDeviceDisplayMode.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/Dispatch.h"
#include "platform/DispatchGroup.h"
#include "platform/MediaTime.h"

#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class KVRItemDelegate;
class KVRSessionBase;

namespace platform {
class SampleBuffer;
}

// One clip in the queue of the direct engine, made from the item dictionary
// the output player produced (with the engine's timing keys added). It opens
// the media session that reads and decodes the clip at once, configures that
// session for the output once it has initialised (decoded size, field order,
// audio format and volume, timing, in and out points, start position), holds
// its read-ahead back until the engine allows it, and turns the session's
// progress reports into KVRItemDelegate calls. It answers the clip's playout
// choices from the dictionary and keeps an extended copy of the dictionary
// with the clip's live timing for status reports.
//
// Lifetime: made by create() and held by std::shared_ptr (the engine's list;
// a session report on its way holds the item until it has run). The item is
// its session's delegate, held weakly by the session. When the last holder
// lets go, the item detaches itself from its delegate and its session, and
// the session is discarded and released on the background-priority global
// queue: whichever thread releases the item (the engine's delegate queue
// above all) never waits for a session's teardown. That teardown is a piece
// of the release group given at creation (the engine's), so that the engine
// can wait for its sessions' decoders to be gone when it stops.
//
// Threads:
// - delegate queue (the engine's, given at creation): the session's reports,
//   every call to the engine, the configuration, nextVideoSampleBuffer and
//   the other pulls, bufferCompletionPercentage, scrubToTime and
//   stopBuffering;
// - any thread: the dictionary and what is read from it, the session's
//   status, its performance counters, isValid once the item has reported
//   itself initialised, setAllowedBufferCompletionPercentage,
//   allowBufferingWithBufferFormat (which queues its work on the delegate
//   queue) and setDelegate.
// The extended dictionary is written on the delegate queue and read from any
// thread (the engine's status report), under a lock of its own.
class KVRItem : public KVRDecompressionSessionDelegate, public std::enable_shared_from_this<KVRItem>
{
public:
    // Makes the session of an item instead of the usual one (tests use
    // scripted sessions); a null answer lets the item make its usual one.
    using SessionFactory = std::function<std::shared_ptr<KVRSessionBase>(
        const QVariantMap &itemDictionary, const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
        const platform::DispatchQueuePtr &delegateQueue)>;

    // Play left, in seconds, from which an item that has read everything
    // reports that it no longer uses the disk.
    static constexpr double kDiskReportRemainingSeconds = 10.0;
    // Seconds of output frames a still or a live clip lasts without a
    // duration of its own.
    static constexpr int64_t kDefaultStillSeconds = 10;

    // The item, with its session opened: a live-event placeholder for
    // "itemIsLiveEvent", the live input "itemLiveSource" for
    // "itemIsLiveInput", else the file "itemURL" (a URL or a path text). A
    // live clip without a source has no session: it reports itself
    // initialised, and not valid, like a file that cannot be opened.
    // resizeMode is the engine's mode at this moment, outputSize the output's
    // width and height, asbd the output audio format; the delegate (the
    // engine) is not owned. The session's teardown, when the item goes, is a
    // piece of releaseGroup (none: of no group).
    static std::shared_ptr<KVRItem> create(const QVariantMap &itemDictionary, int32_t resizeMode,
                                           const QSizeF &outputSize, const platform::AudioStreamBasicDescription &asbd,
                                           const std::weak_ptr<KVRItemDelegate> &delegate,
                                           platform::DispatchQueuePtr delegateQueue,
                                           const SessionFactory &sessionFactory = {},
                                           std::shared_ptr<platform::DispatchGroup> releaseGroup = nullptr);
    ~KVRItem() override;

    KVRItem(const KVRItem &) = delete;
    KVRItem &operator=(const KVRItem &) = delete;

    // ---- rules of the output set-up (pure; any thread) ----------------------

    // The size the session decodes the clip to, for an output of outputSize
    // showing it in resizeMode (0 fill and crop, 1 fit, 2 stretch, others the
    // clip's own size, answered as 0 by 0), sdAspectRatio 1 when a 720-wide
    // output carries a 16:9 picture, the clip's display size and the
    // reader's asset type (a sound file decodes at the output size).
    static QSizeF decodedSize(const QSizeF &outputSize, int32_t resizeMode, int32_t sdAspectRatio,
                              const QSizeF &clipDisplaySize, int32_t assetType);
    // The display mode's dominance of a reader's field order (1 progressive,
    // 2 upper field first, 3 lower field first; anything else unknown).
    static KVRFieldDominance fieldDominanceOfFieldOrder(int32_t fieldOrder);
    // Whether a clip of that decoded size and reader's field order has the
    // field order opposite to a standard-definition output's: a 576-line
    // output is upper field first, a 486-line output lower field first and
    // takes 486- and 480-line clips. Only 720-wide outputs are asked.
    static bool shouldReverseFieldOrder(const QSizeF &outputSize, const QSizeF &decodedFrameSize,
                                        int32_t fieldOrder);
    // How long a still or a live clip plays on an output of timeScale and
    // frameDuration: seconds counted as f frames a second, f being the
    // output's whole frame rate rounded up (so 2 s at 29.97 is 60 frames);
    // kDefaultStillSeconds when seconds is not above 0. Invalid when the
    // output's timing is not usable.
    static platform::MediaTime stillDuration(int64_t timeScale, int64_t frameDuration, double seconds);
    // The file of "itemURL" (a URL, or a path text); empty without one.
    static QUrl fileURLOfItemDictionary(const QVariantMap &itemDictionary);

    // ---- the engine ---------------------------------------------------------

    // The delegate, not owned; none detaches the item: it then tells nobody
    // anything and configures nothing more. Any thread.
    void setDelegate(const std::weak_ptr<KVRItemDelegate> &delegate);
    std::shared_ptr<KVRItemDelegate> delegate() const;

    // Lets the item read ahead in that pixel format (a four-character code):
    // queued on the delegate queue, which gives the format to the session and
    // starts buffering at once when the session has initialised (else as
    // soon as it has). Any thread.
    void allowBufferingWithBufferFormat(uint32_t bufferFormat);
    bool isAllowedToBuffer() const { return m_isAllowedToBuffer.load(); }
    // The share of the session's buffer the item may fill, above 0 to 1. Any thread.
    void setAllowedBufferCompletionPercentage(double share);
    // Ends the session's reading (delegate queue).
    void stopBuffering();
    // Moves to the time, in seconds from the in point; quickly shows the
    // nearest frame first (delegate queue).
    void scrubToTime(double seconds, bool quickly);

    // ---- the clip -----------------------------------------------------------

    // A copy of the dictionary as received.
    QVariantMap itemDictionary() const { return m_itemDictionary; }
    // A copy of the dictionary with "playbackDuration", "remainingTime" and
    // "elapsedTime" (seconds) added as they become known.
    QVariantMap extendedItemDictionary() const;
    // The last path component of "itemURL", or "itemDisplayName" without one.
    QString itemFileName() const;
    // "itemHoldFirstFrame".
    bool shouldHoldFirstFrame() const;
    // "itemEndBehaviour" is exactly 1.
    bool shouldHoldLastFrame() const;
    // "itemAudioRouting" is present, and its value.
    bool hasAudioRoutingMode() const;
    uint32_t keyModeAudioSource() const;
    // The clip's field order is the opposite of the output's (known once the
    // session has initialised).
    bool reverseFieldOrder() const { return m_reverseFieldOrder.load(); }

    // ---- the session --------------------------------------------------------

    // None for a live clip without a source.
    const std::shared_ptr<KVRSessionBase> &decompressionSession() const { return m_session; }
    bool isValid() const;
    int32_t decompressionStatus() const;
    double bufferCompletionPercentage() const;
    // The session has audio to give (delegate queue for the pull).
    bool hasAudio() const;
    const uint8_t *nextAudioSamples(uint64_t frames);
    std::shared_ptr<platform::SampleBuffer> nextClosedCaptionSampleBuffer();
    bool isFinishedPlaying() const;
    // The next frame pull would find a picture: a session may report ready
    // before it has decoded one (a short clip is ready once read whole), and
    // it keeps back as many decoded frames as have early times pending. A
    // session whose decoding ended, and any other kind, counts as having
    // one. Delegate queue.
    bool hasPictureToShow() const;
    // The next decoded frame, the caller's, or none. While the decoder is
    // behind, waits for it at most `decoderWaitLimit` (an output that keeps
    // no deadline; zero: not at all). Updates "remainingTime" and
    // "elapsedTime", and makes a disk report held back until 10 s remain
    // (see decompressionSessionDidReadAllFrames). Delegate queue.
    std::shared_ptr<platform::SampleBuffer>
    nextVideoSampleBuffer(std::chrono::nanoseconds decoderWaitLimit = std::chrono::nanoseconds::zero());
    QString decompressionSessionDebugDescription() const;
    int32_t diskReadPerformanceCpt();
    double diskReadPerformanceElapsedTime();
    int32_t decompressionPerformanceCpt();
    double decompressionPerformanceElapsedTime();

    // ---- KVRDecompressionSessionDelegate (delegate queue) -------------------

    void decompressionSessionDidInitialize(KVRSessionBase *session) override;
    void decompressionSessionIsReadyForPlayback(KVRSessionBase *session) override;
    void decompressionSessionDidReadAllFrames(KVRSessionBase *session) override;
    void decompressionSessionDidDecompressAllFrames(KVRSessionBase *session) override;
    // "itemReverseFieldOrder", inverted when the clip's order is the
    // opposite of the output's. Any thread.
    bool shouldInverseFieldOrder() override;
    void liveSessionDidNotReceiveAnyFramesSince(KVRSessionBase *session, double seconds) override;

private:
    KVRItem(const QVariantMap &itemDictionary, int32_t resizeMode, const QSizeF &outputSize,
            const platform::AudioStreamBasicDescription &asbd, const std::weak_ptr<KVRItemDelegate> &delegate,
            platform::DispatchQueuePtr delegateQueue, std::shared_ptr<platform::DispatchGroup> releaseGroup);

    void openSession(const SessionFactory &sessionFactory);
    // The delegate, when the session's report is ours (once the session is
    // stored) and we still have one.
    std::shared_ptr<KVRItemDelegate> delegateForReportOf(const KVRSessionBase *session) const;
    // Steps of the configuration once the session has initialised.
    void configureSession();
    void configureTiming(int32_t assetType, bool isLive);
    void setExtendedValue(const QString &key, const QVariant &value);
    void reportFinishedUsingDisk();

    // ---- set at creation, then read-only (any thread) ----
    const QVariantMap m_itemDictionary;
    const int32_t m_resizeMode;
    const QSizeF m_outputSize;
    const platform::AudioStreamBasicDescription m_asbd;
    const platform::DispatchQueuePtr m_delegateQueue;
    const std::shared_ptr<platform::DispatchGroup> m_releaseGroup; // the session's teardown joins it
    std::shared_ptr<KVRSessionBase> m_session; // set by create(), released by the destructor
    mutable std::mutex m_openingMutex;          // held while create() stores the session

    // ---- any thread ----
    mutable std::mutex m_delegateMutex; // guards m_delegate
    std::weak_ptr<KVRItemDelegate> m_delegate;
    mutable std::mutex m_extendedItemDictionaryMutex; // guards m_extendedItemDictionary
    QVariantMap m_extendedItemDictionary;
    std::atomic<bool> m_reverseFieldOrder{false}; // written once on the delegate queue, asked by the session

    // ---- delegate queue ----
    std::atomic<bool> m_isAllowedToBuffer{false};
    bool m_checkRemainingTime = false; // the disk report waits for 10 s left
};
