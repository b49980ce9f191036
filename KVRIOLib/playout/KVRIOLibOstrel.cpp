/*
 * Feeds a device output with frames from a list of items whose front entry is the current clip.
 * Each pull arrives in copyNextPixelBuffer, which runs the frame step on one serial delegate
 * queue; transport calls reach the step's state by waiting for that queue, by posting to it, or
 * through atomics. The items and their dictionaries sit in two parallel lists under one mutex and
 * change together. Reports to the delegate are posted to the main queue with a weak hold on the
 * engine. startEngine has to come first, since it makes the black picture, pool and audio format,
 * and stopEngine cuts the output off before tearing them down.
 */
#include "KVRIOLib/playout/KVRIOLibOstrel.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/Utilities/LocalizedStrings.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"
#include "platform/SampleBuffer.h"


#include <algorithm>
#include <thread>

KVRIOLibOstrel::KVRIOLibOstrel(QString bundle)
    : KVREngineBase(std::move(bundle))
    // The pulls run here: they have the output's deadline.
    , m_delegateQueue(platform::Dispatch::createSerialQueue(QString::fromLatin1(kDelegateQueueLabel),
                                                             platform::DispatchPriority::High))
{
    // The part of the audio format that is the same for every output; channel count, sample size
    // and flags come from the selected output in startEngine.
    m_asbd.sampleRate = 48000.0;
    m_asbd.formatID = platform::kAudioFormatLinearPCM.value();
    m_asbd.framesPerPacket = 1;
}

std::shared_ptr<KVRIOLibOstrel> KVRIOLibOstrel::create(QString bundle)
{
    // The engine has to be owned by a shared_ptr: the blocks it posts take weak_from_this, which
    // is empty for an object that is not, and they would then do nothing.
    return std::shared_ptr<KVRIOLibOstrel>(new KVRIOLibOstrel(std::move(bundle)));
}

KVRIOLibOstrel::~KVRIOLibOstrel()
{
    // Still the frame source of the output it started: it must not pull
    // from an engine that is gone.
    m_servesPulls.store(false);
    // The exchange lets the detach happen once: after stopEngine or a failed start the flag is
    // already down and the output is left alone.
    if (m_drivesOutput.exchange(false)) {
        if (const auto output = selectedOutputField()) {
            output->setDelegate(nullptr);
            output->stopPlayback();
        }
    }
    // Nothing runs on the delegate queue for the engine any more (its
    // blocks hold it weakly): the items go here, and their sessions'
    // decoders with them, before the engine is gone.
    QList<std::shared_ptr<KVRItem>> items;
    {
        // The items are swapped out under the lock and released after it, so that no item is
        // destroyed while the mutex is held.
        std::lock_guard lock(m_itemArrayMutex);
        items.swap(m_itemArray);
        m_lockedItemDictionaryArray.clear();
    }
    detachItems(items);
    items.clear();
    m_audioItem.reset();
    // Comes last, once the references held here are dropped: the wait is for sessions that those
    // references may have kept alive.
    waitForReleasedSessions();
}

// ---- settings ---------------------------------------------------------------------

void KVRIOLibOstrel::setDelegate(KVREngineDelegate *delegate)
{
    // The order matters. The empty block below ends only after the blocks queued ahead of it, and
    // a block behind it reads the new delegate. On the delegate queue itself the wait is left out,
    // since it would never end.
    KVREngineBase::setDelegate(delegate);
    // nextItem is also called on the delegate queue: once this returns, a
    // call that read the previous delegate there has ended, so the caller
    // may let that delegate go.
    if (!m_delegateQueue->isCurrent())
        m_delegateQueue->sync([] {});
}

void KVRIOLibOstrel::setSelectedOutput(const std::shared_ptr<KVRDeviceOutput> &output)
{
    setSelectedOutputField(output);
}

std::shared_ptr<KVRDeviceOutput> KVRIOLibOstrel::selectedOutput() const
{
    return selectedOutputField();
}

// A value outside 0 to 4 is ignored and the previous mode stays: 5 or -1 changes nothing.
void KVRIOLibOstrel::setResizeMode(int32_t resizeMode)
{
    if (resizeMode >= 0 && resizeMode <= 4)
        m_resizeMode.store(resizeMode);
}

// The format shares the item list's mutex, so a reader gets one whole description and not a mix of
// old and new fields.
void KVRIOLibOstrel::setAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &description)
{
    std::lock_guard lock(m_itemArrayMutex);
    m_asbd = description;
}

platform::AudioStreamBasicDescription KVRIOLibOstrel::audioStreamBasicDescription() const
{
    std::lock_guard lock(m_itemArrayMutex);
    return m_asbd;
}

