// In points on every kind of clip the movie reader takes: the first frame
// pulled is the in frame, every frame after it follows once and in order, and
// the sound pulled beside the pictures is the clip's own from the in point's
// first sample, sample for sample; again after the session is scrubbed back
// to its in point. The clips (scripts/make-fixtures.sh, inpoint_*) show their
// frame index in the picture and carry each sample's own number in the sound.

#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "TestSupport.h"
#include "tests/doubles/SessionTestSupport.h"

#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QString>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

using sessiontest::onQueue;
using sessiontest::RecordingSessionDelegate;

namespace {

constexpr int kFrames = 36;                 // frames of every in-point clip
constexpr int kSamplesPerFrame = 48000 / 25; // 25 frames a second

struct Consumer
{
    platform::DispatchQueuePtr queue = platform::Dispatch::createSerialQueue(QStringLiteral("test.inpoint"));
    std::shared_ptr<RecordingSessionDelegate> delegate = std::make_shared<RecordingSessionDelegate>(queue);
};

// The index the picture shows: the left half's grey counts units of 16, the
// right half's sixteens.
int frameIndex(const platform::SampleBuffer &frame)
{
    const auto &picture = frame.imageBuffer();
    if (!picture || picture->lockBaseAddress(platform::PixelBuffer::LockReadOnly) != platform::PixelBufferResult::Success)
        return -1;
    const uint8_t *line = picture->baseAddress() + std::size_t(picture->height() / 2) * picture->bytesPerRow();
    // '2vuy': Cb Y0 Cr Y1; the luma of pixel x is at byte 2x + 1.
    const int left = line[2 * (picture->width() / 4) + 1];
    const int right = line[2 * (picture->width() * 3 / 4) + 1];
    picture->unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
    const auto units = [](int grey) { return int(std::lround((grey - 8) / 16.0)); };
    return units(left) + 16 * units(right);
}

// What the consumer pulled: the frames' indexes and the samples' numbers
// (-1 for a sample that carries none, silence included after the first).
struct Pulled
{
    std::vector<int> frames;
    std::vector<int64_t> samples;
};

// Pulls every frame left, and one frame's share of sound with each.
Pulled pullToTheEnd(const std::shared_ptr<KVRDecompressionSession> &session, const platform::DispatchQueuePtr &queue)
{
    Pulled pulled;
    for (;;) {
        const auto frames = sessiontest::pullFrames(session, queue, 1);
        if (frames.empty() || int(pulled.frames.size()) > kFrames)
            break;
        pulled.frames.push_back(frameIndex(*frames.front()));
        std::vector<int16_t> sound(std::size_t(2 * kSamplesPerFrame));
        onQueue(queue, [&] {
            if (const uint8_t *bytes = session->nextAudioSamples(kSamplesPerFrame))
                std::memcpy(sound.data(), bytes, sound.size() * sizeof(int16_t));
        });
        for (int s = 0; s < kSamplesPerFrame; ++s) {
            const int left = sound.at(std::size_t(2 * s));
            const int right = sound.at(std::size_t(2 * s + 1));
            pulled.samples.push_back(left < 0 || right < 0 ? -1 : left + 32768 * int64_t(right));
        }
    }
    return pulled;
}

// The frames from `in` to the end of the clip.
std::vector<int> framesFrom(int in)
{
    std::vector<int> frames;
    for (int n = in; n < kFrames; ++n)
        frames.push_back(n);
    return frames;
}

// The first sample whose number is not the in point's first plus its
// position, described; empty when the sound is the clip's own throughout.
std::string firstWrongSample(const std::vector<int64_t> &samples, int in)
{
    const int64_t first = int64_t(in) * kSamplesPerFrame;
    for (std::size_t s = 0; s < samples.size(); ++s) {
        if (samples.at(s) == first + int64_t(s))
            continue;
        std::size_t right = s;
        while (right < samples.size() && samples.at(right) != first + int64_t(right))
            ++right;
        return "sample " + std::to_string(s) + " of the item (frame " + std::to_string(s / kSamplesPerFrame)
               + ") carries " + std::to_string(samples.at(s)) + ", not " + std::to_string(first + int64_t(s))
               + "; right again from sample " + std::to_string(right);
    }
    return {};
}

struct Clip
{
    const char *file;
    bool checksSound; // false for a clip without sound
};

// Every GOP shape and intra-frame codec the reader and its decoders take.
const Clip kClips[] = {
    {"inpoint_mpeg2_422_open.mxf", true},   // long-GOP MPEG-2 4:2:2, open GOPs of 12 with B frames
    {"inpoint_mpeg2_422_closed.mxf", true}, // closed GOPs with B frames
    {"inpoint_mpeg2_422_ip.mxf", true},     // I and P frames only
    {"inpoint_mpeg2_422_open.mov", true},   // open GOPs in QuickTime
    {"inpoint_mpeg2_422_intra.mxf", true},  // intra-frame MPEG-2
    {"inpoint_h264_closed.mov", true},      // H.264 with B frames
    {"inpoint_h264_open.mov", true},        // H.264 with open GOPs
    {"inpoint_h264_closed.ts", false},      // in transport streams, without sound
    {"inpoint_mpeg2_422_open.ts", false},
    {"inpoint_prores.mov", true},
    {"inpoint_dnxhd.mov", true},
    {"inpoint_dnxhd.mxf", true},
};

// Frame 1, mid-GOP, the last frame of a GOP, the first of the next (10 for
// the closed GOPs, which the encoder ends after 10 frames, 12 for the others),
// B frames before an open GOP's key frame (10, 11), and the same in later GOPs.
const int kInPoints[] = {1, 6, 9, 10, 11, 12, 13, 18, 23, 24};

// One test a clip: each decodes its clip twice from every in point.
class KVRDecompressionSessionInPoint : public ::testing::TestWithParam<Clip>
{
};

} // namespace

