/*
 * Helpers for creating and describing GL contexts, building quads, textures and framebuffers, and
 * reporting GL errors. Most of them fetch the function table of the thread's current context
 * through functions() and return early when there is none. Pixel formats are handled by a pair
 * that belongs together: getGLTextureFormat gives the GL format and type,
 * textureSizeForBufferFormat the size in texels, and every texture or framebuffer built here from
 * a buffer format uses both. Names made here belong to the caller, who needs a current context
 * again to delete them.
 */
#include "KVRIOLib/render/KVROpenGLUtility.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "platform/PixelBuffer.h"
#include "platform/RegularFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurface>

#include <cctype>
#include <cmath>
#include <mutex>

namespace {

// glGetString returns null on an error, which becomes a null QString here instead of a read
// through a null pointer.
QString glString(QOpenGLFunctions_3_3_Core *gl, GLenum name)
{
    const GLubyte *text = gl->glGetString(name);
    return text ? QString::fromLatin1(reinterpret_cast<const char *>(text)) : QString();
}

} // namespace

// This is only a request, and a driver may answer with something else, so createGLContext compares
// the format it really got.
QSurfaceFormat KVROpenGLUtility::contextFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(KVROpenGLContext::kMajorVersion, KVROpenGLContext::kMinorVersion);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}

// Returns the context only after version, profile and sharing have been checked. On failure the
// result is null, the reason goes to errorText if given, and a context already made is destroyed
// with its unique_ptr.
std::unique_ptr<QOpenGLContext> KVROpenGLUtility::createGLContext(QSurface *surface, QOpenGLContext *shareContext,
                                                                  QString *errorText)
{
    auto fail = [errorText](const QString &text) {
        if (errorText)
            *errorText = text;
        return std::unique_ptr<QOpenGLContext>();
    };
    // A surface has no handle until its platform side has been created, so the caller must create
    // it before coming here.
    if (!surface || !surface->surfaceHandle())
        return fail(QStringLiteral("Error when creating the offscreen surface"));

    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(contextFormat());
    // Sharing has to be set before create(), which is where Qt applies it.
    if (shareContext)
        context->setShareContext(shareContext);
    if (!context->create())
        return fail(QStringLiteral("Error when creating the GL context (%1.%2 core asked)")
                        .arg(KVROpenGLContext::kMajorVersion)
                        .arg(KVROpenGLContext::kMinorVersion));
    const QSurfaceFormat got = context->format();
    // A higher major version passes whatever its minor. If 3.3 were asked, 4.1 would pass by the
    // major number, and 3.2 would fail by the minor one.
    const bool versionOK = got.majorVersion() > KVROpenGLContext::kMajorVersion
                           || (got.majorVersion() == KVROpenGLContext::kMajorVersion
                               && got.minorVersion() >= KVROpenGLContext::kMinorVersion);
    if (!versionOK || got.profile() != QSurfaceFormat::CoreProfile)
        return fail(QStringLiteral("Error when creating the GL context: got %1.%2%3, %4.%5 core needed")
                        .arg(got.majorVersion())
                        .arg(got.minorVersion())
                        .arg(got.profile() == QSurfaceFormat::CoreProfile ? QStringLiteral(" core") : QString())
                        .arg(KVROpenGLContext::kMajorVersion)
                        .arg(KVROpenGLContext::kMinorVersion));
    // Qt can create a context successfully and still drop the sharing, so this has to be asked
    // separately. Textures made in one context would otherwise be unknown in the other.
    if (shareContext && context->shareContext() != shareContext)
        return fail(QStringLiteral("Error when creating the GL context: it cannot share with the views' context"));
    return context;
}

// Any output pointer may be null. When the context gives no functions, the outputs keep the values
// they came with.
void KVROpenGLUtility::getGraphicCardInfoFromContext(KVROpenGLContext &context, QString *vendor, QString *renderer,
                                                     QString *version, unsigned *glslVersionOut)
{
    std::lock_guard locker(context);
    QOpenGLFunctions_3_3_Core *gl = context.functions();
    if (!gl)
        return;
    if (vendor)
        *vendor = glString(gl, GL_VENDOR);
    if (renderer)
        *renderer = glString(gl, GL_RENDERER);
    if (version)
        *version = glString(gl, GL_VERSION);
    // glslVersion() asks the thread's current context, not the argument, so it has to run while
    // this context is locked.
    if (glslVersionOut)
        *glslVersionOut = glslVersion();
}

