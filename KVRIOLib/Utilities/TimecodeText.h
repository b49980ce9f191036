#pragma once

#include <QString>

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

// Reading timecode text typed by the operator, shared by VideoFormat and
// TimecodeUtilities: every character that is not a decimal digit is dropped
// and the digits are split from the right, two each for frames, seconds and
// minutes, the rest (one or two digits) hours. "1:02:03:04", "01020304" and
// "1.02.03-04" all read 1 h 2 min 3 s 4 frames. Text with no digit or more
// than eight reads as all zero.
namespace TimecodeText {

struct Fields {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
};

Fields fieldsWithString(const QString &text);

} // namespace TimecodeText
