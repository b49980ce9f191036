#pragma once

#include "platform/FourCC.h"

#include <cstdint>

namespace platform {

// The layout of one stream of audio, in the order the audio code and its
// stored forms use: sample rate, format, flags, then the packet and frame
// sizes. A plain value; copy it freely.
struct AudioStreamBasicDescription
{
    double sampleRate = 0;
    uint32_t formatID = 0;      // a four-character code, e.g. kAudioFormatLinearPCM
    uint32_t formatFlags = 0;   // kAudioFormatFlag... bits
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t reserved = 0;

    // Equal when all eight fields but the reserved word are: sample rates
    // compare exactly, and one that is not a number equals nothing.
    friend bool operator==(const AudioStreamBasicDescription &a, const AudioStreamBasicDescription &b)
    {
        return a.sampleRate == b.sampleRate && a.formatID == b.formatID && a.formatFlags == b.formatFlags
            && a.bytesPerPacket == b.bytesPerPacket && a.framesPerPacket == b.framesPerPacket
            && a.bytesPerFrame == b.bytesPerFrame && a.channelsPerFrame == b.channelsPerFrame
            && a.bitsPerChannel == b.bitsPerChannel;
    }
};

// Audio format IDs.
inline constexpr FourCC kAudioFormatLinearPCM("lpcm");
inline constexpr FourCC kAudioFormatULaw("ulaw");
inline constexpr FourCC kAudioFormatALaw("alaw");
inline constexpr FourCC kAudioFormatIMA4ADPCM("ima4");
inline constexpr FourCC kAudioFormatMPEGLayer1(".mp1");
inline constexpr FourCC kAudioFormatMPEGLayer2(".mp2");
inline constexpr FourCC kAudioFormatMPEGLayer3(".mp3");
inline constexpr FourCC kAudioFormatMPEG4AAC("aac ");
inline constexpr FourCC kAudioFormatALAC("alac");

// Format flags.
inline constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr uint32_t kAudioFormatFlagIsAlignedHigh = 1u << 4;
inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

// Interleaved, packed, signed 16-bit linear PCM: the format the engines and
// the outputs exchange.
inline AudioStreamBasicDescription linearPCM16(double sampleRate, uint32_t channels)
{
    AudioStreamBasicDescription format;
    format.sampleRate = sampleRate;
    format.formatID = kAudioFormatLinearPCM.value();
    format.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    format.bytesPerPacket = channels * 2;
    format.framesPerPacket = 1;
    format.bytesPerFrame = channels * 2;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = 16;
    return format;
}

} // namespace platform

Q_DECLARE_METATYPE(platform::AudioStreamBasicDescription)
