// The graphics-project document: its item list and the undo of list
// changes, the selection model, the undo grouping of item property changes,
// the delayed preview redraw, naming, the compositor link and lookups
// racing edits.

#include "GraphicsTestSupport.h"

#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGRendererInterface.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "platform/CallbackObserver.h"
#include "platform/UndoManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

using ItemPtr = KVRCGProjectDocument::ItemPtr;
using ItemList = KVRCGProjectDocument::ItemList;
using platform::IndexSet;

// The frame starts at the origin with size 40 by 30. Later tests mostly move the origin and keep
// the size, so a frame tells by its position which change is in force.
ItemPtr shape(const QString &name)
{
    auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 40, 30));
    item->setDisplayName(name);
    return item;
}

// The mode and context are plain members so that a test can change them while the renderer is
// attached. The context starts null, and the test that needs one sets it before attaching.
class RendererDouble : public KVRCGRendererInterface
{
public:
    KVRDisplayMode::Ptr outputDisplayMode() const override { return mode; }
    platform::AudioStreamBasicDescription audioStreamBasicDescription() const override { return {}; }
    std::shared_ptr<KVROpenGLContext> openGLContext() const override { return context; }

    KVRDisplayMode::Ptr mode = KVRDisplayMode::displayModeWithWidth(1280, 1280, 720, 50, false);
    std::shared_ptr<KVROpenGLContext> context;
};

class ProjectDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override { document = std::make_shared<KVRCGProjectDocument>(); }

    platform::UndoManager &undo() { return document->undoManager(); }

    // One explicit undo group, as one user action makes.
    template <class F>
    void inGroup(F &&edit)
    {
        // Edits made between the two calls become one undo step. A group in which nothing was
        // registered adds no step, which the tests of refused and empty changes rely on.
        undo().beginUndoGrouping();
        edit();
        undo().endUndoGrouping();
    }

    // Every listed item belongs to this project and carries the renderer's
    // context; the selection model arranges the list front first.
    void expectInvariant(const char *step)
    {
        SCOPED_TRACE(step);
        const ItemList items = document->items();
        // Without a renderer the expected context is null, so items must not carry a context in
        // that case.
        const auto context = document->CGRenderer() ? document->CGRenderer()->openGLContext() : nullptr;
        for (const auto &item : items) {
            // The cast turns the document pointer into the same interface type before the
            // addresses are compared, since a base subobject can sit at a different address from
            // the whole object.
            EXPECT_EQ(item->CGProject().get(), static_cast<KVRCGProjectInterface *>(document.get()));
            EXPECT_EQ(item->delegate().get(), static_cast<KVRCGItemDelegate *>(document.get()));
            EXPECT_EQ(item->openGLContext(), context);
        }
        // The list runs from back to front and the controller from front to back, so a list of [x,
        // c, b, a] has to be arranged as [a, b, c, x].
        EXPECT_EQ(document->itemsArrayController().arrangedObjects(), ItemList(items.crbegin(), items.crend()));
    }

    std::shared_ptr<KVRCGProjectDocument> document;
};

