// The schedule editor's window: toolbar and its validation, the table's
// columns through the search filter, the cross-hair of its table, the
// start-time and increment sheets, the timed and loop switches, deletion,
// closing, the file panels, and the title's unsaved mark.

#include "ScheduleEditorTestSupport.h"

#include "appbase/CustomizableToolbar.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "tests/doubles/AnsweringOperator.h"
#include "tools/MyTableView.h"
#include "tools/ScheduleTableModel.h"
#include "tools/ScheduleWindowController.h"
#include "tools/ToolsDefaults.h"
#include "tools/ToolsRunState.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDockWidget>
#include <QFileDialog>
#include <QHelpEvent>
#include <QImage>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QToolBar>
#include <QToolTip>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace vantelo::test;
using tools::PlaylistInfo;
using tools::ScheduleTableModel;
using tools::ScheduleWindowController;

namespace {

// A day in June 2030 in the process's local zone. Tests that depend on the zone create their
// TimeZoneScope before calling this.
QDateTime local(int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2030, 6, day), QTime(hour, minute, second), Qt::LocalTime);
}

// Reads the whole list in its own order, so the search filter has no effect on the result.
QStringList pathsOf(ScheduleWindowController &editor)
{
    QStringList paths;
    for (const auto &entry : entriesOf(editor))
        paths.append(entry->url().toLocalFile());
    return paths;
}

