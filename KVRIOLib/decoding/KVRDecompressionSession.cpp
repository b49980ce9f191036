/*
 * Takes one clip from its reader to decoded pictures and mixed audio on two serial queues. The
 * reading queue pulls samples and sorts them by media type: audio goes through the audio engine
 * into a ring, captions into a queue of their own, video into a compressed queue that the decoding
 * queue works off. The atomic flags m_shouldRead and m_shouldDecode go from 0 to 1 by
 * compare-and-exchange, so a loop that paused on a full buffer is started again by one caller. The
 * consumer creates the session, waits for the initialised call, configures, calls startBuffering,
 * and ends with stopBuffering or discard. Buffers and decoder are released with both queues held,
 * so no loop loses them in mid-pass.
 */
#include "KVRIOLib/decoding/KVRDecompressionSession.h"

#include "KVRIOLib/Utilities/KVRFrameTrace.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/decoding/KVRLiveAssetReader.h"
#include "KVRIOLib/audio/KVRAudioEngine.h"
#include "KVRIOLib/media/KVRCircularBuffer.h"
#include "platform/Dispatch.h"
#include "platform/DispatchGroup.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"
#include "platform/SurfaceLayout.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

using platform::BufferQueue;
using platform::MediaTime;
using platform::SampleBuffer;

namespace {

using Delegate = KVRDecompressionSessionDelegate;

// The releases of sessions that buffered, from their discard until their
// decoder (with its codec's threads) is gone, whether the discard waited
// for it or gave up at its limit. Owners do not wait for them past their own
// limit; the application's end does, so that the process never ends in the
// middle of a codec's teardown with its threads left unjoined.
platform::DispatchGroup &releasesInFlight()
{
    static auto *group = new platform::DispatchGroup; // never destroyed: used until the process ends
    return *group;
}

// One release in flight, left when the last block holding it is gone (run
// or dropped), so the wait never waits for a block that never ran.
class ReleaseInFlight
{
public:
    ReleaseInFlight() { releasesInFlight().enter(); }
    ~ReleaseInFlight() { releasesInFlight().leave(); }
    // A copy would leave the group twice for a single enter and end the wait too early.
    ReleaseInFlight(const ReleaseInFlight &) = delete;
    ReleaseInFlight &operator=(const ReleaseInFlight &) = delete;
};

// Qt runs this as a post routine while the QCoreApplication is being destroyed, and it blocks that
// thread for kReleaseWaitLimit at the longest.
void waitForReleasesInFlight()
{
    // Only a release stuck in a read (a stalled volume) reaches the limit.
    if (!releasesInFlight().waitFor(KVRDecompressionSession::kReleaseWaitLimit))
        KVRLogController::logMessageWithLevel(1, false, "%d clip sessions still being released as the application ends",
                                              releasesInFlight().count());
}

void watchApplicationEnd()
{
    static std::once_flag once;
    // Qt calls a post routine once for each time it was added, so the flag keeps many discards
    // from adding many waits.
    std::call_once(once, [] { qAddPostRoutine(waitForReleasesInFlight); });
}

} // namespace

// ---- construction -----------------------------------------------------------

KVRDecompressionSession::KVRDecompressionSession(std::shared_ptr<KVRAssetReader> asset,
                                                 const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                                                 platform::DispatchQueuePtr delegateQueue)
    : KVRSessionBase(delegate, std::move(delegateQueue))
    , m_asset(std::move(asset))
    , m_audioEngine(std::make_unique<KVRAudioEngine>())
    , m_readingQueue(platform::Dispatch::createSerialQueue(QString::fromLatin1(kReadingQueueLabel)))
    , m_videoDecompressionQueue(platform::Dispatch::createSerialQueue(QString::fromLatin1(kDecodingQueueLabel)))
{
}

std::shared_ptr<KVRDecompressionSession> KVRDecompressionSession::create(
    std::shared_ptr<KVRAssetReader> asset, const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
    platform::DispatchQueuePtr delegateQueue)
{
    std::shared_ptr<KVRDecompressionSession> session(
        new KVRDecompressionSession(std::move(asset), delegate, std::move(delegateQueue)));
    // The load can't start in the constructor: weak_from_this gives an empty pointer until a
    // shared_ptr owns the object, and the load's callback would then find no session to lock.
    session->loadAsset();
    return session;
}

std::shared_ptr<KVRDecompressionSession> KVRDecompressionSession::createWithFileURL(
    const QUrl &fileURL, const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
    platform::DispatchQueuePtr delegateQueue)
{
    // A null reader is accepted: the session still reports that it is initialised, while isValid()
    // answers false and startBuffering refuses.
    return create(KVRAssetReader::assetReaderWithFileURL(fileURL), delegate, std::move(delegateQueue));
}

std::shared_ptr<KVRDecompressionSession> KVRDecompressionSession::createWithLiveEvent(
    const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate, platform::DispatchQueuePtr delegateQueue)
{
    return create(KVRLiveAssetReader::create(), delegate, std::move(delegateQueue));
}

KVRDecompressionSession::~KVRDecompressionSession()
{
    // Last reference gone: no block of ours runs or is queued (each holds
    // the session), so nothing races the release below.
    m_audioEngine.reset();
    // The decoder goes while m_asset still holds the reader, because a decoder made on the movie
    // reader's codec context must not outlive it. The reader is stopped after that.
    m_decoder.reset();
    if (m_asset)
        m_asset->stopReading();
}

