#pragma once

#include <QString>

#include <cstdint>

// The names the user interface shows for a clip's video and audio codecs,
// from their four-character codes, and the codes of still-image and
// sound-file formats. Codes put their first character in the most
// significant byte ('2vuy' is 0x32767579).
//
// Class operations only; thread-safe.
class CodecTypeDescription
{
public:
    CodecTypeDescription() = delete;

    // The code's four characters, most significant byte first, whatever they
    // are.
    static QString codecTypeDescriptionWith(uint32_t code);
    // The display name of a video code; its four characters when it has none.
    static QString videoCodecTypeDescriptionWith(uint32_t code);
    // The display name of an audio code; its four characters when it has none.
    static QString audioCodecTypeDescriptionWith(uint32_t code);
    // 'bmp ', 'gif ', 'img ', 'jpeg', 'png ' and 'tiff'.
    static bool isImageFormatDescription(uint32_t code);
    // '.mp2', '.mp3', 'aac ', 'alac', 'alaw', 'lpcm' and 'ulaw'.
    static bool isSoundFileFormatDescription(uint32_t code);
};
