/*
 * Checks how KVRItem turns a dictionary, an output size and a resize mode into a session that
 * plays. The sizing and field order rules are static and are tested with plain numbers; the other
 * tests create items. An item reports to its delegate in a fixed order that the tests wait on:
 * "initialized" after creation, then "ready" once allowBufferingWithBufferFormat has been called,
 * after which frames are pulled on the delegate queue. InitialisedItem bundles that queue, a
 * recording delegate and the item. Where the moment of reading or teardown matters, a session
 * factory supplies a scripted session instead of one that opens a clip.
 */
#include <gtest/gtest.h>

#include "DirectEngineTestSupport.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "TestSupport.h"
#include "platform/SampleBuffer.h"

#include <QUrl>

#include <atomic>
#include <thread>

using namespace directenginetest;
using vantelo::test::fixturePath;

namespace {

QUrl fixtureURL(const char *name)
{
    return QUrl::fromLocalFile(fixturePath(QString::fromLatin1(name)));
}

// The output timing keys of a display mode of the catalogue.
QVariantMap timingOf(const QString &modeName)
{
    const auto mode = KVRDisplayMode::displayModeWithName(modeName);
    // An unknown mode name gives an empty map, so merged() then adds nothing and the item is left
    // without output timing.
    if (!mode)
        return {};
    // For "1080i 59.94" this is a time scale of 30000 and a frame duration of 1001. The casts fix
    // the type held in the QVariant, whatever the accessors return.
    return {{keys::itemTimeScale, qint64(mode->timeScale())}, {keys::itemFrameDuration, qint64(mode->frameDuration())}};
}

// Where both maps have a key, the value of the second one wins, because insert() replaces. The
// first map is taken by value, so a base such as the still's dictionary can be reused from case to
// case unchanged.
QVariantMap merged(QVariantMap dictionary, const QVariantMap &more)
{
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        dictionary.insert(it.key(), it.value());
    return dictionary;
}

// An item of its own queue and recording delegate, initialised.
struct InitialisedItem
{
    // Creates the item and blocks until its first report. A clip that cannot play is reported as
    // initialised too, so a test must check isValid() as well as the flag set here.
    InitialisedItem(const QVariantMap &dictionary, QSizeF outputSize, int32_t resizeMode = 2,
                    const KVRItem::SessionFactory &factory = {})
        : queue(platform::Dispatch::createSerialQueue(QStringLiteral("test.item.delegateQueue")))
        , delegate(std::make_shared<RecordingItemDelegate>(queue))
        , item(KVRItem::create(dictionary, resizeMode, outputSize, stereo16(), delegate, queue, factory))
    {
        initialised = delegate->waitFor(QStringLiteral("initialized"));
    }

    // Pulls frames through the item until its clip has finished playing.
    int pullUntilFinished()
    {
        // Counts only pulls that gave a picture; an empty pull is no error and the loop goes on.
        // After 30 s it gives up and returns the count so far, so the caller has to ask
        // isFinishedPlaying() itself to tell an end from a timeout.
        int frames = 0;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool finished = false;
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            // The pull and the question whether the clip has ended share one block on the delegate
            // queue, so no report to the delegate can run between them.
            sessiontest::onQueue(queue, [&] {
                if (item->nextVideoSampleBuffer())
                    ++frames;
                finished = item->isFinishedPlaying();
            });
        }
        return frames;
    }

    // The order of these members matters: the delegate is built from the queue, and the item from
    // both. Destruction runs the other way round, so the item goes while its delegate and queue
    // still exist.
    platform::DispatchQueuePtr queue;
    std::shared_ptr<RecordingItemDelegate> delegate;
    std::shared_ptr<KVRItem> item;
    bool initialised = false;
};

} // namespace

