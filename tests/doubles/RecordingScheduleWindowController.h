/*
 * Lets code that talks to a ScheduleWindowControllerInterface run without a real window. Each
 * override reduces its arguments to plain values and passes them, under its own name, to one
 * shared recorder; setScheduler also keeps the pointer.
 */
#pragma once

// A schedule window for tests: records every call with its arguments.

#include "playlist/Schedule.h"
#include "playlist/ScheduleItem.h"
#include "tests/doubles/CallRecorder.h"
#include "playlist/ScheduleWindowControllerInterface.h"

namespace vantelo::test {

class RecordingScheduleWindowController : public ScheduleWindowControllerInterface
{
public:
    void setScheduler(Scheduler *scheduler) override
    {
        // Recorded as an address, so a test compares it with its own pointer cast to quintptr.
        recorder.record(QStringLiteral("setScheduler"), {QVariant::fromValue(reinterpret_cast<quintptr>(scheduler))});
        // The parameter hides the field, so without this-> the assignment would leave the field
        // unchanged.
        this->scheduler = scheduler;
    }

    void showWindow() override { recorder.record(QStringLiteral("showWindow")); }

    void scheduleWillChange(const std::shared_ptr<Schedule> &schedule) override
    {
        // A null schedule gives a null string, which compares equal to an empty path.
        recorder.record(QStringLiteral("scheduleWillChange"), {schedule ? schedule->scheduleFilePath() : QString()});
    }

    void scheduleDidChange(const std::shared_ptr<Schedule> &schedule) override
    {
        recorder.record(QStringLiteral("scheduleDidChange"), {schedule ? schedule->scheduleFilePath() : QString()});
    }

    // Recorded with the line's one-based number, 0 for none.
    void currentScheduleItemDidChange(const std::shared_ptr<ScheduleItem> &item) override
    {
        recorder.record(QStringLiteral("currentScheduleItemDidChange"), {item ? item->oneBaseIndexInSchedule() : 0});
    }

    void schedulerStatusDidChange(int32_t status) override
    {
        recorder.record(QStringLiteral("schedulerStatusDidChange"), {status});
    }

    void updateVideoPlayerDescription() override { recorder.record(QStringLiteral("updateVideoPlayerDescription")); }

    CallRecorder recorder;
    // Not owned; null until set.
    Scheduler *scheduler = nullptr;
};

} // namespace vantelo::test