// The saved-path default and the clock source belong to the process, not to the editor, so the
// fixture resets them around the tests. The operator is declared before the editor and therefore
// outlives it.
class ScheduleEditorWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Removed before the window is shown, so that a path left by another test cannot show up
        // in it.
        platform::Defaults::standard().removeObject(ScheduleWindowController::kScheduleFilePathKey);
        editor.showWindow();
    }
    void TearDown() override
    {
        ASSERT_TRUE(waitForWorkers());
        platform::Defaults::standard().removeObject(ScheduleWindowController::kScheduleFilePathKey);
        // Puts back an empty source, so that a clock set by one test does not reach the next.
        platform::Clock::setSource({});
    }
    // Either worker may still change entries, so both the refresh and the inspection of added
    // files have to be over.
    bool waitForWorkers()
    {
        return spinUntil([&] { return !editor.isRefreshing() && !editor.isInspecting(); }, std::chrono::seconds(20));
    }
    // Sets the list and shows it, with no refresh to change it.
    void show(const ScheduleWindowController::EntryList &entries)
    {
        // Waiting first keeps a running worker from working across the change of list.
        ASSERT_TRUE(waitForWorkers());
        setEntries(editor, entries);
        editor.reloadTable();
    }
    // Rows are those on screen after filtering. The old selection is cleared and each row is then
    // added to it, so an empty list leaves nothing selected.
    void selectRows(const QList<int> &rows)
    {
        editor.tableView()->clearSelection();
        for (const int row : rows)
            editor.tableView()->selectionModel()->select(editor.playlistArrayController()->index(row, 0),
                                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Finds the column by its identifier. An unknown one gives column -1, thus an invalid index
    // and an empty value, not a crash.
    QVariant cell(int row, const QString &identifier, int role) const
    {
        const int column = int(ScheduleTableModel::columnIdentifiers().indexOf(identifier));
        return editor.playlistArrayController()->index(row, column).data(role);
    }

    AnsweringOperator user{QStringLiteral("OK")};
    ScheduleWindowController editor;
};

TEST_F(ScheduleEditorWindowTest, TheToolbarHoldsItsItemsInOrderAndEnablesThemFromTheSelection)
{
    QStringList shown;
    for (QAction *item : editor.toolBar()->actions()) {
        // Actions without an object name are left out, so only the named items count in the order
        // checked below.
        if (!item->objectName().isEmpty())
            shown.append(item->objectName());
    }
    EXPECT_EQ(editor.toolBar()->objectName(), ScheduleWindowController::kToolbarIdentifier);
    // "Wrong Lines" and "missingClipDrawer" have no item: nothing shows their
    // bare names, neither the toolbar nor its menu.
    EXPECT_EQ(shown, (QStringList{"Refresh", "Add Playlist", "Delete Playlist", "In-Decrement Date", "Open", "Import",
                                  "Save", "Save As...", "Search"}));
    // The menu is made by the toolbar's own class, so the cast must succeed before it can be asked
    // for.
    auto *toolBar = qobject_cast<CustomizableToolbar *>(editor.toolBar());
    ASSERT_NE(toolBar, nullptr);
    // The menu is new on each call and belongs to the caller.
    std::unique_ptr<QMenu> menu(toolBar->createContextMenu());
    for (QAction *entry : menu->actions()) {
        EXPECT_NE(entry->text(), QStringLiteral("Wrong Lines"));
        EXPECT_NE(entry->text(), QStringLiteral("missingClipDrawer"));
    }
    // At the window's default width every item shows, Search included,
    // none behind the overflow.
    ASSERT_TRUE(spinUntil([&] { return editor.searchField()->isVisible(); }));
    // One string serves as object name, text, tool tip and palette label, so changing an item's
    // identifier also changes what the user reads.
    for (QAction *item : editor.toolbarItems()) {
        EXPECT_EQ(item->text(), item->objectName());
        EXPECT_EQ(item->toolTip(), item->objectName());
        EXPECT_EQ(item->property("paletteLabel").toString(), item->objectName());
    }

    show({timedEntry(local(12, 10), QStringLiteral("/V/A.xpls")), followingEntry(QStringLiteral("/V/B.xpls"))});
    // Row 0 is timed and row 1 is not. Deleting needs any selection at all, while shifting dates
    // needs at least one timed entry in it.
    const struct
    {
        const char *name;
        QList<int> rows;
        bool deleteEnabled;
        bool incrementEnabled;
    } cases[] = {
        {"nothing selected", {}, false, false},
        {"an untimed entry", {1}, true, false},
        {"a timed entry among others", {0, 1}, true, true},
    };
    const auto &items = editor.toolbarItems();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        selectRows(c.rows);
        EXPECT_EQ(items["Delete Playlist"]->isEnabled(), c.deleteEnabled);
        EXPECT_EQ(items["In-Decrement Date"]->isEnabled(), c.incrementEnabled);
        // Adding and saving do not depend on the selection, so they stay enabled in each case,
        // even with nothing selected.
        EXPECT_TRUE(items["Add Playlist"]->isEnabled());
        EXPECT_TRUE(items["Save"]->isEnabled());
    }

    // The drawer opens and closes from its button under the table, which
    // follows the drawer's own close button too.
    QPushButton *drawerButton = editor.missingClipDrawerButton();
    // The drawer has to start closed, or the first click would close it and turn the checks below
    // round.
    ASSERT_FALSE(editor.drawer()->isVisible());
    drawerButton->click();
    EXPECT_TRUE(editor.drawer()->isVisible());
    EXPECT_TRUE(drawerButton->isChecked());
    // The drawer's table has two rows, as many as the list has entries.
    EXPECT_EQ(editor.missingClipTableView()->model()->rowCount(), 2);
    drawerButton->click();
    EXPECT_FALSE(editor.drawer()->isVisible());
    EXPECT_FALSE(drawerButton->isChecked());
    drawerButton->click();
    // Closes the drawer without its button, which must still come up unchecked.
    editor.drawer()->close();
    EXPECT_FALSE(drawerButton->isChecked());
}

