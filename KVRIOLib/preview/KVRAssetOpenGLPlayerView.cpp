/*
 * Moves a clip through three stages: setAssetURL makes a session, the initialize report sets the
 * tick rate, decode size and sound format and starts buffering, and the ready report shows a
 * picture and ends any scrub in progress. From then on, timer ticks pull picture and sound through
 * retrieveNextBuffer while m_isPlaying is set. Ticks and main-queue calls share the session and
 * the scrub flags under m_mutex, which has to be recursive because locked code calls public
 * getters that lock it again. Status and time-code notices are queued to the main queue, so the
 * receiver gets them without that lock held by the sender.
 */
#include "KVRIOLib/preview/KVRAssetOpenGLPlayerView.h"

#include "KVRIOLib/Utilities/KVRTimeCodeUtility.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/preview/KVRAssetOpenGLPlayerViewDelegate.h"
#include "KVRIOLib/preview/KVRAudioPreview.h"
#include "KVRIOLib/preview/KVRPreviewSessionDelegate.h"
#include "KVRIOLib/preview/KVRPreviewUtility.h"
#include "platform/Dispatch.h"
#include "platform/SampleBuffer.h"

#include <QPointer>

#include <cmath>

using platform::MediaTime;

namespace {

constexpr double kReadAheadSeconds = 1.0;

} // namespace

KVRAssetOpenGLPlayerView::KVRAssetOpenGLPlayerView(QWidget *parent, KVRAudioPreviewSink::Factory sinkFactory)
    : KVROpenGLPlayerView(parent)
    , m_sessionDelegate(std::make_shared<KVRPreviewSessionDelegate>(this))
    , m_audioPreview(std::make_unique<KVRAudioPreview>(std::move(sinkFactory)))
    , m_timer(KVRPreviewUtility::createTickTimer())
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Made suspended; scheduled when a session has opened, resumed while a
    // clip is set.
    if (m_timer) {
        // The handler keeps the raw this pointer, which holds only because stopTimer cancels the
        // timer and waits before the view goes. m_timer is tested wherever it is used, as it is
        // also null once stopTimer has run.
        m_timer->setEventHandler([this] {
            bool finished = false;
            {
                std::lock_guard locker(m_mutex);
                if (!m_isPlaying)
                    return;
                finished = retrieveNextBuffer();
            }
            // The receiver is called after the lock is released, so it may wait for the main queue
            // even while that queue is waiting for m_mutex. The call comes straight from the tick
            // queue, unlike the status notice, which goes through the main queue.
            if (finished) {
                if (const auto receiver = delegate())
                    receiver->assetOpenGLPlayerViewDidFinishPlaying(this);
            }
        });
    }
}

KVRAssetOpenGLPlayerView::~KVRAssetOpenGLPlayerView()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The timer goes first, since a tick uses the session and the sound. With m_timer null,
    // setAssetURL then skips its suspend and resume.
    stopTimer();
    setAssetURL(QUrl(), 0);
    // The session delegate was built with a pointer to this view and is shared with the session,
    // so it is cut off before the view is gone.
    m_sessionDelegate->detach();
    m_audioPreview->destroyAudioPreviewQueue();
}

