/*
 * Tests the reader that presents a still picture as a video asset of one frame. The frame tests
 * load a fixture or a picture written to a temporary folder, set a size, frame duration or start
 * position, and then check the bytes and times of the sample that nextSampleBufferForTrackIndex
 * returns. The order matters, because the first delivery fixes the frame and a later load hands
 * out the very same sample. Failures come at two stages: a file refused at load leaves the reader
 * invalid, while damaged pixel data shows up when the frame is asked for. The last test passes the
 * frame on to the decoder that the factory chooses.
 */
#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/decoding/KVRImageAssetReader.h"
#include "TestSupport.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QUrl>
#include <QtEndian>

#include <array>

using platform::FourCC;
using platform::MediaTime;

namespace {

// The expectation covers the completion of the load, not its success: a refused image also passes
// here, and the refusal tests rely on that. Callers have to check isValid() themselves.
std::shared_ptr<KVRImageAssetReader> loadedImageReader(const QString &path, bool withMetadata = false)
{
    auto reader = KVRImageAssetReader::create(QUrl::fromLocalFile(path));
    EXPECT_TRUE(decodingtest::loadAndWait(*reader, withMetadata)) << qPrintable(path);
    return reader;
}

// The bytes go to disk as given, so a test can pair a name with content that doesn't match its
// extension. The QFile closes, and so flushes, when it leaves scope, before the caller opens the
// returned path.
QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(vantelo::test::makeTempFolder(QStringLiteral("images"))).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// A picture with a red left half and a blue right half, saved in its own
// temporary folder in the format the name's extension gives.
QString savedHalvesImage(int width, int height, const QString &folder, const QString &name)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // Blue covers the whole picture first, so the loop only paints the columns below width / 2.
    // That division rounds down: with an odd width the middle column would stay blue.
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    const QString path = QDir(vantelo::test::makeTempFolder(folder)).filePath(name);
    EXPECT_TRUE(image.save(path)) << qPrintable(path);
    return path;
}

// A BMP header (no pixels) announcing a picture of the given size.
QByteArray bmpHeader(int32_t width, int32_t height)
{
    // 54 bytes are the 14-byte file header plus the 40-byte info header. The zero fill matters,
    // since fields not set below, such as the compression type, have to read as 0.
    QByteArray bytes(54, '\0');
    auto put32 = [&](int at, uint32_t value) { qToLittleEndian(value, bytes.data() + at); };
    auto put16 = [&](int at, uint16_t value) { qToLittleEndian(value, bytes.data() + at); };
    bytes[0] = 'B';
    bytes[1] = 'M';
    // The announced file size counts the 16 bytes appended on return, so it agrees with the real
    // length even though the pixels of the announced picture are not there.
    put32(2, 54 + 16);
    // Offset 10 says where the pixels start, right behind both headers; offset 14 holds the info
    // header's own length.
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    // One colour plane of 24 bits per pixel, the plainest layout, so that the size is the unusual
    // thing about the header.
    put16(26, 1);
    put16(28, 24);
    return bytes + QByteArray(16, '\0');
}

} // namespace

