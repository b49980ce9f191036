// The editor's stacking and size commands on a project's selected items.

#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "platform/Defaults.h"
#include "platform/DocumentController.h"
#include "platform/UndoManager.h"
#include "tests/graphics/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <vector>

namespace {

using ItemPtr = std::shared_ptr<KVRCGItem>;

// Gives each test a fresh project holding five shape items named A to E, stacked in that order,
// and lets the tests speak of items by letter. The stacking tests select through named(), run a
// command and read the result back as a string through order(), while the size and alignment tests
// compare frames. The document is built anew in SetUp(), so selection, frames and undo history do
// not carry over from one test to the next.
class ProjectEditingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Held as a shared_ptr because the document controller in the script test takes the same
        // pointer.
        document = std::make_shared<KVRCGProjectDocument>();
        for (const char *name : {"A", "B", "C", "D", "E"}) {
            // All five items share one frame, so the name is what tells them apart. The size tests
            // later check that an unselected item still has exactly this frame.
            auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(10, 10, 20, 20));
            item->setDisplayName(QString::fromLatin1(name));
            document->addItem(item);
        }
        // Starts with an empty undo history, so canUndo() and undoActionName() speak of the
        // command under test and not of building the project.
        document->undoManager().removeAllActions();
    }

    // Joins the names in list order, which runs from back to front: the last letter is the front
    // item. Bringing B and D to the front of ABCDE therefore reads ACEBD.
    QString order() const
    {
        QString names;
        for (const auto &item : document->items())
            names += item->displayName();
        return names;
    }

    // Returns the first item with this name, or null when there is none. Callers use the result
    // unchecked, so they must ask for a letter from A to E.
    ItemPtr named(QChar name) const
    {
        for (const auto &item : document->items()) {
            if (item->displayName() == QString(name))
                return item;
        }
        return nullptr;
    }

    // Looks up one item per letter, in the order of the letters and not of the stack. An unknown
    // letter puts a null entry into the list.
    QList<ItemPtr> named(const QString &names) const
    {
        QList<ItemPtr> found;
        for (QChar name : names)
            found << named(name);
        return found;
    }

    std::shared_ptr<KVRCGProjectDocument> document;
};

// Several selected items move as one block that keeps its inner order. Forward takes the block
// just past the item above its frontmost member: with B and D selected, D passes E and B joins it,
// giving ACEBD. Backward goes by the rearmost member: with C and E selected, C passes B and E
// joins it, which gives ACEBD as well.
TEST_F(ProjectEditingTest, StackingCommandsMoveTheSelectionByTheTargetRuleAndUndoInOneStep)
{
    struct Case
    {
        const char *name;
        // Letters must be in alphabetical order, because the selection is sorted before it is
        // compared with this string.
        QString selected;
        std::function<void(KVRCGProjectDocument &)> command;
        QString after;
    };
    const Case cases[] = {
        {"two to the front", QStringLiteral("BD"), &KVRCGProjectDocument::bringToFrontAction, QStringLiteral("ACEBD")},
        {"the front item to the front", QStringLiteral("E"), &KVRCGProjectDocument::bringToFrontAction,
         QStringLiteral("ABCDE")},
        {"one forward", QStringLiteral("B"), &KVRCGProjectDocument::bringForwardAction, QStringLiteral("ACBDE")},
        {"two forward", QStringLiteral("BD"), &KVRCGProjectDocument::bringForwardAction, QStringLiteral("ACEBD")},
        {"one backward", QStringLiteral("C"), &KVRCGProjectDocument::sendBackwardAction, QStringLiteral("ACBDE")},
        {"two backward", QStringLiteral("CE"), &KVRCGProjectDocument::sendBackwardAction, QStringLiteral("ACEBD")},
        {"the back item backward", QStringLiteral("A"), &KVRCGProjectDocument::sendBackwardAction,
         QStringLiteral("ABCDE")},
        {"one to the back", QStringLiteral("D"), &KVRCGProjectDocument::sendToBackAction, QStringLiteral("DABCE")},
        {"two to the back", QStringLiteral("BD"), &KVRCGProjectDocument::sendToBackAction, QStringLiteral("BDACE")},
    };
    // All cases run on the same document. Each one relies on the undo of the case before it having
    // brought back ABCDE.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        document->setSelectedItems(named(c.selected));
        platform::UndoManager &undo = document->undoManager();
        // The explicit group gathers whatever the command registers, so the single undo() below
        // has to reverse the complete move.
        undo.beginUndoGrouping();
        c.command(*document);
        undo.endUndoGrouping();
        EXPECT_EQ(order(), c.after);
        QStringList selected;
        for (const auto &item : document->selectedItems())
            selected << item->displayName();
        // The order of selectedItems() is not part of what is tested, so the names are sorted
        // first.
        selected.sort();
        EXPECT_EQ(selected.join(QString()), c.selected) << "the moved items stay selected";
        // Holds for the cases that leave the order as it was, too: bringing E to the front, or
        // sending A backward, still yields a named undo step.
        EXPECT_EQ(undo.undoActionName(), QStringLiteral("Reorder Items"));
        undo.undo();
        EXPECT_EQ(order(), QStringLiteral("ABCDE")) << "one undo restores the order";
        // Also drops the redo entry left by undo(), so the next case cannot read an action name
        // from this one.
        undo.removeAllActions();
    }
}

