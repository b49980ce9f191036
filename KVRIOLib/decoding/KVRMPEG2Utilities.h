#pragma once

#include "platform/MediaTime.h"

#include <cstddef>
#include <cstdint>

// Reads a few fields of MPEG-2 video elementary-stream headers at the start of
// a packet: field order, coded size and bit rate, frame duration, picture type
// and temporal reference.
//
// Every operation takes the packet's data and its size and never reads past
// the size: a header cut off by the end of the packet counts as not found. The
// operations answer true when the header was found; outputs are untouched
// otherwise. Class operations only; thread-safe.
class KVRMPEG2Utilities
{
public:
    KVRMPEG2Utilities() = delete;

    // Header selectors of searchHeader.
    enum HeaderSelector : uint64_t {
        PictureHeader = 0,
        SequenceHeader = 1,
        SequenceExtension = 2,
        SequenceDisplayExtension = 3,
        PictureCodingExtension = 4,
        GroupOfPicturesHeader = 5,
    };

    // Walks the run of consecutive headers from *data, skipping the ones not
    // wanted by their known lengths, and stops at the first byte that does
    // not start a start code. On success *data points at the first byte of
    // the wanted header's start code. `end` is one past the packet's last byte.
    static bool searchHeader(uint64_t selector, const uint8_t **data, const uint8_t *end);

    // Field order as FFmpeg numbers it, from the picture coding extension:
    // 1 progressive frame, 2 top field first, 3 bottom field first.
    static bool parseBuffer(const uint8_t *data, std::size_t size, int32_t *fieldOrder);
    // The sequence header's horizontal and vertical size and bit-rate value
    // (units of 400 bit/s).
    static bool parseBuffer(const uint8_t *data, std::size_t size, int32_t *width, int32_t *height,
                            int32_t *bitrate);
    // The frame duration of the sequence header's frame_rate_code; codes
    // outside 1 to 8 answer false.
    static bool parseBuffer(const uint8_t *data, std::size_t size, platform::MediaTime *frameDuration);
    // The picture header's coding type (1 I, 2 P, 3 B, 4 D) and temporal reference.
    static bool parseBuffer(const uint8_t *data, std::size_t size, uint64_t *frameType, int32_t *temporalOrder);

private:
    // The wanted header with at least `length` bytes from its start code on,
    // or null.
    static const uint8_t *findHeader(uint64_t selector, const uint8_t *data, std::size_t size, std::size_t length);
};
