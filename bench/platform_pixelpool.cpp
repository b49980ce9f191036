// Cost of taking a 1920x1080 '2vuy' buffer from a warm pool and releasing
// it, against malloc + free of the same size. Both sides touch the memory
// the same way: one byte per page (what any first write pays), and in a
// second run the whole frame (a decoder writing a picture).
//
// A warm heap hands the same resident block back, so plain malloc + free is
// the cheapest possible reference. For scale, two more: mmap + munmap of
// fresh memory (what malloc does for large blocks until glibc adapts its
// threshold, and whenever the heap cannot reuse a block), and a new
// shared-memory buffer per frame: the page faults the pool saves.
//
//   build/bench/bench_platform_pixelpool [iterations]

#include "platform/PixelBufferPool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t gPage = 4096;
volatile uint8_t gSink = 0;

enum class Touch { OnePerPage, WholeFrame };

void touch(uint8_t *memory, std::size_t size, Touch how, uint8_t value)
{
    if (how == Touch::WholeFrame) {
        std::memset(memory, value, size);
    } else {
        for (std::size_t offset = 0; offset < size; offset += gPage)
            memory[offset] = value;
    }
    gSink = gSink + memory[size - 1];
}

double nanosecondsPer(Clock::duration total, int iterations)
{
    return std::chrono::duration<double, std::nano>(total).count() / iterations;
}

double measurePool(PixelBufferPool &pool, int iterations, Touch how)
{
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        auto buffer = pool.createPixelBuffer();
        if (!buffer) {
            std::fprintf(stderr, "pool failed\n");
            std::exit(1);
        }
        touch(buffer->baseAddress(), buffer->dataSize(), how, uint8_t(i));
    }
    return nanosecondsPer(Clock::now() - start, iterations);
}

double measureMalloc(std::size_t size, int iterations, Touch how)
{
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        auto *memory = static_cast<uint8_t *>(std::malloc(size));
        if (!memory) {
            std::fprintf(stderr, "malloc failed\n");
            std::exit(1);
        }
        touch(memory, size, how, uint8_t(i));
        std::free(memory);
    }
    return nanosecondsPer(Clock::now() - start, iterations);
}

double measureMappedMemory(std::size_t size, int iterations, Touch how)
{
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            std::fprintf(stderr, "mmap failed\n");
            std::exit(1);
        }
        touch(static_cast<uint8_t *>(memory), size, how, uint8_t(i));
        munmap(memory, size);
    }
    return nanosecondsPer(Clock::now() - start, iterations);
}

double measureNewBuffers(const PixelBuffer::Attributes &attributes, int iterations, Touch how)
{
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        auto buffer = PixelBuffer::create(attributes);
        if (!buffer) {
            std::fprintf(stderr, "buffer creation failed\n");
            std::exit(1);
        }
        touch(buffer->baseAddress(), buffer->dataSize(), how, uint8_t(i));
    }
    return nanosecondsPer(Clock::now() - start, iterations);
}

} // namespace

int main(int argc, char **argv)
{
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    gPage = std::size_t(sysconf(_SC_PAGESIZE));

    PixelBuffer::Attributes attributes{kPixelFormat422YpCbCr8, 1920, 1080};
    attributes.global = true;
    PixelBufferResult result = PixelBufferResult::Success;
    const auto pool = PixelBufferPool::create(attributes, &result);
    if (!pool) {
        std::fprintf(stderr, "pool creation failed (%d)\n", int(result));
        return 1;
    }
    const std::size_t size = pool->createPixelBuffer()->dataSize(); // warms the pool: one buffer mapped
    std::printf("1920x1080 '2vuy' frame: %zu bytes, %d iterations\n", size, iterations);

    for (Touch how : {Touch::OnePerPage, Touch::WholeFrame}) {
        // Warm both sides first (page tables, malloc's mmap threshold).
        measurePool(*pool, 50, how);
        measureMalloc(size, 50, how);
        const double poolNs = measurePool(*pool, iterations, how);
        const double mallocNs = measureMalloc(size, iterations, how);
        std::printf("%-28s pool %10.0f ns   malloc+free %10.0f ns   pool/malloc %.3f\n",
                    how == Touch::OnePerPage ? "touching one byte per page:" : "writing the whole frame:", poolNs,
                    mallocNs, poolNs / mallocNs);
    }
    std::printf("buffers made by the pool: %d\n", pool->bufferCount());

    // The references for scale, one byte per page.
    const int fewer = std::max(1, std::min(iterations / 20, 100));
    const double poolNs = measurePool(*pool, iterations, Touch::OnePerPage);
    const double mappedNs = measureMappedMemory(size, fewer, Touch::OnePerPage);
    const double newBufferNs = measureNewBuffers(attributes, fewer, Touch::OnePerPage);
    std::printf("one byte per page, fresh memory each time:\n");
    std::printf("  pool %10.0f ns   mmap+munmap          %10.0f ns   pool/that %.4f\n", poolNs, mappedNs,
                poolNs / mappedNs);
    std::printf("  pool %10.0f ns   new buffer per frame %10.0f ns   pool/that %.4f\n", poolNs, newBufferNs,
                poolNs / newBufferNs);
    return 0;
}
