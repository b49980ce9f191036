#pragma once

#include "platform/FourCC.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QSurfaceFormat>
#include <QUrl>
#include <QtGui/qopengl.h>

#include <cstdint>
#include <memory>

class KVROpenGLContext;
class KVROpenGLTexture;
class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;
class QSurface;

// Class operations of the GL layer: context creation, renderer description,
// shading-language version, GL error draining, the default quads, pixel
// formats as GL texture formats and frame buffers with colour textures.
//
// Threads: every operation that issues GL calls needs a current context on
// the calling thread, which for the engine's context means holding its lock
// (KVROpenGLContext). The others are pure.
class KVROpenGLUtility
{
public:
    KVROpenGLUtility() = delete;

    // The format of every engine context: 3.3 core, 8-bit RGB and alpha,
    // double buffered, without the functions removed from the core profile.
    static QSurfaceFormat contextFormat();

    // A new context on the surface's format, shared with shareContext (may
    // be null), made current on nothing. None when the surface is missing or
    // invalid, GL refuses, or the context is not at least 3.3 core; the
    // reason then in *errorText. The context lives in the calling thread.
    static std::unique_ptr<QOpenGLContext> createGLContext(QSurface *surface, QOpenGLContext *shareContext,
                                                           QString *errorText);

    // The GL vendor, renderer and version texts and the shading-language
    // version of the context (taken and made current for the reading).
    static void getGraphicCardInfoFromContext(KVROpenGLContext &context, QString *vendor, QString *renderer,
                                              QString *version, unsigned *glslVersion);
    // "<vendor> <renderer> <version> (GLSL: <n>)". Also hands the context's
    // largest texture size to KVROpenGLTexture, which limits sizes to it.
    static QString getGLContextDescription(KVROpenGLContext &context);

    // The current context's shading-language version × 100 ("4.50" -> 450);
    // 0, with a console message, when there is none.
    static unsigned glslVersion();
    // A version text as GL gives it, read as major.minor with two minor
    // digits, exactly ("1.20" -> 120, "4.10" -> 410, "4.50 Mesa" -> 450);
    // 0 when it holds no number.
    static unsigned glslVersionFromString(const char *text);

    // Drains the GL error queue; when there was an error, writes the text
    // and each code (" %x") to the console. Returns the number of errors.
    static int logGLErrorWithMessage(const QString &message);

    // The 3.3 core functions of the context current on this thread; null
    // (with no message) when there is none.
    static QOpenGLFunctions_3_3_Core *functions();

    // The default 2-D quad: a 64-byte static buffer of four (x, y, u, v)
    // vertices drawn as a triangle fan: (-1, 1, 0, 1), (1, 1, 1, 1),
    // (1, -1, 1, 0), (-1, -1, 0, 0); attribute 0 = three floats at byte 0
    // (x, y, u), attribute 1 = (u, v) at byte 8, stride 16. The vertex array
    // is left unbound.
    static void createDefaultVertex2DBuffer(GLuint *buffer, GLuint *vertexArray);
    // The 3-D quad: 192 bytes, 48 per vertex: attribute 0 = (x, y, z) at 0,
    // attribute 1 = (0, 0, 0, 1) at 16, attribute 2 = (u, v) at 32.
    static void createDefaultVertex3DBuffer(GLuint *buffer, GLuint *vertexArray);

    // GL format and type of the pixels of a buffer format: '2vuy' as RGBA
    // bytes (each texel Cb Y0 Cr Y1 of two pixels), 'BGRA' as BGRA and any
    // other as RGBA, both unsigned int 8_8_8_8 reversed.
    static void getGLTextureFormat(GLenum *glFormat, GLenum *glType, platform::FourCC bufferFormat);
    // The texture that holds a picture of the buffer format: half the width
    // (rounded up) for '2vuy', the picture size otherwise.
    static QSizeF textureSizeForBufferFormat(QSizeF pictureSize, platform::FourCC bufferFormat);
    // The texture a decoded picture of that size and buffer format is shown
    // from, with no GL storage yet: 2-D, RGBA8, linear, clamped to edge,
    // unpacked four bytes aligned, state Empty.
    static std::shared_ptr<KVROpenGLTexture> pictureTexture(const QString &name, QSizeF pictureSize,
                                                            platform::FourCC bufferFormat);
    // Bytes of one texel of that texture: 4 for '2vuy', 'BGRA' and 'RGBA'.
    // A unpack row length in texels is bytes per row / this.
    static int bytesPerTexelForBufferFormat(platform::FourCC bufferFormat);

    // A frame buffer with one colour texture per description (attachment i,
    // named by description i), each a KVROpenGLTexture appended to
    // *openGLTextures (2-D, clamp to edge, the filters, storage without
    // data, of textureSizeForBufferFormat(size, bufferFormat)). 0 means
    // RGBA8 for the internal format, 'RGBA' for the buffer format and
    // nearest for a filter. An incomplete frame buffer is logged (level 0,
    // shown) and returned anyway. The frame buffer bound before is bound
    // again.
    static GLuint createFrameBufferWithSize(QSizeF size, const QStringList &descriptions, GLint internalFormat,
                                            platform::FourCC bufferFormat, GLint magFilter, GLint minFilter,
                                            QList<std::shared_ptr<KVROpenGLTexture>> *openGLTextures);
    // The older form with bare texture names (nearest, clamp to edge, RGBA8
    // storage); leaves the new frame buffer bound. Writes "Create FBO
    // previous version" to the console.
    static void createFrameBufferForTextureWithSize(QSizeF size, int textureCount, platform::FourCC bufferFormat,
                                                    GLuint *outFrameBufferID, GLuint *outTextureIDs);
    // Deletes the frame buffer (when not 0) and the textures, zeroing the
    // entries of textureIDs; the frame-buffer name is left as it was.
    static void cleanupFrameBufferWithID(GLuint frameBufferID, int texturesCount, GLuint *textureIDs);

    // No longer to be used (says so on the console at each call): the first
    // image of the file as a 2-D BGRA texture of premultiplied pixels.
    static bool loadTextureFromImageAtURL(const QUrl &url, GLuint *textureID, GLenum *textureTarget,
                                          QSizeF *outImageSize);
};
