/*
 * Tests a reader that opens no file and answers with one generated picture, transparent black at
 * 1920 x 1080. Rate, duration and field order are there from creation, while asset type and
 * validity change with loadInfoWithMetadata. A frame duration or start position set before the
 * frame is pulled decides its time stamp. After that one frame the reader has nothing more to
 * give.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRLiveAssetReader.h"
#include "platform/PixelBuffer.h"

#include <QThread>

TEST(KVRLiveAssetReader, NewPlaceholderDescribesOneProgressiveFullHDPicture)
{
    // A URL is passed on purpose: the reader drops it, and fileURL() stays empty.
    auto reader = KVRLiveAssetReader::create(QUrl::fromLocalFile(QStringLiteral("/ignored.mov")));
    EXPECT_TRUE(reader->fileURL().isEmpty());
    EXPECT_DOUBLE_EQ(reader->framerate(), 25.0);
    EXPECT_EQ(reader->frameRateAsCMTime(), platform::MediaTime(25, 1));
    EXPECT_EQ(reader->duration(), platform::MediaTime(10, 1));
    EXPECT_EQ(reader->outPoint(), platform::MediaTime(10, 1));
    EXPECT_EQ(reader->fieldOrder(), KVRFieldOrderProgressive);
    EXPECT_TRUE(reader->isIFrameOnlyCodec());
    // Before the load the reader has no asset type and isn't valid, although its timing can
    // already be read.
    EXPECT_EQ(reader->assetType(), KVRAssetTypeNone);
    EXPECT_FALSE(reader->isValid());

    QThread *handlerThread = nullptr;
    reader->loadInfoWithMetadata(false, [&] { handlerThread = QThread::currentThread(); });
    // The handler has to run inside the call and on the calling thread. Were it queued for later,
    // handlerThread would still be null here.
    EXPECT_EQ(handlerThread, QThread::currentThread());
    EXPECT_EQ(reader->assetType(), KVRAssetTypeImage);
    EXPECT_TRUE(reader->isValid());
    ASSERT_TRUE(reader->videoFormatDescription());
    EXPECT_EQ(reader->videoFormatDescription()->mediaSubType(), platform::FourCC("img "));
    EXPECT_EQ(reader->displaySize(), QSizeF(1920, 1080));
    EXPECT_EQ(reader->decodedFrameSize(), QSizeF(1920, 1080));
    EXPECT_EQ(reader->numberOfAudioTracks(), 0);

    EXPECT_TRUE(reader->setFrameDuration(platform::MediaTime(1001, 30000)));
    EXPECT_NEAR(reader->framerate(), 29.97, 0.001);
    EXPECT_EQ(reader->frameRateAsCMTime(), platform::MediaTime(30000, 1001));
    EXPECT_TRUE(reader->setDuration(platform::MediaTime(30, 1)));
    EXPECT_EQ(reader->duration(), platform::MediaTime(30, 1));
}

TEST(KVRLiveAssetReader, DeliversOneTransparentBlackFrameThenNothing)
{
    auto reader = KVRLiveAssetReader::create();
    // An empty handler is accepted, so a caller that doesn't need the notice can leave it out.
    reader->loadInfoWithMetadata(false, {});
    // The frame does not follow the desired size.
    EXPECT_TRUE(reader->setDesiredDimensions(720, 576));
    EXPECT_EQ(reader->desiredDimensions(), QSize(720, 576));

    EXPECT_FALSE(reader->finishedReading());
    const auto frame = reader->nextSampleBufferForTrackIndex(nullptr);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(reader->finishedReading());
    const auto &picture = frame->imageBuffer();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelFormat(), platform::kPixelFormat32ARGB);
    EXPECT_EQ(picture->width(), 1920);
    EXPECT_EQ(picture->height(), 1080);
    EXPECT_NE(picture->surfaceID(), 0u); // another process can map it
    // All four bytes of a pixel have to be 0, alpha included. The loop covers the 1920 * 4 = 7680
    // bytes of pixels in a row and leaves out any padding up to bytesPerRow.
    for (int row = 0; row < picture->height(); ++row) {
        const uint8_t *bytes = picture->baseAddress() + std::size_t(row) * picture->bytesPerRow();
        for (int x = 0; x < picture->width() * 4; ++x)
            ASSERT_EQ(bytes[x], 0) << "row " << row << " byte " << x;
    }
    ASSERT_TRUE(frame->formatDescription());
    EXPECT_EQ(frame->formatDescription()->mediaSubType(), platform::kPixelFormat32ARGB);
    EXPECT_EQ(frame->presentationTime(), platform::MediaTime(0, 25));
    EXPECT_EQ(frame->decodeTime(), platform::MediaTime(0, 25));
    EXPECT_TRUE(frame->duration().isIdenticalTo(platform::MediaTime(1, 25)));

    EXPECT_EQ(reader->nextSampleBufferForTrackIndex(nullptr), nullptr);
}

TEST(KVRLiveAssetReader, FrameTimeFollowsTheStartPosition)
{
    // v = whole ticks of the start position on the frame duration's scale;
    // the time is v + (v mod the frame's value).
    struct Case {
        platform::MediaTime frameDuration;
        double start;
        int64_t expectedValue;
    } cases[] = {
        {platform::MediaTime(1, 25), 2.0, 50},        // 50 + 0
        {platform::MediaTime(1001, 30000), 1.0, 30000 + 30000 % 1001},
        {platform::MediaTime(1001, 30000), 0.5, 15000 + 15000 % 1001},
    };
    for (const Case &c : cases) {
        auto reader = KVRLiveAssetReader::create();
        reader->setFrameDuration(c.frameDuration);
        reader->setStartPosition(c.start);
        // No load comes first in this test: the frame duration and start position are enough for
        // the reader to make and time its frame.
        const auto frame = reader->nextSampleBufferForTrackIndex(nullptr);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->presentationTime().isIdenticalTo(platform::MediaTime(c.expectedValue, c.frameDuration.timescale())))
            << qPrintable(frame->presentationTime().toString());
        EXPECT_TRUE(frame->duration().isIdenticalTo(c.frameDuration));
    }
}
