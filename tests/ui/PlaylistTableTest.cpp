// The playlist window's item table on real playlist documents, with a
// recording player and the recorded shell services: drops driven by real
// drag events sent to the table, the real X clipboard (also between two
// processes), the editing commands and their undo names, the item-count
// line, the counter reset and the progress bars' answers.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Alert.h"
#include "platform/PropertyList.h"
#include "platform/UndoManager.h"
#include "playlist/LivePlaylistItem.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/DraggableTableView.h"
#include "ui/PlaybackProgressView.h"
#include "ui/KeyboardAwareWindow.h"
#include "ui/PlaylistWindowController.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace vantelo::test;

namespace {

// The window a document opens, never taking the focus: the tests running
// beside this one on the same display keep their active windows.
std::shared_ptr<PlaylistWindowControllerInterface> unfocusedWindow()
{
    // The flag goes on before open() shows the window, so the window is never on screen in a state
    // where it could take the focus. The document gets the window only through its interface, and
    // windowOf() casts it back.
    auto window = std::make_shared<PlaylistWindowController>();
    window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    return window;
}

using Operation = DraggableTableViewDataSource::DragOperation;

// The fixture runs real documents and windows against doubles. Each test calls open() for its
// playlists, then drives the table through dropPoint(), dragOver(), drop() and startDrag() or
// through its actions, and reads the result back with names() and ids(). Alerts and beeps are
// collected in members instead of reaching the desktop. SetUp() replaces hooks that are static, so
// they outlive a test, and TearDown() has to put each of them back.
class PlaylistTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        services.setScheduler(&scheduler);
        folder = makeTempFolder(QStringLiteral("playlist-table"));
        services.resumeFilePath = folder + QStringLiteral("/resume.plist");
        // At 25 frames a second the duration line has a colon before the frames, so 40 seconds
        // reads 00:00:40:00. The counter test changes this answer half way to get the drop-frame
        // form.
        player.framesPerSecondAnswer = 25;
        PlaylistDocument::registerXMLPlaylistFileFormat();
        // The factory has to be in place before open() calls makeWindowControllers(), because
        // windowOf() expects the controller that this factory builds.
        PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
        // An alert is stored as one string, the message, then " | ", then the informative text,
        // and the tests match the beginning of that string. The answer is always 0 and comes at
        // once, so no test waits for a click.
        previousPresenter = platform::Alert::setPresenter([this](const platform::Alert &alert) {
            alerts.append(alert.messageText() + QStringLiteral(" | ") + alert.informativeText());
            return 0;
        });
        previousBeep = PlaylistWindowController::setBeepFunction([this] { ++beeps; });
    }

    void TearDown() override
    {
        // Documents are closed first, while the recording presenter and beep function are still
        // installed, so an alert or beep raised by closing ends up in this fixture.
        for (const auto &document : std::as_const(documents))
            document->close();
        documents.clear();
        PlaylistDocument::setWindowControllerFactory({});
        // Both recording functions capture this fixture, so they must be replaced before it is
        // destroyed; a later alert or beep would otherwise call into a dead object.
        platform::Alert::setPresenter(previousPresenter);
        PlaylistWindowController::setBeepFunction(previousBeep);
        // The source window is static and is also set by a plain copy. Clearing it keeps a window
        // of this test from being taken as the drag source by the next one.
        PlaylistWindowController::setDragSourceWindow(nullptr);
    }

    // A playlist of items named "A", "B", ... of these durations, its window
    // shown large enough for every row.
    std::shared_ptr<PlaylistDocument> open(const QList<double> &durations)
    {
        // Items are added and laid out first, then the change count and the undo stack are
        // cleared. A test therefore starts from an unmodified document with nothing to undo, and
        // can use canUndo() to prove that an edit was a single step or that none took place.
        auto document = std::make_shared<PlaylistDocument>();
        PlaylistDocument::ItemList items;
        for (qsizetype i = 0; i < durations.size(); ++i) {
            auto item = std::make_shared<PlaylistItem>();
            // The name is one character counted up from A, so an order can be read as text:
            // open({10, 10, 10}) gives "A,B,C". In the tests that use the names, durations are
            // often equal and would not tell the rows apart.
            item->setDisplayName(QString(QChar(char16_t(u'A' + i))));
            item->setDurationInSeconds(durations.at(i));
            item->setValidationStatus(2);
            items.append(item);
        }
        document->addClips(items);
        document->makeWindowControllers();
        document->setDetailsLevel(0);
        document->updatePlaylistItemsRelativeStartTimes();
        document->updateChangeCount(platform::Document::ChangeType::Cleared);
        document->undoManager().removeAllActions();
        documents.append(document);
        PlaylistWindowController *window = windowOf(document);
        window->reloadClipTableView();
        // Drop points are computed from the rows' rectangles, so the window needs its final size
        // and has to be exposed before a test sends a drag event. Visibility checks on the
        // window's child views depend on the show as well.
        window->window()->resize(900, 900);
        window->window()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        return document;
    }

    static PlaylistWindowController *windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        // The result is a plain pointer that owns nothing; the window lives as long as its
        // document keeps the controller. The cast gives null for a controller of another class.
        return dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    }

    // The item names in order, "A,B,C".
    static std::string names(const std::shared_ptr<PlaylistDocument> &document)
    {
        QStringList list;
        for (const auto &item : document->playlistItems())
            list.append(item->displayName());
        return list.join(QLatin1Char(',')).toStdString();
    }

    static QSet<QString> ids(const std::shared_ptr<PlaylistDocument> &document)
    {
        // Equal identifiers collapse in the set, so a set as large as the item count proves that
        // no two items share one.
        QSet<QString> set;
        for (const auto &item : document->playlistItems())
            set.insert(item->uniqueID());
        return set;
    }

    // Where on the table a drop lands at the row: between rows (above it,
    // or below the last row for the item count), or on it.
    static QPoint dropPoint(PlaylistWindowController *window, int64_t row, bool onRow)
    {
        // Turns a row and a position relative to it into a pixel of the viewport. With seven rows,
        // row 3 between rows is one pixel below the top edge of row 3, row 3 on the row is its
        // centre, and row 7 is ten pixels under the bottom of row 6. The last row is looked up for
        // the end position, so the table needs at least one row.
        DraggableTableView *table = window->playlistTableView();
        const int count = table->model()->rowCount();
        if (row >= count) {
            const QRect last = table->visualRect(table->model()->index(count - 1, 0));
            return QPoint(last.center().x(), last.bottom() + 10);
        }
        const QRect rect = table->visualRect(table->model()->index(int(row), 0));
        return onRow ? rect.center() : QPoint(rect.center().x(), rect.top() + 1);
    }

    // A drag moving over the table: the operation it shows.
    static int dragOver(PlaylistWindowController *window, const QMimeData &data, int64_t row, bool onRow,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Sends a whole enter, move and leave sequence and takes the answer from the move event.
        // The events are delivered synchronously, so they can live on the stack and be read right
        // after sending.
        QWidget *viewport = window->playlistTableView()->viewport();
        enter(viewport, data, dropPoint(window, row, onRow), modifiers);
        QDragMoveEvent move(dropPoint(window, row, onRow), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                            modifiers);
        QCoreApplication::sendEvent(viewport, &move);
        // The leave ends this drag for the table, so the next call begins with an enter of its own
        // and inherits no target or drop indicator. It also means that dragOver() never drops
        // anything.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(viewport, &leave);
        // The acceptance is looked at first, because the action carried by a refused move says
        // nothing about the table's answer. An accepted move that is not a move action is reported
        // as a copy.
        if (!move.isAccepted())
            return Operation::DragOperationNone;
        return move.dropAction() == Qt::MoveAction ? Operation::DragOperationMove : Operation::DragOperationCopy;
    }

    // The drag reaches the table: it becomes the target of the moves and
    // the drop that follow.
    static void enter(QWidget *viewport, const QMimeData &data, const QPoint &point, Qt::KeyboardModifiers modifiers)
    {
        QDragEnterEvent event(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(viewport, &event);
    }

    static bool drop(PlaylistWindowController *window, const QMimeData &data, int64_t row,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Sends only the enter and the drop, at a position between rows, never on one. The
        // returned acceptance tells whether the table took the drop, not whether the playlist
        // changed: an accepted drop of an empty folder adds nothing.
        QWidget *viewport = window->playlistTableView()->viewport();
        enter(viewport, data, dropPoint(window, row, false), modifiers);
        QDropEvent event(QPointF(dropPoint(window, row, false)), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                         modifiers);
        QCoreApplication::sendEvent(viewport, &event);
        return event.isAccepted();
    }

    // A drag of the rows started in the window.
    static bool startDrag(PlaylistWindowController *window, const platform::IndexSet &rows, QMimeData *data)
    {
        // Only the writing of the rows into the data is done here; no drag loop is started. The
        // test itself must therefore finish the gesture, with drop() or with
        // tableViewDraggingSessionEnded().
        return window->tableViewWriteRowsWithIndexes(rows, data);
    }

    // The end of the user's action: the edits of one event make one undo step.
    static void endOfEvent() { QCoreApplication::processEvents(); }

    QString writeImage(const QString &name)
    {
        // The content is a PNG whatever the extension of the name says. The test of copied sound
        // files uses this to get an existing file called sound.wav, which holds a picture and is
        // made a sound only by the item's flag.
        const QString path = folder + QLatin1Char('/') + name;
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // Members are destroyed in reverse order, so the document list goes before the scheduler, the
    // player and the services declared above it. Keep that order, since windows and documents work
    // with those objects.
    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    Scheduler scheduler;
    QString folder;
    QList<std::shared_ptr<PlaylistDocument>> documents;
    platform::Alert::Presenter previousPresenter;
    std::function<void()> previousBeep;
    QStringList alerts;
    int beeps = 0;
};

TEST_F(PlaylistTableTest, DropValidationWithinTheTableAndBetweenWindows)
{
    // Seven rows leave room above and below the dragged block of rows 2 to 4, and make row 7 the
    // position after the last row.
    const auto document = open({10, 10, 10, 10, 10, 10, 10});
    const auto other = open({10, 10});
    PlaylistWindowController *window = windowOf(document);

    struct Case
    {
        const char *what;
        QList<qsizetype> dragged;
        int64_t row;
        // True aims at the middle of the row, false at the gap above it. A playlist takes rows
        // only between others, so the on-row cases expect no operation.
        bool onRow;
        Qt::KeyboardModifiers modifiers;
        int expected;
    };
    const int none = Operation::DragOperationNone;
    const int copy = Operation::DragOperationCopy;
    const int move = Operation::DragOperationMove;
    // A move is offered only where it would change the order. Putting rows 2, 3 and 4 before row
    // 2, 3, 4 or 5 leaves A to G as they were, so these give none; before row 6 the result would
    // be A,B,F,C,D,E,G, so it is a move. Rows 1 and 3 are not adjacent, so gathering them changes
    // the order even at row 3: A,C,B,D. With the copy key a block may land inside itself, but a
    // single row on its own position still gives none.
    const Case cases[] = {
        {"on a row", {0}, 3, true, Qt::NoModifier, none},
        {"block, above it", {2, 3, 4}, 1, false, Qt::NoModifier, move},
        {"block, its first row", {2, 3, 4}, 2, false, Qt::NoModifier, none},
        {"block, inside", {2, 3, 4}, 3, false, Qt::NoModifier, none},
        {"block, its last row", {2, 3, 4}, 4, false, Qt::NoModifier, none},
        {"block, just below", {2, 3, 4}, 5, false, Qt::NoModifier, none},
        {"block, two below", {2, 3, 4}, 6, false, Qt::NoModifier, move},
        {"block, at the end", {2, 3, 4}, 7, false, Qt::NoModifier, move},
        {"non-contiguous, between its rows", {1, 3}, 2, false, Qt::NoModifier, move},
        {"non-contiguous, at its own row", {1, 3}, 3, false, Qt::NoModifier, move},
        {"block, copy key", {2, 3, 4}, 3, false, Qt::ControlModifier, copy},
        {"block, Alt", {2, 3, 4}, 3, false, Qt::AltModifier, copy},
        {"single, its own row", {3}, 3, false, Qt::NoModifier, none},
        {"single, one below", {3}, 4, false, Qt::NoModifier, none},
        {"single, above", {3}, 1, false, Qt::NoModifier, move},
        {"single, its own row with the copy key", {3}, 3, false, Qt::ControlModifier, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its rows into fresh data, so no format from the previous drag is left
        // in it.
        QMimeData data;
        ASSERT_TRUE(startDrag(window, platform::IndexSet::fromList(c.dragged), &data));
        EXPECT_EQ(dragOver(window, data, c.row, c.onRow, c.modifiers), c.expected);
        window->tableViewDraggingSessionEnded(Operation::DragOperationNone);
    }

    // Rows of this window over the other one: a move, or a copy with the key.
    QMimeData data;
    // This drag is not ended before the next checks: the same data goes over the other window
    // first and then, with the lock on, over its own.
    ASSERT_TRUE(startDrag(window, platform::IndexSet::fromList({0, 1}), &data));
    EXPECT_EQ(dragOver(windowOf(other), data, 1, false), move);
    EXPECT_EQ(dragOver(windowOf(other), data, 1, false, Qt::ControlModifier), copy);
    EXPECT_EQ(dragOver(windowOf(other), data, 1, true), none);

    // While the playlist on air is locked, nothing is dropped on it.
    player.setIsLocked(true);
    window->becomePlayerDelegate();
    // Rows 0 and 1 with the copy key would give a copy on an unlocked playlist, as the block cases
    // above show, so the refusal can only come from the lock. Both halves are needed for it: the
    // player is locked and this window is the player's delegate.
    EXPECT_EQ(dragOver(window, data, 0, false, Qt::ControlModifier), none);
    EXPECT_FALSE(window->playlistTableView()->isDragging());
    window->relinquishPlayerDelegate();
    player.setIsLocked(false);
}

TEST_F(PlaylistTableTest, FileManagerDragsPassFoldersPlaylistsMissingPathsAndMediaOnly)
{
    const auto document = open({10, 10});
    PlaylistWindowController *window = windowOf(document);

    const QString subfolder = folder + QStringLiteral("/clips");
    ASSERT_TRUE(QDir().mkpath(subfolder));
    const QString playlist = folder + QStringLiteral("/show.xpls");
    {
        // The inner block closes the file, so its content is on disk before the table looks at the
        // path.
        QFile file(playlist);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?><VNTV3><settings/></VNTV3>");
    }
    const QString text = folder + QStringLiteral("/notes.txt");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not media\n");
    }
    const QString image = writeImage(QStringLiteral("still.png"));
    const QString linkToImage = folder + QStringLiteral("/still-link.png");
    ASSERT_TRUE(QFile::link(image, linkToImage));
    const QString dangling = folder + QStringLiteral("/gone-link.png");
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/nothing-here.png"), dangling));
    // Unlike the link above, nothing at all exists under this path. The two are told apart: the
    // vanished path is accepted, while the link whose target is gone is refused.
    const QString missing = folder + QStringLiteral("/deleted.mov");

    struct Case
    {
        const char *what;
        QStringList paths;
        int expected;
    };
    // The list is judged as a whole. The folder and the image would each pass alone, but the text
    // file between them turns the entire drag down.
    const Case cases[] = {
        {"a folder", {subfolder}, Operation::DragOperationCopy},
        {"a playlist file", {playlist}, Operation::DragOperationCopy},
        {"a path that no longer exists", {missing}, Operation::DragOperationCopy},
        {"a still image through a link", {linkToImage}, Operation::DragOperationCopy},
        {"a list that includes a text file", {subfolder, text, image}, Operation::DragOperationNone},
        {"a link that leads nowhere", {dangling}, Operation::DragOperationNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &path : c.paths)
            urls.append(QUrl::fromLocalFile(path));
        data.setUrls(urls);
        EXPECT_EQ(dragOver(window, data, 1, false), c.expected);
    }

    // Files that are not local, and a drag that carries nothing known.
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.invalid/clip.mov"))});
    EXPECT_EQ(dragOver(window, remote, 1, false), Operation::DragOperationNone);
    QMimeData nothing;
    // A drag without any known format still shows a copy here. This is only the operation shown
    // while hovering, and no drop of such data is made.
    EXPECT_EQ(dragOver(window, nothing, 1, false), Operation::DragOperationCopy);

    // The files go to the add (its own tests): an empty folder adds nothing.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(subfolder)});
    // The table accepts the drop because a folder is a valid thing to drop, although the folder
    // has no files in it and the playlist stays as it was.
    EXPECT_TRUE(drop(window, files, 1));
    EXPECT_EQ(names(document), "A,B");
}

TEST_F(PlaylistTableTest, DropsMoveDuplicateAndCopyBetweenWindowsUnderTheirUndoNames)
{
    const auto document = open({10, 10, 10, 10, 10, 10});
    PlaylistWindowController *window = windowOf(document);
    platform::UndoManager &undo = document->undoManager();
    const std::string original = "A,B,C,D,E,F";

    // A move of {1, 2} to row 5 lands them at 3 and 4, in order, selected.
    {
        QMimeData data;
        // Row 5 is counted before the dragged rows are taken out. Rows 1 and 2 both lie above it,
        // so the insertion point shifts by two, to row 3: B and C leave A,D,E,F and go in before
        // F.
        ASSERT_TRUE(startDrag(window, platform::IndexSet::fromList({1, 2}), &data));
        EXPECT_TRUE(drop(window, data, 5));
        // The undo step of the drop is complete only after the events have been processed, so this
        // has to come before the undo name is read and before undo() is called.
        endOfEvent();
        EXPECT_EQ(names(document), "A,D,E,B,C,F");
        EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet::fromList({3, 4}));
        // A finished drop leaves no drag state behind: no source window, and no moved row, for
        // which -1 stands.
        EXPECT_EQ(PlaylistWindowController::dragSourceWindow(), nullptr);
        EXPECT_EQ(window->movedRow(), -1);
        EXPECT_EQ(undo.undoActionName(), QStringLiteral("Move"));
        ASSERT_TRUE(undo.undo());
        EXPECT_EQ(names(document), original);
        // One undo has restored the order and nothing is left, so the removal and the insertion of
        // the move were recorded as a single step.
        EXPECT_FALSE(undo.canUndo());
    }

    // A copy drop (copy key) duplicates row 0 at row 3 with a new identity.
    {
        // The identifiers are taken before the drop, so the check below can show that the item at
        // row 3 has one that no item of this playlist had.
        const QSet<QString> before = ids(document);
        QMimeData data;
        ASSERT_TRUE(startDrag(window, platform::IndexSet(0), &data));
        // For a drag of one row the window remembers that row's index. Here it is 0, a valid row,
        // which is why the empty state cannot be 0.
        EXPECT_EQ(window->movedRow(), 0);
        EXPECT_TRUE(drop(window, data, 3, Qt::ControlModifier));
        endOfEvent();
        EXPECT_EQ(names(document), "A,B,C,A,D,E,F");
        EXPECT_FALSE(before.contains(document->playlistItemAtIndex(3)->uniqueID()));
        EXPECT_EQ(ids(document).size(), 7);
        EXPECT_EQ(undo.undoActionName(), QStringLiteral("Duplicate"));
        ASSERT_TRUE(undo.undo());
        EXPECT_EQ(names(document), original);
    }

    // Rows dragged to another window are copied there under "Add" and stay.
    {
        const auto other = open({10, 10});
        QMimeData data;
        ASSERT_TRUE(startDrag(window, platform::IndexSet::fromList({1, 4}), &data));
        EXPECT_TRUE(drop(windowOf(other), data, 1));
        endOfEvent();
        // B and E come from rows 1 and 4 and go in before the B that the other playlist already
        // had, keeping their order. The dragged rows need not be adjacent.
        EXPECT_EQ(names(other), "A,B,E,B");
        EXPECT_EQ(names(document), original);
        // No identifier appears in both documents, so the copies got new ones even though they
        // landed in a different playlist from their originals.
        EXPECT_TRUE(ids(other).intersect(ids(document)).isEmpty());
        EXPECT_EQ(other->undoManager().undoActionName(), QStringLiteral("Add"));
        // Two items of 10 seconds were there and two came in, which gives 40 seconds and 4 items.
        // The line is already up to date after the drop, without a call from the test.
        EXPECT_EQ(windowOf(other)->clipCountTextField()->text(), QStringLiteral("Playlist: 00:00:40:00 (4 items)"));
        EXPECT_EQ(PlaylistWindowController::dragSourceWindow(), nullptr);
    }
}

