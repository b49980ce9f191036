/*
 * Drives a playlist document through edits, undo and redo, shuffling, closing and file access,
 * with a recording window in place of a real one. Edits go through the document, then endOfEvent()
 * closes the undo step, and the tests look at the list, the action name and the calls the window
 * received. Item pointers are compared rather than names where the very same objects must come
 * back. For file tests a line-based format is registered for the XML type and taken out again by a
 * guard. StoppingWindow adds the ordering and locking check for items that are playing while they
 * are removed.
 */
#include "PlaylistDocumentTestSupport.h"
#include "TestSupport.h"
#include "platform/Defaults.h"
#include "platform/DocumentController.h"
#include "platform/UndoManager.h"
#include "tests/doubles/AnsweringOperator.h"

#include <QScopeGuard>
#include <QFile>

#include <chrono>
#include <future>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

using namespace vantelo::test;
using platform::IndexSet;

namespace {

// A small stand-in for a playlist file format: the document's ID on the
// first line, then one line per item with its ID, name and duration.
// A one-line-per-item format in place of the XML one, for as long as the
// returned guard lives: later tests of the program read real XML again.
[[nodiscard]] auto registerLineFormat()
{
    // Takes a reader and a writer; the return value is the format that held this type before, if
    // there was one, and is what the guard puts back.
    auto replaced = PlaylistDocument::registerFileFormat(
        PlaylistDocument::kXMLPlaylistDocumentType,
        {[](PlaylistDocument &document, const QByteArray &data) -> platform::Error {
             // The data "other-id\nid-1\tNew\t5" gives the ID other-id and one item with ID id-1,
             // name New and 5 seconds. Splitting empty data yields one empty line, so the check
             // below refuses it before the document is changed.
             const QList<QByteArray> lines = data.split('\n');
             if (lines.isEmpty() || lines.first().isEmpty())
                 return platform::Error(QStringLiteral("LineFormat"), 1, QStringLiteral("Not a playlist."));
             document.setUniqueID(QString::fromUtf8(lines.first()));
             PlaylistDocument::ItemList items;
             for (qsizetype i = 1; i < lines.size(); ++i) {
                 // A line without exactly three fields is skipped and does not fail the read,
                 // which also covers a newline at the end of the data.
                 const QList<QByteArray> fields = lines.at(i).split('\t');
                 if (fields.size() != 3)
                     continue;
                 auto item = makeClip(QString::fromUtf8(fields.at(1)), fields.at(2).toDouble());
                 item->setUniqueID(QString::fromUtf8(fields.at(0)));
                 items.append(item);
             }
             // A revert reads into a document that already has items, so the old list is cleared
             // before the new items go in.
             document.removeAllClips();
             document.addClips(items);
             return {};
         },
         [](const PlaylistDocument &document) -> platform::Result<QByteArray> {
             // The newline goes before each item, so two items make three lines with none left
             // over, as the save test counts. Names are not escaped: one containing a tab would
             // split into four fields and be skipped on reading.
             QByteArray data = document.uniqueID().toUtf8();
             for (const auto &item : document.playlistItems())
                 data += '\n' + item->uniqueID().toUtf8() + '\t' + item->displayName().toUtf8() + '\t'
                         + QByteArray::number(item->durationInSeconds());
             return data;
         }});
    // The previous format is captured by value, since the lambda runs after this function has
    // returned. A caller has to keep the guard in a named variable; a discarded one would restore
    // the old format at once.
    return qScopeGuard([replaced] {
        if (replaced)
            PlaylistDocument::registerFileFormat(PlaylistDocument::kXMLPlaylistDocumentType, *replaced);
        else
            PlaylistDocument::removeFileFormat(PlaylistDocument::kXMLPlaylistDocumentType);
    });
}

QStringList uniqueIDs(const PlaylistDocument::ItemList &items)
{
    QStringList ids;
    for (const auto &item : items)
        ids.append(item->uniqueID());
    return ids;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeNewerFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    // Closed before stat(), so that the buffered write is on record and the time read is the final
    // one.
    file.close();
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    struct timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
    // times[0] is the access time, left alone by UTIME_OMIT; times[1] is the modification time.
    // Ten seconds ahead of the real time makes the file newer than the document's own save, even
    // on a file system with coarse timestamps.
    times[1].tv_sec += 10;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// --- Edits and undo ------------------------------------------------------------

TEST_F(PlaylistDocumentTest, InsertionAtSeveralIndexesIsUndoneAndRedoneWithTheSameItems)
{
    const auto original = addClips({"A", "B", "C", "D"});
    const PlaylistDocument::ItemList inserted{makeClip("X"), makeClip("Y"), makeClip("Z")};
    // Indexes count in the finished list, not the old one: X lands at 1, Y at 2 and Z at 5, which
    // gives A X Y B C Z D.
    const IndexSet at{1, 2, 5};
    const IndexSet selection{0, 3};
    platform::UndoManager &undo = document->undoManager();

    // The third argument is the selection the undo hands back to the window, checked through
    // selectRowsAtIndexes below.
    document->insertClips(inserted, at, selection, true);
    endOfEvent();
    EXPECT_EQ(names(), (QStringList{"A", "X", "Y", "B", "C", "Z", "D"}));
    EXPECT_EQ(document->playlistItemsAtIndexes(at), inserted);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Add"));
    for (const auto &item : inserted)
        EXPECT_EQ(item->document(), document);
    EXPECT_EQ(document->playlistDurationInSeconds(), 70) << "the start times follow a reload";

    window->recorder.clear();
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(document->playlistItems(), original) << "exactly those three go";
    for (const auto &item : inserted)
        EXPECT_EQ(item->document(), nullptr);
    const QList<RecordedCall> calls = window->recorder.calls();
    const auto selected = std::find_if(calls.cbegin(), calls.cend(),
                                       [](const RecordedCall &call) { return call.name == "selectRowsAtIndexes"; });
    ASSERT_NE(selected, calls.cend());
    EXPECT_EQ(selected->arguments.first().toList(), (QVariantList{qsizetype(0), qsizetype(3)}));
    EXPECT_EQ(window->recorder.count("playlistDidChangeForItem"), 1) << "the undo reloads the window";

    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(names(), (QStringList{"A", "X", "Y", "B", "C", "Z", "D"}));
    EXPECT_EQ(document->playlistItemsAtIndexes(at), inserted) << "the redo puts back the very same items";
    // 0, 3, 4 and 6 are the places the three insertions left to the old items.
    EXPECT_EQ(document->playlistItemsAtIndexes(IndexSet{0, 3, 4, 6}), original);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(document->playlistItems(), original);
}

TEST_F(PlaylistDocumentTest, RemovalIsUndoneAtTheFormerIndexes)
{
    const auto original = addClips({"A", "B", "C", "D", "E"});
    platform::UndoManager &undo = document->undoManager();
    document->removeClipsAtIndexes(IndexSet{0, 2, 4}, std::nullopt, true);
    endOfEvent();
    EXPECT_EQ(names(), (QStringList{"B", "D"}));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Delete/Cut"));
    // Removal cuts the item's link to its document, and the undo has to set it again.
    EXPECT_EQ(original.at(0)->document(), nullptr);
    EXPECT_EQ(window->recorder.count("reloadDurationAndInOutPoints"), 1);

    window->recorder.clear();
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(document->playlistItems(), original);
    EXPECT_EQ(original.at(0)->document(), document);
    EXPECT_EQ(window->recorder.count("playlistDidChangeForItem"), 1);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(names(), (QStringList{"B", "D"}));
}

TEST_F(PlaylistDocumentTest, UndoActionsTakeTheOperationNameUntilItChanges)
{
    addClips({"A", "B"});
    platform::UndoManager &undo = document->undoManager();
    struct Step
    {
        QString operationName;
        std::function<void()> edit;
        QString expectedName;
    };
    // An operation name outlives the edit it was set for: "Paste" still names the next step. An
    // empty but non-null string clears it, so the edits after it fall back to the default names
    // Add, Delete/Cut and Replace, until "Duplicate" takes over.
    const QList<Step> steps{
        {QStringLiteral("Paste"), [&] { document->insertClips({makeClip("P")}, IndexSet(0), std::nullopt, true); }, "Paste"},
        {QString(), [&] { document->addClips({makeClip("Q")}); }, "Paste"}, // still in force
        {QStringLiteral(""), [&] { document->addClips({makeClip("R")}); }, "Add"},
        {QString(), [&] { document->removeClipsAtIndexes(IndexSet(0), std::nullopt, true); }, "Delete/Cut"},
        {QString(), [&] { document->replaceClipAtIndex(0, makeClip("S")); }, "Replace"},
        {QStringLiteral("Duplicate"), [&] { document->replaceClipAtIndex(0, makeClip("T")); }, "Duplicate"},
    };
    for (const Step &step : steps) {
        // A null name means the step sets nothing and inherits what is in force; an empty one is
        // set.
        if (!step.operationName.isNull())
            document->setCurrentOperationName(step.operationName);
        step.edit();
        endOfEvent();
        EXPECT_EQ(undo.undoActionName(), step.expectedName) << step.expectedName.toStdString();
    }
}

TEST_F(PlaylistDocumentTest, AMoveIsOneRemovalAndOneInsertionUndoneInOneStep)
{
    const auto original = addClips({"A", "B", "C"});
    platform::UndoManager &undo = document->undoManager();
    document->setCurrentOperationName(QStringLiteral("Move"));
    const auto moved = document->playlistItemsAtIndexes(IndexSet(0));
    document->removeClipsAtIndexes(IndexSet(0), std::nullopt, true);
    // Index 2 counts in the list after the removal: with B and C left, it is the end. Both edits
    // happen before one endOfEvent(), which is why a single undo reverts them together.
    document->insertClips(moved, IndexSet(2), IndexSet(2), true);
    endOfEvent();
    EXPECT_EQ(names(), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Move"));
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(document->playlistItems(), original);
    // Nothing is left to undo, so the move made one step and adding the three clips at the start
    // left none.
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(PlaylistDocumentTest, EditsThatDoNotFitTheListChangeNothing)
{
    const auto original = addClips({"A", "B"});
    platform::UndoManager &undo = document->undoManager();
    document->insertClips({}, IndexSet(), std::nullopt, true);
    // Two clips allow insertion at 0, 1 or 2; 3 would leave a gap.
    document->insertClips({makeClip("X")}, IndexSet(3), std::nullopt, true);            // past the end
    document->insertClips({makeClip("X"), makeClip("Y")}, IndexSet(0), std::nullopt, true); // one index, two items
    document->insertClips({nullptr}, IndexSet(0), std::nullopt, true);
    document->removeClipsAtIndexes(IndexSet(), std::nullopt, true);
    // Index 1 exists and 2 does not: the removal is refused as a whole and B stays.
    document->removeClipsAtIndexes(IndexSet{1, 2}, std::nullopt, true);
    document->replaceClipAtIndex(-1, makeClip("X"));
    document->replaceClipAtIndex(2, makeClip("X"));
    endOfEvent();
    EXPECT_EQ(document->playlistItems(), original);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(document->isDocumentEdited());
}

// The window of these tests notes what the list held when the document told
// it to stop and to forget its playing clip, and makes sure the list lock is
// free then: the real window's Stop waits for the player's queue, and the
// player's queue asks the document for its next item under that lock.
class StoppingWindow : public RecordingPlaylistWindowController
{
public:
    // Weak, because the document holds its window; a strong pointer back would keep both alive. A
    // test has to set it before playback stops, as the overrides dereference it.
    std::weak_ptr<PlaylistDocument> document;
    std::shared_ptr<PlaylistItem> watched;
    QStringList events;
    bool lockWasFree = false;
    // The destructor of a future from std::async waits for its task. As a member it does so when
    // the window goes, or when the next query replaces it, not at the end of the override, where a
    // lock held by the caller could not be released.
    std::future<std::shared_ptr<PlaylistItem>> query;

    QString inList(const PlaylistDocument &owner) const
    {
        return owner.indexOfPlaylistItem(watched) != PlaylistDocument::kNotFound ? QStringLiteral("true")
                                                                                : QStringLiteral("false");
    }

    void stopPlaybackButtonPushed() override
    {
        RecordingPlaylistWindowController::stopPlaybackButtonPushed();
        const auto owner = document.lock();
        events.append(QStringLiteral("stop, item in list: ") + inList(*owner));
        // The player's queue, on its own thread.
        // Kept past this call: were the lock held, the query could only end
        // once it is released, and waiting for it here would never end.
        query = std::async(std::launch::async, [weakOwner = document, item = watched] {
            const auto owner = weakOwner.lock(); // weak: the window must not keep its document
            return owner ? owner->nextValidItemAfterItem(item) : nullptr;
        });
        // A held lock shows up as a timeout after 10 seconds and a false result instead of a
        // deadlock.
        lockWasFree = query.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    void setCurrentlyPlayingClip(const std::shared_ptr<PlaylistItem> &item) override
    {
        RecordingPlaylistWindowController::setCurrentlyPlayingClip(item);
        const auto owner = document.lock();
        events.append(QStringLiteral("playing clip %1, item in list: ").arg(item ? item->displayName() : QStringLiteral("none"))
                      + inList(*owner));
    }
};

class PlaylistDocumentRemovalTest : public PlaylistDocumentTest
{
protected:
    // The fixture's window comes from this factory, which is what makes the static casts in the
    // two tests below valid.
    std::shared_ptr<RecordingPlaylistWindowController> makeWindow() override
    {
        return std::make_shared<StoppingWindow>();
    }
};

TEST_F(PlaylistDocumentRemovalTest, RemovingThePlayingItemStopsPlaybackBeforeTheItemLeaves)
{
    const auto items = addClips({"A", "B", "C"});
    auto stopping = std::static_pointer_cast<StoppingWindow>(window);
    stopping->document = document;
    stopping->watched = items.at(1);
    stopping->setCurrentlyPlayingClip(items.at(1));
    stopping->playbackStatusAnswer = KVREnginePlaybackStatusPlaying;
    // Setting the playing clip above already logged an event; without the clear it would precede
    // the expected two.
    stopping->events.clear();

    document->removeClipsAtIndexes(IndexSet{1, 2}, std::nullopt, true);
    // The stop comes first and both calls still find B in the list, so the window can finish with
    // the item before it is taken out.
    EXPECT_EQ(stopping->events,
              (QStringList{"stop, item in list: true", "playing clip none, item in list: true"}));
    EXPECT_TRUE(stopping->lockWasFree) << "the list lock is not held while the window stops playback";
    EXPECT_EQ(names(), QStringList{"A"});
    EXPECT_EQ(stopping->currentlyPlayingClip(), nullptr);

    // Removing items that are not playing leaves playback alone.
    stopping->setCurrentlyPlayingClip(items.at(0));
    // A is left alone in the list, so D arrives at index 1, the one removed next.
    addClips({"D"});
    stopping->recorder.clear();
    document->removeClipsAtIndexes(IndexSet(1), std::nullopt, true);
    EXPECT_EQ(stopping->recorder.count("stopPlaybackButtonPushed"), 0);
    EXPECT_EQ(stopping->currentlyPlayingClip(), items.at(0));
}

TEST_F(PlaylistDocumentRemovalTest, ReplacingThePlayingItemStopsPlaybackWithTheLockFree)
{
    const auto items = addClips({"A", "B"});
    auto stopping = std::static_pointer_cast<StoppingWindow>(window);
    stopping->document = document;
    stopping->watched = items.at(0);
    stopping->setCurrentlyPlayingClip(items.at(0));
    document->replaceClipAtIndex(0, makeClip("N"));
    // At least once: the number of stops a replacement causes is not fixed, while the lock has to
    // be free at the latest of them.
    EXPECT_GE(stopping->recorder.count("stopPlaybackButtonPushed"), 1);
    EXPECT_TRUE(stopping->lockWasFree);
    EXPECT_EQ(names(), (QStringList{"N", "B"}));
}

TEST_F(PlaylistDocumentTest, AReplacementCarriesTheEditingOverAndIsUndone)
{
    const auto items = addClips({"A", "B"});
    const auto old = items.at(1);
    old->setInputMIDIChannel(3);
    old->setInputMIDINote(60);
    old->setOutputMIDIChannel(4);
    old->setOutputMIDINote(61);
    old->setLogoIsEnabled(true);
    old->setLogoFilename(QStringLiteral("logo.png"));
    old->setAudioVolume(0.5);
    old->setPlaybackMode(PlaylistItem::PlaybackModeHoldLastFrame);
    old->setResizeMode(PlaylistItem::ResizeModeLetterbox);

    const auto replacement = makeClip("N", 25);
    document->replaceClipAtIndex(1, replacement);
    endOfEvent();
    EXPECT_EQ(document->playlistItemAtIndex(1), replacement);
    EXPECT_EQ(replacement->inputMIDIChannel(), 3);
    EXPECT_EQ(replacement->inputMIDINote(), 60);
    EXPECT_EQ(replacement->outputMIDIChannel(), 4);
    EXPECT_EQ(replacement->outputMIDINote(), 61);
    EXPECT_TRUE(replacement->logoIsEnabled());
    EXPECT_EQ(replacement->logoFilename(), QStringLiteral("logo.png"));
    EXPECT_EQ(replacement->audioVolume(), 0.5);
    EXPECT_EQ(replacement->playbackMode(), PlaylistItem::PlaybackModeHoldLastFrame);
    EXPECT_EQ(replacement->resizeMode(), PlaylistItem::ResizeModeLetterbox);
    EXPECT_EQ(replacement->durationInSeconds(), 25) << "the media's own values stay";
    EXPECT_EQ(replacement->relativeStartTimeInSeconds(), 10);
    // 10 seconds of A plus 25 of the new clip; the start of 10 above is likewise A's length.
    EXPECT_EQ(document->playlistDurationInSeconds(), 35);

    ASSERT_TRUE(document->undoManager().undo());
    EXPECT_EQ(document->playlistItems(), items);
    EXPECT_EQ(replacement->document(), nullptr);
    ASSERT_TRUE(document->undoManager().redo());
    EXPECT_EQ(document->playlistItemAtIndex(1), replacement);
}

// --- Shuffle --------------------------------------------------------------------

TEST_F(PlaylistDocumentTest, AShuffleKeepsTheItemsCountsAsAChangeAndOffersNoUndo)
{
    const auto items = addClips({"A", "B", "C", "D", "E", "F", "G", "H"});
    // One longer clip makes the start times depend on the order: items behind D start 20 seconds
    // later than equal lengths would give.
    items.at(3)->setDurationInSeconds(30);
    document->randomize();
    endOfEvent();
    const auto shuffled = document->playlistItems();
    EXPECT_EQ(std::set(shuffled.cbegin(), shuffled.cend()), std::set(items.cbegin(), items.cend()));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(document->undoManager().canUndo());
    double start = 0;
    for (const auto &item : shuffled) {
        EXPECT_EQ(item->relativeStartTimeInSeconds(), start) << "start times follow the new order";
        start += item->durationInSeconds();
    }
}

TEST_F(PlaylistDocumentTest, ShufflesAreIndependentAndEveryOrderIsEquallyLikely)
{
    // Two lists shuffled in the same second do not come out alike (a
    // generator seeded with the time of day would give both one order).
    const auto first = addClips({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"});
    auto other = std::make_shared<PlaylistDocument>();
    // Both documents start from the same order, so a shared seed would give the same result. With
    // 12 items there are 479,001,600 orders, which makes a chance match practically impossible.
    other->addClips(first);
    other->randomize();
    document->randomize();
    EXPECT_NE(names(), [&] {
        QStringList list;
        for (const auto &item : other->playlistItems())
            list.append(item->displayName());
        return list;
    }());

    // Three items, 6000 shuffles: each of the six orders about 1000 times
    // (a standard deviation is about 29).
    auto small = std::make_shared<PlaylistDocument>();
    small->addClips({makeClip("a"), makeClip("b"), makeClip("c")});
    std::map<QString, int> counts;
    for (int i = 0; i < 6000; ++i) {
        small->randomize();
        QString order;
        for (const auto &item : small->playlistItems())
            order += item->displayName();
        ++counts[order];
    }
    // An order that did not come up has no entry and would escape the loop below, so the number of
    // orders is checked first.
    EXPECT_EQ(counts.size(), 6u);
    // 180 either side of 1000 is about six standard deviations: an even shuffle stays inside,
    // while a clearly biased one drifts out.
    for (const auto &[order, count] : counts)
        EXPECT_TRUE(count > 820 && count < 1180) << order.toStdString() << " came " << count << " times";
}

// --- Settings, window, closing ---------------------------------------------------

TEST_F(PlaylistDocumentTest, ANewDocumentTakesItsSettingsFromTheUserDefaults)
{
    EXPECT_FALSE(document->chain()) << "an absent default reads false";
    EXPECT_FALSE(document->loop());
    EXPECT_EQ(document->detailsLevel(), 1u);
    EXPECT_EQ(document->playerName(), QStringLiteral(""));
    EXPECT_TRUE(document->playerUniqueID().isNull());
    EXPECT_EQ(document->uniqueID().size(), 36);

    // The defaults are changed after the fixture's document was made, so they show in the second
    // document, and the removal at the end keeps them from later tests.
    platform::Defaults::standard().setValue(QStringLiteral("ChainByDefault"), true);
    platform::Defaults::standard().setValue(QStringLiteral("CueByDefault"), true);
    const auto another = std::make_shared<PlaylistDocument>();
    EXPECT_TRUE(another->chain());
    EXPECT_TRUE(another->cueMode());
    EXPECT_FALSE(another->loop());
    EXPECT_NE(another->uniqueID(), document->uniqueID());
    platform::Defaults::standard().removeObject(QStringLiteral("ChainByDefault"));
    platform::Defaults::standard().removeObject(QStringLiteral("CueByDefault"));
}

TEST_F(PlaylistDocumentTest, TheDocumentMakesOneWindowAndAppliesARestoredFrameWiderThanTen)
{
    // 10 is the limit itself and is ignored; 11 is the first whole width that is applied.
    for (const double width : {10.0, 11.0}) {
        auto made = std::make_shared<PlaylistDocument>();
        made->setRestoredWindowFrame(QRectF(5, 6, width, 300));
        made->makeWindowControllers();
        // The second call must add nothing: one controller, one showWindow and one round of
        // reloads are expected for the pair.
        made->makeWindowControllers();
        ASSERT_EQ(made->windowControllers().size(), 1);
        const auto madeWindow = windows.last();
        EXPECT_EQ(madeWindow->recorder.count("setWindowFrame"), width > 10 ? 1 : 0);
        EXPECT_EQ(madeWindow->recorder.count("showWindow"), 1);
        EXPECT_EQ(madeWindow->recorder.callNames().filter(QRegularExpression("^reload")),
                  (QStringList{"reloadDurationAndInOutPoints", "reloadClipTableView"}));
        EXPECT_EQ(madeWindow->document(), made);
    }
}

TEST_F(PlaylistDocumentTest, ClosingAPlayingDocumentAsksFirst)
{
    window->playbackStatusAnswer = KVREnginePlaybackStatusPlaying;
    EXPECT_TRUE(document->isPlaying());
    EXPECT_FALSE(document->canClose()) << "nobody to ask keeps it playing";
    {
        // The inner scope removes this operator before the second one is made below; its two
        // questions come from the two calls, one answered Cancel and one Stop Playback.
        AnsweringOperator op(QStringLiteral("Cancel"));
        EXPECT_FALSE(document->canClose());
        op.setAnswer(QStringLiteral("Stop Playback"));
        EXPECT_TRUE(document->canClose());
        ASSERT_EQ(op.questions.size(), 2);
        EXPECT_EQ(op.questions.first(), QStringLiteral("Warning !"));
        EXPECT_EQ(op.informativeTexts.first(),
                  QStringLiteral("This document is playing, so closing it will interrupt playback. Are you sure you want to do this ?"));
        EXPECT_EQ(op.buttons.first(), (QStringList{"Cancel", "Stop Playback"}));
    }

    // Not asked: the scheduler's document, a quitting application, a
    // document that does not play.
    class QuittingController : public platform::DocumentController
    {
    public:
        bool isQuitting() const override { return true; }
    };
    // It would answer Cancel, so a true result below means that the question was not put at all.
    AnsweringOperator op(QStringLiteral("Cancel"));
    document->setIsUsedByTheScheduler(true);
    EXPECT_TRUE(document->canClose());
    document->setIsUsedByTheScheduler(false);
    {
        QuittingController controller;
        controller.addDocument(document);
        EXPECT_TRUE(document->canClose());
        controller.removeDocument(document.get());
    }
    // Paused and holding the first frame count as playing, and make the two questions counted at
    // the end; holding the last frame counts as finished.
    for (const KVREnginePlaybackStatus status : {KVREnginePlaybackStatusPaused, KVREnginePlaybackStatusHoldFirstFrame}) {
        window->playbackStatusAnswer = status;
        EXPECT_FALSE(document->canClose()) << status;
    }
    for (const KVREnginePlaybackStatus status : {KVREnginePlaybackStatusClosed, KVREnginePlaybackStatusStopped,
                                                 KVREnginePlaybackStatusHoldLastFrame}) {
        window->playbackStatusAnswer = status;
        EXPECT_FALSE(document->isPlaying());
        EXPECT_TRUE(document->canClose()) << status;
    }
    EXPECT_EQ(op.questions.size(), 2);
}

// --- Files ------------------------------------------------------------------------

TEST_F(PlaylistDocumentTest, SaveAsGivesTheDocumentAndItsItemsNewIdentities)
{
    const auto lineFormat = registerLineFormat();
    const QString folder = makeTempFolder(QStringLiteral("saveas"));
    const QUrl url = QUrl::fromLocalFile(folder + QStringLiteral("/Evening.xpls"));
    addClips({"A", "B"});
    document->setFileType(PlaylistDocument::kXMLPlaylistDocumentType);
    // Errors convert to true, so ASSERT_FALSE means that the save went well.
    ASSERT_FALSE(document->saveAs(url));
    // Read after saveAs(), which gives new IDs; an earlier reading would not match the file.
    const QString documentID = document->uniqueID();
    const QStringList itemIDs = uniqueIDs(document->playlistItems());

    platform::DocumentController controller;
    for (const auto &type : PlaylistDocument::documentTypes())
        ASSERT_FALSE(controller.registerDocumentType(type));
    auto opened = controller.openDocumentWithContentsOfURL(url, false);
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    auto read = std::dynamic_pointer_cast<PlaylistDocument>(*opened);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->uniqueID(), documentID);
    EXPECT_EQ(uniqueIDs(read->playlistItems()), itemIDs);
    EXPECT_FALSE(read->undoManager().canUndo()) << "reading registers no undo";

    // A plain save keeps every ID.
    read->updateChangeCount(platform::Document::ChangeType::Done);
    ASSERT_FALSE(read->save());
    EXPECT_EQ(read->uniqueID(), documentID);
    EXPECT_EQ(uniqueIDs(read->playlistItems()), itemIDs);

    const QUrl copyURL = QUrl::fromLocalFile(folder + QStringLiteral("/Evening copy.xpls"));
    ASSERT_FALSE(read->saveAs(copyURL));
    const QList<QByteArray> written = readFile(copyURL.toLocalFile()).split('\n');
    ASSERT_EQ(written.size(), 3);
    EXPECT_NE(QString::fromUtf8(written.at(0)), documentID);
    EXPECT_EQ(QString::fromUtf8(written.at(0)), read->uniqueID());
    for (int i = 0; i < 2; ++i) {
        const QString writtenID = QString::fromUtf8(written.at(i + 1).split('\t').first());
        EXPECT_FALSE(itemIDs.contains(writtenID));
        EXPECT_EQ(writtenID, read->playlistItemAtIndex(i)->uniqueID());
    }
    EXPECT_EQ(readFile(url.toLocalFile()).split('\n').first(), documentID.toUtf8()) << "the original file keeps its IDs";
    EXPECT_EQ(read->displayName(), QStringLiteral("Evening copy"));
}

TEST_F(PlaylistDocumentTest, AFileChangedWhilePlayingIsKeptPendingAndNeverOverwrittenWithoutAsking)
{
    const auto lineFormat = registerLineFormat();
    const QString path = makeTempFolder(QStringLiteral("onair")) + QStringLiteral("/On Air.xpls");
    addClips({"A", "B"});
    document->setFileType(PlaylistDocument::kXMLPlaylistDocumentType);
    ASSERT_FALSE(document->saveAs(QUrl::fromLocalFile(path)));
    const auto onAir = document->playlistItems();

    window->playbackStatusAnswer = KVREnginePlaybackStatusPlaying;
    window->recorder.clear();
    ASSERT_TRUE(writeNewerFile(path, "other-id\nid-1\tNew\t5"));
    // Success here means no error, not that the file was read: while playing, the change is noted
    // as pending and the list, the ID and the window stay as they are.
    ASSERT_FALSE(document->revertToSaved()) << "the read answers success";
    EXPECT_EQ(document->playlistItems(), onAir) << "the list on air stays";
    EXPECT_NE(document->uniqueID(), QStringLiteral("other-id"));
    EXPECT_EQ(window->recorder.count("playlistDidChangeForItem"), 0);
    EXPECT_TRUE(document->hasPendingExternalChange());

    // An edit while on air, then a save or an autosave: the newer file is not replaced silently.
    document->addClips({makeClip("C")});
    endOfEvent();
    // No AnsweringOperator is in scope at this point, so the autosave has nobody to ask and
    // answers with an error instead of writing.
    EXPECT_TRUE(document->autosave());
    {
        AnsweringOperator op(QStringLiteral("Cancel"));
        EXPECT_EQ(document->save().code(), platform::Document::ErrorFileChangedOnDisk);
        EXPECT_EQ(op.questions.size(), 1);
    }
    EXPECT_EQ(readFile(path), "other-id\nid-1\tNew\t5");

    // Off air and without changes, the pending change is read.
    window->playbackStatusAnswer = KVREnginePlaybackStatusStopped;
    // Adding C was the one edit since the save; undoing it makes the document unedited again,
    // which is the state the pending read is tried in.
    ASSERT_TRUE(document->undoManager().undo());
    ASSERT_FALSE(document->isDocumentEdited());
    ASSERT_FALSE(document->readPendingExternalChange());
    EXPECT_EQ(names(), QStringList{"New"});
    EXPECT_EQ(document->uniqueID(), QStringLiteral("other-id"));
}

TEST_F(PlaylistDocumentTest, ATypeWithoutAFormatIsNotRead)
{
    const platform::Error error = document->readFromData("x", QStringLiteral("SomethingElse"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), platform::Document::ErrorReadUnsupported);
    // A failed read must not leave undo registration switched off, or later edits could not be
    // undone.
    EXPECT_TRUE(document->undoManager().isUndoRegistrationEnabled());
    // The ASCII type can be named but not written: dataOfType() fails for it, and it is missing
    // from the writable types.
    const auto written = document->dataOfType(PlaylistDocument::kASCIIPlaylistDocumentType);
    EXPECT_FALSE(written);
    EXPECT_EQ(document->writableTypes(), QStringList{"XMLPlaylistDocument"});
}

} // namespace
