#include <gtest/gtest.h>

#include "DecodedPictureCollector.h"
#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRFFmpegDecoder.h"
#include "platform/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

// What only the FFmpeg decoder does; what every decoder does is in
// DecoderContractTest.cpp.

using decodingtest::DecodedPictureCollector;
using platform::FourCC;
using platform::MediaTime;

namespace {

// 100 frames at 25 fps, 320 x 240, long GOP.
const char *const kIndexStream = "h264_longgop_index.ts";

} // namespace

TEST(KVRFFmpegDecoder, AnOutputWithoutWidthIsRefusedAndEverySampleToShowIsReportedAsFailed)
{
    auto reader = decodingtest::movieReaderReadyToRead(kIndexStream);
    ASSERT_TRUE(reader);
    KVRFFmpegDecoder decoder(reader->codecContext(), false);
    DecodedPictureCollector collector;
    decoder.setDelegate(&collector);
    decoder.setOutputDimensions({0, 240});
    ASSERT_FALSE(decoder.setup());
    // Every sample to be shown is reported as failed, none is lost unheard;
    // one never to be shown leaves no gap to report.
    const auto samples = decodingtest::videoSamples(*reader);
    ASSERT_GE(samples.size(), 4u);
    std::vector<MediaTime> submitted;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i == 1)
            samples[i]->setDoNotDisplay(true);
        else
            submitted.push_back(samples[i]->presentationTime());
        decoder.decodeSampleBuffer(samples[i], true);
    }
    decoder.finish();
    EXPECT_TRUE(collector.pictures.empty());
    ASSERT_EQ(collector.failures.size(), submitted.size());
    for (std::size_t i = 0; i < submitted.size(); ++i)
        EXPECT_EQ(MediaTime::compare(collector.failures[i], submitted[i]), 0);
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
    DecodedPictureCollector collector;
    decoder.setDelegate(&collector);
    ASSERT_TRUE(decoder.setup());
    for (const auto &sample : decodingtest::videoSamples(*reader))
        decoder.decodeSampleBuffer(sample, true);
    decoder.finish();

    EXPECT_TRUE(collector.failures.empty());
    EXPECT_GE(collector.pictures.size(), 45u);
    for (const auto &p : collector.pictures) {
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 360);
        EXPECT_EQ(p.pixelFormat, FourCC("2vuy"));
    }
}
