// The direct engine's item queue, driven through its operations with the
// status and flags a test sets: scripted clips where the state to reach
// depends on timing (how much is buffered, when an item is ready), generated
// media elsewhere.

#include <gtest/gtest.h>

#include "DirectEngineTestSupport.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "TestSupport.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QUrl>

using namespace directenginetest;
using vantelo::test::fixturePath;
using vantelo::test::spinUntil;

namespace {

QVariantMap withKeys(QVariantMap dictionary, const QVariantMap &more)
{
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        dictionary.insert(it.key(), it.value());
    return dictionary;
}

// The line of the technical log that holds the message, or an empty text.
QString lineWith(const QString &lines, const QString &message)
{
    for (const QString &line : lines.split(QStringLiteral("\r\n"))) {
        if (line.endsWith(message))
            return line;
    }
    return {};
}

class KVRIOLibOstrelItemQueue : public ::testing::Test
{
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }

    // A new engine, owner and clips (for each case of a table).
    void restart()
    {
        stop();
        start();
    }

    void start()
    {
        m_owner = std::make_unique<RecordingEngineDelegate>();
        m_clips = std::make_unique<ScriptedClips>();
        m_output = virtualOutput(QStringLiteral("1080i 50"));
        ASSERT_NE(m_output, nullptr);
        m_engine = TestableOstrel::create();
        m_engine->setDelegate(m_owner.get());
        m_engine->setSelectedOutput(m_output);
        m_engine->setItemSessionFactory(m_clips->factory());
    }

    void stop()
    {
        if (m_clips)
            m_clips->openGate();
        if (m_engine)
            m_engine->setDelegate(nullptr);
        m_engine.reset();
    }

    // The owner answers the clip's dictionary to the engine's next request,
    // made on the delegate queue.
    std::shared_ptr<KVRItem> append(const QString &name, const QVariantMap &more = {})
    {
        m_owner->answer(withKeys(ScriptedClips::clip(name), more));
        return askForNextItem();
    }
    std::shared_ptr<KVRItem> askForNextItem()
    {
        return onDelegateQueue(m_engine, [&] { return m_engine->callDelegateForNextItem(); });
    }

    bool force(bool error = false)
    {
        return onDelegateQueue(m_engine, [&] { return m_engine->forceNextItemBecauseOfError(error); });
    }

    QStringList namesInList() const
    {
        QStringList names;
        for (const auto &item : m_engine->itemArray())
            names.append(item->itemFileName());
        return names;
    }

    std::shared_ptr<KVRItem> forcedItem() const
    {
        return onDelegateQueue(m_engine, [&] { return m_engine->forcedItem(); });
    }
    std::shared_ptr<KVRItem> growingItem() const
    {
        return onDelegateQueue(m_engine, [&] { return m_engine->itemWithAllowedBufferToIncrease(); });
    }

    // Waits until the session of the clip holds that share of its buffer.
    bool waitForBuffered(const QString &name, double share)
    {
        // Measured on the delegate queue, as the engine measures it.
        return spinUntil(
            [&] {
                const auto session = m_clips->session(name);
                return session && onDelegateQueue(m_engine, [&] {
                    return std::abs(session->bufferCompletionPercentage() - share) < 1e-9;
                });
            },
            30s);
    }

    // Lets the delegate queue run every report queued so far, and what they
    // queue there in turn (a permission to buffer).
    void settle() const
    {
        onDelegateQueue(m_engine, [] {});
        onDelegateQueue(m_engine, [] {});
    }

    static constexpr uint32_t k2vuy = platform::kPixelFormat422YpCbCr8.value();

    std::unique_ptr<RecordingEngineDelegate> m_owner;
    std::unique_ptr<ScriptedClips> m_clips;
    std::shared_ptr<KVRDeviceOutput> m_output;
    std::shared_ptr<TestableOstrel> m_engine;
};

} // namespace

