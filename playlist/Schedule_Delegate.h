#pragma once

#include "platform/Error.h"

#include <memory>

class Schedule;

// The receiver of a schedule's load result: the scheduler.
//
// Threads: both calls arrive on the main queue, once per load.
class Schedule_Delegate
{
public:
    virtual ~Schedule_Delegate() = default;

    // The file was read and its timed lines are in order and spaced.
    virtual void scheduleDidLoad(const std::shared_ptr<Schedule> &schedule) = 0;
    // The file could not be read or its timed lines are not usable; the
    // schedule keeps the lines it had before (none for a new one).
    virtual void scheduleError(const std::shared_ptr<Schedule> &schedule, const platform::Error &error) = 0;
};
