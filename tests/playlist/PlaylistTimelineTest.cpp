/*
 * Checks how a playlist document answers questions about its timeline: which item comes next,
 * whether the last frame is held, when items start, which item lies at a position and what counts
 * as played or cued. A test builds clips with makeClip, puts them in the fixture's document, sets
 * chain, loop, cue or scheduler use, and compares the answers with hand-worked values. The player
 * and window of the fixture supply what is playing. Start times are stored on the items, so they
 * are read after updatePlaylistItemsRelativeStartTimes or a position search has refreshed them.
 * Clock and defaults are reached through static calls, outside the fixture.
 */
#include "PlaylistDocumentTestSupport.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QDate>
#include <QTime>

#include <chrono>
#include <cmath>
#include <limits>

using namespace vantelo::test;
using platform::IndexSet;

namespace {

// Turns a null item into "-", so the expected tables can state "no item" as plain text. Items are
// told apart by display name alone, so clips within one list need different names.
QString nameOf(const std::shared_ptr<PlaylistItem> &item)
{
    return item ? item->displayName() : QStringLiteral("-");
}

// Adds two shortcuts to the document fixture: one replaces the whole list, the other sets three
// document settings from one number. Neither resets cue mode, the player or the window, so a test
// that depends on those sets them itself.
class PlaylistTimelineTest : public PlaylistDocumentTest
{
protected:
    // Puts the clips in the list without undo.
    void setClips(const PlaylistDocument::ItemList &items)
    {
        // Registration is switched off around both the removal and the adding, and must be
        // switched on again afterwards, or later edits in the same test would leave no undo steps.
        // The old clips go first, so a loop can call this repeatedly without piling up items.
        document->undoManager().disableUndoRegistration();
        document->removeAllClips();
        document->addClips(items);
        document->undoManager().enableUndoRegistration();
    }

