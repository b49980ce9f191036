// The output player's playing side: the transport by status, the item
// dictionaries it answers its engine, the end of a playlist and the
// scheduler, errors, the media jobs, the hand-over of a play request between
// threads, and a playlist played through the direct engine to the virtual
// output.

#include "PlayerTestSupport.h"

#include "KVRIOLib/Utilities/AudioCadence.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "playlist/LivePlaylistItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QDir>
#include <QFile>

#include <thread>

using namespace std::chrono_literals;
using playertest::PlayerTest;
using playertest::playlistItemName;
using vantelo::test::spinUntil;
namespace keys = KVRItemDictionary;

namespace {

const QString kOutputName = QStringLiteral("Virtual Output 1");

// The URL points into /media/, where no file is made. The recording engine tests only compare it,
// or the name, with what the player hands over.
std::shared_ptr<PlaylistItem> clip(const QString &name)
{
    auto item = std::make_shared<PlaylistItem>();
    item->setDisplayName(name);
    item->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/") + name + QStringLiteral(".mov")));
    item->setDurationInSeconds(10);
    return item;
}

// Makes an empty file, which is enough where only its existence counts. ASSERT_TRUE needs a
// function returning void, and on failure it leaves touch() only: the test is marked failed but
// runs on.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
}

// A running player with a recording engine, told that status.
class PlayerTransport : public PlayerTest
{
protected:
    // The status is given to both sides: told to the player as an engine would report it, and
    // stored in the engine for code that asks there. The recorder is cleared last, so that
    // transportCalls() holds just what the test's own request causes and nothing from the set-up.
    std::unique_ptr<DevicePlaybackController> runningPlayerAt(KVREnginePlaybackStatus status)
    {
        auto player = playerWithRecordingEngine();
        EXPECT_TRUE(player->startOutput());
        player->playbackStatusDidChange(status);
        m_engine->status.store(status);
        m_engine->recorder.clear();
        return player;
    }
};

} // namespace

TEST_F(PlayerTransport, EachRequestCallsTheEngineByStatus)
{
    // S7 is cast from a bare number to stand for a status the player has no rule for: play must
    // answer false and call nothing.
    const KVREnginePlaybackStatus S0 = KVREnginePlaybackStatusClosed, S1 = KVREnginePlaybackStatusStopped,
                                  S2 = KVREnginePlaybackStatusPlaying, S3 = KVREnginePlaybackStatusPaused,
                                  S4 = KVREnginePlaybackStatusHoldLastFrame, S5 = KVREnginePlaybackStatusHoldFirstFrame,
                                  S7 = KVREnginePlaybackStatus(7);
    const QString play = QStringLiteral("play"), pause = QStringLiteral("pause"), resume = QStringLiteral("resume"),
                  stop = QStringLiteral("stop"), position = QStringLiteral("position");
    // Each row lists the complete calls in order, so an extra call fails as well as a missing one.
    // Play starts the engine when it is Stopped or holds the last frame, and forces the next item
    // when it plays, is paused or holds the first frame. In the Closed row the output has already
    // been started by runningPlayerAt(), so play is accepted without another call.
    const struct
    {
        KVREnginePlaybackStatus status;
        QString request;
        QStringList calls;
        // The rows of the other requests hold false here as a filler that is not compared.
        bool answer; // play only
    } cases[] = {
        {S0, play, {}, true},
        {S1, play, {QStringLiteral("startPlayback")}, true},
        {S2, play, {QStringLiteral("forceNextItem")}, true},
        {S3, play, {QStringLiteral("forceNextItem")}, true},
        {S4, play, {QStringLiteral("startPlayback")}, true},
        {S5, play, {QStringLiteral("forceNextItem")}, true},
        {S7, play, {}, false},
        {S1, pause, {}, false},
        {S2, pause, {QStringLiteral("pausePlayback(true)")}, false},
        {S3, pause, {}, false},
        {S5, pause, {}, false},
        {S1, resume, {}, false},
        {S2, resume, {}, false},
        {S3, resume, {QStringLiteral("pausePlayback(false)")}, false},
        {S5, resume, {QStringLiteral("pausePlayback(false)")}, false},
        {S1, stop, {QStringLiteral("stopPlayback")}, false},
        {S2, stop, {QStringLiteral("stopPlayback")}, false},
        {S2, position, {QStringLiteral("pausePlayback(true)"), QStringLiteral("setCurrentItemTime(3.5)")}, false},
        {S3, position, {QStringLiteral("setCurrentItemTime(3.5)")}, false},
        {S5, position, {QStringLiteral("setCurrentItemTime(3.5)")}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(QStringLiteral("status %1, %2").arg(int(c.status)).arg(c.request)));
        // A new player for each row, so that a request left pending by one row cannot change the
        // calls of the next.
        auto player = runningPlayerAt(c.status);
        if (c.request == play)
            EXPECT_EQ(player->playItem(clip(QStringLiteral("A")), 0, false, false), c.answer);
        else if (c.request == pause)
            player->pause();
        else if (c.request == resume)
            player->resume();
        else if (c.request == stop)
            player->stop();
        else
            player->setCurrentPositionInSeconds(3.5);
        // Setting a position while playing is the one row with two calls: the engine is paused
        // first, then sent to 3.5. In Paused and HoldFirstFrame the picture already stands still,
        // and the seek comes alone.
        EXPECT_EQ(m_engine->transportCalls(), c.calls);
    }
}

