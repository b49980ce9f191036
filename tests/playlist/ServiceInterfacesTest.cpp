/*
 * Exercises the two seams around the playlist model with recording doubles. The first test fetches
 * the player through the installed services, drives it through its base class and compares the
 * recorded names and arguments with what was passed in. The second sends two change notices, a
 * selection and a cue request through the window interface, then reads the arguments back from the
 * window's recorder. Both address recorded calls by index, so the order of the calls in each test
 * is part of what is checked.
 */
#include <gtest/gtest.h>

#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowController.h"

using namespace vantelo::test;

// The model reaches the player through the application's services and its
// window through the interface the document holds; the doubles stand in for
// both and record what they were asked.

TEST(ServiceInterfaces, TheInstalledServicesLeadToThePlayer)
{
    EXPECT_EQ(ApplicationDelegateServices::shared(), nullptr);
    // Declared outside the block so that it outlives the services, which are given its address.
    RecordingPlaybackController player;
    {
        RecordingApplicationDelegateServices services;
        services.setVideoPlayer(&player);
        ASSERT_EQ(ApplicationDelegateServices::shared(), &services);

        const auto item = std::make_shared<PlaylistItem>();
        // The services record this lookup, and the check at the end of the block expects exactly
        // one. Later steps therefore reuse the pointer.
        PlaybackController *videoPlayer = ApplicationDelegateServices::shared()->videoPlayer();
        ASSERT_EQ(videoPlayer, &player);
        EXPECT_TRUE(videoPlayer->playItem(item, 2.5, true, false));
        videoPlayer->setNextCuedPlaylistItem(item);
        EXPECT_EQ(videoPlayer->nextCuedPlaylistItem(), item);

        QVariantMap answer;
        videoPlayer->validateMediaFileAtPath(QStringLiteral("/media/a.mov"),
                                             [&](const QVariantMap &information) { answer = information; });
        // The answer is held back until the test completes the validation for the same path, so it
        // can be read straight after this call.
        EXPECT_TRUE(player.completeValidation(QStringLiteral("/media/a.mov"),
                                              {{QStringLiteral("itemIsValidMediaFile"), true}}));
        EXPECT_TRUE(answer.value(QStringLiteral("itemIsValidMediaFile")).toBool());
        // The first completion used up the pending request, so a second one for the same path
        // finds nothing to answer.
        EXPECT_FALSE(player.completeValidation(QStringLiteral("/media/a.mov"), {}));

        const QList<RecordedCall> calls = player.recorder.calls();
        ASSERT_EQ(player.recorder.callNames(),
                  (QStringList{"playItem", "setNextCuedPlaylistItem", "nextCuedPlaylistItem", "validateMediaFileAtPath"}));
        EXPECT_EQ(calls[0].arguments[0].value<std::shared_ptr<PlaylistItem>>(), item);
        EXPECT_EQ(calls[0].arguments[1].toDouble(), 2.5);
        EXPECT_TRUE(calls[0].arguments[2].toBool());
        EXPECT_FALSE(calls[0].arguments[3].toBool());
        EXPECT_EQ(services.recorder.callNames(), QStringList{"videoPlayer"});
    }
    // A double that goes away uninstalls itself.
    EXPECT_EQ(ApplicationDelegateServices::shared(), nullptr);
}

TEST(ServiceInterfaces, TheWindowRecordsWhatTheDocumentTellsIt)
{
    RecordingPlaylistWindowController window;
    PlaylistWindowControllerInterface &asSeenByTheDocument = window;
    const auto item = std::make_shared<PlaylistItem>();
    asSeenByTheDocument.playlistDidChangeForItem(nullptr, PlaylistWindowControllerInterface::ChangeTypeWholeList);
    asSeenByTheDocument.playlistDidChangeForItem(item, PlaylistWindowControllerInterface::ChangeTypeValidated);
    asSeenByTheDocument.selectRowsAtIndexes(platform::IndexSet{1, 4});
    window.playAnswer = false;
    EXPECT_FALSE(asSeenByTheDocument.cueClip(item, 0, true));

    const QList<RecordedCall> calls = window.recorder.calls();
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[0].arguments[0].value<std::shared_ptr<PlaylistItem>>(), nullptr);
    // Change types are recorded as plain integers: -1 for the whole list, 1 for a validated item.
    EXPECT_EQ(calls[0].arguments[1].toInt(), -1);
    EXPECT_EQ(calls[1].arguments[0].value<std::shared_ptr<PlaylistItem>>(), item);
    EXPECT_EQ(calls[1].arguments[1].toInt(), 1);
    EXPECT_EQ(calls[2].arguments[0].toList(), (QVariantList{qsizetype(1), qsizetype(4)}));
    EXPECT_EQ(calls[3].name, QStringLiteral("cueClip"));
}
