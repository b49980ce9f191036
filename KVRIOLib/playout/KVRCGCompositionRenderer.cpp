// KVRCGCompositionRenderer: life, output format, audio chain, time, render
// pass, frame audio and captions.

#include "KVRIOLib/playout/KVRCGCompositionRenderer.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/audio/KVRAudioEngine.h"
#include "KVRIOLib/audio/KVRAudioUtility.h"
#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGMediaJobProvider.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/graphics/KVRCGQueuePlayerItem.h"
#include "KVRIOLib/graphics/KVRRectangleGL.h"
#include "KVRIOLib/graphics/KVRSelectionItem.h"
#include "KVRIOLib/media/KVRCircularBuffer.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/playout/KVRCGOverlayLogoItem.h"
#include "KVRIOLib/playout/KVRCGRendererAudioPreview.h"
#include "KVRIOLib/playout/KVRCGRendererDataSource.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLImageTexture.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Composes layered graphic items into a graphic context for an output or a screen preview, and
// hands out the sound and captions that go with the frame. A pass sets movie fields, moves the
// clock, prepares the items, then draws background, data source items, foreground and selection
// marks. Sound comes straight from the main queue player or through an engine that mixes movies
// into a ring buffer. Items, sources and audio each have their own mutex; the audio code takes the
// sources mutex while holding the audio one, so the reverse order could deadlock.
std::atomic<bool> s_shouldMixAudio{false};
std::atomic<bool> s_shouldUseAudioPreview{false};

// The engines' media job queue as the graphic items' provider of media
// information and thumbnails.
class EngineMediaJobProvider : public KVRCGMediaJobProvider
{
public:
    void loadInfoDictionaryForURL(const QUrl &fileURL, InfoCompletion completion) override
    {
        KVREngineBase::loadInfoDictionaryForURL(fileURL, std::move(completion));
    }
    void thumbnailForURL(const QUrl &fileURL, int32_t width, int32_t height, double seconds, bool precisely,
                         uint32_t format, ThumbnailCompletion completion) override
    {
        KVREngineBase::thumbnailForURL(fileURL, KVRDimensions{width, height}, seconds, precisely, format,
                                       std::move(completion));
    }
};

void installMediaJobProviderOnce()
{
    static std::once_flag installed;
    // The first renderer constructed in the process installs the provider; later ones leave the
    // shared provider as it is, even if something else has replaced it since.
    std::call_once(installed,
                   [] { KVRCGMediaJobProvider::setSharedProvider(std::make_shared<EngineMediaJobProvider>()); });
}

// The installed preview-sound factory.
std::mutex s_audioPreviewFactoryMutex;
KVRCGRendererAudioPreview::Factory s_audioPreviewFactory;

// Two null modes count as the same and a null differs from a real mode. The pointer test comes
// first, so the comparison by content runs only on two distinct non-null modes.
bool isSameDisplayMode(const KVRDisplayMode::Ptr &a, const KVRDisplayMode::Ptr &b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return a->isEqualTo(*b);
}

// The frame uses the display width when the mode has one and the stored width otherwise: a mode
// stored 720 wide with a display width of 1024 gives a frame 1024 wide. The height is taken
// unscaled.
QRectF fullFrameOfDisplayMode(const KVRDisplayMode &mode)
{
    return QRectF(0.0, 0.0, double(mode.displayWidth().value_or(mode.width())), double(mode.height()));
}

} // namespace

// --- Preview-sound factory ---------------------------------------------------------------

KVRCGRendererAudioPreview::Factory KVRCGRendererAudioPreview::factory()
{
    std::lock_guard lock(s_audioPreviewFactoryMutex);
    // The caller gets a copy, so it can run the factory after this lock is released, even while
    // another thread installs a new one.
    return s_audioPreviewFactory;
}

void KVRCGRendererAudioPreview::setFactory(Factory factory)
{
    std::lock_guard lock(s_audioPreviewFactoryMutex);
    // Swapping leaves the previous factory in the parameter, which is destroyed after the lock is
    // released. Whatever the old factory captured therefore never runs its destructor under the
    // mutex.
    std::swap(s_audioPreviewFactory, factory);
}

// --- Life --------------------------------------------------------------------------------

KVRCGCompositionRenderer::KVRCGCompositionRenderer() : KVRCGCompositionRenderer(nullptr) {}

// A null context is replaced by a new one, so m_openGLContext is non-null from here on, though it
// may be invalid. The audio format starts at the default without an engine or ring; those are
// built when a different format is set.
KVRCGCompositionRenderer::KVRCGCompositionRenderer(std::shared_ptr<KVROpenGLContext> context)
    : m_openGLContext(context ? std::move(context) : std::make_shared<KVROpenGLContext>())
    , m_audioFormat(defaultAudioStreamBasicDescription())
{
    installMediaJobProviderOnce();
    // An invalid context skips the GL setup but still gives a renderer whose lists, time and
    // sources can be used.
    if (m_openGLContext->isValid()) {
        std::lock_guard hold(*m_openGLContext);
        KVRShaderManager::sharedShaderManager();
        m_openGLContext->setupStateVariable();
    }
}

