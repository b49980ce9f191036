#include <gtest/gtest.h>

#include "DecodedPictureCollector.h"
#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRDNxHDDecoder.h"
#include "KVRIOLib/decoding/KVRFFmpegDecoder.h"
#include "KVRIOLib/decoding/KVRPixelFormatDecoder.h"
#include "KVRIOLib/decoding/KVRVideoToolboxDecoder.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QSize>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// What every decoder does for its consumer (KVRDecoderProtocol), checked on
// each decoder with clips of its own codecs. What only one decoder does is
// tested in that decoder's file.

using decodingtest::DecodedPicture;
using decodingtest::DecodedPictureCollector;
using platform::FourCC;
using platform::MediaTime;

namespace {

// Every clip here runs at 25 frames a second.
constexpr int kFramesPerSecond = 25;

// A clip to decode: its video samples in decode order, and the reader they
// came from, which a decoder made on the reader's codec context must not
// outlive. Pictures made in the test have no reader.
struct Clip {
    std::shared_ptr<KVRFFmpegMovieAssetReader> reader;
    std::shared_ptr<const platform::FormatDescription> description;
    std::vector<std::shared_ptr<platform::SampleBuffer>> samples;
    QSize size;
};

Clip movieClip(const char *file)
{
    Clip clip;
    clip.reader = decodingtest::movieReaderReadyToRead(file);
    EXPECT_TRUE(clip.reader) << file;
    if (!clip.reader)
        return clip;
    clip.description = clip.reader->videoFormatDescription();
    clip.size = clip.description ? clip.description->dimensions() : QSize();
    clip.samples = decodingtest::videoSamples(*clip.reader);
    return clip;
}

// '2vuy' pictures made here, as the samples of uncompressed video and stills
// reach the pixel-format decoder: 25 a second from frame 0, each painted by
// `luma(frame, x, y)` over Cb `cb` and Cr `cr`.
template <typename Luma>
Clip pictureClip(int width, int height, int frames, Luma luma, uint8_t cb, uint8_t cr)
{
    Clip clip;
    clip.size = QSize(width, height);
    for (int frame = 0; frame < frames; ++frame) {
        platform::PixelBuffer::Attributes attributes;
        attributes.pixelFormat = platform::kPixelFormat422YpCbCr8;
        attributes.width = width;
        attributes.height = height;
        auto picture = platform::PixelBuffer::create(attributes);
        EXPECT_TRUE(picture);
        if (!picture)
            return clip;
        picture->lockBaseAddress();
        for (int y = 0; y < height; ++y) {
            uint8_t *row = picture->baseAddress() + std::size_t(y) * picture->bytesPerRow();
            for (int x = 0; x < width; x += 2) {
                row[x * 2] = cb;
                row[x * 2 + 1] = uint8_t(luma(frame, x, y));
                row[x * 2 + 2] = cr;
                row[x * 2 + 3] = uint8_t(luma(frame, x + 1, y));
            }
        }
        picture->unlockBaseAddress();
        if (!clip.description)
            clip.description = platform::FormatDescription::createForImageBuffer(*picture);
        const platform::SampleBuffer::Timing timing{MediaTime(1, kFramesPerSecond),
                                                    MediaTime(frame, kFramesPerSecond),
                                                    MediaTime(frame, kFramesPerSecond)};
        clip.samples.push_back(
            platform::SampleBuffer::createWithPixelBuffer(std::move(picture), clip.description, timing));
    }
    return clip;
}

// The frames of the index clips show their own index in their two grey
// halves: left (index mod 16) x 16 + 8, right (index / 16) x 16 + 8.
int indexLuma(int frame, int x, int width)
{
    return x < width / 2 ? (frame % 16) * 16 + 8 : (frame / 16) * 16 + 8;
}

int shownIndex(const DecodedPicture &picture)
{
    const int row = picture.height / 2;
    return picture.luma(row, picture.width / 8) / 16 + (picture.luma(row, picture.width * 7 / 8) / 16) * 16;
}

// The frame a time falls on.
int frameAt(const MediaTime &time)
{
    return int(time.value() * kFramesPerSecond / time.timescale());
}

// The row clips: horizontal grey bands 96 lines high, luma 16 + 16 x the
// band's number from the top, Cb 96, Cr 160.
int rowLuma(int y)
{
    return 16 + 16 * (y / 96);
}

QByteArray black2vuyRow(int width)
{
    QByteArray black;
    for (int x = 0; x < width / 2; ++x)
        black.append("\x80\x10\x80\x10", 4);
    return black;
}

} // namespace

