// A stop on air, as the soak's operator found it wanting on the GPU engine:
// the clip's frames run on until black, every one of them whole (both
// fields of the same frame) and carrying its own sound; never a frame whose
// bottom field is already black, nor a last picture without its sound.
// Stops at several points of a clip, on each engine, the output stepped by
// the test.

#include "SoakModel.h"

#include "TestSupport.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingPlayerWindowController.h"
#include "tests/onairwindow/OnAirWindowSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>

using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

struct EngineRow
{
    const char *name;
    bool gpuEngine;
};

void PrintTo(const EngineRow &row, std::ostream *stream)
{
    *stream << row.name;
}

class StopOnAir : public ::testing::TestWithParam<EngineRow>
{
};

TEST_P(StopOnAir, TheFramesUpToAStopAreWholeAndCarryTheirSound)
{
    RealPlayerSurroundings surroundings;
    PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<RecordingPlayerWindowController>(); });
    const auto output = steppedOutput();
    ASSERT_NE(output, nullptr);
    DevicePlaybackController player(QVariantMap(), GetParam().gpuEngine);
    ASSERT_TRUE(player.selectOutputDevice(output));
    auto document = std::make_shared<PlaylistDocument>();
    document->setChain(true);
    document->setLoop(true);
    const auto item = indexClip("onair_a_prores.mov", 90); // clip 1
    document->addClips({item});
    document->makeWindowControllers();
    document->updatePlaylistItemsRelativeStartTimes();

    const auto period = std::chrono::microseconds(1001000 / 30);
    auto last = std::chrono::steady_clock::now();
    const auto step = [&](SteppedFrame *frame) {
        spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(std::chrono::steady_clock::duration::zero(), last + period - std::chrono::steady_clock::now())));
        last = std::chrono::steady_clock::now();
        QString error;
        const bool stepped = stepFrame(output, frame, &error);
        QCoreApplication::processEvents();
        return stepped;
    };
    const auto level = [](const SteppedFrame &frame) { return frame.left.empty() ? 0 : frame.left.at(frame.left.size() / 2); };

    // Stopped after these many frames of the clip.
    for (int playedFrames : {3, 17, 40, 61}) {
        SCOPED_TRACE(playedFrames);
        ASSERT_TRUE(player.playItem(item, 0, false, false));
        SteppedFrame frame;
        int seen = 0;
        for (int i = 0; i < 600 && seen < playedFrames; ++i) {
            ASSERT_TRUE(step(&frame));
            if (frame.codes.clip == 1)
                ++seen;
        }
        ASSERT_EQ(seen, playedFrames) << "the clip did not play";
        player.stop();
        // Up to black: whole frames of the clip, each with its sound (a held
        // one silent).
        QStringList after;
        int previous = frame.codes.topFrame;
        bool black = false;
        for (int i = 0; i < 120 && !black; ++i) {
            ASSERT_TRUE(step(&frame));
            black = frame.codes.clip == onair::PictureCodes::kBlack && frame.codes.bottomClip == onair::PictureCodes::kBlack;
            const bool whole = frame.codes.clip == 1 && frame.codes.bottomClip == 1 && frame.codes.topFrame == frame.codes.bottomFrame;
            const bool held = whole && frame.codes.topFrame == previous;
            after.append(black ? QStringLiteral("black")
                               : QStringLiteral("%1/%2 %3/%4 level %5")
                                     .arg(frame.codes.clip)
                                     .arg(frame.codes.topFrame)
                                     .arg(frame.codes.bottomClip)
                                     .arg(frame.codes.bottomFrame)
                                     .arg(level(frame) / (64 * 256) - 1));
            if (black)
                break;
            EXPECT_TRUE(whole) << "a frame that is not one whole frame of the clip at the stop: "
                               << after.join(QStringLiteral(", ")).toStdString();
            if (whole) {
                EXPECT_EQ(level(frame), held ? 0 : soak::levelOfFrame(frame.codes.topFrame))
                    << "the sound of a frame at the stop: " << after.join(QStringLiteral(", ")).toStdString();
            }
            previous = frame.codes.topFrame;
        }
        EXPECT_TRUE(black) << after.join(QStringLiteral(", ")).toStdString();
        ASSERT_TRUE(spinUntil([&] { return player.lastPlaybackStatus() == KVREnginePlaybackStatusStopped; }));
    }
    player.endOutput();
    document->close();
    PlaylistDocument::setWindowControllerFactory({});
}

const auto rowName = [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Engines, StopOnAir,
                         ::testing::Values(EngineRow{"DirectEngine", false}, EngineRow{"GPUEngine", true}), rowName);

} // namespace