// Both paths end in queueInitialized, so the consumer gets its call for a missing or unusable file
// too and tells the difference by isValid().
void KVRDecompressionSession::loadAsset()
{
    if (!m_asset) {
        queueInitialized();
        return;
    }
    // The callback holds the session weakly, so a load still under way doesn't keep a session
    // alive that its owner has let go; it then finds nothing to lock and returns.
    std::weak_ptr<KVRSessionBase> weakSelf = weak_from_this();
    m_asset->loadInfoWithMetadata(false, [weakSelf] {
        const auto base = weakSelf.lock();
        if (!base)
            return;
        auto *self = static_cast<KVRDecompressionSession *>(base.get());
        {
            // The settings the consumer made while the reader loaded count
            // for its in and out times.
            std::lock_guard lock(self->m_readerSettingsMutex);
            // Replayed in the order they were made, and under the mutex configureReader takes. A
            // setting therefore lands either in this list before the replay or directly on the
            // loaded reader, and none falls in between.
            for (const auto &setting : self->m_pendingReaderSettings)
                setting(*self->m_asset);
            self->m_pendingReaderSettings.clear();
            self->m_readerLoaded = true;
            if (self->m_asset->isValid() && self->m_asset->assetType() != KVRAssetTypeNone) {
                self->m_content.store(self->m_asset->numberOfAudioTracks() > 0 ? KVRSessionContentVideoAndAudio
                                                                               : KVRSessionContentVideoOnly);
                self->m_asset->calculateInOutCMTimes();
            }
        }
        self->queueInitialized();
    });
}

void KVRDecompressionSession::queueInitialized()
{
    // The delegate is read here and not in the block, so the call goes to the one in place when
    // the load ended.
    DelegatePtr target = delegate();
    if (!delegateQueue())
        return;
    auto self = std::static_pointer_cast<KVRDecompressionSession>(shared_from_this());
    delegateQueue()->async([self, target] {
        // The exchange moves on from Created alone, so a session stopped or discarded before this
        // block had its turn keeps that status.
        int32_t expected = KVRSessionStatusCreated;
        self->m_status.compare_exchange_strong(expected, KVRSessionStatusInitialized);
        if (target)
            target->decompressionSessionDidInitialize(self.get());
    });
}

std::unique_ptr<KVRDecoderProtocol> KVRDecompressionSession::copyDecoder() const
{
    // Null stands both for a missing reader and for video that can't be decoded. startBuffering
    // goes on with null for sound files and gives up for other types.
    return m_asset ? KVRDecoder::copyDecoderForAsset(*m_asset) : nullptr;
}

// ---- helpers ----------------------------------------------------------------

int32_t KVRDecompressionSession::assetType() const
{
    return m_asset ? m_asset->assetType() : KVRAssetTypeNone;
}

bool KVRDecompressionSession::hasAudio() const
{
    return m_asset && m_asset->numberOfAudioTracks() > 0;
}

int64_t KVRDecompressionSession::framesNeededForPlayback() const
{
    // Without a decoder, as before startBuffering, a single frame is enough.
    return m_decoder ? m_decoder->framesNeededForPlayback() : 1;
}

// A failed exchange reloads current, so the loop tests the newest status again before it retries.
// A plain load followed by a store could overwrite a Stopped that the consumer set between the
// two. The result tells the caller whether its status took hold; finishDecoding reports the end
// only if it did.
bool KVRDecompressionSession::setStatusUnlessStopped(int32_t status)
{
    int32_t current = m_status.load();
    while (current != KVRSessionStatusStopped && current != KVRSessionStatusDiscarded) {
        if (m_status.compare_exchange_weak(current, status))
            return true;
    }
    return false;
}

// The same loop as setStatusUnlessStopped, but here a Stopped session may still take a new status;
// Discarded alone is final.
bool KVRDecompressionSession::setStatusUnlessDiscarded(int32_t status)
{
    int32_t current = m_status.load();
    while (current != KVRSessionStatusDiscarded) {
        if (m_status.compare_exchange_weak(current, status))
            return true;
    }
    return false;
}

// Stills from 10 s upwards count as long, 10 s itself included. For these readingLoop and
// finishDecoding leave out their calls about the last frame, which a still of 9 s sends at once.
bool KVRDecompressionSession::isType6WithLongDuration() const
{
    return assetType() == KVRAssetTypeImage && playbackDuration() >= MediaTime(10, 1);
}

// ---- configuration ----------------------------------------------------------

bool KVRDecompressionSession::configureReader(std::function<bool(KVRAssetReader &)> setting)
{
    if (!m_asset)
        return false;
    // A reader is not to be set while it loads (its load may reset what it
    // was given): until then the setting waits.
    std::lock_guard lock(m_readerSettingsMutex);
    // The setting runs with the mutex held, so it can't mix with the replay in loadAsset or with
    // another setting.
    if (m_readerLoaded)
        return setting(*m_asset);
    m_pendingReaderSettings.push_back(std::move(setting));
    // True means here that the setting is waiting. The reader's own answer comes with the replay
    // and is not passed back, so a value it turns down later still got true.
    return true;
}

bool KVRDecompressionSession::setStartPosition(double seconds)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    return configureReader([seconds](KVRAssetReader &reader) { return reader.setStartPosition(seconds); });
}

bool KVRDecompressionSession::setInPoint(double seconds)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    return configureReader([seconds](KVRAssetReader &reader) { return reader.setInPoint(seconds); });
}

