// Letting go of a schedule not saved: quitting the tools program (the quit
// key of every window and the closing of the last window), opening another
// schedule, and "Create New", each done inside the program's event loop as
// the operator's keys and clicks come there, with the questions answered by
// the test and the schedule file read back.
#include <gtest/gtest.h>

#include "tests/doubles/AnsweringOperator.h"
#include "tests/toolsapp/ScriptedOperator.h"
#include "tests/toolsapp/ToolsLaunchFixture.h"
#include "tests/tools/ScheduleEditorTestSupport.h"
#include "TestSupport.h"
#include "platform/Defaults.h"
#include "playlist/ScheduleFileFormat.h"
#include "tools/LogAnalyzerWindowController.h"
#include "tools/PreferencesController.h"
#include "tools/ScheduleWindowController.h"
#include "tools/VanteloTools.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <functional>

using namespace vantelo::test;
using tools::ScheduleWindowController;

namespace {

const QString kSaveQuestion = QStringLiteral("Do you want to save the changes made to the document \u201C%1\u201D?");
const QString kSaveFailed = QStringLiteral("The schedule could not be saved.");
const QStringList kSaveButtons{QStringLiteral("Save"), QStringLiteral("Cancel"), QStringLiteral("Don\u2019t Save")};

// What inProgramLoop ended with.
enum class Outcome { Quit, StillRunning, Hung };

class VanteloToolsUnsavedScheduleTest : public ToolsLaunchFixture
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder(QStringLiteral("tools-quit"));
        ToolsLaunchFixture::SetUp();
    }

    ScheduleWindowController &showEditor()
    {
        QTest::mouseClick(controller->scheduleEditorButton(), Qt::LeftButton);
        ScheduleWindowController *editor = controller->scheduleWindowController();
        EXPECT_NE(editor, nullptr);
        return *editor;
    }

    static void waitForRefresh(ScheduleWindowController &editor)
    {
        EXPECT_TRUE(spinUntil([&] { return !editor.isRefreshing(); }));
    }

    // A playlist added to the list, not saved.
    void addPlaylist(ScheduleWindowController &editor)
    {
        editor.addPlaylistPaths({newsPath()}, -1);
        waitForRefresh(editor);
        EXPECT_TRUE(editor.hasUnsavedChanges());
    }

    // A schedule file of one timed line, opened in the editor: nothing unsaved.
    QString openSchedule(ScheduleWindowController &editor, const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(morningLine().toUtf8());
        file.close();
        EXPECT_TRUE(editor.openScheduleAtPath(path));
        waitForRefresh(editor);
        EXPECT_FALSE(editor.hasUnsavedChanges());
        return path;
    }

    // The editor's Open panel on screen; null when none.
    static QFileDialog *openPanelOf(ScheduleWindowController &editor)
    {
        for (QFileDialog *panel : editor.window()->findChildren<QFileDialog *>(QStringLiteral("openPanel"))) {
            if (panel->isVisible())
                return panel;
        }
        return nullptr;
    }

    static QStringList pathsOf(ScheduleWindowController &editor)
    {
        QStringList paths;
        for (const auto &entry : entriesOf(editor))
            paths.append(entry->url().toLocalFile());
        return paths;
    }

    QString newsPath() const { return folder + QStringLiteral("/News.vpls"); }
    QString morningLine() const
    {
        return ScheduleFileFormat::timedLine(kNow.addSecs(3600), folder + QStringLiteral("/Morning.vpls"), false);
    }

    static bool anyWindowVisible()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *window) { return window->isVisible(); });
    }

    // Runs the step in the program's event loop, then waits for the
    // condition: Quit when the program ended its loop, StillRunning when the
    // condition held first, Hung when neither came within half a minute.
    static Outcome inProgramLoop(const std::function<void()> &step, const std::function<bool()> &condition)
    {
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (condition())
                QCoreApplication::exit(2);
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        QTimer::singleShot(0, qApp, [&] {
            step();
            poll.start();
        });
        guard.start(30000);
        switch (QCoreApplication::exec()) {
        case 0: return Outcome::Quit;
        case 2: return Outcome::StillRunning;
        default: return Outcome::Hung;
        }
    }

    // The quit key pressed in the window.
    static Outcome quitKeyIn(QWidget *window)
    {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return inProgramLoop([window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); }, anyWindowVisible);
    }

    QString folder;
};

