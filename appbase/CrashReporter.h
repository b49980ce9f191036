#pragma once

#include <QString>

// The local crash-report client: on a fatal signal, or an exception that
// escapes an event handler on the main thread, writes one report (time,
// application version, signal or exception text, backtrace) into its folder,
// then lets the process end as it would have. Reports stay on the machine;
// the support wizard gathers them when the operator asks for help.
//
// Thread contract: configure() and start() on the main thread, before any
// crash can be reported; the signal path is async-signal-safe (no memory
// allocation, no locks, only write(2) on a descriptor opened in the handler)
// and runs on whichever thread faulted.
class CrashReporter
{
public:
    CrashReporter() = delete;

    // The application's identifier at the crash-report service; an empty one
    // leaves the reporter off. version goes into each report. Reports are
    // named "<bundleName>_<seconds since 1970>-<pid>.crash", the form the
    // support folder gathers by.
    static void configure(const QString &identifier, const QString &version, const QString &folder,
                          const QString &bundleName);
    // Installs the fatal-signal handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
    // SIGABRT). Does nothing when not configured.
    static void start();
    static bool isStarted();

    // The reports folder: "Crash Reports" under the user's data location.
    static QString defaultFolder();

    // Writes a report for an exception that escaped an event handler, then
    // aborts without a second report. Main thread.
    [[noreturn]] static void reportExceptionAndAbort(const QString &what);

    // Raises a crash on purpose so the whole path can be tried: a report is
    // written and the process ends.
    [[noreturn]] static void generateTestCrash();
};
