#include "platform/SharedMemorySegment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

std::shared_ptr<SharedMemorySegment> SharedMemorySegment::create(std::size_t size, const char *debugName,
                                                                  QString *error)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (size == 0 || size > (std::size_t(1) << 40)) {
        if (error)
            *error = QStringLiteral("invalid shared memory size %1").arg(size);
        return nullptr;
    }
    size = (size + page - 1) / page * page;

    const int fd = memfd_create(debugName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        if (error)
            *error = systemError("memfd_create");
        return nullptr;
    }
    // Owner-only, like every shared file of this system; the memory file is
    // otherwise created with full rights for everyone.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0
        || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        if (error)
            *error = systemError("memfd set-up");
        close(fd);
        return nullptr;
    }
    void *data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        if (error)
            *error = systemError("mmap");
        close(fd);
        return nullptr;
    }
    return std::shared_ptr<SharedMemorySegment>(new SharedMemorySegment(fd, static_cast<uint8_t *>(data), size));
}

SharedMemorySegment::~SharedMemorySegment()
{
    munmap(m_data, m_size);
    close(m_fd);
}

int SharedMemorySegment::openReadOnlyDescriptor() const
{
    // Opening the memory file again through our own descriptor table gives a
    // separate read-only open file: a receiver cannot map it writable.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", m_fd);
    return open(path, O_RDONLY | O_CLOEXEC);
}

} // namespace platform
