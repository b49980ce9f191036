#pragma once

#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/KVRItem.h"
#include "KVRIOLib/playout/KVRItemDelegate.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/Dispatch.h"

#include <QList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The direct engine: sends decoded frames to the device output without
// composing them, only resized to the output's size. It keeps an ordered
// list of playout items (KVRItem), each around one media session: item 0 is
// on air (or the next to go on air), the others are queued behind it. The
// engine asks its delegate, the output player, for the next item whenever
// the list needs one, and decides which items may read ahead and how far, so
// that the item on air fills its buffer first and the next one gets disk and
// processor time in time for a seamless switch.
//
// This file set holds the engine's state and its item queue
// (KVRIOLibOstrelItemQueue.cpp): obtaining and appending items, bringing an
// item on air out of turn (forcing), replacing invalid or failing items, and
// the read-ahead allowances.
//
// Lifetime: made by create() and held by std::shared_ptr; its items and the
// callbacks it queues on the main queue hold it weakly.
//
// Threads:
// - the serial delegate queue "com.kelvramedia.kvriolibostrel.delegateQueue":
//   every item and session callback, forceNextItemBecauseOfError, and the
//   fields marked "delegate queue" below;
// - the player's thread (start and resume of playback) may also call
//   callDelegateForNextItem(BecauseOfError), so the delegate's nextItem and
//   nextItemBecauseOfError run on either;
// - the list lock guards itemArray and lockedItemDictionaryArray, which
//   always change together; the engine's delegate is never called under it;
// - status, item and queue callbacks reach the delegate asynchronously on the
//   main queue, each reading the engine's state when it runs.
class KVRIOLibOstrel : public KVREngineBase,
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

    // The engine of the program's bundle (see KVREngineBase): status Closed,
    // resize mode 2, output audio 48 kHz linear PCM, one frame a packet
    // (channels and sizes come with the output).
    static std::shared_ptr<KVRIOLibOstrel> create(QString bundle);
    ~KVRIOLibOstrel() override;

    // ---- KVREngineProtocol --------------------------------------------------

    // The output, not owned. Any thread.
    void setSelectedOutput(const std::shared_ptr<KVRDeviceOutput> &output) override;
    std::shared_ptr<KVRDeviceOutput> selectedOutput() const override;
    // A mode from 0 to 4; any other value is ignored. Any thread.
    void setResizeMode(int32_t resizeMode) override;
    int32_t resizeMode() const override { return m_resizeMode.load(); }
    // Any thread.
    KVREnginePlaybackStatus enginePlaybackStatus() const override;

    const platform::DispatchQueuePtr &delegateQueue() const { return m_delegateQueue; }

    // ---- the item queue -----------------------------------------------------

    // callDelegateForNextItemBecauseOfError(false).
    std::shared_ptr<KVRItem> callDelegateForNextItem();
    // Asks the delegate for the next item (nextItemBecauseOfError when
    // `error`, else nextItem), adds the output's timing to a copy of its
    // dictionary, makes the item and appends it to both lists; the new item
    // reads nothing ahead until allowed. None when the delegate has none.
    // Delegate queue or the player's thread.
    std::shared_ptr<KVRItem> callDelegateForNextItemBecauseOfError(bool error);
    // Queues, on the main queue, the delegate's queuedItemsDidChange with the
    // item dictionaries as the list holds them when it runs. Any thread.
    void lockedItemArrayDidChange();
    // Asks for an item to bring on air out of turn. False when a forced item
    // is already pending, else true (also when the delegate has none).
    // Delegate queue.
    bool forceNextItemBecauseOfError(bool error);

    // ---- KVRItemDelegate (delegate queue) -----------------------------------

    // Drops an invalid item and asks for its replacement.
    void itemIsInitialized(const std::shared_ptr<KVRItem> &item) override;
    // Brings a forced item on air, or starts playing when waiting for frames.
    void itemIsReadyForPlayback(const std::shared_ptr<KVRItem> &item) override;
    // Queues the next item behind this one.
    void itemFinishedUsingDisk(const std::shared_ptr<KVRItem> &item) override;
    // Lets the item after this one grow its read-ahead.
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

    // Tests only: the sessions of the items made from now on (see
    // KVRItem::SessionFactory). Any thread.
    void setItemSessionFactory(KVRItem::SessionFactory factory);

protected:
    explicit KVRIOLibOstrel(QString bundle);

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

    // ---- delegate queue: not owned, always members of the list ----
    std::weak_ptr<KVRItem> m_forcedItem;
    std::weak_ptr<KVRItem> m_itemWithAllowedBufferToIncrease;

private:
    std::atomic<int32_t> m_status{KVREnginePlaybackStatusClosed};
    std::atomic<int32_t> m_resizeMode{2};
    const platform::DispatchQueuePtr m_delegateQueue;

    // ---- the list lock ----
    mutable std::mutex m_itemArrayMutex;
    QList<std::shared_ptr<KVRItem>> m_itemArray;     // item 0 on air, then the queued items
    QList<QVariantMap> m_lockedItemDictionaryArray;  // itemDictionary of each, same order
    platform::AudioStreamBasicDescription m_asbd;    // the items' audio format
    KVRItem::SessionFactory m_itemSessionFactory;
};
