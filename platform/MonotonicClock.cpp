#include "platform/MonotonicClock.h"

namespace platform {

namespace {

class SystemMonotonicClock final : public MonotonicClock
{
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    std::optional<Duration> realWaitUntil(TimePoint deadline) const override
    {
        const Duration left = deadline - std::chrono::steady_clock::now();
        return left > Duration::zero() ? left : Duration::zero();
    }
};

} // namespace

// The system clock never jumps: there is nobody to wake and nothing to wait for.
void MonotonicClock::addListener(Listener *) {}
void MonotonicClock::removeListener(Listener *) {}
uint64_t MonotonicClock::generation() const { return 0; }
void MonotonicClock::caughtUp(Listener *, uint64_t) {}

std::shared_ptr<MonotonicClock> MonotonicClock::system()
{
    static const std::shared_ptr<MonotonicClock> clock = std::make_shared<SystemMonotonicClock>();
    return clock;
}

} // namespace platform