// The format description and the display size keep the image's own 1919 columns, while the pixel
// buffer is rounded up to 1920. The two widths must not be mixed up when the frame is read.
TEST(KVRImageAssetReader, OddWidthImageGivesEvenWidthARGBFrameWithTheImageInItsFirstColumns)
{
    const QString path = vantelo::test::fixturePath(QStringLiteral("still_1919x1080.png"));
    auto reader = loadedImageReader(path);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->assetType(), KVRAssetTypeImage);
    EXPECT_EQ(reader->validationError(), KVRAssetValidationErrorNone);
    ASSERT_TRUE(reader->videoFormatDescription());
    EXPECT_EQ(reader->videoFormatDescription()->mediaSubType(), FourCC("png "));
    EXPECT_EQ(reader->videoFormatDescription()->dimensions(), QSize(1919, 1080));
    EXPECT_EQ(reader->displaySize(), QSizeF(1919, 1080));
    EXPECT_TRUE(reader->isIFrameOnlyCodec());
    EXPECT_EQ(reader->fieldOrder(), KVRFieldOrderProgressive);
    // A PNG brings no timing here, so these are the reader's defaults: ten seconds at 25 frames
    // per second. The sample below lasts 1/25 s, not the ten seconds.
    EXPECT_EQ(reader->duration(), MediaTime(10, 1));
    EXPECT_DOUBLE_EQ(reader->framerate(), 25.0);

    // An arbitrary start value: if the reader wrote a track index for its single picture, 77 would
    // be gone.
    int32_t trackIndex = 77;
    const auto sample = reader->nextSampleBufferForTrackIndex(&trackIndex);
    ASSERT_TRUE(sample);
    EXPECT_EQ(trackIndex, 77); // not touched
    const auto &picture = sample->imageBuffer();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelFormat(), platform::kPixelFormat32ARGB);
    EXPECT_EQ(picture->width(), 1920);
    EXPECT_EQ(picture->height(), 1080);
    EXPECT_NE(picture->surfaceID(), 0u); // global: other processes can map it
    EXPECT_EQ(sample->duration(), MediaTime(1, 25));
    EXPECT_EQ(sample->presentationTime(), MediaTime(0, 25));
    ASSERT_TRUE(sample->formatDescription());
    EXPECT_EQ(sample->formatDescription()->mediaSubType(), platform::kPixelFormat32ARGB);

    // Bytes A, R, G, B of the image's own pixels; the 1920th column is empty.
    QImage expected(path);
    expected.convertTo(QImage::Format_ARGB32);
    const uint8_t *base = picture->baseAddress();
    // The points run from the first pixel to (1918, 1079), the image's last one and the direct
    // neighbour of the empty column, so a picture shifted or stretched by one column would be
    // noticed at the edge.
    for (const QPoint point : {QPoint(0, 0), QPoint(100, 50), QPoint(960, 540), QPoint(1500, 900), QPoint(1918, 1079)}) {
        SCOPED_TRACE(point.x());
        // Rows are stepped by bytesPerRow, because a buffer may pad its rows beyond the 1920 * 4 =
        // 7680 bytes of pixels.
        const uint8_t *pixel = base + point.y() * picture->bytesPerRow() + 4 * point.x();
        const QRgb rgb = expected.pixel(point);
        EXPECT_EQ(pixel[0], qAlpha(rgb));
        EXPECT_EQ(pixel[1], qRed(rgb));
        EXPECT_EQ(pixel[2], qGreen(rgb));
        EXPECT_EQ(pixel[3], qBlue(rgb));
    }
    // Column 1919 starts 7676 bytes into its row. Reading its four bytes as one integer checks
    // colour and alpha together: the extra column has to be transparent, not opaque black.
    for (int y = 0; y < 1080; ++y)
        ASSERT_EQ(qFromUnaligned<uint32_t>(base + y * picture->bytesPerRow() + 4 * 1919), 0u) << y;
}

TEST(KVRImageAssetReader, CodecTypeFollowsTheImageFormat)
{
    const struct
    {
        const char *file;
        FourCC code;
    } files[] = {
        {"still_1919x1080.png", FourCC("png ")}, {"still_320x240.jpg", FourCC("jpeg")},
        {"still_320x240.gif", FourCC("gif ")},   {"still_320x240.tiff", FourCC("tiff")},
        {"still_320x240.bmp", FourCC("bmp ")},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.file);
        auto reader = loadedImageReader(vantelo::test::fixturePath(QString::fromLatin1(file.file)));
        ASSERT_TRUE(reader->isValid());
        ASSERT_TRUE(reader->videoFormatDescription());
        EXPECT_EQ(reader->videoFormatDescription()->mediaSubType(), file.code);
    }
    // JPEG 2000 counts as JPEG; formats without a code of their own are 'img '.
    EXPECT_EQ(KVRImageAssetReader::codecTypeForImageFormat("jp2"), FourCC("jpeg"));
    // Upper case makes no difference to the lookup, and the short name 'tif' gives the same code
    // as 'tiff'.
    EXPECT_EQ(KVRImageAssetReader::codecTypeForImageFormat("JPG"), FourCC("jpeg"));
    EXPECT_EQ(KVRImageAssetReader::codecTypeForImageFormat("tif"), FourCC("tiff"));
    EXPECT_EQ(KVRImageAssetReader::codecTypeForImageFormat("webp"), FourCC("img "));
    EXPECT_EQ(KVRImageAssetReader::codecTypeForImageFormat("tga"), FourCC("img "));
    EXPECT_EQ(KVRImageAssetReader::codecTypeForImageFormat("psd"), FourCC("img "));
}

