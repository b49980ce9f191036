#pragma once

#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/player/KVRPlayerItemState.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/DispatchGroup.h"
#include "platform/DispatchQueue.h"
#include "platform/FourCC.h"
#include "platform/MediaTime.h"

#include <QtGui/qopengl.h>

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class KVRDeviceDisplayMode;
class KVROpenGLContext;
class KVROpenGLTexture;
class KVRPlayerItemDelegate;
class KVRSessionBase;

namespace platform {
class Error;
class PixelBuffer;
class SampleBuffer;
}

// One playable clip of a queue player, made from an item dictionary
// (KVRItemDictionary keys). It opens the session that reads and decodes the
// clip at once: a live input session for a live input (itemIsLiveInput, with
// the KVRLiveSource under itemLiveSource), the live-event placeholder's
// decompression session for a live event, else the decompression session of
// itemURL. It then follows the session's reports through the seven
// KVRPlayerItemState steps and reports each step to its delegate.
//
// Lifetime: made by createWithDictionary and held by std::shared_ptr; the
// session holds the item weakly, and the item holds its delegate weakly. The
// item keeps its dictionary whole (the "playlistItem" entry included), so
// that what travels with a clip reaches whoever asks the item for it.
// Releasing the item cuts both delegate links, queues its GL objects on the
// context's deferred-deletion lists (it makes no GL call itself and never
// takes the context lock) and sends the session `discard` in a block on the
// background global queue, which then lets the session go: discard waits on
// the session's own queues, and the delegate's queue may be feeding an output.
// That block is a piece of the release group given at creation (the
// mixer's), so that the owner can wait for its clips' decoders to be gone.
//
// Threads: every operation below, and every session report the item
// receives, runs on the delegate's serial queue (playerItemDelegateDispatchQueue,
// asked once at creation); the item is created there too. The exceptions are
// marked "any thread". Delegate calls are made synchronously on that queue.
class KVRPlayerItem : public KVRDecompressionSessionDelegate, public std::enable_shared_from_this<KVRPlayerItem>
{
public:
    // What the clip is (`type`).
    enum Type : int32_t {
        TypeUnknown = 0,   // not known: the session has not initialised, or no reader took the file
        TypeMovie = 1,     // the FFmpeg movie reader
        TypeStillImage = 2,
        TypeLiveEvent = 3, // the live-event placeholder
        TypeSoundOnly = 4,
        TypeLiveInput = 5,
    };

    // A clip without end lasts this many units of the output time scale
    // (the largest signed 64-bit value divided by 1000).
    static constexpr int64_t kUnboundedDurationValue = INT64_MAX / 1000;
    // A still with neither duration nor out point lasts this long.
    static constexpr double kDefaultStillImageDurationInSeconds = 10.0;

    // Keys extendedItemDictionary adds, each a number of seconds.
    static inline const QString kRemainingTimeKey = QStringLiteral("remainingTime");
    static inline const QString kElapsedTimeKey = QStringLiteral("elapsedTime");
    static inline const QString kPlaybackDurationKey = QStringLiteral("playbackDuration");

    // Makes the item and opens its session, on the delegate's queue. Values
    // of the wrong type are ignored: a number key given anything but a
    // number (a Boolean counts as one), the logo URL given anything but a
    // URL, the display name given anything but a text. Without a context the
    // console gets "Missing context for PlayerItem" and the item is made all
    // the same. An output audio format without channels leaves the session's
    // own. The session's discard, when the item goes, is a piece of
    // releaseGroup (none: of no group). A session factory makes the session
    // instead of the usual one (tests use scripted sessions); a null answer
    // lets the item make its usual one.
    using SessionFactory = std::function<std::shared_ptr<KVRSessionBase>(
        const QVariantMap &dictionary, const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
        const platform::DispatchQueuePtr &delegateQueue)>;
    static std::shared_ptr<KVRPlayerItem> createWithDictionary(
        const QVariantMap &dictionary, std::shared_ptr<KVROpenGLContext> openGLContext,
        const platform::AudioStreamBasicDescription &audioStreamBasicDescription,
        const std::shared_ptr<KVRPlayerItemDelegate> &delegate,
        std::shared_ptr<const KVRDeviceDisplayMode> outputDisplayMode,
        std::shared_ptr<platform::DispatchGroup> releaseGroup = nullptr, const SessionFactory &sessionFactory = {});
    ~KVRPlayerItem() override;

