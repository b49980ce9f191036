#include "KVRIOLib/player/KVRQueuePlayer.h"

#include "KVRIOLib/Utilities/KVRFrameTrace.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "KVRIOLib/media/KVRDeviceDisplayMode.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayerDataSource.h"
#include "KVRIOLib/player/KVRQueuePlayerDelegate.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "platform/Dispatch.h"
#include "platform/DispatchSemaphore.h"

#include <QStringList>

#include <algorithm>
#include <utility>

using platform::MediaTime;

namespace {

// Players made so far in the process: part of each queue's label.
std::atomic<int32_t> s_createdQueuePlayers{0};
// Whether a new current item requests Playing.
std::atomic<bool> s_shouldAutoStartCurrentItem{true};

// A copy with storage of its own: lists handed to other threads share nothing
// with the player's (a shared list detaches, and frees, inside Qt).
template <typename T>
QList<T> unsharedCopy(const QList<T> &list)
{
    return QList<T>(list.cbegin(), list.cend());
}

} // namespace

// ---- creation -----------------------------------------------------------------------

KVRQueuePlayer::KVRQueuePlayer(const QString &displayName)
    : m_displayName(displayName)
    // Every render waits on this queue for its pictures: it has the output's deadline.
    , m_queue(platform::Dispatch::createSerialQueue(
          QStringLiteral("com.kelvramedia.%1_%2").arg(s_createdQueuePlayers.fetch_add(1)).arg(displayName),
          platform::DispatchPriority::High))
    , m_lastReturnedShader(KVRShaderTexture)
{
}

KVRQueuePlayer::~KVRQueuePlayer()
{
    KVRConsole::log(QStringLiteral("dealloc queuePlayer %1").arg(description()));
    // The items hold the player weakly: from here on none reaches it, so
    // their delegate links need no cutting (which would have to happen on
    // the queue, while this may run anywhere). The lists and the queue go
    // with the members.
}

// ---- class operations ---------------------------------------------------------------

QString KVRQueuePlayer::stringFromPlaybackStatus(int32_t status)
{
    switch (status) {
    case KVRPlaybackStatusStopped:
        return QStringLiteral("Stopped");
    case KVRPlaybackStatusWaiting:
        return QStringLiteral("Waiting");
    case KVRPlaybackStatusPlaying:
        return QStringLiteral("Playing");
    case KVRPlaybackStatusPaused:
        return QStringLiteral("Paused");
    case KVRPlaybackStatusHoldingLastFrame:
        return QStringLiteral("Holding Last Frame");
    case KVRPlaybackStatusHoldingFirstFrame:
        return QStringLiteral("Holding First Frame");
    case KVRPlaybackStatusStopping:
        return QStringLiteral("Stopping");
    default:
        return QStringLiteral("Missing description for Playback status: %1").arg(status);
    }
}

int32_t KVRQueuePlayer::playbackStatusFromString(const QString &text)
{
    // Compared in this order; anything else reads as Stopped.
    static const std::pair<const char *, int32_t> kTexts[] = {
        {"Waiting", KVRPlaybackStatusWaiting},
        {"Playing", KVRPlaybackStatusPlaying},
        {"Paused", KVRPlaybackStatusPaused},
        {"Stopped", KVRPlaybackStatusStopped},
        {"Holding Last Frame", KVRPlaybackStatusHoldingLastFrame},
        {"Holding First Frame", KVRPlaybackStatusHoldingFirstFrame},
        {"Stopping", KVRPlaybackStatusStopping},
    };
    for (const auto &[candidate, status] : kTexts) {
        if (text == QLatin1String(candidate))
            return status;
    }
    return KVRPlaybackStatusStopped;
}

void KVRQueuePlayer::setShouldAutoStartCurrentItem(bool autoStart)
{
    s_shouldAutoStartCurrentItem.store(autoStart);
}

bool KVRQueuePlayer::shouldAutoStartCurrentItem()
{
    return s_shouldAutoStartCurrentItem.load();
}

// ---- control ------------------------------------------------------------------------

