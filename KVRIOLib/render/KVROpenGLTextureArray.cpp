/*
 * Keeps an image sequence as layers of one array texture and moves pixels there in two stages. The
 * constructor measures the first image, cuts the list to a byte budget and makes one pixel source
 * per kept URL. prepareData then reads the sources off the rendering thread, and uploadNextTexture
 * copies one ready source per call into its layer, creating the GL storage on first use. The two
 * stages meet through each source's state, so an upload tests for DataReady before it touches
 * pixels. cleanTexture returns the array to the point where storage and uploads start again.
 */
#include "KVRIOLib/render/KVROpenGLTextureArray.h"

#include "KVRIOLib/render/CGImageUtil.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kCutSequenceWarning = QStringLiteral(
    "The image sequence is too big and will thus play only partialy. As they are buffered on the graphics card, "
    "image sequences are to be used for small (or short) items such as smiles. For larger (or longer) items, "
    "prefer to use movies which won't be buffered.");

// The result is false in both cases, so a caller can report and leave in one return statement. A
// null error pointer just drops the report.
bool fail(platform::Error *error, int code, const QString &message)
{
    if (error)
        *error = platform::Error(KVROpenGLTextureArray::kErrorDomain, code, message);
    return false;
}

} // namespace

KVROpenGLTextureArray::KVROpenGLTextureArray(const QList<QUrl> &urls)
{
    // An empty list gives 0x0, which generateTexture later refuses as an invalid size. The file is
    // measured before the lock is taken, so nobody waits on the disk.
    const QSizeF firstSize = urls.isEmpty() ? QSizeF(0, 0) : CGImageUtil::sizeOfImageAtURL(urls.first());
    {
        std::lock_guard guard(m_lock);
        m_size = firstSize;
    }

    // A first image without area sets no limit.
    uint64_t capacity = std::numeric_limits<uint64_t>::max();
    const double area = firstSize.width() * firstSize.height();
    // At four bytes a pixel, 1920x1080 needs 8294400 bytes a layer, and 209715200 / 8294400 =
    // 25.28 gives 25 images. At 8192x8192 the quotient is below one, and the lower bound of 1
    // still lets the first image in.
    if (area > 0)
        capacity = uint64_t(std::max(1.0, std::floor(kMaximumBytes / (area * 4.0))));

    for (const QUrl &url : urls) {
        // Tested before the append, so a list of exactly the capacity is taken whole without a
        // warning. With room for 25, the 26th URL sets the warning and ends the loop.
        if (m_textureCount >= capacity) {
            m_sizeErrorString = kCutSequenceWarning;
            break;
        }
        auto image = std::make_shared<KVROpenGLImageTexture>(url.fileName(), QSizeF(0, 0), GL_LINEAR, GL_LINEAR,
                                                             GL_CLAMP_TO_EDGE, 0, KVRTextureState::Empty, true);
        image->setURL(url);
        m_imageTextures.push_back(std::move(image));
        ++m_textureCount;
    }

    if (!m_imageTextures.empty())
        m_imageTextures.front()->setDelegate(this);
    // generateTexture binds and allocates through target(), and cleanTexture deletes nothing while
    // it is 0, so it has to be set before either runs.
    setTarget(GL_TEXTURE_2D_ARRAY);
}

KVROpenGLTextureArray::~KVROpenGLTextureArray()
{
    // The sources are shared pointers and may outlive the array if someone else holds one. The
    // first would otherwise keep a pointer to a destroyed delegate.
    for (const auto &image : m_imageTextures)
        image->setDelegate(nullptr);
}

