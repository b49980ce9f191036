// An item's place in its project's time line and the key frames its two
// preset transitions become, without GL: edges and durations, staying
// forever through a project stop, the key frames of each transition type,
// and the timeline editing operations.

#include "tests/doubles/RecordingCGProjectDocument.h"

#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/player/KVRPlaybackStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace vantelo::test;

namespace {

// Counts the key-frame rebuilds and still builds them.
class CountingItem : public KVRCGItem
{
public:
    // The constructor only forwards the key; the tests get their instances from
    // createWithFrame<CountingItem>, as they do for a plain item.
    explicit CountingItem(ConstructionKey key) : KVRCGItem(key) {}
    // Because this is an override, a rebuild that the base class starts through a virtual call,
    // such as the one in projectChangedFromStatus, is counted as well as a direct call. The base
    // version still runs, so the animations can be checked after the count.
    void updateKeyFrameAnimations() override
    {
        ++rebuilds;
        KVRCGItem::updateKeyFrameAnimations();
    }
    // A plain int: the tests that use this class edit and read the item on one thread. The
    // threaded test below uses a plain KVRCGItem. Compare it with a value saved beforehand, or set
    // it to 0 after the setup, since the setup itself can rebuild.
    int rebuilds = 0;
};

// An item that clips its expand and push transitions, as text items do.
class ClippingItem : public KVRCGItem
{
public:
    explicit ClippingItem(ConstructionKey key) : KVRCGItem(key) {}
    // With true, push and expand transitions gain a "scissorBox" animation beside their "position"
    // one; the expand and push clipping test compares this with a plain item.
    bool clipsTransitionsWithScissorBox() const override { return true; }
};

KVRDisplayMode::Ptr displayMode(int32_t width, int32_t height)
{
    // Width and height are the values that matter here, since they place the project edges that
    // push and expand transitions start from or end at.
    return std::make_shared<KVRDisplayMode>(QString(), 1, 50, width, height, KVRFieldDominanceProgressive);
}

std::shared_ptr<RecordingCGProjectDocument> project1280x720()
{
    auto project = std::make_shared<RecordingCGProjectDocument>();
    project->setDisplayMode(displayMode(1280, 720));
    return project;
}

// Changes the transition's settings only. Tests that look at key frames afterwards run
// updateKeyFrameAnimations, or an operation that rebuilds, once all settings are in place.
void setTransition(const std::shared_ptr<KVRBasicAnimation> &transition, int32_t type, int32_t option,
                   double duration)
{
    transition->setType(type);
    transition->setOption(option);
    transition->setDuration(duration);
}

// Frame (400, 300, 100, 100), anchor at its centre (450, 350), begin 1, in =
// push from the top over 2 s, hold 4, out = expand to the right over 1 s.
template <class Item = KVRCGItem>
std::shared_ptr<Item> pushExpandItem(const std::shared_ptr<KVRCGProjectInterface> &project, bool stayForever)
{
    // The frame's anchor point starts at its centre, so the expected positions below are those of
    // the centre, not of the frame's origin.
    auto item = KVRCGItem::createWithFrame<Item>(QRectF(400, 300, 100, 100));
    item->setCGProject(project);
    item->setBeginTime(1);
    setTransition(item->inAnimation(), KVRAnimationTypePush, KVRAnimationOptionTop, 2);
    item->setHoldDuration(4);
    setTransition(item->outAnimation(), KVRAnimationTypeExpand, KVRAnimationOptionRight, 1);
    item->setStayForever(stayForever);
    // Comes last so that the key frames are built from the complete timing and geometry, whatever
    // the setters above did on their own.
    item->updateKeyFrameAnimations();
    return item;
}

std::shared_ptr<KVRKeyFrameAnimation> animation(const KVRCGItem &item, const QString &key)
{
    // A key that is not present gives a null pointer, so callers assert the result before they
    // dereference it.
    return item.animations().value(key);
}

// The value at a project time (key times are local to the item).
KVRAnimationValue valueAtProjectTime(const KVRCGItem &item, const QString &key, double projectTime)
{
    // Subtracting the begin time turns project time into the item's own time: with begin 1,
    // project time 7.5 becomes 6.5, half way between the keys at 6 and 7. A missing animation
    // gives a default-constructed value instead of a null dereference.
    const auto found = animation(item, key);
    return found ? found->valueAtTime(projectTime - item.beginTime()) : KVRAnimationValue();
}

KVRAnimationValue position(double x, double y)
{
    // The third component stays at 1.0 in all the expected positions; the transitions tested here
    // change x and y.
    return KVRPosition(x, y, 1.0);
}

KVRAnimationValue rect(double x, double y, double width, double height)
{
    return KVRRect(QRectF(x, y, width, height));
}

std::string text(const KVRAnimationValue &value)
{
    // Used for failure messages, where the readable form of both values helps more than raw bytes.
    return describeAnimationValue(value).toStdString();
}

std::string text(const QList<KVRAnimationValue> &values)
{
    std::string joined;
    for (const KVRAnimationValue &value : values)
        joined += text(value) + "; ";
    return joined;
}

} // namespace

