#pragma once

#include "platform/DispatchQueue.h"
#include "platform/Notification.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// The in-process notification centre: posters announce a Notification by
// name, observers registered for that name (and optionally one object) are
// called with it.
//
// Delivery: an observer without a queue is called on the poster's thread,
// before post() returns; one with a queue is called from a block queued
// asynchronously on that queue. Observers are called in the order they were
// added. A callback that throws is reported on stderr; the others still run.
//
// Removal: once removeObserver() returns, the callback is not running and
// will not run again, also for deliveries already queued. When it is running
// on another thread, removeObserver() waits for it to return (a wait of more
// than two seconds is reported once); called from the callback itself it
// does not wait. Removing observers, the own one included, during delivery
// is safe.
//
// Thread-safe: every member may be called from any thread.
class NotificationCenter
{
public:
    using Callback = std::function<void(const Notification &)>;

    // Names an observation for removal; 0 is no observation.
    struct Token
    {
        std::uint64_t id = 0;
        bool isValid() const { return id != 0; }
        friend bool operator==(Token, Token) = default;
    };

    NotificationCenter();
    ~NotificationCenter();

    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // The process's default centre (never destroyed).
    static NotificationCenter &defaultCenter();

    // Calls `callback` for notifications named `name` (an empty name: any
    // name) about `object` (null: any object, or none), on `queue` when one
    // is given, else on the poster's thread.
    [[nodiscard]] Token addObserver(const QString &name, const void *object, Callback callback,
                                    DispatchQueuePtr queue = {});

    // Ends an observation (see the class comment); an unknown or already
    // removed token does nothing. Clears the token.
    void removeObserver(Token &token);

    void post(const Notification &notification);
    void post(const QString &name, const void *object = nullptr, const QVariantMap &userInfo = {});

private:
    struct Observer;
    struct State;

    static void deliver(State &state, const std::shared_ptr<Observer> &observer,
                        const Notification &notification);

    // Shared with queued deliveries, which may run after the centre is gone.
    const std::shared_ptr<State> d;
};

} // namespace platform
