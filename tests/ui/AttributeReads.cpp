// getxattr of this program, counting the reads of the watched file before it
// calls the C library's own.
#include "AttributeReads.h"

#include <QFile>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sys/xattr.h>

namespace {

std::mutex s_watchMutex;
QByteArray s_watchedPath; // native; empty when nothing is watched
std::atomic<int64_t> s_reads{0};

bool isWatched(const char *path)
{
    std::lock_guard lock(s_watchMutex);
    return path && !s_watchedPath.isEmpty() && std::strcmp(path, s_watchedPath.constData()) == 0;
}

} // namespace

extern "C" ssize_t getxattr(const char *path, const char *name, void *value, size_t size) noexcept
{
    using Real = ssize_t (*)(const char *, const char *, void *, size_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getxattr"));
    if (isWatched(path))
        s_reads.fetch_add(1);
    return real(path, name, value, size);
}

namespace vantelo::test {

AttributeReads::AttributeReads(const QString &path)
{
    std::lock_guard lock(s_watchMutex);
    s_watchedPath = QFile::encodeName(path);
    s_reads = 0;
}

AttributeReads::~AttributeReads()
{
    std::lock_guard lock(s_watchMutex);
    s_watchedPath.clear();
}

int64_t AttributeReads::count() const
{
    return s_reads.load();
}

void AttributeReads::reset()
{
    s_reads = 0;
}

} // namespace vantelo::test