void KVRAssetOpenGLPlayerView::setDelegate(std::weak_ptr<KVRAssetOpenGLPlayerViewDelegate> delegate)
{
    std::lock_guard locker(m_delegateMutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<KVRAssetOpenGLPlayerViewDelegate> KVRAssetOpenGLPlayerView::delegate() const
{
    // Has its own mutex, so finding the receiver never waits for a tick that holds m_mutex. The
    // shared pointer returned keeps the receiver alive for the length of the call; it is null once
    // the receiver is gone.
    std::lock_guard locker(m_delegateMutex);
    return m_delegate.lock();
}

void KVRAssetOpenGLPlayerView::tellDelegateLater(
    void (*call)(KVRAssetOpenGLPlayerViewDelegate &, KVRAssetOpenGLPlayerView *))
{
    // The view may be destroyed before the queued block runs. QPointer is then null, and as
    // destruction also happens on the main queue, the view cannot vanish between the test and the
    // call. The receiver is looked up when the block runs, so a delegate set in the meantime gets
    // the notice.
    platform::Dispatch::mainQueue()->async([self = QPointer<KVRAssetOpenGLPlayerView>(this), call] {
        if (!self)
            return;
        if (const auto receiver = self->delegate())
            call(*receiver, self);
    });
}

void KVRAssetOpenGLPlayerView::stopTimer()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Not under the lock: cancel waits for a tick in progress, which may be
    // waiting for it.
    if (platform::DispatchTimerPtr timer = std::move(m_timer))
        timer->cancel();
}

// ---- the clip -----------------------------------------------------------------------

void KVRAssetOpenGLPlayerView::setAssetURL(const QUrl &url, double startPosition)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_mutex);
    if (url == m_url)
        return;

    // Everything of the old clip goes.
    if (!m_url.isEmpty() && m_timer)
        m_timer->suspend();
    // Moving the pointer out leaves the member null, so an identity check in the report methods
    // turns away anything the old session still sends.
    if (std::shared_ptr<KVRSessionBase> session = std::move(m_decompressionSession)) {
        session->discard();
        session->setDelegate({});
    }
    m_audioPreview->destroyAudioPreviewQueue();

    m_url = url;
    m_shouldUpdateTexture = false;
    m_lastTextureUpdateTime = 0;
    // Queues a status notice for each change of clip, even when nothing was playing.
    setIsPlayingLocked(false);
    m_isScrubbing = false;
    m_shouldScrubAgain = false;
    m_shouldStartPlayingAfterSrub = false;
    m_shouldSkipOneFrame = false;
    m_scrubbingPrecisely = false;
    m_scrubbingTime = 1.0;
    m_preciseScrubRequested = false;
    m_requestedScrubTime = -1.0;
    m_frameCount = 0;
    markImageBufferAsDrawn();

    if (!url.isEmpty()) {
        // Reports are delivered on the main queue, which this method occupies, so one queued there
        // runs after m_decompressionSession has been set below and passes the identity check.
        auto session =
            KVRDecompressionSession::createWithFileURL(url, m_sessionDelegate, platform::Dispatch::mainQueue());
        session->setReadAheadBufferInSeconds(kReadAheadSeconds);
        // Ticks pull from the session, under the lock.
        if (m_timer)
            session->setPullQueue(m_timer->queue());
        if (startPosition > 0)
            session->setStartPosition(startPosition);
        m_decompressionSession = std::move(session);
    }
    if (!m_decompressionSession)
        setDecompressedImageSize(QSizeF());
    // Balances the suspend above: going from one clip to another suspends and resumes once,
    // clearing the clip only suspends, and the first clip only resumes the timer that was made
    // suspended.
    if (!url.isEmpty() && m_timer)
        m_timer->resume();
}

QUrl KVRAssetOpenGLPlayerView::assetURL() const
{
    std::lock_guard locker(m_mutex);
    return m_url;
}