TEST_F(ScheduleEditorWindowTest, EachStatusIconSaysWhatItMeansInItsToolTip)
{
    // 7 stands for a status the table has no text for: it must show no tip instead of a wrong one.
    const struct
    {
        int32_t status;
        QString toolTip; // empty: none shows
    } cases[] = {
        {PlaylistInfo::StatusOK, QStringLiteral("The playlist is there and none of its clips is missing.")},
        {PlaylistInfo::StatusMissingPlaylist, QStringLiteral("The playlist file is missing.")},
        {PlaylistInfo::StatusMissingClip, QStringLiteral("At least one clip of the playlist is missing.")},
        {PlaylistInfo::StatusClipCut, QStringLiteral("A clip of the playlist is cut.")},
        {7, QString()},
    };
    // Entries are added in the order of the cases, so that a row number is also the index of its
    // case.
    ScheduleWindowController::EntryList entries;
    for (const auto &c : cases) {
        auto entry = followingEntry(QStringLiteral("/V/%1.xpls").arg(c.status));
        entry->setStatus(c.status);
        entries.append(entry);
    }
    show(entries);
    QTableView *table = editor.tableView();
    const int column = int(ScheduleTableModel::columnIdentifiers().indexOf(QStringLiteral("statusIcon")));
    for (int row = 0; row < int(std::size(cases)); ++row) {
        SCOPED_TRACE(cases[row].status);
        // The mouse resting on the icon, as the table gets it.
        const QPoint at = table->visualRect(table->model()->index(row, column)).center();
        // The event carries the point twice, in viewport coordinates to find the cell and in
        // screen coordinates to place the tip.
        QHelpEvent rest(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
        // Sent to the viewport, not the table, because an item view gets its mouse and tool tip
        // events there.
        QApplication::sendEvent(table->viewport(), &rest);
        // Visibility is asked first, so that "no tip" compares as an empty string with the last
        // case.
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), cases[row].toolTip);
        QToolTip::hideText();
        // A tip may take a moment to go after hideText. The wait keeps one row's tip from being
        // taken for the next row's.
        ASSERT_TRUE(spinUntil([] { return !QToolTip::isVisible(); }));
    }
}

