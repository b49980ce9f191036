/*
 * Turns a video frame number into a position in the audio stream and takes each count as the
 * difference of two such positions, so the counts of consecutive frames add up to the floored
 * total and no rounding error builds up.
 */
#include "KVRIOLib/Utilities/AudioCadence.h"

namespace AudioCadence {

int64_t sampleOffsetForFrame(int64_t frameNumber, int64_t frameDurationValue, int64_t timeScale,
                             int64_t sampleRate)
{
    if (timeScale <= 0 || frameDurationValue <= 0 || sampleRate <= 0)
        return 0;
    // 128-bit product: n * rate * value overflows 64 bits for long runs at
    // large time scales.
    const __int128 numerator = static_cast<__int128>(frameNumber) * sampleRate * frameDurationValue;
    // At 30000/1001 and 48 kHz, frame 1 starts at 48048000 / 30000 = 1601 (from 1601.6) and frame
    // 2 at 3203, so frame 1 holds 1602.
    __int128 quotient = numerator / timeScale;
    if (numerator % timeScale != 0 && numerator < 0)
        --quotient; // floor, not truncation, before the start
    return static_cast<int64_t>(quotient);
}

int64_t samplesForFrame(int64_t frameNumber, int64_t frameDurationValue, int64_t timeScale,
                        int64_t sampleRate)
{
    return sampleOffsetForFrame(frameNumber + 1, frameDurationValue, timeScale, sampleRate)
         - sampleOffsetForFrame(frameNumber, frameDurationValue, timeScale, sampleRate);
}

int64_t samplesForOutputFrame(int64_t outputFrameIndex, int64_t frameDurationValue, int64_t timeScale,
                              int64_t sampleRate)
{
    return samplesForFrame(outputFrameIndex + kFirstOutputFrameNumber, frameDurationValue, timeScale, sampleRate);
}

} // namespace AudioCadence