    KVRPlayerItem(const KVRPlayerItem &) = delete;
    KVRPlayerItem &operator=(const KVRPlayerItem &) = delete;

    // ---- class operations (any thread) -------------------------------------

    // The field dominance (KVRFieldDominance) of a reader's field order
    // (KVRFieldOrder), and its text in *outStringValue when given.
    static int32_t fieldDominanceFromAVFieldOrder(int32_t fieldOrder, QString *outStringValue);
    // "Not Initialized" ... "Finished"; "Missing state string" for any other value.
    static QString stringFromPlayerItemState(int32_t state);

    // ---- control ----------------------------------------------------------------

    // Asks for reading: at once when the session has initialised (state 1),
    // right after it does when it has not (state 0), never for an invalid
    // clip (which then finishes). Nothing from state 2 on.
    void startReading();
    // Stops the session for good; `canceled` is never cleared.
    void stopReadingAndDecodingFrames();
    // Moves the clip to `seconds` of its playback time; nothing while a
    // scrub or a forced update is pending, beyond the playback duration, or
    // within one natural frame of the present position. `precisely` is not
    // used.
    void scrubToTime(double seconds, bool precisely);
    // Walks up to `state`, one step at a time, telling the delegate each
    // step; a state at or below the present one changes nothing.
    void setItemState(int32_t state);
    // Keeps the higher of the present and the given value.
    void setRequestedItemState(int32_t state);
    // Becoming finished walks the state to 6.
    void setIsFinished(bool finished);

    // ---- session reports (KVRDecompressionSessionDelegate) ----------------------

    void decompressionSessionDidInitialize(KVRSessionBase *session) override;
    void decompressionSessionIsReadyForPlayback(KVRSessionBase *session) override;
    void decompressionSessionDidReadAllFrames(KVRSessionBase *session) override;
    void decompressionSessionDidDecompressAllFrames(KVRSessionBase *session) override;
    // Any thread: always false (a swap of the fields is the item's own business).
    bool shouldInverseFieldOrder() override { return false; }
    void liveSessionDidNotReceiveAnyFramesSince(KVRSessionBase *session, double seconds) override;

    // ---- queries ----------------------------------------------------------------

    // The session's content is known and not "nothing".
    bool isValid() const;
    // The clip's field dominance is lower or upper field first.
    bool isInterlaced() const;
    // The session's; zero without a session.
    platform::MediaTime remainingTime() const;
    platform::MediaTime elapsedTime() const { return m_elapsedTime; }
    // Seconds, copied from the session when it initialised.
    double playbackDuration() const { return m_playbackDuration; }
    bool readyForPlayback() const { return m_readyForPlayback; }
    // Ready, and the next texture request would find a picture. A session
    // reports ready when enough frames are decoded, which for a still (one
    // frame, sorted in on its own) can come before the frame is queued for
    // the pull. A session whose decoding ended or stopped, and any other
    // kind of session, count as soon as they are ready: nothing more is
    // coming to wait for.
    bool hasPictureToShow() const;
    // Whether the session holds a decoded picture the next pull may take
    // (whatever its status: a stopped session still hands out what it had
    // decoded). Only movie sessions count; player's queue.
    bool hasDecodedPictureLeft() const;
    bool isFinished() const { return m_finished; }
    bool canceled() const { return m_canceled; }
    // Fractions of the read-ahead, forwarded to the session (0 without one).
    double bufferCompletionPercentage() const;
    void setAllowedBufferCompletionPercentage(double share);
    // The dictionary holds itemAudioRouting; its integer value.
    bool hasAudioRoutingMode() const;
    int32_t keyModeAudioSource() const;
    // The dictionary the item was made from (any thread: it never changes).
    const QVariantMap &itemDictionary() const { return m_itemDictionary; }
    // A copy with kRemainingTimeKey, kElapsedTimeKey and kPlaybackDurationKey.
    QVariantMap extendedItemDictionary() const;
    // "<display name> <unique ID>".
    QString displayNameWithUniqueID() const;
    // The item itself, so that a queue player and an item can be asked alike.
    std::shared_ptr<KVRPlayerItem> currentItem() { return shared_from_this(); }