// ---- the decoders under test ------------------------------------------------
//
// Each names its clips and what it does where the contract leaves a choice:
//   kIndexClip           frames showing their own index (long GOP where the
//                        codec has it); rowClips: the row pattern in each of
//                        its codecs; damageClips: clips to damage a sample of
//   kFramesNeeded, kReversesFields: its answers
//   kLinesAddedByReversing: how much taller reversing makes a picture
//   kDecodesSamplesNotAskedFor: a sample not asked for still makes a picture
//   kRefusesFormatsAtSetup: a format it can't write fails set-up (else each
//                        sample fails)
//   kFlushHandsOutHeldPictures: flush hands out what the codec holds (else
//                        drops it)
//   expectRefusalLogged, expectFailureLogged: what its log shows
// (A named namespace: test names carry the type's name.)
namespace decoders {

struct FFmpeg {
    static constexpr const char *kIndexClip = "h264_longgop_index.ts";
    static std::vector<const char *> rowClips() { return {"rows_h264.mov"}; }
    // Intra-frame codecs only: a damaged sample of a long-GOP stream is not
    // reported at its own time yet (MPEG-2 drops it unreported; H.264 on frame
    // threads names an earlier sample).
    static std::vector<const char *> damageClips() { return {"rows_prores.mov"}; }
    static constexpr int64_t kFramesNeeded = 5;
    static constexpr bool kReversesFields = true;
    // The picture moves down inside its own height: its last line drops out.
    static constexpr int kLinesAddedByReversing = 0;
    static constexpr bool kDecodesSamplesNotAskedFor = true;
    static constexpr bool kRefusesFormatsAtSetup = true;
    // Flushing drops what the codec holds.
    static constexpr bool kFlushHandsOutHeldPictures = false;
    static void expectRefusalLogged(const QString &, std::size_t) {}
    static void expectFailureLogged(const QString &) {}

    static Clip clip(const char *name) { return movieClip(name); }
    static std::unique_ptr<KVRDecoderProtocol> decoderFor(const Clip &clip)
    {
        if (!clip.reader)
            return nullptr;
        return std::make_unique<KVRFFmpegDecoder>(clip.reader->codecContext(), false);
    }
};

struct VideoToolbox {
    static constexpr const char *kIndexClip = "h264_longgop_index.mov";
    static std::vector<const char *> rowClips()
    {
        return {"rows_prores.mov", "rows_h264.mov", "rows_mpeg2.mov", "rows_dv.mov", "rows_mjpeg.mov"};
    }
    // Intra-frame codecs, as for the FFmpeg decoder.
    static std::vector<const char *> damageClips() { return {"rows_prores.mov", "rows_dv.mov"}; }
    static constexpr int64_t kFramesNeeded = 5; // H.264; other codecs need 3 (see its own tests)
    static constexpr bool kReversesFields = true;
    // A standard-definition picture grows by the line it moves down.
    static constexpr int kLinesAddedByReversing = 1;
    static constexpr bool kDecodesSamplesNotAskedFor = false;
    static constexpr bool kRefusesFormatsAtSetup = true;
    static constexpr bool kFlushHandsOutHeldPictures = true;
    // The refusal is shown; each failure reported is logged (the samples
    // not reported are not).
    static void expectRefusalLogged(const QString &lines, std::size_t failures)
    {
        EXPECT_TRUE(lines.contains(QStringLiteral("Error creating decoder: ")));
        EXPECT_EQ(lines.count(QStringLiteral("Decoding failed. Error: ")), qsizetype(failures));
    }
    static void expectFailureLogged(const QString &lines)
    {
        EXPECT_TRUE(lines.contains(QStringLiteral("Decoding failed. Error: ")));
    }

