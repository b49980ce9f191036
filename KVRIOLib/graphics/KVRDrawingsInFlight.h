#pragma once

#include <chrono>

// Drawings that run on the global queues' threads: texture data (text,
// shapes, images) and image sequences being decoded.
//
// Those threads belong to the dispatch pool, which outlives main; the
// drawings use the toolkit's font, painter and image globals, which the
// application object frees when it goes. A drawing still running then
// paints with freed memory. So the application object, as it goes (a post
// routine, run before the toolkit's own clean-up), waits for the drawings
// in flight, and no drawing starts after that: its job ends and leaves its
// texture empty.
//
// Thread-safe: every member may be called from any thread.
class KVRDrawingsInFlight
{
public:
    // One drawing under way; ends when destroyed. False when the
    // application is going (or gone): the caller draws nothing.
    class Drawing
    {
    public:
        Drawing(Drawing &&other) noexcept;
        Drawing(const Drawing &) = delete;
        Drawing &operator=(const Drawing &) = delete;
        Drawing &operator=(Drawing &&) = delete;
        ~Drawing();
        explicit operator bool() const { return m_counted; }

    private:
        friend class KVRDrawingsInFlight;
        explicit Drawing(bool counted) : m_counted(counted) {}
        bool m_counted;
    };

    // Called by the job on its worker, around the drawing.
    [[nodiscard]] static Drawing begin();

    // Until no drawing is under way, or the limit passes (false then).
    // The application's post routine calls it with `closing` so that no
    // drawing starts afterwards.
    static bool waitForAll(std::chrono::milliseconds limit, bool closing = false);

    // Drawings under way now (for tests and diagnostics).
    static int count();
};
