// The queue player's per-frame pull and its answers to its items' reports
// (the rest of the class is in KVRQueuePlayer.cpp).

#include "KVRIOLib/Utilities/KVRFrameTrace.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/media/KVRDeviceDisplayMode.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/player/KVRQueuePlayerDelegate.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "platform/Dispatch.h"
#include "platform/Error.h"
#include "platform/SampleBuffer.h"

#include <algorithm>
#include <cmath>
#include <thread>

using platform::MediaTime;

// ---- the pull (renderer's thread) -----------------------------------------------------

std::chrono::nanoseconds KVRQueuePlayer::pullWaitLimit() const
{
    if (!m_pullsOnRealTimeClock.load())
        return kSteppedPullWaitLimit;
    const std::shared_ptr<const KVRDeviceDisplayMode> mode = outputDisplayMode();
    if (!mode || mode->frameDuration() <= 0 || mode->timeScale() <= 0)
        return kDefaultPullWaitLimit;
    // Half a frame: one field of an interlaced output.
    const double seconds = double(mode->frameDuration()) / double(mode->timeScale()) / 2.0;
    return std::chrono::nanoseconds(int64_t(std::min(seconds, 1.0) * 1e9));
}

bool KVRQueuePlayer::syncWithinPullLimit(const platform::DispatchQueue::Block &block, const char *what)
{
    return syncWithinLimit(pullWaitLimit(), block, what);
}

std::chrono::nanoseconds KVRQueuePlayer::frameSoundWaitLimit() const
{
    const std::chrono::nanoseconds limit = pullWaitLimit();
    if (!m_framePicturePulled.load())
        return limit;
    return std::max<std::chrono::nanoseconds>(limit, kFrameSoundWaitLimit);
}

bool KVRQueuePlayer::syncWithinLimit(std::chrono::nanoseconds limit, const platform::DispatchQueue::Block &block,
                                     const char *what)
{
    if (m_queue->syncFor(limit, block)) {
        m_pullStalled.store(false);
        return true;
    }
    // Once per stall: the renderer asks again every field.
    if (!m_pullStalled.exchange(true))
        KVRLogController::logMessage(QStringLiteral("QueuePlayer '%1': the player's queue stayed busy for more than "
                                                    "%2 ms; %3")
                                         .arg(m_displayName)
                                         .arg(double(limit.count()) / 1e6, 0, 'f', 1)
                                         .arg(QLatin1String(what)),
                                     1, false);
    return false;
}

bool KVRQueuePlayer::nextTexture(std::shared_ptr<KVROpenGLTexture> *outTexture, uint64_t *outShader,
                                 QRectF *outFrame, platform::Error *outError)
{
    if (m_queue->isCurrent()) {
        Q_ASSERT_X(false, Q_FUNC_INFO, "called on the player's own queue, which it waits for");
        KVRConsole::log(QStringLiteral("nextTexture refused on the queue of %1").arg(m_displayName));
        if (outTexture)
            outTexture->reset();
        return false;
    }
    bool answer = false;
    bool ran = false;
    // An output without a real-time clock waits for the clip of a switch out
    // of turn once the clip on air has nothing more to show, rather than
    // repeating its last picture: the pull is made again until that clip
    // can take the air (at most kSteppedDecodedFrameWaitLimit).
    m_switchWaitRanOut = false;
    const auto waitUntil = std::chrono::steady_clock::now() + kSteppedDecodedFrameWaitLimit;
    for (;;) {
        bool waits = false;
        ran = syncWithinPullLimit(
            [&] {
                m_pullWaitsForSwitchItem = false;
                answer = pullOnQueue(outTexture, outShader, outFrame, outError);
                waits = m_pullWaitsForSwitchItem;
            },
            "the last picture is repeated and nothing is taken from the clip");
        if (!ran || !waits)
            break;
        if (std::chrono::steady_clock::now() >= waitUntil)
            m_switchWaitRanOut = true; // the next pull repeats the last picture
        else
            std::this_thread::sleep_for(kSwitchItemPollInterval);
    }
    // A second field belongs to the frame its first field began.
    if (m_fieldToRender.load() != 2)
        m_framePicturePulled.store(ran);
    if (!ran)
        return repeatLastPicture(outTexture, outShader, outFrame, outError);
    return answer;
}

