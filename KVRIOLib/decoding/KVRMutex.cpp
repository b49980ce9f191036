#include "KVRIOLib/decoding/KVRMutex.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace {

// How far below the opening thread's priority a codec's threads run (nice
// steps: each is about a quarter less processor share under contention).
// Lowering needs no privilege; raising back would, so it is done on a thread
// of its own that ends with the opening.
constexpr int kCodecThreadNiceIncrement = 5;
constexpr int kLowestNice = 19;

void lowerCallingThreadPriority()
{
    const auto thread = id_t(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (nice == -1 && errno != 0)
        return;
    ::setpriority(PRIO_PROCESS, thread, std::min(nice + kCodecThreadNiceIncrement, kLowestNice));
}

} // namespace

KVRMutex &KVRMutex::sharedMutex()
{
    // A function-local static is made exactly once, also under a race.
    static KVRMutex *const instance = new KVRMutex; // never destroyed: decoders may close at exit
    return *instance;
}

void KVRMutex::lock()
{
    m_mutex.wait();
}

void KVRMutex::unlock()
{
    m_mutex.signal();
}

int KVRMutex::openCodec(AVCodecContext *context, const AVCodec *codec)
{
    int opened = AVERROR(EINVAL);
    const auto open = [&] {
        Locker locker;
        opened = avcodec_open2(context, codec, nullptr);
    };
    if (context->thread_count == 1) {
        open(); // no threads of its own
        return opened;
    }
    // Threads inherit the priority of the thread that starts them, and the
    // codec starts its threads while it opens.
    try {
        std::thread([&] {
            lowerCallingThreadPriority();
            open();
        }).join();
    } catch (const std::system_error &) {
        open(); // no thread to be had: the codec's threads keep the caller's priority
    }
    return opened;
}