void KVRAssetOpenGLPlayerView::decompressionSessionDidInitialize(KVRSessionBase *session)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    {
        std::lock_guard locker(m_mutex);
        // A report from a session that has since been replaced is dropped, and the receiver is not
        // told.
        if (!m_decompressionSession || session != m_decompressionSession.get())
            return;
        const auto asset = session->asset();
        const int32_t type = asset ? asset->assetType() : int32_t(KVRAssetTypeNone);
        if (type != KVRAssetTypeNone) {
            m_frameCount = 0;
            if (session->isValid()) {
                const MediaTime rate = session->frameRateAsCMTime();
                // The timer already runs, but its interval has to wait until the session knows the
                // frame rate.
                if (m_timer)
                    KVRPreviewUtility::scheduleTicks(*m_timer, rate);
                session->setDecompressSize(KVRPreviewUtility::decodeSizeForSession(*session));
                const int64_t channels = asset->numberOfAudioChannels();
                // The rate is divided by below, so zero or non-numeric rates must not get through.
                // When this test fails, the sound is left unconfigured and the clip still buffers
                // its pictures.
                if (channels > 0 && channels <= 64 && rate.isNumeric() && rate.value() > 0 && rate.timescale() > 0) {
                    m_asbd = KVRPreviewUtility::audioFormatWithChannels(uint32_t(channels));
                    session->setOutputAudioStreamBasicDescription(m_asbd);
                    // A frame's worth of sound per buffer: ceil(48000 ÷ rate).
                    const int64_t samples = (int64_t(48000) * rate.timescale() + rate.value() - 1) / rate.value();
                    // At 30000/1001 frames per second the exact figure is 1601.6, rounded up to
                    // 1602; at 25 it is 1920. The cap of 48000, one second of sound, takes effect
                    // only for rates below one frame per second.
                    m_audioPreview->setPreferedAudioSamplesPerAudioBuffer(int32_t(std::min<int64_t>(samples, 48000)));
                    m_audioPreview->configureAudioPreviewWithAudioStreamBasicDescription(m_asbd);
                }
                // Comes last, so the first frames and sound buffered already have the size and
                // format set above.
                session->startBuffering();
            }
        }
    }
    // Told also when the asset has no type or the session is not valid, so the receiver has to ask
    // sessionIsValid.
    if (const auto receiver = delegate())
        receiver->assetOpenGLPlayerViewDidInitialize(this);
}

void KVRAssetOpenGLPlayerView::decompressionSessionIsReadyForPlayback(KVRSessionBase *session)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_mutex);
    if (!m_decompressionSession || session != m_decompressionSession.get())
        return;

    if (const auto head = session->videoBufferHead())
        setImageBuffer(head->imageBuffer());
    m_shouldSkipOneFrame = true;

    if (m_isScrubbing) {
        // Cleared before the follow-up below, because seekLocked only notes the request while a
        // scrub is under way.
        m_isScrubbing = false;
        const double time = sessionCurrentTime();
        const bool precisely = m_scrubbingPrecisely;
        // Queued so that the receiver runs after the lock is released. Time and precision are
        // copied here because a follow-up scrub can change the members first.
        platform::Dispatch::mainQueue()->async(
            [self = QPointer<KVRAssetOpenGLPlayerView>(this), time, precisely] {
                if (!self)
                    return;
                if (const auto receiver = self->delegate())
                    receiver->assetOpenGLPlayerView(self, time, precisely);
            });
        // A time asked for during the scrub is reached now, on either side
        // of the one just reached.
        if (m_requestedScrubTime >= 0 && std::fabs(m_requestedScrubTime - m_scrubbingTime) > kScrubThreshold)
            seekLocked(m_requestedScrubTime, m_preciseScrubRequested, false);
        else if (!m_scrubbingPrecisely && m_preciseScrubRequested)
            seekLocked(m_requestedScrubTime, true, false);
        // A follow-up scrub has started, and the steps below wait for its own ready report. For
        // example, 12.0 asked for during a scrub to 10.0 differs by more than 0.01 and starts one.
        if (m_isScrubbing)
            return;
        // No scrub left, also when the one asked for was too close to make:
        // a quick scrub left the session one frame of read-ahead, and playing
        // needs all of it.
        m_requestedScrubTime = -1.0;
        m_scrubbingTime = -1.0;
        m_preciseScrubRequested = false;
        m_scrubbingPrecisely = false;
        session->setAllowedBufferPercentage(1.0);
    }
    // True when play was asked for during the scrub, or before the first picture was ready; in the
    // latter case this repeats the start.
    if (m_shouldStartPlayingAfterSrub)
        playLocked();
}

void KVRAssetOpenGLPlayerView::decompressionSessionDidReadAllFrames(KVRSessionBase *) {}

void KVRAssetOpenGLPlayerView::decompressionSessionDidDecompressAllFrames(KVRSessionBase *) {}

// ---- ticks ------------------------------------------------------------------------

