#pragma once

#include "platform/AudioStreamBasicDescription.h"

#include <cstdint>
#include <functional>
#include <memory>

// The sound on the computer's speakers that a compositor plays every
// frame's audio to while the process-wide audio-preview switch is on. The
// preview sound itself lives in a widget layer that the engines never link:
// the program installs a factory of it here; without one the compositor
// plays nothing and says so once in the technical log.
//
// Threads: made, configured, stopped and destroyed on the main thread
// (while the output starts); addPointer comes on the rendering queue once
// per frame, the bytes valid during the call only.
class KVRCGRendererAudioPreview
{
public:
    using Factory = std::function<std::shared_ptr<KVRCGRendererAudioPreview>()>;

    virtual ~KVRCGRendererAudioPreview() = default;

    virtual void stop() = 0;
    virtual void destroyAudioPreviewQueue() = 0;
    virtual void setPreferedAudioSamplesPerAudioBuffer(int32_t samples) = 0;
    virtual void configureAudioPreviewWithAudioStreamBasicDescription(
        const platform::AudioStreamBasicDescription &format) = 0;
    virtual void addPointer(const void *data, uint64_t size) = 0;

    // The process's factory (none at start). Any thread.
    static Factory factory();
    static void setFactory(Factory factory);
};
