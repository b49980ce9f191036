// Scripts reading and editing playlists and their clips over the session
// bus: a client on a second connection (and once a gdbus child process)
// against real playlist documents with the recording window and player.

#include "ScheduleTestSupport.h"
#include "ScriptingTestSupport.h"

#include "playlist/Scheduler.h"
#include "platform/UndoManager.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

using namespace vantelo::test;

namespace {

// The smallest record that a script may send for a clip. The file need not exist, as some tests
// rely on.
QVariantMap clipRecord(const QString &path)
{
    return {{QStringLiteral("MediaFilePath"), path}};
}

// The player's answer for a valid film at 25 frames a second. Tests hand it to
// completeValidation() and vary only the duration, which then becomes the clip's.
QVariantMap movieInformation(double duration)
{
    return {
        {QStringLiteral("itemIsValidMediaFile"), true},
        {QStringLiteral("itemIsStillImage"), false},
        {QStringLiteral("itemIsSoundOnly"), false},
        {QStringLiteral("itemFrameRate"), 25.0},
        {QStringLiteral("itemDuration"), duration},
        {QStringLiteral("itemMediaFileDisplayWidth"), 1920},
        {QStringLiteral("itemMediaFileDisplayHeight"), 1080},
    };
}

// The five bytes are no real film. Whether a clip counts as valid comes from the answer that a
// test gives through completeValidation(), not from this content.
QString writeMedia(const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("media");
    return path;
}

// An error reply or one without arguments gives an empty map, so a failed call shows up as a
// mismatch in the caller and at(0) is never reached on an empty list.
QVariantMap replyMap(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QVariantMap>(reply.arguments().at(0));
}

// Unwraps the object paths into plain strings that can be compared with clipPath(). An error reply
// gives an empty list, just as a reply that names no objects does.
QStringList replyPaths(const QDBusMessage &reply)
{
    QStringList paths;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return paths;
    for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)))
        paths.append(path.path());
    return paths;
}

// Adds a temporary folder for media and schedule files to the scripting fixture, and a short way
// to compare the order of clips.
class PlaylistScriptingBusTest : public PlaylistScriptingTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, since the rest of the set-up builds on it.
        PlaylistScriptingTest::SetUp();
        folder = makeTempFolder(QStringLiteral("scripting"));
    }

    // A clip's label: the name of its media file when it has one (clips
    // made by scripts have no name until validation), else its name.
    QStringList labels() const
    {
        // completeBaseName() drops only the last suffix, so "first.mov" reads as "first" and can
        // stand in one list beside clips made by name, such as "A".
        QStringList list;
        for (const auto &item : document->playlistItems())
            list.append(item->mediaFilePath().isEmpty() ? item->displayName()
                                                        : QFileInfo(item->mediaFilePath()).completeBaseName());
        return list;
    }

    QString folder;
};

// A macro and not a function, because ASSERT_EQ returns from the function it stands in: in a
// helper it would leave the helper and let the test run on. On failure it prints the bus error's
// name and message.
#define ASSERT_REPLY(reply)                                                                                           \
    ASSERT_EQ((reply).type(), QDBusMessage::ReplyMessage) << (reply).errorName().toStdString() << ": "               \
                                                          << (reply).errorMessage().toStdString()

} // namespace