TEST(ItemTiming, EdgesOfAnItemThatEnds)
{
    const auto project = project1280x720();
    const auto item = pushExpandItem(project, false);
    // The edges add up from the begin time: 1 + 2 = 3 ends the in transition, 3 + 4 = 7 starts the
    // out transition and 7 + 1 = 8 ends it.
    EXPECT_EQ(item->startOfInTransition(), 1.0);
    EXPECT_EQ(item->endOfInTransition(), 3.0);
    EXPECT_EQ(item->startOfOutTransition(), 7.0);
    EXPECT_EQ(item->endOfOutTransition(), 8.0);
    // The duration covers in, hold and out, 2 + 4 + 1 = 7, and is counted from the item's begin,
    // not from the project's. The end time adds the begin: 1 + 7 = 8.
    EXPECT_EQ(item->duration(), 7.0);
    EXPECT_EQ(item->realHoldDuration(), 4.0);
    EXPECT_EQ(item->endTime(), 8.0);
    // The preview time falls where the in transition has just ended, so the item is seen at its
    // resting place.
    EXPECT_EQ(item->previewTime(), 3.0);
}

TEST(ItemTiming, PushInAndExpandOutShareOnePositionAnimation)
{
    const auto project = project1280x720();
    const auto item = pushExpandItem(project, false);

    // Both transitions move the item, so they have to share a single animation; two under the same
    // key could not both be kept.
    EXPECT_EQ(item->animations().keys(), QStringList{QStringLiteral("position")});
    const auto moves = animation(*item, QStringLiteral("position"));
    ASSERT_TRUE(moves);
    // Key times start from 0 at the item's begin: the in transition ends at 2, the hold at 2 + 4 =
    // 6 and the out transition at 6 + 1 = 7.
    EXPECT_EQ(moves->keyTimes(), (QList<double>{0, 2, 6, 7}));
    // A push or expand shifts the anchor by the distance that takes the whole frame outside the
    // project. At the top, the frame's lower edge goes from 300 to 720, so y is 350 + 420 = 770.
    // At the right, its left edge goes from 400 to 1280, so x is 450 + 880 = 1330.
    const QList<KVRAnimationValue> expected = {position(450, 770), position(450, 350), position(450, 350),
                                               position(1330, 350)};
    EXPECT_EQ(moves->keyValues(), expected) << text(moves->keyValues());

    // Values between keys are mixed evenly: (770 + 350) / 2 = 560 half way in, and (450 + 1330) /
    // 2 = 890 half way out.
    const struct
    {
        double projectTime;
        KVRAnimationValue value;
    } cases[] = {
        {1.0, position(450, 770)},  // the start: just above the project's top edge (largest y)
        {2.0, position(450, 560)},  // half way in
        {5.0, position(450, 350)},  // holding at the anchor point
        {7.5, position(890, 350)},  // half way out to the right
        {8.0, position(1330, 350)}, // just beyond the right edge
    };
    for (const auto &each : cases) {
        EXPECT_EQ(valueAtProjectTime(*item, QStringLiteral("position"), each.projectTime), each.value)
            << "at " << each.projectTime << ": "
            << text(valueAtProjectTime(*item, QStringLiteral("position"), each.projectTime));
    }
}