    // Bit 4 is chain, bit 2 is loop and bit 1 is scheduler use, so the number is also the index
    // into the answer strings. For example, 5 is binary 101: chaining and used by the scheduler,
    // but not looping.
    void setFlags(int flags)
    {
        document->setChain(flags & 4);
        document->setLoop(flags & 2);
        document->setIsUsedByTheScheduler(flags & 1);
    }
};

// --- Next and previous items -----------------------------------------------------

// The list P0, X (invalid), P2, P3: the item queued after the first and
// after the last, for every playback mode they can have, under the eight
// combinations of chain, loop and scheduler use. Each answer string lists
// the eight answers in the order (chain, loop, scheduler) = 000, 001, 010,
// 011, 100, 101, 110, 111.
TEST_F(PlaylistTimelineTest, TheNextItemFollowsThePlaybackModeAndTheDocumentsSettings)
{
    struct Case
    {
        int32_t mode;
        QStringList afterFirst;
        QStringList afterLast;
    };
    // For the normal mode, chaining or scheduler use moves on to the next item, while loop alone
    // repeats the same one: after P0, index 2 (010) gives P0 but index 3 (011) gives P2. After P3
    // the same indexes give P3 itself and then P0, the wrap to the start. The chain mode moves on
    // whatever the flags are and needs loop only for the wrap, hence P0 at indexes 2, 3, 6 and 7.
    // Stop and hold have no follower, and the loop mode answers with the item itself.
    const QList<Case> cases{
        {PlaylistItem::PlaybackModeNormal,
         {"-", "P2", "P0", "P2", "P2", "P2", "P2", "P2"},
         {"-", "-", "P3", "P0", "-", "-", "P0", "P0"}},
        {PlaylistItem::PlaybackModeStop, {"-", "-", "-", "-", "-", "-", "-", "-"}, {"-", "-", "-", "-", "-", "-", "-", "-"}},
        {PlaylistItem::PlaybackModeHoldLastFrame,
         {"-", "-", "-", "-", "-", "-", "-", "-"},
         {"-", "-", "-", "-", "-", "-", "-", "-"}},
        {PlaylistItem::PlaybackModeChain,
         {"P2", "P2", "P2", "P2", "P2", "P2", "P2", "P2"},
         {"-", "-", "P0", "P0", "-", "-", "P0", "P0"}},
        {PlaylistItem::PlaybackModeLoop,
         {"P0", "P0", "P0", "P0", "P0", "P0", "P0", "P0"},
         {"P3", "P3", "P3", "P3", "P3", "P3", "P3", "P3"}},
        // Modes read from files: undefined and unknown ones count as normal.
        {PlaylistItem::PlaybackModeUndefined,
         {"-", "P2", "P0", "P2", "P2", "P2", "P2", "P2"},
         {"-", "-", "P3", "P0", "-", "-", "P0", "P0"}},
        {7, {"-", "P2", "P0", "P2", "P2", "P2", "P2", "P2"}, {"-", "-", "P3", "P0", "-", "-", "P0", "P0"}},
    };
    for (const Case &c : cases) {
        const auto first = makeClip("P0", 10, c.mode);
        // Sits directly behind the first item, so an answer of P2 also shows that the invalid clip
        // was stepped over.
        const auto invalid = makeClip("X", 10, PlaylistItem::PlaybackModeNormal, PlaylistItem::ValidationStatusInvalid);
        const auto third = makeClip("P2");
        const auto last = makeClip("P3", 10, c.mode);
        setClips({first, invalid, third, last});
        for (int flags = 0; flags < 8; ++flags) {
            setFlags(flags);
            EXPECT_EQ(nameOf(document->nextValidItemAfterItem(first)), c.afterFirst.at(flags))
                << "mode " << c.mode << ", flags " << flags << ", after the first";
            EXPECT_EQ(nameOf(document->nextValidItemAfterItem(last)), c.afterLast.at(flags))
                << "mode " << c.mode << ", flags " << flags << ", after the last";
        }
    }

    // An item not in the list gives the first playable item; a list without
    // playable items gives none.
    const auto offline = makeClip("O", 10, PlaylistItem::PlaybackModeNormal, PlaylistItem::ValidationStatusOffline);
    const auto unvalidated = makeClip("U", 10, PlaylistItem::PlaybackModeNormal, PlaylistItem::ValidationStatusNotYetValidated);
    // The offline clip comes first, so the search has to pass it to reach the unvalidated one.
    // Unlike this search, the position search further down does not accept a clip that is not yet
    // validated.
    setClips({offline, unvalidated});
    setFlags(0);
    EXPECT_EQ(document->nextValidItemAfterItem(makeClip("elsewhere")), unvalidated) << "not yet validated is playable";
    setClips({offline});
    EXPECT_EQ(document->nextValidItemAfterItem(makeClip("elsewhere")), nullptr);
    EXPECT_EQ(document->firstValidItem(), nullptr);
    EXPECT_EQ(document->lastValidItem(), nullptr);
}

TEST_F(PlaylistTimelineTest, SkippingIgnoresModesAndWrapsOnlyWhenTheDocumentLoops)
{
    // The modes are picked to get in the way: stop would end playback after A and loop would
    // repeat B, yet skipping goes from A to B and never answers B after B. The offline Y at the
    // end must also be passed when wrapping.
    const auto a = makeClip("A", 10, PlaylistItem::PlaybackModeStop);
    const auto x = makeClip("X", 10, PlaylistItem::PlaybackModeNormal, PlaylistItem::ValidationStatusInvalid);
    const auto b = makeClip("B", 10, PlaylistItem::PlaybackModeLoop);
    const auto y = makeClip("Y", 10, PlaylistItem::PlaybackModeNormal, PlaylistItem::ValidationStatusOffline);
    setClips({a, x, b, y});
    const auto outside = makeClip("elsewhere");
    struct Case
    {
        bool loop;
        QString nextAfterA, nextAfterB, previousBeforeA, previousBeforeB, nextAfterOutside, previousBeforeOutside;
    };
    // Without loop, nothing follows B and nothing precedes A; with loop, these two become A and B.
    // For an item outside the list the setting makes no difference: next gives the first playable
    // item, A, and previous the last one, B.
    for (const Case &c : {Case{false, "B", "-", "-", "A", "A", "B"}, Case{true, "B", "A", "B", "A", "A", "B"}}) {
        document->setLoop(c.loop);
        EXPECT_EQ(nameOf(document->forcedNextValidItemAfterItem(a)), c.nextAfterA) << c.loop;
        EXPECT_EQ(nameOf(document->forcedNextValidItemAfterItem(b)), c.nextAfterB) << c.loop;
        EXPECT_EQ(nameOf(document->forcedPreviousValidItemBeforeItem(a)), c.previousBeforeA) << c.loop;
        EXPECT_EQ(nameOf(document->forcedPreviousValidItemBeforeItem(b)), c.previousBeforeB) << c.loop;
        EXPECT_EQ(nameOf(document->forcedNextValidItemAfterItem(outside)), c.nextAfterOutside) << c.loop;
        EXPECT_EQ(nameOf(document->forcedPreviousValidItemBeforeItem(outside)), c.previousBeforeOutside) << c.loop;
    }
}

// --- Hold last frame -------------------------------------------------------------

TEST_F(PlaylistTimelineTest, HoldingTheLastFrameDependsOnChainCueLoopAndTheMode)
{
    // Without chaining: by mode, cue mode and loop.
    struct Case
    {
        int32_t mode;
        bool cue;
        bool loop;
        bool hold;
    };
    // A normal item holds in cue mode unless the document loops, since a looping one has itself to
    // go on with. The stop mode also needs cue mode, while the hold mode holds without it and even
    // when looping. Chain and loop items do not hold in cue mode, and an undefined mode is treated
    // like normal.
    const QList<Case> unchained{
        {PlaylistItem::PlaybackModeNormal, false, false, false},
        {PlaylistItem::PlaybackModeNormal, true, false, true},
        {PlaylistItem::PlaybackModeNormal, true, true, false},
        {PlaylistItem::PlaybackModeStop, true, false, true},
        {PlaylistItem::PlaybackModeStop, false, false, false},
        {PlaylistItem::PlaybackModeHoldLastFrame, false, true, true},
        {PlaylistItem::PlaybackModeChain, true, false, false},
        {PlaylistItem::PlaybackModeLoop, true, false, false},
        {PlaylistItem::PlaybackModeUndefined, true, false, true},
    };
    document->setChain(false);
    for (const Case &c : unchained) {
        const auto item = makeClip("I", 10, c.mode);
        // The second clip gives a chain-mode item something to go on to.
        setClips({item, makeClip("J")});
        document->setCueMode(c.cue);
        document->setLoop(c.loop);
        EXPECT_EQ(document->shouldHoldLastFrameForItem(item), c.hold)
            << "mode " << c.mode << " cue " << c.cue << " loop " << c.loop;
    }

    // Chained: never while a next item follows; at the end, in mode 2 or in
    // cue mode. Three normal items, not looping: the third has no next item.
    document->setChain(true);
    document->setLoop(false);
    const auto first = makeClip("A");
    const auto third = makeClip("C");
    setClips({first, makeClip("B"), third});
    // With nothing after the third item, its answer simply equals the cue setting. The first item
    // has B behind it, so cue mode does not make it hold.
    for (const bool cue : {false, true}) {
        document->setCueMode(cue);
        EXPECT_EQ(document->nextValidItemAfterItem(third), nullptr);
        EXPECT_EQ(document->shouldHoldLastFrameForItem(third), cue);
        EXPECT_FALSE(document->shouldHoldLastFrameForItem(first));
    }
    document->setCueMode(false);
    third->setPlaybackMode(PlaylistItem::PlaybackModeHoldLastFrame);
    EXPECT_TRUE(document->shouldHoldLastFrameForItem(third));
    document->setLoop(true);
    third->setPlaybackMode(PlaylistItem::PlaybackModeNormal);
    EXPECT_FALSE(document->shouldHoldLastFrameForItem(third)) << "looping: the first item follows";
}

// --- Start times ---------------------------------------------------------------

TEST_F(PlaylistTimelineTest, StartTimesAndTimesUntilTheNextStopOfTenTwentyAndThirtySeconds)
{
    const auto a = makeClip("A", 10);
    const auto b = makeClip("B", 20, PlaylistItem::PlaybackModeStop);
    const auto c = makeClip("C", 30);
    document->setChain(true);
    setClips({a, b, c});
    document->updatePlaylistItemsRelativeStartTimes();
    EXPECT_EQ(a->relativeStartTimeInSeconds(), 0);
    EXPECT_EQ(b->relativeStartTimeInSeconds(), 10);
    EXPECT_EQ(c->relativeStartTimeInSeconds(), 30);
    // A runs on into B, which stops at its own end: 10 + 20 = 30. B counts only its own 20, and C
    // its 30 up to the end of the list. The total of 60 ignores the stop in between.
    EXPECT_EQ(a->timeUntilNextStopOrEndOfPlaylist(), 30);
    EXPECT_EQ(b->timeUntilNextStopOrEndOfPlaylist(), 20);
    EXPECT_EQ(c->timeUntilNextStopOrEndOfPlaylist(), 30);
    EXPECT_EQ(document->playlistDurationInSeconds(), 60);
    EXPECT_FALSE(a->hasAbsoluteStartTime()) << "no offset, nothing plays";

    // Without chaining a normal item stops at its end.
    document->setChain(false);
    document->updatePlaylistItemsRelativeStartTimes();
    EXPECT_EQ(a->timeUntilNextStopOrEndOfPlaylist(), 10);

    // A start at 10:00:00 gives the absolute starts; they come with the
    // relative ones once an offset is set.
    document->setChain(true);
    document->setStartTimeOffsetWithStartDate(QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0)));
    // The offset is the time of day in seconds: 10 * 3600 = 36000. The relative starts 0, 10 and
    // 30 are then added to it, which puts B at 36010 and C at 36030.
    EXPECT_EQ(document->startTimeOffset(), 36000);
    document->updatePlaylistItemsRelativeStartTimes();
    EXPECT_EQ(a->absoluteStartTimeInSeconds(), 36000);
    EXPECT_EQ(b->absoluteStartTimeInSeconds(), 36010);
    EXPECT_EQ(c->absoluteStartTimeInSeconds(), 36030);
    EXPECT_TRUE(c->hasAbsoluteStartTime());
    // The general start time prefers the absolute value once there is one; the relative start of C
    // is still 30.
    EXPECT_EQ(c->startTimeInSeconds(), 36030);

    // Resetting clears both the flag and the stored number, so a zero must be read together with
    // hasAbsoluteStartTime. Midnight would be zero as well.
    document->resetAbsoluteStartTimes();
    EXPECT_FALSE(b->hasAbsoluteStartTime());
    EXPECT_EQ(b->absoluteStartTimeInSeconds(), 0);
    // An invalid date and time takes the offset away instead of being converted.
    document->setStartTimeOffsetWithStartDate(QDateTime());
    EXPECT_EQ(document->startTimeOffset(), 0);
}