void KVRIOLibOstrel::setItemSessionFactory(KVRItem::SessionFactory factory)
{
    std::lock_guard lock(m_itemArrayMutex);
    m_itemSessionFactory = std::move(factory);
}

// Without an output it answers 8-bit 4:2:2, so that callers have a format to give an item that is
// to start buffering.
uint32_t KVRIOLibOstrel::outputBufferFormat() const
{
    const auto output = selectedOutputField();
    return output ? output->bufferFormat() : platform::kPixelFormat422YpCbCr8.value();
}

void KVRIOLibOstrel::setOutputAudioRoutingForItem(const KVRItem &item)
{
    const auto output = selectedOutputField();
    if (!output || !output->supportsAudioRoutingDuringKey())
        return;
    // The item's own routing wins. Otherwise the output's default is set again, so that the choice
    // of the item before does not stay in force.
    output->setKeyModeAudioSource(item.hasAudioRoutingMode() ? item.keyModeAudioSource()
                                                             : output->defaultKeyModeAudioSource());
}

// ---- status and callbacks ----------------------------------------------------------

KVREnginePlaybackStatus KVRIOLibOstrel::enginePlaybackStatus() const
{
    return KVREnginePlaybackStatus(m_status.load());
}

// Changing the status does not tell the delegate: a caller that wants it told follows with
// queueStatusCallback.
void KVRIOLibOstrel::setStatus(KVREnginePlaybackStatus status)
{
    ChangeScope change(*this, kEnginePlaybackStatusKey);
    m_status.store(status);
}

// The block reads the status when it runs, not when it is posted. Playing followed quickly by
// Paused may therefore be reported as Paused twice. The delegate is read at that time too, so one
// cleared in between is not called.
void KVRIOLibOstrel::queueStatusCallback()
{
    platform::Dispatch::mainQueue()->async([weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (KVREngineDelegate *owner = self->delegate())
            owner->playbackStatusDidChange(self->enginePlaybackStatus());
    });
}

// Unlike the status, the dictionary is captured when the block is posted, so the report names the
// clip it was made for even if the list has moved on. An empty map reports that no clip is
// current.
void KVRIOLibOstrel::queueItemDidChange(const QVariantMap &itemDictionary)
{
    platform::Dispatch::mainQueue()->async([weakSelf = weak_from_this(), itemDictionary] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (KVREngineDelegate *owner = self->delegate())
            owner->itemDidChange(itemDictionary);
    });
}

void KVRIOLibOstrel::lockedItemArrayDidChange()
{
    platform::Dispatch::mainQueue()->async([weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        // The copy is taken before the call so that the mutex is free while the delegate runs; the
        // delegate may then ask the engine for its lists without blocking on itself.
        const QList<QVariantMap> dictionaries = self->lockedItemDictionaryArray();
        if (KVREngineDelegate *owner = self->delegate())
            owner->queuedItemsDidChange(dictionaries);
    });
}

// ---- the lists ----------------------------------------------------------------------

// Copies with storage of their own: a copy that shared the list's would be
// detached by whichever side changes first, the engine's thread or the
// copy's, and the thread sanitizer cannot follow that hand-over.
QList<std::shared_ptr<KVRItem>> KVRIOLibOstrel::itemArray() const
{
    std::lock_guard lock(m_itemArrayMutex);
    return QList<std::shared_ptr<KVRItem>>(m_itemArray.cbegin(), m_itemArray.cend());
}

QList<QVariantMap> KVRIOLibOstrel::lockedItemDictionaryArray() const
{
    std::lock_guard lock(m_itemArrayMutex);
    return QList<QVariantMap>(m_lockedItemDictionaryArray.cbegin(), m_lockedItemDictionaryArray.cend());
}

// Items are compared by pointer, so two items made from equal dictionaries count as different. A
// null item gives back the whole list.
QList<std::shared_ptr<KVRItem>> KVRIOLibOstrel::itemsOtherThan(const std::shared_ptr<KVRItem> &item) const
{
    QList<std::shared_ptr<KVRItem>> others;
    std::lock_guard lock(m_itemArrayMutex);
    for (const auto &candidate : m_itemArray) {
        if (candidate != item)
            others.append(candidate);
    }
    return others;
}

