#pragma once

#include "platform/MediaTime.h"

#include <QString>

#include <cstdint>

// Timecode helpers, and which one to use:
// - KVRTimeCodeUtility: seconds, frames and timecode labels, timecode text
//   with hours not wrapped (the time readouts), rate types, and the 48 kHz
//   samples of each frame.
// - VideoFormat: the playlist model's timecode (the same count, with hours
//   modulo 24) and the reading of timecode the operator types.
// - TimecodeUtilities: the playlist window's duration texts and TimecodeRecord
//   (four labels dropped a minute at 59.94).
// - TimecodeText: splits typed timecode into its fields for the two above;
//   not called directly.
// - KVRTimeCodeUtilities (decoding): a movie's time-code track, frame number
//   to SMPTE time and its text.

// Video rate types: the frame rate and scan of an output or a clip, as stored
// in settings and documents. The values are part of the stored forms.
enum KVRVideoRateType : uint64_t {
    KVRVideoRateType24p = 24,
    KVRVideoRateType25p = 25,
    KVRVideoRateType30p = 30,
    KVRVideoRateType50p = 50,
    KVRVideoRateType60p = 60,
    KVRVideoRateType25i = 251,
    KVRVideoRateType30i = 301,
    KVRVideoRateType2398p = 2398,
    KVRVideoRateType2997p = 2997,
    KVRVideoRateType5994p = 5994,
    KVRVideoRateType2398i = 23381,
    KVRVideoRateType2997i = 29971,
};

// Timecode arithmetic: seconds, frame counts, timecode labels and timecode
// text, the rate types, and the 48 kHz audio cadence of a frame.
//
// A frame count is how many frames really elapse; a label count is the
// timecode's own count, which skips labels under drop frame. Timecode counts
// ceil(rate) labels a second (30 at 29.97, 60 at 59.94, 24 at 23.976). Drop
// frame skips two labels at the start of every minute except each tenth
// minute, at every rate (two also at 59.94): the timecode readouts and stored
// positions of the whole application agree on this count.
//
// Rates at or below zero (and rates that are not numbers) have no frames:
// frame counts and seconds answer 0, a label count equals its frame count
// (nothing to drop) and texts read "00:00:00:00" (";" before the frames under
// drop frame). A negative time or span also reads 00:00:00:00: timecode text
// has no sign.
//
// Class operations only; all are pure and callable from any thread.
class KVRTimeCodeUtility
{
public:
    KVRTimeCodeUtility() = delete;

    // Frames that elapse in `seconds` (dropped labels subtracted under drop frame).
    static int64_t frameNumberWithDurationInSeconds(double seconds, double frameRate, bool dropFrame);

    // The timecode label count of a frame count.
    static int64_t modifiedFrameNumberWithFrameNumber(int64_t frameNumber, double frameRate, bool dropFrame);

    // The seconds the timecode label of a frame count reads.
    static double durationInSecondsWithFrameNumber(int64_t frameNumber, double frameRate, bool dropFrame);

    // "HH:MM:SS:FF" (";" before the frames under drop frame). Hours are not
    // wrapped: 90000 s read "25:00:00:00".
    static QString timeCodeStringWithSeconds(double seconds, double frameRate, bool dropFrame);

    // Timecode text of the span between two times (labels of the second less
    // labels of the first), hours modulo 24.
    static QString durationTimeCodeStringWithBetween(double firstTimeInSeconds, double secondTimeInSeconds,
                                                     double frameRate, bool dropFrame);

    // Rate types.
    static double frameRateForRateType(uint64_t rateType);
    static uint64_t videoRateTypeWithDouble(double frameRate, bool interlaced);
    static QString stringFromFrameRate(uint64_t rateType);
    static uint64_t frameRateFromString(const QString &text);
    static bool dropFrameAvailableForRate(uint64_t rateType);

    // 48 kHz samples before frame n, and in frame n, for a frame duration.
    // Exact integer arithmetic (see AudioCadence.h): at 1001/30000 the frames
    // hold 1601, 1602, 1601, 1602, 1602 samples from frame 0, at 1001/24000
    // every frame 2002. A duration that is not a positive number gives 0.
    static uint64_t audioSampleOffsetForFrameDuration(const platform::MediaTime &frameDuration, uint64_t frameNumber);
    static uint64_t audioSamplesPerFrameForFrameDuration(const platform::MediaTime &frameDuration,
                                                         uint64_t frameNumber);

    // Shared with VideoFormat, which wraps hours at 24 where this class does
    // not: the timecode text of a label count.
    static QString timeCodeStringWithLabelCount(int64_t labelCount, double frameRate, bool dropFrame,
                                                bool hoursModulo24);
};
