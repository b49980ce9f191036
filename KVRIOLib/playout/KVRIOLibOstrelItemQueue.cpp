// The direct engine's item queue: obtaining and appending items, forcing an
// item on air out of turn, replacing invalid and failing items, and the
// read-ahead allowances.

#include "KVRIOLib/Utilities/KVRFrameTrace.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"

namespace keys = KVRItemDictionary;

namespace {

QString receivedItemText(const QVariantMap &itemDictionary)
{
    if (itemDictionary.value(keys::itemIsLiveEvent).toBool())
        return QStringLiteral("Received item: Live Event");
    if (itemDictionary.value(keys::itemIsLiveInput).toBool())
        return QStringLiteral("Received item: Live Input Event");
    const QUrl url = KVRItem::fileURLOfItemDictionary(itemDictionary);
    return QStringLiteral("Received item: %1").arg(url.isLocalFile() ? url.toLocalFile() : url.toString());
}

} // namespace

// ---- obtaining items --------------------------------------------------------------

std::shared_ptr<KVRItem> KVRIOLibOstrel::callDelegateForNextItem()
{
    return callDelegateForNextItemBecauseOfError(false);
}

std::shared_ptr<KVRItem> KVRIOLibOstrel::callDelegateForNextItemBecauseOfError(bool error, bool forced)
{
    KVREngineDelegate *owner = delegate();
    if (!owner)
        return nullptr;
    QVariantMap itemDictionary =
        forced ? owner->nextForcedItem(error) : error ? owner->nextItemBecauseOfError() : owner->nextItem();
    if (itemDictionary.isEmpty())
        return nullptr;

    const auto output = selectedOutputField();
    const auto mode = output ? output->selectedDisplayMode() : nullptr;
    QSizeF outputSize;
    if (mode) {
        itemDictionary.insert(keys::itemTimeScale, qint64(mode->timeScale()));
        itemDictionary.insert(keys::itemFrameDuration, qint64(mode->frameDuration()));
        if (mode->width() == 720 && output->force169())
            itemDictionary.insert(keys::itemSDAspectRatio, 1);
        outputSize = QSizeF(mode->width(), mode->height());
    }

    std::shared_ptr<KVRItem> item;
    {
        // Made under the lock as well as appended: a session can report on
        // the delegate queue at once (a file that cannot be opened), and that
        // report must find its item listed, also when this runs on the
        // player's thread.
        std::lock_guard lock(m_itemArrayMutex);
        item = KVRItem::create(itemDictionary, m_resizeMode.load(), outputSize, m_asbd,
                               std::weak_ptr<KVRItemDelegate>(weak_from_this()), m_delegateQueue,
                               m_itemSessionFactory, m_sessionReleases);
        m_itemArray.append(item);
        m_lockedItemDictionaryArray.append(item->itemDictionary());
    }
    lockedItemArrayDidChange();
    KVRLogController::logMessage(receivedItemText(itemDictionary), 2, false);
    return item;
}

// ---- forcing an item out of turn --------------------------------------------------

bool KVRIOLibOstrel::forceNextItemBecauseOfError(bool error)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    if (m_forcedItem.lock()) {
        // A failing item does not undo the operator's request; a new
        // request replaces the one that has not reached the air yet.
        if (error)
            return false;
        dropPendingForcedItem();
    }
    if (!error)
        KVRFrameTrace::mark(KVRFrameTrace::Point::SwitchAsked);
    const auto forced = callDelegateForNextItemBecauseOfError(error, true);
    m_forcedItem = forced;
    if (!forced)
        return true;
    KVRFrameTrace::mark(KVRFrameTrace::Point::SwitchAnswered);
    dropItemsBeforeForcedItem(forced);

    const QList<std::shared_ptr<KVRItem>> others = itemsOtherThan(forced);
    forced->setAllowedBufferCompletionPercentage(kFullBufferShare);
    if (enginePlaybackStatus() == KVREnginePlaybackStatusPlaying) {
        double filled = 0;
        bool allDone = true;
        for (const auto &other : others) {
            filled += other->bufferCompletionPercentage();
            if (other->decompressionStatus() < KVRSessionStatusFinished)
                allDone = false;
        }
        if (filled < kForcedItemStartShare && !allDone) {
            // The items on air and ahead have almost nothing buffered: they
            // keep a little read-ahead so that the output does not starve
            // while the forced item waits; the frame pull lets it start.
            for (const auto &other : others)
                other->setAllowedBufferCompletionPercentage(kWaitingForForcedItemShare);
            m_checkIfForcedClipCanStartBuffering.store(true);
            m_itemWithAllowedBufferToIncrease.reset();
            m_shouldStartPlayingWhenFramesAvailable.store(false);
            return true;
        }
    }
    forced->allowBufferingWithBufferFormat(outputBufferFormat());
    stopBufferingAheadOfForcedItem(others);
    m_checkIfForcedClipCanStartBuffering.store(false);
    m_itemWithAllowedBufferToIncrease.reset();
    m_shouldStartPlayingWhenFramesAvailable.store(false);
    return true;
}

