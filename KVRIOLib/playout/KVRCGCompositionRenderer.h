#pragma once

#include "KVRIOLib/graphics/KVRCGRendererInterface.h"
#include "KVRIOLib/Utilities/Color.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/Observable.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QtGui/qopengl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class KVRAudioEngine;
class KVRCGImageItem;
class KVRCGItem;
class KVRCGOverlayLogoItem;
class KVRCGProjectInterface;
class KVRCGQueuePlayerItem;
class KVRCGRendererAudioPreview;
class KVRCGRendererDataSource;
class KVRCircularBuffer;
class KVRGraphicContext;
class KVROpenGLContext;
class KVROpenGLImageTexture;
class KVRQueuePlayer;
class KVRRectangleGL;
class KVRSelectionItem;
class QOpenGLContext;

namespace platform {
class SampleBuffer;
}

// The compositor: draws graphic items into a graphic context for one time
// and one field, and supplies the audio and captions of that frame. It
// draws three groups in order: its own background items (on air the main
// video, "Main Queue Player"), the items of the graphics projects its data
// source supplies, and its own foreground items (on air the station logo,
// "Logo Overlay"; in edition mode the guides and selection frames). It
// keeps a composition time, paused at creation, that graphics projects
// follow, and in edition mode keeps the active project's thumbnail up to
// date. The video mixer owns one and renders every output frame through it.
//
// The code is split over KVRCGCompositionRenderer.cpp (life, output
// format, audio chain, time, render pass, frame audio and captions),
// KVRCGCompositionRendererItems.cpp (the built-in items, the editing
// format, the logo) and KVRCGCompositionRendererPreview.cpp (project
// thumbnails).
//
// Lifetime: made with std::make_shared on the main thread (a QGuiApplication
// must exist: it may make its GL context). The data source is not owned.
// The first compositor of the process installs the engines' media job queue
// as the graphic items' media job provider (KVRCGMediaJobProvider).
//
// Threads.
// - Main thread, before the first render (the mixer's start): edition mode,
//   initGL, setMainSource, setOutputDisplayMode, setDisplayMode, the data
//   source, the list edits.
// - Rendering queue, GL context locked (the pass takes the recursive lock
//   itself as well): renderAtTime, renderInGraphicContext, nextAudioSamples,
//   nextClosedCaptionSampleBuffer, the preview frame buffers.
// - The main queue player's queue: updateOverlayLogo, prepareOverlayLogos
//   (the logo item locks its own state).
// - The output display mode is read and replaced whole under a lock; so is
//   the audio chain (format, silence, engine, ring, preview); the item lists
//   have a lock of their own; time and flags are atomics.
// - Observers of "currentTime" are called on the thread that moved the time.
class KVRCGCompositionRenderer : public platform::Observable, public KVRCGRendererInterface
{
public:
    // What a pass that draws one field's rows only changes (rendering queue).
    struct FieldRowsPass
    {
        int parity = -1; // -1: a full-frame pass
        double outputHeight = 0;
        // Clip-space y moved by this much times w puts full-frame row
        // 2k + parity on row k of a target of half the height.
        double clipShift() const { return (1.0 - 2.0 * parity) / outputHeight; }
    };

    static inline const QString kCurrentTimeKey = QStringLiteral("currentTime");

    // Display names of the built-in items.
    static inline const QString kMainQueuePlayerName = QStringLiteral("Main Queue Player");
    static inline const QString kLogoOverlayName = QStringLiteral("Logo Overlay");
    static inline const QString kColoredBackgroundName = QStringLiteral("Colored Background Item");
    static inline const QString kTiledBackgroundName = QStringLiteral("Tiled Background Item");
    static inline const QString kSafeAreaName = QStringLiteral("Safe Area");
    static inline const QString kTitleAreaName = QStringLiteral("Title Area");
    static inline const QString kCurrentSelectionName = QStringLiteral("Current SelectionItem");
    static inline const QString kDraggingSelectionName = QStringLiteral("Dragging Selection");
    static inline const QString kDraggingCreationName = QStringLiteral("Dragging Creation Item");
    static inline const QString kAnchorPointName = QStringLiteral("AnchorPoint");
    static inline const QString kThumbnailContextName = QStringLiteral("Thumbnail Graphic Context");

