#pragma once

// Reading back what the virtual output wrote: every picture of the file as
// the codes its band carries (clip and frame number, per field), and every
// audio sample of the first two channels, through libavformat and
// libavcodec.

#include <QString>

#include <cstdint>
#include <vector>

namespace onair {

// The codes of one picture (see the on-air clips in scripts/make-fixtures.sh).
struct PictureCodes
{
    static constexpr int kBlack = 0;  // clip number of a black picture
    static constexpr int kOther = -1; // clip number of a picture that is neither a clip's nor black

    int clip = kOther;
    int topFrame = -1;    // the frame number the top field carries
    int bottomFrame = -1; // the frame number the bottom field carries
    int bottomClip = kOther;
    // Whether everything outside the band is the plain background (a clip's
    // picture: grey; black: black).
    bool plainOutsideBand = false;
    // The red colour difference (Cr − 128) above the band, in the middle of
    // the picture: none on a clip's grey or on black; the station logo of
    // the on-air playlist (half-transparent orange over the whole picture)
    // makes it clearly positive.
    int redDifference = 0;
};

struct ReadBack
{
    QString error;          // empty when the file read back whole
    int width = 0;
    int height = 0;
    int fieldOrder = 0;     // AVFieldOrder of the video stream
    QString pixelFormat;    // of the decoded pictures
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;  // of the audio stream as stored
    std::vector<PictureCodes> pictures;
    std::vector<int32_t> left;  // samples of the first channel, as 24-bit values
    std::vector<int32_t> right; // of the second
};

// The codes of an 8-bit luma plane of a 1920 x 1080 picture.
PictureCodes codesOfLuma(const uint8_t *luma, int bytesPerRow, int width, int height);

ReadBack readBack(const QString &path);

} // namespace onair
