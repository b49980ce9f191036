#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class KVRAssetReader;

// One page of a file held in memory: the bytes from beginOffset to endOffset.
struct KVRMemoryPage
{
    // Frees the bytes of a page: a mapping of `mappedLength` bytes, or, when
    // that is 0, memory from the heap.
    struct FreeDeleter {
        FreeDeleter() noexcept : mappedLength(0) {}
        explicit FreeDeleter(std::size_t length) noexcept : mappedLength(length) {}
        void operator()(uint8_t *data) const;
        std::size_t mappedLength;
    };
    using Data = std::unique_ptr<uint8_t, FreeDeleter>;

    // `size` bytes aligned to `alignment` (a power of two), or null. A page
    // of a huge page or more is a mapping of its own in whole huge pages that
    // the kernel is asked to back with them: a page filled the first time
    // then costs a few faults instead of one for every 4 KiB, which is most
    // of what a first fill costs on machines whose faults are slow.
    static Data allocate(uint64_t size, std::size_t alignment);

    Data data; // memoryPageSize bytes, aligned
    int64_t beginOffset = 0; // file offset of the first byte held
    int64_t endOffset = 0;   // just past the last byte held; 0 while never filled
    int64_t readOffset = 0;  // bytes of the page already handed out

    bool covers(int64_t offset) const { return endOffset != 0 && beginOffset <= offset && offset < endOffset; }
};

// The state behind a movie reader's own FFmpeg I/O context: the file, read
// without the file-system cache, through a ring of large aligned pages, so
// that the demultiplexer's many small reads cost a memory copy and the disk
// sees one large read per page.
//
// Each page fill is timed and reported to the reader (10 frames and the
// seconds it took), and watched from the main queue while it lasts
// (KVRReadWatchdog).
//
// Threads: used by one thread at a time (the reader's loading queue, then the
// consumer's reading queue), through FFmpeg's callbacks.
class KVRFileContext
{
public:
    KVRFileContext() = default;
    ~KVRFileContext();
    KVRFileContext(const KVRFileContext &) = delete;
    KVRFileContext &operator=(const KVRFileContext &) = delete;

    // FFmpeg's read callback: bytes delivered, AVERROR_EOF at the end of the
    // file, or the negated system error number.
    static int fileContextRead(void *opaque, uint8_t *buffer, int size);
    // FFmpeg's seek callback: the new position, the file's size for
    // AVSEEK_SIZE, or the negated system error number.
    static int64_t fileContextSeek(void *opaque, int64_t offset, int whence);

    // Replaces the ring by `count` empty pages of `pageSize` bytes aligned to
    // `alignment`; every page that could be allocated joins the ring. Reads
    // go through the pages when at least one exists, else straight to the file.
    void allocateMemoryPages(int32_t count, uint64_t pageSize, std::size_t alignment);
    // Frees every page and the ring; reads go straight to the file, from the
    // logical position reached.
    void freeMemoryPages();

    // The position the next read delivers from.
    int64_t logicalPosition() const;

    // Drops the file's pages from the file-system cache; the reads that
    // follow drop what they bring in. False when the system refuses.
    bool disableFileCache();

    int fd = -1;                     // opened read-only; owned
    int64_t pos = 0;                 // next file offset when no page is current
    bool usesMemoryPages = false;
    std::vector<std::unique_ptr<KVRMemoryPage>> memoryPages;
    int32_t numberOfMemoryPages = 0;
    int32_t indexOfLastWrittenMemoryPage = -1;
    uint64_t memoryPageSize = 0;
    KVRMemoryPage *currentMemoryPage = nullptr;
    KVRAssetReader *assetReader = nullptr;            // not owned: receives the read timings
    std::weak_ptr<KVRAssetReader> watchedAssetReader; // the same, for the watchdog on the main queue
    bool dropsFileCache = false;

private:
    int read(uint8_t *buffer, int size);
    int64_t seek(int64_t offset, int whence);
    // Copies what the current page still holds, at most `size` bytes.
    int copyFromCurrentPage(uint8_t *buffer, int size);
    // Reads up to a page from the file at `offset` into `page`; bytes read,
    // 0 at the end of the file, or the negated error number.
    int64_t fillPage(KVRMemoryPage *page, int64_t offset);
    void dropCachedRange(int64_t offset, int64_t length) const;
};
