#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVFrame;

namespace platform {
class SharedMemorySegment;
}

// The memory of the pictures a codec decodes into: a plane that went is
// taken again by the codec's next picture of its size, as with the codec's
// own buffers; new planes come from the process's shared-memory segments,
// which recycle the memory of earlier codecs' pictures and keep some ready
// (see SharedMemorySegment). The codec's own buffers
// are new memory for every codec context: a clip that cuts in would pay a
// page fault per page of each of its first reference pictures (on a virtual
// machine as long as decoding them) before its first picture is out.
//
// attach() before the codec is opened; the object must outlive the codec
// context (the pictures still out keep their own memory). Pixel formats of
// hardware frames, palettes and bitstreams, and codecs that cannot decode
// into memory of the caller's, keep the codec's own buffers.
//
// Thread-safe: frame threads ask for buffers at once.
class KVRCodecFrameMemory
{
public:
    // Pictures whose planes are kept ready while this object lives.
    static constexpr int kReservedPictures = 8;
    // Planes that went kept for the codec's next pictures.
    static constexpr std::size_t kIdlePlanes = 24;

    KVRCodecFrameMemory();
    ~KVRCodecFrameMemory();
    KVRCodecFrameMemory(const KVRCodecFrameMemory &) = delete;
    KVRCodecFrameMemory &operator=(const KVRCodecFrameMemory &) = delete;

    void attach(AVCodecContext *context);
    // The codec's own buffers again, for a context that outlives this object
    // (closed, or never opened).
    static void detach(AVCodecContext *context);

    struct Idle;

private:
    static int getBuffer(AVCodecContext *context, AVFrame *frame, int flags);
    // A plane of `size` bytes: an idle one, or a new segment (out of the
    // memory kept ready for the first pictures' planes only).
    std::shared_ptr<platform::SharedMemorySegment> takePlane(std::size_t size);
    // Keeps kReservedPictures pictures' planes of these sizes (0 ends the
    // list) ready, from the first picture on.
    void reservePlanes(const std::size_t (&sizes)[4]);

    struct PlaneSize
    {
        std::size_t size;
        int reserved; // planes of the size kept ready
        int made = 0; // new planes of the size
        std::shared_ptr<void> reservation;
    };
    std::mutex m_mutex; // guards m_sizes
    std::vector<PlaneSize> m_sizes;
    std::shared_ptr<Idle> m_idle;
};
