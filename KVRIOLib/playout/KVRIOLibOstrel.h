#pragma once

#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/KVRItem.h"
#include "KVRIOLib/playout/KVRItemDelegate.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/Dispatch.h"
#include "platform/DispatchGroup.h"
#include "platform/PixelBuffer.h"

#include <QByteArray>
#include <QList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
class PixelBufferPool;
class SampleBuffer;
}

// The direct engine: sends decoded frames to the device output without
// composing them, only resized to the output's size. It keeps an ordered
// list of playout items (KVRItem), each around one media session: item 0 is
// on air (or the next to go on air), the others are queued behind it. The
// engine asks its delegate, the output player, for the next item whenever
// the list needs one, and decides which items may read ahead and how far, so
// that the item on air fills its buffer first and the next one gets disk and
// processor time in time for a seamless switch.
//
// The engine is the device output's frame source: the output pulls one
// frame per frame period, and the pull runs the frame step synchronously on
// the engine's delegate queue. The step takes the on-air item's next decoded
// frame (or repeats the last one, or sends black), moves the engine through
// its statuses at the item boundaries, picks the frame's audio (the item's
// only with a freshly delivered frame, silence otherwise), grants read-ahead
// to the items behind the on-air one, and fits frames of another size into
// the output by letterboxing or cropping.
//
// Files: KVRIOLibOstrel.cpp (state, life, transport, status, frame pull),
// KVRIOLibOstrelItemQueue.cpp (obtaining and appending items, forcing an item
// on air out of turn, replacing invalid or failing items, read-ahead
// allowances) and KVRIOLibOstrelFrameStep.cpp (the frame step, its audio,
// resizing and black frames).
//
// Lifetime:
// - made by create() and held by std::shared_ptr (the output player owns
//   it); its items, their sessions' reports and the callbacks it queues on
//   the main queue hold it weakly, so one that arrives after the engine has
//   gone does nothing. The player stops it (stopEngine, which also runs
//   what was queued on the delegate queue before) and lets it go on the
//   main thread;
// - the sessions of the items it lets go are discarded on a background
//   queue, as pieces of the engine's release group: when stopEngine returns,
//   and when the engine has gone, every one of them has been discarded and
//   its decoder (with the codec's threads) freed, or a level-1 line says
//   that some were still going after KVRDecompressionSession::kReleaseWaitLimit;
// - the delegate (the player) and the selected output are not owned. The
//   player clears the delegate before it goes: setDelegate(nullptr) waits
//   for a call into the player that is under way on the delegate queue;
// - an engine that owns its output is that output's frame source from
//   startEngine to stopEngine; one that goes while started detaches from
//   the output and stops it first. With an output it does not own, whoever
//   runs the output makes the engine its frame source and detaches it
//   before the engine stops or goes;
// - what a pull hands out: the picture becomes the output's (a reference of
//   its own); the audio pointer stays the engine's, valid until the next
//   pull (the on-air session's samples, kept alive with their item until
//   then, or the engine's silence block; null, meaning silence, once the
//   engine has stopped); the captions become the output's.
//
// Threads:
// - the player's thread, the main thread: every engine operation.
//   stopEngine, forceNextItem, setCurrentItemTime, pausePlayback(false)
//   resuming at a position and startEngine wait for the delegate queue, so
//   none of them may be called from it (asserted in debug builds; in
//   release builds they do nothing there and answer false); setDelegate
//   waits for it too, unless called from it;
// - the serial delegate queue "com.kelvramedia.kvriolibostrel.delegateQueue":
//   the frame step, every item and session report, stopPlayback's work,
//   forceNextItem's and setCurrentItemTime's work, scrub, the resume of a
//   paused item at a position and the inner part of stopEngine, one at a
//   time;
// - calls into the player: nextItem and nextItemBecauseOfError come on the
//   main thread (startPlayback, pausePlayback) or on the delegate queue (the
//   step, the items' reports, forceNextItem). The player answers them from
//   its own state, never waiting for the main thread, which may itself be
//   waiting for the delegate queue. playbackStatusDidChange, itemDidChange
//   and queuedItemsDidChange are queued asynchronously on the main queue and
//   read the engine's state when they run: the player sees the status
//   current at delivery (two changes in a row may both report the latter);
// - the output's pull thread: copyNextPixelBuffer, which runs the step on
//   the delegate queue and waits for that queue at most kFramePullTimeLimit
//   (kSteppedFramePullTimeLimit when the output is stepped);
// - the list lock guards itemArray and lockedItemDictionaryArray, which
//   always change together; the engine's delegate is never called under it.
class KVRIOLibOstrel : public KVREngineBase,
                       public KVRDeviceOutputDelegate,
                       public KVRItemDelegate,
                       public std::enable_shared_from_this<KVRIOLibOstrel>
{
public:
    static constexpr const char *kDelegateQueueLabel = "com.kelvramedia.kvriolibostrel.delegateQueue";
    // Read-ahead allowances (shares of a session's buffer): the item going on
    // air and a forced item take all of theirs; items ahead of a forced item
    // that must wait are held to a little; the replacement of an invalid item
    // starts small and grows as the items ahead fill.
    static constexpr double kFullBufferShare = 1.0;
    static constexpr double kWaitingForForcedItemShare = 0.05;
    static constexpr double kReplacementItemShare = 0.02;
    // A forced item starts reading at once while Playing only when the items
    // ahead of it already hold this much in all (or have decoded everything).
    static constexpr double kForcedItemStartShare = 0.05;
    // A forced item that waits starts reading once the items ahead of it hold
    // this much in all (checked on every frame).
    static constexpr double kForcedItemCanStartShare = 0.04;
    // Audio sample frames of the silence block: a frame at 23.98, the longest
    // of the catalogue (longer requests get a larger block).
    static constexpr uint64_t kSilenceSampleFrames = 2002;
    // The longest a pull of an output on a real-time clock waits for the
    // delegate queue; a pull that gives up answers no picture (the output
    // repeats its own) and silence. An output stepped by its user has no
    // deadline to keep: its pull waits as long as the step itself does, so a
    // busy machine makes each frame later, never a frame again.
    static constexpr std::chrono::milliseconds kFramePullTimeLimit{1000};
    static constexpr std::chrono::milliseconds kSteppedFramePullTimeLimit{30000};
    // How long the step of a stepped output waits for the on-air clip's
    // decoder when it is behind, rather than showing the last frame again
    // with silence (an output on a real-time clock does not wait).
    static constexpr std::chrono::milliseconds kSteppedDecodedFrameWaitLimit{10000};
    // Texts of the technical log.
    static constexpr const char *kNoOutputSelectedKey = "KVREngineMessageNoOutputSelected";

    // The engine of the program's bundle (see KVREngineBase): status Closed,
    // resize mode 2, output audio 48 kHz linear PCM, one frame a packet
    // (channels and sizes come with the output).
    static std::shared_ptr<KVRIOLibOstrel> create(QString bundle);
    ~KVRIOLibOstrel() override;

    // ---- KVREngineProtocol --------------------------------------------------

    // The delegate (the output player), not owned; none clears it. Once it
    // returns, no call to the previous delegate is running on the delegate
    // queue and none starts (main-queue callbacks read the delegate when
    // they run), so the player clears it before it goes. Main thread (on
    // the delegate queue itself it only stores the delegate).
    void setDelegate(KVREngineDelegate *delegate) override;
    // The output, not owned. Any thread.
    void setSelectedOutput(const std::shared_ptr<KVRDeviceOutput> &output) override;
    std::shared_ptr<KVRDeviceOutput> selectedOutput() const override;
    // A mode from 0 to 4; any other value is ignored. Any thread.
    void setResizeMode(int32_t resizeMode) override;
    int32_t resizeMode() const override { return m_resizeMode.load(); }
    // Any thread.
    KVREnginePlaybackStatus enginePlaybackStatus() const override;

    // Makes the black frame, the pool of resized frames and the silence
    // block for the output's format, clears the playback state and, when
    // the engine owns the output, becomes its frame source, starts it and
    // opens the frame link (status Stopped with a callback). An engine that
    // does not own its output only reaches Stopped (no callback, no link)
    // and serves the pulls of whoever runs the output. False, with the reason
    // in the technical log (level 0, shown) and nothing left behind, without
    // an output, when a buffer cannot be made or the output does not start.
    // Main thread.
    bool startEngine() override;
    // False when the engine owns its output and that is not running.
    // Otherwise detaches from the output and stops it (owned), closes the
    // frame link, then on the delegate queue: status Closed (callback),
    // every item dropped, the buffers released; then waits for the dropped
    // items' sessions to be discarded (see Lifetime). Main thread.
    bool stopEngine() override;
    // False while Closed or without a delegate; otherwise asks for the first
    // item (none is fine: true) and lets it read ahead. Main thread.
    bool startPlayback() override;
    // true: Paused, or Hold First Frame when the item holds its first frame.
    // false: resumes (at the position set while paused, once the item is
    // there again; or at once), or asks for an item when there is none.
    // False while Closed. Main thread, or the delegate queue from the frame
    // step (which never resumes at a position).
    bool pausePlayback(bool pause) override;
    // Queued on the delegate queue: Hold Last Frame when the on-air item
    // holds its last frame, else Stopped; every item dropped; the last frame
    // stays. true. Any thread.
    bool stopPlayback() override;
    // Brings the next item on air out of turn (forceNextItemBecauseOfError);
    // a forced item still pending is replaced by it. False while Closed or
    // without a delegate. Waits for the delegate queue; never from it.
    bool forceNextItem() override;
    // Moves the paused item to the time (seconds, 0 or more): true when
    // accepted; false for a live input, without an item, or unless Paused
    // (Hold First Frame becomes Paused first). Waits for the delegate queue;
    // never from it.
    bool setCurrentItemTime(double seconds) override;
    // {"status"} and, while there is an item, "item": the on-air item's
    // extended dictionary. Any thread.
    QVariantMap playbackStatus() const override;
    // Mean time of one read, decode, step or transfer against one frame
    // period; 0 without a display mode. Any thread.
    double diskPerformanceRatio() override;
    double decompressionPerformanceRatio() override;
    double renderingPerformanceRatio() override;
    double transferPerformanceRatio() override;

    const platform::DispatchQueuePtr &delegateQueue() const { return m_delegateQueue; }

    // ---- KVRDeviceOutputDelegate (the output's pull thread) ------------------

    // One frame: runs the frame step on the delegate queue, counts the time
    // it took and hands the frame to the frame link. The picture is the
    // output's (retained for it); the audio stays the engine's (the on-air
    // session's, kept until the next pull, or the silence block). A pull
    // that is not served (before startEngine, or once stopEngine has begun)
    // answers at once: no audio (silence), and the black frame while the
    // engine still has one (no picture before a start or after a stop).
    void copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer, const void **audioSamples,
                             uint64_t numberOfSamples, std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer,
                             bool preroll) override;
    // To the technical log unchanged. Any thread.
    void logMessage(const QString &message, int32_t level, bool show) override;

    // ---- the frame step (delegate queue) --------------------------------------

    // The step: always a picture (retained) and an audio pointer for
    // numberOfSamples sample frames; captions when the item has some. The
    // preroll flag is only passed on.
    void blockActionCopyPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer, const void **audioSamples,
                                    uint64_t numberOfSamples,
                                    std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer, bool preroll);
    // The audio of the frame the step delivers: the on-air item's when the
    // frame is a fresh one of a playing item, else silence; also lets a
    // waiting forced item start reading once the items ahead have enough.
    const void *nextAudioSamples(uint64_t numberOfSamples);
    // A frame of item 0 fitted into the output's size (its resize mode:
    // 0 crops to fill, 1 letterboxes; other modes, and 'v210' or frames in
    // another format than the output's, go out unchanged): a pooled buffer,
    // or the frame itself. Only the overlap of the two sizes is copied; the
    // rest is the output format's black.
    std::shared_ptr<platform::PixelBuffer> resizePixelBuffer(std::shared_ptr<platform::PixelBuffer> pixelBuffer);
    // Moves item 0 to itemTimeWhenUnpausing, quickly, and drops the items
    // behind it.
    void scrub();

    // Repeats a 16- or 4-byte pattern over every row of the buffer (bytes
    // per row × height); other lengths leave it untouched. Any thread (the
    // caller owns the buffer).
    static void fillPixelBuffer(platform::PixelBuffer &pixelBuffer, const QByteArray &pattern);
    // The black pattern of a pixel format ('2vuy', 'v210', 'BGRA', 'RGBA');
    // empty for others.
    static QByteArray blackPatternForPixelFormat(uint32_t pixelFormat);

    // ---- the item queue -----------------------------------------------------

    // callDelegateForNextItemBecauseOfError(false).
    std::shared_ptr<KVRItem> callDelegateForNextItem();
    // Asks the delegate for the next item (nextItemBecauseOfError when
    // `error`, else nextItem), adds the output's timing to a copy of its
    // dictionary, makes the item and appends it to both lists; the new item
    // reads nothing ahead until allowed. None when the delegate has none.
    // `forced`: the request of a switch out of turn (nextForcedItem).
    // Delegate queue or the player's thread.
    std::shared_ptr<KVRItem> callDelegateForNextItemBecauseOfError(bool error, bool forced = false);
    // Queues, on the main queue, the delegate's queuedItemsDidChange with the
    // item dictionaries as the list holds them when it runs. Any thread.
    void lockedItemArrayDidChange();
    // Asks for an item to bring on air out of turn; the items queued between
    // the one on air and it go. A pending forced item is replaced when the
    // operator asks (error NO); on an error it stays and the answer is false.
    // Else true (also when the delegate has none). Delegate queue.
    bool forceNextItemBecauseOfError(bool error);

    // ---- KVRItemDelegate (delegate queue) -----------------------------------

    // Drops an invalid item and asks for its replacement.
    void itemIsInitialized(const std::shared_ptr<KVRItem> &item) override;
    // Brings a forced item on air (while playing, once it has a picture to
    // give: until then the clip on air goes on), or starts playing when
    // waiting for frames.
    void itemIsReadyForPlayback(const std::shared_ptr<KVRItem> &item) override;
    // Queues the next item behind this one.
    void itemFinishedUsingDisk(const std::shared_ptr<KVRItem> &item) override;
    // Lets the item after this one grow its read-ahead (not while a forced
    // item other than this one is pending).
    void itemFinishedUsingCPU(const std::shared_ptr<KVRItem> &item) override;
    // Replaces the item out of turn.
    void itemEncounteredUnrecoverableError(const std::shared_ptr<KVRItem> &item) override;

    // ---- state --------------------------------------------------------------

    // Copies of the two lists, taken under the list lock. Any thread.
    QList<std::shared_ptr<KVRItem>> itemArray() const;
    QList<QVariantMap> lockedItemDictionaryArray() const;
    // The pending forced item, and the queued item whose allowance grows, or
    // none; both are always in the list. Delegate queue.
    std::shared_ptr<KVRItem> forcedItem() const { return m_forcedItem.lock(); }
    std::shared_ptr<KVRItem> itemWithAllowedBufferToIncrease() const { return m_itemWithAllowedBufferToIncrease.lock(); }
    // Playback flags. Any thread.
    bool hasFrames() const { return m_hasFrames.load(); }
    bool holdFirstFrame() const { return m_holdFirstFrame.load(); }
    bool shouldSendAudioSamples() const { return m_shouldSendAudioSamples.load(); }
    bool shouldStartPlayingWhenFramesAvailable() const { return m_shouldStartPlayingWhenFramesAvailable.load(); }
    bool shouldGetPixelBufferForHoldFirstFrame() const { return m_shouldGetPixelBufferForHoldFirstFrame.load(); }
    bool checkIfForcedClipCanStartBuffering() const { return m_checkIfForcedClipCanStartBuffering.load(); }
    bool isScrubbing() const { return m_isScrubbing.load(); }
    bool shouldScrubAgain() const { return m_shouldScrubAgain.load(); }
    bool unpauseHoldFirstFrame() const { return m_unpauseHoldFirstFrame.load(); }
    double itemTimeWhenUnpausing() const { return m_itemTimeWhenUnpausing.load(); }
    uint64_t repeatedFrameCount() const { return m_repeatedFrameCount.load(); }
    // The output's buffers, none while Closed. Delegate queue.
    const std::shared_ptr<platform::PixelBuffer> &blackPixelBuffer() const { return m_blackPixelBuffer; }
    const std::shared_ptr<platform::PixelBuffer> &lastPixelBuffer() const { return m_lastPixelBuffer; }
    const std::shared_ptr<platform::PixelBufferPool> &pixelBufferPool() const { return m_pixelBufferPool; }
    const std::vector<uint8_t> &silenceAudioBuffer() const { return m_silenceAudioBuffer; }
    // The output audio format (filled by startEngine). Any thread.
    platform::AudioStreamBasicDescription audioStreamBasicDescription() const;

    // Tests only: the sessions of the items made from now on (see
    // KVRItem::SessionFactory). Any thread.
    void setItemSessionFactory(KVRItem::SessionFactory factory);

