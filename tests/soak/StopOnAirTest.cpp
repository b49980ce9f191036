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
protected:
    void SetUp() override
    {
        PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<RecordingPlayerWindowController>(); });
        m_output = steppedOutput();
        ASSERT_NE(m_output, nullptr);
        m_player = std::make_unique<DevicePlaybackController>(QVariantMap(), GetParam().gpuEngine);
        ASSERT_TRUE(m_player->selectOutputDevice(m_output));
    }
    void TearDown() override
    {
        if (m_player)
            m_player->endOutput();
        m_player.reset();
        if (m_document)
            m_document->close();
        PlaylistDocument::setWindowControllerFactory({});
    }

    // A looping playlist of the one clip.
    void loopingPlaylist(const std::shared_ptr<PlaylistItem> &item)
    {
        m_document = std::make_shared<PlaylistDocument>();
        m_document->setChain(true);
        m_document->setLoop(true);
        m_document->addClips({item});
        m_document->makeWindowControllers();
        m_document->updatePlaylistItemsRelativeStartTimes();
    }

    // One frame, at no more than real time, then the main thread's reports.
    bool step(SteppedFrame *frame)
    {
        const auto period = std::chrono::microseconds(1001000 / 30);
        spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(std::chrono::steady_clock::duration::zero(), m_last + period - std::chrono::steady_clock::now())));
        m_last = std::chrono::steady_clock::now();
        QString error;
        const bool stepped = stepFrame(m_output, frame, &error);
        QCoreApplication::processEvents();
        return stepped;
    }

    static int level(const SteppedFrame &frame) { return frame.left.empty() ? 0 : frame.left.at(frame.left.size() / 2); }

    // Stops, then steps up to black: whole frames of clip `clip` (both
    // fields of one frame: the same code, or 2k over 2k + 1 on a clip whose
    // fields carry their own), each with its sound, a held one silent.
    // `last` is the frame on air at the stop.
    void stopAndCheckUpToBlack(int clip, bool fields, const onair::PictureCodes &last)
    {
        const auto frameOf = [fields](const onair::PictureCodes &codes) { return fields ? codes.topFrame / 2 : codes.topFrame; };
        m_player->stop();
        QStringList after;
        SteppedFrame frame;
        int previous = frameOf(last);
        bool black = false;
        for (int i = 0; i < 120 && !black; ++i) {
            ASSERT_TRUE(step(&frame));
            const onair::PictureCodes &codes = frame.codes;
            black = codes.clip == onair::PictureCodes::kBlack && codes.bottomClip == onair::PictureCodes::kBlack;
            const bool whole = codes.clip == clip && codes.bottomClip == clip && codes.topFrame >= 0
                               && (fields ? codes.topFrame % 2 == 0 && codes.bottomFrame == codes.topFrame + 1
                                          : codes.topFrame == codes.bottomFrame);
            const bool held = whole && frameOf(codes) == previous;
            after.append(black ? QStringLiteral("black")
                               : QStringLiteral("%1/%2 %3/%4 level %5")
                                     .arg(codes.clip)
                                     .arg(codes.topFrame)
                                     .arg(codes.bottomClip)
                                     .arg(codes.bottomFrame)
                                     .arg(level(frame) / (64 * 256) - 1));
            if (black)
                break;
            EXPECT_TRUE(whole) << "a frame that is not one whole frame of the clip at the stop: "
                               << after.join(QStringLiteral(", ")).toStdString();
            if (whole) {
                EXPECT_EQ(level(frame), held ? 0 : soak::levelOfFrame(frameOf(codes)))
                    << "the sound of a frame at the stop: " << after.join(QStringLiteral(", ")).toStdString();
            }
            previous = frameOf(codes);
        }
        EXPECT_TRUE(black) << after.join(QStringLiteral(", ")).toStdString();
        ASSERT_TRUE(spinUntil([&] { return m_player->lastPlaybackStatus() == KVREnginePlaybackStatusStopped; }));
    }

    RealPlayerSurroundings m_surroundings;
    std::shared_ptr<KVRDeviceOutput> m_output;
    std::unique_ptr<DevicePlaybackController> m_player;
    std::shared_ptr<PlaylistDocument> m_document;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

TEST_P(StopOnAir, TheFramesUpToAStopAreWholeAndCarryTheirSound)
{
    const auto item = indexClip("onair_a_prores.mov", 90); // clip 1
    loopingPlaylist(item);
    // Stopped after these many frames of the clip.
    for (int playedFrames : {3, 17, 40, 61}) {
        SCOPED_TRACE(playedFrames);
        ASSERT_TRUE(m_player->playItem(item, 0, false, false));
        SteppedFrame frame;
        int seen = 0;
        for (int i = 0; i < 600 && seen < playedFrames; ++i) {
            ASSERT_TRUE(step(&frame));
            if (frame.codes.clip == 1)
                ++seen;
        }
        ASSERT_EQ(seen, playedFrames) << "the clip did not play";
        stopAndCheckUpToBlack(1, false, frame.codes);
        if (HasFatalFailure())
            return;
    }
}

// An interlaced MPEG-2 clip (its fields carry their own codes) that loops on
// its own, stopped as the output shows each of its last frames and its first
// ones after the loop: the engine, a few frames ahead of the output, meets
// the stop at the join of one pass and the next; every frame up to black is
// still whole, with its own sound.
TEST_P(StopOnAir, ALoopingInterlacedClipStoppedAroundItsLoopEndsOnWholeFrames)
{
    constexpr int kClipC = 3;
    constexpr int kFramesOfC = 30;
    const auto item = indexClip("onair_c_mpeg2_1080i.mxf", kFramesOfC);
    loopingPlaylist(item);
    // The frame on air at the stop, in the second pass from frame 0 on.
    for (int stopFrame : {25, 26, 27, 28, 29, 0, 1, 2}) {
        SCOPED_TRACE(stopFrame);
        ASSERT_TRUE(m_player->playItem(item, 0, false, false));
        SteppedFrame frame;
        bool looped = false;
        int previous = -1;
        bool reached = false;
        for (int i = 0; i < 900 && !reached; ++i) {
            ASSERT_TRUE(step(&frame));
            if (frame.codes.clip != kClipC)
                continue;
            const int number = frame.codes.topFrame / 2;
            looped = looped || (previous == kFramesOfC - 1 && number == 0);
            previous = number;
            reached = number == stopFrame && (stopFrame >= kFramesOfC - 5 || looped);
        }
        ASSERT_TRUE(reached) << "the clip did not play to its frame " << stopFrame;
        stopAndCheckUpToBlack(kClipC, true, frame.codes);
        if (HasFatalFailure())
            return;
    }
}

const auto rowName = [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Engines, StopOnAir,
                         ::testing::Values(EngineRow{"DirectEngine", false}, EngineRow{"GPUEngine", true}), rowName);

} // namespace
