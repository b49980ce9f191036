/*
 * Builds linear PCM descriptions, sample buffers and test signals for the audio tests, and
 * captures what the log controller emits while a test runs. The conversions between bytes and
 * samples copy raw memory in native byte order, so generated signals can be compared with rendered
 * output sample by sample. LogRecorder takes the shared controller's delegate slot for its
 * lifetime and gives it back on destruction. Its readers log a fresh marker and poll until that
 * marker shows up, which tells them that earlier messages have come through; a mutex guards the
 * message list shared with the delegate callback.
 */
#include "AudioTestSupport.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "TestSupport.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"

#include <QFile>
#include <QUuid>

#include <cmath>
#include <cstring>

namespace audiotest {

using platform::AudioStreamBasicDescription;

AudioStreamBasicDescription integerFormat(double rate, uint32_t channels, uint32_t bits)
{
    AudioStreamBasicDescription format;
    format.sampleRate = rate;
    format.formatID = platform::kAudioFormatLinearPCM;
    format.formatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    // One packet is one frame across the channels: 16-bit stereo gives 2 * 16 / 8 = 4 bytes.
    format.bytesPerPacket = channels * bits / 8;
    format.framesPerPacket = 1;
    format.bytesPerFrame = channels * bits / 8;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = bits;
    return format;
}

AudioStreamBasicDescription floatFormat(double rate, uint32_t channels, bool nonInterleaved)
{
    AudioStreamBasicDescription format;
    format.sampleRate = rate;
    format.formatID = platform::kAudioFormatLinearPCM;
    format.formatFlags = platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsPacked
        | (nonInterleaved ? platform::kAudioFormatFlagIsNonInterleaved : 0);
    // Non-interleaved sizes describe a single plane, so stereo has 4 bytes per packet there and 8
    // when interleaved.
    format.bytesPerPacket = nonInterleaved ? 4 : 4 * channels;
    format.framesPerPacket = 1;
    format.bytesPerFrame = format.bytesPerPacket;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = 32;
    return format;
}

std::shared_ptr<platform::SampleBuffer> pcmBuffer(const AudioStreamBasicDescription &format, const QByteArray &bytes,
                                                  platform::MediaTime presentationTime)
{
    const uint32_t planes = (format.formatFlags & platform::kAudioFormatFlagIsNonInterleaved) ? format.channelsPerFrame : 1;
    // The bytes cover all planes, so 800 bytes of planar float stereo are 800 / (4 * 2) = 100
    // frames. bytesPerPacket must not be zero, which rules out compressed descriptions.
    const int64_t frames = bytes.size() / (int64_t(format.bytesPerPacket) * planes);
    QString error;
    auto buffer = platform::SampleBuffer::createAudio(platform::BlockBuffer::fromByteArray(bytes),
                                                      platform::FormatDescription::createAudio(format), frames,
                                                      presentationTime, {}, &error);
    // qFatal ends the test program, so callers can use the result without a null check.
    if (!buffer)
        qFatal("could not make a sample buffer: %s", qPrintable(error));
    return buffer;
}

QByteArray int16Bytes(const std::vector<int16_t> &samples)
{
    return QByteArray(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * 2));
}

std::vector<int16_t> int16Samples(const QByteArray &bytes)
{
    // Copying avoids reading through a pointer that may not be aligned for int16_t; an odd last
    // byte is dropped.
    std::vector<int16_t> samples(size_t(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

std::vector<float> floatSamples(const QByteArray &bytes)
{
    std::vector<float> samples(size_t(bytes.size()) / 4);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 4);
    return samples;
}

QByteArray floatBytes(const std::vector<float> &samples)
{
    return QByteArray(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * 4));
}

std::vector<int16_t> ramp(uint32_t frames, uint32_t channels, int start)
{
    std::vector<int16_t> samples(size_t(frames) * channels);
    // The remainder keeps values inside int16_t: with start 1, index 29999 wraps to 0 and the ramp
    // begins again.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t((start + int(i)) % 30000);
    return samples;
}

std::vector<int16_t> sine(uint32_t frames, uint32_t channels, double rate, double frequency, double amplitude)
{
    std::vector<int16_t> samples(size_t(frames) * channels);
    // The phase starts at zero in each call, so chunks joined end to end are continuous only if
    // they hold whole periods. An amplitude above 32767 would not fit the cast.
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            samples[size_t(f) * channels + c] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * frequency * f / rate)));
    return samples;
}

