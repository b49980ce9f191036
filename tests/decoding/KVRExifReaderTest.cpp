/*
 * Feeds hand-built TIFF blocks to the EXIF reader and compares the map it returns with the values
 * put in. One builder encodes both the numbers and the directories, so a block has a single byte
 * order throughout, and the first two tests run once per order. The damage test starts from the
 * same sample block and cuts it or overwrites its directory offset. The last test wraps the block
 * in a JPEG on disk and goes through the still image reader, where metadata must appear only on
 * request.
 */
#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRExifReader.h"
#include "KVRIOLib/decoding/KVRImageAssetReader.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QtEndian>

namespace {

// A TIFF block with an EXIF directory, in either byte order.
class TIFFBuilder
{
public:
    // The count is in elements of the type, not bytes, and build() writes it without comparing it
    // with the value. That lets a test declare a count its value does not back.
    struct Entry
    {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        QByteArray value; // already in the block's byte order
    };

    explicit TIFFBuilder(bool bigEndian) : m_bigEndian(bigEndian) {}

    QByteArray u16(uint16_t v) const
    {
        QByteArray b(2, '\0');
        m_bigEndian ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    }
    QByteArray u32(uint32_t v) const
    {
        QByteArray b(4, '\0');
        m_bigEndian ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    }
    // Numerator first. The eight bytes never fit in an entry, so a rational goes to the data area
    // behind the directory.
    QByteArray rational(uint32_t n, uint32_t d) const { return u32(n) + u32(d); }

    // Header, IFD0 (one entry: the EXIF directory's offset), the EXIF
    // directory, then the values that do not fit in their entries.
    QByteArray build(const std::vector<Entry> &exifEntries) const
    {
        // The explicit length of 4 is needed because both marks contain a zero byte, which would
        // otherwise end the string early.
        QByteArray block = m_bigEndian ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4);
        block += u32(8);
        // Header 8, entry count 2, one entry of 12 and the next-directory offset 4: the EXIF
        // directory starts at 26.
        const uint32_t exifOffset = 8 + 2 + 12 + 4;
        block += u16(1) + u16(0x8769) + u16(4) + u32(1) + u32(exifOffset) + u32(0);
        // Values start right behind the EXIF directory. With the ten sample entries that is 26 + 2
        // + 120 + 4 = 152, so the first rational lies at 152 and the second at 160.
        uint32_t dataOffset = exifOffset + 2 + uint32_t(exifEntries.size()) * 12 + 4;
        QByteArray data;
        block += u16(uint16_t(exifEntries.size()));
        for (const Entry &entry : exifEntries) {
            block += u16(entry.tag) + u16(entry.type) + u32(entry.count);
            // A short value sits at the start of its four-byte field, with zeros after it, in both
            // byte orders. Big-endian 400 is 01 90 00 00, so a reader must take the first two
            // bytes, not the field as one number.
            if (entry.value.size() <= 4) {
                block += entry.value + QByteArray(4 - entry.value.size(), '\0');
            } else {
                block += u32(dataOffset + uint32_t(data.size()));
                data += entry.value;
            }
        }
        block += u32(0);
        return block + data;
    }

private:
    bool m_bigEndian;
};

std::vector<TIFFBuilder::Entry> sampleEntries(const TIFFBuilder &t)
{
    // The values are encoded with t, so the block must be built by a builder of the same byte
    // order. The last entry claims a million two-byte values, which makes its four bytes an
    // offset, and that offset lies far outside the block.
    return {
        {0x829A, 5, 1, t.rational(1, 50)},                   // ExposureTime
        {0x829D, 5, 1, t.rational(28, 10)},                  // FNumber
        {0x8827, 3, 1, t.u16(400)},                          // ISOSpeedRatings
        {0x9000, 7, 4, QByteArray("0231")},                  // ExifVersion
        {0x9003, 2, 20, QByteArray("2026:12:12 10:30:00\0", 20)}, // DateTimeOriginal
        {0x9204, 10, 1, t.u32(uint32_t(-1)) + t.u32(3)},     // ExposureBiasValue
        {0xA002, 4, 1, t.u32(320)},                          // PixelXDimension
        {0xA434, 2, 9, QByteArray("Lens 50\0\0", 9)},        // LensModel
        {0x9999, 3, 1, t.u16(7)},                            // not a known tag
        {0xA003, 3, 1000000, t.u32(0xFFFFFF00)},             // count far beyond the block
    };
}

// The JPEG fixture with an APP1 segment holding the block, after its start marker.
QByteArray jpegWithExif(const QByteArray &tiff)
{
    QFile file(vantelo::test::fixturePath(QStringLiteral("still_320x240.jpg")));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray jpeg = file.readAll();
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    // The segment length is big-endian and counts its own two bytes but not the marker. The
    // 205-byte sample block gives 6 + 205 + 2 = 213, written as 00 D5.
    segment += char((payload.size() + 2) >> 8);
    segment += char((payload.size() + 2) & 0xFF);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

} // namespace

