/*
 * Builds the log analysis window on first use and carries an analysis from the Analyze button to
 * the tables. Control goes back and forth between threads: the main thread checks the time frame
 * and folder, a worker picks the files, the main thread may ask for a node, a second worker
 * imports, and the main thread shows the result. m_currentRun ties these steps together: each
 * hand-back compares its own run with it and gives up when they differ. The summary table is seen
 * through a sorting and filtering proxy, so screen rows must be mapped back before they index the
 * summaries. Widgets exist only after ensureWindow(), which the entry points that need them call
 * first.
 */
#include "tools/LogAnalyzerWindowController.h"

#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "tools/LogEventSummaryTableModel.h"
#include "tools/LogEventTableModel.h"
#include "tools/ToolbarBuilder.h"
#include "tools/ToolsDefaults.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <utility>

namespace tools {

namespace {

// Read by awakeFromNib() and written by saveWindowState(); a changed key leaves states already
// stored unread.
const QString kWindowStateKey = QStringLiteral("LogAnalyzerWindowState");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The look-back settings are texts the preferences write; read them the way
// the log reading reads numbers.
int intervalValue(const platform::Defaults &defaults, const QString &key)
{
    return LogEventAnalyzer::integerValue(defaults.stringForKey(key));
}

// A toolbar item's view: its control, with the item's label before it
// (a view item shows no label of its own).
QWidget *labelledView(QWidget *content, const QString &label, QWidget *parent)
{
    // Adding the content to the layout makes this new view its parent, so a control first made as
    // the window's child moves into the view and goes wherever the toolbar puts it.
    auto *view = new QWidget(parent);
    auto *layout = new QHBoxLayout(view);
    layout->setContentsMargins(2, 0, 2, 0);
    if (!label.isEmpty())
        layout->addWidget(new QLabel(label, view));
    layout->addWidget(content);
    view->adjustSize();
    return view;
}

} // namespace

// One analysis: its own analyser (and stop flag) and what it was asked.
struct LogAnalyzerWindowController::AnalysisRun
{
    // Shared rather than owned: the import worker puts the same analyser into its AnalysisResult,
    // where it outlives the run.
    std::shared_ptr<LogEventAnalyzer> analyzer = std::make_shared<LogEventAnalyzer>();
    QString folder;
    QDateTime beginDate;
    QDateTime endDate;
};

// Makes no widgets; the two shared atomics exist from the start so that workers can hold them
// beyond the controller's life.
LogAnalyzerWindowController::LogAnalyzerWindowController(platform::Defaults &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_workers(std::make_shared<std::atomic<int>>(0)),
      m_exportsStop(std::make_shared<std::atomic<bool>>(false))
{
}

// Does not wait for workers. It raises the stop flags and leaves; a worker still going holds its
// run and the counter by shared pointers, and finds its QPointer null at the hand-back. The window
// state is saved here because m_window is destroyed only after this body ends.
LogAnalyzerWindowController::~LogAnalyzerWindowController()
{
    if (m_currentRun)
        m_currentRun->analyzer->setMustStopThread(true);
    m_exportsStop->store(true);
    if (m_window)
        saveWindowState();
}

QMainWindow *LogAnalyzerWindowController::window() const
{
    return m_window.get();
}

QToolBar *LogAnalyzerWindowController::toolBar() const
{
    return m_toolBar;
}

void LogAnalyzerWindowController::showWindow()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    loadToolBar();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QDateTime LogAnalyzerWindowController::lookBackBeginDate(const QDateTime &now, int months, int days, int hours,
                                                         int minutes, int seconds)
{
    // Widened to 64 bits before multiplying, so a large hour setting cannot overflow an int. For 1
    // hour, 30 minutes and 15 seconds this gives 3600 + 1800 + 15 = 5415.
    const qint64 clockSeconds = qint64(hours) * 3600 + qint64(minutes) * 60 + seconds;
    // The order of the steps matters because addMonths() falls back to the last day of a shorter
    // month. From 31 March, one month and one day back goes to 28 February (in a common year) and
    // then 27 February; days first would give 30 March and then 28 February.
    return now.addMonths(-months).addDays(-days).addSecs(-clockSeconds);
}

// --- The window ------------------------------------------------------------------

void LogAnalyzerWindowController::ensureWindow()
{
    // Also ends a recursion: awakeFromNib() below calls loadToolBar(), which calls this method
    // again while the window is being filled. That works because m_window is set before anything
    // else.
    if (m_window)
        return;
    m_window = std::make_unique<QMainWindow>();
    m_window->setObjectName(QStringLiteral("LogAnalyzer"));
    m_window->setWindowTitle(QStringLiteral("Log Analyzer"));
    // Wide enough for both tables' columns side by side.
    m_window->resize(1440, 600);
    // Lets eventFilter() see the window's close event without a QMainWindow subclass.
    m_window->installEventFilter(this);
    // Columns of dates as wide as a date with its zone offset, whatever the
    // font; no column narrower than its title.
    const int dateColumnWidth =
        m_window->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00 +0000")) +
        2 * m_window->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    // Returns the width really set, which can exceed the one asked for when the title needs more;
    // the details table adds these up to size its drawer.
    const auto setColumnWidth = [](QTableView *table, int column, int width) {
        width = std::max(width, table->horizontalHeader()->sectionSizeHint(column));
        table->setColumnWidth(column, width);
        return width;
    };

    m_beginDatePicker = new QDateTimeEdit(m_window.get());
    m_beginDatePicker->setObjectName(QStringLiteral("beginDatePicker"));
    m_beginDatePicker->setDisplayFormat(kDateFormat);
    m_beginDatePicker->setCalendarPopup(true);
    m_beginDateView = labelledView(m_beginDatePicker, QStringLiteral("From"), m_window.get());
    m_beginDateView->setObjectName(QStringLiteral("beginDateView"));

    m_endDatePicker = new QDateTimeEdit(m_window.get());
    m_endDatePicker->setObjectName(QStringLiteral("endDatePicker"));
    m_endDatePicker->setDisplayFormat(kDateFormat);
    m_endDatePicker->setCalendarPopup(true);
    m_endDateView = labelledView(m_endDatePicker, QStringLiteral("To"), m_window.get());
    m_endDateView->setObjectName(QStringLiteral("endDateView"));
    // A change made while m_settingEndDate is down is taken as the user's, and from then on
    // Analyze keeps the chosen time instead of moving it to now.
    connect(m_endDatePicker, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (!m_settingEndDate)
            m_endDateFollowsNow = false;
    });

    m_searchField = new QLineEdit(m_window.get());
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMinimumWidth(160);
    m_searchView = labelledView(m_searchField, QString(), m_window.get());
    m_searchView->setObjectName(QStringLiteral("searchView"));

    m_summaryModel = new LogEventSummaryTableModel(this);
    // The view shows the proxy's rows while m_summaryModel keeps its own order, so a row number
    // from the view must go through mapToSource() before it indexes the summaries.
    m_logEventSummaryArrayController = new QSortFilterProxyModel(this);
    m_logEventSummaryArrayController->setObjectName(QStringLiteral("logEventSummaryArrayController"));
    m_logEventSummaryArrayController->setSourceModel(m_summaryModel);
    m_logEventSummaryArrayController->setSortRole(LogEventSummaryTableModel::kSortRole);
    // Only the first column is searched, ignoring case. The text is matched literally anywhere in
    // the cell: "new" finds "Evening News", and a typed "*" or "." stands for itself.
    m_logEventSummaryArrayController->setFilterKeyColumn(0);
    m_logEventSummaryArrayController->setFilterCaseSensitivity(Qt::CaseInsensitive);
    connect(m_searchField, &QLineEdit::textChanged, m_logEventSummaryArrayController,
            &QSortFilterProxyModel::setFilterFixedString);

    m_logEventSummaryTableView = new QTableView(m_window.get());
    m_logEventSummaryTableView->setObjectName(QStringLiteral("logEventSummaryTableView"));
    m_logEventSummaryTableView->setModel(m_logEventSummaryArrayController);
    m_logEventSummaryTableView->setSortingEnabled(true);
    m_logEventSummaryTableView->sortByColumn(-1, Qt::AscendingOrder); // arrival order until a column is chosen
    m_logEventSummaryTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_logEventSummaryTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_logEventSummaryTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_logEventSummaryTableView->horizontalHeader()->setStretchLastSection(true);
    m_logEventSummaryTableView->verticalHeader()->hide();
    for (const auto &[column, width] : {std::pair{0, 260}, {1, 70}, {2, 120}, {3, dateColumnWidth}})
        setColumnWidth(m_logEventSummaryTableView, column, width);
    // Must come after setModel(), which gives the view a new selection model; a connection made
    // earlier would be to the wrong object.
    connect(m_logEventSummaryTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LogAnalyzerWindowController::tableViewSelectionDidChange);
    m_window->setCentralWidget(m_logEventSummaryTableView);

    // No proxy here, unlike the summary table: the events appear in the order the model holds
    // them.
    m_eventModel = new LogEventTableModel(this);
    m_logEventTableView = new QTableView(m_window.get());
    m_logEventTableView->setObjectName(QStringLiteral("logEventTableView"));
    m_logEventTableView->setModel(m_eventModel);
    m_logEventTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_logEventTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_logEventTableView->horizontalHeader()->setStretchLastSection(true);
    m_logEventTableView->verticalHeader()->hide();
    int detailsWidth = 0;
    for (const auto &[column, width] : {std::pair{0, 100}, {1, dateColumnWidth}, {2, 180}})
        detailsWidth += setColumnWidth(m_logEventTableView, column, width);
    m_drawer = new QDockWidget(QStringLiteral("Details"), m_window.get());
    // saveState() and restoreState() recognise docks by object name, so changing this name loses
    // the drawer's saved place.
    m_drawer->setObjectName(QStringLiteral("drawer"));
    m_drawer->setWidget(m_logEventTableView);
    m_window->addDockWidget(Qt::RightDockWidgetArea, m_drawer);
    // The drawer opens wide enough for its columns, a scroll bar beside them
    // (a saved window state, restored later, keeps the operator's width).
    detailsWidth += 2 * m_logEventTableView->frameWidth() +
                    m_logEventTableView->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_window->resizeDocks({m_drawer}, {detailsWidth}, Qt::Horizontal);

    m_logFolderLabel = new QLabel(m_window.get());
    m_logFolderLabel->setObjectName(QStringLiteral("logFolderLabel"));
    m_logFolderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_window->statusBar()->addWidget(m_logFolderLabel, 1);

    makeProgressPanel();
    makeNodeListPanel();
    // Last, because it fills the pickers and the folder label, puts the views into toolbar items
    // and restores a state that needs the drawer to exist.
    awakeFromNib();
}

void LogAnalyzerWindowController::makeProgressPanel()
{
    m_progressPanel = new QDialog(m_window.get());
    m_progressPanel->setObjectName(QStringLiteral("progressPanel"));
    m_progressPanel->setWindowTitle(QStringLiteral("Analyze"));
    // Window modal, so the main window takes no input during the import. The panel is not yet open
    // while the files are being chosen, and in that time Analyze can be pushed again and replace
    // the run.
    m_progressPanel->setWindowModality(Qt::WindowModal);
    m_progressBar = new QProgressBar(m_progressPanel);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_cancelThreadButton = new QPushButton(QStringLiteral("Cancel"), m_progressPanel);
    m_cancelThreadButton->setObjectName(QStringLiteral("cancelThreadButton"));
    connect(m_cancelThreadButton, &QPushButton::clicked, this, &LogAnalyzerWindowController::cancelThreadButtonPushed);
    // Escape cancels as the button does.
    connect(m_progressPanel, &QDialog::rejected, this, [this] {
        if (m_currentRun)
            cancelThreadButtonPushed();
    });
    auto *layout = new QVBoxLayout(m_progressPanel);
    layout->addWidget(new QLabel(QStringLiteral("Analyzing the as-run logs…"), m_progressPanel));
    layout->addWidget(m_progressBar);
    layout->addWidget(m_cancelThreadButton, 0, Qt::AlignRight);
    m_progressPanel->resize(360, 110);
}

void LogAnalyzerWindowController::makeNodeListPanel()
{
    m_nodeListPanel = new QDialog(m_window.get());
    m_nodeListPanel->setObjectName(QStringLiteral("nodeListPanel"));
    m_nodeListPanel->setWindowTitle(QStringLiteral("Node"));
    m_nodeListPanel->setWindowModality(Qt::WindowModal);
    m_nodeListPopUpButton = new QComboBox(m_nodeListPanel);
    m_nodeListPopUpButton->setObjectName(QStringLiteral("nodeListPopUpButton"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, m_nodeListPanel);
    // OK is not tied to the dialog's accept(): nodeChosen() hides the panel itself, and leaves it
    // open when no node is selected.
    connect(buttons, &QDialogButtonBox::accepted, this, &LogAnalyzerWindowController::nodeChosen);
    connect(buttons, &QDialogButtonBox::rejected, m_nodeListPanel, &QDialog::reject);
    // Choosing no node ends the analysis as a cancel does.
    connect(m_nodeListPanel, &QDialog::rejected, this, [this] {
        if (m_currentRun)
            cancelThreadButtonPushed();
    });
    auto *layout = new QVBoxLayout(m_nodeListPanel);
    layout->addWidget(new QLabel(QStringLiteral("The log folder holds the logs of several nodes. Analyze:"),
                                 m_nodeListPanel));
    layout->addWidget(m_nodeListPopUpButton);
    layout->addWidget(buttons);
}

void LogAnalyzerWindowController::awakeFromNib()
{
    const QDateTime now = platform::Clock::now();
    // The start is worked out once, when the window is made; unlike the end date, Analyze does not
    // move it.
    m_beginDatePicker->setDateTime(lookBackBeginDate(
        now, intervalValue(m_defaults, ToolsDefaults::kMonthTimeIntervalKey),
        intervalValue(m_defaults, ToolsDefaults::kDayTimeIntervalKey),
        intervalValue(m_defaults, ToolsDefaults::kHourTimeIntervalKey),
        intervalValue(m_defaults, ToolsDefaults::kMinutesTimeIntervalKey),
        intervalValue(m_defaults, ToolsDefaults::kSecondesTimeIntervalKey)));
    m_endDateFollowsNow = true;
    setEndDateToNow();
    updateLogFolderStatus();
    loadToolBar();
    // Restored only after loadToolBar(), since restoreState() can place only toolbars and docks
    // that already exist. With nothing stored, the sizes set in ensureWindow() stand.
    const QByteArray state = m_defaults.dataForKey(kWindowStateKey);
    if (!state.isEmpty())
        m_window->restoreState(state);
}

bool LogAnalyzerWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches: the event is not consumed here, so the window goes on to close as usual. The
    // window object stays alive and can be shown again.
    if (watched == m_window.get() && event->type() == QEvent::Close)
        saveWindowState();
    return QObject::eventFilter(watched, event);
}

void LogAnalyzerWindowController::saveWindowState()
{
    // Needs the window. The destructor checks for it, and the event filter gets here only for an
    // event of the window itself.
    m_defaults.setValue(kWindowStateKey, m_window->saveState());
}

// --- Toolbar -------------------------------------------------------------------

QStringList LogAnalyzerWindowController::toolbarDefaultItemIdentifiers()
{
    // The order here is the order on the bar. Each name other than the separators and the flexible
    // space must match an identifier registered in makeToolbarItems().
    return {QStringLiteral("Log Folder"), QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Analyze"),
            kSeparatorItem, QStringLiteral("Export details"), QStringLiteral("Export totals"),
            QStringLiteral("Print"), kSeparatorItem, QStringLiteral("Details"), kFlexibleSpaceItem,
            QStringLiteral("Search")};
}

QAction *LogAnalyzerWindowController::addToolbarItem(const QString &identifier, const QString &label,
                                                     const QString &paletteLabel, const QString &toolTip,
                                                     QWidget *view, const QIcon &image, std::function<void()> action,
                                                     QMenu *menu)
{
    return ToolbarBuilder::addToolbarItem(this, m_toolbarItems, identifier, label, paletteLabel, toolTip, view, image,
                                          std::move(action), menu);
}

void LogAnalyzerWindowController::makeToolbarItems()
{
    // The items below come in two kinds: those with a view have no icon or action, since the
    // control does the work, and the others have an icon and an action but no view. The views must
    // already have been made by ensureWindow().
    QStyle *style = m_window->style();
    const QIcon exportImage = style->standardIcon(QStyle::SP_DialogSaveButton);
    addToolbarItem(QStringLiteral("Analyze"), QStringLiteral("Analyze"), QStringLiteral("Analyze"),
                   QStringLiteral("This perform the Analyze"), nullptr, style->standardIcon(QStyle::SP_BrowserReload),
                   [this] { analyzeButtonPushed(); });
    addToolbarItem(QStringLiteral("From"), QStringLiteral("From"), QStringLiteral("From"), QStringLiteral("From"),
                   m_beginDateView, {}, {});
    addToolbarItem(QStringLiteral("To"), QStringLiteral("To"), QStringLiteral("To"), QStringLiteral("To"),
                   m_endDateView, {}, {});
    addToolbarItem(QStringLiteral("Search"), QStringLiteral("Search"), QStringLiteral("Search"),
                   QStringLiteral("Search"), m_searchView, {}, {});
    addToolbarItem(QStringLiteral("Export details"), QStringLiteral("Export details"),
                   QStringLiteral("Export details"), QStringLiteral("Export details"), nullptr, exportImage,
                   [this] { showDetailsExportPanel(); });
    addToolbarItem(QStringLiteral("Export totals"), QStringLiteral("Export totals"), QStringLiteral("Export totals"),
                   QStringLiteral("Export totals"), nullptr, exportImage, [this] { showGlobalExportPanel(); });
    addToolbarItem(QStringLiteral("Log Folder"), QStringLiteral("Log Folder"), QStringLiteral("Log Folder"),
                   QStringLiteral("Log Folder"), nullptr, style->standardIcon(QStyle::SP_DirOpenIcon),
                   [this] { chooseLogFolderPushed(); });
    addToolbarItem(QStringLiteral("Print"), QStringLiteral("Print"), QStringLiteral("Print"), QStringLiteral("Print"),
                   nullptr, style->standardIcon(QStyle::SP_FileDialogDetailedView), [this] { printDocument(); });
    addToolbarItem(QStringLiteral("Details"), QStringLiteral("Details"), QStringLiteral("Details"),
                   QStringLiteral("Details"), nullptr, style->standardIcon(QStyle::SP_FileDialogInfoView),
                   [this] { showHideDetailsButtonPushed(); });

}

void LogAnalyzerWindowController::loadToolBar()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    // The items are made once and used again for each new toolbar, because they carry the window's
    // only pickers and search field.
    if (m_toolbarItems.isEmpty())
        makeToolbarItems();
    // m_toolBar is a QPointer, so it turns null by itself if the bar is deleted.
    QToolBar *toolBar = ToolbarBuilder::loadToolBar(m_window.get(), m_toolBar, kToolbarIdentifier,
                                                    toolbarDefaultItemIdentifiers(), m_toolbarItems, &m_defaults);
    m_toolBar = toolBar;
}