TEST(ItemTiming, AStayForeverItemPlaysItsOutTransitionOnlyWhileItsProjectStops)
{
    const auto project = project1280x720();
    const auto item = pushExpandItem<CountingItem>(project, true);
    // The timing of an item that stays forever depends on the project's playback status, so the
    // answer is set before the durations are read.
    project->playbackStatusAnswer = KVRPlaybackStatusPlaying;

    // This large number serves as the endless duration. It is a finite value, so it can still be
    // used as a key time.
    EXPECT_EQ(item->duration(), 9999999999.0);
    EXPECT_EQ(item->realHoldDuration(), 9999999999.0);
    // An item that stays forever reports -1 as its end time instead of begin plus duration. It
    // does so while the project is stopping too, as checked below, although the duration is finite
    // by then.
    EXPECT_EQ(item->endTime(), -1.0);
    const auto waiting = animation(*item, QStringLiteral("position"));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->keyTimes().last(), 9999999999.0);
    // Mixing a value with itself over so long a segment is exact only to
    // rounding.
    const KVRAnimationValue holding = valueAtProjectTime(*item, QStringLiteral("position"), 100000.0);
    // The holding value is compared with a tolerance, so its coordinates have to be taken out of
    // the variant; asserting the type first keeps std::get from throwing.
    ASSERT_TRUE(std::holds_alternative<KVRPosition>(holding));
    EXPECT_NEAR(std::get<KVRPosition>(holding).x(), 450, 1e-9);
    EXPECT_NEAR(std::get<KVRPosition>(holding).y(), 350, 1e-9);

    // Status changes that do not involve Stopping leave the key frames alone.
    const int before = item->rebuilds;
    item->projectChangedFromStatus(KVRPlaybackStatusStopped, KVRPlaybackStatusPlaying);
    EXPECT_EQ(item->rebuilds, before);

    // The project asks its items to stop; the out transition moves to
    // begin + in + the stopping hold.
    item->setProjectStoppingHoldDuration(9);
    // The double's answer is changed before the item is told, so that the rebuild and the later
    // duration queries see the same status as the arguments of the call.
    project->playbackStatusAnswer = KVRPlaybackStatusStopping;
    item->projectChangedFromStatus(KVRPlaybackStatusPlaying, KVRPlaybackStatusStopping);
    EXPECT_EQ(item->rebuilds, before + 1);
    // While stopping, the duration is in + stopping hold + out, 2 + 9 + 1 = 12. The stopping hold
    // takes the place of the item's own hold of 4.
    EXPECT_EQ(item->duration(), 12.0);
    // The real hold goes back to the item's own 4, not the stopping hold of 9, so in, real hold
    // and out do not add up to the duration in this state.
    EXPECT_EQ(item->realHoldDuration(), 4.0);
    EXPECT_EQ(item->endTime(), -1.0);
    const auto stopping = animation(*item, QStringLiteral("position"));
    ASSERT_TRUE(stopping);
    // The out transition starts at 2 + 9 = 11 in the item's own time, which is project time 12,
    // and ends one second later.
    EXPECT_EQ(stopping->keyTimes(), (QList<double>{0, 2, 11, 12}));
    const struct
    {
        double projectTime;
        KVRAnimationValue value;
    } cases[] = {
        {12.0, position(450, 350)},
        {12.5, position(890, 350)},
        {13.0, position(1330, 350)},
    };
    for (const auto &each : cases)
        EXPECT_EQ(valueAtProjectTime(*item, QStringLiteral("position"), each.projectTime), each.value)
            << "at " << each.projectTime;
    // The animation first handed out is left as it was: the rebuild swapped
    // a new one in.
    EXPECT_EQ(waiting->keyTimes().last(), 9999999999.0);

    // Leaving Stopping puts the out transition out of reach again.
    project->playbackStatusAnswer = KVRPlaybackStatusStopped;
    // Leaving Stopping rebuilds just as entering it does; otherwise the finite key times would
    // stay and the item would play its out transition at project time 12 of the next run.
    item->projectChangedFromStatus(KVRPlaybackStatusStopping, KVRPlaybackStatusStopped);
    EXPECT_EQ(item->rebuilds, before + 2);
    EXPECT_EQ(animation(*item, QStringLiteral("position"))->keyTimes().last(), 9999999999.0);
}

TEST(ItemTiming, AnItemThatEndsIgnoresItsProjectStopping)
{
    const auto project = project1280x720();
    const auto item = pushExpandItem<CountingItem>(project, false);
    const int before = item->rebuilds;
    // The same change makes an item that stays forever rebuild. Here the out transition already
    // has a fixed place after the hold of 4, so there is nothing to move.
    item->projectChangedFromStatus(KVRPlaybackStatusPlaying, KVRPlaybackStatusStopping);
    EXPECT_EQ(item->rebuilds, before);
}

