#include <gtest/gtest.h>

#include "DecodedPictureCollector.h"
#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRVideoToolboxDecoder.h"
#include "TestSupport.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

#include <set>

using decodingtest::DecodedPicture;
using decodingtest::DecodedPictureCollector;
using platform::FormatDescription;
using platform::FourCC;
using platform::MediaTime;

namespace {

std::unique_ptr<KVRVideoToolboxDecoder> decoderFor(const KVRAssetReader &reader)
{
    return decodingtest::factoryDecoderOfKind<KVRVideoToolboxDecoder>(reader);
}

// The index a frame of the long-GOP index clip shows in its two grey halves
// (left: index mod 16, right: index / 16, as luma n x 16 + 8).
int shownIndex(const DecodedPicture &picture)
{
    const int row = picture.height / 2;
    return picture.luma(row, picture.width / 8) / 16 + (picture.luma(row, picture.width * 7 / 8) / 16) * 16;
}

// Decodes a whole fixture with the decoder the factory makes for it.
struct Decoded {
    std::unique_ptr<KVRVideoToolboxDecoder> decoder;
    DecodedPictureCollector collector;
};

std::unique_ptr<Decoded> decodeFixture(const char *file, bool reverseField, KVRDimensions dimensions = {})
{
    auto result = std::make_unique<Decoded>();
    const auto reader = decodingtest::movieReaderReadyToRead(file);
    EXPECT_TRUE(reader);
    if (!reader)
        return nullptr;
    result->decoder = decoderFor(*reader);
    EXPECT_TRUE(result->decoder);
    if (!result->decoder)
        return nullptr;
    result->decoder->setReverseFieldOrder(reverseField);
    if (dimensions.width > 0)
        result->decoder->setOutputDimensions(dimensions);
    result->decoder->setDelegate(&result->collector);
    EXPECT_TRUE(result->decoder->setup());
    for (const auto &sample : decodingtest::videoSamples(*reader))
        result->decoder->decodeSampleBuffer(sample, true);
    result->decoder->finish();
    result->collector.sortByPresentation();
    EXPECT_TRUE(result->collector.failures.empty());
    return result;
}

} // namespace

TEST(KVRVideoToolboxDecoder, FramesNeededAndOutputSizeFromTheDescription)
{
    const struct {
        FourCC code;
        int height;
        uint32_t profile;
        int64_t framesNeeded;
        int outputHeight;
    } cases[] = {
        {FourCC("avc1"), 1080, 0, 5, 1080},
        {FourCC("mp4v"), 576, 0, 5, 576},
        {FourCC("apcn"), 1080, 0, 3, 1080},
        {FourCC("dvc "), 480, 0, 3, 480},
        {FourCC("mp2v"), 608, FourCC("mx5p").value(), 3, 576},
        {FourCC("mp2v"), 608, FourCC("mx3p").value(), 3, 576},
        {FourCC("mp2v"), 512, FourCC("mx4n").value(), 3, 486},
        // Only MPEG-2 has blanking lines to strip, and only IMX profiles.
        {FourCC("mp2v"), 608, FourCC("xd5c").value(), 3, 608},
        {FourCC("apcn"), 608, FourCC("mx5p").value(), 3, 608},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code.toString().toStdString() + " " + std::to_string(c.height));
        QVariantMap extensions;
        if (c.profile)
            extensions.insert(FormatDescription::kExtensionConformsToMPEG2VideoProfile, c.profile);
        KVRVideoToolboxDecoder decoder(FormatDescription::createVideo(c.code, 720, c.height, extensions));
        EXPECT_EQ(decoder.framesNeededForPlayback(), c.framesNeeded);
        EXPECT_EQ(decoder.outputDimensions().width, 720);
        EXPECT_EQ(decoder.outputDimensions().height, c.outputHeight);
        EXPECT_TRUE(decoder.respondsToReverseFieldOrder());
    }
}

TEST(KVRVideoToolboxDecoder, FieldOrderCorrectionPlacesThePicture)
{
    const struct {
        int source;
        int output;
        bool reverse;
        bool applies;
        int outputHeight;
        int offset;
    } cases[] = {
        {480, 486, false, true, 486, 3},  // NTSC into 486 lines, even without reversing
        {480, 486, true, true, 486, 4},
        {576, 576, true, true, 577, 1},   // one line more, the picture one line down
        {480, 480, true, true, 481, 1},
        {576, 486, true, true, 486, -46}, // larger than the output: half of -91, away from zero
        {576, 576, false, false, 576, 0},
        {480, 720, true, false, 720, 0},  // high-definition outputs are left alone
        {1080, 1080, true, false, 1080, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " into " + std::to_string(c.output) + (c.reverse ? " reversed" : ""));
        const auto correction = KVRVideoToolboxDecoder::fieldOrderCorrection(c.source, c.output, c.reverse);
        EXPECT_EQ(correction.applies, c.applies);
        EXPECT_EQ(correction.outputHeight, c.outputHeight);
        if (c.applies) {
            EXPECT_EQ(correction.verticalOffset, c.offset);
        }
    }
}

