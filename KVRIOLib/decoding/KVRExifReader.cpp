/*
 * Pulls the EXIF entries out of a TIFF, JPEG or PNG image and returns them as a map from tag name
 * to value. The container is recognised by its first bytes; JPEG segments or PNG chunks are then
 * walked until the embedded TIFF block turns up, while a TIFF file is itself that block. The block
 * is read in two passes: the first directory gives only the offset of the EXIF directory, and the
 * second pass turns that directory's entries into numbers, strings or lists. Reads inside the
 * block go through one bounds-checked reader, which must learn the byte order from the header
 * first. Damaged or missing data shows up as an absent entry or an empty map, not as an error.
 */
#include "KVRIOLib/decoding/KVRExifReader.h"

#include <QIODevice>
#include <QVariantList>

#include <cstdint>
#include <unordered_map>

namespace {

// The EXIF directory's tags and their names.
const std::unordered_map<uint16_t, const char *> &exifTagNames()
{
    // Built on the first call and shared afterwards. A tag missing here is left out of the result,
    // so supporting a new one starts with a line in this table.
    static const std::unordered_map<uint16_t, const char *> names{
        {0x829A, "ExposureTime"},          {0x829D, "FNumber"},
        {0x8822, "ExposureProgram"},       {0x8827, "ISOSpeedRatings"},
        {0x9000, "ExifVersion"},           {0x9003, "DateTimeOriginal"},
        {0x9004, "DateTimeDigitized"},     {0x9010, "OffsetTime"},
        {0x9011, "OffsetTimeOriginal"},    {0x9012, "OffsetTimeDigitized"},
        {0x9101, "ComponentsConfiguration"}, {0x9102, "CompressedBitsPerPixel"},
        {0x9201, "ShutterSpeedValue"},     {0x9202, "ApertureValue"},
        {0x9203, "BrightnessValue"},       {0x9204, "ExposureBiasValue"},
        {0x9205, "MaxApertureValue"},      {0x9206, "SubjectDistance"},
        {0x9207, "MeteringMode"},          {0x9208, "LightSource"},
        {0x9209, "Flash"},                 {0x920A, "FocalLength"},
        {0x9214, "SubjectArea"},           {0x9286, "UserComment"},
        {0x9290, "SubsecTime"},            {0x9291, "SubsecTimeOriginal"},
        {0x9292, "SubsecTimeDigitized"},   {0xA000, "FlashPixVersion"},
        {0xA001, "ColorSpace"},            {0xA002, "PixelXDimension"},
        {0xA003, "PixelYDimension"},       {0xA20E, "FocalPlaneXResolution"},
        {0xA20F, "FocalPlaneYResolution"}, {0xA210, "FocalPlaneResolutionUnit"},
        {0xA217, "SensingMethod"},         {0xA300, "FileSource"},
        {0xA301, "SceneType"},             {0xA401, "CustomRendered"},
        {0xA402, "ExposureMode"},          {0xA403, "WhiteBalance"},
        {0xA404, "DigitalZoomRatio"},      {0xA405, "FocalLenIn35mmFilm"},
        {0xA406, "SceneCaptureType"},      {0xA407, "GainControl"},
        {0xA408, "Contrast"},              {0xA409, "Saturation"},
        {0xA40A, "Sharpness"},             {0xA40C, "SubjectDistRange"},
        {0xA420, "ImageUniqueID"},         {0xA430, "CameraOwnerName"},
        {0xA431, "BodySerialNumber"},      {0xA432, "LensSpecification"},
        {0xA433, "LensMake"},              {0xA434, "LensModel"},
        {0xA435, "LensSerialNumber"},
    };
    return names;
}

// Entries given as lists whatever their count.
bool isListEntry(uint16_t tag)
{
    // Callers can rely on a list for these tags: a single ISO value of 100 comes back as [100],
    // not 100.
    switch (tag) {
    case 0x8827: // ISOSpeedRatings
    case 0x9000: // ExifVersion
    case 0x9101: // ComponentsConfiguration
    case 0x9214: // SubjectArea
    case 0xA000: // FlashPixVersion
    case 0xA432: // LensSpecification
        return true;
    default:
        return false;
    }
}

// The entry of the first directory whose value is the offset of the EXIF directory.
constexpr uint16_t kExifDirectoryTag = 0x8769;
constexpr uint16_t kUserCommentTag = 0x9286;
// A directory claiming more entries than this is taken as garbage and ignored whole.
constexpr int kMaximumEntries = 1000;

// Bounds-checked reads of a TIFF block in its byte order.
class TIFFData
{
public:
    // Keeps a reference, not a copy: the byte array must outlive this object.
    explicit TIFFData(const QByteArray &data) : m_data(data) {}