KVRCGCompositionRenderer::~KVRCGCompositionRenderer()
{
    // GL objects must be released while the context is held, and the preview frame buffer is
    // cleaned up only in edition mode with a valid context.
    if (editionMode() && m_openGLContext->isValid()) {
        std::lock_guard hold(*m_openGLContext);
        cleanPreviewFrameBuffer();
    }
    // The preview sound is stopped before its queue is destroyed, the same order as in
    // rebuildAudioChainLocked().
    std::lock_guard lock(m_audioMutex);
    if (m_audioPreview) {
        m_audioPreview->stop();
        m_audioPreview->destroyAudioPreviewQueue();
    }
}

// --- Class operations ------------------------------------------------------------------------

platform::AudioStreamBasicDescription KVRCGCompositionRenderer::defaultAudioStreamBasicDescription()
{
    return platform::linearPCM16(48000.0, 2);
}

bool KVRCGCompositionRenderer::shouldMixAudio()
{
    return s_shouldMixAudio.load();
}

// Applies to every renderer in the process and is read at each nextAudioSamples() call, so it
// takes effect with the next request for sound.
void KVRCGCompositionRenderer::setShouldMixAudio(bool mix)
{
    s_shouldMixAudio.store(mix);
}

bool KVRCGCompositionRenderer::shouldUseAudioPreview()
{
    return s_shouldUseAudioPreview.load();
}

// Read only while an audio chain is being built. Changing it does nothing to a running chain until
// an output format with different audio is set.
void KVRCGCompositionRenderer::setShouldUseAudioPreview(bool use)
{
    s_shouldUseAudioPreview.store(use);
}

// --- Lists -----------------------------------------------------------------------------------

void KVRCGCompositionRenderer::addBackgroundItem(const std::shared_ptr<KVRCGItem> &item)
{
    if (!item)
        return;
    std::lock_guard lock(m_itemsMutex);
    // Duplicates are not filtered: an item added twice is drawn twice, and one removal takes out
    // both entries. List order is drawing order, later items over earlier ones.
    m_backgroundItems.append(item);
}

void KVRCGCompositionRenderer::removeBackgroundItem(const std::shared_ptr<KVRCGItem> &item)
{
    std::lock_guard lock(m_itemsMutex);
    m_backgroundItems.removeAll(item);
}

void KVRCGCompositionRenderer::addForegroundItem(const std::shared_ptr<KVRCGItem> &item)
{
    if (!item)
        return;
    std::lock_guard lock(m_itemsMutex);
    m_foregroundItems.append(item);
}

void KVRCGCompositionRenderer::removeForegroundItem(const std::shared_ptr<KVRCGItem> &item)
{
    std::lock_guard lock(m_itemsMutex);
    m_foregroundItems.removeAll(item);
}

// Returns a snapshot, so a caller can walk it without the mutex while other threads add or remove
// items.
QList<std::shared_ptr<KVRCGItem>> KVRCGCompositionRenderer::backgroundItems() const
{
    std::lock_guard lock(m_itemsMutex);
    return m_backgroundItems;
}

QList<std::shared_ptr<KVRCGItem>> KVRCGCompositionRenderer::foregroundItems() const
{
    std::lock_guard lock(m_itemsMutex);
    return m_foregroundItems;
}

// Picks the background items for one pass by removing entries from a copy; the stored list is
// untouched. The tiled and the colored background exclude each other, chosen by the context.
QList<std::shared_ptr<KVRCGItem>>
KVRCGCompositionRenderer::backGroundItemsForContext(const KVRGraphicContext &context) const
{
    std::lock_guard lock(m_itemsMutex);
    QList<std::shared_ptr<KVRCGItem>> items = m_backgroundItems;
    const std::shared_ptr<KVRCGItem> colored = m_coloredBackgroundItem;
    const std::shared_ptr<KVRCGItem> tiled = m_tiledBackgroundItem;
    if (context.shouldRenderTiledBackground()) {
        if (colored)
            items.removeAll(colored);
    } else if (tiled) {
        items.removeAll(tiled);
    }
    // The colored background survives only in an opaque screen preview. On an output or a
    // transparent context it would cover the alpha that the clear leaves at zero.
    if (colored && (context.isTransparent() || !context.isScreenPreview()))
        items.removeAll(colored);
    return items;
}

QList<std::shared_ptr<KVRCGItem>>
KVRCGCompositionRenderer::foregroundItemsForContext(const KVRGraphicContext &context) const
{
    std::lock_guard lock(m_itemsMutex);
    QList<std::shared_ptr<KVRCGItem>> items = m_foregroundItems;
    auto remove = [&items](const std::shared_ptr<KVRCGItem> &item) {
        if (item)
            items.removeAll(item);
    };
    // The editing aids are stored in the foreground list like other items and are filtered out for
    // each pass, so one list can serve both a clean output and an editing view.
    if (!context.shouldRenderSelections()) {
        remove(m_draggingCreationItem);
        remove(m_draggingSelectionItem);
        remove(m_currentSelectionItem);
    }
    if (!context.shouldRenderTitleAndSafeArea()) {
        remove(m_titleAreaItem);
        remove(m_safeAreaItem);
    }
    return items;
}