TEST_F(ProjectEditingTest, NothingMovesWithoutASelectionOrForItemsOutsideTheProject)
{
    document->setSelectedItems({});
    for (auto command : {&KVRCGProjectDocument::bringToFrontAction, &KVRCGProjectDocument::bringForwardAction,
                         &KVRCGProjectDocument::sendBackwardAction, &KVRCGProjectDocument::sendToBackAction}) {
        (document.get()->*command)();
        EXPECT_EQ(order(), QStringLiteral("ABCDE"));
    }
    // This item was never added to the document, so asking for it at index 0 must neither insert
    // it nor shift the others.
    document->bringItems({KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 1, 1))}, 0);
    EXPECT_EQ(order(), QStringLiteral("ABCDE"));
    // Covers the four commands above as well as bringItems(): doing nothing must not leave an undo
    // step behind.
    EXPECT_FALSE(document->undoManager().canUndo());
}

// Brings B to the front while a slot on the undo manager's changed signal starts a reader thread
// and gives it two seconds. With the lock released the read finishes and is counted. With the lock
// held the wait runs out, the count stays behind the number of readers and the test fails instead
// of hanging.
TEST_F(ProjectEditingTest, ReorderingReleasesTheItemsLockBeforeTheUndoManagerHearsOfIt)
{
    // Another thread (the rendering queue) reads the list whenever the undo
    // manager speaks: were the lock still held, it would wait for it.
    // The reads are kept until the end: a read still waiting must not be
    // waited for while the lock is held.
    std::vector<std::future<qsizetype>> readers;
    int readsInTime = 0;
    QObject::connect(&document->undoManager(), &platform::UndoManager::changed, [&] {
        // The future has to be stored: one that comes from std::async blocks in its destructor
        // until the thread is done, so dropping it here would deadlock if the lock were held.
        readers.push_back(std::async(std::launch::async, [this] { return document->items().size(); }));
        if (readers.back().wait_for(std::chrono::seconds(2)) == std::future_status::ready)
            ++readsInTime;
    });
    document->setSelectedItems(named(QStringLiteral("B")));
    document->bringToFrontAction();
    EXPECT_EQ(order(), QStringLiteral("ACDEB"));
    // Without this check the next one would pass as 0 == 0 if the signal were never sent.
    EXPECT_FALSE(readers.empty());
    EXPECT_EQ(readsInTime, int(readers.size()));
    // The slot captures locals by reference, and the document outlives this function.
    // Disconnecting keeps a later signal from reaching variables that are gone.
    QObject::disconnect(&document->undoManager(), &platform::UndoManager::changed, nullptr, nullptr);
}

