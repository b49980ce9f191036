#pragma once

#include "platform/DispatchSemaphore.h"

struct AVCodec;
struct AVCodecContext;

// The one process-wide lock around FFmpeg codec opening and closing:
// libavcodec's open/close are serialised across every decoder of the
// process. Stream probing does not take it: FFmpeg's probing needs no such
// lock, and a reader whose disk stalls while it probes must not hold up the
// set-up of every other clip (the next one on air among them).
//
// A semaphore of 1 rather than a mutex, so that the thread that unlocks need
// not be the one that locked. Not recursive: never lock it twice on one thread.
//
// Thread-safe.
class KVRMutex
{
public:
    // The one instance, made on first use (exactly once, also when first asked
    // from several threads together); it lives until the process ends.
    static KVRMutex &sharedMutex();

    // Waits without a time limit for the lock.
    void lock();
    void unlock();

    // Holds the shared lock for a scope.
    class Locker
    {
    public:
        Locker() { sharedMutex().lock(); }
        ~Locker() { sharedMutex().unlock(); }
        Locker(const Locker &) = delete;
        Locker &operator=(const Locker &) = delete;
    };

    // avcodec_open2 under the lock, for every decoder of the process. A codec
    // that starts threads of its own starts them at a lower processor
    // priority than the caller's (they keep it for the codec's life):
    // decoding works seconds ahead of the air, while the render and the
    // output's thread have a frame's deadline and must get the cores first
    // on a loaded machine. Answers avcodec_open2's result. Never call it
    // holding the lock.
    static int openCodec(AVCodecContext *context, const AVCodec *codec);

    KVRMutex(const KVRMutex &) = delete;
    KVRMutex &operator=(const KVRMutex &) = delete;

private:
    KVRMutex() = default;

    platform::DispatchSemaphore m_mutex{1};
};