TEST_F(KVRIOLibOstrelItemQueue, ANewRequestReplacesAForcedItemStillPendingAndAFailingItemDoesNot)
{
    // Long clips: none finishes reading (which would ask for an item).
    m_clips->add(QStringLiteral("A"), {.frames = 200});
    m_clips->add(QStringLiteral("F"), {.frames = 200, .stallBefore = 0});
    m_clips->add(QStringLiteral("G"), {.frames = 200, .stallBefore = 0});
    m_engine->setStatus(KVREnginePlaybackStatusPaused);
    append(QStringLiteral("A"));

    m_owner->answer(ScriptedClips::clip(QStringLiteral("F")));
    EXPECT_TRUE(force());
    const auto first = forcedItem();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->itemFileName(), QStringLiteral("F"));
    // An item's failure leaves the operator's request pending, asking nothing.
    EXPECT_FALSE(force(true));
    EXPECT_EQ(forcedItem(), first);
    // The operator's next request takes its place.
    m_owner->answer(ScriptedClips::clip(QStringLiteral("G")));
    EXPECT_TRUE(force());
    const auto second = forcedItem();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->itemFileName(), QStringLiteral("G"));
    EXPECT_EQ(namesInList(), (QStringList{QStringLiteral("A"), QStringLiteral("G")}));
    EXPECT_EQ(m_owner->requests(), (QStringList{QStringLiteral("nextItem"), QStringLiteral("nextItem"),
                                                QStringLiteral("nextItem")}));

    // Ready, it takes the air from the item ahead.
    m_clips->openGate();
    ASSERT_TRUE(spinUntil([&] { return !forcedItem(); }, 30s));
    EXPECT_EQ(namesInList(), QStringList{QStringLiteral("G")});
}