    // Has to succeed before other reads, since it sets the byte order they use. It fails on blocks
    // shorter than the 8-byte header or with an unknown signature.
    bool readHeader(uint32_t *firstDirectory)
    {
        if (m_data.size() < 8)
            return false;
        // The length is passed because the signature contains a NUL, at which a plain literal
        // would end.
        if (m_data.startsWith(QByteArray("II*\0", 4)))
            m_bigEndian = false;
        else if (m_data.startsWith(QByteArray("MM\0*", 4)))
            m_bigEndian = true;
        else
            return false;
        // The offset of the first directory follows the 4 signature bytes and is already in the
        // byte order just found.
        return u32(4, firstDirectory);
    }

    bool bigEndian() const { return m_bigEndian; }
    bool has(uint64_t offset, uint64_t length) const
    {
        // Subtracting after the first test avoids a sum that could wrap. With 100 bytes, offset 98
        // and length 4, 98 is within the data but 4 exceeds the 2 bytes left, so the answer is
        // false.
        return offset <= uint64_t(m_data.size()) && length <= uint64_t(m_data.size()) - offset;
    }
    bool u16(uint64_t offset, uint16_t *value) const
    {
        if (!has(offset, 2))
            return false;
        // Bytes 01 02 give 258 in an "MM" block and 513 in an "II" block.
        const auto *p = reinterpret_cast<const uint8_t *>(m_data.constData()) + offset;
        *value = m_bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        return true;
    }
    bool u32(uint64_t offset, uint32_t *value) const
    {
        if (!has(offset, 4))
            return false;
        // Each byte is widened before its shift, as a high byte moved up by 24 would not fit a
        // signed int.
        const auto *p = reinterpret_cast<const uint8_t *>(m_data.constData()) + offset;
        *value = m_bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                             : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        return true;
    }
    QByteArray bytes(uint64_t offset, uint64_t length) const
    {
        // A range that does not fit gives a null array, never a shortened one.
        return has(offset, length) ? m_data.mid(qsizetype(offset), qsizetype(length)) : QByteArray();
    }

private:
    const QByteArray &m_data;
    bool m_bigEndian = false;
};

// Size in bytes of one value of a TIFF type; 0 for types not read.
uint32_t typeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1; // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                 // SHORT, SSHORT
    case 4: case 9: return 4;                 // LONG, SLONG
    case 5: case 10: return 8;                // RATIONAL, SRATIONAL
    default: return 0;
    }
}