    // Sample frames of the silence buffer; ring size in sample frames.
    static constexpr uint32_t kSilenceSampleFrames = 2002;
    static constexpr uint32_t kRingSampleFrames = 10010;
    static constexpr int32_t kDefaultMaxAudioInput = 20;
    // Side of one chessboard tile of the tiled background.
    static constexpr double kChessboardTileSide = 48.0;
    // JPEG quality of project thumbnails (compression factor 0.5).
    static constexpr int kThumbnailJPEGQuality = 50;

    // A preview frame buffer: frame buffer then render buffer, both non-zero
    // when valid.
    struct PreviewFrameBuffer
    {
        GLuint frameBuffer = 0;
        GLuint renderBuffer = 0;
        friend bool operator==(const PreviewFrameBuffer &, const PreviewFrameBuffer &) = default;
    };

    // init: a new KVROpenGLContext. Main thread.
    KVRCGCompositionRenderer();
    // initWithOpenGLContext: the context given (a new one when null); makes
    // sure the shared shader manager exists and sets the context's default
    // GL state; empty lists; the default audio format; paused at time 0,
    // rendering on output, edition mode off. Main thread.
    explicit KVRCGCompositionRenderer(std::shared_ptr<KVROpenGLContext> context);
    // Cleans the preview frame buffers (edition mode), stops the audio
    // preview, and lets the items, the sources and the audio chain go. Any
    // thread not holding the GL context's lock of another compositor.
    ~KVRCGCompositionRenderer() override;

    KVRCGCompositionRenderer(const KVRCGCompositionRenderer &) = delete;
    KVRCGCompositionRenderer &operator=(const KVRCGCompositionRenderer &) = delete;

    // --- Class operations (process-wide switches; any thread) --------------------

    // 48000 Hz linear PCM, signed integer packed, 4 bytes per packet and per
    // frame, 1 frame per packet, 2 channels of 16 bits.
    static platform::AudioStreamBasicDescription defaultAudioStreamBasicDescription();
    // Mix the project's movie sounds through the audio engine instead of
    // passing the main queue player's audio on. Off; nothing here turns it
    // on (tests do).
    static bool shouldMixAudio();
    static void setShouldMixAudio(bool mix);
    // Play every frame's audio on the computer's speakers (through the
    // installed KVRCGRendererAudioPreview). Off; nothing here turns it on.
    static bool shouldUseAudioPreview();
    static void setShouldUseAudioPreview(bool use);

    // --- Built-in items (KVRCGCompositionRendererItems.cpp) ----------------------

    // Makes the built-in items of the edition mode (chosen before), in the
    // lists' order; items already made are not made again. Main thread.
    void initGL();
    // Each makes its item once (nothing when it exists) and adds it to its
    // list. Main thread.
    void createAndAddQueuePlayerItem();
    void createAndAddOverlayLogoItem();
    void createAndAddColoredBackground();
    void createAndAddTiledBackground();
    void createAndAddSafeArea();
    void createAndAddTitleArea();
    void createAndAddCurrentSelection();
    void createAndAddDraggingSelection();
    void createAndAddDraggingCreationItem();
    // The anchor-point marker: made on request only.
    void createAndAddAnchorPointItem();
    // Makes nothing: the live image texture is not used.
    void createLiveTexture();

    // The editing format: nothing when it is the current one; only stored
    // when its display width and height are the current one's; else the
    // guides, the backgrounds and the tile repeat follow it. Main thread.
    void setDisplayMode(KVRDisplayMode::Ptr displayMode);
    KVRDisplayMode::Ptr displayMode() const;
    // (0, 0, editing format's display width, height); zero without one.
    QRectF outputRect() const;
    // The logo of the clip whose picture the main queue player hands out
    // (its shownItem; none without one), from the next drawing on. The main
    // queue player's queue, in the pull that changed the picture, so the
    // logo changes with the picture.
    void updateOverlayLogo();
    // Loads ahead the logos of the clips in the main queue player's queue.
    // The main queue player's queue, whenever that queue changed.
    void prepareOverlayLogos();

