#pragma once

#include "platform/FourCC.h"
#include "platform/SurfaceLayout.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class BlockBuffer;
class SharedMemorySegment;

// Result codes of pixel buffers and pools; the values are those the video
// code reports and names in its messages.
enum class PixelBufferResult : int32_t {
    Success = 0,
    Error = -6660,
    InvalidArgument = -6661,
    AllocationFailed = -6662,
    InvalidPixelFormat = -6680,
    InvalidSize = -6681,
    InvalidPixelBufferAttributes = -6682,
    WouldExceedAllocationThreshold = -6689,
    PoolAllocationFailed = -6690,
    InvalidPoolAttributes = -6691,
};

// Pixel formats.
inline constexpr FourCC kPixelFormat422YpCbCr8("2vuy");      // Cb Y0 Cr Y1, 8-bit, video range
inline constexpr FourCC kPixelFormat422YpCbCr8_yuvs("yuvs"); // Y0 Cb Y1 Cr, 8-bit
inline constexpr FourCC kPixelFormat422YpCbCr10("v210");     // 10-bit 4:2:2, 6 pixels in 16 bytes
inline constexpr FourCC kPixelFormat32BGRA("BGRA");
inline constexpr FourCC kPixelFormat32RGBA("RGBA");
inline constexpr FourCC kPixelFormat32ARGB(32u);              // the 32-bit ARGB format is numbered 32, not lettered
inline constexpr FourCC kPixelFormat420YpCbCr8Planar("y420"); // three planes: Y, Cb, Cr at half size
inline constexpr FourCC kPixelFormat420YpCbCr8BiPlanarVideoRange("420v"); // Y plane, then interleaved CbCr

// A picture in memory: pixel format, size, one or more planes with their
// bytes per row, and attachments (field and colour information).
//
// Made here, the planes live in shared memory (SharedMemorySegment). A
// buffer made "global" gets a surface ID that another process can map
// (MappedSurface); the ID names nothing outside this process's own surface
// socket. A buffer may instead wrap memory owned elsewhere (a demuxed packet
// of raw video), kept alive with the buffer; such a buffer has no surface.
//
// Shared as std::shared_ptr. The pixel memory is the users' to synchronise
// (one writer, then readers); attachments are guarded by the buffer.
class PixelBuffer
{
public:
    struct Attributes
    {
        FourCC pixelFormat;
        int width = 0;
        int height = 0;
        // Bytes per row are a multiple of this (a power of two); planes
        // start on multiples of planeAlignment (at least 64).
        int bytesPerRowAlignment = 16;
        int planeAlignment = 16;
        // A surface ID other processes can map.
        bool global = false;
    };

    enum LockFlags : uint32_t {
        LockReadWrite = 0,
        LockReadOnly = 1,
    };

    // Attachment keys.
    static inline const QString kFieldCountKey = QStringLiteral("FieldCount");   // int 1 or 2
    static inline const QString kFieldDetailKey = QStringLiteral("FieldDetail"); // as in FormatDescription
    static inline const QString kColorPrimariesKey = QStringLiteral("ColorPrimaries");
    static inline const QString kTransferFunctionKey = QStringLiteral("TransferFunction");
    static inline const QString kYCbCrMatrixKey = QStringLiteral("YCbCrMatrix");
    static inline const QString kPixelAspectRatioKey = QStringLiteral("PixelAspectRatio");

    // A new buffer in shared memory, zero-filled. None on failure, with the
    // reason in *result.
    static std::shared_ptr<PixelBuffer> create(const Attributes &attributes, PixelBufferResult *result = nullptr);

    // A buffer over memory that `owner` keeps alive (released with the
    // buffer), one plane of `bytesPerRow` bytes per row. None when the
    // format is unknown, the rows are too short for the width or the memory
    // is smaller than bytesPerRow × height.
    static std::shared_ptr<PixelBuffer> wrapMemory(FourCC pixelFormat, int width, int height,
                                                   std::size_t bytesPerRow, uint8_t *data, std::size_t size,
                                                   std::shared_ptr<void> owner,
                                                   PixelBufferResult *result = nullptr);
    // The same over the bytes of a block buffer (raw video from a file).
    static std::shared_ptr<PixelBuffer> wrapBlock(FourCC pixelFormat, int width, int height,
                                                  std::size_t bytesPerRow, const BlockBuffer &block,
                                                  PixelBufferResult *result = nullptr);

    // The layout a buffer of these attributes gets, or the reason it cannot
    // be made.
    static PixelBufferResult layoutFor(const Attributes &attributes, SurfaceLayout *layout);
    // Shortest row in bytes for the format and width; 0 for unknown formats.
    static std::size_t minimumBytesPerRow(FourCC pixelFormat, int width);
    static bool isKnownPixelFormat(FourCC pixelFormat);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;

    FourCC pixelFormat() const { return FourCC(m_layout.pixelFormat); }
    int width() const { return m_layout.width; }
    int height() const { return m_layout.height; }
    bool isPlanar() const { return m_layout.planeCount > 1; }
    int planeCount() const { return int(m_layout.planeCount); }

    uint8_t *baseAddress() const { return baseAddressOfPlane(0); }
    std::size_t bytesPerRow() const { return bytesPerRowOfPlane(0); }
    uint8_t *baseAddressOfPlane(int plane) const;
    std::size_t bytesPerRowOfPlane(int plane) const;
    int widthOfPlane(int plane) const;
    int heightOfPlane(int plane) const;
    // Bytes from the first plane's start to the end of the last.
    std::size_t dataSize() const { return std::size_t(m_layout.dataSize); }
    const SurfaceLayout &layout() const { return m_layout; }

    // CPU access brackets. The memory is always mapped, so these only count
    // (for isLocked); an unlock without a lock is refused.
    PixelBufferResult lockBaseAddress(LockFlags flags = LockReadWrite);
    PixelBufferResult unlockBaseAddress(LockFlags flags = LockReadWrite);
    bool isLocked() const { return m_lockCount.load() > 0; }

    // The surface ID other processes map this buffer by; 0 when it has none
    // (not global, or wrapping outside memory).
    uint32_t surfaceID() const { return m_surfaceID; }
    bool hasSurface() const { return m_segment != nullptr; }

    void setAttachment(const QString &key, const QVariant &value);
    QVariant attachment(const QString &key) const;
    void removeAttachment(const QString &key);
    QVariantMap attachments() const;

private:
    friend class PixelBufferPool;
    PixelBuffer() = default;

    static std::unique_ptr<PixelBuffer> allocate(const Attributes &attributes, PixelBufferResult *result);

    // Back to the state of a new buffer when a pool hands it out again.
    void prepareForReuse();

    SurfaceLayout m_layout;
    uint8_t *m_base = nullptr;
    std::shared_ptr<SharedMemorySegment> m_segment; // own memory, or none
    std::shared_ptr<void> m_owner;                  // wrapped memory's owner
    uint32_t m_surfaceID = 0;
    std::atomic<int> m_lockCount{0};

    mutable std::mutex m_attachmentsMutex;
    QVariantMap m_attachments;
};

} // namespace platform