// --- Sources and formats -------------------------------------------------------------------------

void KVRCGCompositionRenderer::setMainSource(std::shared_ptr<KVRQueuePlayer> queuePlayer)
{
    {
        // The mutex covers just the stored pointer. The item's setter runs after it is released,
        // so that setter may call back into the source accessors.
        std::lock_guard lock(m_sourcesMutex);
        m_mainQueuePlayer = queuePlayer;
    }
    if (const std::shared_ptr<KVRCGQueuePlayerItem> item = queuePlayerItem())
        item->setQueuePlayer(std::move(queuePlayer));
}

std::shared_ptr<KVRQueuePlayer> KVRCGCompositionRenderer::mainSource() const
{
    std::lock_guard lock(m_sourcesMutex);
    return m_mainQueuePlayer;
}

std::shared_ptr<KVRCGRendererDataSource> KVRCGCompositionRenderer::dataSource() const
{
    std::lock_guard lock(m_sourcesMutex);
    // The data source is not owned here. The result is null once its owner has let it go, and
    // otherwise keeps it alive while the caller holds it, so callers take it once and test it.
    return m_dataSource.lock();
}

void KVRCGCompositionRenderer::setDataSource(const std::weak_ptr<KVRCGRendererDataSource> &dataSource)
{
    std::lock_guard lock(m_sourcesMutex);
    m_dataSource = dataSource;
}

KVRDisplayMode::Ptr KVRCGCompositionRenderer::outputDisplayMode() const
{
    std::lock_guard lock(m_sourcesMutex);
    return m_outputDisplayMode;
}

// Stores the mode and nothing else: no item is resized and no project is reset. The overload that
// also takes an audio format does that work.
void KVRCGCompositionRenderer::setOutputDisplayMode(KVRDisplayMode::Ptr displayMode)
{
    std::lock_guard lock(m_sourcesMutex);
    m_outputDisplayMode = std::move(displayMode);
}

platform::AudioStreamBasicDescription KVRCGCompositionRenderer::audioStreamBasicDescription() const
{
    std::lock_guard lock(m_audioMutex);
    return m_audioFormat;
}

// Applies a new output format, doing work only for what differs. Setting the same mode and audio
// format again leaves the running audio chain and the projects alone.
void KVRCGCompositionRenderer::setOutputDisplayMode(KVRDisplayMode::Ptr displayMode,
                                                    const platform::AudioStreamBasicDescription &audioFormat)
{
    bool formatChanged = false;
    {
        std::lock_guard lock(m_sourcesMutex);
        if (!isSameDisplayMode(m_outputDisplayMode, displayMode)) {
            m_outputDisplayMode = displayMode;
            formatChanged = true;
        }
    }
    // A null mode is stored as a change, but the items keep their last frame because there is no
    // size to give them.
    if (formatChanged && displayMode) {
        const QRectF frame = fullFrameOfDisplayMode(*displayMode);
        if (const auto item = queuePlayerItem())
            item->setFrame(frame);
        if (const auto logo = overlayLogoItem())
            logo->setFrame(frame);
    }

    bool audioChanged = false;
    {
        std::lock_guard lock(m_audioMutex);
        // The current format begins as the default one, so a first call with that same format
        // builds no chain and mixedAudioSamplesLocked() returns null.
        if (!KVRAudioUtility::isAudioFormat(audioFormat, m_audioFormat)) {
            rebuildAudioChainLocked(audioFormat);
            audioChanged = true;
        }
    }

    // Runs with both mutexes released, since the data source may query this renderer while
    // resetting its projects. By then the new mode, frames and audio chain are in place.
    if (formatChanged || audioChanged) {
        if (const std::shared_ptr<KVRCGRendererDataSource> source = dataSource())
            source->resetProjectsForNewOutputSettings();
    }
}

