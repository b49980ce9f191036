#pragma once

// Helpers of the queue-player tests: a data source that answers from a
// script of item dictionaries and records each request, a delegate that
// records its calls with the thread they came on, and the renderer's side of
// a pull (the test holds the GL context's lock and asks the player, as the
// compositor does, once per frame or field).

#include "FrameNumberReader.h"
#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/player/KVRQueuePlayerDataSource.h"
#include "KVRIOLib/player/KVRQueuePlayerDelegate.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "PlayerItemTestSupport.h"
#include "SanitizerSlowdown.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <cstring>
#include <functional>
#include <optional>

namespace queueplayertest {

using namespace playeritemtest;

// Answers each request with the next entry of its script: an item made from
// the dictionary (with the player as delegate, on the player's queue, as the
// video mixer makes them), or none for an empty entry or an exhausted script.
class ScriptedDataSource : public KVRQueuePlayerDataSource
{
public:
    struct Request
    {
        bool becauseOfError = false;
        bool onPlayersQueue = false;
        QVariant note; // what the test's hook noted
    };

    ScriptedDataSource(std::shared_ptr<KVROpenGLContext> context, std::shared_ptr<const KVRDeviceDisplayMode> mode)
        : m_context(std::move(context)), m_mode(std::move(mode))
    {
    }

    void append(const QVariantMap &dictionary)
    {
        std::lock_guard lock(m_mutex);
        m_script.append(dictionary);
    }
    // The answer to the next request, before the rest of the script.
    void prepend(const QVariantMap &dictionary)
    {
        std::lock_guard lock(m_mutex);
        m_script.prepend(dictionary);
    }
    void appendNone()
    {
        std::lock_guard lock(m_mutex);
        m_script.append(std::nullopt);
    }
    // Called on the player's queue at each request, before the answer is made.
    void setHook(std::function<QVariant(KVRQueuePlayer &)> hook)
    {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }
    // Makes the sessions of the items answered from now on (a null answer:
    // the item's usual one).
    void setSessionFactory(KVRPlayerItem::SessionFactory factory)
    {
        std::lock_guard lock(m_mutex);
        m_sessionFactory = std::move(factory);
    }

    std::shared_ptr<KVRPlayerItem> nextItemForQueuePlayer(KVRQueuePlayer *player, bool becauseOfError) override
    {
        std::optional<QVariantMap> answer;
        std::function<QVariant(KVRQueuePlayer &)> hook;
        KVRPlayerItem::SessionFactory sessionFactory;
        {
            std::lock_guard lock(m_mutex);
            if (!m_script.isEmpty())
                answer = m_script.takeFirst();
            hook = m_hook;
            sessionFactory = m_sessionFactory;
        }
        Request request{becauseOfError, player->queuePlayerDispatchQueue()->isCurrent(),
                        hook ? hook(*player) : QVariant()};
        {
            std::lock_guard lock(m_mutex);
            m_requests.append(request);
        }
        if (!answer)
            return nullptr;
        auto item = KVRPlayerItem::createWithDictionary(*answer, m_context, outputAudioFormat(),
                                                        player->shared_from_this(), m_mode, nullptr, sessionFactory);
        std::lock_guard lock(m_mutex);
        m_made.append(item);
        m_sessions.append(item->decompressionSession());
        return item;
    }

    // Runs the main queue (which may still hold reports naming an item)
    // until every item made and its session are gone, at most the timeout:
    // a session's decoder threads end with it.
    bool waitUntilAllReleased(std::chrono::milliseconds timeout = std::chrono::seconds(10)
                                                                  * vantelo::test::kSanitizerSlowdown) const
    {
        return vantelo::test::spinUntil([&] {
            std::lock_guard lock(m_mutex);
            for (const auto &item : m_made) {
                if (!item.expired())
                    return false;
            }
            for (const auto &session : m_sessions) {
                if (!session.expired())
                    return false;
            }
            return true;
        }, timeout);
    }

