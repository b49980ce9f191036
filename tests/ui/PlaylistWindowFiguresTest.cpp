// The figures of the playlist window, right as soon as they show: the start
// times of rows whose earlier clips are validated after them, and the
// duration of a clip with in and out points as the Selection line and the
// clip inspector's Timeline pane each show it.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/Document.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/doubles/ScriptedClipPreview.h"
#include "ui/ClipInspectorWindowController.h"
#include "ui/PlaylistTableModel.h"
#include "ui/PlaylistWindowController.h"
#include "ui/TimelineClipInspectorViewController.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QSignalSpy>

using namespace vantelo::test;

namespace {

// Builds the answer that a test passes to completeValidation. The duration is in seconds; the
// still is given 0 because its length comes from the StillImagesDefaultDuration default, not from
// the file.
QVariantMap mediaInformation(double duration, bool still = false)
{
    return {
        {QStringLiteral("itemIsValidMediaFile"), true},
        {QStringLiteral("itemIsStillImage"), still},
        {QStringLiteral("itemIsSoundOnly"), false},
        {QStringLiteral("itemFrameRate"), 25.0},
        {QStringLiteral("itemDuration"), duration},
        {QStringLiteral("itemMediaFileDisplayWidth"), 1920},
        {QStringLiteral("itemMediaFileDisplayHeight"), 1080},
    };
}

// Puts a real document, window controller and scheduler on top of recording doubles. The playback
// side is scripted, so a test decides when each clip's validation answer arrives and what it says.
class PlaylistWindowFiguresTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        services.setScheduler(&scheduler);
        services.resumeFilePath = makeTempFolder(QStringLiteral("figures-resume")) + QStringLiteral("/resume.plist");
        player.framesPerSecondAnswer = 25;
        // Every alert is answered with 0 at once, so none waits for a user. The presenter it
        // replaces is kept for TearDown.
        previousPresenter = platform::Alert::setPresenter([](const platform::Alert &) { return 0; });
        // The factory has to be in place before makeWindowControllers, since the cast below relies
        // on the document holding a PlaylistWindowController.
        PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<PlaylistWindowController>(); });
        document = std::make_shared<PlaylistDocument>();
        document->makeWindowControllers();
        window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override
    {
        // The document closes while the stub presenter is still installed, so an alert raised by
        // closing is answered too. Only then are the factory and the presenter put back, as both
        // outlive the fixture.
        document->close();
        PlaylistDocument::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    Scheduler scheduler;
    platform::Alert::Presenter previousPresenter;
    // Declared after the services, player and scheduler, so it is destroyed before them and never
    // outlives what it works with.
    std::shared_ptr<PlaylistDocument> document;
    PlaylistWindowController *window = nullptr;
};

} // namespace

TEST_F(PlaylistWindowFiguresTest, ARowsStartTimeIsRepaintedWhenAnEarlierClipIsValidatedAfterIt)
{
    // Four files added at once; the still's answer comes first, then the
    // two clips before it: each answer moves the still's start time.
    platform::Defaults::standard().setValue(QStringLiteral("StillImagesDefaultDuration"), 10.0);
    const QString folder = makeTempFolder(QStringLiteral("figures-four"));
    QList<QUrl> urls;
    QStringList paths;
    for (const char *name : {"a.mov", "b.mov", "still.png", "c.mov"}) {
        const QString path = QDir(folder).filePath(QLatin1String(name));
        QFile file(path);
        // The files are created but stay empty; what the playlist learns of their media comes from
        // the scripted answers below.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        paths.append(path);
        urls.append(QUrl::fromLocalFile(path));
    }
    ASSERT_TRUE(window->addFilesAndDirectoriesToPlaylist(urls, 0));
    const auto items = document->playlistItems();
    ASSERT_EQ(items.size(), 4);
    const auto &still = items[2];
    PlaylistTableModel *model = window->tableModel();
    QSignalSpy repaints(model, &QAbstractItemModel::dataChanged);
    // Expands each dataChanged range into its rows, so a change from row 1 to row 3 counts as 1, 2
    // and 3. The spy is then cleared, so each call reports only what was repainted since the one
    // before.
    const auto repaintedRows = [&] {
        QSet<int> rows;
        for (const QList<QVariant> &change : std::as_const(repaints))
            for (int row = change.at(0).value<QModelIndex>().row(); row <= change.at(1).value<QModelIndex>().row(); ++row)
                rows.insert(row);
        repaints.clear();
        return rows;
    };

    // The item indexes both the paths and the playlist rows; stillStart is the still's expected
    // start in seconds once this answer is in.
    struct Answer {
        int item;
        QVariantMap information;
        double stillStart;
    };
    // The still starts at 0 while the clips before it have no duration, at 10 once the first is
    // known and at 10 + 10 = 20 after the second. The last clip comes after the still, so its
    // answer leaves 20 unchanged.
    const Answer answers[] = {
        {2, mediaInformation(0, true), 0},
        {0, mediaInformation(10), 10},
        {1, mediaInformation(10), 20},
        {3, mediaInformation(5), 20},
    };
    for (const Answer &answer : answers) {
        SCOPED_TRACE(answer.item);
        // Repaints left over from adding the files or from the previous answer are flushed and
        // dropped here, so that the rows checked below belong to this answer alone.
        ASSERT_TRUE(drainPostedEvents());
        repaintedRows();
        ASSERT_TRUE(player.completeValidation(paths[answer.item], answer.information));
        ASSERT_TRUE(drainPostedEvents());
        EXPECT_DOUBLE_EQ(still->startTimeInSeconds(), answer.stillStart);
        const QSet<int> rows = repaintedRows();
        EXPECT_TRUE(rows.contains(answer.item));
        // Every row whose start time moved is repainted with it.
        if (answer.item < 2) {
            EXPECT_TRUE(rows.contains(2) && rows.contains(3));
        }
    }
    // The total is 10 + 10 + 10 + 5 = 35 seconds, in which the still counts with its default of
    // 10.
    EXPECT_EQ(window->clipCountTextField()->text(), QStringLiteral("Playlist: 00:00:35:00 (4 items)"));
    platform::Defaults::standard().removeObject(QStringLiteral("StillImagesDefaultDuration"));
}