// Replaces the engine, ring, silence buffer and preview setup for a new format. The caller must
// hold m_audioMutex, because nextAudioSamples() uses the same objects under it.
void KVRCGCompositionRenderer::rebuildAudioChainLocked(const platform::AudioStreamBasicDescription &audioFormat)
{
    // An existing preview object is kept and reused, but its queue was made for the old format and
    // must go before it is configured again.
    if (m_audioPreview) {
        m_audioPreview->stop();
        m_audioPreview->destroyAudioPreviewQueue();
    }
    m_audioFormat = audioFormat;

    if (shouldUseAudioPreview()) {
        if (!m_audioPreview) {
            if (const KVRCGRendererAudioPreview::Factory factory = KVRCGRendererAudioPreview::factory())
                m_audioPreview = factory();
        }
        if (m_audioPreview) {
            // Takes m_sourcesMutex while m_audioMutex is held, which fixes the lock order for the
            // whole class.
            const KVRDisplayMode::Ptr output = outputDisplayMode();
            const double frameRate = output ? output->frameRate() : 0.0;
            // Rounded up so that one buffer holds a whole video frame of sound: 25 frames per
            // second gives 1920 samples, and 30000/1001 gives 1601.6, hence 1602. The test keeps a
            // missing mode or a zero rate out of the division.
            if (frameRate > 0.0)
                m_audioPreview->setPreferedAudioSamplesPerAudioBuffer(int32_t(std::ceil(48000.0 / frameRate)));
            m_audioPreview->configureAudioPreviewWithAudioStreamBasicDescription(audioFormat);
        } else {
            static std::atomic<bool> told{false};
            // The exchange lets the message through once per process, however many renderers or
            // format changes get here.
            if (!told.exchange(true))
                KVRLogController::logMessage(
                    QStringLiteral("KVRCGCompositionRenderer: preview sound is unavailable (no preview sound "
                                   "is installed); frames are not played on the computer."),
                    1, false);
        }
    }

    // Zero bytes are silence for signed PCM. This is only a starting size;
    // mixedAudioSamplesLocked() enlarges the buffer when a request needs more.
    m_silenceAudioBuffer.assign(std::size_t(kSilenceSampleFrames) * audioFormat.bytesPerFrame, 0);

    auto engine = std::make_unique<KVRAudioEngine>();
    const std::shared_ptr<const platform::FormatDescription> description =
        platform::FormatDescription::createAudio(audioFormat);
    if (!description) {
        KVRConsole::log(QStringLiteral("Failed to create AudioFormatDescription."));
    } else {
        // The engine gets as many inputs as mixedAudioSamplesLocked() feeds on each call, so the
        // two loops must keep using the same count.
        const int32_t inputs = maxAudioInput();
        for (int32_t i = 0; i < inputs; ++i)
            engine->addInputWithFormatDescription(description, 1.0, 0);
    }
    // The old engine writes into the old ring: both go together, engine first.
    m_audioEngine = std::move(engine);
    // The capacity is in bytes and a whole number of sample frames: at 4 bytes per frame, as in
    // 16-bit stereo, it is 4 * kRingSampleFrames.
    m_circularAudioBuffer =
        std::make_unique<KVRCircularBuffer>(uint64_t(audioFormat.bytesPerFrame) * kRingSampleFrames);

    // The callback holds a plain pointer, so the ring must outlive the engine. It does not go
    // through circularAudioBuffer(), which would lock m_audioMutex while the mixing code already
    // holds it.
    KVRCircularBuffer *ring = m_circularAudioBuffer.get();
    m_audioEngine->setOutputCallback([ring](const uint8_t *bytes, uint32_t byteCount) {
        // The ring has room for one capacity at its write pointer.
        const uint64_t count = std::min<uint64_t>(byteCount, ring->bufferSize());
        std::memcpy(ring->getWritePointer(), bytes, count);
        ring->advanceWritePointer(count);
    });
    // Callback, format and volume are all set before the start, so the first mixed buffer already
    // has a destination and the right level.
    m_audioEngine->setOutputFormat(audioFormat);
    m_audioEngine->setOutputVolume(volume());
    if (!m_audioEngine->start())
        KVRLogController::logMessage(
            QStringLiteral("KVRCGCompositionRenderer: the audio engine did not start; mixed audio is silent."), 1,
            false);
}

// The pointer is borrowed: it is null until a chain has been built, and the next audio format
// change destroys the engine behind it. The mutex covers reading the pointer, not using it.
KVRAudioEngine *KVRCGCompositionRenderer::audioEngine() const
{
    std::lock_guard lock(m_audioMutex);
    return m_audioEngine.get();
}

KVRCircularBuffer *KVRCGCompositionRenderer::circularAudioBuffer() const
{
    std::lock_guard lock(m_audioMutex);
    return m_circularAudioBuffer.get();
}

std::size_t KVRCGCompositionRenderer::silenceAudioBufferSize() const
{
    std::lock_guard lock(m_audioMutex);
    return m_silenceAudioBuffer.size();
}

std::shared_ptr<KVRCGRendererAudioPreview> KVRCGCompositionRenderer::audioPreview() const
{
    std::lock_guard lock(m_audioMutex);
    return m_audioPreview;
}

// --- Time ----------------------------------------------------------------------------------------

void KVRCGCompositionRenderer::setIsPaused(bool paused)
{
    m_paused.store(paused);
    if (paused)
        pausePlayback();
    else
        resumePlayback();
}

namespace {

// Calls the operation on the data source's movie items, in drawing order. A null source, null
// entries and items of other kinds are passed over.
template <typename Operation>
void forEachMovieItem(const std::shared_ptr<KVRCGRendererDataSource> &source, Operation operation)
{
    if (!source)
        return;
    for (const std::shared_ptr<KVRCGItem> &item : source->itemsToDraw()) {
        if (const auto movie = std::dynamic_pointer_cast<KVRCGMovieItem>(item))
            operation(*movie);
    }
}

} // namespace

void KVRCGCompositionRenderer::pausePlayback()
{
    forEachMovieItem(dataSource(), [](KVRCGMovieItem &movie) { movie.pausePlayback(); });
}

void KVRCGCompositionRenderer::resumePlayback()
{
    forEachMovieItem(dataSource(), [](KVRCGMovieItem &movie) { movie.resumePlayback(); });
}