    std::shared_ptr<KVRCGQueuePlayerItem> queuePlayerItem() const;
    std::shared_ptr<KVRCGOverlayLogoItem> overlayLogoItem() const;
    std::shared_ptr<KVRCGItem> coloredBackgroundItem() const;
    std::shared_ptr<KVRCGItem> tiledBackgroundItem() const;
    std::shared_ptr<KVRRectangleGL> safeAreaItem() const;
    std::shared_ptr<KVRRectangleGL> titleAreaItem() const;
    std::shared_ptr<KVRSelectionItem> currentSelectionItem() const;
    std::shared_ptr<KVRSelectionItem> draggingSelectionItem() const;
    std::shared_ptr<KVRSelectionItem> draggingCreationItem() const;
    std::shared_ptr<KVRCGImageItem> anchorPointItem() const;
    std::shared_ptr<KVROpenGLImageTexture> liveImageTexture() const;

    // --- Lists -----------------------------------------------------------------------

    // List edits (the lists hold their items). Main thread.
    void addBackgroundItem(const std::shared_ptr<KVRCGItem> &item);
    void removeBackgroundItem(const std::shared_ptr<KVRCGItem> &item);
    void addForegroundItem(const std::shared_ptr<KVRCGItem> &item);
    void removeForegroundItem(const std::shared_ptr<KVRCGItem> &item);
    QList<std::shared_ptr<KVRCGItem>> backgroundItems() const;
    QList<std::shared_ptr<KVRCGItem>> foregroundItems() const;
    // The background list without the coloured background when the context
    // draws the tiled one, without the tiled one otherwise; and without the
    // coloured one also for a transparent context or one that is not a
    // screen preview.
    QList<std::shared_ptr<KVRCGItem>> backGroundItemsForContext(const KVRGraphicContext &context) const;
    // The foreground list without the three selection items unless the
    // context draws selections, without the guides unless it draws them.
    QList<std::shared_ptr<KVRCGItem>> foregroundItemsForContext(const KVRGraphicContext &context) const;

    // --- Sources and formats ---------------------------------------------------------

    // Holds the player and gives it to the main video item. Main thread.
    void setMainSource(std::shared_ptr<KVRQueuePlayer> queuePlayer);
    std::shared_ptr<KVRQueuePlayer> mainSource() const;
    // The mixer's output set-up, at every start: a new output format gives
    // the main video and the logo its frame; a new audio format rebuilds the
    // audio chain; either tells the data source. The same formats again do
    // nothing. Main thread, before the first render.
    void setOutputDisplayMode(KVRDisplayMode::Ptr displayMode,
                              const platform::AudioStreamBasicDescription &audioFormat);
    KVRDisplayMode::Ptr outputDisplayMode() const override;
    // Stores the output format only.
    void setOutputDisplayMode(KVRDisplayMode::Ptr displayMode);
    platform::AudioStreamBasicDescription audioStreamBasicDescription() const override;

    std::shared_ptr<KVROpenGLContext> openGLContext() const override { return m_openGLContext; }
    // The context's Qt GL context (null when none could be made).
    QOpenGLContext *CGLContext() const;
    std::shared_ptr<KVRCGRendererDataSource> dataSource() const;
    void setDataSource(const std::weak_ptr<KVRCGRendererDataSource> &dataSource);

    bool isRenderingOnOutput() const { return m_renderingOnOutput.load(); }
    void setIsRenderingOnOutput(bool onOutput) { m_renderingOnOutput.store(onOutput); }
    // Chosen once, before initGL.
    bool editionMode() const { return m_editionMode.load(); }
    void setEditionMode(bool editionMode) { m_editionMode.store(editionMode); }
    // Stored only.
    bool drawBlackBackground() const { return m_drawBlackBackground.load(); }
    void setDrawBlackBackground(bool draw) { m_drawBlackBackground.store(draw); }
    // Inputs of the next audio engine; volume of the next one.
    int32_t maxAudioInput() const { return m_maxAudioInput.load(); }
    void setMaxAudioInput(int32_t inputs) { m_maxAudioInput.store(inputs); }
    double volume() const { return m_volume.load(); }
    void setVolume(double volume) { m_volume.store(volume); }

    // --- Time ------------------------------------------------------------------------

