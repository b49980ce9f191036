/*
 * Helps with pixel buffers through three independent lookups and a factory step: it turns a format
 * and size into a buffer pool, a result code into text, and a pixel format into bytes per pixel.
 * Unknown input is not an error here; the two lookups answer it with a fallback text or a fallback
 * number.
 */
#include "KVRIOLib/render/KVRCoreVideoUtility.h"

#include "KVRIOLib/render/KVRConsole.h"

std::shared_ptr<platform::PixelBufferPool>
KVRCoreVideoUtility::createPixelBufferPoolWithFormat(platform::FourCC pixelFormat, QSizeF size, bool global,
                                                     platform::PixelBufferResult *outResult)
{
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = pixelFormat;
    // Fractions are cut off, not rounded: 1919.9 becomes 1919.
    attributes.width = int(size.width());
    attributes.height = int(size.height());
    attributes.global = global;
    // A local result gives the pool creation a place to write even when the caller passes no
    // outResult.
    platform::PixelBufferResult result = platform::PixelBufferResult::Success;
    std::shared_ptr<platform::PixelBufferPool> pool = platform::PixelBufferPool::create(attributes, &result);
    if (outResult)
        *outResult = result;
    return pool;
}

QString KVRCoreVideoUtility::stringFromCVReturn(int32_t code)
{
    switch (code) {
    case 0: return QStringLiteral("Success");
    // Two names share this value, so one text carries both.
    case -6660: return QStringLiteral("Error || First");
    case -6661: return QStringLiteral("InvalidArgument");
    case -6662: return QStringLiteral("AllocationFailed");
    case -6670: return QStringLiteral("InvalidDisplay");
    case -6671: return QStringLiteral("DisplayLinkAlreadyRunning");
    case -6672: return QStringLiteral("DisplayLinkNotRunning");
    case -6673: return QStringLiteral("DisplayLinkCallbacksNotSet");
    case -6680: return QStringLiteral("InvalidPixelFormat");
    case -6681: return QStringLiteral("InvalidSize");
    case -6682: return QStringLiteral("InvalidPixelBufferAttributes");
    case -6683: return QStringLiteral("PixelBufferNotOpenGLCompatible");
    case -6689: return QStringLiteral("WouldExceedAllocationThreshold");
    case -6690: return QStringLiteral("PoolAllocationFailed");
    case -6691: return QStringLiteral("InvalidPoolAttributes");
    case -6699: return QStringLiteral("Last");
    // The number stays in the text, so an unknown code can still be looked up: -1 gives "Missing
    // return code (-1)".
    default: return QStringLiteral("Missing return code (%1)").arg(code);
    }
}

int KVRCoreVideoUtility::pixelSizeForCVPixelFormat(platform::FourCC pixelFormat)
{
    switch (pixelFormat.value()) {
    // This format is identified by the plain number 24, not by four characters.
    case 24:
    case platform::FourCC("24BG").value():
        return 3;
    case platform::kPixelFormat32ARGB.value():
    case platform::FourCC("ABGR").value():
    case platform::kPixelFormat32BGRA.value():
    case platform::kPixelFormat32RGBA.value():
        return 4;
    case platform::kPixelFormat422YpCbCr8.value():
        return 2;
    default:
        // The code is printed as a decimal integer, not as its characters. No format handled above
        // gives 1, so a result of 1 marks an unhandled one.
        KVRConsole::logf("format %i not handled in pixelSizeForCVPixelFormat", int(pixelFormat.value()));
        return 1;
    }
}
