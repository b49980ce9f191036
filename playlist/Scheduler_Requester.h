#pragma once

#include <memory>

class PlaylistItem;

// A player that asked the scheduler for its next playlist item when its own
// playlist ran out (Scheduler::startSearchingForNextPlaylistItem).
//
// Threads: the answer arrives on the main queue.
//
// Lifetime: the scheduler does not own its requester and answers it from a
// block queued later; it keeps a weak reference to `requesterLifetime()` and
// drops the answer of a requester that has gone in between.
class Scheduler_Requester
{
public:
    virtual ~Scheduler_Requester() = default;

    // Expires when this requester is destroyed.
    std::weak_ptr<const void> requesterLifetime() const { return m_requesterLifetime; }

    // The first valid item of the next scheduled playlist, or null when
    // that playlist could not be opened.
    virtual void schedulerFoundNextPlaylistItem(const std::shared_ptr<PlaylistItem> &item) = 0;

private:
    const std::shared_ptr<const void> m_requesterLifetime = std::make_shared<char>();
};