TEST_F(PlaylistTableTest, CutAndDeleteAreUndoneUnderTheirNames)
{
    // The clipboard is shared by all processes on the display. The lock is held until the test
    // ends, so a test in another process that takes the same lock cannot replace the content
    // between the cut and the check at the end.
    const vantelo::test::ClipboardLock clipboardLock;
    const auto document = open({10, 10, 10, 10});
    PlaylistWindowController *window = windowOf(document);
    DraggableTableView *table = window->playlistTableView();
    platform::UndoManager &undo = document->undoManager();

    struct Case
    {
        QAction *action;
        QString undoName;
    };
    // Both commands run on the same playlist. Each round ends with an undo through the table's own
    // action, so the second one again finds four rows and removes B and C from A,B,C,D.
    for (const Case &c : {Case{table->cutAction(), QStringLiteral("Cut")}, Case{table->deleteAction(), QStringLiteral("Delete")}}) {
        SCOPED_TRACE(c.undoName.toStdString());
        window->selectRowsAtIndexes(platform::IndexSet::fromList({1, 2}));
        ASSERT_TRUE(c.action->isEnabled());
        c.action->trigger();
        endOfEvent();
        EXPECT_EQ(names(document), "A,D");
        EXPECT_TRUE(window->selectedRowIndexes().isEmpty());
        EXPECT_EQ(undo.undoActionName(), c.undoName);
        EXPECT_EQ(table->undoAction()->text(), QStringLiteral("Undo ") + c.undoName);
        ASSERT_TRUE(table->undoAction()->isEnabled());
        table->undoAction()->trigger();
        EXPECT_EQ(document->playlistItemsCount(), 4);
        EXPECT_TRUE(table->redoAction()->isEnabled());
    }
    // Cut put the rows on the clipboard.
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_TRUE(clipboard->hasFormat(PlaylistWindowController::kPlaylistItemsDragInfoType));
    EXPECT_EQ(beeps, 0);
}