bool KVRQueuePlayer::repeatLastPicture(std::shared_ptr<KVROpenGLTexture> *outTexture, uint64_t *outShader,
                                       QRectF *outFrame, platform::Error *outError)
{
    std::shared_ptr<KVROpenGLTexture> texture;
    QRectF frame;
    bool hadCurrentItem = false;
    {
        std::lock_guard lock(m_propertiesMutex);
        texture = m_lastReturnedTexture;
        frame = m_lastFrame;
        hadCurrentItem = m_lastPullHadCurrentItem;
    }
    const bool answer = hadCurrentItem && texture;
    if (outTexture)
        *outTexture = std::move(texture);
    if (outShader)
        *outShader = m_lastReturnedShader.load();
    if (outFrame)
        *outFrame = frame;
    if (outError)
        *outError = platform::Error();
    return answer;
}

bool KVRQueuePlayer::pullOnQueue(std::shared_ptr<KVROpenGLTexture> *outTexture, uint64_t *outShader,
                                 QRectF *outFrame, platform::Error *outError)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    // 1. The item on air when the pull starts stays locked to its end, even
    // when another one takes over below.
    const ItemPtr entered = m_currentItem;
    std::unique_lock<std::recursive_mutex> itemLock;
    if (entered)
        itemLock = std::unique_lock(entered->itemLock());

    // The audio and caption of the last frame that a busy queue kept from
    // their pulls are taken and dropped now: left in the clip, they would
    // come with the next frame, and every frame after it would be one late.
    const uint64_t missedAudio = m_missedAudioSampleCount.exchange(0);
    const bool missedCaption = m_missedCaption.exchange(false);
    if (const ItemPtr owed = m_frameItem; owed && (missedAudio != 0 || missedCaption)) {
        std::lock_guard lock(owed->itemLock());
        if (missedAudio != 0)
            owed->nextAudioSamples(missedAudio, nullptr);
        if (missedCaption)
            owed->nextClosedCaptionSampleBuffer();
    }

    // 2. Switches, status and scrubs only between whole frames.
    const int32_t field = m_fieldToRender.load();
    if (field != 2) {
        setItemToReleaseWhenFrameIsSent(nullptr);
        // A clip takes the air with its first picture: until it can hand
        // one out, the clip on air goes on (or its last picture holds), so
        // that no frame shows one clip's picture with the next one's logo,
        // sound or status.
        if (m_itemForNextFrame != m_currentItem && (m_itemForNextFrame || !preventFromNilCurrentItem())
            && (!m_itemForNextFrame || m_itemForNextFrame->hasPictureToShow()))
            setCurrentItem(m_itemForNextFrame);
        const int32_t requested = m_requestedPlaybackStatus.load();
        if (requested != m_playbackStatus.load()) {
            if (requested != KVRPlaybackStatusPlaying)
                setPlaybackStatus(requested);
            // A clip that ended on its held last frame has nothing left to
            // play: Playing waits for the clip that takes over (its readiness
            // or its start sets it), or a play during the hold would report
            // Playing, the hold again, then Playing.
            else if (m_currentItem && m_currentItem->readyForPlayback()
                     && !(m_currentItem->endBehaviour() == 1 && m_currentItem->isFinished()))
                setPlaybackStatus(KVRPlaybackStatusPlaying);
        }
        scrubIfNeeded();
        // An output that keeps no deadline waits for the clip that takes
        // over: the caller pulls again once it may be ready.
        if (!m_pullsOnRealTimeClock.load() && !m_switchWaitRanOut && currentItemHasNothingMoreBeforeSwitch()) {
            m_pullWaitsForSwitchItem = true;
            if (outTexture)
                outTexture->reset();
            return false;
        }
    }

    // 3. The pull itself.
    const ItemPtr current = m_currentItem;
    if (field != 2) {
        m_frameItem = current;
        m_frameSoundPending = current && m_outputPullsSound.load();
        m_frameCaptionPending = current && m_outputPullsCaptions.load();
        m_stoppedSinceFrame = false;
    } else if (current != m_frameItem) {
        // The clip on air changed after the frame's first field (a stop
        // does so at once): the frame ends as it began, and the change
        // takes the air at the next frame.
        if (outTexture)
            *outTexture = m_frameTexture;
        if (outShader)
            *outShader = m_frameShader;
        if (outFrame)
            *outFrame = m_frameRect;
        if (outError)
            *outError = platform::Error();
        const bool frameAnswer = m_frameAnswer;
        m_lastPulledField = field;
        releaseFrameItemIfStopped();
        return frameAnswer;
    }
    std::shared_ptr<KVROpenGLTexture> texture;
    uint64_t shader = m_lastReturnedShader.load();
    platform::Error error;
    bool answer = false;
    const int32_t status = m_playbackStatus.load();
    // A clip whose frames serve both fields starts a frame only at a first
    // field: when the first field took nothing (the frame was late, or the
    // queue was busy), the second repeats the last picture too, and the
    // frame comes whole at the next first field instead of one field early.
    const bool frameStartsAtSecondField =
        field == 2 && current && current->shouldUseTextureTwice() && !current->shouldReuseTexture();
    if (current && (status == KVRPlaybackStatusPlaying || (current->shouldForceTextureUpdate() && field != 2))
        && current->canReturnNewTexture() && !frameStartsAtSecondField) {
        // An output that keeps no deadline waits for a decoder that is
        // behind: a stepped frame comes later, never the last one again.
        current->setDecodedFrameWaitLimit(m_pullsOnRealTimeClock.load() ? std::chrono::nanoseconds::zero()
                                                                        : std::chrono::nanoseconds(
                                                                              kSteppedDecodedFrameWaitLimit));
        answer = current->nextTexture(&texture, &shader, &error);
        if (answer) {
            // A cue shows its first frame and holds it, without taking it.
            // An item ready before its first picture is decoded gives none
            // yet: the hold begins with the picture, not before it (held
            // from then on, the first frame would never be pulled).
            if (current->holdFirstFrame() && texture) {
                setRequestedPlaybackStatus(KVRPlaybackStatusHoldingFirstFrame);
                setPlaybackStatus(KVRPlaybackStatusHoldingFirstFrame);
                current->setHoldFirstFrame(false);
            }
            if (current->endBehaviour() == 1 && current->isFinished())
                setRequestedPlaybackStatus(KVRPlaybackStatusHoldingLastFrame);
            if (texture) {
                setLastReturnedTexture(texture);
                m_lastReturnedShader.store(shader);
                m_lastTextureItem = current;
            } else {
                // Nothing new: what was on air stays (when anything was).
                texture = lastReturnedTexture();
                shader = m_lastReturnedShader.load();
                answer = texture != nullptr;
            }
        } else {
            KVRLogController::logMessage(QStringLiteral("%1 failed to retrieve next texture").arg(current->displayName()),
                                         3, false);
            texture.reset();
        }
        // The next clip, once per armed check.
        if (m_shouldDoRemainingTimeCheck && m_pendingForceSwitchRequests.load() == 0 && initializingItems().isEmpty()
            && itemsRemainingTime() <= kRemainingTimeCheckSeconds) {
            nextItemAfterItem(lastQueuedItem().get(), true);
            m_shouldDoRemainingTimeCheck = false;
        }
        if (hasItemAfterItem(current.get()))
            updateAllowedBuffer();
    } else {
        // 4. No pull: the last picture again.
        texture = lastReturnedTexture();
        shader = m_lastReturnedShader.load();
        answer = current && texture;
    }

    // Nothing on air: the last picture is not drawn any more, and its
    // item (whose GL names the texture uses) may go.
    if (!current) {
        m_lastTextureItem.reset();
        setLastReturnedTexture(nullptr);
    }

    // 5.
    const QRectF frame = current ? current->contentRect() : outputRect();
    const ItemPtr shown = answer ? m_lastTextureItem : nullptr;
    bool shownChanged = false;
    {
        std::lock_guard lock(m_propertiesMutex);
        m_lastFrame = frame;
        m_lastPullHadCurrentItem = current != nullptr;
        shownChanged = !m_hasPulled || m_shownItemAddress != shown.get();
        m_shownItem = shown;
        m_shownItemAddress = shown.get();
        m_hasPulled = true;
    }
    if (shownChanged) {
        if (const std::shared_ptr<KVRQueuePlayerDelegate> target = delegate())
            target->queuePlayerDidShowItem(this, shown.get());
    }
    if (field == 1) {
        m_frameTexture = texture;
        m_frameShader = shader;
        m_frameRect = frame;
        m_frameAnswer = answer;
    } else if (field == 0) {
        m_frameTexture.reset();
    }
    m_lastPulledField = field;
    releaseFrameItemIfStopped();
    if (outTexture)
        *outTexture = std::move(texture);
    if (outShader)
        *outShader = shader;
    if (outFrame)
        *outFrame = frame;
    if (outError)
        *outError = error;
    return answer;
}

