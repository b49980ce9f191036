#pragma once

#include "tools/LogEventAnalyzer.h"
#include "tools/PrintableField.h"
#include "tools/ToolbarBuilder.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QDateTimeEdit;
class QDialog;
class QDockWidget;
class QEvent;
class QIcon;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPrinter;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QToolBar;
class QWidget;

namespace platform {
class Defaults;
}

namespace tools {

class LogEventSummaryTableModel;
class LogEventTableModel;

// The log analyser's window: the user picks a time frame and the folder of
// as-run logs, runs the analysis (LogEventAnalyzer) on workers, browses the
// per-clip summaries and each clip's events, exports them as text and
// prints them.
//
// An analysis runs in two steps on the global queue: the choice of the
// files, then (after the node panel, when the folder holds logs of several
// nodes) the import, under the progress panel. Each analysis has its own
// analyser and stop flag. Cancel raises that flag and closes the panel at
// once; a run that is no longer the current one (cancelled, or replaced by
// a new analysis) has its results dropped on the main thread, so only the
// last analysis started ever reaches the tables.
//
// The results shown are held whole (AnalysisResult) and never change after
// their run ends: exports and printing read them while a new analysis runs.
//
// Split over:
//   LogAnalyzerWindowController.cpp          the window, toolbar, tables, analysis
//   LogAnalyzerWindowControllerOutput.cpp    log folder, export, printing
//
// Threads: every member runs on the main thread (asserted); the workers only
// touch their own run and hand back through the main queue without waiting.
// The window is made on the first showWindow() and lives as long as the
// controller.
class LogAnalyzerWindowController : public QObject
{
    Q_OBJECT

public:
    using BeepFunction = std::function<void()>;
    using SummaryList = LogEventAnalyzer::LogEventSummaryList;
    using EventList = LogEventAnalyzer::LogEventList;

    // One finished analysis: the analyser that made it (its events and
    // clip index) and its summaries. Never changed once made.
    struct AnalysisResult
    {
        std::shared_ptr<const LogEventAnalyzer> analyzer;
        SummaryList summaries;
    };

    enum class ExportLayout { Details, Totals };

    static inline const QString kToolbarIdentifier = QStringLiteral("logAnalyzerToolBar");
    static inline const QString kSeparatorItem = ToolbarBuilder::kSeparatorItem;
    static inline const QString kFlexibleSpaceItem = ToolbarBuilder::kFlexibleSpaceItem;
    static inline const QString kTimeframeAlertTitle = QStringLiteral("Incorrect Timeframe");
    static inline const QString kTimeframeAlertText = QStringLiteral("The end time is earlier than the start time.");
    static inline const QString kExportFailedTitle = QStringLiteral("The export could not be saved.");
    // The export layouts' header lines.
    static inline const QString kDetailsExportHeader =
        QStringLiteral("Clip Name:\tDuration:\tDate on air:\t Playlist Name:\n");
    static inline const QString kTotalsExportHeader =
        QStringLiteral("Clip Name:\tCount:\t Total Duration:\tFirst Diff:\tLast Diff:\n");

    // Reads and writes its settings in the given domain (the tools
    // program's own).
    explicit LogAnalyzerWindowController(platform::Defaults &defaults, QObject *parent = nullptr);
    ~LogAnalyzerWindowController() override;

    // Makes the window on the first call (awakeFromNib), rebuilds its
    // toolbar, shows it and brings it to the front.
    void showWindow();
    QMainWindow *window() const;

    // Now minus the look-back: months and days as calendar steps, then
    // hours, minutes and seconds.
    static QDateTime lookBackBeginDate(const QDateTime &now, int months, int days, int hours, int minutes,
                                       int seconds);

    // --- Toolbar ------------------------------------------------------------------