// The request has to survive the wait for the output. playItem() only starts the engine and keeps
// the item, its position and its cue; the Stopped report turns that into startPlayback, and the
// engine then fetches the item through nextItem().
TEST_F(PlayerTransport, PlayOnAClosedOutputStartsItAndPlaysWhenTheEngineReportsStopped)
{
    auto player = playerWithRecordingEngine();
    const auto item = clip(QStringLiteral("A"));
    // True here means that the request was accepted and is waiting, not that anything plays yet.
    EXPECT_TRUE(player->playItem(item, 2.5, true, false));
    EXPECT_EQ(m_engine->transportCalls(), QStringList{QStringLiteral("startEngine")});
    EXPECT_EQ(player->itemToPlay(), item);

    // Stopped is the first status in which the opened engine can start playback, so this report,
    // not the return of startEngine, sets off the pending request.
    player->playbackStatusDidChange(KVREnginePlaybackStatusStopped);
    EXPECT_EQ(m_engine->transportCalls(), (QStringList{QStringLiteral("startEngine"), QStringLiteral("startPlayback")}));
    const QVariantMap dictionary = player->nextItem();
    EXPECT_EQ(playlistItemName(dictionary), QStringLiteral("A"));
    EXPECT_EQ(dictionary.value(keys::itemStartPosition).toDouble(), 2.5);
    EXPECT_TRUE(dictionary.value(keys::itemHoldFirstFrame).toBool());
    // nextItem() used the request up. Were it still there, the second Stopped report below would
    // start the same clip again.
    EXPECT_EQ(player->itemToPlay(), nullptr);
    // Stopped again later: nothing is pending, nothing starts.
    player->playbackStatusDidChange(KVREnginePlaybackStatusClosed);
    player->playbackStatusDidChange(KVREnginePlaybackStatusStopped);
    EXPECT_EQ(m_engine->recorder.count(QStringLiteral("startPlayback")), 1);
}

// A refused start must leave no trace. An item kept after the failure would begin by itself at
// some later Stopped report, although the caller had been told no.
TEST_F(PlayerTransport, APlayThatCannotStartTheOutputAnswersNoAndKeepsNothing)
{
    auto player = playerWithRecordingEngine();
    m_engine->startAnswer = false;
    EXPECT_FALSE(player->playItem(clip(QStringLiteral("A")), 1, false, false));
    EXPECT_EQ(player->itemToPlay(), nullptr);
    EXPECT_TRUE(player->nextItem().isEmpty());
}

