// The folder event stream on real folders: gathering, order, identifiers,
// stopping, and folders that are missing or go away.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/FileSystemEventStream.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>

using namespace vantelo::test;
using platform::FileSystemEventStream;

namespace {

constexpr std::chrono::milliseconds kLatency(400);

void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write("x");
}

struct Recorder
{
    QList<QList<FileSystemEventStream::Event>> batches;
    FileSystemEventStream::Callback callback()
    {
        return [this](const QList<FileSystemEventStream::Event> &events) { batches.append(events); };
    }
};

} // namespace

TEST(FileSystemEventStream, GathersABurstIntoOneEventPerFolderInTheOrderOfThePaths)
{
    const QString first = makeTempFolder(QStringLiteral("first"));
    const QString second = makeTempFolder(QStringLiteral("second"));
    Recorder recorder;
    // A path given with a trailing separator is reported clean.
    FileSystemEventStream stream({first + QLatin1Char('/'), second}, kLatency, recorder.callback());
    EXPECT_EQ(stream.paths(), (QStringList{first, second}));
    touch(first + QStringLiteral("/before-start")); // not reported
    spinFor(std::chrono::milliseconds(100)); // a watch wrongly made before start() would take it in now
    stream.start();

    const uint64_t idBefore = FileSystemEventStream::currentEventId();
    for (int i = 0; i < 20; ++i) {
        touch(second + QStringLiteral("/s%1").arg(i));
        touch(first + QStringLiteral("/f%1").arg(i));
    }
    ASSERT_TRUE(spinUntil([&] { return !recorder.batches.isEmpty(); }));
    spinFor(kLatency * 2); // no second batch may follow
    ASSERT_EQ(recorder.batches.size(), 1);
    const auto &events = recorder.batches.first();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].path, first);
    EXPECT_EQ(events[1].path, second);
    EXPECT_EQ(events[0].flags, FileSystemEventStream::kItemsChanged);
    EXPECT_EQ(events[0].id, idBefore + 1);
    EXPECT_EQ(events[1].id, idBefore + 2);

    // Identifiers keep growing across streams.
    Recorder other;
    FileSystemEventStream later({first}, kLatency, other.callback());
    later.start();
    touch(first + QStringLiteral("/again"));
    ASSERT_TRUE(spinUntil([&] { return !other.batches.isEmpty(); }));
    EXPECT_GT(other.batches.first().first().id, events[1].id);
}

TEST(FileSystemEventStream, StoppedOrMissingFoldersReportNothingAndARemovedFolderIsFlagged)
{
    const QString root = makeTempFolder(QStringLiteral("root"));
    const QString watched = root + QStringLiteral("/watched");
    const QString missing = root + QStringLiteral("/missing");
    ASSERT_TRUE(QDir().mkpath(watched));
    Recorder recorder;
    FileSystemEventStream stream({missing, watched}, kLatency, recorder.callback());
    stream.start();
    EXPECT_EQ(stream.paths(), (QStringList{missing, watched}));

    // A batch being gathered when the stream stops is dropped: the stop
    // comes as soon as a watcher of the test's own has seen the change (the
    // stream's sees it in the same turn of the event loop), well inside the
    // gathering time.
    {
        QFileSystemWatcher witness({watched});
        bool seen = false;
        QObject::connect(&witness, &QFileSystemWatcher::directoryChanged, [&] { seen = true; });
        touch(watched + QStringLiteral("/a"));
        ASSERT_TRUE(spinUntil([&] { return seen; }));
    }
    stream.stop();
    touch(watched + QStringLiteral("/b"));
    spinFor(kLatency * 2); // nothing may come: a batch would be delivered by then
    EXPECT_TRUE(recorder.batches.isEmpty());

    // Started again, the folder going away is told as such; the missing
    // folder, made now, is still not watched.
    stream.start();
    ASSERT_TRUE(QDir().mkpath(missing));
    touch(missing + QStringLiteral("/c"));
    ASSERT_TRUE(QDir(watched).removeRecursively());
    ASSERT_TRUE(spinUntil([&] { return !recorder.batches.isEmpty(); }));
    spinFor(kLatency * 2); // no second batch may follow
    ASSERT_EQ(recorder.batches.size(), 1);
    ASSERT_EQ(recorder.batches.first().size(), 1);
    EXPECT_EQ(recorder.batches.first().first().path, watched);
    EXPECT_TRUE(recorder.batches.first().first().flags & FileSystemEventStream::kRootChanged);
}
