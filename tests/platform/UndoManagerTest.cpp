/*
 * Drives UndoManager through small models and checks step counts, names and contents as edits are
 * made, undone and redone. NameList registers a reversal for each edit, so running an undo action
 * edits the list again and thereby records the redo. Shape and PropertyUndoCollector do the same
 * from observed property changes, gathering a group's old values in one action. Registrations made
 * within one event form one step, so the tests call endOfEvent where an edit should end, unless
 * they open groups themselves or let undo close the current one.
 */
#include <gtest/gtest.h>

#include "platform/IndexSet.h"
#include "platform/Observable.h"
#include "platform/UndoManager.h"

#include <QCoreApplication>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

using platform::IndexSet;
using platform::Observable;
using platform::ObservedChange;
using platform::Observer;
using platform::ObservingOption;
using platform::UndoManager;

namespace {

// Lets the event loop close the undo group of the current "event".
void endOfEvent()
{
    QCoreApplication::processEvents();
}

class NameList;

struct Item
{
    QString name;
    NameList *owner = nullptr; // not owned; cleared when the item leaves the list
};

// A list edited the way the playlist document edits its clips: every edit
// registers its reversal with the list as target and names the step, unless
// undoing; a replacement is a registration of its own plus a removal and an
// insertion.
class NameList
{
public:
    // The manager is kept by reference and must outlive the list; the tests declare it first, so
    // it is destroyed last.
    explicit NameList(UndoManager &undo) : m_undo(undo) {}

    // While empty, each edit uses its own default name. Once set, it applies to later edits too.
    QString operationName;

    std::shared_ptr<Item> make(const QString &name)
    {
        auto item = std::make_shared<Item>(Item{name, nullptr});
        m_everMade.push_back(item);
        return item;
    }

    // Indexes are the positions the items have once all are in, with items[k] going to the k-th
    // index. Inserting p and q at {0, 2} into [b] gives [p, b] and then [p, b, q]; this needs
    // ascending indexes and at least as many items as indexes.
    void insert(const std::vector<std::shared_ptr<Item>> &items, const IndexSet &indexes)
    {
        if (indexes.isEmpty())
            return;
        // The indexes are enough to reverse an insertion, since remove looks up the items itself.
        // Run during an undo, remove registers its own reversal, which becomes the redo.
        m_undo.registerUndo(this, [this, indexes] { remove(indexes); });
        // During an undo the step keeps the name of the edit being taken back; the reversals would
        // otherwise put forward their own "Add" or "Delete/Cut".
        if (!m_undo.isUndoing())
            m_undo.setActionName(operationName.isEmpty() ? QStringLiteral("Add") : operationName);
        size_t position = 0;
        for (qsizetype index : indexes) {
            items[position]->owner = this;
            m_items.insert(m_items.begin() + index, items[position++]);
        }
    }

    void remove(const IndexSet &indexes)
    {
        if (indexes.isEmpty())
            return;
        // Collected before erasing, while the indexes still fit the list. The reversal copies
        // these pointers, so the items live on while out of the list and return as the same
        // objects.
        std::vector<std::shared_ptr<Item>> removed;
        for (qsizetype index : indexes)
            removed.push_back(m_items[size_t(index)]);
        m_undo.registerUndo(this, [this, removed, indexes] { insert(removed, indexes); });
        if (!m_undo.isUndoing())
            m_undo.setActionName(operationName.isEmpty() ? QStringLiteral("Delete/Cut") : operationName);
        for (const auto &item : removed)
            item->owner = nullptr;
        // Erased from the back so that the remaining indexes stay right: taking {0, 2} from [a, b,
        // c] erases c and then a, whereas after erasing a first, index 2 would be past the end.
        const auto &list = indexes.toList();
        for (auto at = list.crbegin(); at != list.crend(); ++at)
            m_items.erase(m_items.begin() + *at);
    }

