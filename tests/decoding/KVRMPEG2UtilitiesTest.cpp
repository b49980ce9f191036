/*
 * Checks the MPEG-2 header search and the parseBuffer overloads against a packet start assembled
 * by hand. searchHeader moves a caller's pointer to the wanted header, while the type of the
 * output arguments selects which fields parseBuffer reads. The tests patch single bytes of shared
 * header constants, so the byte positions in those constants matter to several of them. Cut,
 * foreign and unterminated data must end in a plain false.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRMPEG2Utilities.h"

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes &to, const Bytes &bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// 720 x 608, frame rate code 3 (25), bit-rate value 125000, no matrices.
const Bytes kSequenceHeader{0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x60, 0x33, 0x7A, 0x12, 0x20, 0x00};
// Extensions share the start code B5, and the upper four bits of the next byte tell them apart: 1
// here, 2 for the display extension and 8 for the picture coding extension.
const Bytes kSequenceExtension{0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
// A time code of zero; the 0x08 is the marker bit that the standard places between minutes and
// seconds.
const Bytes kGroupOfPictures{0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};
// Temporal reference 5, I picture.
const Bytes kPictureHeader{0x00, 0x00, 0x01, 0x00, 0x01, 0x48, 0xFF, 0xF8};
// Picture coding extension, top field first, not progressive.
const Bytes kPictureCodingExtension{0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, 0xF3, 0x80, 0x00};

// Joins the headers in stream order. Their lengths of 12, 10, 8, 8 and 9 bytes put them at offsets
// 0, 12, 22, 30 and 38, with the slice at 47; the search and prefix tests rely on these numbers.
Bytes typicalPacket()
{
    Bytes packet;
    append(packet, kSequenceHeader);
    append(packet, kSequenceExtension);
    append(packet, kGroupOfPictures);
    append(packet, kPictureHeader);
    append(packet, kPictureCodingExtension);
    append(packet, Bytes{0x00, 0x00, 0x01, 0x01, 0x12, 0x34}); // first slice
    return packet;
}

} // namespace

TEST(KVRMPEG2Utilities, FindsEachHeaderOfAPacketStart)
{
    const Bytes packet = typicalPacket();
    const struct {
        uint64_t selector;
        std::size_t offset;
    } cases[] = {
        {KVRMPEG2Utilities::SequenceHeader, 0},
        {KVRMPEG2Utilities::SequenceExtension, 12},
        {KVRMPEG2Utilities::GroupOfPicturesHeader, 22},
        {KVRMPEG2Utilities::PictureHeader, 30},
        {KVRMPEG2Utilities::PictureCodingExtension, 38},
    };
    for (const auto &c : cases) {
        // The pointer is both input and result, so it is reset to the front for each selector.
        const uint8_t *p = packet.data();
        ASSERT_TRUE(KVRMPEG2Utilities::searchHeader(c.selector, &p, packet.data() + packet.size())) << c.selector;
        EXPECT_EQ(std::size_t(p - packet.data()), c.offset) << c.selector;
    }
    const uint8_t *p = packet.data();
    EXPECT_FALSE(KVRMPEG2Utilities::searchHeader(KVRMPEG2Utilities::SequenceDisplayExtension, &p,
                                                 packet.data() + packet.size()));
    // A failed search must leave the pointer where it was, so the caller can go on to look for
    // another header from the same place.
    EXPECT_EQ(p, packet.data());
}

TEST(KVRMPEG2Utilities, ReadsTheFieldsOfTheHeaders)
{
    const Bytes packet = typicalPacket();
    int32_t width = 0, height = 0, bitrate = 0;
    ASSERT_TRUE(KVRMPEG2Utilities::parseBuffer(packet.data(), packet.size(), &width, &height, &bitrate));
    // The two sizes are 12 bits each, packed into three bytes: 2D 02 60 splits into 0x2D0 = 720
    // and 0x260 = 608. The bit rate takes the next 18 bits after the rate code: 0x7A12 is 31250,
    // times 4 plus two zero bits gives 125000.
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 608);
    EXPECT_EQ(bitrate, 125000);
    platform::MediaTime frameDuration;
    ASSERT_TRUE(KVRMPEG2Utilities::parseBuffer(packet.data(), packet.size(), &frameDuration));
    EXPECT_TRUE(frameDuration.isIdenticalTo(platform::MediaTime(1000, 25000)));
    int32_t fieldOrder = 0;
    ASSERT_TRUE(KVRMPEG2Utilities::parseBuffer(packet.data(), packet.size(), &fieldOrder));
    EXPECT_EQ(fieldOrder, 2);
    uint64_t type = 0;
    int32_t temporalReference = -1;
    ASSERT_TRUE(KVRMPEG2Utilities::parseBuffer(packet.data(), packet.size(), &type, &temporalReference));
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(temporalReference, 5);

    // Progressive frame wins over top field first; neither is bottom first.
    Bytes progressive = kPictureCodingExtension;
    // Byte 7 keeps its top bit for top field first, so both flags are set and the result 1 shows
    // which is looked at first.
    progressive[8] = 0x80;
    ASSERT_TRUE(KVRMPEG2Utilities::parseBuffer(progressive.data(), progressive.size(), &fieldOrder));
    EXPECT_EQ(fieldOrder, 1);
    Bytes bottom = kPictureCodingExtension;
    bottom[7] = 0x00;
    ASSERT_TRUE(KVRMPEG2Utilities::parseBuffer(bottom.data(), bottom.size(), &fieldOrder));
    EXPECT_EQ(fieldOrder, 3);
}

TEST(KVRMPEG2Utilities, FrameRateCodes)
{
    // Indexed by the code itself, so entry 0 is only a filler. Code 4, for instance, gives
    // 1001/30000 of a second, the 29.97 frame rate.
    const platform::MediaTime expected[] = {
        {}, {1001, 24000}, {1000, 24000}, {1000, 25000}, {1001, 30000},
        {1000, 30000}, {1000, 50000}, {1001, 60000}, {1000, 60000},
    };
    for (int code = 0; code < 16; ++code) {
        Bytes header = kSequenceHeader;
        // Replaces the lower four bits, which hold the rate code, and keeps the aspect ratio in
        // the upper four; code 3 gives back the original 0x33.
        header[7] = uint8_t(0x30 | code);
        // 7/7 is no entry of the table, so finding it again after a failure shows that the output
        // was not touched.
        platform::MediaTime duration(7, 7);
        const bool found = KVRMPEG2Utilities::parseBuffer(header.data(), header.size(), &duration);
        if (code >= 1 && code <= 8) {
            EXPECT_TRUE(found) << code;
            EXPECT_TRUE(duration.isIdenticalTo(expected[code])) << code;
        } else {
            EXPECT_FALSE(found) << code;
            EXPECT_TRUE(duration.isIdenticalTo(platform::MediaTime(7, 7))) << code;
        }
    }
}

TEST(KVRMPEG2Utilities, SkipsQuantiserMatricesUserDataAndOptionalExtensions)
{
    // Both matrices: 12 + 64 + 64 bytes; the non-intra flag sits at byte 75.
    Bytes withMatrices = kSequenceHeader;
    // Sets the intra matrix flag, the second lowest bit. The 64 matrix bytes then start at the
    // lowest bit of byte 11 and end one bit short of the end of byte 75, which leaves that bit for
    // the non-intra flag.
    withMatrices[11] = 0x02;
    withMatrices.resize(140, 0x11);
    withMatrices[75] = 0x01;
    Bytes packet = withMatrices;
    append(packet, Bytes{0x00, 0x00, 0x01, 0xB2, 'u', 's', 'e', 'r'}); // user data
    // The lowest bit of 0x23 announces three colour bytes, making the header 12 bytes long instead
    // of 9. Ignoring it would end the skip three bytes early.
    append(packet, Bytes{0x00, 0x00, 0x01, 0xB5, 0x23, 0x05, 0x05, 0x05, 0x00, 0x00, 0x00, 0x00}); // display ext. with colour
    append(packet, kGroupOfPictures);
    const uint8_t *p = packet.data();
    ASSERT_TRUE(KVRMPEG2Utilities::searchHeader(KVRMPEG2Utilities::GroupOfPicturesHeader, &p,
                                                packet.data() + packet.size()));
    EXPECT_EQ(std::size_t(p - packet.data()), 140u + 8u + 12u);
}

TEST(KVRMPEG2Utilities, NothingFoundInSlicesForeignBytesOrCutHeaders)
{
    const Bytes slice{0x00, 0x00, 0x01, 0x01, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    // Contains a sequence header start code at offset 4. It must still fail, because the packet
    // has to begin with a start code and is not scanned for one.
    const Bytes foreign{0x47, 0x40, 0x11, 0x10, 0x00, 0x00, 0x01, 0xB3};
    for (const Bytes *bytes : {&slice, &foreign}) {
        for (uint64_t selector = 0; selector <= 5; ++selector) {
            const uint8_t *p = bytes->data();
            EXPECT_FALSE(KVRMPEG2Utilities::searchHeader(selector, &p, bytes->data() + bytes->size()));
        }
        int32_t fieldOrder = 0;
        EXPECT_FALSE(KVRMPEG2Utilities::parseBuffer(bytes->data(), bytes->size(), &fieldOrder));
    }

    // Every prefix of a real packet start: whatever is found lies wholly inside it.
    const Bytes packet = typicalPacket();
    // Begins with the empty buffer, whose data pointer may be null, and ends one byte short of the
    // full packet.
    for (std::size_t size = 0; size < packet.size(); ++size) {
        const Bytes cut(packet.begin(), packet.begin() + std::ptrdiff_t(size));
        int32_t width = 0, height = 0, bitrate = 0, fieldOrder = 0, temporal = 0;
        uint64_t type = 0;
        platform::MediaTime duration;
        const bool sequence = KVRMPEG2Utilities::parseBuffer(cut.data(), cut.size(), &width, &height, &bitrate);
        // The last two bits of the bit rate lie in byte 10, so 11 of the 12 bytes are enough. The
        // picture header likewise needs only 6 of its 8 bytes, while the coding extension needs
        // all 9.
        EXPECT_EQ(sequence, size >= 11) << size;
        EXPECT_EQ(KVRMPEG2Utilities::parseBuffer(cut.data(), cut.size(), &fieldOrder), size >= 38 + 9) << size;
        EXPECT_EQ(KVRMPEG2Utilities::parseBuffer(cut.data(), cut.size(), &type, &temporal), size >= 30 + 6) << size;
        KVRMPEG2Utilities::parseBuffer(cut.data(), cut.size(), &duration);
    }
    // User data that never ends within the packet.
    const Bytes endless{0x00, 0x00, 0x01, 0xB2, 0x01, 0x02, 0x03, 0x00, 0x00};
    const uint8_t *p = endless.data();
    EXPECT_FALSE(KVRMPEG2Utilities::searchHeader(KVRMPEG2Utilities::PictureHeader, &p, endless.data() + endless.size()));
}
