// The queue player's sharing of the read-ahead when it runs out: a clip
// behind clips that fill it holds no more than it needs to start.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "QueuePlayerTestSupport.h"

using namespace queueplayertest;
using namespace std::chrono_literals;
namespace Key = KVRItemDictionary;

namespace {

KVRDecompressionSession *sessionOf(const std::shared_ptr<KVRPlayerItem> &item)
{
    return dynamic_cast<KVRDecompressionSession *>(item->decompressionSession().get());
}

// The first clip reads all its 25 frames into room for 50 (a read-ahead of
// 2 s at 25 frames a second): half the read-ahead. The second, 30 s long,
// fills most of room for 25 as it reads on. Shared out before any frame is
// taken, the read-ahead then leaves a third clip nothing: reading, it must
// hold only what it needs to start, not keep the whole room it started with
// (behind a full read-ahead, a looping playlist of short clips read clip
// after clip to its end).
TEST(KVRQueuePlayerReadAhead, AClipBehindAFullReadAheadHoldsOnlyWhatItNeedsToStart)
{
    const auto context = std::make_shared<KVROpenGLContext>();
    ASSERT_TRUE(context->isValid());
    KVRQueuePlayer::setShouldAutoStartCurrentItem(true);
    PlayerUnderTest test(context, output576p25());
    const QString bars = QStringLiteral("bars_160x120_30s.mov");
    test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode, {{Key::itemReadAheadBuffer, 2}}));
    test.dataSource->append(
        clipFor(bars, test.mode, {{Key::itemReadAheadBuffer, 1}, {Key::itemDisplayName, QStringLiteral("second")}}));
    test.dataSource->append(
        clipFor(bars, test.mode, {{Key::itemReadAheadBuffer, 1}, {Key::itemDisplayName, QStringLiteral("third")}}));
    test.dataSource->appendNone();
    test.player->startPlayback();
    const auto waitForItems = [&](const std::function<bool(const QList<std::shared_ptr<KVRPlayerItem>> &)> &done) {
        return vantelo::test::spinUntil(
            [&] { return test.onQueue([&] { return done(test.player->items()); }); }, 30s);
    };
    ASSERT_TRUE(waitForItems([](const auto &items) {
        return items.size() == 2 && items.at(0)->itemState() >= KVRPlayerItemStateFinishedDecoding
            && items.at(1)->bufferCompletionPercentage() >= 0.8;
    }));
    test.player->forceNextItemRequest();
    ASSERT_TRUE(waitForItems([](const auto &items) {
        return items.size() == 3 && items.at(2)->itemState() >= KVRPlayerItemStateInitialized;
    }));
    test.onQueue([&] { test.player->items().at(2)->startReading(); });
    ASSERT_TRUE(waitForItems([](const auto &items) {
        return items.size() == 3 && items.at(2)->itemState() >= KVRPlayerItemStateReading;
    }));

    test.onQueue([&] {
        const auto items = test.player->items();
        ASSERT_EQ(items.size(), 3);
        KVRDecompressionSession *third = sessionOf(items.at(2));
        ASSERT_NE(third, nullptr);
        ASSERT_EQ(third->videoBufferQueueCapacity(), 25);
        test.player->updateAllowedBuffer();
        EXPECT_GE(third->allowedBufferSize(), 1);
        // No decoder needs more than 5 frames to start.
        EXPECT_LE(third->allowedBufferSize(), 5) << "of a read-ahead of " << third->videoBufferQueueCapacity();
    });
}

} // namespace

