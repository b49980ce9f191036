// The clip preview layer: the session, ticks, playing, stepping and
// scrubbing. The sound is in KVRAssetPlayerLayerSound.cpp, the drawing in
// KVRAssetPlayerLayerDrawing.cpp.

#include "KVRIOLib/preview/KVRAssetPlayerLayer.h"

#include "KVRIOLib/Utilities/KVRTimeCodeUtility.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/preview/KVRAssetPlayerLayerDelegate.h"
#include "KVRIOLib/preview/KVRPreviewSessionDelegate.h"
#include "KVRIOLib/preview/KVRPreviewUtility.h"
#include "platform/Dispatch.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/SampleBuffer.h"

#include <QOpenGLContext>
#include <QPointer>

#include <algorithm>
#include <cfloat>
#include <cmath>

using platform::MediaTime;

namespace {

// How long the session reads ahead of the picture.
constexpr double kReadAheadSeconds = 1.0;

} // namespace

// Reports are wanted on the main queue, the thread this constructor runs on. The session gets
// m_sessionDelegate as its receiver rather than the layer itself, which lets endSession cut the
// link with detach().
KVRAssetPlayerLayer::KVRAssetPlayerLayer(const QUrl &fileURL, std::weak_ptr<KVRAssetPlayerLayerDelegate> delegate,
                                         QWidget *parent, KVRAudioPreviewSink::Factory sinkFactory)
    : QOpenGLWidget(parent)
    , m_delegate(std::move(delegate))
    , m_sinkFactory(std::move(sinkFactory))
    , m_sessionDelegate(std::make_shared<KVRPreviewSessionDelegate>(this))
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    // Qt takes the requested format when it creates the widget's context, so it has to be set
    // before the widget is first shown.
    setFormat(format);

    auto session = KVRDecompressionSession::createWithFileURL(fileURL, m_sessionDelegate,
                                                              platform::Dispatch::mainQueue());
    session->setReadAheadBufferInSeconds(kReadAheadSeconds);
    m_decompressionSession = std::move(session);
}

// Teardown runs from the producers to what they fill: ticks, session, sound, picture, GL objects.
// With the timer gone first, no tick can touch a member that is being released.
KVRAssetPlayerLayer::~KVRAssetPlayerLayer()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    endTimer();
    endSession(false);
    {
        std::lock_guard locker(m_sessionMutex);
        destroyAudioQueueLocked();
    }
    {
        std::lock_guard locker(m_pictureMutex);
        m_imageBuffer.reset();
    }
    cleanupGL();
    // The QOpenGLWidget destructor destroys the context after this class's part is gone; a signal
    // still connected from the context would then reach a half-destroyed object.
    if (QOpenGLContext *glContext = context())
        disconnect(glContext, nullptr, this, nullptr);
}

// ---- ending -------------------------------------------------------------------------

void KVRAssetPlayerLayer::endTimer()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Not under the session lock: cancel waits for a tick in progress, which
    // may be waiting for that lock.
    if (platform::DispatchTimerPtr timer = std::move(m_timer))
        timer->cancel();
}

// Takes the session out of the member under the lock, so later operations find none and return.
// The playing flags are cleared even when there is no session, and a second call, as when the
// destructor follows removeFromSuperlayer, stops at the null check.
void KVRAssetPlayerLayer::endSession(bool waitForDiscard)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_sessionDelegate->detach();
    std::shared_ptr<KVRSessionBase> session;
    {
        std::lock_guard locker(m_sessionMutex);
        session = std::move(m_decompressionSession);
        m_isPlaying = false;
        m_canPlay = false;
        m_shouldStartPlaying = false;
        if (!session)
            return;
        session->setDelegate({});
        if (waitForDiscard) {
            // Here the discard completes before the method returns, with the session lock still
            // held; the caller must therefore have ended the timer already.
            session->discard();
            return;
        }
        session->releaseFromConsumer();
    }
    // discard waits for the session's loops: the GUI does not.
    platform::Dispatch::globalQueue(platform::DispatchPriority::Background)
        ->async([session = std::move(session)]() mutable {
            // The block holds its own reference, so the session outlives the layer until discard
            // returns. The reset drops that reference here, on the background queue.
            session->discard();
            session.reset();
        });
}

