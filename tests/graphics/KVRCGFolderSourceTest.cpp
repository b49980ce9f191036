// The folder source over real folders and real inotify: which files become
// entries and in what order, the cursor by name, play-once, texts read at
// hand-out, hostile files, start errors, and the source's element and
// dictionaries.

#include "WatchFolderTestSupport.h"

#include "KVRIOLib/graphics/KVRCGFolderSource.h"
#include "KVRIOLib/graphics/KVRCGSourceItem.h"
#include "platform/XmlDocument.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using vantelo::test::endsWithin;
using vantelo::test::makeFifo;
using vantelo::test::makeTempFolder;
using vantelo::test::spinUntil;
using vantelo::test::writeFile;

// The count is compared exactly in the tests, so it checks both that a notice came and that no
// second one did: a start that finds entries must give one, a start that finds none must give
// zero.
class CountingDelegate : public KVRCGFolderSourceDelegate
{
public:
    void folderSourceHasNewContentAvailable(KVRCGFolderSource &) override { ++notices; }
    int notices = 0;
};

// Reads the list only and leaves the cursor where it is, so a test can call it between two
// hand-outs, or repeatedly while waiting, without changing what comes next.
QStringList titles(const KVRCGFolderSource &source)
{
    QStringList list;
    for (const auto &item : source.sourceItems())
        list.append(item->title());
    return list;
}

// The titles of the next n entries handed out ("-" for none).
QStringList handOut(KVRCGFolderSource &source, int n)
{
    QStringList list;
    // The loop goes on after a null item. In play-once this lets a result such as b, c, -, - show
    // that the end lasts rather than being a single gap.
    for (int i = 0; i < n; ++i) {
        const auto item = source.nextSourceItem();
        list.append(item ? item->title() : QStringLiteral("-"));
    }
    return list;
}

// A started source on the folder. Its watcher has the default latency
// (0.5 s): the initialisers of a source give no other.
std::shared_ptr<KVRCGFolderSource> startedSource(const QString &folder, CountingDelegate *delegate,
                                                 const std::optional<QStringList> &types = std::nullopt)
{
    // The delegate is handed over as a raw pointer, so each test declares it before the source and
    // it is destroyed after it.
    auto source = std::make_shared<KVRCGFolderSource>(folder, delegate, types);
    // The first listing is complete when this returns: the tests read titles and notices straight
    // afterwards without waiting. Only later changes to the folder need spinUntil.
    source->startSource();
    return source;
}

TEST(FolderSourceTest, TextFilesBecomeEntriesOrderedByNameWithoutTheirExtension)
{
    const QString folder = makeTempFolder(QStringLiteral("source-entries"));
    // a2 and a10 tell number-aware order from plain string order, which would put a10 first. The
    // file with the leading dot appears in none of the expected lists, not even the one that takes
    // every type.
    for (const char *name : {"b.txt", "a10.txt", "a2.txt", "notes.md", ".hidden.txt", "page.html"})
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + QLatin1String(name), "text"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/plain"), "text without a name that tells"));
    // The length is given because the data starts with a NUL byte; taken as a C string it would be
    // an empty file.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/blob"), QByteArray("\x00\x01\x02\xff", 4)));
    // A folder whose name looks like a text file. It must be refused for not being a regular file,
    // since its name alone would pass.
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("sub.txt")));

    struct {
        const char *what;
        // No value and an empty list mean different things: nullopt falls back to plain text,
        // while an empty list lifts the type check altogether and so lets blob and notes in.
        std::optional<QStringList> types;
        QStringList titles;
    } cases[] = {
        {"plain text only, matched exactly (markdown only inherits from it)", std::nullopt,
         {"a2", "a10", "b", "plain"}},
        {"two types", QStringList{"public.plain-text", "public.html"}, {"a2", "a10", "b", "page", "plain"}},
        {"no types: every readable regular file", QStringList{}, {"a2", "a10", "b", "blob", "notes", "page", "plain"}},
        {"an unknown type accepts nothing", QStringList{"com.example.unknown"}, {}},
    };
    for (const auto &c : cases) {
        // A new delegate for each case, so that the notices counted below come from this start
        // alone.
        CountingDelegate delegate;
        const auto source = startedSource(folder, &delegate, c.types);
        EXPECT_EQ(titles(*source), c.titles) << c.what;
        EXPECT_EQ(delegate.notices, c.titles.isEmpty() ? 0 : 1) << c.what;
        EXPECT_TRUE(source->errorDescription().isNull()) << c.what;
        for (const auto &item : source->sourceItems()) {
            EXPECT_EQ(item->string(), QString()) << "texts are read at hand-out";
            EXPECT_EQ(item->source(), source);
        }
    }
}