bool KVRDecompressionSession::setOutPoint(double seconds)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    return configureReader([seconds](KVRAssetReader &reader) { return reader.setOutPoint(seconds); });
}

void KVRDecompressionSession::setAssetFrameDuration(const MediaTime &frameDuration)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    configureReader([frameDuration](KVRAssetReader &reader) { return reader.setFrameDuration(frameDuration); });
}

void KVRDecompressionSession::setDuration(const MediaTime &duration)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    // By the reader's class, which is known before it has loaded.
    if (!isStillImage() && !dynamic_cast<const KVRLiveAssetReader *>(m_asset.get()))
        return; // other media play their own duration
    setStoredDuration(duration);
    configureReader([duration](KVRAssetReader &reader) { return reader.setDuration(duration); });
    const int32_t status = m_status.load();
    // Once buffering has begun, a position past the new end is pulled back to it: at 8 s with the
    // duration cut to 5 s, the position becomes 5 s. A duration that is not numeric leaves the
    // position alone.
    if (status >= KVRSessionStatusBuffering && duration.isNumeric()) {
        const MediaTime position = playbackPTS();
        if (position.isNumeric() && position > duration)
            setPlaybackPTS(duration);
    }
}

void KVRDecompressionSession::setOutputFrameDuration(const MediaTime &frameDuration)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    // At the media's own rate no frame is ever dropped or repeated.
    if (frameDuration != naturalFrameDuration())
        setStoredOutputFrameDuration(frameDuration);
}

void KVRDecompressionSession::setOutputVolume(double volume)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    m_audioEngine->setOutputVolume(volume);
}

// Turns the buffer format to 32BGRA, which has an alpha channel, for stills and 'ap4h' video. It
// has to be settled before startBuffering, which measures the read-ahead in this format and queues
// the set-up that hands it to the decoder.
void KVRDecompressionSession::setKeepTransparency(bool keep)
{
    KVRSessionBase::setKeepTransparency(keep);
    if (!keep || !m_asset)
        return;
    const auto description = m_asset->videoFormatDescription();
    if (assetType() == KVRAssetTypeImage || (description && description->mediaSubType() == platform::FourCC("ap4h")))
        m_bufferFormat = platform::kPixelFormat32BGRA;
}

MediaTime KVRDecompressionSession::frameRateAsCMTime() const
{
    return m_asset ? m_asset->frameRateAsCMTime() : KVRSessionBase::frameRateAsCMTime();
}

bool KVRDecompressionSession::isValid() const
{
    return assetType() != KVRAssetTypeNone;
}

// ---- start of buffering -----------------------------------------------------

int32_t KVRDecompressionSession::videoBufferQueueCapacityFor(double frameRate, double readAheadSeconds,
                                                             int64_t pictureBytes)
{
    // The rate is rounded up before it is multiplied: 29.97 frames/s with 2 s of read-ahead gives
    // 30 x 2 = 60 frames. At 10 frames/s the same 2 s would give 20, and the floor makes it 25.
    constexpr int32_t kLeast = 25;
    const int64_t wholeRate = int64_t(std::ceil(frameRate));
    int32_t capacity = std::max<int32_t>(kLeast, int32_t(double(wholeRate) * readAheadSeconds));
    // The memory budget can lower the capacity but not below the floor: if 60 frames are wanted
    // and the budget holds 40 pictures, the result is 40; if it holds 10, the result is 25. A
    // picture size of 0 means unknown and lifts this bound.
    if (pictureBytes > 0)
        capacity = std::min<int32_t>(capacity, int32_t(std::max<int64_t>(kLeast, kReadAheadPictureBytes / pictureBytes)));
    return capacity;
}

