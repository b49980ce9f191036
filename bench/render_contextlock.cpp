// Cost of taking the engine's GL context: the outermost lock makes the
// context current on the locking thread (and adopts it there), the unlock
// releases it. Printed against a bare recursive mutex measured in the same
// run. Run under X (xvfb-run) with QT_QPA_PLATFORM=xcb:
//   build/bench/bench_render_contextlock
#include "KVRIOLib/render/KVROpenGLContext.h"

#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

template <typename F>
double nanosecondsEach(int count, F &&body)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        body(i);
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count())
           / count;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    KVROpenGLContext context;
    if (!context.isValid()) {
        std::fprintf(stderr, "no GL context (run under X with QT_QPA_PLATFORM=xcb)\n");
        return 1;
    }
    constexpr int kCount = 20000;

    std::recursive_mutex bare;
    const double mutexEach = nanosecondsEach(kCount, [&](int) {
        bare.lock();
        bare.unlock();
    });
    const double sameThreadEach = nanosecondsEach(kCount, [&](int) {
        context.lock();
        context.unlock();
    });
    double nestedEach = 0;
    {
        std::lock_guard outer(context);
        nestedEach = nanosecondsEach(kCount, [&](int) {
            context.lock();
            context.unlock();
        });
    }

    // Two threads in turn, as the rendering queue's workers may be: each
    // takes the context, issues one GL call and lets it go.
    std::atomic<int> turn{0};
    auto worker = [&](int me) {
        for (int i = 0; i < kCount / 2; ++i) {
            while (turn.load() % 2 != me)
                std::this_thread::yield();
            {
                std::lock_guard guard(context);
                context.functions()->glFlush();
            }
            ++turn;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    const double handOverEach =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count())
        / kCount;

    std::printf("recursive mutex alone:            %8.0f ns\n", mutexEach);
    std::printf("context lock+unlock, same thread: %8.0f ns  (%.0fx the mutex)\n", sameThreadEach,
                sameThreadEach / mutexEach);
    std::printf("nested lock+unlock:               %8.0f ns  (%.1fx the mutex)\n", nestedEach, nestedEach / mutexEach);
    std::printf("hand-over between two threads:    %8.0f ns  (lock, one GL call, unlock; %.0fx the mutex)\n",
                handOverEach, handOverEach / mutexEach);
    std::printf("at 60 frames/s a render pass takes the context once: %.4f%% of a frame on the same thread\n",
                sameThreadEach / (1e9 / 60.0) * 100.0);
    return 0;
}
