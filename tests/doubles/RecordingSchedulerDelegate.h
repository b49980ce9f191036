#pragma once

// The scheduler's delegate (the application delegate's scheduler actions)
// for tests: records every call; errors are kept whole.

#include "playlist/ScheduleItem.h"
#include "playlist/Scheduler_Delegate.h"
#include "tests/doubles/CallRecorder.h"

namespace vantelo::test {

class RecordingSchedulerDelegate : public Scheduler_Delegate
{
public:
    void schedulerStatusDidChange(int32_t status) override
    {
        recorder.record(QStringLiteral("schedulerStatusDidChange"), {status});
    }

    // Recorded with the line's one-based number, 0 for none.
    void schedulerItemDidChange(const std::shared_ptr<ScheduleItem> &item) override
    {
        recorder.record(QStringLiteral("schedulerItemDidChange"), {item ? item->oneBaseIndexInSchedule() : 0});
    }

    void schedulerError(const platform::Error &error) override
    {
        recorder.record(QStringLiteral("schedulerError"), {error.description()});
        errors.append(error);
    }

    CallRecorder recorder;
    QList<platform::Error> errors;
};

} // namespace vantelo::test