// The resize modes as the cases show them: 0 fills the output and may exceed it, 1 fits inside it,
// 2 stretches to it, and 3 keeps the clip's own size, which is told by a size of 0 x 0. A sound
// file has no shape of its own and gets the output's size even in mode 3.
TEST(KVRItem, DecodedSizeFollowsTheOutputTheResizeModeAndTheClipsShape)
{
    const struct {
        const char *what;
        QSizeF output;
        int32_t mode;
        int32_t sdAspectRatio;
        QSizeF clip;
        int32_t assetType;
        QSizeF expected;
    } cases[] = {
        {"HD clip, HD output, fit", {1920, 1080}, 1, 0, {1920, 1080}, KVRAssetTypeQuickTime, {1920, 1080}},
        {"4:3 clip, HD output, fit: side bars", {1920, 1080}, 1, 0, {1440, 1080}, KVRAssetTypeQuickTime, {1440, 1080}},
        {"4:3 clip, HD output, fill: cropped", {1920, 1080}, 0, 0, {1440, 1080}, KVRAssetTypeQuickTime, {1920, 1440}},
        {"4:3 clip, HD output, stretch", {1920, 1080}, 2, 0, {1440, 1080}, KVRAssetTypeQuickTime, {1920, 1080}},
        {"4:3 clip, HD output, own size", {1920, 1080}, 3, 0, {1440, 1080}, KVRAssetTypeQuickTime, {0, 0}},
        {"HD clip, 16:9 SD output, fill: snapped", {720, 576}, 0, 1, {1920, 1080}, KVRAssetTypeQuickTime, {720, 576}},
        {"HD clip, 4:3 SD output, fit: letterbox", {720, 576}, 1, 0, {1920, 1080}, KVRAssetTypeQuickTime, {720, 432}},
        {"sound file", {1280, 720}, 3, 0, {0, 0}, KVRAssetTypeSound, {1280, 720}},
        // Odd whole parts are made even: fill adds a line, fit takes one off.
        {"tall clip, HD output, fill: even height", {1920, 1080}, 0, 0, {1000, 1001}, KVRAssetTypeQuickTime,
         {1920, 1922.92}},
        {"wide clip, HD output, fill: even width", {1920, 1080}, 0, 0, {2001, 1000}, KVRAssetTypeQuickTime,
         {2162, 1080}},
        {"wide clip, HD output, fit: even height", {1920, 1080}, 1, 0, {2001, 1000}, KVRAssetTypeQuickTime,
         {1920, 958.52}},
        {"no display size, fill: own size", {1920, 1080}, 0, 0, {0, 0}, KVRAssetTypeQuickTime, {0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An example of the even rule: a 1000 x 1001 clip filling 1920 x 1080 is scaled by 1.92 to
        // a height of 1921.92. The whole part, 1921, is odd, so one line is added and the fraction
        // stays: 1922.92. Fitting 2001 x 1000 gives 959.52, which loses a line and becomes 958.52.
        const QSizeF size = KVRItem::decodedSize(c.output, c.mode, c.sdAspectRatio, c.clip, c.assetType);
        // The tolerance is there because the sizes keep their fractions; it is far smaller than
        // the whole line or column that the even rule adds or removes.
        EXPECT_NEAR(size.width(), c.expected.width(), 0.01);
        EXPECT_NEAR(size.height(), c.expected.height(), 0.01);
    }
}

// A 576-line output takes the upper field first and a 486-line one the lower, so the same clip
// order can need a swap on one and not on the other. The clip's height counts as well: 480 lines
// still swap on a 486 output, while 608 lines on a 576 output do not.
TEST(KVRItem, FieldsAreSwappedOnlyWhereAStandardDefinitionOutputHasTheOtherOrder)
{
    const struct {
        const char *what;
        QSizeF output;
        double clipHeight;
        int32_t fieldOrder;
        bool expected;
    } cases[] = {
        {"576 output, lower-first 576 clip", {720, 576}, 576, KVRFieldOrderBottomFirst, true},
        {"576 output, upper-first 576 clip", {720, 576}, 576, KVRFieldOrderTopFirst, false},
        {"576 output, progressive 576 clip", {720, 576}, 576, KVRFieldOrderProgressive, false},
        {"576 output, lower-first 608 clip", {720, 576}, 608, KVRFieldOrderBottomFirst, false},
        {"486 output, upper-first 480 clip", {720, 486}, 480, KVRFieldOrderTopFirst, true},
        {"486 output, upper-first 486 clip", {720, 486}, 486, KVRFieldOrderTopFirst, true},
        {"486 output, lower-first 480 clip", {720, 486}, 480, KVRFieldOrderBottomFirst, false},
        {"1920-wide output, lower-first 1080 clip", {1920, 1080}, 1080, KVRFieldOrderBottomFirst, false},
        {"1920-wide output, lower-first 576 clip", {1920, 1080}, 576, KVRFieldOrderBottomFirst, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KVRItem::shouldReverseFieldOrder(c.output, QSizeF(720, c.clipHeight), c.fieldOrder), c.expected);
    }
    // The readers' numbering is not the display modes'.
    EXPECT_EQ(KVRItem::fieldDominanceOfFieldOrder(KVRFieldOrderProgressive), KVRFieldDominanceProgressive);
    EXPECT_EQ(KVRItem::fieldDominanceOfFieldOrder(KVRFieldOrderTopFirst), KVRFieldDominanceUpperFieldFirst);
    EXPECT_EQ(KVRItem::fieldDominanceOfFieldOrder(KVRFieldOrderBottomFirst), KVRFieldDominanceLowerFieldFirst);
    EXPECT_EQ(KVRItem::fieldDominanceOfFieldOrder(KVRFieldOrderUnknown), KVRFieldDominanceUnknown);
}

// The dictionary's request to reverse the fields toggles the automatic choice rather than forcing
// a swap. Lower-first PAL on a PAL output is swapped by itself, so asking for a reversal cancels
// it; on an HD output nothing is swapped by itself, so the same request turns the swap on.
TEST(KVRItem, AnInitialisedSessionIsSetUpForTheOutput)
{
    const struct {
        const char *what;
        const char *fixture;
        QSizeF output;
        int32_t resizeMode;
        QVariantMap extra;
        QSizeF decompressSize;
        bool inverseFieldOrder;
    } cases[] = {
        {"HD still letterboxed into 4:3 SD", "bars_1920x1080.png", {720, 576}, 1, {}, {720, 432}, false},
        {"the dictionary's resize mode wins", "bars_1920x1080.png", {720, 576}, 1, {{keys::itemResizeMode, 2}},
         {720, 576}, false},
        {"lower-first PAL on a PAL output", "mpeg2_pal_bff.mov", {720, 576}, 2, {}, {720, 576}, true},
        {"... asked to reverse its fields", "mpeg2_pal_bff.mov", {720, 576}, 2, {{keys::itemReverseFieldOrder, true}},
         {720, 576}, false},
        {"upper-first NTSC on an NTSC output", "mpeg2_ntsc_tff.mov", {720, 486}, 2, {}, {720, 486}, true},
        {"lower-first PAL on an HD output", "mpeg2_pal_bff.mov", {1920, 1080}, 2, {}, {1920, 1080}, false},
        {"... asked to reverse its fields", "mpeg2_pal_bff.mov", {1920, 1080}, 2, {{keys::itemReverseFieldOrder, true}},
         {1920, 1080}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The case's own entries are merged last, so they would override the URL or the timing.
        // The resize mode in the dictionary also beats the constructor's: with 2 against 1 the HD
        // still becomes 720 x 576 instead of 720 x 432.
        InitialisedItem test(merged({{keys::itemURL, fixtureURL(c.fixture)}}, merged(timingOf(QStringLiteral("PAL")), c.extra)),
                             c.output, c.resizeMode);
        ASSERT_TRUE(test.initialised);
        EXPECT_TRUE(test.item->isValid());
        EXPECT_EQ(test.item->decompressionSession()->decompressSize(), c.decompressSize);
        EXPECT_EQ(test.item->shouldInverseFieldOrder(), c.inverseFieldOrder);
        EXPECT_EQ(test.item->decompressionSession()->outputAudioStreamBasicDescription(), stereo16());
        EXPECT_TRUE(test.delegate->allOnQueue());
    }
}

TEST(KVRItem, StillsAndLiveClipsLastWholeFramesOfTheOutput)
{
    const auto source = std::make_shared<KVRLiveSource>();
    const QVariantMap still{{keys::itemURL, fixtureURL("bars_1920x1080.png")}};
    const QVariantMap live{{keys::itemIsLiveInput, true}, {keys::itemLiveSource, QVariant::fromValue(source)}};
    const struct {
        const char *what;
        QVariantMap dictionary;
        const char *mode;
        MediaTime duration;
    } cases[] = {
        // 2 s at 29.97: 60 frames of 1001/30000.
        {"still of 2 s, 1080i 59.94", merged(still, {{keys::itemDuration, 2.0}}), "1080i 59.94", MediaTime(60060, 30000)},
        {"still without duration, 1080i 59.94", still, "1080i 59.94", MediaTime(300300, 30000)},
        {"still of 3 s, 1080i 50", merged(still, {{keys::itemDuration, 3.0}}), "1080i 50", MediaTime(75000, 25000)},
        {"still of -1 s: the default", merged(still, {{keys::itemDuration, -1.0}}), "1080i 50", MediaTime(250000, 25000)},
        {"live input of 2 s, 1080i 59.94", merged(live, {{keys::itemDuration, 2.0}}), "1080i 59.94",
         MediaTime(60060, 30000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        InitialisedItem test(merged(c.dictionary, timingOf(QString::fromLatin1(c.mode))), {1920, 1080});
        ASSERT_TRUE(test.initialised);
        ASSERT_TRUE(test.item->isValid());
        const MediaTime duration = test.item->decompressionSession()->playbackDuration();
        // Compared as a time value with its scale, not as seconds, so an expected value has to be
        // written in the output's time scale, such as 75000/25000 for 3 s.
        EXPECT_TRUE(duration.isIdenticalTo(c.duration)) << qPrintable(duration.toString());
        EXPECT_DOUBLE_EQ(test.item->extendedItemDictionary().value(QStringLiteral("playbackDuration")).toDouble(),
                         c.duration.seconds());
    }

    // Played through: the still ends when exactly its 60 frame periods have passed.
    InitialisedItem test(merged(merged(still, {{keys::itemDuration, 2.0}}), timingOf(QStringLiteral("1080i 59.94"))),
                         {1920, 1080});
    ASSERT_TRUE(test.initialised);
    // Buffering has to be allowed first; the wait for "ready" on the next line depends on it.
    test.item->allowBufferingWithBufferFormat(platform::kPixelFormat422YpCbCr8.value());
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("ready")));
    EXPECT_GT(test.pullUntilFinished(), 0);
    EXPECT_TRUE(test.item->isFinishedPlaying());
    const QVariantMap extended = test.item->extendedItemDictionary();
    // The elapsed time is the rounded 60 frames, 2.002 s, not the 2.0 s the dictionary asked for.
    EXPECT_DOUBLE_EQ(extended.value(QStringLiteral("elapsedTime")).toDouble(), 2.002);
    EXPECT_DOUBLE_EQ(extended.value(QStringLiteral("remainingTime")).toDouble(), 0.0);
}

TEST(KVRItem, ADiskReportDueWithMoreThanTenSecondsLeftComesOnceTenSecondsRemain)
{
    // Fifteen frames of 2 s: the session reads all 30 s at once. Either the
    // ready report or the end of reading may come first.
    const struct {
        const char *what;
        bool readyBeforeReadingEnds;
    } cases[] = {
        {"ready before reading ends", true},
        {"reading ends before ready", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The gate and the session pointer are declared before the item because the reader's hook
        // uses them by reference; they are destroyed after it.
        Gate lastSample;
        std::shared_ptr<sessiontest::ScriptedSession> session;
        const KVRItem::SessionFactory factory = [&](const QVariantMap &, const auto &delegate, const auto &queue) {
            auto reader = sessiontest::ScriptedAssetReader::create(sessiontest::ScriptedAssetReader::inOrder(15, 2), 1,
                                                                   MediaTime(1, 2));
            // The hook is called with the index of the sample about to be read. The frames have
            // indexes 0 to 14, so 15 is the call that finds the end of the clip. It refers to the
            // session by reference, which avoids an ownership cycle, and the variable is filled
            // below before the factory returns.
            reader->beforeSample = [&](std::size_t index) {
                // Holding back the last frame keeps reading unfinished until "ready" has been
                // seen. One decoded frame is enough for "ready" in this case, so the wait cannot
                // block it.
                if (c.readyBeforeReadingEnds && index == 14)
                    lastSample.wait();
                // Else the end of reading waits until every frame is decoded:
                // needing more frames than the clip has, the session is then
                // ready only once reading has ended.
                if (!c.readyBeforeReadingEnds && index == 15) {
                    while (session->numberOfFramesDecoded() < 15)
                        std::this_thread::sleep_for(1ms);
                }
            };
            session = sessiontest::ScriptedSession::create(reader, delegate, queue, {},
                                                           c.readyBeforeReadingEnds ? 1 : 100);
            return session;
        };
        // No URL is needed, as the factory supplies the session. A time scale of 1 and a frame
        // duration of 2 make each output frame last 2 s, matching the script, so each pull moves
        // on by one clip frame.
        InitialisedItem test({{keys::itemDisplayName, QStringLiteral("thirty seconds")},
                              {keys::itemTimeScale, 1},
                              {keys::itemFrameDuration, qint64(2)}},
                             {1920, 1080}, 2, factory);
        ASSERT_TRUE(test.initialised);
        test.item->allowBufferingWithBufferFormat(platform::kPixelFormat422YpCbCr8.value());
        if (c.readyBeforeReadingEnds) {
            ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("ready")));
            // Without this release the reader would stay before frame 14 and the session would
            // never reach the finished status awaited below.
            lastSample.release();
        }
        ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("ready")));
        ASSERT_TRUE(vantelo::test::spinUntil([&] { return session->status() == KVRSessionStatusFinished; }, 30s));
        sessiontest::onQueue(test.queue, [] {}); // every report queued so far has run
        // Reading is over, yet all 30 s are still to play, so the report is due but must be held
        // back.
        EXPECT_EQ(test.delegate->count(QStringLiteral("disk")), 0);
        EXPECT_EQ(test.delegate->count(QStringLiteral("cpu")), 0);

        for (int pull = 1; pull <= 15; ++pull) {
            SCOPED_TRACE(pull);
            ASSERT_NE(sessiontest::onQueue(test.queue, [&] { return test.item->nextVideoSampleBuffer(); }), nullptr);
            // The frame of pull n starts at 2(n - 1) s: 10 s remain from pull 11.
            const int expected = pull >= 11 ? 1 : 0;
            // Pull 10 starts at 18 s with 12 s left and brings nothing; pull 11 starts at 20 s and
            // brings both reports. The count must then stay at 1 up to pull 15, which shows they
            // are not repeated with every later frame.
            EXPECT_EQ(test.delegate->count(QStringLiteral("disk")), expected);
            EXPECT_EQ(test.delegate->count(QStringLiteral("cpu")), expected);
        }
        EXPECT_EQ(test.delegate->calls(), (QStringList{QStringLiteral("initialized"), QStringLiteral("ready"),
                                                       QStringLiteral("disk"), QStringLiteral("cpu")}));
        lastSample.release();
    }
}

