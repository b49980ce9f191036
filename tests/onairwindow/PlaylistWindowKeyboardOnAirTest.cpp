// The playlist window's keys on a real output player: Space starts the
// selected clip in a window that is not yet the player's delegate and then
// pauses it ("PAUSE ON" in the application's as-run file), Shift+Right moves
// the held picture one second on, Alt+Right skips to the next clip. The
// output ("Virtual Output 1", stepped by the test) is read back by the codes
// of its pictures.
#include <gtest/gtest.h>

#include "AsRunLogFile.h"
#include "OnAirWindowSupport.h"
#include "TestSupport.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlayerApplicationServices.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/PlaylistWindowController.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

// The frames stepped out so far, by their codes.
class SteppedFrames
{
public:
    explicit SteppedFrames(std::shared_ptr<KVRDeviceOutput> output) : m_output(std::move(output)) {}

    // Steps one frame; false (with the reason) when the output failed. At
    // no more than half real time, so that a loaded machine decodes ahead as
    // an idle one does.
    bool step(QString *error)
    {
        const auto period = std::chrono::microseconds(1001000 / 30);
        spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(std::chrono::steady_clock::duration::zero(), m_last + 2 * period - std::chrono::steady_clock::now())));
        m_last = std::chrono::steady_clock::now();
        onair::PictureCodes codes;
        if (!stepOnce(m_output, &codes, error))
            return false;
        frames.append(codes);
        QCoreApplication::processEvents();
        return true;
    }

    // Steps until the condition holds of the last frame, at most limit frames.
    bool stepUntil(const std::function<bool(const onair::PictureCodes &)> &condition, int limit, QString *error)
    {
        for (int i = 0; i < limit; ++i) {
            if (!step(error))
                return false;
            if (condition(frames.last()))
                return true;
        }
        *error = QStringLiteral("no such frame in %1 steps; last: clip %2 frame %3")
                     .arg(limit)
                     .arg(frames.isEmpty() ? -2 : frames.last().clip)
                     .arg(frames.isEmpty() ? -2 : frames.last().topFrame);
        return false;
    }

    QList<onair::PictureCodes> frames;

private:
    std::shared_ptr<KVRDeviceOutput> m_output;
    std::chrono::steady_clock::time_point m_last;
};

} // namespace

