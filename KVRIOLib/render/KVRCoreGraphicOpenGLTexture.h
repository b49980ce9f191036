#pragma once

#include "KVRIOLib/render/KVROpenGLTexture.h"

#include <QImage>

#include <functional>
#include <memory>
#include <mutex>

class KVRCGDrawableObject;
class QPainter;

// A texture whose pixels are drawn on the CPU in prepareData, by a drawing
// block or else by a drawer, so that a background queue builds them while
// the rendering thread only uploads. Graphic items (text, shapes,
// backgrounds) use it.
//
// The bitmap: a QImage of the texture's size (sides truncated to whole
// pixels, at least 1), Format_RGBA8888_Premultiplied (bytes R, G, B, A,
// alpha premultiplied), rows of exactly 4 x width bytes, top row first, over
// the texture's own zero-filled data. That is the base class's default
// upload format (RGBA, unsigned int 8_8_8_8 reversed, on a little-endian
// machine). The bitmap is kept while the size stays and cleared at each
// preparation.
//
// Threads: prepareData and updateCGContextAndBufferWithSize run on one
// thread at a time per texture and make no GL call; the block and the
// drawer are called on that thread. The caller never prepares and uploads
// the same texture at once (the state orders them). The block and the
// drawer may be replaced from any thread.
class KVRCoreGraphicOpenGLTexture : public KVROpenGLTexture
{
public:
    using DrawingBlock = std::function<void(QPainter &context)>;

    static inline const QString kBitmapErrorDomain = QStringLiteral("CGBitmapContextCreationFailed");
    static constexpr int kBitmapErrorCode = 1; // "CG Context creation failed %@" with the size

    // No bitmap, no drawing block, no drawer.
    KVRCoreGraphicOpenGLTexture();
    // The base class's full initializer with target 0 (no GL target of its
    // own: an image sequence uploads its images' pixels into its array), no
    // GL name, no data, the default internal format and type, no pixel
    // buffer and the given values.
    KVRCoreGraphicOpenGLTexture(const QString &displayName, QSizeF size, GLint magFilter, GLint minFilter,
                                GLint wrapMode, GLenum glPixelFormat, KVRTextureState state, bool freeDataWhenDone);
    ~KVRCoreGraphicOpenGLTexture() override;

    // State PreparingData; the bitmap of the current size; the drawing
    // block, else the drawer, paints on it; state DataReady and true.
    // Neither block nor drawer: state Empty and false, no error. A bitmap
    // that cannot be made: state Empty, false and the bitmap error.
    bool prepareData(platform::Error *error = nullptr) override;

    // Makes the bitmap of the size (sides truncated, at least 1) or keeps
    // the one of that size, clears it to transparent and makes the
    // texture's size the bitmap's (not limited to the largest texture
    // side). Memory that cannot be had: the bitmap error, false.
    bool updateCGContextAndBufferWithSize(QSizeF size, platform::Error *error = nullptr);

    DrawingBlock drawingBlock() const;
    void setDrawingBlock(DrawingBlock block);
    std::shared_ptr<KVRCGDrawableObject> drawer() const;
    void setDrawer(std::shared_ptr<KVRCGDrawableObject> drawer);

    // Calls the function with the data, the size and the GL format under
    // the texture's guard, so that no preparation replaces the memory
    // meanwhile (for uploads by other textures, such as an image sequence's
    // array). Data is null when there is none.
    void withPixels(const std::function<void(const void *data, QSizeF size, GLenum glPixelFormat)> &function) const;

protected:
    // Replaces the data by memory this texture owns from now on (freed
    // with std::free), with the size; the bitmap goes. The old data is
    // freed when it was the texture's own.
    void adoptData(void *data, QSizeF size);

private:
    // Draws with the block or the drawer; false when there is neither.
    bool draw();

    // Over m_data: replaced under m_lock, painted by the preparing thread.
    QImage m_bitmapContext;

    mutable std::mutex m_drawingLock; // guards the two below
    std::shared_ptr<KVRCGDrawableObject> m_drawer;
    DrawingBlock m_drawingBlock;
};