// All the checks come before a GL name is made, so an early failure leaves nothing to release. The
// ID and the generated flag are set only once the storage has been accepted.
bool KVROpenGLTextureArray::generateTexture(platform::Error *error)
{
    if (ID() != 0)
        return fail(error, AlreadyGenerated, QStringLiteral("Texture Already Generated"));
    const QSizeF layerSize = size();
    const double largestSide = textureMaxWidthHeight();
    // Written as negated comparisons so that a NaN side is refused too.
    if (!(layerSize.width() > 0) || !(layerSize.height() > 0) || layerSize.width() > largestSide
        || layerSize.height() > largestSide)
        return fail(error, InvalidTextureSize, QStringLiteral("Invalid Texture Size"));
    if (m_textureCount == 0)
        return fail(error, InvalidTextureCount, QStringLiteral("Invalid Texture Count"));

    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl) {
        KVRConsole::log(QStringLiteral("KVROpenGLTextureArray: no current GL context, no storage made"));
        return false;
    }
    GLint maximumLayers = 0;
    gl->glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &maximumLayers);
    // The limit is raised to 0 before the cast, because a negative value would turn into a huge
    // unsigned one and let any count through.
    if (m_textureCount > uint64_t(std::max(maximumLayers, 0)))
        return fail(error, InvalidTextureCount, QStringLiteral("Invalid Texture Count"));

    // Reads out errors left by earlier GL calls, which the glGetError test below would otherwise
    // blame on this texture.
    KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("OpenGL errors pending before an array texture:"));
    GLuint name = 0;
    gl->glGenTextures(1, &name);
    gl->glBindTexture(target(), name);
    gl->glTexParameteri(target(), GL_TEXTURE_WRAP_S, wrapMode());
    gl->glTexParameteri(target(), GL_TEXTURE_WRAP_T, wrapMode());
    gl->glTexParameteri(target(), GL_TEXTURE_MIN_FILTER, minFilter());
    gl->glTexParameteri(target(), GL_TEXTURE_MAG_FILTER, magFilter());
    // The null pointer reserves the layers without filling them. Their contents are undefined
    // until uploadTextureDataForIndex writes each one.
    gl->glTexImage3D(target(), 0, GL_RGBA8, GLsizei(layerSize.width()), GLsizei(layerSize.height()),
                     GLsizei(m_textureCount), 0, GLPixelFormat(), GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    if (const GLenum status = gl->glGetError(); status != GL_NO_ERROR) {
        // Storage GL refused (out of memory, mostly) holds nothing.
        KVRConsole::logf("KVROpenGLTextureArray: OpenGL error %04x allocating %dx%dx%llu", status,
                         int(layerSize.width()), int(layerSize.height()),
                         static_cast<unsigned long long>(m_textureCount));
        gl->glBindTexture(target(), 0);
        // The name is given back and ID() stays 0, so a later call can try again instead of
        // stopping at AlreadyGenerated.
        gl->glDeleteTextures(1, &name);
        return fail(error, InvalidTextureSize, QStringLiteral("Invalid Texture Size"));
    }
    setID(name);
    m_3DTextureGenerated = true;
    // Clears whatever an earlier failure left in the caller's object.
    if (error)
        *error = platform::Error();
    return true;
}

// One failing image does not stop the pass. DataReady on the array therefore means that the pass
// has ended, not that every image has pixels, and uploads go by the state of the single image.
bool KVROpenGLTextureArray::prepareData(platform::Error *)
{
    setState(KVRTextureState::PreparingData);
    for (uint64_t index = 0; index < m_textureCount; ++index) {
        // Its owner has let it go: the files may be gone with it.
        if (isPreparationCancelled()) {
            setState(KVRTextureState::Empty);
            return true;
        }
        platform::Error error;
        if (!prepareDataForImageAtIndex(index, &error))
            KVRConsole::logf("error: %s", qUtf8Printable(error.description()));
    }
    setState(KVRTextureState::DataReady);
    return true;
}

bool KVROpenGLTextureArray::prepareDataForImageAtIndex(uint64_t index, platform::Error *error)
{
    if (index >= m_textureCount)
        return fail(error, PrepareInvalidIndex, QStringLiteral("Prepare Data Invalid index (%1)").arg(index));
    const std::shared_ptr<KVROpenGLImageTexture> &image = m_imageTextures[index];
    const bool prepared = image->prepareData(error);
    // Read only after the preparation, since the constructor gave each source a size of 0x0.
    const QSizeF imageSize = image->size();
    const QSizeF layerSize = size();
    if (imageSize != layerSize) {
        const QString warning = QStringLiteral("Size of texture at path %1 is %2x%3 instead of %4x%5")
                                    .arg(image->URL().toLocalFile())
                                    .arg(int(imageSize.width()))
                                    .arg(int(imageSize.height()))
                                    .arg(int(layerSize.width()))
                                    .arg(int(layerSize.height()));
        withDelegate([&](KVROpenGLImageDelegate &receiver) { receiver.addWarningMessage(warning, image.get()); });
    }
    // A differing size does not change the result. uploadTextureDataForIndex compares the sizes
    // again and chooses the replacement.
    return prepared;
}

bool KVROpenGLTextureArray::uploadNextTexture()
{
    // The index starts at -1, so the first call takes image 0. With three images it ends at 2, and
    // the next candidate, 3, is out of range.
    const int64_t next = m_lastUploadedTextureIndex.load() + 1;
    if (next < 0 || uint64_t(next) >= m_textureCount
        || m_imageTextures[std::size_t(next)]->state() != KVRTextureState::DataReady)
        return false;
    platform::Error error;
    if (!uploadTextureDataForIndex(uint64_t(next), &error))
        KVRConsole::logf("error: %s", qUtf8Printable(error.description()));
    // Moves on after a failure as well, otherwise one bad image would be tried again at every call
    // and hold back the rest.
    m_lastUploadedTextureIndex.store(next);
    return true;
}