// Runs on the consumer's queue and prepares what the loops will use, then queues the slow work. A
// second call finds the status past Initialized and returns false. True says that the set-up is
// queued, not that it succeeded: setUpDecoder runs later and logs a decoder that can't be set up.
bool KVRDecompressionSession::startBuffering()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    if (m_status.load() != KVRSessionStatusInitialized || !m_asset || !m_asset->isValid())
        return false;
    const int32_t type = assetType();
    m_decoder = copyDecoder();
    if (!m_decoder && type != KVRAssetTypeSound)
        return false;

    // Reading starts at 1 because startReading queues the first loop itself, and the loop leaves
    // at once on 0. Decoding starts at 0 so that the first compressed sample wins the exchange in
    // readingLoop and starts it.
    m_shouldRead.store(1);
    m_shouldDecode.store(0);
    setPlaybackPTS(MediaTime());
    m_unorderedFrames.store(0);
    m_numberOfFramesRead.store(0);
    m_numberOfFramesBuffered.store(0);
    // Silence handed out by pulls before now is not owed to the clip.
    resetAudio();
    m_droppedPTSArray.clear();
    // stopBuffering and discard go by this flag to tell whether the two queues may hold work of
    // this session, so it is set before the first block is queued.
    m_bufferingStarted.store(true);
    m_status.store(KVRSessionStatusBuffering);

    // The pictures the queue will hold: the consumer's size, else the clip's.
    const QSizeF pictureSize = m_decompressSize.width() > 0 && m_decompressSize.height() > 0 ? m_decompressSize
                                                                                             : decodedFrameSize();
    platform::PixelBuffer::Attributes picture;
    picture.pixelFormat = m_bufferFormat;
    picture.width = int(pictureSize.width());
    picture.height = int(pictureSize.height());
    platform::SurfaceLayout layout;
    // When no layout can be worked out the size becomes 0, and the capacity then follows from rate
    // and seconds alone.
    const int64_t pictureBytes =
        platform::PixelBuffer::layoutFor(picture, &layout) == platform::PixelBufferResult::Success
        ? int64_t(layout.dataSize)
        : 0;
    const int32_t capacity =
        videoBufferQueueCapacityFor(m_asset->framerate(), readAheadBufferInSeconds(), pictureBytes);
    // The capacity is worked out again without a picture size; a smaller real value means that
    // memory and not the frame rate set the limit, and that is worth a log line.
    if (capacity < videoBufferQueueCapacityFor(m_asset->framerate(), readAheadBufferInSeconds(), 0))
        KVRLogController::logMessageWithLevel(2, false, "%s: read-ahead of %d frames (%.1f s) for pictures of %.1f MB",
                                              qPrintable(m_asset->fileURL().fileName()), int(capacity),
                                              double(capacity) / std::max(1.0, std::ceil(m_asset->framerate())),
                                              double(pictureBytes) / 1e6);
    m_videoBufferQueueCapacity.store(capacity);
    m_allowedBufferSize.store(capacity);

    // Asked here, ahead of the queued setUpDecoder, because a decoder must be told before its
    // setup runs.
    if (m_decoder && m_decoder->respondsToReverseFieldOrder()) {
        if (const DelegatePtr target = delegate(); target && target->shouldInverseFieldOrder())
            m_decoder->setReverseFieldOrder(true);
    }

    // The queues exist before any block that uses them is queued.
    m_compressedBufferQueue = std::make_shared<BufferQueue>(BufferQueue::Ordering::FirstInFirstOut);
    // Compressed samples keep the reader's order, which the decoder depends on. Pictures are
    // sorted by presentation time, since decoding order and display order may differ.
    m_videoBufferQueue = std::make_shared<BufferQueue>(BufferQueue::Ordering::ByOutputPresentationTime);
    m_videoBuffersToReorderQueue.clear();
    m_last5DecodedSampleBufferArray.clear();
    // Without a caption format no queue is made, and readingLoop drops caption samples when it
    // finds none.
    if (m_asset->closedCaptionFormatDescription())
        m_closedCaptionQueue = std::make_shared<BufferQueue>(BufferQueue::Ordering::FirstInFirstOut);

    // The blocks hold the session, so it can't be destroyed while they wait. On the serial reading
    // queue the audio set-up runs ahead of startReading, and the decoder's set-up is queued before
    // the reading loop can start any decoding.
    auto self = std::static_pointer_cast<KVRDecompressionSession>(shared_from_this());
    if (hasAudio())
        m_readingQueue->async([self] { self->setUpAudio(); });
    if (type != KVRAssetTypeSound)
        m_videoDecompressionQueue->async([self] { self->setUpDecoder(); });
    m_readingQueue->async([self] { self->startReading(); });
    return true;
}

void KVRDecompressionSession::setUpAudio()
{
    DISPATCH_ASSERT_QUEUE(m_readingQueue);
    const platform::AudioStreamBasicDescription format = outputAudioStreamBasicDescription();
    // Room for three times the read-ahead: 2 s at 48000 Hz with 8 bytes a packet gives 2 x 3 x 8 x
    // 48000 = 2,304,000 bytes.
    const double ringBytes = readAheadBufferInSeconds() * 3.0 * double(format.bytesPerPacket) * format.sampleRate;
    createAudioBuffers(uint64_t(ringBytes));
    m_audioEngine->setOutputFormat(format);
    // Inputs are added in track order, so that a track's index is also its input's index when
    // readingLoop calls processBuffer.
    for (int64_t track = 0; track < m_asset->numberOfAudioTracks(); ++track)
        m_audioEngine->addInputWithFormatDescription(m_asset->audioFormatDescriptionForTrackIndex(int32_t(track)), 1.0);
    installAudioCallback();
    m_audioEngine->start(); // logs its own failure; the clip then plays silent
    m_audioSetUp = true;
}

// The callback holds a bare this, since the session owns the engine and a shared pointer would
// make a cycle that keeps both alive. stopBuffering and discard take the callback away on the
// reading queue, so it isn't changed in the middle of a call.
void KVRDecompressionSession::installAudioCallback()
{
    // The engine calls back on the reading queue, inside processBuffer.
    m_audioEngine->setOutputCallback([this](const uint8_t *bytes, uint32_t byteCount) {
        DISPATCH_ASSERT_QUEUE(m_readingQueue);
        appendAudioToRing(bytes, byteCount);
    });
}

void KVRDecompressionSession::setUpDecoder()
{
    DISPATCH_ASSERT_QUEUE(m_videoDecompressionQueue);
    if (!m_decoder)
        return;
    const QSizeF size = decompressSize();
    // A size of 0 x 0 means that the consumer asked for none, and the decoder stays at the video's
    // own size.
    if (size.width() != 0 || size.height() != 0)
        m_decoder->setOutputDimensions({int32_t(size.width()), int32_t(size.height())});
    m_decoder->setPixelFormat(m_bufferFormat);
    // The decoder keeps a plain pointer to the session. That holds because the session owns the
    // decoder and destroys it first.
    m_decoder->setDelegate(this);
    if (!m_decoder->setup())
        KVRLogController::logMessageWithLevel(1, false, "Decoder could not be set up for %s",
                                              qUtf8Printable(m_asset->fileURL().toLocalFile()));
}

