#include "KVRIOLib/Utilities/KVRFrameTrace.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace {

// The marks live in one list made when the trace is first turned on and kept
// for the process: a mark takes its slot with one atomic add, so no thread
// on a frame's path ever waits for another or allocates.
std::mutex s_setUp; // only setEnabled() and take(), never a mark
std::unique_ptr<KVRFrameTrace::Mark[]> s_marks;
std::atomic<KVRFrameTrace::Mark *> s_list{nullptr};
std::atomic<std::size_t> s_next{0};

} // namespace

std::atomic<bool> KVRFrameTrace::s_enabled{false};

void KVRFrameTrace::setEnabled(bool enabled)
{
    if (enabled) {
        std::lock_guard lock(s_setUp);
        if (!s_marks) {
            s_marks = std::make_unique<Mark[]>(kCapacity);
            s_list.store(s_marks.get(), std::memory_order_release);
        }
    }
    s_enabled.store(enabled, std::memory_order_release);
}

void KVRFrameTrace::record(Point point, const void *source)
{
    Mark *list = s_list.load(std::memory_order_acquire);
    if (!list)
        return;
    const std::size_t slot = s_next.fetch_add(1, std::memory_order_relaxed);
    if (slot >= kCapacity)
        return;
    list[slot] = {point, source, std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count()};
}

std::vector<KVRFrameTrace::Mark> KVRFrameTrace::take()
{
    std::lock_guard lock(s_setUp);
    std::vector<Mark> marks;
    if (!s_marks)
        return marks;
    const std::size_t count = std::min(s_next.exchange(0, std::memory_order_acq_rel), kCapacity);
    marks.assign(s_marks.get(), s_marks.get() + count);
    return marks;
}

const char *KVRFrameTrace::name(Point point)
{
    static const char *const names[] = {
        "step begin",        "step answered",    "step done",        "pull begin",   "pull rendered",
        "pull end",          "render queued",    "render begin",     "render locked", "render read back",
        "main source begin", "picture begin",    "picture decoded",  "picture uploaded", "picture end",
        "main source end",   "render drawn",     "render packed",    "render end",   "switch asked",
        "switch answered",   "session opened",   "reader positioned", "first decoded", "session ready",
        "item ready",        "item on air",
    };
    static_assert(sizeof names / sizeof names[0] == std::size_t(Point::Count));
    return point < Point::Count ? names[std::size_t(point)] : "?";
}