// The IMX clip's 32 blanking lines are black (16); its picture lines
// alternate 200 (even coded lines) and 120 (odd).
TEST(KVRVideoToolboxDecoder, IMXComesOutWithoutItsBlankingFromTheRightLine)
{
    const struct {
        bool reverse;
        KVRDimensions asked;
        int width, height;
        int row0, row1;
    } cases[] = {
        {false, {}, 720, 576, 200, 120},   // coded line 32 first
        {true, {}, 720, 576, 16, 200},     // coded line 31 first: the fields swap
        {false, {720, 576}, 720, 576, 200, 120},
        {false, {360, 288}, 360, 288, -1, -1}, // scaled: the size only
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.asked.height) + (c.reverse ? " reversed" : ""));
        const auto decoded = decodeFixture("imx50_rows.mxf", c.reverse, c.asked);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->decoder->isIMX());
        EXPECT_EQ(decoded->decoder->topPaddingPixels(), 32u);
        ASSERT_EQ(decoded->collector.pictures.size(), 5u);
        for (const auto &picture : decoded->collector.pictures) {
            EXPECT_EQ(picture.width, c.width);
            EXPECT_EQ(picture.height, c.height);
            EXPECT_TRUE(picture.hasSurface);
            if (c.row0 < 0)
                continue;
            for (const int x : {10, 360, 710}) {
                EXPECT_NEAR(picture.luma(0, x), c.row0, 6);
                EXPECT_NEAR(picture.luma(1, x), c.row1, 6);
                // The last line is coded line 607 (odd), or 606 reversed.
                EXPECT_NEAR(picture.luma(575, x), c.reverse ? 200 : 120, 6);
            }
        }
    }
}

