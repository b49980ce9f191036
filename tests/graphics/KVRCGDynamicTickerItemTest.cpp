// The dynamic ticker fed by a scripted source (and once each by a real
// folder and a real feed on loopback), prepared through the per-frame
// harness on a real GL context: where entries land, what rebuilds the
// crawl, the entries' status and the text-available flag, the project's
// statuses and conditions, and the stored element.

#include "FramesDrawnWait.h"
#include "GraphicsTestSupport.h"
#include "ItemRenderHarness.h"
#include "TestSupport.h"
#include "TextTestSupport.h"
#include "WatchFolderTestSupport.h"
#include "tests/doubles/FakeSupportDesk.h"
#include "tests/doubles/ScriptedTickerSource.h"

#include "KVRIOLib/graphics/KVRCGDynamicTickerItem.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGSourceItem.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/graphics/KVRTextSubItem.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/UndoManager.h"
#include "platform/XmlDocument.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace vantelo::test;

namespace {

// Crawl time of one frame at 25 frames per second, 0.04 s. The tests hand the time to each frame
// themselves, so the crawl's clock moves by this step however long a frame takes on the wall
// clock.
constexpr double kFrame = 1.0 / 25.0;
const QString kSeparator = QStringLiteral(" | ");

// Two clocks run through these tests: the crawl's time, passed in with each frame, and real time,
// in which the background requests run. The helpers bring the second to rest after each step, so
// that start times and entry counts can be compared with exact numbers.
class DynamicTickerTest : public ::testing::Test
{
protected:
    // One context serves the whole suite; each test builds its own harness on it in SetUp.
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        // GL programs belong to a context, so the shader manager is reset while the context still
        // exists, and only then is the suite's reference dropped.
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(registerDejaVuFonts());
        KVRShaderManager::resetShaderManager();
        // The reset has to come before the three defaults below, or it would wipe them again.
        // Font, size and stroke are pinned because the text width decides the crawl's times: an
        // entry's duration is (320 + width) / 200 s here.
        KVRCGItem::resetItemsDefaults();
        KVRCGItem::setDefaultValue(QStringLiteral("DejaVu Sans"), KVRCGTextItem::kFontNameDefaultKey, false);
        KVRCGItem::setDefaultValue(40, KVRCGTextItem::kFontSizeDefaultKey, false);
        KVRCGItem::setDefaultValue(0, KVRCGTextItem::kStrokeWidthDefaultKey, false);
        // The output has the same size as the frame given to the tickers in ticker(), 320 by 60.
        harness = std::make_unique<ItemRenderHarness>(s_context, QSize(320, 60));
    }
    void TearDown() override
    {
        // Both settings are static and so outlive the test's ticker. They are put back here and
        // not in the test that changes them, because TearDown also runs after an ASSERT has ended
        // a test early.
        KVRCGDynamicTickerItem::setShouldKeepHistory(false);
        KVRCGDynamicTickerItem::setShouldAutoStartSources(false);
        harness.reset();
        KVRCGItem::resetItemsDefaults();
    }

    // A ticker 320 wide at 200 points per second with the separator " | ",
    // no rebuild pending.
    static std::shared_ptr<KVRCGDynamicTickerItem> ticker()
    {
        auto item = KVRCGItem::createWithFrame<KVRCGDynamicTickerItem>(QRectF(0, 0, 320, 60));
        item->setSpeed(200);
        item->setSeparator(kSeparator);
        // Has to be the last setting: a changed speed or separator asks for a rebuild itself. With
        // the flag left up, the first frame would reset the source and lay the entries out from 0,
        // and the tests that count resets or expect a start at 0.5 s would fail.
        item->setShouldReset(false);
        return item;
    }
    // Sets the source and waits for the request that follows (on the
    // background queue) to lay out `entries` entries, or to find none.
    static void setSourceAndSettle(const std::shared_ptr<KVRCGDynamicTickerItem> &item,
                                   const std::shared_ptr<ScriptedTickerSource> &source, qsizetype entries)
    {
        // Read before the source is set, since the request may run on the background queue at
        // once. Read afterwards, the count could already include that request, and the wait for a
        // higher one would run to its limit.
        const int before = source->requests.load();
        item->setSource(source);
        waitForEntries(item, source, before, entries);
    }
    // Both halves of the condition are needed. The request count goes up while the entry may still
    // wait to be laid out, and the requesting flag is also down before the request has begun. An
    // ASSERT that fails here returns from this helper only; the calling test goes on.
    static void waitForEntries(const std::shared_ptr<KVRCGDynamicTickerItem> &item,
                               const std::shared_ptr<ScriptedTickerSource> &source, int requestsBefore,
                               qsizetype entries)
    {
        // The request has run to its end: a frame right after it finds the
        // ticker free to rebuild.
        ASSERT_TRUE(spinUntil([&] { return source->requests.load() > requestsBefore && !item->isRequestingText(); }));
        EXPECT_EQ(item->sourceItems().size(), entries);
    }
    // A frame, then the worker request it started (an entry or a rebuild)
    // run to its end, as a real output's next frame a few milliseconds
    // later would find it.
    void frame(const std::shared_ptr<KVRCGDynamicTickerItem> &item, double time)
    {
        harness->frame({item}, time);
        // The limit is generous for a loaded machine; normally the wait ends as soon as the
        // request does. Tests that need frames to overlap a running request call harness->frame
        // directly instead.
        ASSERT_TRUE(spinUntil([&] { return !item->isRequestingText(); }, std::chrono::seconds(30)));
    }
    // The time at which an entry's last letter has come in at the edge, which is the earliest time
    // the next one can start without running into it. An entry 100 points wide at 200 points per
    // second that starts at 0.5 s has entered at 1.0 s.
    static double entered(const std::shared_ptr<KVRCGSourceItem> &entry)
    {
        return entry->startTime() + entry->appearanceDuration();
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
    std::unique_ptr<ItemRenderHarness> harness;
    ScopedLocale m_locale{"en_US.UTF-8"};
};
std::shared_ptr<KVROpenGLContext> DynamicTickerTest::s_context;

} // namespace

