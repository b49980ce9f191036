#pragma once

#include "platform/MediaTime.h"

#include <memory>

namespace platform {
class SampleBuffer;
}

// Receiver of a decoder's results. Called on the decoder's own (serial)
// queue, before the decode call that produced the result returns.
class KVRDecoderDelegateProtocol
{
public:
    virtual ~KVRDecoderDelegateProtocol() = default;

    // One decoded picture, with the decoding time of the sample it was
    // decoded from (invalid when the decoder does not know it), however many
    // samples later it comes out. The sample buffer is the decoder's: it lets
    // go of it as soon as the call returns, so the receiver keeps its own
    // reference to what it keeps.
    virtual void didDecompressSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer,
                                           const platform::MediaTime &decodingTimestamp) = 0;
    // The sample of this presentation time produced no picture; the consumer
    // keeps its frame count in step.
    virtual void decodingFailedForPresentationTimestamp(const platform::MediaTime &presentationTimestamp) = 0;
};
