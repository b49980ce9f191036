// The log analyser's window: its begin date from the look-back settings,
// its toolbar, the time frame alert, the node panel, and a cancelled
// analysis that can no longer reach the tables.

#include "LogAnalyzerWindowTestSupport.h"

#include "platform/Clock.h"
#include "platform/Folders.h"
#include "tests/doubles/AnsweringOperator.h"
#include "tools/LogEventSummaryTableModel.h"
#include "tools/LogEventTableModel.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolBar>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

using namespace vantelo::test;
using tools::LogAnalyzerWindowController;
using tools::ToolsDefaults;

namespace {

// Works the log analyser's window through its date pickers, toolbar, panels, search field and
// tables, and checks what they show. Results come from log files on disk, a folder setting and a
// time frame; the files are read on a worker thread, and the end is reported by analysisDidFinish.
// Checks on results therefore follow a wait, through analyzeAndWait() or spinUntil(), during which
// events are handled. A refused analysis starts no worker and can be checked at once. Some tests
// fix the platform clock, which the whole process shares, so it is reset after each test.
const QString kDay = QStringLiteral("2015-03-02");

// The node log of one node, one clip started at 06:00.
QByteArray nodeLog(const QString &clip)
{
    // The text has three parts split by TABs: the action, the clip and "Node List". Some tests
    // below write the same line into a video log, where the file name alone tells the two kinds
    // apart.
    return asRunLine(kDay, QStringLiteral("06:00:00"), QStringLiteral("CLIP START\t%1\tNode List").arg(clip));
}

// No time zone is set here, unlike in the export tests: dates given and dates expected are both
// local times.
class LogAnalyzerWindowControllerTest : public ::testing::Test
{
protected:
    // Takes back a time fixed with setFixed(), which would otherwise reach the tests that run
    // later in this process. It also runs when a fatal assertion ends a test early.
    void TearDown() override { platform::Clock::setSource({}); }

