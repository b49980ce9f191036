#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace tools {

// Large arrays that are filled once, front to back, and then read: a year of
// as-run events is about a hundred megabytes. Each first touch of a fresh
// 4 KB page is a fault; on the virtual machine where the analysis was
// measured, one costs some 20 microseconds (a hundred megabytes: half a
// second, more than the rest of the analysis). Over 2 MB pages there is one
// fault per 2 MB.

// 2 MB: the large page of x86-64 and of 4 KB-page arm64.
constexpr size_t kHugePageBytes = size_t(2) << 20;

// Asks for 2 MB pages over the whole 2 MB pages that lie inside
// [data, data + bytes). Only a hint: the memory is the same with or without
// it, and a system without large pages (or with them switched off) ignores
// it. Any thread.
inline void adviseHugePages(void *data, size_t bytes)
{
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    const uintptr_t last = (begin + bytes) & ~uintptr_t(kHugePageBytes - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

// An allocator for std::vector: arrays of 1 MB or more are aligned on and
// rounded up to 2 MB and asked for on 2 MB pages (adviseHugePages); smaller
// ones come from the heap as usual. The rounding costs at most half of what
// is asked for, and only what is touched is resident.
template <class T>
class HugePageAllocator
{
public:
    using value_type = T;

    HugePageAllocator() noexcept = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U> &) noexcept
    {
    }

    T *allocate(size_t count)
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < kLargeBytes)
            return std::allocator<T>().allocate(count);
        const size_t rounded = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
        void *data = std::aligned_alloc(kHugePageBytes, rounded);
        if (!data)
            throw std::bad_alloc();
        adviseHugePages(data, rounded);
        return static_cast<T *>(data);
    }

    void deallocate(T *data, size_t count) noexcept
    {
        if (count * sizeof(T) < kLargeBytes)
            std::allocator<T>().deallocate(data, count);
        else
            std::free(data);
    }

    template <class U>
    bool operator==(const HugePageAllocator<U> &) const noexcept
    {
        return true;
    }

private:
    static constexpr size_t kLargeBytes = kHugePageBytes / 2;
};

} // namespace tools