TEST_F(ProjectDocumentTest, InsertingPutsTheFirstItemInFrontAndUndoRedoKeepsTheSameObjectsAndPlaces)
{
    const auto x = shape("X"), a = shape("A"), b = shape("B"), c = shape("C");
    inGroup([&] { document->addItem(x); });
    // The array is entered in reverse so that its first item ends up in front: inserting a, b, c
    // at 1 into [x] gives [x, c, b, a].
    inGroup([&] { document->insertItems({a, b, c}, 1); });

    EXPECT_EQ(document->items(), (ItemList{x, c, b, a}));
    // itemAtIndex counts from the front, the opposite of list positions: 0 is a, the last in the
    // list, and 3 is x. Index 4 is past the end and gives null rather than failing.
    EXPECT_EQ(document->itemAtIndex(0), a);
    EXPECT_EQ(document->itemAtIndex(3), x);
    EXPECT_EQ(document->itemAtIndex(4), nullptr);
    EXPECT_EQ(document->itemsArrayController().arrangedObjects(), (ItemList{a, b, c, x}));
    // These are list positions, not arranged ones: c, b and a sit at 1, 2 and 3.
    EXPECT_EQ(document->indexesOfItems({a, b, c}), (IndexSet{1, 2, 3}));
    EXPECT_EQ(document->itemWithUniqueID(b->uniqueID()), b);
    EXPECT_EQ(document->itemWithUniqueID(QStringLiteral("nobody")), nullptr);
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Insert Multiple Items"));
    expectInvariant("inserted");

    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(document->items(), (ItemList{x}));
    // The test still owns the item, so undoing the insertion has to cut its links to the project
    // and not merely drop it from the list.
    EXPECT_EQ(a->CGProject(), nullptr);
    EXPECT_EQ(a->delegate(), nullptr);
    expectInvariant("undone");

    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(document->items(), (ItemList{x, c, b, a}));
    expectInvariant("redone");

    // The two items are not neighbours: x is at 0 and b at 2 of [x, c, b, a]. Undo therefore has
    // to remember a place for each of them, since putting both back together would give another
    // order.
    inGroup([&] { document->removeItems({x, b}); });
    EXPECT_EQ(document->items(), (ItemList{c, a}));
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Remove Multiple Items"));
    expectInvariant("removed");
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(document->items(), (ItemList{x, c, b, a}));
    expectInvariant("removal undone");
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(document->items(), (ItemList{c, a}));
    expectInvariant("removal redone");
}

// Runs a table of edits, each in its own group, and checks both the number of undo steps and the
// name of the newest one.
TEST_F(ProjectDocumentTest, ListChangesNameTheirUndoAndEmptyChangesRegisterNothing)
{
    const auto logo = shape("Logo");
    struct Step
    {
        const char *what;
        std::function<void()> edit;
        QString actionName; // empty: nothing registered
    };
    // The order of the rows matters because each works on the list the previous one left. After
    // the first four it is still empty, then [Logo], then [2, 1, Logo], then [2, 1] once Logo is
    // removed, and the last row removes positions 0 and 1.
    const Step steps[] = {
        {"add none", [&] { document->addItem(nullptr); }, {}},
        {"insert empty array", [&] { document->insertItems(ItemList{}, 0); }, {}},
        {"remove empty index set", [&] { document->removeItemsAtIndexes(IndexSet{}); }, {}},
        {"remove items not listed", [&] { document->removeItems({shape("Other")}); }, {}},
        {"insert one", [&] { document->insertItem(logo, 0); }, QStringLiteral("Insert 'Logo'")},
        {"insert several", [&] { document->insertItems({shape("1"), shape("2")}, 0); },
         QStringLiteral("Insert Multiple Items")},
        {"remove one", [&] { document->removeItems({logo}); }, QStringLiteral("Remove 'Logo'")},
        {"remove several", [&] { document->removeItemsAtIndexes(IndexSet{0, 1}); },
         QStringLiteral("Remove Multiple Items")},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        // Read again for each row, since earlier rows have already added steps.
        const int before = undo().undoCount();
        inGroup(step.edit);
        if (step.actionName.isEmpty()) {
            // The group was opened and closed all the same, so this also shows that an empty group
            // leaves no step behind.
            EXPECT_EQ(undo().undoCount(), before);
        } else {
            EXPECT_EQ(undo().undoCount(), before + 1);
            EXPECT_EQ(undo().undoActionName(), step.actionName);
        }
        expectInvariant(step.what);
    }
}