TEST_F(PlaylistTimelineTest, AbsoluteStartTimesFollowThePlayingItem)
{
    const auto a = makeClip("A", 10);
    const auto b = makeClip("B", 20);
    const auto c = makeClip("C", 30);
    setClips({a, b, c});
    // The fixed clock makes the expected seconds exact; the running time of day would shift them
    // from run to run.
    platform::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0)));
    platform::Defaults::standard().setValue(QStringLiteral("updateAbsoluteStartTimes"), true);
    player.currentlyPlayingItemAnswer = b;
    player.currentPositionAnswer = 5;

    document->updatePlaylistItemsRelativeStartTimes();
    EXPECT_FALSE(a->hasAbsoluteStartTime()) << "items before the playing one keep theirs";
    // Noon is 43200 seconds into the day and B has played for 5, so it began at 43195. C follows
    // after B's full 20 seconds, at 43215.
    EXPECT_EQ(b->absoluteStartTimeInSeconds(), 43195);
    EXPECT_EQ(c->absoluteStartTimeInSeconds(), 43215);

    // The player's item of another document changes nothing here.
    player.currentlyPlayingItemAnswer = makeClip("elsewhere");
    // The clock moves on by 60000 milliseconds, one minute, so a recalculation from the current
    // time would show up as a changed start for B.
    platform::Clock::advance(60 * 1000);
    document->updatePlaylistItemsRelativeStartTimes();
    EXPECT_EQ(b->absoluteStartTimeInSeconds(), 43195);
    // The default and the clock source outlive the document, so both are put back here. The checks
    // above are EXPECTs, which carry on after a failure, so these lines are still reached; an
    // ASSERT would return before them.
    platform::Defaults::standard().removeObject(QStringLiteral("updateAbsoluteStartTimes"));
    platform::Clock::setSource({});
}