// Position and cue belong to the one request. The forced item B takes 4 seconds and the held first
// frame with it; C, which follows by the chain, must start at 0 and not be held.
TEST_F(PlayerTransport, PlayWhilePlayingForcesTheItemWithPositionAndCueOnlyOnIt)
{
    auto player = runningPlayerAt(KVREnginePlaybackStatusPlaying);
    const auto document = documentWithClips({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    // With the chain on, nextItem() goes on from the last queued clip to its follower in the
    // document.
    document->setChain(true);
    EXPECT_TRUE(player->playItem(document->playlistItemAtIndex(1), 4, true, false));
    EXPECT_EQ(m_engine->transportCalls(), QStringList{QStringLiteral("forceNextItem")});

    const QVariantMap forced = player->nextForcedItem(false);
    EXPECT_EQ(playlistItemName(forced), QStringLiteral("B"));
    EXPECT_EQ(forced.value(keys::itemStartPosition).toDouble(), 4.0);
    EXPECT_TRUE(forced.value(keys::itemHoldFirstFrame).toBool());
    // The next one follows in the document, from its start.
    const QVariantMap following = player->nextItem();
    EXPECT_EQ(playlistItemName(following), QStringLiteral("C"));
    EXPECT_EQ(following.value(keys::itemStartPosition).toDouble(), 0.0);
    EXPECT_FALSE(following.value(keys::itemHoldFirstFrame).toBool());
    // Handing out a dictionary moves the last queued item on as well, here to C at index 2. The
    // next search for a follower starts from there.
    EXPECT_EQ(player->lastQueuedItem(), document->playlistItemAtIndex(2));
}

// The engine asks for the clip after the last queued one on its own between
// a play request made while playing and the switch that request asked for:
// that request leaves the play request to the switch, which brings the
// requested clip, and the playlist goes on after it. When the engine refuses
// the switch (one is already pending), no switch will ask: the next request
// of any kind takes it.
TEST_F(PlayerTransport, APlayWhilePlayingIsTakenOnlyByTheSwitchItAskedFor)
{
    // One way the engine can answer forceNextItem, with the clip that each of the two following
    // requests must then receive.
    struct Case
    {
        bool engineSwitches;
        const char *engineOwnRequestGets;
        const char *switchGets;
    };
    // A is the last queued clip and C the requested one. If the engine switches, its own request
    // gets A's follower B, the switch gets C, and D comes after. If it refuses, its own request
    // takes C at once, the next one gets D, and E comes after.
    const Case cases[] = {{true, "B", "C"}, {false, "C", "D"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.engineSwitches ? "the engine switches" : "the engine refuses the switch");
        auto player = runningPlayerAt(KVREnginePlaybackStatusPlaying);
        // forceAnswer is what the engine replies to forceNextItem. The player must look at that
        // reply to know which kind of request may take the item.
        m_engine->forceAnswer = c.engineSwitches;
        const auto document =
            documentWithClips({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                               QStringLiteral("E")});
        document->setChain(true);
        // Sets the place in the playlist from which the engine's own request continues. Without it
        // there would be no clip before B to follow.
        player->setLastQueuedItem(document->playlistItemAtIndex(0));
        EXPECT_TRUE(player->playItem(document->playlistItemAtIndex(2), 3, false, false));

        // This stands for the engine asking by itself between the play request and the switch.
        const QVariantMap own = player->nextItem();
        EXPECT_EQ(playlistItemName(own), QLatin1String(c.engineOwnRequestGets));
        const QVariantMap forced = player->nextForcedItem(false);
        EXPECT_EQ(playlistItemName(forced), QLatin1String(c.switchGets));
        // The requested clip carries the request's position; the others start at 0.
        EXPECT_EQ(own.value(keys::itemStartPosition).toDouble(), c.engineSwitches ? 0.0 : 3.0);
        EXPECT_EQ(forced.value(keys::itemStartPosition).toDouble(), c.engineSwitches ? 3.0 : 0.0);
        // Whichever request took the clip, it is no longer pending, so C cannot be played twice.
        EXPECT_EQ(player->itemToPlay(), nullptr);
        // The playlist goes on from the last clip handed out, in whatever way it was asked for: D
        // after C, or E after D.
        EXPECT_EQ(playlistItemName(player->nextItem()), QLatin1String(c.engineSwitches ? "D" : "E"));
    }
}

// Compares whole dictionaries for four kinds of item: a movie with in and out points, a still, and
// a live item with and without a source. A key too many fails just like a missing key or a value
// of another type.
TEST_F(PlayerTransport, ItemDictionariesCarryTheClipsKeys)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("player-dictionaries"));
    auto player = playerWithRecordingEngine();

    auto file = clip(QStringLiteral("Movie"));
    file->setHasInPoint(true);
    file->setInPointInSeconds(1.5);
    file->setHasOutPoint(true);
    file->setOutPointInSeconds(8);
    file->setReverseFieldOrder(true);

    auto still = std::make_shared<PlaylistItem>();
    still->setDisplayName(QStringLiteral("Still"));
    still->setMediaFileURL(QUrl::fromLocalFile(folder + QStringLiteral("/still.png")));
    still->setIsStillImage(true);
    still->setDurationInSeconds(5);

    auto source = std::make_shared<KVRLiveSource>();
    auto bound = std::make_shared<LivePlaylistItem>();
    bound->setDisplayName(QStringLiteral("Camera"));
    bound->setLiveSource(source);
    bound->setDurationInSeconds(60);
    auto unbound = std::make_shared<LivePlaylistItem>();
    unbound->setDurationInSeconds(30);
    // The durations are read back from the live items, so the expected value is what the item
    // answers and not necessarily the number set above.
    const double boundDuration = bound->durationInSeconds();
    const double unboundDuration = unbound->durationInSeconds();

    // The keys that all four kinds share, with the values for a play request at position 0 without
    // a cue. The types matter as much as the values, which is why the routing is written 0u and
    // not 0: the loop below compares metaTypes too.
    const auto common = [](const std::shared_ptr<PlaylistItem> &item, int resize) {
        return QVariantMap{{keys::playlistItem, QVariant::fromValue(item)},
                           {keys::itemAudioRouting, 0u},
                           {keys::itemStartPosition, 0.0},
                           {keys::itemHoldFirstFrame, false},
                           {keys::itemAllowTorvexaResize, true},
                           {keys::itemResizeMode, resize}};
    };
    // The movie carries its in and out points but no itemDuration, even though clip() gave it 10
    // seconds. The still and the live items, in contrast, do carry a duration.
    QVariantMap fileExpected = common(file, 2);
    fileExpected.insert(keys::itemDisplayName, QStringLiteral("Movie"));
    fileExpected.insert(keys::itemURL, QUrl::fromLocalFile(QStringLiteral("/media/Movie.mov")));
    fileExpected.insert(keys::itemInPoint, 1.5);
    fileExpected.insert(keys::itemOutPoint, 8.0);
    fileExpected.insert(keys::itemReverseFieldOrder, true);
    QVariantMap stillExpected = common(still, 2);
    stillExpected.insert(keys::itemDisplayName, QStringLiteral("Still"));
    stillExpected.insert(keys::itemDuration, 5.0);
    stillExpected.insert(keys::itemURL, QUrl::fromLocalFile(folder + QStringLiteral("/still.png")));
    QVariantMap boundExpected = common(bound, 2);
    boundExpected.insert(keys::itemDisplayName, bound->displayName());
    boundExpected.insert(keys::itemDuration, boundDuration);
    boundExpected.insert(keys::itemIsLiveInput, true);
    boundExpected.insert(keys::itemLiveSource, QVariant::fromValue(source));
    QVariantMap unboundExpected = common(unbound, 2);
    // An empty display name leaves the key out altogether. The unbound item is never given a name
    // here, so the expectation follows whatever the item answers.
    if (!unbound->displayName().isEmpty())
        unboundExpected.insert(keys::itemDisplayName, unbound->displayName());
    // Without a source the item is still marked as live input, and itemLiveSource is absent rather
    // than present with a null pointer.
    unboundExpected.insert(keys::itemDuration, unboundDuration);
    unboundExpected.insert(keys::itemIsLiveInput, true);

    const struct
    {
        const char *name;
        std::shared_ptr<PlaylistItem> item;
        QVariantMap expected;
    } cases[] = {{"file", file, fileExpected},
                 {"still", still, stillExpected},
                 {"bound live", bound, boundExpected},
                 {"unbound live", unbound, unboundExpected}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No status report is needed between the two calls: nextItem() takes the pending request
        // whether or not playback has started.
        player->playItem(c.item, 0, false, false);
        const QVariantMap dictionary = player->nextItem();
        // QVariantMap keeps its keys sorted, so comparing the two lists does not depend on the
        // order of insertion. It also finds keys the loop below would miss, as that loop walks
        // only the expected ones.
        EXPECT_EQ(QStringList(dictionary.keys()), QStringList(c.expected.keys()));
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it) {
            SCOPED_TRACE(qPrintable(it.key()));
            // The shared pointers are taken out by their type and compared as pointers: the engine
            // must get the very same object, not an equal one.
            if (it.key() == keys::playlistItem) {
                EXPECT_EQ(dictionary.value(it.key()).value<std::shared_ptr<PlaylistItem>>(), c.item);
            } else if (it.key() == keys::itemLiveSource) {
                EXPECT_EQ(dictionary.value(it.key()).value<std::shared_ptr<KVRLiveSource>>(), source);
            } else {
                EXPECT_EQ(dictionary.value(it.key()), it.value());
                // Equal values are not enough, because QVariant compares numbers across types: an
                // int 0 equals an unsigned 0.
                EXPECT_EQ(dictionary.value(it.key()).metaType(), it.value().metaType());
            }
        }
    }
}

