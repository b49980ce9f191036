/*
 * Serves FFmpeg's read and seek callbacks from a file descriptor, either directly or out of a ring
 * of memory pages. A paged read drains the current page, then looks for another page holding the
 * next offset, and only then refills the page written longest ago. The position lives in two
 * places: in the current page while there is one, otherwise in pos, so code that drops the current
 * page has to leave pos correct. In direct mode the descriptor's own offset must match pos as
 * well, which is why switching modes ends with a seek.
 */
#include "KVRIOLib/decoding/KVRFileContext.h"

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRReadWatchdog.h"
#include "KVRIOLib/Utilities/KVRHugePageMemory.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void KVRMemoryPage::FreeDeleter::operator()(uint8_t *data) const
{
    if (mappedLength > 0)
        KVRHugePageMemory::release(data, mappedLength);
    else
        std::free(data);
}

KVRMemoryPage::Data KVRMemoryPage::allocate(uint64_t size, std::size_t alignment)
{
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0)
        return Data(nullptr, FreeDeleter());
    if (size <= uint64_t(SIZE_MAX)) {
        // Whole huge pages, on a boundary of the larger of the two alignments.
        constexpr auto rounding = KVRHugePageMemory::Rounding::WholeHugePages;
        // The deleter's length is computed with the same rounding as the mapping, so that release
        // gets the rounded length and not the requested size.
        if (uint8_t *mapped = KVRHugePageMemory::map(std::size_t(size), alignment, rounding))
            return Data(mapped, FreeDeleter(KVRHugePageMemory::mappedLength(std::size_t(size), rounding)));
    }
    void *data = nullptr;
    if (posix_memalign(&data, alignment, std::size_t(size)) != 0)
        return Data(nullptr, FreeDeleter());
    return Data(static_cast<uint8_t *>(data), FreeDeleter());
}

KVRFileContext::~KVRFileContext()
{
    freeMemoryPages();
}

int KVRFileContext::fileContextRead(void *opaque, uint8_t *buffer, int size)
{
    return static_cast<KVRFileContext *>(opaque)->read(buffer, size);
}

int64_t KVRFileContext::fileContextSeek(void *opaque, int64_t offset, int whence)
{
    return static_cast<KVRFileContext *>(opaque)->seek(offset, whence);
}

int64_t KVRFileContext::logicalPosition() const
{
    return currentMemoryPage ? currentMemoryPage->beginOffset + currentMemoryPage->readOffset : pos;
}

void KVRFileContext::allocateMemoryPages(int32_t count, uint64_t pageSize, std::size_t alignment)
{
    const int64_t position = logicalPosition();
    freeMemoryPages();
    pos = position;
    memoryPageSize = pageSize;
    for (int32_t i = 0; i < count; ++i) {
        KVRMemoryPage::Data data = KVRMemoryPage::allocate(pageSize, alignment);
        // A failed allocation ends the loop but keeps the pages obtained so far; the ring is then
        // shorter than asked for.
        if (!data)
            break;
        auto page = std::make_unique<KVRMemoryPage>();
        page->data = std::move(data);
        memoryPages.push_back(std::move(page));
    }
    numberOfMemoryPages = int32_t(memoryPages.size());
    indexOfLastWrittenMemoryPage = -1;
    currentMemoryPage = nullptr;
    usesMemoryPages = numberOfMemoryPages > 0;
    // Reads go straight to the file from where the pages left off.
    if (!usesMemoryPages && fd >= 0)
        ::lseek(fd, pos, SEEK_SET);
}

void KVRFileContext::freeMemoryPages()
{
    // Taken before the pages are destroyed, because it reads through currentMemoryPage, which
    // points into them. A page beginning at 4096 with 100 bytes handed out gives 4196.
    const int64_t position = logicalPosition();
    memoryPages.clear();
    numberOfMemoryPages = 0;
    indexOfLastWrittenMemoryPage = -1;
    currentMemoryPage = nullptr;
    pos = position;
    // Page fills leave the descriptor at the end of the last fill, usually ahead of the logical
    // position, and direct reads start wherever the descriptor stands.
    if (usesMemoryPages && fd >= 0)
        ::lseek(fd, pos, SEEK_SET);
    usesMemoryPages = false;
}

bool KVRFileContext::disableFileCache()
{
    dropsFileCache = true;
    return fd >= 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
}

void KVRFileContext::dropCachedRange(int64_t offset, int64_t length) const
{
    // A length of 0 means "to the end of the file" to posix_fadvise, so an empty range must not
    // reach it.
    if (dropsFileCache && length > 0)
        posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
}

int KVRFileContext::copyFromCurrentPage(uint8_t *buffer, int size)
{
    KVRMemoryPage *page = currentMemoryPage;
    if (!page || size <= 0)
        return 0;
    // A page holding 1000 to 1600 with 500 bytes handed out has 100 left, so a request for 300
    // copies 100.
    const int64_t available = page->endOffset - page->beginOffset - page->readOffset;
    const int count = int(std::clamp<int64_t>(available, 0, size));
    if (count > 0) {
        std::memcpy(buffer, page->data.get() + page->readOffset, std::size_t(count));
        page->readOffset += count;
    }
    return count;
}