// The caller holds m_itemArrayMutex. Both lists lose the same range, which keeps index i the same
// clip in each. The clamps make odd ranges harmless: for an empty list, scrub asks for from 1 and
// count -1, which become 0 and 0, and nothing is removed. The removed items are returned so that
// the caller can detach and release them after unlocking.
QList<std::shared_ptr<KVRItem>> KVRIOLibOstrel::takeItemsLocked(qsizetype from, qsizetype count)
{
    from = std::clamp<qsizetype>(from, 0, m_itemArray.size());
    count = std::clamp<qsizetype>(count, 0, m_itemArray.size() - from);
    QList<std::shared_ptr<KVRItem>> removed = m_itemArray.mid(from, count);
    m_itemArray.remove(from, count);
    m_lockedItemDictionaryArray.remove(from, count);
    return removed;
}

// Used once the items are out of the list, so that an item somebody else still holds no longer has
// this engine as its delegate. The callers here have released the list mutex by then.
void KVRIOLibOstrel::detachItems(const QList<std::shared_ptr<KVRItem>> &items)
{
    for (const auto &item : items)
        item->setDelegate({});
}

// The returned pointer keeps the item alive even if another thread takes it off the list
// meanwhile. Null means that nothing is current.
std::shared_ptr<KVRItem> KVRIOLibOstrel::firstItem() const
{
    std::lock_guard lock(m_itemArrayMutex);
    return m_itemArray.isEmpty() ? nullptr : m_itemArray.constFirst();
}

// Waits until the block has run, which is why callers may capture their locals by reference. On
// the delegate queue the block is not run and the answer is false, so a caller's result variable
// keeps its initial value.
bool KVRIOLibOstrel::runOnDelegateQueue(const std::function<void()> &block, const char *where)
{
    // The queue waiting for itself would never return.
    if (m_delegateQueue->isCurrent()) {
        Q_ASSERT_X(false, where, "called on the engine's delegate queue, which it waits for");
        KVRLogController::logMessage(QStringLiteral("%1 was called on the engine's own queue and did nothing")
                                         .arg(QString::fromLatin1(where)),
                                     0, false);
        return false;
    }
    return m_delegateQueue->sync(block);
}

void KVRIOLibOstrel::waitForReleasedSessions()
{
    KVRDecompressionSession::waitForDiscards(*m_sessionReleases, "Direct engine");
}

// ---- life ---------------------------------------------------------------------------

std::shared_ptr<platform::PixelBufferPool>
KVRIOLibOstrel::createPixelBufferPool(const platform::PixelBuffer::Attributes &attributes)
{
    return platform::PixelBufferPool::create(attributes);
}

