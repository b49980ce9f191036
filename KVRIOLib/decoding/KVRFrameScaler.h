#pragma once

#include "platform/FourCC.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

// Converts and scales a band of lines of a decoded libavcodec picture into
// packed pixel memory (one plane, any stride) with libswscale, so that a
// decoder writes straight into its pooled buffer with no copy between.
//
// The scaler follows each picture's own size and format: a stream may change
// either mid-way. Thread contract: one thread at a time (the decoder's).
class KVRFrameScaler
{
public:
    KVRFrameScaler() = default;
    ~KVRFrameScaler();
    KVRFrameScaler(const KVRFrameScaler &) = delete;
    KVRFrameScaler &operator=(const KVRFrameScaler &) = delete;

    // The pixel formats decoders hand out: '2vuy', 'BGRA' and 32 (ARGB).
    static bool canWritePixelFormat(platform::FourCC pixelFormat);

    // Scales lines [sourceTop, sourceTop + sourceHeight) of the frame, all
    // its width, over width x height pixels at destination. False when the
    // band lies outside the frame, a row of bytesPerRow can't hold width
    // pixels (whole pairs for '2vuy'), the format can't be written or the
    // scaler can't be made.
    bool scale(const AVFrame *frame, int sourceTop, int sourceHeight, uint8_t *destination, std::size_t bytesPerRow,
               int width, int height, platform::FourCC pixelFormat);

    // Converts lines [top, top + lines) of a planar 4:2:2 picture of 8 or 10
    // bits into '2vuy' rows of the picture's width at destination (the band's
    // first row). Keeps no state, so bands of one picture may be converted on
    // several threads at once. False, nothing written, for another format or
    // a band outside the picture.
    static bool convertPlanar422Band(const AVFrame *frame, int top, int lines, uint8_t *destination,
                                     std::size_t bytesPerRow);

    // Fills rows with black: Cb 128, Y 16 for '2vuy', zero bytes otherwise.
    static void fillBlack(uint8_t *destination, std::size_t bytesPerRow, int rows, platform::FourCC pixelFormat);

private:
    SwsContext *m_swsContext = nullptr;
    // Rows with room for the scaler's whole pixel groups, for destinations
    // whose rows have none.
    std::vector<uint8_t> m_scratch;
};