void KVRDecompressionSession::startReading()
{
    DISPATCH_ASSERT_QUEUE(m_readingQueue);
    // discard may have come while this block waited for its turn; the reader is then not opened
    // for reading.
    if (isShutDown())
        return;
    m_asset->initReading();
    m_asset->calculateInOutPoints();
    // Read after the reader has been positioned and its in and out points worked out. The same
    // time seeds the picture order and the audio engine, so sound and picture count from one
    // start.
    const MediaTime syncPTS = m_asset->syncPTS();
    m_lastOrderedPTS = syncPTS;
    m_audioEngine->setSyncTime(syncPTS);
    KVRFrameTrace::mark(KVRFrameTrace::Point::ReaderPositioned);
    startReadingThread();
}

// ---- reading ----------------------------------------------------------------

void KVRDecompressionSession::startReadingThread()
{
    // A reading "thread" is one run of readingLoop on the serial queue, so two runs can't overlap
    // even when both are queued. The caller sets m_shouldRead to 1 beforehand, or the run ends at
    // its first test.
    auto self = std::static_pointer_cast<KVRDecompressionSession>(shared_from_this());
    m_readingQueue->async([self] { self->readingLoop(); });
}

bool KVRDecompressionSession::startReadingThreadIfNotStarted()
{
    if (isShutDown())
        return false;
    // Several callers may notice a low buffer at once. The one that turns 0 into 1 queues the
    // loop, and the others get false.
    int32_t expected = 0;
    if (!m_shouldRead.compare_exchange_strong(expected, 1))
        return false;
    startReadingThread();
    return true;
}

// Reads until the end of the clip, a pause or a shutdown, and keeps the reading queue busy all
// that time. Other blocks for this queue wait until the loop leaves, which is why stopBuffering
// and discard clear m_shouldRead before they queue theirs.
void KVRDecompressionSession::readingLoop()
{
    DISPATCH_ASSERT_QUEUE(m_readingQueue);
    if (isShutDown())
        return;
    const int32_t type = assetType();
    const bool withAudio = hasAudio();
    while (m_shouldRead.load() == 1 && !isShutDown()) {
        int32_t trackIndex = 0;
        std::shared_ptr<SampleBuffer> sample = m_asset->nextSampleBufferForTrackIndex(&trackIndex);
        if (!sample) {
            if (m_asset->finishedReading()) {
                // The status changes before the loop is left, because afterReadingLoop acts on
                // AllFramesRead. m_shouldRead is left at 1 by this exit, so
                // startReadingThreadIfNotStarted doesn't queue another run at the end of the clip.
                setStatusUnlessStopped(KVRSessionStatusAllFramesRead);
                // A long still tells this when 10 s remain to play.
                if (!isType6WithLongDuration())
                    queueDelegateCall([](Delegate &d, KVRSessionBase *s) { d.decompressionSessionDidReadAllFrames(s); });
                break;
            }
            if (type == KVRAssetTypeImage) {
                KVRLogController::logMessage(QStringLiteral("Image could not be decoded. Skipping item."), 0, true);
                // A still without a sample is treated as already played: its position goes to its
                // stored duration and the consumer gets all three calls, so it can move on instead
                // of waiting. As the status skips AllFramesRead, afterReadingLoop returns early
                // and doesn't end the decoder.
                setStatusUnlessStopped(KVRSessionStatusFinished);
                setPlaybackPTS(storedDuration());
                m_shouldRead.store(0);
                queueDelegateCall([](Delegate &d, KVRSessionBase *s) {
                    d.decompressionSessionIsReadyForPlayback(s);
                    d.decompressionSessionDidReadAllFrames(s);
                    d.decompressionSessionDidDecompressAllFrames(s);
                });
                break;
            }
            // The reader has nothing yet but is not at its end either. The short sleep keeps the
            // retry from spinning, and the loop's condition is tested again, so a stop or discard
            // still gets through.
            std::this_thread::sleep_for(std::chrono::microseconds(10));
            continue;
        }

        const auto &format = sample->formatDescription();
        const platform::FourCC mediaType = format ? format->mediaType() : platform::FourCC();
        if (mediaType == platform::FormatDescription::kMediaTypeClosedCaption) {
            if (m_closedCaptionQueue)
                m_closedCaptionQueue->enqueue(sample);
        } else if (mediaType == platform::FormatDescription::kMediaTypeAudio) {
            // The clamp keeps a negative index from turning into a huge one when it is converted
            // to size_t. The engine's callback runs inside this call, so the mixed audio has been
            // passed on before the counts below are read.
            m_audioEngine->processBuffer(*sample, std::size_t(std::max(trackIndex, 0)), true);
            if (type == KVRAssetTypeSound) {
                // A sound file has no video to pace its reading, so the buffered audio does it.
                // Once the read-ahead is reached, this sample is still dealt with to the end and
                // the loop then leaves.
                if (m_audioSamplesBuffered.load() >= kSoundFileReadAheadFrames) {
                    int32_t expected = 1;
                    m_shouldRead.compare_exchange_strong(expected, 0);
                }
                // The flag lets the ready call go out for one sample and not again for those after
                // it. The status moves on from Buffering by exchange, so a Stopped set meanwhile
                // stays.
                if (!m_isReadyForPlayback.load()) {
                    if (m_audioSamplesBuffered.load() > kSoundFileReadyFrames) {
                        int32_t expected = KVRSessionStatusBuffering;
                        m_status.compare_exchange_strong(expected, KVRSessionStatusReadyForPlayback);
                    } else if (m_status.load() != KVRSessionStatusAllFramesRead) {
                        continue;
                    }
                    m_isReadyForPlayback.store(true);
                    // A sound file brings no picture, so a black one is put into the empty queue
                    // before the consumer hears that the clip is ready.
                    if (m_videoBufferQueue && m_videoBufferQueue->isEmpty())
                        queueBlackFrame();
                    queueDelegateCall([](Delegate &d, KVRSessionBase *s) { d.decompressionSessionIsReadyForPlayback(s); });
                }
            }
        } else if (mediaType == platform::FormatDescription::kMediaTypeVideo) {
            // A sample the queue refuses counts as read but not as buffered, so the two counters
            // may drift apart.
            if (m_compressedBufferQueue->enqueue(sample) == BufferQueue::Result::Success)
                ++m_numberOfFramesBuffered;
            ++m_numberOfFramesRead;
            if (!m_compressedBufferQueue->isEmpty()) {
                int32_t expected = 0;
                // The first sample to arrive while decoding is paused starts it again. While it is
                // on, the exchange fails and no second run is queued.
                if (m_shouldDecode.compare_exchange_strong(expected, 1))
                    startDecodingThread();
            }
            const int32_t allowed = m_allowedBufferSize.load();
            // Reading may pause on either of two measures. With 60 frames allowed, that is 12
            // compressed samples waiting (0.2 x 60) or 60 frames buffered in all.
            const bool enoughFrames = m_compressedBufferQueue->count() >= 0.2 * allowed
                || m_numberOfFramesBuffered.load() >= allowed;
            const bool enoughAudio = !withAudio || m_audioSamplesBuffered.load() >= kAudioFramesBeforePause;
            // A sample marked as not for display is no place to pause, since it brings the
            // consumer nothing to show; reading goes on to a later one. A clip with audio also
            // needs enough sound in hand first, however many frames are waiting.
            if (enoughFrames && !sample->doNotDisplay() && enoughAudio) {
                int32_t expected = 1;
                if (m_shouldRead.compare_exchange_strong(expected, 0)) {
                    // The decoding loop may have taken the samples and asked
                    // for more between the measure above and this pause (it
                    // saw the reading still on): nobody would then read on,
                    // and a clip still buffering would never become ready.
                    // The same measure the decoding loop makes, once more.
                    const bool scrubWaits = m_scrubbingTriggerToken.load() != 0 && m_compressedBufferQueue->isEmpty();
                    // With 60 frames allowed, the pause may have been decided at 12 waiting
                    // samples; if decoding has since taken 3, the 9 left are under the mark and
                    // reading goes on, provided fewer than 60 frames are buffered.
                    const bool drained = m_status.load() <= KVRSessionStatusReadyForPlayback
                        && m_compressedBufferQueue->count() < 0.2 * allowed
                        && m_numberOfFramesBuffered.load() < allowed;
                    if (scrubWaits || drained) {
                        expected = 0;
                        // Should another thread have set the flag back first, this exchange fails,
                        // but the flag is 1 either way and the loop carries on.
                        m_shouldRead.compare_exchange_strong(expected, 1);
                    }
                }
            }
        }
    }
    afterReadingLoop();
}

