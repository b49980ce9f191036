#pragma once

#include "platform/FormatDescription.h"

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

// An SMPTE time record, field for field as the video code keeps it.
struct SMPTETime
{
    // Types used here.
    static constexpr uint32_t kType24 = 0;        // no drop frame
    static constexpr uint32_t kType30Drop = 2;
    static constexpr uint32_t kType2997Drop = 5;
    // Flags.
    static constexpr uint32_t kFlagValid = 1u << 0;
    // Bit of `minutes` that marks a negative time.
    static constexpr int16_t kNegativeMinutesBit = 0x80;

    int16_t subframes = 0;
    int16_t subframeDivisor = 0;
    uint32_t counter = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    int16_t hours = 0;
    int16_t minutes = 0;
    int16_t seconds = 0;
    int16_t frames = 0;

    friend bool operator==(const SMPTETime &, const SMPTETime &) = default;
};

// Frame numbers of a time-code track as SMPTE times and their text. Class
// operations only; thread-safe.
class KVRTimeCodeUtilities
{
public:
    KVRTimeCodeUtilities() = delete;

    // The SMPTE time of a time-code sample's frame number under the track's
    // description (frame quanta and drop-frame, 24-hour and negative-time
    // flags). All zero (not valid) for a description that is not 'tmcd' or
    // has no frame quanta.
    static SMPTETime SMPTETimeFromFrameNumber(int32_t frameNumber,
                                              const platform::FormatDescription *timeCodeFormatDescription);

    // "HH:MM:SS:FF", with ";" before the frames for the drop-frame types.
    static QString timeCodeStringFromSMPTETime(const SMPTETime &time);
};
