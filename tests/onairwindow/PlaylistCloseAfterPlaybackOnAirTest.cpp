// Closing a playlist window bound to a real output player: once its playlist
// has played to its end on "Virtual Output 1" the document is no longer
// playing and closes without the "playing" warning; while it really plays,
// the warning still comes.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "OnAirWindowSupport.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Alert.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/PlaylistWindowController.h"

#include <QCoreApplication>
#include <QTest>

#include <deque>
#include <functional>

using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

const QString kPlayingWarning = QStringLiteral("Warning !");

void clickSegment(MIDIAssignableSegmentedControl *control, int segment)
{
    int x = 0;
    for (int before = 0; before < segment; ++before)
        x += control->widthForSegment(before);
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(x + control->widthForSegment(segment) / 2, control->height() / 2));
}

// Answers every question with the named button and keeps the titles asked.
class RecordingOperator
{
public:
    explicit RecordingOperator(QString answer) : m_answer(std::move(answer))
    {
        m_previous = platform::Alert::setPresenter([this](const platform::Alert &alert) {
            questions.append(alert.messageText());
            return int(alert.buttonTitles().indexOf(m_answer));
        });
    }
    ~RecordingOperator() { platform::Alert::setPresenter(m_previous); }
    RecordingOperator(const RecordingOperator &) = delete;
    RecordingOperator &operator=(const RecordingOperator &) = delete;

    QStringList questions;

private:
    QString m_answer;
    platform::Alert::Presenter m_previous;
};

// A playlist of one index clip in its window, shown and its row selected.
struct OpenPlaylist
{
    std::shared_ptr<PlaylistDocument> document;
    std::shared_ptr<PlaylistItem> clip;
    PlaylistWindowController *window = nullptr;

    // The operator's Play on the window.
    void play() const { clickSegment(window->playbackControlsSegmentedControl(), PlaylistWindowController::PlaySegment); }
    bool isOnAir() const { return window->currentlyPlayingClip() == clip; }
};

class PlaylistCloseAfterPlaybackOnAirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.resumeFilePath = makeTempFolder(QStringLiteral("close-onair")) + QStringLiteral("/resume.plist");
        output = steppedOutput();
        ASSERT_NE(output, nullptr);
        services.setVideoPlayer(&player);
        ASSERT_TRUE(player.selectOutputDevice(output));
        PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
    }

    void TearDown() override
    {
        player.endOutput();
        for (const OpenPlaylist &playlist : playlists)
            playlist.document->close();
        PlaylistDocument::setWindowControllerFactory({});
        services.setVideoPlayer(nullptr);
    }

    const OpenPlaylist &openPlaylist(const QString &name, const char *clipFile, int frames)
    {
        OpenPlaylist playlist;
        playlist.document = std::make_shared<PlaylistDocument>();
        playlist.document->setDisplayName(name);
        playlist.document->setChain(true);
        playlist.document->setLoop(false);
        playlist.clip = indexClip(clipFile, frames);
        playlist.document->addClips({playlist.clip});
        playlist.document->makeWindowControllers();
        playlist.document->updatePlaylistItemsRelativeStartTimes();
        playlist.window = dynamic_cast<PlaylistWindowController *>(playlist.document->playlistWindowController().get());
        EXPECT_NE(playlist.window, nullptr);
        if (playlist.window) {
            playlist.window->window()->resize(700, 500);
            playlist.window->window()->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(playlist.window->window()));
            playlist.window->selectRowsAtIndexes(platform::IndexSet(0));
        }
        playlists.push_back(playlist);
        return playlists.back();
    }

    // Steps the output until the condition holds, at most the given number
    // of frames; false when it never held.
    bool stepUntil(const std::function<bool()> &condition, int maximumSteps = 1800)
    {
        for (int steps = 0; steps < maximumSteps; ++steps) {
            if (condition())
                return true;
            QString error;
            onair::PictureCodes codes;
            if (!stepOnce(output, &codes, &error)) {
                ADD_FAILURE() << "step " << steps << ": " << error.toStdString();
                return false;
            }
            // The decoder runs ahead of the stepped clock only when given time.
            spinFor(std::chrono::milliseconds(10));
            QCoreApplication::processEvents();
        }
        return condition();
    }

    // Plays to the end of what is on air, then a second of black.
    void playToTheEnd()
    {
        ASSERT_TRUE(stepUntil([&] { return player.lastPlaybackStatus() == KVREnginePlaybackStatusStopped; }));
        stepUntil([] { return false; }, 30);
    }

    // Closes the document, answering the questions with Don't Save; the
    // questions asked.
    static QStringList questionsAtClose(const OpenPlaylist &playlist)
    {
        RecordingOperator answer(QStringLiteral("Don\u2019t Save"));
        EXPECT_TRUE(playlist.document->canClose());
        return answer.questions;
    }

    RealPlayerSurroundings surroundings;
    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    std::shared_ptr<KVRDeviceOutput> output;
    DevicePlaybackController player{{}, false};
    std::deque<OpenPlaylist> playlists; // its elements stay where they are as it grows
};