TEST(ItemTiming, FadeInAndOutShareOneOpacityAnimation)
{
    const auto project = project1280x720();
    const auto item = KVRCGItem::createWithFrame(QRectF(400, 300, 100, 100));
    item->setCGProject(project);
    item->setStayForever(false);
    item->setBeginTime(2);
    item->setHoldDuration(3);
    setTransition(item->inAnimation(), KVRAnimationTypeFade, KVRAnimationOptionNone, 0.5);
    setTransition(item->outAnimation(), KVRAnimationTypeFade, KVRAnimationOptionNone, 0.25);
    item->updateKeyFrameAnimations();

    EXPECT_EQ(item->animations().keys(), QStringList{QStringLiteral("opacity")});
    const auto opacity = animation(*item, QStringLiteral("opacity"));
    ASSERT_TRUE(opacity);
    // The fade out starts at 0.5 + 3 = 3.5 and ends at 3.5 + 0.25 = 3.75. The begin time of 2
    // plays no part in key times.
    EXPECT_EQ(opacity->keyTimes(), (QList<double>{0, 0.5, 3.5, 3.75}));
    // The two middle keys are both 1, which keeps the item fully opaque through the hold.
    EXPECT_EQ(opacity->keyValues(), (QList<KVRAnimationValue>{0.0, 1.0, 1.0, 0.0}));
    // Project time 2.25 is 0.25 in the item's time, half of the fade in. Project time 5.625 is
    // 3.625, half way from 3.5 to 3.75 in the fade out.
    EXPECT_EQ(valueAtProjectTime(*item, QStringLiteral("opacity"), 2.25), KVRAnimationValue(0.5));
    EXPECT_EQ(valueAtProjectTime(*item, QStringLiteral("opacity"), 5.625), KVRAnimationValue(0.5));
}

TEST(ItemTiming, TransitionsWithoutTypeOrDurationAddNothing)
{
    // A transition needs both a known type and a duration above 0 to give key frames. The rows
    // take away one or both, and the last uses type numbers that match no transition.
    const struct
    {
        const char *name;
        int32_t inType;
        double inDuration;
        int32_t outType;
        double outDuration;
    } cases[] = {
        {"no transitions", KVRAnimationTypeNone, 0, KVRAnimationTypeNone, 0},
        {"durations 0", KVRAnimationTypeFade, 0, KVRAnimationTypePush, 0},
        {"types none", KVRAnimationTypeNone, 1, KVRAnimationTypeNone, 2},
        {"a type outside the list", 7, 1, 9, 1},
    };
    const auto project = project1280x720();
    for (const auto &each : cases) {
        const auto item = KVRCGItem::createWithFrame(QRectF(400, 300, 100, 100));
        item->setCGProject(project);
        item->setStayForever(false);
        setTransition(item->inAnimation(), each.inType, KVRAnimationOptionNone, each.inDuration);
        setTransition(item->outAnimation(), each.outType, KVRAnimationOptionNone, each.outDuration);
        // Adding an unrelated animation first shows that a rebuild replaces the whole set. Without
        // it, the set would be empty even if the rebuild did nothing.
        item->addAnimation(KVRKeyFrameAnimation::create(QStringLiteral("rotationZ"), {0, 1}, {0.0, 90.0}));
        item->updateKeyFrameAnimations();
        EXPECT_TRUE(item->animations().isEmpty()) << each.name;
    }
}

TEST(ItemTiming, PushAndCropMovesWithinTheItemsFrameBehindACollapsingScissorBox)
{
    // Frame (400, 300, 100, 100), anchor (450, 350). The start of the in
    // transition, and the end of the out transition, for each direction.
    const struct
    {
        // Options combine as bits, one for each axis. Left, Right, Top and Bottom move the item by
        // its own width or height, while Middle and Center move nothing and only close the box
        // towards the centre line of their axis.
        int32_t option;
        KVRAnimationValue position;
        // The box has no extent at the outer end of the transition. For Top it lies flat on the
        // frame's top edge, y = 300 + 100 = 400, with the width kept at 100. With an option for
        // both axes it shrinks to a point, as at (500, 350) for Middle with Right.
        KVRAnimationValue scissorBox;
    } cases[] = {
        {KVRAnimationOptionTop, position(450, 450), rect(400, 400, 100, 0)},
        {KVRAnimationOptionBottom, position(450, 250), rect(400, 300, 100, 0)},
        {KVRAnimationOptionLeft, position(350, 350), rect(400, 300, 0, 100)},
        {KVRAnimationOptionRight, position(550, 350), rect(500, 300, 0, 100)},
        {KVRAnimationOptionMiddle | KVRAnimationOptionRight, position(550, 350), rect(500, 350, 0, 0)},
        {KVRAnimationOptionTop | KVRAnimationOptionCenter, position(450, 450), rect(450, 400, 0, 0)},
        {KVRAnimationOptionBottom | KVRAnimationOptionLeft, position(350, 250), rect(400, 300, 0, 0)},
    };
    const auto project = project1280x720();
    for (const auto &each : cases) {
        const auto item = KVRCGItem::createWithFrame(QRectF(400, 300, 100, 100));
        item->setCGProject(project);
        item->setStayForever(false);
        item->setHoldDuration(2);
        setTransition(item->inAnimation(), KVRAnimationTypePushAndCrop, each.option, 1);
        setTransition(item->outAnimation(), KVRAnimationTypePushAndCrop, each.option, 1);
        // Checks that the setter kept a combined option whole, so that a wrong key frame below
        // points to the geometry and not to a lost bit.
        ASSERT_EQ(item->inAnimation()->option(), each.option);
        item->updateKeyFrameAnimations();

        EXPECT_EQ(item->animations().keys(), (QStringList{QStringLiteral("position"), QStringLiteral("scissorBox")}));
        const auto moves = animation(*item, QStringLiteral("position"));
        const auto clip = animation(*item, QStringLiteral("scissorBox"));
        ASSERT_TRUE(moves && clip);
        // In 1, hold 2, out 1: the hold runs from 1 to 3 and the out transition ends at 4.
        EXPECT_EQ(moves->keyTimes(), (QList<double>{0, 1, 3, 4}));
        // Both transitions use the same option, so the item leaves to the side it came from and
        // the last key equals the first.
        EXPECT_EQ(moves->keyValues(),
                  (QList<KVRAnimationValue>{each.position, position(450, 350), position(450, 350), each.position}))
            << "option " << each.option << ": " << text(moves->keyValues());
        // During the hold the box equals the item's frame, so nothing of the resting item is cut
        // off.
        EXPECT_EQ(clip->keyValues(), (QList<KVRAnimationValue>{each.scissorBox, rect(400, 300, 100, 100),
                                                               rect(400, 300, 100, 100), each.scissorBox}))
            << "option " << each.option << ": " << text(clip->keyValues());
    }
}