    bool isPaused() const { return m_paused.load(); }
    // Stores it, then pausePlayback or resumePlayback.
    void setIsPaused(bool paused);
    // The same operation to every movie item among the data source's items
    // to draw.
    void pausePlayback();
    void resumePlayback();
    void stopPlayback();
    // Seconds of composition time; negative: every item shows its preview
    // state. Observable under "currentTime".
    double currentTime() const { return m_currentTime.load(); }
    // Unless paused the time moves by t minus the last render time; the
    // render time becomes t in every case.
    void updateCurrentTimeForTime(double seconds);
    // Announces "currentTime", stores the time and moves the data source's
    // projects to render to it.
    void setCurrentTime(double seconds, bool scrubInMovies);
    // Paused, time 0 with scrubbing.
    void gotoStart();
    // Paused, time -1 without scrubbing.
    void showAllItems();
    // The time with scrubbing.
    void manualSetCurrentTime(double seconds);
    // The render time of the last time update.
    double timeStamp() const { return m_timeStamp.load(); }
    // Composition time 0 (multisampling is never on here).
    void prepareGL();

    // --- Render pass (rendering queue, GL context locked, output frame buffer bound) ---

    // One pass: movie items and the main queue player told the field, the
    // time moved when the context is of the kind the compositor renders for,
    // then renderInGraphicContext. field: 0 progressive, 1 and 2 the fields.
    void renderAtTime(double seconds, int32_t field, KVRGraphicContext &context);
    // The drawing of one pass. Yes; no (nothing drawn) when the GL context
    // could not be made.
    bool renderInGraphicContext(KVRGraphicContext &context);
    // Whether a pass for this context would draw nothing but the main
    // source's picture: the data source has nothing to draw or prepare, and
    // every other item is hidden, transparent, or the logo item with no logo
    // shown or loading. Any thread.
    bool drawsOnlyTheMainSource(const KVRGraphicContext &context) const;
    // Whether a pass for this context may draw only the rows of one field
    // (renderFieldRowsAtTime): an output pass whose only items to draw are
    // the main video and the station logo, neither clipped to a box of its
    // own, and nothing else to prepare. Those are filled quads: each pixel of
    // a field's rows is covered and shaded as in the full-frame pass,
    // whatever the rows between. Rendering queue.
    bool canRenderFieldRows(const KVRGraphicContext &context) const;
    // renderAtTime into a target of half the output's height that holds only
    // the output rows of one parity (counted from the first row of the frame
    // buffer, the first read back): target row k is output row 2k + parity,
    // drawn as the full-frame pass draws that row, at half the cost. The
    // output's height is even; the caller has bound that target. Rendering
    // queue, GL context locked.
    void renderFieldRowsAtTime(double seconds, int32_t field, int parity, KVRGraphicContext &context);
    // Nothing.
    void renderSomethingInGraphicContext(KVRGraphicContext &context);
    uint64_t renderingCount() const { return m_renderingCount.load(); }

    // The frame's audio (count sample frames of the output audio format) and
    // its size: none for a context of the other kind; the main queue
    // player's audio as it is while the mix switch is off; the mix of the
    // project's movie items otherwise. Valid until the next call.
    const uint8_t *nextAudioSamples(uint64_t count, uint64_t *outSizeInBytes, const KVRGraphicContext &context);
    // The frame's captions: the caption project's caption item's, else the
    // main queue player's.
    std::shared_ptr<platform::SampleBuffer> nextClosedCaptionSampleBuffer();

    // The audio chain, for inspection (rendering queue or main thread while
    // no render runs).
    KVRAudioEngine *audioEngine() const;
    KVRCircularBuffer *circularAudioBuffer() const;
    std::size_t silenceAudioBufferSize() const;
    std::shared_ptr<KVRCGRendererAudioPreview> audioPreview() const;

    // --- Project thumbnails, edition mode (KVRCGCompositionRendererPreview.cpp) ----------

    // At the end of every pass in edition mode: the active project's
    // thumbnail when it is dirty.
    void renderPreview();
    // The cached frame buffer of that size, made on first use; (0, 0) for a
    // size that is zero or beyond the largest texture side ("Invalid Size
    // for Preview Buffer").
    PreviewFrameBuffer previewFrameBufferWithSize(const QSizeF &size);
    void cleanPreviewFrameBuffer();
    // Draws the project's items at time -1 into its preview frame buffer,
    // reads them back and gives the project the picture as JPEG; the
    // picture, or a null image when there is no frame buffer.
    QImage renderPreviewForProject(const std::shared_ptr<KVRCGProjectInterface> &project);