TEST_F(PlaylistCloseAfterPlaybackOnAirTest, APlaylistThatPlayedToItsEndClosesWithoutThePlayingWarning)
{
    const OpenPlaylist &playlist = openPlaylist(QStringLiteral("Short"), "onair_c_mpeg2_1080i.mxf", 30);
    playlist.play();
    ASSERT_TRUE(stepUntil([&] { return playlist.isOnAir(); }));
    ASSERT_TRUE(playlist.document->isPlaying());
    playToTheEnd();
    EXPECT_FALSE(playlist.document->isPlaying()) << "window status " << int(playlist.window->playbackStatus());
    EXPECT_FALSE(questionsAtClose(playlist).contains(kPlayingWarning));
}

// The operator plays another playlist over the one on air, and that one
// plays to its end: neither playlist is playing any more.
TEST_F(PlaylistCloseAfterPlaybackOnAirTest, APlaylistReplacedOnAirClosesWithoutThePlayingWarning)
{
    const OpenPlaylist &first = openPlaylist(QStringLiteral("First"), "onair_a_prores.mov", 90);
    const OpenPlaylist &second = openPlaylist(QStringLiteral("Second"), "onair_c_mpeg2_1080i.mxf", 30);
    first.play();
    ASSERT_TRUE(stepUntil([&] { return first.isOnAir(); }));
    second.play();
    ASSERT_TRUE(stepUntil([&] { return second.isOnAir(); }));
    EXPECT_FALSE(first.document->isPlaying()) << "window status " << int(first.window->playbackStatus());
    EXPECT_TRUE(second.document->isPlaying());
    playToTheEnd();
    for (const OpenPlaylist *playlist : {&first, &second}) {
        EXPECT_FALSE(playlist->document->isPlaying()) << playlist->document->displayName().toStdString();
        EXPECT_FALSE(questionsAtClose(*playlist).contains(kPlayingWarning))
            << playlist->document->displayName().toStdString();
    }
}

TEST_F(PlaylistCloseAfterPlaybackOnAirTest, APlaylistOnAirStillWarnsBeforeClosing)
{
    const OpenPlaylist &playlist = openPlaylist(QStringLiteral("Short"), "onair_c_mpeg2_1080i.mxf", 30);
    playlist.play();
    ASSERT_TRUE(stepUntil([&] { return playlist.isOnAir(); }));
    RecordingOperator answer(QStringLiteral("Cancel"));
    EXPECT_FALSE(playlist.document->canClose());
    EXPECT_EQ(answer.questions, QStringList{kPlayingWarning});
    EXPECT_EQ(player.lastPlaybackStatus(), KVREnginePlaybackStatusPlaying);
}

} // namespace
