#pragma once

#include "platform/FourCC.h"

#include <atomic>
#include <cstdint>
#include <memory>

class KVRDecoderDelegateProtocol;

namespace platform {
class SampleBuffer;
}

// Size of the decoded frames a decoder hands out, in pixels.
struct KVRDimensions {
    int32_t width = 0;
    int32_t height = 0;
};

// A decoder turns the compressed video samples of one opened file into
// decoded pictures and hands each to its delegate.
//
// Thread contract: not safe for use from two threads at once. A consumer
// confines a decoder to one serial queue: setOutputDimensions, setPixelFormat,
// setDelegate and setup, then every decodeSampleBuffer (in decode order),
// flush and finish all run there, and the delegate is called there.
// setReverseFieldOrder, when wanted, comes before setup.
//
// Every decoder alive is counted (liveDecoderCount): a decoder owns a codec
// and its threads, and whoever tears a decoding pipeline down can check that
// none is left behind.
class KVRDecoderProtocol
{
public:
    virtual ~KVRDecoderProtocol() { s_liveDecoders.fetch_sub(1, std::memory_order_relaxed); }
    KVRDecoderProtocol(const KVRDecoderProtocol &) = delete;
    KVRDecoderProtocol &operator=(const KVRDecoderProtocol &) = delete;

    // Decoders made and not yet destroyed in the process. Any thread.
    static int liveDecoderCount() { return s_liveDecoders.load(std::memory_order_relaxed); }

    // Decoded frames a consumer holds before it may call itself ready to
    // play; also the floor of its buffer.
    virtual int64_t framesNeededForPlayback() const = 0;
    // Not owned: the consumer outlives its decoder.
    virtual void setDelegate(KVRDecoderDelegateProtocol *delegate) = 0;
    // Starts as the video's own size.
    virtual void setOutputDimensions(KVRDimensions dimensions) = 0;
    // Starts as '2vuy'.
    virtual void setPixelFormat(platform::FourCC pixelFormat) = 0;
    // Builds the decoding machinery with the settings above; false when the
    // decoder can't work.
    virtual bool setup() = 0;
    // Decodes one sample. With shouldOutput false a decoder may skip making
    // a picture.
    virtual void decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer, bool shouldOutput) = 0;
    // Forgets the state held across samples (before a jump in the stream).
    virtual void flush() = 0;
    // Hands out every picture still held back (at the end of the stream).
    virtual void finish() = 0;

    // Optional: only decoders that can move the picture down one line to
    // swap the field order answer it (respondsToReverseFieldOrder true).
    virtual bool respondsToReverseFieldOrder() const { return false; }
    virtual bool reverseFieldOrder() const { return false; }
    virtual void setReverseFieldOrder(bool /*reverse*/) {}

protected:
    KVRDecoderProtocol() { s_liveDecoders.fetch_add(1, std::memory_order_relaxed); }

private:
    static inline std::atomic<int> s_liveDecoders{0};
};