// An invalid QVariant tells readDirectory to leave the entry out. One unreadable value in a list
// drops the whole entry, so no partial lists come back.
QVariant entryValue(const TIFFData &tiff, uint16_t tag, uint16_t type, uint32_t count, uint64_t valueOffset)
{
    const uint32_t size = typeSize(type);
    if (size == 0 || count == 0)
        return {};
    if (type == 2) { // ASCII: up to the first NUL
        const QByteArray text = tiff.bytes(valueOffset, count);
        if (text.isNull())
            return {};
        const qsizetype end = text.indexOf('\0');
        return QString::fromUtf8(end < 0 ? text : text.left(end)).trimmed();
    }
    if (tag == kUserCommentTag) { // 8 bytes naming the character code, then the text
        const QByteArray comment = tiff.bytes(valueOffset, count);
        if (comment.size() < 8)
            return {};
        const QByteArray code = comment.left(8);
        QByteArray text = comment.mid(8);
        if (code.startsWith("UNICODE")) {
            // UTF-16 in the block's byte order, whatever the machine's.
            QString unicode;
            // Stopping at i + 1 leaves out an odd last byte: 5 bytes give two characters.
            for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
                const auto high = uint8_t(text[tiff.bigEndian() ? i : i + 1]);
                const auto low = uint8_t(text[tiff.bigEndian() ? i + 1 : i]);
                unicode += QChar(char16_t(high << 8 | low));
            }
            // Padding NULs are removed wherever they stand, where the other texts are cut at the
            // first one.
            return unicode.remove(QChar(0)).trimmed();
        }
        const qsizetype end = text.indexOf('\0');
        return QString::fromLatin1(end < 0 ? text : text.left(end)).trimmed();
    }

    QVariantList values;
    for (uint32_t i = 0; i < count; ++i) {
        // Computed in 64 bits so that a large count cannot wrap back into the block; the first
        // value beyond the end stops the loop.
        const uint64_t at = valueOffset + uint64_t(i) * size;
        switch (type) {
        case 1: case 7: {
            const QByteArray byte = tiff.bytes(at, 1);
            if (byte.isEmpty())
                return {};
            // Versions are digits written as characters ("0231"): give the numbers.
            const int value = uint8_t(byte[0]);
            // "0231" becomes the list 0, 2, 3, 1; a byte that is not a digit is kept as it is.
            values.append((tag == 0x9000 || tag == 0xA000) && value >= '0' && value <= '9' ? value - '0' : value);
            break;
        }
        case 6: {
            const QByteArray byte = tiff.bytes(at, 1);
            if (byte.isEmpty())
                return {};
            values.append(int(int8_t(byte[0])));
            break;
        }
        case 3: case 8: {
            uint16_t value = 0;
            if (!tiff.u16(at, &value))
                return {};
            values.append(type == 8 ? int(int16_t(value)) : int(value));
            break;
        }
        case 4: case 9: {
            uint32_t value = 0;
            if (!tiff.u32(at, &value))
                return {};
            // An unsigned 32-bit value may exceed int, hence the wider type; the signed one fits.
            values.append(type == 9 ? QVariant(int(int32_t(value))) : QVariant(qlonglong(value)));
            break;
        }
        case 5: case 10: {
            uint32_t numerator = 0, denominator = 0;
            // A zero denominator drops the entry instead of yielding infinity. Otherwise 28 over
            // 10 gives 2.8.
            if (!tiff.u32(at, &numerator) || !tiff.u32(at + 4, &denominator) || denominator == 0)
                return {};
            values.append(type == 10 ? double(int32_t(numerator)) / double(int32_t(denominator))
                                     : double(numerator) / double(denominator));
            break;
        }
        default:
            return {};
        }
    }
    // One value stands alone unless its tag is fixed as a list.
    if (values.size() == 1 && !isListEntry(tag))
        return values.first();
    return values;
}

// The named entries of the directory at `offset`; the EXIF directory's
// offset (when IFD0 points to one) goes to *exifDirectory.
QVariantMap readDirectory(const TIFFData &tiff, uint32_t offset, bool named, uint32_t *exifDirectory)
{
    QVariantMap entries;
    uint16_t count = 0;
    if (!tiff.u16(offset, &count) || count > kMaximumEntries)
        return entries;
    for (uint16_t i = 0; i < count; ++i) {
        // A 2-byte count comes first, then 12 bytes per entry: for a directory at 8, the second
        // entry is at 8 + 2 + 12 = 22.
        const uint64_t entry = uint64_t(offset) + 2 + uint64_t(i) * 12;
        uint16_t tag = 0, type = 0;
        uint32_t valueCount = 0, inlineOrOffset = 0;
        // A directory cut short keeps the entries read so far.
        if (!tiff.u16(entry, &tag) || !tiff.u16(entry + 2, &type) || !tiff.u32(entry + 4, &valueCount)
            || !tiff.u32(entry + 8, &inlineOrOffset))
            break;
        // Only the first pass gives a pointer to fill; in the second, this tag has no name and is
        // skipped below.
        if (tag == kExifDirectoryTag && exifDirectory) {
            *exifDirectory = inlineOrOffset;
            continue;
        }
        if (!named)
            continue;
        const auto name = exifTagNames().find(tag);
        if (name == exifTagNames().end())
            continue;
        const uint64_t total = uint64_t(typeSize(type)) * valueCount;
        // Values of 4 bytes or fewer sit in the entry itself, so two SHORTs are read at entry + 8,
        // while an 8-byte RATIONAL is found through the offset. Reading from the field's position,
        // not from the number already decoded, matters in "MM" blocks, where a SHORT fills the
        // first two bytes.
        const uint64_t valueOffset = total <= 4 ? entry + 8 : uint64_t(inlineOrOffset);
        const QVariant value = entryValue(tiff, tag, type, valueCount, valueOffset);
        if (value.isValid())
            entries.insert(QString::fromLatin1(name->second), value);
    }
    return entries;
}

} // namespace

