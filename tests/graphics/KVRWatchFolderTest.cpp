// The watched folder over real folders and real inotify: start errors, the
// listing, batches reduced to added/updated/deleted files, deep and shallow
// watch, and the flag names.

#include "WatchFolderTestSupport.h"

#include "KVRIOLib/graphics/KVRWatchFolder.h"
#include "KVRIOLib/graphics/KVRWatchFolderEvent.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using vantelo::test::ConsoleCapture;
using vantelo::test::makeTempFolder;
using vantelo::test::RecordingWatchFolderDelegate;
using vantelo::test::spinUntil;
using vantelo::test::writeFile;

// Gathering window for tests that wait for events; it is short so that they finish soon. The batch
// test uses 0.5 instead, because its changes must all fall into one window.
constexpr double kTestLatency = 0.05;

// Reduces each URL to its last path component, so expectations need not repeat the temporary
// folder. The result is a set: order and repeats are lost, so a test that cares about duplicates
// must also check the size of the list.
QSet<QString> fileNames(const QList<QUrl> &urls)
{
    QSet<QString> names;
    // QDir ignores a trailing slash, so a folder given as "/x/sub/" still yields "sub", where
    // QFileInfo::fileName() would give an empty name.
    for (const QUrl &url : urls)
        names.insert(QDir(url.toLocalFile()).dirName());
    return names;
}

TEST(WatchFolderEventTest, FlagNamesFollowTheBitOrderWithALeadingBlankEach)
{
    // Two rows OR their bits out of order on purpose. 0x20000 | 0x800 | 0x200 must still read "
    // ItemRemoved ItemRenamed ItemIsDir", lowest bit first, so the names follow the bit values and
    // not the way a caller combined them.
    const struct {
        uint32_t flags;
        const char *names;
    } cases[] = {
        {0x0, ""},
        {0x100 | 0x1000 | 0x10000, " ItemCreated ItemModified ItemIsFile"},
        {0x20000 | 0x800 | 0x200, " ItemRemoved ItemRenamed ItemIsDir"},
        {0x80000 | 0x1 | 0x4, " ScanSubDirs KernelDropped OwnEvent"},
        {0x80000000, ""}, // a bit with no name
    };
    for (const auto &c : cases)
        EXPECT_EQ(KVRWatchFolderEvent::stringFromFSEventStreamEventFlag(c.flags), QString::fromLatin1(c.names))
            << std::hex << c.flags;
    // The event's own method must give the same text as the static function does for its flags,
    // here 0x100.
    EXPECT_EQ(KVRWatchFolderEvent(QStringLiteral("/a"), 0x100, 7).itemsFlagsString(), QStringLiteral(" ItemCreated"));
}

// A path that does not exist and a path that is a plain file fail with different codes, 1001 and
// 1002, and the path is part of the message. After a failed start the watcher must look as if it
// had never been started: no stream, no URLs and no reload reported to the delegate.
TEST(WatchFolderTest, StartingOnAMissingFolderOrAFileFailsWithItsTextAndChangesNothing)
{
    const QString folder = makeTempFolder(QStringLiteral("watch-errors"));
    const QString file = folder + QStringLiteral("/plain.txt");
    ASSERT_TRUE(writeFile(file, "x"));
    const QString missing = folder + QStringLiteral("/missing");
    const struct {
        QString path;
        int code;
        QString message;
    } cases[] = {
        {missing, 1001, QStringLiteral("FolderPath not reachable when start watching (%1)").arg(missing)},
        {file, 1002, QStringLiteral("Item at FolderPath is a file, not a directory (%1)").arg(file)},
    };
    for (const auto &c : cases) {
        // A new delegate for each case, so that the reload count of 0 below speaks for this case
        // alone.
        RecordingWatchFolderDelegate delegate;
        KVRWatchFolder watcher(c.path, &delegate);
        platform::Error error;
        EXPECT_FALSE(watcher.startWatching(&error)) << qPrintable(c.path);
        EXPECT_EQ(error.domain(), QStringLiteral("WatchFolderError"));
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.information().value(QStringLiteral("Description")).toString(), c.message);
        EXPECT_FALSE(watcher.isWatchingPath());
        EXPECT_FALSE(watcher.streamDescription().has_value());
        EXPECT_TRUE(watcher.URLs().isEmpty());
        EXPECT_EQ(delegate.reloads, 0);
    }
}

