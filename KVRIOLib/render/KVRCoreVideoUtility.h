#pragma once

#include "platform/FourCC.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>

// Class operations on pixel buffers for the rendering core: a pool of
// shared-memory pixel buffers (optionally global, so that another process
// can map a buffer by its surface ID), the text of a pixel-buffer result
// code, and the bytes per pixel of a pixel format. Stateless; any thread.
class KVRCoreVideoUtility
{
public:
    KVRCoreVideoUtility() = delete;

    // A pool of buffers of the format and of the size's width and height
    // (whole pixels), each in shared memory and, when global is set, with a
    // surface ID other processes can map. No pool limits. None on failure;
    // the result of the creation in *outResult either way.
    static std::shared_ptr<platform::PixelBufferPool>
    createPixelBufferPoolWithFormat(platform::FourCC pixelFormat, QSizeF size, bool global,
                                    platform::PixelBufferResult *outResult = nullptr);

    // "Success", "InvalidArgument", ... by code; "Missing return code (<n>)"
    // for a code without a name.
    static QString stringFromCVReturn(int32_t code);
    static QString stringFromCVReturn(platform::PixelBufferResult result)
    {
        return stringFromCVReturn(static_cast<int32_t>(result));
    }

    // Bytes per pixel: 3 for 24-bit RGB (24, '24BG'), 4 for 32-bit formats
    // (32, 'ABGR', 'BGRA', 'RGBA'), 2 for '2vuy'; 1 for any other, with a
    // console message naming the code.
    static int pixelSizeForCVPixelFormat(platform::FourCC pixelFormat);
};
