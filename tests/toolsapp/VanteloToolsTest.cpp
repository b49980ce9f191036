// The tools window and its start-up, the schedule editor's reopen question,
// and the preferences, driven as the operator does (buttons, menus, typing,
// panels) with the alerts answered by the test.
#include <gtest/gtest.h>

#include "tests/doubles/AnsweringOperator.h"
#include "tests/toolsapp/ScriptedOperator.h"
#include "tests/toolsapp/ToolsLaunchFixture.h"
#include "tests/tools/ScheduleEditorTestSupport.h"
#include "TestSupport.h"
#include "platform/Defaults.h"
#include "tools/LogAnalyzerWindowController.h"
#include "tools/PreferencesController.h"
#include "tools/ScheduleWindowController.h"
#include "tools/ToolsDefaults.h"
#include "tools/ToolsLaunch.h"
#include "tools/ToolsRunState.h"
#include "tools/VanteloTools.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>

#include <optional>

using namespace vantelo::test;
using tools::PreferencesController;
using tools::ScheduleWindowController;
using tools::VanteloTools;

namespace {

// Drives a launched VanteloTools controller through its window, its two tools and its preferences,
// with real clicks and keys where a widget is at hand and direct calls elsewhere. Each test starts
// from the controller the fixture made at the fixed time kNow, so dates can be compared exactly.
// What a test does in the preferences is checked twice where it matters: in the stored defaults,
// then in the tool that reads them. An operator object must exist before a step that raises an
// alert, since it is what answers. Saves and refreshes end later, so those tests spin until a
// signal or a flag says so.
class VanteloToolsTest : public ToolsLaunchFixture
{
protected:
    // Each call shows the panel again before handing out its controller, so a test may call it in
    // mid-run. The reference belongs to the present controller: after that one is replaced, ask
    // again.
    PreferencesController &preferences()
    {
        controller->showPreferencesPanel();
        return *controller->preferencesController();
    }

    // Returns void because ASSERT_TRUE needs it. A refused close therefore leaves this helper
    // only, and the calling test goes on with the failure recorded.
    static void closeWindow(QWidget *window)
    {
        ASSERT_TRUE(window->close());
        EXPECT_FALSE(window->isVisible());
    }

    // The file panel open on the window; null (and a failure) when none.
    static QFileDialog *panelOn(QWidget *window)
    {
        // findChild takes the first match at any depth, so a panel left from an earlier step could
        // be taken for the new one. That is why callers delete each panel when done with it.
        auto *panel = window->findChild<QFileDialog *>();
        // An EXPECT, as an ASSERT cannot be used in a function that returns a value. Callers have
        // to check for null themselves.
        EXPECT_NE(panel, nullptr);
        return panel;
    }

    // Save As without its panel, waited for; whether the file was saved.
    static bool saveAs(ScheduleWindowController &editor, const QString &path)
    {
        // Three states: empty while the save is under way, then true or false. A plain bool could
        // not tell a failed save from one that never reported.
        std::optional<bool> saved;
        // Connected before the save starts, so that a signal sent during the call itself is not
        // missed.
        const auto connection = QObject::connect(&editor, &ScheduleWindowController::scheduleSaveDidFinish,
                                                 [&](const QString &, bool ok) { saved = ok; });
        editor.saveScheduleAsPath(path);
        const bool finished = spinUntil([&] { return saved.has_value(); });
        // The lambda writes to a local of this call. Left connected, the editor's next save would
        // write to a variable that is gone; so this runs after a timeout too.
        QObject::disconnect(connection);
        // The order matters: after a timeout the optional is empty and must not be dereferenced.
        return finished && *saved;
    }

};

TEST_F(VanteloToolsTest, StartUpShowsTheWindowWhoseButtonsAndMenusOpenTheTools)
{
    QMainWindow *window = controller->window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("VanteloTools"));

    // The menus, by the command each runs.
    const struct {
        const char *name;
        const char *title;
    } commands[] = {
        {"showPreferencesPanel:", "Preferences…"},     {"terminate:", "Quit"},
        {"startLogAnalyzer:", "Log Analyzer"},          {"startScheduleEditor:", "Schedule Editor"},
        {"searchKnowledgeBase:", "Search Knowledge Base"}, {"contactSupport:", "Contact Support…"},
    };
    for (const auto &command : commands) {
        QAction *action = controller->menuAction(QLatin1String(command.name));
        ASSERT_NE(action, nullptr) << command.name;
        // Titles are read as UTF-8 because of the "…" in some of them; the command names are plain
        // ASCII, so Latin-1 does for those.
        EXPECT_EQ(action->text(), QString::fromUtf8(command.title));
    }

