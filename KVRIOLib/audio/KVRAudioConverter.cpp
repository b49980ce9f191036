/*
 * Turns audio of one stream description into linear PCM of another, by way of a queue of input
 * pieces and one libswresample context. The fill methods queue decoded frames, or bare pointers
 * into the caller's PCM. drain takes the oldest piece, has configure fit the resampler to it and
 * writes the result into the caller's planes. Sample layouts the resampler cannot handle pass
 * through scratch buffers, with unpack before it and pack after it. The context and its look-ahead
 * live on between calls until the input format changes or reset frees it.
 */
#include "KVRIOLib/audio/KVRAudioConverter.h"

#include "platform/SampleBuffer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

using platform::AudioStreamBasicDescription;

namespace {

// Frames recoded per step where a layout is not one libswresample reads or
// writes directly.
constexpr uint32_t kScratchFrames = 4096;
constexpr uint32_t kMaxChannels = KVRAudioConverter::kMaxChannels;

platform::Error converterError(int code, const QString &text)
{
    return platform::Error(QStringLiteral("KVRAudioConverter"), code, text);
}

// Rounds to whole hertz, as libswresample takes integer rates: 44099.6 gives 44100. The answer 0
// means unusable and also covers NaN, for which both comparisons are false.
int sampleRateOf(double rate)
{
    return rate >= 1 && rate <= INT32_MAX ? int(std::lround(rate)) : 0;
}

// Reads one sample container of `bytes` bytes in the given byte order.
inline uint32_t readContainer(const uint8_t *p, uint32_t bytes, bool bigEndian)
{
    // Collects the most significant byte first, whichever end it lies at: the little-endian bytes
    // 56 34 12 (hex) give 0x123456. Four bytes is the most that fits.
    uint32_t raw = 0;
    for (uint32_t b = 0; b < bytes; ++b)
        raw = (raw << 8) | p[bigEndian ? b : bytes - 1 - b];
    return raw;
}

// The inverse of readContainer. Bits of `raw` above the container are dropped, so callers place
// the sample within its low `bytes` * 8 bits first.
inline void writeContainer(uint8_t *p, uint32_t raw, uint32_t bytes, bool bigEndian)
{
    for (uint32_t b = 0; b < bytes; ++b)
        p[bigEndian ? bytes - 1 - b : b] = uint8_t(raw >> (8 * b));
}

// Full width has its own case because shifting a 32-bit value by 32 is undefined in C++.
inline uint32_t lowMask(uint32_t bits)
{
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

} // namespace

// Works out how a PCM format's bytes are read or written, and which sample format the resampler
// sees for them. The caller must not use `l` after an error, since it may be half filled by then.
int KVRAudioConverter::layoutFor(const AudioStreamBasicDescription &f, Layout &l)
{
    const int invalid = AVERROR(EINVAL);
    if (f.formatID != platform::kAudioFormatLinearPCM.value() || sampleRateOf(f.sampleRate) == 0)
        return invalid;
    // The zero checks also guard later divisions by the channel count and, in
    // fillFromSampleBuffer, by the frame size. A framesPerPacket of 0 is accepted like 1.
    if (f.channelsPerFrame == 0 || f.channelsPerFrame > kMaxChannels || f.framesPerPacket > 1
        || f.bytesPerFrame == 0 || f.bytesPerPacket != f.bytesPerFrame)
        return invalid;
    l = Layout();
    l.planar = f.formatFlags & platform::kAudioFormatFlagIsNonInterleaved;
    l.channels = f.channelsPerFrame;
    if (!l.planar && f.bytesPerFrame % f.channelsPerFrame)
        return invalid;
    // For planar audio bytesPerFrame covers one channel, otherwise all of them: interleaved 16-bit
    // stereo has 4 bytes per frame, so 4 / 2 = 2 per sample.
    l.containerBytes = l.planar ? f.bytesPerFrame : f.bytesPerFrame / f.channelsPerFrame;
    l.validBits = f.bitsPerChannel ? f.bitsPerChannel : l.containerBytes * 8;
    l.isFloat = f.formatFlags & platform::kAudioFormatFlagIsFloat;
    l.isSigned = f.formatFlags & platform::kAudioFormatFlagIsSignedInteger;
    l.bigEndian = f.formatFlags & platform::kAudioFormatFlagIsBigEndian;
    l.alignedHigh = f.formatFlags & platform::kAudioFormatFlagIsAlignedHigh;
    if (l.validBits > l.containerBytes * 8)
        return invalid;

    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
    if (l.isFloat) {
        if (l.validBits == 32 && l.containerBytes == 4)
            format = AV_SAMPLE_FMT_FLT;
        else if (l.validBits == 64 && l.containerBytes == 8)
            format = AV_SAMPLE_FMT_DBL;
        else
            return invalid;
        // Big-endian floats keep their sample format and only need their bytes swapped in scratch
        // memory.
        l.recode = l.bigEndian;
    } else {
        // The recoding steps carry a sample in a 32-bit word, so wider integer containers cannot
        // pass.
        if (l.containerBytes > 4 || l.validBits < 8)
            return invalid;
        const bool full = l.validBits == l.containerBytes * 8;
        if (!l.bigEndian && full && l.isSigned && l.containerBytes == 2)
            format = AV_SAMPLE_FMT_S16;
        else if (!l.bigEndian && full && l.isSigned && l.containerBytes == 4)
            format = AV_SAMPLE_FMT_S32;
        else if (!l.bigEndian && full && !l.isSigned && l.containerBytes == 1)
            format = AV_SAMPLE_FMT_U8;
        else {
            // Other integer layouts, such as 24 bits in 3 bytes, big-endian or unsigned 16-bit, go
            // through full-scale signed 32-bit samples, which hold up to 32 valid bits without
            // loss.
            format = AV_SAMPLE_FMT_S32;
            l.recode = true;
        }
    }
    // Recoded audio stays planar or interleaved as it was, so unpack and pack can work plane by
    // plane without moving samples between channels.
    l.swrFormat = l.planar ? av_get_planar_sample_fmt(format) : format;
    return 0;
}

int KVRAudioConverter::checkLinearPCM(const AudioStreamBasicDescription &format)
{
    Layout layout;
    return layoutFor(format, layout);
}

uint32_t KVRAudioConverter::planeCount(const AudioStreamBasicDescription &format)
{
    return (format.formatFlags & platform::kAudioFormatFlagIsNonInterleaved) ? format.channelsPerFrame : 1;
}

platform::Result<std::unique_ptr<KVRAudioConverter>> KVRAudioConverter::create(const AudioStreamBasicDescription &from,
                                                                               const AudioStreamBasicDescription &to)
{
    std::unique_ptr<KVRAudioConverter> converter(new KVRAudioConverter(from, to));
    if (const int error = layoutFor(to, converter->m_toLayout))
        return converterError(error, QStringLiteral("the output is not a usable linear PCM format"));
    converter->m_outRate = sampleRateOf(to.sampleRate);
    // Without recoding there are no scratch planes, as the resampler then writes straight into the
    // caller's memory.
    converter->m_packScratch.resize(converter->m_toLayout.recode ? converter->m_toLayout.planes() : 0);
    // The resampler writes 32-bit integers or floats, or doubles, there.
    const Layout &toLayout = converter->m_toLayout;
    for (auto &plane : converter->m_packScratch)
        plane.resize(size_t(kScratchFrames) * (toLayout.planar ? 1 : toLayout.channels) * 8);

    if (from.formatID == platform::kAudioFormatLinearPCM.value()) {
        if (const int error = layoutFor(from, converter->m_fromLayout))
            return converterError(error, QStringLiteral("the input is not a usable linear PCM format"));
        // Sized at 8 bytes a sample, enough for doubles. For stereo that is 4096 * 2 * 8 = 65536
        // bytes in one interleaved plane, or 32768 in each of two planar ones.
        converter->m_unpackScratch.resize(converter->m_fromLayout.recode ? converter->m_fromLayout.planes() : 0);
        for (auto &plane : converter->m_unpackScratch)
            plane.resize(size_t(kScratchFrames) * converter->m_fromLayout.channels * 8 / converter->m_fromLayout.planes());
        // Configure the resampler now, so that a format it refuses fails here.
        Piece probe;
        // These fields match what fillFromPlanes puts in its pieces, so the first drain finds the
        // same key and keeps this resampler.
        probe.format = converter->m_fromLayout.swrFormat;
        probe.sampleRate = sampleRateOf(from.sampleRate);
        probe.channels = int(from.channelsPerFrame);
        if (const int error = converter->configure(probe))
            return converterError(error, QStringLiteral("the resampler refuses the formats"));
    } else {
        // The resampler is not set up here: its input format is taken from the decoded frames,
        // once drain meets the first one.
        auto decoder = KVRAudioDecoder::create(from);
        if (!decoder)
            return decoder.error();
        converter->m_compressed = true;
        converter->m_decoder = std::move(*decoder);
    }
    return converter;
}

KVRAudioConverter::KVRAudioConverter(const AudioStreamBasicDescription &from, const AudioStreamBasicDescription &to)
    : m_from(from), m_to(to)
{
}

KVRAudioConverter::~KVRAudioConverter()
{
    swr_free(&m_swr);
}

int KVRAudioConverter::setDecompressionMagicCookie(const QByteArray &cookie)
{
    if (!m_compressed)
        return AVERROR(ENOSYS);
    return m_decoder->setMagicCookie(cookie);
}

// Makes the resampler fit the piece. An unchanged key keeps the current one with its look-ahead,
// which continuous audio relies on; a changed key frees it along with the frames it still holds.
int KVRAudioConverter::configure(const Piece &piece)
{
    const SwrKey key{piece.format, piece.sampleRate, piece.channels, piece.knownLayout, piece.layoutMask};
    if (m_swr && key == m_swrKey)
        return 0;
    swr_free(&m_swr);
    m_swrKey = key;

    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    // A channel mask from the decoder says which speaker each channel belongs to; without one, the
    // default layout for the channel count is assumed.
    if (piece.knownLayout)
        av_channel_layout_from_mask(&inLayout, piece.layoutMask);
    else
        av_channel_layout_default(&inLayout, piece.channels);
    av_channel_layout_default(&outLayout, int(m_toLayout.channels));
    int error = swr_alloc_set_opts2(&m_swr, &outLayout, AVSampleFormat(m_toLayout.swrFormat), m_outRate, &inLayout,
                                    AVSampleFormat(piece.format), piece.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (error < 0)
        return error;

    const int in = piece.channels;
    const int out = int(m_toLayout.channels);
    // Here the resampler's own downmix matrix is left in place, since it can weigh centre and
    // surround channels by their known positions.
    const bool standardDownmix = piece.knownLayout && in > 2 && out <= 2;
    if (in != out && !standardDownmix) {
        // One row per output channel and one column per input channel, so output o takes input i
        // at the weight in [o * in + i]. Weights left at 0 make an output silent. The matrix has
        // to be set before swr_init.
        std::vector<double> matrix(size_t(in) * size_t(out), 0.0);
        if (in == 1) {
            for (int o = 0; o < std::min(out, 2); ++o)
                matrix[size_t(o) * size_t(in)] = 1.0;
        } else if (out == 1) {
            // Half of each of the first two channels, so that two full-scale inputs cannot add up
            // past full scale. Further inputs are left out.
            matrix[0] = 0.5;
            matrix[1] = 0.5;
        } else {
            // Ones on the diagonal: from 4 channels to 2 these are entries 0 and 5, so outputs 0
            // and 1 copy inputs 0 and 1, and inputs 2 and 3 are dropped.
            for (int c = 0; c < std::min(in, out); ++c)
                matrix[size_t(c) * size_t(in) + size_t(c)] = 1.0;
        }
        if ((error = swr_set_matrix(m_swr, matrix.data(), in)) < 0)
            return error;
    }
    if ((error = swr_init(m_swr)) < 0) {
        // A context that failed to start must not stay, or the next call with the same key would
        // take it for a ready one.
        swr_free(&m_swr);
        return error;
    }
    // The resampler's default filter of 32 taps looks 16 input frames ahead
    // when it upsamples, 16 output frames when it downsamples. The frames it
    // holds back vary by up to one around that, hence the half frame.
    m_latencyPending = piece.sampleRate != m_outRate;
    // From 44100 to 48000 Hz this is 16 * 1.0884 - 0.5 = 16.91, rounded to 17 frames; from 48000
    // to 44100 it is 15.5, rounded to 16.
    m_latencyFrames = m_latencyPending
        ? uint32_t(std::lround(16.0 * std::max(1.0, double(m_outRate) / piece.sampleRate) - 0.5))
        : 0;
    return 0;
}

int KVRAudioConverter::fillFromSampleBuffer(const platform::SampleBuffer &buffer)
{
    if (m_compressed) {
        std::vector<KVRAudioDecoder::Frame> frames;
        if (const int error = m_decoder->decode(buffer, frames))
            return error;
        // All frames are checked before the first is queued, so a bad one leaves the queue
        // untouched. The channel limit also keeps the plane pointers within the piece's fixed
        // array.
        for (const auto &frame : frames) {
            if (frame->ch_layout.nb_channels <= 0 || frame->ch_layout.nb_channels > int(kMaxChannels)
                || frame->sample_rate <= 0)
                return AVERROR_INVALIDDATA;
        }
        for (auto &frame : frames) {
            if (frame->nb_samples <= 0)
                continue;
            Piece piece;
            piece.frames = uint32_t(frame->nb_samples);
            piece.format = frame->format;
            piece.sampleRate = frame->sample_rate;
            piece.channels = frame->ch_layout.nb_channels;
            // The mask is read only in native order, because other orders can use that union for
            // something else.
            piece.knownLayout = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE;
            piece.layoutMask = piece.knownLayout ? frame->ch_layout.u.mask : 0;
            const int planes = av_sample_fmt_is_planar(AVSampleFormat(frame->format)) ? piece.channels : 1;
            for (int p = 0; p < planes; ++p)
                piece.planes[size_t(p)] = frame->extended_data[p];
            piece.planeCount = uint32_t(planes);
            // Moved last, as the fields above are read through `frame`. The piece now owns the
            // buffers its plane pointers refer to.
            piece.frame = std::move(frame);
            m_pending.push_back(std::move(piece));
        }
        return 0;
    }

    const platform::BlockBuffer &data = buffer.dataBuffer();
    // One frame across all planes: planar float stereo takes 4 * 2 = 8 bytes, so 4096 bytes hold
    // 512 frames. A trailing partial frame is dropped, and the sample count can lower the number
    // but not raise it.
    const uint64_t bytesPerFrame = uint64_t(m_fromLayout.frameBytes()) * m_fromLayout.planes();
    uint64_t frames = data.size() / bytesPerFrame;
    if (buffer.sampleCount() > 0)
        frames = std::min<uint64_t>(frames, uint64_t(buffer.sampleCount()));
    return fillFromBytes(data.data(), uint32_t(std::min<uint64_t>(frames, UINT32_MAX)));
}

int KVRAudioConverter::fillFromBytes(const uint8_t *bytes, uint32_t frames)
{
    if (m_compressed)
        return AVERROR(EINVAL);
    std::array<const uint8_t *, kMaxChannels> planes{};
    // `frames` is also the distance between planes: with 512 frames of planar 16-bit audio, the
    // second plane starts at byte 1024.
    for (uint32_t p = 0; p < m_fromLayout.planes(); ++p)
        planes[p] = bytes + uint64_t(p) * frames * m_fromLayout.frameBytes();
    return fillFromPlanes(planes.data(), frames);
}

int KVRAudioConverter::fillFromPlanes(const uint8_t *const *planes, uint32_t frames)
{
    if (m_compressed)
        return AVERROR(EINVAL);
    if (frames == 0)
        return 0;
    Piece piece;
    // Copies the pointers, not the samples.
    std::copy(planes, planes + m_fromLayout.planes(), piece.planes.begin());
    piece.planeCount = m_fromLayout.planes();
    piece.frames = frames;
    piece.format = m_fromLayout.swrFormat;
    piece.sampleRate = sampleRateOf(m_from.sampleRate);
    piece.channels = int(m_fromLayout.channels);
    piece.recode = m_fromLayout.recode;
    m_pending.push_back(std::move(piece));
    return 0;
}

// Recodes the next `frames` frames of a piece, from its consumed position on, to the start of the
// scratch planes. The caller keeps `frames` within kScratchFrames, the size of those planes.
void KVRAudioConverter::unpack(const Piece &piece, uint32_t frames)
{
    const Layout &l = m_fromLayout;
    const uint32_t samples = frames * (l.planar ? 1 : l.channels);
    const uint32_t cb = l.containerBytes;
    for (uint32_t p = 0; p < l.planes(); ++p) {
        const uint8_t *src = piece.planes[p] + uint64_t(piece.consumed) * l.frameBytes();
        uint8_t *dst = m_unpackScratch[p].data();
        if (l.isFloat) {
            // Only the byte order differs.
            for (uint32_t i = 0; i < samples; ++i)
                for (uint32_t b = 0; b < cb; ++b)
                    dst[i * cb + b] = src[i * cb + cb - 1 - b];
            continue;
        }
        int32_t *out = reinterpret_cast<int32_t *>(dst);
        const uint32_t bits = l.validBits;
        // A sample that fills its container counts as high-aligned too; its shift is then 0.
        const bool highAligned = l.alignedHigh || bits == cb * 8;
        for (uint32_t i = 0; i < samples; ++i) {
            const uint32_t raw = readContainer(src + i * cb, cb, l.bigEndian);
            // Brings the sample to the low bits and clears padding. Signed values are then
            // sign-extended and unsigned ones moved down by half their range: in 16 bits, unsigned
            // 0x8000 becomes 0. The 64-bit type is needed because 1 << 32 occurs for 32-bit
            // samples.
            const uint32_t v = (highAligned ? raw >> (cb * 8 - bits) : raw) & lowMask(bits);
            int64_t s;
            if (l.isSigned)
                s = (v & (1u << (bits - 1))) ? int64_t(v) - (int64_t(1) << bits) : int64_t(v);
            else
                s = int64_t(v) - (int64_t(1) << (bits - 1));
            // Scales to full 32-bit range: the 24-bit minimum -8388608 shifted by 8 becomes the
            // 32-bit minimum.
            out[i] = int32_t(uint32_t(s) << (32 - bits));
        }
    }
}

// Recodes from the start of the scratch planes to frame `offset` of the caller's planes, the
// reverse of unpack.
void KVRAudioConverter::pack(uint8_t *const *planes, uint32_t offset, uint32_t frames)
{
    const Layout &l = m_toLayout;
    const uint32_t samples = frames * (l.planar ? 1 : l.channels);
    const uint32_t cb = l.containerBytes;
    for (uint32_t p = 0; p < l.planes(); ++p) {
        const uint8_t *src = m_packScratch[p].data();
        uint8_t *dst = planes[p] + uint64_t(offset) * l.frameBytes();
        if (l.isFloat) {
            for (uint32_t i = 0; i < samples; ++i)
                for (uint32_t b = 0; b < cb; ++b)
                    dst[i * cb + b] = src[i * cb + cb - 1 - b];
            continue;
        }
        const int32_t *in = reinterpret_cast<const int32_t *>(src);
        const uint32_t bits = l.validBits;
        // Is 0 for 32-bit samples, which the rounding below must test before it shifts by `shift`
        // - 1.
        const uint32_t shift = 32 - bits;
        const int64_t maximum = (int64_t(1) << (bits - 1)) - 1;
        const int64_t minimum = -(int64_t(1) << (bits - 1));
        const bool highAligned = l.alignedHigh || bits == cb * 8;
        for (uint32_t i = 0; i < samples; ++i) {
            // Round to the nearest value of the shorter word.
            int64_t s = shift ? (int64_t(in[i]) + (int64_t(1) << (shift - 1))) >> shift : int64_t(in[i]);
            // Rounding up can pass the top: in 16 bits, 0x7FFFFFFF rounds to 32768 and is brought
            // back to 32767.
            s = std::clamp(s, minimum, maximum);
            // The mask keeps sign bits out of the padding: -1 in 24 bits is 0x00FFFFFF. For
            // unsigned output, subtracting the minimum turns silence into the midpoint, 128 in 8
            // bits.
            uint32_t v = l.isSigned ? uint32_t(s) & lowMask(bits) : uint32_t(s - minimum);
            const uint32_t raw = highAligned ? v << (cb * 8 - bits) : v;
            writeContainer(dst + i * cb, raw, cb, l.bigEndian);
        }
    }
}

// Writes in the final output layout, straight to the caller's planes, without the resampler or
// pack.
void KVRAudioConverter::writeSilence(uint8_t *const *planes, uint32_t offset, uint32_t frames)
{
    const Layout &l = m_toLayout;
    const uint64_t bytes = uint64_t(frames) * l.frameBytes();
    for (uint32_t p = 0; p < l.planes(); ++p) {
        uint8_t *start = planes[p] + uint64_t(offset) * l.frameBytes();
        if (l.isFloat || l.isSigned) {
            std::memset(start, 0, bytes);
            continue;
        }
        // Unsigned samples are silent at their midpoint.
        const uint32_t midpoint = 1u << (l.validBits - 1);
        // With 12 valid bits in 2 bytes the midpoint 0x800 is stored as 0x8000 when high-aligned,
        // else as 0x0800.
        const uint32_t raw = (l.alignedHigh || l.validBits == l.containerBytes * 8)
                                 ? midpoint << (l.containerBytes * 8 - l.validBits)
                                 : midpoint;
        for (uint64_t i = 0; i < bytes; i += l.containerBytes)
            writeContainer(start + i, raw, l.containerBytes, l.bigEndian);
    }
}

// Each turn feeds at most one piece and collects what comes out. With the queue empty it goes on
// without input, to fetch frames the resampler has buffered, until the room is full or a turn
// comes up short.
int64_t KVRAudioConverter::drain(uint8_t *const *planes, uint32_t capacity)
{
    static const uint8_t kNoInput = 0;
    const int outPlanes = int(m_toLayout.planes());
    const uint32_t outFrameBytes = m_toLayout.frameBytes();
    auto &in = m_swrIn;
    auto &out = m_swrOut;

    uint32_t written = 0;
    while (written < capacity) {
        Piece *piece = frontPiece();
        if (piece) {
            if (const int error = configure(*piece)) {
                // The refused piece is dropped, so that the next call moves on instead of failing
                // on it again.
                popPiece();
                return error;
            }
        }
        // Happens for compressed input before anything was decoded, and after reset, while no
        // piece is waiting.
        if (!m_swr)
            break;

        uint32_t inFrames = 0;
        if (piece) {
            inFrames = piece->frames - piece->consumed;
            if (piece->recode) {
                inFrames = std::min(inFrames, kScratchFrames);
                unpack(*piece, inFrames);
                for (size_t p = 0; p < m_unpackScratch.size(); ++p)
                    in[p] = m_unpackScratch[p].data();
            } else {
                const int sampleBytes = av_get_bytes_per_sample(AVSampleFormat(piece->format));
                const uint64_t frameBytes =
                    uint64_t(sampleBytes) * (av_sample_fmt_is_planar(AVSampleFormat(piece->format)) ? 1 : piece->channels);
                for (size_t p = 0; p < piece->planeCount; ++p)
                    in[p] = piece->planes[p] + piece->consumed * frameBytes;
            }
        } else {
            for (auto &pointer : in)
                pointer = &kNoInput; // not null: null would flush the resampler for good
        }

        uint32_t outFrames = capacity - written;
        if (m_toLayout.recode)
            outFrames = std::min(outFrames, kScratchFrames);
        // Waits for real input, so that draining an idle converter produces no silence.
        if (m_latencyPending && inFrames > 0) {
            // The resampler holds back its look-ahead: start with as much
            // silence, so that the frames out keep pace with the frames in.
            m_latencyPending = false;
            if (m_latencyFrames <= capacity - written) {
                writeSilence(planes, written, m_latencyFrames);
                written += m_latencyFrames;
                // The room left has changed, so it is worked out again. The piece is not consumed
                // yet, and its frames are prepared anew in the next turn.
                continue;
            }
        }
        for (int p = 0; p < outPlanes; ++p)
            out[size_t(p)] = m_toLayout.recode ? m_packScratch[size_t(p)].data()
                                               : planes[p] + uint64_t(written) * outFrameBytes;

        const int converted = swr_convert(m_swr, out.data(), int(outFrames), in.data(), int(inFrames));
        if (converted < 0)
            return converted;
        uint32_t n = uint32_t(converted);
        const bool hadInput = piece != nullptr;
        if (piece) {
            // The whole input counts as used even if little came out, because swr_convert buffers
            // what does not fit the output.
            piece->consumed += inFrames;
            if (piece->consumed >= piece->frames)
                popPiece();
        }
        if (m_toLayout.recode && n > 0)
            pack(planes, written, n);
        written += n;
        if (!hadInput && n < outFrames)
            break; // nothing handed in, and the resampler has given all it holds
    }
    return written;
}

// The pointer goes stale once popPiece clears the queue or a fill method adds to it.
KVRAudioConverter::Piece *KVRAudioConverter::frontPiece()
{
    return m_pendingFront < m_pending.size() ? &m_pending[m_pendingFront] : nullptr;
}

// Moves an index instead of erasing from the front. Used pieces, with any decoded frames they own,
// are released only when the last one is popped.
void KVRAudioConverter::popPiece()
{
    if (++m_pendingFront >= m_pending.size()) {
        m_pending.clear();
        m_pendingFront = 0;
    }
}

// Leaves the decoder and the resampler alone, so frames already inside the resampler still come
// out of the next drain.
void KVRAudioConverter::discardInput()
{
    m_pending.clear();
    m_pendingFront = 0;
}

void KVRAudioConverter::reset()
{
    discardInput();
    if (m_decoder)
        m_decoder->flush();
    // A new resampler is made for the next input: nothing of the old audio
    // comes out after a seek.
    swr_free(&m_swr);
    m_swrKey = SwrKey();
}
