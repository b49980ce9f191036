/*
 * Asks the thumbnail generator for pictures of sound files, stills and movies, and checks format,
 * size, content and the thread that answers. Requests go through a helper that turns the callback
 * into a value to wait for. A null result means that there is no picture, while an unanswered one
 * means that the wait ran out, so tests that expect nothing check for an answer first. Movie
 * frames are recognised by an index painted into them as greys. The JPEG conversion is also tested
 * directly, on pixel buffers filled by hand.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRAssetThumbnailGenerator.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "TestSupport.h"
#include "platform/PixelBuffer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <future>

namespace {

// What the callback delivered, and where it ran. The defaults describe a request that was never
// answered, which keeps a timeout apart from an answer with a null result.
struct Thumbnail
{
    bool answered = false;
    QByteArray result;
    uint32_t rowLength = 0;
    bool onCallingThread = false;
};

// One request, waited for (at most 60 s).
Thumbnail thumbnailOf(const std::shared_ptr<KVRAssetThumbnailGenerator> &generator, int width, int height,
                      double seconds, int32_t format)
{
    // Shared with the callback, so that an answer arriving after the wait has been given up still
    // finds a live promise.
    auto promise = std::make_shared<std::promise<Thumbnail>>();
    std::future<Thumbnail> future = promise->get_future();
    // Taken before the request, since inside the callback currentThread() names whichever thread
    // delivers the answer.
    QThread *caller = QThread::currentThread();
    generator->thumbnailWithDimensions(KVRDimensions{width, height}, seconds, false, format,
                                       [promise, caller](const QByteArray &result, uint32_t rowLength) {
                                           promise->set_value(Thumbnail{true, result, rowLength,
                                                                        QThread::currentThread() == caller});
                                       });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return {};
    return future.get();
}

std::shared_ptr<KVRAssetThumbnailGenerator> generatorOf(const QString &fixture)
{
    return KVRAssetThumbnailGenerator::create(QUrl::fromLocalFile(vantelo::test::fixturePath(fixture)));
}

// The frame index a frame of the index clip shows: its left half's grey is
// (index mod 16) x 16 + 8, its right half's (index / 16) x 16 + 8, in video
// range; here read back from full-range RGB, where the darkest grey (8,
// below black) comes back as 16.
int frameIndexOf(const Thumbnail &thumbnail, int width, int height)
{
    // Rows are stepped by the row length and not by 4 x width, because they may be padded.
    auto greyAt = [&](int x, int y) {
        const auto *pixel = reinterpret_cast<const uint8_t *>(thumbnail.result.constData()) + y * thumbnail.rowLength + 4 * x;
        const double luma = 16 + pixel[2] * 219.0 / 255.0; // the green byte of A, R, G, B
        // A true grey of n x 16 + 8 gives n + 0.4, which floors to n. The darkest one, read back
        // as 16, gives 0.5 + 0.4 = 0.9 and still floors to 0, where ordinary rounding with 0.5
        // would make it 1.
        return int(std::floor((luma - 8) / 16 + 0.4));
    };
    // Samples the middle of each half, away from the blurred edge between them. Frame 50 shows
    // grey 2 on the left and 3 on the right: 2 + 16 x 3 = 50.
    return greyAt(width / 4, height / 2) + 16 * greyAt(3 * width / 4, height / 2);
}

} // namespace

TEST(KVRAssetThumbnailGenerator, SoundFileGivesItsCoverPictureAsJPEGOnly)
{
    QFile cover(vantelo::test::fixturePath(QStringLiteral("cover_160x120.jpg")));
    ASSERT_TRUE(cover.open(QIODevice::ReadOnly));
    const QByteArray storedJPEG = cover.readAll();

    auto generator = generatorOf(QStringLiteral("tone_cover_jpeg.mp3"));
    const Thumbnail jpeg = thumbnailOf(generator, 120, 68, 1.0, KVRThumbnailFormatJPEG);
    ASSERT_TRUE(jpeg.answered);
    EXPECT_FALSE(jpeg.onCallingThread);
    // The stored file comes back byte for byte, so the 120 x 68 asked for does not scale a cover.
    // Comparing inside EXPECT_TRUE keeps a failure from printing the image bytes.
    EXPECT_TRUE(jpeg.result == storedJPEG);
    EXPECT_EQ(jpeg.rowLength, 0u);

    // The same generator and file, so only the format differs: a cover is not decoded into raw
    // pixels, yet the request is still answered.
    const Thumbnail raw = thumbnailOf(generator, 120, 68, 1.0, KVRThumbnailFormatARGB);
    ASSERT_TRUE(raw.answered);
    EXPECT_TRUE(raw.result.isNull());
    EXPECT_EQ(raw.rowLength, 0u);

    // A sound file without a picture: nothing.
    const Thumbnail none = thumbnailOf(generatorOf(QStringLiteral("tone_48k_stereo.wav")), 120, 68, 0,
                                       KVRThumbnailFormatJPEG);
    ASSERT_TRUE(none.answered);
    EXPECT_TRUE(none.result.isNull());
}

TEST(KVRAssetThumbnailGenerator, StillImageGivesAJPEGOfTheAskedSize)
{
    auto generator = generatorOf(QStringLiteral("still_1919x1080.png"));
    // A still has no timeline, and a time of 5 s must not keep it from giving its picture.
    const Thumbnail jpeg = thumbnailOf(generator, 160, 90, 5.0, KVRThumbnailFormatJPEG);
    ASSERT_TRUE(jpeg.answered);
    EXPECT_FALSE(jpeg.onCallingThread);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(jpeg.result, "JPEG"));
    EXPECT_EQ(picture.size(), QSize(160, 90));
    EXPECT_EQ(jpeg.rowLength, 0u);
    // The picture is the image scaled: compare the colour at the centre.
    QImage original(vantelo::test::fixturePath(QStringLiteral("still_1919x1080.png")));
    // The reference is stretched to the same 160 x 90 without keeping the exact ratio, so that
    // equal coordinates show the same spot in both pictures.
    const QRgb expected = original.scaled(160, 90, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixel(40, 45);
    const QRgb actual = picture.pixel(40, 45);
    // The wide margin allows for JPEG loss and for differences between the two scalers.
    EXPECT_NEAR(qRed(actual), qRed(expected), 40);
    EXPECT_NEAR(qGreen(actual), qGreen(expected), 40);
    EXPECT_NEAR(qBlue(actual), qBlue(expected), 40);

    // Raw pixels are not made of stills.
    const Thumbnail raw = thumbnailOf(generatorOf(QStringLiteral("still_320x240.jpg")), 160, 120, 0,
                                      KVRThumbnailFormatBGRA);
    ASSERT_TRUE(raw.answered);
    EXPECT_TRUE(raw.result.isNull());
}

TEST(KVRAssetThumbnailGenerator, MovieGivesTheFirstFrameDecodedAtTheTime)
{
    // A long-GOP clip (key frames every 2 s) whose frames show their index.
    auto generator = generatorOf(QStringLiteral("h264_longgop_index.ts"));
    // Without a reader each request below would end in a null result, so this tells a missing
    // reader from a failed decode.
    ASSERT_TRUE(generator->asset());
    const Thumbnail first = thumbnailOf(generator, 160, 120, 0, KVRThumbnailFormatARGB);
    ASSERT_TRUE(first.answered);
    ASSERT_FALSE(first.result.isNull());
    EXPECT_FALSE(first.onCallingThread);
    // Four bytes a pixel make at least 640 bytes a row; padding may add more, and the result holds
    // all 120 rows with it.
    EXPECT_GE(first.rowLength, 160u * 4);
    EXPECT_EQ(first.result.size(), qsizetype(first.rowLength) * 120);
    EXPECT_EQ(frameIndexOf(first, 160, 120), 0);
    // The first byte of an ARGB pixel is its alpha.
    EXPECT_EQ(uint8_t(first.result[0]), 255); // opaque

    // 3 s: the seek is imprecise, to the key frame at 2 s (frame 50).
    const Thumbnail later = thumbnailOf(generator, 160, 120, 3.0, KVRThumbnailFormatARGB);
    ASSERT_FALSE(later.result.isNull());
    // An exact seek would show frame 75, since frame 50 at 2 s means 25 frames a second. The
    // generator is used a second time here, so the request also has to move on from the first
    // picture.
    EXPECT_EQ(frameIndexOf(later, 160, 120), 50);

    // As JPEG of the asked size.
    const Thumbnail jpeg = thumbnailOf(generator, 120, 68, 1.0, KVRThumbnailFormatJPEG);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(jpeg.result, "JPEG"));
    EXPECT_EQ(picture.size(), QSize(120, 68));
    EXPECT_EQ(jpeg.rowLength, 0u);

    // A format that is none of the three: nothing.
    const Thumbnail other = thumbnailOf(generator, 120, 68, 1.0, 7);
    ASSERT_TRUE(other.answered);
    EXPECT_TRUE(other.result.isNull());
    EXPECT_EQ(other.rowLength, 0u);
}

TEST(KVRAssetThumbnailGenerator, RawFormatsHoldTheSamePictureInTheirByteOrders)
{
    // One generator for each format, so that both requests are the first on their reader and start
    // from the same state. The comparison needs the same frame from both.
    auto argbGenerator = generatorOf(QStringLiteral("h264_720p50.ts"));
    auto bgraGenerator = generatorOf(QStringLiteral("h264_720p50.ts"));
    const Thumbnail argb = thumbnailOf(argbGenerator, 128, 72, 0.5, KVRThumbnailFormatARGB);
    const Thumbnail bgra = thumbnailOf(bgraGenerator, 128, 72, 0.5, KVRThumbnailFormatBGRA);
    ASSERT_FALSE(argb.result.isNull());
    ASSERT_FALSE(bgra.result.isNull());
    ASSERT_EQ(argb.rowLength, bgra.rowLength);
    int coloured = 0;
    for (int y = 0; y < 72; y += 9) {
        for (int x = 0; x < 128; x += 8) {
            const auto *a = reinterpret_cast<const uint8_t *>(argb.result.constData()) + y * argb.rowLength + 4 * x;
            const auto *b = reinterpret_cast<const uint8_t *>(bgra.result.constData()) + y * bgra.rowLength + 4 * x;
            // Alpha is the first byte in one order and the last in the other. It must match
            // exactly, while the colours may differ by rounding.
            ASSERT_EQ(a[0], b[3]) << x << "," << y;
            // The scaler's two conversions may round apart by a few steps.
            ASSERT_NEAR(a[1], b[2], 6) << x << "," << y;
            ASSERT_NEAR(a[2], b[1], 6) << x << "," << y;
            ASSERT_NEAR(a[3], b[0], 6) << x << "," << y;
            // Counts points where red and blue are far apart. On a grey picture the comparisons
            // above would pass even with those two channels swapped.
            coloured += std::abs(int(a[1]) - int(a[3])) > 64 ? 1 : 0;
        }
    }
    // The grid has 8 rows of 16 points, 128 in all.
    EXPECT_GT(coloured, 10); // colour bars: red and blue differ in many places
}

TEST(KVRAssetThumbnailGenerator, MPEG2MovieAfterItsStartGivesAPicture)
{
    // The decoder is primed with the first picture before the seek.
    auto generator = generatorOf(QStringLiteral("mpeg2_pal.ts"));
    ASSERT_TRUE(generator->asset());
    {
        // A separate reader on the same URL answers whether a decoder exists, so the generator's
        // own reader is not loaded by the probe.
        auto probe = KVRAssetReader::assetReaderWithFileURL(generator->asset()->fileURL());
        std::promise<void> loaded;
        // The promise is a local held by reference, which is sound because the wait below does not
        // end before the callback has set it.
        probe->loadInfoWithMetadata(false, [&] { loaded.set_value(); });
        loaded.get_future().wait();
        // A machine that cannot decode this format skips the test, as a null thumbnail there would
        // say nothing about the seek.
        if (!KVRDecoder::copyDecoderForAsset(*probe))
            GTEST_SKIP() << "no decoder for MPEG-2 video here";
    }
    const Thumbnail thumbnail = thumbnailOf(generator, 180, 144, 1.0, KVRThumbnailFormatJPEG);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(thumbnail.result, "JPEG"));
    EXPECT_EQ(picture.size(), QSize(180, 144));
}

TEST(KVRAssetThumbnailGenerator, FilesWithoutReaderOrDecoderGiveNothing)
{
    // No reader: answered at once on the calling thread.
    const QString text = QDir(vantelo::test::makeTempFolder(QStringLiteral("thumbs"))).filePath("notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("notes\n");
    // Closing writes the buffered text out before the generator looks at the path.
    file.close();
    auto noReader = KVRAssetThumbnailGenerator::create(QUrl::fromLocalFile(text));
    EXPECT_FALSE(noReader->asset());
    bool called = false;
    // Called without the waiting helper, with locals held by reference. That works only because
    // this answer comes before the call returns; where a reader exists the callback runs on
    // another thread.
    noReader->thumbnailWithDimensions(KVRDimensions{120, 68}, 0, false, KVRThumbnailFormatJPEG,
                                      [&](const QByteArray &result, uint32_t rowLength) {
                                          called = true;
                                          EXPECT_TRUE(result.isNull());
                                          EXPECT_EQ(rowLength, 0u);
                                      });
    EXPECT_TRUE(called);

    // Uncompressed 10-bit video has no decoder; a movie cut short no picture.
    for (const char *name : {"v210_pal.mov"}) {
        SCOPED_TRACE(name);
        const Thumbnail thumbnail = thumbnailOf(generatorOf(QString::fromLatin1(name)), 120, 68, 0,
                                                KVRThumbnailFormatJPEG);
        // A missing decoder must still end in an answer, or callers would wait for ever.
        ASSERT_TRUE(thumbnail.answered);
        EXPECT_TRUE(thumbnail.result.isNull());
        EXPECT_EQ(thumbnail.rowLength, 0u);
    }
    QFile source(vantelo::test::fixturePath(QStringLiteral("h264_720p50.ts")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString cut = QDir(vantelo::test::makeTempFolder(QStringLiteral("cut"))).filePath("cut.ts");
    QFile cutFile(cut);
    ASSERT_TRUE(cutFile.open(QIODevice::WriteOnly));
    // A transport stream is made of 188-byte packets, so this keeps three whole ones and the file
    // stays well formed up to the cut.
    cutFile.write(source.read(188 * 3)); // the tables and no picture
    cutFile.close();
    const Thumbnail damaged =
        thumbnailOf(KVRAssetThumbnailGenerator::create(QUrl::fromLocalFile(cut)), 120, 68, 0, KVRThumbnailFormatJPEG);
    // The name still ends in .ts, so a movie reader takes the file and the failure comes later
    // than in the text file's case. It must be answered all the same.
    ASSERT_TRUE(damaged.answered);
    EXPECT_TRUE(damaged.result.isNull());
}

TEST(KVRAssetThumbnailGenerator, JPEGOfAPictureTurnsTransparencyBlack)
{
    for (const platform::FourCC format : {platform::kPixelFormat32ARGB, platform::kPixelFormat32BGRA}) {
        SCOPED_TRACE(format.toString().toStdString());
        platform::PixelBuffer::Attributes attributes;
        attributes.pixelFormat = format;
        attributes.width = 16;
        attributes.height = 8;
        auto picture = platform::PixelBuffer::create(attributes);
        ASSERT_TRUE(picture);
        // Left half opaque red, right half transparent (all zero).
        for (int y = 0; y < 8; ++y) {
            // Steps by the buffer's own row size, which may be larger than the 64 bytes that 16
            // pixels need.
            uint8_t *row = picture->baseAddress() + y * picture->bytesPerRow();
            for (int x = 0; x < 8; ++x) {
                uint8_t *p = row + 4 * x;
                if (format == platform::kPixelFormat32ARGB) {
                    // Opaque red in the order A, R, G, B; the other branch writes the same colour
                    // as B, G, R, A. Only columns 0 to 7 are written.
                    p[0] = 255; p[1] = 255; p[2] = 0; p[3] = 0;
                } else {
                    p[0] = 0; p[1] = 0; p[2] = 255; p[3] = 255;
                }
            }
        }
        QImage image;
        ASSERT_TRUE(image.loadFromData(KVRAssetThumbnailGenerator::jpegDataFromPixelBuffer(*picture), "JPEG"));
        EXPECT_EQ(image.size(), QSize(16, 8));
        // Columns 2 and 13 lie well away from the edge at column 8, where JPEG compression mixes
        // the two colours. Taking the bytes in the wrong order would lose the strong red.
        EXPECT_GT(qRed(image.pixel(2, 4)), 200);
        EXPECT_LT(qGreen(image.pixel(2, 4)), 60);
        // JPEG has no alpha, so transparent pixels need a background: over black they stay near 0,
        // over white they would be near 255.
        EXPECT_LT(qGray(image.pixel(13, 4)), 20);
        // The conversion must not leave the caller's buffer locked.
        EXPECT_FALSE(picture->isLocked());
    }
    platform::PixelBuffer::Attributes attributes;
    // A YCbCr buffer is refused with a null result and not converted, so callers have to hand over
    // RGB pixels.
    attributes.pixelFormat = platform::kPixelFormat422YpCbCr8;
    attributes.width = 16;
    attributes.height = 8;
    auto yuv = platform::PixelBuffer::create(attributes);
    ASSERT_TRUE(yuv);
    EXPECT_TRUE(KVRAssetThumbnailGenerator::jpegDataFromPixelBuffer(*yuv).isNull());
}