TEST_F(PlaylistTableTest, RowsDraggedToTheTrashGoUnlessEditingIsLocked)
{
    // No desktop gesture reaches it here (drags out offer only the copy):
    // the operation itself.
    const auto document = open({10, 10, 10, 10});
    PlaylistWindowController *window = windowOf(document);
    QMimeData data;
    ASSERT_TRUE(startDrag(window, platform::IndexSet::fromList({1, 2}), &data));
    // The session ends without an operation, yet the window still knows the dragged rows 1 and 2.
    // The two calls below work on those remembered rows, not on the selection.
    window->tableViewDraggingSessionEnded(Operation::DragOperationNone);

    player.setIsLocked(true);
    window->becomePlayerDelegate();
    // With the lock on, the call leaves the rows in place and does not forget them: the same call
    // after unlocking removes B and C without a new drag.
    window->clipDraggedToTrash();
    EXPECT_EQ(names(document), "A,B,C,D");
    window->relinquishPlayerDelegate();
    player.setIsLocked(false);

    window->clipDraggedToTrash();
    endOfEvent();
    EXPECT_EQ(names(document), "A,D");
    EXPECT_EQ(document->undoManager().undoActionName(), QStringLiteral("Delete"));
}

TEST_F(PlaylistTableTest, TheOpenPanelEnablesFoldersAndPlayableFilesOnly)
{
    const QString image = writeImage(QStringLiteral("still.png"));
    const QString text = folder + QStringLiteral("/notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not media\n");
    // The file is closed before the panel's filter sees it, so its text has been written out by
    // then.
    file.close();
    EXPECT_TRUE(PlaylistWindowController::panelShouldEnableURL(QUrl::fromLocalFile(folder)));
    EXPECT_TRUE(PlaylistWindowController::panelShouldEnableURL(QUrl::fromLocalFile(image)));
    EXPECT_FALSE(PlaylistWindowController::panelShouldEnableURL(QUrl::fromLocalFile(text)));
    EXPECT_FALSE(PlaylistWindowController::panelShouldEnableURL(QUrl(QStringLiteral("https://example.invalid/a.mov"))));
}

