// Drags and drops in the schedule editor's table, through its filtered
// model as the view calls it: refused drags, the move between rows, the
// drag data's three types, files dropped from elsewhere (playlists added
// in order, others skipped, unsavable paths refused), and a drop's worker
// cancelled while it is held.

#include "ScheduleEditorTestSupport.h"

#include "platform/PropertyList.h"
#include "tests/doubles/AnsweringOperator.h"
#include "tools/ScheduleTableModel.h"
#include "tools/ScheduleWindowController.h"

#include <QDialog>
#include <QMimeData>
#include <QSortFilterProxyModel>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace vantelo::test;
using tools::PlaylistInfo;
using tools::ScheduleTableModel;
using tools::ScheduleWindowController;

namespace {

// The time is read in the process's local zone, so a test that sets a zone must do so before
// calling this.
QDateTime local(int hour, int minute = 0)
{
    return QDateTime(QDate(2030, 6, 12), QTime(hour, minute), Qt::LocalTime);
}

// Paths come in list order and repeat when two entries share a file, which is what the checks on
// moves and copies compare.
QStringList pathsOf(ScheduleWindowController &editor)
{
    QStringList paths;
    for (const auto &entry : entriesOf(editor))
        paths.append(entry->url().toLocalFile());
    return paths;
}

// Carries nothing but file URLs, without the editor's own row types, so the editor sees it as a
// drag from elsewhere. The caller owns the result.
std::unique_ptr<QMimeData> filesDrag(const QStringList &paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
}

class ScheduleDragDropTest : public ::testing::Test
{
protected:
    void SetUp() override { editor.showWindow(); }
    void TearDown() override { ASSERT_TRUE(waitForWorkers()); }
    // Two workers can change the list, a refresh and the inspection of dropped files, so both must
    // be idle.
    bool waitForWorkers()
    {
        return spinUntil([&] { return !editor.isRefreshing() && !editor.isInspecting(); }, std::chrono::seconds(20));
    }
    // setEntries swaps the list without going through the model, so reloadTable must follow before
    // rows are addressed. A failed wait only returns from this helper; the test itself goes on.
    void show(const ScheduleWindowController::EntryList &entries)
    {
        ASSERT_TRUE(waitForWorkers());
        setEntries(editor, entries);
        editor.reloadTable();
    }
    // Row numbers passed to this model count the rows as filtered, the same ones the view uses.
    QAbstractItemModel *table() const { return editor.playlistArrayController(); }
    // The view's drag of a row.
    std::unique_ptr<QMimeData> drag(int row)
    {
        // mimeData hands over a new object that the caller must delete. It is null when the drag
        // is refused, so tests check the result before using it.
        return std::unique_ptr<QMimeData>(table()->mimeData({table()->index(row, 1)}));
    }
    // The view's drop between rows (before row; the row count for the end).
    bool drop(const QMimeData &data, int row, Qt::DropAction action)
    {
        // Asks first, as a view does, so a refused drop never reaches dropMimeData. The empty
        // parent index means "between rows" rather than on one.
        if (!table()->canDropMimeData(&data, action, row, 0, {}))
            return false;
        return table()->dropMimeData(&data, action, row, 0, {});
    }