bool KVRAssetOpenGLPlayerView::retrieveNextBuffer()
{
    const std::shared_ptr<KVRSessionBase> session = m_decompressionSession;
    if (!session)
        return false;
    const std::shared_ptr<platform::SampleBuffer> frame = session->nextVideoSampleBuffer();
    if (frame) {
        if (m_audioPreview->isConfigured()) {
            const MediaTime frameDuration = KVRPreviewUtility::frameDurationForFrameRate(session->frameRateAsCMTime());
            // The count varies from frame to frame when the rate does not divide 48000. At
            // 30000/1001, five frames hold 8008 samples, so a fixed 1601 or 1602 would drift away
            // from the picture; the frame index picks the right count. The index advances only
            // while the sound is configured.
            const uint64_t samples = KVRTimeCodeUtility::audioSamplesPerFrameForFrameDuration(
                frameDuration, uint64_t(std::max<int64_t>(m_frameCount++, 0)));
            const uint8_t *data = samples > 0 ? session->nextAudioSamples(samples) : nullptr;
            // The preview copies the chunk: the session's memory is valid
            // only until its next pull.
            if (m_isPlaying && data)
                m_audioPreview->addPointer(data, samples * m_asbd.bytesPerPacket);
        }
        setImageBuffer(frame->imageBuffer());
        return false;
    }
    // No frame and not finished means the buffer has run dry for now: the last picture stays and
    // the next tick tries again.
    if (!session->isFinishedPlaying())
        return false;
    // The start-after-scrub flag stays set here; a pause or a new URL clears it. A scrub made
    // after the end therefore plays on from the new time.
    setIsPlayingLocked(false);
    m_frameCount = 0;
    m_audioPreview->stop();
    return true;
}

// ---- playing ----------------------------------------------------------------------

void KVRAssetOpenGLPlayerView::setIsPlayingLocked(bool playing)
{
    m_isPlaying = playing;
    // Sent at every call, also when the value stays the same. The receiver reads isPlaying when
    // the notice arrives, which may already be a later state.
    tellDelegateLater([](KVRAssetOpenGLPlayerViewDelegate &receiver, KVRAssetOpenGLPlayerView *view) {
        receiver.assetOpenGLPlayerViewStatusChanged(view);
    });
}

void KVRAssetOpenGLPlayerView::setImageBuffer(std::shared_ptr<platform::PixelBuffer> imageBuffer)
{
    // A missing picture leaves the last one on screen and sends no time-code notice.
    if (!imageBuffer)
        return;
    KVROpenGLPlayerView::setImageBuffer(std::move(imageBuffer));
    tellDelegateLater([](KVRAssetOpenGLPlayerViewDelegate &receiver, KVRAssetOpenGLPlayerView *view) {
        receiver.assetOpenGLPlayerLayerTimeCodeDidChange(view);
    });
}

void KVRAssetOpenGLPlayerView::play()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_mutex);
    playLocked();
}

void KVRAssetOpenGLPlayerView::playLocked()
{
    // During a scrub nothing starts yet; the flag set below lets the ready report start playing
    // once the last scrub has landed.
    if (m_isScrubbing) {
        setIsPlayingLocked(false);
    } else {
        setIsPlayingLocked(true);
        m_shouldUpdateTexture = true;
        m_audioPreview->start();
    }
    m_shouldStartPlayingAfterSrub = true;
    m_shouldSkipOneFrame = false;
}

void KVRAssetOpenGLPlayerView::pause()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_mutex);
    pauseLocked();
}

void KVRAssetOpenGLPlayerView::pauseLocked()
{
    m_shouldUpdateTexture = false;
    setIsPlayingLocked(false);
    m_shouldStartPlayingAfterSrub = false;
    m_audioPreview->pause();
}

void KVRAssetOpenGLPlayerView::viewWillDisappear()
{
    pause();
    KVROpenGLPlayerView::viewWillDisappear();
}

void KVRAssetOpenGLPlayerView::seekToTime(double seconds, bool precisely)
{
    seekToTime(seconds, precisely, false);
}

void KVRAssetOpenGLPlayerView::seekToTime(double seconds, bool precisely, bool backwards)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_mutex);
    seekLocked(seconds, precisely, backwards);
}