void KVRAssetPlayerLayer::removeFromSuperlayer()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The timer goes first, so that no tick pulls from a session being
    // discarded.
    endTimer();
    // Unlike the destructor, this waits for the discard.
    endSession(true);
    {
        std::lock_guard locker(m_sessionMutex);
        destroyAudioQueueLocked();
    }
    hide();
    setParent(nullptr);
}

// ---- the session's reports ----------------------------------------------------------------

void KVRAssetPlayerLayer::decompressionSessionDidInitialize(KVRSessionBase *session)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    {
        std::lock_guard locker(m_sessionMutex);
        // A report can come from a session the layer has let go of; comparing pointers drops it
        // before it changes any state.
        if (!m_decompressionSession || session != m_decompressionSession.get())
            return;
        const auto asset = session->asset();
        const int32_t type = asset ? asset->assetType() : int32_t(KVRAssetTypeNone);
        // The timer check keeps a repeated report from setting up ticks, sizes and sound a second
        // time. A session without an asset counts as KVRAssetTypeNone and skips the setup, though
        // the delegate is still told below.
        if (type != KVRAssetTypeNone && !m_timer) {
            platform::DispatchTimerPtr timer = KVRPreviewUtility::createTickTimer();
            if (timer) {
                // Capturing the bare this is sound because the destructor cancels the timer, and
                // waits for a running tick, before any member goes.
                timer->setEventHandler([this] {
                    bool finished = false;
                    {
                        std::lock_guard tickLocker(m_sessionMutex);
                        // The timer is not stopped by pausing: its ticks keep coming and return
                        // here without pulling anything from the session.
                        if (!m_isPlaying)
                            return;
                        finished = tickLocked();
                    }
                    // The session lock is released by now, so the receiver is not called with it
                    // held.
                    if (finished)
                        tellDelegateFinished();
                });
                // Ticks pull from the session, under the session lock.
                session->setPullQueue(timer->queue());
                if (KVRPreviewUtility::scheduleTicks(*timer, session->frameRateAsCMTime()))
                    timer->resume();
                m_timer = std::move(timer);
            }

            session->setDecompressSize(KVRPreviewUtility::decodeSizeForSession(*session));
            const int64_t channels = asset->numberOfAudioChannels();
            // With no audio channels, or more than 64, neither an output format nor a sound queue
            // is set up here, and the clip plays as pictures alone.
            if (channels > 0 && channels <= 64) {
                m_asbd = KVRPreviewUtility::audioFormatWithChannels(uint32_t(channels));
                session->setOutputAudioStreamBasicDescription(m_asbd);
                configureAudioQueueLocked();
            }
            // Buffering starts last, once the pull queue, decode size and audio format are in
            // place.
            session->startBuffering();
        }
    }
    // Queued rather than called directly, so it runs after the session lock is released. The weak
    // references turn it into nothing if the layer or the delegate has gone by then.
    platform::Dispatch::mainQueue()->async([self = QPointer<KVRAssetPlayerLayer>(this), delegate = m_delegate] {
        const auto receiver = delegate.lock();
        if (self && receiver)
            receiver->assetPlayerLayerDidInitialize(self);
    });
}