protected:
    explicit KVRIOLibOstrel(QString bundle);

    // The pool of resized frames startEngine makes (tests replace it to see
    // a pool that cannot be made). Main thread.
    virtual std::shared_ptr<platform::PixelBufferPool>
    createPixelBufferPool(const platform::PixelBuffer::Attributes &attributes);
    // startPlayback has let the item it asked for buffer: from here on the
    // item may report that it is ready, on the delegate queue (tests wait
    // here for that report). Main thread.
    virtual void itemMayBuffer(const std::shared_ptr<KVRItem> &) {}
    // Whether the selected output takes its frames on a real-time clock (no
    // output: yes); its pulls keep that clock's deadline. Pull thread.
    virtual bool outputPullsOnRealTimeClock() const;

    // Sets the status, announced to the engine's observers on the calling
    // thread. No delegate callback: see queueStatusCallback.
    void setStatus(KVREnginePlaybackStatus status);
    // Queue, on the main queue, the delegate's playbackStatusDidChange with
    // the status as it is when it runs, and itemDidChange with a dictionary
    // (empty for none).
    void queueStatusCallback();
    void queueItemDidChange(const QVariantMap &itemDictionary);
    // The output's key-mode audio source for the item on air: the item's own
    // when it has one, else the output's default; only for outputs that
    // route audio while keying.
    void setOutputAudioRoutingForItem(const KVRItem &item);
    // The pixel format the output wants (its bufferFormat; '2vuy' without one).
    uint32_t outputBufferFormat() const;
    // The output audio format the items convert to (the output's channels
    // and sample size, once the engine starts). Any thread.
    void setAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &description);

    // Removes the items at [from, from + count) (clamped to the list) from
    // both lists; the caller holds the list lock, and once it has released
    // it, detaches the items answered and lets them go.
    QList<std::shared_ptr<KVRItem>> takeItemsLocked(qsizetype from, qsizetype count);
    // Dropped items report nothing more: a report already on its way from
    // one's session finds no engine.
    static void detachItems(const QList<std::shared_ptr<KVRItem>> &items);
    // The items of the list other than `item`, in list order.
    QList<std::shared_ptr<KVRItem>> itemsOtherThan(const std::shared_ptr<KVRItem> &item) const;

    // ---- playback flags: delegate queue (the transport also sets some from
    // the player's thread, hence atomics) ----
    std::atomic<bool> m_hasFrames{false};
    std::atomic<bool> m_holdFirstFrame{false};
    std::atomic<bool> m_shouldSendAudioSamples{false};
    std::atomic<bool> m_shouldStartPlayingWhenFramesAvailable{false};
    std::atomic<bool> m_shouldGetPixelBufferForHoldFirstFrame{false};
    std::atomic<bool> m_checkIfForcedClipCanStartBuffering{false};
    std::atomic<bool> m_isScrubbing{false};
    std::atomic<bool> m_shouldScrubAgain{false};
    std::atomic<bool> m_unpauseHoldFirstFrame{false};
    std::atomic<double> m_itemTimeWhenUnpausing{-1.0}; // seconds; below 0: none
    std::atomic<uint64_t> m_repeatedFrameCount{0};       // written by the step only
    // How long the present step waits for a decoder that is behind (set by
    // the pull from its output's clock); delegate queue.
    std::chrono::nanoseconds m_decodedFrameWaitLimit{0};
    // Set by a step of a stepped output that has nothing to show until the
    // forced item takes the air: the pull waits for it and steps again.
    bool m_stepWaitsForForcedItem = false;
    // Set by the pull once it has waited kSteppedDecodedFrameWaitLimit for
    // the forced item: the step then holds the last frame instead.
    std::atomic<bool> m_forcedItemWaitRanOut{false};

    // ---- delegate queue: not owned, always members of the list ----
    std::weak_ptr<KVRItem> m_forcedItem;
    // The forced item when it reported ready before it had a picture to
    // give: the clip on air goes on, and the frame step brings it on air
    // once it has one (while it is still the forced item).
    std::weak_ptr<KVRItem> m_forcedItemWaitingForPicture;
    std::weak_ptr<KVRItem> m_itemWithAllowedBufferToIncrease;
    // An item that finished decoding before it finished reading (its reports
    // come from two threads): no item followed it yet, so the one its disk
    // report brings is the one that grows. Delegate queue.
    std::weak_ptr<KVRItem> m_decodedItemWithoutNext;