void KVRAssetOpenGLPlayerView::seekLocked(double seconds, bool precisely, bool backwards)
{
    const std::shared_ptr<KVRSessionBase> session = m_decompressionSession;
    // Requests made before the session has got past its initialized status are dropped, not kept
    // for later.
    if (!session || session->status() <= KVRSessionStatusInitialized || std::isnan(seconds))
        return;
    // Pausing also clears the start-after-scrub flag, so the clip stays paused after the scrub
    // unless play is called in the meantime.
    if (m_isPlaying)
        pauseLocked();
    // Noted before the scrubbing test, so during a scrub each new request overwrites the last and
    // only the latest is made. The direction is not kept: a follow-up scrub runs with backwards
    // false.
    m_requestedScrubTime = seconds;
    m_preciseScrubRequested = precisely;
    if (m_isScrubbing)
        return;
    // From 5.000, a request for 5.005 is dropped and its note cleared, while 5.040, one frame on
    // at 25 per second, is made.
    if (std::fabs(sessionCurrentTime() - seconds) > kScrubThreshold) {
        m_scrubbingPrecisely = precisely;
        m_scrubbingTime = seconds;
        m_isScrubbing = true;
        session->scrubToTime(seconds, !precisely, precisely, backwards);
    } else {
        m_preciseScrubRequested = false;
        m_requestedScrubTime = -1.0;
    }
}

// ---- state ----------------------------------------------------------------------

void KVRAssetOpenGLPlayerView::setSessionDuration(double seconds)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard locker(m_mutex);
    if (m_decompressionSession)
        KVRPreviewUtility::setSessionDurationInSeconds(*m_decompressionSession, seconds);
}

double KVRAssetOpenGLPlayerView::sessionCurrentTime() const
{
    std::lock_guard locker(m_mutex);
    return m_decompressionSession ? m_decompressionSession->elapsedTime().seconds() : 0.0;
}

double KVRAssetOpenGLPlayerView::sessionDuration() const
{
    std::lock_guard locker(m_mutex);
    if (!m_decompressionSession)
        return 1.0;
    // A session without an asset gives 0, unlike the 1.0 returned when there is no session.
    const auto asset = m_decompressionSession->asset();
    return asset ? asset->duration().seconds() : 0.0;
}

bool KVRAssetOpenGLPlayerView::assetIsDropFrame() const
{
    std::lock_guard locker(m_mutex);
    const auto asset = m_decompressionSession ? m_decompressionSession->asset() : nullptr;
    return asset && asset->isDropFrame();
}

MediaTime KVRAssetOpenGLPlayerView::assetNaturalFrameDuration() const
{
    std::lock_guard locker(m_mutex);
    return m_decompressionSession ? m_decompressionSession->naturalFrameDuration() : MediaTime::zero();
}

bool KVRAssetOpenGLPlayerView::isFinishedPlaying() const
{
    // The session is copied under the lock and asked outside it; the copy keeps it alive if the
    // clip changes meanwhile.
    const std::shared_ptr<KVRSessionBase> session = decompressionSession();
    return session && session->isFinishedPlaying();
}

bool KVRAssetOpenGLPlayerView::sessionIsValid() const
{
    const std::shared_ptr<KVRSessionBase> session = decompressionSession();
    return session && session->isValid();
}

std::shared_ptr<KVRSessionBase> KVRAssetOpenGLPlayerView::decompressionSession() const
{
    std::lock_guard locker(m_mutex);
    return m_decompressionSession;
}

bool KVRAssetOpenGLPlayerView::isScrubbing() const
{
    std::lock_guard locker(m_mutex);
    return m_isScrubbing;
}

int64_t KVRAssetOpenGLPlayerView::frameCount() const
{
    std::lock_guard locker(m_mutex);
    return m_frameCount;
}

double KVRAssetOpenGLPlayerView::requestedScrubTime() const
{
    std::lock_guard locker(m_mutex);
    return m_requestedScrubTime;
}

bool KVRAssetOpenGLPlayerView::shouldUpdateTexture() const
{
    std::lock_guard locker(m_mutex);
    // Set when playing starts and cleared by a pause or a new URL; reaching the end of the clip
    // leaves it set.
    return m_shouldUpdateTexture;
}
