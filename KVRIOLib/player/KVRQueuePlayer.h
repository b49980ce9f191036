#pragma once

#include "KVRIOLib/player/KVRPlaybackStatus.h"
#include "KVRIOLib/player/KVRPlayerItemDelegate.h"
#include "platform/DispatchQueue.h"
#include "platform/IndexSet.h"
#include "platform/MediaTime.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

class KVRDeviceDisplayMode;
class KVROpenGLTexture;
class KVRPlayerItem;
class KVRQueuePlayerDataSource;
class KVRQueuePlayerDelegate;

namespace platform {
class Error;
class SampleBuffer;
}

// Plays a queue of player items back to back and hands the renderer one
// texture, shader id and content rectangle per output frame, or per field on
// an interlaced output (nextTexture). Clips switch only on whole frames: at a
// pull that is not for a frame's second field. The player asks its data
// source for the next clip when 10 s or less remain, lets one clip read at a
// time (each starts when the one before it has read all its frames), shares
// the read-ahead among the clips that read ahead, carries out scrubs and the
// status its control operations request, and is the delegate of its items.
// The code is split over KVRQueuePlayer.cpp (queue, control, status) and
// KVRQueuePlayerPull.cpp (the per-frame pull and the items' reports).
//
// Lifetime.
// - Made with std::make_shared and held by std::shared_ptr (the queue
//   operations hand items shared_from_this()). Its items and its queued
//   blocks hold it weakly, except stopPlayback's block, which holds it until
//   it has run. The delegate and the data source are not owned (weak).
// - The owner calls stopPlayback before letting it go, so that no session
//   keeps reading. The last reference may then go on any thread, the
//   player's own queue included (a queued block that outlived the owner's
//   reference): the destructor neither waits nor issues GL calls. It logs
//   "dealloc queuePlayer <description>" on the console; its items find no
//   delegate any more and go with it unless someone else holds them.
// - A texture handed out stays valid while the caller holds it (its GL
//   names are freed through the context's deferred deletion). The audio a
//   pull hands out is valid until the next audio pull.
//
// Threads. The player has its own serial queue,
// "com.kelvramedia.<n>_<display name>" (n counts the players of the process),
// which it hands its items as their delegate queue: every item report, every
// control block and every change of the queue runs there.
// - The renderer calls nextTexture (once per frame, or per field after
//   setFieldToRender), then nextAudioSamples and
//   nextClosedCaptionSampleBuffer once per frame, all with the
//   KVROpenGLContext lock held. Each runs through a bounded sync on the
//   player's queue (at most pullWaitLimit(), half an output frame), so it
//   runs on the renderer's thread with the context current: the items'
//   uploads and frame-buffer passes happen there. No other block on the
//   player's queue issues GL calls or takes the context lock (the renderer
//   holds it while it waits for the queue: a deadlock).
// - Control operations may be called from any thread; they queue a block on
//   the player's queue and return, except stopPlayback and pullsEnded,
//   which wait for their block (at most kStopPlaybackWaitLimit). These and
//   the pulls are never called from the player's own queue (they would wait
//   for themselves; debug builds assert, release builds refuse).
// - Operations marked "player's queue" run only there (debug builds check).
//   The others may be called from any thread.
// - Calls out: the data source is asked on the player's queue with the queue
//   lock held; didStartItem, didStopItem and lockedClipsChanged come there
//   too; statusDidChange and didBecomeReadyForPlaybackForItem on the main
//   queue. Those on the player's queue must not take the GL context lock
//   (a deadlock with a renderer waiting for the queue) nor sync onto the
//   player's queue; while they wait for anything else, pulls repeat the
//   last picture and stopPlayback may give up.
//
// Locks, always taken in this order, never the other way round (checked
// under ThreadSanitizer by the tests):
//   1. the current item's itemLock(), held by the pull for its work;
//   2. the queue lock (recursive): guards the queue and initializingItems;
//      the data source is asked and the queue's delegate told under it;
//   3. the reading-list lock: guards currentReadingItems; innermost, nothing
//      is called while it is held.
// The properties lock (the atomic properties: current item, last texture,
// output mode, delegate, data source) is a leaf apart: nothing else is taken
// or called while it is held.
class KVRQueuePlayer : public KVRPlayerItemDelegate, public std::enable_shared_from_this<KVRQueuePlayer>
{
public:
    using ItemPtr = std::shared_ptr<KVRPlayerItem>;

