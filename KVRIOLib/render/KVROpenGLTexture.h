#pragma once

#include "platform/Error.h"

#include <QSizeF>
#include <QString>
#include <QtGui/qopengl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QImage;

namespace platform {
class PixelBuffer;
}

// Where a texture is in its life: pixels are produced on one thread and
// uploaded by the rendering thread.
enum class KVRTextureState : uint64_t {
    Empty = 1,         // no pixel data and no GL texture
    PreparingData = 2, // a subclass is producing pixels
    DataReady = 3,     // pixels can be uploaded (or storage exists, after createTextureWithoutData)
    Uploading = 4,
    Uploaded = 5,      // the GL texture holds the pixels
    LoadFailed = 6,    // an image file could not be read
};

// The base of every GL texture: decoded video frames, frame-buffer targets,
// images, drawn graphics and image sequences. It holds the description of the
// texture (target, size, filters, wrapping, formats, unpacking), the pixels to
// upload and, once uploaded, the GL name.
//
// Pictures in '2vuy' are GL_RGBA8 textures of half the picture width (one
// texel holds Cb Y0 Cr Y1 of two pixels), converted by our shaders.
//
// Shared as std::shared_ptr. It does not delete its GL texture when it goes:
// its owner cleans it on the rendering thread, usually by queueing it with
// KVROpenGLContext::addTextureToDelete.
//
// Threads: prepareData may run on any thread and touches no GL state. The
// operations that issue GL calls (generateTexture, createTextureWithoutData,
// cleanTexture, the filter and wrap updates and the class operations) run on
// a thread holding the context lock, with the context current; they use the
// current context. The size, the data pointer and the upload share one guard,
// so a size change never meets an upload half-way. The state is atomic.
class KVROpenGLTexture
{
public:
    static constexpr int kDefaultTextureMaxWidthHeight = 8192;
    // Error domain and codes of generateTexture.
    static inline const QString kErrorDomain = QStringLiteral("KVROpenGLTexture");
    enum ErrorCode : int {
        AlreadyGenerated = 0, // "Texture Already Generated"
        NoData = 1,           // "No data to create texture"
        UploadFailed = 2,     // "Unable To Create and Texture from Data"
    };

    // "Untitled Texture", 2-D target, no name, linear filters, clamp to edge,
    // RGBA8 from RGBA / unsigned int 8_8_8_8 reversed, state Empty, unpack
    // alignment 1, row length -1 (the width), data freed when done.
    KVROpenGLTexture();
    // The full initializer: starts from the defaults; an internal format,
    // GL format or type of 0 keeps the default. The pixel pointer is adopted
    // without copying (freed with std::free when freeDataWhenDone); the pixel
    // buffer, whose memory the pointer may point into, is kept alive with the
    // texture. Upload hint, mipmap generation and mipmapped are cleared.
    KVROpenGLTexture(const QString &displayName, GLenum target, GLuint ID, void *data, QSizeF size,
                     GLint magFilter, GLint minFilter, GLint wrapMode, GLint internalFormat, GLenum glPixelFormat,
                     GLenum type, std::shared_ptr<platform::PixelBuffer> pixelBufferRef, KVRTextureState state,
                     bool freeDataWhenDone);
    // Frees the data when it is the texture's own; the GL texture stays.
    virtual ~KVROpenGLTexture();

    KVROpenGLTexture(const KVROpenGLTexture &) = delete;
    KVROpenGLTexture &operator=(const KVROpenGLTexture &) = delete;

    // Produces the pixels. The base class has them already: state DataReady
    // and true. Any thread; no GL.
    virtual bool prepareData(platform::Error *error = nullptr);

