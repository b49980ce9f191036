/*
 * Hands out pixel buffers and takes them back for reuse, with the state its methods share kept in
 * a Core. createPixelBuffer gives an idle buffer or allocates one, wrapped in a shared_ptr whose
 * Recycler deleter calls recycle on the last release. The Recycler holds Core weakly, so a buffer
 * still out doesn't keep a dropped pool alive. Core's mutex covers the idle list and the count,
 * while allocating and freeing buffers happens outside it.
 */
#include "platform/PixelBufferPool.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {

struct PixelBufferPool::Core
{
    PixelBuffer::Attributes bufferAttributes;
    Attributes poolAttributes;

    mutable std::mutex mutex; // guards the two below
    std::vector<std::unique_ptr<PixelBuffer>> idle;
    int existing = 0;         // handed out + idle
};

namespace {

void setResult(PixelBufferResult *result, PixelBufferResult value)
{
    if (result)
        *result = value;
}

} // namespace

// Deleter of the buffers a pool hands out: back to the pool while it exists.
void PixelBufferPool::recycle(const std::weak_ptr<Core> &pool, PixelBuffer *buffer)
{
    // Owned before the lock is taken, so on the paths that don't keep the buffer it is destroyed
    // after the lock_guard has let go.
    std::unique_ptr<PixelBuffer> owned(buffer);
    if (const auto core = pool.lock()) {
        buffer->prepareForReuse();
        std::lock_guard lock(core->mutex);
        const Attributes &limits = core->poolAttributes;
        // A minimum above the idle maximum wins: with a maximum of 2 and a minimum of 4, up to 4
        // buffers may wait idle.
        const std::size_t idleLimit =
            std::size_t(std::max(limits.maximumIdleBufferCount, limits.minimumBufferCount));
        if (limits.maximumIdleBufferCount == 0 || core->idle.size() < idleLimit) {
            core->idle.push_back(std::move(owned));
            return;
        }
        --core->existing;
    }
    // The pool is gone, or keeps enough idle: the buffer is freed here,
    // outside the lock.
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(const PixelBuffer::Attributes &bufferAttributes,
                                                         const Attributes &poolAttributes, PixelBufferResult *result)
{
    const PixelBufferResult layout = PixelBuffer::layoutFor(bufferAttributes, nullptr);
    if (layout != PixelBufferResult::Success) {
        setResult(result, layout);
        return nullptr;
    }
    // A maximum of 0 means no limit, so the minimum is compared with it only when it is above 0.
    if (poolAttributes.minimumBufferCount < 0 || poolAttributes.maximumBufferCount < 0
        || poolAttributes.maximumIdleBufferCount < 0
        || (poolAttributes.maximumBufferCount > 0
            && poolAttributes.minimumBufferCount > poolAttributes.maximumBufferCount)) {
        setResult(result, PixelBufferResult::InvalidPoolAttributes);
        return nullptr;
    }
    std::shared_ptr<PixelBufferPool> pool(new PixelBufferPool);
    pool->m_core = std::make_shared<Core>();
    pool->m_core->bufferAttributes = bufferAttributes;
    pool->m_core->poolAttributes = poolAttributes;
    for (int i = 0; i < poolAttributes.minimumBufferCount; ++i) {
        std::unique_ptr<PixelBuffer> made = PixelBuffer::allocate(bufferAttributes, nullptr);
        if (!made) {
            setResult(result, PixelBufferResult::PoolAllocationFailed);
            return nullptr;
        }
        pool->m_core->idle.push_back(std::move(made));
        ++pool->m_core->existing;
    }
    setResult(result, PixelBufferResult::Success);
    return pool;
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(const PixelBuffer::Attributes &bufferAttributes,
                                                         PixelBufferResult *result)
{
    return create(bufferAttributes, Attributes{}, result);
}

// Dropping m_core also frees the idle buffers; those still out find their weak reference expired
// and are freed by recycle.
PixelBufferPool::~PixelBufferPool() = default;

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer(PixelBufferResult *result)
{
    Core &core = *m_core;
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(core.mutex);
        if (!core.idle.empty()) {
            buffer = std::move(core.idle.back());
            core.idle.pop_back();
        } else if (core.poolAttributes.maximumBufferCount > 0
                   && core.existing >= core.poolAttributes.maximumBufferCount) {
            setResult(result, PixelBufferResult::WouldExceedAllocationThreshold);
            return nullptr;
        } else {
            // With a maximum of 3 and 2 existing, the first of two threads to get here raises the
            // count to 3 and the second is refused, though no memory has been made yet.
            ++core.existing; // claimed before allocating, outside the lock
        }
    }
    if (!buffer) {
        buffer = PixelBuffer::allocate(core.bufferAttributes, result);
        if (!buffer) {
            // Gives the claim back; otherwise each failed allocation would use up one place under
            // the maximum for good.
            std::lock_guard lock(core.mutex);
            --core.existing;
            return nullptr;
        }
    }
    setResult(result, PixelBufferResult::Success);
    return std::shared_ptr<PixelBuffer>(buffer.release(), Recycler{m_core});
}

void PixelBufferPool::flush()
{
    std::vector<std::unique_ptr<PixelBuffer>> freed;
    {
        std::lock_guard lock(m_core->mutex);
        const std::size_t keep = std::size_t(m_core->poolAttributes.minimumBufferCount);
        while (m_core->idle.size() > keep) {
            freed.push_back(std::move(m_core->idle.back()));
            m_core->idle.pop_back();
            --m_core->existing;
        }
    }
    // Unmapped here, outside the lock.
}

// Needs no lock: the attributes are set in create and not changed afterwards.
const PixelBuffer::Attributes &PixelBufferPool::pixelBufferAttributes() const
{
    return m_core->bufferAttributes;
}

const PixelBufferPool::Attributes &PixelBufferPool::poolAttributes() const
{
    return m_core->poolAttributes;
}

// Counts a buffer from the moment createPixelBuffer claims it, so one still being allocated is
// included.
int PixelBufferPool::bufferCount() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->existing;
}

int PixelBufferPool::idleBufferCount() const
{
    std::lock_guard lock(m_core->mutex);
    return int(m_core->idle.size());
}

} // namespace platform
