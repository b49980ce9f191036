/*
 * Checks a notification centre that passes named posts to the observers whose name and object
 * filters match. An observer without a queue is called inside post() on the posting thread; one
 * with a queue is called later on that queue, which opens a gap between posting and running. Much
 * of the testing is about that gap and about removal: during a delivery, with deliveries still
 * queued, while the callback runs on another thread, and after the centre itself is destroyed.
 * Semaphores hold a serial queue or signal progress, so that those moments are reached on purpose
 * and not by luck.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

using namespace std::chrono_literals;
using platform::Dispatch;
using platform::DispatchSemaphore;
using platform::Notification;
using platform::NotificationCenter;

namespace {
// A plain struct serves as the posted object: observers filter on its address, and objectAs gives
// the pointer back.
struct Document
{
    QString name;
};
} // namespace

// Observers receive what matches their name and object filters, in the order
// they were added, on the poster's thread, with the object and information.
TEST(NotificationCenter, DeliversByNameAndObjectFilters)
{
    NotificationCenter center;
    Document first{QStringLiteral("first")}, second{QStringLiteral("second")};
    std::vector<QString> log;
    // Builds one callback per observer. The tag is copied into it because the parameter is gone by
    // the time the callback runs, while log is shared by reference so that the order across
    // observers can be checked.
    auto observe = [&](const QString &tag) {
        return [&log, tag](const Notification &notification) {
            const auto *document = notification.objectAs<const Document>();
            log.push_back(tag + ":" + notification.name() + ":" + (document ? document->name : "-") + ":"
                          + notification.userInfo().value("n").toString());
        };
    };
    // A null object matches posts about any object, and a null name matches posts of any name, so
    // firstAny hears both the start and the end of the first document.
    auto anyStart = center.addObserver("playlistDocumentDidStart", nullptr, observe("anyStart"));
    auto firstStart = center.addObserver("playlistDocumentDidStart", &first, observe("firstStart"));
    auto firstAny = center.addObserver(QString(), &first, observe("firstAny"));
    auto secondEnd = center.addObserver("playlistDocumentDidEnd", &second, observe("secondEnd"));

    center.post("playlistDocumentDidStart", &first, {{"n", 1}});
    center.post("playlistDocumentDidStart", &second, {{"n", 2}});
    center.post("playlistDocumentDidEnd", &first, {{"n", 3}});
    center.post("playlistDocumentDidEnd", &second, {{"n", 4}});
    // Nobody hears this post: the name matches none of the named observers, and firstAny still
    // requires the first document as its object.
    center.post("playersArrayDidChange");

    EXPECT_EQ(log, (std::vector<QString>{
                       "anyStart:playlistDocumentDidStart:first:1",
                       "firstStart:playlistDocumentDidStart:first:1",
                       "firstAny:playlistDocumentDidStart:first:1",
                       "anyStart:playlistDocumentDidStart:second:2",
                       "firstAny:playlistDocumentDidEnd:first:3",
                       "secondEnd:playlistDocumentDidEnd:second:4",
                   }));
    for (auto *token : {&anyStart, &firstStart, &firstAny, &secondEnd})
        center.removeObserver(*token);
    // removeObserver takes the token by reference and clears it, so a removed token can be
    // recognised.
    EXPECT_FALSE(anyStart.isValid());
    center.post("playlistDocumentDidStart", &first);
    EXPECT_EQ(log.size(), 6u);
}

// A value standing as the object travels in the information map.
TEST(NotificationCenter, ValueObjectTravelsInTheInformation)
{
    NotificationCenter center;
    QStringList received;
    // With no object to point at, the value goes under kObjectValueKey and the observer reads it
    // from there.
    auto token = center.addObserver("LogoFilenamesDidChange", nullptr, [&](const Notification &notification) {
        received = notification.userInfo().value(Notification::kObjectValueKey).toStringList();
    });
    center.post("LogoFilenamesDidChange", nullptr,
                {{Notification::kObjectValueKey, QStringList{"a.png", "b.png"}}});
    EXPECT_EQ(received, (QStringList{"a.png", "b.png"}));
    center.removeObserver(token);
}

// Without a queue the callback runs on the poster's thread before post()
// returns; with one, later, on that queue.
TEST(NotificationCenter, DeliversOnThePostersThreadOrOnTheGivenQueue)
{
    NotificationCenter center;
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.observer"));
    // A plain variable is enough here: the direct callback writes it on the posting thread and the
    // check in that same thread reads it.
    std::thread::id direct;
    std::atomic<bool> onQueue{false};
    std::vector<int> mainOrder;
    DispatchSemaphore queued(0);
    auto directToken = center.addObserver("tick", nullptr, [&](const Notification &) {
        direct = std::this_thread::get_id();
    });
    auto queueToken = center.addObserver("tick", nullptr, [&](const Notification &) {
        onQueue = queue->isCurrent();
        queued.signal();
    }, queue);
    auto mainToken = center.addObserver("tick", nullptr, [&](const Notification &notification) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        mainOrder.push_back(notification.userInfo().value("n").toInt());
    }, Dispatch::mainQueue());

    // Posting from a separate thread tells the three deliveries apart: the direct one must run
    // here, the other two on their own queues.
    std::thread poster([&] {
        for (int n = 0; n < 10; ++n)
            center.post("tick", nullptr, {{"n", n}});
        EXPECT_EQ(direct, std::this_thread::get_id());
    });
    poster.join();
    // One wait for each of the ten posts, so onQueue is read only after the last delivery on the
    // serial queue has run.
    for (int n = 0; n < 10; ++n)
        ASSERT_TRUE(queued.waitFor(5s));
    EXPECT_TRUE(onQueue.load());
    // The main-queue deliveries may still be pending after the join, so the test spins until ten
    // have arrived, then checks that they kept the order of posting.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return mainOrder.size() == 10; }));
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(mainOrder[n], n);
    for (auto *token : {&directToken, &queueToken, &mainToken})
        center.removeObserver(*token);
}

// Removal during delivery: an observer removing itself and a later one stops
// both at once; the rest of the delivery goes on.
TEST(NotificationCenter, RemovalDuringDeliveryTakesEffectAtOnce)
{
    NotificationCenter center;
    std::vector<QString> log;
    // The tokens are declared before the callbacks because the first one captures them by
    // reference, and later is assigned only after that callback has been registered.
    NotificationCenter::Token self, later, other;
    self = center.addObserver("change", nullptr, [&](const Notification &) {
        log.push_back("self");
        // The observer removes itself from inside its own callback, so removal must not wait for
        // that callback to end on the same thread; it would never return.
        center.removeObserver(self);
        center.removeObserver(later);
    });
    other = center.addObserver("change", nullptr, [&](const Notification &) { log.push_back("other"); });
    later = center.addObserver("change", nullptr, [&](const Notification &) { log.push_back("later"); });
    center.post("change");
    center.post("change");
    // The first post reaches self, skips later although it was registered when the post began, and
    // still reaches other. The second post finds only other.
    EXPECT_EQ(log, (std::vector<QString>{"self", "other", "other"}));
    center.removeObserver(other);
}

// Deliveries already queued when the observer is removed do not run.
TEST(NotificationCenter, QueuedDeliveriesDoNotRunAfterRemoval)
{
    NotificationCenter center;
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.queued"));
    DispatchSemaphore gate(0);
    // While the gate is closed, both posts below stay queued behind this block, so the removal
    // certainly comes before either delivery can run.
    queue->async([&] { gate.wait(); }); // holds the queue
    std::atomic<int> calls{0};
    auto token = center.addObserver("change", nullptr, [&](const Notification &) { ++calls; }, queue);
    center.post("change");
    center.post("change");
    center.removeObserver(token);
    gate.signal();
    // The queue is serial, so this empty block runs after the two pending deliveries have had
    // their turn. The gate has to be opened first, or the wait would never end.
    ASSERT_TRUE(queue->sync([] {}));
    EXPECT_EQ(calls.load(), 0);
}

// Removal from another thread while the callback runs waits for it to end:
// after removeObserver returns, the callback is not running and never runs.
TEST(NotificationCenter, RemovalWaitsForARunningCallbackOnAnotherThread)
{
    NotificationCenter center;
    std::atomic<bool> running{false};
    std::atomic<int> calls{0};
    DispatchSemaphore started(0);
    auto token = center.addObserver("slow", nullptr, [&](const Notification &) {
        running = true;
        ++calls;
        // Signalled after running is set and before the sleep, so the removal on the other thread
        // starts while the callback is most likely still busy.
        started.signal();
        std::this_thread::sleep_for(50ms); // a slow callback: the removal must wait for its end
        running = false;
    });
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop)
            center.post("slow");
    });
    ASSERT_TRUE(started.waitFor(5s));
    center.removeObserver(token);
    // Both values are read straight after the removal: running is cleared only at the end of the
    // callback, so a true value here would mean that the removal returned too early.
    const bool runningAfterRemoval = running.load();
    const int callsAtRemoval = calls.load();
    std::this_thread::sleep_for(30ms); // posts go on meanwhile: none may reach the removed observer
    stop = true;
    poster.join();
    EXPECT_FALSE(runningAfterRemoval);
    EXPECT_EQ(calls.load(), callsAtRemoval);
}

// A throwing observer is reported; the others still get the notification.
TEST(NotificationCenter, ThrowingObserverDoesNotStopDelivery)
{
    NotificationCenter center;
    int reached = 0;
    // The throwing observer is registered first, so its exception comes before the second
    // observer's turn.
    auto thrower = center.addObserver("x", nullptr, [](const Notification &) { throw std::runtime_error("deliberate"); });
    auto after = center.addObserver("x", nullptr, [&](const Notification &) { ++reached; });
    center.post("x");
    EXPECT_EQ(reached, 1);
    center.removeObserver(thrower);
    center.removeObserver(after);
}

// Deliveries queued on a queue outliving a destroyed centre do nothing.
TEST(NotificationCenter, QueuedDeliveryAfterTheCentreIsGoneDoesNothing)
{
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.gone"));
    DispatchSemaphore gate(0);
    queue->async([&] { gate.wait(); });
    std::atomic<int> calls{0};
    {
        // The centre lives only in this block and is destroyed with its delivery still held behind
        // the gate. The queue and the counter are declared outside, so they outlive it.
        NotificationCenter center;
        auto token = center.addObserver("x", nullptr, [&](const Notification &) { ++calls; }, queue);
        center.post("x");
        (void)token;
    }
    gate.signal();
    ASSERT_TRUE(queue->sync([] {}));
    EXPECT_EQ(calls.load(), 0);
}

TEST(NotificationCenter, DefaultCentreIsOneObject)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    auto token = NotificationCenter::defaultCenter().addObserver("playersArrayDidChange", nullptr,
                                                                 [&](const Notification &) { ++calls; });
    NotificationCenter::defaultCenter().post("playersArrayDidChange");
    // The default centre is shared by the whole process and the callback refers to a local
    // counter, so the observer has to go before the test returns.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(calls, 1);
}
