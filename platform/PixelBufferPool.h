#pragma once

#include "platform/PixelBuffer.h"

#include <memory>

namespace platform {

// Recycles pixel buffers of one format and size, so that the frame path
// reuses mapped shared memory instead of making new memory for every frame.
// A buffer handed out goes back to the pool when its last reference goes
// (its attachments cleared); when the pool is gone by then, it is freed.
//
// With a maximum count, no more than that many buffers exist at once
// (handed out and idle together); asking for another then fails with
// WouldExceedAllocationThreshold until one comes back. With a maximum idle
// count, a buffer that comes back while that many wait idle (or the
// minimum count, when higher) is freed instead: a pool that once held many
// buffers out gives their memory back as they return (to the process's
// spare shared memory first, for the next buffers of that size made within
// a few seconds; see SharedMemorySegment).
//
// Thread-safe: buffers may be taken and released on any thread.
class PixelBufferPool
{
public:
    struct Attributes
    {
        int minimumBufferCount = 0; // made at creation and kept by flush
        int maximumBufferCount = 0; // 0: no limit
        int maximumIdleBufferCount = 0; // 0: no limit
    };

    // None when the buffer attributes or the pool attributes are not usable
    // or the minimum count cannot be allocated; the reason in *result.
    static std::shared_ptr<PixelBufferPool> create(const PixelBuffer::Attributes &bufferAttributes,
                                                   const Attributes &poolAttributes,
                                                   PixelBufferResult *result = nullptr);
    // No minimum, no maximum.
    static std::shared_ptr<PixelBufferPool> create(const PixelBuffer::Attributes &bufferAttributes,
                                                   PixelBufferResult *result = nullptr);
    ~PixelBufferPool();

    PixelBufferPool(const PixelBufferPool &) = delete;
    PixelBufferPool &operator=(const PixelBufferPool &) = delete;

    // An idle buffer, or a new one. None when the maximum count is reached
    // (WouldExceedAllocationThreshold) or memory cannot be had
    // (AllocationFailed). Its content is whatever was last written to it.
    std::shared_ptr<PixelBuffer> createPixelBuffer(PixelBufferResult *result = nullptr);

    // Frees idle buffers beyond the minimum count.
    void flush();

    const PixelBuffer::Attributes &pixelBufferAttributes() const;
    const Attributes &poolAttributes() const;
    // Buffers that exist now: handed out and idle.
    int bufferCount() const;
    int idleBufferCount() const;

    struct Core;

private:
    struct Recycler
    {
        std::weak_ptr<Core> pool;
        void operator()(PixelBuffer *buffer) const { recycle(pool, buffer); }
    };
    static void recycle(const std::weak_ptr<Core> &pool, PixelBuffer *buffer);

    PixelBufferPool() = default;
    std::shared_ptr<Core> m_core;
};

} // namespace platform