void KVRIOLibOstrel::stopBufferingAheadOfForcedItem(const QList<std::shared_ptr<KVRItem>> &ahead)
{
    // The item on air while playing reads on: stopped, its last decoded
    // frames would go out without their sound, which it had not read yet.
    const auto onAir = enginePlaybackStatus() == KVREnginePlaybackStatusPlaying ? firstItem() : nullptr;
    for (const auto &item : ahead) {
        if (item != onAir)
            item->stopBuffering();
    }
}

void KVRIOLibOstrel::dropPendingForcedItem()
{
    const auto pending = m_forcedItem.lock();
    m_forcedItem.reset();
    m_forcedItemWaitingForPicture.reset();
    m_checkIfForcedClipCanStartBuffering.store(false);
    if (!pending)
        return;
    QList<std::shared_ptr<KVRItem>> dropped;
    {
        std::lock_guard lock(m_itemArrayMutex);
        const qsizetype index = m_itemArray.indexOf(pending);
        if (index > 0) // never the item on air
            dropped = takeItemsLocked(index, 1);
    }
    detachItems(dropped);
    lockedItemArrayDidChange();
}

void KVRIOLibOstrel::dropItemsBeforeForcedItem(const std::shared_ptr<KVRItem> &forced)
{
    QList<std::shared_ptr<KVRItem>> dropped;
    {
        std::lock_guard lock(m_itemArrayMutex);
        const qsizetype index = m_itemArray.indexOf(forced);
        if (index > 1)
            dropped = takeItemsLocked(1, index - 1);
    }
    if (dropped.isEmpty())
        return;
    if (dropped.contains(m_itemWithAllowedBufferToIncrease.lock()))
        m_itemWithAllowedBufferToIncrease.reset();
    detachItems(dropped);
    lockedItemArrayDidChange();
}

// ---- the items' reports --------------------------------------------------------------

void KVRIOLibOstrel::itemIsInitialized(const std::shared_ptr<KVRItem> &item)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    if (item->isValid())
        return;
    KVRLogController::logMessage(QStringLiteral("Item %1 is not valid, asking for next item").arg(item->itemFileName()),
                                 0, true);
    bool allowanceDue = false;
    QList<std::shared_ptr<KVRItem>> dropped;
    {
        std::lock_guard lock(m_itemArrayMutex);
        if (item == m_itemWithAllowedBufferToIncrease.lock()
            || (m_itemArray.size() == 1 && m_itemArray.constFirst() == item)) {
            m_itemWithAllowedBufferToIncrease.reset();
            allowanceDue = true;
        }
        const qsizetype index = m_itemArray.indexOf(item);
        if (index < 0)
            return;
        dropped = takeItemsLocked(index, 1);
    }
    detachItems(dropped);
    lockedItemArrayDidChange();

    if (m_forcedItem.lock()) {
        m_forcedItem.reset();
        forceNextItemBecauseOfError(true);
        return;
    }
    const auto replacement = callDelegateForNextItemBecauseOfError(true);
    if (allowanceDue && replacement) {
        replacement->setAllowedBufferCompletionPercentage(kReplacementItemShare);
        replacement->allowBufferingWithBufferFormat(outputBufferFormat());
        m_itemWithAllowedBufferToIncrease = replacement;
    }
}

void KVRIOLibOstrel::itemIsReadyForPlayback(const std::shared_ptr<KVRItem> &item)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    if (!m_isScrubbing.load())
        KVRLogController::logMessage(QStringLiteral("Item %1 is ready for playback").arg(item->itemFileName()), 2,
                                     false);

    if (item == m_forcedItem.lock()) {
        KVRFrameTrace::mark(KVRFrameTrace::Point::ItemReady);
        // Ready with nothing to show yet (a short clip is ready once read
        // whole, before it has decoded a frame): while playing, the clip on
        // air goes on meanwhile instead of its last picture held, and the
        // frame step brings this one on once it has a picture.
        if (enginePlaybackStatus() == KVREnginePlaybackStatusPlaying && !item->hasPictureToShow()) {
            m_forcedItemWaitingForPicture = item;
            return;
        }
        bringForcedItemOnAir(item);
    }

    if (m_forcedItem.lock())
        return; // another item is about to take the air
    startPlayingWhenFramesAvailable(item);
}

