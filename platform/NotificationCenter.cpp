#include "platform/NotificationCenter.h"

#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <chrono>
#include <exception>
#include <thread>

namespace platform {

namespace {

// Waits of removeObserver() longer than this are reported.
constexpr auto kSlowRemovalReport = std::chrono::seconds(2);

// Observers whose callback this thread is running now, innermost last.
thread_local std::vector<const void *> tRunningObservers;

} // namespace

struct NotificationCenter::Observer
{
    std::uint64_t id = 0;
    QString name;                     // empty: any name
    const void *object = nullptr;     // null: any object
    Callback callback;                // released at removal (outside the lock)
    DispatchQueuePtr queue;           // null: the poster's thread
    // Guarded by the centre's mutex:
    bool removed = false;
    int running = 0;                  // callbacks in progress, on any thread

    bool matches(const Notification &notification) const
    {
        return (name.isEmpty() || name == notification.name())
               && (!object || object == notification.object());
    }
};

struct NotificationCenter::State
{
    std::mutex mutex;
    std::condition_variable runEnded;                  // a callback returned
    std::vector<std::shared_ptr<Observer>> observers;  // in the order added
    std::uint64_t nextId = 1;
};

NotificationCenter::NotificationCenter() : d(std::make_shared<State>())
{
}

NotificationCenter::~NotificationCenter()
{
    // Deliveries still queued do nothing once the centre is gone.
    std::lock_guard lock(d->mutex);
    for (const auto &observer : d->observers)
        observer->removed = true;
}

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, const void *object,
                                                          Callback callback, DispatchQueuePtr queue)
{
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->object = object;
    observer->callback = std::move(callback);
    observer->queue = std::move(queue);
    std::lock_guard lock(d->mutex);
    observer->id = d->nextId++;
    d->observers.push_back(observer);
    return Token{observer->id};
}

void NotificationCenter::removeObserver(Token &token)
{
    if (!token.isValid())
        return;
    std::shared_ptr<Observer> observer;
    Callback released;
    {
        std::unique_lock lock(d->mutex);
        const auto found = std::find_if(d->observers.begin(), d->observers.end(),
                                        [&token](const auto &entry) { return entry->id == token.id; });
        token = Token{};
        if (found == d->observers.end())
            return;
        observer = *found;
        d->observers.erase(found);
        observer->removed = true;

        // Runs of this callback on this thread (we are inside it) cannot end
        // while we wait; only other threads' runs are waited for.
        const int mine = int(std::count(tRunningObservers.begin(), tRunningObservers.end(), observer.get()));
        auto othersDone = [&] { return observer->running == mine; };
        if (!d->runEnded.wait_for(lock, kSlowRemovalReport, othersDone)) {
            qCritical("NotificationCenter: removing an observer of \"%s\" waits for its callback, "
                      "still running on another thread",
                      qUtf8Printable(observer->name));
            d->runEnded.wait(lock, othersDone);
        }
        if (mine == 0)
            released.swap(observer->callback); // captures are freed outside the lock
    }
}

void NotificationCenter::post(const QString &name, const void *object, const QVariantMap &userInfo)
{
    post(Notification(name, object, userInfo));
}

void NotificationCenter::post(const Notification &notification)
{
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(d->mutex);
        for (const auto &observer : d->observers) {
            if (observer->matches(notification))
                matching.push_back(observer);
        }
    }
    for (const auto &observer : matching) {
        if (observer->queue) {
            observer->queue->async([state = d, observer, notification] { deliver(*state, observer, notification); });
        } else {
            deliver(*d, observer, notification);
        }
    }
}

void NotificationCenter::deliver(State &state, const std::shared_ptr<Observer> &observer,
                                 const Notification &notification)
{
    {
        std::lock_guard lock(state.mutex);
        if (observer->removed)
            return;
        ++observer->running;
    }
    tRunningObservers.push_back(observer.get());
    try {
        // Not reset while running: removal from another thread waits for us,
        // removal from inside keeps the callback until the observer is freed.
        observer->callback(notification);
    } catch (const std::exception &error) {
        qCritical("NotificationCenter: an observer of \"%s\" threw an exception: %s",
                  qUtf8Printable(notification.name()), error.what());
    } catch (...) {
        qCritical("NotificationCenter: an observer of \"%s\" threw an unknown exception",
                  qUtf8Printable(notification.name()));
    }
    tRunningObservers.pop_back();
    std::lock_guard lock(state.mutex);
    --observer->running;
    state.runEnded.notify_all();
}

} // namespace platform