    QTest::mouseClick(controller->logAnalyzerButton(), Qt::LeftButton);
    QTest::mouseClick(controller->scheduleEditorButton(), Qt::LeftButton);
    // Fetched after the clicks, and kept to compare with what the menu commands give further down.
    tools::LogAnalyzerWindowController *analyzer = controller->logAnalyzerWindowController();
    ScheduleWindowController *editor = controller->scheduleWindowController();
    ASSERT_NE(analyzer, nullptr);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(analyzer->window()->isVisible());
    EXPECT_TRUE(editor->window()->isVisible());
    ASSERT_NE(analyzer->toolBar(), nullptr);
    ASSERT_NE(editor->toolBar(), nullptr);
    EXPECT_FALSE(analyzer->toolBar()->actions().isEmpty());
    EXPECT_FALSE(editor->toolBar()->actions().isEmpty());

    // The menu commands reach the same tools, and the preferences.
    controller->menuAction(QStringLiteral("startLogAnalyzer:"))->trigger();
    // The editor was not closed in between, so this shows it again without the reopen question; no
    // operator is installed here to answer one.
    controller->menuAction(QStringLiteral("startScheduleEditor:"))->trigger();
    EXPECT_EQ(controller->logAnalyzerWindowController(), analyzer);
    EXPECT_EQ(controller->scheduleWindowController(), editor);
    controller->menuAction(QStringLiteral("showPreferencesPanel:"))->trigger();
    ASSERT_NE(controller->preferencesController(), nullptr);
    QDialog *panel = controller->preferencesController()->window();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->objectName(), QStringLiteral("PreferencesPanel"));

    // The three windows side by side, for people to look at.
    const QList<QWidget *> windows{window, panel, analyzer->window(), editor->window()};
    QList<QPixmap> shots;
    int width = 0;
    int height = 0;
    for (QWidget *shown : windows) {
        shots.append(shown->grab());
        // Ten pixels of gap follow each window, the last included. Widths of 400 and 300 give 400
        // + 10 + 300 + 10 = 720, with the second window drawn at x = 410.
        width += shots.last().width() + 10;
        height = std::max(height, shots.last().height());
    }
    QImage sheet(width, height, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and windows lower than the tallest leave some
    // uncovered.
    sheet.fill(Qt::darkGray);
    QPainter painter(&sheet);
    int x = 0;
    for (const QPixmap &shot : shots) {
        painter.drawPixmap(x, 0, shot);
        x += shot.width() + 10;
    }
    // The painter has to let go of the image before it is saved.
    painter.end();
    EXPECT_TRUE(sheet.save(artefactPath(QStringLiteral("VanteloTools-windows.png"))));
}

