// The video mixer's set-up: formats it accepts and their texts, the audio
// cadence, black buffers, the error helper, and what an output's format and
// flags make of the mixer's display-mode copy and graphic context.

#include "MixerTestSupport.h"

#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"
#include "platform/FourCC.h"

#include <gtest/gtest.h>

using namespace mixertest;

// The two lookups are independent: a code can have a readable text and still be refused, as RGBB
// shows. A code without a text of its own is described by its decimal value as a signed int, so
// v210 gives a number and 0 gives "0".
TEST(KVRVideoMixerSetup, BufferFormatsAcceptedAndDescribed)
{
    struct Case
    {
        uint32_t code;
        bool accepted;
        QString text;
    };
    const Case cases[] = {
        {platform::FourCC("2vuy"), true, QStringLiteral("2vuy 8 bits")},
        {platform::FourCC("BGRA"), true, QStringLiteral("BGRA")},
        {platform::FourCC("RGBA"), true, QStringLiteral("RGBA")},
        {platform::FourCC("RGBB"), false, QStringLiteral("Format not specified")},
        {platform::FourCC("v210"), false, QString::number(int(platform::FourCC("v210")))},
        {0, false, QStringLiteral("0")},
    };
    for (const Case &c : cases) {
        // EXPECT failures do not leave the loop, so the trace names the case that each failure
        // belongs to.
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(KVRVideoMixer::isBufferFormatAccepted(c.code), c.accepted);
        EXPECT_EQ(KVRVideoMixer::descriptionForBufferFormat(c.code), c.text);
    }
}

TEST(KVRVideoMixerSetup, SamplesPerFrameFollowTheExactCadence)
{
    const auto ntsc = std::make_shared<KVRDisplayMode>(QStringLiteral("29.97"), 1001, 30000, 720, 486,
                                                       KVRFieldDominanceLowerFieldFirst);
    const auto film = std::make_shared<KVRDisplayMode>(QStringLiteral("23.976"), 1001, 24000, 1920, 1080,
                                                       KVRFieldDominanceProgressive);
    const auto pal25 = pal();
    // A 29.97 frame lasts 48000 * 1001 / 30000 = 1601.6 samples, so whole counts must alternate.
    // Frame n gets floor((n + 1) * 1601.6) - floor(n * 1601.6): frame 1 gets 3203 - 1601 = 1602
    // and frame 2 gets 4804 - 3203 = 1601. Five frames in a row add up to exactly 8008, which is
    // why the pattern repeats after five entries.
    const std::vector<uint32_t> ntscCounts = {1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602, 1602, 1601};
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(KVRVideoMixer::audioSamplesPerFrameForDisplayMode(*ntsc, n), ntscCounts[std::size_t(n - 1)]);
        // 25 fps and 23.976 fps divide evenly, 48000 / 25 = 1920 and 48000 * 1001 / 24000 = 2002,
        // so their count must not vary with n.
        EXPECT_EQ(KVRVideoMixer::audioSamplesPerFrameForDisplayMode(*pal25, n), 1920u);
        EXPECT_EQ(KVRVideoMixer::audioSamplesPerFrameForDisplayMode(*film, n), 2002u);
    }
    // Ten hours in, the offset is still exact (no drift from floating point).
    const int64_t frames = 30000LL * 3600 * 10 / 1001;
    // The expected value multiplies in 64 bits before its single division, so only the final
    // result is truncated: 1078921 frames * 1601.6 gives 1727999873. Rounding the samples per
    // frame first would put the offset off by hundreds of thousands of samples.
    EXPECT_EQ(KVRVideoMixer::audioSampleOffsetForDisplayMode(*ntsc, frames), uint64_t(frames * 48000 * 1001 / 30000));
    EXPECT_EQ(KVRVideoMixer::audioSampleOffsetForDisplayMode(*pal25, 25), 48000u);
}

