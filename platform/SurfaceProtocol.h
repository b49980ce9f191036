#pragma once

// Messages between a surface server (SurfaceRegistry) and a client
// (MappedSurface), over a Unix-domain SOCK_SEQPACKET socket: one request, one
// answer, each a single message of fixed size. The answer to a known ID
// carries one read-only memory descriptor (SCM_RIGHTS).

#include "platform/SurfaceLayout.h"

#include <cstdint>

namespace platform::surfaceprotocol {

inline constexpr uint32_t kRequestMagic = 0x56535251;  // "VSRQ"
inline constexpr uint32_t kResponseMagic = 0x56535253; // "VSRS"

enum Status : int32_t {
    Found = 0,
    UnknownID = 1,
    ServerError = 2,
};

struct Request
{
    uint32_t magic = kRequestMagic;
    uint32_t id = 0;
};

struct Response
{
    uint32_t magic = kResponseMagic;
    int32_t status = UnknownID;
    uint32_t id = 0;
    uint32_t padding = 0;
    SurfaceLayout layout;
};

} // namespace platform::surfaceprotocol
