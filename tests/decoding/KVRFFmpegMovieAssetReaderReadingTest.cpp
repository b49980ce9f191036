/*
 * Reads fixture movies through the movie reader and checks which samples come out, in what order,
 * with what times, and where seeks land. Most tests get their reader from one helper that sets the
 * in and out points and makes it ready to read; then they pull samples until a null one marks the
 * end. Seek tests go further and decode the samples: the test pictures carry their own index, so
 * the first frame shown tells whether the reader really arrived at the frame it reports. Decoding
 * has its own codec context, fresh for each seek, so no frame from an earlier position can be
 * mistaken for the result. Times are compared as exact fractions, not as rounded seconds.
 */
#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "tests/common/TestSupport.h"

#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"
#include "platform/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

using decodingtest::loadedMovieReader;
using platform::MediaTime;
using vantelo::test::fixturePath;

namespace {

// The movie whose frames show their index: 100 frames at 25 a second, GOPs
// of 50 with B frames.
const char *const kIndexMovie = "h264_longgop_index.mov";
constexpr int kIndexMovieFrames = 100;

// Gives back a reader standing at the in point, or null when the file is not valid, so callers
// must ASSERT on it. An out point of 0 means none: reading goes on to the end of the clip.
std::shared_ptr<KVRFFmpegMovieAssetReader> readerReadyToRead(const char *file, double inPoint = 0,
                                                             double outPoint = 0)
{
    auto reader = loadedMovieReader(fixturePath(QString::fromLatin1(file)));
    if (!reader || !reader->isValid())
        return nullptr;
    // The points are stored first and then turned into media times, so both must be set before
    // calculateInOutCMTimes(). calculateInOutPoints() comes after initReading().
    reader->setInPoint(inPoint);
    reader->setOutPoint(outPoint);
    reader->calculateInOutCMTimes();
    reader->initReading();
    reader->calculateInOutPoints();
    return reader;
}

bool isVideo(const platform::SampleBuffer &sample)
{
    // A sample may lack a description; it then counts as not video.
    return sample.formatDescription()
           && sample.formatDescription()->mediaType() == platform::FormatDescription::kMediaTypeVideo;
}

// Decodes the reader's video samples in delivery order until the first
// frame to be shown comes out of the decoder, and reads its index from its
// two grey halves; -1 when none comes.
class IndexReader
{
public:
    // Copies the stream's parameters into a context of its own, so the reader's context is neither
    // opened nor fed by the test.
    explicit IndexReader(const KVRFFmpegMovieAssetReader &reader)
    {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        AVCodecParameters *parameters = avcodec_parameters_alloc();
        avcodec_parameters_from_context(parameters, reader.codecContext());
        avcodec_parameters_to_context(m_context, parameters);
        avcodec_parameters_free(&parameters);
        // Has to be set before the codec is opened. With one thread FFmpeg does not hold back
        // extra frames for frame threading.
        m_context->thread_count = 1;
        avcodec_open2(m_context, codec, nullptr);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
    }
    ~IndexReader()
    {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }

    // Returns the index of the first frame not marked as hidden and writes shownTime only in that
    // case. Use a new object after a seek: the codec and m_shown keep what they were given.
    int firstShownFrameIndex(KVRFFmpegMovieAssetReader &reader, MediaTime *shownTime)
    {
        bool draining = false;
        // Bounds the loop, so a reader that never reports its end fails the test instead of
        // hanging it.
        for (int guard = 0; guard < 1000; ++guard) {
            if (!draining) {
                const auto sample = reader.nextSampleBufferForTrackIndex(nullptr);
                if (!sample) {
                    draining = true;
                    // A null packet tells the decoder that no more will come, so it gives out the
                    // frames it held back for reordering. They are collected once below, and then
                    // the search ends.
                    avcodec_send_packet(m_context, nullptr);
                } else if (isVideo(*sample)) {
                    // Time in microseconds links a packet to its picture, as pictures leave the
                    // decoder in another order than packets enter it. Frame 61 is at 61 / 25 s, so
                    // its key is 2440000.
                    const MediaTime pts = sample->presentationTime().convertScale(1000000);
                    m_shown[pts.value()] = !sample->doNotDisplay();
                    sample->dataBuffer().referenceInto(m_packet);
                    m_packet->pts = pts.value();
                    m_packet->dts = AV_NOPTS_VALUE;
                    // The packet still held on this path is released by the destructor.
                    if (avcodec_send_packet(m_context, m_packet) < 0)
                        return -1;
                    av_packet_unref(m_packet);
                }
            }
            // A packet may yield no frame or several, so the decoder is emptied before the next
            // one is sent.
            while (avcodec_receive_frame(m_context, m_frame) == 0) {
                const int64_t pts = m_frame->pts;
                // count() comes first because operator[] would insert an entry for a time never
                // sent.
                const bool shown = m_shown.count(pts) && m_shown[pts];
                // Must be read before the frame is released, since it looks at the pixels.
                const int index = frameIndex();
                av_frame_unref(m_frame);
                if (shown) {
                    *shownTime = MediaTime(pts, 1000000);
                    return index;
                }
            }
            if (draining)
                return -1;
        }
        return -1;
    }

private:
    // The left half shows the low four bits of the index as a grey level and the right half the
    // high four, each in steps of 16. Index 61 is 3 * 16 + 13, so the right average lies from 48
    // to below 64 and the left from 208 to below 224.
    int frameIndex() const
    {
        // Averages 80 by 40 luma samples away from the borders of the half, so coding noise hardly
        // moves the result. Rows are addressed through linesize, which may be larger than the
        // picture's width.
        auto average = [this](int x0) {
            int64_t sum = 0;
            int count = 0;
            for (int y = 100; y < 140; ++y)
                for (int x = x0; x < x0 + 80; ++x, ++count)
                    sum += m_frame->data[0][y * m_frame->linesize[0] + x];
            return double(sum) / count;
        };
        const int low = int(average(40) / 16);
        const int high = int(average(200) / 16);
        return high * 16 + low;
    }

    AVCodecContext *m_context = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    // Presentation time in microseconds, and whether that frame is to be shown. Filled as packets
    // go in, looked up as pictures come out.
    std::map<int64_t, bool> m_shown;
};

} // namespace

TEST(KVRFFmpegMovieAssetReaderReading, InAndOutPointsCountOnlyStrictlyInsideTheClip)
{
    auto reader = loadedMovieReader(fixturePath(QString::fromLatin1(kIndexMovie)));
    ASSERT_TRUE(reader && reader->isValid());
    const MediaTime duration = reader->duration();
    EXPECT_EQ(duration, MediaTime(4, 1));

    // Refused values return false and change nothing, so the whole clip remains selected.
    EXPECT_FALSE(reader->setOutPoint(0));
    EXPECT_FALSE(reader->setInPoint(-1));
    reader->calculateInOutCMTimes();
    EXPECT_EQ(reader->inPoint(), MediaTime(0, 1));
    EXPECT_EQ(reader->outPoint(), duration);

    // An out point at the clip's very end is the clip's end.
    EXPECT_TRUE(reader->setOutPoint(4.0));
    reader->calculateInOutCMTimes();
    EXPECT_TRUE(reader->outPoint().isIdenticalTo(duration));

    EXPECT_TRUE(reader->setOutPoint(1.5));
    EXPECT_TRUE(reader->setInPoint(0.52));
    EXPECT_FALSE(reader->setOutPoint(0)); // keeps 1.5
    reader->calculateInOutCMTimes();
    // 1.5 * 12800 = 19200, in the track's own time scale.
    EXPECT_EQ(reader->outPoint(), MediaTime(1.5 * 12800, 12800));
    // 0.52 * 12800 is 6656, the start of frame 13 at 512 units each. Rounding matters because the
    // floating-point product may end up just below the whole number.
    EXPECT_EQ(reader->inPoint(), MediaTime(std::lround(0.52 * 12800), 12800));

    // The setter accepts this, as it does not compare with the duration; the clip's length is
    // applied when the times are calculated.
    EXPECT_TRUE(reader->setInPoint(9.0)); // beyond the clip: its start
    reader->calculateInOutCMTimes();
    EXPECT_EQ(reader->inPoint(), MediaTime(0, 1));
}