void KVRQueuePlayer::queueBlock(std::function<void(KVRQueuePlayer &)> block)
{
    m_queue->async([weakSelf = weak_from_this(), block = std::move(block)] {
        if (const std::shared_ptr<KVRQueuePlayer> self = weakSelf.lock())
            block(*self);
    });
}

void KVRQueuePlayer::setRequestedPlaybackStatus(int32_t status)
{
    queueBlock([status](KVRQueuePlayer &player) {
        player.m_requestedPlaybackStatus.store(status);
        player.m_appliedStatusRequests.fetch_add(1);
    });
}

void KVRQueuePlayer::play()
{
    setRequestedPlaybackStatus(KVRPlaybackStatusPlaying);
}

void KVRQueuePlayer::pause()
{
    setRequestedPlaybackStatus(KVRPlaybackStatusPaused);
}

void KVRQueuePlayer::stop()
{
    setRequestedPlaybackStatus(KVRPlaybackStatusStopped);
}

void KVRQueuePlayer::prepare()
{
    setRequestedPlaybackStatus(KVRPlaybackStatusPaused);
    forceSwitchToNextItem();
}

bool KVRQueuePlayer::isIdle() const
{
    if (m_requestedPlaybackStatus.load() != KVRPlaybackStatusStopped
        || m_playbackStatus.load() != KVRPlaybackStatusStopped)
        return false;
    // A picture still shown (repeated after a switch) is not idle either.
    return !currentItem() && !shownItem() && itemsArray().isEmpty();
}

void KVRQueuePlayer::startPlayback()
{
    // Queued before the switch, so that the data source is asked with
    // Playing requested (a request for Stopped asks nothing).
    setRequestedPlaybackStatus(KVRPlaybackStatusPlaying);
    forceSwitchToNextItem();
}

void KVRQueuePlayer::forceSwitchToNextItem()
{
    queueForceSwitch(false);
}

void KVRQueuePlayer::forceSwitchToNextItemStartingIfStopped()
{
    queueForceSwitch(true);
}

void KVRQueuePlayer::queueForceSwitch(bool startsIfStopped)
{
    // Counted at once: until the block has asked for its clip, nothing else
    // is asked of the data source.
    m_pendingForceSwitchRequests.fetch_add(1);
    queueBlock([startsIfStopped](KVRQueuePlayer &player) {
        player.m_forceSwitchStartsIfStopped = player.m_forceSwitchStartsIfStopped || startsIfStopped;
        // A later switch asked for meanwhile replaces this one: only the
        // last asks for its clip (the latest request is the one to play).
        if (player.m_pendingForceSwitchRequests.fetch_sub(1) > 1)
            return;
        // Decided here, on the queue: the clip on air may have ended (and
        // Stopped been requested) at any pull since the switch was asked for.
        const bool starts = std::exchange(player.m_forceSwitchStartsIfStopped, false)
                            && player.m_requestedPlaybackStatus.load() == KVRPlaybackStatusStopped;
        if (starts) {
            player.m_requestedPlaybackStatus.store(KVRPlaybackStatusPlaying);
            player.m_appliedStatusRequests.fetch_add(1);
        }
        KVRFrameTrace::mark(KVRFrameTrace::Point::SwitchAsked);
        player.m_askingForForceSwitchItem = true;
        const ItemPtr item = player.nextItemAfterItem(player.lastQueuedItem().get(), true);
        player.m_askingForForceSwitchItem = false;
        KVRFrameTrace::mark(KVRFrameTrace::Point::SwitchAnswered);
        if (starts && !item)
            player.m_requestedPlaybackStatus.store(KVRPlaybackStatusStopped);
        player.setForceSwitchItem(item);
    });
}

void KVRQueuePlayer::forceNextItemRequest()
{
    queueBlock([](KVRQueuePlayer &player) { player.nextItemAfterItem(player.lastQueuedItem().get(), true); });
}

