#pragma once

// Helpers of the live-source tests: the technical log's lines, the console's
// lines, and sessions that record the frames a source hands them.

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRLiveFrameReceiver.h"
#include "TestSupport.h"
#include "platform/SampleBuffer.h"

#include <QFile>
#include <QUuid>

#include <mutex>
#include <thread>
#include <vector>

namespace livetest {

// The technical log's text written between creation and linesSoFar().
class TechnicalLog
{
public:
    TechnicalLog() : m_begin(marker())
    {
        // The log writes its files once someone receives its shown messages.
        static KVRLogControllerDelegate receiver;
        if (!KVRLogController::sharedLogController().logDelegate())
            KVRLogController::sharedLogController().setLogDelegate(&receiver);
        KVRLogController::logMessage(m_begin, 2, false);
    }

    QString linesSoFar() const
    {
        const QString end = marker();
        KVRLogController::logMessage(end, 2, false);
        QString text;
        vantelo::test::spinUntil([&] {
            QFile file(KVRLogController::sharedLogController().lastTechnicalLogFilePath());
            if (!file.open(QIODevice::ReadOnly))
                return false;
            text = QString::fromUtf8(file.readAll());
            return text.contains(end);
        }, std::chrono::seconds(20));
        const qsizetype from = text.indexOf(m_begin);
        const qsizetype to = text.indexOf(end);
        return from < 0 || to < 0 ? QString() : text.mid(from + m_begin.size(), to - from - m_begin.size());
    }

private:
    static QString marker() { return QStringLiteral("marker ") + QUuid::createUuid().toString(); }
    QString m_begin;
};

// The console lines (qInfo and friends) written while it lives.
class Console
{
public:
    Console() { s_previous = qInstallMessageHandler(&Console::handler); }
    ~Console()
    {
        qInstallMessageHandler(s_previous);
        std::lock_guard lock(s_mutex);
        s_lines.clear();
    }
    QStringList lines() const
    {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        std::lock_guard lock(s_mutex);
        s_lines.append(message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
};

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