// What can fail before the output is involved is made in locals first, so an early failure has
// installed nothing new. The results are then handed over on the delegate queue, pulls are
// allowed, and the output is started last, because it may pull as soon as it runs.
bool KVRIOLibOstrel::startEngine()
{
    const auto output = selectedOutputField();
    if (!output)
        return failToStart(LocalizedStrings::localizedString(kNoOutputSelectedKey), nullptr);

    // Global surfaces: the frame link hands their IDs to other programs.
    const auto mode = output->selectedDisplayMode();
    const uint32_t bufferFormat = output->bufferFormat();
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = platform::FourCC(bufferFormat);
    attributes.width = mode ? mode->width() : 0;
    attributes.height = mode ? mode->height() : 0;
    attributes.global = true;
    auto black = platform::PixelBuffer::create(attributes);
    if (!black)
        return failToStart(QStringLiteral("Could not start output: pixel buffer creation failed"), output);
    // Zero bytes are not black in a YCbCr format, so the fill pattern follows the output's pixel
    // format.
    fillPixelBuffer(*black, blackPatternForPixelFormat(bufferFormat));
    auto pool = createPixelBufferPool(attributes);
    if (!pool)
        return failToStart(QStringLiteral("Could not start output: pixel buffer pool creation failed"), output);

    platform::AudioStreamBasicDescription asbd = audioStreamBasicDescription();
    asbd.sampleRate = 48000.0;
    asbd.formatID = platform::kAudioFormatLinearPCM.value();
    asbd.framesPerPacket = 1;
    asbd.channelsPerFrame = output->numberOfChannels();
    asbd.bitsPerChannel = output->bitsPerChannel();
    // Bits are rounded up to whole bytes per sample: 16 bits give 23 / 8 = 2 bytes and 20 bits
    // give 27 / 8 = 3, so two channels take 4 or 6 bytes a frame. A packet is one frame, hence the
    // same size below.
    asbd.bytesPerFrame = asbd.channelsPerFrame * ((asbd.bitsPerChannel + 7) / 8);
    asbd.bytesPerPacket = asbd.bytesPerFrame;
    // Samples of 16 or 24 bits fill their bytes and are packed. A 20-bit sample leaves 4 of its 24
    // bits over, and the flag says that it sits in the high bits.
    asbd.formatFlags = platform::kAudioFormatFlagIsSignedInteger
        | (asbd.bitsPerChannel % 8 == 0 ? platform::kAudioFormatFlagIsPacked
                                        : platform::kAudioFormatFlagIsAlignedHigh);
    setAudioStreamBasicDescription(asbd);
    // Zero bytes are silence because the samples are signed. With two 16-bit channels each sample
    // frame takes 4 bytes of this buffer.
    std::vector<uint8_t> silence(std::size_t(kSilenceSampleFrames * asbd.bytesPerPacket), 0);

    // The step's own state is set where the step reads it.
    runOnDelegateQueue(
        [&] {
            m_blackPixelBuffer = black;
            // The last picture starts out black, so there is something to repeat before any clip
            // has been shown.
            m_lastPixelBuffer = black;
            m_pixelBufferPool = pool;
            m_silenceAudioBuffer = std::move(silence);
            m_audioItem.reset();
            m_hasFrames.store(false);
            m_holdFirstFrame.store(false);
            m_unpauseHoldFirstFrame.store(false);
            m_shouldSendAudioSamples.store(false);
            m_shouldStartPlayingWhenFramesAvailable.store(false);
            m_shouldGetPixelBufferForHoldFirstFrame.store(false);
            m_checkIfForcedClipCanStartBuffering.store(false);
            m_isScrubbing.store(false);
            m_shouldScrubAgain.store(false);
            // -1 stands for no position asked for. A real one is 0 or more, since
            // setCurrentItemTime turns negative times into 0.
            m_itemTimeWhenUnpausing.store(-1.0);
            m_forcedItem.reset();
            m_repeatedFrameCount.store(0);
        },
        Q_FUNC_INFO);
    {
        std::lock_guard lock(m_performanceSync);
        m_renderingPerformanceCpt = 0;
        m_renderingPerformanceElapsedTime = 0;
    }
    {
        // A second reference under a mutex of its own lets a pull answer black without the
        // delegate queue, which may be busy with a stop at that moment.
        std::lock_guard lock(m_latePullMutex);
        m_latePullBlack = black;
    }
    m_reportedStalledQueue.store(false);

    if (!ownsOutput()) {
        // Whoever runs the output starts it, and may make this engine its
        // frame source: pulls are served from now on.
        m_servesPulls.store(true);
        setStatus(KVREnginePlaybackStatusStopped);
        return true;
    }
    // Both flags go up before the output gets the engine as its frame source: a pull may come
    // during the start, and failToStart detaches the output only when m_drivesOutput is set.
    m_servesPulls.store(true);
    m_drivesOutput.store(true);
    output->setDelegate(this);
    QString error;
    if (!output->startPlayback(&error))
        return failToStart(QStringLiteral("Could not start output: %1").arg(error), output);
    setStatus(KVREnginePlaybackStatusStopped);
    queueStatusCallback();
    KVREngineBase::startEngine();
    return true;
}

// Undoes what startEngine has installed so far and returns false, so that startEngine can return
// the call directly. Pulls are refused and the output detached before the wait for the delegate
// queue. The output may be null, and one that was not yet attached is left as it is.
bool KVRIOLibOstrel::failToStart(const QString &message, const std::shared_ptr<KVRDeviceOutput> &output)
{
    m_servesPulls.store(false);
    if (output && m_drivesOutput.exchange(false))
        output->setDelegate(nullptr);
    runOnDelegateQueue(
        [&] {
            m_blackPixelBuffer.reset();
            m_lastPixelBuffer.reset();
            m_pixelBufferPool.reset();
            m_silenceAudioBuffer = {};
            m_audioItem.reset();
        },
        Q_FUNC_INFO);
    {
        std::lock_guard lock(m_latePullMutex);
        m_latePullBlack.reset();
    }
    KVRLogController::logMessage(message, 0, true);
    return false;
}

