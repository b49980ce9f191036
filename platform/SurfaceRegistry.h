#pragma once

#include "platform/SurfaceLayout.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

class SharedMemorySegment;

// The process-wide table of "global" pictures: each gets a 32-bit ID that a
// frame can carry to another process, which then maps the picture by it
// (MappedSurface).
//
// An ID names nothing by itself. To resolve it, a process connects to this
// process's surface socket, "vantelo-surfaces-<pid>" in the runtime folder
// ($XDG_RUNTIME_DIR, 0700, the socket 0600), and the server answers only a
// peer of the same user (SO_PEERCRED). The answer carries the picture's
// layout and a read-only descriptor of its memory (SCM_RIGHTS), so a client
// can read frames but not change them or truncate them.
//
// The server thread starts with the first registration and stops at exit.
// Thread-safe: every function may be called from any thread.
class SurfaceRegistry
{
public:
    static SurfaceRegistry &instance();

    // A new ID (never 0) for the segment; 0 when the server cannot run, with
    // the reason in *error. The registry keeps only a weak reference: the
    // owner removes the ID before the memory goes.
    uint32_t add(const std::shared_ptr<SharedMemorySegment> &segment, const SurfaceLayout &layout,
                 QString *error = nullptr);
    void remove(uint32_t id);

    // Number of IDs registered now.
    int count() const;

    // Path of this process's surface socket (the server is started if need be).
    QString socketPath();
    // Path of the surface socket of another process of this user.
    static QString socketPathForProcess(qint64 pid);

    struct Private;

private:
    SurfaceRegistry();
    Private *d;
};

} // namespace platform