QString KVROpenGLUtility::getGLContextDescription(KVROpenGLContext &context)
{
    // getGraphicCardInfoFromContext locks the same context again, so its lock must be one that a
    // thread can take twice.
    std::lock_guard locker(context);
    QString vendor, renderer, version;
    unsigned glsl = 0;
    getGraphicCardInfoFromContext(context, &vendor, &renderer, &version, &glsl);
    if (QOpenGLFunctions_3_3_Core *gl = context.functions()) {
        GLint maxSize = 0;
        // Besides building the text, this hands the driver's largest texture side to
        // KVROpenGLTexture. A query that leaves 0 is not passed on.
        gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        if (maxSize > 0)
            KVROpenGLTexture::setTextureMaxWidthHeight(maxSize);
    }
    return QStringLiteral("%1 %2 %3 (GLSL: %4)").arg(vendor, renderer, version).arg(glsl);
}

unsigned KVROpenGLUtility::glslVersion()
{
    QOpenGLFunctions_3_3_Core *gl = functions();
    const GLubyte *text = gl ? gl->glGetString(GL_SHADING_LANGUAGE_VERSION) : nullptr;
    if (!text) {
        KVRConsole::log(QStringLiteral("unable to retrieve glsl version"));
        return 0;
    }
    return glslVersionFromString(reinterpret_cast<const char *>(text));
}

// Gives major * 100 + minor, with the minor as two digits: "3.30" gives 330, "OpenGL ES GLSL ES
// 3.00" gives 300 and "4" gives 400. Text without a digit gives 0.
unsigned KVROpenGLUtility::glslVersionFromString(const char *text)
{
    // Read as digits, not as a floating-point number: 4.10 must give 410,
    // never 409.
    if (!text)
        return 0;
    const char *p = text;
    // Skips any words before the number. The cast matters because isdigit is undefined for
    // negative values, which a plain char may hold.
    while (*p && !std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (!*p)
        return 0;
    unsigned major = 0;
    // The bound stops the number at six digits, so the multiplication by 100 at the end cannot
    // overflow.
    for (; std::isdigit(static_cast<unsigned char>(*p)) && major < 100000; ++p)
        major = major * 10 + unsigned(*p - '0');
    unsigned minor = 0;
    if (*p == '.') {
        ++p;
        int digits = 0;
        // Takes at most two digits, so "4.605" reads as 460 and a longer tail cannot spill into
        // the major part.
        for (; digits < 2 && std::isdigit(static_cast<unsigned char>(*p)); ++p, ++digits)
            minor = minor * 10 + unsigned(*p - '0');
        // A single digit counts as tens: "1.5" gives 150, not 105.
        if (digits == 1)
            minor *= 10;
    }
    return major * 100 + minor;
}

// Empties GL's error queue and returns how many errors it took, writing one console line for all
// of them and none when there were none. Because the errors are consumed, a later glGetError
// reports only what happened after this call.
int KVROpenGLUtility::logGLErrorWithMessage(const QString &message)
{
    QOpenGLFunctions_3_3_Core *gl = functions();
    if (!gl)
        return 0;
    QString line = message;
    int count = 0;
    // Bounded: a lost context may report an error at every call.
    for (GLenum error = gl->glGetError(); error != GL_NO_ERROR && count < 32; error = gl->glGetError()) {
        // Appended in hexadecimal, the way GL headers list the codes, so GL_INVALID_ENUM shows as
        // 500.
        line += QStringLiteral(" %1").arg(error, 0, 16);
        ++count;
    }
    if (count > 0)
        KVRConsole::log(line);
    return count;
}

QOpenGLFunctions_3_3_Core *KVROpenGLUtility::functions()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return nullptr;
    return QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context);
}