// A failure is not a report of its own: the delegate gets "initialized" as for a good clip, and
// isValid() tells the difference. Code that waits for the report is therefore not left hanging by
// a bad clip.
TEST(KVRItem, ClipsThatCannotPlayAreReportedInitialisedAndInvalid)
{
    const struct {
        const char *what;
        QVariantMap dictionary;
    } cases[] = {
        {"missing file", {{keys::itemURL, QUrl::fromLocalFile(QStringLiteral("/nowhere/missing.mov"))}}},
        {"not a media file", {{keys::itemURL, QUrl::fromLocalFile(vantelo::test::sourcePath(QStringLiteral("README.md")))}}},
        {"live input without a source", {{keys::itemIsLiveInput, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        InitialisedItem test(merged(c.dictionary, timingOf(QStringLiteral("1080i 50"))), {1920, 1080});
        ASSERT_TRUE(test.initialised);
        EXPECT_FALSE(test.item->isValid());
        EXPECT_EQ(test.delegate->calls(), QStringList{QStringLiteral("initialized")});
        EXPECT_TRUE(test.delegate->allOnQueue());
    }
}

// The name is the display name or the last part of the URL, which may be a QUrl or plain text.
// Only end behaviour 1 holds the last frame. Audio routing is switched on by the key being
// present, so 0 is a real choice; since the source reads 0 without the key too,
// hasAudioRoutingMode() must be asked first.
TEST(KVRItem, PlayoutChoicesComeFromTheDictionary)
{
    const struct {
        const char *what;
        QVariantMap dictionary;
        QString fileName;
        bool holdFirst;
        bool holdLast;
        bool routing;
        uint32_t source;
    } cases[] = {
        {"a file, nothing asked", {{keys::itemURL, QUrl::fromLocalFile(QStringLiteral("/clips/A clip.mov"))}},
         QStringLiteral("A clip.mov"), false, false, false, 0},
        {"a path text, cued, holding", {{keys::itemURL, QStringLiteral("/clips/b.mxf")}, {keys::itemHoldFirstFrame, true},
         {keys::itemEndBehaviour, 1}}, QStringLiteral("b.mxf"), true, true, false, 0},
        {"end behaviour 2 does not hold", {{keys::itemDisplayName, QStringLiteral("Studio")}, {keys::itemEndBehaviour, 2}},
         QStringLiteral("Studio"), false, false, false, 0},
        {"audio routing 0 is routing", {{keys::itemDisplayName, QStringLiteral("Cam")}, {keys::itemAudioRouting, 0u}},
         QStringLiteral("Cam"), false, false, true, 0},
        {"audio routing 3", {{keys::itemDisplayName, QStringLiteral("Cam")}, {keys::itemAudioRouting, 3u}},
         QStringLiteral("Cam"), false, false, true, 3},
    };
    const auto queue = platform::Dispatch::createSerialQueue(QStringLiteral("test.item.delegateQueue"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // There is no delegate and no wait here: these answers have to be available as soon as
        // create() returns.
        const auto item = KVRItem::create(c.dictionary, 2, {1920, 1080}, stereo16(), {}, queue);
        EXPECT_EQ(item->itemFileName(), c.fileName);
        EXPECT_EQ(item->shouldHoldFirstFrame(), c.holdFirst);
        EXPECT_EQ(item->shouldHoldLastFrame(), c.holdLast);
        EXPECT_EQ(item->hasAudioRoutingMode(), c.routing);
        EXPECT_EQ(item->keyModeAudioSource(), c.source);
        EXPECT_EQ(item->itemDictionary(), c.dictionary);
    }
}

// Discarding a session can block for as long as its volume does. Doing that on the delegate queue
// would hold up whatever else runs there, so the item must hand it over when its last reference is
// dropped on that queue.
TEST(KVRItem, ReleasingAnItemOnItsQueueLeavesTheSessionsTeardownToABackgroundQueue)
{
    const auto queue = platform::Dispatch::createSerialQueue(QStringLiteral("test.item.delegateQueue"));
    const auto delegate = std::make_shared<RecordingItemDelegate>(queue);
    std::atomic<bool> discarded{false};
    std::atomic<bool> discardedOnBackgroundQueue{false};
    // Only a weak reference is kept, so that the test does not prolong the session's life and can
    // see when it is really gone.
    std::weak_ptr<KVRSessionBase> weakSession;
    const KVRItem::SessionFactory factory = [&](const QVariantMap &, const auto &itemDelegate, const auto &itemQueue) {
        auto session = sessiontest::ScriptedSession::create(
            sessiontest::ScriptedAssetReader::create(sessiontest::ScriptedAssetReader::inOrder(50), 25, MediaTime(25, 1)),
            itemDelegate, itemQueue);
        session->beforeDiscard = [&] {
            const auto current = platform::DispatchQueue::current();
            // Stored before the flag that says the discard is done, so whoever sees that flag set
            // can rely on this result. The queue is compared too, so that the delegate queue
            // itself would not count.
            discardedOnBackgroundQueue.store(current && current->priority() == platform::DispatchPriority::Background
                                             && current != queue);
            std::this_thread::sleep_for(1s); // a volume that takes its time
            discarded.store(true);
        };
        weakSession = session;
        return session;
    };
    auto item = KVRItem::create({{keys::itemDisplayName, QStringLiteral("slow volume")}, {keys::itemTimeScale, 25},
                                 {keys::itemFrameDuration, qint64(1)}},
                                2, {1920, 1080}, stereo16(), delegate, queue, factory);
    ASSERT_TRUE(delegate->waitFor(QStringLiteral("initialized")));
    item->allowBufferingWithBufferFormat(platform::kPixelFormat422YpCbCr8.value());
    ASSERT_TRUE(delegate->waitFor(QStringLiteral("ready")));

    std::chrono::steady_clock::duration releaseTook{};
    queue->sync([&] {
        // The clock starts inside the block, so time spent waiting for earlier work on the queue
        // is not counted as part of the release.
        const auto start = std::chrono::steady_clock::now();
        item.reset();
        releaseTook = std::chrono::steady_clock::now() - start;
    });
    // Far below the 1 s the discard takes: had the release waited for it, this would fail.
    EXPECT_LT(releaseTook, 200ms);
    EXPECT_FALSE(discarded.load());
    // Waiting for the end is also needed for the test's own sake, since the discard hook writes to
    // local variables that must still exist when it runs.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return discarded.load() && weakSession.expired(); }, 10s));
    EXPECT_TRUE(discardedOnBackgroundQueue.load());
    EXPECT_EQ(delegate->count(QStringLiteral("initialized")), 1);
}

// The engine allows the next item to buffer at each start and each switch; an
// item allowed again while its session buffers (a sound file's reading loop
// makes the black frames in the session's format) keeps the format its loops
// began with.
TEST(KVRItem, BufferingAllowedAgainWhileTheSessionBuffersKeepsTheFormatItBeganWith)
{
    InitialisedItem test(merged({{keys::itemURL, fixtureURL("tone_48k_stereo.wav")}}, timingOf(QStringLiteral("1080i 50"))),
                         {1920, 1080});
    ASSERT_TRUE(test.initialised);
    ASSERT_TRUE(test.item->isValid());
    test.item->allowBufferingWithBufferFormat(platform::kPixelFormat422YpCbCr8.value());
    // Called straight after the first, without waiting for "ready", and with another format, so
    // that a change of format partway would show in the checks below.
    test.item->allowBufferingWithBufferFormat(platform::kPixelFormat32BGRA.value());
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("ready")));
    EXPECT_EQ(test.item->decompressionSession()->bufferFormat(), platform::kPixelFormat422YpCbCr8);
    // Both the session's setting and a delivered picture are checked, because the reading loop
    // makes its black frames itself and could differ from the setting.
    const auto frame = sessiontest::onQueue(test.queue, [&] { return test.item->nextVideoSampleBuffer(); });
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->imageBuffer(), nullptr);
    EXPECT_EQ(frame->imageBuffer()->pixelFormat(), platform::kPixelFormat422YpCbCr8);
}