TEST_F(KVRIOLibOstrelItemQueue, WhilePlayingAForcedItemWaitsUntilTheItemsAheadHaveSomethingBuffered)
{
    const struct {
        const char *what;
        int framesA, stallA, framesB, stallB;
        double bufferedA, bufferedB;
        bool forcedWaits;
    } cases[] = {
        {"0.01 and 0.02 buffered: the forced item waits", 20, 1, 20, 2, 0.01, 0.02, true},
        // B goes with the force, so A alone is measured, and well above the
        // share: a frame in flight between its queues cannot tip it.
        {"0.08 and 0.05 buffered: it starts at once", 20, 8, 20, 5, 0.08, 0.05, false},
        {"little buffered but all decoded: it starts at once", 2, -1, 2, -1, 0.02, 0.02, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        m_clips->add(QStringLiteral("A"), {.frames = c.framesA, .stallBefore = c.stallA});
        m_clips->add(QStringLiteral("B"), {.frames = c.framesB, .stallBefore = c.stallB});
        m_clips->add(QStringLiteral("F"), {.stallBefore = 0}); // never ready here
        m_engine->setStatus(KVREnginePlaybackStatusPlaying);
        const auto a = append(QStringLiteral("A"));
        const auto b = append(QStringLiteral("B"));
        a->allowBufferingWithBufferFormat(k2vuy);
        b->allowBufferingWithBufferFormat(k2vuy);
        ASSERT_TRUE(waitForBuffered(QStringLiteral("A"), c.bufferedA));
        ASSERT_TRUE(waitForBuffered(QStringLiteral("B"), c.bufferedB));
        if (c.stallA < 0) {
            ASSERT_TRUE(spinUntil([&] {
                return a->decompressionStatus() >= KVRSessionStatusFinished
                    && b->decompressionStatus() >= KVRSessionStatusFinished;
            }, 30s));
        }
        settle();
        // B grows its read-ahead, and the engine waits to start playing.
        onDelegateQueue(m_engine, [&] { m_engine->itemFinishedUsingCPU(a); });
        ASSERT_EQ(growingItem(), b);
        m_engine->setShouldStartPlayingWhenFramesAvailable(true);

        m_owner->answer(ScriptedClips::clip(QStringLiteral("F")));
        EXPECT_TRUE(force());
        settle(); // a permission to buffer is queued there
        const auto forced = forcedItem();
        ASSERT_NE(forced, nullptr);
        EXPECT_EQ(m_clips->session(QStringLiteral("F"))->allowedShares(), QList<double>{1.0});
        EXPECT_EQ(forced->isAllowedToBuffer(), !c.forcedWaits);
        EXPECT_EQ(m_engine->checkIfForcedClipCanStartBuffering(), c.forcedWaits);
        EXPECT_EQ(growingItem(), nullptr);
        EXPECT_FALSE(m_engine->shouldStartPlayingWhenFramesAvailable());
        // B, between the item on air and the forced one, would never play.
        EXPECT_EQ(namesInList(), (QStringList{QStringLiteral("A"), QStringLiteral("F")}));
        // A, on air, reads on either way (its frames need their sound).
        const auto session = m_clips->session(QStringLiteral("A"));
        EXPECT_EQ(session->allowedShares(), c.forcedWaits ? QList<double>{0.05} : QList<double>{});
        EXPECT_FALSE(session->stoppedBuffering());
    }
}

TEST_F(KVRIOLibOstrelItemQueue, AnItemForcedWhilePausedBuffersAtOnceAndTakesTheAirFromTheItemsAheadWhenReady)
{
    const struct {
        const char *what;
        bool holdFirstFrame;
        KVREnginePlaybackStatus status;
        QStringList callbacks;
        const char *line;
    } cases[] = {
        {"plays", false, KVREnginePlaybackStatusPlaying, {QStringLiteral("status"), QStringLiteral("itemDidChange")},
         "Forced item F started playing"},
        {"cued", true, KVREnginePlaybackStatusPaused, {QStringLiteral("itemDidChange")},
         "Forced item F started playing on hold first frame"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        const vantelo::test::TechnicalLogWindow log;
        // A reads and stops short of its end (an end would ask for an item).
        m_clips->add(QStringLiteral("A"), {.stallBefore = 5});
        m_clips->add(QStringLiteral("B"), {});
        m_clips->add(QStringLiteral("F"), {.stallBefore = 0});
        m_engine->setStatus(KVREnginePlaybackStatusPaused);
        append(QStringLiteral("A"))->allowBufferingWithBufferFormat(k2vuy);
        append(QStringLiteral("B"));

        m_owner->answer(withKeys(ScriptedClips::clip(QStringLiteral("F")), {{keys::itemHoldFirstFrame, c.holdFirstFrame}}));
        EXPECT_TRUE(force());
        settle();
        const auto forced = forcedItem();
        ASSERT_NE(forced, nullptr);
        EXPECT_TRUE(forced->isAllowedToBuffer());
        EXPECT_TRUE(m_clips->session(QStringLiteral("A"))->stoppedBuffering());
        // B would never play: it goes at once.
        EXPECT_EQ(namesInList(), (QStringList{QStringLiteral("A"), QStringLiteral("F")}));

        // Ready once it may read.
        m_clips->openGate();
        ASSERT_TRUE(spinUntil([&] { return namesInList() == QStringList{QStringLiteral("F")}; }, 30s));
        settle();
        EXPECT_EQ(forcedItem(), nullptr);
        EXPECT_TRUE(m_engine->hasFrames());
        EXPECT_EQ(m_engine->holdFirstFrame(), c.holdFirstFrame);
        EXPECT_EQ(m_engine->shouldGetPixelBufferForHoldFirstFrame(), c.holdFirstFrame);
        EXPECT_EQ(m_engine->enginePlaybackStatus(), c.status);
        ASSERT_TRUE(spinUntil([&] { return m_owner->calls().contains(QStringLiteral("itemDidChange")); }));
        QStringList callbacks;
        for (const QString &call : m_owner->calls()) {
            if (call == QLatin1String("status") || call == QLatin1String("itemDidChange"))
                callbacks.append(call);
        }
        EXPECT_EQ(callbacks, c.callbacks);
        EXPECT_EQ(m_owner->changedItems().constLast().value(keys::itemDisplayName), QStringLiteral("F"));
        if (!m_owner->statuses().isEmpty()) {
            EXPECT_EQ(m_owner->statuses().constLast(), KVREnginePlaybackStatusPlaying);
        }
        EXPECT_TRUE(m_owner->callbacksOnMainThread());
        const QString line = lineWith(log.linesSoFar(), QString::fromLatin1(c.line));
        EXPECT_FALSE(line.isEmpty());
        EXPECT_FALSE(line.startsWith(QLatin1Char('!')));
    }
}

TEST_F(KVRIOLibOstrelItemQueue, AnInvalidItemIsDroppedAndReplacedAndAnInvalidOnlyItemsReplacementGrows)
{
    const struct {
        const char *what;
        bool onlyItem;
        QStringList list;
    } cases[] = {
        {"the only item", true, {QStringLiteral("R")}},
        {"behind another", false, {QStringLiteral("A"), QStringLiteral("R")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        const vantelo::test::TechnicalLogWindow log;
        m_clips->add(QStringLiteral("A"), {});
        m_clips->add(QStringLiteral("X"), {.valid = false});
        m_clips->add(QStringLiteral("R"), {.stallBefore = 0}); // reads nothing, reports nothing
        m_engine->setStatus(KVREnginePlaybackStatusPlaying);
        if (!c.onlyItem)
            append(QStringLiteral("A"));
        m_owner->answer(ScriptedClips::clip(QStringLiteral("X")));
        m_owner->answer(ScriptedClips::clip(QStringLiteral("R")));
        askForNextItem();

        ASSERT_TRUE(spinUntil([&] { return namesInList() == c.list; }, 30s));
        settle();
        QStringList requests{QStringLiteral("nextItem"), QStringLiteral("nextItem"), QStringLiteral("nextItemBecauseOfError")};
        if (c.onlyItem)
            requests.removeFirst();
        EXPECT_EQ(m_owner->requests(), requests);
        const auto replacement = m_engine->itemArray().constLast();
        const auto session = m_clips->session(QStringLiteral("R"));
        if (c.onlyItem) {
            EXPECT_EQ(session->allowedShares(), QList<double>{0.02});
            EXPECT_TRUE(replacement->isAllowedToBuffer());
            EXPECT_EQ(growingItem(), replacement);
        } else {
            EXPECT_TRUE(session->allowedShares().isEmpty());
            EXPECT_FALSE(replacement->isAllowedToBuffer());
            EXPECT_EQ(growingItem(), nullptr);
        }
        const QString line = lineWith(log.linesSoFar(), QStringLiteral("Item X is not valid, asking for next item"));
        EXPECT_TRUE(line.startsWith(QLatin1Char('!'))) << qPrintable(line);
    }
}

TEST_F(KVRIOLibOstrelItemQueue, AnInvalidForcedItemIsReplacedByAnotherForcedItemAskedForBecauseOfTheError)
{
    m_clips->add(QStringLiteral("A"), {});
    m_clips->add(QStringLiteral("F"), {.valid = false});
    m_clips->add(QStringLiteral("G"), {.stallBefore = 0});
    m_engine->setStatus(KVREnginePlaybackStatusStopped);
    append(QStringLiteral("A"));
    m_owner->answer(ScriptedClips::clip(QStringLiteral("F")));
    m_owner->answer(ScriptedClips::clip(QStringLiteral("G")));
    EXPECT_TRUE(force());

    ASSERT_TRUE(spinUntil([&] {
        const auto forced = forcedItem();
        return forced && forced->itemFileName() == QLatin1String("G");
    }, 30s));
    EXPECT_EQ(namesInList(), (QStringList{QStringLiteral("A"), QStringLiteral("G")}));
    EXPECT_EQ(m_owner->requests(), (QStringList{QStringLiteral("nextItem"), QStringLiteral("nextItem"),
                                               QStringLiteral("nextItemBecauseOfError")}));
    settle();
    EXPECT_TRUE(forcedItem()->isAllowedToBuffer());
}

TEST_F(KVRIOLibOstrelItemQueue, AFailingItemIsReplacedOutOfTurn)
{
    m_clips->add(QStringLiteral("A"), {});
    m_clips->add(QStringLiteral("B"), {.stallBefore = 0});
    m_engine->setStatus(KVREnginePlaybackStatusPaused);
    const auto a = append(QStringLiteral("A"));
    m_owner->answer(ScriptedClips::clip(QStringLiteral("B")));
    onDelegateQueue(m_engine, [&] { m_engine->itemEncounteredUnrecoverableError(a); });
    EXPECT_EQ(m_owner->requests(), (QStringList{QStringLiteral("nextItem"), QStringLiteral("nextItemBecauseOfError")}));
    ASSERT_NE(forcedItem(), nullptr);
    EXPECT_EQ(forcedItem()->itemFileName(), QStringLiteral("B"));
}

// A short forced item (a still) reads and decodes everything, and so asks
// for the item after it, around the time it becomes ready: its three
// reports come from two threads in any order. Whatever the order, the item
// after it is the one whose read-ahead grows while it plays, so that it is
// ready at the join; left out, it would start reading only once the forced
// item had ended, and the forced item's last frame would repeat.
TEST_F(KVRIOLibOstrelItemQueue, TheItemAfterAShortForcedItemGrowsWhateverOrderItsReportsCome)
{
    const struct {
        const char *what;
        QStringList reports;
    } cases[] = {
        {"ready, read, decoded", {QStringLiteral("ready"), QStringLiteral("disk"), QStringLiteral("cpu")}},
        {"read, ready, decoded", {QStringLiteral("disk"), QStringLiteral("ready"), QStringLiteral("cpu")}},
        {"read, decoded, ready", {QStringLiteral("disk"), QStringLiteral("cpu"), QStringLiteral("ready")}},
        {"decoded, read, ready", {QStringLiteral("cpu"), QStringLiteral("disk"), QStringLiteral("ready")}},
        {"ready, decoded, read", {QStringLiteral("ready"), QStringLiteral("cpu"), QStringLiteral("disk")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // None reads on its own: the test makes every report. Paused, so
        // that the forced item takes the air at its ready without a picture.
        m_clips->add(QStringLiteral("A"), {.frames = 200, .stallBefore = 0});
        m_clips->add(QStringLiteral("F"), {.frames = 1, .stallBefore = 0});
        m_clips->add(QStringLiteral("G"), {.frames = 200, .stallBefore = 0});
        m_engine->setStatus(KVREnginePlaybackStatusPaused);
        append(QStringLiteral("A"));
        m_owner->answer(ScriptedClips::clip(QStringLiteral("F")));
        ASSERT_TRUE(force());
        const auto forced = forcedItem();
        ASSERT_NE(forced, nullptr);
        m_owner->answer(ScriptedClips::clip(QStringLiteral("G")));
        onDelegateQueue(m_engine, [&] {
            for (const QString &report : c.reports) {
                if (report == QLatin1String("ready"))
                    m_engine->itemIsReadyForPlayback(forced);
                else if (report == QLatin1String("disk"))
                    m_engine->itemFinishedUsingDisk(forced);
                else
                    m_engine->itemFinishedUsingCPU(forced);
            }
        });
        EXPECT_EQ(forcedItem(), nullptr);
        ASSERT_EQ(namesInList(), (QStringList{QStringLiteral("F"), QStringLiteral("G")}));
        const auto growing = growingItem();
        ASSERT_NE(growing, nullptr);
        EXPECT_EQ(growing->itemFileName(), QStringLiteral("G"));
    }
}

TEST_F(KVRIOLibOstrelItemQueue, AnItemThatFinishedReadingQueuesTheNextUnlessItHoldsItsLastFrame)
{
    const struct {
        const char *what;
        bool holdsLastFrame;
        bool scrubbing;
        int requests;
    } cases[] = {
        {"ends", false, false, 2},
        {"holds its last frame", true, false, 1},
        {"during a scrub", false, true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        m_clips->add(QStringLiteral("A"), {.frames = 3});
        m_engine->setStatus(KVREnginePlaybackStatusPlaying);
        m_engine->setScrubbing(c.scrubbing);
        const auto a = append(QStringLiteral("A"), c.holdsLastFrame ? QVariantMap{{keys::itemEndBehaviour, 1}} : QVariantMap{});
        a->allowBufferingWithBufferFormat(k2vuy);
        // 0.3 s of clip: read at once, the disk report comes at the end of reading.
        ASSERT_TRUE(spinUntil([&] { return a->decompressionStatus() == KVRSessionStatusFinished; }, 30s));
        settle();
        EXPECT_EQ(m_owner->requests().size(), c.requests);
    }
}

TEST_F(KVRIOLibOstrelItemQueue, QueuedItemsReachTheDelegateOnTheMainQueueInListOrderAfterEveryChange)
{
    m_clips->add(QStringLiteral("A"), {});
    m_clips->add(QStringLiteral("B"), {});
    m_clips->add(QStringLiteral("X"), {.valid = false});
    m_clips->add(QStringLiteral("R"), {});
    m_engine->setStatus(KVREnginePlaybackStatusPlaying);
    // From the player's thread, as a start of playback asks.
    for (const char *name : {"A", "B", "X", "R"})
        m_owner->answer(ScriptedClips::clip(QString::fromLatin1(name)));
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(m_engine->callDelegateForNextItem(), nullptr);

    // Three appended, X dropped, R appended.
    ASSERT_TRUE(spinUntil([&] { return m_owner->queues().size() >= 5; }, 30s));
    vantelo::test::spinFor(100ms);
    const QList<QList<QVariantMap>> queues = m_owner->queues();
    EXPECT_EQ(queues.size(), 5);
    EXPECT_TRUE(m_owner->callbacksOnMainThread());
    QStringList names;
    for (const QVariantMap &dictionary : queues.constLast()) {
        names.append(dictionary.value(keys::itemDisplayName).toString());
        // With the output's timing ("1080i 50").
        EXPECT_EQ(dictionary.value(keys::itemTimeScale).toLongLong(), 25000);
        EXPECT_EQ(dictionary.value(keys::itemFrameDuration).toLongLong(), 1000);
        EXPECT_FALSE(dictionary.contains(keys::itemSDAspectRatio));
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("R")}));
    EXPECT_EQ(queues.constLast(), m_engine->lockedItemDictionaryArray());
}

TEST_F(KVRIOLibOstrelItemQueue, AStandardDefinitionOutputForcedTo169MarksItsItems)
{
    const struct {
        const char *mode;
        bool force169;
        bool marked;
    } cases[] = {
        {"PAL", true, true},
        {"PAL", false, false},
        {"1080i 50", true, false},
    };
    m_clips->add(QStringLiteral("A"), {});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        SCOPED_TRACE(c.force169);
        ASSERT_NE(virtualOutput(QString::fromLatin1(c.mode), c.force169), nullptr);
        const auto item = append(QStringLiteral("A"));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->itemDictionary().value(keys::itemSDAspectRatio).toInt(), c.marked ? 1 : 0);
        EXPECT_EQ(item->itemDictionary().contains(keys::itemSDAspectRatio), c.marked);
    }
}

TEST_F(KVRIOLibOstrelItemQueue, EachItemReceivedIsLoggedByKind)
{
    const vantelo::test::TechnicalLogWindow log;
    const QString path = fixturePath(QStringLiteral("dv_pal.dv"));
    const struct {
        QVariantMap dictionary;
        QString line;
    } cases[] = {
        {{{keys::itemIsLiveEvent, true}}, QStringLiteral("Received item: Live Event")},
        {{{keys::itemIsLiveInput, true}, {keys::itemLiveSource, QVariant::fromValue(std::make_shared<KVRLiveSource>())}},
         QStringLiteral("Received item: Live Input Event")},
        {{{keys::itemURL, QUrl::fromLocalFile(path)}}, QStringLiteral("Received item: ") + path},
    };
    for (const auto &c : cases) {
        m_owner->answer(c.dictionary);
        ASSERT_NE(m_engine->callDelegateForNextItem(), nullptr);
    }
    const QString lines = log.linesSoFar();
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.line));
        const QString line = lineWith(lines, c.line);
        EXPECT_FALSE(line.isEmpty());
        EXPECT_FALSE(line.startsWith(QLatin1Char('!')));
    }
    // Real sessions, all of them valid: none is dropped.
    settle();
    ASSERT_TRUE(spinUntil([&] {
        for (const auto &item : m_engine->itemArray()) {
            if (item->decompressionStatus() < KVRSessionStatusInitialized)
                return false;
        }
        return true;
    }));
    settle();
    EXPECT_EQ(m_engine->itemArray().size(), 3);
}

TEST_F(KVRIOLibOstrelItemQueue, AFileThatCannotBeOpenedIsDroppedAndTheNextItemAskedFor)
{
    const QString good = fixturePath(QStringLiteral("dv_pal.dv"));
    m_owner->answer({{keys::itemURL, QUrl::fromLocalFile(QStringLiteral("/nowhere/missing.mov"))}});
    m_owner->answer({{keys::itemURL, QUrl::fromLocalFile(good)}});
    // The first item of a start of playback, asked for on the player's thread.
    ASSERT_NE(m_engine->callDelegateForNextItem(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return m_owner->requests().size() == 2; }, 30s));
    settle();
    EXPECT_EQ(m_owner->requests(), (QStringList{QStringLiteral("nextItem"), QStringLiteral("nextItemBecauseOfError")}));
    EXPECT_EQ(namesInList(), QStringList{QStringLiteral("dv_pal.dv")});
    const auto replacement = m_engine->itemArray().constFirst();
    ASSERT_TRUE(spinUntil([&] { return replacement->decompressionStatus() >= KVRSessionStatusInitialized; }, 30s));
    EXPECT_TRUE(replacement->isValid());
}
