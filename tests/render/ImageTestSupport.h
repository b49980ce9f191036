#pragma once

// Small image files written by the tests themselves: plain PNGs of one
// colour, TGA files with any header, and a JPEG whose EXIF orientation
// turns it.

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>
#include <QUrl>

#include <cstdint>

namespace vantelo::test {

// A PNG of one colour; returns its path.
QString writePng(const QString &folder, const QString &name, QSize size, QColor colour);

// A TGA file: an 18-byte header with the sides, depth and descriptor (image
// type 2, uncompressed), then the pixel bytes as given; with the TGA 2.0
// footer when asked (which Qt's own reader needs).
QString writeTga(const QString &folder, const QString &name, int width, int height, uint8_t depth,
                 uint8_t descriptor, const QByteArray &pixels, bool footer = false);

// A JPEG stored 8 x 4 (left half red, right half blue) with the EXIF
// orientation "turn 90 degrees clockwise": upright it is 4 x 8, red on top.
QString writeTurnedJpeg(const QString &folder, const QString &name);

inline QUrl fileURL(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

} // namespace vantelo::test
