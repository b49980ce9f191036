#pragma once

// Helpers of the audio engine tests: formats, sample buffers, a collector of
// rendered output and a recorder of the technical log's messages.

#include "KVRIOLib/Utilities/KVRLogControllerDelegate.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/MediaTime.h"
#include "platform/SampleBuffer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace audiotest {

// Interleaved signed integer linear PCM (packed, native byte order).
platform::AudioStreamBasicDescription integerFormat(double rate, uint32_t channels, uint32_t bits = 16);
// 32-bit float linear PCM, interleaved or not.
platform::AudioStreamBasicDescription floatFormat(double rate, uint32_t channels, bool nonInterleaved = false);

// A sample buffer of linear PCM holding the bytes, starting at the time given.
std::shared_ptr<platform::SampleBuffer> pcmBuffer(const platform::AudioStreamBasicDescription &format,
                                                  const QByteArray &bytes,
                                                  platform::MediaTime presentationTime = platform::MediaTime(0, 48000));

// 16-bit samples as bytes, and back.
QByteArray int16Bytes(const std::vector<int16_t> &samples);
std::vector<int16_t> int16Samples(const QByteArray &bytes);
std::vector<float> floatSamples(const QByteArray &bytes);
QByteArray floatBytes(const std::vector<float> &samples);

// Frames of a 16-bit interleaved ramp: sample (frame f, channel c) = start + f * channels + c.
std::vector<int16_t> ramp(uint32_t frames, uint32_t channels, int start = 1);
// A sine of `frequency` Hz at `rate`, 16-bit, the same on every channel.
std::vector<int16_t> sine(uint32_t frames, uint32_t channels, double rate, double frequency, double amplitude = 16000);

// Sign changes of one channel of interleaved 16-bit samples.
int zeroCrossings(const std::vector<int16_t> &samples, uint32_t channels, uint32_t channel);

// Collects what an engine hands to its output callback.
struct OutputCollector {
    QByteArray bytes;
    std::vector<uint32_t> callSizes;
    std::vector<const uint8_t *> callPointers;
    void operator()(const uint8_t *data, uint32_t size)
    {
        bytes.append(reinterpret_cast<const char *>(data), qsizetype(size));
        callSizes.push_back(size);
        callPointers.push_back(data);
    }
};

// Receives the technical log's displayed messages while it lives, and reads
// the lines the log file got meanwhile.
class LogRecorder : public KVRLogControllerDelegate
{
public:
    LogRecorder();
    ~LogRecorder() override;

    struct Message {
        QString text;
        int32_t level;
    };
    // The messages displayed so far, once every message logged before this
    // call has been handled.
    QList<Message> displayed();
    // Displayed messages beginning with the text.
    QList<Message> displayedStartingWith(const QString &prefix);
    // Lines of the log file written since this recorder was made.
    QString fileText();

    void displayLogMessage(const QString &message, int32_t logLevel) override;

private:
    QString m_begin;
    KVRLogControllerDelegate *m_previous = nullptr;
    std::mutex m_mutex;
    QList<Message> m_messages;
};

} // namespace audiotest
