// KVRCGMovieItem: creation, the file, media information and validity,
// timing, playback and project control, the data source, the still frame
// and geometry. The stored forms are in KVRCGMovieItemPersistence.cpp.

#include "KVRIOLib/graphics/KVRCGMovieItem.h"

#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/Utilities/KVRTimeCodeUtility.h"
#include "KVRIOLib/decoding/CodecTypeDescription.h"
#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGMediaJobProvider.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cmath>

// Both switches apply to every movie item in the process. By default a still frame is loaded after
// the media information, and a new file is not positioned at the project's current time.
std::atomic<bool> KVRCGMovieItem::s_shouldLoadThumbnail{true};
std::atomic<bool> KVRCGMovieItem::s_shouldDequeueFirstFrame{false};

namespace {

namespace Keys = KVRItemDictionary;

// The content modification date at the file system's full resolution;
// nothing for a file that cannot be examined.
std::optional<int64_t> modificationDateOf(const QUrl &url)
{
    // Only a local file has a date here. In setFileURL two missing dates compare equal, so such
    // URLs are told apart by the URL alone.
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return std::nullopt;
    struct stat status {};
    if (::stat(QFile::encodeName(url.toLocalFile()).constData(), &status) != 0)
        return std::nullopt;
    // One number of nanoseconds: 2 s and 5 ns give 2000000005. The seconds are widened to 64 bits
    // before the multiplication, which would overflow 32 bits after two seconds.
    return int64_t(status.st_mtim.tv_sec) * 1000000000 + int64_t(status.st_mtim.tv_nsec);
}

// Decides by the stored type, not by whether the value could be converted: a bool passes, while
// the text "5" does not and leaves nextItemDictionary with its default read-ahead of 3.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

} // namespace

// --- Creation -----------------------------------------------------------------------------

KVRCGMovieItem::KVRCGMovieItem(ConstructionKey key) : KVRCGQueuePlayerItem(key)
{
}

KVRCGMovieItem::~KVRCGMovieItem()
{
    // The observer holds a plain reference to this item, so it has to leave the project's list
    // before the members go.
    stopObservingProject();
    std::shared_ptr<KVROpenGLTexture> texture;
    {
        std::lock_guard lock(m_clippingLock);
        texture = std::move(m_movieClippingTexture);
    }
    // A GL texture can only be deleted with its context current, so it is handed to the context's
    // deletion list. An ID of 0 means no GL texture was ever generated and there is nothing to
    // delete.
    if (texture && texture->ID() != 0) {
        if (const std::shared_ptr<KVROpenGLContext> context = openGLContext())
            context->addTextureToDelete(texture);
    }
}

void KVRCGMovieItem::init()
{
    KVRCGQueuePlayerItem::init();
    auto player = std::make_shared<KVRQueuePlayer>(QStringLiteral("MovieItem"));
    player->setPreventFromNilCurrentItem(true);
    // shared_from_this needs an owning shared_ptr, which does not exist yet while the constructor
    // runs; this is why the player gets its delegate and data source here.
    const std::shared_ptr<KVRCGMovieItem> self = sharedMovieItem();
    player->setDelegate(std::static_pointer_cast<KVRQueuePlayerDelegate>(self));
    player->setDataSource(std::static_pointer_cast<KVRQueuePlayerDataSource>(self));
    setQueuePlayer(player);
    setKeepAspectRatio(true);
    setAllowTorvexaResize(false);
    setStayForever(false);
    // Besides the status this sets the selection colour, shader, primitive type and error texts,
    // so a new item starts with a consistent set of them.
    setValidityStatus(NotYetValidated);
}

std::shared_ptr<KVRCGMovieItem> KVRCGMovieItem::sharedMovieItem()
{
    return std::static_pointer_cast<KVRCGMovieItem>(shared_from_this());
}

std::shared_ptr<KVRCGMovieItem> KVRCGMovieItem::createWithURL(const QUrl &url)
{
    std::shared_ptr<KVRCGMovieItem> item = createWithFrame<KVRCGMovieItem>(QRectF(0.0, 0.0, 150.0, 150.0));
    // completeBaseName drops only the last suffix: "clip.v2.mov" becomes "clip.v2".
    item->setDisplayName(QFileInfo(url.toLocalFile()).completeBaseName());
    {
        // The fields are written directly, so no change is announced and no media information is
        // loaded. A later setFileURL with the same unchanged file returns early; loading has to be
        // asked for with loadMediaInfoWithCompletionHandler.
        std::lock_guard lock(item->m_fileLock);
        item->m_originalFileURL = url;
        item->m_fileURL = url;
        item->m_fileModificationDate = modificationDateOf(url);
        item->m_assetUniqueID = GenerateUniqueID::hashStringForFileAtURL(url).value_or(QString());
    }
    return item;
}

QStringList KVRCGMovieItem::acceptedTypes()
{
    return {QStringLiteral("video/*"), QStringLiteral("video/quicktime"), QStringLiteral("video/mpeg"),
            QStringLiteral("video/mp4")};
}

bool KVRCGMovieItem::shouldLoadThumbnail() { return s_shouldLoadThumbnail.load(); }
void KVRCGMovieItem::setShouldLoadThumbnail(bool load) { s_shouldLoadThumbnail.store(load); }
bool KVRCGMovieItem::shouldDequeueFirstFrame() { return s_shouldDequeueFirstFrame.load(); }
void KVRCGMovieItem::setShouldDequeueFirstFrame(bool dequeue) { s_shouldDequeueFirstFrame.store(dequeue); }