private:
    // The step's parts (delegate queue).
    std::shared_ptr<KVRItem> firstItem() const;
    std::shared_ptr<platform::PixelBuffer> panAndScan(platform::PixelBuffer &frame, uint32_t format);
    std::shared_ptr<platform::PixelBuffer> letterbox(platform::PixelBuffer &frame, uint32_t format);
    void growReadAheadOfWaitingItem();
    // The forced item takes the air: the items ahead of it go.
    void bringForcedItemOnAir(const std::shared_ptr<KVRItem> &item);
    // What follows an item's readiness once no forced item is pending.
    void startPlayingWhenFramesAvailable(const std::shared_ptr<KVRItem> &item);
    // The frame step's check of a forced item waiting for its picture.
    void bringWaitingForcedItemOnAirWithItsPicture();
    void letForcedItemStartWhenItemsAheadHaveEnough();
    // The forced item is pending and nothing is left to show before it: a
    // stepped output's step asks its pull to wait for it (true); otherwise
    // the last frame is held, silent (false). The forced item may read now.
    bool waitForForcedItemOrHold(std::shared_ptr<platform::PixelBuffer> *picture);
    // Whether this step's output waits for a pending forced item: a stepped
    // output whose wait has not run out.
    bool stepWaitsForForcedItem() const
    {
        return m_decodedFrameWaitLimit > std::chrono::nanoseconds::zero() && !m_forcedItemWaitRanOut.load();
    }
    // Stops the buffering of the items ahead of the forced item, but for
    // the item on air while playing.
    void stopBufferingAheadOfForcedItem(const QList<std::shared_ptr<KVRItem>> &ahead);
    // Drops the forced item still pending (replaced by a later request).
    void dropPendingForcedItem();
    // Drops the items queued between the one on air and the forced one:
    // they would never play.
    void dropItemsBeforeForcedItem(const std::shared_ptr<KVRItem> &forced);
    static constexpr std::chrono::milliseconds kForcedItemPollInterval{1};
    // Ends a scrub in progress.
    void endScrub();
    // stopPlayback's work.
    void stopPlaybackOnDelegateQueue();
    // Logs the failure of a start (level 0, shown), lets the output go and
    // releases what the start made. False.
    bool failToStart(const QString &message, const std::shared_ptr<KVRDeviceOutput> &output);
    // Runs the block on the delegate queue and waits for it; false, with
    // nothing run, when called from the queue itself.
    bool runOnDelegateQueue(const std::function<void()> &block, const char *where);
    // Waits for the discards of the sessions of the items let go so far
    // (at most KVRDecompressionSession::kReleaseWaitLimit, then a level-1
    // line). Main thread, or wherever the engine goes (the discards wait
    // for nothing of the engine's).
    void waitForReleasedSessions();

    std::atomic<int32_t> m_status{KVREnginePlaybackStatusClosed};
    std::atomic<int32_t> m_resizeMode{2};
    const platform::DispatchQueuePtr m_delegateQueue;

    // ---- the output's buffers: made by startEngine and released by
    // stopEngine, both inside the delegate queue; used by the step ----
    std::shared_ptr<platform::PixelBuffer> m_blackPixelBuffer; // the output's black frame
    std::shared_ptr<platform::PixelBuffer> m_lastPixelBuffer;  // repeated on hold, pause and underrun
    std::shared_ptr<platform::PixelBufferPool> m_pixelBufferPool; // resized frames
    std::vector<uint8_t> m_silenceAudioBuffer;                 // kSilenceSampleFrames or more, zeroed
    // The item whose session's audio the last pull handed out: kept until
    // the next pull, so that the output never reads audio a stop has freed.
    std::shared_ptr<KVRItem> m_audioItem;

    // ---- the output's pull thread and the engine's start and stop ----
    // Pulls run the step from startEngine to stopEngine; outside that they
    // answer black at once.
    std::atomic<bool> m_servesPulls{false};
    // The engine started its (owned) output and is its frame source: it
    // detaches and stops it when it stops or goes.
    std::atomic<bool> m_drivesOutput{false};
    std::mutex m_latePullMutex; // guards the one below
    std::shared_ptr<platform::PixelBuffer> m_latePullBlack; // answered to a pull after the detach
    std::atomic<bool> m_reportedStalledQueue{false}; // a pull gave up on the queue (once per stall)

    // ---- performanceSync: the rendering counters, written by the pull and
    // read and reset by renderingPerformanceRatio ----
    std::mutex m_performanceSync;
    int32_t m_renderingPerformanceCpt = 0;
    double m_renderingPerformanceElapsedTime = 0; // seconds

    // ---- the list lock ----
    mutable std::mutex m_itemArrayMutex;
    QList<std::shared_ptr<KVRItem>> m_itemArray;     // item 0 on air, then the queued items
    QList<QVariantMap> m_lockedItemDictionaryArray;  // itemDictionary of each, same order
    platform::AudioStreamBasicDescription m_asbd;    // the items' audio format
    KVRItem::SessionFactory m_itemSessionFactory;
    // The discards of the items' sessions (see Lifetime). Any thread.
    const std::shared_ptr<platform::DispatchGroup> m_sessionReleases = std::make_shared<platform::DispatchGroup>();
};
