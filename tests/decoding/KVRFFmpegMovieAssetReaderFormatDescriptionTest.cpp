/*
 * Checks how the movie reader describes its streams: codec code, size, field order, profile, setup
 * bytes and audio layout. The first four tests open fixture movies and compare the resulting
 * descriptions with tables of expected values. The remaining tests call the reader's static header
 * parsers directly on byte arrays made in the test, which reaches header variants and truncated
 * input without needing a movie for each. Those arrays are sized exactly, since the limits of what
 * may be read are part of what is checked.
 */
#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"
#include "KVRIOLib/audio/KVRAudioDecoder.h"
#include "TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

using decodingtest::loadedMovieReader;
using platform::AudioStreamBasicDescription;
using platform::FormatDescription;
using platform::FourCC;
using vantelo::test::fixturePath;

namespace {

constexpr uint32_t kSigned = platform::kAudioFormatFlagIsSignedInteger;
constexpr uint32_t kBigEndian = platform::kAudioFormatFlagIsBigEndian;
constexpr uint32_t kPacked = platform::kAudioFormatFlagIsPacked;
constexpr uint32_t kFloat = platform::kAudioFormatFlagIsFloat;
constexpr uint32_t kAlignedHigh = platform::kAudioFormatFlagIsAlignedHigh;

// A missing extension comes back as an empty string here, so callers that need it absent must look
// in extensions() instead.
QString fieldDetailOf(const FormatDescription &description)
{
    return description.extension(FormatDescription::kExtensionFieldDetail).toString();
}

} // namespace

