#pragma once

#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/player/KVRQueuePlayerDataSource.h"
#include "KVRIOLib/player/KVRQueuePlayerDelegate.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/Dispatch.h"
#include "platform/DispatchGroup.h"
#include "platform/Error.h"
#include "platform/FourCC.h"
#include "platform/MediaTime.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QtGui/qopengl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class KVRCGCompositionRenderer;
class KVRDeviceOutput;
class KVREngineDelegate;
class KVROpenGLContext;
class KVROpenGLTexture;
class KVRQueuePlayer;
class KVRShaderTest;
class KVRVideoMixerDelegate;

namespace platform {
class DispatchSemaphore;
class PixelBuffer;
class PixelBufferPool;
class SampleBuffer;
}

// The frame source of the GPU engine: produces the frames of one device
// output. The output pulls one frame per frame period (copyNextPixelBuffer);
// the mixer hands over a finished frame at once and renders the next one on
// its serial rendering queue: the compositor draws the picture into a frame
// buffer (once per field on an interlaced format), a shader packs it into the
// output's pixel format, and the result is read back into a pooled pixel
// buffer two frames behind, so the CPU never waits for the frame just drawn:
// the packed pictures go in turn to two final-rendering textures, and each
// render first reads the one packed two renders before (long finished) into
// its pixel buffer, while the renderer still packs the previous frame, then
// draws this frame and packs it over the picture it read. Audio and captions
// of each frame travel with the picture through two more queues. The mixer also
// owns the main queue player "MainQueue" whose clips the compositor shows,
// and serves it as data source and delegate.
//
// The code is split over KVRVideoMixer.cpp (set-up, render, read-back, the
// pull) and KVRVideoMixerPlayback.cpp (start, stop, transport, clip supply).
//
// Lifetime: made by create() on the main thread (a QGuiApplication must
// exist) and held by std::shared_ptr (the queue player holds it weakly as
// data source and delegate). The delegate, the main-queue delegate and the
// selected output are not owned; the owner stops the mixer and clears them
// before they go.
//
// What a pull hands out: the picture and the caption buffer become the
// output's; the audio stays the mixer's, in a block of the frame's own that
// is kept until the output's next pull (a later render never writes into it).
//
// Threads.
// - Main thread: set-up, startMixer, stopMixer, the transport operations.
// - The output's thread: copyNextPixelBuffer. It waits on the rendering
//   semaphore at most two frame periods; past that it hands out the last
//   picture again with silence (logged once per run of late frames) and
//   queues no second render.
// - The rendering queue "com.kelvramedia.videoMixer.renderingQueue": every
//   render, with the GL context locked.
// - The main queue player's queue: the data source and the started, stopped
//   and locked-clip callbacks; what reaches the main-queue delegate is passed
//   on asynchronously on the main queue. Status callbacks: main thread.
// - The three queues (picture, audio, captions) are guarded by one lock.
class KVRVideoMixer : public KVRQueuePlayerDataSource,
                      public KVRQueuePlayerDelegate,
                      public KVRDeviceOutputDelegate,
                      public std::enable_shared_from_this<KVRVideoMixer>
{
public:
    static inline const QString kRenderingQueueLabel = QStringLiteral("com.kelvramedia.videoMixer.renderingQueue");
    static inline const QString kGraphicContextName = QStringLiteral("VideoMixer Graphic Context");
    static inline const QString kMainQueueName = QStringLiteral("MainQueue");
    static inline const QString kClassName = QStringLiteral("KVRVideoMixer");
    // Attachment names of the output frame buffer.
    static inline const QString kFinalRenderingName = QStringLiteral("Output Final Rendering");
    static inline const QString kFirstFieldName = QStringLiteral("Output 1st Field RGBA");
    static inline const QString kSecondFieldName = QStringLiteral("Output 2nd Field RGBA");
    static inline const QString kRGBName = QStringLiteral("Output RGB");
    // The field images of half the frame's height, each holding only its
    // own rows, for passes that draw only those (interlaced '2vuy').
    static inline const QString kFirstFieldRowsName = QStringLiteral("Output 1st Field Rows RGBA");
    static inline const QString kSecondFieldRowsName = QStringLiteral("Output 2nd Field Rows RGBA");

    static constexpr uint32_t kBufferFormatNotSpecified = platform::FourCC("RGBB");
    static constexpr int32_t kDefaultResizeMode = 3;
    // Sample frames of the largest frame (48000 at 23.976).
    static constexpr uint32_t kSilenceSampleFrames = 2002;
    // Final-rendering textures packed in turn (read back two frames behind).
    static constexpr int kFinalRenderingCount = 2;
    // Output pictures in flight at once in a run (read ahead, handed out,
    // shown last), and as many pictures a clip starts with.
    static constexpr int kPicturesInFlight = 3;
    // Picture storage made before the first render: the first two clips'.
    static constexpr int kWarmUpSparePictures = 2 * kPicturesInFlight;
    // Frame periods a pull waits for the render in progress.
    static constexpr int kPullWaitFramePeriods = 2;
    // Until the first rendered block is taken: the render numbered m (from
    // 1 at each start) leaves with the output's pull m + 1 (from 0), behind
    // the black warm-up frames.
    static constexpr int64_t kInitialAudioCadenceLead = 1;
    // How long stopMixer waits for a render in progress.
    static constexpr std::chrono::seconds kStopRenderWaitLimit{1};

    // initWithCGCompositionRenderer: the compositor's GL context when given
    // one, else a new context (the compositor is then made at the first
    // start). Main thread.
    static std::shared_ptr<KVRVideoMixer> create(std::shared_ptr<KVRCGCompositionRenderer> compositor = nullptr);
    // Releases the queue player, the GL objects and the frame buffer. The
    // owner stops the mixer first.
    ~KVRVideoMixer() override;

    KVRVideoMixer(const KVRVideoMixer &) = delete;
    KVRVideoMixer &operator=(const KVRVideoMixer &) = delete;

    // ---- class operations (any thread) ----------------------------------------

    // '2vuy', 'BGRA' and 'RGBA'.
    static bool isBufferFormatAccepted(uint32_t bufferFormat);
    // "2vuy 8 bits", "BGRA", "RGBA", "Format not specified" for 'RGBB', the
    // code as a decimal number for any other.
    static QString descriptionForBufferFormat(uint32_t bufferFormat);
    // A global pixel buffer of that size and format filled with black:
    // 0x80 0x10 0x80 0x10 for '2vuy', zero bytes otherwise; none on failure.
    static std::shared_ptr<platform::PixelBuffer> emptyPixelBufferWithSize(QSizeF size, uint32_t bufferFormat);
    // Sample offset of frame n at 48 kHz, and the sample frames of frame n
    // (offset(n + 1) - offset(n)), in exact integers.
    static uint64_t audioSampleOffsetForDisplayMode(const KVRDeviceDisplayMode &mode, int64_t frameNumber);
    static uint32_t audioSamplesPerFrameForDisplayMode(const KVRDeviceDisplayMode &mode, int64_t frameNumber);

    // ---- set-up (main thread) -----------------------------------------------------

    void setDelegate(KVRVideoMixerDelegate *delegate);
    KVRVideoMixerDelegate *delegate() const;
    // Once it returns, no clip request to the delegate it replaced is under
    // way, so the caller may let that delegate go.
    void setMainQueueDelegate(KVREngineDelegate *delegate);
    KVREngineDelegate *mainQueueDelegate() const;
    // Stores it (not owned), takes its selected format and makes the graphic
    // context transparent when the output keys.
    void setSelectedOutput(std::shared_ptr<KVRDeviceOutput> output);
    std::shared_ptr<KVRDeviceOutput> selectedOutput() const;
    // The mixer's own copy of the format, with the display width 1024 (576
    // lines) or 854 (486 lines) when the output forces 16:9; the graphic
    // context follows it.
    void setDisplayMode(std::shared_ptr<const KVRDeviceDisplayMode> mode);
    KVRDisplayMode::Ptr displayMode() const;
    // The silence block of the output's audio format.
    void setupAudioForOutput(const std::shared_ptr<KVRDeviceOutput> &output);
    // Bytes of one sample frame of the output's audio (0 before set-up).
    uint32_t bytesPerSampleFrame() const { return m_bytesPerSampleFrame.load(); }

    // Field dominance not progressive (an unknown order is taken as
    // interlaced).
    bool interlaced() const;
    // The attachments woven into the even rows (counted from the top line,
    // as the frame buffer is read back) and into the odd rows. Attachment 1
    // holds the first field in time, attachment 2 the second: upper field
    // first puts attachment 1 on the even rows; lower field first, and an
    // unknown order, put it on the odd rows.
    int upperFieldTextureIndex() const;
    int lowerFieldTextureIndex() const;
    // 3 interlaced, 2 progressive '2vuy', 1 otherwise.
    int colorAttachmentCount() const;

    uint32_t bufferFormat() const { return m_bufferFormat.load(); }
    int32_t textureWidth() const { return m_textureWidth.load(); }
    int32_t textureHeight() const { return m_textureHeight.load(); }
    int32_t frameCpt() const { return m_frameCpt.load(); }
    bool isRunning() const { return m_isRunning.load(); }
    void setIsRunning(bool running) { m_isRunning.store(running); }
    int32_t defaultResizeMode() const { return m_defaultResizeMode.load(); }
    void setDefaultResizeMode(int32_t mode) { m_defaultResizeMode.store(mode); }
    std::shared_ptr<KVROpenGLContext> openGLContext() const { return m_openGLContext; }
    std::shared_ptr<KVRCGCompositionRenderer> cgCompostionRenderer() const;
    KVRGraphicContext &graphicContext() { return m_graphicContext; }
    std::shared_ptr<KVRQueuePlayer> mainQueuePlayer() const;
    // The output time of the next frame to render.
    platform::MediaTime nextRenderTime() const;
    // The attachment names, in order (set-up and tests).
    QStringList attachmentNames() const;

    // ---- output set-up, as startMixer runs it (main thread) --------------------------

    bool setupPixelBufferPoolAndBuffers();
    void setupFrameBufferObject();
    // Draws each program of a frame once, before the output's clock runs.
    void warmUpPasses();
    // Read-back from the start again (the first two renders read nothing).
    void pboInit();
    void cleanFrameBufferAndTexture();
    void releaseFieldRowsTargets();

    // ---- playback (main thread; KVRVideoMixerPlayback.cpp) ---------------------------

    // A null error on success, else the failure's error (class "KVRVideoMixer").
    platform::Error startMixer();
    // Stops the output's pulls, the renders and the main queue player; once
    // it returns, the sessions of the clips the player let go have been
    // discarded and their decoders freed (waited for at most
    // KVRDecompressionSession::kReleaseWaitLimit, then a level-1 line).
    platform::Error stopMixer();
    // Waits (each at most KVRDecompressionSession::kReleaseWaitLimit) for a
    // render still under way after a stop that gave up on it, which may hold
    // a clip, then for the discards of the clips' sessions. Main thread.
    void waitForReleasedSessions();
    // The main queue player's start: Playing, and a switch to the next clip,
    // unless the switch of the mixer's own start took one it has not shown
    // yet (false while stopped).
    bool startPlayback();
    void pausePlayback();
    void resumePlayback();
    bool stopPlayback();
    void pauseResume();
    void printItems();

    // ---- measures (main thread) -------------------------------------------------------

    double diskPerformanceRatio() const;
    double decompressionPerformanceRatio() const;
    double transferPerformanceRatio() const;
    // Mean render time per frame over the frame period since the last read;
    // 0 (figures kept) without a format or without a render since.
    double renderingPerformanceRatio();

    // A shader self-test on the mixer's context, kept. Nothing calls it.
    void testShader();
    QString description() const;

    // ---- tests --------------------------------------------------------------------------

    // Pool buffers made from now on: rows aligned to this many bytes
    // (default 16), at most this many buffers (0: no limit).
    void setPixelBufferPoolLimitsForTesting(int bytesPerRowAlignment, int maximumBufferCount);
    // Whether an interlaced '2vuy' frame whose compositor allows it draws
    // each field's rows only (default) or every field at the frame's full
    // height, from the next render.
    void setDrawsFieldRowsForTesting(bool allowed) { m_drawsFieldRowsAllowed.store(allowed); }
    // Renders so far that drew their fields' rows only.
    int64_t fieldRowsRenderCount() const { return m_fieldRowsRenders.load(); }

    // ---- KVRDeviceOutputDelegate (the output's thread) ------------------------------------

    void copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer, const void **audioSamples,
                             uint64_t numberOfSamples, std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer,
                             bool preroll) override;
    void logMessage(const QString &message, int32_t level, bool show) override;

    // ---- KVRQueuePlayerDataSource / Delegate (see the header's thread list) ----------------

    std::shared_ptr<KVRPlayerItem> nextItemForQueuePlayer(KVRQueuePlayer *queuePlayer, bool becauseOfError) override;
    void queuePlayerDidStartItem(KVRQueuePlayer *queuePlayer, KVRPlayerItem *item) override;
    void queuePlayerDidStopItem(KVRQueuePlayer *queuePlayer, KVRPlayerItem *item) override;
    void queuePlayerStatusDidChange(KVRQueuePlayer *queuePlayer) override;
    void queuePlayerLockedClipsChanged(KVRQueuePlayer *queuePlayer, const QList<QVariantMap> &clips) override;
    void queuePlayerDidBecomeReadyForPlaybackForItem(KVRQueuePlayer *queuePlayer, KVRPlayerItem *item) override;
    // The station logo follows the picture on air, in its very frame.
    void queuePlayerDidShowItem(KVRQueuePlayer *queuePlayer, KVRPlayerItem *item) override;