// Leaves the paused flag as it is, so the renderer's own clock goes on if it was running.
void KVRCGCompositionRenderer::stopPlayback()
{
    forEachMovieItem(dataSource(), [](KVRCGMovieItem &movie) { movie.stopPlayback(); });
}

// Advances the clock by the time elapsed since the last call rather than setting it. With current
// time 4.0 and time stamp 10.0, a call with 10.04 gives 4.04.
void KVRCGCompositionRenderer::updateCurrentTimeForTime(double seconds)
{
    if (!isPaused())
        setCurrentTime(currentTime() + (seconds - timeStamp()), false);
    // Stored while paused as well, so resuming does not jump by the length of the pause: if the
    // stamp reached 12.0 during the pause, a call with 12.04 adds just 0.04.
    m_timeStamp.store(seconds);
}

void KVRCGCompositionRenderer::setCurrentTime(double seconds, bool scrubInMovies)
{
    // Observers are told before and after even when the value is the same, and the projects are
    // updated in between, so they have the new time when didChange() is sent.
    willChange(kCurrentTimeKey);
    if (m_currentTime.load() != seconds)
        m_currentTime.store(seconds);
    if (const std::shared_ptr<KVRCGRendererDataSource> source = dataSource()) {
        // The projects are passed the time even if it did not change, so a repeated call can still
        // scrub their movies or reach a project that has just joined the list.
        for (const std::shared_ptr<KVRCGProjectInterface> &project : source->projectsToRender()) {
            if (project)
                project->updateCurrentTimeForTime(seconds, scrubInMovies);
        }
    }
    didChange(kCurrentTimeKey);
}

void KVRCGCompositionRenderer::gotoStart()
{
    // Pausing first keeps the next render pass from moving the clock off the start again.
    setIsPaused(true);
    setCurrentTime(0.0, true);
}

void KVRCGCompositionRenderer::showAllItems()
{
    setIsPaused(true);
    // A negative time is a marker: preparationTimeForItem() hands it to the items unchanged in
    // place of their project's time. Pausing keeps the clock from counting up from -1 to zero.
    setCurrentTime(-1.0, false);
}

void KVRCGCompositionRenderer::manualSetCurrentTime(double seconds)
{
    setCurrentTime(seconds, true);
}

void KVRCGCompositionRenderer::prepareGL()
{
    setCurrentTime(0.0, false);
}

QVariant KVRCGCompositionRenderer::valueForKey(const QString &key) const
{
    if (key == kCurrentTimeKey)
        return currentTime();
    return Observable::valueForKey(key);
}

bool KVRCGCompositionRenderer::setValueForKey(const QString &key, const QVariant &value)
{
    // The second spelling is accepted for writing only; valueForKey() sends it on to the base
    // class.
    if (key != kCurrentTimeKey && key != QStringLiteral("mnCurrentTime"))
        return Observable::setValueForKey(key, value);
    // A null value means the start of the composition, whereas a value that is not a number is
    // refused below and leaves the time alone.
    if (value.isNull()) {
        setCurrentTime(0.0, false);
        return true;
    }
    bool isNumber = false;
    const double seconds = value.toDouble(&isNumber);
    if (!isNumber)
        return false;
    setCurrentTime(seconds, false);
    return true;
}

QOpenGLContext *KVRCGCompositionRenderer::CGLContext() const
{
    return m_openGLContext->openGLContext();
}

// --- Render pass ------------------------------------------------------------------------------------

bool KVRCGCompositionRenderer::passMatches(const KVRGraphicContext &context) const
{
    // True when the pass is the one that drives this renderer: an output context if it renders on
    // output, a screen preview if it does not. Other passes redraw the current state without
    // moving time or taking sound.
    return isRenderingOnOutput() == !context.isScreenPreview();
}

void KVRCGCompositionRenderer::renderAtTime(double seconds, int32_t field, KVRGraphicContext &context)
{
    const bool matches = passMatches(context);
    // Movies learn the field and whether to fetch a new frame before rendering starts, because
    // preparing and drawing rely on both. A pass that does not match turns fetching off, so an
    // extra preview does not use up frames meant for the output.
    forEachMovieItem(dataSource(), [matches, field](KVRCGMovieItem &movie) {
        movie.setRequestNextFrame(matches);
        movie.setFieldToRender(field);
    });
    if (const std::shared_ptr<KVRQueuePlayer> player = mainSource())
        player->setFieldToRender(field);
    // Has to precede the rendering, which prepares items with the project times set by this
    // update.
    if (matches)
        updateCurrentTimeForTime(seconds);
    renderInGraphicContext(context);
}

// Items follow their own project's time, not the renderer's, and get 0 without a project. A
// negative renderer time overrides both, which is how showAllItems() reaches each item.
double KVRCGCompositionRenderer::preparationTimeForItem(const KVRCGItem &item) const
{
    const double time = currentTime();
    if (time < 0.0)
        return time;
    const std::shared_ptr<KVRCGProjectInterface> project = item.CGProject();
    return project ? project->currentTime() : 0.0;
}

void KVRCGCompositionRenderer::prepareItem(KVRCGItem &item, double time)
{
    // The context must be set first, since preparing may create textures or other GL objects in
    // it.
    item.setOpenGLContext(m_openGLContext);
    item.prepareForTime(time);
}