// A file whose name gives no type, or several, is judged by its first bytes;
// whatever the listing does to be quick, each file must get the type the
// MIME database gives its name, or its name and bytes together where the
// name alone does not decide. Small folders are judged on one thread, large
// ones on several and by groups of names the database cannot tell apart:
// both must agree with it.
TEST(FolderSourceTest, FilesWhoseNameDoesNotDecideAreJudgedByTheirFirstBytes)
{
    const struct {
        const char *name;
        QByteArray bytes;
        // 1 and 0 are used only where the test insists on the answer. With -1 the result may
        // differ between installed MIME databases, and the source merely has to agree with the one
        // present.
        int plainText; // under its own name: 1 accepted, 0 refused, -1 whatever the database says
    } kinds[] = {
        {"words", "plain words", 1},
        {"empty", "", 0},
        {"blob", QByteArray("\x00\x01\x02\xff", 4), 0},
        {"markup", "<?xml version=\"1.0\"?><a/>", 0},
        {"script", "#!/bin/sh\necho on air\n", 0},
        {"README", "read me", -1},
        {"clip.ts", "plain words", -1},
        {"clip.ts.txt", "plain words", 1},
        {"notes.md", "plain words", 0},
        // Names that patterns other than "*.<extension>" decide.
        {"CMakeLists.txt", "plain words", 0},
        {"NOTES.TXT", "plain words", -1},
        {"Makefile", "all:\n", -1},
        {"page.1", "plain words", -1},
        {"draft.txt~", "plain words", -1},
        {"lib.so.1", "plain words", -1},
    };
    const QMimeDatabase database;
    // The reference the source is measured against. A single match by name is final, even if the
    // bytes say otherwise; no match, or several, brings in the bytes. So "words", which has no
    // extension, is decided by its content.
    const auto typeOf = [&](const QString &name, const QByteArray &bytes) {
        const QList<QMimeType> byName = database.mimeTypesForFileName(name);
        return byName.size() == 1 ? byName.first().name() : database.mimeTypeForFileNameAndData(name, bytes).name();
    };

    // The 15 kinds give 15 files in the first pass and 1800 in the second, which covers both the
    // small and the large way of judging a folder.
    for (const int copies : {1, 120}) {
        const QString folder = makeTempFolder(QStringLiteral("source-sniff-%1").arg(copies));
        QStringList expected;
        for (const auto &kind : kinds) {
            for (int copy = 0; copy < copies; ++copy) {
                // The copy's number goes before any extension; the first
                // copy keeps the name as it is.
                QString name = QLatin1String(kind.name);
                // The number goes in at the first dot: copy 3 of clip.ts.txt becomes "clip
                // 3.ts.txt", and copy 3 of words becomes "words 3". The extensions stay intact,
                // but a name matched as a whole does not: "CMakeLists 3.txt" is no longer
                // CMakeLists.txt and may get another type.
                if (copy > 0)
                    name.insert(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.')),
                                QStringLiteral(" %1").arg(copy));
                ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + name, kind.bytes));
                const bool plain = typeOf(name, kind.bytes) == QStringLiteral("text/plain");
                // Checks the database, not the source, and only for the unnumbered name, because a
                // numbered copy may rightly have another type. If the installed database disagrees
                // with the table, the test stops here instead of blaming the source.
                if (kind.plainText >= 0 && copy == 0) {
                    ASSERT_EQ(plain, kind.plainText == 1) << qPrintable(name);
                }
                // A title loses only what follows the last dot: clip.ts.txt gives "clip.ts",
                // lib.so.1 gives "lib.so", and a name without a dot is kept whole.
                if (plain)
                    expected.append(name.left(name.lastIndexOf(QLatin1Char('.')) < 0 ? name.size()
                                                                                      : name.lastIndexOf(QLatin1Char('.'))));
            }
        }
        CountingDelegate delegate;
        const auto source = startedSource(folder, &delegate);
        QStringList got = titles(*source);
        EXPECT_EQ(got.size(), expected.size()) << copies << " of each";
        // The expected titles were gathered in table order, not in the source's order, so both
        // lists are sorted and only their contents are compared.
        got.sort();
        expected.sort();
        EXPECT_EQ(got, expected) << copies << " of each";
    }
}