TEST_F(VanteloToolsUnsavedScheduleTest, TheQuitKeyOfEveryWindowAsksAboutUnsavedChangesAndCancelKeepsThem)
{
    ScheduleWindowController &editor = showEditor();
    addPlaylist(editor);
    controller->startLogAnalyzer();
    controller->showPreferencesPanel();
    const struct {
        const char *name;
        QWidget *window;
    } windows[] = {
        {"launcher", controller->window()},
        {"schedule editor", editor.window()},
        {"log analyzer", controller->logAnalyzerWindowController()->window()},
        {"preferences", controller->preferencesController()->window()},
    };
    for (const auto &window : windows) {
        SCOPED_TRACE(window.name);
        AnsweringOperator answer(QStringLiteral("Cancel"));
        EXPECT_EQ(quitKeyIn(window.window), Outcome::StillRunning);
        EXPECT_EQ(answer.questions, QStringList{kSaveQuestion.arg(QStringLiteral("Untitled"))});
        EXPECT_EQ(answer.buttons.value(0), kSaveButtons);
        EXPECT_EQ(entriesOf(editor).size(), 1);
        EXPECT_TRUE(editor.hasUnsavedChanges());
        EXPECT_TRUE(editor.window()->isVisible());
    }
}

TEST_F(VanteloToolsUnsavedScheduleTest, NothingUnsavedQuitsWithoutAQuestion)
{
    ScheduleWindowController &editor = showEditor();
    openSchedule(editor, folder + QStringLiteral("/Schedule.txt"));
    AnsweringOperator answer(QStringLiteral("Cancel"));
    EXPECT_EQ(quitKeyIn(editor.window()), Outcome::Quit);
    EXPECT_TRUE(answer.questions.isEmpty()) << answer.questions.join(QLatin1Char('|')).toStdString();
}

TEST_F(VanteloToolsUnsavedScheduleTest, DontSaveQuitsAndLeavesTheFileAsItWas)
{
    ScheduleWindowController &editor = showEditor();
    const QString path = openSchedule(editor, folder + QStringLiteral("/Schedule.txt"));
    addPlaylist(editor);
    AnsweringOperator answer(QStringLiteral("Don\u2019t Save"));
    EXPECT_EQ(quitKeyIn(editor.window()), Outcome::Quit);
    EXPECT_EQ(answer.questions, QStringList{kSaveQuestion.arg(QStringLiteral("Schedule.txt"))});
    EXPECT_EQ(fileBytes(path), morningLine().toUtf8());
}

TEST_F(VanteloToolsUnsavedScheduleTest, SaveWritesTheScheduleFileBeforeQuitting)
{
    ScheduleWindowController &editor = showEditor();
    const QString path = openSchedule(editor, folder + QStringLiteral("/Schedule.txt"));
    addPlaylist(editor);
    AnsweringOperator answer(QStringLiteral("Save"));
    EXPECT_EQ(quitKeyIn(controller->window()), Outcome::Quit);
    EXPECT_EQ(answer.questions, QStringList{kSaveQuestion.arg(QStringLiteral("Schedule.txt"))});
    EXPECT_EQ(fileBytes(path), (morningLine() + ScheduleFileFormat::followingLine(newsPath(), false)).toUtf8());
}