TEST(WatchFolderTest, StartListsTheFolderOnceAndASecondStartDoesNothingMore)
{
    const QString folder = makeTempFolder(QStringLiteral("watch-list"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.txt"), "a"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/.hidden.txt"), "h"));
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("sub/deeper")));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/sub/inner.txt"), "i"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/sub/deeper/deepest.txt"), "d"));

    RecordingWatchFolderDelegate delegate;
    KVRWatchFolder shallow(folder, &delegate, false, kTestLatency);
    platform::Error error;
    ASSERT_TRUE(shallow.startWatching(&error)) << qPrintable(error.toString());
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(shallow.isWatchingPath());
    EXPECT_TRUE(shallow.streamDescription().has_value());
    EXPECT_EQ(delegate.reloads, 1);
    // A shallow listing holds the direct children, folders included, but nothing from inside them:
    // "sub" is there, "inner.txt" is not. The dot file is left out.
    EXPECT_EQ(fileNames(shallow.URLs()), (QSet<QString>{QStringLiteral("a.txt"), QStringLiteral("sub")}));

    // Starting while already watching succeeds without an error and without a new listing, so the
    // reload count stays at 1.
    EXPECT_TRUE(shallow.startWatching(&error));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(delegate.reloads, 1);

    // Stopping also drops the listing. The next start therefore has to read the folder again,
    // which shows as a second reload, and it may be called without an error pointer.
    shallow.stopWatching();
    EXPECT_FALSE(shallow.isWatchingPath());
    EXPECT_FALSE(shallow.streamDescription().has_value());
    EXPECT_TRUE(shallow.URLs().isEmpty());
    ASSERT_TRUE(shallow.startWatching());
    EXPECT_EQ(delegate.reloads, 2);
    EXPECT_EQ(shallow.URLs().size(), 2);

    RecordingWatchFolderDelegate deepDelegate;
    KVRWatchFolder deep(folder, &deepDelegate, true, kTestLatency);
    ASSERT_TRUE(deep.startWatching());
    // The deep listing puts files and folders of every level side by side, five entries here; the
    // dot file is still missing.
    EXPECT_EQ(fileNames(deep.URLs()), (QSet<QString>{QStringLiteral("a.txt"), QStringLiteral("sub"),
                                                      QStringLiteral("inner.txt"), QStringLiteral("deeper"),
                                                      QStringLiteral("deepest.txt")}));
}