    // Uploads the data (rendering thread, context current). Fails with
    // AlreadyGenerated when the texture has a GL name and NoData without data
    // (state unchanged), with UploadFailed when GL refuses (state DataReady).
    virtual bool generateTexture(platform::Error *error = nullptr);
    // As generateTexture, but fills the GL storage of `storage` in place and
    // takes it (storage is left with no name, state Empty) when storage has
    // a name, this target, size and internal format: a picture a frame
    // spares the allocation of a new texture, which for a whole picture
    // costs more than the copy. Any other storage (or none) is left as it
    // is and a new texture is made. On failure storage keeps its name.
    bool generateTextureReusing(KVROpenGLTexture *storage, platform::Error *error = nullptr);
    // Makes the GL texture from the current fields as an upload would
    // (maximum mipmap level 4), with the data as initial contents (none:
    // uninitialised storage, for frame-buffer targets), and sets DataReady.
    void createTextureWithoutData();
    // A GL texture made from the current fields as an upload would, filled
    // from pixels (null: uninitialised), that this object neither keeps nor
    // deletes: the caller owns it. The current context.
    GLuint createUnownedTexture(const void *pixels) const;
    // As createTextureWithoutData, but takes the GL storage of `storage`
    // (this target, size and internal format; left with no name, state
    // Empty) instead of making new storage; its content stays undefined.
    // False, and nothing changes, for any other storage.
    bool takeStorageWithoutData(KVROpenGLTexture *storage);
    // Deletes the GL texture when there is one; name 0, state Empty.
    // Virtual: the context's deferred deletion cleans subclasses too.
    virtual void cleanTexture();

    // In state Uploaded, binds the texture on its target and sets the
    // filter; always stores it.
    void updateMagFilterTo(GLint filter);
    void updateMinFilterTo(GLint filter);
    // Sets both wrap parameters of the texture bound to the target now (it
    // does not bind) and stores the mode.
    void updateWrapModeTo(GLint mode);

    // True also sets the minification filter to linear-mipmap-linear and
    // clears the upload hint.
    void setShouldGenerateMipMap(bool generate);
    bool shouldGenerateMipMap() const { return m_shouldGenerateMipMap; }

    // Each side is limited to textureMaxWidthHeight(). Subclasses whose
    // size comes from their pixels ignore it.
    QSizeF size() const;
    virtual void setSize(QSizeF size);
    void *data() const;

    const std::shared_ptr<platform::PixelBuffer> &pixelBufferRef() const { return m_pixelBufferRef; }

    QString displayName() const;
    void setDisplayName(const QString &name);
    GLenum target() const { return m_target; }
    void setTarget(GLenum target) { m_target = target; }
    GLuint ID() const { return m_id.load(); }
    void setID(GLuint name) { m_id.store(name); }
    GLint magFilter() const { return m_magFilter; }
    void setMagFilter(GLint filter) { m_magFilter = filter; }
    GLint minFilter() const { return m_minFilter; }
    void setMinFilter(GLint filter) { m_minFilter = filter; }
    GLint wrapMode() const { return m_wrapMode; }
    void setWrapMode(GLint mode) { m_wrapMode = mode; }
    // The shared-storage upload hint has no equivalent here: stored, and the
    // upload is the same with or without it.
    bool uploadUsingAppleHint() const { return m_uploadUsingAppleHint; }
    void setUploadUsingAppleHint(bool hint) { m_uploadUsingAppleHint = hint; }
    bool mipMapped() const { return m_mipMapped; }
    void setMipMapped(bool mipMapped) { m_mipMapped = mipMapped; }
    GLint internalPixelFormat() const { return m_internalPixelFormat; }
    GLenum GLPixelFormat() const { return m_glPixelFormat; }
    void setGLPixelFormat(GLenum format) { m_glPixelFormat = format; }
    GLenum GLFormatType() const { return m_glFormatType; }
    bool freeDataWhenDone() const { return m_freeDataWhenDone; }
    void setFreeDataWhenDone(bool free) { m_freeDataWhenDone = free; }
    KVRTextureState state() const { return m_state.load(); }
    void setState(KVRTextureState state) { m_state.store(state); }
    // Sets the state only when it is `expected` (one step, for two threads
    // that may both claim a texture); whether it did.
    bool compareAndSetState(KVRTextureState expected, KVRTextureState desired)
    {
        return m_state.compare_exchange_strong(expected, desired);
    }
    GLint unpackAlignment() const { return m_unpackAlignment; }
    void setUnpackAlignment(GLint alignment) { m_unpackAlignment = alignment; }
    // Pixels per row of the data; -1: the texture width.
    GLint rowLength() const { return m_rowLength; }
    void setRowLength(GLint length) { m_rowLength = length; }
    // The rows of the data start with the picture's bottom row; read by
    // whoever draws the texture.
    bool shouldFlipVertically() const { return m_shouldFlipVertically; }
    void setShouldFlipVertically(bool flip) { m_shouldFlipVertically = flip; }

