// Clips that arrive without validation, on a real player and its real
// playlist window: clips a script adds over the session bus (a real clip and
// a missing file) are validated by the window as clips added with Add Clips
// are, and a clip that was never validated is looked at before it reaches
// air, so that its as-run line names it.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "SanitizerSlowdown.h"
#include "AsRunLogFile.h"
#include "OnAirWindowSupport.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/DocumentController.h"
#include "platform/ScriptingApplication.h"
#include "platform/ScriptingServer.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/PlaylistScripting.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/playlist/ScriptingTestSupport.h"
#include "ui/PlaylistTableCellView.h"
#include "ui/PlaylistTableModel.h"
#include "ui/PlaylistWindowController.h"

#include <QCoreApplication>

#include <chrono>

using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

// A playlist window on a real player whose output the test steps, the
// document served on the session bus and the as-run log written to a file.
class ScriptedClipsOnAir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder(QStringLiteral("scripted-clips"));
        services.resumeFilePath = folder + QStringLiteral("/resume.plist");
        asRunLog = std::make_unique<AsRunLogFile>(folder);
        output = steppedOutput();
        ASSERT_NE(output, nullptr);
        services.setVideoPlayer(&player);
        ASSERT_TRUE(player.selectOutputDevice(output));

        PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
        document = std::make_shared<PlaylistDocument>();
        document->setDisplayName(QStringLiteral("Scripted"));
        document->makeWindowControllers();
        window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
        ASSERT_NE(window, nullptr);
        controller.addDocument(document);
        ASSERT_NO_FATAL_FAILURE(serveScripting(controller, busName(), application, server));
    }

    void TearDown() override
    {
        server.reset();
        player.endOutput();
        if (document) {
            controller.removeDocument(document.get());
            document->close();
        }
        PlaylistDocument::setWindowControllerFactory({});
        services.setVideoPlayer(nullptr);
    }

    static QString busName()
    {
        return QStringLiteral("com.kelvramedia.VanteloVideo.ScriptedClips_%1").arg(QCoreApplication::applicationPid());
    }

    // Steps the output until the as-run log has a "CLIP START" line (at most
    // ten seconds of frames); its clip field, the text after the event. The
    // steps come at half real time, as the other stepped tests' do, so that
    // reading and validation get the time they have on air: an output that
    // answers a step at once would otherwise run through the frames before a
    // loaded machine has opened the clip.
    QString firstClipStart()
    {
        const auto pace = std::chrono::milliseconds(2 * 1001 / 30) * vantelo::test::kSanitizerSlowdown;
        for (int step = 0; step < 600; ++step) {
            vantelo::test::spinFor(pace);
            QString error;
            SteppedFrame frame;
            if (!stepFrame(output, &frame, &error)) {
                ADD_FAILURE() << "step " << step << ": " << error.toStdString();
                return {};
            }
            QCoreApplication::processEvents();
            const QList<QStringList> starts = asRunLog->linesOf({QStringLiteral("CLIP START")});
            if (!starts.isEmpty())
                return starts.first().mid(AsRunLogFile::kEventField + 1).join(QLatin1Char('\t'));
        }
        ADD_FAILURE() << "no clip started";
        return {};
    }

    QString folder;
    RealPlayerSurroundings surroundings;
    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    std::unique_ptr<AsRunLogFile> asRunLog;
    std::shared_ptr<KVRDeviceOutput> output;
    DevicePlaybackController player{{}, false};
    std::shared_ptr<PlaylistDocument> document;
    PlaylistWindowController *window = nullptr;
    platform::DocumentController controller;
    std::shared_ptr<platform::ScriptingApplication> application;
    std::unique_ptr<platform::ScriptingServer> server;
    ScriptingClient client{busName()};
};

} // namespace