void KVRCGCompositionRenderer::renderItem(KVRCGItem &item, KVRGraphicContext &context)
{
    item.render(context);
}

// Tells whether the picture is nothing but the main queue player's. Items waiting to be prepared
// count against it too, even though they are not drawn yet.
bool KVRCGCompositionRenderer::drawsOnlyTheMainSource(const KVRGraphicContext &context) const
{
    if (const std::shared_ptr<KVRCGRendererDataSource> source = dataSource()) {
        if (!source->itemsToDraw().isEmpty() || !source->itemsToPrepare().isEmpty())
            return false;
    }
    const std::shared_ptr<KVRCGItem> main = queuePlayerItem();
    for (const std::shared_ptr<KVRCGItem> &item : backGroundItemsForContext(context) + foregroundItemsForContext(context)) {
        // Hidden and fully transparent items add nothing to the picture, so they do not count.
        if (!item || item == main || item->isHidden() || item->opacity() <= 0.0f)
            continue;
        if (const auto logo = std::dynamic_pointer_cast<KVRCGOverlayLogoItem>(item)) {
            // A logo item with nothing shown and nothing standing by is as good as absent; a
            // standby logo counts because it may appear.
            if (logo->shownLogoURL().isEmpty() && logo->standbyLogoURLs().isEmpty())
                continue;
        }
        return false;
    }
    return true;
}

// Tells whether renderFieldRowsAtTime() can be used, that is, whether the pass may draw just one
// field's rows at half height. Besides the main item, only the overlay logo is accepted; unlike
// drawsOnlyTheMainSource(), a fully transparent item still rules it out.
bool KVRCGCompositionRenderer::canRenderFieldRows(const KVRGraphicContext &context) const
{
    if (editionMode() || context.isScreenPreview() || !passMatches(context))
        return false;
    const QSizeF output = context.outputSize();
    // Both fields need the same whole number of rows: 1080 splits into 540 and 540, 1081 does not
    // split evenly, and 1080.5 passes the integer test but fails the comparison with its floor.
    if (output.height() < 2 || int(output.height()) % 2 != 0 || output.height() != std::floor(output.height()))
        return false;
    if (const std::shared_ptr<KVRCGRendererDataSource> source = dataSource()) {
        if (!source->itemsToDraw().isEmpty() || !source->itemsToPrepare().isEmpty())
            return false;
    }
    const std::shared_ptr<KVRCGItem> main = queuePlayerItem();
    const std::shared_ptr<KVRCGItem> logo = overlayLogoItem();
    for (const std::shared_ptr<KVRCGItem> &item : backGroundItemsForContext(context) + foregroundItemsForContext(context)) {
        if (!item || item->isHidden())
            continue;
        if (item != main && item != logo)
            return false;
        // A box of its own would need its rows mapped too.
        if (item->shouldApplyScissor())
            return false;
        if (item->polygonMode() != GL_FILL)
            return false;
    }
    return true;
}

// Draws the rows of one field into a target of half the height. The parity set here switches
// renderInGraphicContext() to the smaller viewport and the mapped scissor; the shifted projection
// lines the picture up with that field's rows.
void KVRCGCompositionRenderer::renderFieldRowsAtTime(double seconds, int32_t field, int parity,
                                                     KVRGraphicContext &context)
{
    float *projection = context.projectionMatrix();
    m_fieldRowsPass->parity = parity == 0 ? 0 : 1;
    m_fieldRowsPass->outputHeight = context.outputSize().height();
    // The projection followed by a move of clip-space y by shift * w
    // (column-major: row 1 gains shift times row 3 in every column).
    const double shift = m_fieldRowsPass->clipShift();
    // Works on a copy so that the caller's matrix keeps its values. The original pointer is saved
    // above and put back after the pass.
    std::copy(projection, projection + 16, m_fieldRowsProjection.begin());
    // Elements 1, 5, 9 and 13 gain shift times elements 3, 7, 11 and 15. In an orthographic
    // projection the latter are 0, 0, 0 and 1, so only element 13, the vertical offset, changes.
    for (int column = 0; column < 4; ++column)
        m_fieldRowsProjection[std::size_t(column * 4 + 1)] += float(shift * double(projection[column * 4 + 3]));
    context.setProjectionMatrix(m_fieldRowsProjection.data());
    renderAtTime(seconds, field, context);
    context.setProjectionMatrix(projection);
    // A parity of -1 marks a full-frame pass. Left at 0 or 1, it would make the next ordinary pass
    // draw at half height.
    m_fieldRowsPass->parity = -1;
}