// This mode tells the two widths apart: it is 720 wide but has a display width of 1024. The
// selected items must take 720 x 576 and move to the origin, and A must stay as it was.
TEST_F(ProjectEditingTest, ProjectSizeUsesTheWidthNotTheDisplayWidth)
{
    document->setDisplayMode(KVRDisplayMode::displayModeWithName(QStringLiteral("PAL Anamorphic")));
    document->setSelectedItems(named(QStringLiteral("BC")));
    document->resizeSelectedItemsToProjectSize();
    EXPECT_EQ(named(QChar('B'))->frame(), QRectF(0, 0, 720, 576));
    EXPECT_EQ(named(QChar('C'))->frame(), QRectF(0, 0, 720, 576));
    EXPECT_EQ(named(QChar('A'))->frame(), QRectF(10, 10, 20, 20));
}

TEST_F(ProjectEditingTest, NaturalSizeKeepsEachSelectedItemsCentre)
{
    // Read before the frames change and required to be the same for B and C, since the loop below
    // checks both items against this one value.
    const QSizeF natural = named(QChar('B'))->naturalSize();
    ASSERT_TRUE(natural.isValid());
    ASSERT_EQ(named(QChar('C'))->naturalSize(), natural);
    // The frames differ in size and one has a negative origin. B's centre is (100 + 400 / 2, 200 +
    // 50 / 2) = (300, 225), and C's is (-30 + 8 / 2, 10 + 6 / 2) = (-26, 13).
    named(QChar('B'))->setFrame(QRectF(100, 200, 400, 50));
    named(QChar('C'))->setFrame(QRectF(-30, 10, 8, 6));
    document->setSelectedItems(named(QStringLiteral("BC")));
    document->revertToItemsNaturalSize();
    for (const auto &[name, centre] : {std::pair{QChar('B'), QPointF(300, 225)}, std::pair{QChar('C'), QPointF(-26, 13)}}) {
        SCOPED_TRACE(QString(name).toStdString());
        EXPECT_EQ(named(name)->frame().size(), natural);
        EXPECT_EQ(named(name)->frame().center(), centre);
    }
    EXPECT_EQ(named(QChar('A'))->frame(), QRectF(10, 10, 20, 20)) << "unselected items keep their size";
}

// --- Alignment ------------------------------------------------------------------------