TEST(KVRFFmpegMovieAssetReaderReading, ReadPagesAreSizedFromTheMedia)
{
    // Unusable block sizes are replaced by 4096: zero, negative, odd ones such as 1000, and very
    // large ones. 65536 is kept as it is.
    EXPECT_EQ(KVRFFmpegMovieAssetReader::usableBlockSize(1000), 4096);
    EXPECT_EQ(KVRFFmpegMovieAssetReader::usableBlockSize(0), 4096);
    EXPECT_EQ(KVRFFmpegMovieAssetReader::usableBlockSize(-512), 4096);
    EXPECT_EQ(KVRFFmpegMovieAssetReader::usableBlockSize(67108864), 4096);
    EXPECT_EQ(KVRFFmpegMovieAssetReader::usableBlockSize(65536), 65536);

    // The page is the number of whole blocks in the chunk plus one. 8192 is exactly two blocks and
    // still gets a third, 8000 gets 1 + 1, and an empty chunk gets one.
    EXPECT_EQ(KVRFFmpegMovieAssetReader::memoryPageSizeForChunk(8192, 4096), 12288u);
    EXPECT_EQ(KVRFFmpegMovieAssetReader::memoryPageSizeForChunk(8000, 4096), 8192u);
    EXPECT_EQ(KVRFFmpegMovieAssetReader::memoryPageSizeForChunk(0, 4096), 4096u);
    // A crafted packet size does not make pages of gigabytes.
    EXPECT_EQ(KVRFFmpegMovieAssetReader::memoryPageSizeForChunk(int64_t(10) * 2000000000, 4096),
              KVRFFmpegMovieAssetReader::kMaximumMemoryPageSize);
    // One byte below the limit, the extra block would carry the size past it, so the limit holds
    // after rounding as well.
    EXPECT_EQ(KVRFFmpegMovieAssetReader::memoryPageSizeForChunk(int64_t(KVRFFmpegMovieAssetReader::kMaximumMemoryPageSize) - 1, 4096),
              KVRFFmpegMovieAssetReader::kMaximumMemoryPageSize);

    // Twenty pages share at most the ring's limit.
    EXPECT_EQ(KVRFFmpegMovieAssetReader::memoryPageSizeForRing(int64_t(10) * 2000000000, 4096, 20),
              KVRFFmpegMovieAssetReader::kMaximumMemoryRingSize / 20 / 4096 * 4096);
    // Small chunks are untouched by the ring's limit: 20 pages of 12288 come to just 245760 bytes.
    // The huge chunk above gets a twentieth of the ring, rounded down to whole blocks.
    EXPECT_EQ(KVRFFmpegMovieAssetReader::memoryPageSizeForRing(8192, 4096, 20), 12288u);

    // One page more than there are audio tracks, but no fewer than 3 and no more than 20.
    const struct {
        int64_t tracks;
        int32_t pages;
    } counts[] = {{0, 3}, {1, 3}, {2, 3}, {3, 4}, {19, 20}, {25, 20}};
    for (const auto &c : counts)
        EXPECT_EQ(KVRFFmpegMovieAssetReader::memoryPageCountForAudioTracks(c.tracks), c.pages) << c.tracks;

    // Eight audio tracks: nine pages, each a whole number of blocks.
    auto reader = readerReadyToRead("pcm_layouts.mov");
    ASSERT_TRUE(reader);
    const KVRFileContext &context = reader->fileContext();
    EXPECT_TRUE(context.usesMemoryPages);
    EXPECT_EQ(context.numberOfMemoryPages, 9);
    EXPECT_GT(context.memoryPageSize, 0u);
    EXPECT_EQ(context.memoryPageSize % 512, 0u);
}

