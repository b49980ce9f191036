#pragma once

#include "platform/MediaTime.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {
class SampleBuffer;
}

// Caption samples made here rather than read from media: the empty caption
// sample that goes with a live frame that came without captions (the live
// input session) or a frame the mixer renders without any, so that the
// caption stream of an output keeps one sample per picture.
//
// The sample is a 'c708' closed-caption sample (the form the movie reader
// hands out for CEA-708) holding one caption distribution packet (CDP) that
// carries no caption data, 11 bytes, multi-byte fields big-endian:
//
//   byte  0-1  cdp_identifier         0x96 0x69
//   byte  2    cdp_length             11, the whole packet
//   byte  3    cdp_frame_rate         rate code (below) in the high nibble,
//                                     reserved low nibble 0xF
//   byte  4    flags                  0x01: no time code, no caption data,
//                                     no service information, service not
//                                     active; the reserved bit set
//   byte  5-6  cdp_hdr_sequence_cntr  the sequence number
//   byte  7    cdp_footer_id          0x74
//   byte  8-9  cdp_ftr_sequence_cntr  the sequence number again
//   byte  10   packet_checksum        makes the sum of all 11 bytes 0 mod 256
//
// Rate codes by frame duration: 1001/24000 → 1, 1/24 → 2, 1/25 → 3,
// 1001/30000 → 4, 1/30 → 5, 1/50 → 6, 1001/60000 → 7, 1/60 → 8 (compared
// exactly, whatever the time scale); any other duration gives 0.
//
// Thread-safe: the operations keep no state.
class KVRCCUtilities
{
public:
    KVRCCUtilities() = delete;

    static constexpr uint8_t kCDPIdentifier[2] = {0x96, 0x69};
    static constexpr uint8_t kCDPFooterIdentifier = 0x74;
    static constexpr std::size_t kEmptyCDPSize = 11;

    // A new caption sample (the caller's) without caption data for the frame
    // of that presentation time and duration, numbered `sequenceNumber`.
    static std::shared_ptr<platform::SampleBuffer> emptyClosedCaptionSampleBuffer(
        uint16_t sequenceNumber, const platform::MediaTime &presentationTime, const platform::MediaTime &duration);

    // The CDP rate code of a frame duration, as listed above.
    static uint8_t cdpFrameRateCode(const platform::MediaTime &frameDuration);
};