// --- Tables --------------------------------------------------------------------

LogAnalyzerWindowController::SummaryList LogAnalyzerWindowController::logEventSummary() const
{
    // Empty before the window is made, as the models do not exist yet; logEvent() does the same.
    return m_summaryModel ? m_summaryModel->summaries() : SummaryList();
}

LogAnalyzerWindowController::EventList LogAnalyzerWindowController::logEvent() const
{
    return m_eventModel ? m_eventModel->events() : EventList();
}

LogAnalyzerWindowController::SummaryList LogAnalyzerWindowController::arrangedSummaries() const
{
    SummaryList arranged;
    if (!m_logEventSummaryArrayController)
        return arranged;
    const SummaryList &summaries = m_summaryModel->summaries();
    const int rows = m_logEventSummaryArrayController->rowCount();
    arranged.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        // Walks the screen rows and fetches the summary behind each. With A, B, C in the model, a
        // descending sort and B filtered out, screen rows 0 and 1 map to source rows 2 and 0, and
        // the list is C, A.
        const QModelIndex source =
            m_logEventSummaryArrayController->mapToSource(m_logEventSummaryArrayController->index(row, 0));
        arranged.append(summaries.at(source.row()));
    }
    return arranged;
}

void LogAnalyzerWindowController::setSummaries(const SummaryList &summaries)
{
    // The selection goes first, while the old summaries are still in place: clearing it runs
    // tableViewSelectionDidChange(), which sets m_editedRow to -1 and empties the details before
    // the rows are replaced.
    m_logEventSummaryTableView->clearSelection();
    m_logEventTableView->clearSelection();
    m_eventModel->setEvents({});
    m_summaryModel->setSummaries(summaries);
}

