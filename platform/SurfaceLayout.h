#pragma once

#include <cstdint>

namespace platform {

// Where the planes of a picture lie in its shared memory. This is also the
// description a surface server sends with the memory, so it is plain data of
// fixed size (both ends are this same program on the same machine).
struct SurfaceLayout
{
    static constexpr int kMaxPlanes = 3;

    struct Plane
    {
        uint64_t offset = 0;      // from the start of the memory
        uint32_t bytesPerRow = 0;
        int32_t width = 0;        // in samples of this plane
        int32_t height = 0;       // rows
    };

    uint32_t pixelFormat = 0;     // four-character code
    int32_t width = 0;
    int32_t height = 0;
    uint32_t planeCount = 0;      // 1 for interleaved formats
    uint64_t dataSize = 0;        // bytes covered by the planes
    Plane planes[kMaxPlanes];

    // Every plane lies inside size bytes and the counts are sane: checked on
    // whatever comes from another process before it is used.
    bool fitsIn(uint64_t size) const
    {
        if (planeCount < 1 || planeCount > kMaxPlanes || width <= 0 || height <= 0 || dataSize > size)
            return false;
        for (uint32_t i = 0; i < planeCount; ++i) {
            const Plane &p = planes[i];
            if (p.width <= 0 || p.height <= 0 || p.bytesPerRow == 0 || p.offset > dataSize)
                return false;
            const unsigned __int128 end = p.offset + static_cast<unsigned __int128>(p.bytesPerRow) * uint32_t(p.height);
            if (end > dataSize)
                return false;
        }
        return true;
    }
};

} // namespace platform
