#pragma once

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

// A timecode as four 8-bit fields or as one 64-bit counter over the same
// eight bytes. The conversions below fill the four fields and leave the other
// four bytes zero.
struct TimecodeTime {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t frames;
};

struct TimecodeCounter {
    int64_t counter;
};

union TimecodeRecord {
    TimecodeTime time;
    TimecodeCounter counter;
};

static_assert(sizeof(TimecodeRecord) == 8);

// The timecode arithmetic of the playlist window's duration texts, around
// TimecodeRecord. Unlike VideoFormat it drops four labels a minute at 59.94
// (two at other rates), and its record text turns drop frame off for
// whole-number rates.
//
// Class operations only; pure, callable from any thread. Rates at or below
// zero (or not numbers) give 0 s and an all-zero record; negative times give
// an all-zero record (timecode has no sign).
class TimecodeUtilities
{
public:
    TimecodeUtilities() = delete;

    // Typed text ("1:02:03:04", "01020304", ...) to seconds.
    static double timeWithTimecodeString(const QString &text, double framesPerSecond, bool dropFrame);

    // "HH:MM:SS:FF" of a time (";" before the frames under drop frame, which
    // is turned off for whole-number rates).
    static QString timecodeStringWithTime(double seconds, double framesPerSecond, bool dropFrame);

    static double timecodeRecordToTime(TimecodeRecord record, double framesPerSecond, bool dropFrame);
    static void time(double seconds, TimecodeRecord *record, double framesPerSecond, bool dropFrame);
};
