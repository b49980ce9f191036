#pragma once

// The script command that reads the schedule file again (the application
// object's ReloadSchedule): it asks the application delegate's
// reloadSchedule, which by default runs the scheduler's loadSchedule, and
// answers nothing.
//
// Threads: main thread only.
class ASReReadScheduleScriptCommand
{
public:
    // Nothing happens in a program without the application's services.
    void performDefaultImplementation();
};