    static Clip clip(const char *name) { return movieClip(name); }
    // The factory's choice for each clip.
    static std::unique_ptr<KVRDecoderProtocol> decoderFor(const Clip &clip)
    {
        if (!clip.reader)
            return nullptr;
        EXPECT_EQ(KVRDecoder::decoderKindForAsset(*clip.reader), KVRDecoderKind::VideoToolbox);
        return decodingtest::factoryDecoderOfKind<KVRVideoToolboxDecoder>(*clip.reader);
    }
};

struct DNxHD {
    static constexpr const char *kIndexClip = "dnxhd_index.mov";
    static std::vector<const char *> rowClips() { return {"rows_dnxhd.mov"}; }
    static std::vector<const char *> damageClips() { return {"rows_dnxhd.mov"}; }
    static constexpr int64_t kFramesNeeded = 3;
    static constexpr bool kReversesFields = false;
    static constexpr int kLinesAddedByReversing = 0;
    static constexpr bool kDecodesSamplesNotAskedFor = true;
    static constexpr bool kRefusesFormatsAtSetup = true;
    // Every picture is out before the next sample goes in.
    static constexpr bool kFlushHandsOutHeldPictures = true;
    static void expectRefusalLogged(const QString &, std::size_t) {}
    static void expectFailureLogged(const QString &) {}

    static Clip clip(const char *name) { return movieClip(name); }
    static std::unique_ptr<KVRDecoderProtocol> decoderFor(const Clip &clip)
    {
        if (!clip.reader)
            return nullptr;
        EXPECT_EQ(KVRDecoder::decoderKindForAsset(*clip.reader), KVRDecoderKind::DNxHD);
        return decodingtest::factoryDecoderOfKind<KVRDNxHDDecoder>(*clip.reader);
    }
};

struct PixelFormat {
    static constexpr const char *kIndexClip = "index";
    static std::vector<const char *> rowClips() { return {"rows"}; }
    // A sample that carries no picture.
    static std::vector<const char *> damageClips() { return {"rows"}; }
    static constexpr int64_t kFramesNeeded = 1;
    static constexpr bool kReversesFields = false;
    static constexpr int kLinesAddedByReversing = 0;
    static constexpr bool kDecodesSamplesNotAskedFor = true;
    // Set-up takes any format; each picture it cannot convert fails.
    static constexpr bool kRefusesFormatsAtSetup = false;
    static constexpr bool kFlushHandsOutHeldPictures = true;
    static void expectRefusalLogged(const QString &lines, std::size_t)
    {
        expectFailureLogged(lines);
    }
    static void expectFailureLogged(const QString &lines)
    {
        EXPECT_TRUE(lines.contains(QStringLiteral("Could not resize and/or convert pixel buffer (")));
    }

    static Clip clip(const char *name)
    {
        if (std::strcmp(name, "index") == 0)
            return pictureClip(
                320, 240, 40, [](int frame, int x, int) { return indexLuma(frame, x, 320); }, 128, 128);
        return pictureClip(1280, 720, 5, [](int, int, int y) { return rowLuma(y); }, 96, 160);
    }
    static std::unique_ptr<KVRDecoderProtocol> decoderFor(const Clip &clip)
    {
        if (!clip.description)
            return nullptr;
        return std::make_unique<KVRPixelFormatDecoder>(clip.description);
    }
};

} // namespace decoders

namespace {

template <typename Decoding>
class DecoderContract : public ::testing::Test
{
protected:
    // The decoder under test for the clip, handing its pictures to `collector`.
    std::unique_ptr<KVRDecoderProtocol> decoderFor(const Clip &clip)
    {
        auto decoder = Decoding::decoderFor(clip);
        if (decoder)
            decoder->setDelegate(&collector);
        return decoder;
    }

    DecodedPictureCollector collector;
};

using Decoders = ::testing::Types<decoders::FFmpeg, decoders::VideoToolbox, decoders::DNxHD, decoders::PixelFormat>;
TYPED_TEST_SUITE(DecoderContract, Decoders);

} // namespace