TEST(FolderSourceTest, TheCursorIsANameSoChangesBehindItWaitForTheNextCycle)
{
    const QString folder = makeTempFolder(QStringLiteral("source-cursor"));
    for (const char *name : {"b.txt", "a10.txt", "a2.txt"})
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + QLatin1String(name), name));
    CountingDelegate delegate;
    const auto source = startedSource(folder, &delegate);
    EXPECT_EQ(handOut(*source, 2), (QStringList{"a2", "a10"}));

    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a5.txt"), "a5"));
    // The first notice came from the start, so the second one means that a5 has been listed.
    ASSERT_TRUE(spinUntil([&] { return delegate.notices == 2; }));
    // The cursor stands on a10. The new a5 sorts before it, so b comes first; then the list wraps
    // round and a5 takes its place between a2 and a10.
    EXPECT_EQ(handOut(*source, 5), (QStringList{"b", "a2", "a5", "a10", "b"}));

    // The cursor's own file goes: the next name after it still follows.
    EXPECT_EQ(handOut(*source, 2), (QStringList{"a2", "a5"}));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/a5.txt")));
    // Waits on the list itself, because a removal sends no notice that could be waited for.
    ASSERT_TRUE(spinUntil([&] { return titles(*source) == QStringList({"a2", "a10", "b"}); }));
    EXPECT_EQ(delegate.notices, 2) << "a removal is no new content";
    // The cursor still holds the name a5 although that entry is gone. The next name after it is
    // a10, so nothing is skipped or repeated.
    EXPECT_EQ(handOut(*source, 2), (QStringList{"a10", "b"}));

    source->reset();
    EXPECT_EQ(handOut(*source, 1), QStringList{"a2"});
    // Stopping drops the entries as well, so a stopped source hands out nothing, not even items it
    // had listed before.
    source->stopSource();
    EXPECT_TRUE(source->sourceItems().isEmpty());
    EXPECT_EQ(handOut(*source, 1), QStringList{"-"});
}

TEST(FolderSourceTest, PlayOnceEndsAfterTheLastNameUntilReset)
{
    const QString folder = makeTempFolder(QStringLiteral("source-once"));
    for (const char *name : {"b.txt", "a10.txt", "a2.txt"})
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + QLatin1String(name), name));
    CountingDelegate delegate;
    const auto source = startedSource(folder, &delegate);
    source->setPlayContentOnlyOnce(true);
    EXPECT_EQ(handOut(*source, 2), (QStringList{"a2", "a10"}));

    // A file behind the cursor never comes; one ahead of it does.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a1.txt"), "a1"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/c.txt"), "c"));
    // Three files at the start plus a1 and c. The size is awaited because both files must be
    // listed before the hand-outs below are checked.
    ASSERT_TRUE(spinUntil([&] { return source->sourceItems().size() == 5; }));
    // Filled beforehand with a recognisable code, so that any write to it during a call that
    // returns no entry would show.
    platform::Error error(QStringLiteral("caller"), 9);
    EXPECT_EQ(handOut(*source, 4), (QStringList{"b", "c", "-", "-"}));
    EXPECT_EQ(source->nextSourceItem(&error), nullptr);
    EXPECT_EQ(error.code(), 9) << "without an entry the caller's error is left alone";

    source->reset();
    // After the reset a1 is in front of the cursor and comes first. The sixth request gives none,
    // so play-once is still in force after a reset.
    EXPECT_EQ(handOut(*source, 6), (QStringList{"a1", "a2", "a10", "b", "c", "-"}));
}