TEST_F(PlayerTransport, VolumeResizeAndHoldLastFrameFollowTheItemAndItsDocument)
{
    auto player = playerWithRecordingEngine();
    // Only a volume of exactly 1.0 leaves the key out. 1.0000001 must still be passed on, so the
    // comparison has no tolerance.
    const struct
    {
        double volume;
        bool present;
    } volumes[] = {{1.0, false}, {0.5, true}, {1.0000001, true}};
    for (const auto &v : volumes) {
        auto item = clip(QStringLiteral("A"));
        item->setAudioVolume(v.volume);
        player->playItem(item, 0, false, false);
        const QVariantMap dictionary = player->nextItem();
        EXPECT_EQ(dictionary.contains(keys::itemOutputVolume), v.present) << v.volume;
        if (v.present) {
            EXPECT_EQ(dictionary.value(keys::itemOutputVolume).toDouble(), v.volume);
        }
    }

    // Pairs of the item's resize mode and the value the engine is given. 0 and 2 change places
    // while 1 and 3 stay, so the mode cannot be passed through as it is: an item set to 0 arrives
    // as 2.
    const int resizes[][2] = {{0, 2}, {1, 1}, {2, 0}, {3, 3}};
    for (const auto &r : resizes) {
        auto item = clip(QStringLiteral("A"));
        item->setResizeMode(r[0]);
        player->playItem(item, 0, false, false);
        EXPECT_EQ(player->nextItem().value(keys::itemResizeMode).toInt(), r[1]) << r[0];
    }

    // Hold last frame: from the request, or from the document.
    const auto document = documentWithClips({QStringLiteral("A")});
    const auto item = document->playlistItemAtIndex(0);
    player->playItem(item, 0, false, false);
    // Without a hold the key is missing, not present with 0. The engine's own end behaviour then
    // applies.
    EXPECT_FALSE(player->nextItem().contains(keys::itemEndBehaviour));
    player->playItem(item, 0, false, true);
    EXPECT_EQ(player->nextItem().value(keys::itemEndBehaviour).toInt(), 1);
    // Set after the two checks of the request's own flag, because from here on the document asks
    // for the hold by itself and would hide what the flag does.
    document->setCueMode(true);
    // Makes sure that cue mode really asks for the hold for this item; otherwise the last check
    // would fail for a reason outside the player.
    ASSERT_TRUE(document->shouldHoldLastFrameForItem(item));
    player->playItem(item, 0, false, false);
    EXPECT_EQ(player->nextItem().value(keys::itemEndBehaviour).toInt(), 1);
}