bool KVRQueuePlayer::runOnQueueWaiting(const char *what, const char *pending,
                                       std::function<void(KVRQueuePlayer &)> block)
{
    if (m_queue->isCurrent()) {
        Q_ASSERT_X(false, what, "called on the player's own queue, which it waits for");
        KVRConsole::log(QStringLiteral("%1 refused on the queue of %2").arg(QLatin1String(what), m_displayName));
        return false;
    }
    // The block holds the player: a block that outlasts the wait still runs.
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    m_queue->async([self = shared_from_this(), done, block = std::move(block)] {
        block(*self);
        done->signal();
    });
    if (done->waitFor(kStopPlaybackWaitLimit))
        return true;
    KVRLogController::logMessage(
        QStringLiteral("QueuePlayer '%1': %2 waited %3 s for the player's queue; %4 stays queued")
            .arg(m_displayName, QLatin1String(what))
            .arg(kStopPlaybackWaitLimit.count())
            .arg(QLatin1String(pending)),
        1, false);
    return false;
}

bool KVRQueuePlayer::stopPlayback()
{
    return runOnQueueWaiting("stopPlayback", "the stop", [](KVRQueuePlayer &player) { player.stopPlaybackOnQueue(); });
}

bool KVRQueuePlayer::pullsEnded()
{
    return runOnQueueWaiting("pullsEnded", "the frame's end", [](KVRQueuePlayer &player) {
        // The frame is over as it stands: no second field, sound or caption
        // is pulled for it any more.
        player.m_lastPulledField = 0;
        player.m_frameSoundPending = false;
        player.m_frameCaptionPending = false;
        player.m_missedAudioSampleCount.store(0);
        player.m_missedCaption.store(false);
        player.releaseFrameItemIfStopped();
    });
}

void KVRQueuePlayer::stopPlaybackOnQueue()
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    // A request like stop(): a clip's start queued before this ran (the
    // loop's next pass, taken by the pull just before) must not undo it.
    m_appliedStatusRequests.fetch_add(1);
    // Taken first: emptying the queue takes the items off the list too.
    const QList<ItemPtr> reading = currentReadingItems();
    const ItemPtr current = m_currentItem;
    if (current && current->endBehaviour() == 1) {
        // The last frame stays on air.
        current->setCanReturnNewTexture(false);
        m_requestedPlaybackStatus.store(KVRPlaybackStatusHoldingLastFrame);
        current->stopReadingAndDecodingFrames();
    } else {
        m_requestedPlaybackStatus.store(KVRPlaybackStatusStopped);
        {
            std::lock_guard lock(m_propertiesMutex);
            m_currentItem.reset();
        }
        m_itemForNextFrame.reset();
        m_itemToReleaseWhenFrameIsSent.reset();
        m_forceSwitchItem.reset();
        // Nothing is on air any more: the last picture, whose GL names go
        // with its item, must not come back when playback starts again
        // before the next clip's first picture.
        m_lastTextureItem.reset();
        setLastReturnedTexture(nullptr);
        m_stoppedSinceFrame = true;
        releaseFrameItemIfStopped();
    }
    // A held item leaves the queue with the others: it loses its delegate,
    // stays current and reports nothing more.
    removeAllItems();
    for (const ItemPtr &item : reading) {
        if (!item->canceled())
            stopReadingAndDecodingFramesForItem(item);
    }
}

void KVRQueuePlayer::setCurrentItemTime(double seconds, bool)
{
    m_requestedScrubTime.store(seconds);
}

void KVRQueuePlayer::setItemsContentRect(const QRectF &rect)
{
    const auto apply = [rect](KVRQueuePlayer &player) {
        std::lock_guard lock(player.m_itemsMutex);
        for (const ItemPtr &item : std::as_const(player.m_items))
            item->setContentRect(rect);
    };
    // The items' rectangles are read by the pull, on the queue.
    if (m_queue->isCurrent())
        apply(*this);
    else
        queueBlock(apply);
}

// ---- the queue ----------------------------------------------------------------------

const QList<KVRQueuePlayer::ItemPtr> &KVRQueuePlayer::items() const
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    return m_items;
}

QList<KVRQueuePlayer::ItemPtr> KVRQueuePlayer::itemsArray() const
{
    std::lock_guard lock(m_itemsMutex);
    return unsharedCopy(m_items);
}

KVRQueuePlayer::ItemPtr KVRQueuePlayer::currentItem() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_currentItem;
}

void KVRQueuePlayer::addItem(const ItemPtr &item)
{
    std::lock_guard lock(m_itemsMutex);
    insertItem(item, m_items.size());
}