TEST(KVRImageAssetReader, OneFrameIsDrawnOnceAndDeliveredAgainAfterANewLoad)
{
    auto reader = loadedImageReader(vantelo::test::fixturePath(QStringLiteral("still_320x240.jpg")));
    ASSERT_TRUE(reader->isValid());
    // A desired size with a side of 0 stands for the image's own size.
    EXPECT_TRUE(reader->setDesiredDimensions(0, 720));
    const auto first = reader->nextSampleBufferForTrackIndex(nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->imageBuffer()->width(), 320);
    EXPECT_EQ(first->imageBuffer()->height(), 240);
    // Once the frame is delivered, the 0 x 720 set above reads back as the image's own 320 x 240.
    EXPECT_EQ(reader->desiredDimensions(), QSize(320, 240));
    EXPECT_TRUE(reader->finishedReading());
    EXPECT_EQ(reader->diskReadPerformanceCpt(), 10);
    EXPECT_EQ(reader->nextSampleBufferForTrackIndex(nullptr), nullptr);

    // A new load answers at once on this thread and gives the same frame,
    // not drawn again, at its first size.
    bool called = false;
    reader->loadInfoWithMetadata(false, [&] { called = true; });
    EXPECT_TRUE(called);
    // The load rewinds the reader: finishedReading() goes from true back to false, which allows
    // one more delivery.
    EXPECT_FALSE(reader->finishedReading());
    reader->setDesiredDimensions(64, 48);
    const auto again = reader->nextSampleBufferForTrackIndex(nullptr);
    // This compares pointers, not content. The 64 x 48 set just before therefore has no effect on
    // a frame that was already drawn.
    EXPECT_EQ(again, first);
    // The counter was 10 after the frame had been drawn and is 0 after the kept sample was handed
    // out again.
    EXPECT_EQ(reader->diskReadPerformanceCpt(), 0);
}

