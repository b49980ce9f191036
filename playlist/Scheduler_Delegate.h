#pragma once

#include "platform/Error.h"

#include <cstdint>
#include <memory>

class ScheduleItem;

// What the scheduler tells its owner, the application delegate.
//
// Threads: main thread.
class Scheduler_Delegate
{
public:
    virtual ~Scheduler_Delegate() = default;

    // The scheduler's status changed (Scheduler::Status).
    virtual void schedulerStatusDidChange(int32_t status) = 0;
    // A scheduled playlist went on air: the new current line.
    virtual void schedulerItemDidChange(const std::shared_ptr<ScheduleItem> &item) = 0;
    // A playlist of the schedule could not be opened.
    virtual void schedulerError(const platform::Error &error) = 0;
};