// --- Position ------------------------------------------------------------------

TEST_F(PlaylistTimelineTest, ThePositionFindsTheValidItemAndTheOffsetInIt)
{
    const auto a = makeClip("A", 10);
    // Its 100 seconds are left out of the position search but still count in the relative start
    // times, which is why B is found at position 10 yet starts at 110.
    const auto skipped = makeClip("S", 100, PlaylistItem::PlaybackModeNormal, PlaylistItem::ValidationStatusNotYetValidated);
    const auto b = makeClip("B", 20);
    setClips({a, skipped, b});
    struct Case
    {
        double position;
        QString item;
        double offset;
    };
    // Only A and B count, so one round lasts 30 seconds. An end belongs to the next item: 10 is B
    // at 0, and 30 is A at 0 again. 45 leaves 15 after one round, which is 5 into B; 3012.5 leaves
    // 12.5 after a hundred rounds, 2.5 into B.
    const QList<Case> cases{
        {0, "A", 0}, {9.5, "A", 9.5}, {10, "B", 0}, {29.75, "B", 19.75},
        {30, "A", 0}, {35, "A", 5}, {45, "B", 5}, {3000 + 12.5, "B", 2.5},
    };
    for (const Case &c : cases) {
        std::shared_ptr<PlaylistItem> found;
        // Starts at a value no found position can give, so an offset that was not written cannot
        // pass for 0.
        double offset = -1;
        ASSERT_TRUE(document->findValidPlaylistItem(&found, &offset, c.position)) << c.position;
        EXPECT_EQ(nameOf(found), c.item) << c.position;
        EXPECT_DOUBLE_EQ(offset, c.offset) << c.position;
    }
    EXPECT_TRUE(document->findValidPlaylistItem(nullptr, nullptr, 35)) << "the out-parameters are optional";
    EXPECT_EQ(b->relativeStartTimeInSeconds(), 110) << "the search recomputes the start times";
}

