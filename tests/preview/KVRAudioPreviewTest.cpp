// The preview's sound through a recording sink that the test plays buffer
// by buffer: silence, the three newest chunks, the copies of the chunks,
// buffer sizes, reconfiguration, refusals and the volume.

#include "PreviewTestSupport.h"

#include "tests/doubles/RecordingAudioPreviewSink.h"

#include "KVRIOLib/preview/KVRAudioPreview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using vantelo::test::RecordingAudioPreviewSink;
using vantelo::test::RecordingAudioPreviewSinkFactory;
using vantelo::test::pcm16Format;

namespace {

// With every byte equal, one comparison checks both the length and the content of a buffer. The
// value 0 is silence in signed PCM.
QByteArray filled(qsizetype size, char value)
{
    return QByteArray(size, value);
}

// The sink stands in for the sound device: playNext() gives back the oldest queued buffer, and the
// preview refills it in the same call. The tests therefore run without a clock or a second thread.
class AudioPreviewTest : public ::testing::Test
{
protected:
    // Configured for 16-bit stereo with the default 800 samples: 3200-byte buffers.
    RecordingAudioPreviewSink &configure(uint32_t channels = 2)
    {
        // Configuring asks the factory for a new sink, so a reference returned earlier must not be
        // used after another configure() or a destroy.
        preview.configureAudioPreviewWithAudioStreamBasicDescription(pcm16Format(channels));
        EXPECT_TRUE(preview.isConfigured());
        EXPECT_NE(sinks.last, nullptr);
        return *sinks.last;
    }
    void add(const QByteArray &chunk) { preview.addPointer(chunk.constData(), uint64_t(chunk.size())); }

