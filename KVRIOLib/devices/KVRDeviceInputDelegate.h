#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>

class KVRDeviceDisplayMode;

namespace platform {
class SampleBuffer;
}

// The receiver of what a capturing input delivers: the live source bound to
// the input.
//
// Threads: every call comes from the input's own capture thread, one at a
// time.
class KVRDeviceInputDelegate
{
public:
    virtual ~KVRDeviceInputDelegate() = default;

    // The incoming format is about to change to `format`; the input's
    // selectedDisplayMode still answers the old one.
    virtual void inputFormatWillChange(const std::shared_ptr<const KVRDeviceDisplayMode> &format) = 0;
    // The change is done: selectedDisplayMode answers the new format.
    virtual void inputFormatDidChange() = 0;

    // One captured frame: the picture (a sample buffer holding a pixel buffer
    // in the input's bufferFormat), its audio (or none), its captions (or
    // none), its time code (whatever the input reads: a text such as
    // "10:00:00:00", or nothing) and the moment of capture in seconds of the
    // monotonic system clock.
    virtual void inputDidProduceVideoBuffer(const std::shared_ptr<platform::SampleBuffer> &videoBuffer,
                                            const std::shared_ptr<platform::SampleBuffer> &audioBuffer,
                                            const std::shared_ptr<platform::SampleBuffer> &closedCaptionBuffer,
                                            const QVariant &timecode, double systemTime) = 0;

    // A line for the technical log (level 0 to 3; show: also to the operator).
    virtual void logMessage(const QString &message, int32_t level, bool show) = 0;

    // Optional: time-code sources that the input can read; none by default.
    virtual QStringList availableInputSpecificTimecodeSources() const { return {}; }
};