    QList<Request> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    int requestCount() const { return int(requests().size()); }

private:
    const std::shared_ptr<KVROpenGLContext> m_context;
    const std::shared_ptr<const KVRDeviceDisplayMode> m_mode;
    mutable std::mutex m_mutex;
    QList<std::optional<QVariantMap>> m_script;
    QList<Request> m_requests;
    std::function<QVariant(KVRQueuePlayer &)> m_hook;
    KVRPlayerItem::SessionFactory m_sessionFactory;
    QList<std::weak_ptr<KVRPlayerItem>> m_made;
    QList<std::weak_ptr<KVRSessionBase>> m_sessions;
};

// Records each call as "<name>" or "<name>:<detail>" ("start:clip.mov",
// "stop:clip.mov", "status:Playing" with the status read when the call came,
// "clips:<count>", "ready:clip.mov"), and whether each came on the thread
// its kind belongs to (start, stop and clips on the player's queue; status
// and ready on the main thread).
class RecordingQueuePlayerDelegate : public KVRQueuePlayerDelegate
{
public:
    void queuePlayerDidStartItem(KVRQueuePlayer *player, KVRPlayerItem *item) override
    {
        record(QStringLiteral("start:") + item->displayName(), player->queuePlayerDispatchQueue()->isCurrent());
        if (onStart)
            onStart(*player);
    }
    // Run on the player's queue at each start, after it is recorded; set
    // before the player starts.
    std::function<void(KVRQueuePlayer &)> onStart;
    void queuePlayerDidStopItem(KVRQueuePlayer *player, KVRPlayerItem *item) override
    {
        record(QStringLiteral("stop:") + item->displayName(), player->queuePlayerDispatchQueue()->isCurrent());
    }
    void queuePlayerStatusDidChange(KVRQueuePlayer *player) override
    {
        record(QStringLiteral("status:") + KVRQueuePlayer::stringFromPlaybackStatus(player->playbackStatus()),
               onMainThread());
    }
    void queuePlayerLockedClipsChanged(KVRQueuePlayer *player, const QList<QVariantMap> &clips) override
    {
        record(QStringLiteral("clips:%1").arg(clips.size()), player->queuePlayerDispatchQueue()->isCurrent());
    }
    void queuePlayerDidBecomeReadyForPlaybackForItem(KVRQueuePlayer *, KVRPlayerItem *item) override
    {
        record(QStringLiteral("ready:") + item->displayName(), onMainThread());
    }

    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    QStringList callsStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &call : calls()) {
            if (call.startsWith(prefix))
                found.append(call);
        }
        return found;
    }
    bool allOnTheirThreads() const
    {
        std::lock_guard lock(m_mutex);
        return m_allOnTheirThreads;
    }
    // Runs the main queue until the call has come (at most 30 s).
    bool waitFor(const QString &call)
    {
        return vantelo::test::spinUntil([&] { return calls().contains(call); }, std::chrono::seconds(30));
    }

private:
    static bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
    void record(const QString &call, bool onItsThread)
    {
        std::lock_guard lock(m_mutex);
        m_calls.append(call);
        m_allOnTheirThreads = m_allOnTheirThreads && onItsThread;
    }

    mutable std::mutex m_mutex;
    QStringList m_calls;
    bool m_allOnTheirThreads = true;
};

// A 576-line progressive output at 25 frames a second.
inline std::shared_ptr<const KVRDeviceDisplayMode> output576p25()
{
    return outputMode(1000, 25000, 720, 576, KVRFieldDominanceProgressive);
}

// The same, interlaced, upper field first.
inline std::shared_ptr<const KVRDeviceDisplayMode> output576i25()
{
    return outputMode(1000, 25000, 720, 576, KVRFieldDominanceUpperFieldFirst);
}

