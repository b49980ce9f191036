#pragma once

#include <QVariant>

#include <memory>

namespace platform {
class SampleBuffer;
}

// What a live source hands every live-input session registered with it: each
// captured frame with its audio and captions, as the device input delivered
// them (neither copied nor queued on the way).
//
// Threads: called on the device input's capture thread, with the source's
// session list locked; a receiver must therefore not register or unregister
// with the source from inside the call, and must return quickly (queue the
// samples, do nothing slow).
class KVRLiveFrameReceiver
{
public:
    virtual ~KVRLiveFrameReceiver() = default;

    // The picture, its audio (or none), its captions (or none) and the time
    // code the input read (a text, or nothing).
    virtual void inputDidProduceVideoBuffer(const std::shared_ptr<platform::SampleBuffer> &videoBuffer,
                                            const std::shared_ptr<platform::SampleBuffer> &audioBuffer,
                                            const std::shared_ptr<platform::SampleBuffer> &closedCaptionBuffer,
                                            const QVariant &timecode) = 0;
};
