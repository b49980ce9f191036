// Adding files, folders and playlist files to a playlist window, on real
// folder trees that each test makes: where the items land and in which
// order, what is left out, links that loop, the media checks and start-time
// updates one add causes, and a real drop of a folder on the table with its
// undo.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/Observable.h"
#include "platform/Observer.h"
#include "platform/PropertyList.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/doubles/TechnicalLogWindow.h"
#include "ui/DraggableTableView.h"
#include "ui/PlaylistTableModel.h"
#include "ui/PlaylistWindowController.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using namespace vantelo::test;

namespace {

// Counts the start-time updates of a document: each one announces the
// playlist's duration.
class DurationUpdates : public platform::Observer
{
public:
    // Registration starts here and ends in the destructor under the same key, so an instance must
    // die before its document. Declaring it after the document in a test gives that order.
    explicit DurationUpdates(PlaylistDocument &document) : m_document(document)
    {
        m_document.addObserver(*this, QStringLiteral("playlistDurationInSeconds"));
    }
    ~DurationUpdates() override { m_document.removeObserver(*this, QStringLiteral("playlistDurationInSeconds")); }
    // Starts at zero on construction, so updates announced before the observer existed are not in
    // it.
    int count = 0;

private:
    void observeValue(const QString &, platform::Observable &, const platform::ObservedChange &, const void *) override
    {
        // The announced value is not looked at, so an update that repeats the old duration still
        // counts.
        ++count;
    }
    PlaylistDocument &m_document;
};

// Fixture whose documents run against recording doubles instead of a real player. It changes
// process-wide state (formats, window factory, alert presenter, one default), so what SetUp
// installs must be matched in TearDown or it reaches the next test.
class PlaylistWindowAddFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The services get plain pointers to fixture members. The documents using them are closed
        // in TearDown, which runs before any member is destroyed.
        services.setVideoPlayer(&player);
        services.setScheduler(&scheduler);
        // A temporary folder keeps the resume file of a test apart from any real one.
        services.resumeFilePath = makeTempFolder(QStringLiteral("add-files-resume")) + QStringLiteral("/resume.plist");
        player.framesPerSecondAnswer = 25;
        PlaylistDocument::registerXMLPlaylistFileFormat();
        // Gives the documents the real window controller, which windowOf() later casts to.
        PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<PlaylistWindowController>(); });
        // Answers every alert at once with 0, so no test waits for a click. The earlier presenter
        // is kept to be put back.
        previousPresenter = platform::Alert::setPresenter([](const platform::Alert &) { return 0; });
        // A value left in the defaults by an earlier run would change which images are added.
        platform::Defaults::standard().removeObject(DevicePlaybackController::kUseImagesAsLogosKey);
    }

    void TearDown() override
    {
        // Documents close while the factory, the presenter and the doubles are still in place, so
        // an alert raised by closing is still answered. The const view lets the loop run without
        // detaching the list.
        for (const auto &document : std::as_const(documents))
            document->close();
        documents.clear();
        // The factory is static and would outlive the fixture, so it is emptied.
        PlaylistDocument::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
        platform::Defaults::standard().removeObject(DevicePlaybackController::kUseImagesAsLogosKey);
    }

    // A playlist of the named items (no media files), its window shown.
    std::shared_ptr<PlaylistDocument> open(const QStringList &names)
    {
        // The items get a name, ten seconds and a valid status, but no path. That is why
        // contents() falls back to the name for them.
        auto document = std::make_shared<PlaylistDocument>();
        PlaylistDocument::ItemList items;
        for (const QString &name : names) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(name);
            item->setDurationInSeconds(10);
            item->setValidationStatus(PlaylistItem::ValidationStatusValid);
            items.append(item);
        }
        document->addClips(items);
        document->makeWindowControllers();
        document->setDetailsLevel(0);
        // Adding the starting items must not be undoable: the drop test expects nothing left to
        // undo after a single undo.
        document->undoManager().removeAllActions();
        // Kept here so that TearDown closes the document even when a failed ASSERT ends the test
        // early.
        documents.append(document);
        PlaylistWindowController *window = windowOf(document);
        window->reloadClipTableView();
        // Big enough to show the first rows, since the drop test aims at the visible rectangle of
        // a row.
        window->window()->resize(900, 900);
        window->window()->show();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        return document;
    }

    static PlaylistWindowController *windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        // The cast gives null for a controller of another class, so this suits documents whose
        // window came from the factory set in SetUp. The caller gets a plain pointer and owns
        // nothing.
        return dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    }

    // A fresh folder for one tree (its real path: items carry resolved paths).
    static QString newRoot(const QString &name)
    {
        // If the temporary folder itself lies behind a link, an unresolved root would not match
        // the start of the item paths, and contents() would return them whole.
        return QFileInfo(makeTempFolder(name)).canonicalFilePath();
    }

    // Makes an entry below root. "a/b.mov" an empty file; "a/" an empty
    // folder; "x.xpls=/p/1.mov,/p/2.mov" an XML playlist of those media
    // files, ".vpls" an older property-list one; "x.xpls=!" a broken XML
    // playlist; "l->a" a symbolic link l naming root/a.
    static void make(const QString &root, const QString &entry)
    {
        // Links are recognised first. "loop/sub/up->loop" makes root/loop/sub/up point to
        // root/loop. The name before the arrow must not be empty.
        if (const qsizetype arrow = entry.indexOf(QStringLiteral("->")); arrow > 0) {
            const QString link = root + QLatin1Char('/') + entry.left(arrow);
            // A link cannot be made in a folder that does not exist. An ASSERT that fails in this
            // function ends only make(), not the test that called it.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
            // The target need not exist: "dangling->nowhere.mov" makes a link that leads nowhere.
            ASSERT_TRUE(QFile::link(root + QLatin1Char('/') + entry.mid(arrow + 2), link)) << link.toStdString();
            return;
        }
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        // The path is what stands before the first equals sign, or the whole entry when there is
        // none.
        const QString path = root + QLatin1Char('/') + (equals < 0 ? entry : entry.left(equals));
        if (path.endsWith(QLatin1Char('/'))) {
            ASSERT_TRUE(QDir().mkpath(path));
            return;
        }
        // Parent folders are made on demand, so a tree can list its files in any order without
        // naming their folders.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QByteArray data;
        if (equals >= 0) {
            const QString content = entry.mid(equals + 1);
            if (content == QStringLiteral("!")) {
                // The loop element and the root element are never closed, so an XML parser has to
                // reject this text.
                data = "<?xml version=\"1.0\"?><playlistDocument><settings><loop>true</settings>";
            } else if (path.endsWith(QStringLiteral(".xpls"))) {
                // The document class writes the file itself, so the test data follows the format
                // the program produces. This document gets no window and is dropped once its data
                // is taken.
                auto playlist = std::make_shared<PlaylistDocument>();
                PlaylistDocument::ItemList items;
                for (const QString &media : content.split(QLatin1Char(',')))
                    items.append(PlaylistItem::itemWithMediaFilePath(media));
                playlist->addClips(items);
                const auto written = playlist->XMLPlaylistData();
                ASSERT_TRUE(written);
                data = written.value();
            } else {
                QVariantMap list{{QStringLiteral("Document Settings"),
                                  QVariantMap{{QStringLiteral("MIDI Channel for Button 0"), 1}}}};
                const QStringList media = content.split(QLatin1Char(','));
                // Keys count from zero: two media files become "Clip 0" and "Clip 1", and these
                // numbers carry the order of the list.
                for (qsizetype i = 0; i < media.size(); ++i)
                    list.insert(QStringLiteral("Clip %1").arg(i), QVariantMap{{QStringLiteral("File Path"), media.at(i)}});
                const auto written = platform::PropertyList::toData(list, platform::PropertyList::Format::Xml);
                ASSERT_TRUE(written);
                data = written.value();
            }
        }
        // Without an equals sign the data is still empty and a file of zero bytes results. The
        // file closes when the function returns, so its content is on disk before any add reads
        // it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(data);
    }

    static QList<QUrl> urls(const QString &root, const QStringList &paths)
    {
        // Nothing checks that a path exists, which lets a case drop a missing file such as
        // "gone.mov".
        QList<QUrl> list;
        for (const QString &path : paths)
            list.append(QUrl::fromLocalFile(root + QLatin1Char('/') + path));
        return list;
    }

    // Each item by its media path (below root: relative to it), or by its
    // name when it has none.
    static QStringList contents(const std::shared_ptr<PlaylistDocument> &document, const QString &root)
    {
        QStringList list;
        for (const auto &item : document->playlistItems()) {
            const QString path = item->mediaFilePath();
            if (path.isEmpty())
                list.append(item->displayName());
            else
                list.append(path.startsWith(root + QLatin1Char('/')) ? path.mid(root.size() + 1) : path);
        }
        return list;
    }

    // Whether the list is made of the runs in order, each run's entries in
    // any order (a folder's entries come in the order the file system lists
    // them).
    static bool matchesRuns(const QStringList &actual, const QList<QStringList> &runs)
    {
        // Index of the first item not yet matched. Runs of 1, 3 and 1 entries compare the items 0,
        // 1 to 3, and 4.
        qsizetype at = 0;
        for (const QStringList &run : runs) {
            if (at + run.size() > actual.size())
                return false;
            // Sorted copies are compared, not sets, so an item that was added twice makes its run
            // fail.
            QStringList got = actual.mid(at, run.size());
            QStringList expected = run;
            got.sort();
            expected.sort();
            if (got != expected)
                return false;
            at += run.size();
        }
        // Items left over after the last run are a failure too.
        return at == actual.size();
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    Scheduler scheduler;
    // Declared after the doubles, so any document still held is released before them.
    QList<std::shared_ptr<PlaylistDocument>> documents;
    platform::Alert::Presenter previousPresenter;
};