// Handles both the first buffering and the end of a scrub: shows the frame at the head, then
// finishes the scrub or starts the waiting one, and last carries out a start that play() left
// pending.
void KVRAssetPlayerLayer::decompressionSessionIsReadyForPlayback(KVRSessionBase *session)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_sessionMutex);
    if (!m_decompressionSession || session != m_decompressionSession.get())
        return;

    // The head frame is looked at, not pulled, so it is still the next one the session delivers.
    // m_shouldSkipOneFrame records this for displayNextFrame, which would otherwise show the same
    // picture again.
    if (const auto head = session->videoBufferHead()) {
        setImageBuffer(head->imageBuffer());
        requestDisplay();
        m_shouldSkipOneFrame = true;
    }

    if (m_isScrubbing) {
        // sessionCurrentTime locks the session mutex again, which works because that mutex is
        // recursive. Time and precision are copied now, since the code below may start another
        // scrub before the block runs.
        const double time = sessionCurrentTime();
        const bool precisely = m_scrubWasPrecisely;
        platform::Dispatch::mainQueue()->async(
            [self = QPointer<KVRAssetPlayerLayer>(this), delegate = m_delegate, time, precisely] {
                const auto receiver = delegate.lock();
                if (self && receiver)
                    receiver->assetPlayerLayer(self, time, precisely);
            });
        // Only the latest request is kept: if 3.0 s and then 4.0 s are asked for during a scrub to
        // 2.0 s, one more scrub runs, to 4.0 s.
        if (m_shouldScrubAgain) {
            m_shouldScrubAgain = false;
            m_scrubWasPrecisely = m_shouldScrubPrecisely;
            session->scrubToTime(m_scrubTime, !m_shouldScrubPrecisely, m_shouldScrubPrecisely);
            // seekLocked cleared m_canPlay when the scrub began, so a pending start stays pending
            // until the report that ends the last scrub.
            if (!m_canPlay)
                return;
        } else {
            const uint64_t samples = nextCadenceSamplesLocked();
            m_isScrubbing = false;
            session->setAllowedBufferPercentage(1.0);
            // The sound of the old position goes; one frame of silence leads
            // the sound of the new one.
            if (m_audioPreviewQueue) {
                m_audioPreviewQueue->reset();
                std::lock_guard audioLocker(m_audioMutex);
                // A null slot stands for a buffer the sink holds. The first free one carries the
                // silence and the loop ends; at 25 frames per second that is 48000 / 25 = 1920
                // sample frames, clamped to the buffer's capacity.
                for (KVRAudioPreviewBuffer *&buffer : m_audioQueueBuffers) {
                    if (!buffer)
                        continue;
                    const uint64_t bytes = std::min<uint64_t>(samples * m_asbd.bytesPerPacket, buffer->capacity());
                    std::fill_n(buffer->data.begin(), bytes, uint8_t(0));
                    buffer->byteSize = uint32_t(bytes);
                    m_audioPreviewQueue->enqueueBuffer(buffer);
                    buffer = nullptr;
                    break;
                }
            }
            m_canPlay = true;
        }
    } else {
        m_canPlay = true;
    }

    if (m_shouldStartPlaying) {
        bool answer = false;
        playLocked(&answer);
    }
}

// Nothing is done here: tickLocked recognises the end itself, by asking isFinishedPlaying when no
// frame comes.
void KVRAssetPlayerLayer::decompressionSessionDidReadAllFrames(KVRSessionBase *) {}

void KVRAssetPlayerLayer::decompressionSessionDidDecompressAllFrames(KVRSessionBase *) {}

// ---- ticks ------------------------------------------------------------------------

uint64_t KVRAssetPlayerLayer::nextCadenceSamplesLocked()
{
    // Uses the current number, then advances it, so each call moves the cadence on by one frame.
    // The number matters where a frame is not a whole count of samples: at 30000/1001 frames per
    // second a frame averages 1601.6, so single counts vary and five frames make 8008.
    const uint64_t frameNumber = uint64_t(std::max<int64_t>(m_frameCount++, 0));
    return audioSamplesPerFrameForFrameDuration(frameDurationLocked(), frameNumber);
}

MediaTime KVRAssetPlayerLayer::frameDurationLocked() const
{
    return m_decompressionSession ? KVRPreviewUtility::frameDurationForFrameRate(
                                        m_decompressionSession->frameRateAsCMTime())
                                  : MediaTime::invalid();
}