    // Queued clips with this many seconds or less left ask for the next one.
    static constexpr double kRemainingTimeCheckSeconds = 10.0;
    // stopPlayback waits this long for its block, then leaves it queued.
    static constexpr std::chrono::seconds kStopPlaybackWaitLimit{1};
    // A pull waits half an output frame period for the queue; half a frame
    // at 25 frames a second while the player has no output format.
    static constexpr std::chrono::milliseconds kDefaultPullWaitLimit{20};
    // indexOfItem of an item that is not queued.
    static constexpr qsizetype kNotFound = -1;

    // An empty queue, status Stopped, no delegate, data source or output
    // format; the last shader handed out is KVRShaderTexture. Any thread.
    explicit KVRQueuePlayer(const QString &displayName);
    ~KVRQueuePlayer() override;

    KVRQueuePlayer(const KVRQueuePlayer &) = delete;
    KVRQueuePlayer &operator=(const KVRQueuePlayer &) = delete;

    // ---- class operations (any thread) ---------------------------------------

    // "Stopped", "Waiting", "Playing", "Paused", "Holding Last Frame",
    // "Holding First Frame", "Stopping"; "Missing description for Playback
    // status: <n>" for any other value.
    static QString stringFromPlaybackStatus(int32_t status);
    // The status of one of those texts; Stopped for any other text.
    static int32_t playbackStatusFromString(const QString &text);
    // Whether a new current item requests Playing (on until set off).
    static void setShouldAutoStartCurrentItem(bool autoStart);
    static bool shouldAutoStartCurrentItem();

    // ---- control (any thread; queued on the player's queue) ------------------

    // The status to reach at the next pull, stored by a block on the queue so
    // that it takes effect after the work queued before it.
    void setRequestedPlaybackStatus(int32_t status);
    void play();  // requests Playing
    void pause(); // requests Paused
    void stop();  // requests Stopped; the last picture stays on air
    // Requests Paused, then switches to the next clip as soon as it is ready.
    void prepare();
    // Requests Playing, then switches to the next clip as soon as it is ready.
    void startPlayback();
    // The clip after the last queued one (asked of the data source) becomes
    // the clip to switch to the moment it is ready.
    void forceSwitchToNextItem();
    // The same for a switch that must bring a clip on air whatever became
    // of the player before its block runs: a player stopped meanwhile (the
    // clip on air ended, or a stop) requests Playing first, as a start
    // does, instead of asking for nothing and losing the request. When
    // nothing comes, Stopped is requested again.
    void forceSwitchToNextItemStartingIfStopped();
    // Asks for the clip after the last queued one.
    void forceNextItemRequest();
    // Stops, waiting for the player's queue at most kStopPlaybackWaitLimit.
    // The current item stays on air holding its last frame when it holds
    // its last frame at its end (end behaviour 1, status Holding Last Frame
    // requested); otherwise it goes, with the next items, and the next pull
    // answers false. The queue is emptied and every reading item stops. True
    // when the stop has run; false when the wait ran out (logged; the stop
    // stays queued and runs when the queue frees) or when called from the
    // player's own queue (refused).
    bool stopPlayback();
    // The output pulls no more (its renderer has let it go): a frame cut
    // short by a stop, between its fields or before its sound, is never
    // finished, so the clip it came from goes now instead of at the next
    // pull, and with it the clip's decoder. Waits for the player's queue as
    // stopPlayback does; the same answer.
    bool pullsEnded();
    // Stores the scrub time (seconds) at once; the next pull carries it out
    // when the status is not Playing. `precisely` is not used.
    void setCurrentItemTime(double seconds, bool precisely);
    // Every queued item's setContentRect, on the player's queue (at once when
    // called there, queued otherwise).
    void setItemsContentRect(const QRectF &rect);