void KVRQueuePlayer::insertItem(const ItemPtr &item, qsizetype index)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    if (!item)
        return;
    std::lock_guard lock(m_itemsMutex);
    index = std::clamp<qsizetype>(index, 0, m_items.size());
    m_items.insert(index, item);
    item->setDelegate(shared_from_this());
    if (item->itemState() == KVRPlayerItemStateNotInitialized)
        m_initializingItems.append(item);
    // One clip reads at a time: each starts when the one before it has read
    // all its frames.
    const ItemPtr previous = index > 0 ? m_items.at(index - 1) : nullptr;
    if (!previous || previous->itemState() >= KVRPlayerItemStateFinishedReading)
        item->startReading();
    lockedClipsChanged();
}

void KVRQueuePlayer::removeItem(const ItemPtr &item)
{
    std::lock_guard lock(m_itemsMutex);
    const qsizetype index = indexOfItem(item.get());
    if (index != kNotFound)
        removeItemsAtIndexes(platform::IndexSet(index));
}

void KVRQueuePlayer::removeItemsAtIndexes(const platform::IndexSet &indexes)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    // Released after the lock: an item that goes with the queue's reference
    // does its release work outside it.
    QList<ItemPtr> removed;
    {
        std::lock_guard lock(m_itemsMutex);
        const QList<qsizetype> &list = indexes.toList();
        for (auto it = list.crbegin(); it != list.crend(); ++it) {
            if (*it >= m_items.size())
                continue;
            const ItemPtr item = m_items.takeAt(*it);
            item->setDelegate(nullptr);
            m_initializingItems.removeAll(item);
            removeFromReadingList(item.get());
            removed.append(item);
        }
        lockedClipsChanged();
    }
}

void KVRQueuePlayer::removeAllItems()
{
    std::lock_guard lock(m_itemsMutex);
    removeItemsAtIndexes(platform::IndexSet::range(0, m_items.size()));
}

qsizetype KVRQueuePlayer::indexOfItem(const KVRPlayerItem *item) const
{
    if (!item)
        return kNotFound;
    std::lock_guard lock(m_itemsMutex);
    for (qsizetype index = 0; index < m_items.size(); ++index) {
        if (m_items.at(index).get() == item)
            return index;
    }
    return kNotFound;
}

KVRQueuePlayer::ItemPtr KVRQueuePlayer::itemAtIndex(qsizetype index, bool askDataSourceForNextItem)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    std::lock_guard lock(m_itemsMutex);
    if (index >= 0 && index < m_items.size())
        return m_items.at(index);
    if (!askDataSourceForNextItem)
        return nullptr;
    // A switch out of turn asked for comes first: a clip asked for now would
    // be queued before it (a looping clip again and again).
    if (!m_askingForForceSwitchItem && m_pendingForceSwitchRequests.load() > 0)
        return nullptr;
    if (m_requestedPlaybackStatus.load() == KVRPlaybackStatusStopped) {
        KVRConsole::log(QStringLiteral("No need to request next item as requested status is set to stopped"));
        return nullptr;
    }
    // An item still opening is not invalid yet: only one whose session
    // initialised without content has proved so.
    const ItemPtr last = m_items.isEmpty() ? nullptr : m_items.last();
    const bool becauseOfError =
        last && last->itemState() != KVRPlayerItemStateNotInitialized && !last->isValid();
    const std::shared_ptr<KVRQueuePlayerDataSource> source = dataSource();
    const ItemPtr item = source ? source->nextItemForQueuePlayer(this, becauseOfError) : nullptr;
    if (!item)
        KVRLogController::logMessage(QStringLiteral("There is nothing left to play in Playlist or Schedule"), 2,
                                     false);
    if (becauseOfError)
        removeItem(last);
    if (!item)
        return nullptr;
    addItem(item);
    return item;
}

KVRQueuePlayer::ItemPtr KVRQueuePlayer::nextItemAfterItem(const KVRPlayerItem *item, bool askDataSourceForNextItem)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    if (!item)
        return itemAtIndex(0, true);
    std::lock_guard lock(m_itemsMutex);
    const qsizetype index = indexOfItem(item);
    // An item that is not queued counts as the last one.
    const qsizetype next = index == kNotFound ? m_items.size() : index + 1;
    return itemAtIndex(next, askDataSourceForNextItem);
}

