#pragma once

#include "KVRIOLib/decoding/KVRDecodedFramePool.h"
#include "KVRIOLib/decoding/KVRFrameScaler.h"

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// How the DNxHD codec kit is to lay out a decoded picture: filled by
// KVRDNxHDCodecKit::describeUncompressed.
struct KVRDNxHDUncompressedInfo {
    int32_t dataKind = 0;      // 1: pictures
    int32_t componentType = 0; // 2: '2vuy', 4: 32-bit ARGB, 8: 'BGRA'
    int32_t layout = 0;        // 32 for the interlaced 1080 formats, 64 otherwise
    int32_t secondValue = 0;   // 4 for compression ID 1244, 1 otherwise
};

// One codec object of the DNxHD codec kit: configured once, then decodes one
// compressed frame at a time into memory it is given, in the configured
// component type and row bytes. Decoding is libavcodec's DNxHD (VC-3)
// decoder.
//
// Thread contract: one thread at a time (its decoder's queue).
class KVRDNxHDCodec
{
public:
    // The codec operation of SetInputOutputDataTypes that decodes.
    static constexpr int32_t kOperationDecode = 2;

    KVRDNxHDCodec() = default;
    ~KVRDNxHDCodec();
    KVRDNxHDCodec(const KVRDNxHDCodec &) = delete;
    KVRDNxHDCodec &operator=(const KVRDNxHDCodec &) = delete;

    // Makes the libavcodec side; false when it can't be made.
    bool open();

    // Configuration, each answering 0 on success.
    int32_t SetCompressionID(int32_t compressionID);
    int32_t SetInputOutputDataTypes(const KVRDNxHDUncompressedInfo &info, int32_t operation);
    int32_t SetRowBytesForDecode(int32_t rowBytes);
    int32_t SetNumThreadsForDecode(int32_t threads);

    // Decodes one frame into target (targetSize bytes, the configured row
    // bytes per line). 0 on success; any other value is a failure and the
    // target's content is undefined.
    int32_t DecodeFrame(const uint8_t *compressed, uint8_t *target, std::size_t compressedLength,
                        std::size_t targetSize);

    int32_t compressionID() const { return m_compressionID; }
    const KVRDNxHDUncompressedInfo &uncompressedInfo() const { return m_info; }
    int32_t rowBytes() const { return m_rowBytes; }
    int32_t threadCount() const { return m_threadCount; }

private:
    // The decoded picture into the target in the configured format.
    bool convert(uint8_t *target, std::size_t rowBytes, platform::FourCC pixelFormat);

    AVCodecContext *m_codecContext = nullptr;
    KVRDecodedFramePool::User m_pictureMemory; // while the codec is open
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    KVRFrameScaler m_scaler;
    KVRDNxHDUncompressedInfo m_info;
    int32_t m_compressionID = 0;
    int32_t m_operation = 0;
    int32_t m_rowBytes = 0;
    int32_t m_threadCount = 1;
};
