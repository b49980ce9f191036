// The sink of machines without a sound device (this one): buffers "played"
// in turn at the format's pace on the sink's own thread, the transport, and
// the whole preview running over it.

#include "PreviewTestSupport.h"

#include "KVRIOLib/preview/KVRAudioPreview.h"
#include "KVRIOLib/preview/KVRAudioPreviewNullSink.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QMediaDevices>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using vantelo::test::pcm16Format;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Records each buffer handed back (when and on which thread) and queues it
// again, unless told otherwise.
class Listener
{
public:
    // One hand-back as the callback saw it: the tests check the buffer for order, the time for
    // pace and the thread id against their own thread.
    struct Played {
        KVRAudioPreviewBuffer *buffer;
        Clock::time_point at;
        std::thread::id thread;
    };

    // The returned lambda captures `this`, so the listener has to outlive the sink. Each test
    // declares its Listener before the sink, which makes the sink go first at the end of the
    // scope.
    KVRAudioPreviewSink::OutputCallback callback()
    {
        return [this](KVRAudioPreviewSink *sink, KVRAudioPreviewBuffer *buffer) {
            std::size_t count = 0;
            {
                // The lock covers only the record and its number. It is released before the calls
                // into the sink below, so the listener's mutex is never held while the sink does
                // its work.
                std::lock_guard locker(m_mutex);
                m_played.push_back({buffer, Clock::now(), std::this_thread::get_id()});
                count = m_played.size();
            }
            // Pausing comes before queueing again, so the buffer that triggers the pause goes back
            // into a paused sink and waits there. The count is at least 1 here, which is why 0 can
            // mean never.
            if (count == pauseAfter)
                sink->pause();
            if (requeue)
                sink->enqueueBuffer(buffer);
            m_changed.notify_all();
        };
    }

    // Counts all buffers since the listener was made, not new ones since the last wait. More than
    // `count` also satisfies it, as requeued buffers keep arriving; false means the timeout
    // passed.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock locker(m_mutex);
        return m_changed.wait_for(locker, timeout, [&] { return m_played.size() >= count; });
    }
    std::vector<Played> played() const
    {
        // Returns a copy, so a test can index the records while the sink's thread goes on
        // appending.
        std::lock_guard locker(m_mutex);
        return m_played;
    }

    // Atomic because tests change it while the callback may be reading it on the sink's thread.
    std::atomic<bool> requeue{true};
    // The callback pauses the sink after this many buffers (0: never).
    std::atomic<std::size_t> pauseAfter{0};

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Played> m_played;
};

// Three full buffers of `frames` 16-bit stereo sample frames, queued.
std::vector<KVRAudioPreviewBuffer *> queueBuffers(KVRAudioPreviewSink &sink, uint32_t frames, int count = 3)
{
    std::vector<KVRAudioPreviewBuffer *> buffers;
    for (int i = 0; i < count; ++i) {
        // Four bytes a frame are two channels of two bytes, so the sink must have been created
        // with pcm16Format(2).
        KVRAudioPreviewBuffer *buffer = sink.allocateBuffer(frames * 4);
        buffer->byteSize = buffer->capacity();
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
        // compile in a function that returns a vector.
        EXPECT_EQ(sink.enqueueBuffer(buffer), KVRAudioPreviewSink::kNoError);
        buffers.push_back(buffer);
    }
    return buffers;
}

TEST(AudioPreviewNullSink, PlaysItsBuffersInTurnAtTheFormatsPace)
{
    Listener listener;
    auto sink = KVRAudioPreviewNullSink::create(pcm16Format(2), listener.callback());
    ASSERT_NE(sink, nullptr);
    // 960 sample frames at 48 kHz: 20 ms a buffer.
    EXPECT_EQ(sink->durationOfBytes(960 * 4), 20ms);
    const std::vector<KVRAudioPreviewBuffer *> buffers = queueBuffers(*sink, 960);

    // Read before start(), so no buffer can begin earlier than this and the lower bounds below
    // hold.
    const Clock::time_point started = Clock::now();
    ASSERT_EQ(sink->start(), KVRAudioPreviewSink::kNoError);
    // Twelve hand-backs from three buffers take four rounds, so this also relies on the callback
    // queueing each one again.
    ASSERT_TRUE(listener.waitFor(12));
    const std::vector<Listener::Played> played = listener.played();
    for (std::size_t i = 0; i < 12; ++i) {
        // For i = 4 this expects buffers[1], no earlier than 5 * 20 = 100 ms after the start.
        EXPECT_EQ(played[i].buffer, buffers[i % 3]) << "buffer " << i << " in turn";
        // Never before its time, however the thread is scheduled.
        EXPECT_GE(played[i].at - started, (i + 1) * 20ms) << "buffer " << i;
        EXPECT_NE(played[i].thread, std::this_thread::get_id()) << "on the sink's own thread";
        EXPECT_EQ(played[i].thread, played[0].thread);
    }
}

