/*
 * Runs the DNxHD decoder over movie fixtures and checks how it sets up its codec, what pictures it
 * hands out and when the kit behind it is started and stopped. A typical test opens a reader, gets
 * a decoder for it, sets a collector as delegate, calls setup and feeds the samples in; pictures
 * and failures then land in the collector. The codec's values are read after decoding, because
 * they come from the first frame. The count of kit users and the kit's initialised state are
 * shared by the decoders of the process, so the tests rely on each decoder being freed again.
 */
#include <gtest/gtest.h>

#include "DecodedPictureCollector.h"
#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRDNxHDCodec.h"
#include "KVRIOLib/decoding/KVRDNxHDCodecKit.h"
#include "KVRIOLib/decoding/KVRDNxHDDecoder.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "TestSupport.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

// What only the DNxHD decoder does (the kit, its configuration, its damaged
// frames); what every decoder does is in DecoderContractTest.cpp.

using decodingtest::DecodedPictureCollector;
using platform::FourCC;
using platform::MediaTime;

namespace {

// Gives null when no decoder of this kind comes back, so callers assert the result before they use
// it.
std::unique_ptr<KVRDNxHDDecoder> dnxhdDecoderFor(const KVRAssetReader &reader)
{
    return decodingtest::factoryDecoderOfKind<KVRDNxHDDecoder>(reader);
}

} // namespace

TEST(KVRDNxHDDecoder, ConfigurationValuesByCompressionIDAndPixelFormat)
{
    // Of these IDs, 1241 to 1244 and 1260 give layout 32 and the others 64, including 0, which
    // stands in for an unlisted ID. The second value is 1 except for 1244, which gives 4.
    const struct {
        int32_t id;
        int32_t layout;
        int32_t second;
    } ids[] = {
        {1241, 32, 1}, {1242, 32, 1}, {1243, 32, 1}, {1260, 32, 1}, {1244, 32, 4},
        {1238, 64, 1}, {1253, 64, 1}, {1254, 64, 1}, {1257, 64, 1}, {0, 64, 1},
    };
    for (const auto &c : ids) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(KVRDNxHDDecoder::layoutValueForCompressionID(c.id), c.layout);
        EXPECT_EQ(KVRDNxHDDecoder::secondValueForCompressionID(c.id), c.second);
    }
    EXPECT_EQ(KVRDNxHDDecoder::componentTypeForPixelFormat(FourCC(32u)), 4);
    EXPECT_EQ(KVRDNxHDDecoder::componentTypeForPixelFormat(FourCC("BGRA")), 8);
    EXPECT_EQ(KVRDNxHDDecoder::componentTypeForPixelFormat(FourCC("2vuy")), 2);

    // Big-endian at byte 0x28; a frame too short for it has none.
    QByteArray header(44, '\0');
    // The four bytes 00 00 04 DB read as 4 * 256 + 219 = 1243. They end at byte 43, so 44 is the
    // shortest length that holds the ID and 43 must already be refused.
    header[40] = char(0x00);
    header[41] = char(0x00);
    header[42] = char(0x04);
    header[43] = char(0xdb);
    int32_t id = 0;
    const auto *bytes = reinterpret_cast<const uint8_t *>(header.constData());
    ASSERT_TRUE(KVRDNxHDDecoder::compressionIDOfFrame(bytes, 44, &id));
    EXPECT_EQ(id, 1243);
    EXPECT_FALSE(KVRDNxHDDecoder::compressionIDOfFrame(bytes, 43, &id));
    EXPECT_FALSE(KVRDNxHDDecoder::compressionIDOfFrame(nullptr, 0, &id));
}