// Pulls one frame with its sound and returns true only when the end is reached. The caller must
// then call tellDelegateFinished after releasing the session lock. It runs on the tick queue while
// playing and on the main queue from displayNextFrame.
bool KVRAssetPlayerLayer::tickLocked()
{
    const std::shared_ptr<KVRSessionBase> session = m_decompressionSession;
    if (!session)
        return false;
    const std::shared_ptr<platform::SampleBuffer> frame = session->nextVideoSampleBuffer();

    // Sound is pulled only along with a frame. A tick that finds no frame leaves the cadence count
    // alone, so sound and picture advance together.
    if (frame && m_audioPreviewQueue) {
        const uint64_t samples = nextCadenceSamplesLocked();
        const uint8_t *data = samples > 0 ? session->nextAudioSamples(samples) : nullptr;
        bool startQueue = false;
        {
            std::lock_guard audioLocker(m_audioMutex);
            // When displayNextFrame steps a paused clip, the frame's sound has still been pulled
            // above, which keeps the session's audio in step, but it is not queued.
            if (m_isPlaying && data) {
                const uint64_t size = samples * m_asbd.bytesPerPacket;
                m_audioPointerSize = size;
                // Buffers in the hands of the sink have null slots; the first non-null slot is
                // free to fill.
                auto free = std::find_if(m_audioQueueBuffers.begin(), m_audioQueueBuffers.end(),
                                         [](KVRAudioPreviewBuffer *buffer) { return buffer != nullptr; });
                if (free != m_audioQueueBuffers.end()) {
                    KVRAudioPreviewBuffer *buffer = *free;
                    const uint64_t bytes = std::min<uint64_t>(size, buffer->capacity());
                    std::copy_n(data, bytes, buffer->data.begin());
                    buffer->byteSize = uint32_t(bytes);
                    *free = nullptr;
                    m_audioPreviewQueue->enqueueBuffer(buffer);
                } else {
                    // A copy: the session's memory is valid only until its
                    // next pull, and goes with the session.
                    m_audioPointer.assign(data, data + size);
                    m_hasAudioPointer = true;
                }
            }
            // Reached only with a frame in hand, so the sink starts with a picture. The remaining
            // free buffers are queued behind the real sound as silence of the same length: with
            // three free at 25 frames per second, one 40 ms chunk of sound and two of silence.
            if (m_shouldStartAudioQueue) {
                m_shouldStartAudioQueue = false;
                for (KVRAudioPreviewBuffer *&buffer : m_audioQueueBuffers) {
                    if (!buffer)
                        continue;
                    const uint64_t bytes = std::min<uint64_t>(m_audioPointerSize, buffer->capacity());
                    std::fill_n(buffer->data.begin(), bytes, uint8_t(0));
                    buffer->byteSize = uint32_t(bytes);
                    m_audioPreviewQueue->enqueueBuffer(buffer);
                    buffer = nullptr;
                }
                startQueue = true;
            }
        }
        // Not under the audio lock: a sink may wait for its own thread, which
        // may be handing a buffer back.
        if (startQueue)
            m_audioPreviewQueue->start();
    }

    if (frame) {
        if (const auto &picture = frame->imageBuffer()) {
            setImageBuffer(picture);
            requestDisplay();
        }
        return false;
    }
    // No frame and not finished means the session has none ready yet: the last picture stays and a
    // later tick tries again.
    if (!session->isFinishedPlaying())
        return false;
    // Cleared under the lock, so the next timer tick returns early and the end is not reported
    // again. The count goes back to 0 so that a new run starts the cadence afresh.
    m_isPlaying = false;
    m_frameCount = 0;
    {
        std::lock_guard audioLocker(m_audioMutex);
        m_audioPointer.clear();
        m_hasAudioPointer = false;
    }
    if (m_audioPreviewQueue)
        m_audioPreviewQueue->stop();
    return true;
}