TEST(AudioPreviewNullSink, StopPlaysWhatIsQueuedAndPauseHolds)
{
    Listener listener;
    // Each buffer plays once and then stays out of the queue until the test puts it back, which
    // keeps the counts below exact.
    listener.requeue = false;
    auto sink = KVRAudioPreviewNullSink::create(pcm16Format(2), listener.callback());
    ASSERT_NE(sink, nullptr);
    const std::vector<KVRAudioPreviewBuffer *> buffers = queueBuffers(*sink, 480, 2); // 10 ms each
    sink->start();
    sink->stop();
    ASSERT_TRUE(listener.waitFor(2)) << "what was queued at the stop still plays";

    buffers[0]->byteSize = buffers[0]->capacity();
    sink->enqueueBuffer(buffers[0]);
    // Six times the 10 ms a buffer lasts, so a sink that was still playing would have handed back
    // a third one by now.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(listener.played().size(), 2u) << "stopped: later buffers wait";
    sink->start();
    ASSERT_TRUE(listener.waitFor(3));

    // Paused from the callback of the fifth buffer: nothing more until a start.
    listener.requeue = true;
    listener.pauseAfter = 5;
    // Queued only after both switches are set. This one buffer is then the fourth and, queued
    // again, the fifth, whose callback pauses the sink and leaves it waiting for the start below.
    sink->enqueueBuffer(buffers[1]);
    ASSERT_TRUE(listener.waitFor(5));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(listener.played().size(), 5u);
    sink->start();
    // The sixth and seventh are the same buffer going round; `pauseAfter` is still 5, which later
    // counts no longer match.
    EXPECT_TRUE(listener.waitFor(7));
}

TEST(AudioPreviewNullSink, ResetHandsEveryQueuedBufferBackBeforeItReturns)
{
    Listener listener;
    listener.requeue = false;
    auto sink = KVRAudioPreviewNullSink::create(pcm16Format(2), listener.callback());
    ASSERT_NE(sink, nullptr);
    // Five seconds a buffer: the first is being played when the reset comes.
    const std::vector<KVRAudioPreviewBuffer *> buffers = queueBuffers(*sink, 48000 * 5);
    sink->start();
    std::this_thread::sleep_for(20ms);
    const Clock::time_point before = Clock::now();
    EXPECT_EQ(sink->reset(), KVRAudioPreviewSink::kNoError);
    // The bound lies far below the five seconds the first buffer alone would need, yet leaves room
    // for a slow machine.
    EXPECT_LT(Clock::now() - before, 2s) << "the buffer being played is not waited for";
    // Taken without waitFor(): waiting here would hide a reset that returned before its callbacks
    // had run.
    const std::vector<Listener::Played> handedBack = listener.played();
    ASSERT_EQ(handedBack.size(), 3u) << "all back when reset returns";
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(handedBack[i].buffer, buffers[i]) << "in their order";
        EXPECT_NE(handedBack[i].thread, std::this_thread::get_id()) << "on the sink's own thread";
    }

    // Still playing: a buffer queued now plays at its pace from now.
    KVRAudioPreviewBuffer *buffer = buffers[0];
    buffer->byteSize = 480 * 4; // 10 ms
    const Clock::time_point queued = Clock::now();
    // No start() comes before this, so the buffer plays only if the reset left the sink running.
    sink->enqueueBuffer(buffer);
    ASSERT_TRUE(listener.waitFor(4));
    EXPECT_GE(listener.played().back().at - queued, 10ms);
    // A reset with nothing queued returns at once.
    EXPECT_EQ(sink->reset(), KVRAudioPreviewSink::kNoError);
    EXPECT_EQ(listener.played().size(), 4u);
}

TEST(AudioPreviewNullSink, DestroyingItStopsAtOnce)
{
    Listener listener;
    auto sink = KVRAudioPreviewNullSink::create(pcm16Format(2), listener.callback());
    ASSERT_NE(sink, nullptr);
    queueBuffers(*sink, 48000 * 5); // five seconds a buffer
    sink->start();
    std::this_thread::sleep_for(10ms);
    const Clock::time_point before = Clock::now();
    // The dot matters: this resets the smart pointer and destroys the sink, while `sink->reset()`
    // would hand the queued buffers back.
    sink.reset();
    EXPECT_LT(Clock::now() - before, 2s) << "the buffer being played is not waited for";
    EXPECT_TRUE(listener.played().empty());
}