void KVRIOLibOstrel::bringWaitingForcedItemOnAirWithItsPicture()
{
    const auto waiting = m_forcedItemWaitingForPicture.lock();
    if (!waiting)
        return;
    if (waiting != m_forcedItem.lock()) {
        m_forcedItemWaitingForPicture.reset();
        return;
    }
    if (!waiting->hasPictureToShow())
        return;
    m_forcedItemWaitingForPicture.reset();
    bringForcedItemOnAir(waiting);
    startPlayingWhenFramesAvailable(waiting);
}

void KVRIOLibOstrel::bringForcedItemOnAir(const std::shared_ptr<KVRItem> &item)
{
    // The forced item takes the air: whatever was ahead of it goes.
    KVRFrameTrace::mark(KVRFrameTrace::Point::ItemOnAir);
    QList<std::shared_ptr<KVRItem>> dropped;
    {
        std::lock_guard lock(m_itemArrayMutex);
        dropped = takeItemsLocked(0, m_itemArray.indexOf(item));
    }
    detachItems(dropped);
    lockedItemArrayDidChange();
    // An item behind the forced one grows on: it follows it on air, and
    // the forced item may have decoded everything before it came on.
    if (const auto growing = m_itemWithAllowedBufferToIncrease.lock();
        !growing || growing == item || !itemArray().contains(growing))
        m_itemWithAllowedBufferToIncrease.reset();

    const bool holdsFirstFrame = item->shouldHoldFirstFrame();
    m_holdFirstFrame.store(holdsFirstFrame);
    if (holdsFirstFrame)
        m_shouldGetPixelBufferForHoldFirstFrame.store(true);
    m_forcedItem.reset();
    m_checkIfForcedClipCanStartBuffering.store(false);
    m_shouldSendAudioSamples.store(false);
    if (enginePlaybackStatus() == KVREnginePlaybackStatusPlaying || holdsFirstFrame) {
        queueItemDidChange(item->itemDictionary());
    } else {
        setStatus(KVREnginePlaybackStatusPlaying);
        queueStatusCallback();
        queueItemDidChange(item->itemDictionary());
    }
    setOutputAudioRoutingForItem(*item);
    KVRLogController::logMessage(
        QStringLiteral("Forced item %1 started playing%2")
            .arg(item->itemFileName(), holdsFirstFrame ? QStringLiteral(" on hold first frame") : QString()),
        2, false);
}

void KVRIOLibOstrel::startPlayingWhenFramesAvailable(const std::shared_ptr<KVRItem> &item)
{
    if (m_shouldStartPlayingWhenFramesAvailable.load() && !m_isScrubbing.load()) {
        if (m_holdFirstFrame.load()) {
            m_shouldGetPixelBufferForHoldFirstFrame.store(true);
        } else {
            const KVREnginePlaybackStatus previous = enginePlaybackStatus();
            setStatus(KVREnginePlaybackStatusPlaying);
            queueStatusCallback();
            if (previous == KVREnginePlaybackStatusHoldLastFrame)
                queueItemDidChange(item->itemDictionary());
        }
        m_shouldStartPlayingWhenFramesAvailable.store(false);
    }
    m_hasFrames.store(true);
}

void KVRIOLibOstrel::itemFinishedUsingDisk(const std::shared_ptr<KVRItem> &item)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    if (m_isScrubbing.load())
        return;
    if (const auto forced = m_forcedItem.lock(); forced && forced != item)
        return;
    // Its last frame stays on air: nothing follows it by itself.
    if (item->shouldHoldLastFrame())
        return;
    const auto next = callDelegateForNextItem();
    if (m_decodedItemWithoutNext.lock() == item) {
        m_decodedItemWithoutNext.reset();
        if (next)
            m_itemWithAllowedBufferToIncrease = next;
    }
}

void KVRIOLibOstrel::itemFinishedUsingCPU(const std::shared_ptr<KVRItem> &item)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    if (m_isScrubbing.load())
        return;
    // A forced item pending blocks the items ahead of it, not itself: a
    // short one decodes everything before it is ready, and the item after
    // it must read ahead while it plays.
    if (const auto forced = m_forcedItem.lock(); forced && forced != item)
        return;
    std::lock_guard lock(m_itemArrayMutex);
    const qsizetype index = m_itemArray.indexOf(item);
    if (index >= 0 && index + 1 < m_itemArray.size())
        m_itemWithAllowedBufferToIncrease = m_itemArray.at(index + 1);
    else if (index >= 0)
        m_decodedItemWithoutNext = item;
}

void KVRIOLibOstrel::itemEncounteredUnrecoverableError(const std::shared_ptr<KVRItem> &)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    forceNextItemBecauseOfError(true);
}