void LogAnalyzerWindowController::tableViewSelectionDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Emptied before the checks, so each early return below leaves an empty details table rather
    // than the events of the clip selected before.
    m_eventModel->setEvents({});
    const QModelIndexList rows = m_logEventSummaryTableView->selectionModel()->selectedRows();
    // This is the row on screen, under the current sort and filter, not an index into the
    // summaries; -1 means no selection.
    m_editedRow = rows.isEmpty() ? -1 : rows.first().row();
    if (m_editedRow < 0 || !m_results)
        return;
    const QModelIndex source = m_logEventSummaryArrayController->mapToSource(rows.first());
    const SummaryList &summaries = m_summaryModel->summaries();
    if (source.row() < 0 || source.row() >= summaries.size())
        return;
    // The events come from the analyser kept in the results, not from a running one, so this
    // look-up never meets a worker's writes.
    m_eventModel->setEvents(m_results->analyzer->logEventsForClipName(summaries.at(source.row())->clipName()));
}

void LogAnalyzerWindowController::showHideDetailsButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    m_drawer->setVisible(!m_drawer->isVisible());
}

// --- Analysis ------------------------------------------------------------------

void LogAnalyzerWindowController::runOnWorker(std::function<void()> work)
{
    // Counted before the work is queued, so waiting work counts as running. Nothing here lowers
    // the count: the work passed in must do so itself at the end of its hand-back, or
    // runningWorkers() never returns to zero.
    m_workers->fetch_add(1);
    platform::Dispatch::globalQueue()->async(std::move(work));
}