bool KVRIOLibOstrel::stopEngine()
{
    const auto output = selectedOutputField();
    const bool owns = ownsOutput();
    // An output the engine owns but that is not running means there is nothing to stop, and the
    // state stays untouched. For an output run by someone else the engine's side is torn down in
    // any case.
    if (owns && (!output || !output->isRunning()))
        return false;
    // From here a pull answers black without the step (an output run by
    // someone else may still pull until its owner detaches it).
    m_servesPulls.store(false);
    // The output lets go of the engine first: once setDelegate returns no
    // pull runs or starts, so stopping it cannot wait for a pull that waits
    // for the delegate queue.
    m_drivesOutput.store(false);
    if (owns && output)
        output->setDelegate(nullptr);
    KVREngineBase::stopEngine();
    if (owns && output)
        output->stopPlayback();

    runOnDelegateQueue(
        [&] {
            // Set on the delegate queue, so that a block queued behind this one, such as a late
            // stopPlaybackOnDelegateQueue, finds the engine Closed and returns.
            setStatus(KVREnginePlaybackStatusClosed);
            queueStatusCallback();
            m_shouldSendAudioSamples.store(false);
            m_hasFrames.store(false);
            QList<std::shared_ptr<KVRItem>> dropped;
            {
                std::lock_guard lock(m_itemArrayMutex);
                dropped = takeItemsLocked(0, m_itemArray.size());
            }
            detachItems(dropped);
            lockedItemArrayDidChange();
            m_itemWithAllowedBufferToIncrease.reset();
            m_forcedItem.reset();
            m_silenceAudioBuffer = {};
            m_blackPixelBuffer.reset();
            m_lastPixelBuffer.reset();
            m_pixelBufferPool.reset();
            m_audioItem.reset();
        },
        Q_FUNC_INFO);
    {
        std::lock_guard lock(m_latePullMutex);
        m_latePullBlack.reset();
    }
    // The dropped items were released when the block above ended, so the wait also covers their
    // sessions. It is made off the delegate queue and without the list mutex.
    waitForReleasedSessions();
    return true;
}

// ---- transport -------------------------------------------------------------------------

bool KVRIOLibOstrel::startPlayback()
{
    if (enginePlaybackStatus() == KVREnginePlaybackStatusClosed || !delegate())
        return false;
    if (const auto item = callDelegateForNextItem()) {
        m_holdFirstFrame.store(item->shouldHoldFirstFrame());
        // From Stopped the first frame starts playing (frame step); a held
        // last frame gives way once the item is ready. Said before the item
        // may buffer: it reports that it is ready on the delegate queue, a
        // sound file almost at once, and a report that found this unset
        // left the last frame held for good.
        if (enginePlaybackStatus() == KVREnginePlaybackStatusHoldLastFrame)
            m_shouldStartPlayingWhenFramesAvailable.store(true);
        item->allowBufferingWithBufferFormat(outputBufferFormat());
        itemMayBuffer(item);
    }
    // True means that the request was accepted, also when the delegate had no item to give.
    return true;
}

bool KVRIOLibOstrel::pausePlayback(bool pause)
{
    if (enginePlaybackStatus() == KVREnginePlaybackStatusClosed)
        return false;
    if (pause) {
        // Pausing a clip that is cued on its first frame keeps it cued, so that resuming takes the
        // first-frame path below.
        setStatus(m_holdFirstFrame.load() ? KVREnginePlaybackStatusHoldFirstFrame : KVREnginePlaybackStatusPaused);
        // A new pause forgets an earlier position. Resuming goes on from where the clip stands
        // unless setCurrentItemTime gives a new one after this.
        m_itemTimeWhenUnpausing.store(-1.0);
        queueStatusCallback();
        return true;
    }

    if (m_holdFirstFrame.load()) {
        // The frame step resumes on the next frame.
        m_unpauseHoldFirstFrame.store(true);
        return true;
    }
    // Resuming has four cases: a current item with a position to seek to, a current item that
    // simply plays on, no item but one to be had from the delegate, and nothing at all, which ends
    // in Stopped.
    if (firstItem()) {
        if (m_itemTimeWhenUnpausing.load() >= 0) {
            // Back to the position shown, precisely; playing resumes once the
            // item is ready there.
            runOnDelegateQueue(
                [&] {
                    // The front item is looked up again here because the list may have changed
                    // between the check above and the running of this block.
                    if (const auto item = firstItem())
                        item->scrubToTime(m_itemTimeWhenUnpausing.load(), false);
                    m_shouldStartPlayingWhenFramesAvailable.store(true);
                    m_itemTimeWhenUnpausing.store(-1.0);
                    m_shouldScrubAgain.store(false);
                    // A scrub still under way is ended, or its request for a single picture while
                    // paused would remain set during playback.
                    if (m_isScrubbing.load())
                        endScrub();
                },
                Q_FUNC_INFO);
        } else {
            setStatus(KVREnginePlaybackStatusPlaying);
        }
    } else if (const auto item = callDelegateForNextItem()) {
        m_holdFirstFrame.store(item->shouldHoldFirstFrame());
        m_shouldStartPlayingWhenFramesAvailable.store(true);
        // It must read to become ready.
        item->allowBufferingWithBufferFormat(outputBufferFormat());
        // The status has not changed yet, so there is none to report; playing starts when the item
        // has frames.
        return true;
    } else {
        setStatus(KVREnginePlaybackStatusStopped);
    }
    queueStatusCallback();
    // With nothing left to play, the empty dictionary tells the delegate that no clip is current.
    if (enginePlaybackStatus() == KVREnginePlaybackStatusStopped)
        queueItemDidChange({});
    return true;
}