void KVROpenGLUtility::createDefaultVertex2DBuffer(GLuint *buffer, GLuint *vertexArray)
{
    // Four corners running round the edge from top left, which suits a triangle fan; a strip would
    // need the last two swapped. Each row ends in u and v, with v = 1 at the top.
    static const GLfloat vertices[] = {
        -1.0f, 1.0f,  0.0f, 1.0f, //
        1.0f,  1.0f,  1.0f, 1.0f, //
        1.0f,  -1.0f, 1.0f, 0.0f, //
        -1.0f, -1.0f, 0.0f, 0.0f,
    };
    static_assert(sizeof(vertices) == 64);
    QOpenGLFunctions_3_3_Core *gl = functions();
    if (!gl)
        return;
    GLuint vao = 0;
    GLuint vbo = 0;
    gl->glGenVertexArrays(1, &vao);
    // Bound before the attribute calls, since the vertex array records them. Core profile has no
    // default vertex array to take them.
    gl->glBindVertexArray(vao);
    gl->glGenBuffers(1, &vbo);
    gl->glBindBuffer(GL_ARRAY_BUFFER, vbo);
    gl->glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    constexpr GLsizei stride = 4 * sizeof(GLfloat);
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(0));
    gl->glEnableVertexAttribArray(1);
    // The texture coordinates start after two floats, at byte 8 of the 16-byte vertex.
    gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(2 * sizeof(GLfloat)));
    if (buffer)
        *buffer = vbo;
    if (vertexArray)
        *vertexArray = vao;
    gl->glBindVertexArray(0);
}

// Same corners and order as the 2D quad, but with three attributes. Without a current context
// nothing is made and the outputs are left alone.
void KVROpenGLUtility::createDefaultVertex3DBuffer(GLuint *buffer, GLuint *vertexArray)
{
    // 12 floats a vertex: x y z (pad) | 0 0 0 1 | u v (pad pad).
    static const GLfloat vertices[] = {
        -1.0f, 1.0f,  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, //
        1.0f,  1.0f,  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, //
        1.0f,  -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, //
        -1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    };
    static_assert(sizeof(vertices) == 192);
    QOpenGLFunctions_3_3_Core *gl = functions();
    if (!gl)
        return;
    GLuint vao = 0;
    GLuint vbo = 0;
    gl->glGenVertexArrays(1, &vao);
    gl->glBindVertexArray(vao);
    gl->glGenBuffers(1, &vbo);
    gl->glBindBuffer(GL_ARRAY_BUFFER, vbo);
    gl->glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    // 12 floats of 4 bytes. Attributes start at bytes 0, 16 and 32, and the padding between them
    // is never read, so a change to the table must move the stride, the offsets and the size
    // assertion together.
    constexpr GLsizei stride = 48;
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(0));
    gl->glEnableVertexAttribArray(1);
    gl->glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(16));
    gl->glEnableVertexAttribArray(2);
    gl->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(32));
    if (buffer)
        *buffer = vbo;
    if (vertexArray)
        *vertexArray = vao;
    // Unbinding keeps later attribute calls from altering this vertex array. The buffer stays
    // bound to GL_ARRAY_BUFFER, which is not part of the vertex array's state.
    gl->glBindVertexArray(0);
}

// Formats not named here fall back to RGBA. Either output pointer may be null.
void KVROpenGLUtility::getGLTextureFormat(GLenum *glFormat, GLenum *glType, platform::FourCC bufferFormat)
{
    GLenum format = GL_RGBA;
    GLenum type = GL_UNSIGNED_INT_8_8_8_8_REV;
    if (bufferFormat == platform::kPixelFormat422YpCbCr8) {
        // The bytes as they lie in memory: R = Cb, G = Y0, B = Cr, A = Y1.
        type = GL_UNSIGNED_BYTE;
    } else if (bufferFormat == platform::kPixelFormat32BGRA) {
        // Only the channel order differs from the default; the packed type stays the same.
        format = GL_BGRA;
    }
    if (glFormat)
        *glFormat = format;
    if (glType)
        *glType = type;
}

QSizeF KVROpenGLUtility::textureSizeForBufferFormat(QSizeF pictureSize, platform::FourCC bufferFormat)
{
    // One texel carries two pixels, so 1920 becomes 960. Rounding up gives 641 pixels 321 texels,
    // otherwise the last odd column would have no place.
    if (bufferFormat == platform::kPixelFormat422YpCbCr8)
        return QSizeF(std::ceil(pictureSize.width() / 2.0), pictureSize.height());
    return pictureSize;
}