    // Registers three reversals: its own, then those of remove and insert. Undone last first, they
    // remove the new item, reinsert the old one, and then replace the old item by itself, which
    // leaves the contents right.
    void replace(qsizetype index, const std::shared_ptr<Item> &item)
    {
        const std::shared_ptr<Item> old = m_items[size_t(index)];
        m_undo.registerUndo(this, [this, index, old] { replace(index, old); });
        remove(IndexSet(index));
        insert({item}, IndexSet(index));
        // Set last, because remove and insert have just given the step their own names.
        if (!m_undo.isUndoing())
            m_undo.setActionName(operationName.isEmpty() ? QStringLiteral("Replace") : operationName);
    }

    QStringList names() const
    {
        QStringList names;
        for (const auto &item : m_items)
            names.append(item->name);
        return names;
    }

    // The list's invariant: an item in the list has the list as its owner,
    // and an item out of it (held only by undo) has none.
    ::testing::AssertionResult invariantHolds() const
    {
        for (const auto &item : m_everMade) {
            const bool inList = std::find(m_items.begin(), m_items.end(), item) != m_items.end();
            if (inList != (item->owner == this))
                return ::testing::AssertionFailure() << item->name.toStdString() << " has the wrong owner";
        }
        return ::testing::AssertionSuccess();
    }

private:
    UndoManager &m_undo;
    std::vector<std::shared_ptr<Item>> m_items;
    std::vector<std::shared_ptr<Item>> m_everMade;
};

struct UndoState
{
    QStringList names;
    int undoCount;
    int redoCount;
    QString undoTitle;
    QString redoTitle;
};

void expectState(const NameList &list, const UndoManager &undo, const UndoState &expected, const char *step)
{
    EXPECT_EQ(list.names(), expected.names) << step;
    EXPECT_TRUE(list.invariantHolds()) << step;
    EXPECT_EQ(undo.undoCount(), expected.undoCount) << step;
    EXPECT_EQ(undo.redoCount(), expected.redoCount) << step;
    EXPECT_EQ(undo.canUndo(), expected.undoCount > 0) << step;
    EXPECT_EQ(undo.canRedo(), expected.redoCount > 0) << step;
    EXPECT_EQ(undo.undoMenuItemTitle(), expected.undoTitle) << step;
    EXPECT_EQ(undo.redoMenuItemTitle(), expected.redoTitle) << step;
}

} // namespace