int64_t KVRFileContext::fillPage(KVRMemoryPage *page, int64_t offset)
{
    // The page holds nothing valid until the read has succeeded.
    page->beginOffset = 0;
    // An end of 0 makes covers() false, so a page whose fill fails is not found by later lookups.
    page->endOffset = 0;
    page->readOffset = 0;
    if (::lseek(fd, offset, SEEK_SET) < 0)
        return -errno;

    const std::shared_ptr<KVRReadWatchdog> watchdog = KVRReadWatchdog::arm(watchedAssetReader);
    const auto start = std::chrono::steady_clock::now();
    int64_t total = 0;
    int error = 0;
    // One read call may return fewer bytes than asked, so the loop goes on until the page is full,
    // the file ends or an error occurs.
    while (uint64_t(total) < memoryPageSize) {
        const ssize_t n = ::read(fd, page->data.get() + total, std::size_t(memoryPageSize - uint64_t(total)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        total += n;
    }
    watchdog->finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (assetReader)
        assetReader->didReadFrames(10, seconds);
    dropCachedRange(offset, total);
    // An error after some bytes is not reported here: the page is kept short, and the next fill
    // starts at its end and meets the error again if it persists.
    if (total == 0 && error != 0)
        return -error;
    return total;
}

int KVRFileContext::read(uint8_t *buffer, int size)
{
    if (size <= 0)
        return 0;
    if (!usesMemoryPages) {
        ssize_t n;
        do {
            n = ::read(fd, buffer, std::size_t(size));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        // Needs pos as it was before this read, so it comes before the advance.
        dropCachedRange(pos, n);
        pos += n;
        return int(n);
    }

    int copied = copyFromCurrentPage(buffer, size);
    if (copied >= size)
        return copied; // a short read is completed by a further call
    buffer += copied;
    size -= copied;

    // A drained page continues at its end offset; pos may be stale while a page is current.
    const int64_t offset = currentMemoryPage ? currentMemoryPage->endOffset : pos;
    for (const auto &page : memoryPages) {
        if (page->covers(offset)) {
            currentMemoryPage = page.get();
            page->readOffset = offset - page->beginOffset;
            return copied + copyFromCurrentPage(buffer, size);
        }
    }

    // With three pages the index runs 0, 1, 2, 0; the start value of -1 makes the first fill use
    // page 0.
    const int32_t index = (indexOfLastWrittenMemoryPage + 1) % numberOfMemoryPages;
    KVRMemoryPage *page = memoryPages[std::size_t(index)].get();
    currentMemoryPage = page;
    indexOfLastWrittenMemoryPage = index;
    const int64_t result = fillPage(page, offset);
    if (result > 0) {
        page->beginOffset = offset;
        page->endOffset = offset + result;
        page->readOffset = 0;
        return copied + copyFromCurrentPage(buffer, size);
    }
    // The failed page's offsets are all zero, so leaving it current would put the logical position
    // at 0. Storing the offset in pos lets the next call retry from the same place.
    currentMemoryPage = nullptr;
    pos = offset;
    if (result == 0)
        return copied > 0 ? copied : AVERROR_EOF;
    // The bytes already copied are delivered; the error comes again at the next call.
    return copied > 0 ? copied : int(result);
}

int64_t KVRFileContext::seek(int64_t offset, int whence)
{
    // A size query is answered first and moves neither the descriptor nor the logical position.
    if (whence & AVSEEK_SIZE) {
        struct stat status;
        if (::fstat(fd, &status) != 0)
            return -errno;
        return status.st_size;
    }
    whence &= ~AVSEEK_FORCE;
    // With a page beginning at 1000, 200 bytes handed out and the descriptor at 9000, a move by 50
    // must give 1250, not 9050.
    if (whence == SEEK_CUR) {
        // The file's own position is not the logical one when pages are read.
        offset += logicalPosition();
        whence = SEEK_SET;
    }
    if (whence != SEEK_SET && whence != SEEK_END)
        return AVERROR(EINVAL);

    if (usesMemoryPages) {
        if (whence == SEEK_SET) {
            // A hit needs no system call: the descriptor may stay where it is, since fillPage
            // seeks to its own offset before reading.
            for (const auto &page : memoryPages) {
                if (page->covers(offset)) {
                    currentMemoryPage = page.get();
                    page->readOffset = offset - page->beginOffset;
                    pos = offset;
                    return offset;
                }
            }
        }
        // Otherwise the next read would go on copying from the old page and ignore the new pos.
        // The pages keep their bytes and can still be found by offset.
        currentMemoryPage = nullptr;
    }
    const off_t result = ::lseek(fd, offset, whence);
    if (result < 0)
        return -errno;
    pos = result;
    return result;
}