TEST(ItemTiming, ExpandAndPushClipOnlyForItemsThatClipTheirTransitions)
{
    // Push in from the left of a 1280 x 720 project over 1 s, expand out to
    // the bottom over 1 s, hold 2.
    const auto project = project1280x720();
    // Takes the base class pointer, so both items go through the same calls and the clipping
    // override is reached by virtual dispatch.
    const auto build = [&](std::shared_ptr<KVRCGItem> item) {
        item->setCGProject(project);
        item->setStayForever(false);
        item->setHoldDuration(2);
        setTransition(item->inAnimation(), KVRAnimationTypePush, KVRAnimationOptionLeft, 1);
        setTransition(item->outAnimation(), KVRAnimationTypeExpand, KVRAnimationOptionBottom, 1);
        item->updateKeyFrameAnimations();
        return item;
    };
    const auto plain = build(KVRCGItem::createWithFrame(QRectF(400, 300, 100, 100)));
    const auto clipping = build(KVRCGItem::createWithFrame<ClippingItem>(QRectF(400, 300, 100, 100)));

    // Going out to the left, the frame's right edge moves from 500 to 0, so x is 450 - 500 = -50.
    // At the bottom, its top edge moves from 400 to 0, so y is 350 - 400 = -50.
    const QList<KVRAnimationValue> moves = {position(-50, 350), position(450, 350), position(450, 350),
                                            position(450, -50)};
    EXPECT_EQ(plain->animations().keys(), QStringList{QStringLiteral("position")});
    EXPECT_EQ(animation(*plain, QStringLiteral("position"))->keyValues(), moves);

    EXPECT_EQ(clipping->animations().keys(),
              (QStringList{QStringLiteral("position"), QStringLiteral("scissorBox")}));
    // Clipping adds an animation and leaves the movement as it is for the plain item.
    EXPECT_EQ(animation(*clipping, QStringLiteral("position"))->keyValues(), moves);
    const auto clip = animation(*clipping, QStringLiteral("scissorBox"));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->keyTimes(), (QList<double>{0, 1, 3, 4}));
    // Unlike push and crop, the box keeps its full 100 x 100 size and travels with the frame: its
    // origin goes from 400 - 500 = -100 in x to 400, and at the end from 300 down to 300 - 400 =
    // -100 in y.
    EXPECT_EQ(clip->keyValues(), (QList<KVRAnimationValue>{rect(-100, 300, 100, 100), rect(400, 300, 100, 100),
                                                           rect(400, 300, 100, 100), rect(400, -100, 100, 100)}))
        << text(clip->keyValues());
}