int zeroCrossings(const std::vector<int16_t> &samples, uint32_t channels, uint32_t channel)
{
    int crossings = 0;
    int previousSign = 0;
    for (size_t i = channel; i < samples.size(); i += channels) {
        const int sign = samples[i] > 0 ? 1 : samples[i] < 0 ? -1 : 0;
        // Zeros keep the previous sign: 5, 0, -5 counts one crossing and 5, 0, 5 none.
        if (sign != 0) {
            if (previousSign != 0 && sign != previousSign)
                ++crossings;
            previousSign = sign;
        }
    }
    return crossings;
}

static QString newMarker()
{
    return QStringLiteral("audio test marker ") + QUuid::createUuid().toString();
}

LogRecorder::LogRecorder() : m_begin(newMarker())
{
    KVRLogController &log = KVRLogController::sharedLogController();
    m_previous = log.logDelegate();
    log.setLogDelegate(this);
    KVRLogController::logMessage(m_begin, 2, false);
}

LogRecorder::~LogRecorder()
{
    // Recorders whose lifetimes overlap must be destroyed in reverse order of construction, or a
    // delegate that is already gone is put back.
    KVRLogController::sharedLogController().setLogDelegate(m_previous);
}

void LogRecorder::displayLogMessage(const QString &message, int32_t logLevel)
{
    std::lock_guard lock(m_mutex);
    m_messages.append({message, logLevel});
}

QList<LogRecorder::Message> LogRecorder::displayed()
{
    const QString end = newMarker();
    KVRLogController::logMessage(end, 2, true);
    vantelo::test::spinUntil(
        [&] {
            // The lock is held only during a single check, so the callback can append between
            // polls.
            std::lock_guard lock(m_mutex);
            return !m_messages.isEmpty() && m_messages.back().text == end;
        },
        std::chrono::seconds(20));
    std::lock_guard lock(m_mutex);
    // Markers of earlier calls stay in m_messages, so filtering goes by their common prefix and
    // not by this call's marker.
    QList<Message> messages;
    for (const Message &message : m_messages)
        if (!message.text.startsWith(QStringLiteral("audio test marker ")))
            messages.append(message);
    return messages;
}

QList<LogRecorder::Message> LogRecorder::displayedStartingWith(const QString &prefix)
{
    QList<Message> matching;
    for (const Message &message : displayed())
        if (message.text.startsWith(prefix))
            matching.append(message);
    return matching;
}

QString LogRecorder::fileText()
{
    const QString end = newMarker();
    KVRLogController::logMessage(end, 2, false);
    QString text;
    vantelo::test::spinUntil(
        [&] {
            // The path is asked for and the file reopened on each poll. If the controller has
            // moved to another file since construction, m_begin is not found there and the result
            // is empty.
            QFile file(KVRLogController::sharedLogController().lastTechnicalLogFilePath());
            if (!file.open(QIODevice::ReadOnly))
                return false;
            text = QString::fromUtf8(file.readAll());
            return text.contains(end);
        },
        std::chrono::seconds(20));
    const qsizetype from = text.indexOf(m_begin);
    const qsizetype to = text.indexOf(end);
    // The cut runs from just after the first marker to just before the second, so it can include
    // whatever the log writes ahead of the marker on its last line.
    return from < 0 || to < 0 ? QString() : text.mid(from + m_begin.size(), to - from - m_begin.size());
}

} // namespace audiotest
