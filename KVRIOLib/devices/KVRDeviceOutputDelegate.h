#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {
class PixelBuffer;
class SampleBuffer;
}

// The frame source of a device output: the engine that feeds it.
//
// Threads: the output calls both operations on its own thread (one pull per
// frame, never two at once); logMessage may also come from the thread that
// starts or stops the output.
class KVRDeviceOutputDelegate
{
public:
    virtual ~KVRDeviceOutputDelegate() = default;

    // One frame, asked for once per frame period. The delegate answers:
    // - *pixelBuffer: the picture in the output's bufferFormat and display-mode
    //   size; the output holds its own reference from then on (none when the
    //   delegate has no picture: the output repeats or blanks as it sees fit);
    // - *audioSamples: the frame's audio in the output's audio format,
    //   numberOfSamples sample frames of it; the memory stays the delegate's
    //   and is valid only until the next call (null: silence);
    // - *closedCaptionBuffer: the frame's captions, or none.
    // numberOfSamples is the count of audio sample frames that the output
    // plays with this frame (the audio cadence of its display mode). The
    // preroll flag tells pulls made before the output starts its clock.
    virtual void copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer,
                                     const void **audioSamples, uint64_t numberOfSamples,
                                     std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer,
                                     bool preroll) = 0;

    // A line for the technical log (level 0 to 3; show: also to the operator).
    virtual void logMessage(const QString &message, int32_t level, bool show) = 0;
};