TEST_F(PlaylistTimelineTest, ThePositionSearchAnswersAtOnceWhereThereIsNothingToFind)
{
    struct Case
    {
        const char *what;
        PlaylistDocument::ItemList items;
        double position;
    };
    // A zero total gives no round to wrap a position into, and neither an infinite position nor
    // NaN can be reduced to an offset. The looping valid item shows that even position 0 finds
    // nothing when no item has a duration.
    const QList<Case> cases{
        {"no items", {}, 5},
        {"no valid item", {makeClip("U", 10, 0, PlaylistItem::ValidationStatusNotYetValidated)}, 5},
        {"valid items of no duration", {makeClip("A", 0), makeClip("B", 0)}, 35},
        {"a looping item of no duration, not validated",
         {makeClip("L", 0, PlaylistItem::PlaybackModeLoop, PlaylistItem::ValidationStatusNotYetValidated), makeClip("Z", 0)},
         1},
        {"a looping valid item of no duration", {makeClip("L", 0, PlaylistItem::PlaybackModeLoop)}, 0},
        {"a negative position", {makeClip("A", 10)}, -1},
        {"a position that is not a number", {makeClip("A", 10)}, std::numeric_limits<double>::quiet_NaN()},
        {"an infinite position", {makeClip("A", 10)}, std::numeric_limits<double>::infinity()},
    };
    for (const Case &c : cases) {
        setClips(c.items);
        // The placeholder shows that a failed search leaves the caller's item as it was, not set
        // to null.
        std::shared_ptr<PlaylistItem> found = makeClip("untouched");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(document->findValidPlaylistItem(&found, nullptr, c.position)) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.what;
        EXPECT_EQ(nameOf(found), QStringLiteral("untouched")) << c.what;
    }

    // A looping item of no duration among timed ones is passed over.
    setClips({makeClip("L", 0, PlaylistItem::PlaybackModeLoop), makeClip("A", 10)});
    std::shared_ptr<PlaylistItem> found;
    double offset = 0;
    // L adds nothing to the round, so it lasts A's 10 seconds: 25 is two full rounds and 5 seconds
    // into A.
    ASSERT_TRUE(document->findValidPlaylistItem(&found, &offset, 25));
    EXPECT_EQ(nameOf(found), QStringLiteral("A"));
    EXPECT_EQ(offset, 5);
}