// Covers where the logo comes from, in order: an image with the movie's name next to it, if the
// setting allows, then the item's logo name or the default name in the logo folder, and only if
// the item has its logo enabled.
TEST_F(PlayerTransport, TheLogoIsAnImageBesideTheMovieOrANameInTheLogoFolder)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("player-logos"));
    const QString logos = vantelo::test::makeTempFolder(QStringLiteral("player-logo-folder"));
    m_services.setLogoFolderPath(logos);
    m_services.setDefaultLogoFileName(QStringLiteral("default.png"));
    // The setting is read again for each item, not kept from the player's creation: further down
    // it is switched off while the same player goes on.
    platform::Defaults::standard().setValue(DevicePlaybackController::kUseImagesAsLogosKey, true);
    auto player = playerWithRecordingEngine();

    // Two pairs that settle which extension counts. withpng has both png and tga, and png wins;
    // withtga has psd and tga, and tga wins.
    touch(folder + QStringLiteral("/withpng.png"));
    touch(folder + QStringLiteral("/withpng.tga"));
    touch(folder + QStringLiteral("/withtga.psd"));
    touch(folder + QStringLiteral("/withtga.tga"));

    // Plays a movie of that name and answers the local path of its logo. If the dictionary has no
    // logo key, the empty QVariant becomes an empty URL and then an empty string, so QString()
    // means "no logo" in the checks below.
    const auto logoOf = [&](const QString &movie, bool logoEnabled, const QString &logoName) {
        auto item = std::make_shared<PlaylistItem>();
        item->setMediaFileURL(QUrl::fromLocalFile(folder + QLatin1Char('/') + movie));
        item->setLogoIsEnabled(logoEnabled);
        item->setLogoFilename(logoName);
        player->playItem(item, 0, false, false);
        return player->nextItem().value(keys::itemStaticOverlayLogoURL).toUrl().toLocalFile();
    };
    // The image beside the movie is used although the item's own logo is switched off.
    EXPECT_EQ(logoOf(QStringLiteral("withpng.mov"), false, {}), folder + QStringLiteral("/withpng.png"));
    EXPECT_EQ(logoOf(QStringLiteral("withtga.mov"), false, {}), folder + QStringLiteral("/withtga.tga"));
    // No image beside the movie: the folder's logo, whether or not it exists.
    EXPECT_EQ(logoOf(QStringLiteral("plain.mov"), true, QStringLiteral("station.png")),
              logos + QStringLiteral("/station.png"));
    // Enabled but without a name: the default file name from the services fills in.
    EXPECT_EQ(logoOf(QStringLiteral("plain.mov"), true, {}), logos + QStringLiteral("/default.png"));
    EXPECT_EQ(logoOf(QStringLiteral("plain.mov"), false, QStringLiteral("station.png")), QString());
    // Names from a playlist file stay inside the logo folder.
    EXPECT_EQ(logoOf(QStringLiteral("plain.mov"), true, QStringLiteral("../../x.png")), logos + QStringLiteral("/x.png"));
    // Only the last part of the name is kept, for an absolute path as for one that climbs with
    // dots.
    EXPECT_EQ(logoOf(QStringLiteral("plain.mov"), true, QStringLiteral("/etc/x.png")), logos + QStringLiteral("/x.png"));
    // Nothing usable remains of "..", so it is treated like an empty name and the default takes
    // over.
    EXPECT_EQ(logoOf(QStringLiteral("plain.mov"), true, QStringLiteral("..")), logos + QStringLiteral("/default.png"));

    // Images beside the movie only when asked for.
    platform::Defaults::standard().setValue(DevicePlaybackController::kUseImagesAsLogosKey, false);
    // withpng.png still lies beside the movie, so only the setting can make the answer empty.
    EXPECT_EQ(logoOf(QStringLiteral("withpng.mov"), false, {}), QString());

    // The check itself: a path with an extension is left alone.
    QString withExtension = folder + QStringLiteral("/withpng.tga");
    EXPECT_TRUE(DevicePlaybackController::checkIfLogoFileExistsAt(&withExtension));
    EXPECT_EQ(withExtension, folder + QStringLiteral("/withpng.tga"));
    QString missing = folder + QStringLiteral("/nothing");
    // The path is passed by pointer and can be changed by the check. When nothing is found it must
    // come back as it went in.
    EXPECT_FALSE(DevicePlaybackController::checkIfLogoFileExistsAt(&missing));
    EXPECT_EQ(missing, folder + QStringLiteral("/nothing"));
}

// At the end of the playlist nextItem() looks first for a cued item, which it hands out once. With
// none left it answers an empty dictionary and leaves the scheduler to be asked later on the main
// thread, so the engine's queue does not wait for it.
TEST_F(PlayerTransport, AtTheEndOfAPlaylistTheCuedItemComesOnceThenTheSchedulerIsAskedOnTheMainThread)
{
    vantelo::test::RecordingApplicationDelegateServices shell;
    Scheduler scheduler;
    scheduler.setStatus(Scheduler::StatusRunning);
    shell.setScheduler(&scheduler);
    auto player = playerWithRecordingEngine();
    const auto document = documentWithClips({QStringLiteral("A")});
    const auto cued = clip(QStringLiteral("Cued"));

    // The document holds one clip, so once A is handed out there is no follower, and the next
    // request reaches the end of the playlist.
    player->playItem(document->playlistItemAtIndex(0), 0, false, false);
    EXPECT_EQ(playlistItemName(player->nextItem()), QStringLiteral("A"));
    player->setNextCuedPlaylistItem(cued);

    // The engine's queue asks.
    const auto askFromAnotherThread = [&] {
        QVariantMap answer;
        std::thread([&] { answer = player->nextItem(); }).join();
        return answer;
    };
    EXPECT_EQ(playlistItemName(askFromAnotherThread()), QStringLiteral("Cued"));
    // Taken means removed; otherwise the second request would get the cued item again instead of
    // finding the end.
    EXPECT_EQ(player->nextCuedPlaylistItem(), nullptr);
    EXPECT_TRUE(askFromAnotherThread().isEmpty());
    // The place in the playlist is forgotten at its end, so a later request does not continue from
    // an old clip.
    EXPECT_EQ(player->lastQueuedItem(), nullptr);
    // Asked on the main thread, not from the engine's queue.
    EXPECT_EQ(scheduler.requester(), nullptr);
    // The posted question is handled only now, while the main thread waits here. The scheduler
    // must see this player as the one asking.
    ASSERT_TRUE(spinUntil([&] { return scheduler.requester() == player.get(); }, 5s));
    scheduler.setStatus(Scheduler::StatusStopped);
}

