/*
 * Builds blocks over two kinds of memory, a shared byte array or a reference to an FFmpeg packet,
 * and hands their bytes back to FFmpeg. The factories put whatever holds the memory in m_owner and
 * point m_data into it, so copies and windows keep it alive. m_packet is set only for packet
 * memory, and referenceInto uses it to choose between sharing and copying.
 */
#include "platform/BlockBuffer.h"

extern "C" {
#include <libavcodec/defs.h>
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

#include <cstring>

namespace platform {

namespace {

// Lets m_owner hold a packet: the destructor drops the reference, and av_packet_free accepts the
// null left by a failed allocation.
struct PacketHolder
{
    AVPacket *packet = nullptr;
    ~PacketHolder() { av_packet_free(&packet); }
};

} // namespace

BlockBuffer BlockBuffer::fromByteArray(const QByteArray &bytes)
{
    BlockBuffer block;
    auto owner = std::make_shared<const QByteArray>(bytes);
    block.m_data = reinterpret_cast<const uint8_t *>(owner->constData());
    block.m_size = std::size_t(owner->size());
    block.m_owner = owner;
    return block;
}

BlockBuffer BlockBuffer::referencingPacket(const AVPacket &packet, int *ffmpegError)
{
    auto holder = std::make_shared<PacketHolder>();
    holder->packet = av_packet_alloc();
    int error = holder->packet ? av_packet_ref(holder->packet, &packet) : AVERROR(ENOMEM);
    if (ffmpegError)
        *ffmpegError = error;
    if (error < 0)
        return {};
    BlockBuffer block;
    block.m_data = holder->packet->data;
    block.m_size = std::size_t(std::max(0, holder->packet->size));
    block.m_packet = holder->packet;
    block.m_owner = holder;
    return block;
}

BlockBuffer BlockBuffer::window(std::size_t offset, std::size_t length) const
{
    if (isNull() || offset > m_size)
        return {};
    BlockBuffer block = *this;
    block.m_data = m_data + offset;
    // Clipping against the remainder avoids computing offset + length, which could overflow with
    // the default SIZE_MAX. With 10 bytes, offset 8 and length 5 give 2 bytes; offset 10 gives an
    // empty block that is not null.
    block.m_size = std::min(length, m_size - offset);
    return block;
}

QByteArray BlockBuffer::toByteArray() const
{
    return QByteArray(reinterpret_cast<const char *>(m_data), qsizetype(m_size));
}

int BlockBuffer::referenceInto(AVPacket *packet) const
{
    // AVPacket sizes are int, so the bytes and their padding together must fit in one.
    if (isNull() || m_size > std::size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return AVERROR(EINVAL);
    // Bytes from a demuxed packet carry the zeroed padding decoders read past
    // the end: share them. Other bytes are copied once into a padded buffer.
    av_buffer_unref(&packet->buf); // a reference the packet held before is let go
    AVBufferRef *buffer = nullptr;
    if (m_packet && m_packet->buf) {
        buffer = av_buffer_ref(m_packet->buf);
        if (!buffer)
            return AVERROR(ENOMEM);
        packet->buf = buffer;
        packet->data = const_cast<uint8_t *>(m_data);
    } else {
        buffer = av_buffer_alloc(m_size + AV_INPUT_BUFFER_PADDING_SIZE);
        if (!buffer)
            return AVERROR(ENOMEM);
        if (m_size)
            std::memcpy(buffer->data, m_data, m_size);
        std::memset(buffer->data + m_size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        packet->buf = buffer;
        packet->data = buffer->data;
    }
    packet->size = int(m_size);
    return 0;
}

} // namespace platform
