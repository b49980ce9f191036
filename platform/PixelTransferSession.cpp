/*
 * Converts one pixel buffer into another with libswscale. transferImage maps both pixel formats
 * through scalerFormat, fetches a scaler for this pair of sizes and formats, gathers plane
 * addresses and strides, and scales the whole picture in one call. The scaler stays in
 * m_swsContext between calls, and the destructor frees it.
 */
#include "platform/PixelTransferSession.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform {

namespace {

// AV_PIX_FMT_NONE marks a format without a counterpart here; transferImage turns it into
// InvalidPixelFormat before a scaler is asked for.
AVPixelFormat scalerFormat(FourCC pixelFormat)
{
    switch (pixelFormat.value()) {
    case kPixelFormat422YpCbCr8.value():
        return AV_PIX_FMT_UYVY422;
    case kPixelFormat422YpCbCr8_yuvs.value():
        return AV_PIX_FMT_YUYV422;
    case kPixelFormat32BGRA.value():
        return AV_PIX_FMT_BGRA;
    case kPixelFormat32RGBA.value():
        return AV_PIX_FMT_RGBA;
    case kPixelFormat32ARGB.value():
        return AV_PIX_FMT_ARGB;
    case kPixelFormat420YpCbCr8Planar.value():
        return AV_PIX_FMT_YUV420P;
    case kPixelFormat420YpCbCr8BiPlanarVideoRange.value():
        return AV_PIX_FMT_NV12;
    default:
        return AV_PIX_FMT_NONE;
    }
}

} // namespace

PixelTransferSession::~PixelTransferSession()
{
    sws_freeContext(m_swsContext);
}

PixelBufferResult PixelTransferSession::transferImage(const PixelBuffer *source, PixelBuffer *destination)
{
    if (!source || !destination)
        return PixelBufferResult::InvalidArgument;
    const AVPixelFormat from = scalerFormat(source->pixelFormat());
    const AVPixelFormat to = scalerFormat(destination->pixelFormat());
    if (from == AV_PIX_FMT_NONE || to == AV_PIX_FMT_NONE)
        return PixelBufferResult::InvalidPixelFormat;
    // Returns the same context while sizes and formats repeat. On a change it frees the old one
    // and makes another, so the result must replace m_swsContext even when it is null.
    m_swsContext = sws_getCachedContext(m_swsContext, source->width(), source->height(), from, destination->width(),
                                        destination->height(), to, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_swsContext)
        return PixelBufferResult::Error;

    // libswscale takes four plane slots; those beyond the buffer's plane count stay null with a
    // stride of 0.
    const uint8_t *sourcePlanes[4] = {};
    int sourceStrides[4] = {};
    for (int i = 0; i < source->planeCount() && i < 4; ++i) {
        sourcePlanes[i] = source->baseAddressOfPlane(i);
        sourceStrides[i] = int(source->bytesPerRowOfPlane(i));
    }
    uint8_t *destinationPlanes[4] = {};
    int destinationStrides[4] = {};
    for (int i = 0; i < destination->planeCount() && i < 4; ++i) {
        destinationPlanes[i] = destination->baseAddressOfPlane(i);
        destinationStrides[i] = int(destination->bytesPerRowOfPlane(i));
    }
    if (!sourcePlanes[0] || !destinationPlanes[0])
        return PixelBufferResult::InvalidArgument;
    sws_scale(m_swsContext, sourcePlanes, sourceStrides, 0, source->height(), destinationPlanes, destinationStrides);
    return PixelBufferResult::Success;
}

} // namespace platform
