// A clip's MIDI output note on the real road: a real output player on
// "Virtual Output 1" (stepped) reports the clip to its playlist window, and
// the window sends the note through the application's MIDI output to a
// destination of the fake MIDI service (no sequencer here): note on, then
// note off. The clip before it, with no note, sends nothing.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "OnAirWindowSupport.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "app/ApplicationDelegate.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/FakeMIDIBackend.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlayerApplicationServices.h"
#include "ui/PlaylistWindowController.h"
#include "ui/PlaylistWindowServices.h"

#include <QCoreApplication>

using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

bool stepOnce(const std::shared_ptr<KVRDeviceOutput> &output, QString *error)
{
    QVariantMap result;
    QMetaObject::invokeMethod(virtualOutputPlugin(), "stepOutput", Qt::DirectConnection,
                              Q_RETURN_ARG(QVariantMap, result), Q_ARG(QString, output->uniqueID()), Q_ARG(int, 1));
    if (result.value(QStringLiteral("frames")).toList().size() == 1)
        return true;
    *error = result.value(QStringLiteral("error")).toString();
    return false;
}

} // namespace

TEST(PlaylistWindowMIDIOutputOnAir, AClipOnAirSendsItsOutputNoteOnThenOff)
{
    const QString folder = makeTempFolder(QStringLiteral("midi-output-onair"));
    RealPlayerSurroundings surroundings;
    platform::Defaults &defaults = platform::Defaults::standard();
    RecordingApplicationDelegateServices services;
    services.resumeFilePath = folder + QStringLiteral("/resume.plist");

    const auto output = steppedOutput();
    ASSERT_NE(output, nullptr);
    DevicePlaybackController player({}, false);
    services.setVideoPlayer(&player);
    ASSERT_TRUE(player.selectOutputDevice(output));

    PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
    auto document = std::make_shared<PlaylistDocument>();
    document->setDisplayName(QStringLiteral("Lights Cue"));
    document->setChain(true);
    document->setLoop(false);
    const auto silent = indexClip("onair_c_mpeg2_1080i.mxf", 30);
    const auto cue = indexClip("onair_c_mpeg2_1080i.mxf", 30);
    cue->setOutputMIDIChannel(2);
    cue->setOutputMIDINote(64);
    document->addClips({silent, cue});
    document->makeWindowControllers();
    document->updatePlaylistItemsRelativeStartTimes();
    auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);

    // The application's MIDI output, to the fake service's "Lights"; the
    // shell's start-up is not run: it serves the window for MIDI only.
    auto backend = std::make_shared<FakeMIDIBackend>();
    backend->addDestination(QStringLiteral("Lights"));
    MIDIBackend::setShared(backend);
    defaults.setValue(QStringLiteral("MIDIDestinationName"), QStringLiteral("Lights"));
    auto shell = std::make_unique<ApplicationDelegate>();
    shell->setMIDIEnabled(true);
    PlaylistWindowServices::setShared(shell.get());

    ASSERT_TRUE(player.playItem(silent, 0, false, false));
    bool silentOnAir = false;
    bool cueOnAir = false;
    for (int steps = 0; steps < 400 && !(cueOnAir && backend->sent().size() >= 2); ++steps) {
        QString error;
        ASSERT_TRUE(stepOnce(output, &error)) << "step " << steps << ": " << error.toStdString();
        spinFor(std::chrono::milliseconds(15));
        QCoreApplication::processEvents();
        if (window->currentlyPlayingClip() == silent) {
            silentOnAir = true;
            EXPECT_TRUE(backend->sent().empty()) << "a clip with no note sent one";
        }
        cueOnAir = cueOnAir || window->currentlyPlayingClip() == cue;
    }
    EXPECT_TRUE(silentOnAir);
    ASSERT_TRUE(cueOnAir);

    // Note on, channel 2, note 64, then its note off.
    const auto sent = backend->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.at(0).destination, QStringLiteral("Lights"));
    ASSERT_EQ(sent.at(0).bytes.size(), 3u);
    EXPECT_EQ(sent.at(0).bytes.at(0), 0x92);
    EXPECT_EQ(sent.at(0).bytes.at(1), 64);
    EXPECT_GT(sent.at(0).bytes.at(2), 0);
    ASSERT_EQ(sent.at(1).bytes.size(), 3u);
    EXPECT_TRUE(sent.at(1).bytes.at(0) == 0x82 || (sent.at(1).bytes.at(0) == 0x92 && sent.at(1).bytes.at(2) == 0));
    EXPECT_EQ(sent.at(1).bytes.at(1), 64);
    EXPECT_LE(sent.at(0).at, sent.at(1).at);

    player.endOutput();
    document->close();
    PlaylistDocument::setWindowControllerFactory({});
    services.setVideoPlayer(nullptr);
    shell.reset();
    MIDIBackend::setShared(nullptr);
    defaults.removeObject(QStringLiteral("MIDIDestinationName"));
}