// Calls the receiver on the current thread: the tick queue when a timer tick found the end, the
// main queue when displayNextFrame did.
void KVRAssetPlayerLayer::tellDelegateFinished()
{
    if (const auto receiver = m_delegate.lock())
        receiver->assetPlayerLayerDidFinishPlaying(this);
}

void KVRAssetPlayerLayer::requestDisplay()
{
    // Drawing belongs to the GUI thread; a tick only asks for it, through
    // the main queue, whose hand-over thread checkers can follow.
    platform::Dispatch::mainQueue()->async([self = QPointer<KVRAssetPlayerLayer>(this)] {
        if (self)
            self->update();
    });
}

// ---- playing ----------------------------------------------------------------------

bool KVRAssetPlayerLayer::play()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_sessionMutex);
    bool answer = false;
    playLocked(&answer);
    return answer;
}

// Either starts at once or leaves a pending start for decompressionSessionIsReadyForPlayback. The
// answer is true in both cases.
void KVRAssetPlayerLayer::playLocked(bool *answer)
{
    if (!m_canPlay) {
        m_shouldStartPlaying = true;
    } else if (m_isScrubbing) {
        m_shouldScrubAgain = false;
        m_shouldStartPlaying = true;
    } else {
        m_isPlaying = true;
        m_shouldStartPlaying = false;
        // The sink is not started here but by the first tick that gets a frame.
        m_shouldStartAudioQueue = true;
    }
    // Playing pulls the head frame again although it is on screen, because that tick also fetches
    // the frame's sound.
    m_shouldSkipOneFrame = false;
    *answer = m_isPlaying || m_shouldStartPlaying;
}

bool KVRAssetPlayerLayer::pause()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_sessionMutex);
    if (m_isPlaying) {
        m_isPlaying = false;
        // The sink is paused, not reset, so this method does not drop the sound already queued.
        if (m_audioPreviewQueue)
            m_audioPreviewQueue->pause();
        return true;
    }
    if (m_shouldStartPlaying) {
        m_shouldStartPlaying = false;
        return true;
    }
    return false;
}

void KVRAssetPlayerLayer::displayNextFrame()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    pause();
    bool finished = false;
    {
        std::lock_guard locker(m_sessionMutex);
        if (m_shouldSkipOneFrame && m_decompressionSession) {
            // The frame at the head is on screen already.
            m_decompressionSession->nextVideoSampleBuffer();
            m_shouldSkipOneFrame = false;
        }
        // Example: after a scrub to frame 10, that frame is shown but still at the head. The pull
        // above drops it and this tick shows frame 11. Calling tickLocked directly bypasses the
        // m_isPlaying test in the timer's handler.
        finished = tickLocked();
    }
    if (finished)
        tellDelegateFinished();
}

void KVRAssetPlayerLayer::displayPreviousFrame()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_sessionMutex);
    if (!m_decompressionSession)
        return;
    const auto asset = m_decompressionSession->asset();
    double step = 1.0;
    // On an intra-frame-only codec every picture decodes by itself, so a one-frame step is cheap.
    // At 25 frames per second, 10.00 s goes to 9.96 s; another codec goes to 9.00 s, and from 0.5
    // s to 0.
    if (asset && asset->isIFrameOnlyCodec()) {
        const MediaTime frameDuration = frameDurationLocked();
        if (frameDuration.isNumeric())
            step = frameDuration.seconds();
    }
    seekLocked(std::max(sessionCurrentTime() - step, 0.0), false, true);
}

void KVRAssetPlayerLayer::seekToTime(double seconds, bool precisely)
{
    seekToTime(seconds, precisely, false);
}

void KVRAssetPlayerLayer::seekToTime(double seconds, bool precisely, bool backwards)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_sessionMutex);
    seekLocked(seconds, precisely, backwards);
}

