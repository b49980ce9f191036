// An output player on "Virtual Output 1" in real time (frames discarded), on
// each engine: once the engine's stop has returned, or the engine has gone,
// no decoder of its clips is left (a decoder takes its codec's threads with
// it). A decoder freed later, on a queue nobody waits for, may still be
// tearing its codec down when the program ends.

#include "OnAirOutput.h"
#include "OnAirPlayerSurroundings.h"
#include "TestSupport.h"

#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingPlayerWindowController.h"
#include "tests/onairwindow/OnAirWindowSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr int kClipFrames = 150; // onair_b_h264.mov, long-GOP H.264 with frame threads
constexpr int kLoopIn = 107;
constexpr int kLoopOut = 117;
// Clips on air before a looping playlist is stopped: each pass a new session.
constexpr int kLoopPasses = 3;

struct EngineRow
{
    const char *name;
    bool gpuEngine;
};
const EngineRow kEngines[] = {{"DirectEngine", false}, {"GPUEngine", true}};

// How the engine ends: stopped in the middle of a clip, stopped while a
// short clip loops, or let go while it plays, without a stop.
enum class Ending { StopMidClip, StopLoop, ReleaseWhilePlaying };
struct EndingRow
{
    const char *name;
    Ending ending;
};
const EndingRow kEndings[] = {
    {"StopMidClip", Ending::StopMidClip},
    {"StopLoop", Ending::StopLoop},
    {"ReleaseWhilePlaying", Ending::ReleaseWhilePlaying},
};

class DecodersReleased : public onair::PlayerDocumentTest<std::tuple<EngineRow, EndingRow>>
{
protected:
    DecodersReleased() : PlayerDocumentTest(QStringLiteral("realtime")) {}
};

TEST_P(DecodersReleased, NoDecoderOutlivesTheEnginesStop)
{
    const auto &[engine, ending] = GetParam();
    m_document = std::make_shared<PlaylistDocument>();
    const auto item = vantelo::test::onairwindow::indexClip("onair_b_h264.mov", kClipFrames);
    if (ending.ending == Ending::StopLoop) {
        m_document->setChain(true);
        m_document->setLoop(true);
        item->setHasInPoint(true);
        item->setInPointInSeconds(kLoopIn * 1001.0 / 30000.0);
        item->setHasOutPoint(true);
        item->setOutPointInSeconds(kLoopOut * 1001.0 / 30000.0);
    }
    m_document->addClips({item});
    m_document->makeWindowControllers();
    auto *window =
        dynamic_cast<vantelo::test::RecordingPlayerWindowController *>(m_document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);

    const int decodersBefore = KVRDecoderProtocol::liveDecoderCount();
    auto player = std::make_unique<DevicePlaybackController>(QVariantMap{}, engine.gpuEngine);
    ASSERT_EQ(player->usesTORVEXAEngine(), engine.gpuEngine);
    ASSERT_TRUE(player->selectOutputDevice(m_output));
    ASSERT_TRUE(player->startOutput());
    ASSERT_TRUE(player->playItem(m_document->playlistItemAtIndex(0), 0, false, false));

    const QString playing = QStringLiteral("playbackStatusDidChange(%1)").arg(int(KVREnginePlaybackStatusPlaying));
    const int clipsOnAir = ending.ending == Ending::StopLoop ? kLoopPasses : 1;
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] {
            const QStringList calls = window->delegateCalls();
            return calls.contains(playing)
                && calls.filter(QStringLiteral("playbackItemDidChange(")).size() >= clipsOnAir;
        },
        120s))
        << window->delegateCalls().join(QLatin1Char(' ')).toStdString();
    // A clip is decoding (a loop's next pass too) while the engine ends.
    ASSERT_GT(KVRDecoderProtocol::liveDecoderCount(), decodersBefore);

    if (ending.ending == Ending::ReleaseWhilePlaying) {
        player.reset();
        EXPECT_EQ(KVRDecoderProtocol::liveDecoderCount(), decodersBefore) << "decoders alive once the engine has gone";
        // The output it started stops with it, free for the next engine.
        EXPECT_FALSE(m_output->isRunning());
    } else {
        player->stop();
        player->endOutput();
        EXPECT_EQ(KVRDecoderProtocol::liveDecoderCount(), decodersBefore) << "decoders alive once the engine stopped";
        player.reset();
        EXPECT_EQ(KVRDecoderProtocol::liveDecoderCount(), decodersBefore) << "decoders alive once the engine has gone";
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, DecodersReleased,
                         ::testing::Combine(::testing::ValuesIn(kEngines), ::testing::ValuesIn(kEndings)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
