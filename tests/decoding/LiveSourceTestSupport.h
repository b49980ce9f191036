#pragma once

// Helpers of the live-source tests: the technical log's lines, the console's
// lines, and sessions that record the frames a source hands them.

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRLiveFrameReceiver.h"
#include "TestSupport.h"
#include "tests/doubles/ConsoleCapture.h"
#include "tests/doubles/TechnicalLogWindow.h"
#include "platform/SampleBuffer.h"

#include <QFile>
#include <QUuid>

#include <mutex>
#include <thread>
#include <vector>

namespace livetest {

using TechnicalLog = vantelo::test::TechnicalLogWindow;
using Console = ConsoleCapture;

// One frame as a session received it.
struct Received
{
    int session = 0;
    const platform::SampleBuffer *video = nullptr;
    int64_t frameTime = 0; // presentation time in its own units: tells frames apart
    bool hasAudio = false;
    QString timecode;
    std::thread::id thread;
};

// What several sessions received, in the order they received it.
class ReceptionLog
{
public:
    void append(const Received &received)
    {
        std::lock_guard lock(m_mutex);
        m_received.push_back(received);
    }
    std::vector<Received> snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    size_t countFor(int session) const
    {
        std::lock_guard lock(m_mutex);
        size_t count = 0;
        for (const Received &received : m_received)
            count += received.session == session ? 1 : 0;
        return count;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Received> m_received;
};

// A session that writes what it receives to a shared log.
class RecordingSession : public KVRLiveFrameReceiver
{
public:
    RecordingSession(int number, ReceptionLog &log) : m_number(number), m_log(log) {}

    void inputDidProduceVideoBuffer(const std::shared_ptr<platform::SampleBuffer> &video,
                                    const std::shared_ptr<platform::SampleBuffer> &audio,
                                    const std::shared_ptr<platform::SampleBuffer> &,
                                    const QVariant &timecode) override
    {
        m_log.append({m_number, video.get(), video ? video->presentationTime().value() : -1, audio != nullptr,
                      timecode.toString(), std::this_thread::get_id()});
    }

private:
    const int m_number;
    ReceptionLog &m_log;
};

} // namespace livetest