KVRQueuePlayer::ItemPtr KVRQueuePlayer::firstValidItemAfterItemInItems(const KVRPlayerItem *item) const
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    std::lock_guard lock(m_itemsMutex);
    const qsizetype index = indexOfItem(item);
    for (qsizetype next = index == kNotFound ? 0 : index + 1; next < m_items.size(); ++next) {
        const ItemPtr &candidate = m_items.at(next);
        if (!candidate->canceled()
            && (candidate->itemState() == KVRPlayerItemStateNotInitialized || candidate->isValid()))
            return candidate;
    }
    return nullptr;
}

bool KVRQueuePlayer::isItemFirstValidItemAfterItem(const KVRPlayerItem *item, const KVRPlayerItem *previous) const
{
    const ItemPtr first = firstValidItemAfterItemInItems(previous);
    return item && first.get() == item;
}

bool KVRQueuePlayer::hasItemAfterItem(const KVRPlayerItem *item) const
{
    std::lock_guard lock(m_itemsMutex);
    const qsizetype index = indexOfItem(item);
    return index != kNotFound && index + 1 < m_items.size();
}

KVRQueuePlayer::ItemPtr KVRQueuePlayer::lastQueuedItem() const
{
    std::lock_guard lock(m_itemsMutex);
    return m_items.isEmpty() ? nullptr : m_items.last();
}

void KVRQueuePlayer::lockedClipsChanged()
{
    std::lock_guard lock(m_itemsMutex);
    QList<QVariantMap> clips;
    clips.reserve(m_items.size());
    for (const ItemPtr &item : std::as_const(m_items))
        clips.append(item->itemDictionary());
    if (const std::shared_ptr<KVRQueuePlayerDelegate> target = delegate())
        target->queuePlayerLockedClipsChanged(this, clips);
}

QList<KVRQueuePlayer::ItemPtr> KVRQueuePlayer::currentReadingItems() const
{
    std::lock_guard lock(m_readingItemsMutex);
    return unsharedCopy(m_currentReadingItems);
}

QList<KVRQueuePlayer::ItemPtr> KVRQueuePlayer::initializingItems() const
{
    std::lock_guard lock(m_itemsMutex);
    return unsharedCopy(m_initializingItems);
}

void KVRQueuePlayer::removeFromReadingList(const KVRPlayerItem *item)
{
    std::lock_guard lock(m_readingItemsMutex);
    m_currentReadingItems.removeIf([item](const ItemPtr &candidate) { return candidate.get() == item; });
}

void KVRQueuePlayer::stopReadingAndDecodingFramesForItem(const ItemPtr &item)
{
    item->stopReadingAndDecodingFrames();
    removeFromReadingList(item.get());
}

// ---- switching ----------------------------------------------------------------------

