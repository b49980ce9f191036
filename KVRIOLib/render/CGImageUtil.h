#pragma once

#include "KVRIOLib/Utilities/Color.h"
#include "platform/Error.h"
#include "platform/FourCC.h"

#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>

namespace platform {
class PixelBuffer;
}

// Image loading for textures and image items, through QImageReader: the
// first image of a file, turned upright by its orientation metadata (EXIF),
// within Qt's allocation limit for decoded images.
//
// Threads: any thread; no GL.
class CGImageUtil
{
public:
    CGImageUtil() = delete;

    static inline const QString kErrorDomain = QStringLiteral("Image Loading Error");
    enum ErrorCode : int {
        NoURL = 1000,         // "Image Loading Error no URL"
        NoImageSource = 1001, // "Image Loading Error (<path>)": the file cannot be opened
        NoImage = 1002,       // "Image Loading Error can't create imageRef from Source (<path>)"
    };

    // The first image of the file, upright; null with the error otherwise.
    // Only local files are read.
    static QImage newImageRefFromURL(const QUrl &url, platform::Error *error = nullptr);
    // The pixel size the file's header gives for its first image, as it is
    // stored (before any orientation turn); 0 x 0 without a URL, for a file
    // that cannot be read or whose header gives no size. Reads no pixels.
    static QSizeF sizeOfImageAtURL(const QUrl &url);
    // A copy of the image as one plain bitmap (null for a null image).
    static QImage newCGImageFromNSImage(const QImage &image);
    // The image drawn into a new pixel buffer of format 32: bytes A, R, G, B
    // per pixel, alpha premultiplied, rows of exactly 4 x width bytes, over
    // memory the buffer owns. None for a null image or when the memory or
    // the buffer cannot be had.
    static std::shared_ptr<platform::PixelBuffer> createPixelBufferFromCGImage(const QImage &image);
    // A buffer of the same kind, in the pixel format (32, 'BGRA' or 'RGBA':
    // the bytes A R G B, B G R A or R G B A), filled with the colour,
    // premultiplied. None for another format, a size without whole pixels,
    // or when the buffer cannot be had.
    static std::shared_ptr<platform::PixelBuffer> createPixelBufferColor(const Color &color, QSizeF size,
                                                                         platform::FourCC pixelFormat);
};
