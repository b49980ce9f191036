/*
 * Table-driven and step-by-step checks that a set of list indexes stays sorted, free of duplicates
 * and free of negative numbers, whether it is built from a list, an initializer or a range, or
 * edited afterwards.
 */
#include <gtest/gtest.h>

#include "platform/IndexSet.h"

using platform::IndexSet;

TEST(IndexSet, KeepsIndexesSortedAndUnique)
{
    struct Case
    {
        const char *name;
        IndexSet set;
        QList<qsizetype> expected;
    };
    // A range is given as start and length, and its negative part is cut off: range(-2, 4) spans
    // -2 to 1 and keeps 0 and 1.
    const Case cases[] = {
        {"empty", IndexSet(), {}},
        {"unordered with duplicates", IndexSet::fromList({5, 1, 2, 5, 1}), {1, 2, 5}},
        {"initializer", IndexSet{3, 1}, {1, 3}},
        {"negative indexes are not held", IndexSet::fromList({-1, 0, -7}), {0}},
        {"range", IndexSet::range(4, 3), {4, 5, 6}},
        {"empty range", IndexSet::range(4, 0), {}},
        {"range starting below zero", IndexSet::range(-2, 4), {0, 1}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.set.toList(), c.expected) << c.name;
        EXPECT_EQ(c.set.count(), c.expected.size()) << c.name;
        EXPECT_EQ(c.set.first(), c.expected.isEmpty() ? -1 : c.expected.first()) << c.name;
        EXPECT_EQ(c.set.last(), c.expected.isEmpty() ? -1 : c.expected.last()) << c.name;
    }
}

TEST(IndexSet, AddRemoveAndContains)
{
    IndexSet set{2, 5, 9};
    EXPECT_TRUE(set.contains(5));
    EXPECT_FALSE(set.contains(4));
    EXPECT_FALSE(set.add(-1));
    EXPECT_TRUE(set.add(4));
    EXPECT_TRUE(set.add(4)); // already held: still a valid index, nothing doubles
    EXPECT_EQ(set.toString(), QStringLiteral("{2, 4, 5, 9}"));
    EXPECT_TRUE(set.remove(5));
    EXPECT_FALSE(set.remove(5));
    // Adding a set is a union: {2, 4, 9} with {0, 9, 10} holds 9 once.
    set.add(IndexSet{0, 9, 10});
    EXPECT_EQ(set, (IndexSet{0, 2, 4, 9, 10}));
}