TEST(KVRVideoToolboxDecoder, ReversedFieldOrderMovesStandardDefinitionDownOneLine)
{
    // 576 lines: the picture is handed out 577 lines high, one line down,
    // under a black line; every line of it is kept.
    const auto plain = decodeFixture("rows_mpeg2.mov", false);
    const auto reversed = decodeFixture("rows_mpeg2.mov", true);
    ASSERT_TRUE(plain && reversed);
    ASSERT_FALSE(plain->collector.pictures.empty());
    ASSERT_EQ(plain->collector.pictures.size(), reversed->collector.pictures.size());
    QByteArray black;
    for (int x = 0; x < 720 / 2; ++x)
        black.append("\x80\x10\x80\x10", 4);
    for (std::size_t i = 0; i < plain->collector.pictures.size(); ++i) {
        const auto &p = plain->collector.pictures[i];
        const auto &r = reversed->collector.pictures[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(p.height, 576);
        ASSERT_EQ(r.height, 577);
        EXPECT_EQ(r.row(0), black);
        for (const int row : {0, 95, 96, 300, 575})
            EXPECT_EQ(r.row(row + 1), p.row(row)) << "line " << row;
        // The band edge at line 96 moves to line 97.
        EXPECT_NEAR(r.luma(96, 360), 16, 6);
        EXPECT_NEAR(r.luma(97, 360), 32, 6);
    }

    // A high-definition picture is left as it is; the decoder still answers
    // that it reverses.
    const auto hdPlain = decodeFixture("rows_prores.mov", false);
    const auto hdReversed = decodeFixture("rows_prores.mov", true);
    ASSERT_TRUE(hdPlain && hdReversed);
    EXPECT_TRUE(hdReversed->decoder->reverseFieldOrder());
    ASSERT_EQ(hdPlain->collector.pictures.size(), hdReversed->collector.pictures.size());
    for (std::size_t i = 0; i < hdPlain->collector.pictures.size(); ++i) {
        EXPECT_EQ(hdReversed->collector.pictures[i].height, 720);
        EXPECT_EQ(hdReversed->collector.pictures[i].bytes, hdPlain->collector.pictures[i].bytes);
    }
}

TEST(KVRVideoToolboxDecoder, NTSCIntoA486LineOutputIsCentredBetweenBlackLines)
{
    const auto decoded = decodeFixture("dv_ntsc.dv", false, {720, 486});
    ASSERT_TRUE(decoded);
    ASSERT_FALSE(decoded->collector.pictures.empty());
    const auto &picture = decoded->collector.pictures.front();
    ASSERT_EQ(picture.height, 486);
    QByteArray black;
    for (int x = 0; x < 720 / 2; ++x)
        black.append("\x80\x10\x80\x10", 4);
    for (const int row : {0, 1, 2, 483, 484, 485})
        EXPECT_EQ(picture.row(row), black) << "line " << row;
    EXPECT_NE(picture.row(3), black);
    EXPECT_NE(picture.row(482), black);
}

TEST(KVRVideoToolboxDecoder, SamplesNotToOutputOrNotToDisplayNeverComeOut)
{
    const auto reader = decodingtest::movieReaderReadyToRead("h264_longgop_index.mov");
    ASSERT_TRUE(reader);
    auto decoder = decoderFor(*reader);
    ASSERT_TRUE(decoder);
    DecodedPictureCollector collector;
    decoder->setDelegate(&collector);
    ASSERT_TRUE(decoder->setup());
    const auto samples = decodingtest::videoSamples(*reader);
    ASSERT_EQ(samples.size(), 100u);
    // Index of each sample by its presentation time (25 frames a second).
    std::set<int> hidden;
    for (const auto &sample : samples) {
        const int index = int(MediaTime::compare(sample->presentationTime(), MediaTime(0, 1)) >= 0
                                  ? sample->presentationTime().value() * 25 / sample->presentationTime().timescale()
                                  : -1);
        const bool output = index >= 20;
        if (index >= 50 && index < 55) {
            sample->setDoNotDisplay(true);
            hidden.insert(index);
        }
        if (!output)
            hidden.insert(index);
        decoder->decodeSampleBuffer(sample, output);
    }
    decoder->finish();
    EXPECT_TRUE(collector.failures.empty());
    std::set<int> shown;
    for (const auto &picture : collector.pictures) {
        const int index = shownIndex(picture);
        EXPECT_TRUE(shown.insert(index).second) << "twice: " << index;
        EXPECT_FALSE(hidden.count(index)) << "hidden frame out: " << index;
    }
    EXPECT_EQ(shown.size() + hidden.size(), 100u);
}

TEST(KVRVideoToolboxDecoder, FlushHandsOutWhatTheCodecHoldsAndForgetsIt)
{
    const auto reader = decodingtest::movieReaderReadyToRead("h264_longgop_index.mov");
    ASSERT_TRUE(reader);
    auto decoder = decoderFor(*reader);
    ASSERT_TRUE(decoder);
    DecodedPictureCollector collector;
    decoder->setDelegate(&collector);
    ASSERT_TRUE(decoder->setup());
    const auto samples = decodingtest::videoSamples(*reader);
    ASSERT_EQ(samples.size(), 100u);

    // A jump back to the start after 30 samples: every picture of before
    // the jump is out by the end of flush, none comes after it.
    for (std::size_t i = 0; i < 30; ++i)
        decoder->decodeSampleBuffer(samples[i], true);
    decoder->flush();
    ASSERT_EQ(collector.pictures.size(), 30u);
    collector.pictures.clear();
    for (const auto &sample : samples)
        decoder->decodeSampleBuffer(sample, true);
    decoder->finish();
    ASSERT_EQ(collector.pictures.size(), 100u);
    std::set<int> indexes;
    for (const auto &picture : collector.pictures)
        indexes.insert(shownIndex(picture));
    EXPECT_EQ(indexes.size(), 100u);
    EXPECT_EQ(*indexes.begin(), 0);
    EXPECT_EQ(*indexes.rbegin(), 99);
    // What finish hands out carries the last sample's decode time.
    EXPECT_EQ(MediaTime::compare(collector.pictures.back().decodingTimestamp, samples.back()->decodeTime()), 0);
}

TEST(KVRVideoToolboxDecoder, OtherFormatsAndSizesAndFailures)
{
    // 'BGRA' at another size.
    {
        const auto reader = decodingtest::movieReaderReadyToRead("rows_prores.mov");
        ASSERT_TRUE(reader);
        auto decoder = decoderFor(*reader);
        ASSERT_TRUE(decoder);
        DecodedPictureCollector collector;
        decoder->setPixelFormat(FourCC("BGRA"));
        decoder->setOutputDimensions({640, 360});
        decoder->setDelegate(&collector);
        ASSERT_TRUE(decoder->setup());
        for (const auto &sample : decodingtest::videoSamples(*reader))
            decoder->decodeSampleBuffer(sample, true);
        decoder->finish();
        ASSERT_FALSE(collector.pictures.empty());
        const auto &picture = collector.pictures.front();
        EXPECT_EQ(picture.pixelFormat, FourCC("BGRA"));
        EXPECT_EQ(picture.width, 640);
        EXPECT_EQ(picture.height, 360);
        // Darker at the top than at the bottom.
        EXPECT_LT(picture.byteAt(10, 4 * 320 + 1), picture.byteAt(350, 4 * 320 + 1));
    }

    // A format no decoder writes: setup refuses, logged and shown; every
    // sample asked for is then reported as failed.
    {
        const decodingtest::TechnicalLogWindow log;
        const auto reader = decodingtest::movieReaderReadyToRead("rows_prores.mov");
        ASSERT_TRUE(reader);
        auto decoder = decoderFor(*reader);
        ASSERT_TRUE(decoder);
        DecodedPictureCollector collector;
        decoder->setPixelFormat(FourCC("v210"));
        decoder->setDelegate(&collector);
        EXPECT_FALSE(decoder->setup());
        const auto samples = decodingtest::videoSamples(*reader);
        ASSERT_GE(samples.size(), 3u);
        decoder->decodeSampleBuffer(samples[0], true);
        decoder->decodeSampleBuffer(samples[1], false);
        samples[2]->setDoNotDisplay(true);
        decoder->decodeSampleBuffer(samples[2], true);
        decoder->finish();
        EXPECT_TRUE(collector.pictures.empty());
        ASSERT_EQ(collector.failures.size(), 1u);
        EXPECT_EQ(MediaTime::compare(collector.failures[0], samples[0]->presentationTime()), 0);
        EXPECT_TRUE(log.linesSoFar().contains(QStringLiteral("Error creating decoder: ")));
        EXPECT_EQ(log.linesSoFar().count(QStringLiteral("Decoding failed. Error: ")), 1);
    }

    // Damaged frames between good ones: reported by their own time, the
    // good ones come out.
    for (const char *file : {"rows_prores.mov", "rows_dv.mov"}) {
        SCOPED_TRACE(file);
        const decodingtest::TechnicalLogWindow log;
        const auto reader = decodingtest::movieReaderReadyToRead(file);
        ASSERT_TRUE(reader);
        auto decoder = decoderFor(*reader);
        ASSERT_TRUE(decoder);
        DecodedPictureCollector collector;
        decoder->setDelegate(&collector);
        ASSERT_TRUE(decoder->setup());
        auto samples = decodingtest::videoSamples(*reader);
        ASSERT_GE(samples.size(), 5u);
        const auto replaced = samples[2];
        const auto &good = *replaced;
        const auto damaged = platform::SampleBuffer::createWithBlock(
            platform::BlockBuffer::fromByteArray(QByteArray(64, '\x5a')), good.formatDescription(), 1, good.timing());
        ASSERT_TRUE(damaged);
        samples[2] = damaged;
        for (const auto &sample : samples)
            decoder->decodeSampleBuffer(sample, true);
        decoder->finish();
        EXPECT_EQ(collector.pictures.size(), samples.size() - 1);
        ASSERT_EQ(collector.failures.size(), 1u);
        EXPECT_EQ(MediaTime::compare(collector.failures[0], good.presentationTime()), 0);
        for (const auto &picture : collector.pictures)
            EXPECT_NE(MediaTime::compare(picture.presentationTime, good.presentationTime()), 0);
        EXPECT_TRUE(log.linesSoFar().contains(QStringLiteral("Decoding failed. Error: ")));
    }
}

TEST(KVRVideoToolboxDecoder, APreciseSeekInALongGOPMovieShowsNothingBeforeItsTarget)
{
    const auto reader = decodingtest::movieReaderReadyToRead("h264_longgop_index.mov");
    ASSERT_TRUE(reader);
    auto decoder = decoderFor(*reader);
    ASSERT_TRUE(decoder);
    DecodedPictureCollector collector;
    decoder->setDelegate(&collector);
    ASSERT_TRUE(decoder->setup());
    for (const int frame : {61, 37, 99}) {
        SCOPED_TRACE(frame);
        reader->seekToTime(frame / 25.0, true, false);
        decoder->flush();
        collector.pictures.clear();
        for (const auto &sample : decodingtest::videoSamples(*reader))
            decoder->decodeSampleBuffer(sample, true);
        decoder->finish();
        EXPECT_TRUE(collector.failures.empty());
        ASSERT_EQ(collector.pictures.size(), std::size_t(100 - frame));
        collector.sortByPresentation();
        for (std::size_t i = 0; i < collector.pictures.size(); ++i)
            EXPECT_EQ(shownIndex(collector.pictures[i]), frame + int(i));
    }
}
