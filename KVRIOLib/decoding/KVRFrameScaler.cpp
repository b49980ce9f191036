#include "KVRIOLib/decoding/KVRFrameScaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using platform::FourCC;

namespace {

AVPixelFormat scalerFormat(FourCC pixelFormat)
{
    switch (pixelFormat.value()) {
    case 32:
        return AV_PIX_FMT_ARGB;
    case FourCC("BGRA").value():
        return AV_PIX_FMT_BGRA;
    case FourCC("2vuy").value():
        return AV_PIX_FMT_UYVY422;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// One sample rounded to 8 bits: 10-bit codes to the nearest 8-bit one, a
// code past 1020 (or a stray value above 10 bits) held at 255.
template<typename Sample, int Shift>
inline uint8_t eightBits(Sample sample)
{
    constexpr int round = Shift > 0 ? 1 << (Shift - 1) : 0;
    return uint8_t(std::min((int(sample) + round) >> Shift, 255));
}

#if defined(__SSE2__)
// 16 pixels (8 pairs) of a row at once: the decoding thread converts every
// picture on the engine's busy cores. What remains is mostly waiting for the
// decoded planes, which another core wrote. The same codes as eightBits: the
// saturating add keeps a stray 0xFFFF from wrapping, and the pack's unsigned
// saturation is the clamp at 255.
template<typename Sample, int Shift>
inline void sixteenPixels(const Sample *y, const Sample *u, const Sample *v, uint8_t *out)
{
    __m128i luma;
    __m128i chroma; // Cb0 Cr0 Cb1 Cr1 ... Cb7 Cr7
    if constexpr (sizeof(Sample) == 1) {
        luma = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
        chroma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v)));
    } else {
        const __m128i round = _mm_set1_epi16(Shift > 0 ? 1 << (Shift - 1) : 0);
        const auto eight = [&](const Sample *samples) {
            return _mm_srli_epi16(_mm_adds_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(samples)), round),
                                  Shift);
        };
        luma = _mm_packus_epi16(eight(y), eight(y + 8));
        const __m128i cb = eight(u);
        const __m128i cr = eight(v);
        chroma = _mm_unpacklo_epi8(_mm_packus_epi16(cb, cb), _mm_packus_epi16(cr, cr));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(chroma, luma));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi8(chroma, luma));
}
#endif

// Planar 4:2:2 of video range into '2vuy' at the same size, without the
// scaler: the common broadcast case (ProRes, H.264 and MPEG-2 4:2:2, DNxHD),
// where the scaler's generic path costs more than the decoding. 10-bit
// samples are rounded to 8 bits.
template<typename Sample, int Shift>
void planar422ToUYVY(const uint8_t *const planes[4], const int strides[4], int width, int height,
                     uint8_t *destination, std::size_t bytesPerRow)
{
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
        const auto *y = reinterpret_cast<const Sample *>(planes[0] + std::ptrdiff_t(row) * strides[0]);
        const auto *u = reinterpret_cast<const Sample *>(planes[1] + std::ptrdiff_t(row) * strides[1]);
        const auto *v = reinterpret_cast<const Sample *>(planes[2] + std::ptrdiff_t(row) * strides[2]);
        uint8_t *out = destination + std::size_t(row) * bytesPerRow;
        int i = 0;
#if defined(__SSE2__)
        for (; i + 8 <= pairs; i += 8)
            sixteenPixels<Sample, Shift>(y + 2 * i, u + i, v + i, out + 4 * i);
#endif
        for (; i < pairs; ++i) {
            out[4 * i] = eightBits<Sample, Shift>(u[i]);
            out[4 * i + 1] = eightBits<Sample, Shift>(y[2 * i]);
            out[4 * i + 2] = eightBits<Sample, Shift>(v[i]);
            out[4 * i + 3] = eightBits<Sample, Shift>(y[2 * i + 1]);
        }
        if (width & 1) {
            out[4 * pairs] = eightBits<Sample, Shift>(u[pairs]);
            out[4 * pairs + 1] = eightBits<Sample, Shift>(y[2 * pairs]);
            out[4 * pairs + 2] = eightBits<Sample, Shift>(v[pairs]);
            out[4 * pairs + 3] = 16;
        }
    }
}

// True when the copy above served the conversion.
bool convertWithoutScaler(AVPixelFormat source, AVPixelFormat destination, const uint8_t *const planes[4],
                          const int strides[4], int width, int height, uint8_t *out, std::size_t bytesPerRow)
{
    if (destination != AV_PIX_FMT_UYVY422)
        return false;
    switch (source) {
    case AV_PIX_FMT_YUV422P:
        planar422ToUYVY<uint8_t, 0>(planes, strides, width, height, out, bytesPerRow);
        return true;
    case AV_PIX_FMT_YUV422P10LE:
        planar422ToUYVY<uint16_t, 2>(planes, strides, width, height, out, bytesPerRow);
        return true;
    default:
        return false;
    }
}

} // namespace

KVRFrameScaler::~KVRFrameScaler()
{
    sws_freeContext(m_swsContext);
}