// Starts a scrub or, if one is running, notes the request for the report that ends it. At most one
// scrub is therefore in progress at a time.
void KVRAssetPlayerLayer::seekLocked(double seconds, bool precisely, bool backwards)
{
    const std::shared_ptr<KVRSessionBase> &session = m_decompressionSession;
    // NaN is refused because it would make the comparison with m_scrubTime below false every time
    // and be stored as the target.
    if (m_isPlaying || !session || session->status() < KVRSessionStatusBuffering || std::isnan(seconds))
        return;
    m_shouldScrubPrecisely = precisely;
    if (m_isScrubbing) {
        // Asking again for the target last requested does not cause another scrub.
        if (std::fabs(seconds - m_scrubTime) > DBL_EPSILON)
            m_shouldScrubAgain = true;
    } else {
        // While this is false, play() records a pending start instead of playing, so ticks do not
        // pull frames during the scrub.
        m_canPlay = false;
        m_isScrubbing = true;
        m_scrubWasPrecisely = precisely;
        session->scrubToTime(seconds, !precisely, precisely, backwards);
    }
    m_scrubTime = seconds;
}

void KVRAssetPlayerLayer::setSessionDuration(double seconds)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_sessionMutex);
    if (m_decompressionSession)
        KVRPreviewUtility::setSessionDurationInSeconds(*m_decompressionSession, seconds);
}

// ---- state ----------------------------------------------------------------------

double KVRAssetPlayerLayer::sessionCurrentTime() const
{
    // Also called by methods that already hold this lock, such as displayPreviousFrame; a
    // non-recursive mutex would deadlock there.
    std::lock_guard locker(m_sessionMutex);
    return m_decompressionSession ? m_decompressionSession->elapsedTime().seconds() : 0.0;
}

double KVRAssetPlayerLayer::sessionDuration() const
{
    std::lock_guard locker(m_sessionMutex);
    const auto asset = m_decompressionSession ? m_decompressionSession->asset() : nullptr;
    return asset ? asset->duration().seconds() : 0.0;
}

uint64_t KVRAssetPlayerLayer::audioSampleOffsetForFrameDuration(const MediaTime &frameDuration, uint64_t frameNumber)
{
    return KVRTimeCodeUtility::audioSampleOffsetForFrameDuration(frameDuration, frameNumber);
}

uint64_t KVRAssetPlayerLayer::audioSamplesPerFrameForFrameDuration(const MediaTime &frameDuration,
                                                                   uint64_t frameNumber)
{
    return KVRTimeCodeUtility::audioSamplesPerFrameForFrameDuration(frameDuration, frameNumber);
}

// The caller shares ownership, so the object stays alive after the layer lets go of it, though by
// then endSession may have had it discarded.
std::shared_ptr<KVRSessionBase> KVRAssetPlayerLayer::decompressionSession() const
{
    std::lock_guard locker(m_sessionMutex);
    return m_decompressionSession;
}

bool KVRAssetPlayerLayer::hasTimer() const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // No lock is needed: m_timer is touched on the main queue alone.
    return m_timer != nullptr;
}

bool KVRAssetPlayerLayer::hasAudioQueue() const
{
    std::lock_guard locker(m_sessionMutex);
    return m_audioPreviewQueue != nullptr;
}

bool KVRAssetPlayerLayer::canPlay() const
{
    std::lock_guard locker(m_sessionMutex);
    return m_canPlay;
}

bool KVRAssetPlayerLayer::isScrubbing() const
{
    std::lock_guard locker(m_sessionMutex);
    return m_isScrubbing;
}

int64_t KVRAssetPlayerLayer::frameCount() const
{
    std::lock_guard locker(m_sessionMutex);
    return m_frameCount;
}

double KVRAssetPlayerLayer::scrubTime() const
{
    std::lock_guard locker(m_sessionMutex);
    // This is the time last asked for, which can differ from the position the session has reached.
    return m_scrubTime;
}
