#pragma once

#include <cstddef>

struct AVCodecContext;
struct AVFrame;

// The memory of decoded pictures, shared by every video decoder of the
// process and kept from one codec to the next.
//
// FFmpeg's own picture buffers belong to the codec and go with it. Each clip
// opens a codec of its own, so every clip that started wrote its first
// pictures into fresh memory, which the system zeroes and maps page by page
// as it is first written: a 1080 10-bit 4:2:2 picture is 8 MB, some 2000 page
// faults, and a codec with frame threads holds a dozen pictures. On a
// playlist of short clips that cost tens of milliseconds of processor time
// at every join, in a burst beside the renders of the frames going to air.
//
// Here every plane size has one pool for the process. A buffer goes back to
// its pool when the last frame that holds it lets it go, and the next codec
// that needs that size takes it as it is. The pools keep what they made for
// the process's life: the most pictures ever held at once of each size.
//
// Thread-safe: FFmpeg asks for buffers from the codec's own threads.
namespace KVRDecodedFramePool {

// Makes a video decoder's context, before it is opened, take its pictures
// from the shared pools. Codecs that cannot write into memory of the
// caller's (no direct rendering), hardware frames and palette formats keep
// FFmpeg's own buffers.
void install(AVCodecContext *context);

// FFmpeg's get_buffer2, as install sets it. Each plane is laid out as
// FFmpeg's default lays it out (the codec's alignment of the dimensions and
// of the rows, the same padding).
int getBuffer(AVCodecContext *context, AVFrame *frame, int flags);

// Buffers the pools have made since the process started, all sizes.
std::size_t buffersMade();

} // namespace KVRDecodedFramePool