    // Comes before the editor so that it outlives it.
    AnsweringOperator user{QStringLiteral("OK")};
    ScheduleWindowController editor;
};

TEST_F(ScheduleDragDropTest, TimedMissingOrAbsentRowsCannotBeDragged)
{
    auto missing = followingEntry(QStringLiteral("/V/Missing.xpls"));
    missing->setStatus(PlaylistInfo::StatusMissingPlaylist);
    auto cut = followingEntry(QStringLiteral("/V/MissingClip.xpls"));
    // A missing clip, unlike a missing playlist, does not stop a drag: the playlist file is still
    // there to be moved.
    cut->setStatus(PlaylistInfo::StatusMissingClip);
    show({timedEntry(local(10), QStringLiteral("/V/Timed.xpls")), missing, cut});
    // The list has rows 0 to 2, so row 3 lies just past its end. It yields no drag, but there is
    // also nothing to tell the operator.
    const struct
    {
        const char *name;
        int row;
        bool dragged;
        bool told;
    } cases[] = {
        {"a timed entry", 0, false, true},
        {"a missing playlist", 1, false, true},
        {"a playlist with a missing clip", 2, true, false},
        {"no row", 3, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The operator keeps collecting texts, so both lists are emptied to compare just this
        // round's.
        user.questions.clear();
        user.informativeTexts.clear();
        std::unique_ptr<QMimeData> data(editor.tableViewWriteRows({c.row}));
        EXPECT_EQ(data != nullptr, c.dragged);
        if (c.told) {
            EXPECT_EQ(user.questions, QStringList{QStringLiteral("Operation Not Allowed")});
            EXPECT_EQ(user.informativeTexts,
                      QStringList{QStringLiteral(" You can not move \"offline\" and \"timed\" playlists.")});
        } else {
            EXPECT_TRUE(user.questions.isEmpty());
        }
    }
    // A refused drag leaves the list as it was.
    EXPECT_EQ(entriesOf(editor).size(), 3);
}

TEST_F(ScheduleDragDropTest, ARowMovedBetweenRowsLandsThereUntimedAndItsDragCarriesTheThreeTypes)
{
    // Set before any local time is built, so that the start is written to the drag data and read
    // back in one zone.
    TimeZoneScope zone("Europe/Paris");
    const QString a = QStringLiteral("/V/A.xpls"), b = QStringLiteral("/V/B.xpls");
    const QString c = QStringLiteral("/V/C.xpls"), d = QStringLiteral("/V/D.xpls");
    // Start, duration and loop are all set, so that the checks below can tell which of them
    // survive the drag data and the move.
    auto moved = followingEntry(a, true);
    moved->setStartDateTime(local(9));
    moved->setDuration(1800);
    show({moved, followingEntry(b), followingEntry(c), followingEntry(d)});

    std::unique_ptr<QMimeData> data = drag(0);
    ASSERT_NE(data, nullptr);
    // The editor remembers which row is being dragged. A later move relies on it, and -1 means
    // that no move is under way.
    EXPECT_EQ(editor.moveRow(), 0);
    const auto rows = platform::PropertyList::fromData(data->data(ScheduleTableModel::kRowDragInfoType));
    ASSERT_TRUE(rows);
    // The row numbers travel as a property list of 64-bit integers, here the single row 0.
    EXPECT_EQ(rows->toList(), QVariantList{qint64(0)});
    const auto settings = platform::PropertyList::fromData(data->data(ScheduleTableModel::kPlaylistItemsDragInfoType));
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings->toList().size(), 1);
    // An entry is rebuilt from the settings map alone, which shows that the drag data holds the
    // values and not just a reference to the row.
    PlaylistInfo decoded(settings->toList().first().toMap());
    EXPECT_EQ(decoded.url().toLocalFile(), a);
    EXPECT_EQ(decoded.duration(), 1800);
    EXPECT_EQ(decoded.startDateTime(), local(9));
    EXPECT_TRUE(decoded.loop());
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(a)});

    // Its own row, a drop on a row and the drop before itself are refused.
    EXPECT_FALSE(table()->canDropMimeData(data.get(), Qt::MoveAction, 0, 0, {}));
    // Row and column -1 with a valid parent index is how Qt reports a drop on an item instead of
    // between two.
    EXPECT_FALSE(table()->canDropMimeData(data.get(), Qt::MoveAction, -1, -1, table()->index(2, 0)));
    // The same drag as a copy is allowed at that row and keeps its action.
    EXPECT_EQ(editor.validateDrop(data.get(), 3, true, Qt::CopyAction), Qt::CopyAction);

    // Between rows 2 and 3 of four: the moved entry comes third.
    ASSERT_TRUE(drop(*data, 3, Qt::MoveAction));
    // A drop before row 3 puts a in front of d. Once the old row 0 is gone the rows behind it move
    // up one, so a ends at index 2.
    EXPECT_EQ(pathsOf(editor), (QStringList{b, c, a, d}));
    EXPECT_EQ(editor.moveRow(), -1);
    {
        // The lock covers only these reads. It has to be released before pathsOf below, which
        // takes it again.
        std::lock_guard lock(editor.playlistInfoArrayLock());
        const auto &entry = editor.playlistInfoArray().at(2);
        // The list holds a different object after the move, so a pointer kept from before no
        // longer names the entry in the list. Loop and duration were carried over.
        EXPECT_NE(entry, moved) << "a new entry";
        EXPECT_FALSE(entry->timed());
        EXPECT_TRUE(entry->loop());
        EXPECT_EQ(entry->duration(), 1800);
    }
    // The same drag once more: the move is over, nothing happens.
    EXPECT_FALSE(drop(*data, 1, Qt::MoveAction));
    EXPECT_EQ(pathsOf(editor), (QStringList{b, c, a, d}));
}

