/*
 * Exercises the path of media data from a packet or byte array, through BlockBuffer windows, into
 * SampleBuffer objects. The block tests follow ownership: a block and its windows keep packet
 * memory alive after the packet is freed, and can be handed back to libavcodec as a packet. The
 * sample tests check that sizes and packet descriptions stay within the data, that audio counts
 * and durations follow the format, and that a picture matches its format description.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/defs.h>
#include <libavcodec/packet.h>
}

#include <cstring>

#include "platform/BlockBuffer.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

using namespace platform;

namespace {

// A demuxed-style packet: reference-counted, padded, filled with 0..n-1.
AVPacket *makePacket(int size)
{
    AVPacket *packet = av_packet_alloc();
    if (av_new_packet(packet, size) != 0)
        return nullptr;
    // The value wraps at 256, so a byte's content tells its offset modulo 256: offset 999 holds
    // 231.
    for (int i = 0; i < size; ++i)
        packet->data[i] = uint8_t(i);
    return packet;
}

std::shared_ptr<const FormatDescription> pcmStereo()
{
    AudioStreamBasicDescription d;
    d.sampleRate = 48000;
    d.formatID = kAudioFormatLinearPCM;
    d.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    // Two channels of 16 bits make 4 bytes per frame, and PCM has one frame per packet, so the
    // packet and frame sizes are equal.
    d.bytesPerPacket = 4;
    d.framesPerPacket = 1;
    d.bytesPerFrame = 4;
    d.channelsPerFrame = 2;
    d.bitsPerChannel = 16;
    return FormatDescription::createAudio(d);
}

} // namespace

TEST(BlockBuffer, PacketBytesOutliveThePacketWithoutCopy)
{
    AVPacket *packet = makePacket(1000);
    ASSERT_TRUE(packet);
    const uint8_t *packetBytes = packet->data;
    // The block must take its reference before the packet is freed, which drops the packet's own
    // reference.
    BlockBuffer block = BlockBuffer::referencingPacket(*packet);
    av_packet_free(&packet); // the reader lets go of its packet at once

    ASSERT_FALSE(block.isNull());
    EXPECT_EQ(block.data(), packetBytes); // shared, not copied
    ASSERT_EQ(block.size(), 1000u);
    EXPECT_EQ(block.data()[999], uint8_t(999 & 0xff));

    // A window behind a 3-byte header, 3 bytes shorter (DVD LPCM payloads).
    const BlockBuffer payload = block.window(3, block.size() - 6);
    // 1000 - 6 = 994 bytes, covering offsets 3 to 996 of the packet.
    EXPECT_EQ(payload.size(), 994u);
    EXPECT_EQ(payload.data()[0], 3);
    block = BlockBuffer(); // the window alone keeps the memory
    EXPECT_EQ(payload.data()[993], uint8_t(996 & 0xff));

    // A start past the end gives a null block, a start exactly at the end gives a size of 0, and a
    // length that runs over is cut: from 990 only 4 of the 100 bytes remain.
    EXPECT_TRUE(payload.window(995).isNull());
    EXPECT_EQ(payload.window(994).size(), 0u);
    EXPECT_EQ(payload.window(990, 100).size(), 4u);
}

TEST(BlockBuffer, ReferencesIntoDecoderPacketsWithPadding)
{
    AVPacket *source = makePacket(100);
    const BlockBuffer fromPacket = BlockBuffer::referencingPacket(*source).window(10);
    av_packet_free(&source);
    AVPacket *target = av_packet_alloc();
    ASSERT_EQ(fromPacket.referenceInto(target), 0);
    EXPECT_EQ(target->data, fromPacket.data()); // shared with the demuxed packet
    EXPECT_EQ(target->size, 90);
    av_packet_free(&target);

    const BlockBuffer owned = BlockBuffer::fromByteArray(QByteArray(50, 'x'));
    target = av_packet_alloc();
    ASSERT_EQ(owned.referenceInto(target), 0);
    ASSERT_EQ(target->size, 50);
    EXPECT_NE(target->data, owned.data()); // copied once, into padded memory
    EXPECT_EQ(std::memcmp(target->data, owned.data(), 50), 0);
    // libavcodec requires zeroed padding behind packet data, since its bit readers may read past
    // the end.
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
        ASSERT_EQ(target->data[50 + i], 0);
    // Referencing again releases the earlier reference (no leak under ASan).
    ASSERT_EQ(owned.referenceInto(target), 0);
    av_packet_free(&target);

    EXPECT_NE(BlockBuffer().referenceInto(target), 0);
}

TEST(SampleBuffer, BlockSamplesMustFitTheirData)
{
    const BlockBuffer data = BlockBuffer::fromByteArray(QByteArray(100, 0));
    // The values are duration, presentation time and decode time, in that order.
    const SampleBuffer::Timing timing{MediaTime(1, 25), MediaTime(0, 25), MediaTime(0, 25)};
    QString error;
    EXPECT_TRUE(SampleBuffer::createWithBlock(data, nullptr, 1, timing, {100}, {}, &error));
    // A single size stands for every sample, so 4 x 25 fills the 100 bytes; otherwise there is one
    // size per sample, as in 60 + 40.
    EXPECT_TRUE(SampleBuffer::createWithBlock(data, nullptr, 4, timing, {25}, {}, &error));
    EXPECT_TRUE(SampleBuffer::createWithBlock(data, nullptr, 2, timing, {60, 40}, {}, &error));

    // Each refusal breaks one rule: 5 x 25 = 125 and 60 + 41 = 101 exceed 100 bytes, two sizes
    // cannot serve three samples, a packet at 90 of 20 bytes ends at 110, a start may not be
    // negative, and a null block holds no data.
    EXPECT_FALSE(SampleBuffer::createWithBlock(data, nullptr, 5, timing, {25}, {}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(SampleBuffer::createWithBlock(data, nullptr, 2, timing, {60, 41}));
    EXPECT_FALSE(SampleBuffer::createWithBlock(data, nullptr, 3, timing, {10, 10}));
    EXPECT_FALSE(SampleBuffer::createWithBlock(data, nullptr, 1, timing, {}, {{90, 0, 20}}));
    EXPECT_FALSE(SampleBuffer::createWithBlock(data, nullptr, 1, timing, {}, {{-1, 0, 20}}));
    EXPECT_FALSE(SampleBuffer::createWithBlock(BlockBuffer(), nullptr, 1, timing));

    const auto sample = SampleBuffer::createWithBlock(data, nullptr, 2, timing, {60, 40});
    EXPECT_EQ(sample->sampleSize(1), 40u);
    // Index 2 is one past the last sample and yields 0.
    EXPECT_EQ(sample->sampleSize(2), 0u);
    EXPECT_EQ(sample->totalSampleSize(), 100u);
}

TEST(SampleBuffer, AudioDurationFollowsTheFormat)
{
    // 1601 frames of 16-bit stereo: the packet count comes from the size.
    const BlockBuffer pcm = BlockBuffer::fromByteArray(QByteArray(1601 * 4, 0));
    // The count passed is 0, so it is derived: 6404 bytes / 4 per packet = 1601.
    const auto sample = SampleBuffer::createAudio(pcm, pcmStereo(), 0, MediaTime(0, 48000));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->sampleCount(), 1601);
    EXPECT_TRUE(sample->duration().isIdenticalTo(MediaTime(1601, 48000)));
    EXPECT_FALSE(sample->decodeTime().isValid());

    // Variable packets: one AAC packet of 1024 frames.
    AudioStreamBasicDescription aac;
    aac.sampleRate = 44100;
    aac.formatID = kAudioFormatMPEG4AAC;
    aac.framesPerPacket = 1024;
    aac.channelsPerFrame = 2;
    const BlockBuffer packet = BlockBuffer::fromByteArray(QByteArray(371, 1));
    const auto aacSample = SampleBuffer::createAudio(packet, FormatDescription::createAudio(aac), 1, MediaTime(0, 44100),
                                                     {{0, 0, 371}});
    ASSERT_TRUE(aacSample);
    EXPECT_EQ(aacSample->duration(), MediaTime(1024, 44100));
    EXPECT_EQ(aacSample->sampleSize(0), 371u);

    // Not an audio format: refused with a reason.
    QString error;
    EXPECT_FALSE(SampleBuffer::createAudio(pcm, FormatDescription::createClosedCaption(FourCC("c708")), 0,
                                           MediaTime(0, 1), {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(SampleBuffer, PicturesCopiesAndAttachments)
{
    auto picture = PixelBuffer::create({kPixelFormat422YpCbCr8, 1920, 1080});
    ASSERT_TRUE(picture);
    // The picture lasts 1001/30000 s and starts at 5 x 1001 = 5005. The invalid third value leaves
    // it without a decode time.
    const SampleBuffer::Timing timing{MediaTime(1001, 30000), MediaTime(5005, 30000), MediaTime::invalid()};

    // A format that does not describe the picture is refused.
    QString error;
    // The dimensions differ here and the pixel format in the next refusal; either mismatch is
    // enough.
    EXPECT_FALSE(SampleBuffer::createWithPixelBuffer(
        picture, FormatDescription::createVideo(kPixelFormat422YpCbCr8, 1280, 720), timing, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(SampleBuffer::createWithPixelBuffer(
        picture, FormatDescription::createVideo(kPixelFormat32BGRA, 1920, 1080), timing));
    EXPECT_FALSE(SampleBuffer::createWithPixelBuffer(nullptr, nullptr, timing));

    const auto frame =
        SampleBuffer::createWithPixelBuffer(picture, FormatDescription::createForImageBuffer(*picture), timing);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->imageBuffer(), picture);
    EXPECT_TRUE(frame->dataBuffer().isNull());
    // The output time is the presentation time until one is set.
    EXPECT_EQ(frame->outputPresentationTime(), MediaTime(5005, 30000));
    frame->setOutputPresentationTime(MediaTime(6006, 30000));
    EXPECT_EQ(frame->outputPresentationTime(), MediaTime(6006, 30000));
    EXPECT_EQ(frame->presentationTime(), MediaTime(5005, 30000));

    EXPECT_FALSE(frame->doNotDisplay());
    frame->setDoNotDisplay(true);
    EXPECT_TRUE(frame->doNotDisplay());
    EXPECT_TRUE(frame->attachment(SampleBuffer::kDoNotDisplayKey).toBool());

    // A duplicate shares the picture and takes new timing only.
    const auto duplicate =
        frame->copyWithTiming({MediaTime(1001, 30000), MediaTime(7007, 30000), MediaTime::invalid()});
    EXPECT_EQ(duplicate->imageBuffer(), picture);
    EXPECT_EQ(duplicate->presentationTime(), MediaTime(7007, 30000));
    // The output time of 6006 set on the original is not carried over: the copy falls back to its
    // own presentation time, while the do-not-display flag does come along.
    EXPECT_EQ(duplicate->outputPresentationTime(), MediaTime(7007, 30000));
    EXPECT_TRUE(duplicate->doNotDisplay());
    EXPECT_EQ(frame->presentationTime(), MediaTime(5005, 30000));
}
