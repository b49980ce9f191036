// A short long-GOP item looping on air: H.264 with B-frames, in at frame 107
// (mid-GOP) and out at 117, alone in a looping playlist, played by an output
// player on "Virtual Output 1" in step mode. Every pass starts a new item at
// the in point, so the reader seeks back to the GOP's key frame each time
// while the pass before is still on air. Every output frame must be the next
// frame of the loop, with its own sound, or the frame before held silent
// while the next pass is not ready yet (the rule when a clip is late: the
// loop then goes on from the frame that was due, none lost): never black,
// another picture or a frame without its picture. The holds are counted and
// printed. The passes can be raised with VANTELO_SHORTLOOP_PASSES to run it
// long under load.

#include "OnAirOutput.h"
#include "OnAirPlayerSurroundings.h"
#include "TestSupport.h"

#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingPlayerWindowController.h"
#include "tests/onairwindow/OnAirWindowSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <sstream>

namespace {

constexpr int kClip = 2;          // the number onair_b_h264.mov carries
constexpr int kClipFrames = 150;
constexpr int kIn = 107;
constexpr int kOut = 117;         // one past the last frame played
constexpr int kPasses = 40;

// The level the clip's sound has in its frame n (24-bit samples).
int32_t levelOfFrame(int frame)
{
    return 64 * (frame + 1) * 256;
}

int environmentNumber(const char *name, int fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

std::string describe(const vantelo::test::onairwindow::SteppedFrame &frame)
{
    const onair::PictureCodes &codes = frame.codes;
    std::ostringstream text;
    if (codes.clip == onair::PictureCodes::kBlack)
        text << "black";
    else if (codes.clip == onair::PictureCodes::kOther)
        text << "no clip's picture";
    else
        text << "clip " << codes.clip << " frame " << codes.topFrame << "/" << codes.bottomFrame;
    text << ", level " << (frame.left.empty() ? 0 : frame.left.at(frame.left.size() / 2));
    return text.str();
}

struct EngineRow
{
    const char *name;
    bool gpuEngine;
};
const EngineRow kEngines[] = {{"DirectEngine", false}, {"GPUEngine", true}};

class OnAirShortLoop : public ::testing::TestWithParam<EngineRow>
{
protected:
    void SetUp() override
    {
        onair::usePlayerSurroundings();
    }
    void TearDown() override
    {
        PlaylistDocument::setWindowControllerFactory({});
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_P(OnAirShortLoop, EveryPassOfAShortLongGOPItemShowsItsFramesInOrderWithTheirSound)
{
    using vantelo::test::onairwindow::SteppedFrame;
    const EngineRow &row = GetParam();
    const int passes = environmentNumber("VANTELO_SHORTLOOP_PASSES", kPasses);

    auto document = std::make_shared<PlaylistDocument>();
    document->setChain(true);
    document->setLoop(true);
    const auto item = vantelo::test::onairwindow::indexClip("onair_b_h264.mov", kClipFrames);
    item->setHasInPoint(true);
    item->setInPointInSeconds(kIn * 1001.0 / 30000.0);
    item->setHasOutPoint(true);
    item->setOutPointInSeconds(kOut * 1001.0 / 30000.0);
    document->addClips({item});
    document->makeWindowControllers();

    const auto output = onair::virtualOutput1080i(QStringLiteral("step"));
    ASSERT_NE(output, nullptr);
    DevicePlaybackController player({}, row.gpuEngine);
    ASSERT_EQ(player.usesTORVEXAEngine(), row.gpuEngine);
    ASSERT_TRUE(player.selectOutputDevice(output));
    ASSERT_TRUE(player.playItem(document->playlistItemAtIndex(0), 0, false, false));
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return player.isOutputting(); }));

    // Stepped at no more than half real time with the event loop running
    // between the frames: a loaded machine then decodes ahead as an idle one
    // does on air (each pass decodes from the GOP's key frame, 17 frames
    // before the in frame).
    const auto period = std::chrono::microseconds(2 * 1001000 / 30);
    auto lastStep = std::chrono::steady_clock::now();
    const auto step = [&](SteppedFrame *frame, QString *error) {
        vantelo::test::spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(std::chrono::steady_clock::duration::zero(), lastStep + period - std::chrono::steady_clock::now())));
        lastStep = std::chrono::steady_clock::now();
        const bool stepped = vantelo::test::onairwindow::stepFrame(output, frame, error);
        QCoreApplication::processEvents();
        return stepped;
    };

    // Black until the first frame of the first pass.
    SteppedFrame frame;
    QString error;
    int outputFrame = 0;
    for (; outputFrame < 300; ++outputFrame) {
        ASSERT_TRUE(step(&frame, &error)) << error.toStdString();
        if (frame.codes.clip != onair::PictureCodes::kBlack)
            break;
    }
    ASSERT_LT(outputFrame, 300) << "nothing but black went out";

    const int loopFrames = kOut - kIn;
    const auto shows = [&](int clipFrame) {
        return frame.codes.clip == kClip && frame.codes.bottomClip == kClip && frame.codes.topFrame == clipFrame
            && frame.codes.bottomFrame == clipFrame;
    };
    std::deque<std::string> recent;
    int held = 0;
    int heldInARow = 0;
    int longestHold = 0;
    for (int n = 0; n < passes * loopFrames; ++n, ++outputFrame) {
        if (n > 0) {
            ASSERT_TRUE(step(&frame, &error)) << "output frame " << outputFrame << ": " << error.toStdString();
        }
        const int expected = kIn + n % loopFrames;
        const int32_t level = frame.left.empty() ? 0 : frame.left.at(frame.left.size() / 2);
        recent.push_back(std::to_string(outputFrame) + ": " + describe(frame));
        if (recent.size() > 12)
            recent.pop_front();
        // The frame before held, silent, for at most two seconds.
        const int before = n > 0 ? kIn + (n - 1) % loopFrames : -1;
        if (n > 0 && shows(before) && level == 0 && heldInARow < 60) {
            ++held;
            longestHold = std::max(longestHold, ++heldInARow);
            --n;
            continue;
        }
        heldInARow = 0;
        if (!shows(expected) || level != levelOfFrame(expected)) {
            std::ostringstream text;
            text << "pass " << n / loopFrames + 1 << ", output frame " << outputFrame << ": expected clip " << kClip
                 << " frame " << expected << " with level " << levelOfFrame(expected) << "; the last frames:\n";
            for (const std::string &line : recent)
                text << "  " << line << "\n";
            for (int more = 1; more <= 3 && step(&frame, &error); ++more)
                text << "  then " << describe(frame) << "\n";
            FAIL() << text.str();
        }
    }
    std::cout << "[ holds    ] " << held << " frames held while a pass was late, at most " << longestHold
              << " in a row, over " << passes << " passes" << std::endl;
    player.stop();
    player.endOutput();
}

INSTANTIATE_TEST_SUITE_P(Engines, OnAirShortLoop, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); });
