#pragma once

#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "platform/FourCC.h"

#include <cstdint>
#include <memory>

class KVRAssetReader;

namespace platform {
class PixelBufferPool;
}

// The decoders a file's video may be given.
enum class KVRDecoderKind {
    None,           // the file's video can't be decoded
    VideoToolbox,   // compressed formats decoded from the format description
    FFmpeg,         // libavcodec on the movie reader's own codec context
    DNxHD,
    PixelFormat,    // uncompressed and still-image pixel data
};

// Chooses the decoder for a reader's video from the codec code of its video
// format description. No state: any thread.
class KVRDecoder
{
public:
    // The choice by codec code, the reader's asset type and whether the
    // reader is the FFmpeg movie reader (whose codec context the FFmpeg
    // decoder decodes on).
    static KVRDecoderKind decoderKindForMediaSubType(platform::FourCC mediaSubType, int32_t assetType,
                                                     bool isFFmpegMovieReader);
    // The choice for a reader; None when it has no video format description.
    static KVRDecoderKind decoderKindForAsset(const KVRAssetReader &reader);

    // A new decoder of the chosen kind for the reader's video, owned by the
    // caller; null when the video can't be decoded. A decoder made on the
    // movie reader's codec context must not outlive the reader.
    static std::unique_ptr<KVRDecoderProtocol> copyDecoderForAsset(const KVRAssetReader &reader);

    // The pool a decoder hands its pictures out of, made at set-up: buffers
    // of the consumer's format and size that other processes can map, no
    // more than kIdleOutputPixelBuffers of them kept idle. Null when the
    // pool can't be made.
    static constexpr int kIdleOutputPixelBuffers = 4;
    static std::shared_ptr<platform::PixelBufferPool> createOutputPixelBufferPool(platform::FourCC pixelFormat,
                                                                                  KVRDimensions dimensions);

    // The decoding threads every decoder asks its codec for: as many as the
    // cores this process may run on, 1 to 16.
    static int decodingThreadCount();
};
