/*
 * Makes small image files for tests and returns the path of each, or an empty string if it could
 * not be written. PNG files are saved directly by Qt. The TGA and the turned JPEG are first
 * assembled in memory, where single header bytes can be set, and then go through one shared write
 * helper. The folder has to exist beforehand.
 */
#include "ImageTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>

namespace vantelo::test {

namespace {

QString writeFile(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // A short write counts as a failure too, so a cut-off file is not reported as made.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

} // namespace

QString writePng(const QString &folder, const QString &name, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = QDir(folder).filePath(name);
    return image.save(path, "PNG") ? path : QString();
}

QString writeTga(const QString &folder, const QString &name, int width, int height, uint8_t depth,
                 uint8_t descriptor, const QByteArray &pixels, bool footer)
{
    QByteArray bytes(18, '\0');
    bytes[2] = 2; // uncompressed true colour
    // Both sizes are 16-bit fields, so they must not exceed 65535.
    qToLittleEndian(quint16(width), bytes.data() + 12);
    qToLittleEndian(quint16(height), bytes.data() + 14);
    bytes[16] = char(depth);
    bytes[17] = char(descriptor);
    bytes += pixels;
    // The footer is 26 bytes: 8 zero bytes for two offsets, 17 of signature and a closing zero.
    if (footer) {
        bytes += QByteArray(8, '\0');
        bytes += QByteArray("TRUEVISION-XFILE.", 17);
        bytes += '\0';
    }
    return writeFile(folder, name, bytes);
}

QString writeTurnedJpeg(const QString &folder, const QString &name)
{
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    // Colours the left half only, which makes the direction of the turn visible.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", 95))
        return QString();
    // An APP1 segment right after the start marker: "Exif", a little-endian
    // TIFF header and one IFD entry, orientation (0x0112) = 6.
    static const unsigned char exif[] = {
        0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,  // marker, length 34, identifier
        'I', 'I', 42, 0, 8, 0, 0, 0,                      // TIFF header, first IFD at 8
        1, 0,                                             // one entry
        0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,         // orientation, SHORT, 1, value 6
        0, 0, 0, 0,                                       // no next IFD
    };
    // Offset 2 is just behind the two-byte start marker. The length 34 counts itself but not the
    // marker: 2 + 6 + 8 + 2 + 12 + 4.
    jpeg.insert(2, reinterpret_cast<const char *>(exif), sizeof(exif));
    return writeFile(folder, name, jpeg);
}

} // namespace vantelo::test