    // ---- per frame (the renderer's thread, never the player's queue) --------

    // The picture for this output frame or field: the texture and the shader
    // id (KVRShaderID) to draw it with, and where it lands in the raster (the
    // current item's content rectangle, or the whole raster without one).
    // True when a texture is handed out. Switches clips, applies the
    // requested status and carries out a pending scrub at pulls whose field
    // (fieldToRender) is not 2. An item not ready gives false, a nil texture
    // and its error. Any out pointer may be null.
    //
    // Waits at most pullWaitLimit() for the player's queue; past it the last
    // texture and shader are handed out again (true when there is one and a
    // current item), nothing is taken from the item, and the stall is logged
    // once. On an output without a real-time clock a clip whose decoder is
    // behind is waited for (kSteppedDecodedFrameWaitLimit) rather than its
    // last picture shown again, and, once the clip on air has nothing more
    // to show, the clip of a switch out of turn is waited for (as long) and
    // taken on air at once. A clip whose decoded frames serve both
    // fields starts a frame only at a first field: when the first field took
    // nothing new, the second field repeats the last picture as well.
    // Virtual so that a renderer's tests can script it.
    virtual bool nextTexture(std::shared_ptr<KVROpenGLTexture> *outTexture, uint64_t *outShader, QRectF *outFrame,
                             platform::Error *outError);
    // The audio for the frame just pulled, from the item that was on air at
    // its picture pull (count sample frames of the output format, valid
    // until the next pull) and its size in bytes; nothing without such an
    // item or when the queue stays busy past the limit (frameSoundWaitLimit:
    // up to kFrameSoundWaitLimit once the frame's picture was taken; that
    // frame's audio is then dropped at the next pull, so the frames after it
    // keep their own). Virtual, like nextTexture, so that
    // a renderer's tests can hand out audio of their own.
    virtual const uint8_t *nextAudioSamples(uint64_t count, uint64_t *outSizeInBytes);
    // The current item's caption sample for the frame just pulled, or none
    // (with the same bounded wait, and the same drop, as the audio).
    virtual std::shared_ptr<platform::SampleBuffer> nextClosedCaptionSampleBuffer();
    // Half the output's frame period; kDefaultPullWaitLimit without one;
    // kSteppedPullWaitLimit while the output is not on a real-time clock.
    std::chrono::nanoseconds pullWaitLimit() const;
    // Whether the output takes its frames on a real-time clock (yes at
    // creation). An output stepped by its caller has no deadline: a pull
    // then waits for a busy queue, and for the clip's decoder, instead of
    // repeating the last picture.
    // Any thread; the renderer sets it before its pulls.
    void setPullsOnRealTimeClock(bool realTime) { m_pullsOnRealTimeClock.store(realTime); }
    bool pullsOnRealTimeClock() const { return m_pullsOnRealTimeClock.load(); }
    // How long a pull waits on an output without a real-time clock, as
    // long as such an output waits for a step; the mixer's pull waits for
    // its render as long.
    static constexpr std::chrono::seconds kSteppedPullWaitLimit{30};
    // How long a pull on an output without a real-time clock waits for the
    // clip's next frame when its decoder is behind, before the last picture
    // goes out again: well inside kSteppedPullWaitLimit, which the
    // renderer's wait for the pull counts from.
    static constexpr std::chrono::seconds kSteppedDecodedFrameWaitLimit{10};
    // How long the sound and caption pulls of a frame whose picture was
    // taken wait for a busy queue on a real-time clock: the picture is on
    // its way to air, and its sound given up would be lost for good, while
    // a render held this long only makes the output repeat its last
    // picture until the frame comes, whole.
    static constexpr std::chrono::seconds kFrameSoundWaitLimit{1};

    // ---- the queue -------------------------------------------------------------