    // ---- names ---------------------------------------------------------------------

    // Keeps the URL and, while the display name is empty, names the item
    // after the URL's last path component.
    void setURL(const QUrl &url);
    const QUrl &URL() const { return m_URL; }
    void setDisplayName(const QString &displayName) { m_displayName = displayName; }
    const QString &displayName() const { return m_displayName; }
    // A new identifier per item (any thread).
    const QString &uniqueID() const { return m_uniqueID; }

    // ---- frames -------------------------------------------------------------------------
    //
    // Once per output frame, or per field on an interlaced output, the queue
    // player asks for a texture. These run on the delegate's queue from
    // inside the renderer's pass: on the thread that holds the
    // KVROpenGLContext lock, with the context current (debug builds check
    // it). Nothing else on that queue may issue GL calls.

    // Error domain and code of a texture asked for before the item is ready.
    static inline const QString kErrorDomain = QStringLiteral("PlayerItem");
    static constexpr int kNotReadyErrorCode = 0;

    // The picture for this frame or field in *outTexture and the shader id
    // (KVRShaderID) to draw it with in *outShader. False only when the item
    // is not ready for playback (*outError then says so; no audio pull is
    // allowed). True with no texture: nothing new, the caller shows what it
    // showed before. A texture held back for the next call (the other field
    // of the frame, or the frame again) is handed out exactly once. Any out
    // pointer may be null.
    bool nextTexture(std::shared_ptr<KVROpenGLTexture> *outTexture, uint64_t *outShader, platform::Error *outError);
    // `count` sample frames of the session's audio in the output format,
    // valid until the next pull, and their size in bytes (count × bytes per
    // packet) in *outSizeInBytes; nothing once the pulls the last frame
    // allowed are used up. No GL call.
    const uint8_t *nextAudioSamples(uint64_t count, uint64_t *outSizeInBytes);
    // The session's caption sample for the frame just taken, once per new
    // frame; nothing otherwise.
    std::shared_ptr<platform::SampleBuffer> nextClosedCaptionSampleBuffer();

    // Whether the frame goes through a frame-buffer pass (deinterlacing,
    // field splitting or '2vuy' conversion), and the shader id of the pass,
    // or of the drawing when there is none. No GL call.
    void requiresFBO(bool *outFBO, uint64_t *outShader) const;
    // Makes the GL objects on the first texture request: the empty decoded
    // texture and, when a pass is needed, the frame buffer.
    void glInitialize();
    bool glInitialized() const { return m_glInitialized; }
    // The empty decoded texture of the frame size ("<name> DecodedTexture").
    void createTexture();
    // The frame buffer of the pass requiresFBO asks for, when there is one
    // and none is made yet, with the item's quad.
    void initializeFrameBuffer();
    // The frame buffer, its colour textures and the quad for the pass
    // `shader`; false (with a console line, nothing made) for a shader no
    // pass is made for.
    bool createFrameBufferForShader(uint64_t shader);
    // Uploads the locked picture as the new decoded texture; the old one
    // goes to the context's deletion list. A failed lock or upload keeps
    // the old texture.
    void updateTexture(const std::shared_ptr<platform::PixelBuffer> &pixelBuffer);
    // Takes the session's next frame (or shows its head frame without
    // taking it, for a forced update or while holding the first frame) and
    // uploads it unless it is on the decoded texture already. False when
    // there is no picture; *outNewFrame tells whether a frame was taken.
    bool updateOpenGLTextureRef(bool *outNewFrame);

    // The textures of the pass: the decoded picture, the frame buffer's
    // first and last colour textures, and the textures of the first and
    // second field in the clip's field order (none until made).
    const std::shared_ptr<KVROpenGLTexture> &decodedTexture() const { return m_decodedTexture; }
    const QList<std::shared_ptr<KVROpenGLTexture>> &fboTextures() const { return m_fboTextures; }
    std::shared_ptr<KVROpenGLTexture> firstFBOTexture() const;
    std::shared_ptr<KVROpenGLTexture> secondaryFBOTexture() const;
    std::shared_ptr<KVROpenGLTexture> firstFieldFBOTexture() const;
    std::shared_ptr<KVROpenGLTexture> secondaryFieldFBOTexture() const;
    GLuint deInterlacingFrameBufferID() const { return m_deInterlacingFrameBufferID; }

