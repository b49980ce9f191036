#pragma once

#include "platform/PixelBuffer.h"

#include <memory>

struct SwsContext;

namespace platform {

// Converts a picture to another pixel format and size in one pass, the whole
// source stretched over the whole destination (libswscale, bilinear).
//
// Thread contract: one thread at a time; the scaler it keeps is its own.
class PixelTransferSession
{
public:
    PixelTransferSession() = default;
    ~PixelTransferSession();
    PixelTransferSession(const PixelTransferSession &) = delete;
    PixelTransferSession &operator=(const PixelTransferSession &) = delete;

    // InvalidArgument without a source or destination; InvalidPixelFormat
    // for a format the scaler can't read or write ('v210').
    PixelBufferResult transferImage(const PixelBuffer *source, PixelBuffer *destination);

private:
    SwsContext *m_swsContext = nullptr; // follows each picture's size and formats
};

} // namespace platform