TEST_F(DynamicTickerTest, EntriesRequestedInRegularPlayFollowWithOneSeparator)
{
    auto item = ticker();
    // Type 3 stands for a ticker without a source. Setting one changes it: to 1 for the scripted
    // source and for a folder, to 2 for a web feed, as the tests further down check.
    EXPECT_EQ(item->type(), 3);
    EXPECT_FALSE(item->textAvailable());
    auto source = ScriptedTickerSource::make({QStringLiteral("Alpha news"), QStringLiteral("Beta news")}, false);
    setSourceAndSettle(item, source, 1);
    EXPECT_EQ(item->type(), 1);
    const auto first = item->sourceItems().first();
    EXPECT_EQ(first->string(), QStringLiteral("Alpha news")) << "nothing before the first entry";
    // No frame has been drawn yet, so the render time is 0 and the entry starts at 0 + 0.5 s.
    EXPECT_DOUBLE_EQ(first->startTime(), 0.5) << "half a second after the render time";
    EXPECT_TRUE(item->textAvailable());

    // Stops at the frame whose request brings the second entry; 200 frames, or 8 s of crawl time,
    // is only the upper bound.
    for (int n = 0; n < 200 && item->sourceItems().size() < 2; ++n)
        frame(item, n * kFrame);
    const auto entries = item->sourceItems();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(1)->string(), kSeparator + QStringLiteral("Beta news"));
    // The second entry may not overlap the first, and the gap between them may be one frame at
    // most. The 1e-9 allows for rounding in the sum.
    EXPECT_GE(entries.at(1)->startTime(), entered(first));
    EXPECT_LE(entries.at(1)->startTime(), entered(first) + kFrame + 1e-9);
    // An entry is over when it has crossed the frame and left it completely, so it travels the
    // frame's width plus its own. A text of 80 points takes (320 + 80) / 200 = 2 s. Entering takes
    // only the text's own width, 80 / 200 = 0.4 s.
    EXPECT_DOUBLE_EQ(entries.at(1)->endTime(),
                     entries.at(1)->startTime() + (320.0 + entries.at(1)->textWidth()) / 200.0);
    EXPECT_NEAR(entries.at(1)->appearanceDuration(), entries.at(1)->textWidth() / 200.0, 1e-12);
    // Its components move from its start on.
    const auto components = item->textComponents();
    const auto secondStart = std::find_if(components.cbegin(), components.cend(), [&](const auto &component) {
        return std::abs(component->beginTime() - entries.at(1)->startTime()) < 1e-9;
    });
    EXPECT_NE(secondStart, components.cend());

    // The source has nothing more: requests stop until new content comes.
    for (int n = 0; n < 10; ++n)
        frame(item, entered(entries.at(1)) + n * kFrame);
    EXPECT_FALSE(item->shouldRequestNextText());
}

TEST_F(DynamicTickerTest, ABackgroundRequestLaysItsEntryOutOnlyWhileNoPassHoldsTheContext)
{
    auto item = ticker();
    // Gives the ticker the very context that the test locks below; the background request has to
    // wait for this lock before it can lay out its entry.
    item->setOpenGLContext(s_context);
    auto source = ScriptedTickerSource::make({QStringLiteral("Waits for the pass")}, false);
    {
        // A rendering pass in progress: the source is asked meanwhile, the
        // crawl is left alone until the pass ends.
        std::unique_lock pass(*s_context);
        item->setSource(source);
        ASSERT_TRUE(spinUntil([&] { return source->requests.load() >= 1; }));
        // Leaves the request time to touch the crawl if it were going to. Without the pause the
        // emptiness checks would pass merely because the background thread had not got that far.
        spinFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(item->sourceItems().isEmpty());
        EXPECT_TRUE(item->textComponents().isEmpty());
        // The source has already answered or been asked, yet the request still counts as running:
        // the flag covers the layout too, and not just the question to the source.
        EXPECT_TRUE(item->isRequestingText());
    }
    ASSERT_TRUE(spinUntil([&] { return !item->isRequestingText(); }));
    EXPECT_EQ(item->sourceItems().size(), 1);
    EXPECT_FALSE(item->textComponents().isEmpty());
}

TEST_F(DynamicTickerTest, ALateEntryLandsHalfASecondAheadWithTheSeparatorOnlyWithinASecond)
{
    // The gap that counts is the one between the end of the first entry's entrance and the start
    // of the second. Late by 0.2 s, the second starts 0.2 + 0.5 = 0.7 s after it, within a second,
    // and gets the separator. Late by 0.8 s, the gap is 1.3 s and the separator is left out.
    const struct
    {
        double late;
        bool separated;
    } cases[] = {{0.2, true}, {0.8, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.late);
        auto item = ticker();
        auto source = ScriptedTickerSource::make({QStringLiteral("First")}, false);
        setSourceAndSettle(item, source, 1);
        const double end = entered(item->sourceItems().first());
        frame(item, end + c.late); // asks, finds nothing: requests stop
        EXPECT_FALSE(item->shouldRequestNextText());

        // Requests have stopped by now, so new text alone is not fetched; updateContent() is what
        // announces it and starts the next request. The count is taken in between, for the same
        // reason as in setSourceAndSettle.
        source->appendTexts({QStringLiteral("Second")});
        const int before = source->requests.load();
        item->updateContent();
        waitForEntries(item, source, before, 2);
        const auto second = item->sourceItems().at(1);
        EXPECT_NEAR(second->startTime(), end + c.late + 0.5, 1e-9);
        EXPECT_EQ(second->string(), (c.separated ? kSeparator : QString()) + QStringLiteral("Second"));
    }
}

