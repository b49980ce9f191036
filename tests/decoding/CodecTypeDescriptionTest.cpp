/*
 * Checks how four-character codec codes turn into the names shown to a user. Tables of code and
 * expected text run through the video and the audio lookup, and codes without a name must come
 * back as their own four characters. The plain conversion from number to text is then pinned byte
 * by byte, and the two predicates that pick out still-image and sound-file codes are checked
 * against each other. The tests share no state, and the functions under test take the number that
 * FourCC::value() gives, not the FourCC itself.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/CodecTypeDescription.h"
#include "platform/FourCC.h"

using platform::FourCC;

namespace {

// One row of an expectation table: the code to look up and the text that must come back.
struct Case {
    // All four characters count, so short codes are padded with a space, as in "rle " or "bmp ".
    FourCC code;
    // Read with QString::fromUtf8, so a character beyond ASCII has to be spelled as its UTF-8
    // bytes.
    const char *name; // UTF-8
};

} // namespace

// Pins the video names one by one, then the fallback for codes that have none. A name changed in
// the lookup has to be changed here too.
TEST(CodecTypeDescription, VideoNamesByCode)
{
    // Every row of the table, the texts as the system shows them.
    const Case cases[] = {
        {"2vuy", "YUV 8 bits"},
        {"AVdn", "DNxHD"},
        {"SVQ1", "Sorenson Video"},
        {"SVQ3", "Sorenson Video3"},
        {"ai12", "AVC-Intra 100M 1080p"},
        {"ai13", "AVC-Intra 100M 1080p"},
        {"ai15", "AVC-Intra 100M 1080i"},
        {"ai16", "AVC-Intra 100M 1080i"},
        {"ai1p", "AVC-Intra 100M 720p"},
        {"ai1q", "AVC-Intra 100M 720p"},
        {"ai52", "AVC-Intra 50M 1080p"},
        {"ai53", "AVC-Intra 50M 1080p"},
        {"ai55", "AVC-Intra 50M 1080i"},
        {"ai56", "AVC-Intra 50M 1080i"},
        {"ai5p", "AVC-Intra 50M 720p"},
        {"ai5q", "AVC-Intra 50M 720p"},
        {"apch", "Apple ProRes 422 (HQ)"},
        {"apcn", "Apple ProRes 422"},
        {"apco", "Apple ProRes 422 (Proxy)"},
        {"apcs", "Apple ProRes 422 (LT)"},
        {"ap4h", "Apple ProRes 4444"},
        {"avc1", "H.264"},
        {"h263", "H.263"},
        {"bmp ", "Bitmap Image"},
        {"gif ", "GIF Image"},
        {"png ", "PNG Image"},
        {"tiff", "TIFF"},
        {"img ", "Image"},
        {"jpeg", "Photo - JPEG"},
        {"dmb1", "Motion JPEG OpenDML"},
        {"cvid", "Cinepak"},
        {"rle ", "Animation"},
        {"mp1v", "MPEG-1 Video"},
        {"mp2v", "MPEG-2 Video"},
        {"mp4v", "MPEG-4 Video"},
        {"dvc ", "DV/DVCPRO NTSC"},
        {"dvcp", "DV - PAL"},
        {"dvpp", "DVCPRO - PAL"},
        {"dv5n", "DVCPRO50 - NTSC"},
        {"dv5p", "DVCPRO50 - PAL"},
        {"dvh2", "DVCPRO HD (1080p25)"},
        {"dvh3", "DVCPRO HD (1080p30)"},
        {"dvh5", "DVCPRO HD (1080i50)"},
        {"dvh6", "DVCPRO HD (1080i60)"},
        {"dvhp", "DVCPRO HD (720p60)"},
        {"dvhq", "DVCPRO HD (720p50)"},
        {"hdv1", "HDV 720p30"},
        {"hdv2", "HDV 1080i60"},
        {"hdv3", "HVD 1080i50"},
        {"hdv4", "HDV 720p24"},
        {"hdv5", "HDV 720p25"},
        {"hdv6", "HDV 1080p24"},
        {"hdv7", "HDV 1080p25"},
        {"hdv8", "HDV 1080p30"},
        {"hdv9", "HDV 720p60"},
        {"hdva", "HDV 720p50"},
        {"mx3n", "MPEG IMX 525/60 (30 Mb/s)"},
        {"mx3p", "MPEG IMX 625/50 (30 Mb/s)"},
        {"mx4n", "MPEG IMX 525/60 (40 Mb/s)"},
        {"mx4p", "MPEG IMX 625/50 (40 Mb/s)"},
        {"mx5n", "MPEG IMX 525/60 (50 Mb/s)"},
        {"mx5p", "MPEG IMX 625/50 (50 Mb/s)"},
        {"xd51", "XDCAM HD422 720p30 (50Mb/s CBR)"},
        {"xd54", "XDCAM HD422 720p24 (50Mb/s CBR)"},
        {"xd55", "XDCAM HD422 720p25 (50Mb/s CBR)"},
        {"xd59", "XDCAM HD422 720p60 (50Mb/s CBR)"},
        {"xd5a", "XDCAM HD422 720p50 (50Mb/s CBR)"},
        {"xd5b", "XDCAM HD422 1080i60 (50Mb/s CBR)"},
        {"xd5c", "XDCAM HD422 1080i50 (50Mb/s CBR)"},
        {"xd5d", "XDCAM HD422 1080p24 (50Mb/s CBR)"},
        {"xd5e", "XDCAM HD422 1080p25 (50Mb/s CBR)"},
        {"xd5f", "XDCAM HD422 1080p30 (50Mb/s CBR)"},
        {"xdv1", "XDCAM EX 720p30 (35Mb/s VBR)"},
        {"xdv2", "XDCAM HD 1080i60 (35Mb/s VBR)"},
        {"xdv3", "XDCAM HD 1080i50 (35Mb/s VBR)"},
        {"xdv4", "XDCAM EX 720p24 (35Mb/s VBR)"},
        {"xdv5", "XDCAM EX 720p25 (35Mb/s VBR)"},
        {"xdv6", "XDCAM HD 1080p24 (35Mb/s VBR)"},
        {"xdv7", "XDCAM HD 1080p25 (35Mb/s VBR)"},
        {"xdv8", "XDCAM HD 1080p30 (35Mb/s VBR)"},
        {"xdv9", "XDCAM EX 720p60 (35Mb/s VBR)"},
        {"xdva", "XDCAM EX 720p50 (35Mb/s VBR)"},
        {"xdvb", "XDCAM EX 1080i60 (35Mb/s VBR)"},
        {"xdvc", "XDCAM EX 1080i50 (35Mb/s VBR)"},
        {"xdvd", "XDCAM EX 1080p24 (35Mb/s VBR)"},
        {"xdve", "XDCAM EX 1080p25 (35Mb/s VBR)"},
        {"xdvf", "XDCAM EX 1080p30 (35Mb/s VBR)"},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists every wrong
    // row, each with its code.
    for (const Case &c : cases) {
        EXPECT_EQ(CodecTypeDescription::videoCodecTypeDescriptionWith(c.code.value()), QString::fromUtf8(c.name))
            << c.code.toString().toStdString();
    }
    // Codes outside the table show as their four characters, audio codes too.
    EXPECT_EQ(CodecTypeDescription::videoCodecTypeDescriptionWith(FourCC("abcd").value()), QStringLiteral("abcd"));
    // One letter past the last "xdv" row, "xdvf": a lookup that matched on the first three
    // characters would fail here.
    EXPECT_EQ(CodecTypeDescription::videoCodecTypeDescriptionWith(FourCC("xdvg").value()), QStringLiteral("xdvg"));
    // The audio lookup calls this code "PCM"; the video lookup must not borrow that name.
    EXPECT_EQ(CodecTypeDescription::videoCodecTypeDescriptionWith(FourCC("lpcm").value()), QStringLiteral("lpcm"));
}

TEST(CodecTypeDescription, AudioNamesByCode)
{
    // The last two rows expect the code itself: ".mp1" has no audio name although ".mp2" and
    // ".mp3" do, and "avc1" is named "H.264" by the video lookup alone. In the "ulaw" text the
    // escape \xB5 ends at the L because L is no hex digit; a letter from a to f there would be
    // read as part of the escape.
    const Case cases[] = {
        {".mp2", "MP2"},         {".mp3", "MP3"}, {"aac ", "AAC"},        {"alac", "Apple Lossless"},
        {"alaw", "aLaw"},        {"lpcm", "PCM"}, {"ulaw", "\xC2\xB5Law"}, // the micro sign, U+00B5
        {".mp1", ".mp1"},        {"avc1", "avc1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CodecTypeDescription::audioCodecTypeDescriptionWith(c.code.value()), QString::fromUtf8(c.name))
            << c.code.toString().toStdString();
    }
    // Looks at the one character apart from the table: UTF-8 bytes wrongly read as Latin-1 would
    // put U+00C2 first, and the Greek letter mu, which looks the same, is U+03BC.
    EXPECT_EQ(CodecTypeDescription::audioCodecTypeDescriptionWith(FourCC("ulaw").value()).at(0), QChar(0xB5));
}

TEST(CodecTypeDescription, FourCharactersMostSignificantByteFirst)
{
    // Written as a number so that the byte order is checked without relying on FourCC: 0x32 is
    // '2', 0x76 'v', 0x75 'u', 0x79 'y'. The code comes back although the video lookup has a name
    // for it, as this function uses no names.
    EXPECT_EQ(CodecTypeDescription::codecTypeDescriptionWith(0x32767579u), QStringLiteral("2vuy"));
    // The trailing space is part of the code and must not be trimmed.
    EXPECT_EQ(CodecTypeDescription::codecTypeDescriptionWith(FourCC("rle ").value()), QStringLiteral("rle "));
    // Every byte stands as one character, printable or not.
    const QString odd = CodecTypeDescription::codecTypeDescriptionWith(0x00410aFFu);
    // The leading zero byte must not end the text, as it would in a C string. ASSERT stops here on
    // a wrong length, since at() below needs all four positions.
    ASSERT_EQ(odd.size(), 4);
    EXPECT_EQ(odd.at(0).unicode(), 0x00);
    EXPECT_EQ(odd.at(1), QLatin1Char('A'));
    EXPECT_EQ(odd.at(2).unicode(), 0x0a);
    // Byte 0xff maps straight to U+00FF, as in Latin-1; decoded as UTF-8 it would be an invalid
    // sequence.
    EXPECT_EQ(odd.at(3).unicode(), 0xff);
}

TEST(CodecTypeDescription, StillImageAndSoundFileCodes)
{
    // Both predicates are asked about each code, so a code that slipped into both lists would show
    // up.
    for (FourCC code : {FourCC("bmp "), FourCC("gif "), FourCC("img "), FourCC("jpeg"), FourCC("png "), FourCC("tiff")}) {
        EXPECT_TRUE(CodecTypeDescription::isImageFormatDescription(code.value())) << code.toString().toStdString();
        EXPECT_FALSE(CodecTypeDescription::isSoundFileFormatDescription(code.value()));
    }
    // The same seven codes that have a name of their own in the audio table above.
    for (FourCC code : {FourCC(".mp2"), FourCC(".mp3"), FourCC("aac "), FourCC("alac"), FourCC("alaw"), FourCC("lpcm"),
                        FourCC("ulaw")}) {
        EXPECT_TRUE(CodecTypeDescription::isSoundFileFormatDescription(code.value())) << code.toString().toStdString();
        EXPECT_FALSE(CodecTypeDescription::isImageFormatDescription(code.value()));
    }
    // Close but not in the lists: the motion-JPEG variant, '.mp1', a movie codec.
    for (FourCC code : {FourCC("dmb1"), FourCC(".mp1"), FourCC("avc1"), FourCC("png.")}) {
        // "png." differs from "png " in its last character only, so the comparison has to cover
        // all four.
        EXPECT_FALSE(CodecTypeDescription::isImageFormatDescription(code.value())) << code.toString().toStdString();
        EXPECT_FALSE(CodecTypeDescription::isSoundFileFormatDescription(code.value()));
    }
}
