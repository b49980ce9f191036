#include "platform/DispatchGroup.h"

#include <QtGlobal>

namespace platform {

void DispatchGroup::enter()
{
    std::lock_guard lock(m_mutex);
    ++m_count;
}

void DispatchGroup::leave()
{
    std::lock_guard lock(m_mutex);
    Q_ASSERT_X(m_count > 0, Q_FUNC_INFO, "leave without enter");
    if (m_count <= 0) {
        qCritical("DispatchGroup: leave without a matching enter is ignored");
        return;
    }
    if (--m_count == 0)
        m_empty.notify_all();
}

void DispatchGroup::async(const std::shared_ptr<DispatchGroup> &group, const DispatchQueuePtr &queue,
                          DispatchQueue::Block block)
{
    if (!group || !queue) {
        qCritical("DispatchGroup::async: no group or no queue given; the block is dropped");
        return;
    }
    // Leaves when the last copy of the queued wrapper goes: after the block
    // has run (or thrown), or when a queue drops it unrun. The block's own
    // captures go first, so that what they hold is released as part of the
    // piece.
    struct Piece
    {
        std::shared_ptr<DispatchGroup> group;
        DispatchQueue::Block block;
        Piece(std::shared_ptr<DispatchGroup> g, DispatchQueue::Block b) : group(std::move(g)), block(std::move(b))
        {
            group->enter();
        }
        ~Piece()
        {
            block = nullptr;
            group->leave();
        }
        Piece(const Piece &) = delete;
        Piece &operator=(const Piece &) = delete;
    };
    auto piece = std::make_shared<Piece>(group, std::move(block));
    queue->async([piece = std::move(piece)] {
        const DispatchQueue::Block run = std::move(piece->block);
        run();
    });
}

bool DispatchGroup::waitFor(std::chrono::nanoseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_empty.wait_for(lock, limit, [this] { return m_count == 0; });
}

int DispatchGroup::count() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

} // namespace platform
