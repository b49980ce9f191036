// The soak's model of what an operator's playlist puts on air, fed by hand:
// a pause that meets a frame late from its reader.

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

} // namespace