// Each case builds its own tree and playlist, adds the dropped paths in one call and compares the
// resulting list with the expected runs.
TEST_F(PlaylistWindowAddFilesTest, AddsLandInOrderAtTheirRowAndLeaveOutWhatTheyShould)
{
    struct Case
    {
        const char *what;
        QStringList tree;
        // The order counts: the folder and then its file adds both files, while the file and then
        // its folder adds that file alone.
        QStringList dropped;
        QStringList before; // items already in the playlist
        // The row before which the new items go: row 1 of A, B puts them between the two.
        int64_t row;
        bool imagesAsLogos;
        // A run of one entry fixes its position. Items from a playlist file are therefore written
        // as separate runs, since their order is known, while a folder's files share one run.
        QList<QStringList> expected; // runs, each in any order
    };
    const Case cases[] = {
        {"a folder with a file from inside it adds the folder's contents once",
         {"clips/a.mov", "clips/b.mov"}, {"clips", "clips/a.mov"}, {}, 0, false,
         {{"clips/a.mov", "clips/b.mov"}}},
        {"a file, then the folder that holds it, adds only the file",
         {"clips/a.mov", "clips/b.mov"}, {"clips/a.mov", "clips"}, {}, 0, false,
         {{"clips/a.mov"}}},
        {"a folder's hidden entries are left out",
         {"clips/.a.mov", "clips/.cache/b.mov", "clips/c.mov"}, {"clips"}, {}, 0, false,
         {{"clips/c.mov"}}},
        {"images as logos: an image beside a file of its base name (any case or accent) is left out",
         {"show/intro.mov", "show/intro.png", "show/\u00c9t\u00e9.mov", "show/ete.png", "show/alone.png"},
         {"show"}, {}, 0, true,
         {{"show/intro.mov", "show/\u00c9t\u00e9.mov", "show/alone.png"}}},
        {"without images as logos every image is added",
         {"show/intro.mov", "show/intro.png", "show/\u00c9t\u00e9.mov", "show/ete.png", "show/alone.png"},
         {"show"}, {}, 0, false,
         {{"show/intro.mov", "show/intro.png", "show/\u00c9t\u00e9.mov", "show/ete.png", "show/alone.png"}}},
        {"playlist files inside folders give their items at their place",
         {"first.mov", "a/show.xpls=/shows/p1.mov,/shows/p2.mov", "b/old.vpls=/shows/q1.mov,/shows/q2.mov",
          "last.mov"},
         {"first.mov", "a", "b", "last.mov"}, {}, 0, false,
         {{"first.mov"}, {"/shows/p1.mov"}, {"/shows/p2.mov"}, {"/shows/q1.mov"}, {"/shows/q2.mov"}, {"last.mov"}}},
        {"a nested folder's items are contiguous and the list goes on after them",
         {"first.mov", "nested/n1.mov", "nested/deep/d1.mov", "nested/deep/d2.mov", "nested/empty/", "last.mov"},
         {"first.mov", "nested", "last.mov"}, {"A", "B"}, 1, false,
         {{"A"}, {"first.mov"}, {"nested/n1.mov", "nested/deep/d1.mov", "nested/deep/d2.mov"}, {"last.mov"}, {"B"}}},
        {"at row 0 of a playlist the new items come first, in order",
         {"x.mov", "y.mov", "z.mov"}, {"z.mov", "x.mov", "y.mov"}, {"A", "B"}, 0, false,
         {{"z.mov"}, {"x.mov"}, {"y.mov"}, {"A"}, {"B"}}},
        {"a row of -1 or past the end appends",
         {"x.mov"}, {"x.mov"}, {"A", "B"}, -1, false,
         {{"A"}, {"B"}, {"x.mov"}}},
        {"a folder and a file whose name only begins with the folder's are both added",
         {"m/clip/c.mov", "m/clip2.mov"}, {"m/clip", "m/clip2.mov"}, {}, 0, false,
         {{"m/clip/c.mov"}, {"m/clip2.mov"}}},
        {"links are followed to what they name, and a link cycle ends",
         {"store/real.mov", "loop/a.mov", "loop/sub/b.mov", "loop/sub/up->loop", "loop/alias.mov->store/real.mov"},
         {"loop"}, {}, 0, false,
         {{"loop/a.mov", "loop/sub/b.mov", "store/real.mov"}}},
        {"a missing path in the middle is skipped and the rest added",
         {"a.mov", "c.mov", "dangling->nowhere.mov"}, {"a.mov", "gone.mov", "dangling", "c.mov"}, {}, 0, false,
         {{"a.mov"}, {"c.mov"}}},
        {"a playlist file that does not parse adds nothing and the next entry is added",
         {"bad.xpls=!", "next.mov"}, {"bad.xpls", "next.mov"}, {}, 0, false,
         {{"next.mov"}}},
        {"any other file is added for the validation to judge",
         {"notes.txt", "empty/"}, {"notes.txt", "empty"}, {}, 0, false,
         {{"notes.txt"}}},
    };
    // Numbers the root folders, so that no case sees the tree of another.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = newRoot(QStringLiteral("add-files-%1").arg(n++));
        for (const QString &entry : c.tree)
            make(root, entry);
        // Set for every case, because the value would otherwise carry over from the case before.
        platform::Defaults::standard().setValue(DevicePlaybackController::kUseImagesAsLogosKey, c.imagesAsLogos);
        const auto document = open(c.before);
        PlaylistWindowController *window = windowOf(document);

        // True is expected even where a missing path or a broken playlist file is skipped.
        EXPECT_TRUE(window->addFilesAndDirectoriesToPlaylist(urls(root, c.dropped), c.row));
        const QStringList got = contents(document, root);
        EXPECT_TRUE(matchesRuns(got, c.expected)) << got.join(QStringLiteral(", ")).toStdString();
        // Everything reached the table and the count line.
        EXPECT_EQ(window->tableModel()->rowCount(), document->playlistItemsCount());
        // Leaving off the ending matches both "(1 item" and "(3 items". The bracket keeps a count
        // of 3 from matching "(13 items".
        EXPECT_TRUE(window->clipCountTextField()->text().contains(QStringLiteral("(%1 item").arg(got.size())));
        document->close();
        // Taken off the list so that TearDown does not close it a second time.
        documents.removeAll(document);
    }
}