TEST_P(KVRDecompressionSessionInPoint, EveryInPointShowsItsFrameFirstWithTheClipsOwnSoundFromItsFirstSample)
{
    const Clip &clip = GetParam();
    for (std::size_t row = 0; row < std::size(kInPoints); ++row) {
        const int in = kInPoints[row];
        // A player sets the in point as it opens the session, mostly while
        // the reader still loads (the setting then waits for the load);
        // a later one reaches the loaded reader at once. Every other row
        // sets it as the session is made, the others once it has loaded.
        const bool whileLoading = row % 2 == 0;
        SCOPED_TRACE(std::string(clip.file) + " in at frame " + std::to_string(in)
                     + (whileLoading ? ", set while loading" : ", set once loaded"));
        Consumer consumer;
        std::shared_ptr<KVRDecompressionSession> session;
        onQueue(consumer.queue, [&] {
            session = KVRDecompressionSession::createWithFileURL(
                QUrl::fromLocalFile(vantelo::test::fixturePath(QString::fromLatin1(clip.file))), consumer.delegate,
                consumer.queue);
            if (session && whileLoading)
                session->setInPoint(in / 25.0);
        });
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
        ASSERT_TRUE(onQueue(consumer.queue, [&] {
            if (!whileLoading)
                session->setInPoint(in / 25.0);
            return session->startBuffering();
        }));
        // The whole clip decoded, so that its sound is all buffered too.
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));

        // The first play, and a second pass from the in point again.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass + 1));
            if (pass > 0) {
                const int ready = consumer.delegate->count(QStringLiteral("ready"));
                onQueue(consumer.queue, [&] { session->scrubToTime(0, false, true); });
                ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll"), 2));
                ASSERT_GT(consumer.delegate->count(QStringLiteral("ready")), ready);
            }
            const Pulled pulled = pullToTheEnd(session, consumer.queue);
            EXPECT_EQ(pulled.frames, framesFrom(in));
            if (clip.checksSound) {
                const std::string wrong = firstWrongSample(pulled.samples, in);
                EXPECT_TRUE(wrong.empty()) << wrong;
            }
        }
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, KVRDecompressionSessionInPoint, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip> &info) {
                             std::string name = info.param.file;
                             for (char &c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });
