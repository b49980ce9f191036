#pragma once

#include "platform/AudioStreamBasicDescription.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// A sound output that pulls audio at its own pace: once started, it asks its
// render callback for the next block whenever it has room, on a thread of
// its own, until it is stopped. The real-time mode of the audio engine plays
// through one.
//
// Threads: start() and stop() from the owner's queue; the render callback
// runs on the device's thread, one call at a time, and never after stop()
// has returned.
class KVRAudioOutputDevice
{
public:
    // Fills `frames` frames of format() at `bytes`.
    using RenderCallback = std::function<void(uint8_t *bytes, uint32_t frames)>;

    virtual ~KVRAudioOutputDevice() = default;

    // Packed, interleaved, native-endian linear PCM.
    virtual platform::AudioStreamBasicDescription format() const = 0;
    // Starts pulling. False, with the reason in *error, when the device
    // cannot play.
    virtual bool start(RenderCallback render, QString *error) = 0;
    // Stops pulling; nothing when not started.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // The system's default sound output (Qt Multimedia), or none with the
    // reason in *reason: no application object, no output device, or no
    // format the engine can write that the device takes.
    static std::unique_ptr<KVRAudioOutputDevice> createDefault(QString *reason);
};
