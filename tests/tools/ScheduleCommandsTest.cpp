// The schedule editor's commands without their panels: adding playlists
// (paths a schedule file cannot hold refused), Open, Import, Save and Save As
// with the saved path and "scheduleFilePath", and the wrong-lines report
// after the refresh that follows a read.

#include "ScheduleEditorTestSupport.h"

#include "platform/Defaults.h"
#include "tests/doubles/AnsweringOperator.h"
#include "tools/ScheduleWindowController.h"

#include <QDialog>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace vantelo::test;
using tools::ScheduleWindowController;

namespace {

// The list is copied under its lock by entriesOf, so this loop runs without the lock. The entries
// themselves are still shared with the editor.
QStringList pathsOf(ScheduleWindowController &editor)
{
    QStringList paths;
    for (const auto &entry : entriesOf(editor))
        paths.append(entry->url().toLocalFile());
    return paths;
}

// Callers wrap this in ASSERT_TRUE, so a refresh still running after 20 seconds ends the test
// there instead of overlapping the next step.
bool waitForRefresh(ScheduleWindowController &editor)
{
    return spinUntil([&] { return !editor.isRefreshing(); }, std::chrono::seconds(20));
}

// The saved-path default is shared by the whole process, so it is removed before and after each
// test. The editor member is already constructed when SetUp runs, so the removal comes after its
// constructor.
class ScheduleCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder(QStringLiteral("commands"));
        platform::Defaults::standard().removeObject(ScheduleWindowController::kScheduleFilePathKey);
    }
    void TearDown() override
    {
        // If the wait fails, the ASSERT returns from TearDown and the key stays set; the next
        // SetUp then removes it.
        ASSERT_TRUE(waitForRefresh(editor));
        platform::Defaults::standard().removeObject(ScheduleWindowController::kScheduleFilePathKey);
    }
    // An absent key reads as an empty string, which is how the tests tell that no path was stored.
    QString storedScheduleFilePath() const
    {
        return platform::Defaults::standard().value(ScheduleWindowController::kScheduleFilePathKey).toString();
    }

    QString folder;
    // Declared before the editor, so it is constructed first and destroyed last and can answer for
    // the editor's whole life.
    AnsweringOperator user{QStringLiteral("OK")};
    ScheduleWindowController editor;
};

