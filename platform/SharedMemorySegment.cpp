#include "platform/SharedMemorySegment.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

using SteadyClock = std::chrono::steady_clock;

struct SpareMapping
{
    int fd;
    uint8_t *data;
    std::size_t size;
    SteadyClock::time_point keptAt;
};

struct Spares
{
    std::mutex mutex; // guards the three below
    std::vector<SpareMapping> mappings; // oldest first
    std::size_t bytes = 0;
    bool trimQueued = false;
};

// Never destroyed: segments may still go while the process exits.
Spares &spares()
{
    static Spares *store = new Spares;
    return *store;
}

void unmap(const std::vector<SpareMapping> &gone)
{
    for (const SpareMapping &mapping : gone) {
        munmap(mapping.data, mapping.size);
        close(mapping.fd);
    }
}

// Moves the `count` oldest mappings to `gone`. Under the lock.
void takeOldestLocked(Spares &store, std::size_t count, std::vector<SpareMapping> *gone)
{
    const auto end = store.mappings.begin() + std::ptrdiff_t(count);
    for (auto it = store.mappings.begin(); it != end; ++it) {
        store.bytes -= it->size;
        gone->push_back(*it);
    }
    store.mappings.erase(store.mappings.begin(), end);
}

// Moves the mappings kept for the keep time or longer to `gone`. Under the lock.
void takeExpiredLocked(Spares &store, SteadyClock::time_point now, std::vector<SpareMapping> *gone)
{
    std::size_t expired = 0;
    while (expired < store.mappings.size()
           && now - store.mappings[expired].keptAt >= SharedMemorySegment::kSpareKeepTime)
        ++expired;
    takeOldestLocked(store, expired, gone);
}

void trimSpares();

// Queues the trim that ends the oldest mapping's keep time, unless one is
// queued or nothing is kept. Called without the lock; the timer's own lock is
// never taken inside the spares' one.
void queueTrim()
{
    Spares &store = spares();
    std::chrono::nanoseconds delay;
    {
        std::lock_guard lock(store.mutex);
        if (store.trimQueued || store.mappings.empty())
            return;
        store.trimQueued = true;
        delay = std::max(std::chrono::nanoseconds::zero(),
                         SharedMemorySegment::kSpareKeepTime - (SteadyClock::now() - store.mappings.front().keptAt));
    }
    Dispatch::after(delay, Dispatch::globalQueue(DispatchPriority::Background), [] { trimSpares(); });
}

void trimSpares()
{
    std::vector<SpareMapping> gone;
    {
        Spares &store = spares();
        std::lock_guard lock(store.mutex);
        store.trimQueued = false;
        takeExpiredLocked(store, SteadyClock::now(), &gone);
    }
    unmap(gone);
    queueTrim();
}

// A kept mapping of exactly `size` bytes (the newest), or none.
bool takeSpare(std::size_t size, SpareMapping *taken)
{
    std::vector<SpareMapping> gone;
    bool found = false;
    {
        Spares &store = spares();
        std::lock_guard lock(store.mutex);
        takeExpiredLocked(store, SteadyClock::now(), &gone);
        for (auto it = store.mappings.rbegin(); it != store.mappings.rend(); ++it) {
            if (it->size == size) {
                *taken = *it;
                store.bytes -= size;
                store.mappings.erase(std::next(it).base());
                found = true;
                break;
            }
        }
    }
    unmap(gone);
    return found;
}

// Keeps a segment's memory for the next segment of its size; false when it
// alone is over the limit.
bool keepSpare(int fd, uint8_t *data, std::size_t size)
{
    if (size > SharedMemorySegment::kSpareBytesLimit)
        return false;
    std::vector<SpareMapping> gone;
    {
        Spares &store = spares();
        std::lock_guard lock(store.mutex);
        const auto now = SteadyClock::now();
        takeExpiredLocked(store, now, &gone);
        store.mappings.push_back(SpareMapping{fd, data, size, now});
        store.bytes += size;
        std::size_t over = 0;
        for (std::size_t bytes = store.bytes; bytes > SharedMemorySegment::kSpareBytesLimit; ++over)
            bytes -= store.mappings[over].size;
        takeOldestLocked(store, over, &gone);
    }
    unmap(gone);
    queueTrim();
    return true;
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

    if (SpareMapping spare{}; takeSpare(size, &spare)) {
        std::memset(spare.data, 0, size);
        return std::shared_ptr<SharedMemorySegment>(new SharedMemorySegment(spare.fd, spare.data, size));
    }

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
    if (!m_handedOut.load() && keepSpare(m_fd, m_data, m_size))
        return;
    munmap(m_data, m_size);
    close(m_fd);
}

std::size_t SharedMemorySegment::spareBytes()
{
    Spares &store = spares();
    std::lock_guard lock(store.mutex);
    return store.bytes;
}

void SharedMemorySegment::releaseSpares()
{
    std::vector<SpareMapping> gone;
    {
        Spares &store = spares();
        std::lock_guard lock(store.mutex);
        gone.swap(store.mappings);
        store.bytes = 0;
    }
    unmap(gone);
}

int SharedMemorySegment::openReadOnlyDescriptor() const
{
    m_handedOut.store(true);
    // Opening the memory file again through our own descriptor table gives a
    // separate read-only open file: a receiver cannot map it writable.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", m_fd);
    return open(path, O_RDONLY | O_CLOEXEC);
}

} // namespace platform