    // Must stay above preview, because members are built in this order and preview's initializer
    // already calls sinks.factory().
    RecordingAudioPreviewSinkFactory sinks;
    KVRAudioPreview preview{sinks.factory()};
};

TEST_F(AudioPreviewTest, PlaysContinuousSilenceOfTheBufferSizeWhenNoChunkWaits)
{
    RecordingAudioPreviewSink &sink = configure();
    // 800 sample frames × 2 channels × 2 bytes = 3200 bytes, for each of the three buffers.
    EXPECT_EQ(sink.capacities, (std::vector<uint32_t>{3200, 3200, 3200}));
    EXPECT_EQ(sink.queued.size(), 3u) << "each buffer filled and queued before playing starts";
    // The test has not called start(), so this one entry comes from configuring itself.
    EXPECT_EQ(sink.calls, QStringList{QStringLiteral("start")});

    // Two whole turns of the three buffers, each handed back and refilled.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sink.playNext(), filled(3200, 0)) << "buffer " << i;
    // Playing takes a buffer out of the queue and refilling puts it back, so the number queued
    // stays at three.
    EXPECT_EQ(sink.queued.size(), 3u);
}

TEST_F(AudioPreviewTest, KeepsOnlyTheThreeNewestChunksAndPlaysThemInOrder)
{
    RecordingAudioPreviewSink &sink = configure();
    for (char n = 1; n <= 5; ++n)
        add(filled(3200, n));
    // Adding chunk 4 pushes out chunk 1, and chunk 5 pushes out chunk 2, which leaves 3, 4 and 5.
    EXPECT_EQ(preview.pendingChunkCount(), 3u);

    // The three buffers queued at the start hold silence; as each comes
    // back it takes the oldest waiting chunk.
    std::vector<QByteArray> heard;
    for (int i = 0; i < 7; ++i)
        heard.push_back(sink.playNext());
    // The first call returns starting silence and its buffer then takes chunk 3, which is heard
    // only at the fourth call, after the other two buffers. At the fourth to sixth refill nothing
    // waits any more, so the seventh call gives silence again.
    const std::vector<QByteArray> expected{filled(3200, 0), filled(3200, 0), filled(3200, 0), filled(3200, 3),
                                           filled(3200, 4), filled(3200, 5), filled(3200, 0)};
    EXPECT_EQ(heard, expected);
}

TEST_F(AudioPreviewTest, ABufferTakesAtMostItsCapacityInWholeSampleFrames)
{
    struct Case {
        const char *what;
        qsizetype chunkSize;
        qsizetype played; // 0: silence instead
    };
    // A stereo sample frame is 4 bytes. 1001 bytes hold 250 whole frames, so 1000 are played; 3
    // bytes hold none, so the buffer is filled with silence instead. Of 5000 bytes only the first
    // 3200 fit.
    const Case cases[] = {
        {"a frame's worth", 3200, 3200},
        {"a short chunk", 1000, 1000},
        {"a chunk larger than the buffer", 5000, 3200},
        {"a stray byte after whole frames", 1001, 1000},
        {"less than one sample frame", 3, 0},
    };
    RecordingAudioPreviewSink &sink = configure();
    for (int i = 0; i < 3; ++i)
        sink.playNext(); // the silence queued at the start
    // Each pass makes four calls, so the buffer that takes the chunk moves on by one from case to
    // case. The first call fills it, and the fourth returns that same buffer.
    for (const Case &c : cases) {
        add(filled(c.chunkSize, 7));
        sink.playNext(); // a buffer comes back and takes the chunk
        sink.playNext();
        sink.playNext();
        const QByteArray heard = sink.playNext();
        EXPECT_EQ(heard, c.played ? filled(c.played, 7) : filled(3200, 0)) << c.what;
        // The chunk is used up by a single buffer: what did not fit, such as the last 1800 of 5000
        // bytes, does not wait for the next one.
        EXPECT_EQ(preview.pendingChunkCount(), 0u) << c.what;
    }
}

TEST_F(AudioPreviewTest, AnEmptyChunkChangesNothing)
{
    RecordingAudioPreviewSink &sink = configure();
    add(filled(3200, 1));
    const char byte = 9;
    // Both halves of the check are needed: a good pointer with length 0 here, then a null pointer
    // with a length that looks valid.
    preview.addPointer(&byte, 0);
    preview.addPointer(nullptr, 3200);
    EXPECT_EQ(preview.pendingChunkCount(), 1u);
    for (int i = 0; i < 3; ++i)
        sink.playNext();
    EXPECT_EQ(sink.playNext(), filled(3200, 1));
    // An empty chunk that had been queued would show up here or in the count above; silence right
    // after the real chunk shows that neither call left anything.
    EXPECT_EQ(sink.playNext(), filled(3200, 0));
}

TEST_F(AudioPreviewTest, BuffersHoldTheConfiguredNumberOfSampleFrames)
{
    struct Case {
        int32_t samples;
        uint32_t channels;
        uint32_t bytes;
    };
    // Bytes are samples × channels × 2: 1920 × 2 × 2 = 7680, and 1602 × 1 × 2 = 3204.
    const Case cases[] = {{800, 2, 3200}, {1920, 2, 7680}, {1602, 1, 3204}};
    for (const Case &c : cases) {
        RecordingAudioPreviewSinkFactory factory;
        KVRAudioPreview sized(factory.factory());
        EXPECT_EQ(sized.preferedAudioSamplesPerAudioBuffer(), 800);
        // Has to come before configuring, which is the step that allocates the buffers at their
        // final size.
        sized.setPreferedAudioSamplesPerAudioBuffer(c.samples);
        sized.configureAudioPreviewWithAudioStreamBasicDescription(pcm16Format(c.channels));
        ASSERT_NE(factory.last, nullptr);
        EXPECT_EQ(factory.last->capacities, (std::vector<uint32_t>(3, c.bytes))) << c.samples << " samples";
        EXPECT_EQ(factory.last->playNext().size(), qsizetype(c.bytes)) << c.samples << " samples";
    }
}

TEST_F(AudioPreviewTest, PlaysItsOwnCopyOfChunksTheOwnerReusesOrFrees)
{
    RecordingAudioPreviewSink &sink = configure();
    // A session's audio pull hands out memory that is good until the next
    // pull, and a clip change frees it.
    auto *reused = new uint8_t[3200];
    std::memset(reused, 0x11, 3200);
    preview.addPointer(reused, 3200);
    // A preview that kept only the pointer would play 0x77 from here on instead of 0x11.
    std::memset(reused, 0x77, 3200);
    auto *freed = new uint8_t[3200];
    std::memset(freed, 0x22, 3200);
    preview.addPointer(freed, 3200);
    // Freed before any buffer has come back, so the bytes heard below can only be from the
    // preview's own copy.
    delete[] freed;

    for (int i = 0; i < 3; ++i)
        sink.playNext();
    EXPECT_EQ(sink.playNext(), filled(3200, 0x11));
    EXPECT_EQ(sink.playNext(), filled(3200, 0x22));
    delete[] reused;
}

TEST_F(AudioPreviewTest, CanBeConfiguredAgainAfterItsSinkIsDestroyed)
{
    configure();
    add(filled(3200, 1)); // this clip's sound, never played
    preview.destroyAudioPreviewQueue();
    EXPECT_FALSE(preview.isConfigured());
    EXPECT_EQ(preview.pendingChunkCount(), 0u) << "the old clip's chunks go with its sink";

    // One channel halves the buffer: 800 × 1 × 2 = 1600 bytes. The count of 2 shows that
    // destroying does not ask the factory for anything.
    RecordingAudioPreviewSink &mono = configure(1);
    EXPECT_EQ(sinks.requestCount, 2);
    EXPECT_EQ(mono.capacities, (std::vector<uint32_t>{1600, 1600, 1600}));
    add(filled(1600, 2));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mono.playNext(), filled(1600, 0));
    // The new clip's chunk comes directly after the three starting buffers, with none of the old
    // clip's bytes before it.
    EXPECT_EQ(mono.playNext(), filled(1600, 2));

    // A second configuration without a destroy replaces the sink.
    configure();
    EXPECT_EQ(sinks.requestCount, 3);
    EXPECT_EQ(sinks.last->capacities.front(), 3200u);
}