const uint8_t *KVRQueuePlayer::nextAudioSamples(uint64_t count, uint64_t *outSizeInBytes)
{
    if (outSizeInBytes)
        *outSizeInBytes = 0;
    if (m_queue->isCurrent()) {
        Q_ASSERT_X(false, Q_FUNC_INFO, "called on the player's own queue, which it waits for");
        return nullptr;
    }
    const uint8_t *bytes = nullptr;
    m_outputPullsSound.store(true);
    if (!syncWithinLimit(
            frameSoundWaitLimit(),
            [&] {
                const ItemPtr item = m_frameItem;
                if (!item)
                    return;
                {
                    std::lock_guard lock(item->itemLock());
                    bytes = item->nextAudioSamples(count, outSizeInBytes);
                }
                m_frameSoundPending = false;
                releaseFrameItemIfStopped();
            },
            "no audio for this frame"))
        // Only the last frame taken has audio left to miss: the item gives
        // none for pulls that took no frame, so counts are not summed.
        m_missedAudioSampleCount.store(count);
    return bytes;
}

std::shared_ptr<platform::SampleBuffer> KVRQueuePlayer::nextClosedCaptionSampleBuffer()
{
    if (m_queue->isCurrent()) {
        Q_ASSERT_X(false, Q_FUNC_INFO, "called on the player's own queue, which it waits for");
        return nullptr;
    }
    std::shared_ptr<platform::SampleBuffer> caption;
    m_outputPullsCaptions.store(true);
    if (!syncWithinLimit(
            frameSoundWaitLimit(),
            [&] {
                const ItemPtr item = m_frameItem;
                if (!item)
                    return;
                {
                    std::lock_guard lock(item->itemLock());
                    caption = item->nextClosedCaptionSampleBuffer();
                }
                m_frameCaptionPending = false;
                releaseFrameItemIfStopped();
            },
            "no caption for this frame"))
        m_missedCaption.store(true);
    return caption;
}

