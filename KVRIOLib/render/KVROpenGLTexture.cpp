/*
 * Moves pixel memory into OpenGL textures and tracks each texture's name and state from
 * preparation through upload to deletion. The usual path is prepareData, then generateTexture,
 * then cleanTexture; generateTextureReusing and takeStorageWithoutData instead move an existing GL
 * name from one object to another. New GL textures are made in the longer create2DTextureWithSize,
 * which returns 0 on failure, and callers turn that into a state and an error. m_lock covers the
 * size, the data pointer and the GL calls that read them; it is not recursive, so size() and
 * data() must not be called while it is held.
 */
#include "KVRIOLib/render/KVROpenGLTexture.h"

#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"

#include <QImage>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cmath>
#include <cstdlib>

std::atomic<int> KVROpenGLTexture::s_textureMaxWidthHeight{KVROpenGLTexture::kDefaultTextureMaxWidthHeight};

namespace {

void setError(platform::Error *error, int code, const char *message)
{
    if (error)
        *error = platform::Error(KVROpenGLTexture::kErrorDomain, code, QString::fromLatin1(message));
}

} // namespace

KVROpenGLTexture::KVROpenGLTexture()
    : m_displayName(QStringLiteral("Untitled Texture"))
{
}

KVROpenGLTexture::KVROpenGLTexture(const QString &displayName, GLenum target, GLuint ID, void *data, QSizeF size,
                                   GLint magFilter, GLint minFilter, GLint wrapMode, GLint internalFormat,
                                   GLenum glPixelFormat, GLenum type,
                                   std::shared_ptr<platform::PixelBuffer> pixelBufferRef, KVRTextureState state,
                                   bool freeDataWhenDone)
    : KVROpenGLTexture()
{
    // The delegated constructor has already set the defaults, so a format or type of 0 below
    // simply leaves its default standing.
    m_displayName = displayName;
    if (internalFormat != 0)
        m_internalPixelFormat = internalFormat;
    if (glPixelFormat != 0)
        m_glPixelFormat = glPixelFormat;
    if (type != 0)
        m_glFormatType = type;
    m_pixelBufferRef = std::move(pixelBufferRef);
    m_target = target;
    m_id.store(ID);
    // Inside a constructor this runs the base version even when a subclass overrides setSize, so
    // an image texture, which ignores setSize later, still gets its initial size here, limited to
    // the largest side.
    setSize(size);
    m_magFilter = magFilter;
    m_minFilter = minFilter;
    m_wrapMode = wrapMode;
    m_freeDataWhenDone = freeDataWhenDone;
    m_state.store(state);
    m_uploadUsingAppleHint = false;
    m_shouldGenerateMipMap = false;
    m_mipMapped = false;
    m_data = data;
}

KVROpenGLTexture::~KVROpenGLTexture()
{
    // Owned memory must come from malloc or its relatives. A pointer into the pixel buffer needs
    // m_freeDataWhenDone false, since the buffer releases that memory itself; m_pixelBufferRef is
    // dropped only after this body has run.
    if (m_freeDataWhenDone && m_data)
        std::free(m_data);
}

bool KVROpenGLTexture::prepareData(platform::Error *)
{
    // The data pointer is not looked at here: a texture without pixels also becomes DataReady, and
    // generateTexture then reports NoData.
    m_state.store(KVRTextureState::DataReady);
    return true;
}

// A texture is made once, from data.
bool KVROpenGLTexture::mayGenerate(platform::Error *error) const
{
    // The name is tested first, so a texture with a name and no data reports AlreadyGenerated. The
    // data() call below takes m_lock, so callers must not hold it yet.
    if (m_id.load() != 0) {
        setError(error, AlreadyGenerated, "Texture Already Generated");
        return false;
    }
    if (!data()) {
        setError(error, NoData, "No data to create texture");
        return false;
    }
    return true;
}

bool KVROpenGLTexture::generateTexture(platform::Error *error)
{
    if (!mayGenerate(error))
        return false;

    m_state.store(KVRTextureState::Uploading);
    GLuint name = 0;
    {
        // Held across the whole upload: GL reads m_data using m_size, and a setSize in between
        // would make the two disagree.
        std::lock_guard guard(m_lock);
        name = createTextureLocked(m_data);
        m_id.store(name);
    }
    if (name == 0) {
        // The pixels are still held and the name is 0, so the same call can be tried again.
        m_state.store(KVRTextureState::DataReady);
        setError(error, UploadFailed, "Unable To Create and Texture from Data");
        return false;
    }
    m_mipMapped = m_shouldGenerateMipMap;
    m_state.store(KVRTextureState::Uploaded);
    if (error)
        *error = platform::Error();
    return true;
}

bool KVROpenGLTexture::generateTextureReusing(KVROpenGLTexture *storage, platform::Error *error)
{
    // Writing into existing storage cannot change its size or internal format, so both must match.
    // Mipmaps rule it out because only level 0 is rewritten below. The storage's getters take its
    // own lock and run before this object's is taken, so the two are never held together.
    if (!storage || storage == this || storage->ID() == 0 || storage->target() != m_target
        || storage->internalPixelFormat() != m_internalPixelFormat || storage->size() != size()
        || m_shouldGenerateMipMap)
        return generateTexture(error);
    if (!mayGenerate(error))
        return false;
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl) {
        setError(error, UploadFailed, "Unable To Create and Texture from Data");
        return false;
    }
    // GL keeps error flags until they are read. An old one left here would be taken below for a
    // failure of this upload and send back a good texture.
    KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("OpenGL errors pending before a texture upload:"));

    m_state.store(KVRTextureState::Uploading);
    const GLuint name = storage->ID();
    GLenum status = GL_NO_ERROR;
    {
        std::lock_guard guard(m_lock);
        // Fractions are dropped, so 1919.5 becomes 1919. With a width of 1920 and a row length of
        // 2048, GL skips 128 pixels at the end of each row; a negative row length means the rows
        // are exactly as wide as the texture.
        const GLsizei width = GLsizei(std::trunc(m_size.width()));
        const GLsizei height = GLsizei(std::trunc(m_size.height()));
        gl->glBindTexture(m_target, name);
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, m_rowLength < 0 ? width : m_rowLength);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, m_unpackAlignment);
        // Filters and wrapping belong to the GL texture, not to this object, so the storage still
        // carries its former owner's settings until they are replaced.
        gl->glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER, m_minFilter);
        gl->glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, m_magFilter);
        gl->glTexParameteri(m_target, GL_TEXTURE_WRAP_S, m_wrapMode);
        gl->glTexParameteri(m_target, GL_TEXTURE_WRAP_T, m_wrapMode);
        gl->glTexSubImage2D(m_target, 0, 0, 0, width, height, m_glPixelFormat, m_glFormatType, m_data);
        status = gl->glGetError();
        gl->glBindTexture(m_target, 0);
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // The name is taken over only after a clean upload; otherwise it stays with the storage
        // alone, and this texture keeps 0 and may be tried again.
        if (status == GL_NO_ERROR)
            m_id.store(name);
    }
    if (status != GL_NO_ERROR) {
        KVRConsole::logf(">> OpenGL Error: %04x caught at %s:%u", status, __FILE__, unsigned(__LINE__));
        KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("further OpenGL errors:"));
        m_state.store(KVRTextureState::DataReady);
        setError(error, UploadFailed, "Unable To Create and Texture from Data");
        return false;
    }
    // Two objects hold the same name until this line. The storage must give it up, or its
    // cleanTexture would delete the texture now shown by this one.
    storage->setID(0);
    storage->setState(KVRTextureState::Empty);
    m_mipMapped = false;
    m_state.store(KVRTextureState::Uploaded);
    if (error)
        *error = platform::Error();
    return true;
}

GLuint KVROpenGLTexture::createTextureLocked(const void *pixels) const
{
    // displayName() may be called with m_lock held because it has a mutex of its own. The order is
    // m_lock first, then m_displayNameLock; taking them the other way round elsewhere could
    // deadlock.
    return create2DTextureWithSize(m_size, displayName(), pixels, m_internalPixelFormat, m_glPixelFormat,
                                   m_glFormatType, m_minFilter, m_magFilter, m_wrapMode, m_shouldGenerateMipMap,
                                   m_uploadUsingAppleHint, 4, m_unpackAlignment, m_rowLength);
}

GLuint KVROpenGLTexture::createUnownedTexture(const void *pixels) const
{
    std::lock_guard guard(m_lock);
    return createTextureLocked(pixels);
}

void KVROpenGLTexture::createTextureWithoutData()
{
    {
        std::lock_guard guard(m_lock);
        m_id.store(createTextureLocked(m_data));
    }
    // DataReady here does not lead to an upload: once the texture has a name, generateTexture
    // refuses with AlreadyGenerated.
    m_state.store(KVRTextureState::DataReady);
}

bool KVROpenGLTexture::takeStorageWithoutData(KVROpenGLTexture *storage)
{
    // Unlike generateTextureReusing, a mismatch is refused rather than answered with a new
    // texture. A texture that already has a name is refused too, as taking another would lose the
    // first.
    if (!storage || storage == this || storage->ID() == 0 || storage->target() != m_target
        || storage->internalPixelFormat() != m_internalPixelFormat || storage->size() != size() || ID() != 0) {
        return false;
    }
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl)
        return false;
    const GLuint name = storage->ID();
    {
        std::lock_guard guard(m_lock);
        gl->glBindTexture(m_target, name);
        gl->glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER, m_minFilter);
        gl->glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, m_magFilter);
        gl->glTexParameteri(m_target, GL_TEXTURE_WRAP_S, m_wrapMode);
        gl->glTexParameteri(m_target, GL_TEXTURE_WRAP_T, m_wrapMode);
        gl->glBindTexture(m_target, 0);
        m_id.store(name);
    }
    storage->setID(0);
    storage->setState(KVRTextureState::Empty);
    m_state.store(KVRTextureState::DataReady);
    return true;
}

void KVROpenGLTexture::cleanTexture()
{
    // Reading and clearing the name in one step means two calls can never delete the same name,
    // which GL may have given to a new texture meanwhile. The pixel pointer is left alone; the
    // destructor frees it when it is owned.
    const GLuint name = m_id.exchange(0);
    if (name != 0) {
        if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions())
            gl->glDeleteTextures(1, &name);
        else
            KVRConsole::logf("cleanTexture: no current GL context, texture %u of \"%s\" left alive", name,
                             qUtf8Printable(displayName()));
    }
    m_state.store(KVRTextureState::Empty);
}

void KVROpenGLTexture::updateMagFilterTo(GLint filter)
{
    // In other states GL is not touched, and the stored filter is applied when the texture is next
    // created. After the update the texture stays bound to its target.
    if (m_state.load() == KVRTextureState::Uploaded) {
        if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions()) {
            gl->glBindTexture(m_target, m_id.load());
            gl->glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, filter);
        }
    }
    m_magFilter = filter;
}

void KVROpenGLTexture::updateMinFilterTo(GLint filter)
{
    if (m_state.load() == KVRTextureState::Uploaded) {
        if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions()) {
            gl->glBindTexture(m_target, m_id.load());
            gl->glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER, filter);
        }
    }
    m_minFilter = filter;
}

void KVROpenGLTexture::updateWrapModeTo(GLint mode)
{
    if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions()) {
        gl->glTexParameteri(m_target, GL_TEXTURE_WRAP_S, mode);
        gl->glTexParameteri(m_target, GL_TEXTURE_WRAP_T, mode);
    }
    m_wrapMode = mode;
}

void KVROpenGLTexture::setShouldGenerateMipMap(bool generate)
{
    // Call this before the upload, which reads the flag and the filter. GL samples the smaller
    // levels only with a mipmap filter, so a later setMinFilter(GL_LINEAR) would leave them
    // unused. Passing false does not change the filter.
    m_shouldGenerateMipMap = generate;
    if (generate) {
        m_minFilter = GL_LINEAR_MIPMAP_LINEAR;
        m_uploadUsingAppleHint = false;
    }
}

QSizeF KVROpenGLTexture::size() const
{
    std::lock_guard guard(m_lock);
    return m_size;
}

void KVROpenGLTexture::setSize(QSizeF size)
{
    // Each side is cut on its own, so the proportions can change: with a limit of 8192, 10000 x
    // 5000 becomes 8192 x 5000.
    const double side = textureMaxWidthHeight();
    std::lock_guard guard(m_lock);
    m_size = QSizeF(std::min(size.width(), side), std::min(size.height(), side));
}

void *KVROpenGLTexture::data() const
{
    std::lock_guard guard(m_lock);
    return m_data;
}