// A clip of the fixtures timed for the output, with extra keys.
inline QVariantMap clipFor(const QString &fixture, const std::shared_ptr<const KVRDeviceDisplayMode> &mode,
                           const QVariantMap &extra = {})
{
    QVariantMap dictionary = clipDictionary(fixtureURL(fixture), mode->frameDuration(), int(mode->timeScale()));
    dictionary.insert(extra);
    return dictionary;
}

// A player with its data source and delegate, on an output.
struct PlayerUnderTest
{
    std::shared_ptr<const KVRDeviceDisplayMode> mode;
    std::shared_ptr<ScriptedDataSource> dataSource;
    std::shared_ptr<RecordingQueuePlayerDelegate> delegate = std::make_shared<RecordingQueuePlayerDelegate>();
    std::shared_ptr<KVRQueuePlayer> player;

    PlayerUnderTest(const std::shared_ptr<KVROpenGLContext> &context, std::shared_ptr<const KVRDeviceDisplayMode> output,
                    const QString &name = QStringLiteral("Test"))
        : mode(std::move(output)), dataSource(std::make_shared<ScriptedDataSource>(context, mode)),
          player(std::make_shared<KVRQueuePlayer>(name))
    {
        player->setOutputDisplayMode(mode);
        player->setDataSource(dataSource);
        player->setDelegate(delegate);
        // The tests pull by hand: no output deadline, so a pull waits for a
        // queue that a loaded machine keeps busy (the busy-queue test turns
        // the deadline back on).
        player->setPullsOnRealTimeClock(false);
    }

    // Stops the player (so that no session keeps reading), lets it go and
    // waits until its items and their sessions are gone.
    ~PlayerUnderTest()
    {
        if (!player)
            return;
        player->stopPlayback();
        player.reset();
        EXPECT_TRUE(dataSource->waitUntilAllReleased()) << "items or sessions left behind";
    }

    // Runs the block on the player's queue and returns its result.
    template <typename Block>
    auto onQueue(Block block)
    {
        return playeritemtest::onQueue(player->queuePlayerDispatchQueue(), block);
    }
};

// Exact rectangle comparison (QRectF's own == is fuzzy).
inline testing::AssertionResult sameRectExactly(const QRectF &actual, const QRectF &expected)
{
    if (GeometryUtil::isRect(actual, expected))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << actual.x() << ", " << actual.y() << ", " << actual.width() << ", "
                                       << actual.height() << "), expected (" << expected.x() << ", " << expected.y()
                                       << ", " << expected.width() << ", " << expected.height() << ")";
}

// What one pull handed out.
struct Pulled
{
    bool answer = false;
    std::shared_ptr<KVROpenGLTexture> texture;
    uint64_t shader = 0;
    QRectF frame;
    platform::Error error;
};

// One pull for the field, as the renderer makes it (the caller holds the GL
// context's lock).
inline Pulled pull(KVRQueuePlayer &player, int32_t field = 0)
{
    Pulled pulled;
    player.setFieldToRender(field);
    pulled.answer = player.nextTexture(&pulled.texture, &pulled.shader, &pulled.frame, &pulled.error);
    return pulled;
}

// The number a frame's audio carries (index_clip: every sample of a frame
// is 100 × (n + 1)); -1 when the samples differ or there is no audio, -2 for
// silence.
inline int audioNumber(const uint8_t *bytes, uint64_t size)
{
    if (!bytes || size < 4)
        return -1;
    std::vector<int16_t> samples(std::size_t(size / 2));
    std::memcpy(samples.data(), bytes, samples.size() * 2);
    for (int16_t sample : samples) {
        if (sample != samples.front())
            return -1;
    }
    if (samples.front() == 0)
        return -2;
    return samples.front() % 100 == 0 ? samples.front() / 100 - 1 : -1;
}

// The audio of one output frame at 25 frames a second, pulled from the
// player, read as a number.
inline int pullAudioNumber(KVRQueuePlayer &player)
{
    uint64_t size = 0;
    const uint8_t *bytes = player.nextAudioSamples(1920, &size);
    return audioNumber(bytes, size);
}

} // namespace queueplayertest