TEST(UndoManager, GroupOfThreeRegistrationsUndoesAndRedoesInOneStep)
{
    UndoManager undo;
    NameList list(undo);
    const auto a = list.make(QStringLiteral("a"));
    const auto b = list.make(QStringLiteral("b"));
    const auto c = list.make(QStringLiteral("c"));
    const auto x = list.make(QStringLiteral("x"));

    struct Step
    {
        const char *name;
        std::function<void()> act;
        UndoState after;
    };
    const QString A = QStringLiteral("a"), B = QStringLiteral("b"), C = QStringLiteral("c"), X = QStringLiteral("x");
    // Rows run in order on one list, each starting from the state the row before left. Redoing the
    // replacement ends with the insertion of x, which names the step "Add", yet the title expected
    // is "Undo Replace": a redo has to keep the step's original name.
    const Step steps[] = {
        {"add three", [&] { list.insert({a, b, c}, IndexSet{0, 1, 2}); endOfEvent(); },
         {{A, B, C}, 1, 0, "Undo Add", "Redo"}},
        // The replacement registers three reversals in one event.
        {"replace b", [&] { list.replace(1, x); endOfEvent(); }, {{A, X, C}, 2, 0, "Undo Replace", "Redo"}},
        {"undo the replacement", [&] { EXPECT_TRUE(undo.undo()); }, {{A, B, C}, 1, 1, "Undo Add", "Redo Replace"}},
        {"redo the replacement", [&] { EXPECT_TRUE(undo.redo()); }, {{A, X, C}, 2, 0, "Undo Replace", "Redo"}},
        {"undo it again", [&] { EXPECT_TRUE(undo.undo()); }, {{A, B, C}, 1, 1, "Undo Add", "Redo Replace"}},
        {"undo the addition", [&] { EXPECT_TRUE(undo.undo()); }, {{}, 0, 2, "Undo", "Redo Add"}},
        {"nothing left to undo", [&] { EXPECT_FALSE(undo.undo()); }, {{}, 0, 2, "Undo", "Redo Add"}},
        {"redo the addition", [&] { EXPECT_TRUE(undo.redo()); }, {{A, B, C}, 1, 1, "Undo Add", "Redo Replace"}},
        {"redo the replacement", [&] { EXPECT_TRUE(undo.redo()); }, {{A, X, C}, 2, 0, "Undo Replace", "Redo"}},
        {"nothing left to redo", [&] { EXPECT_FALSE(undo.redo()); }, {{A, X, C}, 2, 0, "Undo Replace", "Redo"}},
        {"undo once more", [&] { EXPECT_TRUE(undo.undo()); }, {{A, B, C}, 1, 1, "Undo Add", "Redo Replace"}},
        {"a new edit drops what was undone",
         [&] {
             // Before this edit one step waits to be redone; the edit clears it, so redoCount goes
             // from 1 to 0. The name set here replaces the default "Delete/Cut".
             list.operationName = QStringLiteral("Delete");
             list.remove(IndexSet{0});
             endOfEvent();
         },
         {{B, C}, 2, 0, "Undo Delete", "Redo"}},
        {"undo the deletion", [&] { EXPECT_TRUE(undo.undo()); }, {{A, B, C}, 1, 1, "Undo Add", "Redo Delete"}},
    };
    for (const Step &step : steps) {
        step.act();
        expectState(list, undo, step.after, step.name);
    }
}

TEST(UndoManager, ExplicitGroupsNestIntoOneNamedStep)
{
    UndoManager undo;
    NameList list(undo);
    int checkpoints = 0;
    QObject::connect(&undo, &UndoManager::checkpoint, [&] { ++checkpoints; });

    undo.beginUndoGrouping(); // top level: no checkpoint
    list.insert({list.make(QStringLiteral("a"))}, IndexSet{0});
    undo.beginUndoGrouping();
    list.insert({list.make(QStringLiteral("b"))}, IndexSet{1});
    undo.endUndoGrouping();
    undo.setActionName(QStringLiteral("Move"));
    EXPECT_FALSE(undo.undo()); // refused while the group is open
    undo.endUndoGrouping();
    EXPECT_EQ(checkpoints, 3); // nested open, nested close, outer close
    undo.endUndoGrouping();    // unbalanced: ignored
    EXPECT_EQ(undo.groupingLevel(), 0);

    expectState(list, undo, {{QStringLiteral("a"), QStringLiteral("b")}, 1, 0, "Undo Move", "Redo"}, "grouped");
    // One call has to take out b before a: removing index 0 first would leave index 1 past the end
    // of the list.
    EXPECT_TRUE(undo.undo());
    expectState(list, undo, {{}, 0, 1, "Undo", "Redo Move"}, "undone");
}