TEST(ItemTiming, TheProjectSizeIsFullHDWithoutAProjectOrADisplayMode)
{
    // Push in from the right: the start lies at the project's right edge.
    const auto withoutMode = std::make_shared<RecordingCGProjectDocument>();
    const auto with1280 = project1280x720();
    const struct
    {
        const char *name;
        std::shared_ptr<KVRCGProjectInterface> project;
        // The project's width plus the anchor's distance from the frame's left edge, 450 - 400 =
        // 50. That makes 1970 for a width of 1920 and 1330 for 1280.
        double startX;
    } cases[] = {
        {"no project", nullptr, 1920 + 450 - 400},
        {"no display mode", withoutMode, 1920 + 450 - 400},
        {"1280 x 720", with1280, 1280 + 450 - 400},
    };
    for (const auto &each : cases) {
        const auto item = KVRCGItem::createWithFrame(QRectF(400, 300, 100, 100));
        // The first row passes a null project on purpose; the size then falls back to 1920 wide,
        // as it does for a project that has no display mode.
        item->setCGProject(each.project);
        setTransition(item->inAnimation(), KVRAnimationTypePush, KVRAnimationOptionRight, 1);
        item->updateKeyFrameAnimations();
        const auto moves = animation(*item, QStringLiteral("position"));
        ASSERT_TRUE(moves) << each.name;
        EXPECT_EQ(moves->keyValues().first(), position(each.startX, 350)) << each.name;
    }
}

TEST(ItemTiming, MovingAUserItemRebuildsItsKeyFramesFromTheNewFrame)
{
    const auto project = project1280x720();
    const auto item = pushExpandItem(project, false);
    // There is no call to updateKeyFrameAnimations after this one: setting the frame has to
    // rebuild the key frames by itself.
    item->setFrame(QRectF(100, 300, 100, 100)); // the anchor moves with the origin, to (150, 350)
    const auto moves = animation(*item, QStringLiteral("position"));
    ASSERT_TRUE(moves);
    // The last x stays at 1330 although the item moved 300 to the left, because the way to the
    // right edge grew by the same amount: 150 + (1280 - 100) = 1330.
    EXPECT_EQ(moves->keyValues(), (QList<KVRAnimationValue>{position(150, 770), position(150, 350),
                                                            position(150, 350), position(1330, 350)}))
        << text(moves->keyValues());

    // A natural scissor box takes the frame's place in the geometry.
    item->setNaturalScissorBox(QRectF(100, 320, 100, 60));
    item->updateKeyFrameAnimations();
    // The distance to the project's top edge is now measured from the box's lower edge at 320, not
    // the frame's at 300, so y is 350 + 400 = 750 where it was 770.
    EXPECT_EQ(animation(*item, QStringLiteral("position"))->keyValues().first(), position(150, 720 + 350 - 320));
}