TEST(KVRFFmpegMovieAssetReaderReading, DeliversEveryFrameOnTheClipsTimeLineAndLearnsTheDurationRead)
{
    auto reader = readerReadyToRead(kIndexMovie);
    ASSERT_TRUE(reader);
    std::vector<int64_t> presentation;
    // Lets the first sample pass the comparison whatever its decode time, even a negative one.
    MediaTime lastDecode = MediaTime::negativeInfinity();
    while (auto sample = reader->nextSampleBufferForTrackIndex(nullptr)) {
        ASSERT_TRUE(isVideo(*sample));
        EXPECT_FALSE(sample->doNotDisplay());
        EXPECT_GT(sample->decodeTime(), lastDecode);
        lastDecode = sample->decodeTime();
        // 512 / 12800 is one 25th of a second.
        EXPECT_EQ(sample->duration(), MediaTime(512, 12800));
        presentation.push_back(sample->presentationTime().convertScale(12800).value());
    }
    EXPECT_TRUE(reader->finishedReading());
    ASSERT_EQ(int(presentation.size()), kIndexMovieFrames);
    // Samples arrive in decode order, and B frames make that differ from the order of showing.
    // Sorted, frame i must start at 512 * i, with no gap and no double.
    std::sort(presentation.begin(), presentation.end());
    for (int i = 0; i < kIndexMovieFrames; ++i)
        EXPECT_EQ(presentation[std::size_t(i)], 512 * i);
    EXPECT_EQ(reader->duration(), MediaTime(4, 1));
    // Asking again after the end must still give null.
    EXPECT_EQ(reader->nextSampleBufferForTrackIndex(nullptr), nullptr);
}

TEST(KVRFFmpegMovieAssetReaderReading, ReadingEndsAtTheOutPoint)
{
    auto reader = readerReadyToRead("h264_720p50.ts", 0, 1.0);
    ASSERT_TRUE(reader);
    int video = 0;
    int audio = 0;
    while (auto sample = reader->nextSampleBufferForTrackIndex(nullptr)) {
        // Times count from the clip's first frame; nothing decoded at or after the out point.
        if (isVideo(*sample)) {
            ++video;
            // The out point is compared with decode times, which is why the number of pictures
            // below is a range around 50, not an exact count.
            EXPECT_LT(sample->decodeTime(), MediaTime(1, 1));
            EXPECT_GE(sample->presentationTime(), MediaTime(0, 1));
        } else {
            ++audio;
            EXPECT_LT(sample->presentationTime(), MediaTime(1, 1));
        }
    }
    EXPECT_TRUE(reader->finishedReading());
    EXPECT_GE(video, 49);
    EXPECT_LE(video, 52);
    EXPECT_GT(audio, 0);
}

TEST(KVRFFmpegMovieAssetReaderReading, MPEG2InATransportStreamComesInOrderWithRepairedTimes)
{
    auto reader = readerReadyToRead("mpeg2_pal.ts");
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->videoFormatDescription()->mediaSubType(), platform::FourCC("mp2v"));
    std::vector<int64_t> presentation;
    MediaTime lastDecode = MediaTime::negativeInfinity();
    int audio = 0;
    for (;;) {
        // Set to -1 so that the 0 expected for audio must come from the call.
        int32_t track = -1;
        const auto sample = reader->nextSampleBufferForTrackIndex(&track);
        if (!sample)
            break;
        if (!isVideo(*sample)) {
            EXPECT_EQ(track, 0);
            ++audio;
            continue;
        }
        // Checked before the time is converted, because a time without a number cannot be placed
        // on the time line.
        ASSERT_TRUE(sample->presentationTime().isNumeric());
        EXPECT_GT(sample->decodeTime(), lastDecode);
        lastDecode = sample->decodeTime();
        // At 90000 units a second one frame of 25 lasts 3600.
        presentation.push_back(sample->presentationTime().convertScale(90000).value());
    }
    EXPECT_GT(audio, 0);
    ASSERT_EQ(presentation.size(), 50u);
    // The first frame shown is at 0; every frame one 25th after the one before.
    std::sort(presentation.begin(), presentation.end());
    for (std::size_t i = 0; i < presentation.size(); ++i)
        EXPECT_EQ(presentation[i], int64_t(3600 * i)) << i;
}

TEST(KVRFFmpegMovieAssetReaderReading, PreciseSeeksLandOnTheExactFrame)
{
    auto reader = readerReadyToRead(kIndexMovie);
    ASSERT_TRUE(reader);
    // Key frames at 0 and 50; B frames between.
    for (const int frame : {61, 1, 50, 49, 98, 99, 0, 75}) {
        reader->seekToTime(frame / 25.0, true, false);
        // The target in seconds is a rounded double, but the result must be the exact fraction.
        // For 61 the reader has to start at key frame 50 and deliver the frames before 61 marked
        // as hidden.
        EXPECT_EQ(reader->syncPTS(), MediaTime(frame, 25)) << frame;
        IndexReader decoder(*reader);
        MediaTime shown;
        EXPECT_EQ(decoder.firstShownFrameIndex(*reader, &shown), frame);
        EXPECT_EQ(shown, MediaTime(frame, 25)) << frame;
    }
}