// Takes the size in pixels and converts it to texels: a 1280x720 picture in 422 gets a 640x720
// texture. The texture starts in state Empty with no data.
std::shared_ptr<KVROpenGLTexture> KVROpenGLUtility::pictureTexture(const QString &name, QSizeF pictureSize,
                                                                  platform::FourCC bufferFormat)
{
    GLenum glFormat = 0;
    GLenum glType = 0;
    getGLTextureFormat(&glFormat, &glType, bufferFormat);
    auto texture = std::make_shared<KVROpenGLTexture>(
        name, GL_TEXTURE_2D, 0, nullptr, textureSizeForBufferFormat(pictureSize, bufferFormat), GL_LINEAR, GL_LINEAR,
        GL_CLAMP_TO_EDGE, GL_RGBA8, glFormat, glType, nullptr, KVRTextureState::Empty, false);
    // Rows of four-byte texels are always a multiple of four bytes long, so this alignment adds no
    // padding.
    texture->setUnpackAlignment(4);
    return texture;
}

// Multiply this by the width from textureSizeForBufferFormat, not by the picture width: 1920
// pixels of 422 are 960 texels, or 3840 bytes a row.
int KVROpenGLUtility::bytesPerTexelForBufferFormat(platform::FourCC)
{
    // Every format the engine uploads is four bytes a texel ('2vuy' as two
    // pixels of two bytes).
    return 4;
}

// Makes one texture per description and attaches it at the colour attachment of the same position.
// A nonzero result says that a framebuffer was made; whether it is complete goes only to the log.
GLuint KVROpenGLUtility::createFrameBufferWithSize(QSizeF size, const QStringList &descriptions,
                                                   GLint internalFormat, platform::FourCC bufferFormat, GLint magFilter,
                                                   GLint minFilter,
                                                   QList<std::shared_ptr<KVROpenGLTexture>> *openGLTextures)
{
    QOpenGLFunctions_3_3_Core *gl = functions();
    if (!gl) {
        KVRConsole::log(QStringLiteral("createFrameBuffer: no current GL context"));
        return 0;
    }
    // Zero in any of these four arguments asks for the default: RGBA8, 32-bit RGBA, and nearest
    // filtering both ways.
    if (internalFormat == 0)
        internalFormat = GL_RGBA8;
    if (bufferFormat.value() == 0)
        bufferFormat = platform::kPixelFormat32RGBA;
    if (magFilter == 0)
        magFilter = GL_NEAREST;
    if (minFilter == 0)
        minFilter = GL_NEAREST;

    // Draw and read bindings are saved apart because they can differ, and binding GL_FRAMEBUFFER
    // below replaces both.
    GLint previousDraw = 0;
    GLint previousRead = 0;
    gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
    gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);

    GLuint frameBuffer = 0;
    gl->glGenFramebuffers(1, &frameBuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    GLenum glFormat = 0;
    GLenum glType = 0;
    getGLTextureFormat(&glFormat, &glType, bufferFormat);
    const QSizeF textureSize = textureSizeForBufferFormat(size, bufferFormat);

    for (qsizetype i = 0; i < descriptions.size(); ++i) {
        auto texture = std::make_shared<KVROpenGLTexture>(
            descriptions.at(i), GL_TEXTURE_2D, 0, nullptr, textureSize, magFilter, minFilter, GL_CLAMP_TO_EDGE,
            internalFormat, glFormat, glType, nullptr, KVRTextureState::Empty, false);
        // Has to come before the attachment, which needs the texture's ID.
        texture->createTextureWithoutData();
        // The list shares ownership of the texture object. Without it the last reference goes at
        // the end of this pass of the loop.
        if (openGLTextures)
            openGLTextures->append(texture);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D, texture->ID(),
                                   0);
    }

    gl->glBindTexture(GL_TEXTURE_2D, 0);
    // Checked while the new framebuffer is still bound, since the call looks at the binding and
    // not at a name.
    const GLenum status = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        KVRLogController::logMessage(QStringLiteral("error creating frameBuffer (err:%1)").arg(int(status)), 0, true);

    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previousDraw));
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previousRead));
    return frameBuffer;
}

