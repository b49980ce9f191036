#pragma once

#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/preview/KVRAudioPreviewSink.h"
#include "KVRIOLib/preview/KVROpenGLPlayerView.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/DispatchTimer.h"
#include "platform/MediaTime.h"

#include <QUrl>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class KVRAssetOpenGLPlayerViewDelegate;
class KVRAudioPreview;
class KVRPreviewSessionDelegate;
class KVRSessionBase;

// A clip player in a preview view: plays a media file through a
// decompression session on a timer at the clip's frame rate, with its sound
// through a KVRAudioPreview, and can be paused and scrubbed.
//
//     auto *view = new KVRAssetOpenGLPlayerView(parent);
//     view->setDelegate(receiver);
//     view->setAssetURL(url, 0);     // assetOpenGLPlayerViewDidInitialize, then the first frame
//     view->play();
//     view->seekToTime(12.0, true);  // pauses first when playing
//
// The session (read-ahead 1 s, decoded within 640 × 480) reports on the
// main queue. The timer ticks on a serial queue of its own
// ("com.kelvramedia.videoPreview"), once per frame of the clip; while
// playing, each tick takes the next frame and that frame's audio (the exact
// 48 kHz cadence of the clip's rate) from the session, hands the sound to
// the preview sound (buffers of ceil(48000 ÷ rate) sample frames) and shows
// the picture. A new URL discards everything of the old clip.
//
// Threads: the operations, the session's reports and destruction on the
// main queue (the GUI thread); ticks on the tick queue; drawing as the base
// view draws. One recursive lock serialises ticks, scrubs and session
// changes. Ending the timer waits for a tick in progress and is never done
// under that lock.
class KVRAssetOpenGLPlayerView : public KVROpenGLPlayerView, public KVRDecompressionSessionDelegate
{
    Q_OBJECT

public:
    // A scrub closer than this to the current time is not made (seconds).
    static constexpr double kScrubThreshold = 0.01;

    explicit KVRAssetOpenGLPlayerView(QWidget *parent = nullptr,
                                      KVRAudioPreviewSink::Factory sinkFactory = KVRAudioPreviewSink::defaultFactory());
    // Ends the timer, then forgets the clip (the session is discarded).
    ~KVRAssetOpenGLPlayerView() override;

    // Not owned. Main queue.
    void setDelegate(std::weak_ptr<KVRAssetOpenGLPlayerViewDelegate> delegate);

    // ---- main queue -------------------------------------------------------------

    // Shows the clip (none for an empty URL), starting at the position
    // (seconds) when above 0. The same URL again changes nothing. A new one
    // discards the old session and sound and resets the state.
    void setAssetURL(const QUrl &url, double startPosition);
    QUrl assetURL() const;

    void play();
    void pause();
    void viewWillDisappear() override;
    // Scrubs to the time (seconds) once the session buffers, pausing first
    // when playing. A scrub asked for during a scrub runs after it with the
    // latest time and precision; one within 0.01 s of the current time is
    // not made.
    void seekToTime(double seconds, bool precisely);
    void seekToTime(double seconds, bool precisely, bool backwards);
    // The session's duration for stills and placeholders (seconds), in a
    // time scale of the clip's frame rate.
    void setSessionDuration(double seconds);
    // Cancels the timer for good; no tick runs after it returns.
    void stopTimer();

    // ---- any thread ---------------------------------------------------------------

    bool isPlaying() const { return m_isPlaying.load(); }
    // Seconds; 0 without a session.
    double sessionCurrentTime() const;
    // Seconds; 1.0 without a session.
    double sessionDuration() const;
    bool assetIsDropFrame() const;
    // Zero without a session.
    platform::MediaTime assetNaturalFrameDuration() const;
    bool isFinishedPlaying() const;
    bool sessionIsValid() const;

    // Shows the picture (as the base view) and tells the delegate.
    void setImageBuffer(std::shared_ptr<platform::PixelBuffer> imageBuffer) override;

    // ---- the session's reports (main queue) ---------------------------------

    void decompressionSessionDidInitialize(KVRSessionBase *session) override;
    void decompressionSessionIsReadyForPlayback(KVRSessionBase *session) override;
    void decompressionSessionDidReadAllFrames(KVRSessionBase *session) override;
    void decompressionSessionDidDecompressAllFrames(KVRSessionBase *session) override;
    bool shouldInverseFieldOrder() override { return false; }

    // ---- diagnostics (tests) --------------------------------------------------

    std::shared_ptr<KVRSessionBase> decompressionSession() const;
    KVRAudioPreview &audioPreview() const { return *m_audioPreview; }
    bool isScrubbing() const;
    int64_t frameCount() const;
    // The time last asked for while a scrub was under way; -1.0 when none.
    double requestedScrubTime() const;
    bool shouldUpdateTexture() const;

private:
    // The lock is held by all of these.
    void setIsPlayingLocked(bool playing);
    void playLocked();
    void pauseLocked();
    void seekLocked(double seconds, bool precisely, bool backwards);
    bool retrieveNextBuffer();

    std::shared_ptr<KVRAssetOpenGLPlayerViewDelegate> delegate() const;
    // Queues a call to the delegate on the main queue.
    void tellDelegateLater(void (*call)(KVRAssetOpenGLPlayerViewDelegate &, KVRAssetOpenGLPlayerView *));

    const std::shared_ptr<KVRPreviewSessionDelegate> m_sessionDelegate;
    const std::unique_ptr<KVRAudioPreview> m_audioPreview; // locks itself

    // Guarded by the lock (ticks, scrubs, session changes).
    mutable std::recursive_mutex m_mutex;
    QUrl m_url;
    std::shared_ptr<KVRSessionBase> m_decompressionSession;
    int64_t m_frameCount = 0;
    bool m_isScrubbing = false;
    bool m_shouldStartPlayingAfterSrub = false;
    bool m_shouldScrubAgain = false;
    bool m_shouldSkipOneFrame = false;
    platform::AudioStreamBasicDescription m_asbd;
    bool m_scrubbingPrecisely = false;
    double m_scrubbingTime = 1.0;
    bool m_preciseScrubRequested = false;
    double m_requestedScrubTime = -1.0;
    bool m_shouldUpdateTexture = false;
    double m_lastTextureUpdateTime = 0;
    std::atomic<bool> m_isPlaying{false}; // changed under the lock

    // Made at construction; ended by stopTimer (main queue).
    platform::DispatchTimerPtr m_timer;

    mutable std::mutex m_delegateMutex;
    std::weak_ptr<KVRAssetOpenGLPlayerViewDelegate> m_delegate;
};
