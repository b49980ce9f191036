// KVRCGImageItem: the file, its loading through the image textures, the
// load outcome, the error and warning lists and the preview image.

#include "KVRIOLib/graphics/KVRCGImageItem.h"

#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "KVRIOLib/render/CGImageUtil.h"
#include "KVRIOLib/render/KVROpenGLImageTexture.h"
#include "KVRIOLib/render/TGAFile.h"

#include <QFileInfo>

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

// Points an image item's two textures at one file and turns the outcome of loading into what the
// item draws. setFileURL() is the centre: it ignores a repeat of the same unchanged file,
// otherwise clears the messages, publishes the URL, renews asset ID and size, and hands the URL to
// both textures. They answer through openGLImageTexture(), which chooses shader, drawing mode and
// visibility, and through the two message methods. File fields and preview share m_fileFieldsLock,
// each message list has its own mutex, and change notifications run with none of these held, so
// observers may call the getters.
std::atomic<bool> KVRCGImageItem::s_shouldCreatePreviewImage{false};

namespace {

// The content modification date at the file system's full resolution;
// nothing for a file that cannot be examined.
std::optional<int64_t> modificationDateOf(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    struct stat status {};
    // stat() follows links, so a linked file carries the date of its target.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // Nanoseconds since the epoch: 5 s and 20 ns give 5000000020, so two writes within one second
    // still differ. The cast comes before the multiplication to keep the product in 64 bits.
    return int64_t(status.st_mtim.tv_sec) * 1000000000 + int64_t(status.st_mtim.tv_nsec);
}

// The pixel size of the file as the textures will load it: a TGA file
// their own reader takes first (image readers may mistake one for another
// format), anything else from the header the image readers find.
QSizeF pixelSizeOf(const QUrl &url)
{
    if (isTGAFileURL(url)) {
        int width = 0;
        int height = 0;
        // Only the size is wanted, but the reader also returns a pixel buffer that the caller owns
        // and must free. A null result falls through to the image readers.
        if (void *pixels = readTGAFile(url.toLocalFile(), &width, &height, nullptr, nullptr, nullptr)) {
            std::free(pixels);
            return QSizeF(width, height);
        }
    }
    return CGImageUtil::sizeOfImageAtURL(url);
}

} // namespace

QUrl KVRCGImageItem::fileURLOfPath(const QString &path)
{
    // An empty path becomes a URL holding just the scheme. Unlike a default QUrl it is not
    // isEmpty(), yet its local path is empty, so modificationDateOf() finds no date for it.
    if (path.isEmpty()) {
        QUrl url;
        url.setScheme(QStringLiteral("file"));
        return url;
    }
    return QUrl::fromLocalFile(path);
}

// --- Creation ------------------------------------------------------------------------------

void KVRCGImageItem::init()
{
    KVRCGItem::init();
    for (const auto &each : {texture(), textureToUpdate()}) {
        if (auto *image = dynamic_cast<KVROpenGLImageTexture *>(each.get())) {
            image->setShouldGenerateMipMap(true);
            image->setDelegate(this);
        }
    }
    // Hidden until a load reports back; openGLImageTexture() switches rendering on.
    setShouldRender(false);
    setKeepAspectRatio(true);
}

KVRCGImageItem::~KVRCGImageItem()
{
    // The textures may outlive the item in the GL context's deletion queue.
    for (const auto &each : {texture(), textureToUpdate()}) {
        if (auto *image = dynamic_cast<KVROpenGLImageTexture *>(each.get()))
            image->setDelegate(nullptr);
    }
}

KVRTextureClass KVRCGImageItem::textureClass() const
{
    return KVRTextureClass::of<KVROpenGLImageTexture>();
}

QImage KVRCGImageItem::iconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("ImageItemOffState"));
}

QImage KVRCGImageItem::selectedIconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("ImageItemOnState"));
}

// --- The file ----------------------------------------------------------------------------------

void KVRCGImageItem::setURL(const QUrl &url)
{
    // Recorded even if setFileURL() then returns early. Calling setFileURL() alone changes the
    // file in use and leaves the original as it was.
    setOriginalFileURL(url);
    setFileURL(url);
}