TEST(WatchFolderTest, ABatchReportsEachPathOnceAsAddedUpdatedOrDeleted)
{
    // These two files exist before the start and so belong to the first listing. That is why the
    // later write to "kept.txt" counts as an update and not as an addition.
    const QString folder = makeTempFolder(QStringLiteral("watch-batch"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/kept.txt"), "old"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/gone.txt"), "old"));
    RecordingWatchFolderDelegate delegate;
    // A long gathering window, so that everything below falls in one batch.
    KVRWatchFolder watcher(folder, &delegate, false, 0.5);
    ASSERT_TRUE(watcher.startWatching());

    // Capturing begins after the start and before the first change, so the text checked below
    // covers the handling of the batch.
    ConsoleCapture console;
    // Created and then modified within one window: the path must come out once, as added, and not
    // as updated too.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/new.txt"), "first"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/new.txt"), "then changed"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/kept.txt"), "new"));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/gone.txt")));
    // Created and removed within the same window: the two cancel out, so the delegate hears
    // nothing of this file and only a console line mentions it.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/brief.txt"), "x"));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/brief.txt")));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/.hidden"), "x"));

    ASSERT_TRUE(spinUntil([&] { return !delegate.batches.isEmpty(); }));
    // The expectations below hold only for a single batch. Split over two, "brief.txt" could be
    // reported as added and then as deleted.
    ASSERT_EQ(delegate.batches.size(), 1);
    const auto &batch = delegate.batches.first();
    EXPECT_EQ(fileNames(batch.added), QSet<QString>{QStringLiteral("new.txt")});
    // The set above would hide a path listed twice, so the length of the list is checked as well.
    EXPECT_EQ(batch.added.size(), 1);
    EXPECT_EQ(fileNames(batch.updated), QSet<QString>{QStringLiteral("kept.txt")});
    EXPECT_EQ(fileNames(batch.deleted), QSet<QString>{QStringLiteral("gone.txt")});
    // The callbacks for single files must tell the same story as the batch. Their order is left
    // open by comparing sets, and the count of 3 rules out repeats.
    EXPECT_EQ(QSet<QString>(delegate.singles.cbegin(), delegate.singles.cend()),
              (QSet<QString>{QStringLiteral("added new.txt"), QStringLiteral("updated kept.txt"),
                             QStringLiteral("removed gone.txt")}));
    EXPECT_EQ(delegate.singles.size(), 3);

    const QString lines = console.text();
    EXPECT_TRUE(lines.contains(QStringLiteral("Created and deleted '%1/brief.txt'").arg(folder))) << qPrintable(lines);
    EXPECT_FALSE(lines.contains(QStringLiteral("added at path '%1/brief.txt'").arg(folder))) << qPrintable(lines);
    EXPECT_TRUE(lines.contains(QStringLiteral("added at path '%1/new.txt'").arg(folder))) << qPrintable(lines);
    EXPECT_FALSE(lines.contains(QStringLiteral(".hidden"))) << qPrintable(lines);
    // The listing follows the batch without a restart: "gone.txt" has left it and "new.txt" has
    // joined it.
    EXPECT_EQ(fileNames(watcher.URLs()), (QSet<QString>{QStringLiteral("kept.txt"), QStringLiteral("new.txt")}));
}

TEST(WatchFolderTest, DeepWatchFollowsSubFoldersMadeLaterAndShallowWatchIgnoresThem)
{
    for (const bool deep : {true, false}) {
        SCOPED_TRACE(deep ? "deep" : "shallow");
        const QString folder = makeTempFolder(QStringLiteral("watch-deep"));
        RecordingWatchFolderDelegate delegate;
        KVRWatchFolder watcher(folder, &delegate, deep, kTestLatency);
        ASSERT_TRUE(watcher.startWatching());

        // inotify watches a single directory, not the tree below it, so a new folder can be
        // watched only once it exists. Files written into it before that raise no event and have
        // to be found by looking into the folder.
        ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("later/nested")));
        // Written at once, before the watcher can have looked at the new folders.
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/later/nested/inside.txt"), "x"));
        // Both modes must report "later", since it is a direct child of the watched folder.
        ASSERT_TRUE(spinUntil([&] { return delegate.added(QStringLiteral("later")); }));
        if (deep) {
            ASSERT_TRUE(spinUntil([&] { return delegate.added(QStringLiteral("inside.txt")); }));
            // The single-file callback's record shows a folder with a slash after its name.
            EXPECT_TRUE(delegate.singles.contains(QStringLiteral("added later/")));
            // Written after "inside.txt" was reported, this file checks that the nested folder
            // goes on being followed after its first contents were found.
            ASSERT_TRUE(writeFile(folder + QStringLiteral("/later/nested/second.txt"), "y"));
            ASSERT_TRUE(spinUntil([&] { return delegate.added(QStringLiteral("second.txt")); }));
        } else {
            // A marker in the folder itself comes after anything from below.
            ASSERT_TRUE(writeFile(folder + QStringLiteral("/later/late.txt"), "y"));
            // That something is not reported cannot be waited for. The marker is written last, so
            // once it has arrived the files below "later" would have been reported too.
            ASSERT_TRUE(writeFile(folder + QStringLiteral("/marker.txt"), "m"));
            ASSERT_TRUE(spinUntil([&] { return delegate.added(QStringLiteral("marker.txt")); }));
            EXPECT_FALSE(delegate.added(QStringLiteral("inside.txt")));
            EXPECT_FALSE(delegate.added(QStringLiteral("late.txt")));
            EXPECT_EQ(fileNames(watcher.URLs()), (QSet<QString>{QStringLiteral("later"), QStringLiteral("marker.txt")}));
        }
    }
}