TEST(ItemTiming, MarkAndMoveOperations)
{
    // Each from begin 1, in 2, hold 4, out 1 (edges 1, 3, 7, 8), not staying
    // forever unless the row says so.
    enum Operation {
        MarkEndOfIn,
        MarkStartOfIn,
        MarkStartOfOut,
        MarkEndOfOut,
        MoveStartOfIn,
        MoveIn,
        MoveEndOfIn,
        MoveStartOfOut,
        MoveOut,
        MoveEndOfOut,
    };
    // Marking sets one edge and lets later ones shift: markEndOfIn 4 gives in = 4 - 1 = 3 with
    // hold still 4. A time before the preceding edge drops what lies between to 0, so
    // markStartOfOut 2, before the in transition's end at 3, leaves hold 0 and out 0.
    const struct
    {
        const char *name;
        Operation operation;
        // Moving keeps the neighbouring edges in place and stops at them. moveStartOfIn 5 is held
        // at 3, where the in transition ends, leaving in 0. moveIn 9 is held at 7 - 2 = 5, so that
        // the whole transition still ends by the start of the out transition, leaving hold 0.
        double t;
        bool stayForever;
        // The expected timing after the operation. For the moves of the out transition,
        // moveStartOfOut 6 gives hold 3 and out 2 so that the end stays at 8, while moveOut 5
        // keeps out at 1 and shortens the hold to 2.
        double begin, in, hold, out;
        // Marking rebuilds the key frames at once. Moving leaves them as they were, so a caller
        // that moves edges has to run updateKeyFrameAnimations itself when it wants them to
        // follow.
        bool rebuilds;
    } cases[] = {
        {"markStartOfInTransition 2.5", MarkStartOfIn, 2.5, false, 2.5, 2, 4, 1, true},
        {"markEndOfInTransition 0.5", MarkEndOfIn, 0.5, false, 0.5, 0, 4, 1, true},
        {"markEndOfInTransition 0.125 (unrounded)", MarkEndOfIn, 0.125, false, 0.125, 0, 4, 1, true},
        {"markEndOfInTransition 4", MarkEndOfIn, 4, false, 1, 3, 4, 1, true},
        {"markStartOfOutTransition 5", MarkStartOfOut, 5, false, 1, 2, 2, 1, true},
        {"markStartOfOutTransition 2", MarkStartOfOut, 2, false, 1, 2, 0, 0, true},
        {"markStartOfOutTransition 5, staying forever", MarkStartOfOut, 5, true, 1, 2, 2, 1, true},
        {"markEndOfOutTransition 10", MarkEndOfOut, 10, false, 1, 2, 4, 3, true},
        {"markEndOfOutTransition 2", MarkEndOfOut, 2, false, 1, 2, 4, 0, true},
        {"moveStartOfInTransition 2", MoveStartOfIn, 2, false, 2, 1, 4, 1, false},
        {"moveStartOfInTransition 5", MoveStartOfIn, 5, false, 3, 0, 4, 1, false},
        {"moveStartOfInTransition -1", MoveStartOfIn, -1, false, 0, 3, 4, 1, false},
        {"moveInTransitionTo 3", MoveIn, 3, false, 3, 2, 2, 1, false},
        {"moveInTransitionTo 9", MoveIn, 9, false, 5, 2, 0, 1, false},
        {"moveEndOfInTransitionTo 4", MoveEndOfIn, 4, false, 1, 3, 3, 1, false},
        {"moveEndOfInTransitionTo 10", MoveEndOfIn, 10, false, 1, 6, 0, 1, false},
        {"moveStartOfOutTransition 6", MoveStartOfOut, 6, false, 1, 2, 3, 2, false},
        {"moveStartOfOutTransition 1", MoveStartOfOut, 1, false, 1, 2, 0, 5, false},
        {"moveOutTransitionTo 5", MoveOut, 5, false, 1, 2, 2, 1, false},
        {"moveOutTransitionTo 5, staying forever", MoveOut, 5, true, 1, 2, 4, 1, false},
        {"moveEndOfOutTransitionTo 9", MoveEndOfOut, 9, false, 1, 2, 4, 2, false},
        {"moveEndOfOutTransitionTo 6", MoveEndOfOut, 6, false, 1, 2, 4, 0, false},
    };
    for (const auto &each : cases) {
        const auto item = KVRCGItem::createWithFrame<CountingItem>(QRectF(400, 300, 100, 100));
        item->setBeginTime(1);
        setTransition(item->inAnimation(), KVRAnimationTypeFade, KVRAnimationOptionNone, 2);
        item->setHoldDuration(4);
        setTransition(item->outAnimation(), KVRAnimationTypeFade, KVRAnimationOptionNone, 1);
        item->setStayForever(each.stayForever);
        // Drops the rebuilds of the setup, so that the count below belongs to the operation alone.
        item->rebuilds = 0;

        switch (each.operation) {
        case MarkStartOfIn: item->markStartOfInTransition(each.t); break;
        case MarkEndOfIn: item->markEndOfInTransition(each.t); break;
        case MarkStartOfOut: item->markStartOfOutTransition(each.t); break;
        case MarkEndOfOut: item->markEndOfOutTransition(each.t); break;
        case MoveStartOfIn: item->moveStartOfInTransition(each.t); break;
        case MoveIn: item->moveInTransitionTo(each.t); break;
        case MoveEndOfIn: item->moveEndOfInTransitionTo(each.t); break;
        case MoveStartOfOut: item->moveStartOfOutTransition(each.t); break;
        case MoveOut: item->moveOutTransitionTo(each.t); break;
        case MoveEndOfOut: item->moveEndOfOutTransitionTo(each.t); break;
        }

        EXPECT_EQ(item->beginTime(), each.begin) << each.name;
        EXPECT_EQ(item->inAnimation()->duration(), each.in) << each.name;
        EXPECT_EQ(item->holdDuration(), each.hold) << each.name;
        EXPECT_EQ(item->outAnimation()->duration(), each.out) << each.name;
        // Exactly one rebuild for a mark, even when it changes several values, as markStartOfOut 2
        // does with the hold and the out duration.
        EXPECT_EQ(item->rebuilds, each.rebuilds ? 1 : 0) << each.name;
        // Marking the out transition ends staying forever; nothing else does.
        const bool marksOut = each.operation == MarkStartOfOut || each.operation == MarkEndOfOut;
        EXPECT_EQ(item->stayForever(), each.stayForever && !marksOut) << each.name;
        if (each.rebuilds) {
            // The rebuilt fade matches the new timing.
            const auto opacity = animation(*item, QStringLiteral("opacity"));
            if (each.in > 0 || each.out > 0) {
                ASSERT_TRUE(opacity) << each.name;
                // Without an out transition the last key is the end of the fade in, which comes
                // before the item's duration when there is a hold, so the two are compared only
                // when out is above 0.
                if (each.out > 0) {
                    EXPECT_EQ(opacity->keyTimes().last(), item->duration()) << each.name;
                }
            }
        }
    }
}