namespace {

// Nothing pulled (the operator paused, or the renderer fell behind): a
// looping playlist of one-second clips, each read to its end. The player
// asks for clips only while ten seconds or less are queued, so what the
// queued clips keep decoded (pictures in shared memory) stays within the
// read-ahead and a clip, instead of growing clip after clip along the loop.
TEST(KVRQueuePlayerReadAhead, WithNothingPulledAQueueOfShortClipsStopsGrowingAtTenSeconds)
{
    const auto context = std::make_shared<KVROpenGLContext>();
    ASSERT_TRUE(context->isValid());
    KVRQueuePlayer::setShouldAutoStartCurrentItem(true);
    PlayerUnderTest test(context, output576p25());
    constexpr int kLoop = 40;
    constexpr int kClipFrames = 25; // one second
    for (int i = 0; i < kLoop; ++i)
        test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode));
    test.dataSource->appendNone();
    test.player->startPlayback();

    // Settled once every queued clip has read all its frames; before the
    // mend the whole loop is asked for instead.
    const auto settled = [&] {
        if (test.dataSource->requests().size() >= kLoop)
            return true;
        return test.onQueue([&] {
            const auto items = test.player->items();
            return !items.isEmpty() && test.player->initializingItems().isEmpty()
                && std::all_of(items.cbegin(), items.cend(), [](const auto &item) {
                       return item->itemState() >= KVRPlayerItemStateFinishedReading;
                   });
        });
    };
    ASSERT_TRUE(vantelo::test::spinUntil(settled, 60s));
    const qsizetype asked = test.dataSource->requests().size();
    EXPECT_LE(asked, 12) << "clips asked for with nothing pulled";
    int decoded = 0;
    int readAhead = 0;
    test.onQueue([&] {
        const auto items = test.player->items();
        for (const auto &item : items) {
            if (KVRDecompressionSession *session = sessionOf(item)) {
                decoded += session->decodedFrameCount();
                readAhead = std::max(readAhead, session->videoBufferQueueCapacity());
            }
        }
    });
    EXPECT_GT(decoded, 0);
    EXPECT_LE(decoded, readAhead + kClipFrames) << "pictures kept by " << asked << " clips";
}

// A loop of one-second clips read ahead to ten seconds (each read to its
// end, as the passes of a short looping clip are), and a switch out of turn
// while the first is on air: the clips queued after it go at once, nothing
// else is asked for before the forced clip, and the forced clip is the next
// to take the air, as soon as it can; none of the queued passes plays first.
TEST(KVRQueuePlayerReadAhead, AClipSwitchedToOutOfTurnComesBeforeTheShortClipsQueuedAhead)
{
    const auto context = std::make_shared<KVROpenGLContext>();
    ASSERT_TRUE(context->isValid());
    KVRQueuePlayer::setShouldAutoStartCurrentItem(true);
    PlayerUnderTest test(context, output576p25());
    for (int i = 0; i < 40; ++i)
        test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode));
    test.player->startPlayback();
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] {
            return test.onQueue([&] {
                const auto items = test.player->items();
                return items.size() >= 5 && test.player->initializingItems().isEmpty()
                    && std::all_of(items.cbegin(), items.cend(), [](const auto &item) {
                           return item->itemState() >= KVRPlayerItemStateFinishedReading;
                       });
            });
        },
        60s));

    std::unique_lock renderer(*context);
    // The first clip on air.
    std::shared_ptr<KVRPlayerItem> onAir;
    for (int i = 0; i < 200 && !onAir; ++i) {
        const Pulled pulled = pull(*test.player);
        if (pulled.answer && pulled.texture)
            onAir = test.player->currentItem();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(onAir, nullptr);
    const int asked = test.dataSource->requestCount();
    test.dataSource->prepend(
        clipFor(QStringLiteral("bars_160x120_3s.mov"), test.mode, {{Key::itemDisplayName, QStringLiteral("forced")}}));
    test.player->forceSwitchToNextItem();
    const auto queued = test.onQueue([&] { return test.player->items(); });
    ASSERT_EQ(queued.size(), 2);
    EXPECT_EQ(queued.at(0), onAir);
    EXPECT_EQ(queued.at(1)->displayName(), QStringLiteral("forced"));
    EXPECT_EQ(test.dataSource->requestCount(), asked + 1);

    // At the output's pace: the clip on air until the forced one.
    QStringList seen;
    std::shared_ptr<KVRPlayerItem> current = onAir;
    for (int i = 0; i < 250 && current->displayName() != QLatin1String("forced"); ++i) {
        std::this_thread::sleep_for(40ms);
        pull(*test.player);
        current = test.player->currentItem();
        ASSERT_NE(current, nullptr);
        if (current != onAir && current->displayName() != QLatin1String("forced"))
            seen.append(current->displayName());
    }
    EXPECT_EQ(current->displayName(), QStringLiteral("forced"));
    EXPECT_TRUE(seen.isEmpty()) << "on air before the forced clip: " << seen.join(QStringLiteral(", ")).toStdString();
}

} // namespace