// Works with bare GL names instead of texture objects. outTextureIDs must have room for
// textureCount names, and cleanupFrameBufferWithID can delete them later. The new framebuffer is
// still bound on return, unlike with createFrameBufferWithSize, so a caller who needs the old
// binding must restore it.
void KVROpenGLUtility::createFrameBufferForTextureWithSize(QSizeF size, int textureCount, platform::FourCC bufferFormat,
                                                           GLuint *outFrameBufferID, GLuint *outTextureIDs)
{
    KVRConsole::log(QStringLiteral("Create FBO previous version"));
    QOpenGLFunctions_3_3_Core *gl = functions();
    if (!gl || !outFrameBufferID || (textureCount > 0 && !outTextureIDs))
        return;
    GLenum glFormat = 0;
    GLenum glType = 0;
    getGLTextureFormat(&glFormat, &glType, bufferFormat);
    const QSizeF textureSize = textureSizeForBufferFormat(size, bufferFormat);

    gl->glGenFramebuffers(1, outFrameBufferID);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, *outFrameBufferID);
    if (textureCount > 0)
        gl->glGenTextures(textureCount, outTextureIDs);
    for (int i = 0; i < textureCount; ++i) {
        gl->glBindTexture(GL_TEXTURE_2D, outTextureIDs[i]);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // GL's default minifying filter expects mipmaps. Only level 0 is allocated here, so the
        // texture would be incomplete for sampling without this line.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(textureSize.width()), GLsizei(textureSize.height()), 0,
                         glFormat, glType, nullptr);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D, outTextureIDs[i],
                                   0);
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    const GLenum status = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        KVRLogController::logMessage(QStringLiteral("error creating frameBuffer (err:%1)").arg(int(status)), 0, true);
}

// The framebuffer name comes by value, so the caller's copy keeps its number. The texture names
// are zeroed in the caller's array, and as GL ignores 0 when deleting, passing that array again
// does no harm.
void KVROpenGLUtility::cleanupFrameBufferWithID(GLuint frameBufferID, int texturesCount, GLuint *textureIDs)
{
    QOpenGLFunctions_3_3_Core *gl = functions();
    // The names are not zeroed on this path, so the caller can repeat the call once a context is
    // current.
    if (!gl)
        return;
    if (frameBufferID != 0)
        gl->glDeleteFramebuffers(1, &frameBufferID);
    if (texturesCount > 0 && textureIDs) {
        gl->glDeleteTextures(texturesCount, textureIDs);
        for (int i = 0; i < texturesCount; ++i)
            textureIDs[i] = 0;
    }
}

// Decodes a local image file, converts it and uploads it as a 2D texture, timing the first two
// steps separately. The caller owns the texture name. The early returns for an unusable URL, file
// or image leave the outputs untouched.
bool KVROpenGLUtility::loadTextureFromImageAtURL(const QUrl &url, GLuint *textureID, GLenum *textureTarget,
                                                 QSizeF *outImageSize)
{
    KVRConsole::log(QStringLiteral("Please don't use it anymore"));
    if (url.isEmpty() || !url.isLocalFile())
        return false;
    QElapsedTimer timer;
    timer.start();
    // Only a plain file: a pipe named as a logo must not hold the caller up.
    QFile file(url.toLocalFile());
    if (!platform::RegularFile::open(&file))
        return false;
    QImageReader reader(&file);
    QImage image = reader.read();
    if (image.isNull())
        return false;
    // The timer counts nanoseconds; the division prints seconds.
    KVRConsole::logf("time to load CGImageRef took %f", double(timer.nsecsElapsed()) / 1e9);
    timer.restart();
    // Premultiplied, alpha first, 32-bit little-endian: the bytes are B G R A.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    KVRConsole::logf("time to draw it to RGB context CGImageRef took %f", double(timer.nsecsElapsed()) / 1e9);
    // GL_BGRA has to match the byte order made by the conversion above. Changing one without the
    // other would swap red and blue.
    const GLuint name = KVROpenGLTexture::create2DTextureFromContext(image, GL_BGRA);
    if (textureID)
        *textureID = name;
    if (textureTarget)
        *textureTarget = GL_TEXTURE_2D;
    if (outImageSize)
        *outImageSize = QSizeF(image.size());
    // The outputs are already written at this point, even when the upload gave no name, so callers
    // should go by this result.
    return name != 0;
}
