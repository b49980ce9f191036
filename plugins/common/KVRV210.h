#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Rows of 'v210' pictures: 10-bit 4:2:2, six pixels in four little-endian
// 32-bit words (Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5, the first
// sample in the low bits of each word).
namespace KVRV210 {

inline uint32_t readWord(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

inline void writeWord(uint8_t *bytes, uint32_t word)
{
    bytes[0] = uint8_t(word);
    bytes[1] = uint8_t(word >> 8);
    bytes[2] = uint8_t(word >> 16);
    bytes[3] = uint8_t(word >> 24);
}

// One row into planar 10-bit samples: y[width], cb[width / 2], cr[width / 2]
// (a width that is odd is taken as the next even one for the chroma).
inline void unpackRow(const uint8_t *row, int width, uint16_t *y, uint16_t *cb, uint16_t *cr)
{
    int yIndex = 0;
    int cIndex = 0;
    const int chromaWidth = (width + 1) / 2;
    for (int group = 0; yIndex < width; ++group, row += 16) {
        uint16_t samples[12];
        for (int word = 0; word < 4; ++word) {
            const uint32_t value = readWord(row + 4 * word);
            samples[3 * word] = uint16_t(value & 0x3ff);
            samples[3 * word + 1] = uint16_t((value >> 10) & 0x3ff);
            samples[3 * word + 2] = uint16_t((value >> 20) & 0x3ff);
        }
        // Order within a group: Cb Y Cr Y Cb Y Cr Y Cb Y Cr Y.
        for (int i = 0; i < 12; ++i) {
            if (i % 2 == 1) {
                if (yIndex < width)
                    y[yIndex++] = samples[i];
            } else if (cIndex < chromaWidth) {
                if (i % 4 == 0)
                    cb[cIndex] = samples[i];
                else
                    cr[cIndex++] = samples[i];
            }
        }
    }
}

// The reverse: planar 10-bit samples into one row (the last group padded
// with the last samples).
inline void packRow(const uint16_t *y, const uint16_t *cb, const uint16_t *cr, int width, uint8_t *row)
{
    const int chromaWidth = (width + 1) / 2;
    for (int pixel = 0; pixel < width; pixel += 6, row += 16) {
        uint16_t samples[12];
        int c = pixel / 2;
        for (int i = 0; i < 12; ++i) {
            if (i % 2 == 1) {
                const int index = pixel + i / 2;
                samples[i] = y[index < width ? index : width - 1];
            } else {
                const int index = c < chromaWidth ? c : chromaWidth - 1;
                if (i % 4 == 0) {
                    samples[i] = cb[index];
                } else {
                    samples[i] = cr[index];
                    ++c;
                }
            }
        }
        for (int word = 0; word < 4; ++word) {
            writeWord(row + 4 * word, uint32_t(samples[3 * word] & 0x3ff) | (uint32_t(samples[3 * word + 1] & 0x3ff) << 10)
                                          | (uint32_t(samples[3 * word + 2] & 0x3ff) << 20));
        }
    }
}

} // namespace KVRV210