void KVRQueuePlayer::setCurrentItem(const ItemPtr &item)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    const ItemPtr old = m_currentItem;
    {
        std::lock_guard lock(m_propertiesMutex);
        m_currentItem = item;
    }
    if (item && item != old)
        KVRFrameTrace::mark(KVRFrameTrace::Point::ItemOnAir);
    const std::shared_ptr<KVRQueuePlayerDelegate> target = delegate();
    if (old) {
        KVRLogController::logMessage(QStringLiteral("Finished Playing Item %1").arg(old->displayName()), 2, false);
        if (target)
            target->queuePlayerDidStopItem(this, old.get());
        // Its last texture may still be on its way to the output.
        setItemToReleaseWhenFrameIsSent(old);
        removeItem(old);
    }

    QList<ItemPtr> stale;
    if (item) {
        KVRLogController::logMessage(QStringLiteral("Start Playing Item '%1'").arg(item->displayName()), 2, false);
        if (target)
            target->queuePlayerDidStartItem(this, item.get());
        // Queued, as the player has always played a clip it starts; but a
        // stop or pause asked for meanwhile (an operator's stop at a join
        // or at a loop's next pass) is not undone by it.
        if (shouldAutoStartCurrentItem()) {
            const uint64_t applied = m_appliedStatusRequests.load();
            queueBlock([applied](KVRQueuePlayer &player) {
                if (player.m_appliedStatusRequests.load() == applied)
                    player.m_requestedPlaybackStatus.store(KVRPlaybackStatusPlaying);
            });
        }
        std::lock_guard lock(m_itemsMutex);
        stale = m_items.mid(0, std::max<qsizetype>(indexOfItem(item.get()), 0));
    } else {
        std::lock_guard lock(m_itemsMutex);
        stale = m_items;
        m_requestedPlaybackStatus.store(KVRPlaybackStatusStopped);
    }

    // Clips before the new one will not play: they stop reading and go.
    for (const ItemPtr &staleItem : std::as_const(stale)) {
        if (staleItem->itemState() == KVRPlayerItemStateReading)
            staleItem->stopReadingAndDecodingFrames();
        removeFromReadingList(staleItem.get());
    }
    std::lock_guard lock(m_itemsMutex);
    platform::IndexSet indexes;
    for (const ItemPtr &staleItem : std::as_const(stale))
        indexes.add(indexOfItem(staleItem.get()));
    if (!indexes.isEmpty())
        removeItemsAtIndexes(indexes);
}

void KVRQueuePlayer::setForceSwitchItem(const ItemPtr &item)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    if (item)
        KVRLogController::logMessage(QStringLiteral("Asking for ForceSwitch item '%1'").arg(item->displayName()), 2,
                                     false);
    if (item != m_forceSwitchItem)
        m_forceSwitchItem = item;
    if (!item)
        return;
    // The disk serves the forced clip: every clip that reads before it (all
    // of them, when it does not read yet) stops, but for the clip on air
    // while playing: stopped, its last decoded frames would go out without
    // their sound, which it had not read yet.
    QList<ItemPtr> before;
    {
        std::lock_guard lock(m_readingItemsMutex);
        const qsizetype index = m_currentReadingItems.indexOf(item);
        before = m_currentReadingItems.mid(0, index < 0 ? m_currentReadingItems.size() : index);
    }
    if (m_playbackStatus.load() == KVRPlaybackStatusPlaying)
        before.removeAll(m_currentItem);
    for (const ItemPtr &reading : std::as_const(before))
        stopReadingAndDecodingFramesForItem(reading);
    dropItemsBeforeForceSwitchItem(item);
    item->startReading();
}

void KVRQueuePlayer::dropItemsBeforeForceSwitchItem(const ItemPtr &item)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    // The clips queued between the one on air and the forced one would only
    // play if they were still there when the clip on air ends.
    QList<ItemPtr> dropped;
    {
        std::lock_guard lock(m_itemsMutex);
        const qsizetype forcedIndex = indexOfItem(item.get());
        if (forcedIndex == kNotFound)
            return;
        const qsizetype currentIndex = indexOfItem(m_currentItem.get());
        for (qsizetype index = currentIndex + 1; index < forcedIndex; ++index)
            dropped.append(m_items.at(index));
    }
    if (dropped.contains(m_itemForNextFrame))
        m_itemForNextFrame = m_currentItem;
    for (const ItemPtr &stale : std::as_const(dropped)) {
        if (!stale->canceled())
            stopReadingAndDecodingFramesForItem(stale);
        removeItem(stale);
    }
}

// ---- status -------------------------------------------------------------------------

void KVRQueuePlayer::setPlaybackStatus(int32_t status)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    if (m_playbackStatus.load() == status)
        return;
    m_playbackStatus.store(status);
    // Playing takes frames from here on: a frame forced before would show twice.
    if (status == KVRPlaybackStatusPlaying && m_currentItem)
        m_currentItem->setShouldForceTextureUpdate(false);
    KVRLogController::logMessage(
        QStringLiteral("QueuePlayer Playback status changed to: %1").arg(stringFromPlaybackStatus(status)), 3, false);
    platform::Dispatch::mainQueue()->async([weakSelf = weak_from_this()] {
        const std::shared_ptr<KVRQueuePlayer> self = weakSelf.lock();
        if (!self)
            return;
        if (const std::shared_ptr<KVRQueuePlayerDelegate> target = self->delegate())
            target->queuePlayerStatusDidChange(self.get());
    });
}