TEST_F(ProjectDocumentTest, PositionsOutsideTheListAreRefusedAndLoseNothing)
{
    const auto a = shape("A");
    inGroup([&] { document->addItem(a); });
    const int before = undo().undoCount();
    // The capture must exist before the refused calls, because their messages go to standard
    // error.
    vantelo::test::StderrCapture console;
    inGroup([&] { document->insertItems({shape("B")}, IndexSet{5}); });
    // Position 0 is valid and 3 is not. The whole call is refused, so the item at 0 stays instead
    // of being removed on its own.
    inGroup([&] { document->removeItemsAtIndexes(IndexSet{0, 3}); });
    // The counts have to match: two replacements for one position are refused before anything is
    // taken out.
    inGroup([&] { document->replaceItemsAtIndexes(IndexSet{0}, {shape("C"), shape("D")}); });
    // Only the document's own lines: a player another test of this process
    // let go may write its farewell meanwhile.
    EXPECT_EQ(console.lines().filter(QStringLiteral("KVRCGProjectDocument: ")),
              (QStringList{QStringLiteral("KVRCGProjectDocument: 1 items do not fit the positions {5}"),
                           QStringLiteral("KVRCGProjectDocument: no items at {0, 3}"),
                           QStringLiteral("KVRCGProjectDocument: 2 replacements for 1 items")}));
    EXPECT_EQ(document->items(), (ItemList{a}));
    // None of the three groups may add a step, or an undo would appear to do nothing.
    EXPECT_EQ(undo().undoCount(), before);
    expectInvariant("refused");
}

TEST_F(ProjectDocumentTest, ReplacingIsOneUndoStepAndSelectsTheReplacements)
{
    const auto a = shape("A"), b = shape("B"), c = shape("C");
    inGroup([&] { document->insertItems({a, b}, 0); }); // [b, a]
    const int before = undo().undoCount();
    // Called without inGroup, yet it must still count as a single step. The replacement takes the
    // place of the old item, so [b, a] becomes [b, c], and one undo reverses both the removal and
    // the insertion.
    document->replaceItem(a, c);
    EXPECT_EQ(document->items(), (ItemList{b, c}));
    EXPECT_EQ(document->selectedItems(), ItemList{c});
    EXPECT_EQ(undo().undoCount(), before + 1);
    expectInvariant("replaced");
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(document->items(), (ItemList{b, a}));
    expectInvariant("replacement undone");
}

TEST_F(ProjectDocumentTest, SelectionFollowsArrangedOrderAndSurvivesListChanges)
{
    const auto a = shape("A"), b = shape("B"), c = shape("C"), d = shape("D");
    inGroup([&] { document->insertItems({a, b, c, d}, 0); }); // list [d, c, b, a], arranged [a, b, c, d]

    // With false the item replaces the selection, with true it joins it, so b and d are both
    // selected after these two calls.
    document->selectItem(b, false);
    document->selectItem(d, true);
    // The same selection has two numberings. Arranged as [a, b, c, d], b and d are at 1 and 3; in
    // the list [d, c, b, a] they are at 2 and 0. With four items, one position is 3 minus the
    // other.
    EXPECT_EQ(document->selectionIndexes(), (IndexSet{1, 3}));
    EXPECT_EQ(document->selectedItems(), (ItemList{b, d}));
    EXPECT_EQ(document->selectedItemsIndexes(), (IndexSet{0, 2}));

    document->selectItem(c, false);
    EXPECT_EQ(document->selectedItems(), ItemList{c});
    document->deselectItem(c);
    EXPECT_TRUE(document->selectedItems().isEmpty());

    // The argument is a list position, so 3 means a, which is first in the arranged order.
    document->setSelectedItemsIndexes(IndexSet{3});
    EXPECT_EQ(document->selectedItems(), ItemList{a});
    // Moving past either end keeps the current item selected: it neither wraps round nor clears
    // the selection.
    document->selectPrevious(); // a is already first
    EXPECT_EQ(document->selectedItems(), ItemList{a});
    document->selectNext();
    EXPECT_EQ(document->selectedItems(), ItemList{b});
    // Starting from b, the three calls reach c, then d, then stay on d, so one step back lands on
    // c.
    document->selectNext();
    document->selectNext();
    document->selectNext(); // d is last
    EXPECT_EQ(document->selectedItems(), ItemList{d});
    document->selectPrevious();
    EXPECT_EQ(document->selectedItems(), ItemList{c});

    document->selectAll();
    // Four items give the arranged positions 0 to 3.
    EXPECT_EQ(document->selectionIndexes(), IndexSet::range(0, 4));
    document->selectNone();
    EXPECT_TRUE(document->selectionIndexes().isEmpty());

    // A new item in front moves the arranged positions, not the selected objects.
    document->setSelectedItems({b, c});
    inGroup([&] { document->addItem(shape("E")); });
    EXPECT_EQ(document->selectedItems(), (ItemList{b, c}));
    // The arranged order is now [E, a, b, c, d], which moves b and c from 1 and 2 to 2 and 3.
    EXPECT_EQ(document->selectionIndexes(), (IndexSet{2, 3}));

    const int before = undo().undoCount();
    inGroup([&] { document->deleteSelectedItems(); });
    // The list was [d, c, b, a, E], so deleting b and c leaves d, a and E.
    EXPECT_EQ(document->items().size(), 3);
    EXPECT_TRUE(document->selectedItems().isEmpty());
    EXPECT_EQ(undo().undoCount(), before + 1);
    ASSERT_TRUE(undo().undo());
    // Undo returns c to list position 1 and b to 2, their places before the deletion.
    EXPECT_EQ(document->indexesOfItems({b, c}), (IndexSet{1, 2}));
    expectInvariant("deletion undone");
}