    // The queue itself, in play order (player's queue). The current item stays
    // in it until it is replaced.
    const QList<ItemPtr> &items() const;
    // A copy of the queue, taken under the queue lock.
    QList<ItemPtr> itemsArray() const;
    // The item on air, or none. Virtual so that a renderer's tests can put
    // an item of their own on air.
    virtual ItemPtr currentItem() const;
    // The item whose picture the last pull handed out, none when it handed
    // out none; the current item until the player's own pull has run. It
    // lags the current item while a new one has not given its first picture
    // yet. Any thread.
    ItemPtr shownItem() const;
    // Stopped, asked for nothing else, nothing on air and nothing queued: a
    // pull would answer no picture. Any thread.
    bool isIdle() const;
    // Player's queue: the player becomes the item's delegate; the item reads
    // at once when it is first, or when the one before it has read all its
    // frames. The queue's delegate hears of the change.
    void addItem(const ItemPtr &item);
    void insertItem(const ItemPtr &item, qsizetype index);
    // Player's queue: each removed item loses its delegate and leaves the
    // reading list. Indexes outside the queue are ignored.
    void removeItem(const ItemPtr &item);
    void removeItemsAtIndexes(const platform::IndexSet &indexes);
    void removeAllItems();
    // kNotFound for none or an item that is not queued.
    qsizetype indexOfItem(const KVRPlayerItem *item) const;
    // Player's queue: the item at the index; past the end, when asking is
    // allowed, the data source's next item (appended), unless Stopped is
    // requested. A last item that proved invalid is dropped when the data
    // source is asked, and the request says so.
    ItemPtr itemAtIndex(qsizetype index, bool askDataSourceForNextItem);
    // Player's queue: the item after the given one; for none, the first. An
    // item that is not queued counts as the last one.
    ItemPtr nextItemAfterItem(const KVRPlayerItem *item, bool askDataSourceForNextItem);
    // Player's queue: the first item after the given one (from the first when
    // it is not queued) that is not cancelled and is still initialising or
    // valid.
    ItemPtr firstValidItemAfterItemInItems(const KVRPlayerItem *item) const;
    bool isItemFirstValidItemAfterItem(const KVRPlayerItem *item, const KVRPlayerItem *previous) const;
    // The item is queued and not the last one.
    bool hasItemAfterItem(const KVRPlayerItem *item) const;

    // ---- measures (any thread) ------------------------------------------------------

    // The average time the queued sessions took per frame to read, and to
    // decompress, as a fraction of one output frame period since the last
    // query (the sessions' counters restart when read). 0 without an output
    // frame duration or time scale.
    double diskPerformanceRatio() const;
    double decompressionPerformanceRatio() const;

    // ---- properties (any thread unless marked) -----------------------------------------

    const QString &displayName() const { return m_displayName; }
    void setDelegate(const std::weak_ptr<KVRQueuePlayerDelegate> &delegate);
    std::shared_ptr<KVRQueuePlayerDelegate> delegate() const;
    void setDataSource(const std::weak_ptr<KVRQueuePlayerDataSource> &dataSource);
    std::shared_ptr<KVRQueuePlayerDataSource> dataSource() const;
    std::shared_ptr<const KVRDeviceDisplayMode> outputDisplayMode() const;
    void setOutputDisplayMode(std::shared_ptr<const KVRDeviceDisplayMode> mode);
    int32_t playbackStatus() const { return m_playbackStatus.load(); }
    int32_t requestedPlaybackStatus() const { return m_requestedPlaybackStatus.load(); }
    // The renderer sets it before each pull: 0 progressive frame, 1 first
    // field, 2 second field.
    int32_t fieldToRender() override { return m_fieldToRender.load(); }
    void setFieldToRender(int32_t field) { m_fieldToRender.store(field); }
    std::shared_ptr<KVROpenGLTexture> lastReturnedTexture() const;
    void setLastReturnedTexture(std::shared_ptr<KVROpenGLTexture> texture);
    uint64_t lastReturnedShader() const { return m_lastReturnedShader.load(); }
    void setLastReturnedShader(uint64_t shader) { m_lastReturnedShader.store(shader); }
    // Keep the last item current when nothing follows it.
    bool preventFromNilCurrentItem() const { return m_preventFromNilCurrentItem.load(); }
    void setPreventFromNilCurrentItem(bool prevent) { m_preventFromNilCurrentItem.store(prevent); }
    // The pending scrub time in seconds; negative for none.
    double requestedScrubTime() const { return m_requestedScrubTime.load(); }
    // The player's serial queue (its items' delegate queue).
    platform::DispatchQueuePtr playerItemDelegateDispatchQueue() override { return m_queue; }
    const platform::DispatchQueuePtr &queuePlayerDispatchQueue() const { return m_queue; }

