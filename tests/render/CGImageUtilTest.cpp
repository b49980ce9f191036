// Image loading, size probing and pixel buffers made from images.

#include "ImageTestSupport.h"

#include "KVRIOLib/render/CGImageUtil.h"
#include "platform/PixelBuffer.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <vector>

using vantelo::test::fileURL;

TEST(CGImageUtil, LoadingErrors)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("images"));
    const QString missing = folder + QStringLiteral("/missing.png");
    const QString notAnImage = folder + QStringLiteral("/text.png");
    QFile file(notAnImage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The name ends in .png but the content is text, so the file can be opened and fails only at
    // decoding. That separates code 1002 from 1001.
    file.write("not an image at all");
    file.close();

    struct Case {
        QUrl url;
        int code;
        QString text;
    };
    // 1000 means an empty URL, 1001 a source that cannot be read, whether a missing file or a web
    // address, and 1002 a readable file that is no image. The text names a local file by its path
    // and another URL in full.
    const Case cases[] = {
        {QUrl(), 1000, QStringLiteral("Image Loading Error no URL")},
        {fileURL(missing), 1001, QStringLiteral("Image Loading Error (%1)").arg(missing)},
        {QUrl(QStringLiteral("http://example.invalid/a.png")), 1001,
         QStringLiteral("Image Loading Error (http://example.invalid/a.png)")},
        {fileURL(notAnImage), 1002,
         QStringLiteral("Image Loading Error can't create imageRef from Source (%1)").arg(notAnImage)},
    };
    for (const Case &c : cases) {
        // Made anew for each case, so an error left by the case before cannot satisfy the checks.
        platform::Error error;
        EXPECT_TRUE(CGImageUtil::newImageRefFromURL(c.url, &error).isNull()) << qPrintable(c.text);
        EXPECT_EQ(error.domain(), QStringLiteral("Image Loading Error"));
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.description(), c.text);
    }
}

TEST(CGImageUtil, ImagesComeUprightWhileTheProbeReadsTheHeader)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("images"));
    const QString turned = vantelo::test::writeTurnedJpeg(folder, QStringLiteral("turned.jpg"));
    ASSERT_FALSE(turned.isEmpty());

    platform::Error error;
    const QImage image = CGImageUtil::newImageRefFromURL(fileURL(turned), &error);
    ASSERT_FALSE(image.isNull()) << qPrintable(error.toString());
    EXPECT_FALSE(error);
    // The file stores 8 × 4 pixels with a mark for a quarter turn clockwise. Turning swaps the
    // sides to 4 × 8 and brings the red left half to the top.
    EXPECT_EQ(image.size(), QSize(4, 8));
    // JPEG loses some colour, so the limit is 200, not 255, and the points lie away from the
    // border between rows 3 and 4.
    EXPECT_GT(qRed(image.pixel(2, 1)), 200);   // red on top
    EXPECT_GT(qBlue(image.pixel(2, 6)), 200);  // blue below
    // The probe gives the size as stored, before the turn.
    EXPECT_EQ(CGImageUtil::sizeOfImageAtURL(fileURL(turned)), QSizeF(8, 4));

    const QString png = vantelo::test::writePng(folder, QStringLiteral("six.png"), QSize(6, 4), Qt::green);
    EXPECT_EQ(CGImageUtil::sizeOfImageAtURL(fileURL(png)), QSizeF(6, 4));
    // The probe has no error output; a size of zero is its only sign of failure.
    EXPECT_EQ(CGImageUtil::sizeOfImageAtURL(fileURL(folder + QStringLiteral("/missing.png"))), QSizeF(0, 0));
    EXPECT_EQ(CGImageUtil::sizeOfImageAtURL(QUrl()), QSizeF(0, 0));
}

TEST(CGImageUtil, PixelBufferFromAnImageIsARGBPremultiplied)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 0, 255, 128));
    auto buffer = CGImageUtil::createPixelBufferFromCGImage(image);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->pixelFormat(), platform::kPixelFormat32ARGB);
    EXPECT_EQ(buffer->width(), 2);
    EXPECT_EQ(buffer->height(), 1);
    EXPECT_EQ(buffer->bytesPerRow(), 8u);
    const std::vector<uint8_t> bytes(buffer->baseAddress(), buffer->baseAddress() + 8);
    // Bytes run A, R, G, B. Opaque red stays 255, 255, 0, 0; blue with alpha 128 is multiplied to
    // 255 × 128 / 255 = 128, giving 128, 0, 0, 128.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{255, 255, 0, 0, 128, 0, 0, 128}));

    EXPECT_FALSE(CGImageUtil::createPixelBufferFromCGImage(QImage()));
    EXPECT_EQ(CGImageUtil::newCGImageFromNSImage(image), image);
    EXPECT_TRUE(CGImageUtil::newCGImageFromNSImage(QImage()).isNull());
}

TEST(CGImageUtil, PixelBufferOfAColour)
{
    const Color colour = Color::deviceRGB(1.0, 0.5, 0.0, 0.5);
    struct Case {
        platform::FourCC format;
        std::vector<uint8_t> pixel;
    };
    // Alpha 0.5 gives 128, red 1.0 × 0.5 also 128, green 0.5 × 0.5 = 0.25 gives 64 and blue 0. The
    // three formats differ only in byte order.
    const Case cases[] = {
        {platform::kPixelFormat32ARGB, {128, 128, 64, 0}},
        {platform::kPixelFormat32BGRA, {0, 64, 128, 128}},
        {platform::kPixelFormat32RGBA, {128, 64, 0, 128}},
    };
    for (const Case &c : cases) {
        auto buffer = CGImageUtil::createPixelBufferColor(colour, QSizeF(3, 2), c.format);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->pixelFormat(), c.format);
        // 3 pixels × 4 bytes with no padding, which lets the loop below step through all six
        // pixels as one run.
        EXPECT_EQ(buffer->bytesPerRow(), 12u);
        for (int i = 0; i < 6; ++i) {
            const uint8_t *pixel = buffer->baseAddress() + i * 4;
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(pixel[k], c.pixel[std::size_t(k)], 1) << i << " " << k;
        }
    }
    // Each refusal has its own cause: a pixel format that is not one of the 32-bit RGB orders, a
    // width below one whole pixel, and a width whose rows would take 4,000,000,000 bytes, more
    // than a signed 32-bit number holds.
    EXPECT_FALSE(CGImageUtil::createPixelBufferColor(colour, QSizeF(3, 2), platform::kPixelFormat422YpCbCr8));
    EXPECT_FALSE(CGImageUtil::createPixelBufferColor(colour, QSizeF(0.5, 2), platform::kPixelFormat32RGBA));
    EXPECT_FALSE(CGImageUtil::createPixelBufferColor(colour, QSizeF(1e9, 2), platform::kPixelFormat32RGBA));
}