TEST(KVRFFmpegMovieAssetReaderFormatDescriptions, VideoCodesFieldOrdersAndProfiles)
{
    const struct {
        const char *file;
        FourCC code;
        // The size in the format description can differ from the size the decoder delivers: the
        // IMX file is described with 608 lines but decodes to 576. The two are therefore separate
        // columns.
        QSize dimensions;
        QSizeF decodedSize;
        // -1 leaves the field order unchecked for that file.
        int32_t fieldOrder;
        FourCC profile; // 0: none
        bool iFrameOnly;
    } cases[] = {
        {"prores_1080p25.mov", "apcn", {1920, 1080}, {1920, 1080}, -1, 0, true},
        {"h264_720p50.ts", "avc1", {1280, 720}, {1280, 720}, -1, 0, false},
        // XDCAM-style MPEG-2 4:2:2: the tag is the profile; 720p is progressive.
        {"xdcam422_720p50.mov", "mp2v", {1280, 720}, {1280, 720}, KVRFieldOrderProgressive, "xd5a", false},
        {"xdcam422_1080i25.mov", "mp2v", {1920, 1080}, {1920, 1080}, KVRFieldOrderTopFirst, "xd5c", false},
        // IMX D-10 in MXF: the profile from the first sequence header (720 x 608, 50 Mb/s).
        {"imx50_pal.mxf", "mp2v", {720, 608}, {720, 576}, KVRFieldOrderTopFirst, "mx5p", false},
        {"mpeg2_422_1080i5994.mxf", "mp2v", {1920, 1080}, {1920, 1080}, KVRFieldOrderTopFirst, 0, false},
        {"mpeg2_pal.vob", "mp2v", {720, 576}, {720, 576}, KVRFieldOrderProgressive, 0, false},
        // DV by the first frame's size and header.
        {"dv_pal.dv", "dvcp", {720, 576}, {720, 576}, KVRFieldOrderBottomFirst, 0, true},
        {"dv_pal.avi", "dvcp", {720, 576}, {720, 576}, KVRFieldOrderBottomFirst, 0, true},
        {"dvcpro_pal.dv", "dvpp", {720, 576}, {720, 576}, KVRFieldOrderBottomFirst, 0, true},
        {"dv_ntsc.dv", "dvc ", {720, 480}, {720, 480}, KVRFieldOrderBottomFirst, 0, true},
        {"dvcpro50_pal.dv", "dv5p", {720, 576}, {720, 576}, KVRFieldOrderBottomFirst, 0, true},
        // DNxHD: by compression ID in QuickTime (1242 interlaced, 1253
        // progressive); MXF tells the field order itself.
        {"dnxhd_1080i25.mov", "AVdn", {1920, 1080}, {1920, 1080}, KVRFieldOrderTopFirst, 0, true},
        {"dnxhd_1080p25.mov", "AVdn", {1920, 1080}, {1920, 1080}, KVRFieldOrderProgressive, 0, true},
        {"dnxhd_1080i25.mxf", "AVdn", {1920, 1080}, {1920, 1080}, KVRFieldOrderTopFirst, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const auto reader = loadedMovieReader(fixturePath(QString::fromLatin1(c.file)));
        // ASSERT stops the whole test at the first file that does not load, because the
        // description is dereferenced below.
        ASSERT_TRUE(reader->isValid()) << reader->validationError();
        const auto video = reader->videoFormatDescription();
        ASSERT_TRUE(video);
        EXPECT_EQ(video->mediaType(), FormatDescription::kMediaTypeVideo);
        EXPECT_EQ(video->mediaSubType(), c.code) << qPrintable(video->mediaSubType().toString());
        EXPECT_EQ(video->dimensions(), c.dimensions);
        EXPECT_EQ(reader->decodedFrameSize(), c.decodedSize);
        EXPECT_EQ(reader->isIFrameOnlyCodec(), c.iFrameOnly);
        // Rows with -1 skip this block, so for them neither the field order nor the field
        // extensions are compared.
        if (c.fieldOrder >= 0) {
            EXPECT_EQ(reader->fieldOrder(), c.fieldOrder);
            // Relies on the numbering of the constants: both interlaced orders must stay greater
            // than the progressive one.
            EXPECT_EQ(reader->isInterlaced(), c.fieldOrder > KVRFieldOrderProgressive);
            const int fieldCount = video->extension(FormatDescription::kExtensionFieldCount).toInt();
            switch (c.fieldOrder) {
            case KVRFieldOrderProgressive:
                EXPECT_EQ(fieldCount, 1);
                // Progressive video must lack the detail altogether; an empty value under the key
                // would fail here.
                EXPECT_FALSE(video->extensions().contains(FormatDescription::kExtensionFieldDetail));
                break;
            case KVRFieldOrderTopFirst:
                EXPECT_EQ(fieldCount, 2);
                EXPECT_EQ(fieldDetailOf(*video), FormatDescription::kFieldDetailTemporalTopFirst);
                break;
            case KVRFieldOrderBottomFirst:
                EXPECT_EQ(fieldCount, 2);
                EXPECT_EQ(fieldDetailOf(*video), FormatDescription::kFieldDetailTemporalBottomFirst);
                break;
            }
        }
        // The profile is stored as the number of its four-character code. Rows without one need
        // the extension to be absent, not zero, hence the test for an invalid variant. The MPEG-2
        // VOB is such a row: its subtype is the same as the XDCAM files', but it carries no
        // profile.
        const QVariant profile = video->extension(FormatDescription::kExtensionConformsToMPEG2VideoProfile);
        if (c.profile != FourCC())
            EXPECT_EQ(profile.toUInt(), c.profile.value()) << qPrintable(FourCC(profile.toUInt()).toString());
        else
            EXPECT_FALSE(profile.isValid());
        // None of these files yields setup atoms, not even the H.264 transport stream. The next
        // test covers files that do.
        EXPECT_FALSE(video->extensions().contains(FormatDescription::kExtensionSampleDescriptionExtensionAtoms));
    }
}

TEST(KVRFFmpegMovieAssetReaderFormatDescriptions, SetupBytesBecomeTheSampleDescriptionAtom)
{
    // H.264 in an MPEG-4 file: its avcC record.
    const auto h264 = loadedMovieReader(fixturePath(QStringLiteral("h264_720p50.mp4")));
    ASSERT_TRUE(h264->isValid());
    auto video = h264->videoFormatDescription();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->mediaSubType(), FourCC("avc1"));
    QVariantMap atoms = video->extension(FormatDescription::kExtensionSampleDescriptionExtensionAtoms).toMap();
    // Exactly one atom, so H.264 must not also receive an entry under another codec's name.
    ASSERT_EQ(atoms.size(), 1);
    const QByteArray avcC = atoms.value(QStringLiteral("avcC")).toByteArray();
    // The context belongs to the reader, so h264 has to stay alive while its setup bytes are
    // compared.
    const AVCodecContext *context = h264->codecContext();
    // Makes sure there is a record to compare: with no setup bytes, two empty arrays would be
    // equal and the at() calls below would be out of range.
    ASSERT_GT(context->extradata_size, 6);
    EXPECT_EQ(avcC, QByteArray(reinterpret_cast<const char *>(context->extradata), context->extradata_size));
    EXPECT_EQ(uint8_t(avcC.at(0)), 1); // configuration version
    // The cast keeps the low eight bits of the profile, because FFmpeg adds flags above them:
    // constrained baseline is 578 there, which is 66 in the record's single byte.
    EXPECT_EQ(uint8_t(avcC.at(1)), uint8_t(context->profile));

    // MPEG-4 part 2: its decoder configuration as "esds".
    const auto mpeg4 = loadedMovieReader(fixturePath(QStringLiteral("pcm_layouts.mov")));
    ASSERT_TRUE(mpeg4->isValid());
    video = mpeg4->videoFormatDescription();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->mediaSubType(), FourCC("mp4v"));
    atoms = video->extension(FormatDescription::kExtensionSampleDescriptionExtensionAtoms).toMap();
    // Only the presence of the bytes is checked, not their content as for H.264.
    EXPECT_FALSE(atoms.value(QStringLiteral("esds")).toByteArray().isEmpty());
}