// The edge cases of showing the schedule editor, as one run of steps from a
// first start with empty settings.
TEST_F(VanteloToolsTest, ReopenQuestionStepByStep)
{
    AnsweringOperator user(VanteloTools::kReopenButton);
    const QString folder = makeTempFolder(QStringLiteral("schedules"));
    const QString savedPath = folder + QStringLiteral("/Monday.txt");
    // A QPointer turns null when its editor is deleted, which is how the steps below notice a
    // replacement.
    QPointer<ScheduleWindowController> shown;

    // A first start: the analyser looks back one month, the box is off.
    controller->startLogAnalyzer();
    // 31 March less one month is 28 February 2026, 10:00: Qt takes the last day of a shorter
    // month.
    EXPECT_EQ(controller->logAnalyzerWindowController()->beginDatePicker()->dateTime(), kNow.addMonths(-1));
    EXPECT_FALSE(preferences().reopenLastScheduleCheckBox()->isChecked());

    // One showing of the editor: what is done before it, the button the operator would press, and
    // what must be true afterwards. The editor counts as the same only if the object itself was
    // kept.
    struct Step {
        const char *what;
        std::function<void()> before;
        QString answer;
        std::optional<QString> question; // none: nothing asked
        bool sameEditor;
        int entries;
        QString savedPath;
    };
    // The steps build on each other and cannot be reordered: each finds the editor, entries and
    // saved path the one before left. The lambdas hold shown by reference, so they act on the
    // editor current when they run, not on the null pointer of this moment.
    const Step steps[] = {
        {"first showing", [] {}, VanteloTools::kReopenButton, std::nullopt, false, 0, {}},
        {"shown again without closing",
         [&] { setEntries(*shown, {followingEntry(QStringLiteral("/V/A.xpls"))}); },
         VanteloTools::kReopenButton, std::nullopt, true, 1, {}},
        {"closed, nothing saved", [&] { closeWindow(shown->window()); }, VanteloTools::kReopenButton,
         VanteloTools::kReopenText, true, 1, {}},
        {"closed after a save",
         [&] {
             ASSERT_TRUE(saveAs(*shown, savedPath));
             closeWindow(shown->window());
         },
         VanteloTools::kReopenButton, VanteloTools::kReopenTextWithPath.arg(savedPath), true, 1, savedPath},
        {"Create New", [&] { closeWindow(shown->window()); }, VanteloTools::kCreateNewButton,
         VanteloTools::kReopenTextWithPath.arg(savedPath), false, 0, {}},
        {"box on: closed and shown without a question",
         [&] {
             // The editor made by "Create New" is empty, so it gets an entry of its own; finding
             // that one entry afterwards shows the list was kept. The step's answer is "Create
             // New" on purpose: if the question were asked after all, the editor would be replaced
             // and the step would fail.
             setEntries(*shown, {followingEntry(QStringLiteral("/V/B.xpls"))});
             // A click toggles the box, which was seen to be off at the start of the test.
             QTest::mouseClick(preferences().reopenLastScheduleCheckBox(), Qt::LeftButton);
             EXPECT_EQ(defaults().value(tools::ToolsDefaults::kReopenLatestScheduleKey), QVariant(true));
             closeWindow(shown->window());
         },
         VanteloTools::kCreateNewButton, std::nullopt, true, 1, {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        // Cleared so that comparing whole lists also proves that just one alert came in this step.
        // The buttons are not cleared, hence the last() below.
        user.questions.clear();
        user.informativeTexts.clear();
        user.setAnswer(step.answer);
        // Taken after the preparation and before the showing. In the first step it is null, which
        // counts as a different editor.
        const QPointer<ScheduleWindowController> before = shown;
        controller->startScheduleEditor();
        shown = controller->scheduleWindowController();
        ASSERT_NE(shown, nullptr);
        if (step.question) {
            EXPECT_EQ(user.questions, QStringList{VanteloTools::kReopenTitle});
            EXPECT_EQ(user.informativeTexts, QStringList{*step.question});
            EXPECT_EQ(user.buttons.last(), (QStringList{VanteloTools::kReopenButton, VanteloTools::kCreateNewButton}));
        } else {
            EXPECT_TRUE(user.questions.isEmpty()) << user.questions.join(u',').toStdString();
        }
        // If the old editor was deleted, before is null by now, so a new editor placed at the same
        // address cannot pass for the old one.
        EXPECT_EQ(shown == before, step.sameEditor);
        if (!step.sameEditor) {
            EXPECT_TRUE(before.isNull()) << "the replaced editor is still there";
        }
        EXPECT_TRUE(shown->window()->isVisible());
        EXPECT_EQ(entriesOf(*shown).size(), step.entries);
        EXPECT_EQ(shown->savedFilePath(), step.savedPath);
        EXPECT_NE(shown->toolBar(), nullptr);
    }
    // The box on sets the run's first showing again.
    EXPECT_TRUE(tools::ToolsRunState::firstLunch());
}

TEST_F(VanteloToolsTest, CreateNewGivesAnEmptyEditorWhoseSaveAsksForAFile)
{
    AnsweringOperator user(VanteloTools::kCreateNewButton);
    controller->startScheduleEditor();
    ScheduleWindowController *old = controller->scheduleWindowController();
    setEntries(*old, {followingEntry(QStringLiteral("/V/A.xpls"))});
    // The old editor is given a path so that the empty path of the new one means something:
    // nothing is carried over.
    ASSERT_TRUE(saveAs(*old, makeTempFolder(QStringLiteral("schedules")) + QStringLiteral("/Old.txt")));
    closeWindow(old->window());

    // The old pointer must not be used from here on, as "Create New" deletes that editor.
    controller->startScheduleEditor();
    ScheduleWindowController *fresh = controller->scheduleWindowController();
    EXPECT_TRUE(entriesOf(*fresh).isEmpty());
    EXPECT_TRUE(fresh->savedFilePath().isEmpty());
    // With no path to save to, the button has to open a Save panel on the window.
    fresh->saveScheduleButtonPushed();
    QFileDialog *save = panelOn(fresh->window());
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    delete save;
}

// "Create New" while the old editor's refresh is held in its worker: the old
// editor goes at once (its list not saved), the worker ends when let go and
// touches nothing freed (checked by the sanitizers' builds).
TEST_F(VanteloToolsTest, CreateNewWhileTheOldEditorRefreshesLetsItsWorkerEndOnItsOwn)
{
    // Two alerts are expected, in this order: the reopen question, then the one about the unsaved
    // list. A third would get the fallback and be caught by the count of questions below.
    ScriptedOperator user({VanteloTools::kCreateNewButton, QStringLiteral("Don\u2019t Save")});
    controller->startScheduleEditor();
    QPointer<ScheduleWindowController> old = controller->scheduleWindowController();
    setEntries(*old, {followingEntry(QStringLiteral("/V/A.xpls")), followingEntry(QStringLiteral("/V/B.xpls"))});
    // The hook holds the gate by reference, so the gate must outlive the worker; the wait at the
    // end of the test sees to that.
    Gate gate;
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> workerAlive = token;
    // The hook's copy of the token lives as long as the hook does. With the test's own copy
    // dropped next, the weak pointer expires once the last copy of the hook is gone.
    old->setRefreshStepHook([&gate, token](int) { gate.wait(); });
    token.reset();
    old->refreshAllPlaylistWithDataBasePurge(true);
    // Without this wait the window could close before the worker is inside the hook, and the case
    // would not be tested.
    ASSERT_TRUE(spinUntil([&] { return gate.arrived(); }));
    closeWindow(old->window());

    controller->startScheduleEditor();
    ASSERT_EQ(user.questions.size(), 2);
    EXPECT_EQ(user.questions.first(), VanteloTools::kReopenTitle);
    EXPECT_TRUE(old.isNull());
    ScheduleWindowController *fresh = controller->scheduleWindowController();
    ASSERT_NE(fresh, nullptr);
    // The held worker belongs to the old editor and must not make the new one look busy.
    EXPECT_FALSE(fresh->isRefreshing());

    gate.open();
    ASSERT_TRUE(spinUntil([&] { return workerAlive.expired(); }, std::chrono::seconds(10)));
    // Leaves time for anything the worker posted to the event loop to arrive before the new list
    // is checked.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(entriesOf(*fresh).isEmpty());
}

TEST_F(VanteloToolsTest, SteppersStopAtTheirLimitsAndStoreTheirFieldsAsTexts)
{
    PreferencesController &panel = preferences();
    const struct {
        PreferencesController::Interval interval;
        const char *key;
        int maximum;
    } rows[] = {
        {PreferencesController::Month, "Month Time Interval", 12},
        {PreferencesController::Day, "Day Time Interval", 31},
        {PreferencesController::Hour, "Hour Time Interval", 60},
        {PreferencesController::Minute, "Minutes Time Interval", 60},
        {PreferencesController::Second, "Secondes Time Interval", 60},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        QSpinBox *stepper = panel.incrementStepper(row.interval);
        EXPECT_EQ(stepper->minimum(), 0);
        // Starts one below the limit, so the first Up reaches it and the second must change
        // nothing. For months: 11, 12, 12. A stepper that wrapped round would show 0.
        stepper->setValue(row.maximum - 1);
        QTest::keyClick(stepper, Qt::Key_Up);
        QTest::keyClick(stepper, Qt::Key_Up);
        EXPECT_EQ(stepper->value(), row.maximum);
        EXPECT_EQ(panel.incrementValue(row.interval)->text(), QString::number(row.maximum));
        const QVariant stored = defaults().value(QLatin1String(row.key));
        // The type is checked as well as the value, because the registered defaults are integers
        // while an edit stores text.
        EXPECT_EQ(stored.typeId(), QMetaType::QString);
        EXPECT_EQ(stored, QString::number(row.maximum));
        stepper->setValue(0);
        // Down at 0 must leave "0" stored, neither a negative number nor the maximum.
        QTest::keyClick(stepper, Qt::Key_Down);
        EXPECT_EQ(defaults().value(QLatin1String(row.key)), QStringLiteral("0"));
    }
}

TEST_F(VanteloToolsTest, TypingADayStoresItsTextAndTheAnalyzerFollowsIt)
{
    PreferencesController &panel = preferences();
    QLineEdit *days = panel.incrementValue(PreferencesController::Day);
    EXPECT_EQ(days->text(), QStringLiteral("0"));
    EXPECT_EQ(panel.incrementValue(PreferencesController::Month)->text(), QStringLiteral("1"));
    // Typing then replaces the "0" instead of adding to it.
    days->selectAll();
    QTest::keyClicks(days, QStringLiteral("3"));
    const QVariant stored = defaults().value(tools::ToolsDefaults::kDayTimeIntervalKey);
    EXPECT_EQ(stored.typeId(), QMetaType::QString);
    EXPECT_EQ(stored, QStringLiteral("3"));
    // Every edit stores all the fields as they stand.
    EXPECT_EQ(defaults().value(tools::ToolsDefaults::kMonthTimeIntervalKey), QStringLiteral("1"));
    EXPECT_EQ(panel.incrementStepper(PreferencesController::Day)->value(), 3);

    controller->startLogAnalyzer();
    // Months are taken off before days: 31 March gives 28 February, and three days less is 25
    // February. The other way round, 28 March would give 28 February.
    EXPECT_EQ(controller->logAnalyzerWindowController()->beginDatePicker()->dateTime(),
              kNow.addMonths(-1).addDays(-3));

    // Opened again, the window shows what is stored.
    controller.reset();
    controller = tools::ToolsLaunch::start(application());
    EXPECT_EQ(preferences().incrementValue(PreferencesController::Day)->text(), QStringLiteral("3"));
}

TEST_F(VanteloToolsTest, TheChosenFolderIsWhereBothToolsPanelsStart)
{
    const QString chosen = makeTempFolder(QStringLiteral("chosen"));
    PreferencesController &panel = preferences();
    EXPECT_TRUE(panel.relativeClipPathTextField()->text().isEmpty());
    QTest::mouseClick(panel.selectFileAccessPathButton(), Qt::LeftButton);
    QFileDialog *folderPanel = panelOn(panel.window());
    ASSERT_NE(folderPanel, nullptr);
    EXPECT_EQ(folderPanel->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(folderPanel->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_FALSE(folderPanel->testOption(QFileDialog::ReadOnly));
    // Stands in for the operator's choice. Nothing accepts the panel itself, so the test deletes
    // it.
    emit folderPanel->fileSelected(chosen);
    delete folderPanel;
    EXPECT_EQ(defaults().value(tools::ToolsDefaults::kPathPrefixKey), chosen);
    EXPECT_EQ(panel.relativeClipPathTextField()->text(), chosen);

    controller->startLogAnalyzer();
    controller->startScheduleEditor();
    // Opens each tool's panel in turn and compares its starting folder. Both panels are deleted,
    // since this runs twice on the same windows and the second run must find the new ones. If a
    // panel is missing, panelOn records the failure and that check is skipped.
    const auto panelsStartIn = [&](const QString &folder) {
        tools::LogAnalyzerWindowController *analyzer = controller->logAnalyzerWindowController();
        analyzer->chooseLogFolderPushed();
        if (QFileDialog *logs = panelOn(analyzer->window())) {
            EXPECT_EQ(logs->directory().absolutePath(), folder);
            delete logs;
        }
        ScheduleWindowController *editor = controller->scheduleWindowController();
        editor->openScheduleButtonPushed();
        if (QFileDialog *open = panelOn(editor->window())) {
            EXPECT_EQ(open->directory().absolutePath(), folder);
            delete open;
        }
    };
    {
        SCOPED_TRACE("chosen in the preferences");
        panelsStartIn(chosen);
    }
    // Only the older key stored: the panels use it.
    const QString older = makeTempFolder(QStringLiteral("older"));
    // The folder chosen earlier has to go first, or the older key would not be the only one
    // stored.
    defaults().removeObject(tools::ToolsDefaults::kPathPrefixKey);
    defaults().setValue(tools::ToolsDefaults::kOldPathPrefixKey, older);
    {
        SCOPED_TRACE("only \"Path Prefix\"");
        panelsStartIn(older);
    }
    // The field's text, typed, is stored as it stands.
    QLineEdit *field = panel.relativeClipPathTextField();
    field->clear();
    // Sends one key press per character; the check below looks at what is stored after the last
    // one.
    QTest::keyClicks(field, chosen);
    EXPECT_EQ(defaults().value(tools::ToolsDefaults::kPathPrefixKey), chosen);
}

} // namespace