// ---- measures -----------------------------------------------------------------------

double KVRQueuePlayer::performanceRatio(bool disk) const
{
    const std::shared_ptr<const KVRDeviceDisplayMode> mode = outputDisplayMode();
    const int64_t frameDuration = mode ? mode->frameDuration() : 0;
    const int64_t timeScale = mode ? mode->timeScale() : 0;
    if (frameDuration == 0 || timeScale == 0)
        return 0.0;
    int64_t count = 0;
    double seconds = 0.0;
    {
        std::lock_guard lock(m_itemsMutex);
        for (const ItemPtr &item : std::as_const(m_items)) {
            const std::shared_ptr<KVRSessionBase> &session = item->decompressionSession();
            if (!session)
                continue;
            if (disk) {
                count += session->diskReadPerformanceCpt();
                seconds += session->diskReadPerformanceElapsedTime();
            } else {
                count += session->decompressionPerformanceCpt();
                seconds += session->decompressionPerformanceElapsedTime();
            }
        }
    }
    if (count == 0)
        return disk && seconds != 0.0 ? 1.0 : 0.0;
    return seconds * double(timeScale) / (double(frameDuration) * double(count));
}

double KVRQueuePlayer::diskPerformanceRatio() const
{
    return performanceRatio(true);
}

double KVRQueuePlayer::decompressionPerformanceRatio() const
{
    return performanceRatio(false);
}

// ---- properties ---------------------------------------------------------------------

void KVRQueuePlayer::setDelegate(const std::weak_ptr<KVRQueuePlayerDelegate> &delegate)
{
    std::lock_guard lock(m_propertiesMutex);
    m_delegate = delegate;
}

std::shared_ptr<KVRQueuePlayerDelegate> KVRQueuePlayer::delegate() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_delegate.lock();
}

void KVRQueuePlayer::setDataSource(const std::weak_ptr<KVRQueuePlayerDataSource> &dataSource)
{
    std::lock_guard lock(m_propertiesMutex);
    m_dataSource = dataSource;
}

std::shared_ptr<KVRQueuePlayerDataSource> KVRQueuePlayer::dataSource() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_dataSource.lock();
}

std::shared_ptr<const KVRDeviceDisplayMode> KVRQueuePlayer::outputDisplayMode() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_outputDisplayMode;
}

void KVRQueuePlayer::setOutputDisplayMode(std::shared_ptr<const KVRDeviceDisplayMode> mode)
{
    std::lock_guard lock(m_propertiesMutex);
    m_outputDisplayMode = std::move(mode);
}

KVRQueuePlayer::ItemPtr KVRQueuePlayer::shownItem() const
{
    {
        std::lock_guard lock(m_propertiesMutex);
        if (m_hasPulled)
            return m_shownItem.lock();
    }
    return currentItem();
}

std::shared_ptr<KVROpenGLTexture> KVRQueuePlayer::lastReturnedTexture() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_lastReturnedTexture;
}

void KVRQueuePlayer::setLastReturnedTexture(std::shared_ptr<KVROpenGLTexture> texture)
{
    std::lock_guard lock(m_propertiesMutex);
    m_lastReturnedTexture = std::move(texture);
}

QString KVRQueuePlayer::description() const
{
    return QStringLiteral("<KVRQueuePlayer: 0x%1>").arg(quintptr(this), 0, 16);
}

QString KVRQueuePlayer::detailedDescription() const
{
    const QList<ItemPtr> queued = itemsArray();
    QStringList names;
    for (const ItemPtr &item : queued)
        names.append(QStringLiteral("    ") + item->displayName());
    const QString list = names.isEmpty() ? QStringLiteral("(\n)")
                                         : QStringLiteral("(\n%1\n)").arg(names.join(QStringLiteral(",\n")));
    return QStringLiteral("%1 %2 \nQueuePlayer Item%3:\n%4")
        .arg(description(), m_displayName, queued.isEmpty() ? QString() : QStringLiteral("s"), list);
}
