#include <gtest/gtest.h>

#include "DecodedPictureCollector.h"
#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "KVRIOLib/decoding/KVRFFmpegDecoder.h"
#include "TestSupport.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <vector>

using platform::FourCC;
using platform::MediaTime;

namespace {

// 100 frames at 25 fps, 320 x 240; each frame's index is written in its two
// grey halves (left: index mod 16, right: index / 16, as luma n * 16 + 8).
const char *const kIndexStream = "h264_longgop_index.ts";

struct Picture {
    MediaTime presentationTime;
    MediaTime decodingTimestamp;
    int index = -1;
    int width = 0;
    int height = 0;
    FourCC pixelFormat;
    QByteArray row0;
    QByteArray row1;
};

int lumaAt(const platform::PixelBuffer &buffer, int row, int x)
{
    return buffer.baseAddress()[std::size_t(row) * buffer.bytesPerRow() + std::size_t(x) * 2 + 1];
}

class Collector : public KVRDecoderDelegateProtocol
{
public:
    void didDecompressSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer,
                                   const MediaTime &decodingTimestamp) override
    {
        Picture picture;
        picture.presentationTime = sampleBuffer->presentationTime();
        picture.decodingTimestamp = decodingTimestamp;
        const auto &buffer = sampleBuffer->imageBuffer();
        if (buffer) {
            buffer->lockBaseAddress(platform::PixelBuffer::LockReadOnly);
            picture.width = buffer->width();
            picture.height = buffer->height();
            picture.pixelFormat = buffer->pixelFormat();
            if (picture.pixelFormat == FourCC("2vuy") && picture.width >= 320 && picture.height > 120) {
                const int row = picture.height / 2;
                const int left = lumaAt(*buffer, row, picture.width / 8);
                const int right = lumaAt(*buffer, row, picture.width * 7 / 8);
                picture.index = left / 16 + (right / 16) * 16;
                const auto *base = reinterpret_cast<const char *>(buffer->baseAddress());
                picture.row0 = QByteArray(base, int(picture.width * 2));
                picture.row1 = QByteArray(base + buffer->bytesPerRow(), int(picture.width * 2));
            }
            buffer->unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
        }
        pictures.push_back(picture);
    }
    void decodingFailedForPresentationTimestamp(const MediaTime &presentationTimestamp) override
    {
        failures.push_back(presentationTimestamp);
    }

    std::vector<Picture> pictures;
    std::vector<MediaTime> failures;
};

bool isVideo(const platform::SampleBuffer &sample)
{
    return sample.formatDescription()
           && sample.formatDescription()->mediaType() == platform::FormatDescription::kMediaTypeVideo;
}

// Feeds every video sample left in the reader, then finishes.
void decodeAll(KVRAssetReader &reader, KVRDecoderProtocol &decoder, bool shouldOutput = true)
{
    while (auto sample = reader.nextSampleBufferForTrackIndex(nullptr)) {
        if (isVideo(*sample))
            decoder.decodeSampleBuffer(sample, shouldOutput);
    }
    decoder.finish();
}

void sortByPresentation(std::vector<Picture> &pictures)
{
    std::sort(pictures.begin(), pictures.end(), [](const Picture &a, const Picture &b) {
        return MediaTime::compare(a.presentationTime, b.presentationTime) < 0;
    });
}

} // namespace

TEST(KVRFFmpegDecoder, DecodesEveryFrameOfALongGOPStreamTo2vuy)
{
    auto reader = decodingtest::movieReaderReadyToRead(kIndexStream);
    ASSERT_TRUE(reader);
    KVRFFmpegDecoder decoder(reader->codecContext(), false);
    EXPECT_EQ(decoder.framesNeededForPlayback(), 5);
    EXPECT_TRUE(decoder.respondsToReverseFieldOrder());
    Collector collector;
    decoder.setDelegate(&collector);
    ASSERT_TRUE(decoder.setup());
    // Not asked to output: a picture all the same.
    decodeAll(*reader, decoder, false);

    EXPECT_TRUE(collector.failures.empty());
    ASSERT_EQ(collector.pictures.size(), 100u);
    sortByPresentation(collector.pictures);
    for (std::size_t i = 0; i < collector.pictures.size(); ++i) {
        const auto &p = collector.pictures[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(p.width, 320);
        EXPECT_EQ(p.height, 240);
        EXPECT_EQ(p.pixelFormat, FourCC("2vuy"));
        EXPECT_EQ(p.index, int(i));
    }
}

TEST(KVRFFmpegDecoder, SamplesNotToDisplayAfterAPreciseSeekNeverComeOut)
{
    auto reader = decodingtest::movieReaderReadyToRead(kIndexStream);
    ASSERT_TRUE(reader);
    KVRFFmpegDecoder decoder(reader->codecContext(), false);
    Collector collector;
    decoder.setDelegate(&collector);
    ASSERT_TRUE(decoder.setup());
    for (const int frame : {61, 37, 99}) {
        SCOPED_TRACE(frame);
        reader->seekToTime(frame / 25.0, true, false);
        decoder.flush();
        collector.pictures.clear();
        decodeAll(*reader, decoder);
        ASSERT_FALSE(collector.pictures.empty());
        sortByPresentation(collector.pictures);
        EXPECT_EQ(collector.pictures.front().index, frame);
        EXPECT_EQ(collector.pictures.size(), std::size_t(100 - frame));
    }
}

TEST(KVRFFmpegDecoder, ReversedFieldOrderMovesThePictureDownOneLine)
{
    std::vector<Picture> plain, reversed;
    for (const bool reverse : {false, true}) {
        auto reader = decodingtest::movieReaderReadyToRead(kIndexStream);
        ASSERT_TRUE(reader);
        KVRFFmpegDecoder decoder(reader->codecContext(), false);
        decoder.setReverseFieldOrder(reverse);
        EXPECT_EQ(decoder.reverseFieldOrder(), reverse);
        Collector collector;
        decoder.setDelegate(&collector);
        ASSERT_TRUE(decoder.setup());
        decodeAll(*reader, decoder);
        sortByPresentation(collector.pictures);
        (reverse ? reversed : plain) = collector.pictures;
    }
    ASSERT_EQ(plain.size(), reversed.size());
    ASSERT_FALSE(plain.empty());
    QByteArray black;
    for (int x = 0; x < 320 / 2; ++x)
        black.append("\x80\x10\x80\x10", 4);
    for (std::size_t i = 0; i < plain.size(); i += 17) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reversed[i].row0, black);
        EXPECT_EQ(reversed[i].row1, plain[i].row0);
        EXPECT_EQ(reversed[i].index, plain[i].index);
    }
}

