#pragma once

#include "KVRIOLib/audio/KVRAudioDecoder.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/Error.h"

#include <QByteArray>

#include <cstdint>
#include <array>
#include <memory>
#include <vector>

struct SwrContext;

namespace platform {
class SampleBuffer;
}

// Converts audio from one stream description to another: compressed input
// through a KVRAudioDecoder, linear PCM of any layout (integer of 8 to 32
// bits in 1 to 4 bytes, 32- or 64-bit float, either byte order, interleaved
// or not) to linear PCM of any such layout, at another sample rate or channel
// count, through libswresample.
//
// Work in two steps: fill...() hands in one piece of audio, drain() writes
// what comes out of it straight to the caller's memory (a circular buffer's
// write position), as many times as the caller has room. Linear PCM handed
// in is read in place, so it must stay valid until drain() answers 0 or
// discardInput() is called; decoded audio is held here.
//
// Rate conversion is count-exact: the frames that come out since creation or
// reset() stay within one frame of the input frames times the rate ratio.
// The resampler needs a few input frames of look-ahead; instead of holding
// back that many output frames for ever, the first output is preceded by as
// many frames of silence (a fraction of a millisecond).
//
// Channels: equal counts map one to one; one channel goes to the first two
// output channels (both at full level); decoded multichannel audio with a
// known layout is mixed down to one or two channels the standard way; any
// other change keeps the first channels and leaves the rest silent.
//
// Not thread-safe: its owner calls it from one queue at a time.
class KVRAudioConverter
{
public:
    // The most channels a format may have.
    static constexpr uint32_t kMaxChannels = 64;

    // A converter from one description to the other. `to` must be linear
    // PCM. Fails with FFmpeg's error code: AVERROR_DECODER_NOT_FOUND for an
    // input format nothing here decodes, AVERROR(EINVAL) for a description
    // that does not describe usable audio.
    static platform::Result<std::unique_ptr<KVRAudioConverter>> create(const platform::AudioStreamBasicDescription &from,
                                                                       const platform::AudioStreamBasicDescription &to);
    ~KVRAudioConverter();

    KVRAudioConverter(const KVRAudioConverter &) = delete;
    KVRAudioConverter &operator=(const KVRAudioConverter &) = delete;

    // 0 when the description is linear PCM of a layout this class reads and
    // writes, else AVERROR(EINVAL).
    static int checkLinearPCM(const platform::AudioStreamBasicDescription &format);
    // Memory planes of a linear PCM format: its channel count when not
    // interleaved, else 1.
    static uint32_t planeCount(const platform::AudioStreamBasicDescription &format);

    // The decoder configuration of compressed input (the container's
    // extradata). 0 or FFmpeg's error; AVERROR(ENOSYS) for linear PCM input.
    int setDecompressionMagicCookie(const QByteArray &cookie);

    // Hands in one sample buffer in the `from` format: compressed packets are
    // decoded at once, linear PCM is read in place later. Non-interleaved
    // linear PCM holds its channels one after another. 0 or an error code;
    // after an error nothing of the buffer is kept.
    int fillFromSampleBuffer(const platform::SampleBuffer &buffer);
    // Hands in `frames` frames of linear PCM in the `from` format, one pointer
    // per plane. 0 or AVERROR(EINVAL) for compressed input.
    int fillFromPlanes(const uint8_t *const *planes, uint32_t frames);
    // The same with the planes one after another in one block.
    int fillFromBytes(const uint8_t *bytes, uint32_t frames);

    // Converts what was handed in and writes at most `capacity` frames to
    // `planes` (planeCount(to) pointers). Returns the frames written, 0 when
    // nothing more comes out for now, or a negative error code.
    int64_t drain(uint8_t *const *planes, uint32_t capacity);

    // Forgets the input handed in and not yet converted.
    void discardInput();

    // Back to the state after creation: no input, nothing in the decoder or
    // the resampler (after a seek).
    void reset();

    const platform::AudioStreamBasicDescription &from() const { return m_from; }
    const platform::AudioStreamBasicDescription &to() const { return m_to; }

private:
    // How the bytes of one linear PCM layout are read or written.
    struct Layout {
        int swrFormat = -1;       // AVSampleFormat swr reads/writes directly, or the one recoded to/from
        bool recode = false;      // the bytes need unpacking/packing around swr
        bool planar = false;
        uint32_t channels = 0;
        uint32_t containerBytes = 0; // bytes of one sample
        uint32_t validBits = 0;
        bool isFloat = false;
        bool isSigned = true;
        bool bigEndian = false;
        bool alignedHigh = false;
        uint32_t frameBytes() const { return planar ? containerBytes : containerBytes * channels; }
        uint32_t planes() const { return planar ? channels : 1; }
    };
    static int layoutFor(const platform::AudioStreamBasicDescription &format, Layout &layout);

    // One piece of input waiting for the resampler.
    struct Piece {
        KVRAudioDecoder::Frame frame; // decoded audio, or none for PCM read in place
        std::array<const uint8_t *, kMaxChannels> planes{};
        uint32_t planeCount = 0;
        uint32_t frames = 0;
        uint32_t consumed = 0;
        int format = -1;              // AVSampleFormat of the planes as swr reads them
        int sampleRate = 0;
        int channels = 0;
        bool knownLayout = false;     // the decoder named its channels
        uint64_t layoutMask = 0;
        bool recode = false;          // PCM in m_fromLayout needing unpacking
    };

    KVRAudioConverter(const platform::AudioStreamBasicDescription &from, const platform::AudioStreamBasicDescription &to);
    int configure(const Piece &piece);
    Piece *frontPiece();
    void popPiece();
    void unpack(const Piece &piece, uint32_t frames);
    void pack(uint8_t *const *planes, uint32_t offset, uint32_t frames);
    void writeSilence(uint8_t *const *planes, uint32_t offset, uint32_t frames);

    platform::AudioStreamBasicDescription m_from;
    platform::AudioStreamBasicDescription m_to;
    Layout m_fromLayout;         // valid for linear PCM input
    Layout m_toLayout;
    bool m_compressed = false;
    std::unique_ptr<KVRAudioDecoder> m_decoder;

    SwrContext *m_swr = nullptr; // owned; configured for the input in m_swrKey
    struct SwrKey {
        int format = -1, sampleRate = 0, channels = 0;
        bool knownLayout = false;
        uint64_t layoutMask = 0;
        bool operator==(const SwrKey &) const = default;
    } m_swrKey;
    int m_outRate = 0;
    bool m_latencyPending = false; // the leading silence is still to be written
    uint32_t m_latencyFrames = 0;  // frames of it

    // Input waiting, oldest first from m_pendingFront; the vector keeps its
    // memory from call to call.
    std::vector<Piece> m_pending;
    std::size_t m_pendingFront = 0;
    std::array<const uint8_t *, kMaxChannels> m_swrIn{};
    std::array<uint8_t *, kMaxChannels> m_swrOut{};
    // Scratch of the recoding steps, one buffer per plane, kScratchFrames frames.
    std::vector<std::vector<uint8_t>> m_unpackScratch;
    std::vector<std::vector<uint8_t>> m_packScratch;
};