TEST(FolderSourceTest, InPlayOnceAnEditedFileNotStillToComeIsAddedOnceMore)
{
    const QString folder = makeTempFolder(QStringLiteral("source-once-edit"));
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + QLatin1String(name), name));
    CountingDelegate delegate;
    const auto source = startedSource(folder, &delegate);
    source->setPlayContentOnlyOnce(true);
    EXPECT_EQ(handOut(*source, 1), QStringList{"a"});

    // c is still to come: nothing changes. a was passed: a further entry.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/c.txt"), "c edited"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.txt"), "a edited"));
    // Four entries mean that the edit of a has been handled. Had the edit of c added an entry too,
    // the exact list below would show a second c.
    ASSERT_TRUE(spinUntil([&] { return titles(*source).size() == 4; }));
    EXPECT_EQ(titles(*source), (QStringList{"a", "a", "b", "c"}));
    // One notice from the start and one from the added entry; the edit of c, which is still to
    // come, sends none.
    EXPECT_EQ(delegate.notices, 2);
    // The cursor is on a: the further entry shares its name and is never
    // handed out in this round.
    EXPECT_EQ(handOut(*source, 3), (QStringList{"b", "c", "-"}));

    // Outside play-once an edit changes no entry: the text is read anew.
    source->setPlayContentOnlyOnce(false);
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/b.txt"), "b edited"));
    // An edit that should change nothing gives no sign to wait for. This file is written after it,
    // so its entry shows that the watcher has got this far. By now b has been handed out, so under
    // play-once its edit would have added a second b.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/marker.txt"), "m"));
    ASSERT_TRUE(spinUntil([&] { return titles(*source).contains(QStringLiteral("marker")); }));
    EXPECT_EQ(titles(*source), (QStringList{"a", "a", "b", "c", "marker"}));
}

TEST(FolderSourceTest, EachHandOutReadsTheFileAsItIsNowAndAFailedReadKeepsTheOldText)
{
    const QString folder = makeTempFolder(QStringLiteral("source-texts"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.txt"), "first text"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/b.txt"), "b"));
    CountingDelegate delegate;
    const auto source = startedSource(folder, &delegate);

    platform::Error error;
    auto item = source->nextSourceItem(&error);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->string(), QStringLiteral("first text"));
    EXPECT_TRUE(error.isNull());
    // Takes b, so that the next request wraps round to a and reads it again.
    source->nextSourceItem();

    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.txt"), "caf\xc3\xa9 edited"));
    // No wait for the watcher comes before this call: the new text is seen because the hand-out
    // itself opens the file.
    item = source->nextSourceItem(&error);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->string(), QStringLiteral("café edited"));
    source->nextSourceItem();

    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is an ordinary "(" and cannot continue it, so
    // decoding fails.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.txt"), "broken \xc3\x28"));
    item = source->nextSourceItem(&error);
    // A failed read still returns the entry. The caller has to look at the error to learn that the
    // text is the one from the last successful read.
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title(), QStringLiteral("a"));
    EXPECT_EQ(item->string(), QStringLiteral("café edited"));
    EXPECT_EQ(error.domain(), KVRCGFolderSource::kReadErrorDomain);
    EXPECT_TRUE(error.description().contains(QStringLiteral("UTF-8"))) << qPrintable(error.description());
    item = source->nextSourceItem(&error);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title(), QStringLiteral("b")) << "the cursor moves past an unreadable file";
    // The variable still held the error of the previous call, so a successful read clears it. A
    // call that returns no entry behaves differently and leaves it untouched.
    EXPECT_TRUE(error.isNull());
}

