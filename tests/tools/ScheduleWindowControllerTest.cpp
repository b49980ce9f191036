// The schedule editor's file work and check: saves refused or failing
// without harm to the old file, unreadable files, the report panel, the
// editor's own check, and a save running while the list is edited.

#include "ScheduleEditorTestSupport.h"

#include "playlist/ScheduleFileFormat.h"
#include "platform/Clock.h"
#include "tests/doubles/AnsweringOperator.h"
#include "tools/ScheduleWindowController.h"

#include <QDialog>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSet>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantelo::test;
using tools::PlaylistInfo;
using tools::ScheduleWindowController;

namespace {

QDateTime local(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2030, 6, 12), QTime(hour, minute, second), Qt::LocalTime);
}

class ScheduleWindowControllerTest : public ::testing::Test
{
protected:
    void TearDown() override { platform::Clock::setSource({}); }

    // Answers questions with OK and records their texts and buttons. As a fixture member it
    // outlives the editors, which are locals of the test bodies.
    AnsweringOperator user{QStringLiteral("OK")};
};

TEST_F(ScheduleWindowControllerTest, APathTheFileCannotHoldRefusesTheWholeSaveAndKeepsTheOldFile)
{
    const struct
    {
        const char *name;
        QString path;
        QString shown;
    } cases[] = {
        {"a TAB", QStringLiteral("/V/News\tLate.xpls"), QStringLiteral("/V/News\\tLate.xpls")},
        {"a line separator", QStringLiteral("/V/News\u2028Late.xpls"), QStringLiteral("/V/News\\u2028Late.xpls")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = makeTempFolder(QStringLiteral("refused"));
        const QString path = folder + QStringLiteral("/schedule.txt");
        // The doubled backslashes pass the escapes on as text; the helper turns them into real
        // tabs and line ends.
        printfFile(path, QStringLiteral("\\t\\t/V/Old.xpls\\t0\\n"));
        const QByteArray old = fileBytes(path);

        ScheduleWindowController editor;
        // The bad path sits between two good ones, so a save that wrote entries until it met the
        // bad one would leave a changed or partial file.
        setEntries(editor, {timedEntry(local(10, 0), QStringLiteral("/V/Morning.xpls")), followingEntry(c.path),
                            followingEntry(QStringLiteral("/V/Filler.xpls"))});
        user.questions.clear();
        user.informativeTexts.clear();
        EXPECT_FALSE(saveAndWait(editor, path));

        EXPECT_EQ(fileBytes(path), old);
        // A temporary file left behind by the refused save would appear here as a second name.
        EXPECT_EQ(folderEntries(folder), QStringList{QStringLiteral("schedule.txt")});
        // ASSERT rather than EXPECT, because the next check reads element 0 of the recorded texts.
        // The message counts entries from 1, so list index 1 is Entry 2.
        ASSERT_EQ(user.questions, QStringList{QStringLiteral("The schedule could not be saved.")});
        EXPECT_EQ(user.informativeTexts[0],
                  QStringLiteral("Entry 2 (\u201C%1\u201D) names a path with a tab or a line break, which a schedule "
                                 "file cannot hold. Nothing was written: \u201C%2\u201D is unchanged.")
                      .arg(c.shown, path));
    }
}

TEST_F(ScheduleWindowControllerTest, ASaveIntoAFolderWithoutWriteRightsIsReportedAndLeavesNoTemporaryFile)
{
    // The folder is made where another user can reach it: as root, the save
    // runs with that user's rights, since root may write anywhere.
    QByteArray base = QDir::tempPath().toLocal8Bit() + "/vantelo-readonly-XXXXXX";
    // mkdtemp replaces the X characters in place, so the folder's path can be built only after
    // this call.
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const QString folder = QString::fromLocal8Bit(base) + QStringLiteral("/Schedules");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/schedule.txt");
    printfFile(path, QStringLiteral("\\t\\t/V/Old.xpls\\t0\\n"));
    const QByteArray old = fileBytes(path);
    // mkdtemp creates the folder with mode 0700. Other users need the execute right on it to reach
    // the Schedules folder inside.
    ASSERT_EQ(::chmod(base.constData(), 0755), 0);
    // Without the write right no file can be created, renamed or removed in the folder, although
    // the old file can still be read.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);

    ScheduleWindowController editor;
    setEntries(editor, {followingEntry(QStringLiteral("/V/New.xpls"))});
    bool saved = true;
    if (::geteuid() == 0) {
        // Only the effective user changes; the real and saved ids stay root, which is what allows
        // the return to 0 below.
        ASSERT_EQ(::seteuid(65534), 0);
        saved = saveAndWait(editor, path);
        // Root is restored before the results are checked, so that the checks and the cleanup run
        // with full rights again.
        ASSERT_EQ(::seteuid(0), 0);
    } else {
        saved = saveAndWait(editor, path);
    }

    EXPECT_FALSE(saved);
    EXPECT_EQ(fileBytes(path), old);
    EXPECT_EQ(folderEntries(folder), QStringList{QStringLiteral("schedule.txt")});
    ASSERT_EQ(user.questions, QStringList{QStringLiteral("The schedule could not be saved.")});
    EXPECT_TRUE(user.informativeTexts[0].contains(path)) << user.informativeTexts[0].toStdString();
    // This is the system's text for EACCES, so the user is told the actual cause and not just that
    // the save failed.
    EXPECT_TRUE(user.informativeTexts[0].contains(QStringLiteral("Permission denied")))
        << user.informativeTexts[0].toStdString();
    EXPECT_TRUE(user.informativeTexts[0].endsWith(QStringLiteral("The file already there is unchanged.")));

    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // Runs after the folder has its write right back, since an ordinary user could not delete the
    // file inside it otherwise.
    QDir(QString::fromLocal8Bit(base)).removeRecursively();
}

TEST_F(ScheduleWindowControllerTest, AFileThatCannotBeReadAsUTF8TextIsReportedAndAddsNothing)
{
    const QString folder = makeTempFolder(QStringLiteral("unreadable"));
    const QString invalid = folder + QStringLiteral("/invalid.txt");
    // The octal escapes 377 and 376 are bytes that never occur in UTF-8. The line before them is
    // well formed, so the test also shows that a file is not read up to its first bad byte.
    printfFile(invalid, QStringLiteral("\\t\\t/V/News.xpls\\t0\\n\\377\\376\\t\\t/V/Late.xpls\\t0\\n"));
    const QString pipe = folder + QStringLiteral("/pipe.txt");
    // Opening a pipe for reading normally blocks until a writer appears. The editor must turn it
    // down as not regular instead of hanging.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const struct
    {
        QString path;
        QString reason;
    } cases[] = {
        {invalid, QStringLiteral("It is not UTF-8 text.")},
        {folder + QStringLiteral("/missing.txt"), QStringLiteral("It cannot be opened (No such file or directory).")},
        {folder, QStringLiteral("It is not a regular file.")},
        {pipe, QStringLiteral("It is not a regular file.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ScheduleWindowController editor;
        const auto kept = followingEntry(QStringLiteral("/V/Kept.xpls"));
        setEntries(editor, {kept});
        user.questions.clear();
        user.informativeTexts.clear();

        EXPECT_FALSE(editor.readScheduleFile(QUrl::fromLocalFile(c.path)));
        // The entry that was there before must remain, alone, after each failed read.
        EXPECT_EQ(entriesOf(editor), ScheduleWindowController::EntryList{kept});
        // A file that cannot be read is reported by a question at once; the list of wrong lines is
        // for files that were read but contain lines not understood.
        EXPECT_TRUE(editor.wrongScheduleLines().isEmpty());
        ASSERT_EQ(user.questions, QStringList{QStringLiteral("The schedule file could not be read.")});
        EXPECT_EQ(user.informativeTexts[0],
                  QStringLiteral("\u201C%1\u201D: %2 Nothing was added to the schedule.").arg(c.path, c.reason));
    }
}

TEST_F(ScheduleWindowControllerTest, TheReportPanelIsWindowModalOnTheEditorAndStartsEmptyEachTime)
{
    const QString folder = makeTempFolder(QStringLiteral("report"));
    const QString path = folder + QStringLiteral("/schedule.txt");
    // One valid line and one that is no schedule line, so a single read both adds an entry and
    // records an error.
    printfFile(path, QStringLiteral("\\t\\t/V/News.xpls\\t0\\nabc\\n"));

    ScheduleWindowController editor;
    // The window does not exist until showWindow, and the report panel needs it as its parent.
    EXPECT_EQ(editor.window(), nullptr);
    editor.showWindow();
    ASSERT_NE(editor.window(), nullptr);
    ASSERT_TRUE(editor.readScheduleFile(QUrl::fromLocalFile(path)));
    // A second read appends to both the entries and the wrong lines, giving two of each, and
    // returns true in spite of the wrong line.
    ASSERT_TRUE(editor.readScheduleFile(QUrl::fromLocalFile(path)));
    EXPECT_EQ(entriesOf(editor).size(), 2);
    EXPECT_EQ(editor.wrongScheduleLines(), (QStringList{"abc", "abc"}));

    editor.showImportReport();
    QDialog *panel = editor.wrongScheduleLinesPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->parentWidget(), editor.window());
    EXPECT_EQ(editor.importReportTextField()->toPlainText(), QStringLiteral("error 1: abc\nerror 2: abc\n"));
    // Showing the report takes the lines out of the list after numbering them from 1, so the next
    // report starts afresh.
    EXPECT_TRUE(editor.wrongScheduleLines().isEmpty());
    editor.closeImportReport();
    EXPECT_FALSE(panel->isVisible());

    // Nothing new to report: the panel shows an empty text, not the last one.
    editor.showImportReport();
    // The panel is created once and reused, which is why its text has to be replaced at each
    // showing.
    EXPECT_EQ(editor.wrongScheduleLinesPanel(), panel);
    EXPECT_EQ(editor.importReportTextField()->toPlainText(), QString());
    editor.closeImportReport();
}

TEST_F(ScheduleWindowControllerTest, TheCheckWantsATimedEntryAndAFirstStartAfterNow)
{
    // Fixes now at 9:00:00 so the limit can be tested to the second: a first start at 8:59:59 or
    // 9:00:00 fails and one at 9:00:01 passes.
    platform::Clock::setFixed(local(9, 0));
    const struct
    {
        const char *name;
        ScheduleWindowController::EntryList entries;
        bool passes;
    } cases[] = {
        {"an empty list", {}, false},
        {"no timed entry", {followingEntry("/V/A.xpls"), followingEntry("/V/B.xpls")}, false},
        {"a first start in the past", {timedEntry(local(8, 59, 59), "/V/A.xpls"), timedEntry(local(10, 0), "/V/B.xpls")},
         false},
        {"a first start now", {timedEntry(local(9, 0), "/V/A.xpls")}, false},
        {"a first start after now", {timedEntry(local(9, 0, 1), "/V/A.xpls"), followingEntry("/V/B.xpls")}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleWindowController editor;
        int beeps = 0;
        // Replaces the audible beep with a counter; a failed check must beep exactly once and a
        // passed one not at all.
        editor.setBeepFunction([&] { ++beeps; });
        setEntries(editor, c.entries);
        user.questions.clear();
        user.informativeTexts.clear();
        user.buttons.clear();

        EXPECT_EQ(editor.validateSchedule(), c.passes);
        if (c.passes) {
            EXPECT_EQ(beeps, 0);
            EXPECT_TRUE(user.questions.isEmpty());
            continue;
        }
        EXPECT_EQ(beeps, 1);
        ASSERT_EQ(user.questions, QStringList{QStringLiteral("Invalide schedule")});
        // The same text names both conditions whichever of them failed, so one expectation serves
        // all the failing cases.
        EXPECT_EQ(user.informativeTexts[0], QStringLiteral("To check:\n\n-The Schedule must have at least one timed "
                                                           "item\n-The List must start after the current time"));
        EXPECT_EQ(user.buttons[0], QStringList{QStringLiteral("OK")});
    }
}

TEST_F(ScheduleWindowControllerTest, ASaveWhileTheListIsEditedWritesOneStateOfTheList)
{
    const QString folder = makeTempFolder(QStringLiteral("concurrent"));
    ScheduleWindowController editor;
    ScheduleWindowController::EntryList entries;
    // Every tenth entry is timed, so i = 0, 10, ... 190 gives the hours 0 to 19, all valid for
    // QTime.
    for (int i = 0; i < 200; ++i)
        entries.append(i % 10 == 0 ? timedEntry(local(i / 10, 0), QStringLiteral("/V/%1.xpls").arg(i))
                                   : followingEntry(QStringLiteral("/V/%1.xpls").arg(i)));
    setEntries(editor, entries);

    // The text of the list as it stands, made on this thread.
    const auto textOfList = [&] {
        std::lock_guard lock(editor.playlistInfoArrayLock());
        QString text;
        for (const auto &entry : editor.playlistInfoArray())
            text += entry->timed() ? ScheduleFileFormat::timedLine(entry->startDateTime(), entry->url().toLocalFile(),
                                                                   entry->loop())
                                   : ScheduleFileFormat::followingLine(entry->url().toLocalFile(), entry->loop());
        return text.toUtf8();
    };
    // Starts with the unedited list, because the first save is requested before the first edit.
    QSet<QByteArray> states{textOfList()};

    int finished = 0;
    QObject::connect(&editor, &ScheduleWindowController::scheduleSaveDidFinish, [&](const QString &, bool saved) {
        EXPECT_TRUE(saved);
        ++finished;
    });
    constexpr int kEdits = 1000;
    constexpr int kSaves = 10;
    for (int edit = 0; edit < kEdits; ++edit) {
        // Starts a save at edits 0, 100, ... 900 without waiting for it, so it can overlap the
        // edits that follow. Each has its own file, numbered 0 to 9, and none overwrites another.
        if (edit % (kEdits / kSaves) == 0)
            editor.saveScheduleToFile(folder + QStringLiteral("/schedule-%1.txt").arg(edit / (kEdits / kSaves)));
        {
            std::lock_guard lock(editor.playlistInfoArrayLock());
            auto &list = editor.playlistInfoArray();
            // Each group of four edits adds one entry and removes one, so the size moves between
            // 200 and 201 and the remainders never divide by zero. The loop and URL edits change
            // entries in place, so a save that held only references to the entries after releasing
            // the lock could mix two states.
            switch (edit % 4) {
            case 0: list.append(followingEntry(QStringLiteral("/V/added %1.xpls").arg(edit))); break;
            case 1: list[edit % list.size()]->setLoop(!list[edit % list.size()]->loop()); break;
            case 2: list[edit % list.size()]->setURL(QUrl::fromLocalFile(QStringLiteral("/V/renamed %1.xpls").arg(edit))); break;
            case 3: list.removeAt((edit * 7) % list.size()); break;
            }
        }
        // Recorded after each edit, once its lock is released. A save may read a state before it
        // is recorded here, which does no harm since the files are compared only at the end.
        states.insert(textOfList());
    }
    // Processes events until the ten finish signals have arrived; reading a file earlier could
    // find it not yet written.
    ASSERT_TRUE(spinUntil([&] { return finished == kSaves; }, std::chrono::seconds(30)));

    for (int save = 0; save < kSaves; ++save) {
        SCOPED_TRACE(save);
        // Whole contents are compared, so a file mixing entries from before and after an edit
        // matches no recorded state.
        EXPECT_TRUE(states.contains(fileBytes(folder + QStringLiteral("/schedule-%1.txt").arg(save))));
    }
}

} // namespace