TEST_F(PlaylistWindowAddFilesTest, LinkLoopsAndTreesTooDeepAreLoggedOnceAndEnd)
{
    const QString root = newRoot(QStringLiteral("add-files-loops"));
    // Two links back up the tree: the folder they lead to is refused once.
    for (const char *entry : {"top/a.mov", "top/sub/b.mov", "top/sub/up->top", "top/sub/again->top"})
        make(root, QString::fromUtf8(entry));
    // One file on each level of a tree deeper than the limit.
    QString level = QStringLiteral("deep");
    // Level i holds one file, fi.mov, and the tree goes two levels past the limit. If the limit
    // were 3, f1 to f5 would exist and f4 and f5 would have to be missing from the playlist.
    for (int i = 1; i <= PlaylistWindowController::kMaximumFolderDepth + 2; ++i) {
        make(root, level + QStringLiteral("/f%1.mov").arg(i));
        level += QStringLiteral("/d");
    }

    const auto document = open({});
    // Created before the add, so that it catches what the add logs.
    TechnicalLogWindow log;
    EXPECT_TRUE(windowOf(document)->addFilesAndDirectoriesToPlaylist(urls(root, {"top", "deep"}), 0));
    const QStringList got = contents(document, root);
    // Two files from "top" and one for each allowed level. This is an ASSERT because the checks
    // below split the list after its second item.
    ASSERT_EQ(got.size(), 2 + PlaylistWindowController::kMaximumFolderDepth);
    EXPECT_TRUE(matchesRuns(got.mid(0, 2), {{"top/a.mov", "top/sub/b.mov"}})) << got.join(QStringLiteral(", ")).toStdString();
    // The dropped folder is the first level: the files of the levels the
    // limit allows, each once.
    QStringList deep;
    for (int i = 1; i <= PlaylistWindowController::kMaximumFolderDepth; ++i)
        deep.append(QStringLiteral("f%1.mov").arg(i));
    QStringList deepGot;
    for (const QString &path : got.mid(2))
        deepGot.append(path.section(QLatin1Char('/'), -1));
    // Both lists are sorted as text, which puts f10 before f2. That does no harm, as they are only
    // compared with each other.
    deep.sort();
    deepGot.sort();
    EXPECT_EQ(deepGot, deep);
    // "up" and "again" both lead to "top", yet one line is expected for the two.
    EXPECT_EQ(log.occurrences(QStringLiteral("is not added again (reached through a link)")), 1);
    // Two levels lie beyond the limit, but the refusal is expected to be logged a single time.
    EXPECT_EQ(log.occurrences(QStringLiteral("levels deep")), 1);
}

