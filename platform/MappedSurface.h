#pragma once

#include "platform/FourCC.h"
#include "platform/SurfaceLayout.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// A picture of another process (or of this one), mapped read-only by its
// global surface ID through that process's surface socket
// (SurfaceRegistry). The mapping stays valid while this object lives, even
// when the owner recycles or frees the picture: the owner may then write the
// next frame into the same memory, so read what you need promptly.
//
// Not thread-safe to open concurrently on one object; the mapped bytes may
// be read from any thread.
class MappedSurface
{
public:
    // Maps surface `id` served at socketPath. None on failure, with the
    // reason in *error: no server, a server of another user, an unknown ID,
    // or an answer that does not fit the memory it came with. Waits at most
    // one second for the server.
    static std::unique_ptr<MappedSurface> open(const QString &socketPath, uint32_t id, QString *error = nullptr);
    ~MappedSurface();

    MappedSurface(const MappedSurface &) = delete;
    MappedSurface &operator=(const MappedSurface &) = delete;

    uint32_t id() const { return m_id; }
    FourCC pixelFormat() const { return FourCC(m_layout.pixelFormat); }
    int width() const { return m_layout.width; }
    int height() const { return m_layout.height; }
    int planeCount() const { return int(m_layout.planeCount); }
    const uint8_t *baseAddressOfPlane(int plane) const;
    std::size_t bytesPerRowOfPlane(int plane) const;
    int widthOfPlane(int plane) const;
    int heightOfPlane(int plane) const;
    const uint8_t *baseAddress() const { return baseAddressOfPlane(0); }
    std::size_t bytesPerRow() const { return bytesPerRowOfPlane(0); }
    std::size_t dataSize() const { return std::size_t(m_layout.dataSize); }

private:
    MappedSurface() = default;

    uint32_t m_id = 0;
    SurfaceLayout m_layout;
    const uint8_t *m_data = nullptr;
    std::size_t m_mappedSize = 0;
};

} // namespace platform