TEST_F(PlaylistWindowFiguresTest, TheSelectionLineAndTheTimelinePaneShowTheSameDuration)
{
    ClipInspectorWindowController inspector;
    auto *pane = dynamic_cast<TimelineClipInspectorViewController *>(inspector.timelineClipInspectorViewController());
    ASSERT_NE(pane, nullptr);
    ScriptedClipPreview *preview = nullptr;
    // The pane receives ownership of the preview; the test keeps only a raw pointer, to drive it.
    pane->setPreviewFactory([&](const QUrl &, ClipPreviewDelegate *delegate, QWidget *) {
        auto scripted = std::make_unique<ScriptedClipPreview>(delegate, 120.0);
        preview = scripted.get();
        return scripted;
    });
    inspector.selectPaneWithIdentifier(ClipInspectorWindowController::TimelinePane);

    struct Case {
        const char *what;
        double rate; // the output's and the clip's
        bool dropFrame;
        const char *in;
        const char *out;
        const char *duration;
    };
    // Each duration is out minus in, counted in frames. In the last case 10;00 is frame 300 and
    // 1:20;04 is frame 80 * 30 + 4 - 2 = 2402, as drop frame skips two numbers at the first
    // minute. The difference of 2102 frames reads 1:10;04, for the same two numbers are skipped
    // again.
    const Case cases[] = {
        {"29.97 drop frame", 30000.0 / 1001, true, "2;00", "8;00", "00:00:06;00"},
        {"59.94 drop frame", 60000.0 / 1001, true, "2;00", "8;30", "00:00:06;30"},
        {"25", 25, false, "2:00", "8:12", "00:00:06:12"},
        {"a minute and more at 29.97", 30000.0 / 1001, true, "10;00", "1:20;04", "00:01:10;04"},
    };
    int clips = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        player.framesPerSecondAnswer = c.rate;
        auto clip = std::make_shared<PlaylistItem>();
        clip->setDisplayName(QStringLiteral("Clip %1").arg(++clips));
        clip->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/clip%1.mov").arg(clips)));
        clip->setMediaFileDurationInSeconds(120);
        clip->setFramesPerSecond(c.rate);
        clip->setDropFrame(c.dropFrame);
        // No validation runs in this test, so the clip is marked valid by hand.
        clip->setValidationStatus(PlaylistItem::ValidationStatusValid);
        clip->updateDuration();
        // With the previous case's clip gone, the new one is row 0, the row selected below.
        document->removeAllClips();
        document->addClips({clip});
        window->reloadClipTableView();
        window->selectRowsAtIndexes(platform::IndexSet(0));
        // What the window hands the inspector for the selected row.
        inspector.setCurrentDocument(document.get());
        inspector.setClipsArray({clip});
        // The pointer is null before each case, so this shows that a preview was made for this
        // very clip.
        ASSERT_NE(preview, nullptr);
        preview->initialize();

        // The operator types the points into the pane; the Selection line
        // follows at once.
        pane->inPointTextField()->setText(QLatin1String(c.in));
        // QLineEdit's setText does not signal the end of editing, so the field's action is called
        // directly.
        pane->inPointFieldAction();
        pane->outPointTextField()->setText(QLatin1String(c.out));
        pane->outPointFieldAction();
        ASSERT_TRUE(clip->hasInPoint() && clip->hasOutPoint());
        EXPECT_EQ(pane->durationLabel()->text(), QLatin1String(c.duration));
        EXPECT_EQ(window->selectedClipCountTextField()->text(),
                  QStringLiteral("Selection: %1 (1 item)").arg(QLatin1String(c.duration)));
        inspector.setClipsArray({});
        preview = nullptr;
    }
}
