#pragma once

#include <QObject>

#include <chrono>
#include <functional>

// Turns the loss of the X display (its server ended, the connection cut) into
// one call on the main thread, after which the process ends, so that the
// program ends as its Quit does (the as-run STOPPED line, every output
// ended) instead of the toolkit's exit(1) on the spot, which left the
// outputs running and the lines unwritten.
//
// The display library and the toolkit each end the process on such a loss,
// and neither can be told not to, only be met first:
// - Qt's xcb platform checks the connection each time its event loop turns
//   and, finding it broken, prints a warning and calls exit(1) on the main
//   thread. The warning passes through the message handler, installed here,
//   which finds the connection broken and runs the handler there and then.
// - Xlib calls its fatal-error handler and then its exit handler, on
//   whatever thread made the call that failed (a GL thread, the main
//   thread). Both are replaced: they wake the main thread and return, so
//   that the failed call returns to its caller, and they give back the
//   display lock Xlib took for its exit, which would otherwise hold every
//   other thread's display call for good.
// Either way the handler runs once, on the main thread, and must make no
// call to the display (it is gone) and turn no event loop (the toolkit
// would end the process from it). When it returns, the process ends with
// status 1 (the display went away; nobody asked to quit), without running
// the static destructors under the threads that still run. Whatever the
// ending waits on, the process ends kEndingDeadline after the loss was met.
//
// One instance per process, made after the application object; on another
// platform than xcb it installs nothing.
// Threads: made, used and destroyed on the main thread; the hooks it
// installs run on whatever thread meets the loss.
class DisplayLossHandler : public QObject
{
    Q_OBJECT

public:
    // How long the ending may take once the loss is met (outputs ended, the
    // logs written) before the process ends without it.
    static constexpr std::chrono::seconds kEndingDeadline{20};

    explicit DisplayLossHandler(std::function<void()> handler, QObject *parent = nullptr);
    // Puts the previous hooks back.
    ~DisplayLossHandler() override;

    DisplayLossHandler(const DisplayLossHandler &) = delete;
    DisplayLossHandler &operator=(const DisplayLossHandler &) = delete;

    // Main thread: runs the handler and ends the process. A second call
    // while the handler runs returns at once.
    void displayWasLost();

private:
    std::function<void()> m_handler;
    bool m_installed = false;
    bool m_handling = false; // displayWasLost has begun
};