TEST(KVRFFmpegMovieAssetReaderFormatDescriptions, PCMLayouts)
{
    // One movie holds a track for each layout, and the rows below stand in track order.
    const auto reader = loadedMovieReader(fixturePath(QStringLiteral("pcm_layouts.mov")));
    ASSERT_TRUE(reader->isValid());
    // Format, flags, bytes per frame (= per packet), bits per channel; mono 48 kHz.
    const struct {
        const char *name;
        FourCC format;
        uint32_t flags;
        // Holds for the packet as well, since uncompressed audio has one frame per packet. For one
        // channel it is the bits divided by 8: 24 bits give 3 bytes, 64 bits give 8.
        uint32_t bytesPerFrame;
        uint32_t bits;
    } tracks[] = {
        {"s16le", "lpcm", kSigned | kPacked, 2, 16},
        {"s16be", "lpcm", kSigned | kBigEndian | kPacked, 2, 16},
        {"s24le", "lpcm", kSigned | kPacked, 3, 24},
        {"s32be", "lpcm", kSigned | kBigEndian | kPacked, 4, 32},
        {"f32le", "lpcm", kFloat | kPacked, 4, 32},
        {"f64be", "lpcm", kFloat | kBigEndian | kPacked, 8, 64},
        {"alaw", "alaw", 0, 1, 8},
        {"ulaw", "ulaw", 0, 1, 8},
    };
    // Must match the number of rows, as the loop uses the track index to pick the row.
    ASSERT_EQ(reader->numberOfAudioTracks(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(tracks[i].name);
        const auto audio = reader->audioFormatDescriptionForTrackIndex(i);
        ASSERT_TRUE(audio);
        const AudioStreamBasicDescription *asbd = audio->audioStreamBasicDescription();
        ASSERT_NE(asbd, nullptr);
        EXPECT_EQ(asbd->sampleRate, 48000);
        EXPECT_EQ(asbd->channelsPerFrame, 1u);
        EXPECT_EQ(FourCC(asbd->formatID), tracks[i].format);
        EXPECT_EQ(asbd->formatFlags, tracks[i].flags);
        EXPECT_EQ(asbd->bytesPerFrame, tracks[i].bytesPerFrame);
        EXPECT_EQ(asbd->bytesPerPacket, tracks[i].bytesPerFrame);
        EXPECT_EQ(asbd->framesPerPacket, 1u);
        EXPECT_EQ(asbd->bitsPerChannel, tracks[i].bits);
        // The basic description says everything about these formats, so there must be no cookie,
        // in contrast to AAC in the next test.
        EXPECT_TRUE(audio->magicCookie().isEmpty());
    }
}

TEST(KVRFFmpegMovieAssetReaderFormatDescriptions, CompressedAndOtherContainersAudio)
{
    // AAC keeps the codec's configuration for the decoder.
    const auto mp4 = loadedMovieReader(fixturePath(QStringLiteral("h264_720p50.mp4")));
    ASSERT_TRUE(mp4->isValid());
    // audio and asbd are reused by the loop further down, which fetches asbd anew each time audio
    // changes.
    auto audio = mp4->audioFormatDescriptionForTrackIndex(0);
    ASSERT_TRUE(audio);
    const AudioStreamBasicDescription *asbd = audio->audioStreamBasicDescription();
    EXPECT_EQ(FourCC(asbd->formatID), FourCC("aac "));
    EXPECT_EQ(asbd->framesPerPacket, 1024u);
    // Zero because compressed packets vary in size. The frames per packet are fixed, so durations
    // can still be counted.
    EXPECT_EQ(asbd->bytesPerPacket, 0u);
    EXPECT_EQ(asbd->channelsPerFrame, 2u);
    EXPECT_EQ(asbd->sampleRate, 48000);
    // AAC LC, 48 kHz, two channels, with the SBR signalling extension: the
    // five-byte configuration as the file holds it, which the decoder opens with.
    EXPECT_EQ(audio->magicCookie(), QByteArray::fromHex("119056e500"));
    // Goes one step beyond comparing bytes: a decoder made from this description has to accept the
    // cookie, where 0 means success.
    auto decoder = KVRAudioDecoder::create(*asbd);
    ASSERT_TRUE(decoder.hasValue());
    EXPECT_EQ((*decoder)->setMagicCookie(audio->magicCookie()), 0);

    const struct {
        const char *file;
        FourCC format;
        uint32_t flags;
        uint32_t channels;
        // For the uncompressed rows this is channels times bits divided by 8: 2 * 16 / 8 = 4 and 2
        // * 24 / 8 = 6. The compressed row has 0 for both bytes and bits.
        uint32_t bytesPerFrame;
        uint32_t bits;
        uint32_t framesPerPacket;
    } cases[] = {
        {"h264_720p50.ts", ".mp2", 0, 2, 0, 0, 1152},
        // DVD LPCM: its layout from the first packet's header.
        {"mpeg2_pal.vob", "lpcm", kSigned | kBigEndian | kPacked, 2, 4, 16, 1},
        {"mpeg2_422_1080i5994.mxf", "lpcm", kSigned | kPacked, 2, 6, 24, 1},
        {"dv_pal.dv", "lpcm", kSigned | kPacked, 2, 4, 16, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const auto reader = loadedMovieReader(fixturePath(QString::fromLatin1(c.file)));
        ASSERT_TRUE(reader->isValid());
        // At least one, because these files may hold more tracks; only the first is compared.
        ASSERT_GE(reader->numberOfAudioTracks(), 1);
        audio = reader->audioFormatDescriptionForTrackIndex(0);
        ASSERT_TRUE(audio);
        asbd = audio->audioStreamBasicDescription();
        EXPECT_EQ(FourCC(asbd->formatID), c.format);
        EXPECT_EQ(asbd->formatFlags, c.flags);
        EXPECT_EQ(asbd->channelsPerFrame, c.channels);
        EXPECT_EQ(asbd->bytesPerFrame, c.bytesPerFrame);
        EXPECT_EQ(asbd->bitsPerChannel, c.bits);
        EXPECT_EQ(asbd->framesPerPacket, c.framesPerPacket);
        EXPECT_EQ(asbd->sampleRate, 48000);
    }
}

TEST(KVRFFmpegMovieAssetReaderFormatDescriptions, DVFrameHeaders)
{
    // Exactly the frame's bytes, so that a read past them is caught.
    auto frame = [](std::size_t size, uint8_t byte3, uint8_t byte4, uint8_t byte451) {
        std::vector<uint8_t> bytes(size, 0);
        // Frames too short for byte 451 stay all zero, so the helper itself never writes outside
        // its vector.
        if (size > 451) {
            bytes[3] = byte3;
            bytes[4] = byte4;
            bytes[451] = byte451;
        }
        return bytes;
    };
    // The size alone does not decide the code. 240000 bytes mean dv5n at 480 lines but dvhp at
    // 720, and at 144000 bytes three header bytes matter: dvpp needs 0x80, 0x01 and 0x00 together,
    // and the rows that change one of them fall back to dvcp. Sizes that match no format give 0.
    const struct {
        std::size_t size;
        uint8_t byte3, byte4, byte451;
        int height;
        FourCC code;
        bool bottomFirst;
    } cases[] = {
        {120000, 0, 0, 0, 480, "dvc ", true},
        {144000, 0x80, 0x00, 0x00, 576, "dvcp", true}, // 50 Hz, no DVCPRO marker
        {144000, 0x80, 0x01, 0x00, 576, "dvpp", true}, // with the DVCPRO marker
        {144000, 0x80, 0x01, 0x01, 576, "dvcp", true}, // source pack bits set
        {144000, 0x00, 0x01, 0x00, 576, "dvcp", true}, // not 50 Hz
        {240000, 0, 0, 0, 480, "dv5n", true},
        {240000, 0, 0, 0, 720, "dvhp", false},
        {288000, 0, 0, 0, 576, "dv5p", true},
        {288000, 0, 0, 0, 720, "dvhq", false},
        {480000, 0, 0, 0, 1080, "dvh6", false},
        {576000, 0, 0, 0, 1080, "dvh5", false},
        {144001, 0x80, 0, 0, 576, 0, false},
        {100, 0, 0, 0, 576, 0, false},
        {0, 0, 0, 0, 576, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> bytes = frame(c.size, c.byte3, c.byte4, c.byte451);
        // Starts as true, so a row expecting false shows that the call wrote the value. The rows
        // without a code expect false too, which means it is written even when nothing is
        // recognised.
        bool bottomFirst = true;
        EXPECT_EQ(KVRFFmpegMovieAssetReader::dvCodecTypeForFrame(bytes.data(), bytes.size(), c.height, &bottomFirst),
                  c.code);
        EXPECT_EQ(bottomFirst, c.bottomFirst);
    }
}

TEST(KVRFFmpegMovieAssetReaderFormatDescriptions, DNxHDCompressionIDs)
{
    auto header = [](uint32_t compressionID, std::size_t size) {
        std::vector<uint8_t> bytes(size, 0);
        // The ID is stored big-endian in bytes 40 to 43, so 44 bytes is the least that holds it.
        // 1242 is 0x4DA and becomes 00 00 04 DA.
        if (size >= 44) {
            bytes[40] = uint8_t(compressionID >> 24);
            bytes[41] = uint8_t(compressionID >> 16);
            bytes[42] = uint8_t(compressionID >> 8);
            bytes[43] = uint8_t(compressionID);
        }
        return bytes;
    };
    // These IDs mean interlaced video. The frame is exactly 44 bytes, which proves that the
    // smallest size holding the ID is enough.
    for (uint32_t id : {1241u, 1242u, 1243u, 1244u, 1260u}) {
        const auto bytes = header(id, 44);
        EXPECT_EQ(KVRFFmpegMovieAssetReader::dnxhdFieldOrderForFrame(bytes.data(), bytes.size()), KVRFieldOrderTopFirst)
            << id;
    }
    // 0 is among them: an ID that is not one of the interlaced ones counts as progressive, while
    // unknown is kept for frames that cannot be read.
    for (uint32_t id : {1237u, 1253u, 1258u, 0u}) {
        const auto bytes = header(id, 640);
        EXPECT_EQ(KVRFFmpegMovieAssetReader::dnxhdFieldOrderForFrame(bytes.data(), bytes.size()),
                  KVRFieldOrderProgressive)
            << id;
    }
    // Too short to hold the ID: nothing is read and nothing decided.
    const auto shortFrame = header(0, 43);
    // With 43 bytes the last byte of the ID is missing.
    EXPECT_EQ(KVRFFmpegMovieAssetReader::dnxhdFieldOrderForFrame(shortFrame.data(), shortFrame.size()),
              KVRFieldOrderUnknown);
    EXPECT_EQ(KVRFFmpegMovieAssetReader::dnxhdFieldOrderForFrame(nullptr, 0), KVRFieldOrderUnknown);
}

TEST(KVRFFmpegMovieAssetReaderFormatDescriptions, DVDLPCMHeaders)
{
    // One byte carries the layout. Its top two bits choose 16, 20, 24 or 28 bits, the next two the
    // rate, and the low three hold the channels less one. 0x47 is 01 00 0 111: 20 bits, 48000 Hz,
    // 8 channels.
    const struct {
        uint8_t byte1;
        double rate;
        uint32_t channels;
        uint32_t bits;
        uint32_t flags;
        // Samples of 20 and 28 bits are counted in whole bytes, 3 and 4, and flagged as aligned
        // high: 8 * 3 = 24 and 6 * 4 = 24. The packed sizes of 16 and 24 bits fill their bytes
        // completely.
        uint32_t bytesPerFrame;
    } cases[] = {
        {0x47, 48000, 8, 20, kSigned | kBigEndian | kAlignedHigh, 24},
        {0x81, 48000, 2, 24, kSigned | kBigEndian | kPacked, 6},
        {0x01, 48000, 2, 16, kSigned | kBigEndian | kPacked, 4},
        {0x10, 96000, 1, 16, kSigned | kBigEndian | kPacked, 2},
        {0x20, 44100, 1, 16, kSigned | kBigEndian | kPacked, 2},
        {0xF5, 32000, 6, 28, kSigned | kBigEndian | kAlignedHigh, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.byte1));
        // Two bytes are enough for the call to succeed, so no sound data has to follow.
        const std::vector<uint8_t> packet{0x00, c.byte1};
        AudioStreamBasicDescription asbd;
        ASSERT_TRUE(KVRFFmpegMovieAssetReader::dvdLPCMDescriptionForPacket(packet.data(), packet.size(), &asbd));
        EXPECT_EQ(asbd.sampleRate, c.rate);
        EXPECT_EQ(asbd.channelsPerFrame, c.channels);
        EXPECT_EQ(asbd.bitsPerChannel, c.bits);
        EXPECT_EQ(asbd.formatFlags, c.flags);
        EXPECT_EQ(asbd.bytesPerFrame, c.bytesPerFrame);
        EXPECT_EQ(asbd.bytesPerPacket, c.bytesPerFrame);
        EXPECT_EQ(FourCC(asbd.formatID), FourCC("lpcm"));
    }
    const std::vector<uint8_t> oneByte{0x47};
    // A refused packet must leave the caller's description as it was, which the default rate of 0
    // shows.
    AudioStreamBasicDescription untouched;
    EXPECT_FALSE(KVRFFmpegMovieAssetReader::dvdLPCMDescriptionForPacket(oneByte.data(), oneByte.size(), &untouched));
    EXPECT_EQ(untouched.sampleRate, 0);
}

TEST(KVRFFmpegMovieAssetReaderFormatDescriptions, CaptionAncillaryPacketsAreReadOnlyWithinTheirBytes)
{
    // 18 bytes is the shortest packet that reaches byte 17, the last one looked at.
    std::vector<uint8_t> packet(18, 0);
    packet[5] = 4;
    packet[16] = 0x61;
    packet[17] = 1;
    EXPECT_TRUE(KVRFFmpegMovieAssetReader::isCEA708AncillaryPacket(packet.data(), packet.size()));
    // Changing this one byte turns the answer round, so bytes 5 and 16 alone do not identify a
    // caption packet.
    packet[17] = 2;
    EXPECT_FALSE(KVRFFmpegMovieAssetReader::isCEA708AncillaryPacket(packet.data(), packet.size()));
    // Six bytes are enough for byte 5 but not for bytes 16 and 17.
    for (std::size_t size : {6u, 16u, 17u}) {
        // Each vector ends exactly at its size, so reading byte 16 or 17 of the shorter ones would
        // leave the allocation. The smallest size, 6, still has room for byte 5.
        std::vector<uint8_t> cut(size, 0);
        cut[5] = 4;
        EXPECT_FALSE(KVRFFmpegMovieAssetReader::isCEA708AncillaryPacket(cut.data(), cut.size())) << size;
    }
}
