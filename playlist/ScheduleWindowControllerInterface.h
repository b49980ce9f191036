#pragma once

#include <cstdint>
#include <memory>

class Schedule;
class ScheduleItem;
class Scheduler;

// The schedule window as the scheduler sees it: the scheduler makes one on
// first need (through the factory the application installs, a double in
// tests), owns it, and tells it what changes.
//
// Header only: the playlist library calls it, while the window links the
// playlist library.
//
// Threads: main thread only.
class ScheduleWindowControllerInterface
{
public:
    virtual ~ScheduleWindowControllerInterface() = default;

    // The scheduler the window shows; not owned (it owns the window).
    virtual void setScheduler(Scheduler *scheduler) = 0;
    // Shows the window and brings it to the front.
    virtual void showWindow() = 0;

    // Around the replacement of the schedule in force (the old one, then
    // the new one).
    virtual void scheduleWillChange(const std::shared_ptr<Schedule> &schedule) = 0;
    virtual void scheduleDidChange(const std::shared_ptr<Schedule> &schedule) = 0;
    // The line on air, or null.
    virtual void currentScheduleItemDidChange(const std::shared_ptr<ScheduleItem> &item) = 0;
    // Scheduler::Status: "Stopped", "Starting Up", "Running" or "Error" with
    // its image and the Enable or Disable button.
    virtual void schedulerStatusDidChange(int32_t status) = 0;
    // The first player's description line.
    virtual void updateVideoPlayerDescription() = 0;
};
