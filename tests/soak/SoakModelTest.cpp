// The soak's model of what an operator's playlist puts on air, fed by hand:
// a pause that meets a frame late from its reader, cue mode switched on in
// a chained, looping list (which switches loop and chain off), a still
// whose end may be followed by itself or by the next item, and a play near
// an item's end.

#include "SoakModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const soak::Clip kClip{"clip.mov", 1, 90, false};

struct Shown
{
    int frame;
    bool sound; // the frame's own sound, else silence (a held frame)
};

// Plays frames 0 to 50 of a 90-frame item, presses pause, then shows the
// frames given; answers the model's first complaint ("" for none) and where.
std::string afterAPause(const std::vector<Shown> &shown, soak::Model::Kind *kind, int *frame)
{
    soak::Model model({soak::Item{&kClip, 0, 90}}, false, false);
    int at = 0;
    model.play(0, at);
    for (int f = 0; f <= 50; ++f, ++at) {
        const std::string why = model.take(at, soak::Item{&kClip}.pictureOf(f), soak::levelOfFrame(f));
        if (!why.empty())
            return "while playing: " + why;
    }
    model.pause(at);
    for (const Shown &s : shown) {
        const std::string why = model.take(at, soak::Item{&kClip}.pictureOf(s.frame), s.sound ? soak::levelOfFrame(s.frame) : 0);
        if (!why.empty())
            return "at frame " + std::to_string(at) + ": " + why;
        ++at;
    }
    *kind = model.kind();
    *frame = model.frame();
    return {};
}

TEST(SoakModel, APauseIsTheRepeatThatLastsAndAFrameLateBeforeItIsNotTakenForIt)
{
    struct Case
    {
        const char *name;
        std::vector<Shown> shown;
        bool accepted;
        int heldFrame;
    };
    std::vector<Case> cases = {
        {"the pause at once", {{51, true}, {51, false}, {51, false}, {51, false}}, true, 51},
        {"a frame late just before the pause", {{51, true}, {51, false}, {52, true}, {52, false}}, true, 52},
        {"a frame late twice over", {{51, true}, {51, false}, {51, false}, {52, true}, {52, false}}, true, 52},
        {"a frame lost after the repeat", {{51, true}, {51, false}, {53, true}, {53, false}}, false, -1},
        {"the late frame's repeat with sound", {{51, true}, {51, false}, {52, true}, {52, true}}, false, -1},
    };
    // Held long past the pause's allowance, the picture may not move on.
    std::vector<Shown> late = {{51, true}, {51, false}};
    for (int i = 0; i < soak::Model::kLatency; ++i)
        late.push_back({51, false});
    late.push_back({52, true});
    cases.push_back({"moving on long after the pause", late, false, -1});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        soak::Model::Kind kind = soak::Model::Kind::Stopped;
        int frame = -1;
        const std::string why = afterAPause(c.shown, &kind, &frame);
        EXPECT_EQ(why.empty(), c.accepted) << why;
        if (c.accepted) {
            EXPECT_EQ(kind, soak::Model::Kind::Paused);
            EXPECT_EQ(frame, c.heldFrame);
        }
    }
}

// Two items of 30 frames (the second another clip) in a chained, looping
// list; cue mode is switched on, which switches loop and chain off, and the
// first item is played (cued). After `shown` frames of the cued first frame
// the operator resumes or stops; then the frames given follow (-1 black).
const soak::Clip kOtherClip{"other.mov", 2, 30, false};

std::string afterACue(bool resume, const std::vector<Shown> &shown, soak::Model::Kind *kind)
{
    soak::Model model({soak::Item{&kClip, 0, 30}, soak::Item{&kOtherClip, 0, 30}}, true, true);
    int at = 0;
    model.setCue(true, at);
    model.play(0, at, true);
    for (; at < 5; ++at) {
        const std::string why = model.take(at, soak::Item{&kClip}.pictureOf(0), 0);
        if (!why.empty())
            return "while cued: " + why;
    }
    if (model.kind() != soak::Model::Kind::Cued)
        return "not cued";
    if (resume)
        model.resume(at);
    else
        model.stop(at);
    for (const Shown &s : shown) {
        const soak::Picture picture = s.frame < 0 ? soak::Picture{} : soak::Item{&kClip}.pictureOf(s.frame);
        const int32_t level = s.sound ? soak::levelOfFrame(s.frame) : 0;
        const std::string why = model.take(at, picture, level);
        if (!why.empty())
            return "at frame " + std::to_string(at) + ": " + why;
        ++at;
    }
    *kind = model.kind();
    return {};
}

