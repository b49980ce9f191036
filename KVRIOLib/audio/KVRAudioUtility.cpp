/*
 * Compares audio formats, carries them to and from a dictionary, and works out where each video
 * frame's audio begins and how long it is. For the frame timing, a frame rate given as a double is
 * first turned back into an exact fraction, and AudioCadence then computes with those integers.
 * Nothing is kept between calls.
 */
#include "KVRIOLib/audio/KVRAudioUtility.h"

#include "KVRIOLib/Utilities/AudioCadence.h"

#include <cmath>

namespace {

// Both directions use these keys, so changing one makes dictionaries stored earlier read 0 for
// that field.
const QString kSampleRate = QStringLiteral("SampleRate");
const QString kAudioFormatID = QStringLiteral("AudioFormatID");
const QString kFormatFlags = QStringLiteral("FormatFlags");
const QString kBytesPerPacket = QStringLiteral("BytesPerPacket");
const QString kFramesPerPacket = QStringLiteral("FramesPerPacket");
const QString kBytesPerFrame = QStringLiteral("BytesPerFrame");
const QString kChannelsPerFrame = QStringLiteral("ChannelsPerFrame");
const QString kBitsPerChannel = QStringLiteral("BitsPerChannel");

} // namespace

bool KVRAudioUtility::isAudioFormat(const platform::AudioStreamBasicDescription &format,
                                    const platform::AudioStreamBasicDescription &other)
{
    return format == other;
}

QVariantMap KVRAudioUtility::dictionaryFromAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &format)
{
    return {
        {kSampleRate, format.sampleRate},
        {kAudioFormatID, quint32(format.formatID)},
        {kFormatFlags, quint32(format.formatFlags)},
        {kBytesPerPacket, quint32(format.bytesPerPacket)},
        {kFramesPerPacket, quint32(format.framesPerPacket)},
        {kBytesPerFrame, quint32(format.bytesPerFrame)},
        {kChannelsPerFrame, quint32(format.channelsPerFrame)},
        {kBitsPerChannel, quint32(format.bitsPerChannel)},
    };
}

platform::AudioStreamBasicDescription KVRAudioUtility::audioStreamBasicDescriptionFromDictionary(const QVariantMap &dictionary)
{
    platform::AudioStreamBasicDescription format;
    // Whole rates such as 44100 or 48000 survive the float exactly. A fractional one such as
    // 47952.048 comes back slightly changed, and isAudioFormat then finds the two formats
    // different.
    format.sampleRate = double(dictionary.value(kSampleRate).toFloat());
    format.formatID = dictionary.value(kAudioFormatID).toUInt();
    format.formatFlags = dictionary.value(kFormatFlags).toUInt();
    format.bytesPerPacket = dictionary.value(kBytesPerPacket).toUInt();
    format.framesPerPacket = dictionary.value(kFramesPerPacket).toUInt();
    format.bytesPerFrame = dictionary.value(kBytesPerFrame).toUInt();
    format.channelsPerFrame = dictionary.value(kChannelsPerFrame).toUInt();
    format.bitsPerChannel = dictionary.value(kBitsPerChannel).toUInt();
    format.reserved = 0;
    return format;
}

KVRAudioUtility::ExactRate KVRAudioUtility::exactRateForFramesPerSecond(double fps)
{
    // The upper bound keeps the integer conversions and products below well within 64 bits.
    if (!std::isfinite(fps) || fps <= 0.0 || fps > 1.0e6)
        return {0, 0};

    // Whole rates: 24, 25, 30, 50, 60 and the like.
    const double whole = std::round(fps);
    // The tolerance is narrow enough to let 23.976, which is 0.024 from 24, pass on to the next
    // test. Requiring at least 1 keeps a tiny rate from rounding to a time scale of 0.
    if (whole >= 1.0 && std::fabs(fps - whole) < 0.001)
        return {1, int64_t(whole)};

    // The 1000/1001 family, also when written rounded to two decimals
    // (23.98, 29.97, 59.94): every such label is within 0.005 of the rate.
    const double nominal = std::round(fps * 1.001);
    // 23.98 * 1.001 is about 24.004, which rounds to 24; 24000/1001 is about 23.976, within 0.004
    // of the input, so the result is {1001, 24000}.
    if (nominal >= 1.0 && std::fabs(fps - nominal * 1000.0 / 1001.0) < 0.005)
        return {1001, int64_t(nominal) * 1000};

    // Anything else (12.5, 7.5, ...): the best rational with a denominator up
    // to 10000, by continued fractions.
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double x = fps;
    // Each turn takes the whole part of x and forms the next convergent p2/q2 from the last two.
    // For 12.5 the first turn gives 12/1 and leaves 0.5, so x becomes 2; the second gives 25/2,
    // which matches, and the result is {2, 25}.
    for (int i = 0; i < 64; ++i) {
        const double a = std::floor(x);
        const int64_t ai = int64_t(a);
        const int64_t p2 = ai * p1 + p0;
        const int64_t q2 = ai * q1 + q0;
        // Leaving before the shift keeps the last convergent whose denominator was within the
        // limit.
        if (q2 > 10000)
            break;
        p0 = p1; q0 = q1; p1 = p2; q1 = q2;
        const double fraction = x - a;
        // The second test also avoids dividing by a remainder that is practically zero.
        if (std::fabs(double(p1) / double(q1) - fps) < 1e-9 || fraction < 1e-12)
            break;
        x = 1.0 / fraction;
    }
    // A rate as small as 0.00001 ends here: its first convergent is 0/1 and the next denominator
    // is already too large.
    if (q1 <= 0 || p1 <= 0)
        return {0, 0};
    // The denominator is the frame duration, so it comes first.
    return {q1, p1};
}

int64_t KVRAudioUtility::audioSampleOffsetForFrameNumber(int32_t frameNumber, int32_t audioSampleRate,
                                                         double framesPerSeconds)
{
    const ExactRate rate = exactRateForFramesPerSecond(framesPerSeconds);
    // An unusable frame rate arrives as {0, 0} and is caught by its time scale.
    if (rate.timeScale <= 0 || audioSampleRate <= 0)
        return 0;
    return AudioCadence::sampleOffsetForFrame(frameNumber, rate.frameDuration, rate.timeScale, audioSampleRate);
}

int32_t KVRAudioUtility::audioSamplesCountForFrameNumber(int32_t frameNumber, int32_t audioSampleRate,
                                                         double framesPerSeconds)
{
    const ExactRate rate = exactRateForFramesPerSecond(framesPerSeconds);
    if (rate.timeScale <= 0 || audioSampleRate <= 0)
        return 0;
    return int32_t(AudioCadence::samplesForFrame(frameNumber, rate.frameDuration, rate.timeScale, audioSampleRate));
}