    QVariant valueForKey(const QString &key) const override;
    // "currentTime" (also as "mnCurrentTime"): a number sets the time
    // without scrubbing; nothing (a null value) sets it to 0. Other keys as
    // the base.
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    // The pass matches when the compositor renders for the context's kind.
    bool passMatches(const KVRGraphicContext &context) const;
    // Prepares (in the compositor's context) or draws one item.
    void prepareItem(KVRCGItem &item, double time);
    void renderItem(KVRCGItem &item, KVRGraphicContext &context);
    double preparationTimeForItem(const KVRCGItem &item) const;
    // The audio chain for a new audio format (under the audio lock).
    void rebuildAudioChainLocked(const platform::AudioStreamBasicDescription &audioFormat);
    const uint8_t *mixedAudioSamplesLocked(uint64_t count, uint64_t *outSizeInBytes);
    // The built-in item fields, read on any thread.
    template <class Item>
    std::shared_ptr<Item> builtIn(const std::shared_ptr<Item> &field) const
    {
        std::lock_guard lock(m_itemsMutex);
        return field;
    }

    // --- Set at creation --------------------------------------------------------------
    const std::shared_ptr<KVROpenGLContext> m_openGLContext;

    // --- Main thread, read on the rendering queue (atomics) ---------------------------------
    std::atomic<bool> m_editionMode{false};
    std::atomic<bool> m_renderingOnOutput{true};
    std::atomic<bool> m_drawBlackBackground{true};
    std::atomic<int32_t> m_maxAudioInput{kDefaultMaxAudioInput};
    std::atomic<double> m_volume{1.0};
    std::atomic<double> m_timeStamp{0.0};
    std::atomic<double> m_currentTime{0.0};
    std::atomic<bool> m_paused{true};
    std::atomic<uint64_t> m_renderingCount{0};

    // --- Under m_sourcesMutex: data source, main source, formats ----------------------------
    mutable std::mutex m_sourcesMutex;
    std::weak_ptr<KVRCGRendererDataSource> m_dataSource;
    std::shared_ptr<KVRQueuePlayer> m_mainQueuePlayer;
    KVRDisplayMode::Ptr m_outputDisplayMode;
    KVRDisplayMode::Ptr m_displayMode; // the editing format

    // --- Under m_itemsMutex: the lists and the built-in items -------------------------------
    mutable std::mutex m_itemsMutex;
    QList<std::shared_ptr<KVRCGItem>> m_backgroundItems;
    QList<std::shared_ptr<KVRCGItem>> m_foregroundItems;
    std::shared_ptr<KVRCGQueuePlayerItem> m_queuePlayerItem;
    std::shared_ptr<KVRCGOverlayLogoItem> m_overlayLogoItem;
    std::shared_ptr<KVRCGItem> m_coloredBackgroundItem;
    std::shared_ptr<KVRCGItem> m_tiledBackgroundItem;
    std::shared_ptr<KVRRectangleGL> m_safeAreaItem;
    std::shared_ptr<KVRRectangleGL> m_titleAreaItem;
    std::shared_ptr<KVRSelectionItem> m_currentSelectionItem;
    std::shared_ptr<KVRSelectionItem> m_draggingSelectionItem;
    std::shared_ptr<KVRSelectionItem> m_draggingCreationItem;
    std::shared_ptr<KVRCGImageItem> m_anchorPointItem;
    std::shared_ptr<KVROpenGLImageTexture> m_liveImageTexture;

    // --- Under m_audioMutex: the audio chain -------------------------------------------------
    mutable std::mutex m_audioMutex;
    platform::AudioStreamBasicDescription m_audioFormat;
    std::vector<uint8_t> m_silenceAudioBuffer;
    std::unique_ptr<KVRAudioEngine> m_audioEngine;
    std::unique_ptr<KVRCircularBuffer> m_circularAudioBuffer;
    std::shared_ptr<KVRCGRendererAudioPreview> m_audioPreview;

    // --- Rendering queue, GL context locked ---------------------------------------------------
    QMap<QString, PreviewFrameBuffer> m_sizeToPreviewBuffers;
    // The pass in progress draws one field's rows (renderFieldRowsAtTime);
    // shared with the main video item, which checks its 1:1 placement
    // against the full frame.
    const std::shared_ptr<FieldRowsPass> m_fieldRowsPass = std::make_shared<FieldRowsPass>();
    // The context's projection moved onto the field's rows, in use during
    // such a pass.
    std::array<float, 16> m_fieldRowsProjection{};
};