TEST(SoakModel, CueModeSwitchedOnEndsAndStopsTheCuedItemOnItsLastPictureHeld)
{
    std::vector<Shown> toTheEnd;
    for (int f = 1; f < 30; ++f)
        toTheEnd.push_back({f, true});
    const auto then = [&](std::vector<Shown> more) {
        std::vector<Shown> all = toTheEnd;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // Held longer than an action's allowance: not a frame late, nor a stop
    // still to come.
    const std::size_t held = soak::Model::kLatency + 5;
    std::vector<Shown> heldAtStop(held, Shown{0, false});
    std::vector<Shown> blackAtStop(held, Shown{-1, false});
    struct Case
    {
        const char *name;
        bool resume;
        std::vector<Shown> shown;
        bool accepted;
        soak::Model::Kind kind;
    };
    const Case cases[] = {
        // Loop and chain went off with cue mode on: the item holds its end.
        {"played, its last frame held", true, then(std::vector<Shown>(held, Shown{29, false})), true,
         soak::Model::Kind::Holding},
        {"played, then looping", true, then({{0, true}, {1, true}}), false, soak::Model::Kind::Stopped},
        {"played, then black", true, then({{-1, false}, {-1, false}}), false, soak::Model::Kind::Stopped},
        // A stop of an item that holds its last frame keeps its picture.
        {"stopped while cued, its picture held", false, heldAtStop, true, soak::Model::Kind::Holding},
        {"stopped while cued, black", false, blackAtStop, false, soak::Model::Kind::Stopped},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        soak::Model::Kind kind = soak::Model::Kind::Stopped;
        const std::string why = afterACue(c.resume, c.shown, &kind);
        EXPECT_EQ(why.empty(), c.accepted) << why;
        if (c.accepted) {
            EXPECT_EQ(kind, c.kind);
        }
    }
}

// The same list; cue mode on (loop and chain go off), then loop toggled
// (on again) and cue mode off; the first item played to its end. Answers
// the model's first complaint over the frames after its 30 (-1 black, a
// frame number of the first clip, or 100 + a frame number of the second).
std::string afterLoopToggledInCueMode(const std::vector<int> &shown)
{
    soak::Model model({soak::Item{&kClip, 0, 30}, soak::Item{&kOtherClip, 0, 30}}, true, true);
    int at = 0;
    model.setCue(true, at);
    model.setLoop(!model.loop(), at);
    model.setCue(false, at);
    model.play(0, at);
    std::vector<int> frames;
    for (int f = 0; f < 30; ++f)
        frames.push_back(f);
    frames.insert(frames.end(), shown.begin(), shown.end());
    for (int frame : frames) {
        const soak::Clip &clip = frame >= 100 ? kOtherClip : kClip;
        const int number = frame >= 100 ? frame - 100 : frame;
        const std::string why = frame < 0 ? model.take(at, soak::Picture{}, 0)
                                          : model.take(at, soak::Item{&clip}.pictureOf(number), soak::levelOfFrame(number));
        if (!why.empty())
            return "at frame " + std::to_string(at) + ": " + why;
        ++at;
    }
    return {};
}

TEST(SoakModel, LoopToggledAfterCueModeWentOnLoopsTheItemAndDoesNotChain)
{
    struct Case
    {
        const char *name;
        std::vector<int> shown;
        bool accepted;
    };
    const Case cases[] = {
        {"the item again", {0, 1, 2}, true},
        {"the next item", {100, 101, 102}, false},
        {"black", {-1, -1, -1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = afterLoopToggledInCueMode(c.shown);
        EXPECT_EQ(why.empty(), c.accepted) << why;
    }
}

// Three movies of 30 frames in a chained list that does not loop; chain
// goes off while the first plays, and near its end the operator plays the
// third. The second may have been queued behind the first while it chained.
// Answers the model's first complaint over the frames after the first's 26
// (a frame number n of the first clip, 100 + n of the second, 200 + n of
// the third).
const soak::Clip kThirdClip{"third.mov", 3, 30, false};

std::string aPlayNearAnEnd(const std::vector<int> &shown)
{
    soak::Model model({soak::Item{&kClip, 0, 30}, soak::Item{&kOtherClip, 0, 30}, soak::Item{&kThirdClip, 0, 30}},
                      true, false);
    int at = 0;
    model.play(0, at);
    std::vector<int> frames;
    for (int f = 0; f < 26; ++f)
        frames.push_back(f);
    frames.insert(frames.end(), shown.begin(), shown.end());
    for (int frame : frames) {
        if (at == 10)
            model.setChain(false, at);
        if (at == 26)
            model.play(2, at);
        const soak::Clip &clip = frame >= 200 ? kThirdClip : frame >= 100 ? kOtherClip : kClip;
        const int number = frame % 100;
        const std::string why = model.take(at, soak::Item{&clip}.pictureOf(number), soak::levelOfFrame(number));
        if (!why.empty())
            return "at frame " + std::to_string(at) + ": " + why;
        ++at;
    }
    return {};
}

TEST(SoakModel, APlayNearAnItemsEndMayFollowTheFollowerQueuedBeforeIt)
{
    struct Case
    {
        const char *name;
        std::vector<int> shown;
        bool accepted;
    };
    const Case cases[] = {
        {"the item played at once", {200, 201, 202}, true},
        {"the end of the item on air, then the item played", {26, 27, 28, 29, 200, 201}, true},
        {"its queued follower's first frames, then the item played", {26, 27, 28, 29, 100, 101, 200, 201}, true},
        {"its follower before its end", {26, 27, 100, 101, 200}, false},
        {"the item played from its second frame", {26, 201, 202}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = aPlayNearAnEnd(c.shown);
        EXPECT_EQ(why.empty(), c.accepted) << why;
    }
}

// A still of 10 frames and a movie in a chained, looping list; while the
// still plays, chain goes off (the still may loop) or cue mode goes on (it
// may hold its picture), so the player may have queued the movie (chained)
// behind it or not. A still that stops at its end may go black, or hold its
// picture once cue mode is on. Answers the model's first complaint over the
// frames given after the still's own 10 (-1: the still's picture, -2 black,
// else the movie's frame with its sound).
const soak::Clip kStill{"still.png", 5, 40, false, soak::kOutputFrame, soak::Media::Still};

enum class Change { ChainOff, CueOn, CueOnStoppingStill };

std::string afterAStill(Change change, const std::vector<int> &shown)
{
    soak::Item first{&kStill, 0, 10};
    first.mode = change == Change::CueOnStoppingStill ? 1 : 0;
    soak::Model model({first, soak::Item{&kOtherClip, 0, 30}}, true, true);
    const soak::Picture still = soak::Item{&kStill}.pictureOf(0);
    int at = 0;
    model.play(0, at);
    for (; at < 10; ++at) {
        if (at == 3 && change == Change::ChainOff)
            model.setChain(false, at);
        else if (at == 3)
            model.setCue(true, at);
        const std::string why = model.take(at, still, 0);
        if (!why.empty())
            return "while the still plays: " + why;
    }
    for (int frame : shown) {
        const std::string why = frame == -2 ? model.take(at, soak::Picture{}, 0)
            : frame < 0                     ? model.take(at, still, 0)
                        : model.take(at, soak::Item{&kOtherClip}.pictureOf(frame), soak::levelOfFrame(frame));
        if (!why.empty())
            return "at frame " + std::to_string(at) + ": " + why;
        ++at;
    }
    return {};
}

TEST(SoakModel, AStillThatMayLoopHoldGoBlackOrChainTakesWhicheverComesAfterAFrameLate)
{
    struct Case
    {
        const char *name;
        Change change;
        std::vector<int> shown;
        bool accepted;
    };
    const std::vector<int> held(soak::Model::kLatency + 5, -1);
    const auto heldThen = [&](int frame) {
        std::vector<int> shown = held;
        shown.push_back(frame);
        return shown;
    };
    const Case cases[] = {
        {"the still again", Change::ChainOff, std::vector<int>(10, -1), true},
        {"the movie at once", Change::ChainOff, {0, 1, 2}, true},
        // The still's picture held a frame late at the join, then the movie.
        {"the movie a frame late", Change::ChainOff, {-1, 0, 1, 2}, true},
        {"the movie three frames late", Change::ChainOff, {-1, -1, -1, 0, 1, 2}, true},
        {"the movie from its second frame", Change::ChainOff, {-1, 1, 2}, false},
        {"held", Change::CueOn, held, true},
        {"the movie at once after all", Change::CueOn, {0, 1, 2}, true},
        {"the movie a frame late after all", Change::CueOn, {-1, 0, 1, 2}, true},
        {"the movie long after the hold", Change::CueOn, heldThen(0), false},
        {"held, stopping", Change::CueOnStoppingStill, held, true},
        {"black at once", Change::CueOnStoppingStill, {-2, -2, -2}, true},
        {"black a frame late", Change::CueOnStoppingStill, {-1, -2, -2}, true},
        {"black long after the hold", Change::CueOnStoppingStill, heldThen(-2), false},
        {"the movie after a stopping still", Change::CueOnStoppingStill, {0, 1, 2}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = afterAStill(c.change, c.shown);
        EXPECT_EQ(why.empty(), c.accepted) << why;
    }
}

} // namespace