TEST(KVRFFmpegMovieAssetReaderReading, PreciseSeeksInATransportStreamCountFromItsFirstFrame)
{
    // The stream starts well after 0 (its start offset); targets count from its first frame.
    auto reader = readerReadyToRead("h264_longgop_index.ts");
    ASSERT_TRUE(reader);
    // Without an offset this test would show nothing beyond the previous one.
    ASSERT_GT(reader->startOffset(), MediaTime(0, 1));
    for (const int frame : {61, 3, 50, 98, 0, 99}) {
        reader->seekToTime(frame / 25.0, true, false);
        EXPECT_EQ(reader->syncPTS(), MediaTime(frame, 25)) << frame;
        IndexReader decoder(*reader);
        MediaTime shown;
        EXPECT_EQ(decoder.firstShownFrameIndex(*reader, &shown), frame);
    }
    // 30 s is far beyond the four-second clip, so the last frame, 99, is chosen.
    reader->seekToTime(30.0, true, false);
    EXPECT_EQ(reader->syncPTS(), MediaTime(kIndexMovieFrames - 1, 25));
}

TEST(KVRFFmpegMovieAssetReaderReading, SeeksOutsideTheClip)
{
    auto reader = readerReadyToRead(kIndexMovie);
    ASSERT_TRUE(reader);
    const struct {
        double seconds;
        bool precisely;
        int frame;
    } cases[] = {
        {4.0, true, kIndexMovieFrames - 1},  // at the end: the last frame
        {60.0, true, kIndexMovieFrames - 1},  // far past it
        {60.0, false, 50},                    // not precisely: the last key frame
        {-2.0, false, 0},                     // before the start: precisely the first frame
        {std::nan(""), false, 0},             // no time at all: the same
    };
    for (const auto &c : cases) {
        reader->seekToTime(c.seconds, c.precisely, false);
        // The reader is used again for each row, after samples were drawn from it, so a seek must
        // also leave the finished state.
        EXPECT_FALSE(reader->finishedReading());
        EXPECT_EQ(reader->syncPTS(), MediaTime(c.frame, 25)) << c.seconds;
        IndexReader decoder(*reader);
        MediaTime shown;
        EXPECT_EQ(decoder.firstShownFrameIndex(*reader, &shown), c.frame) << c.seconds;
    }
    // Reading to the end after a seek still learns the whole clip's duration.
    reader->seekToTime(3.0, true, false);
    // Only the last second is read here, yet the duration must come out as four seconds, counted
    // from the clip's start and not from the seek target.
    while (reader->nextSampleBufferForTrackIndex(nullptr)) {
    }
    EXPECT_TRUE(reader->finishedReading());
    EXPECT_EQ(reader->duration(), MediaTime(4, 1));
}

TEST(KVRFFmpegMovieAssetReaderReading, KeyFrameSeekShowsFromTheKeyFrameFound)
{
    auto reader = readerReadyToRead(kIndexMovie);
    ASSERT_TRUE(reader);
    // Not precise, and with the last argument set: showing begins at key frame 50, 2 s, and the
    // frames up to 61 are not hidden.
    reader->seekToTime(61 / 25.0, false, true);
    EXPECT_EQ(reader->syncPTS(), MediaTime(50, 25));
    IndexReader decoder(*reader);
    MediaTime shown;
    EXPECT_EQ(decoder.firstShownFrameIndex(*reader, &shown), 50);
}

TEST(KVRFFmpegMovieAssetReaderReading, InPointStartsReadingThere)
{
    // Frame 30 lies inside the group that starts at 0. No seek is made here; getting the reader
    // ready must already hide the 30 frames before it.
    auto reader = readerReadyToRead(kIndexMovie, 30 / 25.0);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->syncPTS(), MediaTime(30, 25));
    IndexReader decoder(*reader);
    MediaTime shown;
    EXPECT_EQ(decoder.firstShownFrameIndex(*reader, &shown), 30);
}