    // Frames shown late in a row, audio pulls left for this frame, and
    // whether a caption pull is left.
    int32_t duplicatedFramesCount() const { return m_duplicatedFramesCount; }
    // A texture is held back for the next call: the second half of a frame.
    bool shouldReuseTexture() const { return m_shouldReuseTexture; }
    int32_t acceptableAudioSampleRequestsCount() const { return m_acceptableAudioSampleRequestsCount; }
    bool shouldSendCloseCaption() const { return m_shouldSendCloseCaption; }

    // ---- rates -------------------------------------------------------------------------

    // Frames per second as value over time scale, snapped to the broadcast
    // rate within 0.01 of it; any other rate stays and is logged (level 1,
    // shown) as weird.
    void setNaturalPlaybackRate(const platform::MediaTime &rate);
    platform::MediaTime naturalPlaybackRate() const { return m_naturalPlaybackRate; }
    // The rate the output wants and whether it is interlaced: sets the
    // cadence (fields alternated, a texture used twice, one decoded frame
    // for two output frames) and hands the session the output frame
    // duration that follows, once, at initialisation.
    void setDesiredPlaybackRate(const platform::MediaTime &rate, bool interlaced);
    platform::MediaTime desiredPlaybackRate() const { return m_desiredPlaybackRate; }
    bool desiredPlaybackInterlaced() const { return m_desiredPlaybackInterlaced; }
    bool oneFrameDecodedUsedToOuputTwoFrames() const { return m_oneFrameDecodedUsedToOuputTwoFrames; }

    // ---- picture placement -------------------------------------------------------------

    // Stores the field dominance of a reader's field order.
    void setFieldOrder(int32_t readerFieldOrder);
    // KVRFieldDominance of the clip.
    int32_t fieldOrder() const { return m_fieldOrder; }
    // Stored rounded to even values.
    void setVideoFrameSize(const QSizeF &size);
    QSizeF videoFrameSize() const { return m_videoFrameSize; }
    // The session's display size, rounded to even values (zero without one).
    QSizeF videoDisplaySize() const;
    void setRasterSize(const QSizeF &size) { m_rasterSize = size; }
    QSizeF rasterSize() const { return m_rasterSize; }
    // Stored rounded to even values, then one line lower when the fields
    // are to be swapped (shouldInvertFieldsOrderWithExplicitInvertion),
    // unless the clip is interlaced, scaled and deinterlaced.
    void setContentRect(const QRectF &rect);
    QRectF contentRect() const { return m_contentRect; }
    // Where the picture lands in the raster for a resize mode (0 pan and
    // scan, 1 letterbox, 2 fill, 3 natural size, 4 the given rectangle).
    QRectF getFrameUsingResizeMode(int32_t resizeMode) const;
    QRectF panAndScanFrameRect() const;
    QRectF letterBoxFrameRect() const;
    QRectF naturalSizeFrameRect() const;
    // The placement itself, for a display size on a raster, the output's
    // display width (0: no output) and the present content rectangle.
    // Computed in single precision.
    enum class Fit { PanAndScan, LetterBox, NaturalSize };
    static QRectF frameForResizeMode(int32_t resizeMode, const QSizeF &displaySize, const QSizeF &rasterSize,
                                     int32_t outputDisplayWidth, const QRectF &contentRect);
    static QRectF fittedFrameRect(Fit fit, const QSizeF &displaySize, const QSizeF &rasterSize,
                                  int32_t outputDisplayWidth);

    // shouldInvertFieldsOrder, negated when the fields are swapped on request.
    bool shouldInvertFieldsOrderWithExplicitInvertion() const;
    // That, negated again when the content rectangle starts on an odd line.
    bool finalShouldInvertFieldsOrder() const;

    // ---- plain accessors -------------------------------------------------------------