QString KVROpenGLTexture::displayName() const
{
    std::lock_guard guard(m_displayNameLock);
    return m_displayName;
}

void KVROpenGLTexture::setDisplayName(const QString &name)
{
    std::lock_guard guard(m_displayNameLock);
    m_displayName = name;
}

GLuint KVROpenGLTexture::create2DTextureWithSize(QSizeF size, const QString &, const void *pixels,
                                                 GLint internalPixelFormat, GLenum glPixelFormat, GLenum type,
                                                 GLint minFilter, GLint magFilter, GLint wrapMode,
                                                 bool generateMipMap, bool, GLint mipMapMaxLevel,
                                                 GLint unpackAlignment, GLint rowLength)
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl) {
        KVRConsole::log(QStringLiteral("create2DTexture: no current GL context"));
        return 0;
    }
    // Errors left by earlier calls are theirs; report them apart so that the
    // check after the upload speaks of the upload only.
    KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("OpenGL errors pending before a texture upload:"));

    GLuint name = 0;
    gl->glGenTextures(1, &name);
    if (name == 0)
        return 0;

    const GLsizei width = GLsizei(std::trunc(size.width()));
    const GLsizei height = GLsizei(std::trunc(size.height()));
    gl->glBindTexture(GL_TEXTURE_2D, name);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength < 0 ? width : rowLength);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Mipmap generation stops at this level. With 4, a 1920 x 1080 picture gets 960 x 540, 480 x
    // 270, 240 x 135 and 120 x 67; with 0 there is only the uploaded picture.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mipMapMaxLevel);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapMode);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapMode);
    // Client storage and storage hints do not exist here: one upload path.
    gl->glTexImage2D(GL_TEXTURE_2D, 0, internalPixelFormat, width, height, 0, glPixelFormat, type, pixels);
    // Must follow the upload, since the smaller levels are computed from level 0, and precede the
    // error check, so that a failure here also counts.
    if (generateMipMap)
        gl->glGenerateMipmap(GL_TEXTURE_2D);
    const GLenum status = gl->glGetError();
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    // Later uploads by other code (Qt's own included) expect GL's defaults.
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    if (status != GL_NO_ERROR) {
        // A texture GL refused holds nothing: never hand it out as uploaded.
        KVRConsole::logf(">> OpenGL Error: %04x caught at %s:%u", status, __FILE__, unsigned(__LINE__));
        KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("further OpenGL errors:"));
        // Without this the name would leak, because the caller learns only of the 0.
        gl->glDeleteTextures(1, &name);
        return 0;
    }
    return name;
}

GLuint KVROpenGLTexture::create2DTextureWithSize(QSizeF size, const void *pixels, GLenum glPixelFormat,
                                                 GLint rowLength)
{
    return create2DTextureWithSize(size, QString(), pixels, GL_RGBA8, glPixelFormat, GL_UNSIGNED_INT_8_8_8_8_REV,
                                   GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, false, false, 0, 1, rowLength);
}

GLuint KVROpenGLTexture::create2DTextureFromContext(const QImage &bitmap, GLenum glPixelFormat)
{
    if (bitmap.isNull())
        return 0;
    // The row length is in pixels; a bitmap's rows may be padded.
    const int depthBytes = std::max(1, bitmap.depth() / 8);
    // For 32-bit pixels, a bitmap 100 wide with 400 bytes per line has no padding and gives -1;
    // with 416 bytes per line it gives 104. The minimum of 1 byte above keeps depths below 8 bits
    // from dividing by zero.
    const GLint rowLength = bitmap.bytesPerLine() == bitmap.width() * depthBytes
                                ? -1
                                : GLint(bitmap.bytesPerLine() / depthBytes);
    // GL has copied the pixels by the time this returns, so the bitmap need not outlive the call.
    return create2DTextureWithSize(QSizeF(bitmap.size()), bitmap.constBits(), glPixelFormat, rowLength);
}

void KVROpenGLTexture::setTextureMaxWidthHeight(int side)
{
    // Read only when a size is set: textures sized earlier keep their size, so the limit should be
    // in place before they are made.
    s_textureMaxWidthHeight.store(side);
}

int KVROpenGLTexture::textureMaxWidthHeight()
{
    return s_textureMaxWidthHeight.load();
}