QVariantMap KVRExifReader::exifDictionaryOfTIFFData(const QByteArray &data)
{
    TIFFData tiff(data);
    uint32_t firstDirectory = 0;
    if (!tiff.readHeader(&firstDirectory))
        return {};
    uint32_t exifDirectory = 0;
    // Unnamed pass: the returned map is empty, and only the offset is wanted.
    readDirectory(tiff, firstDirectory, false, &exifDirectory);
    // A directory pointing back at IFD0 would only repeat it.
    if (exifDirectory == 0 || exifDirectory == firstDirectory)
        return {};
    return readDirectory(tiff, exifDirectory, true, nullptr);
}

QVariantMap KVRExifReader::exifDictionaryOfImage(QIODevice &device)
{
    if (!device.seek(0))
        return {};
    // Peeking leaves the position at 0, so each branch below starts from the first byte.
    const QByteArray head = device.peek(8);
    // At most kMaximumScanBytes are loaded; entries whose values lie beyond that are left out.
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return exifDictionaryOfTIFFData(device.read(kMaximumScanBytes));

    if (head.startsWith("\xFF\xD8")) {
        // JPEG: segments up to the image data; EXIF is in an APP1 segment.
        device.read(2);
        while (device.pos() < kMaximumScanBytes) {
            const QByteArray marker = device.read(4);
            if (marker.size() < 4 || uint8_t(marker[0]) != 0xFF)
                return {};
            const uint8_t type = uint8_t(marker[1]);
            // The stored length counts its own two bytes: 00 10 means 16, so 14 bytes of data
            // follow. A stored 0 or 1 turns negative and ends the scan below.
            const int length = (uint8_t(marker[2]) << 8 | uint8_t(marker[3])) - 2;
            if (type == 0xDA || type == 0xD9 || length < 0)
                return {};
            // Reading the whole segment also moves the device to the next marker.
            const QByteArray segment = device.read(length);
            if (segment.size() < length)
                return {};
            // APP1 carries other data too, so the prefix is checked. It is then cut off because
            // offsets count from the TIFF header behind it.
            if (type == 0xE1 && segment.startsWith(QByteArray("Exif\0\0", 6)))
                return exifDictionaryOfTIFFData(segment.mid(6));
        }
        return {};
    }

    if (head == QByteArray("\x89PNG\r\n\x1A\n", 8)) {
        // PNG: chunks up to the image data; EXIF is the eXIf chunk.
        device.read(8);
        while (device.pos() < kMaximumScanBytes) {
            const QByteArray header = device.read(8);
            if (header.size() < 8)
                return {};
            const uint32_t length = uint32_t(uint8_t(header[0])) << 24 | uint32_t(uint8_t(header[1])) << 16
                                    | uint32_t(uint8_t(header[2])) << 8 | uint8_t(header[3]);
            const QByteArray type = header.mid(4, 4);
            // The length is limited before it is used to read or seek. An eXIf chunk placed after
            // the image data is not found.
            if (length > uint32_t(kMaximumScanBytes) || type == "IDAT" || type == "IEND")
                return {};
            // The chunk's data is the TIFF block itself, with no prefix to remove.
            if (type == "eXIf")
                return exifDictionaryOfTIFFData(device.read(length));
            if (!device.seek(device.pos() + qint64(length) + 4)) // the data and its CRC
                return {};
        }
    }
    // Reached by other formats and by a PNG whose scan limit ran out.
    return {};
}