    std::shared_ptr<KVRPlayerItemDelegate> delegate() const { return m_delegate.lock(); }
    // The queue player that takes the item on becomes its delegate; one that
    // lets it go clears it, and the item then reports nothing more. A new
    // delegate runs on the same queue as the one the item was made with.
    void setDelegate(const std::shared_ptr<KVRPlayerItemDelegate> &delegate);
    // The queue player's own switches: a cue held once shown, a forced
    // frame dropped once playing, no new picture once the last one is held.
    void setHoldFirstFrame(bool hold);
    void setShouldForceTextureUpdate(bool force);
    void setCanReturnNewTexture(bool canReturn);
    // How long a texture request waits for the session's next frame while
    // the decoder is behind; zero (the default): not at all, the caller
    // shows its last picture again. For an output that keeps no deadline
    // (a stepped one), so that a slow decoder makes the frame later, never
    // the last picture again with silence. Past the limit the request gives
    // up as without one (logged once per run of late frames).
    void setDecodedFrameWaitLimit(std::chrono::nanoseconds limit);
    void setAllowDeinterlace(bool allow) { m_allowDeinterlace = allow; } // Torvexa-resize permission; player's queue
    // The item's own lock (any thread; recursive): the queue player's
    // per-frame pull holds it for the length of its work on the item.
    std::recursive_mutex &itemLock() const { return m_itemLock; }
    int32_t type() const { return m_type; }
    int32_t itemState() const { return m_itemState; }
    int32_t requestedItemState() const { return m_requestedItemState; }
    int32_t resizeMode() const { return m_resizeMode; }
    int32_t endBehaviour() const { return m_endBehaviour; }
    bool holdFirstFrame() const { return m_holdFirstFrame; }
    bool keepTransparency() const { return m_keepTransparency; }
    bool shouldInvertFieldsOrder() const { return m_shouldInvertFieldsOrder; }
    bool allowDeinterlace() const { return m_allowDeinterlace; }
    bool explicitFieldInversion() const { return m_explicitFieldInversion; }
    void setExplicitFieldInversion(bool inversion) { m_explicitFieldInversion = inversion; } // player's queue
    bool ignoreOutputFrameRate() const { return m_ignoreOutputFrameRate; }
    bool dequeueOneFrameRequested() const { return m_dequeueOneFrameRequested; }
    bool canReturnNewTexture() const { return m_canReturnNewTexture; }
    bool shouldForceTextureUpdate() const { return m_shouldForceTextureUpdate; }
    bool scrubRequested() const { return m_scrubRequested; }
    bool shouldAlternateFields() const { return m_shouldAlternateFields; }
    bool shouldUseTextureTwice() const { return m_shouldUseTextureTwice; }
    const std::shared_ptr<KVRSessionBase> &decompressionSession() const { return m_decompressionSession; }
    const std::shared_ptr<KVROpenGLContext> &openGLContext() const { return m_openGLContext; }
    // Any thread (the compositor reads them while it draws).
    QUrl staticOverlayLogoURL() const;
    std::shared_ptr<const KVRDeviceDisplayMode> outputDisplayMode() const;

private:
    KVRPlayerItem(std::shared_ptr<KVROpenGLContext> openGLContext,
                  const std::shared_ptr<KVRPlayerItemDelegate> &delegate,
                  std::shared_ptr<const KVRDeviceDisplayMode> outputDisplayMode, const QVariantMap &dictionary);

    // The construction steps that need the item held by a shared pointer.
    void applyDictionary(const QVariantMap &dictionary,
                         const platform::AudioStreamBasicDescription &audioStreamBasicDescription,
                         const SessionFactory &sessionFactory);
    void openSession(const QVariantMap &dictionary, const SessionFactory &sessionFactory);
    void applyFrameTiming(const QVariantMap &dictionary);
    // The reading request of an initialised item (state 1), or the refusal
    // of an invalid one.
    void beginReading();
    // Everything the session's initialisation sets, in order.
    void sessionDidInitialize();
    bool isOurSession(const KVRSessionBase *session) const;
    // The output's field dominance is lower or upper field first.
    bool outputIsInterlaced() const;
    // The session's buffer format: what the decoded textures hold.
    platform::FourCC textureBufferFormat() const;
    // The frame-buffer pass of one new picture with the pass's shader.
    void drawFrameBufferPass(uint64_t shader);

