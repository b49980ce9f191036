#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// One block of shared memory: an anonymous memory file (memfd), owner-only
// (0600), close-on-exec, sealed against growing and shrinking so that no
// process it is passed to can truncate it under our mapping, and mapped
// read-write here. It has no name in any file system: other processes can
// only reach it through a descriptor this process hands them.
//
// The memory starts zeroed. Thread-safe to share; the bytes themselves are
// the users' to synchronise.
//
// Spare memory. A segment that goes without ever having been handed to
// another process leaves its memory file and mapping to the process's
// spares, and the next segment of the same size takes them (zeroed again)
// instead of making new ones. Pictures come and go in runs of a clip's
// read-ahead; made anew, every page of every picture costs the kernel a
// fault on first touch and every mapping's end a flush of every processor's
// address cache, which on a virtual machine stalls the renders of the other
// outputs for frames at a time. At most kSpareBytesLimit are kept, the
// oldest out first, and none longer than kSpareKeepTime: the memory of a
// run that nobody takes again goes back to the system.
class SharedMemorySegment
{
public:
    // size bytes, rounded up to whole pages. None on failure, with the
    // system's error text in *error when given.
    static std::shared_ptr<SharedMemorySegment> create(std::size_t size, const char *debugName,
                                                       QString *error = nullptr);

    static constexpr std::size_t kSpareBytesLimit = std::size_t(1) << 30;
    static constexpr std::chrono::seconds kSpareKeepTime{10};
    // Spare memory kept now, and gives it all back (tests).
    static std::size_t spareBytes();
    static void releaseSpares();
    ~SharedMemorySegment();

    SharedMemorySegment(const SharedMemorySegment &) = delete;
    SharedMemorySegment &operator=(const SharedMemorySegment &) = delete;

    uint8_t *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // The memory file, kept open for the segment's life.
    int fileDescriptor() const { return m_fd; }
    // A new read-only descriptor of the same memory, for handing to another
    // process; the caller closes it. -1 on failure. The memory of a segment
    // handed out so is never kept as spare: the other process may still
    // map it after the segment went.
    int openReadOnlyDescriptor() const;

private:
    SharedMemorySegment(int fd, uint8_t *data, std::size_t size) : m_fd(fd), m_data(data), m_size(size) {}

    int m_fd = -1;
    uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
    // A descriptor of the memory went to another process.
    mutable std::atomic<bool> m_handedOut{false};
};

} // namespace platform
