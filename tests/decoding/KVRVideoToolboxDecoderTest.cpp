#include <gtest/gtest.h>

#include "DecodedPictureCollector.h"
#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRVideoToolboxDecoder.h"
#include "TestSupport.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

// What only this decoder does (sizes and lines by codec and standard); what
// every decoder does is in DecoderContractTest.cpp.

using decodingtest::DecodedPictureCollector;
using platform::FormatDescription;
using platform::FourCC;

namespace {

std::unique_ptr<KVRVideoToolboxDecoder> decoderFor(const KVRAssetReader &reader)
{
    return decodingtest::factoryDecoderOfKind<KVRVideoToolboxDecoder>(reader);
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

// Frame threads hold the last samples sent back and hand their pictures out
// in order; the end of the stream (finish, or flush before a jump) drains
// them. A damaged sample the drain meets first is reported at its own time
// like one met while decoding, and the samples after it still come out.
TEST(KVRVideoToolboxDecoder, ADamagedSampleMetWhileDrainingIsReported)
{
    for (const bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flush" : "finish");
        const auto reader = decodingtest::movieReaderReadyToRead("prores_index.mov");
        ASSERT_TRUE(reader);
        auto samples = decodingtest::videoSamples(*reader);
        auto decoder = decoderFor(*reader);
        ASSERT_TRUE(decoder);
        DecodedPictureCollector collector;
        decoder->setDelegate(&collector);
        ASSERT_TRUE(decoder->setup());
        // The codec holds threads - 1 samples back (none on one core): sent
        // up to that many after the damaged one, the damaged one is the
        // first the drain meets.
        const std::size_t held = std::size_t(std::max(decoder->threadCount() - 1, 0));
        const std::size_t damagedAt = 3;
        const std::size_t sent = damagedAt + std::max<std::size_t>(held, 1);
        ASSERT_GE(samples.size(), sent) << held << " held";
        const auto good = samples[damagedAt];
        samples[damagedAt] = platform::SampleBuffer::createWithBlock(
            platform::BlockBuffer::fromByteArray(QByteArray(64, '\x5a')), good->formatDescription(), 1, good->timing());
        ASSERT_TRUE(samples[damagedAt]);
        for (std::size_t i = 0; i < sent; ++i)
            decoder->decodeSampleBuffer(samples[i], true);
        if (flush)
            decoder->flush();
        else
            decoder->finish();

        ASSERT_EQ(collector.failures.size(), 1u);
        EXPECT_EQ(platform::MediaTime::compare(collector.failures[0], good->presentationTime()), 0);
        EXPECT_EQ(collector.pictures.size(), sent - 1);
        for (const auto &picture : collector.pictures)
            EXPECT_NE(platform::MediaTime::compare(picture.presentationTime, good->presentationTime()), 0);
    }
}