TYPED_TEST(DecoderContract, SaysHowManyFramesItNeedsAndWhetherItCanReverseFields)
{
    const Clip clip = TypeParam::clip(TypeParam::kIndexClip);
    auto decoder = this->decoderFor(clip);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->framesNeededForPlayback(), TypeParam::kFramesNeeded);
    EXPECT_EQ(decoder->respondsToReverseFieldOrder(), TypeParam::kReversesFields);
    EXPECT_FALSE(decoder->reverseFieldOrder());
    decoder->setReverseFieldOrder(true);
    EXPECT_EQ(decoder->reverseFieldOrder(), TypeParam::kReversesFields);
    decoder->setReverseFieldOrder(false);
    EXPECT_FALSE(decoder->reverseFieldOrder());
}

// Each picture once, in '2vuy' at the clip's size, in a buffer another
// process can map, stamped with its own time (and no decode time), all under
// one format description; and each shows the frame its time names.
TYPED_TEST(DecoderContract, HandsOutEveryFrameOnceIn2vuyStampedWithItsOwnTime)
{
    const Clip clip = TypeParam::clip(TypeParam::kIndexClip);
    ASSERT_GE(clip.samples.size(), 10u);
    auto decoder = this->decoderFor(clip);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->setup());
    for (const auto &sample : clip.samples)
        decoder->decodeSampleBuffer(sample, true);
    decoder->finish();

    auto &collector = this->collector;
    EXPECT_TRUE(collector.failures.empty());
    ASSERT_EQ(collector.pictures.size(), clip.samples.size());
    collector.sortByPresentation();
    for (std::size_t i = 0; i < collector.pictures.size(); ++i) {
        const auto &picture = collector.pictures[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(picture.width, clip.size.width());
        ASSERT_EQ(picture.height, clip.size.height());
        ASSERT_EQ(picture.pixelFormat, FourCC("2vuy"));
        EXPECT_TRUE(picture.hasSurface);
        EXPECT_FALSE(picture.decodeTime.isValid());
        EXPECT_TRUE(picture.duration.isValid() && picture.duration.value() > 0);
        EXPECT_EQ(picture.formatDescription, collector.pictures.front().formatDescription);
        EXPECT_EQ(frameAt(picture.presentationTime), int(i));
        EXPECT_EQ(shownIndex(picture), int(i));
    }
}

// The row pattern of each codec comes out in '2vuy' at the clip's size, line
// for line, in the first picture as in the last.
TYPED_TEST(DecoderContract, KeepsEveryLineOfTheRowPatternOfEachOfItsCodecs)
{
    for (const char *name : TypeParam::rowClips()) {
        SCOPED_TRACE(name);
        const Clip clip = TypeParam::clip(name);
        ASSERT_GE(clip.samples.size(), 5u);
        auto &collector = this->collector;
        collector.pictures.clear();
        auto decoder = this->decoderFor(clip);
        ASSERT_TRUE(decoder);
        decoder->setPixelFormat(FourCC("2vuy"));
        ASSERT_TRUE(decoder->setup());
        for (const auto &sample : clip.samples)
            decoder->decodeSampleBuffer(sample, true);
        decoder->finish();

        EXPECT_TRUE(collector.failures.empty());
        ASSERT_EQ(collector.pictures.size(), clip.samples.size());
        collector.sortByPresentation();
        for (std::size_t i = 0; i < collector.pictures.size(); ++i) {
            const auto &picture = collector.pictures[i];
            SCOPED_TRACE(i);
            ASSERT_EQ(picture.width, clip.size.width());
            ASSERT_EQ(picture.height, clip.size.height());
            ASSERT_EQ(picture.pixelFormat, FourCC("2vuy"));
            EXPECT_TRUE(picture.hasSurface);
            EXPECT_FALSE(picture.decodeTime.isValid());
            EXPECT_TRUE(picture.duration.isValid() && picture.duration.value() > 0);
            EXPECT_EQ(picture.formatDescription, collector.pictures.front().formatDescription);
            if (i > 0) {
                EXPECT_GT(MediaTime::compare(picture.presentationTime, collector.pictures[i - 1].presentationTime), 0);
            }
        }
        for (const auto *picture : {&collector.pictures.front(), &collector.pictures.back()}) {
            for (int band = 0; band * 96 < picture->height; ++band) {
                const int last = std::min(band * 96 + 95, picture->height - 1);
                for (const int row : {band * 96, (band * 96 + last) / 2, last}) {
                    for (const int x : {8, picture->width / 2, picture->width - 8}) {
                        SCOPED_TRACE("row " + std::to_string(row) + " x " + std::to_string(x));
                        EXPECT_NEAR(picture->luma(row, x), rowLuma(row), 6);
                        EXPECT_NEAR(picture->cb(row, x), 96, 8);
                        EXPECT_NEAR(picture->cr(row, x), 160, 8);
                    }
                }
            }
        }
    }
}

