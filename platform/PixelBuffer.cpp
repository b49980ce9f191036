/*
 * Computes how a picture's planes lie in memory and makes the buffers that hold them, either in a
 * shared memory segment of their own or over bytes kept alive by someone else. A new buffer goes
 * from the attribute checks in layoutFor() to a segment of the computed size and, when global, on
 * to the surface registry, whose ID the destructor gives back. Wrapped memory skips segment and
 * registry and has a single plane. Plane accessors read the stored layout without locking;
 * attachments have a mutex, and the lock count is atomic.
 */
#include "platform/PixelBuffer.h"

#include "platform/BlockBuffer.h"
#include "platform/SharedMemorySegment.h"
#include "platform/SurfaceRegistry.h"

#include <QDebug>

#include <sys/mman.h>

namespace platform {

namespace {

// Larger pictures than this are refused: no output or file format here
// comes near it, and it keeps every size computation far from overflow.
constexpr int kMaxDimension = 16384;
// With both limits the widest row, 16384 pixels of 4 bytes, is 65536 bytes, so an aligned row
// length fits the 32-bit bytesPerRow of a plane.
constexpr int kMaxAlignment = 4096;

// Subtracting 1 flips the lowest set bit and those below it, so the AND is zero only for a single
// set bit: 16 & 15 gives 0, 24 & 23 gives 16. Zero would pass that test, hence v > 0.
bool isPowerOfTwo(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// Integer division drops the remainder: 100 with multiple 64 gives 163 / 64 = 2, so 128. The
// multiple must not be zero; layoutFor() checks the alignments before it calls this.
uint64_t roundUp(uint64_t value, uint64_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

void setResult(PixelBufferResult *result, PixelBufferResult value)
{
    if (result)
        *result = value;
}

} // namespace

// A format added here also needs a branch in minimumBytesPerRow(); otherwise that returns 0, and
// layoutFor() would give its single plane rows of no bytes.
bool PixelBuffer::isKnownPixelFormat(FourCC f)
{
    return f == kPixelFormat422YpCbCr8 || f == kPixelFormat422YpCbCr8_yuvs || f == kPixelFormat422YpCbCr10
        || f == kPixelFormat32BGRA || f == kPixelFormat32RGBA || f == kPixelFormat32ARGB
        || f == kPixelFormat420YpCbCr8Planar || f == kPixelFormat420YpCbCr8BiPlanarVideoRange;
}

std::size_t PixelBuffer::minimumBytesPerRow(FourCC f, int width)
{
    if (width <= 0 || width > kMaxDimension)
        return 0;
    const std::size_t w = std::size_t(width);
    // An odd last pixel still takes a whole pair: width 5 makes 3 pairs, 12 bytes.
    if (f == kPixelFormat422YpCbCr8 || f == kPixelFormat422YpCbCr8_yuvs)
        return (w + 1) / 2 * 4; // whole pixel pairs
    // Width 1280 needs 27 groups, since 1327 / 48 rounds down to 27, and so 3456 bytes.
    if (f == kPixelFormat422YpCbCr10)
        return (w + 47) / 48 * 128; // groups of 48 pixels in 128 bytes
    if (f == kPixelFormat32BGRA || f == kPixelFormat32RGBA || f == kPixelFormat32ARGB)
        return w * 4;
    if (f == kPixelFormat420YpCbCr8Planar || f == kPixelFormat420YpCbCr8BiPlanarVideoRange)
        return w; // the luma plane
    return 0;
}

// The first failed check decides the result: format, then size, then alignment. On failure *layout
// is left untouched; a null layout only asks whether the attributes are acceptable.
PixelBufferResult PixelBuffer::layoutFor(const Attributes &a, SurfaceLayout *layout)
{
    if (!isKnownPixelFormat(a.pixelFormat))
        return PixelBufferResult::InvalidPixelFormat;
    if (a.width <= 0 || a.height <= 0 || a.width > kMaxDimension || a.height > kMaxDimension)
        return PixelBufferResult::InvalidSize;
    if (!isPowerOfTwo(a.bytesPerRowAlignment) || a.bytesPerRowAlignment > kMaxAlignment
        || !isPowerOfTwo(a.planeAlignment) || a.planeAlignment > kMaxAlignment)
        return PixelBufferResult::InvalidPixelBufferAttributes;

    SurfaceLayout l;
    l.pixelFormat = a.pixelFormat.value();
    l.width = a.width;
    l.height = a.height;
    // Halves round up so that an odd last column or row has chroma too: a 5x3 picture gets 3x2
    // chroma planes.
    const int chromaWidth = (a.width + 1) / 2;
    const int chromaHeight = (a.height + 1) / 2;
    struct PlaneSize
    {
        int width, height;
        uint64_t minimumBytesPerRow;
    } planes[SurfaceLayout::kMaxPlanes];
    if (a.pixelFormat == kPixelFormat420YpCbCr8Planar) {
        l.planeCount = 3;
        planes[0] = {a.width, a.height, uint64_t(a.width)};
        planes[1] = planes[2] = {chromaWidth, chromaHeight, uint64_t(chromaWidth)};
    } else if (a.pixelFormat == kPixelFormat420YpCbCr8BiPlanarVideoRange) {
        l.planeCount = 2;
        planes[0] = {a.width, a.height, uint64_t(a.width)};
        // Cb and Cr share the row, two bytes for each chroma position.
        planes[1] = {chromaWidth, chromaHeight, uint64_t(chromaWidth) * 2};
    } else {
        l.planeCount = 1;
        planes[0] = {a.width, a.height, minimumBytesPerRow(a.pixelFormat, a.width)};
    }

    // Both values are powers of two, so the larger is a multiple of the smaller and satisfies
    // both.
    const uint64_t planeStart = uint64_t(std::max(64, a.planeAlignment));
    uint64_t offset = 0;
    for (uint32_t i = 0; i < l.planeCount; ++i) {
        SurfaceLayout::Plane &p = l.planes[i];
        // For 100x50 three-plane video with the default alignments, luma rows take 112 bytes and
        // end at 5600, Cb starts at 5632 with 64-byte rows and ends at 7232, already a multiple of
        // 64, where Cr starts. The total is 8832; nothing is padded after the last plane.
        offset = roundUp(offset, planeStart);
        p.offset = offset;
        p.width = planes[i].width;
        p.height = planes[i].height;
        p.bytesPerRow = uint32_t(roundUp(planes[i].minimumBytesPerRow, uint64_t(a.bytesPerRowAlignment)));
        offset += uint64_t(p.bytesPerRow) * uint64_t(p.height);
    }
    l.dataSize = offset;
    if (layout)
        *layout = l;
    return PixelBufferResult::Success;
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(const Attributes &attributes, PixelBufferResult *result)
{
    return allocate(attributes, result);
}

std::unique_ptr<PixelBuffer> PixelBuffer::allocate(const Attributes &attributes, PixelBufferResult *result)
{
    SurfaceLayout layout;
    const PixelBufferResult status = layoutFor(attributes, &layout);
    if (status != PixelBufferResult::Success) {
        setResult(result, status);
        return nullptr;
    }
    QString error;
    auto segment = SharedMemorySegment::create(layout.dataSize, "vantelo-pixelbuffer", &error);
    if (!segment) {
        qWarning().noquote() << "Pixel buffer allocation failed:" << error;
        setResult(result, PixelBufferResult::AllocationFailed);
        return nullptr;
    }
    // A picture is written whole right after it is made: its pages are made
    // here in one call, not by a fault each on first touch. On a virtual
    // machine every fault is an exit to the host, and a read-ahead filling
    // makes thousands of pictures while other outputs render. Without the
    // call (an older kernel) the pages come by faults as before.
#ifdef MADV_POPULATE_WRITE
    madvise(segment->data(), segment->size(), MADV_POPULATE_WRITE);
#endif
    std::unique_ptr<PixelBuffer> buffer(new PixelBuffer);
    buffer->m_layout = layout;
    buffer->m_base = segment->data();
    // Keeps the mapping alive that m_base points into.
    buffer->m_segment = segment;
    if (attributes.global) {
        buffer->m_surfaceID = SurfaceRegistry::instance().add(segment, layout, &error);
        // An ID of 0 means not registered, so the destructor of the dropped buffer does not try to
        // remove it.
        if (buffer->m_surfaceID == 0) {
            qWarning().noquote() << "Global pixel buffer without surface server:" << error;
            setResult(result, PixelBufferResult::AllocationFailed);
            return nullptr;
        }
    }
    setResult(result, PixelBufferResult::Success);
    return buffer;
}

std::shared_ptr<PixelBuffer> PixelBuffer::wrapMemory(FourCC pixelFormat, int width, int height,
                                                     std::size_t bytesPerRow, uint8_t *data, std::size_t size,
                                                     std::shared_ptr<void> owner, PixelBufferResult *result)
{
    // One stride and one data pointer cannot describe several planes, so planar formats are
    // refused here.
    if (!isKnownPixelFormat(pixelFormat) || pixelFormat == kPixelFormat420YpCbCr8Planar
        || pixelFormat == kPixelFormat420YpCbCr8BiPlanarVideoRange) {
        setResult(result, PixelBufferResult::InvalidPixelFormat);
        return nullptr;
    }
    // Must come before the row check: minimumBytesPerRow() returns 0 for a width out of range, and
    // any stride would then pass.
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
        setResult(result, PixelBufferResult::InvalidSize);
        return nullptr;
    }
    // The last row counts in full, padding included: 1080 rows of 7680 bytes need 8294400 bytes.
    if (!data || bytesPerRow < minimumBytesPerRow(pixelFormat, width) || bytesPerRow > UINT32_MAX
        || uint64_t(bytesPerRow) * uint64_t(height) > uint64_t(size)) {
        setResult(result, PixelBufferResult::InvalidArgument);
        return nullptr;
    }
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer);
    SurfaceLayout &l = buffer->m_layout;
    l.pixelFormat = pixelFormat.value();
    l.width = width;
    l.height = height;
    l.planeCount = 1;
    l.planes[0] = {0, uint32_t(bytesPerRow), width, height};
    l.dataSize = uint64_t(bytesPerRow) * uint64_t(height);
    buffer->m_base = data;
    buffer->m_owner = std::move(owner);
    setResult(result, PixelBufferResult::Success);
    return buffer;
}

std::shared_ptr<PixelBuffer> PixelBuffer::wrapBlock(FourCC pixelFormat, int width, int height,
                                                    std::size_t bytesPerRow, const BlockBuffer &block,
                                                    PixelBufferResult *result)
{
    if (block.isNull()) {
        setResult(result, PixelBufferResult::InvalidArgument);
        return nullptr;
    }
    // This copy keeps the bytes alive for the picture. It has to share them with the original,
    // because the pointer passed on is taken from `block`.
    auto owner = std::make_shared<BlockBuffer>(block);
    // Raw frames are only read; the block's bytes are not written through
    // the picture.
    return wrapMemory(pixelFormat, width, height, bytesPerRow, const_cast<uint8_t *>(block.data()), block.size(),
                      owner, result);
}

// The ID is withdrawn while the segment is still held, as members are released only after this
// body.
PixelBuffer::~PixelBuffer()
{
    if (m_surfaceID != 0)
        SurfaceRegistry::instance().remove(m_surfaceID);
}

uint8_t *PixelBuffer::baseAddressOfPlane(int plane) const
{
    if (plane < 0 || plane >= planeCount())
        return nullptr;
    return m_base + m_layout.planes[plane].offset;
}

std::size_t PixelBuffer::bytesPerRowOfPlane(int plane) const
{
    return plane >= 0 && plane < planeCount() ? m_layout.planes[plane].bytesPerRow : 0;
}

int PixelBuffer::widthOfPlane(int plane) const
{
    return plane >= 0 && plane < planeCount() ? m_layout.planes[plane].width : 0;
}

int PixelBuffer::heightOfPlane(int plane) const
{
    return plane >= 0 && plane < planeCount() ? m_layout.planes[plane].height : 0;
}

// Never waits and ignores the flags. Locks nest, each needing its own unlock.
PixelBufferResult PixelBuffer::lockBaseAddress(LockFlags)
{
    m_lockCount.fetch_add(1);
    return PixelBufferResult::Success;
}

// A plain decrement could take the count below zero. A failed exchange reloads the count and tests
// it again, so of two threads releasing one lock, one succeeds and the other gets InvalidArgument.
PixelBufferResult PixelBuffer::unlockBaseAddress(LockFlags)
{
    int count = m_lockCount.load();
    do {
        if (count <= 0)
            return PixelBufferResult::InvalidArgument;
    } while (!m_lockCount.compare_exchange_weak(count, count - 1));
    return PixelBufferResult::Success;
}

void PixelBuffer::setAttachment(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_attachmentsMutex);
    m_attachments.insert(key, value);
}

// An absent key gives an invalid QVariant.
QVariant PixelBuffer::attachment(const QString &key) const
{
    std::lock_guard lock(m_attachmentsMutex);
    return m_attachments.value(key);
}

void PixelBuffer::removeAttachment(const QString &key)
{
    std::lock_guard lock(m_attachmentsMutex);
    m_attachments.remove(key);
}

QVariantMap PixelBuffer::attachments() const
{
    std::lock_guard lock(m_attachmentsMutex);
    return m_attachments;
}

// Pixels, layout and surface ID stay as they are, so the earlier picture remains until the next
// user writes over it.
void PixelBuffer::prepareForReuse()
{
    {
        std::lock_guard lock(m_attachmentsMutex);
        m_attachments.clear();
    }
    m_lockCount.store(0);
}

} // namespace platform