TEST(PlaylistWindowKeyboardOnAir, SpacePausesShiftRightSeeksAndAltRightSkipsOnTheOutput)
{
    const QString folder = makeTempFolder(QStringLiteral("keyboard-onair"));
    RealPlayerSurroundings surroundings;
    RecordingApplicationDelegateServices services;
    services.resumeFilePath = folder + QStringLiteral("/resume.plist");
    RecordingPlaylistWindowServices windowServices;
    AsRunLogFile asRunLog(folder);

    const auto output = steppedOutput();
    ASSERT_NE(output, nullptr);
    DevicePlaybackController player({}, false);
    services.setVideoPlayer(&player);
    ASSERT_TRUE(player.selectOutputDevice(output));

    PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
    auto document = std::make_shared<PlaylistDocument>();
    document->setDisplayName(QStringLiteral("Keys"));
    document->setChain(false);
    document->setLoop(false);
    // Every frame of the first is a sync frame, so that the paused output
    // shows the exact new position at once (a scrub while paused lands on a
    // sync frame; playing on starts at the exact time).
    const auto first = indexClip("onair_a_prores.mov", 90); // clip 1
    const auto second = indexClip("onair_b_h264.mov", 150); // clip 2
    document->addClips({first, second});
    document->makeWindowControllers();
    document->updatePlaylistItemsRelativeStartTimes();
    auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);
    window->window()->resize(700, 500);
    window->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    window->selectRowsAtIndexes(platform::IndexSet(0));
    window->tableView()->setFocus();
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window->window()->windowHandle(), key, modifiers);
    };

    SteppedFrames out(output);
    QString error;

    // Space in a window that is not the delegate starts the selected clip.
    ASSERT_FALSE(window->isPlayerDelegate());
    press(Qt::Key_Space);
    ASSERT_TRUE(out.stepUntil([](const onair::PictureCodes &codes) { return codes.clip == 1 && codes.topFrame >= 10; },
                              900, &error))
        << error.toStdString();
    EXPECT_TRUE(window->isPlayerDelegate());
    EXPECT_EQ(window->currentlyPlayingClip(), first);

    // Space again pauses: the output holds one picture of the clip.
    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.lastPlaybackStatus() == KVREnginePlaybackStatusPaused; }, 20000));
    // Frames already queued before the pause may still go out: step until
    // the paused position's picture repeats, then it must stay.
    const int pausedFrame = int(std::lround(player.currentPositionInSeconds() * 30000.0 / 1001.0));
    ASSERT_TRUE(out.stepUntil(
        [&](const onair::PictureCodes &codes) {
            const qsizetype n = out.frames.size();
            return n >= 2 && codes.clip == 1 && codes.topFrame == pausedFrame
                && out.frames.at(n - 2).topFrame == pausedFrame;
        },
        120, &error))
        << error.toStdString() << " (paused at frame " << pausedFrame << ")";
    const int held = out.frames.last().topFrame;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(out.step(&error)) << error.toStdString();
        EXPECT_EQ(out.frames.last().clip, 1);
        EXPECT_EQ(out.frames.last().topFrame, held) << "the paused output moved at step " << i;
    }
    const QList<QStringList> pauses = asRunLog.linesOf({QStringLiteral("PAUSE ON")});
    ASSERT_EQ(pauses.size(), 1);
    EXPECT_EQ(pauses.first().value(AsRunLogFile::kDocumentField), QStringLiteral("Keys"));

    // Shift+Right: one second on, still paused. The clip runs at 29.97, so
    // the held picture's code moves 29 or 30 frames on (the position's
    // rounding to a frame), and the player's position with it.
    press(Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_TRUE(out.stepUntil([&](const onair::PictureCodes &codes) { return codes.clip == 1 && codes.topFrame != held; },
                              600, &error))
        << error.toStdString();
    const int moved = out.frames.last().topFrame;
    EXPECT_GE(moved - held, 29);
    EXPECT_LE(moved - held, 30);
    EXPECT_NEAR(player.currentPositionInSeconds(), moved * 1001.0 / 30000.0, 0.002);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(out.step(&error)) << error.toStdString();
        EXPECT_EQ(out.frames.last().topFrame, moved) << "the output did not hold the new position at step " << i;
    }
    EXPECT_EQ(player.lastPlaybackStatus(), KVREnginePlaybackStatusPaused);
    EXPECT_TRUE(window->window()->grab().save(artefactPath(QStringLiteral("PlaylistWindowKeyboardPaused.png"))));

    // Alt+Right: the next clip plays.
    press(Qt::Key_Right, Qt::AltModifier);
    ASSERT_TRUE(out.stepUntil([](const onair::PictureCodes &codes) { return codes.clip == 2 && codes.topFrame >= 5; },
                              900, &error))
        << error.toStdString();
    EXPECT_EQ(window->currentlyPlayingClip(), second);
    // Its pictures go out in order from its start.
    QList<int> secondFrames;
    for (const onair::PictureCodes &codes : std::as_const(out.frames)) {
        if (codes.clip == 2)
            secondFrames.append(codes.topFrame);
    }
    EXPECT_LE(secondFrames.first(), 1);
    for (qsizetype i = 1; i < secondFrames.size(); ++i)
        EXPECT_EQ(secondFrames.at(i), secondFrames.at(i - 1) + 1) << "a frame lost or repeated after the skip";

    player.endOutput();
    document->close();
    PlaylistDocument::setWindowControllerFactory({});
    services.setVideoPlayer(nullptr);
}
