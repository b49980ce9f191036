/*
 * Derives a clip player's timing, decode size and sound format from its session. A frame rate is a
 * fraction, frames in value over seconds in timescale, and both the tick interval and the frame
 * duration are its inverse: the first in truncated nanoseconds, the second exact.
 */
#include "KVRIOLib/preview/KVRPreviewUtility.h"

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "platform/Dispatch.h"

#include <cmath>
#include <limits>

using platform::MediaTime;

platform::DispatchTimerPtr KVRPreviewUtility::createTickTimer()
{
    return platform::DispatchTimer::create(platform::Dispatch::createSerialQueue(QString::fromLatin1(kTickQueueLabel)));
}

std::chrono::nanoseconds KVRPreviewUtility::tickIntervalForFrameRate(const MediaTime &frameRate)
{
    // Both parts must be positive: value is the divisor below. A rate of 30000/1001 gives
    // 33,366,666 ns.
    if (!frameRate.isNumeric() || frameRate.value() <= 0 || frameRate.timescale() <= 0)
        return std::chrono::nanoseconds(0);
    // Exact: 1e9 × seconds ÷ frames, which fits 64 bits for any time scale.
    return std::chrono::nanoseconds(int64_t(1000000000) * frameRate.timescale() / frameRate.value());
}

bool KVRPreviewUtility::scheduleTicks(platform::DispatchTimer &timer, const MediaTime &frameRate)
{
    const std::chrono::nanoseconds interval = tickIntervalForFrameRate(frameRate);
    // Also catches a positive rate so high that its interval truncates to zero.
    if (interval.count() <= 0)
        return false;
    timer.setTimer(std::chrono::nanoseconds(0), interval, interval / 10);
    return true;
}

MediaTime KVRPreviewUtility::frameDurationForFrameRate(const MediaTime &frameRate)
{
    // The value becomes an int32_t time scale, so a larger one would not survive the cast.
    // 30000/1001 becomes 1001/30000 of a second.
    if (!frameRate.isNumeric() || frameRate.value() <= 0 || frameRate.timescale() <= 0
        || frameRate.value() > std::numeric_limits<int32_t>::max())
        return MediaTime::invalid();
    return MediaTime(frameRate.timescale(), int32_t(frameRate.value()));
}

QSizeF KVRPreviewUtility::decodeSizeForSession(const KVRSessionBase &session)
{
    const QSizeF bounds(kDecodeWidth, kDecodeHeight);
    const auto asset = session.asset();
    if (!asset || asset->assetType() == KVRAssetTypeSound)
        return bounds;
    const QSizeF display = session.displaySize();
    if (display.isEmpty())
        return bounds;
    // Scales up as well as down: 1920 x 1080 gives 640 x 360, and 320 x 240 gives 640 x 480.
    return display.scaled(bounds, Qt::KeepAspectRatio);
}

platform::AudioStreamBasicDescription KVRPreviewUtility::audioFormatWithChannels(uint32_t channels)
{
    return platform::linearPCM16(48000.0, channels);
}

void KVRPreviewUtility::setSessionDurationInSeconds(KVRSessionBase &session, double seconds)
{
    if (!std::isfinite(seconds))
        return;
    const MediaTime rate = session.frameRateAsCMTime();
    if (!rate.isNumeric() || rate.value() <= 0 || rate.value() > MediaTime::kMaxTimescale)
        return;
    // With the rate's value as time scale, whole frames are exact: at 30000/1001 a frame is 1001
    // units, and 2 seconds are 60000.
    session.setDuration(MediaTime::fromSeconds(seconds, int32_t(rate.value())));
}
