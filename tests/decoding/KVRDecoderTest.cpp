/*
 * Checks which decoder class, if any, is chosen for a clip. The choice is tested at three levels:
 * from bare values (codec code, asset type, kind of reader), from a reader object, and as the
 * decoder instance finally handed out. Hand-made readers supply combinations without opening a
 * file, while fixture files show that the values a real movie reader finds lead to the same kinds.
 * The expected kinds must agree across the levels, so a changed rule usually means changing rows
 * in more than one test.
 */
#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRDNxHDDecoder.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "KVRIOLib/decoding/KVRFFmpegDecoder.h"
#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"
#include "KVRIOLib/decoding/KVRPixelFormatDecoder.h"
#include "KVRIOLib/decoding/KVRVideoToolboxDecoder.h"
#include "TestSupport.h"
#include "platform/FormatDescription.h"

#include <QUrl>

using platform::FourCC;
using vantelo::test::fixturePath;

namespace {

// A reader other than the movie reader, with whatever video it is given.
class OtherReader : public KVRAssetReader
{
public:
    // Sets the inherited fields directly, so nothing is opened or loaded and the path need not
    // exist. The 720 by 576 size is the same for every code; the tests vary only the code and the
    // asset type.
    static std::shared_ptr<OtherReader> create(FourCC code, int32_t assetType)
    {
        // The constructor is private, which std::make_shared could not reach, hence the plain new.
        auto reader = std::shared_ptr<OtherReader>(new OtherReader(QUrl::fromLocalFile(QStringLiteral("/nonexistent/clip"))));
        reader->m_assetType = assetType;
        // A zero code means a reader without video: its format description stays unset rather than
        // describing a codec numbered 0.
        if (code.value() != 0)
            reader->m_videoFormatDescription = platform::FormatDescription::createVideo(code, 720, 576);
        return reader;
    }

private:
    explicit OtherReader(const QUrl &url) : KVRAssetReader(url) {}
};

// One row of the table below: three inputs and the kind they must give. ffmpegReader is true when
// the clip is read by the movie reader.
struct KindCase {
    FourCC code;
    int32_t assetType;
    bool ffmpegReader;
    KVRDecoderKind expected;
};

} // namespace

TEST(KVRDecoder, ChoosesByCodecCodeAssetTypeAndReader)
{
    using K = KVRDecoderKind;
    // Rows that share a code differ in one other input to show what decides. "jpeg" is PixelFormat
    // as an image but VideoToolbox in QuickTime; "avc1" is VideoToolbox in QuickTime, FFmpeg in
    // MXF or MPEG, and None in MPEG once the movie reader is taken away. "AVdn" gives DNxHD with
    // either reader.
    const KindCase cases[] = {
        {FourCC(32u), KVRAssetTypeImage, false, K::PixelFormat},
        {FourCC("2vuy"), KVRAssetTypeQuickTime, true, K::PixelFormat},
        {FourCC("bmp "), KVRAssetTypeImage, false, K::PixelFormat},
        {FourCC("gif "), KVRAssetTypeImage, false, K::PixelFormat},
        {FourCC("img "), KVRAssetTypeImage, false, K::PixelFormat},
        {FourCC("png "), KVRAssetTypeImage, false, K::PixelFormat},
        {FourCC("tiff"), KVRAssetTypeImage, false, K::PixelFormat},
        {FourCC("jpeg"), KVRAssetTypeImage, false, K::PixelFormat},
        {FourCC("jpeg"), KVRAssetTypeQuickTime, true, K::VideoToolbox},
        {FourCC("apcn"), KVRAssetTypeQuickTime, true, K::VideoToolbox},
        {FourCC("ap4x"), KVRAssetTypeMXF, true, K::VideoToolbox},
        {FourCC("avc1"), KVRAssetTypeQuickTime, true, K::VideoToolbox},
        {FourCC("avc1"), KVRAssetTypeMXF, true, K::FFmpeg},
        {FourCC("avc1"), KVRAssetTypeMPEG, true, K::FFmpeg},
        {FourCC("avc1"), KVRAssetTypeMPEG, false, K::None},
        {FourCC("rle "), KVRAssetTypeQuickTime, true, K::VideoToolbox},
        {FourCC("mp2v"), KVRAssetTypeMXF, true, K::VideoToolbox},
        {FourCC("dvc "), KVRAssetTypeDV, true, K::VideoToolbox},
        {FourCC("dmb1"), KVRAssetTypeQuickTime, true, K::VideoToolbox},
        {FourCC("ai12"), KVRAssetTypeMXF, true, K::FFmpeg},
        {FourCC("ai12"), KVRAssetTypeMXF, false, K::None},
        {FourCC("ai5q"), KVRAssetTypeQuickTime, true, K::FFmpeg},
        {FourCC("dvh6"), KVRAssetTypeQuickTime, true, K::FFmpeg},
        {FourCC("AVdn"), KVRAssetTypeMXF, true, K::DNxHD},
        {FourCC("AVdn"), KVRAssetTypeQuickTime, false, K::DNxHD},
        {FourCC("v210"), KVRAssetTypeQuickTime, true, K::None},
        // Case and the trailing blank matter.
        {FourCC("AVDN"), KVRAssetTypeMXF, true, K::None},
        {FourCC("dvc_"), KVRAssetTypeDV, true, K::None},
        {FourCC(0u), KVRAssetTypeQuickTime, true, K::None},
    };
    for (const auto &c : cases) {
        // Names the row in a failure message; since the check is an EXPECT, the remaining rows
        // still run.
        SCOPED_TRACE(c.code.toString().toStdString() + " asset type " + std::to_string(c.assetType)
                     + (c.ffmpegReader ? " movie reader" : " other reader"));
        EXPECT_EQ(KVRDecoder::decoderKindForMediaSubType(c.code, c.assetType, c.ffmpegReader), c.expected);
    }
}