// An item from the scheduler must not cut off what is on air. It is kept aside through Paused and
// Playing, and starts when the player is told that playback has stopped or holds its last frame.
TEST_F(PlayerTransport, TheSchedulersItemWaitsWhilePlayingAndStartsAtOnceWhenStopped)
{
    const auto scheduled = clip(QStringLiteral("Next"));
    for (const auto end : {KVREnginePlaybackStatusStopped, KVREnginePlaybackStatusHoldLastFrame}) {
        SCOPED_TRACE(int(end));
        auto player = runningPlayerAt(KVREnginePlaybackStatusPaused);
        player->schedulerFoundNextPlaylistItem(scheduled);
        EXPECT_EQ(player->nextSchedulePlaylistItemToStart(), scheduled);
        EXPECT_TRUE(m_engine->transportCalls().isEmpty());
        player->playbackStatusDidChange(KVREnginePlaybackStatusPlaying);
        EXPECT_TRUE(m_engine->transportCalls().isEmpty());

        // The engine's own status is changed before the report, so that both agree if the player
        // asks the engine while it handles the report.
        m_engine->status.store(end);
        player->playbackStatusDidChange(end);
        EXPECT_EQ(m_engine->transportCalls(), QStringList{QStringLiteral("startPlayback")});
        // Moved from the waiting place to the play request. Left here, it would start a second
        // time at the next stop.
        EXPECT_EQ(player->nextSchedulePlaylistItemToStart(), nullptr);
        EXPECT_EQ(playlistItemName(player->nextItem()), QStringLiteral("Next"));
    }

    auto player = runningPlayerAt(KVREnginePlaybackStatusStopped);
    // The scheduler may find nothing. A null item must cause no call even though the player is
    // stopped and free to start.
    player->schedulerFoundNextPlaylistItem(nullptr);
    EXPECT_TRUE(m_engine->transportCalls().isEmpty());
    player->schedulerFoundNextPlaylistItem(scheduled);
    EXPECT_EQ(m_engine->transportCalls(), QStringList{QStringLiteral("startPlayback")});
    // With no report to wait for, the item goes straight to the play request, where it stays until
    // the engine fetches it with nextItem().
    EXPECT_EQ(player->itemToPlay(), scheduled);
}

// The failed clip is the last one handed out, A, while the answer is already its follower B. The
// log line and the window must name A, so the player has to note it before it moves on.
TEST_F(PlayerTransport, AFailedClipIsLoggedAndReportedToTheWindowAndTheNextOneFollows)
{
    const vantelo::test::TechnicalLogWindow log;
    auto player = playerWithRecordingEngine();
    const auto document = documentWithClips({QStringLiteral("A"), QStringLiteral("B")});
    document->setChain(true);
    player->setDelegate(windowOf(document));
    player->playItem(document->playlistItemAtIndex(0), 0, false, false);
    EXPECT_EQ(playlistItemName(player->nextItem()), QStringLiteral("A"));

    QVariantMap next;
    // Called from another thread, as by the engine's queue, while the main thread is blocked in
    // join(). The answer must come without the main thread's help.
    std::thread([&] { next = player->nextItemBecauseOfError(); }).join();
    EXPECT_EQ(playlistItemName(next), QStringLiteral("B"));
    // The window hears of the error on the main thread, and so only once this one handles its
    // events.
    ASSERT_TRUE(spinUntil([&] { return windowOf(document)->recorder.count(QStringLiteral("errorOnItem")) == 1; }, 5s));
    EXPECT_EQ(windowOf(document)->delegateCalls().last(), QStringLiteral("errorOnItem(A)"));
    const QString lines = log.linesSoFar();
    EXPECT_EQ(lines.count(QStringLiteral("Item A encountered an error: skipping it")), 1) << qPrintable(lines);
}