TEST(UndoManager, EachEventIsOneStepAndUndoClosesTheCurrentOne)
{
    UndoManager undo;
    NameList list(undo);
    list.insert({list.make(QStringLiteral("a"))}, IndexSet{0});
    list.insert({list.make(QStringLiteral("b"))}, IndexSet{1});
    endOfEvent();
    list.insert({list.make(QStringLiteral("c"))}, IndexSet{2});
    endOfEvent();
    EXPECT_EQ(undo.undoCount(), 2);

    // An edit whose event has not ended yet is what undo takes back.
    list.insert({list.make(QStringLiteral("d"))}, IndexSet{3});
    EXPECT_TRUE(undo.canUndo());
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Add"));
    // The first undo closes the open group and takes back d alone, the second takes c, and the
    // third a and b together, as no event ended between those two.
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(list.names(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(list.names(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(undo.undo());
    EXPECT_TRUE(list.names().isEmpty());
    EXPECT_TRUE(list.invariantHolds());
    endOfEvent(); // the stale end-of-event close finds nothing to close
    EXPECT_EQ(undo.redoCount(), 3);
}

TEST(UndoManager, UndoFromInsideAnUndoIsRefused)
{
    UndoManager undo;
    bool nestedResult = true;
    int runs = 0;
    undo.registerUndo(nullptr, [&] {
        ++runs;
        nestedResult = undo.undo();
    });
    endOfEvent();
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(nestedResult);
    EXPECT_FALSE(undo.isUndoing());
}

TEST(UndoManager, RemovingATargetsActionsKeepsTheOthers)
{
    UndoManager undo;
    NameList first(undo);
    NameList second(undo);
    first.insert({first.make(QStringLiteral("f1"))}, IndexSet{0});
    endOfEvent();
    second.insert({second.make(QStringLiteral("s1"))}, IndexSet{0});
    endOfEvent();
    first.insert({first.make(QStringLiteral("f2"))}, IndexSet{1}); // one step touching both lists
    second.insert({second.make(QStringLiteral("s2"))}, IndexSet{1});
    endOfEvent();
    ASSERT_EQ(undo.undoCount(), 3);

    // The recorded actions hold a raw pointer to their list, so they have to be removed before a
    // target goes away while the manager lives on.
    undo.removeAllActionsWithTarget(&first);
    EXPECT_EQ(undo.undoCount(), 2); // the step of the first list alone is gone

    EXPECT_TRUE(undo.undo()); // the shared step, now for the second list only
    EXPECT_EQ(first.names(), (QStringList{QStringLiteral("f1"), QStringLiteral("f2")}));
    EXPECT_EQ(second.names(), QStringList{QStringLiteral("s1")});
    EXPECT_TRUE(undo.undo());
    EXPECT_TRUE(second.names().isEmpty());
    EXPECT_FALSE(undo.canUndo());
    EXPECT_TRUE(first.invariantHolds());
    EXPECT_TRUE(second.invariantHolds());

    undo.removeAllActions();
    EXPECT_FALSE(undo.canRedo());
}

TEST(UndoManager, LevelsOfUndoDropTheOldestSteps)
{
    UndoManager undo;
    NameList list(undo);
    undo.setLevelsOfUndo(3);
    // Five steps against a limit of 3 lose the oldest two, so undoing everything takes back 4, 3
    // and 2 but can no longer touch 0 and 1.
    for (int i = 0; i < 5; ++i) {
        list.insert({list.make(QString::number(i))}, IndexSet{i});
        endOfEvent();
    }
    EXPECT_EQ(undo.undoCount(), 3);
    while (undo.undo()) {
    }
    EXPECT_EQ(list.names(), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    EXPECT_EQ(undo.redoCount(), 3);
    // Lowering the limit trims the redo side too and must keep the step undone last, the insertion
    // of 2 at index 2. The others insert at 3 and 4 and would not fit a list of two items.
    undo.setLevelsOfUndo(1);
    EXPECT_EQ(undo.redoCount(), 1);
    EXPECT_TRUE(undo.redo());
    EXPECT_EQ(list.names(), (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_TRUE(list.invariantHolds());
}

TEST(UndoManager, DisabledRegistrationRecordsNothing)
{
    UndoManager undo;
    NameList list(undo);
    // Disabling counts, so two calls need two enables; after the first enable the second insertion
    // is still not recorded.
    undo.disableUndoRegistration();
    undo.disableUndoRegistration();
    list.insert({list.make(QStringLiteral("read"))}, IndexSet{0}); // as a file reader does
    undo.enableUndoRegistration();
    EXPECT_FALSE(undo.isUndoRegistrationEnabled());
    list.insert({list.make(QStringLiteral("still reading"))}, IndexSet{1});
    undo.enableUndoRegistration();
    undo.enableUndoRegistration(); // unbalanced: ignored
    EXPECT_TRUE(undo.isUndoRegistrationEnabled());
    endOfEvent();
    EXPECT_FALSE(undo.canUndo());

    list.insert({list.make(QStringLiteral("edit"))}, IndexSet{2});
    endOfEvent();
    EXPECT_EQ(undo.undoCount(), 1);
}

TEST(UndoManager, WithoutEventGroupingARegistrationNeedsAGroup)
{
    UndoManager undo;
    // With grouping by event off, nothing opens a group on its own, so the registration below is
    // dropped rather than kept for a later group.
    undo.setGroupsByEvent(false);
    int runs = 0;
    undo.registerUndo(nullptr, [&] { ++runs; });
    endOfEvent();
    EXPECT_FALSE(undo.canUndo());

    undo.beginUndoGrouping();
    undo.registerUndo(nullptr, [&] { ++runs; });
    undo.endUndoGrouping();
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(runs, 1);
}

TEST(UndoManager, SignalsLetADocumentCountItsChanges)
{
    UndoManager undo;
    NameList list(undo);
    // A document that counts this way is back at its starting state when the count is 0: two edits
    // and two undos give 1, 2, 1, 0.
    int changeCount = 0;
    QObject::connect(&undo, &UndoManager::didCloseUndoGroup, [&] { ++changeCount; });
    QObject::connect(&undo, &UndoManager::didUndo, [&] { --changeCount; });
    QObject::connect(&undo, &UndoManager::didRedo, [&] { ++changeCount; });
    int menuUpdates = 0;
    QObject::connect(&undo, &UndoManager::changed, [&] { ++menuUpdates; });

    struct Step
    {
        const char *name;
        std::function<void()> act;
        int changeCount;
    };
    const Step steps[] = {
        {"edit", [&] { list.insert({list.make(QStringLiteral("a"))}, IndexSet{0}); endOfEvent(); }, 1},
        {"edit", [&] { list.insert({list.make(QStringLiteral("b"))}, IndexSet{1}); endOfEvent(); }, 2},
        {"undo", [&] { undo.undo(); }, 1},
        {"undo", [&] { undo.undo(); }, 0},
        {"redo", [&] { undo.redo(); }, 1},
        {"an empty group is no change", [&] { undo.beginUndoGrouping(); undo.endUndoGrouping(); }, 1},
    };
    for (const Step &step : steps) {
        const int updatesBefore = menuUpdates;
        step.act();
        EXPECT_EQ(changeCount, step.changeCount) << step.name;
        EXPECT_TRUE(list.invariantHolds()) << step.name;
        // An empty group is not required to signal a change. The exemption goes by the label,
        // which must match the row's text exactly.
        if (QString::fromLatin1(step.name) != QLatin1String("an empty group is no change")) {
            EXPECT_GT(menuUpdates, updatesBefore) << step.name;
        }
    }
}

namespace {

// A shape whose position is observed for undo.
class Shape : public Observable
{
public:
    int x() const { return m_x; }
    // Direct changes and those made by an undo through setValueForKey both come this way, so
    // observers hear of undone changes too, which is how the redo gets recorded.
    void setX(int x) { setValueAndNotify(QStringLiteral("x"), m_x, x); }
    QVariant valueForKey(const QString &key) const override
    {
        return key == QLatin1String("x") ? QVariant(m_x) : QVariant();
    }
    bool setValueForKey(const QString &key, const QVariant &value) override
    {
        if (key != QLatin1String("x"))
            return false;
        setX(value.toInt());
        return true;
    }

private:
    int m_x = 0;
};

// Records observed property changes as one undo action per group holding
// the first old value of each property, as the graphics project does; the
// checkpoints of the undo manager end a group's gathering.
class PropertyUndoCollector : public Observer
{
public:
    explicit PropertyUndoCollector(UndoManager &undo) : m_undo(undo)
    {
        // Dropping the map makes the next change start a new action. If it were kept, a second
        // drag would find it present and register nothing, and the values put back by an undo
        // would leave no redo.
        QObject::connect(&undo, &UndoManager::checkpoint, &undo, [this] { m_groupValues.reset(); });
    }
    ~PropertyUndoCollector() override { stopObserving(); }

    void observeValue(const QString &keyPath, Observable &object, const ObservedChange &change,
                      const void *) override
    {
        // Setting the same value again is no edit and must not create an undo step.
        if (change.oldValue == change.newValue)
            return;
        if (!m_groupValues) {
            // The action shares this map rather than copying it, so properties added later in the
            // group are undone too. After a checkpoint resets the member, the action keeps the map
            // alive.
            m_groupValues = std::make_shared<Values>();
            const auto values = m_groupValues;
            m_undo.registerUndo(this, [values] {
                for (const auto &[shape, properties] : *values) {
                    for (auto property = properties.cbegin(); property != properties.cend(); ++property)
                        shape->setValueForKey(property.key(), property.value());
                }
            });
        }
        // Keyed by raw pointer: an observed object must outlive the actions that recorded it.
        QVariantMap &properties = (*m_groupValues)[&object];
        // Only the first old value counts. Moving from 0 to 10, 20 and 30 offers 0, 10 and 20, and
        // keeps 0, the position before the drag.
        if (!properties.contains(keyPath))
            properties.insert(keyPath, change.oldValue);
        if (!m_undo.isUndoing() && !m_undo.isRedoing())
            m_undo.setActionName(QStringLiteral("Item modification"));
    }

private:
    using Values = std::map<Observable *, QVariantMap>;
    UndoManager &m_undo;
    std::shared_ptr<Values> m_groupValues;
};

} // namespace

TEST(UndoManager, CheckpointsDelimitOneRecordedActionPerGroup)
{
    // Declared in this order because the collector refers to the other two and has to be destroyed
    // first.
    UndoManager undo;
    Shape shape;
    PropertyUndoCollector collector(undo);
    shape.addObserver(collector, QStringLiteral("x"), ObservingOption::Old | ObservingOption::New);

    struct Step
    {
        const char *name;
        std::function<void()> act;
        int x;
        int undoCount;
        int redoCount;
    };
    // In the first row three changes give one step. Undoing it sets x from 30 to 0, and the
    // collector records 30 as the value for the redo.
    const Step steps[] = {
        {"drag in three moves", [&] { shape.setX(10); shape.setX(20); shape.setX(30); endOfEvent(); }, 30, 1, 0},
        {"one undo restores the position before the drag", [&] { undo.undo(); }, 0, 0, 1},
        {"one redo restores the end of the drag", [&] { undo.redo(); }, 30, 1, 0},
        {"a second drag is a second step", [&] { shape.setX(40); shape.setX(50); endOfEvent(); }, 50, 2, 0},
        {"undo it", [&] { undo.undo(); }, 30, 1, 1},
        {"undo the first", [&] { undo.undo(); }, 0, 0, 2},
        {"redo both", [&] { undo.redo(); undo.redo(); }, 50, 2, 0},
    };
    for (const Step &step : steps) {
        step.act();
        EXPECT_EQ(shape.x(), step.x) << step.name;
        EXPECT_EQ(undo.undoCount(), step.undoCount) << step.name;
        EXPECT_EQ(undo.redoCount(), step.redoCount) << step.name;
        if (step.undoCount > 0) {
            EXPECT_EQ(undo.undoActionName(), QStringLiteral("Item modification")) << step.name;
        }
    }
}