TEST(KVRExifReader, ReadsTheExifDirectoryInEitherByteOrder)
{
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        const TIFFBuilder builder(bigEndian);
        const QVariantMap exif = KVRExifReader::exifDictionaryOfTIFFData(builder.build(sampleEntries(builder)));
        EXPECT_DOUBLE_EQ(exif.value("ExposureTime").toDouble(), 0.02);
        EXPECT_DOUBLE_EQ(exif.value("FNumber").toDouble(), 2.8);
        // A list even for a single value, unlike the plain numbers around it.
        EXPECT_EQ(exif.value("ISOSpeedRatings").toList(), QVariantList{400});
        EXPECT_EQ(exif.value("ExifVersion").toList(), (QVariantList{0, 2, 3, 1}));
        EXPECT_EQ(exif.value("DateTimeOriginal").toString(), QStringLiteral("2026:12:12 10:30:00"));
        // Both halves are signed here. Read as unsigned, the numerator would be 4294967295 instead
        // of -1.
        EXPECT_DOUBLE_EQ(exif.value("ExposureBiasValue").toDouble(), -1.0 / 3.0);
        EXPECT_EQ(exif.value("PixelXDimension").toLongLong(), 320);
        EXPECT_EQ(exif.value("LensModel").toString(), QStringLiteral("Lens 50"));
        // Unknown tags and entries whose values lie outside the block are left out.
        EXPECT_FALSE(exif.contains("PixelYDimension"));
        // Ten entries went in; 0x9999 and the one with the oversized count are missing.
        EXPECT_EQ(exif.size(), 8);
    }
}

TEST(KVRExifReader, UnicodeUserCommentIsReadInTheBlocksByteOrder)
{
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        const TIFFBuilder builder(bigEndian);
        // The eight-byte character code is the same in both byte orders; only the characters after
        // it follow the block. The loop also visits the literal's terminating zero, which its
        // condition leaves out, so the value is 8 + 6 * 2 = 20 bytes.
        QByteArray comment("UNICODE\0", 8);
        for (const char16_t c : u"Hall A")
            if (c)
                comment += builder.u16(uint16_t(c));
        const QVariantMap exif = KVRExifReader::exifDictionaryOfTIFFData(
            builder.build({{0x9286, 7, uint32_t(comment.size()), comment}}));
        EXPECT_EQ(exif.value("UserComment").toString(), QStringLiteral("Hall A"));
    }
}

TEST(KVRExifReader, DamagedBlocksGiveWhatCanBeReadAndNeverReadOutside)
{
    const TIFFBuilder builder(false);
    const QByteArray good = builder.build(sampleEntries(builder));
    // Every truncation of a good block, and blocks whose directories point
    // anywhere: no entry is read outside the data (the sanitizer build checks).
    for (qsizetype length = 0; length < good.size(); ++length)
        KVRExifReader::exifDictionaryOfTIFFData(good.left(length));
    QByteArray loop = good;
    // Header 8, entry count 2, then tag, type and count 8: byte 18 is where IFD0's entry keeps the
    // directory offset. Pointed back at IFD0, the reader finds just the directory tag itself,
    // which is no EXIF value, so the result is empty.
    qToLittleEndian<uint32_t>(8, loop.data() + 8 + 2 + 8); // EXIF directory = IFD0
    EXPECT_TRUE(KVRExifReader::exifDictionaryOfTIFFData(loop).isEmpty());
    QByteArray far = good;
    // So close to the 32-bit limit that adding 16 wraps to 0; a bounds check done in 32 bits would
    // take the sum for a small offset.
    qToLittleEndian<uint32_t>(0xFFFFFFF0u, far.data() + 8 + 2 + 8);
    EXPECT_TRUE(KVRExifReader::exifDictionaryOfTIFFData(far).isEmpty());
    EXPECT_TRUE(KVRExifReader::exifDictionaryOfTIFFData(QByteArray("II*\0", 4)).isEmpty());
    EXPECT_TRUE(KVRExifReader::exifDictionaryOfTIFFData(QByteArray("not tiff at all")).isEmpty());
}

TEST(KVRExifReader, StillImageReaderGivesExifMetadataOnlyWhenAsked)
{
    const TIFFBuilder builder(true);
    const QByteArray jpeg = jpegWithExif(builder.build(sampleEntries(builder)));
    const QString path = QDir(vantelo::test::makeTempFolder(QStringLiteral("exif"))).filePath("photo.jpg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpeg);
    // Closing flushes the buffered bytes, so the readers below find the whole picture.
    file.close();

    auto withMetadata = KVRImageAssetReader::create(QUrl::fromLocalFile(path));
    ASSERT_TRUE(decodingtest::loadAndWait(*withMetadata, true));
    ASSERT_TRUE(withMetadata->isValid());
    EXPECT_EQ(withMetadata->metadata().value("LensModel").toString(), QStringLiteral("Lens 50"));
    EXPECT_DOUBLE_EQ(withMetadata->metadata().value("FNumber").toDouble(), 2.8);
    EXPECT_TRUE(withMetadata->nextSampleBufferForTrackIndex(nullptr)); // the picture still reads

    // A second reader on the same file, so nothing loaded by the first can show up here.
    auto without = KVRImageAssetReader::create(QUrl::fromLocalFile(path));
    ASSERT_TRUE(decodingtest::loadAndWait(*without, false));
    EXPECT_TRUE(without->metadata().isEmpty());

    // A picture without EXIF has none.
    auto plain = KVRImageAssetReader::create(
        QUrl::fromLocalFile(vantelo::test::fixturePath(QStringLiteral("still_1919x1080.png"))));
    ASSERT_TRUE(decodingtest::loadAndWait(*plain, true));
    EXPECT_TRUE(plain->metadata().isEmpty());
}