// Decodes an interlaced and a progressive clip at their own size, so both layout values, 32 and
// 64, are reached through real frames and not just through the static lookups.
TEST(KVRDNxHDDecoder, ConfiguredOnceFromTheFirstFrameAndDecodesEveryFrame)
{
    const struct {
        const char *file;
        int32_t id;
        int32_t layout;
    } cases[] = {
        {"dnxhd_1080i25.mov", 1242, 32},
        {"dnxhd_1080p25.mov", 1253, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const auto reader = decodingtest::movieReaderReadyToRead(c.file);
        ASSERT_TRUE(reader);
        auto decoder = dnxhdDecoderFor(*reader);
        ASSERT_TRUE(decoder);
        DecodedPictureCollector collector;
        // The collector is in place before any sample goes in, since pictures and failures are
        // reported to the delegate and not returned by decodeSampleBuffer.
        decoder->setDelegate(&collector);
        ASSERT_TRUE(decoder->setup());
        // The video's own size: straight into the pool's buffers.
        EXPECT_FALSE(decoder->hasPixelTransferSession());
        EXPECT_FALSE(decoder->hasTempPixelBuffer());
        const auto samples = decodingtest::videoSamples(*reader);
        ASSERT_FALSE(samples.empty());
        // Not asked to output: a picture all the same.
        for (const auto &sample : samples)
            decoder->decodeSampleBuffer(sample, false);
        EXPECT_TRUE(collector.failures.empty());
        ASSERT_EQ(collector.pictures.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto &picture = collector.pictures[i];
            EXPECT_EQ(picture.width, 1920);
            EXPECT_EQ(picture.height, 1080);
            EXPECT_EQ(picture.pixelFormat, FourCC("2vuy"));
            EXPECT_TRUE(picture.hasSurface);
            // Pictures are matched to samples by index, so this also requires one picture per
            // sample in the order they were sent. The sample's decode time arrives as
            // decodingTimestamp, while the picture's own decodeTime field stays invalid.
            EXPECT_EQ(MediaTime::compare(picture.presentationTime, samples[i]->presentationTime()), 0);
            EXPECT_EQ(MediaTime::compare(picture.decodingTimestamp, samples[i]->decodeTime()), 0);
            EXPECT_FALSE(picture.decodeTime.isValid());
        }
        const KVRDNxHDCodec *codec = decoder->codec();
        ASSERT_TRUE(codec);
        EXPECT_EQ(codec->compressionID(), c.id);
        EXPECT_EQ(codec->uncompressedInfo().layout, c.layout);
        EXPECT_EQ(codec->uncompressedInfo().secondValue, 1);
        EXPECT_EQ(codec->uncompressedInfo().componentType, 2);
        EXPECT_EQ(codec->uncompressedInfo().dataKind, 1);
        // Packed 2vuy takes two bytes a pixel, so a row of 1920 pixels is 1920 * 2 = 3840 bytes,
        // with no padding.
        EXPECT_EQ(codec->rowBytes(), 3840);
        EXPECT_EQ(codec->threadCount(), KVRDecoder::decodingThreadCount()) << "threads follow the machine";
    }
}

// Feeds one decoder the frames of two clips in a row. The second clip's frames carry ID 1253,
// which would give layout 64 if the codec were configured again, so 1242 and 32 at the end show
// that the first frame's configuration stayed in force while every frame still decoded.
TEST(KVRDNxHDDecoder, LaterFramesOfAnotherCompressionIDKeepTheFirstConfiguration)
{
    const auto interlaced = decodingtest::movieReaderReadyToRead("dnxhd_1080i25.mov");
    const auto progressive = decodingtest::movieReaderReadyToRead("dnxhd_1080p25.mov");
    ASSERT_TRUE(interlaced && progressive);
    auto decoder = dnxhdDecoderFor(*interlaced);
    ASSERT_TRUE(decoder);
    DecodedPictureCollector collector;
    decoder->setDelegate(&collector);
    ASSERT_TRUE(decoder->setup());
    auto samples = decodingtest::videoSamples(*interlaced);
    ASSERT_FALSE(samples.empty());
    const auto later = decodingtest::videoSamples(*progressive);
    samples.insert(samples.end(), later.begin(), later.end());
    for (const auto &sample : samples)
        decoder->decodeSampleBuffer(sample, true);
    EXPECT_TRUE(collector.failures.empty());
    EXPECT_EQ(collector.pictures.size(), samples.size());
    EXPECT_EQ(decoder->codec()->compressionID(), 1242);
    EXPECT_EQ(decoder->codec()->uncompressedInfo().layout, 32);
}

TEST(KVRDNxHDDecoder, AnotherSizeOrFormatGoesThroughTheTransfer)
{
    // One format for each component type the lookup gives: 2 for 2vuy, 8 for BGRA and 4 for the
    // format numbered 32.
    for (const FourCC format : {FourCC("2vuy"), FourCC("BGRA"), FourCC(32u)}) {
        SCOPED_TRACE(format.toString().toStdString());
        const auto reader = decodingtest::movieReaderReadyToRead("rows_dnxhd.mov");
        ASSERT_TRUE(reader);
        auto decoder = dnxhdDecoderFor(*reader);
        ASSERT_TRUE(decoder);
        DecodedPictureCollector collector;
        decoder->setDelegate(&collector);
        decoder->setPixelFormat(format);
        // The size has to differ from the clip's own for the transfer session and the temporary
        // buffer to exist; with the default size, as tested above, setup makes neither.
        decoder->setOutputDimensions({960, 540});
        ASSERT_TRUE(decoder->setup());
        EXPECT_TRUE(decoder->hasPixelTransferSession());
        EXPECT_TRUE(decoder->hasTempPixelBuffer());
        const auto samples = decodingtest::videoSamples(*reader);
        for (const auto &sample : samples)
            decoder->decodeSampleBuffer(sample, true);
        EXPECT_TRUE(collector.failures.empty());
        ASSERT_EQ(collector.pictures.size(), samples.size());
        // The kit writes the asked format itself; only the size is transferred.
        EXPECT_EQ(decoder->codec()->uncompressedInfo().componentType,
                  KVRDNxHDDecoder::componentTypeForPixelFormat(format));
    }
}

TEST(KVRDNxHDDecoder, TwoDecodersInitialiseTheKitOnceAndTheLastTerminatesIt)
{
    const auto reader = decodingtest::movieReaderReadyToRead("dnxhd_1080i25.mov");
    ASSERT_TRUE(reader);
    // The counts below only hold if no decoder is left over from an earlier test. The number of
    // initialisations keeps growing over the life of the process, so it is compared with its value
    // here and not with fixed numbers.
    ASSERT_EQ(KVRDNxHDDecoder::kitUserCount(), 0);
    ASSERT_FALSE(KVRDNxHDCodecKit::isLibraryInitialized());
    const int64_t initializations = KVRDNxHDCodecKit::libraryInitializationCount();

    // Freed before setup: the kit is never touched.
    dnxhdDecoderFor(*reader).reset();
    EXPECT_EQ(KVRDNxHDCodecKit::libraryInitializationCount(), initializations);

    auto first = dnxhdDecoderFor(*reader);
    auto second = dnxhdDecoderFor(*reader);
    ASSERT_TRUE(first && second);
    // It is setup, not construction, that registers a decoder as a user of the kit. The first
    // setup starts the library and the second just raises the user count to 2, hence one
    // initialisation for two decoders.
    ASSERT_TRUE(first->setup());
    ASSERT_TRUE(second->setup());
    EXPECT_EQ(KVRDNxHDCodecKit::libraryInitializationCount(), initializations + 1);
    EXPECT_EQ(KVRDNxHDDecoder::kitUserCount(), 2);
    EXPECT_TRUE(KVRDNxHDCodecKit::isLibraryInitialized());

    // Both decode at once, each with its own codec object.
    DecodedPictureCollector firstCollector, secondCollector;
    first->setDelegate(&firstCollector);
    second->setDelegate(&secondCollector);
    for (const auto &sample : decodingtest::videoSamples(*reader)) {
        first->decodeSampleBuffer(sample, true);
        second->decodeSampleBuffer(sample, true);
    }
    EXPECT_FALSE(firstCollector.pictures.empty());
    EXPECT_EQ(firstCollector.pictures.size(), secondCollector.pictures.size());

    // Freed one at a time to see the count at work: with one user left the library must stay up,
    // because the other decoder still depends on it, and it goes down when the count reaches 0.
    first.reset();
    EXPECT_TRUE(KVRDNxHDCodecKit::isLibraryInitialized());
    EXPECT_EQ(KVRDNxHDDecoder::kitUserCount(), 1);
    second.reset();
    EXPECT_FALSE(KVRDNxHDCodecKit::isLibraryInitialized());
    EXPECT_EQ(KVRDNxHDDecoder::kitUserCount(), 0);

    // A later decoder initialises it afresh.
    auto third = dnxhdDecoderFor(*reader);
    ASSERT_TRUE(third && third->setup());
    EXPECT_EQ(KVRDNxHDCodecKit::libraryInitializationCount(), initializations + 2);
    third.reset();
    EXPECT_EQ(KVRDNxHDDecoder::kitUserCount(), 0);
}

// Spoils three frames and hides a fourth in the middle of a clip, then checks that the decoder
// reports the spoiled ones, skips the hidden one and still delivers the rest. Frame 0 stays whole,
// as it configures the codec and lends its header to the damaged frames.
TEST(KVRDNxHDDecoder, DamagedAndHiddenFramesNeverComeOut)
{
    const auto reader = decodingtest::movieReaderReadyToRead("dnxhd_1080p25.mov");
    ASSERT_TRUE(reader);
    auto decoder = dnxhdDecoderFor(*reader);
    ASSERT_TRUE(decoder);
    DecodedPictureCollector collector;
    decoder->setDelegate(&collector);
    ASSERT_TRUE(decoder->setup());
    auto samples = decodingtest::videoSamples(*reader);
    // Indices up to 4 are altered below.
    ASSERT_GE(samples.size(), 5u);
    // Swaps a sample's data but keeps its format description and timing, so the failure can be
    // recognised by the presentation time returned here.
    const auto damage = [&](std::size_t index, const QByteArray &bytes) {
        const auto original = samples[index];
        samples[index] = platform::SampleBuffer::createWithBlock(platform::BlockBuffer::fromByteArray(bytes),
                                                                 original->formatDescription(), 1, original->timing());
        return original->presentationTime();
    };
    // Too short for its header; a header and nothing more; the first
    // frame's header over garbage.
    const MediaTime tooShort = damage(1, QByteArray(20, '\x01'));
    const QByteArray first = samples[0]->dataBuffer().toByteArray();
    const MediaTime headerOnly = damage(2, first.left(0x280));
    const MediaTime garbage = damage(3, first.left(0x280) + QByteArray(first.size() - 0x280, '\x33'));
    samples[4]->setDoNotDisplay(true);
    const MediaTime hidden = samples[4]->presentationTime();
    for (const auto &sample : samples)
        decoder->decodeSampleBuffer(sample, true);

    // Failures arrive in the order the samples were sent. The hidden frame is not among them: it
    // decodes without error but yields no picture, so the pictures fall short by four, three
    // damaged and one hidden.
    ASSERT_EQ(collector.failures.size(), 3u);
    EXPECT_EQ(MediaTime::compare(collector.failures[0], tooShort), 0);
    EXPECT_EQ(MediaTime::compare(collector.failures[1], headerOnly), 0);
    EXPECT_EQ(MediaTime::compare(collector.failures[2], garbage), 0);
    EXPECT_EQ(collector.pictures.size(), samples.size() - 4);
    // The count alone would not show which frames were dropped, so each picture's time is compared
    // with all four.
    for (const auto &picture : collector.pictures) {
        for (const MediaTime &time : {tooShort, headerOnly, garbage, hidden})
            EXPECT_NE(MediaTime::compare(picture.presentationTime, time), 0);
    }
}