// The title carries the desktop's unsaved mark while the list differs from
// what its file holds (an untitled list: from the empty list it began as).
TEST_F(ScheduleEditorWindowTest, TheTitleIsMarkedWhileTheListDiffersFromItsFile)
{
    const QString folder = makeTempFolder(QStringLiteral("title"));
    const QString path = folder + QStringLiteral("/Monday.txt");
    // Returns only after the save has reported, so the mark is checked against a file that has
    // been written.
    const auto saveAs = [&] {
        // Empty until the report comes, so a save that never reports can be told from one that
        // failed.
        std::optional<bool> saved;
        const auto connection = QObject::connect(&editor, &ScheduleWindowController::scheduleSaveDidFinish,
                                                 [&](const QString &, bool ok) { saved = ok; });
        editor.saveScheduleAsPath(path);
        EXPECT_TRUE(spinUntil([&] { return saved.has_value(); }));
        QObject::disconnect(connection);
        EXPECT_TRUE(saved.value_or(false));
    };
    // Goes through the filtered model with the check state role, the way a tick in the table does,
    // and not straight to the entry.
    const auto setLoop = [&](Qt::CheckState state) {
        const int column = int(ScheduleTableModel::columnIdentifiers().indexOf(QStringLiteral("loop")));
        editor.playlistArrayController()->setData(editor.playlistArrayController()->index(0, column), state,
                                                  Qt::CheckStateRole);
    };
    // The steps run in order, each on the state the one before left. The mark follows the content
    // and is no mere "touched" flag: loop on marks the title, and loop off clears it again without
    // a save.
    const struct
    {
        const char *step;
        std::function<void()> action;
        bool marked;
    } steps[] = {
        {"a new editor", [] {}, false},
        {"a playlist added", [&] { editor.addPlaylistPaths({folder + QStringLiteral("/A.xpls")}, -1); }, true},
        {"saved", saveAs, false},
        {"its loop switched on in the table", [&] { setLoop(Qt::Checked); }, true},
        {"switched off again: the list is its file's once more", [&] { setLoop(Qt::Unchecked); }, false},
        {"deleted",
         [&] {
             // deletePlaylistButtonPushed acts on the selection, so the only row has to be
             // selected first.
             selectRows({0});
             editor.deletePlaylistButtonPushed();
         },
         true},
        {"the file opened again", [&] { EXPECT_TRUE(editor.openScheduleAtPath(path)); }, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        step.action();
        // A change may start a refresh, so the title is read once the list has settled.
        ASSERT_TRUE(waitForWorkers());
        EXPECT_EQ(editor.window()->isWindowModified(), step.marked);
        // The title as the window system gets it.
        EXPECT_EQ(editor.window()->windowHandle()->title(),
                  step.marked ? QStringLiteral("Schedule Editor*") : QStringLiteral("Schedule Editor"));
    }
}

TEST_F(ScheduleEditorWindowTest, TheTableShowsEachEntrysValuesByKeyAndTheSearchFiltersByFileName)
{
    // Has to precede the local times below, which are read and shown in this zone.
    TimeZoneScope zone("Europe/Paris");
    auto morning = timedEntry(local(12, 10), QStringLiteral("/V/Morning News.xpls"));
    morning->setDuration(3600);
    auto filler = followingEntry(QStringLiteral("/V/Filler.apls"), true);
    filler->setStartDateTime(local(12, 11));
    filler->setDuration(1800);
    // Negative here means a gap: -600 seconds appears in the table as "+" and ten minutes.
    filler->setOffset(-600);
    filler->setStatus(PlaylistInfo::StatusMissingClip);
    show({morning, filler});

    EXPECT_EQ(editor.nbrOfPlaylist()->text(), QStringLiteral("2"));
    // 3600 and 1800 seconds add up to 5400, an hour and a half.
    EXPECT_EQ(editor.totalTimeField()->text(), QStringLiteral("01:30:00"));
    EXPECT_EQ(cell(0, "filename", Qt::DisplayRole).toString(), QStringLiteral("Morning News.xpls"));
    EXPECT_EQ(cell(0, "startDateTime", Qt::DisplayRole).toString(), QStringLiteral("2030-06-12 10:00:00"));
    EXPECT_EQ(cell(0, "durationString", Qt::DisplayRole).toString(), QStringLiteral("01:00:00"));
    EXPECT_EQ(cell(0, "timed", Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(cell(1, "loop", Qt::CheckStateRole).toInt(), Qt::Checked);
    // The icon column gives the bare status number under the user role, beside the icon itself.
    EXPECT_EQ(cell(1, "statusIcon", Qt::UserRole).toInt(), PlaylistInfo::StatusMissingClip);
    EXPECT_FALSE(cell(1, "statusIcon", Qt::DecorationRole).value<QIcon>().isNull());
    // A gap of ten minutes after a non-looping entry: red with a plus sign.
    EXPECT_EQ(cell(1, "offsetString", Qt::DisplayRole).toString(), QStringLiteral("+  00:10:00"));
    EXPECT_EQ(cell(1, "offsetString", Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));

    // Ticking "loop" in the table changes the entry and asks for a refresh.
    const QModelIndex loop = editor.playlistArrayController()->index(0, ScheduleTableModel::LoopColumn);
    ASSERT_TRUE(editor.playlistArrayController()->setData(loop, Qt::Checked, Qt::CheckStateRole));
    // The tick went through the filtered model and arrived in the shared entry, not just in the
    // view.
    EXPECT_TRUE(entriesOf(editor)[0]->loop());
    // Asked straight after setData, before anything here waits, so the refresh must have been
    // started by the tick itself.
    EXPECT_TRUE(editor.isRefreshing());
    ASSERT_TRUE(waitForWorkers());

    // The filter ignores case: "fill" finds "Filler.apls" and hides "Morning News.xpls".
    editor.searchField()->setText(QStringLiteral("fill"));
    // ASSERT, since the lines below count on exactly one row being on screen.
    ASSERT_EQ(editor.playlistArrayController()->rowCount(), 1);
    EXPECT_EQ(cell(0, "filename", Qt::DisplayRole).toString(), QStringLiteral("Filler.apls"));
    // The selection names the entry in the list, not the row on screen.
    selectRows({0});
    // Screen row 0 is entry 1 of the list while the filter hides entry 0. Commands that used the
    // screen row would change the wrong entry.
    EXPECT_EQ(editor.selectedRows(), QList<int>{1});
    editor.searchField()->clear();
    // Clearing the search brings the hidden row back: the filter only hides entries and does not
    // remove them.
    EXPECT_EQ(editor.playlistArrayController()->rowCount(), 2);
}

TEST_F(ScheduleEditorWindowTest, TheTableStrokesAGrayCrossHairThroughTheMouseUntilItLeaves)
{
    QStringList paths;
    for (int index = 0; index < 10; ++index)
        paths.append(QStringLiteral("/V/P%1.xpls").arg(index));
    ScheduleWindowController::EntryList entries;
    for (const QString &path : paths)
        entries.append(followingEntry(path));
    show(entries);
    tools::MyTableView *table = editor.tableView();
    // With the grid off, its lines cannot be taken for the cross-hair at the sampled points.
    table->setShowGrid(false);
    QWidget *viewport = table->viewport();
    // The sampled points lie up to 40 pixels left of the mouse, so the viewport must be wide
    // enough to hold them.
    ASSERT_GT(viewport->width(), 300);
    const QPoint mouse(viewport->width() / 2 + 3, viewport->height() / 2 + 3);
    const QColor gray(Qt::gray);

    EXPECT_TRUE(table->dontDraw()) << "no mouse seen yet";
    QMouseEvent move(QEvent::MouseMove, QPointF(mouse), viewport->mapToGlobal(QPointF(mouse)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // Sent without a pressed button: hovering alone has to bring up the lines.
    QApplication::sendEvent(viewport, &move);
    EXPECT_FALSE(table->dontDraw());
    QImage image = viewport->grab().toImage();
    // The grabbed image is in device pixels. At a ratio of 2, point 10 of the widget is pixel 20
    // of the image.
    const qreal ratio = image.devicePixelRatio();
    // Holds the image by reference, so after the second grab it reads the new picture.
    const auto pixel = [&](int x, int y) { return QColor(image.pixel(int(x * ratio), int(y * ratio))); };
    // Both lines run the whole way, one pixel wide, without antialiasing.
    for (const int x : {2, mouse.x() - 40, viewport->width() - 3})
        EXPECT_EQ(pixel(x, mouse.y()), gray) << "x " << x;
    for (const int y : {2, viewport->height() - 3})
        EXPECT_EQ(pixel(mouse.x(), y), gray) << "y " << y;
    // Two pixels above the line the colour is no longer gray, which shows how thin the line is.
    EXPECT_NE(pixel(mouse.x() - 40, mouse.y() - 2), gray);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    EXPECT_TRUE(table->dontDraw());
    image = viewport->grab().toImage();
    // The same spot on the horizontal line was gray before the mouse left.
    EXPECT_NE(pixel(mouse.x() - 40, mouse.y()), gray);
}

TEST_F(ScheduleEditorWindowTest, SettingAStartAsksWhenItCrossesTheTimedNeighboursAndCancelKeepsIt)
{
    TimeZoneScope zone("Europe/Paris");
    // The texts are compared word for word, so they must match the program's strings exactly,
    // spelling included.
    const QString before = QStringLiteral(
        "The Start Time you've just set is before the previous Timed playlist. This may cause erratical behavior");
    const QString after = QStringLiteral(
        "The Start Time you've just set is after the following Timed playlist. This may cause erratical behavior");
    // The timed neighbours start at 10:00 and 12:00, and the later one ends at 13:00. So 11:00
    // raises no question, 9:30 lies before the first and 14:00 lies past the end of the second.
    const struct
    {
        const char *name;
        QDateTime newStart;
        const char *answer;
        QStringList asked;
        bool changed;
    } cases[] = {
        {"between its neighbours", local(12, 11), "OK", {}, true},
        {"before the previous timed entry, OK", local(12, 9, 30), "OK", {before}, true},
        {"before the previous timed entry, Cancel", local(12, 9, 30), "Cancel", {before}, false},
        {"after the next timed entry ends, Cancel", local(12, 14), "Cancel", {after}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The entries are made anew for each case, because an accepted start changes the edited
        // one.
        auto previous = timedEntry(local(12, 10), QStringLiteral("/V/A.xpls"));
        auto edited = followingEntry(QStringLiteral("/V/B.xpls"));
        // Untimed, but with a start of its own, which the sheet has to show and Cancel has to
        // keep.
        edited->setStartDateTime(local(12, 10, 30));
        auto next = timedEntry(local(12, 12), QStringLiteral("/V/C.xpls"));
        next->setDuration(3600); // ends at 13:00
        show({previous, edited, next});
        selectRows({1});
        // The answer is set before the sheet is confirmed, as the question comes up within that
        // call.
        user.setAnswer(QLatin1String(c.answer));
        user.informativeTexts.clear();

        editor.doubleClick(1, QStringLiteral("startDateTime"));
        ASSERT_TRUE(editor.setItemStartTimePanel()->isVisible());
        EXPECT_EQ(editor.setItemStartTimePanel()->windowModality(), Qt::WindowModal);
        // The sheet opens on the entry's present start, not on the current time.
        EXPECT_EQ(editor.itemStartTimeDatePicker()->dateTime(), local(12, 10, 30));
        editor.itemStartTimeDatePicker()->setDateTime(c.newStart);
        editor.okSetItemStartTimeButtonPushed();
        EXPECT_FALSE(editor.setItemStartTimePanel()->isVisible());
        EXPECT_EQ(user.informativeTexts, c.asked);
        {
            // The entry is shared with the editor, and a refresh may be at work on it, so it is
            // read under the lock. The block ends before the wait, so the worker can get the lock
            // and finish.
            std::lock_guard lock(editor.playlistInfoArrayLock());
            // Accepting a start also makes the entry timed. After Cancel it is still untimed and
            // still starts at 10:30.
            EXPECT_EQ(edited->timed(), c.changed);
            EXPECT_EQ(edited->startDateTime(), c.changed ? c.newStart : local(12, 10, 30));
        }
        ASSERT_TRUE(waitForWorkers());
    }
}

TEST_F(ScheduleEditorWindowTest, ShiftingMovesOnlySelectedTimedStartsByCalendarDaysThenSeconds)
{
    // 29 March 2026 is 23 hours long in Paris: a day keeps the wall clock.
    TimeZoneScope zone("Europe/Paris");
    // 22:00 on the evening before the short day, so that adding a day crosses the change of
    // clocks.
    const QDateTime start(QDate(2026, 3, 28), QTime(22, 0), Qt::LocalTime);
    auto timed = timedEntry(start, QStringLiteral("/V/A.xpls"));
    auto following = followingEntry(QStringLiteral("/V/B.xpls"));
    auto unselected = timedEntry(start.addDays(3), QStringLiteral("/V/C.xpls"));
    show({timed, following, unselected});
    // One timed and one untimed entry are selected. The third is timed but not selected, so both
    // conditions are tried.
    selectRows({0, 1});

    editor.showIncrementTimeItem();
    ASSERT_TRUE(editor.setIncrementItem()->isVisible());
    // Every control at least at its own size, nothing squashed.
    for (int field = 0; field < 4; ++field) {
        for (QWidget *control : {static_cast<QWidget *>(editor.incrementStepper(field)),
                                 static_cast<QWidget *>(editor.incrementValue(field))}) {
            EXPECT_GE(control->width(), control->sizeHint().width()) << control->objectName().toStdString();
            EXPECT_GE(control->height(), control->sizeHint().height()) << control->objectName().toStdString();
        }
    }
    // The steppers of the first and the last field have limits of their own: 31 either way for
    // days and 60 for seconds.
    EXPECT_EQ(editor.incrementStepper(0)->minimum(), -31);
    EXPECT_EQ(editor.incrementStepper(0)->maximum(), 31);
    EXPECT_EQ(editor.incrementStepper(3)->minimum(), -60);
    EXPECT_EQ(editor.incrementStepper(3)->maximum(), 60);
    editor.incrementStepper(0)->setValue(1);
    // Moving a stepper writes its value into the text field beside it.
    EXPECT_EQ(editor.incrementValue(0)->text(), QStringLiteral("1"));
    editor.incrementValue(1)->setText(QStringLiteral("2"));
    editor.incrementValue(2)->setText(QStringLiteral("-30"));
    // Text that is not a number counts as 0 and does not stop the other fields from being applied.
    editor.incrementValue(3)->setText(QStringLiteral("x"));
    editor.okIncrementDayItem();
    EXPECT_FALSE(editor.setIncrementItem()->isVisible());
    {
        std::lock_guard lock(editor.playlistInfoArrayLock());
        // One day after 28 March 22:00 is 29 March 22:00, and 2 hours less 30 minutes adds 5400
        // seconds, which gives 23:30. Counting the day as 24 hours would land at 00:30 on 30
        // March.
        EXPECT_EQ(timed->startDateTime(), QDateTime(QDate(2026, 3, 29), QTime(23, 30), Qt::LocalTime));
        // Selected but untimed: it had no start, and the shift must not give it one.
        EXPECT_FALSE(following->startDateTime().isValid());
        EXPECT_EQ(unselected->startDateTime(), start.addDays(3));
    }

    // Cancel changes nothing, and the sheet opens at 0 again.
    editor.showIncrementTimeItem();
    // What was typed the last time is gone; otherwise a second OK could repeat the old shift
    // unnoticed.
    EXPECT_EQ(editor.incrementValue(1)->text(), QStringLiteral("0"));
    EXPECT_EQ(editor.incrementStepper(0)->value(), 0);
    editor.incrementValue(0)->setText(QStringLiteral("5"));
    editor.cancelIncrementDayItem();
    // Held to the end of the test body and released before TearDown waits for the workers.
    std::lock_guard lock(editor.playlistInfoArrayLock());
    EXPECT_EQ(timed->startDateTime(), QDateTime(QDate(2026, 3, 29), QTime(23, 30), Qt::LocalTime));
}

TEST_F(ScheduleEditorWindowTest, SwitchesDeletionTheDatePickerAndClosingActOnTheSelection)
{
    auto a = timedEntry(local(12, 10), QStringLiteral("/V/A.xpls"));
    auto b = followingEntry(QStringLiteral("/V/B.xpls"));
    auto c = timedEntry(local(12, 12), QStringLiteral("/V/C.xpls"));
    auto d = followingEntry(QStringLiteral("/V/D.xpls"));
    show({a, b, c, d});

    // The start picker may not pass the first timed entry after the first.
    editor.datePickerAction();
    // The first entry is itself timed at 10:00 but sets no limit on its own start. The next timed
    // one, at 12:00, does.
    EXPECT_EQ(editor.scheduleStartTimeDatePicker()->maximumDateTime(), local(12, 12));

    selectRows({1, 3});
    // setChecked does not count as a click, so the action is called by hand after the switch has
    // its new state.
    editor.timedSwitch()->setChecked(true);
    editor.changeTimedStatusOfSelectedItem();
    editor.loopSwitch()->setChecked(true);
    editor.changeLoopOfSelectedItem();
    {
        // All four entries are read under one lock, so a refresh started by the switches cannot
        // change them between two checks.
        std::lock_guard lock(editor.playlistInfoArrayLock());
        EXPECT_TRUE(b->timed() && d->timed() && b->loop() && d->loop());
        // The unselected entries keep what they had: still timed, and still not looping.
        EXPECT_TRUE(a->timed() && c->timed());
        EXPECT_FALSE(a->loop() || c->loop());
    }

    // The Delete key removes the selected entries, then the list refreshes.
    selectRows({1, 3});
    QKeyEvent deleteKey(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // Key events go to the table itself, unlike mouse events. sendEvent returns after the key has
    // been handled, so the list can be checked at once.
    QApplication::sendEvent(editor.tableView(), &deleteKey);
    EXPECT_EQ(pathsOf(editor), (QStringList{"/V/A.xpls", "/V/C.xpls"}));
    // The model must lose its rows together with the list, without a call to reloadTable.
    EXPECT_EQ(editor.tableModel()->rowCount(), 2);
    EXPECT_TRUE(editor.isRefreshing());
    ASSERT_TRUE(waitForWorkers());
    // Removing the last entries asks for no refresh.
    selectRows({0, 1});
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(editor.tableView(), &backspace);
    EXPECT_TRUE(entriesOf(editor).isEmpty());
    // With the list empty there is nothing left to refresh, so no worker may have started.
    EXPECT_FALSE(editor.isRefreshing());

    // Set to true first, so that the false read below can only come from closing the window.
    tools::ToolsRunState::setFirstLunch(true);
    editor.window()->close();
    EXPECT_FALSE(tools::ToolsRunState::firstLunch());
}

TEST_F(ScheduleEditorWindowTest, ThePanelsStartInThePanelFolderAndTheirChoiceGoesToTheCommands)
{
    platform::Defaults &defaults = platform::Defaults::standard();
    const QString start = makeTempFolder(QStringLiteral("panels"));
    // This default is shared by the process, so its value is kept here and put back at the end.
    const QVariant oldPrefix = defaults.value(tools::ToolsDefaults::kPathPrefixKey);
    defaults.setValue(tools::ToolsDefaults::kPathPrefixKey, start);
    // Looks up a file dialog among the window's children. Each panel has to be deleted before the
    // next command, or this could find the old one.
    const auto panel = [&]() -> QFileDialog * {
        auto *found = editor.window()->findChild<QFileDialog *>();
        EXPECT_NE(found, nullptr);
        if (found) {
            EXPECT_EQ(found->directory().absolutePath(), start);
            EXPECT_EQ(found->windowModality(), Qt::WindowModal);
        }
        return found;
    };

    // Add: several playlists, after the selected row.
    show({followingEntry(QStringLiteral("/V/A.xpls")), followingEntry(QStringLiteral("/V/B.xpls"))});
    selectRows({0});
    editor.addPlaylistButtonPushed();
    QFileDialog *add = panel();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(add->nameFilters(), QStringList{QStringLiteral("Playlists (*.vpls *.apls *.xpls)")});
    // The signal is emitted by hand in place of a user's choice. The two playlists need not exist
    // for it.
    emit add->filesSelected({QStringLiteral("/V/X.vpls"), QStringLiteral("/V/Y.apls")});
    delete add;
    // Both files go in behind the selected row 0 in the order chosen, and B moves to the end.
    EXPECT_EQ(pathsOf(editor), (QStringList{"/V/A.xpls", "/V/X.vpls", "/V/Y.apls", "/V/B.xpls"}));
    ASSERT_TRUE(waitForWorkers());

    // Save without a file asks for one; the chosen name gets its "txt".
    editor.saveScheduleButtonPushed();
    QFileDialog *save = panel();
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    bool saved = false;
    QObject::connect(&editor, &ScheduleWindowController::scheduleSaveDidFinish,
                     [&](const QString &, bool ok) { saved = ok; });
    // The name is given without a suffix, so the ".txt" in the checks below was added by the
    // editor.
    emit save->fileSelected(start + QStringLiteral("/monday"));
    delete save;
    ASSERT_TRUE(spinUntil([&] { return saved; }));
    EXPECT_EQ(editor.savedFilePath(), start + QStringLiteral("/monday.txt"));
    // The path shown in the window follows the file that was saved, suffix included.
    EXPECT_EQ(editor.pathField()->text(), start + QStringLiteral("/monday.txt"));
    EXPECT_TRUE(QFileInfo::exists(start + QStringLiteral("/monday.txt")));

    // Import warns first, then asks for the file.
    editor.importScheduleButtonPushed();
    // The list was never cleared in this test, so a single entry also shows that neither adding
    // nor saving asked anything.
    EXPECT_EQ(user.questions, QStringList{QStringLiteral("Warning")});
    EXPECT_EQ(user.informativeTexts, QStringList{ScheduleWindowController::kImportWarningText});
    QFileDialog *import = panel();
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->fileMode(), QFileDialog::ExistingFile);
    // Deleted without a choice, so nothing is imported and the list stays as it was.
    delete import;

    // Open reads the chosen file in place of the list.
    editor.openScheduleButtonPushed();
    QFileDialog *open = panel();
    ASSERT_NE(open, nullptr);
    // The file is written after the panel has opened but before the choice, which is when the
    // editor reads it.
    printfFile(start + QStringLiteral("/other.txt"), QStringLiteral("\\t\\t/V/Z.xpls\\t0\\n"));
    emit open->fileSelected(start + QStringLiteral("/other.txt"));
    delete open;
    // Only Z is left, so Open put the file's entries in place of the four already there.
    EXPECT_EQ(pathsOf(editor), QStringList{QStringLiteral("/V/Z.xpls")});
    EXPECT_EQ(editor.pathField()->text(), start + QStringLiteral("/other.txt"));
    ASSERT_TRUE(waitForWorkers());
    // Restores the folder saved at the start, so that later tests do not begin in this one's
    // temporary folder.
    defaults.setValue(tools::ToolsDefaults::kPathPrefixKey, oldPrefix);
}

} // namespace
