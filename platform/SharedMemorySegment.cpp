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
#include <thread>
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
    const char *debugName; // of its memory file
};

struct Reservation
{
    uint64_t id;
    std::size_t size;
    int count;
    const char *debugName;
};

struct Spares
{
    std::mutex mutex; // guards the members below
    std::vector<SpareMapping> mappings; // oldest first
    std::size_t bytes = 0;
    bool trimQueued = false;
    std::vector<Reservation> reservations;
    uint64_t nextReservationID = 1;
    bool topUpQueued = false;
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

// The spares of a size the reservations keep. Under the lock.
int reservedCountLocked(const Spares &store, std::size_t size)
{
    int count = 0;
    for (const Reservation &reservation : store.reservations) {
        if (reservation.size == size)
            count = std::max(count, reservation.count);
    }
    return count;
}

int spareCountLocked(const Spares &store, std::size_t size)
{
    return int(std::count_if(store.mappings.begin(), store.mappings.end(),
                             [size](const SpareMapping &mapping) { return mapping.size == size; }));
}

// Per mapping, oldest first: whether it may expire. Of each size the newest
// ones its reservations keep never do. Under the lock.
std::vector<bool> mayExpireLocked(const Spares &store)
{
    std::vector<std::pair<std::size_t, int>> beyondReserve; // size, spares of it that may expire
    std::vector<bool> mayExpire;
    mayExpire.reserve(store.mappings.size());
    for (const SpareMapping &mapping : store.mappings) {
        auto it = std::find_if(beyondReserve.begin(), beyondReserve.end(),
                               [&](const auto &entry) { return entry.first == mapping.size; });
        if (it == beyondReserve.end()) {
            beyondReserve.emplace_back(mapping.size, spareCountLocked(store, mapping.size)
                                                         - reservedCountLocked(store, mapping.size));
            it = beyondReserve.end() - 1;
        }
        mayExpire.push_back(it->second > 0);
        --it->second;
    }
    return mayExpire;
}

// Moves the mappings kept for the keep time or longer, and not kept by a
// reservation, to `gone`. Under the lock.
void takeExpiredLocked(Spares &store, SteadyClock::time_point now, std::vector<SpareMapping> *gone)
{
    const std::vector<bool> mayExpire = mayExpireLocked(store);
    std::vector<SpareMapping> kept;
    kept.reserve(store.mappings.size());
    for (std::size_t i = 0; i < store.mappings.size(); ++i) {
        const SpareMapping &mapping = store.mappings[i];
        if (mayExpire[i] && now - mapping.keptAt >= SharedMemorySegment::kSpareKeepTime) {
            store.bytes -= mapping.size;
            gone->push_back(mapping);
        } else {
            kept.push_back(mapping);
        }
    }
    store.mappings.swap(kept);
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
        if (store.trimQueued)
            return;
        // The oldest mapping that may expire; the ones reservations keep
        // wait for their reservation's end, which queues a trim again.
        const std::vector<bool> mayExpire = mayExpireLocked(store);
        const auto first = std::find(mayExpire.begin(), mayExpire.end(), true);
        if (first == mayExpire.end())
            return;
        const SpareMapping &oldest = store.mappings[std::size_t(first - mayExpire.begin())];
        store.trimQueued = true;
        delay = std::max(std::chrono::nanoseconds::zero(),
                         SharedMemorySegment::kSpareKeepTime - (SteadyClock::now() - oldest.keptAt));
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

// A kept mapping of exactly `size` bytes (the newest), or none; with
// `mayTakeReserved` false, only one beyond what the reservations keep.
bool takeSpare(std::size_t size, bool mayTakeReserved, SpareMapping *taken)
{
    std::vector<SpareMapping> gone;
    bool found = false;
    {
        Spares &store = spares();
        std::lock_guard lock(store.mutex);
        takeExpiredLocked(store, SteadyClock::now(), &gone);
        const bool mayTake = mayTakeReserved || spareCountLocked(store, size) > reservedCountLocked(store, size);
        for (auto it = store.mappings.rbegin(); mayTake && it != store.mappings.rend(); ++it) {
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
bool keepSpare(int fd, uint8_t *data, std::size_t size, const char *debugName)
{
    if (size > SharedMemorySegment::kSpareBytesLimit)
        return false;
    std::vector<SpareMapping> gone;
    {
        Spares &store = spares();
        std::lock_guard lock(store.mutex);
        const auto now = SteadyClock::now();
        takeExpiredLocked(store, now, &gone);
        store.mappings.push_back(SpareMapping{fd, data, size, now, debugName});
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

// A new memory file of `size` bytes (whole pages), mapped read-write.
bool makeMapping(std::size_t size, const char *debugName, SpareMapping *made, QString *error)
{
    const int fd = memfd_create(debugName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        if (error)
            *error = systemError("memfd_create");
        return false;
    }
    // Owner-only, like every shared file of this system; the memory file is
    // otherwise created with full rights for everyone.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0
        || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        if (error)
            *error = systemError("memfd set-up");
        close(fd);
        return false;
    }
    void *data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        if (error)
            *error = systemError("mmap");
        close(fd);
        return false;
    }
    *made = SpareMapping{fd, static_cast<uint8_t *>(data), size, SteadyClock::now(), debugName};
    return true;
}

// A reservation whose size misses a spare, or none. Under the lock.
const Reservation *reservationShortOfSparesLocked(const Spares &store)
{
    for (const Reservation &reservation : store.reservations) {
        if (spareCountLocked(store, reservation.size) < reservedCountLocked(store, reservation.size))
            return &reservation;
    }
    return nullptr;
}

// Makes spares until every reservation has its count (or the spares reach
// their limit), one at a time.
void topUpReserves()
{
    Spares &store = spares();
    for (;;) {
        std::size_t size = 0;
        const char *debugName = nullptr;
        {
            std::lock_guard lock(store.mutex);
            const Reservation *missing = reservationShortOfSparesLocked(store);
            // Never past the limit: the oldest spare would go for this one,
            // perhaps another reservation's, to be made again in turn.
            if (!missing || store.bytes + missing->size > SharedMemorySegment::kSpareBytesLimit) {
                store.topUpQueued = false;
                return;
            }
            size = missing->size;
            debugName = missing->debugName;
        }
        SpareMapping made{};
        if (!makeMapping(size, debugName, &made, nullptr)) {
            std::lock_guard lock(store.mutex);
            store.topUpQueued = false;
            return;
        }
        // Written once: the kernel gives the pages here, not to the writer
        // of the first picture.
        std::memset(made.data, 0, size);
        if (!keepSpare(made.fd, made.data, size, debugName)) {
            unmap({made});
            std::lock_guard lock(store.mutex);
            store.topUpQueued = false;
            return;
        }
    }
}

void queueTopUpIfShort()
{
    Spares &store = spares();
    {
        std::lock_guard lock(store.mutex);
        if (store.topUpQueued || !reservationShortOfSparesLocked(store))
            return;
        store.topUpQueued = true;
    }
    Dispatch::globalQueue(DispatchPriority::Default)->async([] { topUpReserves(); });
}

} // namespace

std::shared_ptr<SharedMemorySegment> SharedMemorySegment::create(std::size_t size, const char *debugName,
                                                                  QString *error, Reserved reserved)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (size == 0 || size > (std::size_t(1) << 40)) {
        if (error)
            *error = QStringLiteral("invalid shared memory size %1").arg(size);
        return nullptr;
    }
    size = (size + page - 1) / page * page;

    SpareMapping mapping{};
    if (takeSpare(size, reserved == Reserved::MayTake, &mapping)) {
        std::memset(mapping.data, 0, size);
    } else if (!makeMapping(size, debugName, &mapping, error)) {
        return nullptr;
    }
    queueTopUpIfShort();
    return std::shared_ptr<SharedMemorySegment>(
        new SharedMemorySegment(mapping.fd, mapping.data, size, mapping.debugName));
}

std::shared_ptr<void> SharedMemorySegment::reserve(std::size_t size, int count, const char *debugName)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    if (size == 0 || size > kSpareBytesLimit || count <= 0)
        return nullptr;
    uint64_t id = 0;
    {
        Spares &store = spares();
        std::lock_guard lock(store.mutex);
        id = store.nextReservationID++;
        store.reservations.push_back(Reservation{id, size, count, debugName});
    }
    queueTopUpIfShort();
    // The handle's end lets the spares it kept expire as any others.
    return std::shared_ptr<void>(reinterpret_cast<void *>(id), [](void *handle) {
        const auto ended = reinterpret_cast<uint64_t>(handle);
        {
            Spares &store = spares();
            std::lock_guard lock(store.mutex);
            std::erase_if(store.reservations, [ended](const Reservation &r) { return r.id == ended; });
        }
        queueTrim();
    });
}

SharedMemorySegment::~SharedMemorySegment()
{
    if (!m_handedOut.load() && keepSpare(m_fd, m_data, m_size, m_debugName))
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

std::size_t SharedMemorySegment::spareCount(const char *debugName)
{
    Spares &store = spares();
    std::lock_guard lock(store.mutex);
    return std::size_t(std::count_if(store.mappings.begin(), store.mappings.end(), [debugName](const SpareMapping &m) {
        return m.debugName && std::strcmp(m.debugName, debugName) == 0;
    }));
}

void SharedMemorySegment::releaseSpares()
{
    std::vector<SpareMapping> gone;
    Spares &store = spares();
    // A top-up under way would keep a spare after the release.
    for (int waited = 0; waited < 5000; ++waited) {
        {
            std::lock_guard lock(store.mutex);
            if (!store.topUpQueued)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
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