// Changes to item properties inside one group are merged into one undo step. The rows cover one
// key changed repeatedly, two keys on one item, and one key on two items.
TEST_F(ProjectDocumentTest, PropertyChangesGroupIntoOneUndoActionKeepingTheFirstOldValue)
{
    const auto a = shape("A"), b = shape("B");
    inGroup([&] { document->insertItems({a, b}, 0); });
    const QRectF startA = a->frame();
    const QRectF startB = b->frame();
    // The expected action name is asked of the item, so the test does not depend on the wording
    // shown for the frame property.
    const QString frameName = a->presentablePropertyNameForKey(KVRCGItem::kFrameKey);

    struct Step
    {
        const char *what;
        std::function<void()> edit;
        QString actionName;                    // empty: nothing recorded
        std::function<void()> expectUndone;    // after one undo
        std::function<void()> expectRedone;    // after the redo
    };
    const Step steps[] = {
        {"three frame changes",
         [&] {
             // Only the first old value counts: undo must go straight back to the starting frame
             // at 0, 0 and not to the one at 20, 20, while redo gives the last value at 30, 30.
             a->setFrame(QRectF(10, 10, 40, 30));
             a->setFrame(QRectF(20, 20, 40, 30));
             a->setFrame(QRectF(30, 30, 40, 30));
         },
         frameName, [&] { EXPECT_EQ(a->frame(), startA); },
         [&] { EXPECT_EQ(a->frame(), QRectF(30, 30, 40, 30)); }},
        {"frame then name",
         [&] {
             // Two different keys cannot share one property's name, so the step takes the general
             // name for several properties.
             a->setFrame(QRectF(5, 5, 40, 30));
             a->setDisplayName(QStringLiteral("Renamed"));
         },
         KVRCGProjectDocument::kMultiplePropertiesActionName,
         [&] {
             EXPECT_EQ(a->frame(), startA);
             EXPECT_EQ(a->displayName(), QStringLiteral("A"));
         },
         [&] { EXPECT_EQ(a->displayName(), QStringLiteral("Renamed")); }},
        {"same key on two items",
         [&] {
             // The name depends on the keys and not on the number of items: one key on two items
             // keeps the name of that property, and each item gets its own old value back.
             a->setFrame(QRectF(7, 7, 40, 30));
             b->setFrame(QRectF(8, 8, 40, 30));
         },
         frameName,
         [&] {
             EXPECT_EQ(a->frame(), startA);
             EXPECT_EQ(b->frame(), startB);
         },
         [&] { EXPECT_EQ(b->frame(), QRectF(8, 8, 40, 30)); }},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        const int before = undo().undoCount();
        inGroup(step.edit);
        // A fatal check, because with no step recorded the undo below would take back the
        // insertion of the items instead.
        ASSERT_EQ(undo().undoCount(), before + 1);
        EXPECT_EQ(undo().undoActionName(), step.actionName);
        ASSERT_TRUE(undo().undo());
        step.expectUndone();
        // Undoing registered the redo without renaming it.
        EXPECT_EQ(undo().redoActionName(), step.actionName);
        // The redo has to restore the last values of the group, and it must leave a step that can
        // be undone again at the end of the pass.
        ASSERT_TRUE(undo().redo());
        step.expectRedone();
        ASSERT_TRUE(undo().undo()); // back to the start for the next step
    }
}