TEST_F(ScriptedClipsOnAir, ClipsAddedOverTheBusAreValidatedByTheWindowAndPlayUnderTheirName)
{
    const QString clip = fixturePath(QStringLiteral("onair_a_prores.mov"));
    const QString missing = folder + QStringLiteral("/not here.mov");
    for (const QString &path : {clip, missing}) {
        const QDBusMessage reply = client.call(documentPath(), kPlaylistInterface, QStringLiteral("AddClip"),
                                               {QVariantMap{{QStringLiteral("MediaFilePath"), path}}});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    const auto items = document->playlistItems();
    ASSERT_EQ(items.size(), 2);

    // Without Check for Missing Clips: the window validates them as they
    // arrive, and the player's answers settle both rows.
    ASSERT_TRUE(spinUntil(
        [&] {
            return items[0]->validationStatus() != PlaylistItem::ValidationStatusNotYetValidated
                   && items[1]->validationStatus() != PlaylistItem::ValidationStatusNotYetValidated;
        },
        std::chrono::seconds(30)));
    const auto *model = dynamic_cast<PlaylistTableModel *>(window->tableView()->model());
    ASSERT_NE(model, nullptr);
    const auto rowItem = [&](int row) {
        return model->index(row, 0).data(PlaylistTableModel::PlaylistItemRole).value<std::shared_ptr<PlaylistItem>>();
    };
    // The clip's row: its name and duration (90 frames at 29.97), no longer
    // the validating view.
    ASSERT_EQ(rowItem(0), items[0]);
    EXPECT_EQ(items[0]->validationStatus(), PlaylistItem::ValidationStatusValid);
    EXPECT_EQ(items[0]->displayName(), QStringLiteral("onair_a_prores"));
    EXPECT_NEAR(items[0]->durationInSeconds(), 90 * 1001 / 30000.0, 0.01);
    EXPECT_FALSE(PlaylistTableCellView::isValidating(*items[0]));
    // The missing file's row: the offline mark and its tool tip.
    ASSERT_EQ(rowItem(1), items[1]);
    EXPECT_EQ(items[1]->validationStatus(), PlaylistItem::ValidationStatusOffline);
    EXPECT_EQ(items[1]->displayName(), QStringLiteral("not here"));
    EXPECT_FALSE(PlaylistTableCellView::isValidating(*items[1]));
    EXPECT_EQ(PlaylistTableCellView::badgeImage(*items[1], 1).cacheKey(),
              PlaylistTableCellView::offlineImage().cacheKey());
    EXPECT_EQ(PlaylistTableCellView::bagdeImageToolTip(*items[1]), QStringLiteral("Media file cannot be found (offline)"));
    EXPECT_EQ(client.get(clipPath(0), kClipInterface, QStringLiteral("Name")).toString(), QStringLiteral("onair_a_prores"));

    // Played by the script, the clip's as-run line names it and gives what
    // validation learned.
    const QDBusMessage played = client.call(clipPath(0), kClipInterface, QStringLiteral("Play"));
    ASSERT_EQ(played.type(), QDBusMessage::ReplyMessage) << played.errorMessage().toStdString();
    const QString start = firstClipStart();
    EXPECT_TRUE(start.startsWith(QStringLiteral("onair_a_prores (")) && start.contains(QStringLiteral(" 1920x1080 - ")))
        << start.toStdString();
}

TEST_F(ScriptedClipsOnAir, AClipNeverValidatedIsLookedAtBeforeItsStartIsLogged)
{
    // A clip as a script makes it (no name, not validated), put into the
    // list by an edit that tells the window nothing.
    auto item = std::make_shared<PlaylistItem>();
    ASSERT_TRUE(item->setASMediaFilePath(fixturePath(QStringLiteral("onair_a_prores.mov"))));
    ASSERT_TRUE(item->displayName().isEmpty());
    document->addClips({item});
    ASSERT_EQ(item->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
    ASSERT_FALSE(document->isValidatingPlaylistItem(item));

    ASSERT_TRUE(player.playItem(item, 0, false, false));
    const QString start = firstClipStart();
    EXPECT_TRUE(start.startsWith(QStringLiteral("onair_a_prores ("))) << start.toStdString();
    EXPECT_TRUE(spinUntil([&] { return item->validationStatus() == PlaylistItem::ValidationStatusValid; }));
}