TEST_F(ProjectEditingTest, AlignmentTakesItsReferenceFromTheModifiersAndUndoesInOneStep)
{
    using Command = void (KVRCGProjectDocument::*)();
    // No modifier is held. In the case names Command stands for ControlModifier and Option for
    // AltModifier, as Qt maps these keys on macOS.
    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    Qt::KeyboardModifiers pressed;
    // The document asks this function which keys are held, so a case only has to assign the
    // variable. The provider is static and keeps a reference to a local, so it must be taken out
    // before the test returns.
    KVRCGProjectDocument::setKeyboardModifiersProvider([&pressed] { return pressed; });

    struct Case
    {
        const char *name;
        const char *mode;
        Command command;
        Qt::KeyboardModifiers modifiers;
        QList<QRectF> before;
        // The edge or centre every item ends on; for the block move, the
        // frames themselves.
        std::function<QList<QRectF>(const KVRCGProjectDocument &, const QList<QRectF> &)> after;
    };
    // Builds the expected frames by replacing x and copying the rest. Comparing whole frames thus
    // also checks that y and the size did not change.
    const auto moveX = [](const QList<QRectF> &frames, const std::function<double(const QRectF &)> &left) {
        QList<QRectF> moved;
        for (const QRectF &frame : frames)
            moved << QRectF(left(frame), frame.y(), frame.width(), frame.height());
        return moved;
    };
    const auto leftAt = [moveX](double x) {
        return [moveX, x](const KVRCGProjectDocument &, const QList<QRectF> &frames) {
            return moveX(frames, [x](const QRectF &) { return x; });
        };
    };
    // The target is the right edge, so x depends on the item's width: for 61, a 30 wide item
    // starts at 31 and a 40 wide one at 21.
    const auto rightAt = [moveX](double x) {
        return [moveX, x](const KVRCGProjectDocument &, const QList<QRectF> &frames) {
            return moveX(frames, [x](const QRectF &frame) { return x - frame.width(); });
        };
    };
    const auto centreXAt = [moveX](double x) {
        return [moveX, x](const KVRCGProjectDocument &, const QList<QRectF> &frames) {
            return moveX(frames, [x](const QRectF &frame) { return x - frame.width() / 2; });
        };
    };
    // Takes the area from the document and cuts its fraction, so 67.2 becomes 67. The grid test
    // below checks the same areas against written-out numbers.
    const auto leftOn = [moveX](bool safe) {
        return [moveX, safe](const KVRCGProjectDocument &document, const QList<QRectF> &frames) {
            const double x = std::trunc((safe ? document.safeAreaRect() : document.titleAreaRect()).left());
            return moveX(frames, [x](const QRectF &) { return x; });
        };
    };
    // Vertical: y grows upwards, so the top edge is the greatest y.
    const auto moveY = [](const QList<QRectF> &frames, const std::function<double(const QRectF &)> &bottom) {
        QList<QRectF> moved;
        for (const QRectF &frame : frames)
            moved << QRectF(frame.x(), bottom(frame), frame.width(), frame.height());
        return moved;
    };
    const auto bottomAt = [moveY](double y) {
        return [moveY, y](const KVRCGProjectDocument &, const QList<QRectF> &frames) {
            return moveY(frames, [y](const QRectF &) { return y; });
        };
    };
    // The frame's y is its bottom edge here, so the height is subtracted: for a top edge at 60,
    // both 20 high items get y = 40.
    const auto topAt = [moveY](double y) {
        return [moveY, y](const KVRCGProjectDocument &, const QList<QRectF> &frames) {
            return moveY(frames, [y](const QRectF &frame) { return y - frame.height(); });
        };
    };
    const auto middleAt = [moveY](double y) {
        return [moveY, y](const KVRCGProjectDocument &, const QList<QRectF> &frames) {
            return moveY(frames, [y](const QRectF &frame) { return y - frame.height() / 2; });
        };
    };
    const auto bottomOnSafeArea = [moveY](const KVRCGProjectDocument &document, const QList<QRectF> &frames) {
        // QRectF::top() is the smaller y, which is the lower edge in this upward system. A value
        // of 37.8 is cut to 37.
        const double y = std::trunc(document.safeAreaRect().top());
        return moveY(frames, [y](const QRectF &) { return y; });
    };
    // Items keep whole-number frames; the areas' fractions are cut.
    const QList<QRectF> two = {QRectF(7, 10, 30, 20), QRectF(21, 40, 40, 20)};
    const QList<QRectF> one = {QRectF(7, 10, 30, 20)};
    // The average of 50 and 151 is 100.5 and is cut to 100. The items then start at 100 - 10 = 90
    // and 100 - 20 = 80.
    const QList<QRectF> centres = {QRectF(40, 10, 20, 20), QRectF(131, 40, 40, 20)}; // 50 and 151
    // The block runs from 0 to 140 with its centre at 70. Moving that onto 960 shifts both items
    // by 890, so they keep their distance of 100.
    const QList<QRectF> block = {QRectF(0, 10, 40, 20), QRectF(100, 40, 40, 20)};
    // With no modifiers, several items align to each other: left to the smallest x, 7, right to
    // the greatest right edge, 21 + 40 = 61, and top to 40 + 20 = 60. A single item has nothing to
    // align to, so it takes the title area, or the middle of the display for the centre commands.
    const Case cases[] = {
        {"left, several", "1080i 50", &KVRCGProjectDocument::alignLeft, none, two, leftAt(7)},
        {"left, one: title area", "1080i 50", &KVRCGProjectDocument::alignLeft, none, one, leftOn(false)},
        {"left, Command: title area", "1080i 50", &KVRCGProjectDocument::alignLeft, ctrl, two, leftOn(false)},
        {"left, Command+Option: safe area", "1080i 50", &KVRCGProjectDocument::alignLeft, ctrlAlt, two, leftOn(true)},
        {"left, all three: frame", "1080i 50", &KVRCGProjectDocument::alignLeft, all, two, leftAt(0)},
        {"right, several", "1080i 50", &KVRCGProjectDocument::alignRight, none, two, rightAt(61)},
        {"right, all three: width", "1080i 50", &KVRCGProjectDocument::alignRight, all, two, rightAt(1920)},
        {"right, all three: display width", "PAL Anamorphic", &KVRCGProjectDocument::alignRight, all, two,
         rightAt(1024)},
        {"centre, several: integer average", "1080i 50", &KVRCGProjectDocument::alignCenter, none, centres,
         centreXAt(100)},
        {"centre, one: display width", "PAL Anamorphic", &KVRCGProjectDocument::alignCenter, none, one,
         centreXAt(512)},
        {"top, several: greatest max Y", "1080i 50", &KVRCGProjectDocument::alignTop, none, two, topAt(60)},
        {"top, all three: height", "1080i 50", &KVRCGProjectDocument::alignTop, all, two, topAt(1080)},
        {"bottom, Command+Option: safe area", "1080i 50", &KVRCGProjectDocument::alignBottom, ctrlAlt, two,
         bottomOnSafeArea},
        {"bottom, all three: frame", "1080i 50", &KVRCGProjectDocument::alignBottom, all, two, bottomAt(0)},
        {"middle, several: integer average", "1080i 50", &KVRCGProjectDocument::alignMiddle, none, two,
         middleAt(35)},
        {"middle, one: half the height", "1080i 50", &KVRCGProjectDocument::alignMiddle, none, one, middleAt(540)},
        {"centre, Command: the block", "1080i 50", &KVRCGProjectDocument::alignCenter, ctrl, block,
         [moveX](const KVRCGProjectDocument &, const QList<QRectF> &frames) {
             return moveX(frames, [](const QRectF &frame) { return frame.x() + 890; });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        document->setDisplayMode(KVRDisplayMode::displayModeWithName(QString::fromLatin1(c.mode)));
        QList<ItemPtr> chosen;
        QList<QRectF> before;
        // Takes items from the back of the stack, A first and then B, and gives them the frames of
        // the case.
        for (qsizetype i = 0; i < c.before.size(); ++i) {
            chosen << document->items().at(i);
            chosen.last()->setFrame(c.before.at(i));
            before << chosen.last()->frame();
        }
        // The expected frames are computed from these, so the case makes sense only if setFrame()
        // stored the values unaltered.
        ASSERT_EQ(before, c.before);
        document->setSelectedItems(chosen);
        platform::UndoManager &undo = document->undoManager();
        // Leaves out whatever the setup above registered. Otherwise the undo below could reach
        // past the alignment.
        undo.removeAllActions();
        pressed = c.modifiers;
        undo.beginUndoGrouping();
        (document.get()->*c.command)();
        undo.endUndoGrouping();
        const QList<QRectF> expected = c.after(*document, before);
        for (qsizetype i = 0; i < chosen.size(); ++i)
            EXPECT_EQ(chosen.at(i)->frame(), expected.at(i)) << "item " << i;
        // The step carries the item's own presentable name for its frame property, not a name
        // special to alignment.
        EXPECT_EQ(undo.undoActionName(), chosen.first()->presentablePropertyNameForKey(QStringLiteral("frame")));
        undo.undo();
        for (qsizetype i = 0; i < chosen.size(); ++i)
            EXPECT_EQ(chosen.at(i)->frame(), c.before.at(i)) << "one undo restores item " << i;
    }

    // No selection: nothing.
    document->setSelectedItems({});
    // One edge command and one centre command are enough here, as the two kinds find their target
    // in different ways.
    const QRectF untouched = document->items().first()->frame();
    pressed = none;
    document->alignLeft();
    document->alignCenter();
    EXPECT_EQ(document->items().first()->frame(), untouched);
    // An empty function takes out the lambda, which refers to a local of this test.
    KVRCGProjectDocument::setKeyboardModifiersProvider({});
}

// Every command under every modifier set on both formats, on two items:
// a = (7, 10, 30, 20), b = (21, 40, 40, 20) (x, y, width, height; the top
// edge is y + height). One item: a alone.
// 1080i 50: 1920 x 1080, title area (192, 54)-(1728, 1026), safe area
// (67.2, 37.8)-(1852.8, 1042.2).
// PAL Anamorphic: 720 wide, 1024 display width, 576 high, title area
// (102.4, 28.8)-(921.6, 547.2), safe area (35.84, 20.16)-(988.16, 555.84).
TEST_F(ProjectEditingTest, AlignmentGridOfEveryCommandModifierSetAndFormat)
{
    using Command = void (KVRCGProjectDocument::*)();
    // The order matters: the check below treats values up to MidX as horizontal, so the X entries
    // must stay ahead of the Y entries.
    enum Edge { MinX, MaxX, MidX, MinY, MaxY, MidY };
    struct Expect
    {
        Edge edge;
        QList<double> values; // per selected item
    };
    struct Row
    {
        const char *name;
        Command command;
        const char *mode;
        // One result for each set of conditions, in the same order as the columns built in the
        // loop below.
        Expect oneItem, severalItems, command_, commandOption, commandOptionShift;
    };
    using D = KVRCGProjectDocument;
    // Area edges are cut, not rounded: 1852.8 gives 1852 and 921.6 gives 921. The block rows list
    // left or bottom edges because the items do not end on a common centre. On 1080i the shift is
    // 960 - 34 = 926, so 7 and 21 become 933 and 947. On PAL Anamorphic it is 512 - 34 = 478,
    // giving 485 and 499. Vertically the shifts are 540 - 35 = 505 and 288 - 35 = 253.
    const Row rows[] = {
        {"left", &D::alignLeft, "1080i 50", {MinX, {192}}, {MinX, {7, 7}}, {MinX, {192, 192}}, {MinX, {67, 67}},
         {MinX, {0, 0}}},
        {"left", &D::alignLeft, "PAL Anamorphic", {MinX, {102}}, {MinX, {7, 7}}, {MinX, {102, 102}},
         {MinX, {35, 35}}, {MinX, {0, 0}}},
        {"right", &D::alignRight, "1080i 50", {MaxX, {1728}}, {MaxX, {61, 61}}, {MaxX, {1728, 1728}},
         {MaxX, {1852, 1852}}, {MaxX, {1920, 1920}}},
        {"right", &D::alignRight, "PAL Anamorphic", {MaxX, {921}}, {MaxX, {61, 61}}, {MaxX, {921, 921}},
         {MaxX, {988, 988}}, {MaxX, {1024, 1024}}},
        {"top", &D::alignTop, "1080i 50", {MaxY, {1026}}, {MaxY, {60, 60}}, {MaxY, {1026, 1026}},
         {MaxY, {1042, 1042}}, {MaxY, {1080, 1080}}},
        {"top", &D::alignTop, "PAL Anamorphic", {MaxY, {547}}, {MaxY, {60, 60}}, {MaxY, {547, 547}},
         {MaxY, {555, 555}}, {MaxY, {576, 576}}},
        {"bottom", &D::alignBottom, "1080i 50", {MinY, {54}}, {MinY, {10, 10}}, {MinY, {54, 54}},
         {MinY, {37, 37}}, {MinY, {0, 0}}},
        {"bottom", &D::alignBottom, "PAL Anamorphic", {MinY, {28}}, {MinY, {10, 10}}, {MinY, {28, 28}},
         {MinY, {20, 20}}, {MinY, {0, 0}}},
        // Centres 22 and 41: (22 + 41) / 2 = 31. With Command the block
        // (7 ... 61, centre 34) moves onto the display's centre.
        {"centre", &D::alignCenter, "1080i 50", {MidX, {960}}, {MidX, {31, 31}}, {MinX, {933, 947}},
         {MinX, {933, 947}}, {MinX, {933, 947}}},
        {"centre", &D::alignCenter, "PAL Anamorphic", {MidX, {512}}, {MidX, {31, 31}}, {MinX, {485, 499}},
         {MinX, {485, 499}}, {MinX, {485, 499}}},
        // Middles 20 and 50; the block 10 ... 60 has its centre at 35.
        {"middle", &D::alignMiddle, "1080i 50", {MidY, {540}}, {MidY, {35, 35}}, {MinY, {515, 545}},
         {MinY, {515, 545}}, {MinY, {515, 545}}},
        {"middle", &D::alignMiddle, "PAL Anamorphic", {MidY, {288}}, {MidY, {35, 35}}, {MinY, {263, 293}},
         {MinY, {263, 293}}, {MinY, {263, 293}}},
    };
    // Turns a frame into the one number a row speaks of. QRectF's top() is the smaller y, so it
    // serves as the bottom edge, and the upper edge is top() plus the height.
    const auto edgeOf = [](const QRectF &frame, Edge edge) {
        switch (edge) {
        case MinX:
            return frame.left();
        case MaxX:
            return frame.left() + frame.width();
        case MidX:
            return frame.center().x();
        case MinY:
            return frame.top();
        case MaxY:
            return frame.top() + frame.height();
        case MidY:
            return frame.center().y();
        }
        return 0.0;
    };
    const QList<QRectF> fixture = {QRectF(7, 10, 30, 20), QRectF(21, 40, 40, 20)};
    Qt::KeyboardModifiers pressed;
    KVRCGProjectDocument::setKeyboardModifiersProvider([&pressed] { return pressed; });
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    for (const Row &row : rows) {
        // The number of items and the keys together choose the column. The struct refers to the
        // expectations inside the row, which outlives it.
        const struct
        {
            const char *what;
            Qt::KeyboardModifiers modifiers;
            qsizetype items;
            const Expect &expect;
        } columns[] = {
            // Without Command, Option and Shift play no part.
            {"one item", Qt::ShiftModifier | Qt::AltModifier, 1, row.oneItem},
            {"several items", {}, 2, row.severalItems},
            // With Command but without Option, Shift plays no part.
            {"Command", ctrl | Qt::ShiftModifier, 2, row.command_},
            {"Command+Option", ctrl | Qt::AltModifier, 2, row.commandOption},
            {"Command+Option+Shift", ctrl | Qt::AltModifier | Qt::ShiftModifier, 2, row.commandOptionShift},
        };
        for (const auto &column : columns) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << row.mode << ", " << column.what);
            document->setDisplayMode(KVRDisplayMode::displayModeWithName(QString::fromLatin1(row.mode)));
            QList<ItemPtr> chosen;
            for (qsizetype i = 0; i < column.items; ++i) {
                chosen << document->items().at(i);
                // Sets the frames afresh for each column, so a column does not depend on what the
                // one before it left behind.
                chosen.last()->setFrame(fixture.at(i));
            }
            document->setSelectedItems(chosen);
            platform::UndoManager &undo = document->undoManager();
            // Clears what setting the mode and the frames may have registered, so that one undo()
            // goes back to the fixture and no further.
            undo.removeAllActions();
            pressed = column.modifiers;
            undo.beginUndoGrouping();
            (document.get()->*row.command)();
            undo.endUndoGrouping();
            // Stops here if a row lists the wrong number of values, as the loop below indexes them
            // by item.
            ASSERT_EQ(column.expect.values.size(), chosen.size());
            // Relies on the order of the enum: MinX, MaxX and MidX come first.
            const bool horizontal = column.expect.edge <= MidX;
            for (qsizetype i = 0; i < chosen.size(); ++i) {
                const QRectF frame = chosen.at(i)->frame();
                EXPECT_EQ(edgeOf(frame, column.expect.edge), column.expect.values.at(i)) << "item " << i;
                EXPECT_EQ(frame.size(), fixture.at(i).size()) << "item " << i;
                // A horizontal command must leave y alone and a vertical one x. Together with the
                // edge and the size this pins down the whole frame.
                EXPECT_EQ(horizontal ? frame.top() : frame.left(),
                          horizontal ? fixture.at(i).top() : fixture.at(i).left())
                    << "the other direction stays, item " << i;
            }
            EXPECT_EQ(undo.undoActionName(), chosen.first()->presentablePropertyNameForKey(QStringLiteral("frame")));
            undo.undo();
            for (qsizetype i = 0; i < chosen.size(); ++i)
                EXPECT_EQ(chosen.at(i)->frame(), fixture.at(i)) << "one undo restores item " << i;
        }
    }
    // Releases the lambda before the local it refers to goes away.
    KVRCGProjectDocument::setKeyboardModifiersProvider({});
}

} // namespace

