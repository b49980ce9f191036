#include "platform/DispatchMainQueue.h"

#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>

namespace platform {

const std::shared_ptr<DispatchMainQueue> &DispatchMainQueue::shared()
{
    // Never destroyed: wake-up events still in the event queue refer to it.
    static const auto *queue = new std::shared_ptr<DispatchMainQueue>(new DispatchMainQueue);
    return *queue;
}

DispatchMainQueue::DispatchMainQueue()
    : DispatchQueue(QStringLiteral("com.kelvramedia.main-thread"), Kind::Main, DispatchPriority::High)
{
}

bool DispatchMainQueue::isCurrent() const
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void DispatchMainQueue::async(Block block)
{
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(block));
    postWakeUpsLocked();
}

void DispatchMainQueue::postWakeUpsLocked()
{
    // The application object is going: its event dispatcher closes down
    // while the object still answers as the instance, and an event posted
    // then reaches freed memory.
    if (m_applicationGoing)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        if (!m_reportedNoApplication) {
            m_reportedNoApplication = true;
            qWarning("Dispatch: main-queue work waits for the application object");
        }
        return;
    }
    if (app != m_watchedApplication) {
        m_watchedApplication = app;
        qAddPostRoutine(&DispatchMainQueue::applicationGoes);
    }
    // Posting is thread-safe; the events are handled in the order posted.
    // The wake-up captures nothing: the main thread reads no memory written
    // by the poster before runOne() takes m_mutex, which the poster held
    // while posting (and that is the hand-over thread checkers can see).
    while (m_wakeUpsPosted + m_wakeUpsDeferred < int(m_items.size())) {
        ++m_wakeUpsPosted;
        QMetaObject::invokeMethod(app, [] { shared()->runOne(); }, Qt::QueuedConnection);
    }
}

void DispatchMainQueue::applicationGoes()
{
    // The application's post routines run first thing in its object's
    // destructor, before the event dispatcher closes; a poster holds the
    // lock for as long as it posts, so none is halfway through after this.
    QCoreApplication *app = QCoreApplication::instance();
    DispatchMainQueue &queue = *shared();
    std::lock_guard lock(queue.m_mutex);
    queue.m_watchedApplication = nullptr;
    if (app) {
        queue.m_applicationGoing = true;
        QObject::connect(app, &QObject::destroyed, [] {
            DispatchMainQueue &queue = *shared();
            std::lock_guard lock(queue.m_mutex);
            queue.m_applicationGoing = false;
        });
    }
}

void DispatchMainQueue::runOne()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    Block block;
    {
        std::lock_guard lock(m_mutex);
        --m_wakeUpsPosted;
        if (m_running) {
            ++m_wakeUpsDeferred;
            return;
        }
        if (m_items.empty())
            return;
        block = std::move(m_items.front());
        m_items.pop_front();
        m_running = true;
    }
    invoke(block);
    block = nullptr;
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_wakeUpsDeferred = 0;
    postWakeUpsLocked();
}

bool DispatchMainQueue::sync(const Block &block)
{
    if (isCurrent()) {
        refuseRecursiveSync();
        return false;
    }
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    async([&] {
        // Signals completion even when the block throws (invoke() catches).
        struct Done
        {
            std::mutex &mutex;
            std::condition_variable &changed;
            bool &flag;
            ~Done()
            {
                std::lock_guard lock(mutex);
                flag = true;
                changed.notify_one();
            }
        } signal{doneMutex, doneChanged, done};
        block();
    });
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&done] { return done; });
    return true;
}

bool DispatchMainQueue::syncFor(std::chrono::nanoseconds limit, const Block &block)
{
    if (isCurrent()) {
        refuseRecursiveSync();
        return false;
    }
    // Shared with the queued block, which may come after the caller gave up.
    struct Hand
    {
        std::mutex mutex;
        std::condition_variable changed;
        const Block *block = nullptr;   // the caller's; null once it gave up
        bool started = false;
        bool finished = false;
    };
    const auto hand = std::make_shared<Hand>();
    hand->block = &block;
    const auto deadline = deadlineAfter(limit);
    async([hand] {
        const Block *callers = nullptr;
        {
            std::lock_guard lock(hand->mutex);
            if (!hand->block)
                return; // the caller gave up: its block is gone
            hand->started = true;
            callers = hand->block;
        }
        // Signals the end even when the block throws (invoke() catches).
        struct Finish
        {
            Hand &hand;
            ~Finish()
            {
                std::lock_guard lock(hand.mutex);
                hand.finished = true;
                hand.changed.notify_one();
            }
        } finish{*hand};
        (*callers)();
    });
    std::unique_lock lock(hand->mutex);
    if (!hand->changed.wait_until(lock, deadline, [&hand] { return hand->started; })) {
        hand->block = nullptr;
        return false;
    }
    // Started in time: the block refers to the caller's frame, so the caller
    // stays until it has run.
    hand->changed.wait(lock, [&hand] { return hand->finished; });
    return true;
}

} // namespace platform