TEST_F(PlaylistTableTest, PasteAppendsOrInsertsAndReadsBackEveryField)
{
    const vantelo::test::ClipboardLock clipboardLock;
    const auto source = open({});
    const auto target = open({10, 10});
    PlaylistWindowController *from = windowOf(source);
    PlaylistWindowController *to = windowOf(target);

    // Three items: a live one, one with in and out points and actions, and a
    // plain one; the two files are real, so their stored facts hold.
    auto live = std::make_shared<LivePlaylistItem>();
    live->setDisplayName(QStringLiteral("Studio"));
    live->setLiveSourceName(QStringLiteral("Camera 1"));
    live->setMediaFileDurationInSeconds(3600);
    live->setDurationInSeconds(3600);
    // It plays no file: no file date (its source is not configured here, so
    // it stays offline, and so does its copy).
    live->setMediaFileLastModificationDate(QDateTime());
    auto edited = PlaylistItem::itemWithMediaFilePath(writeImage(QStringLiteral("edited.png")));
    edited->setDisplayName(QStringLiteral("Edited"));
    edited->setMediaFileDurationInSeconds(60);
    edited->setHasInPoint(true);
    edited->setInPointInSeconds(2.5);
    edited->setHasOutPoint(true);
    edited->setOutPointInSeconds(40);
    // The duration agrees with the points: from 2.5 to 40 seconds there are 37.5. Together with
    // the file's own 60 seconds this gives the item different values to carry, so a mixed-up field
    // shows in the comparison.
    edited->setDurationInSeconds(37.5);
    edited->setValidationStatus(2);
    edited->setVideoCodecDescription(QStringLiteral("PNG"));
    edited->setAudioCodecDescription(QStringLiteral("none"));
    edited->setMediaFileDisplaySize(QSizeF(1920, 1080));
    edited->setActions({{{PlaylistItem::kActionNameKey, QStringLiteral("Lights")},
                         {PlaylistItem::kActionTimeKey, 3.0f},
                         {PlaylistItem::kActionParameterKey, QStringLiteral("on")}}});
    auto plain = PlaylistItem::itemWithMediaFilePath(writeImage(QStringLiteral("plain.png")));
    plain->setValidationStatus(2);
    plain->setDurationInSeconds(5);
    plain->setVideoCodecDescription(QStringLiteral("PNG"));
    plain->setAudioCodecDescription(QString(""));
    source->addClips({live, edited, plain});
    // The items were added to the document directly, so the table is reloaded before all of its
    // rows are selected.
    from->reloadClipTableView();

    from->playlistTableView()->selectAll();
    from->playlistTableView()->copyAction()->trigger();
    // Copying marks this window as the source, just as starting a drag does. The paste below
    // clears the mark again.
    EXPECT_EQ(PlaylistWindowController::dragSourceWindow(), from);
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clipboard, nullptr);
    // The file names list the two media files, in row order.
    EXPECT_EQ(clipboard->urls(), (QList<QUrl>{edited->mediaFileURL(), plain->mediaFileURL()}));

    // Nothing selected: at the end.
    to->playlistTableView()->clearSelection();
    ASSERT_TRUE(to->playlistTableView()->pasteAction()->isEnabled());
    to->playlistTableView()->pasteAction()->trigger();
    endOfEvent();
    ASSERT_EQ(target->playlistItemsCount(), 5);
    EXPECT_EQ(PlaylistWindowController::dragSourceWindow(), nullptr);
    // The second argument is a number of rows, not an end: the three pasted items stand at rows 2,
    // 3 and 4, after the two that were there.
    EXPECT_EQ(to->selectedRowIndexes(), platform::IndexSet::range(2, 3));
    EXPECT_EQ(target->undoManager().undoActionName(), QStringLiteral("Paste"));
    const QList<std::shared_ptr<PlaylistItem>> originals{live, edited, plain};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto pasted = target->playlistItemAtIndex(2 + i);
        EXPECT_EQ(pasted->isLiveClip(), originals.at(i)->isLiveClip());
        EXPECT_NE(pasted->uniqueID(), originals.at(i)->uniqueID());
        const QVariantMap expected = originals.at(i)->dictionary();
        const QVariantMap actual = pasted->dictionary();
        // Comparing the keys first catches a field that the copy has in addition; the loop below
        // walks only over the original's fields. The keys of the map are sorted, so the joined
        // texts can be compared directly.
        EXPECT_EQ(actual.keys().join(QLatin1Char(',')).toStdString(), expected.keys().join(QLatin1Char(',')).toStdString());
        for (auto field = expected.cbegin(); field != expected.cend(); ++field) {
            // The identifier is the one field that must differ, which was checked above; each
            // other stored field has to come back equal.
            if (field.key() != QStringLiteral("uniqueID")) {
                EXPECT_TRUE(actual.value(field.key()) == field.value())
                    << field.key().toStdString() << ": " << actual.value(field.key()).toString().toStdString()
                    << " != " << field.value().toString().toStdString();
            }
        }
    }

    // A selection: before its first row.
    to->selectRowsAtIndexes(platform::IndexSet::fromList({1, 3}));
    to->playlistTableView()->pasteAction()->trigger();
    ASSERT_EQ(target->playlistItemsCount(), 8);
    EXPECT_EQ(names(target), "A,Studio,Edited," + plain->displayName().toStdString() + ",B,Studio,Edited,"
                                 + plain->displayName().toStdString());
    // The same clipboard content was pasted twice, and still all eight identifiers differ: they
    // are made for each paste, not once when copying.
    EXPECT_EQ(ids(target).size(), 8);
    EXPECT_EQ(beeps, 0);
}