    // Class operations (context current).

    // A 2-D texture from memory: bound, unpack row length (the width when
    // negative) and alignment set, mipmap levels 0 to mipMapMaxLevel,
    // filters, wrapping, level 0 uploaded (pixels may be null), mipmaps
    // generated when asked; then the target is unbound and the unpack state
    // put back to GL's defaults. 0 when GL gives no name or refuses the
    // upload (the texture is then deleted and the GL error written to the
    // console). The display name is not used; the upload hint changes nothing.
    static GLuint create2DTextureWithSize(QSizeF size, const QString &displayName, const void *pixels,
                                          GLint internalPixelFormat, GLenum glPixelFormat, GLenum type,
                                          GLint minFilter, GLint magFilter, GLint wrapMode, bool generateMipMap,
                                          bool uploadUsingAppleHint, GLint mipMapMaxLevel, GLint unpackAlignment,
                                          GLint rowLength);
    // RGBA8 from the given format as unsigned int 8_8_8_8 reversed, linear,
    // clamp to edge, no mipmaps, alignment 1.
    static GLuint create2DTextureWithSize(QSizeF size, const void *pixels, GLenum glPixelFormat, GLint rowLength);
    // From a 32-bit bitmap (the drawing surface of images and drawn
    // graphics); null image: 0.
    static GLuint create2DTextureFromContext(const QImage &bitmap, GLenum glPixelFormat);

    // The largest texture side: 8192 until the context description sets it
    // from the GL context's maximum texture size.
    static void setTextureMaxWidthHeight(int side);
    static int textureMaxWidthHeight();

protected:
    // create2DTextureWithSize from the current fields, m_lock held.
    GLuint createTextureLocked(const void *pixels) const;

    // Guards m_size, m_data and the upload.
    mutable std::mutex m_lock;

    QString m_displayName; // under m_displayNameLock
    mutable std::mutex m_displayNameLock;
    GLenum m_target = GL_TEXTURE_2D;
    std::atomic<GLuint> m_id{0};
    GLint m_magFilter = GL_LINEAR;
    GLint m_minFilter = GL_LINEAR;
    GLint m_wrapMode = GL_CLAMP_TO_EDGE;
    bool m_uploadUsingAppleHint = false;
    bool m_shouldGenerateMipMap = false;
    bool m_mipMapped = false;
    QSizeF m_size{0, 0};
    void *m_data = nullptr;
    bool m_freeDataWhenDone = true;
    GLint m_internalPixelFormat = GL_RGBA8;
    GLenum m_glPixelFormat = GL_RGBA;
    GLenum m_glFormatType = GL_UNSIGNED_INT_8_8_8_8_REV;
    std::atomic<KVRTextureState> m_state{KVRTextureState::Empty};
    GLint m_unpackAlignment = 1;
    bool m_shouldFlipVertically = false;
    GLint m_rowLength = -1;
    std::shared_ptr<platform::PixelBuffer> m_pixelBufferRef;

private:
    bool mayGenerate(platform::Error *error) const;

    static std::atomic<int> s_textureMaxWidthHeight;
};