TEST_F(ProjectDocumentTest, ChangesThatMustNotBeRecordedAreNot)
{
    const auto a = shape("A");
    inGroup([&] { document->addItem(a); });

    const int before = undo().undoCount();
    // Setting the frame the item already has counts as no change, so the group stays empty.
    inGroup([&] { a->setFrame(a->frame()); });
    EXPECT_EQ(undo().undoCount(), before) << "an equal value";

    // An item inserted in the same group: only the insertion is recorded.
    const auto fresh = shape("Fresh");
    // Undoing the insertion takes the whole item away, so its frame change needs no record of its
    // own. The step also keeps the insertion's name instead of being renamed after the property.
    inGroup([&] {
        document->addItem(fresh);
        fresh->setFrame(QRectF(50, 50, 40, 30));
    });
    EXPECT_EQ(undo().undoCount(), before + 1);
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Insert 'Fresh'"));
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(document->items(), ItemList{a});
    expectInvariant("insertion with change undone");
}

TEST_F(ProjectDocumentTest, CheckpointsWithinHalfASecondMarkThePreviewDirtyOnceAfterTheLast)
{
    const auto a = shape("A");
    inGroup([&] { document->addItem(a); });
    QElapsedTimer clock;
    clock.start();
    // Let a redraw request from the set-up pass, then start clean.
    while (!document->isPreviewDirty() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Clears the flag left by the insertion, so that a dirty preview seen from here on comes from
    // the frame changes below.
    document->setIsPreviewDirty(false);

    clock.restart();
    qint64 lastCheckpoint = 0;
    // Six passes of at least 100 ms each last longer than the half-second delay, so the preview
    // can stay clean through them only if later checkpoints start the delay again. On the first
    // pass the frame equals the one the shape was made with, so that pass changes no value.
    for (int i = 0; i < 6; ++i) {
        inGroup([&] { a->setFrame(QRectF(i, i, 40, 30)); });
        // Overwritten on each pass, so after the loop it holds the time of the sixth checkpoint,
        // from which the wait is measured.
        lastCheckpoint = clock.elapsed();
        const qint64 until = clock.elapsed() + 100;
        while (clock.elapsed() < until) {
            // The delayed redraw needs a running event loop, so the test processes events while it
            // waits instead of sleeping.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            ASSERT_FALSE(document->isPreviewDirty()) << "redrawn before the last checkpoint's delay";
        }
    }
    while (!document->isPreviewDirty() && clock.elapsed() < lastCheckpoint + 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The loop above gives up after five seconds, so a redraw that never comes fails here instead
    // of hanging the test.
    ASSERT_TRUE(document->isPreviewDirty());
    // The time is noted just after the group has closed, so the measured wait can fall a little
    // short of 500 ms; the bound leaves 10 ms for that.
    EXPECT_GE(clock.elapsed() - lastCheckpoint, 490);
}

TEST_F(ProjectDocumentTest, NameCarriesAStarWhileEditedAndFilePathOfAnUnsavedProject)
{
    EXPECT_EQ(document->title(), QStringLiteral("Untitled Project"));
    EXPECT_EQ(document->filePath(), QStringLiteral("Unsaved Document"));
    // The display name keeps its extension inside the document, and the name shown to the user
    // drops it before any star is added.
    document->setDisplayName(QStringLiteral("Show Open.kvrcg"));
    EXPECT_EQ(document->displayNameWithStartIfUnsaved(), QStringLiteral("Show Open"));

    inGroup([&] { document->addItem(shape("A")); });
    EXPECT_EQ(document->displayNameWithStartIfUnsaved(), QStringLiteral("Show Open*"));
    // Undoing the only edit brings the document back to its unedited state. The star follows the
    // balance of changes and not the mere fact that something was once edited.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(document->displayNameWithStartIfUnsaved(), QStringLiteral("Show Open"));
}

TEST_F(ProjectDocumentTest, ObserversOfTheStarredNameAreToldOfEveryChangeCountChange)
{
    int notices = 0;
    QStringList seen;
    platform::CallbackObserver observer([&](const QString &, platform::Observable &, const platform::ObservedChange &change,
                                            const void *) {
        ++notices;
        // The new value is present because the observer is registered with the New option below.
        seen.append(change.newValue.toString());
    });
    document->setDisplayName(QStringLiteral("Lower Third.kvrcg"));
    // Registered after the display name is set, so the rename is not among the notices that are
    // counted.
    document->addObserver(observer, KVRCGProjectDocument::kDisplayNameWithStarKey, platform::ObservingOption::New);

    inGroup([&] { document->addItem(shape("A")); });
    ASSERT_TRUE(undo().undo());
    ASSERT_TRUE(undo().redo());
    // The edit, its undo and its redo each give one notice: the star appears, goes, and appears
    // again.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Lower Third*"), QStringLiteral("Lower Third"),
                                 QStringLiteral("Lower Third*")}));
    EXPECT_EQ(notices, 3);
    // The observer is local to the test while the document lives on in the fixture, so it has to
    // be taken off before it goes out of scope.
    document->removeObserver(observer, KVRCGProjectDocument::kDisplayNameWithStarKey);
}

