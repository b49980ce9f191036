/*
 * Builds a texture's pixels on the CPU: a block or drawer paints through a QPainter into a QImage
 * that lies directly over m_data, so nothing has to be copied before an upload. prepareData drives
 * the work: it checks that there is something to draw, makes or reuses the bitmap, paints it and
 * moves the state from PreparingData to DataReady or Empty. Two locks split the shared state:
 * m_lock covers replacing the memory and handing it out, m_drawingLock covers the block and the
 * drawer. Wherever the memory changes, the QImage is dropped before the buffer under it is freed.
 */
#include "KVRIOLib/render/KVRCoreGraphicOpenGLTexture.h"

#include "KVRIOLib/render/KVRCGDrawableObject.h"

#include <QPainter>

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// A side of the bitmap: at least 1, whole pixels; 0 when it cannot be one.
qint64 bitmapSide(double side)
{
    // A NaN side passes through std::max and trunc and is caught by the negated comparison. So 0.4
    // gives 1, 99.9 gives 99, and NaN gives 0. The upper limit keeps four bytes per pixel within
    // int for a whole row.
    const double whole = std::trunc(std::max(side, 1.0));
    if (!(whole >= 1.0) || whole > double(std::numeric_limits<int>::max() / 4))
        return 0;
    return qint64(whole);
}

} // namespace

KVRCoreGraphicOpenGLTexture::KVRCoreGraphicOpenGLTexture() = default;

KVRCoreGraphicOpenGLTexture::KVRCoreGraphicOpenGLTexture(const QString &displayName, QSizeF size, GLint magFilter,
                                                         GLint minFilter, GLint wrapMode, GLenum glPixelFormat,
                                                         KVRTextureState state, bool freeDataWhenDone)
    : KVROpenGLTexture(displayName, 0, 0, nullptr, size, magFilter, minFilter, wrapMode, 0, glPixelFormat, 0,
                       nullptr, state, freeDataWhenDone)
{
}

// The bitmap goes before the base class frees the memory under it.
KVRCoreGraphicOpenGLTexture::~KVRCoreGraphicOpenGLTexture() = default;

bool KVRCoreGraphicOpenGLTexture::prepareData(platform::Error *error)
{
    setState(KVRTextureState::PreparingData);
    {
        // Checked first, so that a texture with nothing to draw allocates no bitmap. The lock is
        // released before the bitmap is made, which is why draw looks at both members again.
        std::lock_guard guard(m_drawingLock);
        if (!m_drawingBlock && !m_drawer) {
            setState(KVRTextureState::Empty);
            if (error)
                *error = platform::Error();
            return false;
        }
    }
    if (!updateCGContextAndBufferWithSize(size(), error)) {
        setState(KVRTextureState::Empty);
        return false;
    }
    if (!draw()) {
        // The block and the drawer were taken away meanwhile.
        setState(KVRTextureState::Empty);
        return false;
    }
    // Set only after painting has ended, because the state is what tells an uploader that the
    // pixels are complete.
    setState(KVRTextureState::DataReady);
    if (error)
        *error = platform::Error();
    return true;
}

bool KVRCoreGraphicOpenGLTexture::draw()
{
    // Copies are taken under the lock and used outside it: a long painting does not block the
    // setters, the block may itself call them, and a drawer replaced meanwhile stays alive until
    // it returns.
    DrawingBlock block;
    std::shared_ptr<KVRCGDrawableObject> drawer;
    {
        std::lock_guard guard(m_drawingLock);
        block = m_drawingBlock;
        drawer = m_drawer;
    }
    if (!block && !drawer)
        return false;
    // Painted by the preparing thread only; the image is never shared, so
    // painting writes straight into the texture's memory.
    QPainter painter(&m_bitmapContext);
    if (block)
        block(painter);
    else
        drawer->drawInContext(painter);
    painter.end();
    // Had the QImage been shared, painting would have detached it to a new buffer and left m_data
    // blank. constBits is used because bits could itself detach.
    assert(m_bitmapContext.constBits() == m_data && "the bitmap left the texture's memory");
    return true;
}