TEST_F(PlayerTransport, PositionsAndTheCurrentItemComeFromTheEnginesStatus)
{
    // Paused, because setting a position while playing would add a pause before each seek to the
    // recorded calls.
    auto player = runningPlayerAt(KVREnginePlaybackStatusPaused);
    EXPECT_EQ(player->currentlyPlayingItem(), nullptr);
    EXPECT_EQ(player->currentPositionInSeconds(), 0.0);
    player->goToEndWithOffset(1); // no clip: nothing
    EXPECT_TRUE(m_engine->transportCalls().isEmpty());

    const auto document = documentWithClips({QStringLiteral("A"), QStringLiteral("B")});
    document->setChain(true);
    const auto item = document->playlistItemAtIndex(0);
    item->setMediaFileDurationInSeconds(12);
    // The current item and its elapsed time are read from the dictionary the engine reports, not
    // from the last play request: none has been made on this player yet.
    m_engine->setCurrentItem({{keys::playlistItem, QVariant::fromValue(item)}, {QStringLiteral("elapsedTime"), 3.25}});
    EXPECT_EQ(player->currentlyPlayingItem(), item);
    EXPECT_EQ(player->currentPositionInSeconds(), 3.25);

    // Without points the clip runs from 0 to its media duration: the beginning is 0 and the end
    // less 2 is 12 - 2 = 10. With in point 1 and out point 9 the same two calls give 1 and 9 - 2 =
    // 7.
    player->goToBeginning();
    player->goToEndWithOffset(2);
    item->setHasInPoint(true);
    item->setInPointInSeconds(1);
    item->setHasOutPoint(true);
    item->setOutPointInSeconds(9);
    player->goToBeginning();
    player->goToEndWithOffset(2);
    EXPECT_EQ(m_engine->transportCalls(),
              (QStringList{QStringLiteral("setCurrentItemTime(0)"), QStringLiteral("setCurrentItemTime(10)"),
                           QStringLiteral("setCurrentItemTime(1)"), QStringLiteral("setCurrentItemTime(7)")}));

    player->playItem(item, 0, false, false);
    // Takes the request, which makes A the last queued item. nextValidItem() then names its
    // follower B without handing it out.
    player->nextForcedItem(false);
    EXPECT_EQ(player->nextValidItem(), document->playlistItemAtIndex(1));
}

TEST_F(PlayerTransport, MediaJobsAnswerOnTheMainQueue)
{
    DevicePlaybackController player({}, false);
    const QString path = vantelo::test::fixturePath(QStringLiteral("index_av_576p25_a.mov"));
    QVariantMap information;
    QByteArray thumbnail;
    bool thumbnailDone = false;
    // The callbacks write to this test's local variables without a lock. That works because they
    // run on the main thread, while it waits below.
    player.validateMediaFileAtPath(path, [&](const QVariantMap &answer) { information = answer; });
    player.getThumbnailOfMediaFileAtPath(path, 160, 128, 0.2, [&](const QByteArray &image) {
        thumbnail = image;
        thumbnailDone = true;
    });
    ASSERT_TRUE(spinUntil([&] { return !information.isEmpty() && thumbnailDone; }, 30s));
    EXPECT_TRUE(information.value(keys::itemIsValidMediaFile).toBool());
    // Ten frames at 25 frames per second: 10 / 25 = 0.4 seconds.
    EXPECT_NEAR(information.value(keys::itemDuration).toDouble(), 0.4, 1e-6);
    EXPECT_FALSE(thumbnail.isEmpty());
}

// The engine's queue takes play requests while the main thread makes them:
// each answered dictionary carries its own request's position and cue.
TEST_F(PlayerTransport, APlayRequestReachesTheEngineQueueWhole)
{
    // While playing, each playItem() only places its request and asks for a switch, which lets the
    // other thread take requests as fast as they are made.
    auto player = runningPlayerAt(KVREnginePlaybackStatusPlaying);
    constexpr int kRequests = 400;
    QList<std::shared_ptr<PlaylistItem>> items;
    for (int i = 0; i < kRequests; ++i)
        items.append(clip(QString::number(i)));

    std::atomic<bool> done{false};
    // Written by the engine queue alone until join(), and by the main thread alone after it, so
    // the list needs no lock.
    QList<QVariantMap> answers;
    std::thread engineQueue([&] {
        while (!done.load()) {
            const QVariantMap answer = player->nextForcedItem(false);
            // The requests use positions from 1 up, so a dictionary at 0 was not made from one of
            // them and is not counted.
            if (!answer.isEmpty() && answer.value(keys::itemStartPosition).toDouble() != 0)
                answers.append(answer);
        }
    });
    for (int i = 0; i < kRequests; ++i)
        EXPECT_TRUE(player->playItem(items.at(i), i + 1, i % 2 == 1, false));
    done.store(true);
    // The list may be read only after the join.
    engineQueue.join();
    // What the engine queue did not take yet.
    const QVariantMap last = player->nextForcedItem(false);
    if (last.value(keys::itemStartPosition).toDouble() != 0)
        answers.append(last);

    ASSERT_FALSE(answers.isEmpty());
    int previous = -1;
    for (const QVariantMap &answer : answers) {
        const int index = playlistItemName(answer).toInt();
        // Strictly greater: no request is answered twice or after a newer one. Gaps are allowed,
        // since a new request replaces one that was not taken in time.
        EXPECT_GT(index, previous);
        previous = index;
        EXPECT_EQ(answer.value(keys::itemStartPosition).toDouble(), index + 1);
        EXPECT_EQ(answer.value(keys::itemHoldFirstFrame).toBool(), index % 2 == 1);
    }
    // Earlier requests may be replaced, but the newest, number 399, must get through.
    EXPECT_EQ(playlistItemName(answers.last()), QString::number(kRequests - 1));
}

