#pragma once

#include "platform/AudioStreamBasicDescription.h"

#include <QVariantMap>

#include <cstdint>

// Audio helpers shared by the mixer, the compositor and the audio engine:
// how many audio sample frames go with each video frame, and (with the audio
// stream description) comparing and converting formats.
class KVRAudioUtility
{
public:
    KVRAudioUtility() = delete;

    // Equal when all eight fields but the reserved word are; sample rates
    // compare exactly, and one that is not a number equals nothing.
    static bool isAudioFormat(const platform::AudioStreamBasicDescription &format,
                              const platform::AudioStreamBasicDescription &other);

    // The dictionary form: "SampleRate" (double), "AudioFormatID",
    // "FormatFlags", "BytesPerPacket", "FramesPerPacket", "BytesPerFrame",
    // "ChannelsPerFrame", "BitsPerChannel" (unsigned 32-bit).
    static QVariantMap dictionaryFromAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &format);
    // Back from that form: the sample rate passes through a 32-bit float (as
    // stored forms have always been read), a missing key reads 0 and the
    // reserved word is 0.
    static platform::AudioStreamBasicDescription audioStreamBasicDescriptionFromDictionary(const QVariantMap &dictionary);

    // Sample offset of the start of video frame n at the given sample rate.
    //
    // Frames per second arrive as a double (time scale / frame duration of the
    // output format) and are mapped back to the exact rational rate before
    // the cadence is computed in integers: the 1000/1001 family (29.97 ->
    // 30000/1001, 59.94 -> 60000/1001, 23.976 -> 24000/1001, also written
    // with two decimals), whole rates, and otherwise the nearest small
    // rational. Exact integers keep the five-frame pattern at 29.97 free of
    // drift and never give a 2003-sample frame at 23.976. The result is 64-bit:
    // at 48 kHz a 32-bit offset would overflow after about twelve hours.
    // Returns 0 for a rate or frame rate that is not positive.
    static int64_t audioSampleOffsetForFrameNumber(int32_t frameNumber, int32_t audioSampleRate,
                                                   double framesPerSeconds);

    // Samples of video frame n: offset(n + 1) - offset(n). At 48 kHz: 29.97
    // runs 1601, 1602, 1601, 1602, 1602 from frame 0; 59.94 runs 800, 801,
    // 801, 801, 801; 23.976 is always 2002; 25, 30 and 50 are 1920, 1600, 960.
    static int32_t audioSamplesCountForFrameNumber(int32_t frameNumber, int32_t audioSampleRate,
                                                   double framesPerSeconds);

    // The exact rate behind a frame rate given as a double, as frame duration
    // and time scale (fps = timeScale / frameDuration); {0, 0} for a rate that
    // is not a positive finite number.
    struct ExactRate {
        int64_t frameDuration;
        int64_t timeScale;
    };
    static ExactRate exactRateForFramesPerSecond(double framesPerSeconds);
};
