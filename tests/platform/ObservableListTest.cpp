/*
 * Checks a list that reports its edits to the observers of the object owning it. An edit goes
 * through the list, which hands its owner a change with a kind, indexes and old or new objects;
 * the observers record these, and the tests compare the records with snapshots of the list.
 * Covered are the meaning of the indexes, refused edits, calls made before a change, and a key
 * derived from the list. The last test edits from four threads and rebuilds the list from the
 * reports alone, which works only if they arrive complete and in order.
 */
#include <gtest/gtest.h>

#include "platform/CallbackObserver.h"
#include "platform/ObservableList.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using platform::CallbackObserver;
using platform::ChangeKind;
using platform::IndexSet;
using platform::Observable;
using platform::ObservableList;
using platform::ObservedChange;
using platform::ObservingOption;

namespace {

// An owner of an observed list of names, with a derived key on it.
class Registry : public Observable
{
public:
    // The list is given its owner and its key, so that observers registered on the owner under
    // "names" hear the edits made here.
    ObservableList<QString> names{*this, QStringLiteral("names")};

    QVariant valueForKey(const QString &key) const override
    {
        if (key == QLatin1String("names"))
            return QVariant::fromValue(names.snapshot());
        // hasNames is computed on demand and stored nowhere. Its observers learn of changes only
        // because keyPathsAffectingKey ties it to "names"; without that entry, edits to the list
        // would not reach them.
        if (key == QLatin1String("hasNames"))
            return names.count() > 0;
        return {};
    }
    QStringList keyPathsAffectingKey(const QString &key) const override
    {
        if (key == QLatin1String("hasNames"))
            return {QStringLiteral("names")};
        return {};
    }
};

// A copy of the reported change, kept so that the checks can run after the edit has returned.
struct ListChange
{
    ChangeKind kind;
    IndexSet indexes;
    QStringList oldObjects;
    QStringList newObjects;
    bool isPrior;
};

QStringList objects(const QVariant &value)
{
    // An invalid value reads as an empty list, so a change that carries no old or no new objects
    // can be compared like the others.
    return value.isValid() ? value.value<QList<QString>>() : QStringList();
}

} // namespace