    // "<KVRQueuePlayer: 0x...>".
    QString description() const;
    // The description, the display name and the display names of the queued
    // items: "%@ %@ \nQueuePlayer Item%@:\n%@".
    QString detailedDescription() const;

    // ---- switching (player's queue) ----------------------------------------------------

    // Makes the item current: the old one stops (delegate told, kept until
    // the next frame, taken off the queue), the new one starts (delegate
    // told; with auto-start, Playing is requested); items queued before the
    // new one, or all without one, stop reading and leave the queue.
    void setCurrentItem(const ItemPtr &item);
    // The clip to switch to the moment it is ready; every clip that reads
    // before it stops reading, and it starts reading.
    void setForceSwitchItem(const ItemPtr &item);
    ItemPtr forceSwitchItem() const { return m_forceSwitchItem; }
    // Whether the data source is being asked for the clip of a switch out
    // of turn (forceSwitchToNextItem), not for the clip after the last one.
    bool isAskingForForceSwitchItem() const { return m_askingForForceSwitchItem; }
    void setItemForNextFrame(const ItemPtr &item) { m_itemForNextFrame = item; }
    ItemPtr itemForNextFrame() const { return m_itemForNextFrame; }
    void setItemToReleaseWhenFrameIsSent(const ItemPtr &item) { m_itemToReleaseWhenFrameIsSent = item; }
    // Sets the status at once; the delegate hears on the main queue.
    void setPlaybackStatus(int32_t status);
    // Carries out the pending scrub unless Playing; a held first frame
    // becomes Paused.
    void scrubIfNeeded();
    // Seconds left in the queued items from the force-switch item on (from
    // the first without one), summed as media times.
    double itemsRemainingTime() const;
    // Gives each queued item that is still reading (state 4 or lower), from
    // the force-switch item on, what the items before it leave of the
    // read-ahead: the first gets all of it. An item the earlier ones leave
    // nothing gets kLeastAllowedBufferShare.
    void updateAllowedBuffer();
    // The share of an item behind a full read-ahead: more than nothing (a
    // session ignores 0), less than one frame of any read-ahead, so that
    // the session holds only the frames it needs to become ready.
    static constexpr double kLeastAllowedBufferShare = 1e-9;
    // The items that reported reading and have not read everything yet.
    QList<ItemPtr> currentReadingItems() const;
    // Items that have not initialised yet.
    QList<ItemPtr> initializingItems() const;
    // The 10-second check is armed.
    bool shouldDoRemainingTimeCheck() const { return m_shouldDoRemainingTimeCheck; }

    // ---- KVRPlayerItemDelegate (player's queue) ------------------------------------------