// A still or a sound file copied is still one wherever the copy lands: the
// player is given a still's duration only when the item says it is a still,
// and nothing validates a copy of a valid item again. Paste, a duplicating
// drop and a drop in another window, each with a still of 2.5 s (its file
// default 10 s) and a sound file.
TEST_F(PlaylistTableTest, CopiesOfAStillAndASoundFileStayWhatTheyAreWhereverTheyLand)
{
    const vantelo::test::ClipboardLock clipboardLock;
    const auto document = open({10});
    const auto other = open({10});
    PlaylistWindowController *window = windowOf(document);

    auto still = PlaylistItem::itemWithMediaFilePath(writeImage(QStringLiteral("still.png")));
    still->setDisplayName(QStringLiteral("Still"));
    still->setValidationStatus(2);
    // The kind is set by hand because it is what the copies must carry. The file could not supply
    // it for both items, as the sound's file holds a picture too.
    still->setIsStillImage(true);
    still->setMediaFileDurationInSeconds(10);
    // The playing time differs from the file's 10 seconds on purpose: a copy that fell back to the
    // file's duration would show 10 instead of 2.5.
    still->setDurationInSeconds(2.5);
    auto sound = PlaylistItem::itemWithMediaFilePath(writeImage(QStringLiteral("sound.wav")));
    sound->setDisplayName(QStringLiteral("Sound"));
    sound->setValidationStatus(2);
    sound->setIsSoundFile(true);
    sound->setMediaFileDurationInSeconds(4);
    sound->setDurationInSeconds(4);
    document->addClips({still, sound});
    // The undo step of adding the two originals is completed and then thrown away. The undo at the
    // end of each round can then take back only that round's copies, never the originals.
    endOfEvent();
    document->undoManager().removeAllActions();
    window->reloadClipTableView();
    const auto rowsOfStillAndSound = platform::IndexSet::fromList({1, 2});

    // Each landing puts copies of the still and the sound into a playlist by one route and returns
    // that playlist. They must arrive at rows 1 and 2, because the loop checks those rows for
    // every route.
    struct Landing
    {
        const char *how;
        std::function<std::shared_ptr<PlaylistDocument>()> land; // the document the copies land in, at rows 1 and 2
    };
    const Landing landings[] = {
        {"Copy and Paste in the same window",
         [&] {
             window->selectRowsAtIndexes(rowsOfStillAndSound);
             window->playlistTableView()->copyAction()->trigger();
             // The selection is reduced to row 1 after copying, so the paste goes in before it.
             // The copies take rows 1 and 2 and the originals move to rows 3 and 4.
             window->selectRowsAtIndexes(platform::IndexSet(1));
             window->playlistTableView()->pasteAction()->trigger();
             return document;
         }},
        {"Copy and Paste in another window",
         [&] {
             window->selectRowsAtIndexes(rowsOfStillAndSound);
             window->playlistTableView()->copyAction()->trigger();
             // With nothing selected the paste appends, and behind the single item of the other
             // playlist that again means rows 1 and 2.
             windowOf(other)->playlistTableView()->clearSelection();
             windowOf(other)->playlistTableView()->pasteAction()->trigger();
             return other;
         }},
        {"a duplicating drop",
         [&] {
             QMimeData data;
             EXPECT_TRUE(startDrag(window, rowsOfStillAndSound, &data));
             // The copy key is what makes this a duplication; without it, dropping the block at
             // its own first row would be no operation at all.
             EXPECT_TRUE(drop(window, data, 1, Qt::ControlModifier));
             return document;
         }},
        {"a drop in another window",
         [&] {
             QMimeData data;
             EXPECT_TRUE(startDrag(window, rowsOfStillAndSound, &data));
             // The other table has one row, so row 1 is the place under the last row. No key is
             // needed, since rows from another window are copied and the originals stay.
             EXPECT_TRUE(drop(windowOf(other), data, 1));
             return other;
         }},
    };
    for (const Landing &landing : landings) {
        SCOPED_TRACE(landing.how);
        const std::shared_ptr<PlaylistDocument> target = landing.land();
        endOfEvent();
        // The other playlist has 1 + 2 = 3 items after a landing. This one already holds the
        // originals, so it has 3 + 2 = 5.
        ASSERT_EQ(target->playlistItemsCount(), 3 + (target == document ? 2 : 0));
        const auto stillCopy = target->playlistItemAtIndex(1);
        const auto soundCopy = target->playlistItemAtIndex(2);
        ASSERT_EQ(stillCopy->displayName(), QStringLiteral("Still"));
        ASSERT_EQ(soundCopy->displayName(), QStringLiteral("Sound"));
        // In the same window the originals have been pushed down, so the checks on row 1 must be
        // looking at a new object and not at the original itself.
        EXPECT_NE(stillCopy, still);
        EXPECT_TRUE(stillCopy->isStillImage());
        EXPECT_FALSE(stillCopy->isSoundFile());
        EXPECT_DOUBLE_EQ(stillCopy->durationInSeconds(), 2.5);
        EXPECT_EQ(stillCopy->validationStatus(), 2);
        EXPECT_TRUE(soundCopy->isSoundFile());
        EXPECT_FALSE(soundCopy->isStillImage());
        EXPECT_DOUBLE_EQ(soundCopy->durationInSeconds(), 4);
        // Takes the copies out again, so every route starts from the same playlists and the counts
        // above hold for each of them.
        ASSERT_TRUE(target->undoManager().undo());
        endOfEvent();
    }
    // The originals are as they were.
    EXPECT_EQ(names(document), "A,Still,Sound");
    EXPECT_TRUE(still->isStillImage());
    EXPECT_TRUE(sound->isSoundFile());
    EXPECT_EQ(beeps, 0);
}