// A sample not asked for may be decoded only as a reference: decoders that
// decode every sample still hand its picture out, the others never do.
TYPED_TEST(DecoderContract, SamplesNotAskedForComeOutOnlyFromDecodersThatDecodeEverySample)
{
    const Clip clip = TypeParam::clip(TypeParam::kIndexClip);
    ASSERT_GE(clip.samples.size(), 10u);
    const int count = int(clip.samples.size());
    const int notAskedBelow = count / 5;
    auto decoder = this->decoderFor(clip);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->setup());
    for (const auto &sample : clip.samples)
        decoder->decodeSampleBuffer(sample, frameAt(sample->presentationTime()) >= notAskedBelow);
    decoder->finish();

    auto &collector = this->collector;
    EXPECT_TRUE(collector.failures.empty());
    collector.sortByPresentation();
    std::set<int> shown;
    for (const auto &picture : collector.pictures) {
        const int index = shownIndex(picture);
        EXPECT_TRUE(shown.insert(index).second) << "twice: " << index;
        if (!TypeParam::kDecodesSamplesNotAskedFor) {
            EXPECT_GE(index, notAskedBelow) << "not asked for, yet out";
        }
    }
    if (TypeParam::kDecodesSamplesNotAskedFor) {
        ASSERT_EQ(collector.pictures.size(), std::size_t(count));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(shownIndex(collector.pictures[std::size_t(i)]), i);
            EXPECT_EQ(collector.pictures[std::size_t(i)].width, clip.size.width());
            EXPECT_EQ(collector.pictures[std::size_t(i)].height, clip.size.height());
            EXPECT_EQ(collector.pictures[std::size_t(i)].pixelFormat, FourCC("2vuy"));
        }
    } else {
        EXPECT_EQ(shown.size(), std::size_t(count - notAskedBelow));
    }
}

// A sample marked not to display (a reference frame before a seek's target)
// never comes out, and leaves no gap for its consumer to fill: it is not a
// failure.
TYPED_TEST(DecoderContract, SamplesNotToDisplayNeverComeOutAndAreNotReportedAsFailed)
{
    const Clip clip = TypeParam::clip(TypeParam::kIndexClip);
    ASSERT_GE(clip.samples.size(), 10u);
    const int count = int(clip.samples.size());
    std::set<int> hidden{0};
    for (int i = count / 2; i < count / 2 + 5; ++i)
        hidden.insert(i);
    auto decoder = this->decoderFor(clip);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->setup());
    for (const auto &sample : clip.samples) {
        if (hidden.count(frameAt(sample->presentationTime())))
            sample->setDoNotDisplay(true);
        decoder->decodeSampleBuffer(sample, true);
    }
    decoder->finish();

    auto &collector = this->collector;
    EXPECT_TRUE(collector.failures.empty());
    std::set<int> shown;
    for (const auto &picture : collector.pictures) {
        const int index = shownIndex(picture);
        EXPECT_TRUE(shown.insert(index).second) << "twice: " << index;
        EXPECT_FALSE(hidden.count(index)) << "hidden frame out: " << index;
        EXPECT_FALSE(hidden.count(frameAt(picture.presentationTime))) << "hidden time out: " << index;
    }
    EXPECT_EQ(shown.size() + hidden.size(), std::size_t(count));
}

