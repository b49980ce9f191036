#pragma once

// Helpers of the output player's tests: an engine whose status the test sets
// and which records what the player asks of it (handed to the player as the
// GPU engine through the engine factory, the one way in for an engine that
// is not the direct one), playlist items and documents with recording
// windows, and a fixture that installs the recording services.

#include "DirectEnginePlayoutSupport.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVRTorvexaEngineFactory.h"
#include "TestSupport.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/CallRecorder.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlayerApplicationServices.h"
#include "tests/doubles/RecordingPlayerWindowController.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace playertest {

// An engine for the player's tests: records each call by name (with its
// argument where it has one), answers what the test sets, and reports the
// status the test sets.
class RecordingEngine : public KVREngineProtocol
{
public:
    void resetToDefaults() override { recorder.record(QStringLiteral("resetToDefaults")); }
    void setSelectedOutput(const std::shared_ptr<KVRDeviceOutput> &output) override
    {
        std::lock_guard lock(m_mutex);
        m_output = output;
    }
    std::shared_ptr<KVRDeviceOutput> selectedOutput() const override
    {
        std::lock_guard lock(m_mutex);
        return m_output;
    }
    void setResizeMode(int32_t resizeMode) override { m_resizeMode.store(resizeMode); }
    int32_t resizeMode() const override { return m_resizeMode.load(); }
    bool startEngine() override
    {
        recorder.record(QStringLiteral("startEngine"));
        if (startAnswer)
            status.store(KVREnginePlaybackStatusStopped);
        return startAnswer;
    }
    bool stopEngine() override
    {
        recorder.record(QStringLiteral("stopEngine"));
        status.store(KVREnginePlaybackStatusClosed);
        return true;
    }
    void setDelegate(KVREngineDelegate *delegate) override { m_delegate.store(delegate); }
    void setLogDelegate(KVRLogControllerDelegate *) override { recorder.record(QStringLiteral("setLogDelegate")); }
    bool startPlayback() override
    {
        recorder.record(QStringLiteral("startPlayback"));
        return playbackAnswer;
    }
    bool pausePlayback(bool pause) override
    {
        recorder.record(QStringLiteral("pausePlayback"), {pause});
        return true;
    }
    bool stopPlayback() override
    {
        recorder.record(QStringLiteral("stopPlayback"));
        return true;
    }
    bool forceNextItem() override
    {
        recorder.record(QStringLiteral("forceNextItem"));
        return forceAnswer;
    }
    KVREnginePlaybackStatus enginePlaybackStatus() const override { return status.load(); }
    bool setCurrentItemTime(double seconds) override
    {
        recorder.record(QStringLiteral("setCurrentItemTime"), {seconds});
        return true;
    }
    QVariantMap playbackStatus() const override
    {
        QVariantMap result{{QStringLiteral("status"), int(status.load())}};
        std::lock_guard lock(m_mutex);
        if (!m_item.isEmpty())
            result.insert(QStringLiteral("item"), m_item);
        return result;
    }
    double diskPerformanceRatio() override { return 0.25; }
    double decompressionPerformanceRatio() override { return 0; }
    double renderingPerformanceRatio() override { return 0; }
    double transferPerformanceRatio() override { return 0; }
    bool ownsOutput() const override { return true; }
    void setOwnsOutput(bool) override {}

    KVREngineDelegate *delegate() const { return m_delegate.load(); }
    // The "item" of playbackStatus (empty for none).
    void setCurrentItem(const QVariantMap &item)
    {
        std::lock_guard lock(m_mutex);
        m_item = item;
    }
    // The transport calls recorded, without the status queries.
    QStringList transportCalls() const
    {
        QStringList calls;
        for (const vantelo::test::RecordedCall &call : recorder.calls()) {
            if (call.name == QLatin1String("resetToDefaults") || call.name == QLatin1String("setLogDelegate"))
                continue;
            calls.append(call.arguments.isEmpty()
                             ? call.name
                             : call.name + QLatin1Char('(') + call.arguments.first().toString() + QLatin1Char(')'));
        }
        return calls;
    }

    vantelo::test::CallRecorder recorder;
    std::atomic<KVREnginePlaybackStatus> status{KVREnginePlaybackStatusClosed};
    bool startAnswer = true;
    bool playbackAnswer = true;
    bool forceAnswer = true;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<KVRDeviceOutput> m_output;
    QVariantMap m_item;
    std::atomic<int32_t> m_resizeMode{0};
    std::atomic<KVREngineDelegate *> m_delegate{nullptr};
};

// The player's services, the playlist windows (each a recording window that
// can be the player's delegate) and the GPU-engine slot that hands out a
// recording engine.
class PlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlaylistDocument::setWindowControllerFactory(
            [] { return std::make_shared<vantelo::test::RecordingPlayerWindowController>(); });
    }

    void TearDown() override
    {
        KVRTorvexaEngineFactory::setFactory({});
        PlaylistDocument::setWindowControllerFactory({});
        // What the players queued for the main queue finds them gone.
        QCoreApplication::processEvents();
    }

    // A player whose engine is a recording engine (kept in m_engine).
    std::unique_ptr<DevicePlaybackController> playerWithRecordingEngine(const QVariantMap &settings = {})
    {
        KVRTorvexaEngineFactory::setFactory([this](const QString &) {
            m_engine = std::make_shared<RecordingEngine>();
            return m_engine;
        });
        auto player = std::make_unique<DevicePlaybackController>(settings, true);
        KVRTorvexaEngineFactory::setFactory({});
        return player;
    }

    // A document of clips named as given (files need not exist), with its
    // window.
    static std::shared_ptr<PlaylistDocument> documentWithClips(const QStringList &names)
    {
        auto document = std::make_shared<PlaylistDocument>();
        document->makeWindowControllers();
        PlaylistDocument::ItemList items;
        for (const QString &name : names) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(name);
            item->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/") + name + QStringLiteral(".mov")));
            item->setDurationInSeconds(10);
            items.append(item);
        }
        document->addClips(items);
        return document;
    }

    static vantelo::test::RecordingPlayerWindowController *windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        return dynamic_cast<vantelo::test::RecordingPlayerWindowController *>(
            document->playlistWindowController().get());
    }

    vantelo::test::RecordingPlayerApplicationServices m_services;
    std::shared_ptr<RecordingEngine> m_engine;
};

// The display name under "playlistItem" of a dictionary.
inline QString playlistItemName(const QVariantMap &dictionary)
{
    const auto item = dictionary.value(KVRItemDictionary::playlistItem).value<std::shared_ptr<PlaylistItem>>();
    return item ? item->displayName() : QString();
}

} // namespace playertest