// A rebuild starts over at 0 and adds entries, each starting where the one before has entered,
// until one of three things ends it: the next start would lie more than 2 s past the render time,
// 100 entries are laid out, or the source has no more. At 20 s, an entry that has entered by 22 s
// still gets a successor. The three cases below each end in a different way.
TEST_F(DynamicTickerTest, ARebuildLaysEntriesBackToBackUpToTwoSecondsPastTheRenderTime)
{
    const struct
    {
        const char *what;
        QStringList texts;
        bool cycling;
        double renderTime;
        qsizetype maxEntries; // -1: by the render time
        bool requestsAfter;
    } cases[] = {
        {"cycling, 20 s", {"one entry", "another entry", "a third"}, true, 20.0, -1, true},
        {"cycling, 5000 s", {"ab", "cd"}, true, 5000.0, 100, true},
        {"runs out", {"only", "two"}, false, 20.0, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto item = ticker();
        auto source = ScriptedTickerSource::make(c.texts, c.cycling);
        // With cycling, the same few texts come round many times. The checks below look at the
        // start and the separator of each position, so each position needs an entry object of its
        // own.
        source->freshEntries = true;
        setSourceAndSettle(item, source, 1);
        // Setting the source may have reset it already, so only the difference from here on is
        // compared.
        const int resets = source->resets.load();
        item->setShouldReset();
        frame(item, c.renderTime);
        EXPECT_FALSE(item->shouldReset());
        EXPECT_EQ(source->resets.load(), resets + 1);
        // The frame after the rebuild asks for text when the crawl ends soon.
        frame(item, c.renderTime);

        QList<std::shared_ptr<KVRCGSourceItem>> entries = item->sourceItems();
        if (c.maxEntries == 100) {
            // The regular request of the next frame follows the rebuild: the
            // rebuilt crawl ended long before the render time.
            ASSERT_EQ(entries.size(), 101);
            EXPECT_DOUBLE_EQ(entries.last()->startTime(), c.renderTime + 0.5);
            EXPECT_EQ(entries.last()->string(), c.texts.at(0)) << "far behind: no separator";
            // The rebuild gave 100 entries and the regular request one more, at 5000.5 s. That one
            // does not follow its predecessor directly, so it is taken out before the back-to-back
            // checks.
            entries.removeLast();
        }
        ASSERT_FALSE(entries.isEmpty());
        EXPECT_EQ(entries.first()->startTime(), 0.0);
        EXPECT_EQ(entries.first()->string(), c.texts.first()) << "the first entry has no separator";
        for (qsizetype k = 1; k < entries.size(); ++k) {
            EXPECT_DOUBLE_EQ(entries.at(k)->startTime(), entered(entries.at(k - 1))) << k;
            EXPECT_TRUE(entries.at(k)->string().startsWith(kSeparator)) << k;
        }
        // A positive count means that the cap of 100 or the end of the source stopped the rebuild,
        // and the number is exact. Otherwise the render time stopped it, and the number depends on
        // the text widths, so the rule itself is checked entry by entry.
        if (c.maxEntries > 0) {
            EXPECT_EQ(entries.size(), c.maxEntries);
        } else {
            // Each entry but the last was followed because its successor
            // starts within 2 s of the render time; the last one's would not.
            for (qsizetype k = 0; k + 1 < entries.size(); ++k)
                EXPECT_GE(c.renderTime, entered(entries.at(k)) - 2.0) << k;
            EXPECT_LT(c.renderTime, entered(entries.last()) - 2.0);
            // More entries than the source has texts: the cycling source has started again from
            // its first text within one rebuild.
            EXPECT_GT(entries.size(), 3);
        }
        // Only the source that ran out ends the requests. A rebuild cut short by the render time
        // or by the cap leaves them on, so the crawl can go on filling.
        EXPECT_EQ(item->shouldRequestNextText(), c.requestsAfter);
    }
}

// A change only raises the flag; the source is reset and the entries are laid out again by the
// next frame, so several changes between two frames cost one rebuild. Setting the value already in
// force raises nothing, and the last case shows that a frame without a change does not reset the
// source either.
TEST_F(DynamicTickerTest, SettingsThatChangeTheLayoutRebuildAtTheNextFrame)
{
    const struct
    {
        const char *what;
        std::function<void(KVRCGDynamicTickerItem &)> change;
        bool rebuilds;
    } cases[] = {
        {"direction", [](auto &item) { item.setDirection(1); }, true},
        {"the same direction", [](auto &item) { item.setDirection(0); }, false},
        {"speed", [](auto &item) { item.setSpeed(300); }, true},
        {"play once", [](auto &item) { item.setPlayContentOnlyOnce(true); }, true},
        {"separator", [](auto &item) { item.setSeparator(QStringLiteral(" * ")); }, true},
        {"font size", [](auto &item) { item.setFontSize(30); }, true},
        {"frame", [](auto &item) { item.setFrame(QRectF(0, 0, 400, 60)); }, true},
        {"text", [](auto &item) { item.setText(QStringLiteral("never shown")); }, true},
        {"time only", [](auto &) {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto item = ticker();
        auto source = ScriptedTickerSource::make({QStringLiteral("A story"), QStringLiteral("Another")}, true);
        setSourceAndSettle(item, source, 1);
        // Lets the ticker draw once under its old settings, so that the reset counted afterwards
        // can only come from the change.
        frame(item, 1.0);
        const int resets = source->resets.load();
        c.change(*item);
        EXPECT_EQ(item->shouldReset(), c.rebuilds);
        frame(item, 1.04);
        EXPECT_EQ(source->resets.load(), resets + (c.rebuilds ? 1 : 0));
        EXPECT_FALSE(item->shouldReset());
        EXPECT_FALSE(item->sourceItems().isEmpty());
        // Setting the text asks for a rebuild like the other settings, but the entries come from
        // the source alone, so the item's own text may not turn up among them.
        for (const auto &entry : item->sourceItems())
            EXPECT_NE(entry->string(), QStringLiteral("never shown"));
    }

    auto item = ticker();
    auto source = ScriptedTickerSource::make({QStringLiteral("x")}, true);
    setSourceAndSettle(item, source, 1);
    item->setPlayContentOnlyOnce(true);
    EXPECT_TRUE(source->playOnce.load()) << "the source plays once too";
}

TEST_F(DynamicTickerTest, DirectionTwoLaysEntriesOutWithoutMovingThem)
{
    auto item = ticker();
    auto source = ScriptedTickerSource::make({QStringLiteral("Still words here"), QStringLiteral("More")}, true);
    setSourceAndSettle(item, source, 1);
    // The change of direction asks for a rebuild, so the frame at 3 s lays out entries from 0 on
    // as for a moving crawl, which gives at least two. What differs is that their components carry
    // no position animation.
    item->setDirection(KVRCGDynamicTickerItem::kStillDirection);
    frame(item, 3.0);
    EXPECT_GE(item->sourceItems().size(), 2);
    ASSERT_FALSE(item->textComponents().isEmpty());
    for (const auto &component : item->textComponents())
        EXPECT_FALSE(component->animations().contains(QStringLiteral("position")));
}

TEST_F(DynamicTickerTest, PassedTextIsDroppedAndEntriesKnowWhetherTheyPlay)
{
    // Run both ways because the setting decides what happens to components that have left the
    // frame: dropped from the front of the list, or kept with the visible window moved on behind
    // them.
    for (const bool keepHistory : {false, true}) {
        SCOPED_TRACE(keepHistory);
        KVRCGDynamicTickerItem::setShouldKeepHistory(keepHistory);
        auto item = ticker();
        // The texts have to be long. The second entry ends about its own width / 200 s after the
        // first, and it is still expected to play 2 s after that end, so with its separator it
        // must be over 400 points wide.
        auto source = ScriptedTickerSource::make({QStringLiteral("Alpha story of some length"),
                                                  QStringLiteral("Beta story of some length")},
                                                 false);
        setSourceAndSettle(item, source, 1);
        const auto first = item->sourceItems().first();
        // Taken now, because without history these components are gone from the ticker's list by
        // the time they are looked for.
        const auto firstComponents = item->textComponents();
        // Shared by both loops, so the crawl's time only moves forward: first to the middle of the
        // first entry's way, then to 2 s past its end.
        double t = 0.0;
        for (; t < first->startTime() + 0.5; t += kFrame)
            frame(item, t);
        EXPECT_TRUE(first->playing());
        EXPECT_FALSE(first->played());
        // The status follows changes of the window, which the second entry's
        // components bring soon after.
        for (; t <= first->endTime() + 2.0; t += kFrame)
            frame(item, t);
        EXPECT_TRUE(first->played());
        EXPECT_FALSE(first->playing());
        // The second entry is at index 1 in both runs: the list of entries keeps the one that has
        // passed, and only its components are subject to the history setting.
        const auto second = item->sourceItems().at(1);
        EXPECT_TRUE(second->playing());

        const auto components = item->textComponents();
        const bool firstKept = components.contains(firstComponents.first());
        EXPECT_EQ(firstKept, keepHistory);
        // The window's location is an index into the component list. With the passed components
        // still at the front it has to be above 0; once they are dropped, the visible ones move up
        // and it is 0 again.
        if (keepHistory)
            EXPECT_GT(item->tickerTextComponentsRange().location, 0u);
        else
            EXPECT_EQ(item->tickerTextComponentsRange().location, 0u);
        // The window still shows the second entry's components.
        const auto range = item->tickerTextComponentsRange();
        // Sub items exist only for the window, so sub item k shows component location + k. With a
        // location of 5, the first sub item shows component 5.
        const auto subItems = item->tickerSubItems();
        ASSERT_EQ(uint64_t(subItems.size()), range.length);
        for (qsizetype k = 0; k < subItems.size(); ++k)
            EXPECT_EQ(subItems.at(k)->textComponent(), components.at(qsizetype(range.location) + k));
    }
}

TEST_F(DynamicTickerTest, TextAvailableTurnsOffAtTheLastEndAndOnWithTheNextEntry)
{
    auto item = ticker();
    auto source = ScriptedTickerSource::make({QStringLiteral("Only")}, false);
    setSourceAndSettle(item, source, 1);
    const double end = item->sourceItems().first()->endTime();
    EXPECT_DOUBLE_EQ(item->lastItemEndTime(), end);
    // Goes straight to just before the end, without the frames in between: the flag depends on the
    // time of the frame compared with the last end time. At exactly that time the text already
    // counts as over.
    frame(item, end - 0.01);
    EXPECT_TRUE(item->textAvailable());
    frame(item, end);
    EXPECT_FALSE(item->textAvailable()) << "the first frame at the last end time";

    source->appendTexts({QStringLiteral("Later")});
    const int before = source->requests.load();
    item->updateContent();
    waitForEntries(item, source, before, 2);
    // No frame has been drawn since the new entry came. The flag goes up when the entry is laid
    // out, half a second before it starts to move in.
    EXPECT_TRUE(item->textAvailable());
    EXPECT_GT(item->lastItemEndTime(), end);
}

TEST_F(DynamicTickerTest, ProjectStatusesResetTheCrawlRestartAndStopTheSource)
{
    // The previous status matters as much as the new one. A change to 2 resets from 0 but not from
    // 1, so a project that goes 0, 1, 2 resets its crawl once, at the first step. The listed
    // changes to 1 reset, those to 0 only stop the source, and 2 to 3 does neither.
    const struct
    {
        int32_t from;
        int32_t to;
        bool resets;
        bool stops;
    } cases[] = {
        {0, 2, true, false}, {6, 1, true, false}, {0, 1, true, false}, {2, 1, true, false},
        {1, 2, false, false}, {2, 3, false, false}, {2, 0, false, true}, {6, 0, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        auto item = ticker();
        auto source = ScriptedTickerSource::make({QStringLiteral("News")}, true);
        setSourceAndSettle(item, source, 1);
        // Moves the render time away from 0; otherwise the check that a reset puts it back to 0
        // would prove nothing.
        frame(item, 2.0);
        const bool available = item->textAvailable();
        const bool requesting = item->shouldRequestNextText();
        const double lastEnd = item->lastItemEndTime();
        const int resets = source->resets.load(), starts = source->starts.load(), stops = source->stops.load();
        item->projectChangedFromStatus(c.from, c.to);
        EXPECT_EQ(source->resets.load() - resets, c.resets ? 1 : 0);
        EXPECT_EQ(source->starts.load() - starts, c.resets ? 1 : 0);
        EXPECT_EQ(source->stops.load() - stops, c.stops ? 1 : 0);
        // Stopping the source leaves the entries and their components in place; only a reset
        // empties the crawl.
        EXPECT_EQ(item->sourceItems().isEmpty(), c.resets);
        EXPECT_EQ(item->textComponents().isEmpty(), c.resets);
        if (c.resets) {
            EXPECT_EQ(item->renderTime(), 0.0);
            EXPECT_EQ(item->textAvailable(), available) << "kept by a reset";
            EXPECT_EQ(item->shouldRequestNextText(), requesting);
            // Still the end of an entry that is no longer there: the old value stays until a new
            // entry is laid out.
            EXPECT_EQ(item->lastItemEndTime(), lastEnd);
        }
    }
}

namespace {

// Notes just the two condition callbacks, as "start 1" or "stop 0", and ignores the rest. The list
// has no lock, which is enough because the calls are expected on the main thread; a call from
// another thread leaves offMainThread set for good.
class ConditionRecorder : public KVRCGProjectDelegate
{
public:
    void CGProjectDocumentPlaybackStatusChangedTo(KVRCGProjectDocument &, int32_t) override {}
    void CGProjectDocumentLoadingStatusChangedTo(KVRCGProjectDocument &, uint64_t) override {}
    void CGProjectDocumentStartConditionValueChangedTo(KVRCGProjectDocument &, bool met) override
    {
        record(QStringLiteral("start %1").arg(met));
    }
    void CGProjectDocumentStopConditionValueChangedTo(KVRCGProjectDocument &, bool met) override
    {
        record(QStringLiteral("stop %1").arg(met));
    }
    void CGProjectDocumentDidFinishedPlaying(KVRCGProjectDocument &) override {}
    void CGProjectDocumentContentDidChanged(KVRCGProjectDocument &) override {}

    void record(const QString &message)
    {
        messages.append(message);
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMainThread = true;
    }
    QStringList messages;
    bool offMainThread = false;
};

} // namespace

TEST_F(DynamicTickerTest, RunningAndNotRunningConditionsTellTheProjectOnTheMainQueue)
{
    auto document = std::make_shared<KVRCGProjectDocument>();
    // Lives on the stack and is destroyed before the document, which was declared first. The
    // document holds only a plain pointer to it, so the delegate is cleared at the end of the
    // test.
    ConditionRecorder recorder;
    document->setDelegate(&recorder);
    auto item = ticker();
    document->addItem(item);
    const auto starts = item->possibleStartConditions();
    const auto stopsList = item->possibleStopConditions();
    ASSERT_EQ(starts.size(), 1);
    ASSERT_EQ(stopsList.size(), 1);
    EXPECT_EQ(starts.first()->description(), QStringLiteral("Running"));
    EXPECT_EQ(stopsList.first()->description(), QStringLiteral("Not Running"));
    EXPECT_EQ(item->possibleStartConditions(), starts) << "made once";
    EXPECT_TRUE(document->possibleStartConditions().contains(starts.first()));
    // Only the selected conditions report to the project, and selecting them may already queue
    // messages. The short wait lets those arrive, and the list is then cleared, so that what
    // follows comes from the source alone.
    document->setSelectedStartCondition(starts.first());
    document->setSelectedStopCondition(stopsList.first());
    spinFor(std::chrono::milliseconds(20));
    recorder.messages.clear();

    auto source = ScriptedTickerSource::make({QStringLiteral("Arrives")}, false);
    setSourceAndSettle(item, source, 1);
    EXPECT_TRUE(document->sources().contains(source)) << "the source joins the ticker's project";
    ASSERT_TRUE(spinUntil([&] { return recorder.messages.size() >= 2; }));
    // Both messages are due, but their order is not part of the rule. Sorting puts "start" before
    // "stop" whichever came first.
    recorder.messages.sort();
    EXPECT_EQ(recorder.messages, (QStringList{QStringLiteral("start 1"), QStringLiteral("stop 0")}));

    recorder.messages.clear();
    // The frame at the last end time turns the available text off, which turns both conditions
    // round: Running is no longer met and Not Running is.
    frame(item, item->lastItemEndTime());
    ASSERT_TRUE(spinUntil([&] { return recorder.messages.size() >= 2; }));
    recorder.messages.sort();
    EXPECT_EQ(recorder.messages, (QStringList{QStringLiteral("start 0"), QStringLiteral("stop 1")}));
    EXPECT_FALSE(recorder.offMainThread);

    document->removeItems({item});
    EXPECT_FALSE(document->sources().contains(source)) << "and leaves with it";
    document->setDelegate(nullptr);
}

TEST_F(DynamicTickerTest, ASourceErrorIsWrittenOnceAndTheEntrySkipped)
{
    auto item = ticker();
    auto source = ScriptedTickerSource::make({QStringLiteral("Bad"), QStringLiteral("Good")}, true);
    // Set before the source is handed over, because that starts the first request at once. The
    // count is far above the number of requests made here, so each of them fails.
    source->failNext(1000, QStringLiteral("cannot read"));
    StderrCapture console;
    item->setSource(source);
    ASSERT_TRUE(spinUntil([&] { return source->requests.load() >= 1 && !item->isRequestingText(); }));
    for (int n = 0; n < 50; ++n)
        frame(item, n * kFrame);
    EXPECT_TRUE(item->sourceItems().isEmpty()) << "entries that came with an error are not laid out";
    EXPECT_TRUE(item->shouldRequestNextText()) << "the next frame asks again";
    EXPECT_GE(source->requests.load(), 2);

    // A new error text is written too, but not sooner than a second after
    // the last line.
    source->failNext(1000, QStringLiteral("cannot parse"));
    // The limit of one line per second runs on real time, not on the crawl's, so this loop is
    // timed by the wall clock. Its 1.3 s leave 0.3 s to spare.
    const auto start = std::chrono::steady_clock::now();
    int n = 50;
    for (; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1300); ++n) {
        frame(item, n * kFrame);
        spinFor(std::chrono::milliseconds(10));
    }
    // One more request, certainly over a second after the first line
    // (a busy machine may have let none of the loop's come that late).
    frame(item, n * kFrame);
    const QStringList lines = console.lines();
    // Dozens of requests have failed with the same text by now, and it was written once: a
    // repeated error is not written again, while the changed text is.
    EXPECT_EQ(lines.count(QStringLiteral("error: cannot read")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("error: cannot parse")), 1);

    // A rebuild ignores the error: the entry that came with it is laid out,
    // and nothing is written.
    StderrCapture rebuildConsole; // the first capture ended with its lines()
    // Fails a single request, the first one of the rebuild, so the later ones show that the
    // rebuild went on after it.
    source->failNext(1, QStringLiteral("ignored while rebuilding"));
    source->freshEntries = true; // a cycling source would hand the first entry out again
    item->setShouldReset();
    frame(item, 0.5);
    const auto rebuilt = item->sourceItems();
    ASSERT_FALSE(rebuilt.isEmpty());
    // The rebuild resets the source first, so its texts begin again with "Bad", although earlier
    // requests had gone past it.
    EXPECT_EQ(rebuilt.first()->string(), QStringLiteral("Bad"));
    EXPECT_EQ(rebuilt.first()->startTime(), 0.0);
    EXPECT_FALSE(rebuildConsole.lines().contains(QStringLiteral("error: ignored while rebuilding")));
}

TEST_F(DynamicTickerTest, TheProjectsEndResetsTheCrawlAndRestartsTheSource)
{
    auto project = std::make_shared<KVRCGProjectDocument>();
    auto item = ticker();
    project->addItem(item);
    project->setEndBehavior(1); // loops: the end restarts the project
    auto source = ScriptedTickerSource::make({QStringLiteral("Looped story"), QStringLiteral("Next story")}, true);
    setSourceAndSettle(item, source, 1);
    project->setPlaybackStatus(2);
    for (double t = 0.0; t < 6.0; t += kFrame)
        frame(item, t);
    ASSERT_GE(item->sourceItems().size(), 2);
    const bool requesting = item->shouldRequestNextText();
    const double lastEnd = item->lastItemEndTime();
    // Taken after the project has been set playing and the crawl has run, so that only the
    // project's end can account for the one more reset and start.
    const int resets = source->resets.load(), starts = source->starts.load();

    project->handleProjectEnd();
    EXPECT_TRUE(item->sourceItems().isEmpty());
    EXPECT_TRUE(item->textComponents().isEmpty());
    EXPECT_EQ(item->renderTime(), 0.0);
    EXPECT_EQ(source->resets.load(), resets + 1);
    EXPECT_EQ(source->starts.load(), starts + 1);
    EXPECT_EQ(item->shouldRequestNextText(), requesting);
    EXPECT_EQ(item->lastItemEndTime(), lastEnd);
    // The restarted crawl fills again from its beginning.
    frame(item, 0.0);
    ASSERT_FALSE(item->sourceItems().isEmpty());
    EXPECT_EQ(item->sourceItems().first()->string(), QStringLiteral("Looped story"));
    // At half a second and not at 0: after a reset the crawl is filled by a regular request,
    // counted from the render time of 0, and not by a rebuild.
    EXPECT_DOUBLE_EQ(item->sourceItems().first()->startTime(), 0.5);
    project->removeItems({item});
}

TEST_F(DynamicTickerTest, UndoingASourceSwapPutsTheOldSourceBackWithTheTickerAsItsDelegate)
{
    auto project = std::make_shared<KVRCGProjectDocument>();
    platform::UndoManager &undo = project->undoManager();
    // Each edit gets a group of its own and so becomes one step to undo, however many properties
    // it changes.
    const auto inGroup = [&](const std::function<void()> &edit) {
        undo.beginUndoGrouping();
        edit();
        undo.endUndoGrouping();
    };
    auto item = ticker();
    inGroup([&] { project->addItem(item); });
    const QString folder = makeTempFolder(QStringLiteral("dynamic-ticker-undo"));
    // The folder source takes its delegate as a plain pointer, the feed below as a shared one.
    // Whichever source the ticker lets go of must lose its delegate, and undo has to put it back.
    auto folderSource = std::make_shared<KVRCGFolderSource>(folder, item.get());
    const int steps = undo.undoCount();
    // The source and its settings seen through "source.<key>" change
    // together: one step, named for several properties.
    inGroup([&] { item->setSource(folderSource); });
    EXPECT_EQ(undo.undoCount(), steps + 1);
    auto feed = KVRCGWebFeedSource::create();
    const QUrl firstURL(QStringLiteral("http://127.0.0.1:9/first.xml"));
    feed->setUrl(firstURL);
    feed->setDelegate(std::shared_ptr<KVRCGWebFeedSourceDelegate>(item));
    inGroup([&] { item->setSource(feed); });
    EXPECT_EQ(folderSource->delegate(), nullptr) << "the source let go of";
    // The feed came after the ticker joined the project: its settings are
    // undoable all the same.
    inGroup([&] { feed->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/second.xml"))); });
    // The change is named after the ticker's key "source.url". It is undone right away, so the
    // swap of the sources is again the next step to undo.
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Feed URL"));
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(feed->url(), firstURL);

    // The swap has to show alike in all the places that know about it: the ticker's source and its
    // "source" key, the delegate of both sources, and the project's list. With nullptr expected,
    // neither source may have a delegate or be in the list.
    const auto expectSource = [&](const std::shared_ptr<KVRCGSource> &expected) {
        EXPECT_EQ(item->source(), expected);
        EXPECT_EQ(item->valueForKey(QStringLiteral("source")).value<std::shared_ptr<KVRCGSource>>(), expected);
        const bool isFolder = expected == folderSource;
        EXPECT_EQ(folderSource->delegate(), isFolder ? item.get() : nullptr);
        // The ticker has several base classes, and the feed holds a pointer to the delegate one.
        // The cast gives that same base address, so that like is compared with like.
        EXPECT_EQ(feed->delegate().get(),
                  expected == feed ? static_cast<KVRCGWebFeedSourceDelegate *>(item.get()) : nullptr);
        if (expected) {
            EXPECT_EQ(item->type(), isFolder ? 1 : 2);
        }
        EXPECT_EQ(project->sources().contains(folderSource), isFolder);
        EXPECT_EQ(project->sources().contains(feed), expected == feed);
    };
    // The steps left are adding the item, the folder source and the feed. One undo goes back to
    // the folder, the redo to the feed, two undos to the folder and then to no source, and the
    // last redo to the folder again.
    ASSERT_TRUE(undo.undo());
    expectSource(folderSource);
    ASSERT_TRUE(undo.redo());
    expectSource(feed);
    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.undo());
    expectSource(nullptr);
    // Without a source the key gives an invalid value and not a valid one that holds a null
    // pointer.
    EXPECT_FALSE(item->valueForKey(QStringLiteral("source")).isValid());
    ASSERT_TRUE(undo.redo());
    expectSource(folderSource);

    // A value of another kind is refused and changes nothing.
    EXPECT_FALSE(item->setValueForKey(QStringLiteral("source"), folder));
    expectSource(folderSource);
    project->removeItems({item});
    feed->destroySource();
}

TEST_F(DynamicTickerTest, NamesAndElementsWithAndWithoutASource)
{
    auto sourceless = ticker();
    // The names do not all fall back the same way: without a source the ticker is called after the
    // web feed but shows the folder ticker's icons, and its type key is neither of the two.
    EXPECT_EQ(sourceless->defaultDisplayName(), QStringLiteral("Web Feed Ticker"));
    EXPECT_EQ(sourceless->iconImage(), KVRCGItem::applicationImage(QStringLiteral("FolderBasedTickerItemOffState")));
    EXPECT_FALSE(sourceless->iconImage().isNull());
    EXPECT_EQ(sourceless->selectedIconImage(),
              KVRCGItem::applicationImage(QStringLiteral("FolderBasedTickerItemOnState")));
    EXPECT_EQ(sourceless->CGItemTypeKey(), QStringLiteral("Dynamic Ticker"));
    EXPECT_EQ(sourceless->type(), 3);
    EXPECT_TRUE(sourceless->keysForValuesToObserveForUndo().contains(QStringLiteral("source")));
    EXPECT_EQ(sourceless->presentablePropertyNameForKey(QStringLiteral("source.url")), QStringLiteral("Feed URL"));
    EXPECT_EQ(sourceless->presentablePropertyNameForKey(QStringLiteral("speed")), QStringLiteral("Ticker Speed"));

    // Goes through the bytes and the parser, as a saved project would, and lets the registry
    // choose the class from the element. EXPECT is used because ASSERT cannot stand in a function
    // that returns a value; a wrong class gives null, which the callers check.
    const auto readBack = [](const KVRCGItem &item) {
        const auto data = platform::XmlDocument(item.XMLElement()).toData();
        EXPECT_TRUE(data);
        const auto document = platform::XmlDocument::fromData(data ? *data : QByteArray());
        EXPECT_TRUE(document);
        return std::dynamic_pointer_cast<KVRCGDynamicTickerItem>(
            KVRCGItemRegistry::shared().itemFromXMLElement(document->rootElement(), {}));
    };

    const platform::XmlElement empty = sourceless->XMLElement();
    // A ticker without a source is stored as a folder ticker with an empty path. Reading takes the
    // empty path as no source, so the type comes back as 3 and not as 1.
    EXPECT_EQ(empty.name(), QStringLiteral("watchFolderTicker"));
    EXPECT_EQ(empty.childText(QStringLiteral("watchFolderPath")), QStringLiteral(""));
    const auto stillSourceless = readBack(*sourceless);
    ASSERT_TRUE(stillSourceless);
    EXPECT_FALSE(stillSourceless->source());
    EXPECT_EQ(stillSourceless->type(), 3);
    // Reading applies the speed, the separator and the other settings, any of which could ask for
    // a rebuild; the finished ticker has none pending.
    EXPECT_FALSE(stillSourceless->shouldReset());

    const QString folder = makeTempFolder(QStringLiteral("dynamic-ticker-element"));
    auto folderTicker = ticker();
    folderTicker->setSource(std::make_shared<KVRCGFolderSource>(folder, folderTicker.get()));
    folderTicker->setSpeed(150);
    EXPECT_EQ(folderTicker->defaultDisplayName(), QStringLiteral("Folder Based Ticker"));
    // Remote control reaches the source's settings through the ticker.
    EXPECT_EQ(folderTicker->dictionaryRepresentation().value(QStringLiteral("watchFolderPath")).toString(), folder);
    QString error;
    // A number is no path: the dictionary is refused as a whole, and the error names the key at
    // fault.
    EXPECT_FALSE(folderTicker->canApplyValuesFromRESTDictionary({{QStringLiteral("watchFolderPath"), 3}}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("watchFolderPath")));
    // One dictionary may mix the source's keys with the ticker's own. The error string still holds
    // the text of the refused call, so finding it empty shows that a successful check clears it.
    EXPECT_TRUE(folderTicker->canApplyValuesFromRESTDictionary(
        {{QStringLiteral("watchFolderPath"), folder}, {QStringLiteral("text"), QStringLiteral("t")}}, &error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(folderTicker->keysForValuesToObserveForUndo().contains(QStringLiteral("source.playContentOnlyOnce")));
    // The "source." prefix hands the rest of the key to the source, which is why the value can be
    // read back there without it.
    EXPECT_TRUE(folderTicker->setValueForKey(QStringLiteral("source.playContentOnlyOnce"), true));
    EXPECT_TRUE(folderTicker->source()->valueForKey(QStringLiteral("playContentOnlyOnce")).toBool());
    EXPECT_EQ(folderTicker->CGItemTypeKey(), QStringLiteral("watchFolderTicker"));
    const auto folderRead = readBack(*folderTicker);
    ASSERT_TRUE(folderRead);
    const auto readFolder = std::dynamic_pointer_cast<KVRCGFolderSource>(folderRead->source());
    ASSERT_TRUE(readFolder);
    EXPECT_EQ(readFolder->watchFolderPath(), folder);
    // The source that was read back must report to the ticker that was read back with it, or its
    // new files would never reach that crawl.
    EXPECT_EQ(readFolder->delegate(), folderRead.get());
    EXPECT_EQ(folderRead->type(), 1);
    EXPECT_EQ(folderRead->speed(), 150u);
    EXPECT_EQ(folderRead->separator(), kSeparator);
    EXPECT_FALSE(folderRead->shouldReset());

    auto feedTicker = ticker();
    auto feed = KVRCGWebFeedSource::create();
    feed->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/news.xml")));
    feed->setRefreshInterval(7);
    feed->setShowTitle(false);
    feed->setShowContent(true);
    feed->setSortType(KVRCGWebFeedSource::SortByPublicationDate);
    feed->setIsAscending(false);
    feedTicker->setSource(feed);
    EXPECT_EQ(feedTicker->type(), 2);
    EXPECT_EQ(feedTicker->CGItemTypeKey(), QStringLiteral("webFeedTicker"));
    const auto feedRead = readBack(*feedTicker);
    ASSERT_TRUE(feedRead);
    const auto readFeed = std::dynamic_pointer_cast<KVRCGWebFeedSource>(feedRead->source());
    ASSERT_TRUE(readFeed);
    EXPECT_EQ(readFeed->url(), feed->url());
    EXPECT_EQ(readFeed->refreshInterval(), 7u);
    EXPECT_FALSE(readFeed->showTitle());
    EXPECT_TRUE(readFeed->showContent());
    EXPECT_EQ(readFeed->sortType(), quint64(KVRCGWebFeedSource::SortByPublicationDate));
    EXPECT_FALSE(readFeed->isAscending());
    EXPECT_EQ(readFeed->delegate().get(), static_cast<KVRCGWebFeedSourceDelegate *>(feedRead.get()));
    EXPECT_EQ(feedRead->type(), 2);
}

TEST_F(DynamicTickerTest, FilesDroppedInARealFolderFollowInNameOrder)
{
    const QString folder = makeTempFolder(QStringLiteral("dynamic-ticker-folder"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.txt"), "First file"));
    auto item = ticker();
    // Played once, the folder's one file is not handed out again before the
    // new ones come.
    item->setPlayContentOnlyOnce(true);
    // Playing once asked for a rebuild; the flag is cleared so that the folder's first file comes
    // by a regular request.
    item->setShouldReset(false);
    auto source = std::make_shared<KVRCGFolderSource>(folder, item.get());
    item->setSource(source);
    source->startSource();
    ASSERT_TRUE(spinUntil([&] { return !item->sourceItems().isEmpty(); }));

    double t = 0.0;
    // Draws frames until the condition holds or 10 s of real time are over. Each turn moves the
    // crawl by 40 ms but waits only a little over 5 ms, so the crawl runs faster than the clock.
    // The condition is tried once more at the end, so one that came true just at the limit counts.
    const auto crawlUntil = [&](const std::function<bool()> &done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            frame(item, t);
            t += kFrame;
            spinFor(std::chrono::milliseconds(5));
        }
        return done();
    };
    ASSERT_TRUE(crawlUntil([&] { return t > 1.0; }));
    // Written in the reverse of their name order, so that the order of the entries shows which of
    // the two the folder follows.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/c.txt"), "Third file"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/b.txt"), "Second file"));
    ASSERT_TRUE(crawlUntil([&] { return item->sourceItems().size() >= 3; }));
    const auto entries = item->sourceItems();
    EXPECT_EQ(entries.at(0)->string(), QStringLiteral("First file"));
    EXPECT_TRUE(entries.at(1)->string().endsWith(QStringLiteral("Second file")));
    EXPECT_TRUE(entries.at(2)->string().endsWith(QStringLiteral("Third file")));
    for (qsizetype k = 1; k < 3; ++k)
        EXPECT_GE(entries.at(k)->startTime(), entered(entries.at(k - 1))) << "behind the text before";
    source->stopSource();
}

TEST_F(DynamicTickerTest, ARealFeedOnLoopbackFillsTheCrawlAfterItsFirstFetch)
{
    FakeSupportDesk server(FakeSupportDesk::Transport::PlainHttp);
    server.answer(QStringLiteral("GET /news.xml"),
                  FakeSupportDesk::body("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>N</title>"
                                        "<item><title>Headline one</title></item>"
                                        "<item><title>Headline two</title></item></channel></rss>",
                                        "application/rss+xml"));
    auto item = ticker();
    auto feed = KVRCGWebFeedSource::create();
    feed->setUrl(server.url(QStringLiteral("/news.xml")));
    // Set, not taken from the item defaults, which other tests reset.
    feed->setShowTitle(true);
    feed->setShowDescription(false);
    feed->setShowContent(false);
    feed->setSortType(KVRCGWebFeedSource::SortByOrder);
    feed->setIsAscending(true);
    feed->setDelegate(std::shared_ptr<KVRCGWebFeedSourceDelegate>(item));
    item->setSource(feed);
    // The feed has fetched nothing yet, so setting it as the source brings no entry. The first one
    // follows the fetch that startSource() begins.
    EXPECT_TRUE(item->sourceItems().isEmpty());
    feed->startSource();
    ASSERT_TRUE(spinUntil([&] { return !item->sourceItems().isEmpty(); }));
    EXPECT_TRUE(item->sourceItems().first()->string().contains(QStringLiteral("Headline one")));
    EXPECT_TRUE(item->textAvailable());
}

TEST_F(DynamicTickerTest, RenderingAt50HzWhileTheSourceAnnouncesAndTheMainThreadEdits)
{
    auto item = ticker();
    auto source = ScriptedTickerSource::make({QStringLiteral("One"), QStringLiteral("Two two")}, true);
    setSourceAndSettle(item, source, 1);
    std::atomic<bool> done{false};
    std::atomic<int> frames{0};
    std::thread renderer([&] {
        double time = 0.0;
        while (!done.load()) {
            // Called directly and not through frame(), which would wait for each request to end
            // and so take away the overlap this test is about.
            harness->frame({item}, time);
            time += 0.02;
            frames.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The announcements take 100 times 5 ms and the edits below 40 times 12 ms, about half a
    // second each, so both go on together while frames are drawn.
    std::thread announcer([&] {
        for (int n = 0; n < 100 && !done.load(); ++n) {
            source->appendTexts({QStringLiteral("More %1").arg(n)});
            item->updateContent();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int step = 0; step < 40; ++step) {
        // Runs through 150, 200 and 250, so the speed differs from the one before at each step and
        // each edit asks for a rebuild.
        item->setSpeed(uint64_t(150 + 50 * (step % 3)));
        item->setSeparator(step % 2 ? QStringLiteral(" * ") : kSeparator);
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
        // The edits overlap the frames: every other edit waits for a frame
        // drawn since it (a loaded machine may draw none in 12 ms).
        if (step % 2 == 0)
            vantelo::test::waitForAFrameDrawnSince(frames, frames.load());
    }
    // Both threads are joined before the range, the components and the sub items are read. A frame
    // drawn between two of these reads could pair the window of one crawl with the components of
    // another.
    announcer.join();
    done.store(true);
    renderer.join();
    EXPECT_GT(frames.load(), 10);
    const auto range = item->tickerTextComponentsRange();
    const auto components = item->textComponents();
    const auto subItems = item->tickerSubItems();
    ASSERT_EQ(uint64_t(subItems.size()), range.length);
    for (qsizetype k = 0; k < subItems.size(); ++k)
        EXPECT_EQ(subItems.at(k)->textComponent(), components.at(qsizetype(range.location) + k));
}

TEST_F(DynamicTickerTest, ASourceThatIsSlowToAnswerDelaysNoFrame)
{
    auto item = ticker();
    auto source = ScriptedTickerSource::make({QStringLiteral("First story"), QStringLiteral("Second story")}, true);
    setSourceAndSettle(item, source, 1);
    const auto first = item->sourceItems().first();
    // A frame that waited for the held source would take its whole hold.
    const auto timedFrame = [&](double time) {
        const auto begin = std::chrono::steady_clock::now();
        harness->frame({item}, time);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        // Half the hold tells the two outcomes apart: a frame that waited would take all of it,
        // while one that did not stays far below, even on a slow machine.
        EXPECT_LT(took.count(), std::chrono::duration<double>(ScriptedTickerSource::kLongestHold).count() / 2)
            << "frame at " << time;
    };

    // From now on the source does not answer until released (a file on a
    // stalled share). The first frame, where the first entry has nearly
    // entered, asks for the next one; the crawl's clock then runs on.
    source->holdAnswers();
    constexpr double kStep = 0.2;
    const double asked = entered(first) - 0.4;
    double t = asked;
    timedFrame(t);
    // The frames below must be drawn while the source is being asked. Without this wait they could
    // all be over before the background request had reached it.
    ASSERT_TRUE(spinUntil([&] { return source->answering.load(); }, std::chrono::seconds(30)));
    // With E for the time at which the first entry has entered, the asking frame was at E - 0.4 s,
    // and these are at E - 0.2, E and E + 0.2 s. The second entry is laid out after the last of
    // them, so it has to start between E and E + 0.2 s.
    for (int n = 0; n < 3; ++n) {
        t += kStep;
        timedFrame(t);
    }
    EXPECT_TRUE(source->answering.load()) << "three frames went on while the source was answering";
    EXPECT_EQ(item->sourceItems().size(), 1);
    source->releaseAnswers();
    ASSERT_TRUE(spinUntil([&] { return !item->isRequestingText(); }, std::chrono::seconds(30)));
    ASSERT_EQ(item->sourceItems().size(), 2);
    // The late entry starts behind the first one, and not where the asking
    // frame would have put it (by now moved in): from the render time it was
    // laid out at, so it enters from the edge instead of jumping in.
    const auto second = item->sourceItems().at(1);
    EXPECT_GE(second->startTime(), entered(first));
    EXPECT_GT(second->startTime(), asked + KVRCGDynamicTickerItem::kRequestAhead);
    EXPECT_LE(second->startTime(), t);

    // A rebuild asked for meanwhile leaves the crawl on air until the slow
    // source has answered, then replaces it.
    const auto onAir = item->sourceItems();
    source->freshEntries = true; // the rebuilt entries are new objects
    source->holdAnswers();
    item->setShouldReset();
    t += kStep;
    timedFrame(t);
    ASSERT_TRUE(spinUntil([&] { return source->answering.load(); }, std::chrono::seconds(30)));
    t += kStep;
    timedFrame(t);
    EXPECT_TRUE(source->answering.load());
    EXPECT_EQ(item->sourceItems(), onAir) << "the crawl on air stays while the rebuild waits";
    EXPECT_FALSE(item->textComponents().isEmpty());
    source->releaseAnswers();
    ASSERT_TRUE(spinUntil([&] { return !item->isRequestingText(); }, std::chrono::seconds(30)));
    ASSERT_FALSE(item->sourceItems().isEmpty());
    EXPECT_NE(item->sourceItems(), onAir);
    // A start at 0 marks a rebuild; an entry from a regular request would have been placed near
    // the current render time.
    EXPECT_EQ(item->sourceItems().first()->startTime(), 0.0);
}