// Returns before the stop has taken place. The caller does not wait for the delegate queue, and
// the stop runs after the blocks already queued there.
bool KVRIOLibOstrel::stopPlayback()
{
    m_delegateQueue->async([weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock())
            self->stopPlaybackOnDelegateQueue();
    });
    return true;
}

void KVRIOLibOstrel::stopPlaybackOnDelegateQueue()
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    // A stop that arrives after the engine stopped has nothing to stop.
    if (enginePlaybackStatus() == KVREnginePlaybackStatusClosed)
        return;
    // Read before the list is emptied, because the current item decides between holding its last
    // frame and Stopped. With no item the result is Stopped.
    const auto item = firstItem();
    setStatus(item && item->shouldHoldLastFrame() ? KVREnginePlaybackStatusHoldLastFrame
                                                  : KVREnginePlaybackStatusStopped);
    m_hasFrames.store(false);
    m_unpauseHoldFirstFrame.store(false);
    m_checkIfForcedClipCanStartBuffering.store(false);
    m_forcedItem.reset();
    // What was in flight for the dropped items ends with them: a scrub left
    // running would hold back the next items' reports.
    m_isScrubbing.store(false);
    m_shouldScrubAgain.store(false);
    m_itemTimeWhenUnpausing.store(-1.0);
    m_shouldStartPlayingWhenFramesAvailable.store(false);
    m_shouldGetPixelBufferForHoldFirstFrame.store(false);
    queueStatusCallback();
    QList<std::shared_ptr<KVRItem>> dropped;
    {
        std::lock_guard lock(m_itemArrayMutex);
        dropped = takeItemsLocked(0, m_itemArray.size());
    }
    detachItems(dropped);
    lockedItemArrayDidChange();
    m_shouldSendAudioSamples.store(false);
    m_itemWithAllowedBufferToIncrease.reset();
}

bool KVRIOLibOstrel::forceNextItem()
{
    if (enginePlaybackStatus() == KVREnginePlaybackStatusClosed || !delegate())
        return false;
    // False covers a switch that could not be run as well as one that was declined. Running it on
    // the delegate queue keeps it from falling in the middle of a frame step.
    bool forced = false;
    if (!runOnDelegateQueue([&] { forced = forceNextItemBecauseOfError(false); }, Q_FUNC_INFO))
        return false;
    return forced;
}

bool KVRIOLibOstrel::setCurrentItemTime(double seconds)
{
    seconds = seconds > 0 ? seconds : 0.0; // also a time that is not a number
    bool accepted = false;
    runOnDelegateQueue(
        [&] {
            const auto item = firstItem();
            if (!item)
                return; // nothing to move
            // A live input has no timeline to move along, so the request is refused.
            if (item->itemDictionary().value(KVRItemDictionary::itemIsLiveInput).toBool())
                return;
            // A cued clip becomes Paused first and so passes the check below. In the other states,
            // Playing among them, the position is refused.
            if (enginePlaybackStatus() == KVREnginePlaybackStatusHoldFirstFrame) {
                setStatus(KVREnginePlaybackStatusPaused);
                queueStatusCallback();
            }
            if (enginePlaybackStatus() != KVREnginePlaybackStatusPaused)
                return;
            m_itemTimeWhenUnpausing.store(seconds);
            accepted = true;
            // One scrub at a time: the next position waits for the frame of
            // the one under way.
            if (m_isScrubbing.load()) {
                // Only the newest position counts. If 12 s and 15 s arrive while the scrub to 10 s
                // is under way, m_itemTimeWhenUnpausing ends at 15 and 12 is skipped.
                m_shouldScrubAgain.store(true);
            } else {
                m_isScrubbing.store(true);
                scrub();
            }
        },
        Q_FUNC_INFO);
    return accepted;
}

