/*
 * Maps large blocks straight from the kernel, placed so that transparent huge pages can back them.
 * The huge page size, read once from sysfs, decides whether a block is mapped at all and how
 * mappedLength rounds it. map reserves that length plus some slack, trims it to an aligned run and
 * advises the kernel. Nothing here records a block, so the caller keeps its pointer and length for
 * release.
 */
#include "KVRIOLib/Utilities/KVRHugePageMemory.h"

#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace KVRHugePageMemory {

std::size_t hugePageSize()
{
    static const std::size_t size = [] {
        std::size_t bytes = 0;
        if (FILE *file = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r")) {
            unsigned long long value = 0;
            if (std::fscanf(file, "%llu", &value) == 1)
                bytes = std::size_t(value);
            std::fclose(file);
        }
        // Only a power of two, and none so large that a block would waste much of it.
        if (bytes == 0 || (bytes & (bytes - 1)) != 0 || bytes > (std::size_t(32) << 20))
            return std::size_t(0);
        return bytes;
    }();
    return size;
}

namespace {

std::size_t roundUp(std::size_t size, std::size_t unit)
{
    return (size + unit - 1) / unit * unit;
}

std::size_t smallPageSize()
{
    static const std::size_t size = [] {
        const long bytes = ::sysconf(_SC_PAGESIZE);
        return bytes > 0 ? std::size_t(bytes) : std::size_t(4096);
    }();
    return size;
}

} // namespace

std::size_t mappedLength(std::size_t size, Rounding rounding)
{
    const std::size_t huge = hugePageSize();
    // The upper limit keeps the sums in roundUp and map from wrapping round.
    if (huge == 0 || size < huge || size > SIZE_MAX / 4)
        return 0;
    const std::size_t whole = roundUp(size, huge);
    // With 2 MB huge pages, 15 MB becomes 16 MB (1 MB added, 1.875 allowed), but 5 MB stays 5 MB
    // under LittleWaste, as 1 MB exceeds 0.625.
    if (rounding == Rounding::WholeHugePages || whole - size <= size / 8)
        return whole;
    return roundUp(size, smallPageSize());
}

uint8_t *map(std::size_t size, std::size_t alignment, Rounding rounding)
{
    const std::size_t length = mappedLength(size, rounding);
    if (length == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > SIZE_MAX / 4)
        return nullptr;
    // More is mapped than needed, and the ends beyond the aligned run are
    // given back.
    const std::size_t boundary = alignment > hugePageSize() ? alignment : hugePageSize();
    // mmap promises only small page alignment; the next boundary lies less than one boundary
    // further on, so the whole length still fits behind it.
    const std::size_t reserved = length + boundary;
    void *mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = roundUp(start, boundary);
    // munmap fails on a length of zero, so an already aligned start is left alone.
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    const uintptr_t end = start + reserved;
    if (end > aligned + length)
        ::munmap(reinterpret_cast<void *>(aligned + length), end - (aligned + length));
    ::madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<uint8_t *>(aligned);
}

void release(uint8_t *data, std::size_t length)
{
    if (data && length > 0)
        ::munmap(data, length);
}

} // namespace KVRHugePageMemory
