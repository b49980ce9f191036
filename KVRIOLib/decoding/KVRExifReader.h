#pragma once

#include <QByteArray>
#include <QVariantMap>

class QIODevice;

// Reads the EXIF entries of an image file: the EXIF directory of a JPEG's
// APP1 segment, of a PNG's eXIf chunk or of a TIFF file, as a dictionary
// keyed by the entries' usual names ("ExposureTime", "DateTimeOriginal",
// "PixelXDimension", ...). Numbers are ints or doubles (rationals), texts are
// strings, and the entries that are lists of numbers ("ISOSpeedRatings",
// "ExifVersion", ...) are lists. Unknown tags and malformed entries are left
// out.
//
// The bytes come from outside: every offset and count is checked against the
// data, the data read is bounded, and directories are followed only once.
//
// No state: any thread.
class KVRExifReader
{
public:
    // Most bytes of a file looked through for the EXIF block.
    static constexpr qint64 kMaximumScanBytes = 4 * 1024 * 1024;

    // The entries of the image file open in `device` (read from its start);
    // empty when it has none.
    static QVariantMap exifDictionaryOfImage(QIODevice &device);
    // The entries of a TIFF-structured EXIF block ("II*\0" or "MM\0*" first).
    static QVariantMap exifDictionaryOfTIFFData(const QByteArray &tiff);
};
