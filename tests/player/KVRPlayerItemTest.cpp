/*
 * Checks a player item from its making to its finish: what its dictionary turns into, what its
 * session reports about the clip, and how its state moves from one step to the next. The session
 * reports to the item on the delegate's queue, so a test that must see the item before such a
 * report makes and examines it inside one block on that queue. The other tests mostly go through
 * makeInitialised, which waits for the first report. The delegate records its calls by name, and
 * the tests compare those names in order or wait for one of them before they look at the item
 * again.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/decoding/KVRLiveAssetReader.h"
#include "KVRIOLib/decoding/KVRLiveInputSession.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "PlayerItemTestSupport.h"
#include "tests/decoding/LiveInputSessionTestSupport.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QRectF>

#include <cmath>
#include <functional>
#include <thread>

using namespace playeritemtest;
using Keys = std::function<void(QVariantMap &)>;
namespace Key = KVRItemDictionary;

namespace {

// One name for each state from Initialized (1) to Finished (6), in rising order. Tests compare the
// delegate's full list with it, so a report that is missing, doubled or out of order fails them.
const QStringList kWalkToFinished{"initialize", "startReading", "ready", "readAll", "decompressAll", "renderAll"};

// The tests of one program share one real GL context; the items only queue
// their GL objects on it.
class KVRPlayerItemTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    // Releases the suite's own reference here rather than leaving it to the destruction of statics
    // at program exit.
    static void TearDownTestSuite() { s_context.reset(); }

    static std::shared_ptr<KVROpenGLContext> s_context;
};
std::shared_ptr<KVROpenGLContext> KVRPlayerItemTest::s_context;

// Level 3 lines reach the file while it lives.
struct VerboseTechnicalLog
{
    VerboseTechnicalLog() { KVRLogController::sharedLogController().setTechnicalLogLevel(3); }
    // Goes to level 2 whatever the level was before, so an inner instance that ends also ends the
    // verbose logging of an outer one.
    ~VerboseTechnicalLog() { KVRLogController::sharedLogController().setTechnicalLogLevel(2); }
};

// A live source whose input the test scripts (it captures nothing itself).
std::shared_ptr<KVRLiveSource> scriptedLiveSource()
{
    auto input = std::make_shared<livesessiontest::ScriptedDeviceInput>();
    // The scripted input has to carry a mode of its own: the live input case in
    // TypeAndFrameSizeComeFromTheSessionsReader expects 1920x1080 from it while the output is
    // 1280x720.
    input->mode = output1080i50();
    auto source = std::make_shared<KVRLiveSource>();
    // Differs on purpose from the "Camera 1" that the dictionaries give, so a test can tell the
    // item's name from the source's.
    source->setDisplayName(QStringLiteral("Camera"));
    source->setInput(input);
    return source;
}

// An item of the fixture made and initialised.
void makeInitialised(ItemUnderTest &test, const QVariantMap &dictionary, const std::shared_ptr<KVROpenGLContext> &context,
                     std::shared_ptr<const KVRDeviceDisplayMode> mode = output1080i50())
{
    test.make(dictionary, context, std::move(mode));
    // Reaching "initialize" does not prove that the clip is valid, because an invalid one reports
    // it too on its walk to finished. A failure here returns from this helper only; the calling
    // test goes on with the failure recorded.
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("initialize"))) << test.delegate->calls().join(' ').toStdString();
}

} // namespace

// ---- construction --------------------------------------------------------------------

TEST_F(KVRPlayerItemTest, DictionaryChoosesTheSessionAndNamesTheItem)
{
    // Kept as plain path text, so that cases can pass it both as it is and wrapped in a QUrl.
    const QString dv = vantelo::test::fixturePath(QStringLiteral("dv_pal.dv"));
    const auto source = scriptedLiveSource();
    struct Case
    {
        const char *name;
        QVariantMap dictionary;
        // The type as it stands right after creation. Only the live kinds are known from the
        // dictionary by then; a file stays TypeUnknown until its session has reported, which is
        // why no case here expects TypeMovie.
        int32_t type;
        std::function<void(KVRPlayerItem &)> check;
    };
    const Case cases[] = {
        {"a live input wins over a live event",
         {{Key::itemIsLiveEvent, true}, {Key::itemIsLiveInput, true},
          {Key::itemLiveSource, QVariant::fromValue(source)}, {Key::itemDisplayName, QStringLiteral("Camera 1")}},
         KVRPlayerItem::TypeLiveInput,
         [&](KVRPlayerItem &item) {
             const auto live = std::dynamic_pointer_cast<KVRLiveInputSession>(item.decompressionSession());
             ASSERT_TRUE(live);
             // Compares the pointers: the session must use the very source object that came in
             // through the dictionary's QVariant.
             EXPECT_EQ(live->liveSource(), source);
             EXPECT_EQ(item.displayName(), QStringLiteral("Camera 1"));
         }},
        {"a live event plays the placeholder",
         {{Key::itemIsLiveEvent, true}},
         KVRPlayerItem::TypeLiveEvent,
         [](KVRPlayerItem &item) {
             const auto session = std::dynamic_pointer_cast<KVRDecompressionSession>(item.decompressionSession());
             ASSERT_TRUE(session);
             // The placeholder runs through the ordinary decompression session and differs by its
             // reader, so the cast of the asset is what tells it from a file.
             EXPECT_TRUE(std::dynamic_pointer_cast<KVRLiveAssetReader>(session->asset()));
             EXPECT_EQ(item.displayName(), QString());
         }},
        {"a path text is a file URL, named after the file",
         {{Key::itemURL, dv}},
         KVRPlayerItem::TypeUnknown,
         [&](KVRPlayerItem &item) {
             EXPECT_EQ(item.URL(), QUrl::fromLocalFile(dv));
             EXPECT_EQ(item.displayName(), QStringLiteral("dv_pal.dv"));
             const auto session = std::dynamic_pointer_cast<KVRDecompressionSession>(item.decompressionSession());
             // Both pointers are tested because the next line goes through them; a failure leaves
             // the check before that.
             ASSERT_TRUE(session && session->asset());
             EXPECT_EQ(session->asset()->fileURL(), QUrl::fromLocalFile(dv));
         }},
        {"a display name given names the item",
         {{Key::itemURL, QUrl::fromLocalFile(dv)}, {Key::itemDisplayName, QStringLiteral("Opening")}},
         KVRPlayerItem::TypeUnknown,
         [](KVRPlayerItem &item) { EXPECT_EQ(item.displayName(), QStringLiteral("Opening")); }},
        {"values of the right type are applied",
         {{Key::itemURL, dv}, {Key::itemReadAheadBuffer, 2.7}, {Key::itemResizeMode, 3.9}, {Key::itemEndBehaviour, 1},
          {Key::itemHoldFirstFrame, true}, {Key::itemReverseFieldOrder, true}, {Key::itemAllowTorvexaResize, true},
          {Key::itemIgnoreOutputFrameRate, true}, {Key::itemDequeueOneFrameRequestedKey, true},
          {Key::itemStaticOverlayLogoURL, QUrl::fromLocalFile(QStringLiteral("/logos/station.png"))},
          {Key::itemContentRect, QRectF(11, 20, 641, 360)}},
         KVRPlayerItem::TypeUnknown,
         [](KVRPlayerItem &item) {
             // 2.7 becomes 2 and, on the next line, 3.9 becomes 3: the fraction is cut off, since
             // rounding would have given 3 and 4.
             EXPECT_EQ(item.decompressionSession()->readAheadBufferInSeconds(), 2.0) << "its integer value";
             EXPECT_EQ(item.resizeMode(), 3);
             EXPECT_EQ(item.endBehaviour(), 1);
             EXPECT_TRUE(item.holdFirstFrame());
             EXPECT_TRUE(item.explicitFieldInversion());
             EXPECT_TRUE(item.allowDeinterlace());
             EXPECT_TRUE(item.ignoreOutputFrameRate());
             EXPECT_TRUE(item.dequeueOneFrameRequested());
             EXPECT_EQ(item.staticOverlayLogoURL(), QUrl::fromLocalFile(QStringLiteral("/logos/station.png")));
             // Odd values go up to the next even one and even values stay: x 11 becomes 12, width
             // 641 becomes 642, while 20 and 360 are kept. The width is rounded on its own, not
             // worked out from the right edge, which moves from 652 to 654.
             EXPECT_EQ(item.contentRect(), QRectF(12, 20, 642, 360)) << "rounded to even values";
         }},
        {"values of the wrong type are ignored",
         {{Key::itemURL, dv}, {Key::itemDisplayName, 42}, {Key::itemReadAheadBuffer, QStringLiteral("2")},
          {Key::itemResizeMode, QStringLiteral("3")}, {Key::itemEndBehaviour, QStringLiteral("1")},
          {Key::itemHoldFirstFrame, QStringLiteral("true")},
          {Key::itemStaticOverlayLogoURL, QStringLiteral("/logos/station.png")},
          {Key::itemIsLiveEvent, QStringLiteral("true")}, {Key::itemContentRect, QStringLiteral("0 0 10 10")}},
         KVRPlayerItem::TypeUnknown,
         [](KVRPlayerItem &item) {
             // The number 42 is not turned into text; the name falls back to that of the file, as
             // if the key were absent.
             EXPECT_EQ(item.displayName(), QStringLiteral("dv_pal.dv"));
             // The lines from here on show the defaults that a rejected value leaves in place,
             // such as 10 seconds of read-ahead and a content rectangle that covers the full
             // 1920x1080 raster.
             EXPECT_EQ(item.decompressionSession()->readAheadBufferInSeconds(), 10.0);
             EXPECT_EQ(item.resizeMode(), 1);
             EXPECT_EQ(item.endBehaviour(), 0);
             EXPECT_FALSE(item.holdFirstFrame());
             EXPECT_EQ(item.staticOverlayLogoURL(), QUrl());
             EXPECT_EQ(item.contentRect(), QRectF(0, 0, 1920, 1080));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Looked at in the block that makes the item, before the session reports.
        ItemUnderTest test;
        // Making and checking share one block because the session's report needs the same queue.
        // It cannot run before the block ends, so the state is still NotInitialized in every run,
        // however fast the clip loads.
        test.on([&] {
            test.item = KVRPlayerItem::createWithDictionary(c.dictionary, s_context, outputAudioFormat(), test.delegate,
                                                            output1080i50());
            ASSERT_TRUE(test.item);
            EXPECT_EQ(test.item->type(), c.type);
            EXPECT_EQ(test.item->itemState(), KVRPlayerItemStateNotInitialized);
            // The item asks for the first step by itself; going further needs a request such as
            // startReading.
            EXPECT_EQ(test.item->requestedItemState(), KVRPlayerItemStateInitialized);
            EXPECT_TRUE(test.item->keepTransparency());
            EXPECT_EQ(test.item->rasterSize(), QSizeF(1920, 1080));
            ASSERT_TRUE(test.item->decompressionSession());
            c.check(*test.item);
        });
        // The session reports to the item, on the delegate's queue.
        EXPECT_TRUE(test.delegate->waitFor(QStringLiteral("initialize")));
        EXPECT_TRUE(test.delegate->allOnQueue());
    }
}

// For stills and the placeholder the wanted seconds are cut down to whole output frames, and the
// result is given on the output's time scale. A movie keeps the duration of its own file.
TEST_F(KVRPlayerItemTest, DurationIsAWholeNumberOfOutputFrames)
{
    const QString still = vantelo::test::fixturePath(QStringLiteral("still_320x240.jpg"));
    struct Case
    {
        const char *name;
        QString file;
        // With timeScale this gives the length of one output frame in seconds: 1001 over 30000 is
        // a frame at 29.97 per second, 1000 over 25000 one at 25.
        int64_t frameDuration;
        int timeScale;
        Keys keys;
        MediaTime expected;
        // False for the movie, whose duration comes from the file and so need not be counted on
        // the output's scale.
        bool onOutputScale = true;
    };
    // Part frames are dropped, not rounded. 10 s at 30000/1001 is 299.7 frames, so 299 frames of
    // 1001 units give 299299. 1.03 s at 25 is 25.75 frames and gives 25. 2.5 s at 25 is 62.5
    // frames and gives 62 times 1000. In the last case the dictionary asks for 1 s, but the movie
    // still lasts its 2 s.
    const Case cases[] = {
        {"a still without duration or out point lasts 10 s", still, 1000, 25000, [](QVariantMap &) {},
         MediaTime(250000, 25000)},
        {"a still without duration lasts until its out point", still, 1000, 25000,
         [](QVariantMap &d) { d.insert(Key::itemOutPoint, 4.0); }, MediaTime(100000, 25000)},
        {"a negative duration lasts without end", still, 1000, 25000,
         [](QVariantMap &d) { d.insert(Key::itemDuration, -1.0); }, MediaTime(9223372036854775, 25000)},
        {"10 s at 29.97 is 299 frames", still, 1001, 30000, [](QVariantMap &d) { d.insert(Key::itemDuration, 10.0); },
         MediaTime(299299, 30000)},
        {"1.03 s at 25 is 25 frames", still, 1, 25, [](QVariantMap &d) { d.insert(Key::itemDuration, 1.03); },
         MediaTime(25, 25)},
        {"the placeholder's 2.5 s at 25 is 62 frames", QString(), 1000, 25000,
         [](QVariantMap &d) {
             // With this flag the item plays the placeholder, which is why the case has no file
             // and why its wanted duration counts.
             d.insert(Key::itemIsLiveEvent, true);
             d.insert(Key::itemDuration, 2.5);
         },
         MediaTime(62000, 25000)},
        {"a movie plays its own duration", vantelo::test::fixturePath(QStringLiteral("dv_pal.dv")), 1000, 25000,
         [](QVariantMap &d) { d.insert(Key::itemDuration, 1.0); }, MediaTime(2, 1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap dictionary = clipDictionary(c.file, c.frameDuration, c.timeScale);
        // Applied after clipDictionary has filled the map, so a case's value replaces one already
        // stored under the same key.
        c.keys(dictionary);
        ItemUnderTest test;
        makeInitialised(test, dictionary, s_context);
        test.on([&] {
            const MediaTime duration = test.item->decompressionSession()->duration();
            EXPECT_EQ(duration, c.expected) << duration.toString().toStdString();
            if (c.onOutputScale) {
                // The scale is checked by itself, so that the right number of seconds on some
                // other scale does not pass.
                EXPECT_EQ(duration.timescale(), c.timeScale);
            }
            EXPECT_DOUBLE_EQ(test.item->playbackDuration(), c.expected.seconds());
            EXPECT_EQ(test.item->itemState(), KVRPlayerItemStateInitialized);
        });
    }
}

// Guards against points that are lost, or worked out against an empty duration, because they were
// set before the reader knew the clip.
TEST_F(KVRPlayerItemTest, InAndOutPointsGivenAtCreationCountOnceTheReaderHasLoaded)
{
    // The item sets them while its session's reader is still loading.
    const struct
    {
        const char *file;
        double inPoint;
        double outPoint;
    } cases[] = {
        {"dv_pal.dv", 0.4, 1.6},
        {"tone_48k_stereo.wav", 0.5, 1.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        QVariantMap dictionary = clipDictionary(fixtureURL(QString::fromLatin1(c.file)));
        dictionary.insert(Key::itemInPoint, c.inPoint);
        dictionary.insert(Key::itemOutPoint, c.outPoint);
        ItemUnderTest test;
        makeInitialised(test, dictionary, s_context);
        test.on([&] {
            // The expected lengths are 1.2 s and 1.0 s. The small tolerance is there because 1.6
            // minus 0.4 is not exact in binary floating point.
            EXPECT_NEAR(test.item->playbackDuration(), c.outPoint - c.inPoint, 1e-9);
            // Nothing has been played yet, so what remains is the full stretch between the two
            // points, counted from the in point and not from the start of the file.
            EXPECT_NEAR(test.item->remainingTime().seconds(), c.outPoint - c.inPoint, 1e-9);
        });
    }
}

TEST_F(KVRPlayerItemTest, WithoutAContextTheConsoleSaysSoAndTheItemStillPlays)
{
    // Has to start before the item is made, as the message is expected while that happens.
    testing::internal::CaptureStderr();
    ItemUnderTest test;
    makeInitialised(test, clipDictionary(fixtureURL(QStringLiteral("still_320x240.jpg"))), nullptr);
    // Fetching the text also ends the capture, so failures reported from here on reach the console
    // again. The search looks for a part of the text because other lines may be written around it.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Missing context for PlayerItem\n"), std::string::npos);
    test.on([&] { EXPECT_EQ(test.item->itemState(), KVRPlayerItemStateInitialized); });
}

// ---- initialisation --------------------------------------------------------------------

TEST_F(KVRPlayerItemTest, TypeAndFrameSizeComeFromTheSessionsReader)
{
    // Chosen to differ from the sizes of the clips and of the live input, so that a size taken
    // from the output by mistake would show. Only the sound file, which has no picture of its own,
    // should get 1280x720.
    const auto output720p = outputMode(1, 50, 1280, 720, KVRFieldDominanceProgressive);
    struct Case
    {
        const char *name;
        QVariantMap dictionary;
        int32_t type;
        // The size of the source's own picture, before any fitting to the output; the placeholder
        // keeps 1920x1080 even on this 720-line output.
        QSizeF frameSize;
    };
    const Case cases[] = {
        {"movie", clipDictionary(fixtureURL(QStringLiteral("dv_pal.dv"))), KVRPlayerItem::TypeMovie, QSizeF(720, 576)},
        {"still", clipDictionary(fixtureURL(QStringLiteral("still_320x240.jpg"))), KVRPlayerItem::TypeStillImage,
         QSizeF(320, 240)},
        {"placeholder", {{Key::itemIsLiveEvent, true}}, KVRPlayerItem::TypeLiveEvent, QSizeF(1920, 1080)},
        {"sound file: the output's size", clipDictionary(fixtureURL(QStringLiteral("tone_48k_stereo.wav"))),
         KVRPlayerItem::TypeSoundOnly, QSizeF(1280, 720)},
        {"live input",
         {{Key::itemIsLiveInput, true}, {Key::itemLiveSource, QVariant::fromValue(scriptedLiveSource())}},
         KVRPlayerItem::TypeLiveInput, QSizeF(1920, 1080)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemUnderTest test;
        makeInitialised(test, c.dictionary, s_context, output720p);
        test.on([&] {
            EXPECT_EQ(test.item->type(), c.type);
            EXPECT_TRUE(test.item->isValid());
            EXPECT_EQ(test.item->itemState(), KVRPlayerItemStateInitialized);
            EXPECT_EQ(test.item->videoFrameSize(), c.frameSize);
            if (c.type == KVRPlayerItem::TypeSoundOnly) {
                EXPECT_EQ(test.item->decompressionSession()->decompressSize(), QSizeF(1280, 720))
                    << "the session decodes its black picture to the output's size";
            }
            // The session times its frames for the output's rate.
            EXPECT_EQ(test.item->desiredPlaybackRate(), MediaTime(50, 1));
        });
        // An initialised item waits: with no startReading it must not move on to reading by
        // itself.
        EXPECT_EQ(test.delegate->calls(), QStringList{"initialize"});
    }
}

TEST_F(KVRPlayerItemTest, FieldsAreSwappedOnlyForAnInterlacedOutputOfTheOtherDominance)
{
    struct Case
    {
        const char *name;
        QString file;
        int32_t outputDominance;
        bool interlacedClip;
        bool invert;
    };
    // A swap needs three things at once: an interlaced clip, an output with a known field order,
    // and an order opposite to the clip's. Each row after the first takes one of them away and
    // expects no swap.
    const Case cases[] = {
        {"top-first clip, lower-first output", QStringLiteral("xdcam422_1080i25.mov"),
         KVRFieldDominanceLowerFieldFirst, true, true},
        {"top-first clip, upper-first output", QStringLiteral("xdcam422_1080i25.mov"),
         KVRFieldDominanceUpperFieldFirst, true, false},
        {"top-first clip, progressive output", QStringLiteral("xdcam422_1080i25.mov"), KVRFieldDominanceProgressive,
         true, false},
        {"top-first clip, output of unknown order", QStringLiteral("xdcam422_1080i25.mov"), KVRFieldDominanceUnknown,
         true, false},
        {"progressive clip, lower-first output", QStringLiteral("prores_1080p25.mov"),
         KVRFieldDominanceLowerFieldFirst, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemUnderTest test;
        makeInitialised(test, clipDictionary(fixtureURL(c.file)), s_context,
                        outputMode(1000, 25000, 1920, 1080, c.outputDominance));
        test.on([&] {
            EXPECT_EQ(test.item->isInterlaced(), c.interlacedClip);
            // The clip's own order stays as it was read, whatever the output is; only the invert
            // flag below depends on both.
            EXPECT_EQ(test.item->fieldOrder(),
                      c.interlacedClip ? KVRFieldDominanceUpperFieldFirst : KVRFieldDominanceProgressive);
            EXPECT_EQ(test.item->shouldInvertFieldsOrder(), c.invert);
        });
    }
}

// In the two mixed orders, 4 and 5, the dominance follows the field coded first and not the one
// displayed first: 4 is top coded first and gives 2, like 2 itself, while 5 gives 1, like 3.
TEST(KVRPlayerItem, FieldDominanceOfEachReaderFieldOrder)
{
    const struct
    {
        int32_t fieldOrder;
        int32_t dominance;
        const char *text;
    } cases[] = {
        {0, 0, "/!\\ Unknown field order"},
        {1, 3, "Progressive"},
        {2, 2, "Top coded_first, top displayed first"},
        {3, 1, "Bottom coded first, bottom displayed first"},
        {4, 2, "Top coded first, bottom displayed first"},
        {5, 1, "Bottom coded first, top displayed first"},
        {6, 0, ""},
        {-1, 0, ""},
    };
    for (const auto &c : cases) {
        // Filled beforehand to prove that the function writes the text for each value, including 6
        // and -1, where it must clear what the caller had there.
        QString text = QStringLiteral("untouched");
        EXPECT_EQ(KVRPlayerItem::fieldDominanceFromAVFieldOrder(c.fieldOrder, &text), c.dominance) << c.fieldOrder;
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.fieldOrder;
        // The text is optional: a null pointer must be accepted and must not change the dominance.
        EXPECT_EQ(KVRPlayerItem::fieldDominanceFromAVFieldOrder(c.fieldOrder, nullptr), c.dominance);
    }
}

TEST(KVRPlayerItem, TextOfEachState)
{
    const struct
    {
        // Plain numbers instead of the constants, so that renumbering the states shows up here.
        // Their rising order matters, since a target at or below the present state is ignored. 7
        // and -1 lie just outside the range and get the fallback text.
        int32_t state;
        const char *text;
    } cases[] = {
        {0, "Not Initialized"},
        {1, "Initialized"},
        {2, "Reading"},
        {3, "Reading and ready for playback"},
        {4, "Finished reading"},
        {5, "Finished decoding"},
        {6, "Finished"},
        {7, "Missing state string"},
        {-1, "Missing state string"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KVRPlayerItem::stringFromPlayerItemState(c.state), QString::fromUtf8(c.text)) << c.state;
}

// ---- states ------------------------------------------------------------------------------

TEST_F(KVRPlayerItemTest, StateStepsTellTheDelegateEachStateInOrder)
{
    ItemUnderTest test;
    // Filled inside the block and compared after it, to tell the reports made by the walk itself
    // from those that come later.
    QStringList afterWalk;
    test.delegate->queue()->sync([&] {
        // Before the session has initialised: nothing else moves the state.
        test.item = KVRPlayerItem::createWithDictionary({{Key::itemIsLiveEvent, true}}, s_context, outputAudioFormat(),
                                                        test.delegate, output1080i50());
        KVRPlayerItem &item = *test.item;
        EXPECT_FALSE(item.readyForPlayback());
        // Jumps from 0 straight to 6. The item must pass through each state between and report it,
        // so that a delegate relying on "ready" or "readAll" is not skipped.
        item.setItemState(KVRPlayerItemStateFinished);
        EXPECT_EQ(item.itemState(), KVRPlayerItemStateFinished);
        EXPECT_TRUE(item.readyForPlayback());
        // Copied in the same block as the call, so the full list here shows that the reports are
        // made within setItemState and not queued for later.
        afterWalk = test.delegate->calls();

        // A target at or below the present state changes nothing.
        item.setItemState(KVRPlayerItemStateReadyForPlayback);
        // Equal to the present state, where the line above is below it; neither may produce a
        // second report.
        item.setItemState(KVRPlayerItemStateFinished);

        item.setRequestedItemState(KVRPlayerItemStateReadyForPlayback);
        item.setRequestedItemState(KVRPlayerItemStateReading);
        // The request for Reading (2) came after the one for ReadyForPlayback (3) and must not
        // lower it.
        EXPECT_EQ(item.requestedItemState(), KVRPlayerItemStateReadyForPlayback);
    });
    EXPECT_EQ(afterWalk, kWalkToFinished);
    EXPECT_TRUE(test.delegate->readyBeforeTold());
    // The session's initialisation comes later and finds the item further on.
    test.delegate->flush();
    test.delegate->flush();
    // The session's late report must neither add a second "initialize" nor pull the item back from
    // Finished.
    EXPECT_EQ(test.delegate->calls(), kWalkToFinished);
    EXPECT_TRUE(test.delegate->allOnQueue());
}

TEST_F(KVRPlayerItemTest, ReadingAskedForBeforeInitialisationStartsRightAfterIt)
{
    // Needed because the startReading line looked for at the end is written at level 3. Declared
    // before the log window, it is also destroyed after it.
    VerboseTechnicalLog verbose;
    vantelo::test::TechnicalLogWindow log;
    ItemUnderTest test;
    test.delegate->queue()->sync([&] {
        test.item = KVRPlayerItem::createWithDictionary(clipDictionary(fixtureURL(QStringLiteral("dv_pal.dv"))),
                                                        s_context, outputAudioFormat(), test.delegate, output1080i50());
        // Called in the block that makes the item, so it certainly comes before initialisation. It
        // may only store the request, which the session's report then carries out.
        test.item->startReading();
        EXPECT_EQ(test.item->itemState(), KVRPlayerItemStateNotInitialized);
        EXPECT_EQ(test.item->requestedItemState(), KVRPlayerItemStateReading);
    });
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("startReading")));
    // Only the first two names are compared, because "ready" and later reports may already have
    // arrived by now.
    EXPECT_EQ(test.delegate->calls().mid(0, 2), (QStringList{"initialize", "startReading"}));
    const QString id = test.on([&] { return test.item->displayNameWithUniqueID(); });
    EXPECT_TRUE(log.linesSoFar().contains(QStringLiteral("'%1' startReading").arg(id)));
}

TEST_F(KVRPlayerItemTest, AnInvalidClipWalksToFinishedAndRefusesToRead)
{
    const struct
    {
        const char *name;
        QString path;
        // Decides whether startReading is called before the session has found the clip to be
        // invalid. The walk must be the same either way; only the log differs.
        bool readingAsked;
        // The missing file still counts as a movie, so the type does not depend on the file being
        // opened; the README, which no reader takes, stays unknown.
        int32_t type;
    } cases[] = {
        {"missing movie", vantelo::test::fixturePath(QStringLiteral("no such clip.mov")), false, KVRPlayerItem::TypeMovie},
        {"missing movie, reading asked for", vantelo::test::fixturePath(QStringLiteral("no such clip.mov")), true,
         KVRPlayerItem::TypeMovie},
        // No reader takes it: nothing tells what the clip is.
        {"a file no reader takes, reading asked for", vantelo::test::sourcePath(QStringLiteral("README.md")), true,
         KVRPlayerItem::TypeUnknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vantelo::test::TechnicalLogWindow log;
        ItemUnderTest test;
        test.delegate->queue()->sync([&] {
            test.item = KVRPlayerItem::createWithDictionary(clipDictionary(c.path), s_context, outputAudioFormat(),
                                                            test.delegate, output1080i50());
            if (c.readingAsked)
                test.item->startReading();
        });
        ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("renderAll")));
        // The names stand for states passed through, not for work done: "startReading" and
        // "decompressAll" are reported although no frame was read. Whoever waits for a later state
        // is therefore not left hanging by a bad clip.
        EXPECT_EQ(test.delegate->calls(), kWalkToFinished);
        test.on([&] {
            EXPECT_FALSE(test.item->isValid());
            EXPECT_TRUE(test.item->isFinished());
            EXPECT_EQ(test.item->itemState(), KVRPlayerItemStateFinished);
            EXPECT_EQ(test.item->type(), c.type);
            // Asked again later: nothing more.
            test.item->startReading();
        });
        EXPECT_EQ(test.delegate->calls(), kWalkToFinished);
        // The refusal is logged where a request made before initialisation is turned down. The
        // later startReading meets an item already finished and adds no line, so the count stays
        // at 1 or 0.
        EXPECT_EQ(log.linesSoFar().count(QStringLiteral("trying to start reading invalid clip")), c.readingAsked ? 1 : 0);
    }
}

TEST_F(KVRPlayerItemTest, ALiveInputWithoutItsSourceIsAnInvalidClip)
{
    // The key for the live source is left out while the flag for live input is set.
    ItemUnderTest test({{Key::itemIsLiveInput, true}, {Key::itemDisplayName, QStringLiteral("Camera 1")}}, s_context);
    test.on([&] {
        EXPECT_EQ(test.item->type(), KVRPlayerItem::TypeLiveInput);
        // The item exists without a session, so code that uses the session of a live input has to
        // allow for null.
        EXPECT_FALSE(test.item->decompressionSession());
    });
    // With no session there is nothing to report a failure, so the item has to start the walk to
    // finished by itself.
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("renderAll")));
    EXPECT_EQ(test.delegate->calls(), kWalkToFinished);
}

TEST_F(KVRPlayerItemTest, AShortClipReadsAndDecodesToTheEndThenStopsForGood)
{
    VerboseTechnicalLog verbose;
    vantelo::test::TechnicalLogWindow log;
    ItemUnderTest test;
    makeInitialised(test, clipDictionary(fixtureURL(QStringLiteral("dv_pal.dv"))), s_context);
    test.on([&] { test.item->startReading(); });
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("decompressAll"), 1, std::chrono::seconds(60)));
    // "renderAll" is absent on purpose: reading and decoding bring the item to state 5 by
    // themselves, but Finished is set from outside, as is done further down.
    EXPECT_EQ(test.delegate->calls(), (QStringList{"initialize", "startReading", "ready", "readAll", "decompressAll"}));
    EXPECT_TRUE(test.delegate->allOnQueue());

    QString id;
    test.on([&] {
        KVRPlayerItem &item = *test.item;
        id = item.displayNameWithUniqueID();
        EXPECT_EQ(item.itemState(), KVRPlayerItemStateFinishedDecoding);
        EXPECT_TRUE(item.readyForPlayback());
        EXPECT_FALSE(item.canceled());
        item.stopReadingAndDecodingFrames();
        // Stopping sets a flag that is separate from the state. Neither a new startReading nor the
        // step to Finished below may reset it, so a stopped item cannot be used to read again.
        EXPECT_TRUE(item.canceled());
        item.startReading();
        item.setItemState(KVRPlayerItemStateFinished);
        EXPECT_TRUE(item.canceled()) << "never cleared";
    });
    // The identifier is the display name, a space and the unique ID, which keeps two items of the
    // same file apart in the log.
    EXPECT_EQ(id, QStringLiteral("dv_pal.dv ") + test.item->uniqueID());
    const QString lines = log.linesSoFar();
    // The 10.00 s is the default read-ahead, as this dictionary sets none.
    EXPECT_TRUE(lines.contains(QStringLiteral("Item '%1' did initialize (read ahead:10.00s)").arg(id))) << qPrintable(lines);
    EXPECT_TRUE(lines.contains(QStringLiteral("'%1' startReading").arg(id)));
    EXPECT_TRUE(lines.contains(QStringLiteral("Canceling reading and decoding for item '%1'").arg(id)));
}

TEST_F(KVRPlayerItemTest, ScrubMovesOnlyWhenItIsFarEnoughAndNothingIsPending)
{
    ItemUnderTest test;
    makeInitialised(test, clipDictionary(fixtureURL(QStringLiteral("dv_pal.dv"))), s_context);
    test.on([&] { test.item->startReading(); });
    // Every report of the first reading has come: none is left to mix in
    // with those of the scrub.
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("decompressAll"), 1, std::chrono::seconds(60)));
    // The number of reports before the scrub; comparing with it later shows that going back to
    // Reading was not reported.
    const qsizetype before = test.delegate->calls().size();

    test.on([&] {
        KVRPlayerItem &item = *test.item;
        ASSERT_GE(item.itemState(), KVRPlayerItemStateReadyForPlayback);
        // Kept so that the refused scrubs can be shown to leave the state exactly as it was.
        const int32_t state = item.itemState();
        EXPECT_DOUBLE_EQ(item.playbackDuration(), 2.0);
        // Within one frame (1/25 s) of the position (0), and beyond the clip: nothing.
        for (const double seconds : {0.03, 0.04, 2.5}) {
            // 0.04 s is exactly one frame at 25 per second and is still refused, so a scrub has to
            // be more than one frame away. 2.5 s lies past the clip's 2 s and is ignored, not
            // moved to the end.
            item.scrubToTime(seconds, true);
            EXPECT_EQ(item.itemState(), state) << seconds;
            EXPECT_FALSE(item.scrubRequested()) << seconds;
            EXPECT_TRUE(item.readyForPlayback()) << seconds;
        }
        // Far enough: back to reading at once, without telling anyone.
        item.scrubToTime(1.0, false);
        // A scrub is the exception to the rule that states only rise: setItemState ignores a lower
        // target, but here the item falls back to Reading so that it can report being ready once
        // more.
        EXPECT_EQ(item.itemState(), KVRPlayerItemStateReading);
        EXPECT_TRUE(item.scrubRequested());
        EXPECT_FALSE(item.readyForPlayback());
        // While it is pending another scrub is ignored.
        item.scrubToTime(0.5, false);
    });
    EXPECT_EQ(test.delegate->calls().size(), before);

    // State 3 is told again (a short clip may report it has read all its
    // frames first: the state walks through 3 on the way to 4), and the
    // session's readiness at the new time ends the scrub.
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("ready"), 2));
    // A second "ready" alone does not prove that the scrub has ended, so the flag itself is
    // polled, up to a limit. Each look is a short block of its own; waiting inside a single block
    // would keep the session's reports from running on that queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (test.on([&] { return test.item->scrubRequested(); }) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    test.on([&] {
        KVRPlayerItem &item = *test.item;
        EXPECT_GE(item.itemState(), KVRPlayerItemStateReadyForPlayback);
        EXPECT_TRUE(item.readyForPlayback());
        EXPECT_FALSE(item.scrubRequested());
        EXPECT_TRUE(item.shouldForceTextureUpdate()) << "the frame at the new time is shown";
        // The tolerance is just over one frame of 0.04 s. It accepts the frame next to the wanted
        // time but not 0.5 s, the target of the scrub that was ignored.
        EXPECT_NEAR(item.decompressionSession()->elapsedTime().seconds(), 1.0, 0.041) << "the first scrub's time";
        // While the forced update is pending another scrub is ignored too.
        const int32_t state = item.itemState();
        // 0.2 s is inside the clip and about 0.8 s from the position, so distance and range would
        // allow it; only the pending texture update can be the reason for refusing.
        item.scrubToTime(0.2, false);
        EXPECT_EQ(item.itemState(), state);
        EXPECT_FALSE(item.scrubRequested());
    });
}

TEST_F(KVRPlayerItemTest, ExtendedDictionaryAddsTheTimesInSecondsAndKeepsTheRest)
{
    QVariantMap dictionary = clipDictionary(fixtureURL(QStringLiteral("dv_pal.dv")));
    dictionary.insert(Key::itemAudioRouting, 3u);
    // Stands for a caller's own object that the item must carry along without knowing its type.
    dictionary.insert(Key::playlistItem, QVariant::fromValue(std::make_shared<int>(7)));
    ItemUnderTest test;
    makeInitialised(test, dictionary, s_context);
    test.on([&] {
        KVRPlayerItem &item = *test.item;
        // The item's dictionary must come back as it was given; the times are added to the
        // extended one only.
        EXPECT_EQ(item.itemDictionary(), dictionary);
        EXPECT_TRUE(item.hasAudioRoutingMode());
        EXPECT_EQ(item.keyModeAudioSource(), 3);
        const QVariantMap extended = item.extendedItemDictionary();
        // Exactly three keys are added: the duration, the elapsed and the remaining time. None of
        // them may replace a key of the caller.
        EXPECT_EQ(extended.size(), dictionary.size() + 3);
        EXPECT_EQ(extended.value(QStringLiteral("playbackDuration")).toDouble(), 2.0);
        EXPECT_EQ(extended.value(QStringLiteral("elapsedTime")).toDouble(), 0.0);
        // Nothing has been played, so the remaining time equals the duration of 2 s.
        EXPECT_EQ(extended.value(QStringLiteral("remainingTime")).toDouble(), 2.0);
        // Comparing shared pointers compares addresses, so this asks for the same object and not
        // for another int that also holds 7.
        EXPECT_EQ(extended.value(Key::playlistItem).value<std::shared_ptr<int>>(),
                  dictionary.value(Key::playlistItem).value<std::shared_ptr<int>>());
    });
    // Without the routing key the item has to say that no mode was set, so a caller can tell that
    // from a mode with some default value. This comes from the dictionary, so there is no need to
    // wait for initialisation.
    ItemUnderTest plain(clipDictionary(fixtureURL(QStringLiteral("dv_pal.dv"))), s_context);
    plain.on([&] { EXPECT_FALSE(plain.item->hasAudioRoutingMode()); });
}

TEST_F(KVRPlayerItemTest, ALiveSessionsSilenceReachesTheDelegateWithTheItem)
{
    ItemUnderTest test;
    makeInitialised(test, {{Key::itemIsLiveInput, true}, {Key::itemLiveSource, QVariant::fromValue(scriptedLiveSource())}},
                    s_context);
    // A raw pointer is enough, since the item holds the session and outlives the checks below.
    KVRSessionBase *session = test.on([&] { return test.item->decompressionSession().get(); });
    // Calls the item directly in place of the session, so the test does not have to sit through
    // seconds of real silence.
    test.on([&] { test.item->liveSessionDidNotReceiveAnyFramesSince(session, 5.5); });
    EXPECT_EQ(test.delegate->count(QStringLiteral("noFrames")), 1);
    // The delegate must get the same session and the same number of seconds, unchanged; 5.5 is
    // exact in binary, so plain equality works for it.
    EXPECT_EQ(test.delegate->noFramesSession(), session);
    EXPECT_EQ(test.delegate->noFramesSeconds(), 5.5);
}
