#include "KVRIOLib/graphics/KVRDrawingsInFlight.h"

#include "KVRIOLib/render/KVRConsole.h"

#include <QCoreApplication>
#include <QString>

#include <condition_variable>
#include <mutex>

namespace {

// Long enough for any drawing of a frame's texture; a job stuck longer (a
// file on a share that does not answer) is left behind rather than hang
// the program's exit.
constexpr std::chrono::seconds kExitWaitLimit(10);

struct State
{
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;      // drawings under way
    bool closed = false;  // the application has gone: no new drawing
    bool registered = false;
};

State &state()
{
    // Never destroyed: jobs may end after static destruction has begun.
    static State *const shared = new State;
    return *shared;
}

void applicationGoes()
{
    if (!KVRDrawingsInFlight::waitForAll(kExitWaitLimit, true)) {
        KVRConsole::log(QStringLiteral("error: %1 drawings still under way as the application ends")
                            .arg(KVRDrawingsInFlight::count()));
    }
}

} // namespace

KVRDrawingsInFlight::Drawing::Drawing(Drawing &&other) noexcept : m_counted(other.m_counted)
{
    other.m_counted = false;
}

KVRDrawingsInFlight::Drawing::~Drawing()
{
    if (!m_counted)
        return;
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (--s.running == 0)
        s.ended.notify_all();
}

KVRDrawingsInFlight::Drawing KVRDrawingsInFlight::begin()
{
    State &s = state();
    bool registerNow = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed)
            return Drawing(false);
        ++s.running;
        if (!s.registered && QCoreApplication::instance()) {
            s.registered = true;
            registerNow = true;
        }
    }
    // The list of post routines has its own lock.
    if (registerNow)
        qAddPostRoutine(applicationGoes);
    return Drawing(true);
}

bool KVRDrawingsInFlight::waitForAll(std::chrono::milliseconds limit, bool closing)
{
    State &s = state();
    std::unique_lock lock(s.mutex);
    if (closing)
        s.closed = true;
    return s.ended.wait_for(lock, limit, [&] { return s.running == 0; });
}

int KVRDrawingsInFlight::count()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.running;
}