TEST_F(PlaylistWindowAddFilesTest, ATreeIsCheckedOncePerItemWithOneStartTimeUpdate)
{
    // Ten files spread over three nested folders, so work done once per folder would show up as
    // well as work done once per item.
    const QString root = newRoot(QStringLiteral("add-files-checks"));
    for (const char *entry : {"t/1.mov", "t/2.mov", "t/3.mov", "t/s/4.mov", "t/s/5.mov", "t/s/6.mov", "t/s/u/7.mov",
                              "t/s/u/8.mov", "t/s/u/9.mov", "t/s/u/10.mov"})
        make(root, QString::fromUtf8(entry));
    const auto document = open({});
    // Created after the window is up, so that updates from opening it are not counted.
    DurationUpdates updates(*document);
    // Forgets the calls made while opening, leaving those of the add.
    player.recorder.clear();

    EXPECT_TRUE(windowOf(document)->addFilesAndDirectoriesToPlaylist(urls(root, {"t"}), 0));
    ASSERT_EQ(document->playlistItemsCount(), 10);
    QStringList checked;
    // Read directly after the add, without running the event loop, so the checks must have been
    // requested by the time it returns.
    for (const RecordedCall &call : player.recorder.calls()) {
        if (call.name == QStringLiteral("validateMediaFileAtPath"))
            checked.append(call.arguments.value(0).toString());
    }
    checked.sort();
    QStringList items;
    for (const auto &item : document->playlistItems())
        items.append(item->mediaFilePath());
    items.sort();
    // Comparing sorted lists catches both a file that was not checked and one checked twice, and
    // leaves the order of the checks open.
    EXPECT_EQ(checked, items);
    // One for the whole tree, not one for each of the ten items or three folders.
    EXPECT_EQ(updates.count, 1);
}