QString KVRCGMovieItem::stringFromValidationStatus(uint64_t status)
{
    switch (status) {
    case NotYetValidated:
        return QStringLiteral("The Movie Info is not yet validated");
    case Valid:
        return QStringLiteral("The Movie is Valid");
    case DifferentFrameRate:
        return QStringLiteral("The Movie uses a different fps than the project");
    case Offline:
        return QStringLiteral("The Movie file can not be found (offline)");
    case UnsupportedFormat:
        return QStringLiteral("The Movie is in an unsupported format");
    default:
        return QStringLiteral("");
    }
}

QString KVRCGMovieItem::imageNameFromValidationStatus(uint64_t status)
{
    switch (status) {
    case Valid:
    case DifferentFrameRate:
        return QStringLiteral("Valid");
    case Offline:
    case UnsupportedFormat:
        return QStringLiteral("ErrorBlack12x12");
    default:
        return QStringLiteral("");
    }
}

QImage KVRCGMovieItem::imageFromValidationStatus(uint64_t status)
{
    const QString name = imageNameFromValidationStatus(status);
    // A status without an icon, such as NotYetValidated, gives a null image instead of a lookup of
    // the bare resource folder.
    if (name.isEmpty())
        return {};
    return QImage(QStringLiteral(":/images/") + name);
}

// setValidityStatus uses this colour for the selection, and for an offline or unsupported movie
// also as the colour of the outline drawn in its place. A status outside the known ones gets the
// same green as Valid.
Color KVRCGMovieItem::selectionColorFromValidationStatus(uint64_t status)
{
    switch (status) {
    case NotYetValidated:
        return Color::calibratedRGB(105.0 / 255.0, 105.0 / 255.0, 105.0 / 255.0, 1.0);
    case DifferentFrameRate:
        return Color::calibratedRGB(253.0 / 255.0, 184.0 / 255.0, 0.000584, 1.0);
    case Offline:
    case UnsupportedFormat:
        return Color::calibratedRGB(1.0, 0.0, 0.0, 1.0);
    case Valid:
    default:
        return Color::calibratedRGB(49.0 / 255.0, 205.0 / 255.0, 48.0 / 255.0, 1.0);
    }
}

QImage KVRCGMovieItem::iconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("MovieItemOffState"));
}

QImage KVRCGMovieItem::selectedIconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("MovieItemOnState"));
}

// --- The file ---------------------------------------------------------------------------------

void KVRCGMovieItem::setURL(const QUrl &url)
{
    setOriginalFileURL(url);
    setFileURL(url);
}

void KVRCGMovieItem::setFileURL(const QUrl &url)
{
    if (url.isEmpty())
        return;
    // The date is part of the file's identity: the same path with changed contents counts as a new
    // file and is loaded again, while an unchanged pair returns below without any notification.
    const std::optional<int64_t> date = modificationDateOf(url);
    {
        std::lock_guard lock(m_fileLock);
        if (url == m_fileURL && date == m_fileModificationDate)
            return;
    }
    // The notifications are sent without m_fileLock held, since an observer that calls fileURL()
    // takes that lock itself.
    willChange(kFileURLKey);
    {
        std::lock_guard lock(m_fileLock);
        m_fileURL = url;
        m_fileModificationDate = date;
    }
    // The previous file's one clip may have disarmed the data source; without this the player
    // would get nothing for the new file.
    m_shouldReturnNextItem.store(true);
    setAssetUniqueID(GenerateUniqueID::hashStringForFileAtURL(url).value_or(QString()));
    didChange(kFileURLKey);

    // The completion holds the item weakly, so a pending load does not keep a removed item alive;
    // it then does nothing.
    std::weak_ptr<KVRCGMovieItem> weakSelf = sharedMovieItem();
    loadMediaInfoWithCompletionHandler([weakSelf](const QVariantMap &) {
        const std::shared_ptr<KVRCGMovieItem> self = weakSelf.lock();
        if (!self)
            return;
        const std::shared_ptr<KVRCGProjectInterface> project = self->CGProject();
        if (shouldDequeueFirstFrame()) {
            const double now = project ? project->currentTime() : 0.0;
            // The clip starts where the project stands: at project time 12 s an item beginning at
            // 10 s starts 2 s into its movie. Before the item's begin the difference is negative
            // and becomes 0.
            self->m_itemStartPosition.store(std::max(0.0, now - self->beginTime()));
        }
        if (self->m_shouldAutoStart.load()) {
            // prepare comes first so that the player has been asked for its clip before playback
            // resumes. Both pass readyToUseQueuePlayer only because the loader clears
            // m_loadingFileInfo before it calls this handler.
            self->prepare();
            if (project && project->playbackStatus() == 2)
                self->resumePlayback();
        }
    });
}

QUrl KVRCGMovieItem::fileURL() const
{
    std::lock_guard lock(m_fileLock);
    return m_fileURL;
}

QUrl KVRCGMovieItem::originalFileURL() const
{
    std::lock_guard lock(m_fileLock);
    return m_originalFileURL;
}

