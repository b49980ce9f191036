#pragma once

// Readers for the media-job tests: they tell when their load starts, and
// answer when the test lets them, at once, late or never.

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/playout/KVREngineBase.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace playouttest {

// The number a test file name ends with ("job-7.mov" is 7); -1 without one.
inline int jobNumber(const QUrl &fileURL)
{
    const QString name = QFileInfo(fileURL.path()).completeBaseName();
    bool ok = false;
    const int number = name.mid(name.lastIndexOf(QLatin1Char('-')) + 1).toInt(&ok);
    return ok ? number : -1;
}

// Where the gated readers report and wait. Counts the loads running at once
// (from the start of a load to the moment its reader answers).
class ReaderGate
{
public:
    // Reader side, on the job's thread: the load of job `number` starts.
    void started(int number)
    {
        std::lock_guard lock(m_mutex);
        m_startOrder.push_back(number);
        ++m_running;
        m_maxRunning = std::max(m_maxRunning, m_running);
    }

    // Reader side: waits for a pass (or the open gate), then counts the load
    // as no longer running, before the reader answers.
    void waitForPass()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open || m_passes > 0; });
        if (!m_open)
            --m_passes;
        --m_running;
    }

    // Reader side: the load answers without waiting.
    void answering()
    {
        std::lock_guard lock(m_mutex);
        --m_running;
    }

    // Reader side: a load that does not answer now; its completion is kept
    // here (not in the reader, which the completion holds).
    void keep(int number, KVRAssetReader::CompletionHandler completion)
    {
        std::lock_guard lock(m_mutex);
        --m_running;
        m_kept.emplace_back(number, std::move(completion));
    }

    // Test side.
    void pass(int count = 1)
    {
        std::lock_guard lock(m_mutex);
        m_passes += count;
        m_changed.notify_all();
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // The kept completion of job `number` (empty when none was kept).
    KVRAssetReader::CompletionHandler kept(int number) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto &entry : m_kept) {
            if (entry.first == number)
                return entry.second;
        }
        return {};
    }
    // Every kept completion, taken out of the gate.
    std::vector<KVRAssetReader::CompletionHandler> takeKept()
    {
        std::lock_guard lock(m_mutex);
        std::vector<KVRAssetReader::CompletionHandler> taken;
        for (auto &entry : m_kept)
            taken.push_back(std::move(entry.second));
        m_kept.clear();
        return taken;
    }
    std::vector<int> startOrder() const
    {
        std::lock_guard lock(m_mutex);
        return m_startOrder;
    }
    int startedCount() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_startOrder.size());
    }
    int maxRunning() const
    {
        std::lock_guard lock(m_mutex);
        return m_maxRunning;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_startOrder;
    std::vector<std::pair<int, KVRAssetReader::CompletionHandler>> m_kept;
    int m_running = 0;
    int m_maxRunning = 0;
    int m_passes = 0;
    bool m_open = false;
};

// A reader that loads nothing from disk and answers as a valid 320 x 240
// clip at 25 frames a second: at once, once the gate passes it, or never
// (its completion kept in the gate for the test to call later). The last two
// need a gate.
class ScriptedReader : public KVRAssetReader
{
public:
    enum class Answer { AtOnce, AfterPass, Kept };

    static std::shared_ptr<KVRAssetReader> create(const QUrl &fileURL, Answer answer,
                                                  std::shared_ptr<ReaderGate> gate = nullptr)
    {
        return std::shared_ptr<KVRAssetReader>(new ScriptedReader(fileURL, answer, std::move(gate)));
    }

    void loadInfoWithMetadata(bool, CompletionHandler completionHandler) override
    {
        const int number = jobNumber(fileURL());
        if (m_gate)
            m_gate->started(number);
        m_isValid = true;
        m_assetType = KVRAssetTypeQuickTime;
        switch (m_answer) {
        case Answer::AtOnce:
            if (m_gate)
                m_gate->answering();
            completionHandler();
            break;
        case Answer::AfterPass:
            m_gate->waitForPass();
            completionHandler();
            break;
        case Answer::Kept:
            m_gate->keep(number, std::move(completionHandler));
            break;
        }
    }

    QSizeF displaySize() const override { return {320, 240}; }
    double framerate() const override { return 25; }

private:
    ScriptedReader(const QUrl &fileURL, Answer answer, std::shared_ptr<ReaderGate> gate)
        : KVRAssetReader(fileURL), m_answer(answer), m_gate(std::move(gate))
    {
    }

    const Answer m_answer;
    const std::shared_ptr<ReaderGate> m_gate;
};

// The URL of job `number` ("/jobs/<prefix>-<number>.mov"; no such file).
inline QUrl jobURL(const QString &prefix, int number)
{
    return QUrl::fromLocalFile(QStringLiteral("/jobs/%1-%2.mov").arg(prefix).arg(number));
}

} // namespace playouttest