void KVRQueuePlayer::releaseFrameItemIfStopped()
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    // Only after a stop that left nothing on air, once the frame is whole (a first field's
    // picture serves its second field) and its sound and caption are taken.
    if (!m_stoppedSinceFrame || m_currentItem || !m_frameItem || m_lastPulledField == 1 || m_frameSoundPending
        || m_frameCaptionPending)
        return;
    m_frameItem.reset();
    m_frameTexture.reset();
}

QRectF KVRQueuePlayer::outputRect() const
{
    const std::shared_ptr<const KVRDeviceDisplayMode> mode = outputDisplayMode();
    return mode ? QRectF(0, 0, mode->width(), mode->height()) : QRectF();
}

KVRQueuePlayer::ItemPtr KVRQueuePlayer::pendingSwitchItem() const
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    if (m_forceSwitchItem)
        return m_forceSwitchItem;
    return m_itemForNextFrame != m_currentItem ? m_itemForNextFrame : nullptr;
}

bool KVRQueuePlayer::currentItemHasNothingMoreBeforeSwitch() const
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    const ItemPtr &current = m_currentItem;
    const int32_t status = m_playbackStatus.load();
    if (!current || !pendingSwitchItem()
        || (status != KVRPlaybackStatusPlaying && status != KVRPlaybackStatusHoldingLastFrame))
        return false;
    if (current->isFinished())
        return true;
    // Stopped so that the disk serves the clip that takes over: what it had
    // decoded is shown, then nothing more comes.
    return current->canceled() && !current->shouldReuseTexture() && !current->hasDecodedPictureLeft();
}