TEST_F(PlaylistWindowAddFilesTest, AFolderDroppedOnTheTableIsInsertedAtItsRowAndUndoneInOneStep)
{
    const QString root = newRoot(QStringLiteral("add-files-drop"));
    for (const char *entry : {"drop/a.mov", "drop/b.mov", "drop/inner/c.mov"})
        make(root, QString::fromUtf8(entry));
    const auto document = open({"A", "B", "C"});
    PlaylistWindowController *window = windowOf(document);
    DraggableTableView *table = window->playlistTableView();
    // Attached after the starting rows are loaded, so it sees what the drop and later steps
    // insert.
    QSignalSpy inserted(window->tableModel(), &QAbstractItemModel::rowsInserted);

    QMimeData data;
    data.setUrls(urls(root, {"drop"}));
    // The table is offered plain file URLs. This makes sure they count as the type the window
    // takes before the drop relies on it.
    ASSERT_TRUE(data.hasFormat(PlaylistWindowController::kFilenamesType));
    // One pixel below the top edge of row 1, so the drop belongs to the gap between A and B and
    // not to the middle of B. The rectangle is in viewport coordinates, which is why the events go
    // to the viewport.
    const QPoint point(table->visualRect(table->model()->index(1, 0)).center().x(),
                       table->visualRect(table->model()->index(1, 0)).top() + 1);
    // A real drag enters before it drops, so the view gets the same sequence here.
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &enter);
    QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Lets work queued by the drop run before the list is read.
    QCoreApplication::processEvents();

    const QStringList got = contents(document, root);
    EXPECT_TRUE(matchesRuns(got, {{"A"}, {"drop/a.mov", "drop/b.mov", "drop/inner/c.mov"}, {"B"}, {"C"}}))
        << got.join(QStringLiteral(", ")).toStdString();
    // One signal can cover a range of rows, so the three files must arrive as a single block.
    EXPECT_EQ(inserted.count(), 1);
    // Three starting rows and three dropped files.
    EXPECT_EQ(table->model()->rowCount(), 6);

    platform::UndoManager &undo = document->undoManager();
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Add"));
    // A single undo has to take out all three files, including the one from the inner folder.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(contents(document, root), QStringList({"A", "B", "C"}));
    // Holds because open() cleared the undo steps of the starting items. A step left here would
    // mean the drop was recorded in pieces.
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(table->model()->rowCount(), 3);
}

} // namespace