// Expects the caller to have stored the position in m_itemTimeWhenUnpausing and raised
// m_isScrubbing. The position stays stored afterwards, so that resuming can seek to it again.
void KVRIOLibOstrel::scrub()
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    const auto item = firstItem();
    if (!item)
        return;
    m_holdFirstFrame.store(false);
    m_hasFrames.store(false);
    m_shouldStartPlayingWhenFramesAvailable.store(false);
    // This scrub takes the newest stored position, so a waiting request is met by it.
    m_shouldScrubAgain.store(false);
    m_itemWithAllowedBufferToIncrease.reset();
    // The item's frame at the new position is shown although paused.
    m_shouldGetPixelBufferForHoldFirstFrame.store(true);
    item->scrubToTime(m_itemTimeWhenUnpausing.load(), true);

    QList<std::shared_ptr<KVRItem>> dropped;
    {
        std::lock_guard lock(m_itemArrayMutex);
        // Keeps the current item and drops those queued behind it: of three items, indexes 1 and 2
        // go.
        dropped = takeItemsLocked(1, m_itemArray.size() - 1);
    }
    for (const auto &other : std::as_const(dropped))
        other->stopBuffering();
    detachItems(dropped);
    lockedItemArrayDidChange();
    // A forced item that was just dropped can no longer take the air, so it is forgotten; if it is
    // the current item it stays.
    if (const auto forced = m_forcedItem.lock(); forced && dropped.contains(forced))
        m_forcedItem.reset();
}

// Leaves m_shouldScrubAgain to the caller; pausePlayback clears it before calling. With
// m_hasFrames down, the item has to report frames again before it counts as ready.
void KVRIOLibOstrel::endScrub()
{
    m_isScrubbing.store(false);
    m_hasFrames.store(false);
    m_shouldGetPixelBufferForHoldFirstFrame.store(false);
}

// ---- status and performance ---------------------------------------------------------------

QVariantMap KVRIOLibOstrel::playbackStatus() const
{
    QVariantMap status{{QStringLiteral("status"), int32_t(enginePlaybackStatus())}};
    if (const auto item = firstItem())
        status.insert(QStringLiteral("item"), item->extendedItemDictionary());
    return status;
}

double KVRIOLibOstrel::diskPerformanceRatio()
{
    const auto output = selectedOutputField();
    const auto mode = output ? output->selectedDisplayMode() : nullptr;
    if (!mode)
        return 0;
    int64_t reads = 0;
    double seconds = 0;
    {
        // The lock is held for the whole sum, so no item can leave the list between its count and
        // its time.
        std::lock_guard lock(m_itemArrayMutex);
        for (const auto &item : std::as_const(m_itemArray)) {
            reads += item->diskReadPerformanceCpt();
            seconds += item->diskReadPerformanceElapsedTime();
        }
    }
    // Time spent with no read completed: at least one whole frame's worth.
    if (reads <= 0)
        return seconds != 0 ? 1.0 : 0.0;
    if (mode->frameDuration() <= 0)
        return 0;
    // Average time per read divided by the length of a frame. At time scale 25000 and frame
    // duration 1000 a frame lasts 40 ms; 10 reads in 0.2 s give 0.2 * 25000 / (1000 * 10) = 0.5.
    // Above 1, a read takes longer than a frame lasts.
    return seconds * double(mode->timeScale()) / (double(mode->frameDuration()) * double(reads));
}

double KVRIOLibOstrel::decompressionPerformanceRatio()
{
    const auto output = selectedOutputField();
    const auto mode = output ? output->selectedDisplayMode() : nullptr;
    if (!mode)
        return 0;
    int64_t frames = 0;
    double seconds = 0;
    {
        std::lock_guard lock(m_itemArrayMutex);
        for (const auto &item : std::as_const(m_itemArray)) {
            frames += item->decompressionPerformanceCpt();
            seconds += item->decompressionPerformanceElapsedTime();
        }
    }
    // Unlike the disk ratio, time spent with no frame finished gives 0 here, not 1.
    if (frames <= 0 || mode->frameDuration() <= 0)
        return 0;
    return seconds * double(mode->timeScale()) / (double(mode->frameDuration()) * double(frames));
}

double KVRIOLibOstrel::renderingPerformanceRatio()
{
    const auto output = selectedOutputField();
    const auto mode = output ? output->selectedDisplayMode() : nullptr;
    if (!mode || mode->frameDuration() == 0)
        return 0;
    std::lock_guard lock(m_performanceSync);
    if (m_renderingPerformanceCpt <= 0)
        return 0;
    const double ratio = m_renderingPerformanceElapsedTime * double(mode->timeScale())
        / (double(mode->frameDuration()) * double(m_renderingPerformanceCpt));
    // Reading the ratio restarts the measurement, so it covers the pulls since the last reading,
    // and a second reading straight after gives 0. 50 pulls taking 0.1 s in all with 40 ms frames
    // give 0.05.
    m_renderingPerformanceCpt = 0;
    m_renderingPerformanceElapsedTime = 0;
    return ratio;
}

double KVRIOLibOstrel::transferPerformanceRatio()
{
    const auto output = selectedOutputField();
    if (!output || !output->selectedDisplayMode())
        return 0;
    return output->transferPerformanceRatio();
}

// ---- the output's pull -----------------------------------------------------------------------