// --- Already played --------------------------------------------------------------

TEST_F(PlaylistTimelineTest, ItemsBeforeThePlayingOneCountAsPlayedOnlyWhenChaining)
{
    const auto items = addClips({"A", "B", "C", "D"});
    document->setChain(true);
    window->setCurrentlyPlayingClip(items.at(2));
    document->updateItemsAlreadyPlayedStatus();
    QList<bool> played;
    for (const auto &item : items)
        played.append(item->isAlreadyPlayed());
    // C is the playing item and does not count as played itself; only those ahead of it do.
    EXPECT_EQ(played, (QList<bool>{true, true, false, false}));

    document->setChain(false); // recomputes them
    for (const auto &item : items)
        EXPECT_FALSE(item->isAlreadyPlayed());

    document->setChain(true);
    // No explicit update was made since chaining came back on: the setter recomputed the states
    // from the clip that is still playing. A change of the playing clip in the window is followed
    // by an explicit update instead.
    EXPECT_TRUE(items.at(1)->isAlreadyPlayed());
    window->setCurrentlyPlayingClip(nullptr);
    document->updateItemsAlreadyPlayedStatus();
    for (const auto &item : items)
        EXPECT_FALSE(item->isAlreadyPlayed()) << "nothing plays";
}

// --- The scheduler's next playlist -------------------------------------------------

TEST_F(PlaylistTimelineTest, TheFirstValidItemBecomesThePlayersNextCuedItem)
{
    // The list is still empty here.
    EXPECT_FALSE(document->loadAsNextPlaylist()) << "no valid item";
    const auto invalid = makeClip("X", 10, 0, PlaylistItem::ValidationStatusInvalid);
    const auto first = makeClip("A");
    setClips({invalid, first});
    EXPECT_FALSE(document->isLoadedAsNext());
    ASSERT_TRUE(document->loadAsNextPlaylist());
    EXPECT_EQ(player.nextCuedPlaylistItem(), first);
    EXPECT_TRUE(document->isLoadedAsNext());

    // Another document's cued item is left alone.
    auto other = std::make_shared<PlaylistDocument>();
    other->addClips({makeClip("O")});
    // Being loaded is judged by whether the cued item is the document's own, not by whether the
    // player has one cued.
    EXPECT_FALSE(other->isLoadedAsNext());
    other->clearLoadedAsNextPlaylist();
    EXPECT_EQ(player.nextCuedPlaylistItem(), first);

    document->clearLoadedAsNextPlaylist();
    EXPECT_EQ(player.nextCuedPlaylistItem(), nullptr);
    EXPECT_FALSE(document->isLoadedAsNext());

    // The list still holds the valid clip A, so only the absent player can make this fail. It
    // comes last because the player is not put back within the test.
    services.setVideoPlayer(nullptr);
    EXPECT_FALSE(document->loadAsNextPlaylist()) << "no player";
}

} // namespace
