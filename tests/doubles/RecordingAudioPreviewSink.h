#pragma once

// A preview-sound sink that plays nothing by itself: the test plays the
// buffer at the head of its queue with playNext(), which keeps the bytes
// "played" and hands the buffer back through the output callback on the
// test's own thread. It can be told to refuse an allocation, the queueing
// of buffers or a volume, and records the calls it gets.

#include "KVRIOLib/preview/KVRAudioPreviewSink.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

namespace vantelo::test {

class RecordingAudioPreviewSink : public KVRAudioPreviewSink
{
public:
    RecordingAudioPreviewSink(const platform::AudioStreamBasicDescription &format, OutputCallback callback)
        : format(format)
        , m_callback(std::move(callback))
    {
    }

    KVRAudioPreviewBuffer *allocateBuffer(uint32_t capacity) override
    {
        ++allocationCount;
        capacities.push_back(capacity);
        if (allocationCount == failAllocationNumber)
            return nullptr;
        return KVRAudioPreviewSink::allocateBuffer(capacity);
    }
    int enqueueBuffer(KVRAudioPreviewBuffer *buffer) override
    {
        if (enqueueStatus != kNoError)
            return enqueueStatus;
        if (!ownsBuffer(buffer))
            return kInvalidBufferError;
        queued.push_back(buffer);
        return kNoError;
    }
    int start() override { return record(QStringLiteral("start")); }
    int pause() override { return record(QStringLiteral("pause")); }
    int stop() override { return record(QStringLiteral("stop")); }
    int setVolume(double volume) override
    {
        if (volumeStatus != kNoError)
            return volumeStatus;
        volumes.push_back(volume);
        return kNoError;
    }

    // Plays the buffer at the head: its bytes are kept and returned, and it
    // goes back to the owner. Empty when nothing is queued.
    QByteArray playNext()
    {
        if (queued.empty())
            return {};
        KVRAudioPreviewBuffer *buffer = queued.front();
        queued.pop_front();
        QByteArray bytes(reinterpret_cast<const char *>(buffer->data.data()), qsizetype(buffer->byteSize));
        played.push_back(bytes);
        m_callback(this, buffer);
        return bytes;
    }

    platform::AudioStreamBasicDescription format;
    // 1-based number of the allocation to refuse; 0 refuses none.
    int failAllocationNumber = 0;
    int enqueueStatus = kNoError;
    int volumeStatus = kNoError;

    int allocationCount = 0;
    std::vector<uint32_t> capacities;
    std::deque<KVRAudioPreviewBuffer *> queued;
    std::vector<QByteArray> played;
    std::vector<double> volumes;
    QStringList calls;

private:
    int record(const QString &call)
    {
        calls.append(call);
        return kNoError;
    }

    OutputCallback m_callback;
};

// Makes recording sinks for a preview and keeps the last one made (valid
// until the preview destroys it). `refuse` makes the factory fail;
// `prepare` sets up each sink before the preview uses it.
struct RecordingAudioPreviewSinkFactory
{
    KVRAudioPreviewSink::Factory factory()
    {
        return [this](const platform::AudioStreamBasicDescription &format,
                      KVRAudioPreviewSink::OutputCallback callback) -> std::unique_ptr<KVRAudioPreviewSink> {
            ++requestCount;
            if (refuse)
                return nullptr;
            auto sink = std::make_unique<RecordingAudioPreviewSink>(format, std::move(callback));
            if (prepare)
                prepare(*sink);
            last = sink.get();
            return sink;
        };
    }

    bool refuse = false;
    std::function<void(RecordingAudioPreviewSink &)> prepare;
    int requestCount = 0;
    RecordingAudioPreviewSink *last = nullptr;
};

} // namespace vantelo::test