TEST(KVRDecoder, ReaderWithoutVideoOrNotTheMovieReader)
{
    EXPECT_EQ(KVRDecoder::decoderKindForAsset(*OtherReader::create(FourCC(0u), KVRAssetTypeSound)), KVRDecoderKind::None);
    // Codec-context decoders need the movie reader.
    EXPECT_EQ(KVRDecoder::decoderKindForAsset(*OtherReader::create(FourCC("ai12"), KVRAssetTypeMXF)), KVRDecoderKind::None);
    // With the movie reader the same code and asset type give FFmpeg, as the table above shows, so
    // the reader alone turns this into None.
    EXPECT_EQ(KVRDecoder::decoderKindForAsset(*OtherReader::create(FourCC("avc1"), KVRAssetTypeMPEG)), KVRDecoderKind::None);
    // The others decode from the description alone.
    EXPECT_EQ(KVRDecoder::decoderKindForAsset(*OtherReader::create(FourCC("AVdn"), KVRAssetTypeMXF)), KVRDecoderKind::DNxHD);
    EXPECT_EQ(KVRDecoder::decoderKindForAsset(*OtherReader::create(FourCC("jpeg"), KVRAssetTypeImage)),
              KVRDecoderKind::PixelFormat);
}

// Here the code and asset type come from the loaded file. The two H.264 clips differ by container:
// the .mov goes to VideoToolbox, the .ts to FFmpeg.
TEST(KVRDecoder, ChoosesForOpenedFiles)
{
    struct FileCase {
        const char *file;
        KVRDecoderKind expected;
    };
    const FileCase cases[] = {
        {"prores_1080p25.mov", KVRDecoderKind::VideoToolbox},
        {"h264_2997_dftc.mov", KVRDecoderKind::VideoToolbox},
        {"h264_720p50.ts", KVRDecoderKind::FFmpeg},
        {"mpeg2_422_1080i5994.mxf", KVRDecoderKind::VideoToolbox},
        {"dv_pal.dv", KVRDecoderKind::VideoToolbox},
        {"dnxhd_1080i25.mxf", KVRDecoderKind::DNxHD},
        {"dnxhd_1080p25.mov", KVRDecoderKind::DNxHD},
        {"v210_pal.mov", KVRDecoderKind::None},
        {"aac_only.mov", KVRDecoderKind::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const auto reader = decodingtest::loadedMovieReader(fixturePath(QString::fromLatin1(c.file)));
        // The reader is dereferenced next, so a fixture that fails to load ends the whole test,
        // later files included.
        ASSERT_TRUE(reader);
        EXPECT_EQ(KVRDecoder::decoderKindForAsset(*reader), c.expected);
    }
}

TEST(KVRDecoder, CopiesADecoderOfTheChosenKind)
{
    // On opened files: the codec-context decoder for the transport stream,
    // none for a format without a decoder or a file without video.
    const auto ts = decodingtest::loadedMovieReader(fixturePath(QStringLiteral("h264_720p50.ts")));
    ASSERT_TRUE(ts);
    const auto fromTs = KVRDecoder::copyDecoderForAsset(*ts);
    ASSERT_TRUE(fromTs);
    // The cast yields null for any other decoder class, so this checks the concrete type and not
    // just that something came back.
    EXPECT_NE(dynamic_cast<KVRFFmpegDecoder *>(fromTs.get()), nullptr);
    EXPECT_EQ(fromTs->framesNeededForPlayback(), 5);
    EXPECT_TRUE(fromTs->respondsToReverseFieldOrder());
    // Being able to reverse the field order does not switch it on: a new decoder starts with it
    // off.
    EXPECT_FALSE(fromTs->reverseFieldOrder());

    for (const char *file : {"v210_pal.mov", "aac_only.mov"}) {
        SCOPED_TRACE(file);
        const auto reader = decodingtest::loadedMovieReader(fixturePath(QString::fromLatin1(file)));
        ASSERT_TRUE(reader);
        EXPECT_EQ(KVRDecoder::copyDecoderForAsset(*reader), nullptr);
    }

    for (const char *file : {"prores_1080p25.mov", "imx50_pal.mxf"}) {
        SCOPED_TRACE(file);
        const auto reader = decodingtest::loadedMovieReader(fixturePath(QString::fromLatin1(file)));
        ASSERT_TRUE(reader);
        const auto decoder = KVRDecoder::copyDecoderForAsset(*reader);
        // No null check is needed first: casting a null pointer gives null, which fails this line
        // without a crash.
        EXPECT_NE(dynamic_cast<KVRVideoToolboxDecoder *>(decoder.get()), nullptr);
    }
    const auto dnxhd = decodingtest::loadedMovieReader(fixturePath(QStringLiteral("dnxhd_1080i25.mxf")));
    ASSERT_TRUE(dnxhd);
    // The returned decoder is a temporary that lives until the end of this statement, long enough
    // for the raw pointer to be compared.
    EXPECT_NE(dynamic_cast<KVRDNxHDDecoder *>(KVRDecoder::copyDecoderForAsset(*dnxhd).get()), nullptr);

    // From the description alone.
    const auto still = KVRDecoder::copyDecoderForAsset(*OtherReader::create(FourCC("png "), KVRAssetTypeImage));
    // The test's own hold on the reader ended with the previous statement; the decoder is queried
    // from here on without it.
    ASSERT_TRUE(still);
    EXPECT_NE(dynamic_cast<KVRPixelFormatDecoder *>(still.get()), nullptr);
    // A still needs a single frame before playback, against 5 for the transport stream above.
    EXPECT_EQ(still->framesNeededForPlayback(), 1);
    EXPECT_FALSE(still->respondsToReverseFieldOrder());

    // The codec-context rows need the movie reader; no video, no decoder.
    EXPECT_EQ(KVRDecoder::copyDecoderForAsset(*OtherReader::create(FourCC("ai12"), KVRAssetTypeMXF)), nullptr);
    EXPECT_EQ(KVRDecoder::copyDecoderForAsset(*OtherReader::create(FourCC(0u), KVRAssetTypeSound)), nullptr);
    // Unlike the sound-only case, this reader does have a video description; None comes from the
    // codec code.
    EXPECT_EQ(KVRDecoder::copyDecoderForAsset(*OtherReader::create(FourCC("v210"), KVRAssetTypeQuickTime)), nullptr);
}
