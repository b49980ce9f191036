#pragma once

#include <cstdint>
#include <memory>

class KVRVideoMixer;

namespace platform {
class PixelBuffer;
class SampleBuffer;
}

// What the video mixer tells its owner, the GPU engine. Not owned by the
// mixer; the owner clears it before it goes.
class KVRVideoMixerDelegate
{
public:
    virtual ~KVRVideoMixerDelegate() = default;

    // The main queue player's status (a KVRPlaybackStatus, unmapped). Main
    // thread.
    virtual void videoMixerStatusDidChange(KVRVideoMixer *mixer, int32_t status) = 0;

    // One frame as the output got it, for the frame link: the picture, its
    // audio (numberOfSamples sample frames in the output's format, valid
    // during the call only; null: silence) and its captions (may be none).
    // The output's thread, inside its pull.
    virtual void sendPixelBuffer(const std::shared_ptr<platform::PixelBuffer> &pixelBuffer, const void *audioBuffer,
                                 uint64_t numberOfSamples,
                                 const std::shared_ptr<platform::SampleBuffer> &ccSampleBuffer) = 0;
};