// Draws one complete picture, returning false without drawing if the context has no GL functions.
// It does not move the clock itself, so it can be called again to redraw the current time.
bool KVRCGCompositionRenderer::renderInGraphicContext(KVRGraphicContext &context)
{
    // Recursive: the mixer holds it already.
    std::lock_guard hold(*m_openGLContext);
    QOpenGLFunctions_3_3_Core *gl = m_openGLContext->functions();
    if (!gl)
        return false;

    const std::shared_ptr<KVRCGRendererDataSource> source = dataSource();
    QList<std::shared_ptr<KVRCGItem>> drawList = backGroundItemsForContext(context);
    QList<std::shared_ptr<KVRCGItem>> selectedItems;
    if (source) {
        drawList += source->itemsToDraw();
        selectedItems = source->selectedItemsToDraw();
    }
    drawList += foregroundItemsForContext(context);
    // Preparation covers more than is drawn: hidden items are included, and so are those the data
    // source wants ready for later.
    QList<std::shared_ptr<KVRCGItem>> prepareList = drawList;
    if (source)
        prepareList += source->itemsToPrepare();

    // Preparing is finished before the viewport, scissor and blending are set, so whatever an item
    // does to that state meanwhile cannot affect the drawing.
    for (const std::shared_ptr<KVRCGItem> &item : prepareList) {
        if (item)
            prepareItem(*item, preparationTimeForItem(*item));
    }

    // The scissor test also limits glClear, so it has to be off for the whole target to be
    // cleared.
    gl->glDisable(GL_SCISSOR_TEST);
    if (context.isScreenPreview()) {
        const QSizeF view = context.viewSize();
        gl->glViewport(0, 0, GLsizei(view.width()), GLsizei(view.height()));
        const QColor background = context.backgroundColor().toQColor();
        gl->glClearColor(GLfloat(background.redF()), GLfloat(background.greenF()), GLfloat(background.blueF()),
                         GLfloat(background.alphaF()));
    } else {
        const QSizeF output = context.outputSize();
        // With a field set, an output 1080 high is drawn as 540 rows.
        const int rows = m_fieldRowsPass->parity >= 0 ? int(output.height()) / 2 : int(output.height());
        gl->glViewport(0, 0, GLsizei(output.width()), GLsizei(rows));
        gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    }
    gl->glClear(GL_COLOR_BUFFER_BIT);

    gl->glEnable(GL_SCISSOR_TEST);
    QRectF scissor = context.scissorRect();
    if (const int parity = m_fieldRowsPass->parity; parity >= 0) {
        // The rows of the field among the output's: output row 2k + parity
        // is row k here.
        const double first = std::ceil((scissor.top() - parity) / 2.0);
        // The end is exclusive. For a box at row 101 with height 100 and parity 0, first is
        // ceil(50.5) = 51 and end is ceil(100.5) = 101: 50 rows, standing for output rows 102 to
        // 200. With parity 1 it is rows 50 to 99, for output rows 101 to 199.
        const double end = std::ceil((scissor.top() + scissor.height() - parity) / 2.0);
        scissor = QRectF(scissor.x(), first, scissor.width(), std::max(0.0, end - first));
    }
    gl->glScissor(GLint(scissor.x()), GLint(scissor.y()), GLsizei(scissor.width()), GLsizei(scissor.height()));
    // The items' textures are premultiplied: source alpha would apply the
    // alpha twice.
    gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    const std::shared_ptr<KVRSelectionItem> currentSelection = currentSelectionItem();
    const std::shared_ptr<KVRSelectionItem> draggingSelection = draggingSelectionItem();
    for (const std::shared_ptr<KVRCGItem> &item : drawList) {
        if (!item || item->isHidden())
            continue;
        // The selection rectangles are in the foreground list but are drawn after everything else,
        // without the scissor; drawing them here as well would show them twice.
        if (item == currentSelection || item == draggingSelection)
            continue;
        renderItem(*item, context);
    }
    // Selection marks may reach past the picture's edge and should stay visible there.
    gl->glDisable(GL_SCISSOR_TEST);

    if (context.shouldRenderSelections()) {
        for (const std::shared_ptr<KVRCGItem> &item : selectedItems) {
            if (item && !item->isHidden())
                item->renderSelection(context);
        }
        if (currentSelection) {
            // The rectangle takes the item's own color only when exactly one item is selected;
            // with none or several it falls back to the default.
            currentSelection->setStrokeColor(selectedItems.size() == 1 && selectedItems.first()
                                                 ? selectedItems.first()->selectionColor()
                                                 : KVRCGItem::defaultSelectionStrokeColor());
            currentSelection->render(context);
        }
        if (draggingSelection)
            draggingSelection->render(context);
    }

    m_renderingCount.fetch_add(1);
    // Comes before the context cleanup, while the result of this pass and the state it needs are
    // still there.
    renderPreview();
    m_openGLContext->cleanup();
    return true;
}

void KVRCGCompositionRenderer::renderSomethingInGraphicContext(KVRGraphicContext &) {}

// --- Frame audio and captions ---------------------------------------------------------------------