void KVRCGMovieItem::setOriginalFileURL(const QUrl &url)
{
    willChange(kOriginalFileURLKey);
    {
        std::lock_guard lock(m_fileLock);
        m_originalFileURL = url;
    }
    didChange(kOriginalFileURLKey);
}

void KVRCGMovieItem::setMoviePath(const QString &path)
{
    setURL(QUrl::fromLocalFile(path));
}

QString KVRCGMovieItem::moviePath() const
{
    const QUrl url = fileURL();
    if (url.isEmpty())
        return QStringLiteral("");
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

QString KVRCGMovieItem::assetWrapperID() const
{
    std::lock_guard lock(m_fileLock);
    return m_assetWrapperID;
}

void KVRCGMovieItem::setAssetWrapperID(const QString &assetWrapperID)
{
    // A null QString leaves the stored ID alone; an empty but non-null one clears it.
    if (assetWrapperID.isNull())
        return;
    std::lock_guard lock(m_fileLock);
    if (assetWrapperID == m_assetWrapperID)
        return;
    m_assetWrapperID = assetWrapperID;
}

QString KVRCGMovieItem::assetUniqueID() const
{
    std::lock_guard lock(m_fileLock);
    return m_assetUniqueID;
}

void KVRCGMovieItem::setAssetUniqueID(const QString &assetUniqueID)
{
    std::lock_guard lock(m_fileLock);
    if (assetUniqueID != m_assetUniqueID)
        m_assetUniqueID = assetUniqueID;
}

// --- Media information and validity -------------------------------------------------------------

void KVRCGMovieItem::loadMediaInfoWithCompletionHandler(std::function<void(const QVariantMap &)> handler)
{
    // Test and set are one atomic step, so two threads cannot both start a load. A call that
    // arrives while one is running returns at once and its handler is not called.
    if (m_loadingFileInfo.exchange(true))
        return;
    const std::shared_ptr<KVRCGMediaJobProvider> provider = KVRCGMediaJobProvider::sharedProvider();
    if (!provider) {
        // Nobody could ever answer: do not leave the item waiting for ever.
        KVRConsole::log(QStringLiteral("No media job provider for MovieItem '%1'").arg(displayName()));
        // Clearing the flag lets a later call try again once a provider is installed. The handler
        // is not called on this path.
        m_loadingFileInfo.store(false);
        return;
    }
    std::weak_ptr<KVRCGMovieItem> weakSelf = sharedMovieItem();
    provider->loadInfoDictionaryForURL(fileURL(), [weakSelf, handler = std::move(handler)](const QVariantMap &info) {
        const std::shared_ptr<KVRCGMovieItem> self = weakSelf.lock();
        if (!self)
            return;
        // The change stays open until size, rate, timing and status are stored and the handler has
        // run, so an observer told by didChange sees them all updated.
        self->willChange(kMediaFileInfoKey);
        {
            std::lock_guard lock(self->m_fileLock);
            self->m_mediaFileInfo = info;
            self->m_hasMediaFileInfo = true;
        }
        // A failed load delivers an empty map. Missing keys then read as 0 or false: the size is 0
        // x 0, rate and duration are 0, the format text is "Unsupported Format" and isValid
        // answers false.
        const int width = info.value(Keys::itemMediaFileDisplayWidth).toInt();
        const int height = info.value(Keys::itemMediaFileDisplayHeight).toInt();
        {
            std::lock_guard lock(self->m_fileLock);
            self->m_naturalPixelSize = QSize(width, height);
        }
        self->setNaturalSize(QSizeF(width, height));
        const uint32_t codec = info.value(Keys::itemVideoCodec).toUInt();
        {
            std::lock_guard lock(self->m_fileLock);
            self->m_format = codec != 0 ? CodecTypeDescription::videoCodecTypeDescriptionWith(codec)
                                        : QStringLiteral("Unsupported Format");
        }
        self->m_framesPerSeconds.store(info.value(Keys::itemFrameRate).toDouble());
        // Stored before the drop-frame choice below, because isInterlaced reads it there, just as
        // framesPerSeconds reads the rate stored above.
        self->m_fieldDominance.store(
            KVRPlayerItem::fieldDominanceFromAVFieldOrder(info.value(Keys::itemFieldOrder).toInt(), nullptr));
        self->m_movieDuration.store(info.value(Keys::itemDuration).toDouble());
        // Reads the duration stored just above, so the order matters: called earlier it would fit
        // the transitions to the previous movie's length.
        self->updateItemTimingForMovieDuration();
        // The file's own time code flag wins. Without one, drop frame is assumed whenever the
        // rate, together with interlacing, allows it.
        if (info.contains(Keys::itemTimeCodeIsDropFrame)) {
            self->m_dropFrames.store(info.value(Keys::itemTimeCodeIsDropFrame).toBool());
        } else {
            const uint64_t rateType =
                KVRTimeCodeUtility::videoRateTypeWithDouble(self->framesPerSeconds(), self->isInterlaced());
            self->m_dropFrames.store(KVRTimeCodeUtility::dropFrameAvailableForRate(rateType));
        }
        // Has to follow the storing of the information: with a file present, the status depends on
        // the loaded flag, the validity flag and the frame rate in the map.
        self->updateValidityStatus();
        // A project never waits for a movie it cannot play.
        if (!self->isValid())
            self->setIsReadyForPlayback(true);
        // While the flag is set readyToUseQueuePlayer answers false, so a handler that prepares or
        // resumes would achieve nothing if this came after it.
        self->m_loadingFileInfo.store(false);
        if (handler)
            handler(info);
        self->didChange(kMediaFileInfoKey);
        // Comes last because the request uses the pixel size and the duration stored above.
        if (shouldLoadThumbnail())
            self->loadThumbnail();
    });
}

QVariantMap KVRCGMovieItem::mediaFileInfo() const
{
    std::lock_guard lock(m_fileLock);
    return m_mediaFileInfo;
}

bool KVRCGMovieItem::infoAvailable() const
{
    std::lock_guard lock(m_fileLock);
    return m_hasMediaFileInfo;
}

bool KVRCGMovieItem::isValid() const
{
    // Judged from the loaded information alone, not from validityStatus: when a loaded file
    // disappears the status turns to Offline while this answer stays as it was.
    std::lock_guard lock(m_fileLock);
    return m_hasMediaFileInfo && m_mediaFileInfo.value(Keys::itemIsValidMediaFile).toBool();
}

bool KVRCGMovieItem::isInterlaced() const
{
    const int32_t dominance = m_fieldDominance.load();
    return dominance == 1 || dominance == 2;
}

QString KVRCGMovieItem::format() const
{
    std::lock_guard lock(m_fileLock);
    return m_format;
}

void KVRCGMovieItem::updateValidityStatus()
{
    const QUrl url = fileURL();
    // A URL that is not local gives an empty path here and so ends up as Offline.
    const QFileInfo file(url.isLocalFile() ? url.toLocalFile() : QString());
    uint64_t status = NotYetValidated;
    // The tests run from the most basic to the most specific: a missing file is Offline even when
    // information was loaded earlier, and the rates are compared only for a movie known to be
    // playable.
    if (file.filePath().isEmpty() || !file.exists() || file.isDir()) {
        status = Offline;
    } else if (!infoAvailable()) {
        status = NotYetValidated;
    } else if (!isValid()) {
        status = UnsupportedFormat;
    } else {
        const double movieRate = mediaFileInfo().value(Keys::itemFrameRate).toDouble();
        const std::shared_ptr<KVRCGProjectInterface> project = CGProject();
        const KVRDisplayMode::Ptr mode = project ? project->displayMode() : nullptr;
        // Without a project or a display mode the rate is 0, so a playable movie reads
        // DifferentFrameRate until setCGProject or the display mode observer updates the status.
        const double projectRate = mode ? mode->frameRate() : 0.0;
        // The tolerance absorbs rounding of fractional rates but keeps neighbouring ones apart:
        // 29.97 against 30000/1001 is Valid, 29.97 against 30 is off by 0.03 and gives
        // DifferentFrameRate.
        status = std::fabs(movieRate - projectRate) < 0.01 ? Valid : DifferentFrameRate;
    }
    setValidityStatus(status);
}

void KVRCGMovieItem::setValidityStatus(uint64_t status)
{
    static const QString key = QStringLiteral("validityStatus");
    willChange(key);
    m_validityStatus.store(status);
    const Color selection = selectionColorFromValidationStatus(status);
    setSelectionColor(selection);
    // Both texts start empty, so a status without an error or a warning also removes what an
    // earlier status left behind.
    QString error;
    QString warning;
    if (status == Offline || status == UnsupportedFormat) {
        // An unplayable movie is drawn as a coloured outline of its shape. Shader and primitive
        // type belong together: the other branch restores the textured, filled form, and changing
        // only one of them would mix the two.
        setColor(selection);
        setShaderID(KVRShaderColor);
        setPrimitiveType(GL_LINE_LOOP);
        error = stringFromValidationStatus(status);
    } else {
        setShaderID(KVRShaderTexture);
        setPrimitiveType(GL_TRIANGLE_FAN);
        if (status == DifferentFrameRate)
            warning = stringFromValidationStatus(status);
    }
    {
        std::lock_guard lock(m_fileLock);
        // Stored directly instead of through setErrorDescription, which would take m_fileLock
        // again while it is held here.
        m_errorDescription = error;
        m_warningDescription = warning;
    }
    setShouldRender(true);
    didChange(key);
}

QString KVRCGMovieItem::errorDescription() const
{
    std::lock_guard lock(m_fileLock);
    return m_errorDescription;
}

void KVRCGMovieItem::setErrorDescription(const QString &text)
{
    static const QString key = QStringLiteral("errorDescription");
    willChange(key);
    {
        std::lock_guard lock(m_fileLock);
        m_errorDescription = text;
    }
    didChange(key);
}

QString KVRCGMovieItem::warningDescription() const
{
    std::lock_guard lock(m_fileLock);
    return m_warningDescription;
}

void KVRCGMovieItem::updateItemTimingForMovieDuration()
{
    // An item that stays forever or loops is not bound to the length of its clip, so its
    // transitions and hold are left as they are.
    if (stayForever() || loop())
        return;
    const double duration = movieDuration();
    const std::shared_ptr<KVRBasicAnimation> in = inAnimation();
    const std::shared_ptr<KVRBasicAnimation> out = outAnimation();
    const double inDuration = in ? in->duration() : 0.0;
    const double outDuration = out ? out->duration() : 0.0;
    // Transitions longer than the movie are cut to half of it each: with 3 s in and 2 s out, a 4 s
    // movie gets 2 s and 2 s and no hold. A 10 s movie keeps both and holds for 5 s. A lone 6 s in
    // transition on the 4 s movie becomes 2 s, leaving 2 s of hold.
    if (inDuration + outDuration > duration) {
        if (in)
            in->setDuration(duration * 0.5);
        if (out)
            out->setDuration(duration * 0.5);
    }
    // The durations are read again because they may just have been halved; with the earlier values
    // the hold could come out negative.
    const double used = (in ? in->duration() : 0.0) + (out ? out->duration() : 0.0);
    setHoldDuration(duration - used);
}

// --- Playback ----------------------------------------------------------------------------------

bool KVRCGMovieItem::readyToUseQueuePlayer() const
{
    // All four are needed to build a clip: a file, its information no longer loading, a GL
    // context, and a project for the display mode and audio format.
    return !fileURL().isEmpty() && !m_loadingFileInfo.load() && openGLContext() && CGProject();
}

void KVRCGMovieItem::prepare()
{
    if (!readyToUseQueuePlayer()) {
        // The request is remembered, not lost: setOpenGLContext picks it up and calls prepare
        // again.
        m_prepareDelayed.store(true);
        return;
    }
    if (const std::shared_ptr<KVRQueuePlayer> player = queuePlayer())
        player->prepare();
    // An invalid movie gets no clip from nextItemForQueuePlayer, so readiness is declared here
    // instead of being awaited from the player.
    if (!isValid())
        setIsReadyForPlayback(true);
}

void KVRCGMovieItem::startPlayback()
{
    if (!readyToUseQueuePlayer())
        return;
    if (const std::shared_ptr<KVRQueuePlayer> player = queuePlayer())
        player->startPlayback();
}

void KVRCGMovieItem::resumePlayback()
{
    if (!readyToUseQueuePlayer())
        return;
    // A movie that has not reached readiness yet needs the player's full start; play alone is for
    // one that is already prepared.
    if (!isReadyForPlayback()) {
        startPlayback();
        return;
    }
    if (const std::shared_ptr<KVRQueuePlayer> player = queuePlayer())
        player->play();
}

void KVRCGMovieItem::pausePlayback()
{
    if (!readyToUseQueuePlayer())
        return;
    if (const std::shared_ptr<KVRQueuePlayer> player = queuePlayer())
        player->pause();
}

void KVRCGMovieItem::stop()
{
    stopPlayback();
}

void KVRCGMovieItem::stopPlayback()
{
    // Stopping does not ask for readyToUseQueuePlayer, because setCGProject calls it when the item
    // has just lost its project, and the player has to stop then too.
    if (const std::shared_ptr<KVRQueuePlayer> player = queuePlayer())
        player->stopPlayback();
    // Arms the data source again so that the next prepare gets a clip; a movie that does not loop
    // has used up its one clip by playing.
    m_shouldReturnNextItem.store(true);
    setIsReadyForPlayback(false);
}

void KVRCGMovieItem::reset()
{
    if (!readyToUseQueuePlayer())
        return;
    const std::shared_ptr<KVRQueuePlayer> player = queuePlayer();
    if (!player || player->requestedPlaybackStatus() == 0)
        return;
    if (shouldDequeueFirstFrame())
        m_itemStartPosition.store(0.0);
    updateValidityStatus();
    // Arming has to come before the forced switch, or a movie that has already handed out its only
    // clip would answer the player with null.
    m_shouldReturnNextItem.store(true);
    player->forceSwitchToNextItem();
}

void KVRCGMovieItem::scrubToProjectTime(double projectTime)
{
    if (!readyToUseQueuePlayer())
        return;
    const double duration = movieDuration();
    // Also keeps fmod below from dividing by zero, which would give NaN.
    if (duration <= 0.0)
        return;
    // For an item beginning at 10 s with a 3 s movie, project time 17 s gives 7 s locally: a
    // looping movie wraps it to 1 s, any other clamps it to the end at 3 s. A time before the
    // begin is negative, stays so through fmod, and is clamped to 0.
    double local = projectTime - beginTime();
    if (loop())
        local = std::fmod(local, duration);
    local = std::clamp(local, 0.0, duration);
    if (const std::shared_ptr<KVRQueuePlayer> player = queuePlayer())
        player->setCurrentItemTime(local, true);
}

void KVRCGMovieItem::projectChangedFromStatus(int32_t oldStatus, int32_t newStatus)
{
    switch (newStatus) {
    case 0:
        // The order matters: stopPlayback clears the readiness and arms the data source, and
        // prepare then fetches the clip for the next start. Reversed, the stop would undo the
        // preparation.
        stopPlayback();
        prepare();
        break;
    case 3:
        pausePlayback();
        break;
    case 2:
        resumePlayback();
        break;
    default:
        break;
    }
    // The base class hears of every change, including the statuses that have no case above.
    KVRCGQueuePlayerItem::projectChangedFromStatus(oldStatus, newStatus);
}

void KVRCGMovieItem::setFieldToRender(int32_t field)
{
    if (const std::shared_ptr<KVRQueuePlayer> player = queuePlayer())
        player->setFieldToRender(field);
}

void KVRCGMovieItem::setLoop(bool loop)
{
    if (loop) {
        // A movie that did not loop may already have handed out its one clip, which disarms the
        // data source; looping needs it armed again.
        m_shouldReturnNextItem.store(true);
        if (const std::shared_ptr<KVRCGProjectInterface> project = CGProject())
            scrubToProjectTime(project->currentTime());
    }
    setAtomicAndNotify(kLoopKey, m_loop, loop);
}

void KVRCGMovieItem::setExplicitInvertFieldOrder(bool invert)
{
    // The flag is stored before the existing items are changed: clips created from now on take it
    // from nextItemDictionary, those already queued get it below.
    setAtomicAndNotify(kExplicitInvertFieldOrderKey, m_explicitInvertFieldOrder, invert);
    const std::shared_ptr<KVRQueuePlayer> player = queuePlayer();
    if (!player)
        return;
    // The items read the flag on the player's queue: it is set there.
    const QList<KVRQueuePlayer::ItemPtr> items = player->itemsArray();
    auto apply = [items, invert] {
        for (const auto &item : items)
            item->setExplicitFieldInversion(invert);
    };
    // A sync onto the queue the caller is already running on would wait for itself for ever, so in
    // that case the work is done directly. Either way the items have the flag when the method
    // returns.
    if (player->queuePlayerDispatchQueue()->isCurrent())
        apply();
    else
        player->queuePlayerDispatchQueue()->sync(apply);
}

void KVRCGMovieItem::setShouldPremultiplyByAlpha(bool premultiply)
{
    setAtomicAndNotify(kShouldPremultiplyByAlphaKey, m_shouldPremultiplyByAlpha, premultiply);
    // GL_SRC_ALPHA scales the incoming colour by its alpha while blending, which suits pictures
    // whose colour is not yet multiplied; GL_ONE takes the colour as it is.
    setSFactorRGB(premultiply ? GL_SRC_ALPHA : GL_ONE);
}

void KVRCGMovieItem::setOpenGLContext(std::shared_ptr<KVROpenGLContext> context)
{
    KVRCGQueuePlayerItem::setOpenGLContext(std::move(context));
    // The flag is cleared before the retry. When something else is still lacking, such as the
    // project or the media information, prepare sets it again and the next context call tries once
    // more.
    if (m_prepareDelayed.exchange(false))
        prepare();
}

void KVRCGMovieItem::stopObservingProject()
{
    if (!m_displayModeObserver)
        return;
    // The project is held weakly: one that has gone has no list left to leave. For a living one
    // the removal has to come before the reset below, as it needs the observer object.
    if (const std::shared_ptr<KVRCGProjectInterface> old = m_observedProject.lock())
        old->removeDisplayModeObserver(*m_displayModeObserver);
    m_displayModeObserver.reset();
    m_observedProject.reset();
}

void KVRCGMovieItem::setCGProject(const std::weak_ptr<KVRCGProjectInterface> &project)
{
    // The old project is left first because there is room for one observer only; replacing it
    // while registered would leave the old project with a destroyed one.
    stopObservingProject();
    KVRCGQueuePlayerItem::setCGProject(project);
    const std::shared_ptr<KVRCGProjectInterface> current = project.lock();
    if (!current) {
        // Without a project the clip has no display mode or audio format to follow, so playback
        // ends here and no observer is created.
        stopPlayback();
        return;
    }
    m_displayModeObserver = std::make_unique<DisplayModeObserver>(*this);
    // Remembered apart from CGProject(), which already answers the new project when the observer
    // has to be removed from the old one.
    m_observedProject = current;
    current->addDisplayModeObserver(*m_displayModeObserver);
    // The observation's initial value: the status for this project at once.
    updateValidityStatus();
}

void KVRCGMovieItem::DisplayModeObserver::observeValue(const QString &, platform::Observable &,
                                                       const platform::ObservedChange &, const void *)
{
    // A new display mode can carry another rate, which moves a playable movie between Valid and
    // DifferentFrameRate without its file being loaded again.
    m_item.updateValidityStatus();
}

// --- Data source ---------------------------------------------------------------------------------

std::shared_ptr<KVRPlayerItem> KVRCGMovieItem::nextItemForQueuePlayer(KVRQueuePlayer *, bool)
{
    if (!isValid() || !m_shouldReturnNextItem.load())
        return nullptr;
    // A movie that does not loop hands out one clip per arming.
    if (!loop() && !isLiveItem())
        m_shouldReturnNextItem.store(false);
    const std::shared_ptr<KVRCGProjectInterface> project = CGProject();
    const platform::AudioStreamBasicDescription audioFormat =
        project ? project->rendererAudioFormat() : platform::AudioStreamBasicDescription{};
    const KVRDisplayMode::Ptr mode = project ? project->displayModeForMovies() : nullptr;
    // The call is virtual: a live item adds its source to the dictionary there and shares the rest
    // of this method.
    const QVariantMap dictionary = nextItemDictionary();
    std::shared_ptr<KVRPlayerItem> item =
        KVRPlayerItem::createWithDictionary(dictionary, openGLContext(), audioFormat, queuePlayer(), mode);
    // A start position serves one clip only. It is cleared after the dictionary has taken it, so
    // the next clip, for instance the next round of a loop, starts at the beginning.
    m_itemStartPosition.store(-1.0);
    return item;
}

QVariantMap KVRCGMovieItem::nextItemDictionary() const
{
    QVariantMap dictionary;
    const QUrl url = fileURL();
    if (!url.isEmpty()) {
        dictionary.insert(Keys::itemURL, url);
        const QFileInfo file(url.toLocalFile());
        // The name keeps the folder and loses the suffix: "/media/clip.mov" becomes "/media/clip".
        dictionary.insert(Keys::itemDisplayName, QDir(file.path()).filePath(file.completeBaseName()));
    } else {
        dictionary.insert(Keys::itemDisplayName, QStringLiteral("Untitled item"));
    }
    dictionary.insert(Keys::itemIsLiveEvent, int32_t(0));
    dictionary.insert(Keys::itemIsStillImage, int32_t(0));
    // Made anew at each call, so that two clips of the same file can be told apart.
    dictionary.insert(QStringLiteral("uniqueID"), GenerateUniqueID::generateUniqueID());
    dictionary.insert(Keys::itemHoldFirstFrame, int32_t(0));
    dictionary.insert(Keys::itemKeepTransparency, int32_t(1));
    dictionary.insert(Keys::itemReverseFieldOrder, explicitInvertFieldOrder());
    dictionary.insert(Keys::itemIgnoreOutputFrameRate, int32_t(0));
    dictionary.insert(Keys::itemResizeMode, int32_t(4));
    dictionary.insert(Keys::itemContentRect, frame());
    dictionary.insert(Keys::itemAllowTorvexaResize, allowTorvexaResize());
    const std::shared_ptr<KVRCGProjectInterface> project = CGProject();
    const KVRDisplayMode::Ptr mode = project ? project->displayModeForMovies() : nullptr;
    // Without a display mode both the time scale and the frame duration are 0; whoever reads them
    // must not divide by them unchecked.
    dictionary.insert(Keys::itemTimeScale, qint64(mode ? mode->timeScale() : 0));
    dictionary.insert(Keys::itemFrameDuration, qint64(mode ? mode->frameDuration() : 0));
    int32_t readAhead = 3;
    const QVariant setting = platform::Defaults::standard().value(kReadAheadDefaultsKey);
    // A missing setting, or one stored as text, leaves the default of 3.
    if (isNumber(setting))
        readAhead = setting.toInt();
    dictionary.insert(Keys::itemReadAheadBuffer, readAhead);
    const double start = m_itemStartPosition.load();
    // For an 8 s movie a start of 5 s is passed on, while 12 s is past the end and is left out, so
    // the clip starts normally. A looping movie accepts 12 s as it stands. The resting value of -1
    // never passes.
    if (start >= 0.0 && (start < movieDuration() || loop())) {
        dictionary.insert(Keys::itemStartPosition, start);
        dictionary.insert(Keys::itemDequeueOneFrameRequestedKey, true);
    }
    return dictionary;
}

// --- Still frame -------------------------------------------------------------------------------

void KVRCGMovieItem::loadThumbnail()
{
    const std::shared_ptr<KVRCGMediaJobProvider> provider = KVRCGMediaJobProvider::sharedProvider();
    const QUrl url = fileURL();
    if (!provider || url.isEmpty())
        return;
    QSize size;
    {
        std::lock_guard lock(m_fileLock);
        // The size is copied once and travels with the completion, so the pixels are checked
        // against the size they were requested with, even when another file's size has been stored
        // meanwhile.
        size = m_naturalPixelSize;
    }
    std::weak_ptr<KVRCGMovieItem> weakSelf = sharedMovieItem();
    // The frame comes from the middle, at 5 s for a 10 s movie. Format 2 delivers BGRA rows, which
    // is what setMovieClippingTextureData expects.
    provider->thumbnailForURL(url, size.width(), size.height(), movieDuration() * 0.5, false, 2,
                              [weakSelf, size](const QByteArray &pixels, uint32_t bytesPerRow) {
                                  if (const std::shared_ptr<KVRCGMovieItem> self = weakSelf.lock())
                                      self->setMovieClippingTextureData(pixels, size, bytesPerRow);
                              });
}

void KVRCGMovieItem::setMovieClippingTextureData(const QByteArray &data, const QSize &size, uint32_t bytesPerRow)
{
    // No pixels means no picture was made; the still frame the item already has stays in place.
    if (data.isEmpty())
        return;
    {
        std::lock_guard lock(m_clippingLock);
        // Compares the buffers' addresses, not their bytes, which is cheap for large pictures. It
        // is reliable because the stored array keeps its buffer alive, so the address cannot be
        // reused by other data.
        if (data.constData() == m_movieClippingTextureData.constData() && data.size() == m_movieClippingTextureData.size())
            return;
    }
    // The texture reads height rows of bytesPerRow bytes, each holding
    // width pixels of four bytes, straight from the data.
    const qint64 needed = qint64(size.height()) * qint64(bytesPerRow);
    // A 100 x 50 picture with 512 bytes per row passes when it holds at least 25600 bytes: 512
    // divides by 4 and covers the 400 bytes of pixels. A shorter buffer would be read past its end
    // during the upload. The products are 64-bit, so large sizes do not overflow.
    if (size.width() <= 0 || size.height() <= 0 || bytesPerRow % 4 != 0 || qint64(bytesPerRow) < qint64(size.width()) * 4
        || qint64(data.size()) < needed) {
        KVRConsole::log(QStringLiteral("Movie clipping data of %1 bytes does not hold %2 x %3 pixels at %4 bytes per row")
                            .arg(data.size())
                            .arg(size.width())
                            .arg(size.height())
                            .arg(bytesPerRow));
        return;
    }
    // This copy shares its buffer with the caller's array, and the texture gets the bare address
    // of that buffer. The array therefore has to be stored along with the texture, and must not be
    // modified, which could move the pixels elsewhere.
    QByteArray held = data;
    auto texture = std::make_shared<KVROpenGLTexture>(
        QStringLiteral("%1 MovieClippingImage").arg(displayName()), GL_TEXTURE_2D, 0,
        const_cast<char *>(held.constData()), QSizeF(size), GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, 0, GL_BGRA, 0,
        nullptr, KVRTextureState::DataReady, false);
    texture->setUnpackAlignment(4);
    // GL counts a row in pixels: 512 bytes are 128 pixels, so for a picture 100 wide the 28 pixels
    // of padding at the end of each row are skipped.
    texture->setRowLength(GLint(bytesPerRow / 4));
    // Texture and bytes change together: an upload under way keeps its own
    // copy of both (performNewTextureUpload).
    std::shared_ptr<KVROpenGLTexture> old;
    {
        std::lock_guard lock(m_clippingLock);
        m_movieClippingTextureData = held;
        old = std::exchange(m_movieClippingTexture, texture);
    }
    // Replaced textures are released after m_clippingLock is given up, so the lock covers only the
    // exchange of the pair.
    if (old && old->ID() != 0) {
        if (const std::shared_ptr<KVROpenGLContext> context = openGLContext())
            context->addTextureToDelete(old);
    }
}

QByteArray KVRCGMovieItem::movieClippingTextureData() const
{
    std::lock_guard lock(m_clippingLock);
    return m_movieClippingTextureData;
}

std::shared_ptr<KVROpenGLTexture> KVRCGMovieItem::movieClippingTexture() const
{
    std::lock_guard lock(m_clippingLock);
    return m_movieClippingTexture;
}

void KVRCGMovieItem::setMovieClippingTexture(std::shared_ptr<KVROpenGLTexture> texture)
{
    std::shared_ptr<KVROpenGLTexture> old;
    {
        std::lock_guard lock(m_clippingLock);
        // Without this test, setting the current texture again would put it on the deletion list
        // while it is still in use.
        if (texture == m_movieClippingTexture)
            return;
        old = std::exchange(m_movieClippingTexture, std::move(texture));
    }
    if (old && old->ID() != 0) {
        if (const std::shared_ptr<KVROpenGLContext> context = openGLContext())
            context->addTextureToDelete(old);
    }
}

void KVRCGMovieItem::performNewTextureUpload()
{
    KVRCGQueuePlayerItem::performNewTextureUpload();
    std::shared_ptr<KVROpenGLTexture> clipping;
    QByteArray bytes; // keeps the texture's pixels alive while they upload
    {
        std::lock_guard lock(m_clippingLock);
        clipping = m_movieClippingTexture;
        bytes = m_movieClippingTextureData;
    }
    // The GL texture is created here and not where the data arrives, since a provider's completion
    // need not have a GL context current. The state test leaves out a texture that is not waiting
    // for an upload.
    if (clipping && clipping->state() == KVRTextureState::DataReady) {
        platform::Error error;
        if (!clipping->generateTexture(&error))
            KVRConsole::log(QStringLiteral("Failed to create Movie Clipping Texture %1").arg(error.description()));
    }
}

void KVRCGMovieItem::beforeRender(KVRGraphicContext &context)
{
    if (context.isThumbnailContext()) {
        const std::shared_ptr<KVROpenGLTexture> clipping = movieClippingTexture();
        // An offline or unsupported item has the plain colour shader; with a still frame at hand
        // it has to sample the texture instead.
        if (clipping)
            setShaderID(KVRShaderTexture);
        setTexture(clipping);
        setShouldRender(true);
        // A thumbnail shows the still frame, so the player is not asked to move on for it. These
        // settings are made before the base class prepares the rendering, which then works with
        // them.
        setRequestNextFrame(false);
    }
    KVRCGQueuePlayerItem::beforeRender(context);
}

double KVRCGMovieItem::previewTime() const
{
    // The moment the item has fully appeared, but not after its movie ends: beginning at 10 s with
    // a 4 s movie, an in transition ending at 12 s gives 12, one ending at 16 s gives 14.
    return std::min(beginTime() + movieDuration(), endOfInTransition());
}

QRectF KVRCGMovieItem::validRectWithRect(const QRectF &rect) const
{
    QRectF valid = GeometryUtil::roundedCGRectFromCGRect(rect);
    // The edge tested is y plus height. It is kept on an even line so that the movie's fields meet
    // the same output fields wherever the item is placed. The remainder is compared with 0 because
    // it is -1 for odd negative values.
    const auto top = static_cast<int64_t>(std::trunc(valid.y() + valid.height()));
    if (top % 2 != 0)
        valid.moveTop(valid.y() - 1.0);
    // With y 101 and height 100 the edge 201 is odd, so y becomes 100. Inverting the field order
    // then moves it to 101, one line on, which exchanges the two fields. moveTop changes only the
    // position, so the size stays as rounded.
    if (explicitInvertFieldOrder())
        valid.moveTop(valid.y() + 1.0);
    return valid;
}