// --- Script commands -------------------------------------------------------------------

namespace {

// Writes down which delegate methods the document calls and in what order, without playing
// anything.
class RecordingRemoteControl : public KVRDocumentRemoteControlDelegate
{
public:
    void startProject(KVRCGProjectDocument &) override { calls << QStringLiteral("start"); }
    void pauseProject(KVRCGProjectDocument &) override { calls << QStringLiteral("pause"); }
    void manualStopProject(KVRCGProjectDocument &) override { calls << QStringLiteral("stop"); }
    QStringList calls;
};

// Goes through the script commands with the setting absent and then switched on, then through
// closing with and without unsaved changes. The close command returns false both when it is
// ignored and when it has closed the project, and true when unsaved changes hold it back. The
// controller's list is therefore checked after each call to tell these outcomes apart.
TEST_F(ProjectEditingTest, ScriptCommandsRunOnlyWhileScriptControlIsOnAndCloseKeepsUnsavedWork)
{
    platform::Defaults &defaults = platform::Defaults::standard();
    // The defaults are shared beyond this test, so the key is removed first. A missing key must
    // count as off.
    defaults.removeObject(KVRCGProjectDocument::kScriptControlDefaultsKey);
    RecordingRemoteControl remote;
    document->setRemoteControlDelegate(&remote);
    document->setDisplayName(QStringLiteral("Promo"));
    platform::DocumentController controller;
    // Installs a controller of the test's own as the shared one, so that its document list shows
    // whether the close command took effect.
    platform::DocumentController::setShared(&controller);
    controller.addDocument(document);

    {
        vantelo::test::StderrCapture console;
        document->handlePlayScriptCommand();
        // False here means that the command was ignored: the project must still be in the
        // controller's list below.
        EXPECT_FALSE(document->handleCloseScriptCommand());
        EXPECT_TRUE(console.lines().filter(QStringLiteral("AppleScript")).isEmpty());
    }
    EXPECT_TRUE(remote.calls.isEmpty());
    EXPECT_TRUE(controller.documents().contains(document));

    defaults.setValue(KVRCGProjectDocument::kScriptControlDefaultsKey, true);
    {
        vantelo::test::StderrCapture console;
        document->handlePlayScriptCommand();
        document->handlePauseScriptCommand();
        document->handleStopScriptCommand();
        // The filter drops other console output. What remains must be one line per command, in the
        // order of the calls and with the project's display name.
        EXPECT_EQ(console.lines().filter(QStringLiteral("AppleScript")),
                  (QStringList{QStringLiteral("AppleScript PLAY PROJECT 'Promo'"),
                               QStringLiteral("AppleScript PAUSE PROJECT 'Promo'"),
                               QStringLiteral("AppleScript STOP PROJECT 'Promo'")}));
    }
    // The list has exactly three entries, which also shows that the play command given while the
    // setting was off was not kept for later.
    EXPECT_EQ(remote.calls, (QStringList{QStringLiteral("start"), QStringLiteral("pause"), QStringLiteral("stop")}));

    // Marks the project as changed, so that the close command has unsaved work to protect.
    document->updateChangeCount(platform::Document::ChangeType::Done);
    EXPECT_TRUE(document->handleCloseScriptCommand()) << "unsaved changes are not thrown away";
    EXPECT_TRUE(controller.documents().contains(document));
    // Counts as saved from here on, so the same command now goes through.
    document->updateChangeCount(platform::Document::ChangeType::Cleared);
    EXPECT_FALSE(document->handleCloseScriptCommand());
    // Closing takes the project off the controller's list, but the fixture's own pointer keeps the
    // object alive for the lines below.
    EXPECT_FALSE(controller.documents().contains(document));

    // Puts back what outlives the test: the setting must be off for later tests, and the shared
    // controller and the delegate are locals that must not stay reachable once they are destroyed.
    defaults.removeObject(KVRCGProjectDocument::kScriptControlDefaultsKey);
    platform::DocumentController::setShared(nullptr);
    document->setRemoteControlDelegate(nullptr);
}

} // namespace