private:
    struct ConstructionKey
    {
    };

public:
    KVRVideoMixer(ConstructionKey, std::shared_ptr<KVRCGCompositionRenderer> compositor);

private:
    using AudioBlock = std::shared_ptr<const std::vector<uint8_t>>;

    // Queues one render on the rendering queue.
    void renderNextFrame();
    // The render proper (rendering queue).
    void renderFrame(const std::shared_ptr<platform::DispatchSemaphore> &semaphore, uint64_t run);
    // The compositor's passes into the field (or picture) attachments, then
    // the pass that packs them into attachment 0 (on a format the compositor
    // draws straight into attachment 0, that pass is the compositor's).
    void drawPictures(const KVRDisplayMode &mode, uint32_t format);
    void drawFinalRendering(const KVRDisplayMode &mode, uint32_t format);
    // Before them: attaches this render's final-rendering texture and copies
    // the picture it holds, rendered two frames earlier, into the buffer;
    // false when there is none yet or no destination (rendering queue, GL
    // locked).
    bool readPixelsIntoBuffer(platform::PixelBuffer *buffer);
    // The frame's audio, in a block of its own, and its captions.
    AudioBlock nextAudioSamples(uint32_t sampleCount, std::shared_ptr<platform::SampleBuffer> *captions);
    std::shared_ptr<std::vector<uint8_t>> takeAudioBlock();
    bool isMainQueuePlayer(const KVRQueuePlayer *queuePlayer) const;
    platform::Error failure(const QString &text) const;
    std::chrono::nanoseconds framePeriod() const;

    // ---- set at creation ---------------------------------------------------------------------
    const std::shared_ptr<KVROpenGLContext> m_openGLContext;
    const platform::DispatchQueuePtr m_renderingQueue;

    // ---- main thread (read elsewhere under m_propertiesMutex) -----------------------------------
    // Held across each clip request to the main queue delegate, and by its
    // setter; taken before m_propertiesMutex.
    std::mutex m_clipRequestMutex;
    mutable std::mutex m_propertiesMutex; // leaf: the pointers below
    KVRVideoMixerDelegate *m_delegate = nullptr;
    KVREngineDelegate *m_mainQueueDelegate = nullptr;
    std::shared_ptr<KVRDeviceOutput> m_selectedOutput;
    std::shared_ptr<KVRQueuePlayer> m_mainQueuePlayer;
    std::shared_ptr<KVRCGCompositionRenderer> m_cgCompositionRenderer;
    KVRDisplayMode::Ptr m_displayMode;
    // The discards of the sessions of the clips made for the main queue
    // player (any thread).
    const std::shared_ptr<platform::DispatchGroup> m_sessionReleases = std::make_shared<platform::DispatchGroup>();
    std::shared_ptr<platform::DispatchSemaphore> m_renderingSemaphore;
    AudioBlock m_silenceAudioBlock;
    platform::AudioStreamBasicDescription m_audioFormat;
    std::shared_ptr<platform::PixelBufferPool> m_pixelBufferPool;
    std::shared_ptr<platform::PixelBuffer> m_emptyPixelBuffer;
    std::shared_ptr<platform::SampleBuffer> m_emptyClosedCaptionBuffer;
    std::unique_ptr<KVRShaderTest> m_shaderTest;
    int m_testBytesPerRowAlignment = 16;
    int m_testMaximumBufferCount = 0;

    std::atomic<uint32_t> m_bufferFormat{kBufferFormatNotSpecified};
    std::atomic<int32_t> m_textureWidth{0};
    std::atomic<int32_t> m_textureHeight{0};
    std::atomic<int32_t> m_frameCpt{0};
    // Where the renders of this run stand on the output's audio cadence: a
    // render's samples are those of the pull expected to carry it, the pull
    // numbered (render number since the start + the lead), pulls counted
    // from the output's first one, late ones included. Each pull that takes
    // a rendered block sets the lead from where that block actually left
    // (a late pull pushes every queued render one pull later).
    std::atomic<int32_t> m_frameCptAtStart{0};
    std::atomic<int64_t> m_audioCadenceLead{kInitialAudioCadenceLead};
    std::atomic<int64_t> m_outputPulls{0};
    std::atomic<bool> m_isRunning{false};
    std::atomic<int32_t> m_defaultResizeMode{kDefaultResizeMode};
    std::atomic<uint32_t> m_bytesPerSampleFrame{0};
    // Counts the starts: a render or clean-up queued in an earlier run does
    // nothing in a later one.
    std::atomic<uint64_t> m_run{0};
    // The switch startMixer asks for has not asked yet; once it has, whether
    // it took a clip, which the first startPlayback then lets come instead
    // of switching again (player's queue; cleared by stopPlayback).
    std::atomic<bool> m_startSwitchAsking{false};
    std::atomic<bool> m_startSwitchTookClip{false};
    std::atomic<bool> m_drawsFieldRowsAllowed{true};
    std::atomic<int64_t> m_fieldRowsRenders{0};

    // The graphic context: set up on the main thread while stopped, used by
    // renders only.
    KVRGraphicContext m_graphicContext;

    // ---- rendering queue, GL context locked ------------------------------------------------
    platform::MediaTime m_nextRenderTime; // also read under m_queuesMutex
    GLuint m_vertexBufferObject = 0;
    GLuint m_vertexArrayObject = 0;
    GLuint m_renderingFrameBufferID = 0;
    QList<std::shared_ptr<KVROpenGLTexture>> m_fboTextures;
    // Attachment 0 in turn: the texture of attachment 0 ("Output Final
    // Rendering") and a second one like it. Render n packs into number
    // n % 2, after reading out what render n - 2 packed there.
    std::array<std::shared_ptr<KVROpenGLTexture>, kFinalRenderingCount> m_finalRenderings;
    std::array<GLuint, kFinalRenderingCount> m_readBackFrameBuffers{}; // each reads one
    // Interlaced '2vuy': the first and the second field in time, each of half
    // the frame's height holding only its own rows (attachments 0 and 1 of
    // their frame buffer); none for other formats.
    GLuint m_fieldRowsFrameBuffer = 0;
    QList<std::shared_ptr<KVROpenGLTexture>> m_fieldRowsTextures;
    // The render in progress drew its fields there.
    bool m_fieldRowsDrawn = false;
    // Renders that read back since the start.
    int32_t m_readCount = 0;
    // Renders in a row that had nothing to draw (rendering thread). Once the
    // read-back buffers hold only such pictures, the next ones are not drawn.
    int32_t m_idleRenders = 0;

    // ---- the three queues, under m_queuesMutex ------------------------------------------------
    mutable std::mutex m_queuesMutex;
    QList<std::shared_ptr<platform::PixelBuffer>> m_pixelBufferArray;
    QList<AudioBlock> m_audioPointerArray;
    // The render number of each block of m_audioPointerArray (-1: warm-up
    // silence).
    QList<int64_t> m_audioRenderNumbers;
    QList<std::shared_ptr<platform::SampleBuffer>> m_closedCaptionQueue;
    // Blocks the renders write into, recycled once the output let them go.
    std::vector<std::shared_ptr<std::vector<uint8_t>>> m_audioBlockPool;
    uint16_t m_captionSequenceNumber = 0;

    // ---- the output's thread -----------------------------------------------------------------
    AudioBlock m_handedOutAudio; // kept until the next pull
    std::shared_ptr<platform::PixelBuffer> m_lastPicture;
    bool m_lateRunLogged = false;

    // ---- performance, under m_performanceSync -------------------------------------------------
    std::mutex m_performanceSync;
    int32_t m_renderingPerformanceCpt = 0;
    double m_renderingPerformanceElapsedTime = 0.0;
};
