#pragma once

#include "KVRIOLib/media/KVREnginePlaybackStatus.h"

#include <QVariantMap>

#include <cstdint>
#include <memory>

class KVRDeviceOutput;
class KVREngineDelegate;
class KVRLogControllerDelegate;

// A playout engine: turns the item dictionaries its delegate hands it into
// frames on one device output. The output player talks to its engine only
// through this interface and hears from it through KVREngineDelegate.
//
// The operations in their fixed order. The first is construction: every
// engine is made with the application's bundle (the program's own folder,
// see KVREngineBase), the player passing the main bundle; resetToDefaults
// follows at once.
//
// Threads: the player calls every operation on the main thread; engines say
// which of them they also take from their own queues.
class KVREngineProtocol
{
public:
    virtual ~KVREngineProtocol() = default;

    // Brings the engine's settings back to their defaults (at creation and
    // when the player's settings change).
    virtual void resetToDefaults() = 0;

    // The output to play to, or none; the player reads the output's
    // settings, formats and keying through selectedOutput.
    virtual void setSelectedOutput(const std::shared_ptr<KVRDeviceOutput> &output) = 0;
    virtual std::shared_ptr<KVRDeviceOutput> selectedOutput() const = 0;

    // The player's default resize mode (0 fill and crop, 1 letterbox,
    // 2 stretch, 3 and 4 the clip's own size).
    virtual void setResizeMode(int32_t resizeMode) = 0;
    virtual int32_t resizeMode() const = 0;

    // Opens the output and starts producing frames; true on success, and the
    // status becomes Stopped.
    virtual bool startEngine() = 0;
    // Stops the output; the status becomes Closed.
    virtual bool stopEngine() = 0;

    // The engine's delegate, not owned; none clears it.
    virtual void setDelegate(KVREngineDelegate *delegate) = 0;
    // Becomes the log delegate of the process's technical log (not owned).
    virtual void setLogDelegate(KVRLogControllerDelegate *logDelegate) = 0;

    // Asks the delegate for the next item and plays it.
    virtual bool startPlayback() = 0;
    // true pauses, false resumes.
    virtual bool pausePlayback(bool pause) = 0;
    virtual bool stopPlayback() = 0;
    // Leaves what is playing, paused or cued at once for the next item, which
    // the engine asks of its delegate.
    virtual bool forceNextItem() = 0;
    virtual KVREnginePlaybackStatus enginePlaybackStatus() const = 0;
    // Moves the current clip to that time, precisely.
    virtual bool setCurrentItemTime(double seconds) = 0;
    // {"status": the KVREnginePlaybackStatus as a number} and, while a clip
    // is current, "item": its item dictionary (with "playlistItem") plus
    // "elapsedTime", "remainingTime" and "playbackDuration" in seconds. An
    // empty map when the engine has nothing to tell.
    virtual QVariantMap playbackStatus() const = 0;

    // Performance figures for the performance monitor; 0 when the engine has
    // none.
    virtual double diskPerformanceRatio() = 0;
    virtual double decompressionPerformanceRatio() = 0;
    virtual double renderingPerformanceRatio() = 0;
    virtual double transferPerformanceRatio() = 0;

    // Whether the engine starts and stops the device output itself.
    virtual bool ownsOutput() const = 0;
    virtual void setOwnsOutput(bool ownsOutput) = 0;
};