bool KVRCoreGraphicOpenGLTexture::updateCGContextAndBufferWithSize(QSizeF size, platform::Error *error)
{
    const qint64 width = bitmapSide(size.width());
    const qint64 height = bitmapSide(size.height());
    const qint64 bytesPerRow = width * 4;
    // The tests on the sides come first, so a width of 0 never reaches the division by
    // bytesPerRow.
    const bool representable =
        width > 0 && height > 0 && height <= std::numeric_limits<qint64>::max() / bytesPerRow;

    std::lock_guard guard(m_lock);
    // After adoptData the bitmap is null, so foreign memory is not reused here even when its size
    // matches.
    const bool keep = representable && !m_bitmapContext.isNull() && m_bitmapContext.width() == width
                      && m_bitmapContext.height() == height;
    if (!keep) {
        void *memory = representable ? std::calloc(std::size_t(height), std::size_t(bytesPerRow)) : nullptr;
        QImage bitmap;
        if (memory)
            bitmap = QImage(static_cast<uchar *>(memory), int(width), int(height), bytesPerRow,
                            QImage::Format_RGBA8888_Premultiplied);
        // Covers both a failed allocation and a QImage that refuses the buffer. Nothing has been
        // replaced yet, so the old bitmap, data and size survive the failure.
        if (bitmap.isNull()) {
            std::free(memory);
            if (error) {
                *error = platform::Error(kBitmapErrorDomain, kBitmapErrorCode,
                                         QStringLiteral("CG Context creation failed {%1, %2}")
                                             .arg(size.width())
                                             .arg(size.height()));
            }
            return false;
        }
        // The old QImage still points into m_data, so it goes before the memory does.
        m_bitmapContext = QImage();
        if (m_freeDataWhenDone && m_data)
            std::free(m_data);
        m_data = memory;
        m_freeDataWhenDone = true; // the bitmap memory is the texture's own
        // The local copy ends with this scope, which leaves the member as the sole owner before
        // draw paints on it.
        m_bitmapContext = bitmap;
    }
    // Needed for a kept bitmap, which still holds the previous drawing; fresh memory is already
    // zero.
    std::memset(m_data, 0, std::size_t(height) * std::size_t(bytesPerRow));
    // The size follows the bitmap: a request for 100.7 x 50.2 leaves 100 x 50.
    m_size = QSizeF(double(width), double(height));
    if (error)
        *error = platform::Error();
    return true;
}

KVRCoreGraphicOpenGLTexture::DrawingBlock KVRCoreGraphicOpenGLTexture::drawingBlock() const
{
    std::lock_guard guard(m_drawingLock);
    return m_drawingBlock;
}

void KVRCoreGraphicOpenGLTexture::setDrawingBlock(DrawingBlock block)
{
    std::lock_guard guard(m_drawingLock);
    m_drawingBlock = std::move(block);
}

std::shared_ptr<KVRCGDrawableObject> KVRCoreGraphicOpenGLTexture::drawer() const
{
    std::lock_guard guard(m_drawingLock);
    return m_drawer;
}

void KVRCoreGraphicOpenGLTexture::setDrawer(std::shared_ptr<KVRCGDrawableObject> drawer)
{
    std::lock_guard guard(m_drawingLock);
    m_drawer = std::move(drawer);
}

void KVRCoreGraphicOpenGLTexture::withPixels(
    const std::function<void(const void *data, QSizeF size, GLenum glPixelFormat)> &function) const
{
    // The lock is held for the whole call, so the pointer is good only inside the function, which
    // must not call back into anything that takes m_lock on this texture, such as adoptData.
    std::lock_guard guard(m_lock);
    function(m_data, m_size, m_glPixelFormat);
}

void KVRCoreGraphicOpenGLTexture::adoptData(void *data, QSizeF size)
{
    std::lock_guard guard(m_lock);
    m_bitmapContext = QImage();
    // Adopting the pointer already held must not free it, hence the comparison.
    if (m_freeDataWhenDone && m_data && m_data != data)
        std::free(m_data);
    m_data = data;
    m_freeDataWhenDone = true;
    m_size = size;
}