void KVRIOLibOstrel::copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer,
                                         const void **audioSamples, uint64_t numberOfSamples,
                                         std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer, bool preroll)
{
    Q_ASSERT_X(!m_delegateQueue->isCurrent(), Q_FUNC_INFO, "a pull on the queue it waits for");
    std::shared_ptr<platform::PixelBuffer> picture;
    const void *audio = nullptr;
    std::shared_ptr<platform::SampleBuffer> captions;
    // Once the engine stops serving pulls (it stops, or has not started),
    // nothing of the step's state is touched: black, silence.
    const auto answerBlack = [&] {
        std::lock_guard lock(m_latePullMutex);
        picture = m_latePullBlack;
    };
    // Checked before the queue is touched, so that a pull during a stop is answered without
    // waiting behind the teardown.
    if (!m_servesPulls.load()) {
        answerBlack();
    } else {
        const auto started = std::chrono::steady_clock::now();
        const bool realTime = outputPullsOnRealTimeClock();
        const std::chrono::milliseconds limit = realTime ? kFramePullTimeLimit : kSteppedFramePullTimeLimit;
        bool served = true;
        bool stepped = false;
        // A step that has nothing to show until the forced item takes the
        // air (stepped outputs only) is made again once it may be ready, at
        // most kSteppedDecodedFrameWaitLimit later; then the last frame holds.
        m_forcedItemWaitRanOut.store(false);
        const auto waitUntil = started + kSteppedDecodedFrameWaitLimit;
        for (;;) {
            bool waits = false;
            // The limit applies to each try on its own, while waitUntil bounds the repeated tries
            // for a forced item.
            stepped = m_delegateQueue->syncFor(limit, [&] {
                // A stop may have come while this pull waited for the queue.
                served = m_servesPulls.load();
                if (!served)
                    return;
                // A real-time output has a deadline, so its step gets no time to wait for a
                // decoded frame; a stepped output can wait for the right one.
                m_decodedFrameWaitLimit = realTime ? std::chrono::nanoseconds::zero()
                                                   : std::chrono::nanoseconds(kSteppedDecodedFrameWaitLimit);
                // Lowered before each try, so that a request to wait left by the previous one does
                // not cause another round. It is copied to a local inside the block because it
                // belongs to the delegate queue.
                m_stepWaitsForForcedItem = false;
                blockActionCopyPixelBuffer(&picture, &audio, numberOfSamples, &captions, preroll);
                waits = m_stepWaitsForForcedItem;
            });
            if (!stepped || !served || !waits)
                break;
            // The sleep is on the output's thread and leaves the delegate queue free, since the
            // forced item's report that it is ready has to run there between two tries. When the
            // time is up the flag is raised and the step runs again at once, so that it can settle
            // for the last frame.
            if (std::chrono::steady_clock::now() >= waitUntil)
                m_forcedItemWaitRanOut.store(true);
            else
                std::this_thread::sleep_for(kForcedItemPollInterval);
        }
        if (stepped && !served) {
            answerBlack();
        } else if (!stepped) {
            // The output repeats what it has rather than waiting on.
            if (!m_reportedStalledQueue.exchange(true))
                KVRLogController::logMessage(
                    QStringLiteral("The frame could not be made within %1 ms: the output repeats its last picture")
                        .arg(limit.count()),
                    0, true);
        } else {
            // A completed step arms the report again: 30 late pulls in a row log one line, and a
            // new stall after a recovery logs another.
            m_reportedStalledQueue.store(false);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            {
                // Only completed steps are counted. Their time runs from the start of the pull and
                // so includes waiting for the queue and for a forced item.
                std::lock_guard lock(m_performanceSync);
                ++m_renderingPerformanceCpt;
                m_renderingPerformanceElapsedTime += seconds;
            }
            if (picture)
                sendPixelBuffer(picture, audio, numberOfSamples, captions);
        }
    }
    // Each destination may be null if the caller does not want that part. The others are written
    // on every path, so an old value does not pass for a new frame.
    if (pixelBuffer)
        *pixelBuffer = std::move(picture);
    if (audioSamples)
        *audioSamples = audio;
    if (closedCaptionBuffer)
        *closedCaptionBuffer = std::move(captions);
}

// No output counts as real time, which selects kFramePullTimeLimit and no wait for decoded frames.
bool KVRIOLibOstrel::outputPullsOnRealTimeClock() const
{
    const auto output = selectedOutputField();
    return !output || output->isRealTimeClock();
}

void KVRIOLibOstrel::logMessage(const QString &message, int32_t level, bool show)
{
    KVRLogController::logMessage(message, level, show);
}
