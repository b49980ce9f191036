#include "KVRIOLib/decoding/KVRDecoder.h"

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDNxHDDecoder.h"
#include "KVRIOLib/decoding/KVRFFmpegDecoder.h"
#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"
#include "KVRIOLib/decoding/KVRPixelFormatDecoder.h"
#include "KVRIOLib/decoding/KVRVideoToolboxDecoder.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"

#include <QThread>

#include <algorithm>

using platform::FourCC;

KVRDecoderKind KVRDecoder::decoderKindForMediaSubType(FourCC code, int32_t assetType, bool isFFmpegMovieReader)
{
    switch (code.value()) {
    // 32 is the plain number of the 32-bit ARGB pixel format, not a text.
    case 32:
    case FourCC("2vuy").value():
    case FourCC("bmp ").value():
    case FourCC("gif ").value():
    case FourCC("img ").value():
    case FourCC("png ").value():
    case FourCC("tiff").value():
        return KVRDecoderKind::PixelFormat;

    case FourCC("jpeg").value():
        return assetType == KVRAssetTypeImage ? KVRDecoderKind::PixelFormat : KVRDecoderKind::VideoToolbox;

    case FourCC("avc1").value():
        if (assetType == KVRAssetTypeQuickTime)
            return KVRDecoderKind::VideoToolbox;
        return isFFmpegMovieReader ? KVRDecoderKind::FFmpeg : KVRDecoderKind::None;

    case FourCC("apch").value():
    case FourCC("apcn").value():
    case FourCC("apco").value():
    case FourCC("apcs").value():
    case FourCC("ap4h").value():
    case FourCC("ap4x").value():
    case FourCC("SVQ1").value():
    case FourCC("SVQ3").value():
    case FourCC("h263").value():
    case FourCC("cvid").value():
    case FourCC("rle ").value():
    case FourCC("mp1v").value():
    case FourCC("mp2v").value():
    case FourCC("mp4v").value():
    case FourCC("dvc ").value():
    case FourCC("dvcp").value():
    case FourCC("dv5n").value():
    case FourCC("dv5p").value():
    case FourCC("dvpp").value():
    case FourCC("dmb1").value():
        return KVRDecoderKind::VideoToolbox;

    case FourCC("ai12").value():
    case FourCC("ai13").value():
    case FourCC("ai15").value():
    case FourCC("ai16").value():
    case FourCC("ai1p").value():
    case FourCC("ai1q").value():
    case FourCC("ai52").value():
    case FourCC("ai53").value():
    case FourCC("ai55").value():
    case FourCC("ai56").value():
    case FourCC("ai5p").value():
    case FourCC("ai5q").value():
    case FourCC("dvh2").value():
    case FourCC("dvh3").value():
    case FourCC("dvh5").value():
    case FourCC("dvh6").value():
    case FourCC("dvhp").value():
    case FourCC("dvhq").value():
        // Decoded on the movie reader's own codec context: no other reader has one.
        return isFFmpegMovieReader ? KVRDecoderKind::FFmpeg : KVRDecoderKind::None;

    case FourCC("AVdn").value():
        return KVRDecoderKind::DNxHD;

    default:
        return KVRDecoderKind::None;
    }
}

KVRDecoderKind KVRDecoder::decoderKindForAsset(const KVRAssetReader &reader)
{
    const auto description = reader.videoFormatDescription();
    if (!description)
        return KVRDecoderKind::None;
    const bool isFFmpegMovieReader = dynamic_cast<const KVRFFmpegMovieAssetReader *>(&reader) != nullptr;
    return decoderKindForMediaSubType(description->mediaSubType(), reader.assetType(), isFFmpegMovieReader);
}

std::unique_ptr<KVRDecoderProtocol> KVRDecoder::copyDecoderForAsset(const KVRAssetReader &reader)
{
    const auto description = reader.videoFormatDescription();
    if (!description)
        return nullptr;
    switch (decoderKindForAsset(reader)) {
    case KVRDecoderKind::PixelFormat:
        return std::make_unique<KVRPixelFormatDecoder>(description);
    case KVRDecoderKind::FFmpeg: {
        const auto *movieReader = dynamic_cast<const KVRFFmpegMovieAssetReader *>(&reader);
        if (!movieReader || !movieReader->codecContext())
            return nullptr;
        return std::make_unique<KVRFFmpegDecoder>(movieReader->codecContext(), false);
    }
    case KVRDecoderKind::VideoToolbox:
        return std::make_unique<KVRVideoToolboxDecoder>(description);
    case KVRDecoderKind::DNxHD:
        return std::make_unique<KVRDNxHDDecoder>(description);
    case KVRDecoderKind::None:
        break;
    }
    return nullptr;
}

std::shared_ptr<platform::PixelBufferPool> KVRDecoder::createOutputPixelBufferPool(platform::FourCC pixelFormat,
                                                                                   KVRDimensions dimensions)
{
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = pixelFormat;
    attributes.width = dimensions.width;
    attributes.height = dimensions.height;
    attributes.planeAlignment = 16;
    attributes.global = true;
    // A session's buffers come back one by one as its frames go on air and
    // are taken again at once by the next decoded frame: a few idle ones
    // are all it reuses. Kept beyond that, the read-ahead's worth of
    // pictures a clip once held would stay in memory until the clip is
    // released, beside the next clip's read-ahead.
    platform::PixelBufferPool::Attributes poolAttributes;
    poolAttributes.maximumIdleBufferCount = kIdleOutputPixelBuffers;
    return platform::PixelBufferPool::create(attributes, poolAttributes);
}

int KVRDecoder::decodingThreadCount()
{
    // Qt counts the cores the process may run on (its affinity), so a
    // pinned process asks for no more threads than it has cores.
    return std::clamp(QThread::idealThreadCount(), 1, 16);
}