TEST(WatchFolderTest, NothingIsDeliveredAfterStopWatchingHasReturned)
{
    const QString folder = makeTempFolder(QStringLiteral("watch-stop"));
    // Two watchers on one folder: the first is stopped, the second shows when the change would
    // have been delivered.
    RecordingWatchFolderDelegate stopped, witness;
    KVRWatchFolder watcher(folder, &stopped, false, kTestLatency);
    KVRWatchFolder other(folder, &witness, false, kTestLatency);
    ASSERT_TRUE(watcher.startWatching());
    ASSERT_TRUE(other.startWatching());

    // The file is written before the stop, so its event may already be pending. Stopping must
    // discard it, not deliver it late.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.txt"), "x"));
    watcher.stopWatching();
    // The other watcher saw the same change over the same window.
    ASSERT_TRUE(spinUntil([&] { return witness.added(QStringLiteral("a.txt")); }));
    EXPECT_TRUE(stopped.batches.isEmpty());
    EXPECT_TRUE(stopped.singles.isEmpty());
}

TEST(WatchFolderTest, EventsAreKeptOnlyForTheFolderUnlessWatchingDeep)
{
    // handleEvents on its own: the filter is on the path text.
    const QString folder = makeTempFolder(QStringLiteral("watch-filter"));
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("sub")));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/sub/inner.txt"), "i"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/top.txt"), "t"));
    const QString outside = makeTempFolder(QStringLiteral("watch-filter-outside"));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/other.txt"), "o"));
    // Made-up events passed straight to handleEvents, without starting the watcher. "top.txt"
    // appears twice, as created (0x100) and as modified (0x1000), and must be merged into one
    // addition.
    const QList<KVRWatchFolderEvent> events{
        {folder + QStringLiteral("/top.txt"), 0x100, 1},
        {folder + QStringLiteral("/top.txt"), 0x1000, 2},
        {folder + QStringLiteral("/sub/inner.txt"), 0x100, 3},
        {outside + QStringLiteral("/other.txt"), 0x100, 4},
    };
    for (const bool deep : {false, true}) {
        RecordingWatchFolderDelegate delegate;
        KVRWatchFolder watcher(folder, &delegate, deep, kTestLatency);
        watcher.handleEvents(events);
        ASSERT_EQ(delegate.batches.size(), 1);
        // Four events leave one path when shallow and three when deep. Shallow keeps direct
        // children of the folder; deep applies no path filter, so even "other.txt" from the
        // unrelated folder passes.
        const QSet<QString> expected = deep ? QSet<QString>{QStringLiteral("top.txt"), QStringLiteral("inner.txt"),
                                                            QStringLiteral("other.txt")}
                                            : QSet<QString>{QStringLiteral("top.txt")};
        EXPECT_EQ(fileNames(delegate.batches.first().added), expected) << deep;
        EXPECT_EQ(delegate.batches.first().added.size(), expected.size());
    }
    RecordingWatchFolderDelegate quiet;
    KVRWatchFolder watcher(folder, &quiet, false, kTestLatency);
    // When the filter leaves nothing, the delegate gets no call at all instead of an empty batch.
    watcher.handleEvents({{outside + QStringLiteral("/other.txt"), 0x100, 5}});
    EXPECT_TRUE(quiet.batches.isEmpty());
}

} // namespace