bool KVRFrameScaler::canWritePixelFormat(FourCC pixelFormat)
{
    return scalerFormat(pixelFormat) != AV_PIX_FMT_NONE;
}

bool KVRFrameScaler::scale(const AVFrame *frame, int sourceTop, int sourceHeight, uint8_t *destination,
                           std::size_t bytesPerRow, int width, int height, FourCC pixelFormat)
{
    const AVPixelFormat destinationFormat = scalerFormat(pixelFormat);
    if (!frame || !destination || destinationFormat == AV_PIX_FMT_NONE || width <= 0 || height <= 0)
        return false;
    if (sourceTop < 0 || sourceHeight <= 0 || sourceTop + sourceHeight > frame->height || frame->width <= 0)
        return false;
    // '2vuy' stores pixels in pairs: an odd width still fills a whole last pair.
    const std::size_t rowBytes = destinationFormat == AV_PIX_FMT_UYVY422 ? (std::size_t(width) + 1) / 2 * 4
                                                                         : std::size_t(width) * 4;
    if (bytesPerRow < rowBytes)
        return false;
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!descriptor)
        return false;

    // The band starts sourceTop lines down in every plane; chroma planes of
    // vertically subsampled formats by their own line count. A palette is
    // no picture plane.
    const uint8_t *planes[4] = {};
    int strides[4] = {};
    for (int i = 0; i < 4 && frame->data[i]; ++i) {
        strides[i] = frame->linesize[i];
        if (i == 1 && (descriptor->flags & AV_PIX_FMT_FLAG_PAL)) {
            planes[i] = frame->data[i];
            continue;
        }
        const int shift = (i == 1 || i == 2) ? descriptor->log2_chroma_h : 0;
        planes[i] = frame->data[i] + std::ptrdiff_t(sourceTop >> shift) * frame->linesize[i];
    }
    if (width == frame->width && height == sourceHeight
        && convertWithoutScaler(AVPixelFormat(frame->format), destinationFormat, planes, strides, width, height,
                                destination, bytesPerRow))
        return true;

    m_swsContext = sws_getCachedContext(m_swsContext, frame->width, sourceHeight, AVPixelFormat(frame->format), width,
                                        height, destinationFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_swsContext)
        return false;
    // The scaler's vector code writes whole groups of 16 pixels: past the
    // width into a row's padding, or into the next row before that row is
    // written. After the last row that would be past the caller's lines, so
    // rows without that room are scaled into scratch rows that have it.
    const std::size_t bytesPerPixel = destinationFormat == AV_PIX_FMT_UYVY422 ? 2 : 4;
    const std::size_t writtenRowBytes = (std::size_t(width) + 15) / 16 * 16 * bytesPerPixel;
    const bool throughScratch = bytesPerRow < writtenRowBytes;
    if (throughScratch)
        m_scratch.resize(writtenRowBytes * std::size_t(height));
    uint8_t *destinationPlanes[4] = {throughScratch ? m_scratch.data() : destination, nullptr, nullptr, nullptr};
    int destinationStrides[4] = {int(throughScratch ? writtenRowBytes : bytesPerRow), 0, 0, 0};
    if (sws_scale(m_swsContext, planes, strides, 0, sourceHeight, destinationPlanes, destinationStrides) <= 0)
        return false;
    if (throughScratch) {
        for (int row = 0; row < height; ++row) {
            std::memcpy(destination + std::size_t(row) * bytesPerRow,
                        m_scratch.data() + std::size_t(row) * writtenRowBytes, rowBytes);
        }
    }
    return true;
}

bool KVRFrameScaler::convertPlanar422Band(const AVFrame *frame, int top, int lines, uint8_t *destination,
                                          std::size_t bytesPerRow)
{
    if (!frame || !destination || top < 0 || lines <= 0 || top + lines > frame->height || frame->width <= 0
        || bytesPerRow < (std::size_t(frame->width) + 1) / 2 * 4)
        return false;
    const uint8_t *planes[4] = {};
    int strides[4] = {};
    for (int i = 0; i < 3; ++i) {
        if (!frame->data[i])
            return false;
        strides[i] = frame->linesize[i];
        planes[i] = frame->data[i] + std::ptrdiff_t(top) * frame->linesize[i];
    }
    return convertWithoutScaler(AVPixelFormat(frame->format), AV_PIX_FMT_UYVY422, planes, strides, frame->width,
                                lines, destination, bytesPerRow);
}

void KVRFrameScaler::fillBlack(uint8_t *destination, std::size_t bytesPerRow, int rows, FourCC pixelFormat)
{
    if (!destination || rows <= 0)
        return;
    if (pixelFormat == FourCC("2vuy")) {
        static const uint8_t black[4] = {0x80, 0x10, 0x80, 0x10};
        for (int row = 0; row < rows; ++row) {
            uint8_t *line = destination + std::size_t(row) * bytesPerRow;
            for (std::size_t x = 0; x + 4 <= bytesPerRow; x += 4)
                std::memcpy(line + x, black, 4);
        }
    } else {
        std::memset(destination, 0, bytesPerRow * std::size_t(rows));
    }
}