TEST_F(AudioPreviewTest, WithoutASinkItStaysUnconfiguredAndSilent)
{
    // The factory is still asked, which is why requestCount becomes 1, but it yields no sink.
    sinks.refuse = true;
    preview.configureAudioPreviewWithAudioStreamBasicDescription(pcm16Format(2));
    EXPECT_EQ(sinks.requestCount, 1);
    EXPECT_FALSE(preview.isConfigured());
    add(filled(3200, 1));
    // Callers may go on using the preview without checking isConfigured(), so each of these calls
    // has to do nothing harmful when there is no sink.
    preview.start();
    preview.pause();
    preview.stop();
    preview.setVolume(0.5);
    preview.destroyAudioPreviewQueue();
    EXPECT_FALSE(preview.isConfigured());

    // A format without a size per packet makes no sink at all.
    sinks.refuse = false;
    platform::AudioStreamBasicDescription empty = pcm16Format(2);
    empty.bytesPerPacket = 0;
    preview.configureAudioPreviewWithAudioStreamBasicDescription(empty);
    // The count is still 1 although the factory would now agree: the format is turned down before
    // a sink is requested. A packet size of 0 gives no buffer size to work with.
    EXPECT_EQ(sinks.requestCount, 1);
    EXPECT_FALSE(preview.isConfigured());
}

TEST_F(AudioPreviewTest, AMissingOrRefusedBufferLeavesTheCycle)
{
    // The hook is set before configure() because the allocations happen inside that call; the
    // second of the three then fails.
    sinks.prepare = [](RecordingAudioPreviewSink &sink) { sink.failAllocationNumber = 2; };
    RecordingAudioPreviewSink &sink = configure();
    EXPECT_EQ(sink.allocationCount, 3);
    EXPECT_EQ(sink.queued.size(), 2u) << "the buffer that could not be allocated is simply missing";

    // The next buffer to come back cannot be queued again. It drops out, and the queue goes from 2
    // to 1.
    sink.enqueueStatus = KVRAudioPreviewSink::kParameterError;
    testing::internal::CaptureStderr();
    sink.playNext();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Enqueue error: -50\n"), std::string::npos) << console;
    EXPECT_EQ(sink.queued.size(), 1u);

    // Success returning does not bring the lost buffers back, so the four calls below all get the
    // same remaining buffer.
    sink.enqueueStatus = KVRAudioPreviewSink::kNoError;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sink.playNext(), filled(3200, 0));
    EXPECT_EQ(sink.queued.size(), 1u) << "one buffer plays on alone";
}

TEST_F(AudioPreviewTest, TransportCallsReachTheSink)
{
    RecordingAudioPreviewSink &sink = configure();
    preview.pause();
    preview.start();
    preview.stop();
    // Three calls were made but four are recorded, because configuring already started the sink.
    EXPECT_EQ(sink.calls, (QStringList{QStringLiteral("start"), QStringLiteral("pause"), QStringLiteral("start"),
                                       QStringLiteral("stop")}));
}

TEST_F(AudioPreviewTest, VolumeIsClampedAppliedAndSmallChangesSkipped)
{
    EXPECT_EQ(preview.volume(), 1.0);
    preview.setVolume(0.25); // before the sink: applied when it is made
    RecordingAudioPreviewSink &sink = configure();
    EXPECT_EQ(sink.volumes, std::vector<double>{0.25});

    struct Step {
        double set;
        double kept;
        bool applied;
    };
    // A new value is first clamped to 0..1 and then compared with the kept one. 0.509 is measured
    // from 0.5, not from the skipped 0.505, so small steps are not added up; 0.52 is far enough
    // away. -3.0 becomes 0.0 and 2.0 becomes 1.0. NAN cannot be ordered or clamped and leaves the
    // volume alone.
    const Step steps[] = {
        {0.5, 0.5, true},    {0.505, 0.5, false}, {0.509, 0.5, false}, {0.52, 0.52, true},
        {-3.0, 0.0, true},   {0.004, 0.0, false}, {2.0, 1.0, true},    {NAN, 1.0, false},
    };
    for (const Step &step : steps) {
        const std::size_t before = sink.volumes.size();
        preview.setVolume(step.set);
        EXPECT_DOUBLE_EQ(preview.volume(), step.kept) << "set " << step.set;
        EXPECT_EQ(sink.volumes.size(), before + (step.applied ? 1 : 0)) << "set " << step.set;
        if (step.applied) {
            EXPECT_DOUBLE_EQ(sink.volumes.back(), step.kept) << "set " << step.set;
        }
    }

    // 0.3 is well away from the kept 1.0, so the call is not skipped as a small change and really
    // meets the failing sink.
    sink.volumeStatus = KVRAudioPreviewSink::kParameterError;
    testing::internal::CaptureStderr();
    preview.setVolume(0.3);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Failed to update preview volume\n"), std::string::npos) << console;
}

} // namespace