TEST(KVRFFmpegMovieAssetReaderReading, DVDLPCMSamplesLeaveOutTheirHeader)
{
    auto reader = readerReadyToRead("mpeg2_pal.vob");
    ASSERT_TRUE(reader);
    const auto description = reader->audioFormatDescriptionForTrackIndex(0);
    ASSERT_TRUE(description && description->audioStreamBasicDescription());
    const uint32_t bytesPerPacket = description->audioStreamBasicDescription()->bytesPerPacket;
    // Used as a divisor below, so zero must stop the test.
    ASSERT_GT(bytesPerPacket, 0u);
    int audio = 0;
    int video = 0;
    for (;;) {
        int32_t track = -1;
        const auto sample = reader->nextSampleBufferForTrackIndex(&track);
        if (!sample)
            break;
        if (isVideo(*sample)) {
            ++video;
            continue;
        }
        ++audio;
        EXPECT_EQ(track, 0);
        // Whole sample frames only: the 3-byte header is not sound.
        EXPECT_EQ(sample->dataBuffer().size() % bytesPerPacket, 0u);
        // With 4 bytes per packet, 2000 bytes are 500 samples. A 3-byte header left in front would
        // add to the size and leave a remainder above.
        EXPECT_EQ(sample->sampleCount(), int64_t(sample->dataBuffer().size() / bytesPerPacket));
    }
    EXPECT_EQ(video, 25);
    EXPECT_GT(audio, 0);
}

TEST(KVRFFmpegMovieAssetReaderReading, UncompressedFramesArePicturesOverThePacketBytes)
{
    auto reader = readerReadyToRead("v210_pal.mov");
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->isUncompressed());
    std::shared_ptr<const platform::FormatDescription> description;
    int frames = 0;
    while (auto sample = reader->nextSampleBufferForTrackIndex(nullptr)) {
        ASSERT_TRUE(sample->imageBuffer());
        ASSERT_TRUE(sample->formatDescription());
        EXPECT_EQ(sample->formatDescription()->mediaSubType(), platform::FourCC("v210"));
        EXPECT_EQ(sample->formatDescription()->dimensions(), QSize(720, 576));
        // One description for every frame.
        if (description) {
            // Compares the pointers: the same object has to be shared, not an equal one made per
            // frame.
            EXPECT_EQ(sample->formatDescription(), description);
        }
        description = sample->formatDescription();
        // No sorting is needed, as uncompressed frames are not reordered.
        EXPECT_EQ(sample->presentationTime(), MediaTime(frames, 25));
        ++frames;
    }
    EXPECT_EQ(frames, 5);

    // Intra-only: a precise seek buffers nothing before its frame.
    reader->seekToTime(3 / 25.0, true, false);
    EXPECT_EQ(reader->syncPTS(), MediaTime(3, 25));
    // The very next sample must be the target itself and visible, so no decoder is needed to find
    // it.
    const auto first = reader->nextSampleBufferForTrackIndex(nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->presentationTime(), MediaTime(3, 25));
    EXPECT_FALSE(first->doNotDisplay());
}

TEST(KVRFFmpegMovieAssetReaderReading, CaptionSamplesHoldTheCaptionBytePairs)
{
    auto reader = readerReadyToRead("captions_608.mov");
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->closedCaptionFormatDescription());
    std::vector<QByteArray> captions;
    std::vector<MediaTime> times;
    while (auto sample = reader->nextSampleBufferForTrackIndex(nullptr)) {
        // The other tracks' samples come through the same call and are passed over.
        if (sample->formatDescription()->mediaType() != platform::FormatDescription::kMediaTypeClosedCaption)
            continue;
        captions.push_back(sample->dataBuffer().toByteArray());
        times.push_back(sample->presentationTime());
        // Captions carry a presentation time but no decode time.
        EXPECT_FALSE(sample->decodeTime().isValid());
    }
    ASSERT_EQ(captions.size(), 1u);
    // 30 bytes, or 15 pairs, all in a single sample. Repeated pairs are kept as they are and not
    // merged.
    EXPECT_EQ(captions[0].toHex(), QByteArray("9420942094ae94ae9452945297a297a2c8e5ecec" "ef80942c942c942f942f"));
    EXPECT_EQ(times[0], MediaTime(0, 1));
}