// ---- scrub, remaining time, buffer sharing (player's queue) ------------------------------

void KVRQueuePlayer::scrubIfNeeded()
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    double seconds = m_requestedScrubTime.load();
    if (seconds < 0 || m_playbackStatus.load() == KVRPlaybackStatusPlaying)
        return;
    if (m_playbackStatus.load() == KVRPlaybackStatusHoldingFirstFrame) {
        setPlaybackStatus(KVRPlaybackStatusPaused);
        m_requestedPlaybackStatus.store(KVRPlaybackStatusPaused);
    }
    if (m_currentItem)
        m_currentItem->scrubToTime(seconds, false);
    // A time asked for meanwhile waits for the next pull.
    m_requestedScrubTime.compare_exchange_strong(seconds, -1.0);
}

qsizetype KVRQueuePlayer::firstCountedIndex() const
{
    const qsizetype index = indexOfItem(m_forceSwitchItem.get());
    return index == kNotFound ? 0 : index;
}

double KVRQueuePlayer::itemsRemainingTime() const
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    std::lock_guard lock(m_itemsMutex);
    MediaTime sum = MediaTime::zero();
    for (qsizetype index = firstCountedIndex(); index < m_items.size(); ++index) {
        const MediaTime remaining = m_items.at(index)->remainingTime();
        if (remaining.isNumeric())
            sum += remaining;
    }
    return sum.seconds();
}

void KVRQueuePlayer::updateAllowedBuffer()
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    std::lock_guard lock(m_itemsMutex);
    double share = 1.0;
    for (qsizetype index = firstCountedIndex(); index < m_items.size(); ++index) {
        const ItemPtr &item = m_items.at(index);
        // A clip still opening holds nothing yet, and its reader is busy
        // loading: it gets its share once it reads.
        if (item->itemState() == KVRPlayerItemStateNotInitialized)
            continue;
        // A session ignores a share of nothing and keeps the whole
        // read-ahead it started with: a clip behind a full buffer would read
        // to its end, ask for the next clip, and so on along a looping
        // playlist of short clips, without bound. It gets the least share
        // instead, which leaves it the frames it needs to become ready.
        if (item->itemState() <= KVRPlayerItemStateFinishedReading)
            item->setAllowedBufferCompletionPercentage(std::max(share, kLeastAllowedBufferShare));
        // A session that has not started buffering has no buffer to fill.
        const double used = item->bufferCompletionPercentage();
        share = std::max(0.0, share - (std::isfinite(used) ? used : 0.0));
    }
}

// ---- the items' reports (player's queue) -------------------------------------------------

void KVRQueuePlayer::playerItemDidInitialize(KVRPlayerItem *item)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    if (!item->isValid()) {
        KVRLogController::logMessage(QStringLiteral("%1 is invalid").arg(item->displayName()), 1, true);
        if (m_forceSwitchItem.get() == item)
            m_forceSwitchItem.reset();
    }
    std::lock_guard lock(m_itemsMutex);
    m_initializingItems.removeIf([item](const ItemPtr &candidate) { return candidate.get() == item; });
}

void KVRQueuePlayer::playerItemDidStartReadingFrames(KVRPlayerItem *item)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    KVRLogController::logMessage(QStringLiteral("%1 playerItem did start reading frames").arg(item->displayName()), 3,
                                 false);
    const ItemPtr held = item->weak_from_this().lock();
    if (!held)
        return;
    std::lock_guard lock(m_readingItemsMutex);
    if (!m_currentReadingItems.contains(held))
        m_currentReadingItems.append(held);
}

