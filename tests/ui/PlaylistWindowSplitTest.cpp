// Splitting a clip in the playlist window, on a real document with its
// window: the two rows, and one Undo giving the clip back whole, Redo
// splitting again.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Document.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/PlaylistWindowController.h"

#include <QCoreApplication>
#include <QTableView>

using namespace vantelo::test;

namespace {

// Fixture with a two-clip document, A and B, in a real playlist window. SetUp() leaves the undo
// stack empty and the change count cleared, so that what a test later finds there comes from its
// own split. The doubles are declared before the document and are therefore destroyed after the
// fixture has let go of it.
class PlaylistWindowSplitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        // Must be in place before makeWindowControllers() below: the cast to
        // PlaylistWindowController depends on this factory having made the window.
        PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<PlaylistWindowController>(); });
        document = std::make_shared<PlaylistDocument>();
        PlaylistDocument::ItemList items;
        for (const char *name : {"A", "B"}) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(QLatin1String(name));
            item->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/%1.mov").arg(QLatin1String(name))));
            item->setMediaFileDurationInSeconds(30);
            item->setValidationStatus(PlaylistItem::ValidationStatusValid);
            // The action sits at 20 s, behind the 12.5 s split and before the 25 s out point, and
            // the test expects it on both halves.
            item->setActions({{{PlaylistItem::kActionNameKey, QStringLiteral("Logo")},
                               {PlaylistItem::kActionTimeKey, 20.0},
                               {PlaylistItem::kActionParameterKey, QString()}}});
            item->updateDuration();
            items.append(item);
        }
        // Adding the clips must not become an undo step, or the check that one Undo empties the
        // stack would fail.
        document->undoManager().disableUndoRegistration();
        document->addClips(items);
        document->undoManager().enableUndoRegistration();
        document->makeWindowControllers();
        document->updatePlaylistItemsRelativeStartTimes();
        document->updateChangeCount(platform::Document::ChangeType::Cleared);
        // A borrowed pointer, good only while the document keeps its controller. If the cast gives
        // null, the assertion ends SetUp() and GoogleTest skips the test body but still runs
        // TearDown().
        window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
        ASSERT_TRUE(window);
        window->reloadClipTableView();
    }

    void TearDown() override
    {
        document->close();
        PlaylistDocument::setWindowControllerFactory({});
    }

    QStringList names() const
    {
        QStringList list;
        for (const auto &item : document->playlistItems())
            list.append(item->displayName());
        return list;
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaybackController player;
    RecordingPlaylistWindowServices windowServices;
    std::shared_ptr<PlaylistDocument> document;
    PlaylistWindowController *window = nullptr;
};

} // namespace

TEST_F(PlaylistWindowSplitTest, SplitGivesTwoRowsAndOneUndoGivesTheClipBackWhole)
{
    // A clip without an out point, and one whose out point Undo must give back.
    struct Case
    {
        const char *what;
        bool hadOutPoint;
        double outPoint;
        // Seconds left for the second half: 30 - 12.5 = 17.5 to the end of the media, or 25 - 12.5
        // = 12.5 to the out point.
        double secondDuration;
    };
    const Case cases[] = {
        {"no out point", false, 0, 17.5},
        {"out point at 25 s", true, 25, 12.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = document->playlistItemAtIndex(0);
        a->setOutPointInSeconds(c.outPoint);
        a->setHasOutPoint(c.hadOutPoint);
        a->updateDuration();
        document->updatePlaylistItemsRelativeStartTimes();
        // Taken before the split, while the clip is still whole, as the measure for B's start and
        // for the length after Undo. B is also fetched now, since after the split index 1 is the
        // second half and B is at index 2.
        const double wholeDuration = a->durationInSeconds();
        const auto b = document->playlistItemAtIndex(1);

        window->splitClip(a, 12.5);
        ASSERT_EQ(names(), (QStringList{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("B")}));
        const auto second = document->playlistItemAtIndex(1);
        EXPECT_TRUE(a->hasOutPoint());
        EXPECT_DOUBLE_EQ(a->outPointInSeconds(), 12.5);
        EXPECT_DOUBLE_EQ(a->durationInSeconds(), 12.5);
        EXPECT_TRUE(second->hasInPoint());
        EXPECT_DOUBLE_EQ(second->inPointInSeconds(), 12.5);
        EXPECT_EQ(second->hasOutPoint(), c.hadOutPoint);
        EXPECT_DOUBLE_EQ(second->durationInSeconds(), c.secondDuration);
        EXPECT_NE(second->uniqueID(), a->uniqueID());
        EXPECT_FALSE(second->uniqueID().isEmpty());
        EXPECT_EQ(second->mediaFileURL(), a->mediaFileURL());
        EXPECT_EQ(second->actions().snapshot(), a->actions().snapshot());
        // The halves add up to the whole, 12.5 + 17.5 = 30 or 12.5 + 12.5 = 25, so B must not
        // move.
        EXPECT_DOUBLE_EQ(b->relativeStartTimeInSeconds(), wholeDuration) << "what follows keeps its start";
        EXPECT_EQ(window->tableView()->model()->rowCount(), 3) << "the row is inserted";
        EXPECT_TRUE(document->isDocumentEdited());
        EXPECT_EQ(document->undoManager().undoActionName(), QStringLiteral("Split"));
        EXPECT_EQ(document->currentOperationName(), QString()) << "later edits keep their own names";

        // The second round undoes a step that came from Redo, which shows that the pair can be
        // repeated without losing state.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(document->undoManager().undo());
            EXPECT_EQ(names(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
            EXPECT_EQ(a->hasOutPoint(), c.hadOutPoint);
            // Compared even when the flag is off: Undo has to put the stored value back to 0, not
            // leave 12.5 behind it.
            EXPECT_DOUBLE_EQ(a->outPointInSeconds(), c.outPoint);
            EXPECT_DOUBLE_EQ(a->durationInSeconds(), wholeDuration) << "the clip is whole again";
            EXPECT_DOUBLE_EQ(b->relativeStartTimeInSeconds(), wholeDuration);
            EXPECT_EQ(window->tableView()->model()->rowCount(), 2);
            EXPECT_FALSE(document->isDocumentEdited());
            EXPECT_FALSE(document->undoManager().canUndo()) << "one step took it all back";

            ASSERT_TRUE(document->undoManager().redo());
            EXPECT_EQ(names(), (QStringList{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("B")}));
            // Pointer equality: Redo brings back the same item object rather than a fresh copy.
            EXPECT_EQ(document->playlistItemAtIndex(1), second);
            EXPECT_DOUBLE_EQ(a->outPointInSeconds(), 12.5);
            EXPECT_TRUE(a->hasOutPoint());
            EXPECT_DOUBLE_EQ(second->inPointInSeconds(), 12.5);
            EXPECT_EQ(window->tableView()->model()->rowCount(), 3);
            EXPECT_TRUE(document->isDocumentEdited());
        }
        // Back to the one clip for the next case, with nothing to undo.
        ASSERT_TRUE(document->undoManager().undo());
        // Undo leaves the split available to Redo, so the manager is emptied before the next row
        // changes the out point.
        document->undoManager().removeAllActions();
        document->updateChangeCount(platform::Document::ChangeType::Cleared);
    }

    // An item that is not in the window's document is left alone.
    auto stranger = std::make_shared<PlaylistItem>();
    window->splitClip(stranger, 5);
    EXPECT_EQ(document->playlistItemsCount(), 2);
    EXPECT_FALSE(stranger->hasOutPoint());
}