TEST_F(PlaylistTableTest, PastingDataThatDoesNotReadBeepsAndChangesNothing)
{
    const vantelo::test::ClipboardLock clipboardLock;
    const auto document = open({10, 10});
    PlaylistWindowController *window = windowOf(document);
    DraggableTableView *table = window->playlistTableView();

    auto good = std::make_shared<PlaylistItem>();
    good->setDisplayName(QStringLiteral("Good"));
    const QVariantMap goodForm = good->dictionary();
    // The broken forms are made from a complete valid one with a single field replaced, so a
    // refusal can only be due to that field.
    QVariantMap wrongKind = goodForm;
    wrongKind.insert(QStringLiteral("durationInSeconds"), QStringLiteral("long"));
    QVariantMap wrongAction = goodForm;
    wrongAction.insert(QStringLiteral("actions"), QVariantList{QStringLiteral("not an action")});
    const auto binary = [](const QVariant &value) {
        // The optional result is used without a check, so the values passed in must be ones that a
        // property list can hold.
        return *platform::PropertyList::toData(value, platform::PropertyList::Format::Binary);
    };
    const QByteArray list = binary(QVariantList{goodForm, goodForm});

    struct Case
    {
        const char *what;
        QByteArray data;
    };
    // Where a good element stands before the bad one, the case also shows that reading is all or
    // nothing: the good item must not be added on its own.
    const Case cases[] = {
        {"a truncated list", list.left(list.size() / 2)},
        {"an element that is not a dictionary", binary(QVariantList{goodForm, QStringLiteral("clip")})},
        {"a field of the wrong kind", binary(QVariantList{goodForm, wrongKind})},
        {"an action that is not one", binary(QVariantList{wrongAction})},
        {"a dictionary, not a list", binary(goodForm)},
        {"no data", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        beeps = 0;
        // Allocated anew for each case because the clipboard takes ownership of the data it is
        // given. The data of the drop further down stays with this function and can live on the
        // stack.
        auto *data = new QMimeData;
        data->setData(PlaylistWindowController::kPlaylistItemsDragInfoType, c.data);
        QGuiApplication::clipboard()->setMimeData(data);
        // The slot is called directly, not through the action, so it runs whatever the action's
        // enabled state is and has to cope with the bad data itself.
        table->paste();
        EXPECT_EQ(beeps, 1);
        EXPECT_EQ(names(document), "A,B");
        // Nothing may be left on the undo stack either; open() emptied it, so a step found here
        // would come from the failed paste.
        EXPECT_FALSE(document->undoManager().canUndo());

        // A drop of the same data from another window adds nothing either.
        QMimeData dragged;
        dragged.setData(PlaylistWindowController::kPlaylistItemsDragInfoType, c.data);
        EXPECT_FALSE(window->tableViewAcceptDrop(&dragged, 1, false));
        EXPECT_EQ(document->playlistItemsCount(), 2);
    }

    // Without the items' format Paste is not offered.
    auto *text = new QMimeData;
    text->setText(QStringLiteral("A"));
    QGuiApplication::clipboard()->setMimeData(text);
    EXPECT_FALSE(table->validateMenuItem(table->pasteAction()));
}

TEST_F(PlaylistTableTest, LockedRowsRefuseDraggingAndDeleting)
{
    const auto document = open({10, 10, 10, 10});
    PlaylistWindowController *window = windowOf(document);
    const auto playing = document->playlistItemAtIndex(1);
    // The playing state has two parts, the lock on the item and the window's current clip, and the
    // test sets both. The player is not locked yet, so the first refusal concerns this row only.
    playing->setIsLocked(true);
    window->setCurrentlyPlayingClip(playing);

    // A playing row in the drag: the operator is told, nothing is written.
    {
        QMimeData data;
        // Row 0 is idle, but one playing row among the dragged ones refuses the whole drag, and
        // the data stays without any format.
        EXPECT_FALSE(startDrag(window, platform::IndexSet::fromList({0, 1}), &data));
        EXPECT_TRUE(data.formats().isEmpty());
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.at(0).startsWith(QStringLiteral("Warning | You can not move a playing or cued item.")));
    }
    // The playlist on air with the player locked: the other alert.
    {
        alerts.clear();
        player.setIsLocked(true);
        window->becomePlayerDelegate();
        QMimeData data;
        // Row 3 is neither playing nor locked by the test, so this refusal comes from the playlist
        // being on air with the player locked. The different alert text tells the two reasons
        // apart.
        EXPECT_FALSE(startDrag(window, platform::IndexSet(3), &data));
        EXPECT_TRUE(data.formats().isEmpty());
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.at(0).startsWith(QStringLiteral("Playback is locked! | You can not modify a playing playlist")));
        // Deleting beeps.
        window->selectRowsAtIndexes(platform::IndexSet(3));
        // On a locked playlist the removal answers with a beep and no alert, while a playing row
        // in the selection, further down, brings an alert.
        window->removeSelectedObjects(nullptr);
        EXPECT_EQ(beeps, 1);
        EXPECT_EQ(document->playlistItemsCount(), 4);
        window->relinquishPlayerDelegate();
        player.setIsLocked(false);
        // Letting the player go unlocked the items: the row plays on.
        playing->setIsLocked(true);
        window->setCurrentlyPlayingClip(playing);
    }
    // The Delete key with the playing row and two idle ones: none goes, one
    // alert; the menu's Cut and Delete are not offered.
    {
        alerts.clear();
        DraggableTableView *table = window->playlistTableView();
        window->selectRowsAtIndexes(platform::IndexSet::fromList({0, 1, 2}));
        EXPECT_TRUE(window->selectedRowIsPlaying());
        EXPECT_FALSE(table->validateMenuItem(table->cutAction()));
        EXPECT_FALSE(table->validateMenuItem(table->deleteAction()));
        // Copying stays available because it leaves the playlist unchanged; only the commands that
        // would remove the playing row are withdrawn.
        EXPECT_TRUE(table->validateMenuItem(table->copyAction()));
        // The key event is sent straight to the table, so it arrives although the window does not
        // accept the focus.
        QTest::keyClick(table, Qt::Key_Delete);
        EXPECT_EQ(document->playlistItemsCount(), 4);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.at(0).startsWith(QStringLiteral("Warning! | You can not delete a playing or cued item.")));
        // The refused deletion also clears the selection, so the rows for the next key press have
        // to be selected anew.
        EXPECT_TRUE(window->selectedRowIndexes().isEmpty());

        // Backspace on idle rows deletes them.
        window->selectRowsAtIndexes(platform::IndexSet::fromList({2, 3}));
        QTest::keyClick(table, Qt::Key_Backspace);
        // B is still the playing row, but it is not selected, so C and D can go. The count of
        // alerts stays at the one from before.
        EXPECT_EQ(names(document), "A,B");
        EXPECT_EQ(alerts.size(), 1);
    }
}