void KVRCGImageItem::setFileURL(const QUrl &givenURL)
{
    // Held for the whole call, so that the URL, ID, size and textures of two files set from
    // different threads cannot mix.
    std::lock_guard serial(m_setFileLock);
    const QUrl url = givenURL.isEmpty() ? fileURLOfPath(QString()) : givenURL;
    const std::optional<int64_t> date = modificationDateOf(url);
    {
        std::lock_guard lock(m_fileFieldsLock);
        // The same URL counts as unchanged if its date is equal or cannot be read now: with
        // 5000000020 stored, 5000000021 reloads, while a file that has vanished keeps its present
        // state. The first call always passes, because m_fileURL is still unset.
        if (m_fileURL && *m_fileURL == url && (!date || date == m_lastModificationDate))
            return;
    }

    // Cleared before the textures get the URL, so that messages from the new load are not wiped.
    clearList(m_warnings, m_warningsMutex, kWarningsKey);
    clearList(m_errors, m_errorsMutex, kErrorsKey);

    willChange(kFileURLKey);
    {
        std::lock_guard lock(m_fileFieldsLock);
        m_fileURL = url;
        m_lastModificationDate = date;
    }
    didChange(kFileURLKey);

    setAssetUniqueID(GenerateUniqueID::hashStringForFileAtURL(url).value_or(QString()));
    const QFileInfo info(url.toLocalFile());
    if (url.isLocalFile() && info.isFile())
        setAssetsBytesCount(uint64_t(info.size()));
    // A first size, available before any texture has loaded; a successful load replaces it with
    // the texture's own size.
    setNaturalSize(pixelSizeOf(url));

    // The texture being updated first: the next frame loads into it.
    for (const auto &each : {textureToUpdate(), texture()}) {
        if (auto *image = dynamic_cast<KVROpenGLImageTexture *>(each.get()))
            image->setURL(url);
    }
    // Requested after both textures know the URL, so that the update finds the new file.
    setShouldUpdateTexture(true);

    if (shouldCreatePreviewImage())
        updatePreviewImage();
}

QUrl KVRCGImageItem::fileURL() const
{
    std::lock_guard lock(m_fileFieldsLock);
    return m_fileURL.value_or(QUrl());
}

QUrl KVRCGImageItem::originalFileURL() const
{
    std::lock_guard lock(m_fileFieldsLock);
    return m_originalFileURL;
}

void KVRCGImageItem::setOriginalFileURL(const QUrl &url)
{
    willChange(kOriginalFileURLKey);
    {
        std::lock_guard lock(m_fileFieldsLock);
        m_originalFileURL = url;
    }
    didChange(kOriginalFileURLKey);
}

void KVRCGImageItem::setImagePath(const QString &path)
{
    setURL(fileURLOfPath(path));
}