// A playlist of two clips played through the direct engine to the virtual
// output: every frame and its sound in order across the join, each clip's
// start told to the window, and the items free again at the end.
TEST_F(PlayerTest, APlaylistPlaysThroughTheDirectEngineWithEveryFrameAndSampleInPlace)
{
    const auto output = directenginetest::configuredOutput({});
    ASSERT_NE(output, nullptr);
    DevicePlaybackController player({}, false);
    ASSERT_TRUE(player.selectOutputDevice(output));
    const auto engine = std::dynamic_pointer_cast<KVRIOLibOstrel>(player.engine());
    ASSERT_NE(engine, nullptr);

    auto document = std::make_shared<PlaylistDocument>();
    // The window has to exist before playing, since the starts of the clips are read from its
    // recorded calls at the end.
    document->makeWindowControllers();
    // The chain brings the second clip after the first; only the first one is requested.
    document->setChain(true);
    PlaylistDocument::ItemList items;
    for (const char *name : {"index_av_576p25_a.mov", "index_av_576p25_b.mov"})
        items.append(PlaylistItem::itemWithMediaFilePath(vantelo::test::fixturePath(QString::fromLatin1(name))));
    document->addClips(items);
    auto *window = windowOf(document);

    ASSERT_TRUE(player.playItem(items.at(0), 0, false, false));
    // The output opens, the engine reports Stopped and the request starts.
    const auto decoded = [&](qsizetype index) {
        const auto list = engine->itemArray();
        return index < list.size() && list.at(index)->decompressionStatus() >= KVRSessionStatusFinished;
    };
    // The first clip decodes everything, which queues the second behind it;
    // that one reads all of itself once the first frame has gone out.
    ASSERT_TRUE(spinUntil([&] { return decoded(0) && engine->itemArray().size() == 2; }, 30s));
    // An item stays locked from being queued until the engine is done with it.
    EXPECT_TRUE(items.at(0)->isLocked());
    QList<directenginetest::OutFrame> frames;
    // Lets the output take one frame and keeps what came out, then runs the main thread's pending
    // events, so that the player's reports get through between frames. The ASSERT leaves only this
    // lambda.
    const auto step = [&] {
        const QVariantList records = nexavotest::step(output, 1);
        ASSERT_EQ(records.size(), 1);
        frames.append(directenginetest::outFrame(records.first()));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    step();
    ASSERT_TRUE(spinUntil([&] { return decoded(1); }, 30s));
    EXPECT_TRUE(items.at(1)->isLocked());
    // Together with the first step this makes 21 frames: ten of each clip and one more to see what
    // follows the end.
    for (int i = 1; i < 21; ++i)
        step();
    // The pictures carry numbers: 0 to 9 in the first clip and 50 to 59 in the second. A frame
    // lost, repeated or swapped at the join changes the list, and the black one at the end shows
    // that the last picture is not held.
    QList<int> expected;
    for (int n = 0; n < 10; ++n)
        expected.append(n);
    for (int n = 50; n < 60; ++n)
        expected.append(n);
    expected.append(directenginetest::OutFrame::kBlack);
    EXPECT_EQ(directenginetest::numbers(frames), expected);
    for (qsizetype j = 0; j < frames.size(); ++j) {
        SCOPED_TRACE(j);
        const auto &frame = frames.at(j);
        // The number of samples is worked out from the frame's place in the whole output, not in
        // its clip, so the sound has to run on across the join without a new count. 1000 and 25000
        // give 25 frames per second.
        const int64_t samples = AudioCadence::samplesForOutputFrame(j, 1000, 25000);
        EXPECT_EQ(frame.numberOfSamples, uint64_t(samples));
        EXPECT_EQ(frame.audio.size(), samples * 4);
        // The sound carries the same number as its picture, so the two must belong together in
        // each frame. Black has a negative number and must come with silence.
        EXPECT_EQ(frame.audioNumber, frame.number >= 0 ? frame.number : directenginetest::OutFrame::kSilence);
    }

    // The end is reported after the last picture has gone out, so the status is waited for rather
    // than read at once.
    ASSERT_TRUE(spinUntil([&] { return player.lastPlaybackStatus() == KVREnginePlaybackStatusStopped; }, 10s));
    // One call for each clip and in playing order: a start told twice or missed at the join would
    // show here.
    const QStringList started = window->delegateCalls().filter(QStringLiteral("playbackItemDidChange"));
    EXPECT_EQ(started, (QStringList{QStringLiteral("playbackItemDidChange(index_av_576p25_a)"),
                                    QStringLiteral("playbackItemDidChange(index_av_576p25_b)")}));
    // The locks are released some time after the stop, so this waits as well. Items left locked
    // would stay marked as in use after the playlist is over.
    ASSERT_TRUE(spinUntil([&] { return !items.at(0)->isLocked() && !items.at(1)->isLocked(); }, 10s));
    EXPECT_TRUE(player.queuedItems().isEmpty());
    player.endOutput();
    EXPECT_FALSE(output->isRunning());
}