TEST(KVRImageAssetReader, DesiredSizeStretchesTheImageToFillTheFrame)
{
    // Red left half, blue right half, drawn at twice its width.
    const QString path = savedHalvesImage(40, 30, QStringLiteral("halves"), QStringLiteral("halves.png"));
    ASSERT_TRUE(QFile::exists(path));
    auto reader = loadedImageReader(path);
    ASSERT_TRUE(reader->isValid());
    // The two sides scale independently, so 40 x 30 becomes 81 x 15 without keeping its
    // proportions. The odd width is then rounded up to 82.
    reader->setDesiredDimensions(81, 15);
    const auto sample = reader->nextSampleBufferForTrackIndex(nullptr);
    ASSERT_TRUE(sample);
    const auto &picture = sample->imageBuffer();
    EXPECT_EQ(picture->width(), 82);
    EXPECT_EQ(picture->height(), 15);
    // Row 7 is the middle of 15 rows, and columns 10 and 70 lie far from the colour edge near
    // column 40. Pixels blended by the scaling can't disturb the comparison there.
    const uint8_t *row = picture->baseAddress() + 7 * picture->bytesPerRow();
    const uint8_t *left = row + 4 * 10;
    const uint8_t *right = row + 4 * 70;
    EXPECT_EQ((std::array<uint8_t, 4>{left[0], left[1], left[2], left[3]}), (std::array<uint8_t, 4>{255, 255, 0, 0}));
    EXPECT_EQ((std::array<uint8_t, 4>{right[0], right[1], right[2], right[3]}), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST(KVRImageAssetReader, FrameTimeIsTheStartPositionOnAFrameBoundary)
{
    // The start position is rounded down to a whole frame. At 25 frames per second 1.07 s is 26.75
    // frames and gives 26/25. With frames of 1001/30000, 1.0 s is 29.97 frames and gives 29 * 1001
    // = 29029, while 0.0334 s is just over one frame and gives 1001.
    const struct
    {
        MediaTime frameDuration;
        double startPosition;
        MediaTime expected;
    } cases[] = {
        {MediaTime(1, 25), 0, MediaTime(0, 25)},
        {MediaTime(1, 25), 1.07, MediaTime(26, 25)},
        {MediaTime(1001, 30000), 1.0, MediaTime(29029, 30000)},
        {MediaTime(1001, 30000), 0.0334, MediaTime(1001, 30000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.startPosition);
        auto reader = loadedImageReader(vantelo::test::fixturePath(QStringLiteral("still_320x240.gif")));
        ASSERT_TRUE(reader->setFrameDuration(c.frameDuration));
        reader->setStartPosition(c.startPosition);
        const auto sample = reader->nextSampleBufferForTrackIndex(nullptr);
        ASSERT_TRUE(sample);
        // Value and timescale are checked apart, so that the time has to be expressed on the frame
        // duration's own scale and not merely name the right instant.
        EXPECT_EQ(sample->presentationTime().value(), c.expected.value());
        EXPECT_EQ(sample->presentationTime().timescale(), c.expected.timescale());
        EXPECT_EQ(sample->decodeTime(), sample->presentationTime());
        EXPECT_EQ(sample->duration(), c.frameDuration);
        EXPECT_DOUBLE_EQ(reader->framerate(), double(c.frameDuration.timescale()) / c.frameDuration.value());
        // The rate is the frame duration turned over: 1001/30000 becomes 30000/1001. The 64-bit
        // value moves into the 32-bit timescale, hence the cast.
        EXPECT_EQ(reader->frameRateAsCMTime(),
                  MediaTime(c.frameDuration.timescale(), int32_t(c.frameDuration.value())));
    }
}

TEST(KVRImageAssetReader, UnreadableOrOversizedImagesAreRefusedWithTheirError)
{
    // Content that can't be recognised, an empty file and a path that doesn't exist share one
    // error; a header that can be read but announces too large a picture gets another. Width and
    // height go one over the limit in separate cases, so checking just one of them would not pass.
    const struct
    {
        const char *name;
        QByteArray bytes;
        int32_t error;
    } cases[] = {
        {"notes.png", QByteArray("this is not a picture\n"), KVRAssetValidationErrorUnsupportedFile},
        {"empty.jpg", QByteArray(), KVRAssetValidationErrorUnsupportedFile},
        {"wide.bmp", bmpHeader(KVRImageAssetReader::kMaximumImageSide + 1, 10), KVRAssetValidationErrorNoUsableFormat},
        {"tall.bmp", bmpHeader(10, KVRImageAssetReader::kMaximumImageSide + 1), KVRAssetValidationErrorNoUsableFormat},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = loadedImageReader(writeFile(QString::fromLatin1(c.name), c.bytes));
        EXPECT_FALSE(reader->isValid());
        EXPECT_EQ(reader->validationError(), c.error);
        EXPECT_EQ(reader->videoFormatDescription(), nullptr);
    }
    auto missing = loadedImageReader(QStringLiteral("/nowhere/missing.png"));
    EXPECT_FALSE(missing->isValid());
    EXPECT_EQ(missing->validationError(), KVRAssetValidationErrorUnsupportedFile);
}

TEST(KVRImageAssetReader, DamagedImageGivesNoFrameAndSaysWhy)
{
    // The header tells the size; the pixel data is cut short. The file's
    // name says JPEG; its bytes say PNG, and the bytes decide.
    QFile source(vantelo::test::fixturePath(QStringLiteral("still_1919x1080.png")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    auto reader = loadedImageReader(writeFile(QStringLiteral("cut.jpg"), source.read(300)));
    // The first 300 bytes still hold the PNG header, so the load succeeds. A valid reader is
    // therefore no promise that a frame will come.
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->videoFormatDescription()->mediaSubType(), FourCC("png "));

    decodingtest::TechnicalLogWindow log;
    EXPECT_EQ(reader->nextSampleBufferForTrackIndex(nullptr), nullptr);
    // Nothing was delivered, so finishedReading() stays false. A caller that loops until it turns
    // true has to stop at a null sample as well.
    EXPECT_FALSE(reader->finishedReading());
    EXPECT_TRUE(log.linesSoFar().contains(QStringLiteral("Unable to read image asset cut.jpg")));

    // A frame larger than a texture side can't be made.
    auto large = loadedImageReader(vantelo::test::fixturePath(QStringLiteral("still_320x240.gif")));
    // The GIF itself is 320 x 240 and loads normally. It is the requested frame that exceeds the
    // limit, so the failure appears when its buffer is made.
    large->setDesiredDimensions(KVRImageAssetReader::kMaximumImageSide + 2, 8);
    decodingtest::TechnicalLogWindow sizeLog;
    EXPECT_EQ(large->nextSampleBufferForTrackIndex(nullptr), nullptr);
    EXPECT_TRUE(sizeLog.linesSoFar().contains(QStringLiteral("Unable to create pixel buffer for image asset (-6681)")));
}

TEST(KVRImageAssetReader, FactoryChoosesTheImageReaderForStillsByName)
{
    for (const char *name : {"a.png", "a.JPG", "a.jpeg", "a.gif", "a.tif", "a.tiff", "a.bmp", "a.tga", "a.webp"}) {
        SCOPED_TRACE(name);
        // The folder doesn't exist, which shows that the choice rests on the name's extension, in
        // either case, and that making a reader doesn't open the file.
        const QUrl url = QUrl::fromLocalFile(QStringLiteral("/nowhere/") + QString::fromLatin1(name));
        EXPECT_TRUE(KVRImageAssetReader::canOpenAssetWithFileURL(url));
        // Both flags start at the opposite of the expected answer, so an output left unwritten
        // fails the test.
        bool isImage = false;
        bool isAudioOnly = true;
        EXPECT_TRUE(KVRAssetReader::fileURLIsValidAsset(url, &isImage, &isAudioOnly));
        EXPECT_TRUE(isImage);
        EXPECT_FALSE(isAudioOnly);
        const auto reader = KVRAssetReader::assetReaderWithFileURL(url);
        ASSERT_TRUE(reader);
        EXPECT_NE(dynamic_cast<KVRImageAssetReader *>(reader.get()), nullptr);
        EXPECT_EQ(reader->assetType(), KVRAssetTypeNone); // not opened yet
    }
    for (const char *name : {"a.wav", "a.mov", "a.txt"})
        EXPECT_FALSE(KVRImageAssetReader::canOpenAssetWithFileURL(QUrl::fromLocalFile(QString::fromLatin1(name))))
            << name;
}

namespace {

// Keeps the last picture a decoder hands out.
class PictureKeeper : public KVRDecoderDelegateProtocol
{
public:
    void didDecompressSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer,
                                   const MediaTime &) override
    {
        // Sharing the pixel buffer keeps it alive after the callback has returned, without holding
        // on to the sample around it.
        picture = sampleBuffer->imageBuffer();
    }
    void decodingFailedForPresentationTimestamp(const MediaTime &) override { ++failures; }

    std::shared_ptr<platform::PixelBuffer> picture;
    int failures = 0;
};

} // namespace

TEST(KVRImageAssetReader, FrameDecodesThroughTheFactorysDecoderWithItsColours)
{
    const QString path = savedHalvesImage(64, 32, QStringLiteral("decode"), QStringLiteral("halves.tiff"));
    ASSERT_TRUE(QFile::exists(path));
    auto reader = loadedImageReader(path);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->videoFormatDescription()->mediaSubType(), FourCC("tiff"));

    std::unique_ptr<KVRDecoderProtocol> decoder = KVRDecoder::copyDecoderForAsset(*reader);
    ASSERT_TRUE(decoder);
    PictureKeeper keeper;
    decoder->setDelegate(&keeper);
    // The reader delivers A, R, G, B; asking for BGRA makes the decoder turn the byte order round,
    // which the two colour checks at the end would show. The format is set before setup().
    decoder->setPixelFormat(platform::kPixelFormat32BGRA);
    ASSERT_TRUE(decoder->setup());
    // The picture is checked directly after this call, so the test relies on the delegate being
    // called before decodeSampleBuffer returns.
    decoder->decodeSampleBuffer(reader->nextSampleBufferForTrackIndex(nullptr), true);
    ASSERT_TRUE(keeper.picture);
    EXPECT_EQ(keeper.failures, 0);
    EXPECT_EQ(keeper.picture->pixelFormat(), platform::kPixelFormat32BGRA);
    // Row 16 is halfway down, and columns 8 and 56 are each 24 columns from the colour edge at 32.
    const uint8_t *row = keeper.picture->baseAddress() + 16 * keeper.picture->bytesPerRow();
    const uint8_t *left = row + 4 * 8;
    const uint8_t *right = row + 4 * 56;
    // B, G, R, A.
    EXPECT_EQ((std::array<int, 4>{left[0], left[1], left[2], left[3]}), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ((std::array<int, 4>{right[0], right[1], right[2], right[3]}), (std::array<int, 4>{255, 0, 0, 255}));
}