QString KVRCGImageItem::imagePath() const
{
    const QUrl url = fileURL();
    if (url.isEmpty())
        return QStringLiteral("");
    // For a URL that is not a local file this is the path part alone, without scheme or host.
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

QString KVRCGImageItem::assetWrapperID() const
{
    std::lock_guard lock(m_fileFieldsLock);
    return m_assetWrapperID;
}

void KVRCGImageItem::setAssetWrapperID(const QString &assetWrapperID)
{
    static const QString key = QStringLiteral("assetWrapperID");
    // Null means "no value given" and is ignored; an empty string is a real value that clears the
    // ID, which is what setAssetUniqueID() passes.
    if (assetWrapperID.isNull())
        return;
    {
        std::lock_guard lock(m_fileFieldsLock);
        if (assetWrapperID == m_assetWrapperID)
            return;
    }
    willChange(key);
    {
        std::lock_guard lock(m_fileFieldsLock);
        m_assetWrapperID = assetWrapperID;
    }
    didChange(key);
}

QString KVRCGImageItem::assetUniqueID() const
{
    std::lock_guard lock(m_fileFieldsLock);
    return m_assetUniqueID;
}

void KVRCGImageItem::setAssetUniqueID(const QString &assetUniqueID)
{
    static const QString key = QStringLiteral("assetUniqueID");
    {
        std::lock_guard lock(m_fileFieldsLock);
        // QString's == treats null and empty as equal, so nullness is compared too: going from ""
        // to null is a change and clears the wrapper ID.
        if (assetUniqueID.isNull() == m_assetUniqueID.isNull() && assetUniqueID == m_assetUniqueID)
            return;
    }
    willChange(key);
    {
        std::lock_guard lock(m_fileFieldsLock);
        m_assetUniqueID = assetUniqueID;
    }
    didChange(key);
    // The entry in the project's assets belonged to the old file.
    setAssetWrapperID(QStringLiteral(""));
}

std::optional<int64_t> KVRCGImageItem::lastModificationDate() const
{
    std::lock_guard lock(m_fileFieldsLock);
    return m_lastModificationDate;
}

void KVRCGImageItem::setShouldGenerateMipMap(bool generate, bool uploadHint, GLint minFilter, GLint magFilter)
{
    // Both textures get the same settings, replacing the mipmap choice made in init().
    for (const auto &each : {texture(), textureToUpdate()}) {
        if (!each)
            continue;
        each->setShouldGenerateMipMap(generate);
        each->setUploadUsingAppleHint(uploadHint);
        each->setMinFilter(minFilter);
        each->setMagFilter(magFilter);
    }
}

// --- Load outcome ----------------------------------------------------------------------------

void KVRCGImageItem::openGLImageTexture(KVROpenGLImageTexture *loaded, bool didLoad, const platform::Error &)
{
    if (didLoad) {
        setNaturalSize(loaded ? loaded->size() : QSizeF(0, 0));
        const QRectF rect = frame();
        // Only a frame with both sides zero takes the image's size; 0 x 50 or 200 x 100 stays, so
        // a chosen frame survives a change of file.
        if (rect.width() == 0.0 && rect.height() == 0.0)
            revertToNaturalSize();
        // The texture coordinates follow the loaded image's row order.
        setFlipTextureVertically(flipTextureVertically());
        // Set again on every success, because an earlier failure may have left the outline's
        // shader, line mode and line loop.
        setShaderID(KVRShaderTexture);
        setPolygonMode(GL_FILL);
        setPrimitiveType(GL_TRIANGLE_FAN);
        setShouldRender(true);
    } else if (showsOfflineOutline()) {
        // The failed image is replaced by a red outline at 0.9 opacity, drawn as a line loop
        // instead of a filled fan.
        setColor(Color::calibratedRGB(1.0, 0.0, 0.0, 0.9));
        setShaderID(KVRShaderColor);
        setPolygonMode(GL_LINE);
        setPrimitiveType(GL_LINE_LOOP);
        setShouldRender(true);
    } else {
        setShouldRender(false);
    }
}

bool KVRCGImageItem::showsOfflineOutline() const
{
    return showOfflineFiles();
}

// --- Errors and warnings -----------------------------------------------------------------------

void KVRCGImageItem::clearList(QStringList &list, std::mutex &mutex, const QString &key)
{
    // Notified outside the mutex: std::mutex is not recursive, so an observer calling errors() or
    // warnings() would otherwise deadlock.
    willChange(key);
    {
        std::lock_guard lock(mutex);
        list.clear();
    }
    didChange(key);
}

void KVRCGImageItem::appendToList(QStringList &list, std::mutex &mutex, const QString &key, const QString &message)
{
    willChange(key);
    {
        std::lock_guard lock(mutex);
        // Messages stay in order of arrival, duplicates included, until setFileURL() accepts a new
        // or changed file.
        list.append(message);
    }
    didChange(key);
}

void KVRCGImageItem::addWarningMessage(const QString &message, KVROpenGLImageTexture *)
{
    // The reporting texture is ignored; messages from both textures go into one list.
    appendToList(m_warnings, m_warningsMutex, kWarningsKey, message);
}

void KVRCGImageItem::addErrorMessage(const QString &message, KVROpenGLImageTexture *)
{
    appendToList(m_errors, m_errorsMutex, kErrorsKey, message);
}

QStringList KVRCGImageItem::warnings() const
{
    std::lock_guard lock(m_warningsMutex);
    return m_warnings;
}

QStringList KVRCGImageItem::errors() const
{
    std::lock_guard lock(m_errorsMutex);
    return m_errors;
}

bool KVRCGImageItem::hasWarnings() const
{
    std::lock_guard lock(m_warningsMutex);
    return !m_warnings.isEmpty();
}

bool KVRCGImageItem::hasErrors() const
{
    std::lock_guard lock(m_errorsMutex);
    return !m_errors.isEmpty();
}

QString KVRCGImageItem::warningDescription() const
{
    // warnings() takes the mutex itself and returns a copy, so it must not be held here. The
    // messages "a" and "b" become two lines.
    const QStringList list = warnings();
    return list.isEmpty() ? QString() : list.join(QLatin1Char('\n'));
}

QString KVRCGImageItem::errorDescription() const
{
    const QStringList list = errors();
    return list.isEmpty() ? QString() : list.join(QLatin1Char('\n'));
}

// --- Preview image ---------------------------------------------------------------------------------

bool KVRCGImageItem::shouldCreatePreviewImage()
{
    return s_shouldCreatePreviewImage.load();
}

void KVRCGImageItem::setShouldCreatePreviewImage(bool create)
{
    // One switch for all items, consulted when setFileURL() accepts a file. Turning it on makes no
    // preview for files already set; updatePreviewImage() does that.
    s_shouldCreatePreviewImage.store(create);
}

QImage KVRCGImageItem::previewImage() const
{
    std::lock_guard lock(m_fileFieldsLock);
    return m_previewImage;
}

void KVRCGImageItem::setPreviewImage(const QImage &image)
{
    willChange(kPreviewImageKey);
    {
        std::lock_guard lock(m_fileFieldsLock);
        m_previewImage = image;
    }
    didChange(kPreviewImageKey);
}

void KVRCGImageItem::updatePreviewImage()
{
    // The image is read before setPreviewImage() takes the lock, so a slow file does not hold up
    // the getters.
    setPreviewImage(CGImageUtil::newImageRefFromURL(fileURL()));
}
