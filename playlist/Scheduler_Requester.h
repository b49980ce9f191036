#pragma once

#include <memory>

class PlaylistItem;

// A player that asked the scheduler for its next playlist item when its own
// playlist ran out (Scheduler::startSearchingForNextPlaylistItem).
//
// Threads: the answer arrives on the main queue.
class Scheduler_Requester
{
public:
    virtual ~Scheduler_Requester() = default;

    // The first valid item of the next scheduled playlist, or null when
    // that playlist could not be opened.
    virtual void schedulerFoundNextPlaylistItem(const std::shared_ptr<PlaylistItem> &item) = 0;
};
