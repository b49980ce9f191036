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

// Timecode of the playlist model: the frame-and-label arithmetic of
// KVRTimeCodeUtility (two labels dropped a minute except each tenth minute,
// at every rate), timecode text with hours modulo 24, and the reading of
// timecode text typed by the operator.
//
// Class operations only; pure, callable from any thread. Rates at or below
// zero answer 0 (see KVRTimeCodeUtility).
class VideoFormat
{
public:
    VideoFormat() = delete;

    static int64_t frameNumberWithDurationInSeconds(double seconds, double frameRate, bool dropFrame);
    static int64_t modifiedFrameNumberWithFrameNumber(int64_t frameNumber, double frameRate, bool dropFrame);
    static double durationInSecondsWithFrameNumber(int64_t frameNumber, double frameRate, bool dropFrame);

    // "HH:MM:SS:FF" (";" before the frames under drop frame), hours modulo 24:
    // 90000 s at 25 read "01:00:00:00".
    static QString timeCodeStringWithSeconds(double seconds, double frameRate, bool dropFrame);
    static QString durationTimeCodeStringWithBetween(double firstTimeInSeconds, double secondTimeInSeconds,
                                                     double frameRate, bool dropFrame);

    // Typed text ("1:02:03:04", "01020304", "1.02.03-04", ...) as a frame
    // number (truncated) or as seconds. Nominal arithmetic: the drop-frame
    // flag is not used. No digit or more than eight digits read as 0.
    static int64_t frameNumberWithString(const QString &text, double framesPerSecond, bool dropFrame);
    static double durationInSecondsWithString(const QString &text, double framesPerSecond, bool dropFrame);
};