void KVRQueuePlayer::playerItemDidBecomeReadyForPlayback(KVRPlayerItem *item)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    KVRFrameTrace::mark(KVRFrameTrace::Point::ItemReady);
    KVRLogController::logMessage(
        QStringLiteral("%1 playerItem did become ready for playback").arg(item->displayName()), 3, false);
    const ItemPtr held = item->weak_from_this().lock();
    // The notice holds the clip weakly: a clip let go meanwhile (a stop) goes
    // at once, its session's discard with it, not when the main queue comes
    // round to a notice nobody needs any more.
    platform::Dispatch::mainQueue()->async([weakSelf = weak_from_this(), weakItem = item->weak_from_this()] {
        const std::shared_ptr<KVRQueuePlayer> self = weakSelf.lock();
        const ItemPtr held = weakItem.lock();
        if (!self || !held)
            return;
        if (const std::shared_ptr<KVRQueuePlayerDelegate> target = self->delegate())
            target->queuePlayerDidBecomeReadyForPlaybackForItem(self.get(), held.get());
    });
    if (!held)
        return;

    if (held == m_forceSwitchItem) {
        setItemForNextFrame(held);
        m_forceSwitchItem.reset();
        if (m_requestedPlaybackStatus.load() == KVRPlaybackStatusPlaying)
            setPlaybackStatus(KVRPlaybackStatusPlaying);
    } else if (isItemFirstValidItemAfterItem(item, m_currentItem.get())) {
        held->startReading();
        if (!m_currentItem || m_currentItem->isFinished() || m_currentItem->canceled())
            setItemForNextFrame(held);
    }
}

void KVRQueuePlayer::playerItemDidReadAllFrames(KVRPlayerItem *item)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    KVRLogController::logMessage(QStringLiteral("%1 playerItem did read all frames").arg(item->displayName()), 3,
                                 false);
    removeFromReadingList(item);
    // A clip before a pending switch's clip is followed by that clip, which
    // reads already.
    if (m_forceSwitchItem && m_forceSwitchItem.get() != item) {
        const qsizetype index = indexOfItem(item);
        if (index != kNotFound && index < indexOfItem(m_forceSwitchItem.get()))
            return;
    }
    if (item->remainingTime().seconds() > kRemainingTimeCheckSeconds) {
        m_shouldDoRemainingTimeCheck = true;
        return;
    }
    // The clip queued after it reads now; a new one is asked for only while
    // the queue holds ten seconds or less, else by the armed check. Asked
    // for by this clip's own time left, a short clip queued behind others
    // and read to its end while nothing is pulled (paused, or a renderer
    // that fell behind) would ask for the next one, which reads to its end
    // too, and so on along a looping playlist, every clip's pictures decoded
    // and kept.
    const bool mayAsk = itemsRemainingTime() <= kRemainingTimeCheckSeconds;
    // Also when a switch's request has not asked for its clip yet: nothing
    // is asked for before it, and the check asks once it has.
    if (!mayAsk || m_pendingForceSwitchRequests.load() > 0)
        m_shouldDoRemainingTimeCheck = true;
    if (const ItemPtr next = nextItemAfterItem(item, mayAsk))
        next->startReading();
}

void KVRQueuePlayer::playerItemDidDecompressAllFrames(KVRPlayerItem *item)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    KVRLogController::logMessage(QStringLiteral("%1 playerItem did decompress all frames").arg(item->displayName()),
                                 3, false);
}

void KVRQueuePlayer::playerItemDidRenderAllFrames(KVRPlayerItem *item)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    KVRLogController::logMessage(QStringLiteral("%1 playerItem did render all frames").arg(item->displayName()), 3,
                                 false);
    if (item != m_currentItem.get())
        return;
    if (const ItemPtr next = firstValidItemAfterItemInItems(item)) {
        if (next->readyForPlayback())
            setItemForNextFrame(next);
        else
            // It takes over when it becomes ready; the last picture stays meanwhile.
            KVRLogController::logMessage(QStringLiteral("Next Item (%1) not ready for playback when %2 did render all "
                                                        "frames")
                                             .arg(next->displayName(), item->displayName()),
                                         1, false);
        return;
    }
    // The end of the queue: a clip that holds its last frame stays on air.
    if (item->endBehaviour() == 0)
        setItemForNextFrame(nullptr);
}

void KVRQueuePlayer::liveSessionDidNotReceiveAnyFramesSince(KVRSessionBase *, double seconds, KVRPlayerItem *item)
{
    DISPATCH_ASSERT_QUEUE(m_queue);
    if (item != m_currentItem.get())
        return;
    KVRLogController::logMessageWithLevel(2, false, "LiveInput '%s' did not receive any frames since %0.2f sec",
                                          item->displayName().toUtf8().constData(), seconds);
    forceSwitchToNextItem();
}
