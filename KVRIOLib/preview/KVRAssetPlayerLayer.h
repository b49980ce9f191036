#pragma once

#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/preview/KVRAudioPreviewSink.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/DispatchTimer.h"
#include "platform/MediaTime.h"
#include "platform/PixelBuffer.h"

#include <QOpenGLWidget>
#include <QRectF>
#include <QSizeF>
#include <QUrl>
#include <QtGui/qopengl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class KVRAssetPlayerLayerDelegate;
class KVRPreviewSessionDelegate;
class KVRSessionBase;
class KVRShaderManager;
class QOpenGLFunctions_3_3_Core;

// The clip inspector's player: previews one media file in a GL widget of
// its own, at the clip's own frame rate, with its sound, and can be paused,
// stepped frame by frame and scrubbed. The inspector makes one per shown
// clip and is its delegate.
//
//     auto *layer = new KVRAssetPlayerLayer(url, inspector, parentWidget);
//     ... assetPlayerLayerDidInitialize, then the first frame shows
//     layer->play();                 // or displayNextFrame, seekToTime ...
//     layer->removeFromSuperlayer(); // done with the clip
//
// The file opens in a decompression session (read-ahead 1 s, decoded within
// 640 × 480) whose reports arrive on the main queue. Once it has opened, a
// timer on a serial queue of its own ("com.kelvramedia.videoPreview") ticks
// once per frame; while playing, each tick takes the next frame and that
// frame's audio (the exact 48 kHz cadence of the clip's rate, counted from
// the start of playing) from the session, shows the picture and queues the
// sound. A file that is not a usable media file gets no timer and no
// buffering: the layer stays black, and the delegate still hears that it
// has initialised.
//
// Sound: a preview-sound sink (the default output, a null sink where the
// machine has none) with three one-second buffers, primed with 1920 sample
// frames of silence each and started by the first tick after play. A buffer
// that has been played comes back empty into a free slot, or takes the one
// chunk that found no free buffer; that chunk is a copy the layer owns, with
// its own size, since the session's memory is valid only until its next pull.
//
// Pictures: the '2vuy' picture is uploaded as an RGBA texture of half its
// width and drawn with the '2vuy'-to-RGB program, fitted on black.
//
// Threads.
// - Main queue (the GUI thread): construction, the operations below, the
//   session's reports, removeFromSuperlayer and destruction.
// - The tick queue: ticks.
// - The sink's thread: buffers coming back.
// - The GUI thread again: drawing, with the widget's context current.
// One recursive lock (the session lock) serialises ticks with the main-queue
// operations and reports, which all touch the session and the state; the
// audio lock guards the free slots and the waiting chunk between ticks and
// the sink's thread; the picture passes from ticks to drawing under a lock
// of its own, retained. Ending the timer waits for a tick in progress, so no
// tick runs after it; it is never done while holding the session lock.
class KVRAssetPlayerLayer : public QOpenGLWidget, public KVRDecompressionSessionDelegate
{
    Q_OBJECT

public:
    // Buffers of the preview sound and their capacity in sample frames.
    static constexpr int kAudioBufferCount = 3;
    static constexpr uint32_t kAudioBufferFrames = 48000;
    // Silence each buffer holds before playing starts.
    static constexpr uint32_t kPrimingFrames = 1920;

    // Opens the file in a new session and keeps the delegate, not owned.
    // The sound plays on the sinks the factory makes. Main queue.
    KVRAssetPlayerLayer(const QUrl &fileURL, std::weak_ptr<KVRAssetPlayerLayerDelegate> delegate,
                        QWidget *parent = nullptr,
                        KVRAudioPreviewSink::Factory sinkFactory = KVRAudioPreviewSink::defaultFactory());
    // Ends the timer, the sound and the session (discarded on a background
    // queue: the GUI does not wait for the session's loops) and deletes the
    // GL objects with the context current.
    ~KVRAssetPlayerLayer() override;

    // ---- playing (main queue) -----------------------------------------------

    // Plays, or plays as soon as the session can deliver frames; true when
    // playing or about to.
    bool play();
    // Stops playing, or a start that is pending; true when either was so.
    bool pause();
    // Pauses and shows the next frame.
    void displayNextFrame();
    // Scrubs imprecisely backwards to one frame before the current time on
    // an intra-frame-only clip, one second before on others (not below 0).
    void displayPreviousFrame();
    // Scrubs to the time (seconds); ignored while playing and before the
    // session buffers. A scrub asked for during a scrub runs after it, once,
    // with the latest time and precision.
    void seekToTime(double seconds, bool precisely);
    void seekToTime(double seconds, bool precisely, bool backwards);
    // The session's duration for stills and placeholders (seconds), in a
    // time scale of the clip's frame rate.
    void setSessionDuration(double seconds);

    // Any thread.
    bool isPlaying() const { return m_isPlaying.load(); }
    // Seconds; 0 without a session or asset.
    double sessionCurrentTime() const;
    double sessionDuration() const;