    AnsweringOperator user{QStringLiteral("OK")};
};

TEST_F(LogAnalyzerWindowControllerTest, TheBeginDateIsNowMinusTheLookBackOfTheSettings)
{
    // The look-back counts in calendar units. A month before 31 March is 28 February, the last day
    // that month has. Two days and five hours before 1 May 03:00 go by way of 29 April 03:00 to 28
    // April 22:00. In the last case 15 April 10:00 becomes 15 March, then 12 March, and 1:30:15
    // less gives 08:29:45.
    const struct
    {
        const char *name;
        // The factory look-back is one month, so a case that wants none has to set the month to 0
        // and not merely leave it out.
        QVariantMap settings; // over the factory values
        QDateTime now;
        QDateTime begin;
    } cases[] = {
        {"factory values: one month", {}, localDateTime(2015, 4, 15, 10), localDateTime(2015, 3, 15, 10)},
        {"one month, from a month's last day", {}, localDateTime(2015, 3, 31, 12), localDateTime(2015, 2, 28, 12)},
        {"days and hours across a month end",
         {{ToolsDefaults::kMonthTimeIntervalKey, 0},
          {ToolsDefaults::kDayTimeIntervalKey, 2},
          {ToolsDefaults::kHourTimeIntervalKey, 5}},
         localDateTime(2015, 5, 1, 3), localDateTime(2015, 4, 28, 22)},
        {"every unit, as the preferences store them: texts",
         {{ToolsDefaults::kMonthTimeIntervalKey, QStringLiteral("1")},
          {ToolsDefaults::kDayTimeIntervalKey, QStringLiteral("3")},
          {ToolsDefaults::kHourTimeIntervalKey, QStringLiteral("1")},
          {ToolsDefaults::kMinutesTimeIntervalKey, QStringLiteral("30")},
          {ToolsDefaults::kSecondesTimeIntervalKey, QStringLiteral("15")}},
         localDateTime(2015, 4, 15, 10), localDateTime(2015, 3, 12, 8, 29, 45)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Fixed before the window exists, because both pickers are filled from the clock: "To"
        // with the time itself and "From" with the time less the look-back.
        platform::Clock::setFixed(c.now);
        AnalyzerWindowFixture fixture(QStringLiteral("lookback"));
        for (auto it = c.settings.cbegin(); it != c.settings.cend(); ++it)
            fixture.defaults->setValue(it.key(), it.value());
        fixture.controller->showWindow();
        EXPECT_EQ(fixture.controller->beginDatePicker()->dateTime(), c.begin);
        EXPECT_EQ(fixture.controller->endDatePicker()->dateTime(), c.now);
    }
}

TEST_F(LogAnalyzerWindowControllerTest, TheToolbarHoldsTheItemsInTheirDefaultOrderAndIsRebuiltEachShowing)
{
    AnalyzerWindowFixture fixture(QStringLiteral("toolbar"));
    LogAnalyzerWindowController &controller = *fixture.controller;
    controller.showWindow();
    controller.showWindow(); // the tools controller rebuilds it at each showing
    // The toolbar shows the views of its items when its layout runs.
    ASSERT_TRUE(spinUntil([&] {
        // The toolbar item holds a view wrapped around each control, so it is the control's parent
        // whose visibility counts.
        return controller.beginDatePicker()->parentWidget()->isVisibleTo(controller.window())
               && controller.endDatePicker()->parentWidget()->isVisibleTo(controller.window())
               && controller.searchField()->parentWidget()->isVisibleTo(controller.window());
    }));

    const QList<QToolBar *> toolBars = controller.window()->findChildren<QToolBar *>();
    // The window was shown twice, so this also proves that rebuilding replaces the toolbar and
    // does not add a second one.
    ASSERT_EQ(toolBars.size(), 1);
    QToolBar *toolBar = toolBars.first();
    EXPECT_EQ(toolBar->objectName(), QStringLiteral("logAnalyzerToolBar"));

    QStringList order;
    for (QAction *action : toolBar->actions()) {
        // Separators are told apart first. Of the widget actions, From, To and Search carry a
        // name, so one without a name is taken as the stretch of space before Search.
        if (action->isSeparator())
            order.append(QStringLiteral("|"));
        else if (qobject_cast<QWidgetAction *>(action) && action->objectName().isEmpty())
            order.append(QStringLiteral("<space>"));
        else
            order.append(action->objectName());
    }
    EXPECT_EQ(order, (QStringList{"Log Folder", "From", "To", "Analyze", "|", "Export details", "Export totals",
                                  "Print", "|", "Details", "<space>", "Search"}));

    // The order of this table does not matter, as items are looked up by name. A null view marks a
    // plain button.
    const struct
    {
        QString identifier;
        QString toolTip;
        QWidget *view;
    } items[] = {
        {"Analyze", "This perform the Analyze", nullptr},
        {"From", "From", controller.beginDatePicker()->parentWidget()},
        {"To", "To", controller.endDatePicker()->parentWidget()},
        {"Search", "Search", controller.searchField()->parentWidget()},
        {"Export details", "Export details", nullptr},
        {"Export totals", "Export totals", nullptr},
        {"Log Folder", "Log Folder", nullptr},
        {"Print", "Print", nullptr},
        {"Details", "Details", nullptr},
    };
    // Nine items: the two separators and the space stand in the toolbar but are not in this map.
    EXPECT_EQ(controller.toolbarItems().size(), qsizetype(std::size(items)));
    for (const auto &item : items) {
        SCOPED_TRACE(item.identifier.toStdString());
        QAction *action = controller.toolbarItems().value(item.identifier);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->iconText(), item.identifier);
        EXPECT_EQ(action->toolTip(), item.toolTip);
        auto *viewItem = qobject_cast<QWidgetAction *>(action);
        // The cast gives null for a plain action, so one comparison covers both kinds: a button
        // must have no view, and the others must hold exactly the expected one.
        EXPECT_EQ(viewItem ? viewItem->defaultWidget() : nullptr, item.view);
        if (item.view) {
            // Equal limits mean a fixed size, so the toolbar can neither stretch nor squeeze the
            // view.
            EXPECT_EQ(item.view->minimumSize(), item.view->maximumSize());
            EXPECT_TRUE(item.view->isVisibleTo(controller.window()));
        }
    }

    // "Details" opens and closes the drawer.
    ASSERT_TRUE(controller.drawer()->isVisible());
    controller.toolbarItems().value(QStringLiteral("Details"))->trigger();
    EXPECT_FALSE(controller.drawer()->isVisible());
    controller.toolbarItems().value(QStringLiteral("Details"))->trigger();
    EXPECT_TRUE(controller.drawer()->isVisible());

    // The window's state, drawer included, is kept when it closes.
    controller.toolbarItems().value(QStringLiteral("Details"))->trigger();
    controller.window()->close();
    // A second controller on the same defaults stands for the next opening of the window. The
    // drawer was open at the first showing and closed just before the window was, so finding it
    // closed here shows that the state was stored and read back.
    LogAnalyzerWindowController reopened(*fixture.defaults);
    reopened.showWindow();
    EXPECT_FALSE(reopened.drawer()->isVisible());
    EXPECT_TRUE(reopened.toolBar()->isVisible());
}

TEST_F(LogAnalyzerWindowControllerTest, ATimeFrameEndingBeforeItBeginsIsRefusedAndTheTablesKeepTheirContent)
{
    AnalyzerWindowFixture fixture(QStringLiteral("timeframe"));
    const QString logs = fixture.folder + QStringLiteral("/logs");
    writeLogFile(logs, QStringLiteral("VanteloVideo Log 2015-03-02.txt"),
                 asRunLine(kDay, QStringLiteral("06:00:00"), QStringLiteral("CLIP START\tAlpha"))
                     + asRunLine(kDay, QStringLiteral("06:10:00"), QStringLiteral("CLIP START\tBeta")));
    fixture.setLogFolder(logs);
    fixture.show(localDateTime(2015, 3, 1, 0), localDateTime(2015, 3, 3, 0));
    ASSERT_TRUE(fixture.analyzeAndWait());
    LogAnalyzerWindowController &controller = *fixture.controller;
    // A selection puts Alpha's single event into the details table, so that both tables have
    // content to lose.
    controller.logEventSummaryTableView()->selectRow(0);
    ASSERT_EQ(controller.logEvent().size(), 1);
    // Kept for a comparison by pointer: after the refusal the controller must hold this very
    // object, not an equal one made anew.
    const auto shownResults = controller.results();
    int beeps = 0;
    // Counts the beeps in place of sounding them.
    controller.setBeepFunction([&] { ++beeps; });

    // The window was shown with 1 March as its beginning, so this end lies one day before it.
    controller.endDatePicker()->setDateTime(localDateTime(2015, 2, 28, 0));
    controller.analyzeButtonPushed();

    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(user.questions, QStringList{QStringLiteral("Incorrect Timeframe")});
    EXPECT_EQ(user.informativeTexts, QStringList{QStringLiteral("The end time is earlier than the start time.")});
    EXPECT_EQ(user.buttons, QList<QStringList>{{QStringLiteral("OK")}});
    // No wait is needed: the refusal is complete when the push returns.
    EXPECT_FALSE(controller.isAnalyzing());
    EXPECT_EQ(controller.results(), shownResults);
    EXPECT_EQ(fixture.shownClipNames(), (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(controller.logEventSummaryTableView()->model()->rowCount(), 2);
    EXPECT_EQ(controller.logEventTableView()->model()->rowCount(), 1);
    // The selection survives too, which is why the details table still has its row.
    EXPECT_EQ(controller.editedRow(), 0);
}

TEST_F(LogAnalyzerWindowControllerTest, AMissingOrEmptyLogFolderStartsNothingAndTheWindowSaysWhy)
{
    AnalyzerWindowFixture fixture(QStringLiteral("nofolder"));
    fixture.show(localDateTime(2015, 3, 1, 0), localDateTime(2015, 3, 3, 0));
    // Exists but holds no file, in contrast to the second folder, which is never made.
    const QString empty = makeTempFolder(QStringLiteral("empty-logs"));
    const QString missing = fixture.folder + QStringLiteral("/missing");
    const struct
    {
        QString folder;
        QString said;
    } cases[] = {
        {empty, QStringLiteral("The log folder %1 is empty: there are no logs to analyze.").arg(empty)},
        {missing, QStringLiteral("The log folder %1 does not exist: choose one with Log Folder.").arg(missing)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        fixture.setLogFolder(c.folder);
        fixture.controller->analyzeButtonPushed();
        EXPECT_FALSE(fixture.controller->isAnalyzing());
        EXPECT_FALSE(fixture.controller->progressPanel()->isVisible());
        // Decided before a worker or the progress panel comes into play, so these checks can
        // follow the push directly.
        EXPECT_EQ(fixture.controller->runningWorkers(), 0);
        EXPECT_EQ(fixture.controller->logFolderLabel()->text(), c.said);
        EXPECT_TRUE(fixture.controller->logFolderLabel()->isVisibleTo(fixture.controller->window()));
    }
    // The reason stands in the folder line of the window alone; the operator is not asked to
    // confirm anything.
    EXPECT_TRUE(user.questions.isEmpty());

    // Logs arrive: the folder line names the folder again.
    writeLogFile(empty, QStringLiteral("Vantelo Video Log 2015-03-02.txt"), nodeLog(QStringLiteral("Arrived")));
    // Set again because the loop ended on the missing folder. The path is the one refused before,
    // now with a log in it.
    fixture.setLogFolder(empty);
    ASSERT_TRUE(fixture.analyzeAndWait());
    EXPECT_EQ(fixture.controller->logFolderLabel()->text(), QStringLiteral("Log folder: %1").arg(empty));
    EXPECT_EQ(fixture.shownClipNames(), QStringList{QStringLiteral("Arrived")});
}

TEST_F(LogAnalyzerWindowControllerTest, WithNoFolderChosenTheFolderIsTheOneVanteloVideoWritesItsAsRunLogsTo)
{
    // This settings file belongs to VanteloVideo, not to the fixture's defaults. Both blocks below
    // depend on what it holds, so the test removes it at the start and again at the end.
    const QString videoSettings = platform::Folders::preferencesFolder() + QStringLiteral("/Kelvra/VanteloVideo.ini");
    const QString factoryFolder =
        QDir(platform::Folders::documentsFolder()).filePath(QStringLiteral("VanteloVideo Logs"));
    const QString setFolder = makeTempFolder(QStringLiteral("video as-run"));
    {
        SCOPED_TRACE("VanteloVideo's factory folder");
        // A file left from an earlier run would name its own folder and hide the fallback to the
        // factory one.
        QFile::remove(videoSettings);
        AnalyzerWindowFixture fixture(QStringLiteral("videofolder"));
        EXPECT_EQ(fixture.controller->logFolder(), factoryFolder);
        fixture.controller->showWindow();
        // Only the path is looked for, since the words around it depend on whether that folder
        // exists and has logs in it.
        EXPECT_TRUE(fixture.controller->logFolderLabel()->text().contains(factoryFolder));
    }
    {
        SCOPED_TRACE("the folder set in VanteloVideo's preferences, read, then the one chosen here");
        // Written before the controller is made, which must then give this folder without one
        // being chosen in its own window.
        platform::Defaults(videoSettings).setValue(QStringLiteral("asRunLogFolderPath"), setFolder);
        writeLogFile(setFolder, QStringLiteral("Vantelo Video Log 2015-03-02.txt"), nodeLog(QStringLiteral("On air")));
        AnalyzerWindowFixture fixture(QStringLiteral("videofolder"));
        EXPECT_EQ(fixture.controller->logFolder(), setFolder);
        fixture.show(localDateTime(2015, 3, 1, 0), localDateTime(2015, 3, 3, 0));
        EXPECT_EQ(fixture.controller->logFolderLabel()->text(), QStringLiteral("Log folder: %1").arg(setFolder));
        ASSERT_TRUE(fixture.analyzeAndWait());
        EXPECT_EQ(fixture.shownClipNames(), QStringList{QStringLiteral("On air")});

        const QString chosen = makeTempFolder(QStringLiteral("chosen here"));
        // The choice made here goes before VanteloVideo's setting, which is still in its file at
        // this point.
        fixture.controller->openPanelDidEndLogsFolder(chosen);
        EXPECT_EQ(fixture.controller->logFolder(), chosen);
        EXPECT_TRUE(fixture.controller->logFolderLabel()->text().contains(chosen));
    }
    QFile::remove(videoSettings);
}

TEST_F(LogAnalyzerWindowControllerTest, ToIsReadAtAnalyzeTimeUntilTheUserSetsIt)
{
    // The window opens at 05:00; a clip plays at 06:00; Analyze at 07:00.
    platform::Clock::setFixed(localDateTime(2015, 3, 2, 5));
    // Made with the clock at 05:00. "From" keeps the factory look-back of one month, so it lies
    // well before the clip.
    AnalyzerWindowFixture fixture(QStringLiteral("tonow"));
    const QString logs = fixture.folder + QStringLiteral("/logs");
    writeLogFile(logs, QStringLiteral("Vantelo Video Log 2015-03-02.txt"), nodeLog(QStringLiteral("Later play")));
    fixture.setLogFolder(logs);
    LogAnalyzerWindowController &controller = *fixture.controller;
    controller.showWindow();
    // If "To" stayed at this time, the clip at 06:00 would lie past the end of the frame and be
    // missed by the analysis below.
    EXPECT_EQ(controller.endDatePicker()->dateTime(), localDateTime(2015, 3, 2, 5));

    platform::Clock::setFixed(localDateTime(2015, 3, 2, 7));
    ASSERT_TRUE(fixture.analyzeAndWait());
    // The analysis moves the picker itself, so the window shows the time frame that was really
    // used.
    EXPECT_EQ(controller.endDatePicker()->dateTime(), localDateTime(2015, 3, 2, 7));
    EXPECT_EQ(fixture.shownClipNames(), QStringList{QStringLiteral("Later play")});

    // Set by the user, "To" holds whatever the clock says.
    controller.endDatePicker()->setDateTime(localDateTime(2015, 3, 2, 5, 30));
    platform::Clock::setFixed(localDateTime(2015, 3, 2, 9));
    ASSERT_TRUE(fixture.analyzeAndWait());
    // The clock says 09:00, yet the end stays at 05:30. That is before the clip's start, so an
    // empty list proves that the user's time was the one applied.
    EXPECT_EQ(controller.endDatePicker()->dateTime(), localDateTime(2015, 3, 2, 5, 30));
    EXPECT_EQ(fixture.shownClipNames(), QStringList());
}

// Counts the times a widget is shown.
class ShowCounter : public QObject
{
public:
    // Counting show events catches a panel that opened and closed again during a wait, which a
    // look at its visibility afterwards would miss.
    explicit ShowCounter(QWidget *widget) { widget->installEventFilter(this); }
    int shows = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        // False passes the event on, so the widget is shown as usual.
        return false;
    }
};

TEST_F(LogAnalyzerWindowControllerTest, SeveralNodesBringTheNodePanelBeforeTheImportAndOneNodeIsUsedWithoutIt)
{
    AnalyzerWindowFixture fixture(QStringLiteral("nodes"));
    LogAnalyzerWindowController &controller = *fixture.controller;
    const QString logs = fixture.folder + QStringLiteral("/logs");
    writeLogFile(logs, QStringLiteral("Vantelo Node (Alpha) Log 2015-03-02.txt"), nodeLog(QStringLiteral("On Alpha")));
    writeLogFile(logs, QStringLiteral("Vantelo Node (Beta) Log 2015-03-02.txt"), nodeLog(QStringLiteral("On Beta")));
    fixture.setLogFolder(logs);
    fixture.show(localDateTime(2015, 3, 1, 0), localDateTime(2015, 3, 3, 0));
    // Attached once the window is up and before the analysis, and kept over both runs below, so
    // the counts add up across them.
    ShowCounter nodePanelShows(controller.nodeListPanel());
    ShowCounter progressPanelShows(controller.progressPanel());

    bool finished = false;
    QObject::connect(&controller, &LogAnalyzerWindowController::analysisDidFinish, [&] { finished = true; });
    controller.analyzeButtonPushed();
    // The push returns before the choice is made, so the panel is waited for while events are
    // handled.
    ASSERT_TRUE(spinUntil([&] { return controller.nodeListPanel()->isVisible(); }));
    EXPECT_EQ(progressPanelShows.shows, 0) << "the import waits for the choice";
    EXPECT_EQ(controller.nodeListPanel()->windowModality(), Qt::WindowModal);
    QStringList offered;
    for (int index = 0; index < controller.nodeListPopUpButton()->count(); ++index)
        offered.append(controller.nodeListPopUpButton()->itemText(index));
    EXPECT_EQ(offered, (QStringList{"Alpha", "Beta"}));

    // Takes the entry that is not first, so a run that ignored the choice and read the first node
    // would be noticed.
    controller.nodeListPopUpButton()->setCurrentIndex(1);
    controller.nodeChosen();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_EQ(controller.selectedNode(), QStringLiteral("Beta"));
    EXPECT_EQ(fixture.shownClipNames(), QStringList{QStringLiteral("On Beta")});
    // Summaries read from a node's log carry product type 2.
    EXPECT_EQ(controller.logEventSummary().first()->productType(), 2);
    EXPECT_FALSE(controller.nodeListPanel()->isVisible());
    EXPECT_FALSE(controller.progressPanel()->isVisible());
    EXPECT_EQ(progressPanelShows.shows, 1);

    // One node only: no panel, and that node is read.
    QFile::remove(logs + QStringLiteral("/Vantelo Node (Beta) Log 2015-03-02.txt"));
    // The same folder now offers a single node. The count of panel showings must stay at the 1 of
    // the first run.
    ASSERT_TRUE(fixture.analyzeAndWait());
    EXPECT_EQ(nodePanelShows.shows, 1);
    // The earlier choice of Beta is not held on to once its log has gone.
    EXPECT_EQ(controller.selectedNode(), QStringLiteral("Alpha"));
    EXPECT_EQ(fixture.shownClipNames(), QStringList{QStringLiteral("On Alpha")});
}

TEST_F(LogAnalyzerWindowControllerTest, ACancelledAnalysisNeverReachesTheTablesOfTheNextOne)
{
    AnalyzerWindowFixture fixture(QStringLiteral("cancel"));
    LogAnalyzerWindowController &controller = *fixture.controller;
    const QString first = fixture.folder + QStringLiteral("/first");
    writeLogFile(first, QStringLiteral("a/VanteloVideo Log 2015-03-02.txt"),
                 asRunLine(kDay, QStringLiteral("06:00:00"), QStringLiteral("CLIP START\tFirst A")));
    // The full path is kept because the import hook below compares against it. The folders a, b
    // and c put this file between two others, so that the cancelled run still has work left when
    // it is let go.
    const QString held = writeLogFile(first, QStringLiteral("b/VanteloVideo Log 2015-03-02.txt"),
                                      asRunLine(kDay, QStringLiteral("07:00:00"), QStringLiteral("CLIP START\tFirst B")));
    writeLogFile(first, QStringLiteral("c/VanteloVideo Log 2015-03-02.txt"),
                 asRunLine(kDay, QStringLiteral("08:00:00"), QStringLiteral("CLIP START\tFirst C")));
    const QString second = fixture.folder + QStringLiteral("/second");
    writeLogFile(second, QStringLiteral("VanteloVideo Log 2015-03-02.txt"),
                 asRunLine(kDay, QStringLiteral("09:00:00"), QStringLiteral("CLIP START\tSecond")));

    // The first import stops before its second file until released.
    std::atomic<bool> holding{false};
    // Lets the hook hold once. exchange() returns the old value, so a second visit to the same
    // path would find true and pass without waiting for a release that has been used up.
    std::atomic<bool> wasHeld{false};
    // Starts at 0, so acquire() blocks the worker until the test calls release().
    std::binary_semaphore release{0};
    // Runs on the import's worker thread, which is why it may block while the test goes on, and
    // why the flags it shares with the test are atomic.
    controller.setImportFileHook([&](const QString &path) {
        if (path == held && !wasHeld.exchange(true)) {
            holding = true;
            release.acquire();
            holding = false;
        }
    });
    fixture.setLogFolder(first);
    fixture.show(localDateTime(2015, 3, 1, 0), localDateTime(2015, 3, 3, 0));
    int finishedCount = 0;
    QObject::connect(&controller, &LogAnalyzerWindowController::analysisDidFinish, [&] { ++finishedCount; });

    controller.analyzeButtonPushed();
    // Waits until the worker is inside the hook, so that the cancel surely meets a run that has
    // begun and cannot have finished.
    ASSERT_TRUE(spinUntil([&] { return holding.load(); }));
    EXPECT_TRUE(controller.progressPanel()->isVisible());
    // The click must end the analysis for the window before it returns: the checks below handle no
    // events in between, and the worker cannot move yet.
    controller.cancelThreadButton()->click();
    // Closed at once, with the worker still held.
    EXPECT_EQ(finishedCount, 1);
    EXPECT_FALSE(controller.progressPanel()->isVisible());
    EXPECT_FALSE(controller.isAnalyzing());
    // The bar is back at 0 of 100, ready for the next run.
    EXPECT_EQ(controller.progressBar()->maximum(), 100);
    EXPECT_EQ(controller.progressBar()->value(), 0);
    EXPECT_TRUE(holding.load());

    fixture.setLogFolder(second);
    ASSERT_TRUE(fixture.analyzeAndWait());
    // The second analysis came to its end while the first worker was still blocked, so a new run
    // does not wait for a cancelled one.
    EXPECT_TRUE(holding.load());
    EXPECT_EQ(fixture.shownClipNames(), QStringList{QStringLiteral("Second")});
    // Held to show later that the released run put no other object in its place.
    const auto secondResults = controller.results();
    ASSERT_NE(secondResults, nullptr);

    release.release();
    // The cancelled worker still counts as running until it returns, so 0 means that it has let go
    // of its files and results.
    ASSERT_TRUE(spinUntil([&] { return controller.runningWorkers() == 0; }));
    spinFor(std::chrono::milliseconds(50)); // the released run's result may not come late
    // One report came from the cancel and one from the second run. A third would be the cancelled
    // run speaking up after its release.
    EXPECT_EQ(finishedCount, 2);
    EXPECT_EQ(controller.results(), secondResults);
    EXPECT_EQ(fixture.shownClipNames(), QStringList{QStringLiteral("Second")});
    EXPECT_EQ(controller.logEventSummaryTableView()->model()->rowCount(), 1);
    EXPECT_EQ(controller.logEventSummaryTableView()->model()->index(0, 0).data().toString(), QStringLiteral("Second"));
}

TEST_F(LogAnalyzerWindowControllerTest, TheSearchFieldAndTheColumnsOrderTheSummariesShownAndTheDetailsFollowTheSelection)
{
    AnalyzerWindowFixture fixture(QStringLiteral("search"));
    LogAnalyzerWindowController &controller = *fixture.controller;
    const QString logs = fixture.folder + QStringLiteral("/logs");
    QByteArray log;
    // An event lasts until the next start: News Open 5 minutes, news close 3, Promo 10, and
    // Weather 1 + 1, since its start at 06:20 is the last and has no known duration. The names
    // differ in case to test the search.
    const struct
    {
        const char *time;
        const char *clip;
    } lines[] = {{"06:00:00", "News Open"}, {"06:05:00", "Weather"}, {"06:06:00", "news close"},
                 {"06:09:00", "Weather"},   {"06:10:00", "Promo"},   {"06:20:00", "Weather"}};
    for (const auto &line : lines)
        log += asRunLine(kDay, QString::fromLatin1(line.time), QStringLiteral("CLIP START\t") + QString::fromUtf8(line.clip),
                         QStringLiteral("Morning"));
    writeLogFile(logs, QStringLiteral("VanteloVideo Log 2015-03-02.txt"), log);
    fixture.setLogFolder(logs);
    fixture.show(localDateTime(2015, 3, 1, 0), localDateTime(2015, 3, 3, 0));
    ASSERT_TRUE(fixture.analyzeAndWait());
    EXPECT_EQ(fixture.shownClipNames(), (QStringList{"News Open", "Weather", "news close", "Promo"}));

    // Columns keyed by the summaries' and events' values.
    QStringList summaryKeys, eventKeys;
    // The columns are told apart by the key each one gives under kKeyRole, so this check does not
    // depend on the titles shown.
    for (int column = 0; column < controller.logEventSummaryTableView()->model()->columnCount(); ++column)
        summaryKeys.append(controller.logEventSummaryTableView()->model()->headerData(
            column, Qt::Horizontal, tools::LogEventSummaryTableModel::kKeyRole).toString());
    for (int column = 0; column < controller.logEventTableView()->model()->columnCount(); ++column)
        eventKeys.append(controller.logEventTableView()->model()->headerData(
            column, Qt::Horizontal, tools::LogEventTableModel::kKeyRole).toString());
    EXPECT_EQ(summaryKeys, (QStringList{"clipName", "passageFrequency", "totalDurationString", "firstDiffString",
                                        "lastDiffString"}));
    EXPECT_EQ(eventKeys, (QStringList{"durationString", "startDateString", "playlistName"}));

    controller.searchField()->setText(QStringLiteral("NEWS"));
    EXPECT_EQ(fixture.shownClipNames(), (QStringList{"News Open", "news close"}));
    controller.searchField()->clear();
    // Weather has three starts and the other clips one each. Those three tie, so only the first
    // row is checked.
    controller.logEventSummaryTableView()->sortByColumn(1, Qt::DescendingOrder); // count
    EXPECT_EQ(fixture.shownClipNames().first(), QStringLiteral("Weather"));
    controller.logEventSummaryTableView()->sortByColumn(2, Qt::AscendingOrder); // total duration
    // Totals of 2, 3, 5 and 10 minutes, in rising order.
    EXPECT_EQ(fixture.shownClipNames(), (QStringList{"Weather", "news close", "News Open", "Promo"}));

    // The selected row is taken from the arranged rows.
    controller.logEventSummaryTableView()->selectRow(0);
    EXPECT_EQ(controller.editedRow(), 0);
    const QAbstractItemModel *details = controller.logEventTableView()->model();
    // Row 0 on screen is Weather with its three starts. Row 0 in the analyser's own order is News
    // Open with one, so a row number used without mapping it through the sorting would show here.
    ASSERT_EQ(details->rowCount(), 3);
    EXPECT_EQ(details->index(0, 0).data().toString(), QStringLiteral("00:01:00"));
    EXPECT_EQ(details->index(1, 1).data().toString(), controller.logEvent().at(1)->startDateString());
    // The start at 06:20 is the last in the log and shows words in place of a time.
    EXPECT_EQ(details->index(2, 0).data().toString(), QStringLiteral("unknown value"));
    EXPECT_EQ(details->index(2, 2).data().toString(), QStringLiteral("Morning"));

    // The window with results, for people to look at.
    controller.drawer()->show();
    controller.window()->resize(1100, 480);
    QCoreApplication::sendPostedEvents(); // the layout the drawer and the size ask for
    // The picture is kept as a test artefact; its content is not compared, only that it could be
    // saved.
    const QString screenshot = artefactPath(QStringLiteral("LogAnalyzerWindow.png"));
    EXPECT_TRUE(controller.window()->grab().save(screenshot)) << screenshot.toStdString();

    controller.logEventSummaryTableView()->clearSelection();
    // With nothing selected the edited row is -1 and the details are emptied, not left at the last
    // clip.
    EXPECT_EQ(controller.editedRow(), -1);
    EXPECT_EQ(details->rowCount(), 0);
}

// At the window's default size both tables, the summaries and the details
// in the drawer beside them, show every column whole: its title and what its
// rows hold (the dates with their zone offset).
TEST_F(LogAnalyzerWindowControllerTest, BothTablesShowEachColumnWholeAtTheDefaultSize)
{
    AnalyzerWindowFixture fixture(QStringLiteral("drawer"));
    LogAnalyzerWindowController &controller = *fixture.controller;
    const QString logs = fixture.folder + QStringLiteral("/logs");
    writeLogFile(logs, QStringLiteral("VanteloVideo Log 2015-03-02.txt"),
                 asRunLine(kDay, QStringLiteral("06:00:00"), QStringLiteral("CLIP START\tNews Open"),
                           QStringLiteral("Morning News")));
    fixture.setLogFolder(logs);
    fixture.show(localDateTime(2015, 3, 1, 0), localDateTime(2015, 3, 3, 0));
    ASSERT_TRUE(fixture.analyzeAndWait());
    // Fills the details table, as its rows must hold text before their widths can be checked.
    controller.logEventSummaryTableView()->selectRow(0);
    QTableView *details = controller.logEventTableView();
    ASSERT_EQ(details->model()->rowCount(), 1);
    // The details have no usable width until the drawer is shown and laid out, and the checks
    // below measure against that width.
    ASSERT_TRUE(spinUntil([&] { return details->isVisible() && details->viewport()->width() > 0; }));
    QCoreApplication::sendPostedEvents(); // the layout the window's size asks for

    for (QTableView *table : {controller.logEventSummaryTableView(), details}) {
        const QHeaderView *header = table->horizontalHeader();
        for (int column = 0; column < table->model()->columnCount(); ++column) {
            SCOPED_TRACE(table->model()->headerData(column, Qt::Horizontal).toString().toStdString());
            // The right edge of the column must lie within the viewport, which means that no
            // sideways scrolling is needed to see it.
            EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
                      table->viewport()->width());
            // Wide enough for the title; the next check asks the same for the contents of the
            // rows.
            EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
            // QTableView overrides sizeHintForColumn() as protected, while its base class has it
            // public. The cast makes the call allowed, and being virtual it still runs the table's
            // version.
            EXPECT_GE(header->sectionSize(column),
                      static_cast<QAbstractItemView *>(table)->sizeHintForColumn(column));
        }
    }
}

TEST_F(LogAnalyzerWindowControllerTest, TheFilePanelsStartInThePreferencesFolderAndTheChosenLogFolderIsKept)
{
    const struct
    {
        const char *name;
        QString pathPrefix;    // "PathPrefix", written by the preferences
        QString oldPathPrefix; // "Path Prefix"
        bool expectsPathPrefix;
    } cases[] = {
        {"the preferences' folder first", QStringLiteral("prefs"), QStringLiteral("old"), true},
        {"the older key when the preferences set none", QString(), QStringLiteral("old"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AnalyzerWindowFixture fixture(QStringLiteral("panels"));
        // Made in both cases, but in the second one it is never written to the settings, so it
        // must not turn up as the start folder.
        const QString prefs = makeTempFolder(c.pathPrefix.isEmpty() ? QStringLiteral("unused") : c.pathPrefix);
        const QString old = makeTempFolder(c.oldPathPrefix);
        // With no prefix the key stays unset, which is not the same as being set to an empty text.
        if (!c.pathPrefix.isEmpty())
            fixture.defaults->setValue(ToolsDefaults::kPathPrefixKey, prefs);
        // Set in both cases, so the first one shows that the newer key wins and the second that
        // the older one still counts.
        fixture.defaults->setValue(ToolsDefaults::kOldPathPrefixKey, old);
        const QString expected = c.expectsPathPrefix ? prefs : old;
        EXPECT_EQ(ToolsDefaults::panelStartFolder(*fixture.defaults), expected);
        LogAnalyzerWindowController &controller = *fixture.controller;
        controller.showWindow();

        controller.chooseLogFolderPushed();
        // The push returns while the panel is open, so the panel can be found among the window's
        // children and examined.
        auto *folderPanel = controller.window()->findChild<QFileDialog *>();
        ASSERT_NE(folderPanel, nullptr);
        EXPECT_EQ(folderPanel->directory().absolutePath(), expected);
        EXPECT_EQ(folderPanel->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(folderPanel->windowModality(), Qt::WindowModal);
        const QString logs = makeTempFolder(QStringLiteral("chosen logs"));
        // Stands for the user accepting the panel with this folder.
        emit folderPanel->fileSelected(logs);
        // Deleted at once, so that the search for a file dialog below can only find the save
        // panel.
        delete folderPanel;
        EXPECT_EQ(fixture.defaults->stringForKey(ToolsDefaults::kAsRunLogsFolderPathKey), logs);

        controller.showDetailsExportPanel();
        auto *savePanel = controller.window()->findChild<QFileDialog *>();
        ASSERT_NE(savePanel, nullptr);
        // The log folder chosen a moment ago does not change where the save panel starts: that
        // still follows the path prefix.
        EXPECT_EQ(savePanel->directory().absolutePath(), expected);
        EXPECT_EQ(savePanel->acceptMode(), QFileDialog::AcceptSave);
        // A name typed without an ending gets ".txt".
        EXPECT_EQ(savePanel->defaultSuffix(), QStringLiteral("txt"));
        EXPECT_EQ(savePanel->windowModality(), Qt::WindowModal);
        delete savePanel;
    }
}

} // namespace