    void playerItemDidInitialize(KVRPlayerItem *item) override;
    void playerItemDidStartReadingFrames(KVRPlayerItem *item) override;
    void playerItemDidBecomeReadyForPlayback(KVRPlayerItem *item) override;
    void playerItemDidReadAllFrames(KVRPlayerItem *item) override;
    void playerItemDidDecompressAllFrames(KVRPlayerItem *item) override;
    void playerItemDidRenderAllFrames(KVRPlayerItem *item) override;
    void liveSessionDidNotReceiveAnyFramesSince(KVRSessionBase *session, double seconds, KVRPlayerItem *item) override;

protected:
    // The pull proper, on the player's queue (on the renderer's thread).
    bool pullOnQueue(std::shared_ptr<KVROpenGLTexture> *outTexture, uint64_t *outShader, QRectF *outFrame,
                     platform::Error *outError);

private:
    // Runs the block on the player's queue with the player alive; dropped
    // when the player is gone by then.
    void queueBlock(std::function<void(KVRQueuePlayer &)> block);
    // Runs the block on the player's queue and waits for it at most
    // kStopPlaybackWaitLimit; when the wait runs out, logs that `what`
    // waited and that `pending` stays queued. Refused on the player's own
    // queue.
    bool runOnQueueWaiting(const char *what, const char *pending, std::function<void(KVRQueuePlayer &)> block);
    void stopPlaybackOnQueue();
    void lockedClipsChanged();
    void stopReadingAndDecodingFramesForItem(const ItemPtr &item);
    void removeFromReadingList(const KVRPlayerItem *item);
    ItemPtr lastQueuedItem() const;
    // The index the remaining-time sum and the buffer sharing start from.
    qsizetype firstCountedIndex() const;
    // Whole-raster rectangle of the output.
    QRectF outputRect() const;
    // The repeat a pull hands out when the queue stays busy.
    bool repeatLastPicture(std::shared_ptr<KVROpenGLTexture> *outTexture, uint64_t *outShader, QRectF *outFrame,
                           platform::Error *outError);
    // Runs the block on the queue within the pull's limit (or the given
    // one); false (logged once per stall) when the queue stayed busy.
    bool syncWithinPullLimit(const platform::DispatchQueue::Block &block, const char *what);
    bool syncWithinLimit(std::chrono::nanoseconds limit, const platform::DispatchQueue::Block &block,
                         const char *what);
    // The limit of the sound and caption pulls: kFrameSoundWaitLimit when
    // the frame's picture pull took the queue, the pull's limit otherwise
    // (the clip gives nothing for a frame that took no picture).
    std::chrono::nanoseconds frameSoundWaitLimit() const;
    double performanceRatio(bool disk) const;

    // ---- set at creation ------------------------------------------------------------
    const QString m_displayName;
    const platform::DispatchQueuePtr m_queue; // queuePlayerDispatchQueue

    // ---- any thread -------------------------------------------------------------------
    mutable std::mutex m_propertiesMutex; // leaf: guards the five below
    std::weak_ptr<KVRQueuePlayerDelegate> m_delegate;
    std::weak_ptr<KVRQueuePlayerDataSource> m_dataSource;
    std::shared_ptr<const KVRDeviceDisplayMode> m_outputDisplayMode;
    std::shared_ptr<KVROpenGLTexture> m_lastReturnedTexture;
    ItemPtr m_currentItem;      // written on the player's queue only
    QRectF m_lastFrame;         // what the last pull answered, for a repeat
    bool m_lastPullHadCurrentItem = false;
    // Written by the pull. Held weakly: the player keeps no item alive for
    // it (a stop lets every item go); the address tells the pull whether the
    // picture's item changed.
    std::weak_ptr<KVRPlayerItem> m_shownItem;
    const KVRPlayerItem *m_shownItemAddress = nullptr;
    bool m_hasPulled = false;

    std::atomic<uint64_t> m_lastReturnedShader;
    std::atomic<int32_t> m_playbackStatus{KVRPlaybackStatusStopped};
    std::atomic<int32_t> m_requestedPlaybackStatus{KVRPlaybackStatusStopped};
    // Requests for a status applied on the queue so far: a clip's start
    // plays only if none came between the start and its own turn
    // (stopPlayback's stop counts as one).
    std::atomic<uint64_t> m_appliedStatusRequests{0};
    std::atomic<int32_t> m_fieldToRender{0};
    std::atomic<double> m_requestedScrubTime{-1.0};
    std::atomic<bool> m_preventFromNilCurrentItem{false};
    std::atomic<bool> m_pullStalled{false}; // a stall was logged and has not ended
    std::atomic<bool> m_pullsOnRealTimeClock{true};
    // Whether the last whole-frame picture pull ran on the queue (renderer's
    // thread): that frame's sound is owed to the output.
    std::atomic<bool> m_framePicturePulled{false};
    // What a busy queue kept the last frame's audio and caption pulls from
    // taking; the next pull takes and drops it.
    std::atomic<uint64_t> m_missedAudioSampleCount{0};
    std::atomic<bool> m_missedCaption{false};