TEST(FolderSourceTest, HostileFilesAreNeverReadNorShownAndNothingBlocks)
{
    const QString outside = makeTempFolder(QStringLiteral("source-outside"));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/secret.txt"), "secret"));
    const QString folder = makeTempFolder(QStringLiteral("source-hostile"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/fine.txt"), "fine"));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.txt"), folder + QStringLiteral("/link-out.txt")));
    // Its target is an accepted file in the same folder, so this link shows that links are refused
    // as such, wherever they lead.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/fine.txt"), folder + QStringLiteral("/link-in.txt")));
    const QString fifo = folder + QStringLiteral("/pipe.txt");
    // Opening a FIFO for reading normally waits until somebody opens it for writing. That is why
    // the calls below that could touch it run under a time limit of five seconds.
    ASSERT_TRUE(makeFifo(fifo));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/large.txt"), QByteArray(2 * 1024 * 1024, 'x')));
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this file can be listed by its name
    // but not decoded.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/invalid.txt"), "ok \xff\xfe no"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/swapped.txt"), "listed as a file"));

    CountingDelegate delegate;
    const auto source = startedSource(folder, &delegate);
    QList<QUrl> accepted{QUrl::fromLocalFile(fifo)};
    ASSERT_TRUE(endsWithin(std::chrono::seconds(5), [&] { accepted = source->filteredURLs(accepted); }, fifo));
    EXPECT_TRUE(accepted.isEmpty());
    // Links, the FIFO and the folder are no entries; large and invalid are,
    // and fail when read.
    EXPECT_EQ(titles(*source), (QStringList{"fine", "invalid", "large", "swapped"}));
    // Replaced by a link after the listing.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/swapped.txt")));
    // The hand-outs follow without waiting for the watcher, so swapped is requested through the
    // entry made for the regular file. The link has to be noticed at the moment of reading.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.txt"), folder + QStringLiteral("/swapped.txt")));

    const struct {
        const char *title;
        const char *reason; // empty: the read succeeds
    } expected[] = {{"fine", ""}, {"invalid", "UTF-8"}, {"large", "too large"}, {"swapped", "symbolic link"}};
    for (const auto &e : expected) {
        platform::Error error;
        KVRCGSource::ItemPtr item;
        ASSERT_TRUE(endsWithin(std::chrono::seconds(5), [&] { item = source->nextSourceItem(&error); }, fifo));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title(), QLatin1String(e.title));
        // An empty reason has the terminating zero as its first character, which selects the
        // branch for a successful read.
        if (*e.reason) {
            EXPECT_TRUE(error.description().contains(QLatin1String(e.reason))) << qPrintable(error.description());
            // None of these entries has been read successfully before, so there is no older text
            // to keep and the string stays empty.
            EXPECT_EQ(item->string(), QString()) << e.title;
        } else {
            EXPECT_TRUE(error.isNull()) << qPrintable(error.toString());
            EXPECT_EQ(item->string(), QStringLiteral("fine"));
        }
    }

    // The reader itself, on each kind.
    const struct {
        QString path;
        const char *reason;
    } reads[] = {
        {folder + QStringLiteral("/link-out.txt"), "symbolic link"},
        {folder + QStringLiteral("/link-in.txt"), "symbolic link"},
        {fifo, "not a regular file"},
        {folder, "not a regular file"},
        {folder + QStringLiteral("/large.txt"), "too large"},
        {folder + QStringLiteral("/invalid.txt"), "UTF-8"},
        {folder + QStringLiteral("/missing.txt"), "No such file"},
    };
    // Calls the static reader directly, which also covers paths that never became entries: the
    // links, the FIFO, the folder itself and a missing file.
    for (const auto &r : reads) {
        platform::Error error;
        std::optional<QString> text;
        ASSERT_TRUE(endsWithin(std::chrono::seconds(5), [&] { text = KVRCGFolderSource::readTextFile(r.path, &error); },
                               fifo));
        EXPECT_FALSE(text.has_value()) << qPrintable(r.path);
        EXPECT_TRUE(error.description().contains(QLatin1String(r.reason))) << qPrintable(error.description());
    }
    // The limit is inclusive: a file of exactly kMaxFileBytes is still read. Each 'y' is one byte
    // in UTF-8 and one QString unit, so the two sizes can be compared.
    const QByteArray exactCap(KVRCGFolderSource::kMaxFileBytes, 'y');
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/cap.txt"), exactCap));
    EXPECT_EQ(KVRCGFolderSource::readTextFile(folder + QStringLiteral("/cap.txt"))->size(), exactCap.size());
}

