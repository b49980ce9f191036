// A GL context whose last reference goes on a worker thread while the GUI
// application object is torn down (a player's queue letting its items go as
// the program ends): the teardown waits for that context to end, so that it
// never ends under a closing display connection.

#include "KVRIOLib/render/KVROpenGLContext.h"
#include "ChildRun.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const char *const kChildVariable = "VANTELO_TEST_CONTEXT_ENDS_AS_THE_APPLICATION_GOES";

// The application's post routines run newest first: the child's first one
// (registered before any context) runs after the contexts' own, its last
// one before them.
std::mutex s_mutex;
std::condition_variable s_changed;
bool s_teardownStarted = false;
std::atomic<bool> s_nativeContextGone{false};
std::atomic<bool> s_goneBeforeTheTeardownWentOn{false};

void teardownStarted()
{
    std::lock_guard lock(s_mutex);
    s_teardownStarted = true;
    s_changed.notify_all();
}

void teardownGoesOn()
{
    s_goneBeforeTheTeardownWentOn.store(s_nativeContextGone.load());
}

// This test program doubles as the child: started with the variable set, it
// plays the scene and ends before any test runs. Exit 0: the context had
// ended before the application's teardown went on past the contexts' hook.
const int kChildExit = [] {
    if (!vantelo::test::isChildRun(kChildVariable))
        return 0;
    int argc = 1;
    char program[] = "context-teardown";
    char *argv[] = {program, nullptr};
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    qAddPostRoutine(teardownGoesOn);
    auto context = std::make_shared<KVROpenGLContext>();
    if (!context->isValid()) {
        std::fprintf(stderr, "child: no GL context\n");
        std::_Exit(3);
    }
    QObject::connect(context->openGLContext(), &QObject::destroyed, [] { s_nativeContextGone.store(true); });
    // Registered after the context's own teardown hook, so run before it.
    qAddPostRoutine(teardownStarted);

    // A renderer holds the context until the teardown has begun; the last
    // reference goes on another worker meanwhile, whose end of the context
    // waits for the renderer.
    std::atomic<bool> locked{false};
    KVROpenGLContext *held = context.get();
    std::thread renderer([&] {
        held->lock();
        locked.store(true);
        std::unique_lock lock(s_mutex);
        s_changed.wait(lock, [] { return s_teardownStarted; });
        lock.unlock();
        held->unlock();
    });
    while (!locked.load())
        std::this_thread::yield();
    std::thread releaser([last = std::move(context)]() mutable { last.reset(); });
    // Until the releaser is inside the context's end, waiting for the renderer.
    while (KVROpenGLContext::contextsEndingOnOtherThreads() == 0)
        std::this_thread::yield();

    app.reset();
    const bool endedBeforeTheApplicationWent = s_goneBeforeTheTeardownWentOn.load();
    renderer.join();
    releaser.join();
    std::fprintf(stderr, "child: the context %s\n",
                 endedBeforeTheApplicationWent ? "ended before the application object went"
                                               : "was still ending after the application object went");
    std::fflush(stderr);
    std::_Exit(endedBeforeTheApplicationWent ? 0 : 2);
}();

TEST(KVROpenGLContextTeardown, AContextEndingOnAWorkerAsTheApplicationGoesEndsBeforeIt)
{
    vantelo::test::expectChildRunEndsWell(kChildVariable);
}

} // namespace