void LogAnalyzerWindowController::setEndDateToNow()
{
    // dateTimeChanged is emitted inside setDateTime(), so the flag is up exactly while the
    // picker's handler runs and the change is not taken for the user's.
    m_settingEndDate = true;
    m_endDatePicker->setDateTime(platform::Clock::now());
    m_settingEndDate = false;
}

QString LogAnalyzerWindowController::logFolder() const
{
    return ToolsDefaults::asRunLogsFolder(m_defaults);
}

QString LogAnalyzerWindowController::logFolderStatus() const
{
    const QString folder = logFolder();
    const QDir dir(folder);
    // The empty path is tested on its own because QDir reads it as the current directory, which
    // would pass exists().
    if (folder.isEmpty() || !dir.exists())
        return QStringLiteral("The log folder %1 does not exist: choose one with Log Folder.").arg(folder);
    // Hidden and system entries and subfolders count as content; only "." and ".." do not. A
    // folder holding a single dot file is therefore not called empty.
    if (dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        return QStringLiteral("The log folder %1 is empty: there are no logs to analyze.").arg(folder);
    return QStringLiteral("Log folder: %1").arg(folder);
}

bool LogAnalyzerWindowController::updateLogFolderStatus()
{
    const QString status = logFolderStatus();
    if (m_logFolderLabel)
        m_logFolderLabel->setText(status);
    // The answer is read from the text: the good status alone starts with "Log folder: ", while
    // both refusals start with "The log folder". Rewording that status means changing this test
    // too.
    return status.startsWith(QLatin1String("Log folder: "));
}

void LogAnalyzerWindowController::analyzeButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    // Must precede the reading of the pickers, so that the run and the frame check both use the
    // fresh end time.
    if (m_endDateFollowsNow)
        setEndDateToNow();
    const QDateTime beginDate = m_beginDatePicker->dateTime();
    const QDateTime endDate = m_endDatePicker->dateTime();
    // Equal times pass. The checks come before anything is cleared or stopped, so a refused frame
    // or a missing folder leaves the shown results and a running analysis as they were.
    if (beginDate > endDate) {
        if (m_beep)
            m_beep();
        else
            QApplication::beep();
        platform::Alert(kTimeframeAlertTitle, kTimeframeAlertText, {QStringLiteral("OK")}, 0).runModal();
        return;
    }
    // Nothing to read: the folder line says why.
    if (!updateLogFolderStatus())
        return;
    const QString folder = logFolder();

    // A run still going will not be shown: stop it.
    if (m_currentRun)
        m_currentRun->analyzer->setMustStopThread(true);

    // A range of 0 to 0 makes the bar show a busy indicator without a percentage; threadFinished()
    // puts 0 to 100 back.
    m_progressBar->setRange(0, 0);
    setSummaries({});
    // Gives up only the controller's share; whoever else holds the results can go on reading them.
    m_results.reset();
    m_editedRow = -1;

    // Folder and dates are copied into the run, so both workers use the same values even if the
    // pickers or settings change in the meantime.
    auto run = std::make_shared<AnalysisRun>();
    run->folder = folder;
    run->beginDate = beginDate;
    run->endDate = endDate;
    m_currentRun = run;

    // The worker only carries this pointer; it is tested on the main thread, where the controller
    // lives, so the controller cannot go between the test and the call. The counter is captured
    // separately so that it can be lowered even when the controller is gone.
    const QPointer<LogAnalyzerWindowController> controller(this);
    const std::shared_ptr<std::atomic<int>> workers = m_workers;
    runOnWorker([run, controller, workers] {
        const LogEventAnalyzer &analyzer = *run->analyzer;
        const QStringList files = analyzer.getFilesToAnalyze({run->folder});
        const LogEventAnalyzer::LogFileSelection selection =
            analyzer.processAnalyze(files, run->beginDate, run->endDate);
        platform::Dispatch::mainQueue()->async([run, controller, workers, selection] {
            if (controller)
                controller->analyzeFinished(run, selection);
            // Lowered after analyzeFinished(), which may already have started the import: the
            // count then goes 1, 2, 1 and never touches zero between the steps. While the node
            // panel waits for an answer it does reach zero, although isAnalyzing() stays true.
            workers->fetch_sub(1);
        });
    });
}