TEST(FolderSourceTest, AFailedStartLeavesAnErrorAndANewFolderPathStartsAfresh)
{
    const QString parent = makeTempFolder(QStringLiteral("source-start"));
    const QString missing = parent + QStringLiteral("/missing");
    CountingDelegate delegate;
    // The start fails without an exception or a return value to check; the error description and
    // the empty list are what the caller has to go by.
    const auto source = startedSource(missing, &delegate);
    EXPECT_TRUE(source->sourceItems().isEmpty());
    EXPECT_EQ(source->errorDescription(), QStringLiteral("FolderPath not reachable when start watching (%1)").arg(missing));
    EXPECT_EQ(delegate.notices, 0);

    const QString folder = parent + QStringLiteral("/real");
    ASSERT_TRUE(QDir(parent).mkpath(QStringLiteral("real")));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/one.txt"), "1"));
    // A new path on a started source lists the new folder at once, with no second startSource, and
    // clears the error left by the failed start.
    source->setWatchFolderPath(folder);
    EXPECT_TRUE(source->errorDescription().isNull());
    EXPECT_EQ(titles(*source), QStringList{"one"});
    EXPECT_EQ(delegate.notices, 1);
    EXPECT_EQ(source->url(), QUrl::fromLocalFile(folder));
    source->setWatchFolderPath(folder);
    EXPECT_EQ(delegate.notices, 1) << "the same path changes nothing";

    // A file path: the second error text.
    source->setWatchFolderPath(folder + QStringLiteral("/one.txt"));
    // The entries of the previous folder must not outlive a switch that failed.
    EXPECT_TRUE(source->sourceItems().isEmpty());
    EXPECT_EQ(source->errorDescription(),
              QStringLiteral("Item at FolderPath is a file, not a directory (%1/one.txt)").arg(folder));
}

