#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Time stamps along the path of output frames across the engine's threads:
// the output's pull, the render it queues and the steps of that render, and
// a clip's steps from the request for it to the air (no clip is named: a
// benchmark reads them in the span of its own request). The mixer's marks
// name the mixer, so that a benchmark can tell several outputs apart. Off
// unless a benchmark turns it on; off, a mark costs one relaxed load. On, a
// mark reads the steady clock and takes the next slot of a list made when
// the trace was first turned on (one atomic add: no lock, no allocation);
// past kCapacity marks, later ones are dropped.
//
// Marks from any thread. take() while marks are being made may miss the
// last few: take them once the traced frames are done.
class KVRFrameTrace
{
public:
    enum class Point : uint8_t {
        StepBegin,          // a benchmark asks its stepped output for a frame
        StepAnswered,       // the output has handed the frame back
        StepDone,           // the benchmark has checked it and run its events
        PullBegin,          // the mixer's pull starts (the output's thread)
        PullRendered,       // it has the render it waits for
        PullEnd,            // it hands the frame over
        RenderQueued,       // the pull queues the next render
        RenderBegin,        // that render starts on the rendering queue
        RenderLocked,       // it holds the GL context
        RenderReadBack,     // the picture two frames old is read back
        MainSourceBegin,    // the compositor asks the main queue player for a picture
        PictureBegin,       // the player item starts on it (the player's queue)
        PictureDecoded,     // it has its decoded frame
        PictureUploaded,    // the frame is in its texture
        PictureEnd,         // the item's pass is drawn
        MainSourceEnd,      // the compositor has the picture
        RenderDrawn,        // the compositor's passes are drawn
        RenderPacked,       // the packing pass is drawn and flushed
        RenderEnd,          // audio and captions queued, the semaphore signalled
        SwitchAsked,        // the engine asks for a clip out of turn (queue player's or engine's queue)
        SwitchAnswered,     // it has that clip, which starts to initialize
        SessionOpened,      // a clip's file is open and its tracks known (item told)
        ReaderPositioned,   // its reader stands at the in point (reading queue)
        FirstDecoded,       // its first picture from the in point on is decoded
        SessionReady,       // it has the pictures and sound it needs to play (decoding queue)
        ItemReady,          // the engine hears the clip is ready (the same queue)
        ItemOnAir,          // the clip becomes the one on air (a pull, or the direct engine's queue)
        Count
    };
    struct Mark
    {
        Point point;
        const void *source;  // the object that made it, where one is named
        int64_t nanoseconds; // steady clock
    };
    static constexpr std::size_t kCapacity = 1 << 20;

    static void setEnabled(bool enabled);
    static bool isEnabled() { return s_enabled.load(std::memory_order_relaxed); }
    static void mark(Point point, const void *source = nullptr)
    {
        if (isEnabled())
            record(point, source);
    }
    // The marks so far, in the order they were made; the list starts again.
    static std::vector<Mark> take();
    static const char *name(Point point);

private:
    static void record(Point point, const void *source);
    static std::atomic<bool> s_enabled;
};