void LogAnalyzerWindowController::analyzeFinished(const std::shared_ptr<AnalysisRun> &run,
                                                  const LogEventAnalyzer::LogFileSelection &selection)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Compares run pointers, which covers both cases: after a cancel m_currentRun is null, and
    // after a new Analyze it is another run. It must come before the members below are
    // overwritten.
    if (run != m_currentRun)
        return;
    m_logFiles = selection.logFiles;
    m_discoveredNodes = selection.discoveredNodes;
    // With several nodes the analysis pauses here, m_currentRun still set, until nodeChosen() goes
    // on with it or a rejection of the panel cancels it.
    if (m_discoveredNodes.size() > 1) {
        showDiscoveredNodePanel();
        return;
    }
    importLogEventsFromLogFiles();
}

void LogAnalyzerWindowController::showDiscoveredNodePanel()
{
    m_nodeListPopUpButton->clear();
    m_nodeListPopUpButton->addItems(m_discoveredNodes);
    // open() returns at once; the answer arrives through the panel's signals.
    m_nodeListPanel->open();
}

void LogAnalyzerWindowController::nodeChosen()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_currentRun || m_nodeListPopUpButton->currentIndex() < 0)
        return;
    m_selectedNode = m_nodeListPopUpButton->currentText();
    // Closed by hand: a rejection would read as a cancel.
    m_nodeListPanel->hide();
    // Records the result without going through done(), which would emit the dialog's signals.
    m_nodeListPanel->setResult(QDialog::Accepted);
    importLogEventsFromLogFiles();
}