TEST_F(ScheduleDragDropTest, CopiesGoToTheEndAndATimedEntryIsNeverDeposited)
{
    const QString a = QStringLiteral("/V/A.xpls"), b = QStringLiteral("/V/B.xpls");
    auto timed = timedEntry(local(10), QStringLiteral("/V/T.xpls"));
    show({followingEntry(a), followingEntry(b), timed});
    std::unique_ptr<QMimeData> data = drag(0);
    ASSERT_NE(data, nullptr);
    // Row 3 equals the row count, so this is a drop at the end. The original stays, and path a
    // appears twice.
    ASSERT_TRUE(drop(*data, 3, Qt::CopyAction));
    EXPECT_EQ(pathsOf(editor), (QStringList{a, b, QStringLiteral("/V/T.xpls"), a}));

    // The entry turned timed between the drag and the drop.
    show({followingEntry(a), followingEntry(b)});
    data = drag(0);
    ASSERT_NE(data, nullptr);
    {
        std::lock_guard lock(editor.playlistInfoArrayLock());
        // The drag was accepted while the entry was still untimed, so the drop itself has to check
        // again.
        editor.playlistInfoArray().first()->setTimed(true);
    }
    user.questions.clear();
    EXPECT_FALSE(drop(*data, 2, Qt::MoveAction));
    // Only the questions were cleared above, so the newest text is the one to look at.
    EXPECT_EQ(user.informativeTexts.last(), ScheduleWindowController::kTimedMoveText);
    EXPECT_EQ(pathsOf(editor), (QStringList{a, b}));
}