TEST_F(VanteloToolsUnsavedScheduleTest, ASaveThatFailsIsToldAndTheProgramKeepsRunningWithTheEdits)
{
    ScheduleWindowController &editor = showEditor();
    const QString subfolder = folder + QStringLiteral("/gone");
    openSchedule(editor, subfolder + QStringLiteral("/Schedule.txt"));
    addPlaylist(editor);
    // Where the file's folder was, a plain file: nothing can be written there.
    ASSERT_TRUE(QDir(subfolder).removeRecursively());
    QFile blocker(subfolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    AnsweringOperator answer(QStringLiteral("Save"));
    EXPECT_EQ(quitKeyIn(editor.window()), Outcome::StillRunning);
    ASSERT_EQ(answer.questions.size(), 2);
    EXPECT_EQ(answer.questions.at(1), kSaveFailed);
    EXPECT_FALSE(answer.informativeTexts.at(1).isEmpty());
    EXPECT_TRUE(editor.hasUnsavedChanges());
    EXPECT_EQ(entriesOf(editor).size(), 2);
}

// An untitled schedule's Save asks for a file: cancelled, nothing is written
// and the program stays; named, the file is written (with its extension)
// and the program quits.
TEST_F(VanteloToolsUnsavedScheduleTest, AnUntitledScheduleIsSavedWhereTheOperatorSays)
{
    ScheduleWindowController &editor = showEditor();
    addPlaylist(editor);
    const QString chosen = folder + QStringLiteral("/Evening");
    AnsweringOperator answer(QStringLiteral("Save"));
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "named" : "cancelled");
        // The panel is answered from the event loop it runs, the name typed
        // in its field as the operator does.
        int panelsShown = 0;
        QTimer panelAnswer;
        QObject::connect(&panelAnswer, &QTimer::timeout, [&] {
            for (QFileDialog *panel : editor.window()->findChildren<QFileDialog *>(QStringLiteral("savePanel"))) {
                if (!panel->isVisible())
                    continue;
                ++panelsShown;
                if (accept) {
                    panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(chosen);
                    static_cast<QDialog *>(panel)->accept();
                } else {
                    panel->reject();
                }
            }
        });
        panelAnswer.start(10);
        const Outcome outcome = quitKeyIn(editor.window());
        panelAnswer.stop();
        EXPECT_GT(panelsShown, 0) << "no save panel";
        if (!accept) {
            EXPECT_EQ(outcome, Outcome::StillRunning);
            EXPECT_TRUE(folderEntries(folder).filter(QStringLiteral("Evening")).isEmpty());
            EXPECT_TRUE(editor.hasUnsavedChanges());
        } else {
            EXPECT_EQ(outcome, Outcome::Quit);
            // The refresh made the first entry timed at the time of adding.
            EXPECT_EQ(fileBytes(chosen + QStringLiteral(".txt")),
                      ScheduleFileFormat::timedLine(kNow, newsPath(), false).toUtf8());
            EXPECT_EQ(defaults().stringForKey(ScheduleWindowController::kScheduleFilePathKey),
                      chosen + QStringLiteral(".txt"));
        }
    }
    EXPECT_EQ(answer.questions, QStringList(2, kSaveQuestion.arg(QStringLiteral("Untitled"))));
}

// The editor keeps its list while its window is closed; closing the last
// window then is a quit, and asks the same.
TEST_F(VanteloToolsUnsavedScheduleTest, ClosingTheLastWindowAsksAndCancelShowsTheEditorAgain)
{
    ScheduleWindowController &editor = showEditor();
    addPlaylist(editor);
    AnsweringOperator answer(QStringLiteral("Cancel"));
    const Outcome outcome = inProgramLoop(
        [&] {
            editor.window()->close();
            controller->window()->close();
        },
        [&] { return !answer.questions.isEmpty() && editor.window()->isVisible(); });
    EXPECT_EQ(outcome, Outcome::StillRunning);
    EXPECT_EQ(answer.questions, QStringList{kSaveQuestion.arg(QStringLiteral("Untitled"))});
    EXPECT_EQ(entriesOf(editor).size(), 1);
}

