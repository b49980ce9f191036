// The soak's model fed by hand: a second playlist that the scheduler cuts
// to, and what follows its items while the scheduler drives it.

#include "SoakModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const soak::Clip kClip{"clip.mov", 1, 90, false};
const soak::Clip kOtherClip{"other.mov", 2, 90, false};

// Feeds frames `from` to `to` - 1 of the item's clip, each with its sound
// (or black and silence for `to` < 0); answers the first complaint.
std::string show(soak::Model &model, int &at, const soak::Clip &clip, int from, int to)
{
    if (to < 0) {
        for (int i = 0; i < -to; ++i, ++at) {
            const std::string why = model.take(at, soak::Picture{}, 0);
            if (!why.empty())
                return "at frame " + std::to_string(at) + ": " + why;
        }
        return {};
    }
    for (int f = from; f < to; ++f, ++at) {
        const std::string why = model.take(at, soak::Item{&clip}.pictureOf(f), soak::levelOfFrame(f));
        if (!why.empty())
            return "at frame " + std::to_string(at) + ": " + why;
    }
    return {};
}

TEST(SoakModel, TheScheduledPlaylistCutsInAndItsItemsGoOnWhileTheSchedulerDrivesIt)
{
    // What follows the end of the scheduled playlist's first item.
    enum class After { NextItem, Black };
    struct Case
    {
        const char *name;
        bool chainOff;    // the operator switches chaining off
        bool stopAndPlay; // the operator stops it (the scheduler lets go) and plays its first row again
        After after;
        bool accepted;
    };
    const Case cases[] = {
        {"chained, the next item", false, false, After::NextItem, true},
        {"chained, not black", false, false, After::Black, false},
        {"chaining off, the scheduler's playlist still goes on", true, false, After::NextItem, true},
        {"chaining off, not black", true, false, After::Black, false},
        {"let go by a stop, chaining off: black", true, true, After::Black, true},
        {"let go by a stop, chaining off: not the next item", true, true, After::NextItem, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        soak::Model model({soak::Item{&kClip, 0, 90}}, false, false);
        int at = 0;
        model.play(0, at);
        ASSERT_EQ(show(model, at, kClip, 0, 20), "");
        // The cut comes a few frames after its time, the first playlist
        // going on until it.
        model.startScheduledPlaylist({soak::Item{&kOtherClip, 30, 40}, soak::Item{&kOtherClip, 50, 60}}, false, false, at);
        ASSERT_EQ(show(model, at, kClip, 20, 23), "");
        EXPECT_FALSE(model.switched());
        ASSERT_EQ(show(model, at, kOtherClip, 30, 35), "");
        ASSERT_TRUE(model.switched());
        EXPECT_TRUE(model.scheduled());
        EXPECT_EQ(model.rowCount(), 2);
        EXPECT_EQ(model.item(), 0);
        EXPECT_TRUE(model.chain());
        if (c.chainOff)
            model.setChain(false, at);
        int from = 35;
        if (c.stopAndPlay) {
            model.stop(at);
            model.setScheduled(false, at);
            ASSERT_EQ(show(model, at, kOtherClip, 0, -3), "");
            model.play(0, at);
            from = 30;
        }
        ASSERT_EQ(show(model, at, kOtherClip, from, 40), "");
        const std::string why = c.after == After::NextItem ? show(model, at, kOtherClip, 50, 53) : show(model, at, kOtherClip, 0, -3);
        EXPECT_EQ(why.empty(), c.accepted) << why;
    }
}

} // namespace
