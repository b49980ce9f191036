/*
 * Checks how a pixel buffer pool hands out, takes back and frees its buffers. A buffer returns to
 * the pool when its last shared_ptr goes, so the tests steer the pool simply by holding and
 * dropping references. They then compare its total and idle counts, and for global buffers the
 * number of registered surfaces, which shows whether memory was really freed. The last test shares
 * one bounded pool between threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/MappedSurface.h"
#include "platform/PixelBufferPool.h"
#include "platform/SurfaceRegistry.h"

using namespace platform;

namespace {

// Tests that look at surface IDs or count surfaces in the registry pass true for global.
PixelBuffer::Attributes hd2vuy(bool global = false)
{
    PixelBuffer::Attributes attributes{kPixelFormat422YpCbCr8, 1920, 1080};
    attributes.global = global;
    return attributes;
}

} // namespace

TEST(PixelBufferPool, ReportsExhaustionAtItsMaximumUntilABufferComesBack)
{
    PixelBufferPool::Attributes limits;
    limits.maximumBufferCount = 3;
    const auto pool = PixelBufferPool::create(hd2vuy(), limits);
    ASSERT_TRUE(pool);

    std::vector<std::shared_ptr<PixelBuffer>> held;
    for (int i = 0; i < 3; ++i) {
        // Starts as Error so that Success below proves the pool wrote the result.
        PixelBufferResult result = PixelBufferResult::Error;
        held.push_back(pool->createPixelBuffer(&result));
        ASSERT_TRUE(held.back()) << i;
        EXPECT_EQ(result, PixelBufferResult::Success);
    }
    EXPECT_EQ(pool->bufferCount(), 3);

    PixelBufferResult result = PixelBufferResult::Success;
    EXPECT_FALSE(pool->createPixelBuffer(&result));
    EXPECT_EQ(result, PixelBufferResult::WouldExceedAllocationThreshold);
    EXPECT_FALSE(pool->createPixelBuffer(&result)); // still, while none is released
    EXPECT_EQ(pool->bufferCount(), 3);

    // A copy of a reference is not a release.
    auto extraReference = held[1];
    // Drops one of two references. The buffer is still in use through extraReference, so the pool
    // stays exhausted.
    held[1].reset();
    EXPECT_FALSE(pool->createPixelBuffer());
    // The address is taken while the buffer is still held and later only compared, to tell a
    // recycled buffer from a new one.
    uint8_t *memoryOfReleased = extraReference->baseAddress();
    extraReference.reset();

    const auto again = pool->createPixelBuffer(&result);
    ASSERT_TRUE(again);
    EXPECT_EQ(result, PixelBufferResult::Success);
    EXPECT_EQ(again->baseAddress(), memoryOfReleased); // recycled, not new
    EXPECT_EQ(pool->bufferCount(), 3);
}

// Leaves an attachment, a lock and a pixel value on a buffer, then takes it again. The first two
// must be reset, while the surface and its pixels stay.
TEST(PixelBufferPool, RecycledBuffersKeepTheirSurfaceButNotTheirAttachments)
{
    const auto pool = PixelBufferPool::create(hd2vuy(true));
    ASSERT_TRUE(pool);
    auto buffer = pool->createPixelBuffer();
    ASSERT_TRUE(buffer);
    const uint32_t id = buffer->surfaceID();
    ASSERT_NE(id, 0u);
    buffer->setAttachment(PixelBuffer::kFieldCountKey, 2);
    buffer->lockBaseAddress();
    buffer->baseAddress()[0] = 0x80;
    // Released without unlocking on purpose: the next holder must still get an unlocked buffer.
    buffer.reset();
    EXPECT_EQ(pool->idleBufferCount(), 1);

    buffer = pool->createPixelBuffer();
    EXPECT_EQ(buffer->surfaceID(), id);
    EXPECT_TRUE(buffer->attachments().isEmpty());
    EXPECT_FALSE(buffer->isLocked());
    EXPECT_EQ(buffer->baseAddress()[0], 0x80); // pixels are not cleared: the next frame overwrites them
    QString error;
    // Opening the surface by its ID shows that it is still served after recycling, not just that
    // the number was kept.
    EXPECT_TRUE(MappedSurface::open(SurfaceRegistry::instance().socketPath(), id, &error)) << error.toStdString();
}

// Follows the counts through the pool's life: 2 made at creation, 4 at the maximum, and 2 again
// after flush, which stops at the minimum.
TEST(PixelBufferPool, MinimumCountFlushAndBuffersOutlivingThePool)
{
    PixelBufferPool::Attributes limits;
    limits.minimumBufferCount = 2;
    limits.maximumBufferCount = 4;
    auto pool = PixelBufferPool::create(hd2vuy(true), limits);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->idleBufferCount(), 2); // made at creation

    std::vector<std::shared_ptr<PixelBuffer>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(pool->createPixelBuffer());
    held.clear();
    EXPECT_EQ(pool->idleBufferCount(), 4);
    pool->flush();
    EXPECT_EQ(pool->idleBufferCount(), 2);
    EXPECT_EQ(pool->bufferCount(), 2);

    // A buffer still held when the pool goes stays usable, then is freed.
    const int surfacesBefore = SurfaceRegistry::instance().count();
    auto survivor = pool->createPixelBuffer();
    pool.reset();
    EXPECT_EQ(SurfaceRegistry::instance().count(), surfacesBefore - 1); // the idle one went with the pool
    survivor->baseAddress()[100] = 1;
    survivor.reset();
    EXPECT_EQ(SurfaceRegistry::instance().count(), surfacesBefore - 2);
}

// A pool that once held many buffers out keeps only its idle allowance of
// them (or its minimum, when higher) as they come back; the others' memory
// goes, and later requests reuse the ones kept before making new ones.
TEST(PixelBufferPool, KeepsNoMoreIdleBuffersThanItsIdleAllowance)
{
    struct Case
    {
        int minimum;
        int maximumIdle;
        int kept;
    };
    // The larger of minimum and idle allowance is kept: 2 of 6 in the first case, 3 in the second.
    // An allowance of 0 sets no limit, so the third case keeps all 6.
    for (const Case c : {Case{0, 2, 2}, Case{3, 2, 3}, Case{0, 0, 6}}) {
        SCOPED_TRACE(testing::Message() << "minimum " << c.minimum << ", idle allowance " << c.maximumIdle);
        PixelBufferPool::Attributes limits;
        limits.minimumBufferCount = c.minimum;
        limits.maximumIdleBufferCount = c.maximumIdle;
        const auto pool = PixelBufferPool::create(hd2vuy(true), limits);
        ASSERT_TRUE(pool);
        const int surfacesBefore = SurfaceRegistry::instance().count();
        std::vector<std::shared_ptr<PixelBuffer>> held;
        for (int i = 0; i < 6; ++i)
            held.push_back(pool->createPixelBuffer());
        EXPECT_EQ(pool->bufferCount(), 6);
        held.clear();
        EXPECT_EQ(pool->idleBufferCount(), c.kept);
        EXPECT_EQ(pool->bufferCount(), c.kept);
        // The minimum was made with the pool, before the count was taken.
        EXPECT_EQ(SurfaceRegistry::instance().count(), surfacesBefore - c.minimum + c.kept) << "the others freed";

        for (int i = 0; i < c.kept; ++i)
            held.push_back(pool->createPixelBuffer());
        EXPECT_EQ(pool->bufferCount(), c.kept) << "the idle ones reused";
        // The idle buffers are all held out again by now, so this request has to make a new one.
        held.push_back(pool->createPixelBuffer());
        EXPECT_EQ(pool->bufferCount(), c.kept + 1);
    }
}

// Each refusal gives no pool and its own result code: unknown format, zero width, and a minimum of
// 5 above a maximum of 2.
TEST(PixelBufferPool, RefusesUnusableAttributes)
{
    PixelBufferResult result = PixelBufferResult::Success;
    EXPECT_FALSE(PixelBufferPool::create({FourCC("abcd"), 1920, 1080}, &result));
    EXPECT_EQ(result, PixelBufferResult::InvalidPixelFormat);
    EXPECT_FALSE(PixelBufferPool::create({kPixelFormat32BGRA, 0, 1080}, &result));
    EXPECT_EQ(result, PixelBufferResult::InvalidSize);
    PixelBufferPool::Attributes inverted;
    inverted.minimumBufferCount = 5;
    inverted.maximumBufferCount = 2;
    EXPECT_FALSE(PixelBufferPool::create(hd2vuy(), inverted, &result));
    EXPECT_EQ(result, PixelBufferResult::InvalidPoolAttributes);
}

// Four threads take, write, and release buffers of one bounded pool; no
// buffer is ever held by two at once. Run under ThreadSanitizer as well.
TEST(PixelBufferPool, FourThreadsShareABoundedPool)
{
    PixelBufferPool::Attributes limits;
    // One fewer than the number of threads, so a thread can find the pool exhausted. That is an
    // expected outcome here and is counted, not treated as a failure.
    limits.maximumBufferCount = 3;
    const auto pool = PixelBufferPool::create({kPixelFormat32BGRA, 64, 64, 16, 16, true}, limits);
    ASSERT_TRUE(pool);

    std::atomic<int> taken{0};
    std::atomic<int> exhausted{0};
    std::atomic<int> collisions{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                PixelBufferResult result = PixelBufferResult::Success;
                auto buffer = pool->createPixelBuffer(&result);
                if (!buffer) {
                    EXPECT_EQ(result, PixelBufferResult::WouldExceedAllocationThreshold);
                    ++exhausted;
                    // Lets a thread that holds a buffer run on and release it before this one
                    // tries again.
                    std::this_thread::yield();
                    continue;
                }
                ++taken;
                // Stamp the buffer and check nobody else writes it meanwhile.
                uint8_t *p = buffer->baseAddress();
                p[0] = uint8_t(t);
                // The attachment and the other 63 bytes are written between stamping p[0] and
                // checking it, which gives a second holder time to show up as a changed stamp.
                buffer->setAttachment(PixelBuffer::kFieldCountKey, t);
                for (int k = 1; k < 64; ++k)
                    p[k] = uint8_t(t);
                if (p[0] != uint8_t(t) || buffer->attachment(PixelBuffer::kFieldCountKey).toInt() != t)
                    ++collisions;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(collisions.load(), 0);
    EXPECT_GT(taken.load(), 0);
    // An upper bound only, as the scheduling may never have needed all three at once.
    EXPECT_LE(pool->bufferCount(), 3);
    // With all threads finished nobody holds a buffer, so a difference here would mean one was
    // lost on its way back.
    EXPECT_EQ(pool->idleBufferCount(), pool->bufferCount());
}