const uint8_t *KVRCGCompositionRenderer::nextAudioSamples(uint64_t count, uint64_t *outSizeInBytes,
                                                          const KVRGraphicContext &context)
{
    // Cleared up front so that the early returns below report zero bytes along with their null
    // pointer.
    if (outSizeInBytes)
        *outSizeInBytes = 0;
    // Reading samples uses them up, so a pass that does not drive this renderer gets none and the
    // output's sound stays in step.
    if (!passMatches(context))
        return nullptr;
    // Without mixing, the main queue player's samples are returned directly, bypassing the engine,
    // the ring and the preview sound.
    if (!shouldMixAudio()) {
        const std::shared_ptr<KVRQueuePlayer> player = mainSource();
        return player ? player->nextAudioSamples(count, outSizeInBytes) : nullptr;
    }
    // The result points into the ring or the silence buffer, and the lock ends on return. The
    // caller has to use the bytes before the next request or format change.
    std::lock_guard lock(m_audioMutex);
    return mixedAudioSamplesLocked(count, outSizeInBytes);
}

// Feeds one block to each engine input, then takes the mixed block out of the ring that the
// engine's output callback fills. The caller must hold m_audioMutex.
const uint8_t *KVRCGCompositionRenderer::mixedAudioSamplesLocked(uint64_t count, uint64_t *outSizeInBytes)
{
    const uint64_t bytesPerFrame = m_audioFormat.bytesPerFrame;
    // An output whose audio format is the default one never gets a chain.
    if (!m_audioEngine || !m_circularAudioBuffer || bytesPerFrame == 0 || count == 0)
        return nullptr;
    // A request for 1920 frames at 4 bytes per frame needs 7680 bytes; growing the buffer here
    // lets any input be replaced by that much silence.
    const uint64_t silenceBytes = count * bytesPerFrame;
    if (m_silenceAudioBuffer.size() < silenceBytes)
        m_silenceAudioBuffer.resize(silenceBytes, 0);

    const std::shared_ptr<KVRCGRendererDataSource> source = dataSource();
    const QList<std::shared_ptr<KVRCGItem>> items = source ? source->itemsToDraw() : QList<std::shared_ptr<KVRCGItem>>();
    // Shared by all inputs, so each one takes up the search where the last left off and no movie
    // is fed twice. Once the movies run out the remaining inputs get silence; movies beyond the
    // last input are not read.
    qsizetype next = 0;
    uint64_t lastSize = 0;
    const int32_t inputs = maxAudioInput();
    for (int32_t input = 0; input < inputs; ++input) {
        const uint8_t *bytes = nullptr;
        uint64_t size = 0;
        while (next < items.size()) {
            const auto movie = std::dynamic_pointer_cast<KVRCGMovieItem>(items.at(next++));
            if (!movie)
                continue;
            if (const std::shared_ptr<KVRQueuePlayer> player = movie->queuePlayer())
                bytes = player->nextAudioSamples(count, &size);
            // A movie without a queue player still occupies its input, which then gets silence.
            break;
        }
        // Less than one sample frame cannot be mixed. The input is fed silence rather than
        // skipped, so that the engine receives a block on each of its inputs.
        if (!bytes || size < bytesPerFrame) {
            bytes = m_silenceAudioBuffer.data();
            size = silenceBytes;
        }
        // Never more frames than the buffer holds.
        const uint64_t frames = std::min(count, size / bytesPerFrame);
        // Takes sample frames, not bytes. A size of 7682 bytes at 4 per frame counts as 1920
        // frames, the odd bytes being dropped, and a player's surplus is cut to the requested
        // count.
        m_audioEngine->processAudioBuffer(bytes, uint32_t(frames), std::size_t(input));
        lastSize = frames * bytesPerFrame;
    }

    const uint8_t *result = nullptr;
    // The block is taken whole or not at all; a shorter remainder stays in the ring for a later
    // call. The pointer is fetched before advancing, since afterwards it would point at the next
    // block.
    if (m_circularAudioBuffer->availableBytesForReading() >= lastSize) {
        result = m_circularAudioBuffer->getReadPointer();
        m_circularAudioBuffer->advanceReadPointer(lastSize);
    } else {
        // The engine mixed less than a frame: silence rather than bytes
        // that were never mixed.
        result = m_silenceAudioBuffer.data();
        lastSize = std::min<uint64_t>(lastSize, m_silenceAudioBuffer.size());
    }
    // The preview plays exactly the bytes returned to the caller, including any silence put in for
    // a missing mix.
    if (m_audioPreview)
        m_audioPreview->addPointer(result, lastSize);
    if (outSizeInBytes)
        *outSizeInBytes = lastSize;
    return result;
}

// A caption project named by the data source has priority over the main source. If that project
// has no caption item, or the item no player, the result is null rather than the main source's
// captions, which are used only when there is no such project.
std::shared_ptr<platform::SampleBuffer> KVRCGCompositionRenderer::nextClosedCaptionSampleBuffer()
{
    if (const std::shared_ptr<KVRCGRendererDataSource> source = dataSource()) {
        if (const std::shared_ptr<KVRCGProjectInterface> project = source->closedCaptionProject()) {
            const std::shared_ptr<KVRCGMovieItem> item = project->closedCaptionItem();
            const std::shared_ptr<KVRQueuePlayer> player = item ? item->queuePlayer() : nullptr;
            return player ? player->nextClosedCaptionSampleBuffer() : nullptr;
        }
    }
    const std::shared_ptr<KVRQueuePlayer> player = mainSource();
    return player ? player->nextClosedCaptionSampleBuffer() : nullptr;
}