// Reached after a pause too, where the status test makes it return. At the end of the clip the
// reading queue waits here for the decoding queue, so code on the decoding queue must not wait for
// the reading queue in turn, or both would stand still.
void KVRDecompressionSession::afterReadingLoop()
{
    if (m_status.load() != KVRSessionStatusAllFramesRead || isShutDown())
        return;
    // Everything queued for decoding runs first; the decoder stays on its
    // queue. A loop waiting for its turn still has samples to decode: it
    // ends the decoder itself once they are.
    m_videoDecompressionQueue->sync([this] {
        if (m_decodingResumeQueued)
            m_finishWhenDecoded = true;
        else
            finishDecoding();
    });
}

void KVRDecompressionSession::finishDecoding()
{
    DISPATCH_ASSERT_QUEUE(m_videoDecompressionQueue);
    // A stop or discard may have come between the caller's look at the status and this one; the
    // decoder is then not asked for its last pictures.
    if (m_status.load() != KVRSessionStatusAllFramesRead)
        return;
    // The pictures the decoder held back reach the session as its delegate before this call
    // returns, so they are in before the status says Finished.
    if (m_decoder)
        m_decoder->finish();
    m_unorderedFrames.store(0);
    const bool finished = setStatusUnlessStopped(KVRSessionStatusFinished);
    // Waiters are woken even when the session was stopped meanwhile, because no further picture
    // will come for them.
    wakeDecodedFrameWaiters();
    if (!finished)
        return;
    if (!isType6WithLongDuration())
        queueDelegateCall([](Delegate &d, KVRSessionBase *s) { d.decompressionSessionDidDecompressAllFrames(s); });
    // Taking the token by exchange leaves the trigger to one party, here or in discard. If it had
    // not fired yet, or the clip ended before it was ever ready (3 frames where the consumer needs
    // 5), the ready call is made up for here, as no more frames can bring it about.
    const BufferQueue::TriggerToken token = m_scrubbingTriggerToken.exchange(0);
    if (!m_isReadyForPlayback.load() || token != 0) {
        m_isReadyForPlayback.store(true);
        if (token != 0 && m_videoBufferQueue)
            m_videoBufferQueue->removeTrigger(token);
        queueDelegateCall([](Delegate &d, KVRSessionBase *s) { d.decompressionSessionIsReadyForPlayback(s); });
    }
}