    // ---- the queue lock ------------------------------------------------------------------
    mutable std::recursive_mutex m_itemsMutex;
    QList<ItemPtr> m_items;
    QList<ItemPtr> m_initializingItems;

    // ---- the reading-list lock ----------------------------------------------------------
    mutable std::mutex m_readingItemsMutex;
    QList<ItemPtr> m_currentReadingItems;

    // ---- the player's queue only ----------------------------------------------------------
    ItemPtr m_forceSwitchItem;
    ItemPtr m_itemForNextFrame;
    ItemPtr m_itemToReleaseWhenFrameIsSent;
    // The item the last texture handed out belongs to. Its GL names go
    // with it (to the context's deletion list), so it stays for as long as
    // that picture may be repeated: until another texture is handed out, or
    // the player stops without holding a frame.
    ItemPtr m_lastTextureItem;
    // The item on air at the last whole-frame pull: that frame's audio and
    // caption come from it, also when a stop took it off the air between
    // the frame's picture pull and its sound pull (the frame would carry
    // the clip's picture in silence). Replaced at the next such pull.
    ItemPtr m_frameItem;
    // What the frame's first field handed out: a change of clip after it
    // (a stop) gives the second field the same picture, so that no frame
    // carries one clip in one field and another (or black) in the other.
    std::shared_ptr<KVROpenGLTexture> m_frameTexture;
    uint64_t m_frameShader = 0;
    QRectF m_frameRect;
    bool m_frameAnswer = false;
    // Whether the output takes sound and captions at all (learnt from its
    // first such pull), and whether the frame of m_frameItem still has them
    // to take, and the field of the last pull: a stopped player lets the
    // frame's item and picture go once the frame is whole and its sound and
    // caption are taken, not only at the next pull (an output stopped with
    // the player would keep the clip and its pictures for ever).
    std::atomic<bool> m_outputPullsSound{false};
    std::atomic<bool> m_outputPullsCaptions{false};
    bool m_frameSoundPending = false;
    bool m_frameCaptionPending = false;
    int32_t m_lastPulledField = 0;
    bool m_stoppedSinceFrame = false;
    void releaseFrameItemIfStopped();
    bool m_shouldDoRemainingTimeCheck = false;
    bool m_askingForForceSwitchItem = false;
    // Switches out of turn asked for whose block has not run yet (any
    // thread): until it has, the data source is asked for nothing else, so
    // that no clip is queued between the request and its own clip (a
    // looping clip would be queued again, and play before it).
    std::atomic<int> m_pendingForceSwitchRequests{0};
    // Set by a switch's block that must start a stopped player, for the
    // block that asks for the clip (a later one replaces it). Player's queue.
    bool m_forceSwitchStartsIfStopped = false;
    void queueForceSwitch(bool startsIfStopped);
    // Set by a pull that found nothing to show until the clip of a switch
    // out of turn is ready: the caller waits for it and pulls again.
    bool m_pullWaitsForSwitchItem = false;
    // Set by nextTexture once it has waited its limit for that clip: the
    // pull then repeats the last picture. Renderer's thread, read by the
    // pull it waits for.
    std::atomic<bool> m_switchWaitRanOut{false};
    static constexpr std::chrono::milliseconds kSwitchItemPollInterval{1};
    // Whether the on-air clip has nothing more to show before the clip of a
    // pending switch out of turn takes over: finished, or stopped for it
    // with no picture left. Player's queue.
    bool currentItemHasNothingMoreBeforeSwitch() const;
    // The clip that takes over once ready: the item for the next frame, or
    // the pending switch's clip. Player's queue.
    ItemPtr pendingSwitchItem() const;
    // Drops the queued clips between the one on air and the switch's clip:
    // they would never play. Player's queue.
    void dropItemsBeforeForceSwitchItem(const ItemPtr &item);
};
