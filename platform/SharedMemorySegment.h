#pragma once

#include <QString>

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
class SharedMemorySegment
{
public:
    // size bytes, rounded up to whole pages. None on failure, with the
    // system's error text in *error when given.
    static std::shared_ptr<SharedMemorySegment> create(std::size_t size, const char *debugName,
                                                       QString *error = nullptr);
    ~SharedMemorySegment();

    SharedMemorySegment(const SharedMemorySegment &) = delete;
    SharedMemorySegment &operator=(const SharedMemorySegment &) = delete;

    uint8_t *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // The memory file, kept open for the segment's life.
    int fileDescriptor() const { return m_fd; }
    // A new read-only descriptor of the same memory, for handing to another
    // process; the caller closes it. -1 on failure.
    int openReadOnlyDescriptor() const;

private:
    SharedMemorySegment(int fd, uint8_t *data, std::size_t size) : m_fd(fd), m_data(data), m_size(size) {}

    int m_fd = -1;
    uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace platform