void KVRDecompressionSession::queueBlackFrame()
{
    const QSizeF size = decompressSize();
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = m_bufferFormat;
    attributes.width = int(size.width());
    attributes.height = int(size.height());
    attributes.global = true;
    const auto pixelBuffer = platform::PixelBuffer::create(attributes);
    if (!pixelBuffer || pixelBuffer->lockBaseAddress() != platform::PixelBufferResult::Success)
        return;
    uint8_t *base = pixelBuffer->baseAddress();
    // Whole rows are filled, including any padding at their ends.
    const std::size_t bytes = pixelBuffer->bytesPerRow() * std::size_t(pixelBuffer->height());
    if (m_bufferFormat == platform::kPixelFormat422YpCbCr8) {
        // Black in video range, Cb Y Cr Y.
        static const uint8_t black[4] = {0x80, 0x10, 0x80, 0x10};
        // Four bytes describe two neighbouring pixels, and the bound keeps the last group from
        // running past the buffer.
        for (std::size_t i = 0; i + 4 <= bytes; i += 4)
            std::memcpy(base + i, black, 4);
    } else {
        // In 32BGRA, zeros give black with an alpha of 0.
        std::memset(base, 0, bytes);
    }
    pixelBuffer->unlockBaseAddress();
    const MediaTime frameDuration = naturalFrameDuration();
    // The frame is presented at time 0 on the clip's own timescale. The lower limit of 1 avoids a
    // timescale of 0 when the frame duration has none.
    SampleBuffer::Timing timing{frameDuration, MediaTime(0, std::max(frameDuration.timescale(), 1)), MediaTime()};
    const auto frame = SampleBuffer::createWithPixelBuffer(pixelBuffer, nullptr, timing);
    if (frame && m_videoBufferQueue)
        m_videoBufferQueue->enqueue(frame);
}

// ---- buffer measures ----------------------------------------------------------

void KVRDecompressionSession::setAllowedBufferPercentage(double share)
{
    // Written as a negated range test so that NaN is turned away too, since a comparison with NaN
    // is false.
    if (!(share > 0.0 && share <= 1.0))
        return;
    // A share of 0.25 of 50 frames is 12.5, rounded up to 13. If the decoder needs 15 frames for
    // playback the limit becomes 15, because reading could otherwise pause before the clip is
    // ready.
    const int32_t allowed = std::max<int32_t>(int32_t(std::ceil(double(m_videoBufferQueueCapacity.load()) * share)),
                                              int32_t(m_decoder ? m_decoder->framesNeededForPlayback() : 0));
    m_allowedBufferSize.store(allowed);
    const int32_t status = m_status.load();
    // A paused reading loop doesn't notice a raised limit by itself, so it is started here when
    // the buffer has room again.
    if ((status == KVRSessionStatusBuffering || status == KVRSessionStatusReadyForPlayback)
        && m_numberOfFramesBuffered.load() < allowed)
        startReadingThreadIfNotStarted();
}

// The result is a fraction despite the name: 30 frames queued for a capacity of 60 give 0.5. Sound
// goes by audio frames, stills by time and other media by the frames in both queues. The value for
// stills is capped at 1.0, the others may go above it.
double KVRDecompressionSession::bufferCompletionPercentage() const
{
    const int32_t type = assetType();
    if (type == KVRAssetTypeSound)
        return double(m_audioSamplesBuffered.load()) / double(kSoundFileReadAheadFrames);
    if (type == KVRAssetTypeImage) {
        if (!m_videoBufferQueue || m_videoBufferQueue->isEmpty())
            return 0.0;
        // A still has no run of frames to count, so the time left to play is measured: 3 s left
        // against 4 s of read-ahead gives 0.75.
        return std::min(1.0, remainingTime().seconds() / readAheadBufferInSeconds());
    }
    const int32_t status = m_status.load();
    if (status < KVRSessionStatusInitialized || status > KVRSessionStatusStopped)
        return 0.0;
    const int queued = (m_compressedBufferQueue ? m_compressedBufferQueue->count() : 0)
        + (m_videoBufferQueue ? m_videoBufferQueue->count() : 0);
    return double(queued) / double(m_videoBufferQueueCapacity.load());
}

int KVRDecompressionSession::decodedFrameCount() const
{
    return m_videoBufferQueue ? m_videoBufferQueue->count() : 0;
}

// ---- stop and discard ---------------------------------------------------------

void KVRDecompressionSession::discardInBackground(std::shared_ptr<KVRSessionBase> session,
                                                  const std::shared_ptr<platform::DispatchGroup> &releaseGroup)
{
    if (!session)
        return;
    const auto queue = platform::Dispatch::globalQueue(platform::DispatchPriority::Background);
    // In flight from now: the application may end before the discard runs.
    watchApplicationEnd();
    // The shared pointer makes the lambda copyable although ReleaseInFlight is not. The session is
    // let go by hand, before the closure drops inFlight, so the release doesn't count as over
    // while this reference is still held; the reset is what needs mutable.
    auto discard = [session = std::move(session), inFlight = std::make_shared<ReleaseInFlight>()]() mutable {
        session->discard();
        session.reset();
    };
    // A group lets an owner wait for its own sessions through waitForDiscards. The count for the
    // whole process is kept with or without one.
    if (releaseGroup)
        platform::DispatchGroup::async(releaseGroup, queue, std::move(discard));
    else
        queue->async(std::move(discard));
}