TEST_F(PlaylistTableTest, ItemCountLineAndCounterReset)
{
    const auto document = open({30});
    PlaylistWindowController *window = windowOf(document);
    window->updateClipCountTextField();
    EXPECT_EQ(window->clipCountTextField()->text(), QStringLiteral("Playlist: 00:00:30:00 (1 item)"));
    EXPECT_FALSE(window->dropVideoPlaylistHereImageView()->isVisible());

    // The new item gets its duration only after it was added, so the start times are recomputed
    // before the line is read again: 30 + 15 gives 45 seconds.
    document->addClips({std::make_shared<PlaylistItem>()});
    document->playlistItemAtIndex(1)->setDurationInSeconds(15);
    document->updatePlaylistItemsRelativeStartTimes();
    player.framesPerSecondAnswer = 30000.0 / 1001.0;
    window->updateClipCountTextField();
    // Drop-frame timecode at 29.97: ";" before the frames.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Playlist: 00:00:4[45];\d\d \(2 items\)$)"))
                    .match(window->clipCountTextField()->text())
                    .hasMatch())
        << window->clipCountTextField()->text().toStdString();

    // Removes both rows. The frame rate is still 29.97, so the empty playlist also shows a
    // semicolon, and the hint to drop videos becomes visible again.
    document->removeClipsAtIndexes(platform::IndexSet::range(0, 2), std::nullopt, true);
    EXPECT_EQ(window->clipCountTextField()->text(), QStringLiteral("Playlist: 00:00:00;00 (0 items)"));
    EXPECT_TRUE(window->dropVideoPlaylistHereImageView()->isVisible());

    // A controller that was given no document has to answer too; it gives a plain zero time
    // without frames.
    PlaylistWindowController unbound;
    EXPECT_EQ(unbound.playlistDurationString(), QStringLiteral("00:00:00"));

    // The reset: counters to 0 but the playlist's remaining time, fields to
    // 0, the clip line empty, the bars to 0.
    const auto playing = open({20, 40});
    PlaylistWindowController *on = windowOf(playing);
    // The fields and bars are first filled with values that a reset must replace, so a field that
    // resetCounters() skips is noticed.
    for (QLabel *field : {on->durationTextField(), on->elapsedTextField(), on->elapsedBigTextField(),
                          on->remainingBigTextField(), on->clipInfoTextField()})
        field->setText(QStringLiteral("stale"));
    for (PlaybackProgressView *bar :
         {on->clipPlaybackProgressView(), on->clipPlaybackAccurateProgressView(), on->playlistPlaybackProgressView()})
        bar->setDoubleValue(0.5);
    on->resetCounters();
    EXPECT_EQ(on->elapsedItemTimeInSeconds(), 0);
    EXPECT_EQ(on->remainingItemTimeInSeconds(), 0);
    EXPECT_EQ(on->elapsedPlaylistTimeInSeconds(), 0);
    // 20 + 40 seconds: after a reset the whole playlist is still to be played, so this counter
    // alone is not 0.
    EXPECT_EQ(on->remainingPlaylistTimeInSeconds(), 60);
    // The expected text is taken from the window's own formatter, because how zero is written
    // depends on the frame rate, which is still 29.97 here.
    const QString zero = on->elapsedTextFormatter().stringForObjectValue(0.0);
    for (QLabel *field :
         {on->durationTextField(), on->elapsedTextField(), on->elapsedBigTextField(), on->remainingBigTextField()})
        EXPECT_EQ(field->text(), zero);
    EXPECT_TRUE(on->clipInfoTextField()->text().isEmpty());
    for (PlaybackProgressView *bar :
         {on->clipPlaybackProgressView(), on->clipPlaybackAccurateProgressView(), on->playlistPlaybackProgressView()})
        EXPECT_EQ(bar->doubleValue(), 0);
}