TEST_F(ScheduleCommandsTest, AddedPlaylistsGoAfterTheSelectedRowOrAtTheEndAndUnsavablePathsAreRefused)
{
    const QString a = QStringLiteral("/V/A.xpls"), b = QStringLiteral("/V/B.xpls");
    const QString x = QStringLiteral("/V/X.xpls"), y = QStringLiteral("/V/Y.apls");
    const QString tab = QStringLiteral("/V/Late\tNews.xpls"), separator = QStringLiteral("/V/Late\u2028News.vpls");
    // A selected row of -1 means no selection. In the third case only x and y are left of the four
    // paths, and after row 0 they give a, x, y, b.
    const struct
    {
        const char *name;
        int selectedRow;
        QStringList adding;
        QStringList expected;
        bool told;
    } cases[] = {
        {"at the end", -1, {x, y}, {a, b, x, y}, false},
        {"after row 0", 0, {x, y}, {a, x, y, b}, false},
        {"refused among others", 0, {tab, x, separator, y}, {a, x, y, b}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Adding playlists may leave a refresh running from the round before; it must end before
        // the list is replaced.
        ASSERT_TRUE(waitForRefresh(editor));
        setEntries(editor, {followingEntry(a), followingEntry(b)});
        user.questions.clear();
        user.informativeTexts.clear();
        editor.addPlaylistPaths(c.adding, c.selectedRow);
        EXPECT_EQ(pathsOf(editor), c.expected);
        if (c.told) {
            // ASSERT rather than EXPECT, because the next check indexes the first text.
            ASSERT_EQ(user.questions, QStringList{ScheduleWindowController::kUnsavablePathsMessage});
            // The refused paths are listed in the order they were given, with the tab and the line
            // separator spelled out as visible escapes.
            EXPECT_EQ(user.informativeTexts[0],
                      QStringLiteral("A schedule file cannot hold a path with a tab or a line break: "
                                     "\u201C/V/Late\\tNews.xpls\u201D, \u201C/V/Late\\u2028News.vpls\u201D."));
        } else {
            EXPECT_TRUE(user.questions.isEmpty());
        }
    }
}

TEST_F(ScheduleCommandsTest, OpenReplacesTheListRemembersTheFileAndReportsWrongLinesAfterItsRefresh)
{
    const QString schedule = folder + QStringLiteral("/schedule.txt");
    // The doubled backslashes leave the escapes to printf. The file gets two good lines around
    // "abc"; in a good line the first two fields are empty for an untimed entry, then come the
    // path and the loop flag.
    printfFile(schedule, QStringLiteral("\\t\\t/V/One.xpls\\t0\\nabc\\n\\t\\t/V/Two.xpls\\t1\\n"));
    editor.showWindow();
    setEntries(editor, {followingEntry(QStringLiteral("/V/Old.xpls"))});

    ASSERT_TRUE(editor.openScheduleAtPath(schedule));
    // The wrong line between them does not stop the read: the playlists before and after it both
    // arrive.
    EXPECT_EQ(pathsOf(editor), (QStringList{QStringLiteral("/V/One.xpls"), QStringLiteral("/V/Two.xpls")}));
    EXPECT_EQ(editor.savedFilePath(), schedule);
    EXPECT_EQ(storedScheduleFilePath(), schedule);
    // The panel pointer is tested first, so the condition can be polled while there is no panel
    // yet.
    ASSERT_TRUE(spinUntil([&] { return editor.wrongScheduleLinesPanel() && editor.wrongScheduleLinesPanel()->isVisible(); }));
    // "abc" is the second line of the file, yet the report numbers it 1.
    EXPECT_EQ(editor.importReportTextField()->toPlainText(), QStringLiteral("error 1: abc\n"));
    editor.closeImportReport();

    // Save after Open writes to that file without asking.
    setEntries(editor, {followingEntry(QStringLiteral("/V/Three.xpls"), true)});
    bool saved = false;
    // Connected before the save starts so that its report cannot be missed. A failed save or
    // another path leaves the flag false, and the wait below then fails.
    QObject::connect(&editor, &ScheduleWindowController::scheduleSaveDidFinish,
                     [&](const QString &path, bool ok) { saved = ok && path == schedule; });
    ASSERT_TRUE(editor.saveSchedule());
    ASSERT_TRUE(spinUntil([&] { return saved; }));
    EXPECT_EQ(fileBytes(schedule), QByteArray("\t\t/V/Three.xpls\t1\n"));
}

TEST_F(ScheduleCommandsTest, OpenOfAnUnreadableFileKeepsTheListTheSavedPathAndTheDefault)
{
    const QString schedule = folder + QStringLiteral("/schedule.txt");
    printfFile(schedule, QStringLiteral("\\t\\t/V/One.xpls\\t0\\n"));
    // A good file is opened first, so that there is a list, a saved path and a default for the
    // failures to leave alone.
    ASSERT_TRUE(editor.openScheduleAtPath(schedule));
    ASSERT_TRUE(waitForRefresh(editor));
    const QString notText = folder + QStringLiteral("/latin1.txt");
    // Octal 351 is the single byte 0xE9, an e acute in Latin-1. Followed by a plain full stop it
    // is not valid UTF-8.
    printfFile(notText, QStringLiteral("\\t\\t/V/Caf\\351.xpls\\t0\\n"));

    // Two ways to fail: a file that exists but cannot be decoded, and one that does not exist.
    for (const QString &path : {notText, folder + QStringLiteral("/absent.txt")}) {
        SCOPED_TRACE(path.toStdString());
        user.questions.clear();
        EXPECT_FALSE(editor.openScheduleAtPath(path));
        EXPECT_EQ(user.questions.size(), 1);
        EXPECT_EQ(pathsOf(editor), QStringList{QStringLiteral("/V/One.xpls")});
        EXPECT_EQ(editor.savedFilePath(), schedule);
        EXPECT_EQ(storedScheduleFilePath(), schedule);
    }
}

TEST_F(ScheduleCommandsTest, ImportAppendsAndKeepsTheSavedPathWhileSaveAsNamesTheNewFile)
{
    EXPECT_FALSE(editor.saveSchedule()) << "no file yet: the caller asks for one";
    const QString schedule = folder + QStringLiteral("/import.txt");
    printfFile(schedule, QStringLiteral("\\t\\t/V/Two.xpls\\t0\\n"));
    setEntries(editor, {followingEntry(QStringLiteral("/V/One.xpls"))});
    ASSERT_TRUE(editor.importScheduleAtPath(schedule));
    EXPECT_EQ(pathsOf(editor), (QStringList{QStringLiteral("/V/One.xpls"), QStringLiteral("/V/Two.xpls")}));
    // An imported file is only a source of entries: it does not become the file that Save writes
    // to.
    EXPECT_TRUE(editor.savedFilePath().isEmpty());
    EXPECT_TRUE(storedScheduleFilePath().isEmpty());
    ASSERT_TRUE(waitForRefresh(editor));

    const QString savedAs = folder + QStringLiteral("/saved.txt");
    bool saved = false;
    QObject::connect(&editor, &ScheduleWindowController::scheduleSaveDidFinish,
                     [&](const QString &path, bool ok) { saved = ok && path == savedAs; });
    editor.saveScheduleAsPath(savedAs);
    ASSERT_TRUE(spinUntil([&] { return saved; }));
    // Save As, unlike Import, adopts its path, so a later Save would go there.
    EXPECT_EQ(editor.savedFilePath(), savedAs);
    EXPECT_EQ(storedScheduleFilePath(), savedAs);
}

} // namespace
