#pragma once

#include <cstddef>
#include <cstdint>

// Large blocks of memory written the first time in one go (a file's page, a
// decoded picture) as mappings of their own that the kernel is asked to back
// with transparent huge pages. Fresh memory is mapped at its first write one
// small page at a time; on a virtual machine a fault may cost 10 to 20
// microseconds, so a 1080 picture of 4 MB costs some 1000 of them (10 to
// 20 ms) before a byte of it is decoded. Over huge pages it is
// one fault per 2 MB. The advice is only advice: without huge pages (or with
// them switched off) the memory is the same and fills page by page.
//
// The memory comes zeroed, as every fresh mapping. Any thread.
namespace KVRHugePageMemory {

// The size of a transparent huge page, 0 when the kernel has none to give.
std::size_t hugePageSize();

// How a block's length is rounded.
enum class Rounding {
    WholeHugePages,  // always up to whole huge pages
    LittleWaste,     // whole huge pages where that adds at most an eighth of
                     // the size, else whole small pages (the tail beyond the
                     // last whole huge page then fills page by page)
};

// The length mapped for a block of `size` bytes (what `release` is given);
// 0 when `size` is below one huge page or the kernel has none: such a block
// is not mapped here.
std::size_t mappedLength(std::size_t size, Rounding rounding);

// A block of mappedLength(size, rounding) bytes starting on a boundary of the
// larger of `alignment` (a power of two) and the huge page size, advised for
// huge pages; null when it is not mapped here (see mappedLength) or the
// mapping fails.
uint8_t *map(std::size_t size, std::size_t alignment, Rounding rounding);

// Gives back a block of map(); `length` is its mappedLength.
void release(uint8_t *data, std::size_t length);

} // namespace KVRHugePageMemory