// SetClips replaces what is there and asks the player about each new file. Until the player
// answers, the clips are in place but not yet validated.
TEST_F(PlaylistScriptingBusTest, SettingTheClipsLeavesExactlyTheNewClipsInOrderSentToValidation)
{
    addClips({QStringLiteral("old 1"), QStringLiteral("old 2")});
    const QStringList paths{writeMedia(folder, QStringLiteral("a.mov")), writeMedia(folder, QStringLiteral("b.mov")),
                            writeMedia(folder, QStringLiteral("c.mov"))};
    // The records travel as one argument, a list of dictionaries, so the list is wrapped as a
    // single value and not spread over the argument list.
    QList<QVariantMap> records;
    for (const QString &path : paths)
        records.append(clipRecord(path));

    const QDBusMessage reply =
        client.call(documentPath(), kPlaylistInterface, QStringLiteral("SetClips"), {QVariant::fromValue(records)});
    ASSERT_REPLY(reply);

    const auto items = document->playlistItems();
    ASSERT_EQ(items.size(), 3);
    QStringList asked;
    // Keeps the order in which the player was asked, which must be the order of the clips.
    // Comparing whole lists also rules out a file asked about twice.
    for (const RecordedCall &call : player.recorder.calls())
        if (call.name == QLatin1String("validateMediaFileAtPath"))
            asked.append(call.arguments.at(0).toString());
    EXPECT_EQ(asked, paths);
    for (qsizetype index = 0; index < items.size(); ++index) {
        EXPECT_EQ(items[index]->mediaFilePath(), paths[index]);
        EXPECT_EQ(items[index]->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
    }
    // Clips answers with object paths built from positions, so three clips give the paths of
    // places 0, 1 and 2.
    EXPECT_EQ(replyPaths(client.call(documentPath(), kPlaylistInterface, QStringLiteral("Clips"))),
              (QStringList{clipPath(0), clipPath(1), clipPath(2)}));

    // The player's answer settles each clip.
    ASSERT_TRUE(player.completeValidation(paths[1], movieInformation(10)));
    EXPECT_EQ(items[1]->validationStatus(), PlaylistItem::ValidationStatusValid);
    EXPECT_EQ(client.get(clipPath(1), kClipInterface, QStringLiteral("Duration")).toDouble(), 10.0);
}

// Unlike SetClips, the calls that add a single clip do not ask the player anything. Neither file
// is created, so the test shows as well that a missing file is no reason to refuse a clip.
TEST_F(PlaylistScriptingBusTest, ClipsAddedOneByOneStayNotYetValidated)
{
    addClips({QStringLiteral("A")});
    const QString first = QDir(folder).filePath(QStringLiteral("first.mov"));
    const QString second = QDir(folder).filePath(QStringLiteral("second.mov"));
    // AddClip appends, giving A, first. InsertClip at 0 then puts its clip in front, giving
    // second, A, first. The index must be a uint, since a signed one is refused.
    ASSERT_REPLY(client.call(documentPath(), kPlaylistInterface, QStringLiteral("AddClip"), {clipRecord(first)}));
    ASSERT_REPLY(client.call(documentPath(), kPlaylistInterface, QStringLiteral("InsertClip"),
                             {clipRecord(second), QVariant(uint(0))}));

    EXPECT_EQ(labels(), (QStringList{"second", "A", "first"}));
    EXPECT_EQ(document->playlistItemAtIndex(0)->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
    EXPECT_EQ(document->playlistItemAtIndex(2)->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
    EXPECT_EQ(player.recorder.count(QStringLiteral("validateMediaFileAtPath")), 0);
    // No validation has run, and it is validation that names a clip after its file, so the name is
    // still empty.
    EXPECT_EQ(client.get(clipPath(2), kClipInterface, QStringLiteral("Name")).toString(), QString());
}

// Every case starts from A, B and C with B playing, makes one edit over the bus and then undoes
// it. Playback may stop only when the edit takes B itself out of the playlist.
TEST_F(PlaylistScriptingBusTest, EditsOfAPlayingPlaylistKeepOrStopTheClipOnAirAndUndoUnderTheirNames)
{
    const QString fresh = QDir(folder).filePath(QStringLiteral("new.mov"));
    struct Edit
    {
        const char *label;
        QString member;
        QVariantList arguments;
        QString operationName; // the document's current operation name, or none
        QStringList after;
        // True when the edit takes the playing clip away. The test then expects exactly one stop
        // command and otherwise none.
        bool stopsPlayback;
        // Counts from 1, with 0 for no playing clip, whereas the indexes in the arguments count
        // from 0.
        uint playingClipIndexAfter;
        QString actionName;
    };
    // B begins at playing index 2. A clip added in front moves it to 3, removing A moves it to 1,
    // and adding at the end leaves it at 2. Index 3 is allowed for insertion because it equals the
    // count. Replacing and setting clips are undone under "Add", unless the document has an
    // operation name of its own, as in the "Paste" case.
    const Edit edits[] = {
        {"add at 0", QStringLiteral("AddClipAtIndex"), {clipRecord(fresh), uint(0)}, {}, {"new", "A", "B", "C"}, false, 3, "Add"},
        {"add at the end", QStringLiteral("AddClip"), {clipRecord(fresh)}, {}, {"A", "B", "C", "new"}, false, 2, "Add"},
        {"insert at the count", QStringLiteral("InsertClip"), {clipRecord(fresh), uint(3)}, {}, {"A", "B", "C", "new"}, false, 2, "Add"},
        {"remove another", QStringLiteral("RemoveClip"), {uint(0)}, {}, {"B", "C"}, false, 1, "Delete/Cut"},
        {"remove the playing", QStringLiteral("RemoveClip"), {uint(1)}, {}, {"A", "C"}, true, 0, "Delete/Cut"},
        {"replace the playing", QStringLiteral("ReplaceClip"), {clipRecord(fresh), uint(1)}, {}, {"A", "new", "C"}, true, 0, "Add"},
        {"set the clips", QStringLiteral("SetClips"), {QVariant::fromValue(QList<QVariantMap>{clipRecord(fresh)})}, {}, {"new"}, true, 0, "Add"},
        {"add while pasting", QStringLiteral("AddClip"), {clipRecord(fresh)}, QStringLiteral("Paste"), {"A", "B", "C", "new"}, false, 2, "Paste"},
    };
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.label);
        // Takes out the clips left by the previous case without recording the removal for undo.
        document->undoManager().disableUndoRegistration();
        document->removeAllClips();
        document->undoManager().enableUndoRegistration();
        const auto items = addClips({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        // Adding A, B and C must not stay on the undo stack, or the undo at the end of the case
        // could take back this preparation instead of the scripted edit.
        document->undoManager().removeAllActions();
        document->setCurrentOperationName(edit.operationName);
        window->setCurrentlyPlayingClip(items[1]);
        window->playbackStatusAnswer = KVREnginePlaybackStatusPlaying;
        // Cleared last, so that the count of stop commands covers the edit alone and nothing that
        // the preparation may have caused.
        window->recorder.clear();

        ASSERT_REPLY(client.call(documentPath(), kPlaylistInterface, edit.member, edit.arguments));
        endOfEvent();

        EXPECT_EQ(labels(), edit.after);
        EXPECT_EQ(window->recorder.count(QStringLiteral("stopPlaybackButtonPushed")), edit.stopsPlayback ? 1 : 0);
        // When playback goes on, the window must still hold the same clip object, not just one
        // with the same name.
        EXPECT_EQ(window->currentlyPlayingClip() == items[1], !edit.stopsPlayback);
        EXPECT_EQ(client.get(documentPath(), kPlaylistInterface, QStringLiteral("PlayingClipIndex")).toUInt(),
                  edit.playingClipIndexAfter);
        EXPECT_EQ(document->undoManager().undoActionName(), edit.actionName);
        // One undo has to bring back all three clips, so even ReplaceClip and SetClips, which both
        // remove and add, must form a single undo step.
        ASSERT_TRUE(document->undoManager().undo());
        EXPECT_EQ(labels(), (QStringList{"A", "B", "C"}));
    }
    document->setCurrentOperationName({});
}

// The playlist holds no playing state of its own that counts here: the answers follow what the
// window reports at the time of each read.
TEST_F(PlaylistScriptingBusTest, PlayingStateFollowsTheWindowsStatusAndPlayingClip)
{
    const auto items = addClips({QStringLiteral("A"), QStringLiteral("B")});
    document->updatePlaylistItemsRelativeStartTimes();
    // This clip is never added to the document, so it has no place there and its playing index
    // must be 0.
    const auto stranger = makeClip(QStringLiteral("elsewhere"));
    struct Case
    {
        KVREnginePlaybackStatus status;
        std::shared_ptr<PlaylistItem> playing;
        bool isPlaying;
        bool isPaused;
        uint playingClipIndex;
    };
    // Paused and HoldFirstFrame count as both playing and paused, while HoldLastFrame counts as
    // neither. The index is the clip's place counted from 1, but it is 0 whenever the playlist is
    // not playing, even if the window still names a clip. With a foreign clip or none, the
    // playlist can be playing and the index is still 0.
    const Case cases[] = {
        {KVREnginePlaybackStatusClosed, items[0], false, false, 0},
        {KVREnginePlaybackStatusStopped, items[0], false, false, 0},
        {KVREnginePlaybackStatusPlaying, items[0], true, false, 1},
        {KVREnginePlaybackStatusPlaying, items[1], true, false, 2},
        {KVREnginePlaybackStatusPaused, items[0], true, true, 1},
        {KVREnginePlaybackStatusHoldLastFrame, items[0], false, false, 0},
        {KVREnginePlaybackStatusHoldFirstFrame, items[1], true, true, 2},
        {KVREnginePlaybackStatusPlaying, stranger, true, false, 0},
        {KVREnginePlaybackStatusPlaying, nullptr, true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << int(c.status));
        window->playbackStatusAnswer = c.status;
        window->setCurrentlyPlayingClip(c.playing);
        // GetAll brings the three values in one reply, so they describe the same state.
        const QVariantMap values =
            replyMap(client.call(documentPath(), kPropertiesInterface, QStringLiteral("GetAll"), {kPlaylistInterface}));
        EXPECT_EQ(values.value(QStringLiteral("IsPlaying")), QVariant(c.isPlaying));
        EXPECT_EQ(values.value(QStringLiteral("IsPaused")), QVariant(c.isPaused));
        EXPECT_EQ(values.value(QStringLiteral("PlayingClipIndex")), QVariant(c.playingClipIndex));
    }

    // The four times all differ, so a property wired to the wrong one would be noticed.
    window->elapsedPlaylistTimeAnswer = 1.5;
    window->remainingPlaylistTimeAnswer = 18.5;
    window->elapsedItemTimeAnswer = 0.25;
    window->remainingItemTimeAnswer = 9.75;
    const QVariantMap times =
        replyMap(client.call(documentPath(), kPropertiesInterface, QStringLiteral("GetAll"), {kPlaylistInterface}));
    // Two 10 s clips: the item duration is the whole playlist's too.
    EXPECT_EQ(times.value(QStringLiteral("PlaylistDuration")), QVariant(20.0));
    EXPECT_EQ(times.value(QStringLiteral("ItemDuration")), QVariant(20.0));
    EXPECT_EQ(times.value(QStringLiteral("ElapsedPlaylistTime")), QVariant(1.5));
    EXPECT_EQ(times.value(QStringLiteral("RemainingPlaylistTime")), QVariant(18.5));
    EXPECT_EQ(times.value(QStringLiteral("ElapsedItemTime")), QVariant(0.25));
    EXPECT_EQ(times.value(QStringLiteral("RemainingItemTime")), QVariant(9.75));
}

// Each clip's whole property map is compared, so a property too many or too few fails like a wrong
// value does.
TEST_F(PlaylistScriptingBusTest, ClipPropertiesReadAsTheClipHoldsThem)
{
    auto news = makeClip(QStringLiteral("Evening News"), 12.5);
    news->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/evening news.mov")));
    // Points stored without their flags still read as stored.
    auto offline = makeClip(QStringLiteral("Weather"), 30, PlaylistItem::PlaybackModeNormal,
                            PlaylistItem::ValidationStatusOffline);
    offline->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/weather.mxf")));
    offline->setInPointInSeconds(3);
    offline->setOutPointInSeconds(8);
    // Set again after the points. Since the points are not switched on, the duration must read as
    // this 30 and not as 8 - 3 = 5.
    offline->setDurationInSeconds(30);
    document->addClips({news, offline});

    // MediaFileURL reads as a plain path without the file scheme, the same text as MediaFilePath,
    // and the space stays unescaped. The offline clip is not playable but still tells its duration
    // and points.
    const QVariantMap expected[] = {
        {{"Name", "Evening News"},
         {"MediaFilePath", "/media/evening news.mov"},
         {"MediaFileURL", "/media/evening news.mov"},
         {"IsPlayable", true},
         {"Duration", 12.5},
         {"InPoint", 0.0},
         {"OutPoint", 0.0}},
        {{"Name", "Weather"},
         {"MediaFilePath", "/media/weather.mxf"},
         {"MediaFileURL", "/media/weather.mxf"},
         {"IsPlayable", false},
         {"Duration", 30.0},
         {"InPoint", 3.0},
         {"OutPoint", 8.0}},
    };
    for (qsizetype index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(replyMap(client.call(clipPath(index), kPropertiesInterface, QStringLiteral("GetAll"), {kClipInterface})),
                  expected[index]);
    }
}

// A point above zero is switched on, and zero or less switches it off. The number itself is stored
// and read back either way.
TEST_F(PlaylistScriptingBusTest, SettingAPointSwitchesItByItsSignAndTellsTheWindow)
{
    auto clip = makeClip(QStringLiteral("A"));
    // The duration is worked out from the length of the media file, so this 20 is the base of
    // every case below.
    clip->setMediaFileDurationInSeconds(20);
    document->addClips({clip, makeClip(QStringLiteral("B"))});
    struct Case
    {
        QString property;
        double value;
        bool flag;
        double duration;
    };
    // An in point of 2.5 leaves 20 - 2.5 = 17.5 seconds, and an out point of 12 leaves 12. With
    // the point switched off the full 20 count again, even for -1.
    const Case cases[] = {
        {QStringLiteral("InPoint"), 2.5, true, 17.5},
        {QStringLiteral("InPoint"), 0, false, 20},
        {QStringLiteral("InPoint"), -1, false, 20},
        {QStringLiteral("OutPoint"), 12, true, 12},
        {QStringLiteral("OutPoint"), 0, false, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.property.toStdString() << " " << c.value);
        // Both points hold numbers but are switched off. The one that the case does not set must
        // stay without effect: with the in point at 2.5 the result is 17.5, not 15 - 2.5 = 12.5.
        clip->setHasInPoint(false);
        clip->setHasOutPoint(false);
        clip->setInPointInSeconds(5);
        clip->setOutPointInSeconds(15);
        window->recorder.clear();

        ASSERT_REPLY(client.set(clipPath(0), kClipInterface, c.property, c.value));

        const bool inPoint = c.property == QLatin1String("InPoint");
        EXPECT_EQ(inPoint ? clip->hasInPoint() : clip->hasOutPoint(), c.flag);
        // The sign affects only the flag: -1 is kept as -1 and is not raised to 0.
        EXPECT_EQ(inPoint ? clip->inPointInSeconds() : clip->outPointInSeconds(), c.value);
        EXPECT_EQ(client.get(clipPath(0), kClipInterface, c.property).toDouble(), c.value);
        EXPECT_EQ(client.get(clipPath(0), kClipInterface, QStringLiteral("Duration")).toDouble(), c.duration);
        // The second clip adds its 10 seconds, so the playlist's total must follow the change at
        // once.
        EXPECT_EQ(client.get(documentPath(), kPlaylistInterface, QStringLiteral("PlaylistDuration")).toDouble(),
                  c.duration + 10);
        const auto calls = window->recorder.calls();
        // Looks for the first change notice among whatever else the window was told.
        const auto heard = std::find_if(calls.cbegin(), calls.cend(), [](const RecordedCall &call) {
            return call.name == QLatin1String("playlistDidChangeForItem");
        });
        ASSERT_NE(heard, calls.cend());
        // The notice carries no clip and the index -1, although a single clip was changed.
        EXPECT_EQ(heard->arguments.at(0).value<std::shared_ptr<PlaylistItem>>(), nullptr);
        EXPECT_EQ(heard->arguments.at(1).toInt(), -1);
    }
}

// Goes through two changes of file on the same clip: to one that the player accepts, and then to
// one that it cannot find.
TEST_F(PlaylistScriptingBusTest, ANewMediaFileDropsWhatBelongedToTheOldOneUntilValidationAnswers)
{
    auto clip = makeClip(QStringLiteral("Old Name"));
    clip->setMediaFileURL(QUrl::fromLocalFile(writeMedia(folder, QStringLiteral("old.mov"))));
    // Something that belongs to the old file, so that the test can see it dropped as soon as the
    // path changes.
    clip->setThumbnailData("thumbnail");
    document->addClips({clip});
    const QString path = writeMedia(folder, QStringLiteral("new clip.mov"));

    ASSERT_REPLY(client.set(clipPath(0), kClipInterface, QStringLiteral("MediaFilePath"), path));
    EXPECT_EQ(clip->mediaFilePath(), path);
    EXPECT_TRUE(clip->thumbnailData().isEmpty());
    EXPECT_EQ(clip->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
    // The old name went with the old file; validation names the clip after
    // its new file while it asks the player.
    EXPECT_EQ(client.get(clipPath(0), kClipInterface, QStringLiteral("Name")).toString(), QStringLiteral("new clip"));
    // The answer is given for the new path, which shows that the new file was the one asked about.
    ASSERT_TRUE(player.completeValidation(path, movieInformation(7)));
    EXPECT_EQ(clip->validationStatus(), PlaylistItem::ValidationStatusValid);

    // A file that is not there is accepted, and reads offline once the
    // player has looked.
    const QString missing = QDir(folder).filePath(QStringLiteral("missing.mov"));
    // The property is written as a file URL but reads back as a plain path.
    ASSERT_REPLY(client.set(clipPath(0), kClipInterface, QStringLiteral("MediaFileURL"),
                            QUrl::fromLocalFile(missing).toString()));
    EXPECT_EQ(client.get(clipPath(0), kClipInterface, QStringLiteral("MediaFileURL")).toString(), missing);
    EXPECT_EQ(clip->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
    // The clip becomes offline only through this answer. Until then it is not yet validated,
    // although the file was missing all along.
    ASSERT_TRUE(player.completeValidation(missing, {{QStringLiteral("itemIsValidMediaFile"), false},
                                                    {QStringLiteral("itemValidationErrorKey"), 1}}));
    EXPECT_EQ(clip->validationStatus(), PlaylistItem::ValidationStatusOffline);
    EXPECT_EQ(client.get(clipPath(0), kClipInterface, QStringLiteral("IsPlayable")), QVariant(false));
}

// Play and Cue pass the window's own answer back to the script, so both true and false have to
// come through. The one playAnswer governs both commands.
TEST_F(PlaylistScriptingBusTest, PlayAndCueReachTheWindowAtTheStartAndAnswerItsBoolean)
{
    const auto items = addClips({QStringLiteral("A"), QStringLiteral("B")});
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        window->playAnswer = answer;
        window->recorder.clear();
        const QDBusMessage played = client.call(clipPath(1), kClipInterface, QStringLiteral("Play"));
        const QDBusMessage cued = client.call(clipPath(1), kClipInterface, QStringLiteral("Cue"));
        ASSERT_REPLY(played);
        ASSERT_REPLY(cued);
        EXPECT_EQ(played.arguments(), QVariantList{answer});
        EXPECT_EQ(cued.arguments(), QVariantList{answer});
        // Keeps only the two commands of interest, in the order they came, as the window may
        // record other calls too.
        QList<RecordedCall> calls;
        for (const RecordedCall &call : window->recorder.calls())
            if (call.name == QLatin1String("playClip") || call.name == QLatin1String("cueClip"))
                calls.append(call);
        ASSERT_EQ(calls.size(), 2);
        EXPECT_EQ(calls[0].name, QStringLiteral("playClip"));
        // Clip path 1 counts from 0 and so means the second clip, B. Both commands start at 0.0
        // seconds, and cueing passes a further false.
        EXPECT_EQ(calls[0].arguments, (QVariantList{QVariant::fromValue(items[1]), 0.0}));
        EXPECT_EQ(calls[1].name, QStringLiteral("cueClip"));
        EXPECT_EQ(calls[1].arguments, (QVariantList{QVariant::fromValue(items[1]), 0.0, false}));
    }
}

// A clip's path is worked out from its present place and is not a lasting name. Removing B
// therefore moves C from place 2 to place 1.
TEST_F(PlaylistScriptingBusTest, AClipNamesItsPlaceAndLosesItWhenItLeavesItsDocument)
{
    const auto items = addClips({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    ASSERT_TRUE(document->objectSpecifier().has_value());
    EXPECT_EQ(document->objectSpecifier()->path(), documentPath(0));
    ASSERT_TRUE(items[1]->objectSpecifier().has_value());
    EXPECT_EQ(items[1]->objectSpecifier()->path(), clipPath(1));
    EXPECT_EQ(items[2]->objectSpecifier()->path(), clipPath(2));

    ASSERT_REPLY(client.call(documentPath(), kPlaylistInterface, QStringLiteral("RemoveClip"), {uint(1)}));
    EXPECT_FALSE(items[1]->objectSpecifier().has_value());
    window->recorder.clear();
    // The items list still holds the removed clip, so its methods can be called directly. Without
    // a document they must return false and leave the window alone.
    EXPECT_FALSE(items[1]->ASPlay());
    EXPECT_FALSE(items[1]->ASCue());
    EXPECT_EQ(window->recorder.count(QStringLiteral("playClip")) + window->recorder.count(QStringLiteral("cueClip")), 0);
    // The old place names the clip now there; the place past the end holds nothing.
    EXPECT_EQ(items[2]->objectSpecifier()->path(), clipPath(1));
    EXPECT_EQ(client.get(clipPath(1), kClipInterface, QStringLiteral("Name")).toString(), QStringLiteral("C"));
    // Only A and C are left, at places 0 and 1, so place 2 must answer with an unknown object and
    // start nothing.
    const QDBusMessage gone = client.call(clipPath(2), kClipInterface, QStringLiteral("Play"));
    EXPECT_EQ(gone.errorName(), errorName(QDBusError::UnknownObject));
    EXPECT_EQ(window->recorder.count(QStringLiteral("playClip")), 0);

    // A document that no controller holds has no place either.
    controller.removeDocument(document.get());
    EXPECT_FALSE(document->objectSpecifier().has_value());
    EXPECT_FALSE(items[0]->objectSpecifier().has_value());
    EXPECT_EQ(client.call(documentPath(), kPlaylistInterface, QStringLiteral("Clips")).errorName(),
              errorName(QDBusError::UnknownObject));
    EXPECT_TRUE(replyPaths(client.call(platform::ObjectSpecifier::kRootPath, kApplicationInterface,
                                       QStringLiteral("Documents")))
                    .isEmpty());
}

// Each command must lead to exactly one window operation and answer with no values. PushPlay and
// Start lead to the same one.
TEST_F(PlaylistScriptingBusTest, TransportCommandsReachTheirWindowOperations)
{
    addClips({QStringLiteral("A")});
    const struct
    {
        const char *member;
        const char *operation;
    } commands[] = {
        {"PushPlay", "playButtonPushed"},     {"Start", "playButtonPushed"},  {"Stop", "stopPlaybackButtonPushed"},
        {"Pause", "pauseButtonPushed"},       {"Update", "updateOfflineClips"}, {"Shuffle", "randomize"},
    };
    for (const auto &command : commands) {
        SCOPED_TRACE(command.member);
        window->recorder.clear();
        const QDBusMessage reply = client.call(documentPath(), kPlaylistInterface, QString::fromLatin1(command.member));
        ASSERT_REPLY(reply);
        EXPECT_TRUE(reply.arguments().isEmpty());
        // The full list of recorded names is compared, so an additional call to the window would
        // fail too.
        EXPECT_EQ(window->recorder.callNames(), QStringList{QString::fromLatin1(command.operation)});
    }
    // Shuffle names the document as its sender.
    EXPECT_EQ(window->recorder.calls().at(0).arguments.at(0).value<quintptr>(), reinterpret_cast<quintptr>(document.get()));
}

// The schedule names the same playlist on two lines and must give two items, so repeated lines are
// not merged.
TEST_F(PlaylistScriptingBusTest, ReloadScheduleLoadsTheScheduleOnce)
{
    const QString playlist = writePlaylist(folder, QStringLiteral("news.xpls"), {TestClip{60}});
    Scheduler scheduler;
    scheduler.setScheduleFilePath(writeScheduleFile(folder, untimedLine(playlist) + untimedLine(playlist)));
    services.setScheduler(&scheduler);

    const QDBusMessage reply =
        client.call(platform::ObjectSpecifier::kRootPath, kApplicationInterface, QStringLiteral("ReloadSchedule"));
    ASSERT_REPLY(reply);
    EXPECT_TRUE(reply.arguments().isEmpty());
    // Checked apart from the result, because a schedule loaded twice would end up with the same
    // two items.
    EXPECT_EQ(services.recorder.count(QStringLiteral("reloadSchedule")), 1);
    // Loading may go on after the reply has come, so the test lets events run until there is a
    // schedule and no loading is under way.
    ASSERT_TRUE(spinUntil([&] { return scheduler.hasSchedule() && !scheduler.isLoadingASchedule(); }));
    EXPECT_EQ(scheduler.items().size(), 2);
    // The scheduler is a local variable and the services hold just its address, so they must let
    // go of it before it is destroyed.
    services.setScheduler(nullptr);
}

// Sends a long row of bad calls to one document that is never rebuilt in between. Each must bring
// the right error and leave clips, undo stack, window and player untouched.
TEST_F(PlaylistScriptingBusTest, RefusedCallsGetTheirErrorAndChangeNothing)
{
    auto clip = makeClip(QStringLiteral("A"));
    clip->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/a.mov")));
    // A stored point other than zero, so that a refused write to InPoint would be visible in the
    // state.
    clip->setInPointInSeconds(2);
    document->addClips({clip, makeClip(QStringLiteral("B"))});
    const QString file = QStringLiteral("/media/new.mov");
    const QString invalidArgs = errorName(QDBusError::InvalidArgs);
    // D-Bus can carry NaN and infinity as ordinary doubles, so the type check alone would let them
    // through as points.
    const QVariant nan = std::numeric_limits<double>::quiet_NaN();
    const QVariantMap good = clipRecord(file);
    const QString doc = documentPath();
    const QString properties = kPropertiesInterface;

    struct Refusal
    {
        const char *label;
        QString path;
        QString interface;
        QString member;
        // The arguments exactly as they are sent. For Set the new value is wrapped in a
        // QDBusVariant, because that method takes a variant as its third argument.
        QVariantList arguments;
        QString error;
    };
    // With two clips, insertion is allowed at 0 to 2 and removal or replacement at 0 and 1, so 3
    // and 2 are the first indexes refused. One bad record among three must refuse the whole
    // SetClips call, which means checking all records before removing a clip. Clip path 0 with
    // another "0" ends in "00", which must not be read as clip 0.
    const Refusal refusals[] = {
        {"a text for a clip", doc, kPlaylistInterface, "AddClip", {file}, invalidArgs},
        {"no arguments", doc, kPlaylistInterface, "AddClipAtIndex", {good}, invalidArgs},
        {"a signed index", doc, kPlaylistInterface, "InsertClip", {good, int(0)}, invalidArgs},
        {"insertion past the end", doc, kPlaylistInterface, "AddClipAtIndex", {good, uint(3)}, invalidArgs},
        {"removal at the count", doc, kPlaylistInterface, "RemoveClip", {uint(2)}, invalidArgs},
        {"replacement at the count", doc, kPlaylistInterface, "ReplaceClip", {good, uint(2)}, invalidArgs},
        {"a relative path", doc, kPlaylistInterface, "AddClip", {clipRecord("media/new.mov")}, invalidArgs},
        {"an empty path", doc, kPlaylistInterface, "AddClip", {clipRecord(QString())}, invalidArgs},
        {"an http URL", doc, kPlaylistInterface, "AddClip", {QVariantMap{{"MediaFileURL", "http://host/new.mov"}}}, invalidArgs},
        {"no media file", doc, kPlaylistInterface, "AddClip", {QVariantMap{{"InPoint", 1.0}}}, invalidArgs},
        {"path and URL", doc, kPlaylistInterface, "AddClip", {QVariantMap{{"MediaFilePath", file}, {"MediaFileURL", "file:///media/b.mov"}}}, invalidArgs},
        {"an unknown key", doc, kPlaylistInterface, "AddClip", {QVariantMap{{"MediaFilePath", file}, {"Volume", 0.5}}}, invalidArgs},
        {"a read-only key", doc, kPlaylistInterface, "AddClip", {QVariantMap{{"MediaFilePath", file}, {"Name", "x"}}}, invalidArgs},
        {"a NaN in point in a record", doc, kPlaylistInterface, "AddClip", {QVariantMap{{"MediaFilePath", file}, {"InPoint", nan}}}, invalidArgs},
        {"an integer in point in a record", doc, kPlaylistInterface, "AddClip", {QVariantMap{{"MediaFilePath", file}, {"InPoint", 1}}}, invalidArgs},
        {"one bad clip of three", doc, kPlaylistInterface, "SetClips",
         {QVariant::fromValue(QList<QVariantMap>{good, clipRecord("relative.mov"), good})}, invalidArgs},
        {"a NaN in point", clipPath(0), properties, "Set", {kClipInterface, "InPoint", QVariant::fromValue(QDBusVariant(nan))}, invalidArgs},
        {"an infinite out point", clipPath(0), properties, "Set",
         {kClipInterface, "OutPoint", QVariant::fromValue(QDBusVariant(std::numeric_limits<double>::infinity()))}, invalidArgs},
        {"a text in point", clipPath(0), properties, "Set", {kClipInterface, "InPoint", QVariant::fromValue(QDBusVariant("1"))}, invalidArgs},
        {"a relative media path", clipPath(0), properties, "Set",
         {kClipInterface, "MediaFilePath", QVariant::fromValue(QDBusVariant("new.mov"))}, invalidArgs},
        {"an http media URL", clipPath(0), properties, "Set",
         {kClipInterface, "MediaFileURL", QVariant::fromValue(QDBusVariant("http://host/new.mov"))}, invalidArgs},
        {"a read-only property", clipPath(0), properties, "Set", {kClipInterface, "Name", QVariant::fromValue(QDBusVariant("x"))},
         errorName(QDBusError::PropertyReadOnly)},
        {"a read-only playlist property", doc, properties, "Set",
         {kPlaylistInterface, "PlayingClipIndex", QVariant::fromValue(QDBusVariant(uint(1)))}, errorName(QDBusError::PropertyReadOnly)},
        {"an unknown property", clipPath(0), properties, "Set", {kClipInterface, "Volume", QVariant::fromValue(QDBusVariant(0.5))},
         errorName(QDBusError::UnknownProperty)},
        {"an unknown property read", clipPath(0), properties, "Get", {kClipInterface, "Volume"}, errorName(QDBusError::UnknownProperty)},
        {"Get with one argument", clipPath(0), properties, "Get", {kClipInterface}, invalidArgs},
        {"a property of another interface", clipPath(0), properties, "Get", {kPlaylistInterface, "IsPlaying"},
         errorName(QDBusError::UnknownInterface)},
        {"an unknown method", doc, kPlaylistInterface, "Eject", {}, errorName(QDBusError::UnknownMethod)},
        {"a clip method on the playlist", doc, kPlaylistInterface, "Play", {}, errorName(QDBusError::UnknownMethod)},
        {"a clip's interface on the playlist", doc, kClipInterface, "Play", {}, errorName(QDBusError::UnknownInterface)},
        {"a clip past the end", clipPath(2), kClipInterface, "Play", {}, errorName(QDBusError::UnknownObject)},
        {"a clip number with a leading zero", clipPath(0) + "0", kClipInterface, "Play", {}, errorName(QDBusError::UnknownObject)},
        {"a document that is not open", documentPath(1), kPlaylistInterface, "Clips", {}, errorName(QDBusError::UnknownObject)},
        {"an element of another key", doc + "/documents/0", kPlaylistInterface, "Clips", {}, errorName(QDBusError::UnknownObject)},
        {"the clips container", doc + "/clips", kPlaylistInterface, "Clips", {}, errorName(QDBusError::UnknownObject)},
    };

    // Puts each clip into one line of text with its name, path and points, so that a change to any
    // of these, or to the order or number of clips, shows in a plain comparison.
    const auto state = [this] {
        QStringList lines;
        for (const auto &item : document->playlistItems())
            lines.append(QStringLiteral("%1 %2 %3 %4 %5")
                             .arg(item->displayName(), item->mediaFilePath())
                             .arg(item->inPointInSeconds())
                             .arg(int(item->hasInPoint()))
                             .arg(item->outPointInSeconds()));
        return lines;
    };
    const QStringList before = state();
    // The clips were added above, so the stack is emptied here. After that, anything that can be
    // undone must come from a call that should have been refused.
    document->undoManager().removeAllActions();
    window->recorder.clear();
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.label);
        const QDBusMessage reply = client.call(refusal.path, refusal.interface, refusal.member, refusal.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        // The error name is what a script can act on, so it must match exactly; the message need
        // only have some text.
        EXPECT_EQ(reply.errorName(), refusal.error) << reply.errorMessage().toStdString();
        EXPECT_FALSE(reply.errorMessage().isEmpty());
        endOfEvent();
        // Compared with the state before the first call, so a change that slipped in would also
        // show in the cases after it.
        EXPECT_EQ(state(), before);
        EXPECT_FALSE(document->undoManager().canUndo());
        EXPECT_EQ(window->recorder.count(QStringLiteral("playlistDidChangeForItem")), 0);
        EXPECT_EQ(player.recorder.count(QStringLiteral("validateMediaFileAtPath")), 0);
    }
}

// Compares what each object says about itself over the bus with the definitions in the resource
// files, and its child nodes with the open document and its two clips.
TEST_F(PlaylistScriptingBusTest, IntrospectionListsTheInterfacesOfTheResourceFilesAndTheChildren)
{
    addClips({QStringLiteral("A"), QStringLiteral("B")});
    const auto files = platform::ScriptingDefinition::definitionWithFiles(
        {sourcePath(QStringLiteral("resources/scripting/com.kelvramedia.VanteloVideo.Application.xml")),
         sourcePath(QStringLiteral("resources/scripting/com.kelvramedia.VanteloVideo.Playlist.xml")),
         sourcePath(QStringLiteral("resources/scripting/com.kelvramedia.VanteloVideo.Clip.xml"))});
    ASSERT_TRUE(files.hasValue()) << files.error().toString().toStdString();

    // One node of each kind. The containers between the objects have children but no interface of
    // their own.
    const struct
    {
        QString path;
        QString interface; // empty for a container
        QStringList children;
    } nodes[] = {
        {platform::ObjectSpecifier::kRootPath, kApplicationInterface, {"documents"}},
        {platform::ObjectSpecifier::kRootPath + "/documents", {}, {"0"}},
        {documentPath(), kPlaylistInterface, {"clips"}},
        {documentPath() + "/clips", {}, {"0", "1"}},
        {clipPath(1), kClipInterface, {}},
    };
    for (const auto &node : nodes) {
        SCOPED_TRACE(node.path.toStdString());
        const QDBusMessage reply =
            client.call(node.path, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
        ASSERT_REPLY(reply);
        const QByteArray xml = reply.arguments().at(0).toString().toUtf8();
        // The reply goes through the same parser as the resource files, so the later comparison is
        // between two definitions written out in the same way and not between raw texts.
        const auto seen = platform::ScriptingDefinition::definitionWithData(xml, node.path);
        ASSERT_TRUE(seen.hasValue());
        QStringList names;
        for (const auto &interface : seen->interfaces())
            names.append(interface.name);
        // The order counts, as the lists are compared as they stand. A container offers no
        // Properties interface, since it has no properties to read.
        QStringList expected{"org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Peer"};
        if (!node.interface.isEmpty())
            expected << "org.freedesktop.DBus.Properties" << node.interface;
        EXPECT_EQ(names, expected);
        if (!node.interface.isEmpty()) {
            EXPECT_EQ(seen->interfaceNamed(node.interface)->introspectionXml(),
                      files->interfaceNamed(node.interface)->introspectionXml());
        }
        QStringList children;
        QXmlStreamReader reader(xml);
        // Steps into the root node. The loop then visits only its direct children, because
        // skipCurrentElement() passes over all that lies inside each one; without it, reading
        // would go down into methods and their arguments.
        reader.readNextStartElement();
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("node"))
                children.append(reader.attributes().value(QLatin1String("name")).toString());
            reader.skipCurrentElement();
        }
        EXPECT_EQ(children, node.children);
    }
}

// Uses a client in another process that shares no code with the test's own, so types and texts
// must be right on the bus itself.
TEST_F(PlaylistScriptingBusTest, AGdbusChildProcessAddsAClipAndReadsItBack)
{
    const QString gdbus = QStandardPaths::findExecutable(QStringLiteral("gdbus"));
    ASSERT_FALSE(gdbus.isEmpty()) << "gdbus is installed by scripts/setup.sh (libglib2.0-bin)";
    addClips({QStringLiteral("A")});
    const QString file = QDir(folder).filePath(QStringLiteral("from gdbus.mov"));

    // Runs one gdbus call to the end and returns its exit code with its output. Normal and error
    // output are joined, because a refused call prints its error to the second.
    const auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.setProgram(gdbus);
        process.setArguments(QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                         busName()} +
                             arguments);
        process.start();
        // The server answers on this thread: wait with the event loop running.
        EXPECT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
        return std::make_pair(process.exitCode(),
                              QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed());
    };

    // The angle brackets make each value a variant, as a clip record needs, and 2.5 is written as
    // a double because an integer point is refused. The path has a space in it, and the clip goes
    // in at 0, before A.
    const auto added = run({"--object-path", documentPath(), "--method", kPlaylistInterface + ".AddClipAtIndex",
                            QStringLiteral("{'MediaFilePath': <'%1'>, 'InPoint': <2.5>}").arg(file), "0"});
    EXPECT_EQ(added.first, 0) << added.second.toStdString();
    EXPECT_EQ(labels(), (QStringList{"from gdbus", "A"}));
    EXPECT_EQ(document->playlistItemAtIndex(0)->inPointInSeconds(), 2.5);

    const auto read = run({"--object-path", clipPath(0), "--method", "org.freedesktop.DBus.Properties.Get",
                           kClipInterface, "MediaFilePath"});
    EXPECT_EQ(read.first, 0) << read.second.toStdString();
    // gdbus prints a reply as a tuple, so a single value is followed by a comma, and the variant
    // keeps its angle brackets.
    EXPECT_EQ(read.second, QStringLiteral("(<'%1'>,)").arg(file));

    // Index 7 is far past the two clips. The failure must reach the shell as an exit code other
    // than 0 and name the bus error, and both clips must remain.
    const auto refused = run({"--object-path", documentPath(), "--method", kPlaylistInterface + ".RemoveClip", "7"});
    EXPECT_NE(refused.first, 0);
    EXPECT_TRUE(refused.second.contains(errorName(QDBusError::InvalidArgs))) << refused.second.toStdString();
    EXPECT_EQ(document->playlistItemsCount(), 2);
}