// Gives up at the limit with a log line and does not hold the owner any longer. The releases carry
// on, and the end of the application waits for them again.
void KVRDecompressionSession::waitForDiscards(platform::DispatchGroup &releaseGroup, const char *owner)
{
    if (releaseGroup.waitFor(kReleaseWaitLimit))
        return;
    KVRLogController::logMessageWithLevel(1, false, "%s: %d clip sessions still being released after %.0f s", owner,
                                          releaseGroup.count(),
                                          std::chrono::duration<double>(kReleaseWaitLimit).count());
}

// Returns without waiting: the loops see the cleared flags at their next test. The queues and the
// decoder stay in place until discard or the destructor releases them.
void KVRDecompressionSession::stopBuffering()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    m_status.store(KVRSessionStatusStopped);
    m_shouldRead.store(0);
    m_shouldDecode.store(0);
    wakeDecodedFrameWaiters();
    setDelegate({});
    if (!m_bufferingStarted.load())
        return;
    auto self = std::static_pointer_cast<KVRDecompressionSession>(shared_from_this());
    // Done on the reading queue, where the engine calls back, so the callback isn't replaced while
    // processBuffer is using it.
    m_readingQueue->async([self] { self->m_audioEngine->setOutputCallback(nullptr); });
}

// Marks the session as ended first, so that the loops leave, then sends a block through both
// queues to release what they share. It waits for that block up to kDiscardWaitLimit.
void KVRDecompressionSession::discard()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE_OR_RELEASED();
    m_status.store(KVRSessionStatusDiscarded);
    m_shutDown.store(true);
    m_shouldRead.store(0);
    m_shouldDecode.store(0);
    wakeDecodedFrameWaiters();
    setDelegate({});
    // A session that never buffered has nothing running. One that did (a
    // stopped one too: its loops may still be in their last pass) is waited
    // for: after this, neither loop touches its queues again.
    if (!m_bufferingStarted.load())
        return;
    // Called on either of these queues, the wait below would hold up the very block it is waiting
    // for.
    Q_ASSERT(!m_readingQueue->isCurrent() && !m_videoDecompressionQueue->isCurrent());
    // The consumer's queue may be feeding an output: a reader stuck in a read
    // (a stalled network volume) must not freeze it. Past the limit the
    // release happens when the loops come back; the blocks hold the session.
    auto self = std::static_pointer_cast<KVRDecompressionSession>(shared_from_this());
    // Shared with the blocks, because this method may give up and return before the signal comes.
    const auto released = std::make_shared<platform::DispatchSemaphore>(0);
    watchApplicationEnd();
    auto inFlight = std::make_shared<ReleaseInFlight>();
    // The reading queue is held first and the decoding queue inside it, the same order as in
    // afterReadingLoop, so the two can't end up waiting for each other.
    m_readingQueue->async([self, released, inFlight] {
        self->m_videoDecompressionQueue->sync([&self] {
            if (const BufferQueue::TriggerToken token = self->m_scrubbingTriggerToken.exchange(0);
                token && self->m_videoBufferQueue)
                self->m_videoBufferQueue->removeTrigger(token);
            self->m_compressedBufferQueue.reset();
            if (self->m_videoBufferQueue) {
                // Neither the queue nor the repeated picture may go while another thread holds
                // this mutex to use them.
                std::lock_guard lock(self->m_pullMutex);
                self->m_sampleBufferToRepeat.reset();
                self->m_videoBufferQueue.reset();
            }
            self->m_audioEngine->setOutputCallback(nullptr);
            // Both loops are held here and never run again: the decoder,
            // its codec and the codec's threads go now, not with the last
            // reference to the session, which may be dropped on any queue
            // at any time (the process's exit included).
            self->m_decoder.reset();
        });
        // The decoding loop's last pass may have queued a reading loop behind
        // this block; it finds the session shut down before discard returns.
        self->m_readingQueue->async([released] { released->signal(); });
    });
    if (!released->waitFor(kDiscardWaitLimit))
        KVRLogController::logMessageWithLevel(1, false,
                                              "Session of %s still reading or decoding %.0f s after its discard; "
                                              "its buffers are released when it stops",
                                              qUtf8Printable(m_asset->fileURL().toLocalFile()),
                                              std::chrono::duration<double>(kDiscardWaitLimit).count());
}

// ---- measures -----------------------------------------------------------------

int32_t KVRDecompressionSession::diskReadPerformanceCpt()
{
    return m_asset ? m_asset->diskReadPerformanceCpt() : 0;
}

double KVRDecompressionSession::diskReadPerformanceElapsedTime()
{
    return m_asset ? m_asset->diskReadPerformanceElapsedTime() : 0;
}

int32_t KVRDecompressionSession::decompressionPerformanceCpt()
{
    return takeDecompressionPerformanceCpt();
}

double KVRDecompressionSession::decompressionPerformanceElapsedTime()
{
    return takeDecompressionPerformanceElapsedTime();
}

// The values are loaded one after another while the loops may be running, so they need not belong
// to the same instant. The cast to long makes the argument fit %li whatever integer type the
// counter has.
QString KVRDecompressionSession::debugDescription() const
{
    return QString::asprintf("\nFrames read: %li\nFrames buffered: %i\nAllowed buffer: %i\nThread status - Read: %i - "
                             "Decode: %i\nDecompression status: %i",
                             long(m_numberOfFramesRead.load()), m_numberOfFramesBuffered.load(),
                             m_allowedBufferSize.load(), m_shouldRead.load(), m_shouldDecode.load(), m_status.load());
}