TEST(KVRFFmpegDecoder, ScalesToTheAskedSizeAndFormatAndRefusesOthers)
{
    const struct {
        FourCC pixelFormat;
        KVRDimensions dimensions;
        bool works;
    } cases[] = {
        {FourCC("2vuy"), {640, 480}, true},
        {FourCC("BGRA"), {160, 120}, true},
        {FourCC(32u), {320, 240}, true},
        {FourCC("v210"), {320, 240}, false},
        {FourCC("2vuy"), {0, 240}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pixelFormat.toString().toStdString());
        auto reader = decodingtest::movieReaderReadyToRead(kIndexStream);
        ASSERT_TRUE(reader);
        KVRFFmpegDecoder decoder(reader->codecContext(), false);
        Collector collector;
        decoder.setDelegate(&collector);
        decoder.setOutputDimensions(c.dimensions);
        decoder.setPixelFormat(c.pixelFormat);
        ASSERT_EQ(decoder.setup(), c.works);
        if (!c.works) {
            // Refused: every sample to be shown is reported as failed, none
            // is lost unheard; one never to be shown leaves no gap to report.
            std::vector<MediaTime> submitted;
            int hidden = 0;
            while (submitted.size() < 3) {
                auto sample = reader->nextSampleBufferForTrackIndex(nullptr);
                ASSERT_TRUE(sample);
                if (!isVideo(*sample))
                    continue;
                if (hidden++ == 1) {
                    sample->setDoNotDisplay(true);
                } else {
                    submitted.push_back(sample->presentationTime());
                }
                decoder.decodeSampleBuffer(sample, true);
            }
            decoder.finish();
            EXPECT_TRUE(collector.pictures.empty());
            ASSERT_EQ(collector.failures.size(), submitted.size());
            for (std::size_t i = 0; i < submitted.size(); ++i)
                EXPECT_EQ(MediaTime::compare(collector.failures[i], submitted[i]), 0);
            continue;
        }
        for (int i = 0; i < 10; ++i) {
            auto sample = reader->nextSampleBufferForTrackIndex(nullptr);
            ASSERT_TRUE(sample);
            if (isVideo(*sample))
                decoder.decodeSampleBuffer(sample, true);
        }
        decoder.finish();
        ASSERT_FALSE(collector.pictures.empty());
        for (const auto &p : collector.pictures) {
            EXPECT_EQ(p.width, c.dimensions.width);
            EXPECT_EQ(p.height, c.dimensions.height);
            EXPECT_EQ(p.pixelFormat, c.pixelFormat);
        }
        // Drained pictures carry decoding time zero.
        EXPECT_EQ(collector.pictures.back().decodingTimestamp, MediaTime::zero());
    }
}

TEST(KVRFFmpegDecoder, FreedBeforeSetupLeavesTheReadersContextClosed)
{
    auto reader = decodingtest::movieReaderReadyToRead(kIndexStream);
    ASSERT_TRUE(reader);
    {
        KVRFFmpegDecoder decoder(reader->codecContext(), false);
    }
    EXPECT_FALSE(avcodec_is_open(reader->codecContext()));
}

TEST(KVRFFmpegDecoder, StreamWhosePictureShrinksMidWayKeepsTheOutputSize)
{
    // 640 x 360 for 25 frames, then 320 x 240: a scaler made for the first
    // pictures would read past the smaller ones.
    auto reader = decodingtest::movieReaderReadyToRead("h264_size_change.ts");
    ASSERT_TRUE(reader);
    KVRFFmpegDecoder decoder(reader->codecContext(), false);
    Collector collector;
    decoder.setDelegate(&collector);
    ASSERT_TRUE(decoder.setup());
    decodeAll(*reader, decoder);

    EXPECT_TRUE(collector.failures.empty());
    EXPECT_GE(collector.pictures.size(), 45u);
    for (const auto &p : collector.pictures) {
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 360);
        EXPECT_EQ(p.pixelFormat, FourCC("2vuy"));
    }
}