TEST_F(PlaylistTableTest, ProgressBarsSeekOnlyAwayFromTheNextClip)
{
    const auto document = open({30, 20});
    document->setChain(true);
    PlaylistWindowController *window = windowOf(document);
    const auto first = document->playlistItemAtIndex(0);
    const auto last = document->playlistItemAtIndex(1);
    // The cases below rest on these two facts: the first item has a successor that would be played
    // next and the last one has none.
    ASSERT_EQ(document->nextValidItemAfterItem(first), last);
    ASSERT_EQ(document->nextValidItemAfterItem(last), nullptr);

    struct Case
    {
        const char *what;
        bool delegate;
        std::shared_ptr<PlaylistItem> item;
        double position;
        PlaybackProgressView *bar;
        double expectedSeek; // < 0: none
    };
    // Each seek goes to the middle of the current clip, 15 of 30 seconds or 10 of 20. With a next
    // clip, a seek needs at least 11 seconds left: 30 - 19.1 = 10.9 is refused and 30 - 19.0 = 11
    // is allowed. The last clip has nothing to prepare for, so it can seek even with 1 second
    // left. The playlist bar never seeks here, and neither does a window that is not the player's
    // delegate.
    const Case cases[] = {
        {"10.9 s left, a next clip", true, first, 19.1, window->clipPlaybackProgressView(), -1},
        {"exactly 11 s left", true, first, 19.0, window->clipPlaybackProgressView(), 15.0},
        {"the accurate bar", true, first, 5.0, window->clipPlaybackAccurateProgressView(), 15.0},
        {"the playlist bar", true, first, 5.0, window->playlistPlaybackProgressView(), -1},
        {"the last clip, 1 s left", true, last, 19.0, window->clipPlaybackProgressView(), 10.0},
        {"not the player's delegate", false, first, 5.0, window->clipPlaybackProgressView(), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.delegate ? window->becomePlayerDelegate() : window->relinquishPlayerDelegate();
        player.currentlyPlayingItemAnswer = c.item;
        player.currentPositionAnswer = c.position;
        // Cleared after the delegate has been switched and just before the seek, so the list holds
        // only what setMoviePosition() itself causes.
        player.recorder.clear();
        window->setMoviePosition(0.5f, c.bar);
        const QList<RecordedCall> calls = player.recorder.calls();
        // The seek is looked up by its name, so other calls to the player do not matter. The
        // iterators belong to the local list of calls, which must stay alive until the comparisons
        // are done.
        const auto seek = std::find_if(calls.cbegin(), calls.cend(), [](const RecordedCall &call) {
            return call.name == QStringLiteral("setCurrentPositionInSeconds");
        });
        if (c.expectedSeek < 0) {
            EXPECT_EQ(seek, calls.cend());
        } else {
            ASSERT_NE(seek, calls.cend());
            EXPECT_DOUBLE_EQ(seek->arguments.at(0).toDouble(), c.expectedSeek);
        }
    }

    // Scrubbing while playing resumes on release; while paused it stays.
    window->becomePlayerDelegate();
    for (const auto status : {KVREnginePlaybackStatusPlaying, KVREnginePlaybackStatusPaused}) {
        SCOPED_TRACE(int(status));
        // The status is announced before the mouse goes down, as the window has to know at that
        // moment whether playback was running in order to resume it on release.
        window->playbackStatusDidChange(status);
        player.recorder.clear();
        window->mouseDownInProgressView(window->clipPlaybackProgressView());
        window->mouseUpInProgressView(window->clipPlaybackProgressView());
        EXPECT_EQ(player.recorder.count(QStringLiteral("resume")), status == KVREnginePlaybackStatusPlaying ? 1 : 0);
    }
    window->relinquishPlayerDelegate();
}

TEST_F(PlaylistTableTest, RowsTakeTheHeightOfTheDetailsLevel)
{
    // A level beyond the known ones gets the height of the highest level, 58, the same as level 2
    // in the table below.
    EXPECT_EQ(PlaylistWindowController::rowHeightForDetailsLevel(7), 58);
    const auto document = open({10, 20, 30, 40});
    PlaylistWindowController *window = windowOf(document);
    DraggableTableView *table = window->playlistTableView();
    const int heights[] = {28, 44, 58};
    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        document->setDetailsLevel(uint64_t(level));
        window->reloadClipTableView();
        // The new height takes effect through the reload and pending events, so both come before
        // the rows are measured. The first and the last row are checked, as all rows share one
        // height.
        QCoreApplication::processEvents();
        EXPECT_EQ(table->rowHeight(0), heights[level]);
        EXPECT_EQ(table->rowHeight(3), heights[level]);
        EXPECT_EQ(table->model()->data(table->model()->index(2, 0)).toString(), QStringLiteral("C"));
        // The picture of the table is saved under a name with the level in it, so the three levels
        // do not overwrite each other.
        EXPECT_TRUE(table->grab().save(artefactPath(QStringLiteral("playlist-table-level-%1.png").arg(level))));
    }
}

// One process copies three rows to the real clipboard and stays its owner;
// this process pastes them. The same test is the owner when started so.
TEST_F(PlaylistTableTest, PastesRowsThatAnotherProcessCopied)
{
    // The variable decides the role. Set, this process is the owner that copies; unset, it is the
    // one that starts the owner and pastes.
    const QByteArray doneFile = qgetenv("VANTELO_CLIPBOARD_OWNER_DONE");
    if (!doneFile.isEmpty()) {
        const auto document = open({1, 2, 3});
        windowOf(document)->playlistTableView()->selectAll();
        windowOf(document)->playlistTableView()->copy();
        // The marker is printed only after the copy, so the other process cannot paste too early.
        // The flush is needed because output to a pipe is buffered and would otherwise stay here
        // while the owner waits.
        std::fputs("\nclipboard-owner-ready\n", stdout);
        std::fflush(stdout);
        // Under X the owner of the clipboard hands out its content on request, so this process has
        // to stay alive and keep handling events until the paste is done. The file that the other
        // process creates ends the wait, and 60 seconds is the limit.
        spinUntil([&] { return QFile::exists(QString::fromLocal8Bit(doneFile)); }, std::chrono::seconds(60));
        return;
    }

    // Held for the pair of processes: the owner below copies while we hold it.
    const vantelo::test::ClipboardLock clipboardLock;
    const QString done = folder + QStringLiteral("/pasted");
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess owner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANTELO_CLIPBOARD_OWNER_DONE"), done);
    owner.setProcessEnvironment(environment);
    owner.setProcessChannelMode(QProcess::SeparateChannels);
    // Starts this same program with a filter built from the running test's own suite and name, so
    // the call stays right if the test is renamed.
    owner.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()),
                                                           QLatin1String(test->name()))});
    ASSERT_TRUE(owner.waitForStarted(10000));
    QByteArray output;
    const bool ready = spinUntil(
        [&] {
            // The output is collected over several reads, since the marker can arrive in pieces or
            // behind the test runner's own lines. An owner that ends early stops the wait at once,
            // and the check below then shows what it printed.
            output += owner.readAllStandardOutput();
            return output.contains("clipboard-owner-ready") || owner.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(ready && output.contains("clipboard-owner-ready")) << output.toStdString();

    const auto document = open({});
    PlaylistWindowController *window = windowOf(document);
    // Another process's rows: no window here is their source.
    EXPECT_EQ(PlaylistWindowController::dragSourceWindow(), nullptr);
    EXPECT_TRUE(window->playlistTableView()->validateMenuItem(window->playlistTableView()->pasteAction()));
    window->playlistTableView()->paste();
    EXPECT_EQ(names(document), "A,B,C");
    ASSERT_EQ(document->playlistItemsCount(), 3);
    // The owner gave its rows 1, 2 and 3 seconds, so a 3 in the last row shows that the durations
    // crossed over along with the names.
    EXPECT_EQ(document->playlistItemAtIndex(2)->durationInSeconds(), 3);
    EXPECT_EQ(beeps, 0);

    // The empty file is the signal the owner waits for. It is created only after the paste,
    // because the rows could not be fetched from an owner that has already gone.
    QFile flag(done);
    ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
    flag.close();
    ASSERT_TRUE(owner.waitForFinished(30000));
    // The owner is a full test run of its own, so its exit code reports failures on its side, and
    // its remaining output is shown with them.
    EXPECT_EQ(owner.exitCode(), 0) << owner.readAllStandardOutput().toStdString();
}

} // namespace