// The same sample sent twice, both times not to display (a reader that puts
// a stream's first packet back in front of a seek that read it too): neither
// of its pictures comes out, even though both carry one time.
TYPED_TEST(DecoderContract, ASampleSentTwiceNotToDisplayNeverComesOut)
{
    const Clip clip = TypeParam::clip(TypeParam::kIndexClip);
    ASSERT_GE(clip.samples.size(), 10u);
    auto decoder = this->decoderFor(clip);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->setup());
    const auto &key = clip.samples.front();
    key->setDoNotDisplay(true);
    decoder->decodeSampleBuffer(key, true);
    for (const auto &sample : clip.samples)
        decoder->decodeSampleBuffer(sample, true);
    decoder->finish();

    auto &collector = this->collector;
    EXPECT_TRUE(collector.failures.empty());
    collector.sortByPresentation();
    std::vector<int> shown;
    for (const auto &picture : collector.pictures)
        shown.push_back(shownIndex(picture));
    std::vector<int> expected;
    for (int i = 1; i < int(clip.samples.size()); ++i)
        expected.push_back(i);
    EXPECT_EQ(shown, expected);
}

TYPED_TEST(DecoderContract, ScalesToTheAskedSizeAndPixelFormat)
{
    const struct {
        FourCC pixelFormat;
        KVRDimensions dimensions;
    } cases[] = {
        {FourCC("2vuy"), {640, 480}}, {FourCC("BGRA"), {160, 120}}, {FourCC(32u), {320, 240}},
        {FourCC("2vuy"), {960, 540}}, {FourCC("BGRA"), {960, 540}}, {FourCC(32u), {960, 540}},
        {FourCC("BGRA"), {640, 360}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pixelFormat.toString().toStdString() + " " + std::to_string(c.dimensions.width) + " x "
                     + std::to_string(c.dimensions.height));
        const Clip clip = TypeParam::clip(TypeParam::rowClips().front());
        ASSERT_FALSE(clip.samples.empty());
        auto &collector = this->collector;
        collector.pictures.clear();
        auto decoder = this->decoderFor(clip);
        ASSERT_TRUE(decoder);
        decoder->setPixelFormat(c.pixelFormat);
        decoder->setOutputDimensions(c.dimensions);
        ASSERT_TRUE(decoder->setup());
        const std::size_t fed = std::min<std::size_t>(clip.samples.size(), 10);
        for (std::size_t i = 0; i < fed; ++i)
            decoder->decodeSampleBuffer(clip.samples[i], true);
        decoder->finish();

        EXPECT_TRUE(collector.failures.empty());
        ASSERT_EQ(collector.pictures.size(), fed);
        for (const auto &picture : collector.pictures) {
            EXPECT_EQ(picture.width, c.dimensions.width);
            EXPECT_EQ(picture.height, c.dimensions.height);
            EXPECT_EQ(picture.pixelFormat, c.pixelFormat);
        }
        // The bands scale with the picture.
        const DecodedPicture &picture = collector.pictures.front();
        const int sourceHeight = clip.size.height();
        const int x = picture.width / 2;
        if (c.pixelFormat == FourCC("2vuy")) {
            const int lastBand = (sourceHeight - 1) / 96;
            for (const int band : {0, 1, lastBand}) {
                const int middle = (band * 96 + std::min(band * 96 + 95, sourceHeight - 1)) / 2;
                const int row = middle * picture.height / sourceHeight;
                SCOPED_TRACE("band " + std::to_string(band) + " at row " + std::to_string(row));
                EXPECT_NEAR(picture.luma(row, x), 16 + 16 * band, 6);
            }
        } else {
            // Darker at the top than at the bottom (green: byte 1 of BGRA, 2 of ARGB).
            const int green = c.pixelFormat == FourCC("BGRA") ? 1 : 2;
            EXPECT_LT(picture.byteAt(picture.height / 20, 4 * x + green),
                      picture.byteAt(picture.height * 19 / 20, 4 * x + green));
        }
    }
}