void LogAnalyzerWindowController::importLogEventsFromLogFiles()
{
    if (m_discoveredNodes.size() == 1)
        m_selectedNode = m_discoveredNodes.first();
    m_progressPanel->open();

    const std::shared_ptr<AnalysisRun> run = m_currentRun;
    // Set before the worker is queued, as from then on the analyser belongs to that worker until
    // the hand-back.
    run->analyzer->setWillReadFileHook(m_importFileHook);
    // The worker gets copies because a later analysis may overwrite these members while this
    // import is still going.
    const QStringList logFiles = m_logFiles;
    const QString selectedNode = m_selectedNode;
    const QPointer<LogAnalyzerWindowController> controller(this);
    const std::shared_ptr<std::atomic<int>> workers = m_workers;
    runOnWorker([run, logFiles, selectedNode, controller, workers] {
        LogEventAnalyzer &analyzer = *run->analyzer;
        // A run stopped in the middle still comes out of this call and hands back a result;
        // importFinished() is what keeps it from the tables.
        analyzer.importLogEventWithContentOfPath(logFiles, run->beginDate, run->endDate, selectedNode);
        auto result = std::make_shared<AnalysisResult>();
        result->summaries = analyzer.logEventSummaryArray();
        // From here on nobody changes the analyser: it is the result.
        result->analyzer = run->analyzer;
        // Handed over as a pointer to const, so the main thread and later readers can share the
        // result without a lock.
        std::shared_ptr<const AnalysisResult> finished = std::move(result);
        platform::Dispatch::mainQueue()->async([run, controller, workers, finished] {
            if (controller)
                controller->importFinished(run, finished);
            workers->fetch_sub(1);
        });
    });
}