TEST_F(ScheduleDragDropTest, DroppedPlaylistFilesAreAddedInOrderAndOthersSkippedOrRefused)
{
    const QString a = QStringLiteral("/V/A.xpls"), b = QStringLiteral("/V/B.xpls");
    const QString x = QStringLiteral("/D/X.xpls"), y = QStringLiteral("/D/Y.xpls");
    const QString movie = QStringLiteral("/D/clip.mov");
    const QString tab = QStringLiteral("/D/Late\tNews.xpls"), separator = QStringLiteral("/D/Late\u2028News.vpls");
    // Dropping x, the movie and y before row 1 gives a, x, y, b. The movie is passed over without
    // a word, while paths with a tab or a line separator are reported.
    const struct
    {
        const char *name;
        QStringList dropped;
        int row;
        QStringList expected;
        QStringList refusedText;
    } cases[] = {
        {"two playlists and a movie", {x, movie, y}, 1, {a, x, y, b}, {}},
        {"at the end", {x}, 2, {a, b, x}, {}},
        {"with paths a schedule cannot hold", {tab, x, separator, y}, 1, {a, x, y, b},
         {QStringLiteral("A schedule file cannot hold a path with a tab or a line break: "
                         "\u201C/D/Late\\tNews.xpls\u201D, \u201C/D/Late\\u2028News.vpls\u201D.")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        show({followingEntry(a), followingEntry(b)});
        user.informativeTexts.clear();
        const std::unique_ptr<QMimeData> data = filesDrag(c.dropped);
        bool finished = false;
        // The slot refers to this round's flag, so the connection is cut before the round ends.
        const auto connection = QObject::connect(&editor, &ScheduleWindowController::inspectionDidFinish,
                                                 [&] { finished = true; });
        ASSERT_TRUE(drop(*data, c.row, Qt::CopyAction));
        // The drop returns while its worker is still busy: the progress panel is up, and the
        // entries are checked only after the signal.
        EXPECT_TRUE(editor.progressPasteBoardPanel()->isVisible());
        ASSERT_TRUE(spinUntil([&] { return finished; }));
        QObject::disconnect(connection);
        EXPECT_FALSE(editor.progressPasteBoardPanel()->isVisible());
        EXPECT_EQ(pathsOf(editor), c.expected);
        EXPECT_EQ(user.informativeTexts, c.refusedText);
    }

    // Files with no playlist among them, and rows of another editor, add nothing.
    show({followingEntry(a)});
    EXPECT_FALSE(drop(*filesDrag({movie}), 0, Qt::CopyAction));
    // A second editor supplies real row data that does not come from a drag in the first one.
    ScheduleWindowController other;
    setEntries(other, {followingEntry(x)});
    const std::unique_ptr<QMimeData> foreign(other.copyRows({0}));
    ASSERT_NE(foreign, nullptr);
    // A move asked for with another editor's rows is turned into a copy, since there is no row
    // here to move.
    EXPECT_EQ(editor.validateDrop(foreign.get(), 1, true, Qt::MoveAction), Qt::CopyAction);
    // Called on the model directly, without the question drop asks first, so the refusal is
    // dropMimeData's own.
    EXPECT_FALSE(table()->dropMimeData(foreign.get(), Qt::CopyAction, 1, 0, {}));
    EXPECT_EQ(pathsOf(editor), QStringList{a});
}

TEST_F(ScheduleDragDropTest, ACancelledDropWorkerHeldAtAFileAddsNothingMore)
{
    const QString a = QStringLiteral("/V/A.xpls");
    show({followingEntry(a)});
    Gate gate;
    // The hook holds the worker at index 1, which is y whichever end the count starts from, as
    // there are three files.
    editor.setInspectionStepHook([&](int index) {
        if (index == 1)
            gate.wait();
    });
    const QString x = QStringLiteral("/D/X.xpls"), y = QStringLiteral("/D/Y.xpls"), z = QStringLiteral("/D/Z.xpls");
    bool finished = false;
    QObject::connect(&editor, &ScheduleWindowController::inspectionDidFinish, [&] { finished = true; });
    ASSERT_TRUE(drop(*filesDrag({x, y, z}), 0, Qt::CopyAction));
    // Z went in first; the worker now holds Y.
    ASSERT_TRUE(spinUntil([&] { return gate.arrived(); }));
    // The checks that follow run while the worker is still held, so they show that cancelling does
    // not wait for it.
    editor.cancelPasteBoardThreadButtonPushed();
    EXPECT_FALSE(editor.isInspecting());
    EXPECT_FALSE(editor.progressPasteBoardPanel()->isVisible());
    // Without this the worker would wait at the gate for good.
    gate.open();
    // Nothing comes back from the cancelled worker.
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(finished);
    // z was in the list before the cancel and stays. y, held at that moment, and x never arrive.
    EXPECT_EQ(pathsOf(editor), (QStringList{z, a}));
    // The hook refers to the gate, a local that is destroyed before the editor, so it must be
    // taken out first.
    editor.setInspectionStepHook({});
}

} // namespace