// A format no decoder writes ('v210'): no picture comes out, and every
// sample that would have made one is reported as failed, in order, so that
// the consumer's count of frames stays in step. Most decoders refuse it at
// set-up already.
TYPED_TEST(DecoderContract, AFormatItCannotWriteMakesNoPictureAndEverySampleIsReportedAsFailed)
{
    const decodingtest::TechnicalLogWindow log;
    const Clip clip = TypeParam::clip(TypeParam::kIndexClip);
    ASSERT_GE(clip.samples.size(), 5u);
    auto decoder = this->decoderFor(clip);
    ASSERT_TRUE(decoder);
    decoder->setPixelFormat(FourCC("v210"));
    const bool setUp = decoder->setup();
    if (TypeParam::kRefusesFormatsAtSetup) {
        EXPECT_FALSE(setUp);
    }
    const auto &samples = clip.samples;
    auto &collector = this->collector;
    std::vector<MediaTime> expected;
    decoder->decodeSampleBuffer(samples[0], true);
    expected.push_back(samples[0]->presentationTime());
    decoder->decodeSampleBuffer(samples[1], false);
    if (TypeParam::kDecodesSamplesNotAskedFor)
        expected.push_back(samples[1]->presentationTime());
    samples[2]->setDoNotDisplay(true);
    decoder->decodeSampleBuffer(samples[2], true);
    // Identical log lines in a row are written once: look before the next.
    TypeParam::expectRefusalLogged(log.linesSoFar(), collector.failures.size());
    for (std::size_t i = 3; i < 5; ++i) {
        decoder->decodeSampleBuffer(samples[i], true);
        expected.push_back(samples[i]->presentationTime());
    }
    decoder->finish();

    EXPECT_TRUE(collector.pictures.empty());
    ASSERT_EQ(collector.failures.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(MediaTime::compare(collector.failures[i], expected[i]), 0) << i;
}

// A damaged sample between good ones is reported at its own time; every
// other sample comes out.
TYPED_TEST(DecoderContract, ADamagedSampleIsReportedAtItsOwnTimeAndTheOthersComeOut)
{
    for (const char *name : TypeParam::damageClips()) {
        SCOPED_TRACE(name);
        const decodingtest::TechnicalLogWindow log;
        Clip clip = TypeParam::clip(name);
        ASSERT_GE(clip.samples.size(), 5u);
        auto &collector = this->collector;
        collector.pictures.clear();
        collector.failures.clear();
        auto decoder = this->decoderFor(clip);
        ASSERT_TRUE(decoder);
        ASSERT_TRUE(decoder->setup());
        const auto good = clip.samples[2];
        const auto damaged = platform::SampleBuffer::createWithBlock(
            platform::BlockBuffer::fromByteArray(QByteArray(64, '\x5a')), good->formatDescription(), 1, good->timing());
        ASSERT_TRUE(damaged);
        clip.samples[2] = damaged;
        for (const auto &sample : clip.samples)
            decoder->decodeSampleBuffer(sample, true);
        decoder->finish();

        EXPECT_EQ(collector.pictures.size(), clip.samples.size() - 1);
        ASSERT_EQ(collector.failures.size(), 1u);
        EXPECT_EQ(MediaTime::compare(collector.failures[0], good->presentationTime()), 0);
        for (const auto &picture : collector.pictures)
            EXPECT_NE(MediaTime::compare(picture.presentationTime, good->presentationTime()), 0);
        TypeParam::expectFailureLogged(log.linesSoFar());
    }
}

// A jump back to the start: flush forgets what came before (some decoders
// hand out what they hold first), and the stream decodes afresh, each frame
// once; every picture, those the end hands out too, carries the decoding
// time of its own sample, however late it comes out.
TYPED_TEST(DecoderContract, FlushForgetsWhatCameBeforeAndTheStreamDecodesAfresh)
{
    const Clip clip = TypeParam::clip(TypeParam::kIndexClip);
    ASSERT_GE(clip.samples.size(), 10u);
    const std::size_t count = clip.samples.size();
    auto decoder = this->decoderFor(clip);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->setup());
    auto &collector = this->collector;
    const std::size_t before = count * 3 / 10;
    for (std::size_t i = 0; i < before; ++i)
        decoder->decodeSampleBuffer(clip.samples[i], true);
    decoder->flush();
    if (TypeParam::kFlushHandsOutHeldPictures) {
        EXPECT_EQ(collector.pictures.size(), before);
    } else {
        EXPECT_LE(collector.pictures.size(), before);
    }
    collector.pictures.clear();

    for (const auto &sample : clip.samples)
        decoder->decodeSampleBuffer(sample, true);
    decoder->finish();
    EXPECT_TRUE(collector.failures.empty());
    ASSERT_EQ(collector.pictures.size(), count);
    std::set<int> indexes;
    for (const auto &picture : collector.pictures)
        indexes.insert(shownIndex(picture));
    EXPECT_EQ(indexes.size(), count);
    EXPECT_EQ(*indexes.begin(), 0);
    EXPECT_EQ(*indexes.rbegin(), int(count) - 1);
    for (const auto &picture : collector.pictures) {
        const auto own = std::find_if(clip.samples.begin(), clip.samples.end(), [&](const auto &sample) {
            return MediaTime::compare(sample->presentationTime(), picture.presentationTime) == 0;
        });
        ASSERT_NE(own, clip.samples.end());
        EXPECT_EQ(MediaTime::compare(picture.decodingTimestamp, (*own)->decodeTime()), 0)
            << "picture " << shownIndex(picture);
    }
}