TEST(ItemTiming, TimingSettersRound)
{
    const auto item = KVRCGItem::create();
    // Begin time and hold round to two decimals, transition durations to three, with halves going
    // away from zero: 0.375 gives 0.38 and -0.375 gives -0.38. Inputs such as 0.375 and 0.0625 are
    // exact in binary, so the ties are real ones. The last two setters keep their decimals, but a
    // negative delay becomes 0.
    const struct
    {
        const char *name;
        std::function<void()> set;
        std::function<double()> get;
        // Compared exactly, so a setter has to produce the very double that the decimal literal
        // stands for.
        double expected;
    } cases[] = {
        {"setHoldDuration 0.375", [&] { item->setHoldDuration(0.375); }, [&] { return item->holdDuration(); }, 0.38},
        {"setHoldDuration 2.125", [&] { item->setHoldDuration(2.125); }, [&] { return item->holdDuration(); }, 2.13},
        {"setBeginTime -0.375", [&] { item->setBeginTime(-0.375); }, [&] { return item->beginTime(); }, -0.38},
        {"setBeginTime 0.0625", [&] { item->setBeginTime(0.0625); }, [&] { return item->beginTime(); }, 0.06},
        {"setDuration 0.0625", [&] { item->inAnimation()->setDuration(0.0625); },
         [&] { return item->inAnimation()->duration(); }, 0.063},
        {"setDuration 0.12345", [&] { item->outAnimation()->setDuration(0.12345); },
         [&] { return item->outAnimation()->duration(); }, 0.123},
        {"setStayForeverDelay -0.5", [&] { item->setStayForeverDelay(-0.5); },
         [&] { return item->stayForeverDelay(); }, 0},
        {"setStayForeverDelay 1.2345", [&] { item->setStayForeverDelay(1.2345); },
         [&] { return item->stayForeverDelay(); }, 1.2345},
        {"setProjectStoppingHoldDuration 8.125", [&] { item->setProjectStoppingHoldDuration(8.125); },
         [&] { return item->projectStoppingHoldDuration(); }, 8.125},
    };
    for (const auto &each : cases) {
        each.set();
        EXPECT_EQ(each.get(), each.expected) << each.name;
    }
}

TEST(ItemTiming, KeyFramesRebuiltWhileTheRenderingThreadReadsThem)
{
    // The rendering thread evaluates the animations while the main thread
    // rebuilds them: every animation it gets is whole (four keys, four
    // values) and answers a value of the layout it was built for.
    const auto project = project1280x720();
    const auto item = pushExpandItem(project, true);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            // The shared pointer keeps this animation alive while it is examined, even if the main
            // thread swaps in another one meanwhile.
            const auto moves = item->animations().value(QStringLiteral("position"));
            if (!moves || moves->keyTimes().size() != 4 || moves->keyValues().size() != 4) {
                ++torn;
                continue;
            }
            // Two layouts are possible: in 2 + stopping hold 9 + out 1 = 12 while stopping, and
            // the endless duration otherwise. Another end would mean key times from a
            // half-finished rebuild.
            const double end = moves->keyTimes().last();
            if (end != 12.0 && end != 9999999999.0)
                ++torn;
            // One second into the two-second push, y is (770 + 350) / 2 = 560 in both layouts, so
            // the check holds whichever animation the reader got.
            if (moves->valueAtTime(1.0) != position(450, 560))
                ++torn;
            ++reads;
        }
    });
    // Besides the 2000 rounds, the loop goes on until the reader has finished 100 passes, so that
    // a reader thread that starts late still overlaps with rebuilds.
    for (int round = 0; round < 2000 || reads.load() < 100; ++round) {
        const bool stopping = round % 2 == 0;
        item->setProjectStoppingHoldDuration(9);
        // The status is changed before the item is told, so the rebuild finds the new one. The
        // load below shows that the double holds it as an atomic.
        project->playbackStatusAnswer = stopping ? KVRPlaybackStatusStopping : KVRPlaybackStatusPlaying;
        // Each round either enters or leaves Stopping, which are the changes that rebuild an item
        // that stays forever, so the layout switches every time.
        item->projectChangedFromStatus(stopping ? KVRPlaybackStatusPlaying : KVRPlaybackStatusStopping,
                                       project->playbackStatusAnswer.load());
    }
    done = true;
    // The counters are checked after the join, when the reader can no longer add to them.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}
