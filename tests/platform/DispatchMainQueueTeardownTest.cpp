// Main-queue work queued from worker threads while the GUI application object
// is torn down (a feed's parse finishing as the program ends): the queue stops
// posting to the application once its end has begun, so that no event reaches
// an event dispatcher that is closing down.

#include "ChildRun.h"
#include "platform/Dispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

const char *const kChildVariable = "VANTELO_TEST_MAIN_QUEUE_AS_THE_APPLICATION_GOES";

std::atomic<bool> s_ranAfterTheEndBegan{false};

// The application's post routines run newest first: this one, registered
// before the main queue's, runs after it, while the application object and
// its event dispatcher are still whole. A block queued now must not reach
// the application: delivering every event it still has may not run it.
void afterTheMainQueueHeardTheEnd()
{
    platform::Dispatch::mainQueue()->async([] { s_ranAfterTheEndBegan.store(true); });
    QCoreApplication::sendPostedEvents();
}

// This test program doubles as the child: started with the variable set, it
// plays the scene and ends before any test runs. Exit 0: the application
// object went while workers kept queuing main-queue work, nothing crashed,
// and nothing queued after its end began was posted to it.
const int kChildExit = [] {
    if (!vantelo::test::isChildRun(kChildVariable))
        return 0;
    int argc = 1;
    char program[] = "main-queue-teardown";
    char *argv[] = {program, nullptr};
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    qAddPostRoutine(afterTheMainQueueHeardTheEnd);
    const platform::DispatchQueuePtr main = platform::Dispatch::mainQueue();

    // A block through the event loop first, as a running program has.
    std::atomic<bool> ran{false};
    main->async([&ran] { ran.store(true); });
    while (!ran.load())
        QCoreApplication::processEvents();

    std::atomic<bool> stop{false};
    std::atomic<long> queued{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                main->async([] {});
                queued.fetch_add(1);
            }
        });
    }
    // Until the workers are under way; then the application goes under them.
    while (queued.load() < 1000)
        std::this_thread::yield();
    app.reset();
    const long queuedAtTheEnd = queued.load();
    while (queued.load() < queuedAtTheEnd + 1000)
        std::this_thread::yield();
    stop.store(true);
    for (std::thread &worker : workers)
        worker.join();
    const bool ranAfterTheEndBegan = s_ranAfterTheEndBegan.load();
    std::fprintf(stderr, "child: %ld blocks queued, %ld after the application went; a block queued as it went %s\n",
                 queued.load(), queued.load() - queuedAtTheEnd, ranAfterTheEndBegan ? "ran" : "did not run");
    std::fflush(stderr);
    std::_Exit(ranAfterTheEndBegan ? 2 : 0);
}();

TEST(DispatchMainQueueTeardown, WorkQueuedAsTheApplicationObjectGoesIsNotPostedToIt)
{
    // Several children: each crossing of the workers and the teardown falls
    // a little differently.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        vantelo::test::expectChildRunEndsWell(kChildVariable,
                                              {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}});
    }
}

} // namespace
