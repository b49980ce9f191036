#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

struct AVPacket;

namespace platform {

// A run of bytes that keeps its memory alive: either an owned QByteArray or
// a reference to a demuxed FFmpeg packet (no copy: the packet's buffer lives
// as long as any block over it). A block may be a window into its memory
// (an offset and a length), as audio payloads behind a header are.
//
// A small value; copies share the memory. The bytes are read-only.
class BlockBuffer
{
public:
    // The null block: no memory.
    BlockBuffer() = default;

    // Owns (shares) the array's bytes.
    static BlockBuffer fromByteArray(const QByteArray &bytes);

    // References the packet's data without copying; a packet whose data is
    // not reference-counted is copied once into a counted buffer. Null when
    // FFmpeg cannot take the reference (out of memory), with its error code
    // in *ffmpegError.
    static BlockBuffer referencingPacket(const AVPacket &packet, int *ffmpegError = nullptr);

    bool isNull() const { return !m_owner; }
    const uint8_t *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    // The bytes from offset on, at most length of them; null when offset
    // lies beyond the end.
    BlockBuffer window(std::size_t offset, std::size_t length = SIZE_MAX) const;

    // A copy of the bytes.
    QByteArray toByteArray() const;

    // Points a packet's data at these bytes, for libavcodec: bytes of a
    // demuxed packet are shared (they carry FFmpeg's zeroed padding), other
    // bytes are copied once into a padded buffer. A buffer the packet held
    // is released; timing fields are left to the caller. Returns 0 or
    // FFmpeg's error code.
    int referenceInto(AVPacket *packet) const;

private:
    std::shared_ptr<const void> m_owner; // QByteArray or AVPacket holder
    const AVPacket *m_packet = nullptr;  // the packet, when m_owner holds one
    const uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace platform