    // ---- set at creation ----------------------------------------------------
    const platform::DispatchQueuePtr m_delegateQueue; // the delegate's: every operation runs there
    std::shared_ptr<platform::DispatchGroup> m_releaseGroup; // set at creation; the session's discard joins it
    const QString m_uniqueID;
    const std::shared_ptr<KVROpenGLContext> m_openGLContext; // receives the GL objects on release
    const QVariantMap m_itemDictionary;

    // ---- the delegate's queue -------------------------------------------------
    std::weak_ptr<KVRPlayerItemDelegate> m_delegate; // not owned; cut on release
    QString m_displayName;
    int32_t m_type = TypeUnknown;
    std::shared_ptr<KVRSessionBase> m_decompressionSession;
    QUrl m_URL;

    // GL objects of the frame hand-out, made on the rendering thread by the
    // first texture request; all go to the context's deletion lists on
    // release.
    std::shared_ptr<KVROpenGLTexture> m_decodedTexture;
    // The pictures shown before it, oldest first: the next picture fills
    // the oldest one's storage.
    static constexpr qsizetype kPreviousDecodedTextureCount = 2;
    QList<std::shared_ptr<KVROpenGLTexture>> m_previousDecodedTextures;
    std::shared_ptr<KVROpenGLTexture> m_nextTexture; // handed out by the next call
    uint64_t m_nextShader = 0;                        // and drawn with this shader
    QList<std::shared_ptr<KVROpenGLTexture>> m_fboTextures; // none, or top (and bottom) field
    bool m_glInitialized = false;
    GLuint m_deInterlacingFrameBufferID = 0;
    GLuint m_vertexArrayObject = 0;
    GLuint m_vertexBufferObject = 0;
    bool m_allowDeinterlace = false;
    bool m_shouldReuseTexture = false;                // the next call hands out m_nextTexture
    int32_t m_duplicatedFramesCount = 0;              // length of the present run of late frames
    std::chrono::nanoseconds m_decodedFrameWaitLimit{0}; // see setDecodedFrameWaitLimit
    bool m_decodedFrameWaitRanOut = false;            // logged for the present run of late frames
    int32_t m_acceptableAudioSampleRequestsCount = 0; // audio pulls left for the frame
    bool m_shouldSendCloseCaption = false;            // one caption pull left for the frame

    QSizeF m_videoFrameSize{0, 0};
    platform::MediaTime m_naturalPlaybackRate{1, 1};
    platform::MediaTime m_desiredPlaybackRate;
    bool m_desiredPlaybackInterlaced = false;
    int32_t m_fieldOrder = 0;
    bool m_holdFirstFrame = false;
    bool m_keepTransparency = false;
    bool m_explicitFieldInversion = false;
    bool m_shouldForceTextureUpdate = false;
    bool m_scrubRequested = false;
    bool m_dequeueOneFrameRequested = false;
    int32_t m_itemState = KVRPlayerItemStateNotInitialized;
    int32_t m_requestedItemState = KVRPlayerItemStateInitialized;
    int32_t m_endBehaviour = 0;
    int32_t m_resizeMode = 1;
    platform::MediaTime m_elapsedTime{0, 1};
    platform::MediaTime m_remainingTime{0, 1};
    double m_playbackDuration = 0;
    bool m_ignoreOutputFrameRate = false;
    bool m_finished = false;
    bool m_canceled = false;
    bool m_canReturnNewTexture = true;
    bool m_readyForPlayback = false;
    QSizeF m_rasterSize{1920, 1080};
    QRectF m_contentRect{0, 0, 1920, 1080};
    bool m_shouldInvertFieldsOrder = false;
    // Cadence, set once by setDesiredPlaybackRate.
    bool m_shouldAlternateFields = true;
    bool m_shouldUseTextureTwice = false;
    bool m_oneFrameDecodedUsedToOuputTwoFrames = false;

    // ---- any thread ---------------------------------------------------------------
    mutable std::recursive_mutex m_itemLock; // see itemLock()
    mutable std::mutex m_propertiesMutex; // guards the two below, each read and replaced whole
    std::shared_ptr<const KVRDeviceDisplayMode> m_outputDisplayMode;
    QUrl m_staticOverlayLogoURL;
};
