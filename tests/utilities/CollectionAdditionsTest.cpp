/*
 * Checks the collection and path helpers: an enumerator over index sets, list operations that
 * return new lists, and the resolving of symbolic links in file URLs. The enumerator tests go
 * through one shared loop that reads to the end, so an enumerator must be reset before it is read
 * again. The link test works on real files and links in a temporary folder, which it has to create
 * in order, since later links and URLs pass through earlier ones.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/ArrayAdditions.h"
#include "KVRIOLib/Utilities/NSIndexSetEnumerator.h"
#include "KVRIOLib/Utilities/URLAdditions.h"

#include "platform/IndexSet.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <set>

namespace {

// Reads from the current position, not from the start, and leaves the enumerator at its end.
std::vector<quint32> drain(NSIndexSetEnumerator &enumerator)
{
    std::vector<quint32> out;
    quint32 index = 0;
    while (enumerator.nextIndex(index))
        out.push_back(index);
    return out;
}

} // namespace

TEST(NSIndexSetEnumerator, EnumeratesTwoFiveNine)
{
    const std::set<quint64> set{9, 2, 5};
    NSIndexSetEnumerator enumerator = NSIndexSetEnumerator::indexSetEnumeratorWithIndexSet(set);
    EXPECT_EQ(enumerator.count(), 3u);
    EXPECT_EQ(drain(enumerator), (std::vector<quint32>{2, 5, 9}));
    // 77 is not in the set, so finding it unchanged shows that a failed call does not write to its
    // argument.
    quint32 index = 77;
    EXPECT_FALSE(enumerator.nextIndex(index)); // stays at the end
    EXPECT_EQ(index, 77u);

    enumerator.reset();
    ASSERT_TRUE(enumerator.nextIndex(index));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(enumerator.indexAtIndex(1), 5u);
    // The argument is a position in ascending order, not an index; 3 is one past the last, and all
    // bits set marks that there is none.
    EXPECT_EQ(enumerator.indexAtIndex(3), 0xFFFFFFFFu);

    // Within the range from 4 of length 10.
    NSIndexSetEnumerator ranged(set, IndexRange{4, 10});
    // The range covers 4 to 13, which leaves out 2.
    EXPECT_EQ(ranged.count(), 2u);
    EXPECT_EQ(drain(ranged), (std::vector<quint32>{5, 9}));
    // The range's end is exclusive.
    NSIndexSetEnumerator upToNine(set, IndexRange{2, 7});
    EXPECT_EQ(drain(upToNine), (std::vector<quint32>{2, 5}));
}

TEST(NSIndexSetEnumerator, EmptySetsRowListsAndWideIndexes)
{
    NSIndexSetEnumerator empty{std::set<quint64>{}};
    EXPECT_EQ(empty.count(), 0u);
    quint32 index = 0;
    EXPECT_FALSE(empty.nextIndex(index));
    EXPECT_EQ(empty.indexAtIndex(0), 0xFFFFFFFFu);

    // The model's own index sets.
    NSIndexSetEnumerator fromModel(platform::IndexSet{9, 2, 5}, IndexRange{4, 10});
    EXPECT_EQ(drain(fromModel), (std::vector<quint32>{5, 9}));

    // Rows as a view hands them out: any order, repeated, with a negative.
    NSIndexSetEnumerator rows(QList<qsizetype>{7, 3, 7, -1, 0});
    // Sorted, with the second 7 and the -1 dropped; 0 is a valid row and stays.
    EXPECT_EQ(drain(rows), (std::vector<quint32>{0, 3, 7}));

    // Indexes are handed out by their low 32 bits.
    NSIndexSetEnumerator wide(std::set<quint64>{(quint64(1) << 32) + 4});
    // The widening to 64 bits comes before the shift, as shifting a 32-bit value by 32 is
    // undefined. The low half of 2^32 + 4 is 4.
    ASSERT_TRUE(wide.nextIndex(index));
    EXPECT_EQ(index, 4u);
}

TEST(ArrayAdditions, ReverseRemoveAndRepeat)
{
    const QStringList list{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")};
    EXPECT_EQ(ArrayAdditions::reversedArray(QList<int>{1, 2, 3}), (QList<int>{3, 2, 1}));
    // Both "a" entries go, not just the first.
    EXPECT_EQ(ArrayAdditions::arrayByRemovingObject<QString>(list, QStringLiteral("a")),
              (QList<QString>{QStringLiteral("b")}));
    EXPECT_EQ(ArrayAdditions::arrayByRemovingObject<QString>(list, QStringLiteral("z")), list);
    EXPECT_EQ(ArrayAdditions::myMutableArrayWithObject(QVariant(5), 3), (QVariantList{5, 5, 5}));
    EXPECT_TRUE(ArrayAdditions::myMutableArrayWithObject(QVariant(5), 0).isEmpty());
}

TEST(URLAdditions, ResolvesSymbolicLinksAlongThePath)
{
    // The temporary folder may itself lie behind a link. Without the canonical path, the resolved
    // URLs would differ from the expected ones in their leading part.
    const QString root = QDir(vantelo::test::makeTempFolder(QStringLiteral("links"))).canonicalPath();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("media/news")));
    const QString clip = root + QStringLiteral("/media/news/clip.mov");
    {
        QFile file(clip);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A link to the folder, and inside it a link to the file.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/media/news"), root + QStringLiteral("/today")));
    ASSERT_TRUE(QFile::link(clip, root + QStringLiteral("/media/news/latest.mov")));

    // This path needs two steps: "today" leads to media/news in the middle of the path, and
    // latest.mov leads to clip.mov at its end.
    const QUrl viaLinks = QUrl::fromLocalFile(root + QStringLiteral("/today/latest.mov"));
    EXPECT_EQ(URLAdditions::URLByResolvingSymlinksAndAliasesInPath(viaLinks), QUrl::fromLocalFile(clip));
    // Already resolved, missing, dangling and remote URLs come back as they are.
    EXPECT_EQ(URLAdditions::URLByResolvingSymlinksAndAliasesInPath(QUrl::fromLocalFile(clip)), QUrl::fromLocalFile(clip));
    // The path passes through the working link "today", yet that part is not resolved either when
    // the file at the end is absent.
    const QUrl missing = QUrl::fromLocalFile(root + QStringLiteral("/today/gone.mov"));
    EXPECT_EQ(URLAdditions::URLByResolvingSymlinksAndAliasesInPath(missing), missing);
    // A symbolic link can be made to a target that does not exist.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/dangling")));
    const QUrl dangling = QUrl::fromLocalFile(root + QStringLiteral("/dangling"));
    EXPECT_EQ(URLAdditions::URLByResolvingSymlinksAndAliasesInPath(dangling), dangling);
    const QUrl remote(QStringLiteral("https://example.com/clip.mov"));
    EXPECT_EQ(URLAdditions::URLByResolvingSymlinksAndAliasesInPath(remote), remote);
}