TEST(AudioPreviewNullSink, RefusesWhatItCannotPace)
{
    struct Case {
        const char *what;
        void (*spoil)(platform::AudioStreamBasicDescription &);
    };
    const Case cases[] = {
        {"not linear PCM", [](platform::AudioStreamBasicDescription &f) { f.formatID = platform::kAudioFormatMPEG4AAC; }},
        {"no sample rate", [](platform::AudioStreamBasicDescription &f) { f.sampleRate = 0; }},
        {"no bytes per frame", [](platform::AudioStreamBasicDescription &f) { f.bytesPerFrame = 0; }},
    };
    for (const Case &c : cases) {
        // A fresh valid format for each case, so only the one spoiled field can cause the refusal.
        platform::AudioStreamBasicDescription format = pcm16Format(2);
        c.spoil(format);
        EXPECT_EQ(KVRAudioPreviewNullSink::create(format, [](KVRAudioPreviewSink *, KVRAudioPreviewBuffer *) {}),
                  nullptr)
            << c.what;
    }

    Listener listener;
    auto sink = KVRAudioPreviewNullSink::create(pcm16Format(2), listener.callback());
    KVRAudioPreviewBuffer foreign(16);
    EXPECT_EQ(sink->enqueueBuffer(&foreign), KVRAudioPreviewSink::kInvalidBufferError);
    KVRAudioPreviewBuffer *buffer = sink->allocateBuffer(16);
    // One byte past the capacity of 16. The buffer is the sink's own, so the error differs from
    // the one for a foreign buffer above.
    buffer->byteSize = 17;
    EXPECT_EQ(sink->enqueueBuffer(buffer), KVRAudioPreviewSink::kParameterError);
    EXPECT_EQ(sink->allocateBuffer(0), nullptr);
    EXPECT_EQ(sink->setVolume(1.5), KVRAudioPreviewSink::kParameterError);
    EXPECT_EQ(sink->setVolume(0.5), KVRAudioPreviewSink::kNoError);
}

TEST(AudioPreviewNullSink, ThePreviewPlaysWithoutASoundDevice)
{
    // The message is expected only without a device; where one exists, the rest of the test still
    // runs.
    const bool noDevice = QMediaDevices::audioOutputs().isEmpty();
    KVRAudioPreview preview;
    preview.setPreferedAudioSamplesPerAudioBuffer(48); // 1 ms buffers: many fill steps
    testing::internal::CaptureStderr();
    preview.configureAudioPreviewWithAudioStreamBasicDescription(pcm16Format(2));
    const std::string console = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(preview.isConfigured()) << "the program never fails for want of a sound device";
    if (noDevice) {
        EXPECT_NE(console.find("No audio output device"), std::string::npos) << console;
    }

    // The owner adds chunks from its own thread while the sink's thread
    // takes them; each chunk's memory is reused at once.
    std::atomic<bool> adding{true};
    // From here to the join no ASSERT may be used: its early return would destroy a joinable
    // thread and end the program.
    std::thread owner([&] {
        std::vector<uint8_t> chunk(48 * 4);
        uint8_t n = 0;
        while (adding) {
            std::fill(chunk.begin(), chunk.end(), ++n);
            preview.addPointer(chunk.data(), chunk.size());
            // At most about five 1 ms chunks are added per millisecond, so a backlog can build up.
            // 200 ms of adding gives about 1000 chunks at most, one second of sound, well inside
            // the ten seconds allowed for draining.
            std::this_thread::sleep_for(200us);
        }
    });
    std::this_thread::sleep_for(200ms);
    // Cleared before the join, or the loop would never end. With the owner joined, nothing adds
    // chunks and the pending count can fall to zero.
    adding = false;
    owner.join();
    const Clock::time_point drained = Clock::now() + 10s;
    while (preview.pendingChunkCount() > 0 && Clock::now() < drained)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(preview.pendingChunkCount(), 0u) << "the fill steps take the waiting chunks";

    preview.destroyAudioPreviewQueue();
    EXPECT_FALSE(preview.isConfigured());
    // The same object is configured again after its queue was destroyed, this time with one
    // channel.
    preview.configureAudioPreviewWithAudioStreamBasicDescription(pcm16Format(1));
    EXPECT_TRUE(preview.isConfigured());
}

} // namespace