TEST(FolderSourceTest, ElementDictionariesAndRemoteControlValues)
{
    const QString folder = makeTempFolder(QStringLiteral("source-element"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.txt"), "a"));
    CountingDelegate delegate;
    const auto source = startedSource(folder, &delegate);
    EXPECT_EQ(source->type(), QStringLiteral("Folder based"));
    EXPECT_EQ(source->keysForValuesToObserveForUndo(), QSet<QString>{QStringLiteral("playContentOnlyOnce")});

    // The element goes through its serialised bytes and back, so the path is checked as a saved
    // document would return it and not just as held in memory.
    platform::XmlDocument written(source->XMLElement());
    const auto data = written.toData();
    ASSERT_TRUE(data);
    const auto read = platform::XmlDocument::fromData(*data);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rootElement().name(), QStringLiteral("watchFolderTicker"));
    EXPECT_EQ(KVRCGFolderSource::watchFolderPathFromXMLElement(read->rootElement()), folder);
    // A source made without a folder still writes its element; its path reads back as empty, and
    // its URL is an empty one rather than a file URL without a path.
    const auto empty = std::make_shared<KVRCGFolderSource>();
    EXPECT_EQ(KVRCGFolderSource::watchFolderPathFromXMLElement(empty->XMLElement()), QStringLiteral(""));
    EXPECT_EQ(empty->url(), QUrl());

    const auto dictionary = source->dictionaryRepresentation();
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->value(QStringLiteral("watchFolderPath")).toString(), folder);
    const QVariantList content = dictionary->value(QStringLiteral("Content")).toList();
    ASSERT_EQ(content.size(), 1);
    EXPECT_EQ(content.first().toMap().value(QStringLiteral("Title")).toString(), QStringLiteral("a"));

    const struct {
        QVariantMap values;
        QString error;
    } cases[] = {
        {{{"watchFolderPath", folder}, {"other", 1}}, QString()},
        {{{"watchFolderPath", 12}, {"other", 1}},
         QStringLiteral("Wrong type for 'watchFolderPath' property. Expected type 'string'")},
        {{{"other", 1}}, QString()},
    };
    for (const auto &c : cases) {
        QVariantMap values = c.values;
        // The old text must be gone afterwards even when nothing is wrong, so the call always sets
        // the error in these cases and a caller can test it without clearing it first.
        QString error = QStringLiteral("left by the caller");
        source->removeAppliableValuesFromRESTDictionary(values, &error);
        EXPECT_EQ(error, c.error);
        // The key is taken out in each case, also when its value has the wrong type, while keys
        // that belong to others stay for whoever handles them next.
        EXPECT_EQ(values, (QVariantMap{{"other", 1}}));
    }
    const QString second = makeTempFolder(QStringLiteral("source-element-second"));
    ASSERT_TRUE(writeFile(second + QStringLiteral("/z.txt"), "z"));
    source->applyValuesFromRESTDictionary({{"watchFolderPath", second}});
    // Applying the value switches the folder like setWatchFolderPath does: the new entries are
    // there when the call returns.
    EXPECT_EQ(titles(*source), QStringList{"z"});
    EXPECT_EQ(source->XMLElement().childText(QStringLiteral("watchFolderPath")), second);
}

TEST(FolderSourceThreadTest, EntriesAreHandedOutOnAnotherThreadWhileFilesChange)
{
    const QString folder = makeTempFolder(QStringLiteral("source-threads"));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/f%1.txt").arg(i), "start"));
    CountingDelegate delegate;
    const auto source = startedSource(folder, &delegate);

    // Both are used by two threads at once, hence atomics. The asker holds them by reference, so
    // it has to be joined before they go out of scope.
    std::atomic<bool> stop{false};
    std::atomic<int> handedOut{0};
    std::thread asker([&] {
        while (!stop.load()) {
            platform::Error error;
            // The asker competes with the listing updates and with reset(), so it takes whatever
            // entry it is given and checks neither order nor error. Reading the text as well makes
            // it use the item while files change.
            if (const auto item = source->nextSourceItem(&error)) {
                (void)item->string();
                handedOut.fetch_add(1);
            }
        }
    });
    for (int round = 0; round < 3; ++round) {
        const QString name = QStringLiteral("/n%1.txt").arg(round);
        ASSERT_TRUE(writeFile(folder + name, "new"));
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/f0.txt"), QByteArray("edited ") + QByteArray::number(round)));
        // The rounds remove f4, f3 and f2 in turn, so each one combines an added, an edited and a
        // removed file.
        ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/f%1.txt").arg(4 - round)));
        // mid(1, 2) cuts the title out of the path part: "/n0.txt" gives "n0".
        ASSERT_TRUE(spinUntil([&] { return titles(*source).contains(name.mid(1, 2)); }));
        source->reset();
    }
    stop.store(true);
    // Joined before the results are checked, so the count is final and nothing else is using the
    // source.
    asker.join();
    EXPECT_GT(handedOut.load(), 0);
    // Of f0 to f4 the first two are left, along with the three added files. f0 appears once in
    // spite of its three edits, because play-once is off and an edit then adds no entry.
    EXPECT_EQ(titles(*source), (QStringList{"f0", "f1", "n0", "n1", "n2"}));
}

} // namespace