void LogAnalyzerWindowController::importFinished(const std::shared_ptr<AnalysisRun> &run,
                                                 std::shared_ptr<const AnalysisResult> result)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (run != m_currentRun)
        return;
    // Stored before the tables are filled, so that rows never appear without the results
    // tableViewSelectionDidChange() needs to look up their events.
    m_results = std::move(result);
    setSummaries(m_results->summaries);
    threadFinished();
}

void LogAnalyzerWindowController::threadFinished()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Cleared before the panels are hidden and the signal is sent: a rejection arriving now finds
    // no run to cancel, and listeners see isAnalyzing() as false.
    m_currentRun.reset();
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    if (m_progressPanel->isVisible()) {
        m_progressPanel->hide();
        m_progressPanel->setResult(QDialog::Accepted);
    }
    // Open here when the cancel came from code rather than from the panel; one rejected by the
    // user has already been hidden.
    if (m_nodeListPanel->isVisible()) {
        m_nodeListPanel->hide();
        m_nodeListPanel->setResult(QDialog::Accepted);
    }
    m_logEventSummaryTableView->viewport()->update();
    // Sent last, when the state is settled, so a listener may start a new analysis from its slot.
    emit analysisDidFinish();
}

void LogAnalyzerWindowController::cancelThreadButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_currentRun)
        return;
    // Must come before threadFinished(), which clears m_currentRun. The worker is not waited for:
    // it stops in its own time and its hand-back is dropped. The tables stay empty, as Analyze
    // cleared them at the start.
    m_currentRun->analyzer->setMustStopThread(true);
    threadFinished();
}

} // namespace tools
