/*
 * Reads single fields of MPEG-2 video headers at fixed byte offsets from a start code. Each
 * parseBuffer overload asks findHeader for one header with enough bytes for its fields; findHeader
 * lets searchHeader walk a pointer of its own and then checks the length, so the overloads can
 * index the result directly. No state is kept between calls, and a null output pointer means that
 * the value is not wanted.
 */
#include "KVRIOLib/decoding/KVRMPEG2Utilities.h"

namespace {

bool isStartCode(const uint8_t *p, const uint8_t *end)
{
    return end - p >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

} // namespace

// *data changes only on success. A wanted header is reported as soon as it is recognised, even if
// its body is cut short, which is why findHeader checks the length afterwards.
bool KVRMPEG2Utilities::searchHeader(uint64_t selector, const uint8_t **data, const uint8_t *end)
{
    if (!data || !*data || !end)
        return false;
    const uint8_t *p = *data;
    // Each step either finds the header, gives up, or moves p forward by at
    // least four bytes, so the walk ends.
    while (isStartCode(p, end)) {
        const uint8_t code = p[3];
        std::size_t skip = 0;
        switch (code) {
        case 0x00: // picture header
            if (selector == PictureHeader) {
                *data = p;
                return true;
            }
            skip = 8;
            break;
        case 0xB2: { // user data: up to the next start code, however far
            const uint8_t *q = p + 4;
            // User data carries no length, so it is scanned byte by byte for the next 00 00 01.
            while (end - q >= 3 && !(q[0] == 0 && q[1] == 0 && q[2] == 1))
                ++q;
            if (end - q < 3)
                return false;
            p = q;
            continue;
        }
        case 0xB3: // sequence header
            if (selector == SequenceHeader) {
                *data = p;
                return true;
            }
            if (end - p < 12)
                return false;
            skip = 12;
            // The 64-byte matrix starts in the last bit of byte 11, which pushes the next flag to
            // the last bit of byte 75; reading it takes 76 bytes. Both matrices together give 12 +
            // 64 + 64 = 140. Without the first matrix, the last bit of byte 11 is itself the
            // non-intra flag.
            if (p[11] & 0x02) { // intra quantiser matrix, then the non-intra flag at byte 75
                skip += 64;
                if (end - p < 76)
                    return false;
                if (p[75] & 0x01)
                    skip += 64;
            } else if (p[11] & 0x01) {
                skip += 64;
            }
            break;
        case 0xB5: { // extension, told apart by the identifier bits of byte 4
            if (end - p < 5)
                return false;
            const uint8_t id = p[4];
            if (id & 0x10) {
                if (selector == SequenceExtension) {
                    *data = p;
                    return true;
                }
                skip = 10;
            } else if (id & 0x20) {
                if (selector == SequenceDisplayExtension) {
                    *data = p;
                    return true;
                }
                // The lowest bit announces three bytes of colour description: 9 + 3 = 12.
                skip = (id & 0x01) ? 12 : 9;
            } else if (id & 0x80) {
                if (selector == PictureCodingExtension) {
                    *data = p;
                    return true;
                }
                if (end - p < 9)
                    return false;
                // The flag announces 20 more bits: six fill byte 8 and the other 14 take two
                // further bytes, so 9 becomes 11.
                skip = (p[8] & 0x40) ? 11 : 9;
            } else {
                return false;
            }
            break;
        }
        case 0xB8: // group of pictures
            if (selector == GroupOfPicturesHeader) {
                *data = p;
                return true;
            }
            skip = 8;
            break;
        default: // slices, sequence end, sequence error
            return false;
        }
        // A header that ends exactly at the packet's end passes; p then equals end and the loop
        // stops.
        if (std::size_t(end - p) < skip)
            return false;
        p += skip;
    }
    return false;
}

const uint8_t *KVRMPEG2Utilities::findHeader(uint64_t selector, const uint8_t *data, std::size_t size,
                                             std::size_t length)
{
    if (!data)
        return nullptr;
    const uint8_t *end = data + size;
    const uint8_t *p = data;
    if (!searchHeader(selector, &p, end) || std::size_t(end - p) < length)
        return nullptr;
    return p;
}

bool KVRMPEG2Utilities::parseBuffer(const uint8_t *data, std::size_t size, int32_t *fieldOrder)
{
    const uint8_t *p = findHeader(PictureCodingExtension, data, size, 9);
    if (!p)
        return false;
    int32_t order = 3;
    // The progressive bit is tested first, so the top-field bit of byte 7 counts only for frames
    // that are not progressive.
    if (p[8] & 0x80)
        order = 1;
    else if (p[7] & 0x80)
        order = 2;
    if (fieldOrder)
        *fieldOrder = order;
    return true;
}

bool KVRMPEG2Utilities::parseBuffer(const uint8_t *data, std::size_t size, int32_t *width, int32_t *height,
                                    int32_t *bitrate)
{
    const uint8_t *p = findHeader(SequenceHeader, data, size, 11);
    if (!p)
        return false;
    // Two 12-bit values share byte 5: bytes 78 04 38 (hex) give 0x780 = 1920 wide and 0x438 = 1080
    // high.
    if (width)
        *width = (int32_t(p[4]) << 4) | (p[5] >> 4);
    if (height)
        *height = (int32_t(p[5] & 0x0F) << 8) | p[6];
    // An 18-bit value: bytes 24 9F 00 (hex) give 36864 + 636 + 0 = 37500, which is 15 Mbit/s.
    if (bitrate)
        *bitrate = (int32_t(p[8]) << 10) | (int32_t(p[9]) << 2) | (p[10] >> 6);
    return true;
}

bool KVRMPEG2Utilities::parseBuffer(const uint8_t *data, std::size_t size, platform::MediaTime *frameDuration)
{
    const uint8_t *p = findHeader(SequenceHeader, data, size, 8);
    if (!p)
        return false;
    platform::MediaTime duration;
    // Only the low four bits hold the rate code. Code 4 gives 1001/30000 s, about 33.37 ms, for
    // 29.97 frames per second.
    switch (p[7] & 0x0F) {
    case 1: duration = platform::MediaTime(1001, 24000); break;
    case 2: duration = platform::MediaTime(1000, 24000); break;
    case 3: duration = platform::MediaTime(1000, 25000); break;
    case 4: duration = platform::MediaTime(1001, 30000); break;
    case 5: duration = platform::MediaTime(1000, 30000); break;
    case 6: duration = platform::MediaTime(1000, 50000); break;
    case 7: duration = platform::MediaTime(1001, 60000); break;
    case 8: duration = platform::MediaTime(1000, 60000); break;
    default: return false;
    }
    if (frameDuration)
        *frameDuration = duration;
    return true;
}

bool KVRMPEG2Utilities::parseBuffer(const uint8_t *data, std::size_t size, uint64_t *frameType,
                                    int32_t *temporalOrder)
{
    const uint8_t *p = findHeader(PictureHeader, data, size, 6);
    if (!p)
        return false;
    if (frameType)
        *frameType = (p[5] >> 3) & 0x07;
    // Ten bits, split over two bytes: 01 50 (hex) gives 4 + 1 = 5, and the type bits of the same
    // byte 5 give 2, a P picture.
    if (temporalOrder)
        *temporalOrder = (int32_t(p[4]) << 2) | (p[5] >> 6);
    return true;
}
