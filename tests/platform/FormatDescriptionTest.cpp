/*
 * Checks four-character codes, the audio stream record and the format descriptions built on both:
 * byte order, field layout, equality and the refusal of unusable input. The create functions
 * return something that tests false on refusal and is dereferenced to reach the description. Audio
 * cases start from one valid PCM record and change a single field, so a different outcome points
 * at that field.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"

using namespace platform;

namespace {

// A consistent packed record: 2 channels of 16 bits make 4 bytes per frame, and with one frame per
// packet a packet is 4 bytes as well.
AudioStreamBasicDescription stereo48k16()
{
    AudioStreamBasicDescription d;
    d.sampleRate = 48000.0;
    d.formatID = kAudioFormatLinearPCM;
    d.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    d.bytesPerPacket = 4;
    d.framesPerPacket = 1;
    d.bytesPerFrame = 4;
    d.channelsPerFrame = 2;
    d.bitsPerChannel = 16;
    return d;
}

} // namespace

TEST(FourCC, TextFormsAndByteOrder)
{
    // The first character lands in the highest byte: '2' is 0x32, 'v' 0x76, 'u' 0x75 and 'y' 0x79,
    // giving 0x32767579 whatever the machine's byte order.
    EXPECT_EQ(FourCC("2vuy").value(), 0x32767579u);
    EXPECT_EQ(FourCC("pgip").value(), 0x70676970u);
    // The trailing space is part of the code and must not be trimmed.
    EXPECT_EQ(FourCC("aac ").toString(), QStringLiteral("aac "));
    EXPECT_EQ(kPixelFormat32ARGB.toString(), QStringLiteral("32")); // not printable: the number
    EXPECT_EQ(FourCC::fromString(QStringLiteral("v210")), FourCC("v210"));
    EXPECT_EQ(FourCC::fromString(QStringLiteral("v21")).value(), 0u);
    // The literal is split because "\x010" would be read as one escape, leaving three characters.
    // Split, it has four, so the zero result comes from the control character and not from the
    // length.
    EXPECT_EQ(FourCC::fromString(QStringLiteral("v2\x01" "0")).value(), 0u);
}

TEST(AudioStreamBasicDescription, EqualityIgnoresReservedWordAndNeverMatchesNaN)
{
    AudioStreamBasicDescription a = stereo48k16();
    AudioStreamBasicDescription b = a;
    b.reserved = 7;
    EXPECT_TRUE(a == b);

    // Each of the eight fields counts.
    for (int field = 0; field < 8; ++field) {
        // A fresh copy on each pass keeps the difference to one field. The flags case relies on
        // the base record having the big-endian bit clear; otherwise setting it would change
        // nothing.
        AudioStreamBasicDescription c = a;
        switch (field) {
        case 0: c.sampleRate = 44100.0; break;
        case 1: c.formatID = kAudioFormatMPEG4AAC; break;
        case 2: c.formatFlags |= kAudioFormatFlagIsBigEndian; break;
        case 3: c.bytesPerPacket = 8; break;
        case 4: c.framesPerPacket = 2; break;
        case 5: c.bytesPerFrame = 8; break;
        case 6: c.channelsPerFrame = 4; break;
        case 7: c.bitsPerChannel = 24; break;
        }
        EXPECT_FALSE(a == c) << "field " << field;
    }

    AudioStreamBasicDescription n = a;
    n.sampleRate = std::nan("");
    // NaN is unequal to itself, so a record holding it doesn't even equal itself. A shortcut
    // comparing addresses or raw bytes would break this.
    EXPECT_FALSE(n == n);
    // The field order is the stored one: sample rate first, reserved last.
    static_assert(offsetof(AudioStreamBasicDescription, sampleRate) == 0);
    // An 8-byte rate and seven 4-byte fields put the reserved word at 8 + 28 = 36, and its own 4
    // bytes bring the size to 40 with no padding.
    static_assert(offsetof(AudioStreamBasicDescription, reserved) == 36);
    static_assert(sizeof(AudioStreamBasicDescription) == 40);
}

TEST(FormatDescription, KindsCarryWhatTheirMediaNeeds)
{
    // The profile code goes in as a plain uint32_t so that it can be read back from the variant
    // with toUInt().
    const QVariantMap extensions{
        {FormatDescription::kExtensionFieldCount, 2},
        {FormatDescription::kExtensionFieldDetail, FormatDescription::kFieldDetailTemporalTopFirst},
        {FormatDescription::kExtensionConformsToMPEG2VideoProfile, uint32_t(FourCC("mx5p"))},
    };
    const auto video = FormatDescription::createVideo(FourCC("mp2v"), 720, 608, extensions);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->mediaType(), FormatDescription::kMediaTypeVideo);
    EXPECT_EQ(video->mediaSubType(), FourCC("mp2v"));
    EXPECT_EQ(video->dimensions(), QSize(720, 608));
    EXPECT_EQ(video->extension(FormatDescription::kExtensionConformsToMPEG2VideoProfile).toUInt(),
              uint32_t(FourCC("mx5p")));
    // Only audio carries a stream record; for video the accessor gives null, so callers must check
    // before dereferencing.
    EXPECT_EQ(video->audioStreamBasicDescription(), nullptr);

    const auto audio = FormatDescription::createAudio(stereo48k16());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->mediaType(), FormatDescription::kMediaTypeAudio);
    // The subtype of an audio description comes from the record's formatID.
    EXPECT_EQ(audio->mediaSubType(), kAudioFormatLinearPCM);
    ASSERT_NE(audio->audioStreamBasicDescription(), nullptr);
    EXPECT_EQ(audio->audioStreamBasicDescription()->channelsPerFrame, 2u);

    const auto captions = FormatDescription::createClosedCaption(FourCC("c708"));
    ASSERT_TRUE(captions);
    EXPECT_EQ(captions->mediaType(), FormatDescription::kMediaTypeClosedCaption);

    // Each frame lasts 1001/30000 s, about 29.97 frames a second, while the time code counts 30 to
    // the second. The drop-frame flag tells that frame numbers are skipped to make up the
    // difference.
    const auto timeCode =
        FormatDescription::createTimeCode(FourCC("tmcd"), MediaTime(1001, 30000), 30, FormatDescription::kTimeCodeFlagDropFrame);
    ASSERT_TRUE(timeCode);
    EXPECT_EQ(timeCode->timeCodeFrameDuration(), MediaTime(1001, 30000));
    EXPECT_EQ(timeCode->timeCodeFrameQuanta(), 30u);
    EXPECT_EQ(timeCode->timeCodeFlags(), FormatDescription::kTimeCodeFlagDropFrame);

    auto picture = PixelBuffer::create({kPixelFormat32BGRA, 64, 36});
    ASSERT_TRUE(picture);
    const auto forPicture = FormatDescription::createForImageBuffer(*picture);
    ASSERT_TRUE(forPicture);
    EXPECT_EQ(forPicture->mediaSubType(), kPixelFormat32BGRA);
    EXPECT_EQ(forPicture->dimensions(), QSize(64, 36));
}

TEST(FormatDescription, RefusesUnusableDescriptions)
{
    AudioStreamBasicDescription noRate = stereo48k16();
    noRate.sampleRate = 0;
    AudioStreamBasicDescription nanRate = stereo48k16();
    // NaN needs its own case: it fails every ordered comparison, so a check such as "rate <= 0"
    // alone would let it through.
    nanRate.sampleRate = std::nan("");
    AudioStreamBasicDescription noChannels = stereo48k16();
    noChannels.channelsPerFrame = 0;
    for (const auto &d : {noRate, nanRate, noChannels})
        EXPECT_FALSE(FormatDescription::createAudio(d));
    EXPECT_FALSE(FormatDescription::createVideo(FourCC("avc1"), -1, 1080));
    // Zero is also what FourCC::fromString() gives for text it can't use, so a failed parse is
    // refused here too.
    EXPECT_FALSE(FormatDescription::createVideo(FourCC(0u), 1920, 1080));
}

TEST(FormatDescription, EqualityComparesEveryField)
{
    const auto a = FormatDescription::createVideo(FourCC("avc1"), 1920, 1080,
                                                  {{FormatDescription::kExtensionFieldCount, 1}});
    // The two descriptions are built separately, so equality must compare contents, not addresses.
    // The checks below change one thing each: an extension value, the height, then the subtype.
    EXPECT_TRUE(*a == *FormatDescription::createVideo(FourCC("avc1"), 1920, 1080,
                                                     {{FormatDescription::kExtensionFieldCount, 1}}));
    EXPECT_FALSE(*a == *FormatDescription::createVideo(FourCC("avc1"), 1920, 1080,
                                                      {{FormatDescription::kExtensionFieldCount, 2}}));
    EXPECT_FALSE(*a == *FormatDescription::createVideo(FourCC("avc1"), 1920, 1088,
                                                      {{FormatDescription::kExtensionFieldCount, 1}}));
    EXPECT_FALSE(*a == *FormatDescription::createVideo(FourCC("ai52"), 1920, 1080,
                                                      {{FormatDescription::kExtensionFieldCount, 1}}));

    AudioStreamBasicDescription reservedDiffers = stereo48k16();
    reservedDiffers.reserved = 1;
    // The reserved word stays ignored when the records are compared as part of a description.
    EXPECT_TRUE(*FormatDescription::createAudio(stereo48k16()) == *FormatDescription::createAudio(reservedDiffers));
    AudioStreamBasicDescription mono = stereo48k16();
    mono.channelsPerFrame = 1;
    EXPECT_FALSE(*FormatDescription::createAudio(stereo48k16()) == *FormatDescription::createAudio(mono));
    // The records are the same; the extra bytes given with one of them are enough to make the
    // descriptions differ.
    EXPECT_FALSE(*FormatDescription::createAudio(stereo48k16(), QByteArray("cookie"))
                 == *FormatDescription::createAudio(stereo48k16()));
    // Caption formats of the two standards differ.
    EXPECT_FALSE(*FormatDescription::createClosedCaption(FourCC("c708"))
                 == *FormatDescription::createClosedCaption(FourCC("c608")));
}