    // Replaces the window's toolbar with a new one holding the default
    // items (made on the first call). Qt offers no customisation of a
    // toolbar: it always shows the default items; its place is kept with
    // the window's state in the settings.
    void loadToolBar();
    // Makes a toolbar item and keeps it in toolbarItems() under its
    // identifier (once per identifier: a view belongs to one item). view or
    // image is its content; action runs when it is triggered; a menu becomes
    // its menu form.
    QAction *addToolbarItem(const QString &identifier, const QString &label, const QString &paletteLabel,
                            const QString &toolTip, QWidget *view, const QIcon &image, std::function<void()> action,
                            QMenu *menu = nullptr);
    const QMap<QString, QAction *> &toolbarItems() const { return m_toolbarItems; }
    static QStringList toolbarDefaultItemIdentifiers();
    QToolBar *toolBar() const;

    // --- Interface members (null until the window is made) --------------------------

    QDateTimeEdit *beginDatePicker() const { return m_beginDatePicker; }
    QDateTimeEdit *endDatePicker() const { return m_endDatePicker; }
    QLineEdit *searchField() const { return m_searchField; }
    QTableView *logEventSummaryTableView() const { return m_logEventSummaryTableView; }
    QTableView *logEventTableView() const { return m_logEventTableView; }
    QSortFilterProxyModel *logEventSummaryArrayController() const { return m_logEventSummaryArrayController; }
    QDockWidget *drawer() const { return m_drawer; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QDialog *progressPanel() const { return m_progressPanel; }
    QDialog *nodeListPanel() const { return m_nodeListPanel; }
    QPushButton *cancelThreadButton() const { return m_cancelThreadButton; }
    QComboBox *nodeListPopUpButton() const { return m_nodeListPopUpButton; }

    // --- Analysis --------------------------------------------------------------------

    // Starts an analysis of the log folder over the pickers' time frame; a
    // frame that ends before it begins gets the "Incorrect Timeframe" alert,
    // and a missing or empty folder starts nothing, which the window's
    // folder line says. Until the user sets "To", it is read as now at each
    // Analyze, so plays since the window opened are counted. An analysis
    // still running is stopped and its results will be dropped.
    void analyzeButtonPushed();
    // Stops the running analysis and closes the progress panel at once.
    void cancelThreadButtonPushed();
    // Takes the node panel's chosen node and goes on with the import.
    void nodeChosen();
    // Opens or closes the drawer of the details table.
    void showHideDetailsButtonPushed();
    bool isAnalyzing() const { return m_currentRun != nullptr; }
    // Workers started by this controller that have not yet ended (their
    // hand-back included). Any thread.
    int runningWorkers() const { return m_workers->load(); }

    // The shown results; null before the first analysis has ended.
    std::shared_ptr<const AnalysisResult> results() const { return m_results; }
    // What the tables show.
    SummaryList logEventSummary() const;
    EventList logEvent() const;
    // The summaries as ordered and filtered on screen.
    SummaryList arrangedSummaries() const;
    int editedRow() const { return m_editedRow; }
    QStringList discoveredNodes() const { return m_discoveredNodes; }
    QStringList logFiles() const { return m_logFiles; }
    QString selectedNode() const { return m_selectedNode; }

    // Tests: run on each import worker before each file it reads.
    void setImportFileHook(LogEventAnalyzer::WillReadFileHook hook) { m_importFileHook = std::move(hook); }
    // Replaces the beep (QApplication::beep); an empty function restores it.
    void setBeepFunction(BeepFunction beep) { m_beep = std::move(beep); }

    // --- Log folder, export, printing --------------------------------------------------

    // The folder analysed (ToolsDefaults::asRunLogsFolder) and what the
    // window's folder line says of it: the path, or why there is nothing to
    // analyse (missing, empty).
    QString logFolder() const;
    QString logFolderStatus() const;
    QLabel *logFolderLabel() const { return m_logFolderLabel; }

    // The folder panel, starting in ToolsDefaults::panelStartFolder when
    // set, else in the log folder.
    void chooseLogFolderPushed();
    // The folder chosen: stored under "As Run Logs Folder Path" at once.
    void openPanelDidEndLogsFolder(const QString &folder);

    // The save panels ("txt"), starting in ToolsDefaults::panelStartFolder.
    void showDetailsExportPanel();
    void showGlobalExportPanel();
    // A path chosen: writes the shown results in the layout on a worker,
    // rows as on screen; exportDidFinish follows. A failed write is told to
    // the user with the path and the reason, and writes nothing.
    void exportPanelDidEnd(const QString &path, ExportLayout layout);
    // The export's text (UTF-8): the header, then the arranged summaries'
    // lines. None when the stop flag rose before the end.
    static std::optional<QByteArray> exportData(const AnalysisResult *result, const SummaryList &arranged,
                                                ExportLayout layout, const std::atomic<bool> &stop);

    // The print panel, then the printing.
    void printDocument();
    // The lines of the printout: headings, spacer, then each arranged
    // summary and its events.
    QList<QList<PrintableField>> printLines() const;
    // Prints the lines on the printer (a PDF file in tests). False when the
    // printer cannot be painted on.
    bool printWithPrinter(QPrinter &printer) const;

signals:
    // An analysis ended (finished or cancelled) and the progress panel is
    // closed.
    void analysisDidFinish();
    // An export ended: whether the file at the path now holds it.
    void exportDidFinish(const QString &path, bool written);

protected:
    // Keeps the window's state (toolbar and drawer) when the window closes.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct AnalysisRun;

    void awakeFromNib();
    void makeToolbarItems();
    void ensureWindow();
    void makeProgressPanel();
    void makeNodeListPanel();
    void analyzeFinished(const std::shared_ptr<AnalysisRun> &run, const LogEventAnalyzer::LogFileSelection &selection);
    void showDiscoveredNodePanel();
    void importLogEventsFromLogFiles();
    void importFinished(const std::shared_ptr<AnalysisRun> &run, std::shared_ptr<const AnalysisResult> result);
    void threadFinished();
    void tableViewSelectionDidChange();
    void setSummaries(const SummaryList &summaries);
    void saveWindowState();
    void runOnWorker(std::function<void()> work);
    void showExportPanel(ExportLayout layout);
    // Shows logFolderStatus() in the window; false when there is nothing to analyse.
    bool updateLogFolderStatus();
    void setEndDateToNow();

    platform::Defaults &m_defaults;

    // Shared with the workers: how many are running.
    const std::shared_ptr<std::atomic<int>> m_workers;
    // Raised when the controller goes, so exports still running write nothing.
    const std::shared_ptr<std::atomic<bool>> m_exportsStop;

    // Main thread only.
    std::unique_ptr<QMainWindow> m_window;
    QPointer<QToolBar> m_toolBar;
    QMap<QString, QAction *> m_toolbarItems;
    QDateTimeEdit *m_beginDatePicker = nullptr;
    QDateTimeEdit *m_endDatePicker = nullptr;
    QWidget *m_beginDateView = nullptr;
    QWidget *m_endDateView = nullptr;
    QWidget *m_searchView = nullptr;
    QLineEdit *m_searchField = nullptr;
    QTableView *m_logEventSummaryTableView = nullptr;
    QTableView *m_logEventTableView = nullptr;
    LogEventSummaryTableModel *m_summaryModel = nullptr;
    LogEventTableModel *m_eventModel = nullptr;
    QSortFilterProxyModel *m_logEventSummaryArrayController = nullptr;
    QDockWidget *m_drawer = nullptr;
    QDialog *m_progressPanel = nullptr;
    QLabel *m_logFolderLabel = nullptr;
    // "To" follows the clock until the user sets it.
    bool m_endDateFollowsNow = true;
    bool m_settingEndDate = false;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_cancelThreadButton = nullptr;
    QDialog *m_nodeListPanel = nullptr;
    QComboBox *m_nodeListPopUpButton = nullptr;
    std::unique_ptr<QPrinter> m_printer;

    std::shared_ptr<AnalysisRun> m_currentRun;          // the analysis running, if any
    std::shared_ptr<const AnalysisResult> m_results;    // what the tables show
    QStringList m_logFiles;
    QStringList m_discoveredNodes;
    QString m_selectedNode;
    int m_editedRow = -1;
    LogEventAnalyzer::WillReadFileHook m_importFileHook;
    BeepFunction m_beep;
};

} // namespace tools