TEST_F(ProjectDocumentTest, TheFileNameOfASaveDropsItsExtensionAndFollowsTheDisplayNameUntilSet)
{
    document->setDisplayName(QStringLiteral("Opener.kvrcg"));
    // No file name has been set yet, so the display name stands in, without its extension.
    EXPECT_EQ(document->lastComponentOfFileName(), QStringLiteral("Opener"));
    document->setLastComponentOfFileName(QStringLiteral("Closer.kvrcg"));
    EXPECT_EQ(document->lastComponentOfFileName(), QStringLiteral("Closer"));
    // Setting the file name leaves the display name alone: one is now Closer while the other is
    // still Opener.
    EXPECT_EQ(document->displayNameWithoutExtension(), QStringLiteral("Opener"));
    // A dot that starts the name is no extension.
    document->setLastComponentOfFileName(QStringLiteral(".hidden"));
    EXPECT_EQ(document->lastComponentOfFileName(), QStringLiteral(".hidden"));
}

// Records the asset hook: the package keeps one entry per item's media.
class AssetRecordingDocument : public KVRCGProjectDocument
{
public:
    // The base is not called, so the hook only records here, and the order of the list is the
    // order of the calls.
    void addOrUpdateFileWrapperWithItem(const ItemPtr &item) override { updated.append(item); }
    ItemList updated;
};

// Follows one image item through insertion, a change of its file and removal, with a plain shape
// beside it to show which changes do not reach the hook.
TEST(ProjectDocumentAssetsTest, AnAssetItemIsEnteredOnInsertionAndAgainWhenItsMediaChangesUntilRemoved)
{
    auto document = std::make_shared<AssetRecordingDocument>();
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.png"));
    const QString second = dir.filePath(QStringLiteral("second.png"));
    QImage png(8, 8, QImage::Format_ARGB32);
    png.fill(Qt::blue);
    // Real image files are written because the item is given their addresses. The checks are
    // fatal, since the rest of the test means nothing without the files.
    ASSERT_TRUE(png.save(first));
    png.fill(Qt::green);
    ASSERT_TRUE(png.save(second));

    auto image = KVRCGItem::create<KVRCGImageItem>();
    image->setFileURL(KVRCGImageItem::fileURLOfPath(first));
    const auto plain = shape("Plain");
    document->insertItems({image, plain}, 0);
    // Every inserted item is offered, in list order (the first of the array
    // goes in front, so it comes last).
    EXPECT_EQ(document->updated, (ItemList{plain, image}));

    document->updated.clear();
    image->setFileURL(KVRCGImageItem::fileURLOfPath(second));
    EXPECT_EQ(document->updated, ItemList{image});
    // The record is deliberately not cleared before this change, so it must still hold just the
    // one entry from the new file.
    plain->setFrame(QRectF(1, 1, 40, 30));
    EXPECT_EQ(document->updated, ItemList{image}) << "only media changes reach the package";

    document->updated.clear();
    document->removeItems({image});
    // The item held the second file, so going back to the first is a real change that an observer
    // still attached would report.
    image->setFileURL(KVRCGImageItem::fileURLOfPath(first));
    EXPECT_TRUE(document->updated.isEmpty()) << "a removed item is no longer observed";
}

