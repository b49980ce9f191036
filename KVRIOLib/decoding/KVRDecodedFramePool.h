#pragma once

#include <cstddef>
#include <utility>

struct AVCodecContext;
struct AVFrame;

// The memory of decoded pictures, shared by every video decoder of the
// process and handed from one codec to the next.
//
// FFmpeg's own picture buffers belong to the codec and go with it. Each clip
// opens a codec of its own, so every clip that started wrote its first
// pictures into fresh memory, which the system zeroes and maps page by page
// as it is first written: a 1080 10-bit 4:2:2 picture is 8 MB, some 2000 page
// faults, and a codec with frame threads holds a dozen pictures. On a
// playlist of short clips that cost tens of milliseconds of processor time
// at every join, in a burst beside the renders of the frames going to air.
//
// Here every picture size has one pool for the process. A buffer goes back
// to its pool when the last frame that holds it lets it go, and the next
// codec that needs that size takes it as it is: at a join the pictures the
// last clip gave back while its last frames were still queued. A picture
// that must be made afresh (a clip forced on while the one on air still
// holds its own, or the first clip after a rest) is, from a huge page up, a
// mapping of its own over huge pages: a few faults, not a thousand.
//
// What the pools keep is bounded by what was used lately: a spare buffer
// (one no frame holds) is freed once it has not been taken for the
// read-ahead's time (a clip's decoding may end that long before its end,
// when the next clip's starts), and every spare is freed at once when the
// last decoder that takes from the pools goes (nothing plays).
//
// Thread-safe: FFmpeg asks for buffers from the codec's own threads, and a
// frame may be let go on any thread.
namespace KVRDecodedFramePool {

// A decoder that takes its pictures from the pools, while it lives. Its
// owner keeps it until the codec is closed; the last one to go frees every
// spare buffer. Movable; an empty one (made by default, or moved from)
// counts for nothing.
class User
{
public:
    User() = default;
    User(User &&other) noexcept : m_counted(std::exchange(other.m_counted, false)) {}
    User &operator=(User &&other) noexcept;
    User(const User &) = delete;
    User &operator=(const User &) = delete;
    ~User();

private:
    friend User install(AVCodecContext *context);
    explicit User(bool counted);
    bool m_counted = false;
};

// Makes a video decoder's context, before it is opened, take its pictures
// from the shared pools; the decoder keeps what it answers until the codec
// is closed. Codecs that cannot write into memory of the caller's (no direct
// rendering), hardware frames and palette formats keep FFmpeg's own buffers.
[[nodiscard]] User install(AVCodecContext *context);

// FFmpeg's get_buffer2, as install sets it. Each plane's rows are laid out
// as FFmpeg's default lays them out (the codec's alignment of the dimensions
// and of the rows, the same padding); a picture's planes share one buffer.
int getBuffer(AVCodecContext *context, AVFrame *frame, int flags);

// Buffers the pools have made since the process started, all sizes.
std::size_t buffersMade();

// Bytes of the spare buffers kept now, all sizes (none held by a frame).
std::size_t spareBytes();

// Bytes of the buffers that are mappings of their own (pictures of a huge
// page or more), held by frames or spare: memory the C library's heap
// statistics do not show.
std::size_t mappedBytes();

} // namespace KVRDecodedFramePool