bool KVROpenGLTextureArray::uploadTextureDataForIndex(uint64_t index, platform::Error *error)
{
    platform::Error storageError;
    // The result is judged further down by the flag, so that a bad index is reported ahead of a
    // storage failure.
    if (!m_3DTextureGenerated)
        generateTexture(&storageError);
    if (index >= m_textureCount)
        return fail(error, UploadInvalidIndex, QStringLiteral("Upload Texture Data Invalid index (%1)").arg(index));
    if (!m_3DTextureGenerated) {
        // Without storage there is no layer to fill.
        if (error)
            *error = storageError;
        return false;
    }

    const QSizeF layerSize = size();
    const std::shared_ptr<KVROpenGLImageTexture> &image = m_imageTextures[index];
    platform::Error result;
    std::shared_ptr<KVROpenGLImageTexture> source;
    // Size is tested before state, so a mismatch is reported as such even when the pixels are not
    // ready. If image 0 is 64x64 and image 1 is 32x32, layer 1 gets the pixels of image 0 and the
    // call still returns false with UploadImageSize.
    if (image->size() != layerSize) {
        result = platform::Error(kErrorDomain, UploadImageSize,
                                 QStringLiteral("Upload Texture Image Size (%1)").arg(index));
        source = m_lastValidUploadedTexture ? m_lastValidUploadedTexture : m_imageTextures.front();
    } else if (image->state() == KVRTextureState::DataReady) {
        m_lastValidUploadedTexture = image;
        source = image;
    } else {
        // Pixels still being prepared (or never read) are not read here.
        result = platform::Error(kErrorDomain, UploadInvalidIndex,
                                 QStringLiteral("Upload Texture Data Invalid index (%1)").arg(index));
    }

    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl) {
        KVRConsole::logf("KVROpenGLTextureArray: no current GL context, layer %llu not uploaded",
                         static_cast<unsigned long long>(index));
        if (error)
            *error = result;
        return false;
    }
    // The replacement needs this test too, as the first image may not be ready. With no usable
    // source the layer keeps what it had.
    if (source && source->state() == KVRTextureState::DataReady) {
        source->withPixels([&](const void *data, QSizeF sourceSize, GLenum glPixelFormat) {
            // A replacement of another size fills what the layer and it share,
            // reading its own rows and never past its memory.
            const GLsizei width = GLsizei(std::min(sourceSize.width(), layerSize.width()));
            const GLsizei height = GLsizei(std::min(sourceSize.height(), layerSize.height()));
            if (!data || width <= 0 || height <= 0)
                return;
            gl->glBindTexture(target(), ID());
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            // Rows are stepped by the source's width, not the copied width. For a source 100 wide
            // and a layer 64 wide, GL takes 64 pixels and skips 36 before the next row.
            gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(sourceSize.width()));
            gl->glTexSubImage3D(target(), 0, 0, 0, GLint(index), width, height, 1, glPixelFormat, GL_UNSIGNED_BYTE,
                                data);
            // Later uploads by other code expect GL's defaults.
            gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            KVROpenGLUtility::logGLErrorWithMessage(
                QStringLiteral("KVROpenGLTextureArray: OpenGL errors uploading layer %1:").arg(index));
        });
    }

    if (error)
        *error = result;
    return !result;
}

KVRTextureState KVROpenGLTextureArray::stateForTextureAtIndex(uint64_t index) const
{
    if (index >= m_textureCount)
        return KVRTextureState{0};
    return m_imageTextures[index]->state();
}

// Must run with the context current. The sources are emptied first, then the GL name and the
// upload progress are reset together.
void KVROpenGLTextureArray::cleanTexture()
{
    for (const auto &image : m_imageTextures)
        image->cleanTexture();
    const GLuint name = ID();
    if (target() != 0 && name != 0) {
        if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions()) {
            gl->glDeleteTextures(1, &name);
        } else {
            KVRConsole::logf("cleanTexture: no current GL context, array texture %u of \"%s\" left alive", name,
                             qUtf8Printable(displayName()));
        }
        // Zeroed even when the name could not be deleted, because generateTexture refuses to work
        // while an ID is present.
        setID(0);
    }
    // Goes with the ID: uploads look at this flag, generateTexture at the ID, and one reset
    // without the other would block new storage.
    m_3DTextureGenerated = false;
    m_lastUploadedTextureIndex.store(-1);
    // Its pixels go with the next preparation.
    m_lastValidUploadedTexture.reset();
}

QList<QUrl> KVROpenGLTextureArray::URLs() const
{
    QList<QUrl> urls;
    urls.reserve(qsizetype(m_imageTextures.size()));
    // Lists only the images that were kept, so a cut sequence returns fewer URLs than the
    // constructor was given.
    for (const auto &image : m_imageTextures)
        urls.append(image->URL());
    return urls;
}

void KVROpenGLTextureArray::openGLImageTexture(KVROpenGLImageTexture *texture, bool didLoad,
                                               const platform::Error &error)
{
    withDelegate([&](KVROpenGLImageDelegate &receiver) { receiver.openGLImageTexture(texture, didLoad, error); });
}

void KVROpenGLTextureArray::addWarningMessage(const QString &, KVROpenGLImageTexture *)
{
}

void KVROpenGLTextureArray::addErrorMessage(const QString &, KVROpenGLImageTexture *)
{
}