TEST_F(ProjectDocumentTest, StoredSettingsKeepTheirValuesAndTellObservers)
{
    EXPECT_FALSE(document->collectsAssets());
    EXPECT_EQ(document->endBehavior(), 0u);
    EXPECT_FALSE(document->isClosedCaptionEnabled());
    EXPECT_EQ(document->statusString(), QStringLiteral(""));
    // A fatal check, because the lines below dereference the wrapper. A new document already has
    // one: an empty directory.
    ASSERT_NE(document->documentFileWrapper(), nullptr);
    EXPECT_TRUE(document->documentFileWrapper()->isDirectory());
    EXPECT_TRUE(document->documentFileWrapper()->fileWrappers().empty());
    EXPECT_TRUE(document->assetIDToAssetKey().isEmpty());

    QStringList told;
    platform::CallbackObserver observer(
        [&](const QString &keyPath, platform::Observable &, const platform::ObservedChange &, const void *) {
            told.append(keyPath);
        });
    const QStringList keys{QStringLiteral("collectsAssets"), QStringLiteral("endBehavior"),
                           QStringLiteral("isClosedCaptionEnabled")};
    for (const QString &key : keys)
        document->addObserver(observer, key, platform::ObservingOption::New);
    // The setters run in the same order as the keys above, so the comparison below shows that each
    // one sent exactly one notice and that it carried its own key.
    document->setCollectsAssets(true);
    document->setEndBehavior(1);
    document->setIsClosedCaptionEnabled(true);
    EXPECT_EQ(told, keys);
    // Reads the settings by key as well, so the names used for observing also serve for looking up
    // the stored values.
    EXPECT_TRUE(document->valueForKey(QStringLiteral("collectsAssets")).toBool());
    EXPECT_EQ(document->valueForKey(QStringLiteral("endBehavior")).toULongLong(), 1u);
    EXPECT_TRUE(document->isClosedCaptionEnabled());
    // The observer is a local and the document outlives it, so each registration is removed here.
    for (const QString &key : keys)
        document->removeObserver(observer, key);
}

TEST_F(ProjectDocumentTest, RendererGivesEveryItemItsContextAndOutputFormat)
{
    const auto renderer = std::make_shared<RendererDouble>();
    // The context is set before the renderer is attached, because attaching is the moment when the
    // items already listed receive it.
    renderer->context = std::make_shared<KVROpenGLContext>();
    const auto a = shape("A");
    inGroup([&] { document->addItem(a); });

    document->setCGCompositionRenderer(renderer);
    EXPECT_EQ(document->CGRenderer(), renderer);
    EXPECT_EQ(document->outputDisplayMode(), renderer->mode);
    EXPECT_EQ(document->displayModeForMovies(), renderer->mode);
    expectInvariant("attached");

    // An item that joins after the attachment must get the context on insertion, since attaching
    // reached only the items listed at that time.
    inGroup([&] { document->addItem(shape("Later")); });
    expectInvariant("inserted later");

    // The same renderer again does nothing: a changed format is not copied.
    renderer->mode = KVRDisplayMode::displayModeWithWidth(720, 720, 576, 25, true);
    // Read after the double's mode has changed but before the second call, so a difference
    // afterwards could only come from setting the same renderer again.
    const auto copied = document->outputDisplayMode();
    document->setCGCompositionRenderer(renderer);
    EXPECT_EQ(document->outputDisplayMode(), copied);
}