    // The 48 kHz sample offset of frame n and the sample count of frame n
    // for a frame duration (the exact-integer cadence). Any thread.
    static uint64_t audioSampleOffsetForFrameDuration(const platform::MediaTime &frameDuration, uint64_t frameNumber);
    static uint64_t audioSamplesPerFrameForFrameDuration(const platform::MediaTime &frameDuration,
                                                         uint64_t frameNumber);

    // Discards the session and stops reporting, ends the timer and the sound,
    // then leaves the parent widget (hidden, parentless; the caller owns the
    // layer from then on). Main queue.
    void removeFromSuperlayer();

    // ---- the session's reports (main queue) ---------------------------------

    void decompressionSessionDidInitialize(KVRSessionBase *session) override;
    void decompressionSessionIsReadyForPlayback(KVRSessionBase *session) override;
    void decompressionSessionDidReadAllFrames(KVRSessionBase *session) override;
    void decompressionSessionDidDecompressAllFrames(KVRSessionBase *session) override;
    bool shouldInverseFieldOrder() override { return false; }

    // ---- pictures -------------------------------------------------------------

    // The picture on screen (or about to be), shared with the caller. Any thread.
    std::shared_ptr<platform::PixelBuffer> copyImageBuffer() const;
    // Keeps the picture for the next draw, retained; a null picture is
    // ignored. Any thread (ticks, the main queue).
    virtual void setImageBuffer(std::shared_ptr<platform::PixelBuffer> imageBuffer);

    // ---- diagnostics (tests) --------------------------------------------------

    std::shared_ptr<KVRSessionBase> decompressionSession() const;
    bool hasTimer() const;
    bool hasAudioQueue() const;
    bool canPlay() const;
    bool isScrubbing() const;
    int64_t frameCount() const;
    // The target of the last scrub asked for; -1.0 at first.
    double scrubTime() const;
    // The sound chunk waiting for a free buffer (a copy), empty when none.
    std::vector<uint8_t> waitingAudioChunk() const;
    // The texture that holds the picture; 0 when none (GUI thread).
    GLuint textureID() const { return m_texture; }

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

private:
    using Buffers = std::array<KVRAudioPreviewBuffer *, kAudioBufferCount>;

    // The session lock is held by all of these.
    bool tickLocked();
    void playLocked(bool *answer);
    void seekLocked(double seconds, bool precisely, bool backwards);
    platform::MediaTime frameDurationLocked() const;
    uint64_t nextCadenceSamplesLocked();
    void configureAudioQueueLocked();
    void destroyAudioQueueLocked();
    void endTimer();
    void endSession(bool waitForDiscard);

    void audioQueueOutputCallbackWithAvailableBuffer(KVRAudioPreviewSink *sink, KVRAudioPreviewBuffer *buffer);
    void tellDelegateFinished();
    void requestDisplay();

    void cleanupGL();
    void uploadPicture(platform::PixelBuffer &picture);

    const std::weak_ptr<KVRAssetPlayerLayerDelegate> m_delegate;
    const KVRAudioPreviewSink::Factory m_sinkFactory;
    const std::shared_ptr<KVRPreviewSessionDelegate> m_sessionDelegate;

    // Guarded by the session lock (ticks, main-queue operations and reports).
    mutable std::recursive_mutex m_sessionMutex;
    std::shared_ptr<KVRSessionBase> m_decompressionSession;
    int64_t m_frameCount = 0;
    platform::AudioStreamBasicDescription m_asbd;
    std::unique_ptr<KVRAudioPreviewSink> m_audioPreviewQueue;
    bool m_canPlay = false;
    bool m_isScrubbing = false;
    bool m_shouldStartAudioQueue = false;
    bool m_shouldStartPlaying = false;
    bool m_shouldScrubAgain = false;
    bool m_shouldSkipOneFrame = false;
    bool m_shouldScrubPrecisely = false;
    bool m_scrubWasPrecisely = false;
    double m_scrubTime = -1.0;
    std::atomic<bool> m_isPlaying{false}; // changed under the session lock

    // The timer; made, ended and read on the main queue only.
    platform::DispatchTimerPtr m_timer;

    // Guarded by the audio lock (ticks and the sink's thread).
    mutable std::mutex m_audioMutex;
    Buffers m_audioQueueBuffers{};            // free buffers
    std::vector<uint8_t> m_audioPointer;      // the waiting chunk, the layer's copy
    bool m_hasAudioPointer = false;
    uint64_t m_audioPointerSize = 0;          // byte size of the last chunk taken

    // The picture handed from ticks to drawing.
    mutable std::mutex m_pictureMutex;
    std::shared_ptr<platform::PixelBuffer> m_imageBuffer;
    bool m_imageBufferHasBeenDrawn = false;

    // GL state (GUI thread, context current).
    QOpenGLFunctions_3_3_Core *m_gl = nullptr;
    std::unique_ptr<KVRShaderManager> m_shaderManager;
    GLuint m_vertexBuffer = 0;
    GLuint m_vertexArray = 0;
    GLuint m_texture = 0;
    QSize m_textureSize;          // in texels
    QSizeF m_displaySize;         // of the picture in the texture
    QRectF m_previousRect;
};
