// The transport control of a playlist window bound to a real output player:
// a click on the play segment, with the second clip selected, puts that
// clip's pictures on "Virtual Output 1" (stepped, read back by their codes);
// a click on the stop segment ends them, and both presses are in the
// application's as-run file.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "AsRunLogFile.h"
#include "OnAirWindowSupport.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlayerApplicationServices.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/onair/OnAirReadBack.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/PlaylistWindowController.h"

#include <QCoreApplication>
#include <QTest>

using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

void clickSegment(MIDIAssignableSegmentedControl *control, int segment)
{
    int x = 0;
    for (int before = 0; before < segment; ++before)
        x += control->widthForSegment(before);
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(x + control->widthForSegment(segment) / 2, control->height() / 2));
}

} // namespace

TEST(PlaylistWindowTransportOnAir, PlayAndStopSegmentsDriveARealPlayer)
{
    const QString folder = makeTempFolder(QStringLiteral("transport-onair"));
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
    document->setDisplayName(QStringLiteral("Transport"));
    document->setChain(false);
    document->setLoop(false);
    const auto first = indexClip("onair_c_mpeg2_1080i.mxf", 30);
    const auto second = indexClip("onair_a_prores.mov", 90);
    document->addClips({first, second});
    document->makeWindowControllers();
    document->updatePlaylistItemsRelativeStartTimes();
    auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);
    window->window()->resize(700, 500);
    window->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    window->selectRowsAtIndexes(platform::IndexSet(1));

    // The player's output is closed: Play opens it and plays the selection.
    ASSERT_EQ(player.status(), KVREnginePlaybackStatusClosed);
    clickSegment(window->playbackControlsSegmentedControl(), PlaylistWindowController::PlaySegment);
    ASSERT_TRUE(player.isOutputting());

    QList<int> clips;
    QList<int> frameNumbers;
    const auto step = [&](int count) {
        for (int i = 0; i < count; ++i) {
            SteppedFrame stepped;
            QString error;
            ASSERT_TRUE(stepFrame(output, &stepped, &error)) << error.toStdString();
            const onair::PictureCodes &codes = stepped.codes;
            clips.append(codes.clip);
            if (codes.clip > 0)
                frameNumbers.append(codes.topFrame);
            spinFor(std::chrono::milliseconds(15));
            QCoreApplication::processEvents();
        }
    };
    step(45);
    // A loaded machine may take longer than that to decode the clip's first
    // frames (black goes out meanwhile): step on until its frames come.
    for (int more = 0; more < 900 && frameNumbers.size() < 15; ++more)
        step(1);
    ASSERT_TRUE(clips.contains(1)) << "clips seen: " << QStringList([&] {
        QStringList seen;
        for (int clip : clips)
            seen.append(QString::number(clip));
        return seen;
    }()).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(clips.contains(3)); // the first clip never went out
    EXPECT_EQ(window->currentlyPlayingClip(), second);
    EXPECT_TRUE(window->isPlayerDelegate());
    // The second clip's frames, in order from its start.
    ASSERT_FALSE(frameNumbers.isEmpty());
    EXPECT_LE(frameNumbers.first(), 2);
    for (qsizetype i = 1; i < frameNumbers.size(); ++i)
        EXPECT_GE(frameNumbers.at(i), frameNumbers.at(i - 1));
    EXPECT_TRUE(window->window()->grab().save(artefactPath(QStringLiteral("PlaylistWindowTransportPlaying.png"))));

    clickSegment(window->playbackControlsSegmentedControl(), PlaylistWindowController::StopSegment);
    clips.clear();
    step(10);
    ASSERT_TRUE(spinUntil([&] { return player.lastPlaybackStatus() == KVREnginePlaybackStatusStopped; }));
    clips.clear();
    step(5);
    EXPECT_FALSE(clips.contains(1));
    EXPECT_TRUE(window->window()->grab().save(artefactPath(QStringLiteral("PlaylistWindowTransportStopped.png"))));

    // The operator's presses in the as-run file, under the document's name
    // and not marked as problems (the mark field is empty).
    QStringList manual;
    for (const QStringList &line : asRunLog.lines()) {
        if (line.value(AsRunLogFile::kEventField).startsWith(QLatin1String("MANUAL")))
            manual.append(line.value(0) + QLatin1Char('|') + line.mid(AsRunLogFile::kDocumentField).join(QLatin1Char('|')));
    }
    EXPECT_EQ(manual, (QStringList{QStringLiteral("|Transport|MANUAL PLAY"), QStringLiteral("|Transport|MANUAL STOP")}));
    EXPECT_TRUE(services.asRunLines.isEmpty());

    player.endOutput();
    document->close();
    PlaylistDocument::setWindowControllerFactory({});
    services.setVideoPlayer(nullptr);
}