TEST(KVRVideoMixerSetup, ErrorFromClassCarriesTheTextOrNothing)
{
    const platform::Error error = KVRTorvexaEngineLib::errorFromClass(QStringLiteral("KVRVideoMixer"),
                                                                      QStringLiteral("No selected output"));
    // An error with code 0 still tests true, so callers must test the object itself and not its
    // code.
    ASSERT_TRUE(error);
    EXPECT_EQ(error.domain(), QStringLiteral("KVRVideoMixer"));
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.information().value(QString(platform::Error::kDescriptionKey)).toString(),
              QStringLiteral("No selected output"));
    // Both the class name and the text are needed; with either one null, the result tests false,
    // which means no error.
    EXPECT_FALSE(KVRTorvexaEngineLib::errorFromClass(QString(), QStringLiteral("text")));
    EXPECT_FALSE(KVRTorvexaEngineLib::errorFromClass(QStringLiteral("KVRVideoMixer"), QString()));
}

TEST(KVRVideoMixerSetup, EmptyPixelBuffersAreBlackOfTheirFormat)
{
    struct Case
    {
        const char *format;
        // The expected bytes repeat every four: two pixels of 2vuy, as chroma 0x80 and luma 0x10,
        // or one pixel of BGRA or RGBA. Black in the RGB formats has zero alpha too, so it is
        // fully transparent.
        std::array<uint8_t, 4> word;
    };
    const Case cases[] = {{"2vuy", {0x80, 0x10, 0x80, 0x10}}, {"BGRA", {0, 0, 0, 0}}, {"RGBA", {0, 0, 0, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const auto buffer = KVRVideoMixer::emptyPixelBufferWithSize(
            QSizeF(720, 576), platform::FourCC::fromString(QString::fromLatin1(c.format)));
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(buffer->hasSurface());
        EXPECT_EQ(buffer->width(), 720);
        EXPECT_EQ(buffer->height(), 576);
        buffer->lockBaseAddress(platform::PixelBuffer::LockReadOnly);
        const uint8_t *base = buffer->baseAddress();
        // First, middle and last row, which catches a fill that stops early or steps by the wrong
        // stride.
        for (int row : {0, 287, 575}) {
            const uint8_t *bytes = base + buffer->bytesPerRow() * std::size_t(row);
            // Rows are located by bytesPerRow, but only the picture's own bytes are compared,
            // because a row may end in padding whose content is not checked here.
            const std::size_t pictureBytes = platform::PixelBuffer::minimumBytesPerRow(buffer->pixelFormat(), 720);
            for (std::size_t i = 0; i < pictureBytes; ++i)
                ASSERT_EQ(bytes[i], c.word[i % 4]) << "row " << row << " byte " << i;
        }
        buffer->unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
    }
    // An empty size gives a null pointer, so callers have to check the result before use.
    EXPECT_EQ(KVRVideoMixer::emptyPixelBufferWithSize(QSizeF(0, 0), platform::FourCC("2vuy")), nullptr);
}

TEST(KVRVideoMixerSetup, NewMixerState)
{
    const auto mixer = KVRVideoMixer::create();
    ASSERT_TRUE(mixer->openGLContext()->isValid());
    EXPECT_EQ(mixer->graphicContext().name(), QStringLiteral("VideoMixer Graphic Context"));
    EXPECT_FALSE(mixer->graphicContext().isScreenPreview());
    EXPECT_TRUE(mixer->graphicContext().flipHorizontal());
    // A new mixer reports RGBB, a code that isBufferFormatAccepted refuses.
    EXPECT_EQ(mixer->bufferFormat(), uint32_t(platform::FourCC("RGBB")));
    EXPECT_EQ(mixer->defaultResizeMode(), 3);
    EXPECT_FALSE(mixer->isRunning());
    EXPECT_EQ(mixer->cgCompostionRenderer(), nullptr);
    EXPECT_EQ(mixer->mainQueuePlayer(), nullptr);
}

TEST(KVRVideoMixerSetup, OutputFormatGivesDisplayWidthAndZoom)
{
    struct Case
    {
        int width;
        int height;
        bool force169;
        int displayWidth;
    };
    // Forcing 16:9 widens 720x576 to 576 * 16 / 9 = 1024. For 486 lines the width is 854, not the
    // 864 that the same sum would give, so a formula based on height alone fails here. 1920x1080
    // is already 16:9 and stays as it is.
    const Case cases[] = {
        {720, 576, true, 1024}, {720, 486, true, 854}, {720, 576, false, 720}, {1920, 1080, true, 1920},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 force %3").arg(c.width).arg(c.height).arg(c.force169).toStdString());
        const auto mode = std::make_shared<KVRDisplayMode>(QStringLiteral("Format"), 1, 25, c.width, c.height,
                                                           KVRFieldDominanceUpperFieldFirst);
        const auto output = std::make_shared<TestOutput>(mode, platform::FourCC("2vuy"));
        // Set before the output is selected, because the mixer takes its display width from the
        // output during setSelectedOutput.
        output->m_force169 = c.force169;
        const auto mixer = KVRVideoMixer::create();
        mixer->setSelectedOutput(output);
        ASSERT_NE(mixer->displayMode(), nullptr);
        EXPECT_NE(mixer->displayMode().get(), mode.get()); // the mixer's own copy
        EXPECT_EQ(mixer->displayMode()->width(), c.width);
        EXPECT_EQ(mixer->displayMode()->displayWidth(), c.displayWidth);
        EXPECT_EQ(mixer->graphicContext().viewSize(), QSizeF(c.displayWidth, c.height));
        EXPECT_EQ(mixer->graphicContext().outputSize(), QSizeF(c.width, c.height));
        // The widening is carried by the horizontal zoom alone, for example 1024 / 720 = 1.422,
        // while the general zoom stays at 1.
        EXPECT_FLOAT_EQ(mixer->graphicContext().horizontalZoomValue(), float(c.displayWidth) / float(c.width));
        EXPECT_FLOAT_EQ(mixer->graphicContext().zoomValue(), 1.0f);
        EXPECT_FALSE(mixer->graphicContext().isTransparent());
    }
}

TEST(KVRVideoMixerSetup, FieldOrderAndKeyingShapeTheFrameBuffer)
{
    struct Case
    {
        int32_t dominance;
        const char *format;
        bool interlaced;
        int upper;
        int lower;
        int attachments;
    };
    // Interlaced output has three attachments whatever its pixel format; progressive output has
    // two for 2vuy and one for BGRA. Unknown dominance counts as interlaced with the
    // lower-field-first indices. Progressive modes report those same indices, so they say nothing
    // about interlacing or the attachment count.
    const Case cases[] = {
        {KVRFieldDominanceUpperFieldFirst, "2vuy", true, 1, 2, 3},
        {KVRFieldDominanceLowerFieldFirst, "2vuy", true, 2, 1, 3},
        {KVRFieldDominanceUnknown, "BGRA", true, 2, 1, 3},
        {KVRFieldDominanceProgressive, "2vuy", false, 2, 1, 2},
        {KVRFieldDominanceProgressive, "BGRA", false, 2, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.dominance).arg(QLatin1String(c.format)).toStdString());
        const auto output = std::make_shared<TestOutput>(pal(c.dominance),
                                                         platform::FourCC::fromString(QLatin1String(c.format)));
        // Internal keying makes the graphic context transparent even for 2vuy, which has no alpha
        // channel.
        output->m_keyingMode = KVRKeyingModeInternal;
        // Declared before the mixer, which is handed its address, so that it is destroyed after
        // the local mixer pointer.
        RecordingMainQueueDelegate clips;
        const auto mixer = KVRVideoMixer::create();
        mixer->setMainQueueDelegate(&clips);
        mixer->setSelectedOutput(output);
        EXPECT_TRUE(mixer->graphicContext().isTransparent());
        EXPECT_EQ(mixer->interlaced(), c.interlaced);
        EXPECT_EQ(mixer->upperFieldTextureIndex(), c.upper);
        EXPECT_EQ(mixer->lowerFieldTextureIndex(), c.lower);
        // startMixer returns an error object, so false means success. The attachments are read
        // while the mixer runs, before stopMixer.
        ASSERT_FALSE(mixer->startMixer());
        EXPECT_EQ(mixer->colorAttachmentCount(), c.attachments);
        EXPECT_EQ(mixer->attachmentNames().size(), c.attachments);
        // The final rendering comes first in every case, ahead of field indices 1 and 2.
        EXPECT_EQ(mixer->attachmentNames().first(), QStringLiteral("Output Final Rendering"));
        EXPECT_FALSE(mixer->stopMixer());
    }
}