TEST_F(ProjectDocumentTest, ItemsAreReadyForPlaybackTrackedAndReleasedWithTheProject)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logo.png"));
    QImage png(8, 8, QImage::Format_ARGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(path));
    auto image = KVRCGItem::create<KVRCGImageItem>();
    image->setFileURL(KVRCGImageItem::fileURLOfPath(path));
    const auto a = shape("A");
    inGroup([&] { document->insertItems({image, a}, 0); });
    expectInvariant("image and shape");

    std::weak_ptr<KVRCGProjectDocument> weak = document;
    document.reset();
    // The weak pointer has expired although the items are still alive and an insertion is on the
    // undo stack, so neither of them keeps the project alive through a strong reference.
    EXPECT_TRUE(weak.expired());
    // The test still owns both items, and neither may point back to the released project.
    EXPECT_EQ(a->CGProject(), nullptr);
    EXPECT_EQ(image->delegate(), nullptr);
}

// One thread looks items up while the main thread edits and undoes. The reader throws its results
// away, since what it finds depends on timing; only the final state of the list is checked.
TEST_F(ProjectDocumentTest, LookupsOnAnotherThreadRaceEditsAndUndo)
{
    ItemList pool;
    for (int i = 0; i < 8; ++i)
        pool.append(shape(QString::number(i)));
    // The flag is atomic because one thread writes it while the other reads it in its loop
    // condition.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            // The reader walks its own copy of the list, so edits on the main thread cannot change
            // the list under the loop. An item of the copy may already have left the document when
            // it is looked up.
            const ItemList snapshot = document->items();
            for (const auto &item : snapshot)
                (void)document->itemWithUniqueID(item->uniqueID());
            (void)document->itemAtIndex(0);
            (void)document->indexesOfItems(snapshot);
        }
    });
    for (int round = 0; round < 50; ++round) {
        // Each round ends where it began: the insertion gives [3, 2, 1, 0], removing positions 0
        // and 2 leaves [2, 0], the first undo restores the four and the second empties the list.
        inGroup([&] { document->insertItems(pool.mid(0, 4), 0); });
        inGroup([&] { document->removeItemsAtIndexes(IndexSet{0, 2}); });
        undo().undo();
        undo().undo();
    }
    // Set before the join, because the reader leaves its loop only when it sees the flag and the
    // join would otherwise wait forever.
    done = true;
    reader.join();
    EXPECT_TRUE(document->items().isEmpty());
}

// The hooks later work fills, recorded.
class HookRecordingDocument : public KVRCGProjectDocument
{
public:
    // Counts the calls and does not forward them, so the test sees how often the hook is asked and
    // nothing of what the base would do.
    void updateProjectDuration() override { ++durationUpdates; }
    void publicationStateDidChangeForItem(const ItemPtr &item, bool previousValue, bool newValue) override
    {
        publications.append({item, previousValue, newValue});
    }
    // One record per call, with the values on both sides of the change, so that the direction of
    // the switch can be checked.
    struct Publication
    {
        ItemPtr item;
        bool previousValue;
        bool newValue;
    };
    int durationUpdates = 0;
    QList<Publication> publications;
};

TEST(ProjectDocumentHooksTest, TimingKeysUpdateTheDurationAndPublicationGoesToItsHook)
{
    auto document = std::make_shared<HookRecordingDocument>();
    const auto a = shape("A");
    document->addItem(a);
    document->undoManager().checkpoint();

    a->setFrame(QRectF(3, 3, 40, 30));
    // Still zero after the insertion and the frame change, so neither of them asks for a new
    // duration.
    EXPECT_EQ(document->durationUpdates, 0);
    // Sets the value by key and checks that the key was accepted, so a refused key fails here
    // rather than as a missing duration update.
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("beginTime"), 2.0));
    EXPECT_EQ(document->durationUpdates, 1);

    a->setIsPublished(true);
    // A fatal check, since first() on an empty list is not allowed. It also shows that one switch
    // from unpublished to published gives a single call, with false as the previous value and true
    // as the new one.
    ASSERT_EQ(document->publications.size(), 1);
    EXPECT_EQ(document->publications.first().item, a);
    EXPECT_FALSE(document->publications.first().previousValue);
    EXPECT_TRUE(document->publications.first().newValue);
}

} // namespace