TEST(ObservableList, InsertionAtSeveralIndexesIsOneChangeWithThoseIndexes)
{
    Registry registry;
    // Filled before the observer is registered, so this setting does not appear among the recorded
    // changes.
    registry.names.set({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    std::vector<ListChange> heard;
    CallbackObserver observer([&](const QString &, Observable &, const ObservedChange &change, const void *) {
        heard.push_back({change.kind, change.indexes, objects(change.oldValue), objects(change.newValue), change.isPrior});
    });
    registry.addObserver(observer, QStringLiteral("names"), ObservingOption::New | ObservingOption::Old);

    // If 3 counted in the old list of three, y would end up last, giving a, x, b, c, y; the
    // expected result has it before c.
    ASSERT_TRUE(registry.names.insert({QStringLiteral("x"), QStringLiteral("y")}, IndexSet{1, 3}));

    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].kind, ChangeKind::Insertion);
    EXPECT_EQ(heard[0].indexes, (IndexSet{1, 3}));
    EXPECT_EQ(heard[0].newObjects, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_TRUE(heard[0].oldObjects.isEmpty());
    // Each index counts in the list as it becomes: x lands at 1, y at 3.
    EXPECT_EQ(registry.names.snapshot(), (QStringList{QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("b"),
                                                      QStringLiteral("y"), QStringLiteral("c")}));
}

TEST(ObservableList, EachEditReportsItsKindIndexesAndObjects)
{
    Registry registry;
    std::vector<ListChange> heard;
    CallbackObserver observer([&](const QString &, Observable &, const ObservedChange &change, const void *) {
        heard.push_back({change.kind, change.indexes, objects(change.oldValue), objects(change.newValue), change.isPrior});
    });
    registry.addObserver(observer, QStringLiteral("names"), ObservingOption::New | ObservingOption::Old);

    const auto s = [](const char *text) { return QString::fromLatin1(text); };
    struct Step
    {
        const char *name;
        std::function<bool()> edit;
        bool accepted;
        QStringList listAfter;
        // The one change expected for an accepted edit that changes something.
        ChangeKind kind;
        IndexSet indexes;
        QStringList oldObjects;
        QStringList newObjects;
    };
    // The steps build on one another: each starts from the list the previous one left, so their
    // order cannot be changed without changing the expected lists. Inserting at {0, 4} into three
    // names is valid because the result has five, whereas index 4 with a single new name is
    // refused, as the result would end at index 3. Removing {1, 3} from three names is refused as
    // a whole: index 1 exists, yet it must stay.
    const Step steps[] = {
        {"set", [&] { registry.names.set({s("a"), s("b")}); return true; }, true, {s("a"), s("b")},
         ChangeKind::Setting, {}, {}, {s("a"), s("b")}},
        {"append", [&] { registry.names.append(s("c")); return true; }, true, {s("a"), s("b"), s("c")},
         ChangeKind::Insertion, IndexSet{2}, {}, {s("c")}},
        {"insert at the front and at the end", [&] { return registry.names.insert({s("f"), s("e")}, IndexSet{0, 4}); },
         true, {s("f"), s("a"), s("b"), s("c"), s("e")}, ChangeKind::Insertion, IndexSet{0, 4}, {}, {s("f"), s("e")}},
        {"remove two apart", [&] { return registry.names.remove(IndexSet{1, 3}); }, true, {s("f"), s("b"), s("e")},
         ChangeKind::Removal, IndexSet{1, 3}, {s("a"), s("c")}, {}},
        {"replace two", [&] { return registry.names.replace(IndexSet{0, 2}, {s("F"), s("E")}); }, true,
         {s("F"), s("b"), s("E")}, ChangeKind::Replacement, IndexSet{0, 2}, {s("f"), s("e")}, {s("F"), s("E")}},
        {"insert beyond the end is refused", [&] { return registry.names.insert({s("z")}, IndexSet{4}); }, false,
         {s("F"), s("b"), s("E")}, {}, {}, {}, {}},
        {"insert with a count mismatch is refused", [&] { return registry.names.insert({s("z"), s("w")}, IndexSet{0}); },
         false, {s("F"), s("b"), s("E")}, {}, {}, {}, {}},
        {"remove outside the list is refused", [&] { return registry.names.remove(IndexSet{1, 3}); }, false,
         {s("F"), s("b"), s("E")}, {}, {}, {}, {}},
        {"replace outside the list is refused", [&] { return registry.names.replace(IndexSet{3}, {s("z")}); }, false,
         {s("F"), s("b"), s("E")}, {}, {}, {}, {}},
        {"an empty removal changes nothing", [&] { return registry.names.remove(IndexSet()); }, true,
         {s("F"), s("b"), s("E")}, {}, {}, {}, {}},
        {"remove all", [&] { return registry.names.removeAll(); }, true, {}, ChangeKind::Removal, IndexSet{0, 1, 2},
         {s("F"), s("b"), s("E")}, {}},
    };
    for (const Step &step : steps) {
        // Taken before the edit, since it serves both to decide whether a change was due and as
        // the expected old value of a setting.
        const QStringList before = registry.names.snapshot();
        heard.clear();
        EXPECT_EQ(step.edit(), step.accepted) << step.name;
        EXPECT_EQ(registry.names.snapshot(), step.listAfter) << step.name;
        // A refused edit must stay silent, and so must an accepted one that leaves the list as it
        // was, such as removing an empty set. A setting counts as a change even when the contents
        // are equal.
        const bool changed = step.accepted && (before != step.listAfter || step.kind == ChangeKind::Setting);
        ASSERT_EQ(heard.size(), changed ? 1u : 0u) << step.name;
        if (!changed)
            continue;
        EXPECT_EQ(heard[0].kind, step.kind) << step.name;
        EXPECT_EQ(heard[0].indexes, step.indexes) << step.name;
        EXPECT_EQ(heard[0].newObjects, step.newObjects) << step.name;
        if (step.kind == ChangeKind::Setting) {
            // A setting replaces the whole list, so its old value is the complete previous list
            // and not a selection of objects.
            EXPECT_EQ(heard[0].oldObjects, before) << step.name;
        }
        else
            EXPECT_EQ(heard[0].oldObjects, step.oldObjects) << step.name;
    }
}

TEST(ObservableList, PriorCallSeesTheListBeforeAndDerivedKeysFollow)
{
    Registry registry;
    QList<QStringList> seenByPrior;
    QList<QStringList> seenAfter;
    // The snapshot is taken inside the callback, so the list must be readable there: the prior
    // call still sees the old contents, the later call the new ones.
    CallbackObserver listObserver([&](const QString &, Observable &, const ObservedChange &change, const void *) {
        (change.isPrior ? seenByPrior : seenAfter).append(registry.names.snapshot());
    });
    QList<bool> hasNames;
    CallbackObserver derivedObserver([&](const QString &, Observable &, const ObservedChange &change, const void *) {
        hasNames.append(change.newValue.toBool());
    });
    registry.addObserver(listObserver, QStringLiteral("names"), ObservingOption::Prior);
    // Initial adds one call at registration, which accounts for the first false. The append then
    // gives true and the removal false again.
    registry.addObserver(derivedObserver, QStringLiteral("hasNames"), ObservingOption::New | ObservingOption::Initial);

    registry.names.append(QStringLiteral("a"));
    registry.names.remove(IndexSet{0});

    // Two edits give two prior calls: the append is announced on an empty list, the removal on a
    // list still holding "a".
    EXPECT_EQ(seenByPrior, (QList<QStringList>{{}, {QStringLiteral("a")}}));
    EXPECT_EQ(seenAfter, (QList<QStringList>{{QStringLiteral("a")}, {}}));
    EXPECT_EQ(hasNames, (QList<bool>{false, true, false}));
}

TEST(ObservableList, ObserverRebuildsTheListFromChangesMadeOnFourThreads)
{
    // Changes reach observers in the order they were made, so a copy kept
    // from the reported changes alone ends equal to the list.
    Registry registry;
    QStringList mirror;
    std::mutex mirrorMutex;
    // The observer is called on whichever thread made the edit, so the mirror needs a mutex of its
    // own.
    CallbackObserver observer([&](const QString &, Observable &, const ObservedChange &change, const void *) {
        std::lock_guard lock(mirrorMutex);
        const QStringList inserted = objects(change.newValue);
        switch (change.kind) {
        case ChangeKind::Insertion: {
            // Indexes come in ascending order and count in the finished list, so inserting from
            // the front puts each object in its final place. position walks the new objects
            // alongside them.
            qsizetype position = 0;
            for (qsizetype index : change.indexes)
                mirror.insert(index, inserted.at(position++));
            break;
        }
        case ChangeKind::Removal: {
            const auto &list = change.indexes.toList();
            // Removal indexes count in the list before the edit, so they are taken from the back:
            // with {1, 3}, removing 1 first would shift the object at 3 down to 2.
            for (auto at = list.crbegin(); at != list.crend(); ++at)
                mirror.removeAt(*at);
            break;
        }
        default:
            ADD_FAILURE() << "unexpected change kind";
        }
    });
    registry.addObserver(observer, QStringLiteral("names"), ObservingOption::New);

    constexpr int kThreads = 4;
    constexpr int kEdits = 500;
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The threads wait here until all four exist, so their edits overlap instead of
            // running one after another.
            while (!go.load()) {
            }
            for (int i = 0; i < kEdits; ++i) {
                registry.names.insert({QStringLiteral("%1-%2").arg(t).arg(i)}, IndexSet{0});
                // Every third insertion is followed by a removal. A thread has always inserted
                // more than it has removed by then, so the list cannot be empty at this point.
                if (i % 3 == 2) {
                    // Remove whatever is last now, under the list's own lock.
                    registry.names.withLock([&](const QList<QString> &list) {
                        // Reading the size and removing must be one step. Between them another
                        // thread could shorten the list, and the index would be refused, or
                        // lengthen it, and the index would no longer be the last. The nested call
                        // needs the list to accept re-entry from the thread that holds its lock.
                        registry.names.remove(IndexSet{list.size() - 1});
                        return 0;
                    });
                }
            }
        });
    }
    go = true;
    for (auto &thread : threads)
        thread.join();
    const QStringList final = registry.names.snapshot(); // the list's lock is never taken inside the mirror's
    std::lock_guard lock(mirrorMutex);
    EXPECT_EQ(mirror, final);
    // Each thread makes 500 insertions and 500 / 3 = 166 removals, leaving 334 names, or 1336 for
    // the four. This would expose an edit that was refused or lost even if the mirror and the list
    // agreed.
    EXPECT_EQ(mirror.size(), kThreads * (kEdits - kEdits / 3));
}
