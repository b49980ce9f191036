#pragma once

#include "platform/AudioStreamBasicDescription.h"
#include "platform/DispatchTimer.h"
#include "platform/MediaTime.h"

#include <QSizeF>

#include <chrono>
#include <cstdint>

class KVRSessionBase;

// What the two clip players (the asset preview view and the clip preview
// layer) compute alike from their session: the tick timer and its interval,
// the frame duration that numbers the audio cadence, the decode size and
// the sound format. Stateless; any thread.
class KVRPreviewUtility
{
public:
    KVRPreviewUtility() = delete;

    // The label of the serial queue each player ticks on.
    static constexpr const char *kTickQueueLabel = "com.kelvramedia.videoPreview";
    // Every preview decodes within this size.
    static constexpr double kDecodeWidth = 640;
    static constexpr double kDecodeHeight = 480;

    // A new suspended timer on a new serial queue of its own.
    static platform::DispatchTimerPtr createTickTimer();
    // One fire per frame from now: 1,000,000,000 ÷ the frame rate (frames as
    // value, seconds as time scale) nanoseconds, truncated; a leeway of a
    // tenth of that. Nothing happens (false) for a rate that is not a
    // positive number: the clip is then not played.
    static bool scheduleTicks(platform::DispatchTimer &timer, const platform::MediaTime &frameRate);
    // The interval above; zero for a rate that is not a positive number.
    static std::chrono::nanoseconds tickIntervalForFrameRate(const platform::MediaTime &frameRate);

    // The frame rate's inverse (time scale and value exchanged); invalid for
    // a rate that is not a positive number or whose value exceeds a time scale.
    static platform::MediaTime frameDurationForFrameRate(const platform::MediaTime &frameRate);

    // Sets the session's duration to the given seconds counted in its frame
    // rate's frames; nothing for a time that is not finite or a rate that is
    // not a positive number or whose value exceeds a time scale.
    static void setSessionDurationInSeconds(KVRSessionBase &session, double seconds);

    // The largest size of the clip's display aspect ratio within 640 × 480,
    // centred; 640 × 480 for a sound file and for a clip without a size.
    static QSizeF decodeSizeForSession(const KVRSessionBase &session);

    // 48 kHz 16-bit signed packed interleaved linear PCM.
    static platform::AudioStreamBasicDescription audioFormatWithChannels(uint32_t channels);
};