// After a precise seek the reader marks the samples before the target not to
// display; the decoder shows the target first and every frame after it once.
TYPED_TEST(DecoderContract, APreciseSeekShowsNothingBeforeItsTarget)
{
    const Clip clip = TypeParam::clip(TypeParam::kIndexClip);
    ASSERT_GE(clip.samples.size(), 10u);
    const int count = int(clip.samples.size());
    auto decoder = this->decoderFor(clip);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->setup());
    auto &collector = this->collector;
    for (const int frame : {count * 61 / 100, count * 37 / 100, count - 1}) {
        SCOPED_TRACE(frame);
        std::vector<std::shared_ptr<platform::SampleBuffer>> samples;
        if (clip.reader) {
            clip.reader->seekToTime(frame / double(kFramesPerSecond), true, false);
            samples = decodingtest::videoSamples(*clip.reader);
        } else {
            // Pictures stand alone: a seek starts at its target.
            samples.assign(clip.samples.begin() + frame, clip.samples.end());
        }
        decoder->flush();
        collector.pictures.clear();
        for (const auto &sample : samples)
            decoder->decodeSampleBuffer(sample, true);
        decoder->finish();
        EXPECT_TRUE(collector.failures.empty());
        ASSERT_EQ(collector.pictures.size(), std::size_t(count - frame));
        collector.sortByPresentation();
        for (std::size_t i = 0; i < collector.pictures.size(); ++i)
            EXPECT_EQ(shownIndex(collector.pictures[i]), frame + int(i));
    }
}

// Reversing the field order moves the picture down one line under a black
// line, every line of it kept in order; a decoder that can't reverse leaves
// the picture as it is.
TYPED_TEST(DecoderContract, ReversedFieldOrderMovesThePictureDownOneLineWhereTheDecoderCan)
{
    std::vector<DecodedPicture> plain, reversed;
    for (const bool reverse : {false, true}) {
        const Clip clip = TypeParam::clip(TypeParam::kIndexClip);
        ASSERT_FALSE(clip.samples.empty());
        auto &collector = this->collector;
        collector.pictures.clear();
        auto decoder = this->decoderFor(clip);
        ASSERT_TRUE(decoder);
        decoder->setReverseFieldOrder(reverse);
        ASSERT_TRUE(decoder->setup());
        for (const auto &sample : clip.samples)
            decoder->decodeSampleBuffer(sample, true);
        decoder->finish();
        EXPECT_TRUE(collector.failures.empty());
        collector.sortByPresentation();
        (reverse ? reversed : plain) = std::move(collector.pictures);
    }
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(plain.size(), reversed.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const auto &p = plain[i];
        const auto &r = reversed[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(MediaTime::compare(r.presentationTime, p.presentationTime), 0);
        if (!TypeParam::kReversesFields) {
            EXPECT_EQ(r.height, p.height);
            EXPECT_EQ(r.bytes, p.bytes);
            continue;
        }
        ASSERT_EQ(r.height, p.height + TypeParam::kLinesAddedByReversing);
        EXPECT_EQ(r.row(0), black2vuyRow(p.width));
        int wrongLines = 0, firstWrong = -1;
        for (int row = 0; row + 1 < r.height; ++row) {
            if (r.row(row + 1) != p.row(row) && wrongLines++ == 0)
                firstWrong = row;
        }
        EXPECT_EQ(wrongLines, 0) << "first at line " << firstWrong;
        EXPECT_EQ(shownIndex(r), shownIndex(p));
    }
}