// Open over unsaved changes asks the quit's question before its panel:
// Cancel keeps the list and shows no panel; Don't Save leaves the file as it
// was and Save writes it first, then the schedule chosen replaces the list.
TEST_F(VanteloToolsUnsavedScheduleTest, OpenAsksAboutUnsavedChangesFirstAndCancelKeepsThem)
{
    ScheduleWindowController &editor = showEditor();
    const QString path = folder + QStringLiteral("/Schedule.txt");
    const QString other = folder + QStringLiteral("/Other.txt");
    const QString evening = folder + QStringLiteral("/Evening.vpls");
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ScheduleFileFormat::timedLine(kNow.addSecs(7200), evening, false).toUtf8());
    }
    QWidget *openButton = editor.toolBar()->widgetForAction(editor.toolbarItems().value(QStringLiteral("Open")));
    ASSERT_NE(openButton, nullptr);
    const QByteArray opened = morningLine().toUtf8();
    const QByteArray saved = (morningLine() + ScheduleFileFormat::followingLine(newsPath(), false)).toUtf8();
    const struct
    {
        QString answer;
        bool panel;        // the Open panel follows
        QByteArray inFile; // the schedule file after the answer
    } cases[] = {
        {QStringLiteral("Cancel"), false, opened},
        {QStringLiteral("Don\u2019t Save"), true, opened},
        {QStringLiteral("Save"), true, saved},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        openSchedule(editor, path);
        addPlaylist(editor);
        AnsweringOperator answer(c.answer);
        EXPECT_EQ(inProgramLoop([&] { QTest::mouseClick(openButton, Qt::LeftButton); },
                                [&] { return !answer.questions.isEmpty() && (!c.panel || openPanelOf(editor)); }),
                  Outcome::StillRunning);
        EXPECT_EQ(answer.questions, QStringList{kSaveQuestion.arg(QStringLiteral("Schedule.txt"))});
        EXPECT_EQ(fileBytes(path), c.inFile);
        QFileDialog *panel = openPanelOf(editor);
        if (!c.panel) {
            EXPECT_EQ(panel, nullptr);
            EXPECT_EQ(pathsOf(editor), (QStringList{folder + QStringLiteral("/Morning.vpls"), newsPath()}));
            EXPECT_TRUE(editor.hasUnsavedChanges());
            continue;
        }
        ASSERT_NE(panel, nullptr);
        // The name typed in the panel's field, as the operator does.
        panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(other);
        static_cast<QDialog *>(panel)->accept();
        waitForRefresh(editor);
        EXPECT_EQ(pathsOf(editor), QStringList{evening});
        EXPECT_EQ(editor.savedFilePath(), other);
        EXPECT_FALSE(editor.hasUnsavedChanges());
    }

    // Nothing unsaved: the panel comes without a question.
    AnsweringOperator answer(QStringLiteral("Cancel"));
    EXPECT_EQ(inProgramLoop([&] { QTest::mouseClick(openButton, Qt::LeftButton); },
                            [&] { return openPanelOf(editor) != nullptr; }),
              Outcome::StillRunning);
    EXPECT_TRUE(answer.questions.isEmpty()) << answer.questions.join(QLatin1Char('|')).toStdString();
    openPanelOf(editor)->reject();
}

// "Create New" over an editor with unsaved changes asks the same question
// after the reopen question: Cancel shows that editor again with its list;
// Don't Save and Save let a new, empty editor replace it, Save once the file
// holds the list.
TEST_F(VanteloToolsUnsavedScheduleTest, CreateNewAsksAboutUnsavedChangesFirstAndCancelKeepsTheEditor)
{
    const QString path = folder + QStringLiteral("/Schedule.txt");
    const QByteArray opened = morningLine().toUtf8();
    const QByteArray saved = (morningLine() + ScheduleFileFormat::followingLine(newsPath(), false)).toUtf8();
    const struct
    {
        QString answer;
        bool replaced;
        QByteArray inFile;
    } cases[] = {
        {QStringLiteral("Cancel"), false, opened},
        {QStringLiteral("Don\u2019t Save"), true, opened},
        {QStringLiteral("Save"), true, saved},
    };
    showEditor();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        const QPointer<ScheduleWindowController> old = controller->scheduleWindowController();
        ASSERT_FALSE(old.isNull());
        openSchedule(*old, path);
        addPlaylist(*old);
        ASSERT_TRUE(old->window()->close());

        ScriptedOperator answer({tools::VanteloTools::kCreateNewButton, c.answer});
        EXPECT_EQ(inProgramLoop([&] { QTest::mouseClick(controller->scheduleEditorButton(), Qt::LeftButton); },
                                [&] {
                                    ScheduleWindowController *shown = controller->scheduleWindowController();
                                    return shown && shown->window() && shown->window()->isVisible();
                                }),
                  Outcome::StillRunning);
        EXPECT_EQ(answer.questions, (QStringList{tools::VanteloTools::kReopenTitle,
                                                 kSaveQuestion.arg(QStringLiteral("Schedule.txt"))}));
        EXPECT_EQ(fileBytes(path), c.inFile);
        EXPECT_EQ(old.isNull(), c.replaced);
        ScheduleWindowController *shown = controller->scheduleWindowController();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->window()->isVisible());
        if (c.replaced) {
            EXPECT_TRUE(entriesOf(*shown).isEmpty());
            EXPECT_TRUE(shown->savedFilePath().isEmpty());
        } else {
            EXPECT_EQ(shown, old.data());
            EXPECT_EQ(pathsOf(*shown), (QStringList{folder + QStringLiteral("/Morning.vpls"), newsPath()}));
            EXPECT_TRUE(shown->hasUnsavedChanges());
        }
    }
}

} // namespace
