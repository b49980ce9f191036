// The log folder choice, the export and the printing of
// LogAnalyzerWindowController (see LogAnalyzerWindowController.h).
#include "tools/LogAnalyzerWindowController.h"

#include "platform/Alert.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "tools/RecordView.h"
#include "tools/ToolsDefaults.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMainWindow>
#include <QPrintDialog>
#include <QPrinter>

namespace tools {

namespace {

// The printout's fonts, sized in points (one painter unit is a point).
QFont boldFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(true);
    // The painter's unit is a point, so 12 pixels print as 12 points whatever the printer's
    // resolution; a size given in points would be scaled a second time.
    font.setPixelSize(12);
    return font;
}

QFont verdanaFont()
{
    // Where Verdana is not installed the sans font of the system stands in.
    QFont font(QStringLiteral("Verdana"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(10);
    return font;
}

// At 0.3 opacity the blue comes out near (179, 179, 255) over white paper.
QColor summaryBlue()
{
    QColor blue(Qt::blue);
    blue.setAlphaF(0.3f);
    return blue;
}

} // namespace

// --- Log folder ------------------------------------------------------------------

void LogAnalyzerWindowController::chooseLogFolderPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    // "Path Prefix" when the user set one, else the folder analysed now.
    QString start = ToolsDefaults::panelStartFolder(m_defaults);
    // The folder analysed now is offered only while it exists; otherwise start stays empty and the
    // dialog picks its own starting place.
    if (start.isEmpty() && QDir(logFolder()).exists())
        start = logFolder();
    auto *panel = new QFileDialog(m_window.get(), QStringLiteral("Log Folder"), start);
    // open() below returns at once, so the panel must outlive this call: it lives on the heap and
    // deletes itself when closed, with or without a choice.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setWindowModality(Qt::WindowModal);
    // Cancelling emits no fileSelected, so the stored folder then stays as it was.
    connect(panel, &QFileDialog::fileSelected, this, &LogAnalyzerWindowController::openPanelDidEndLogsFolder);
    panel->open();
}

void LogAnalyzerWindowController::openPanelDidEndLogsFolder(const QString &folder)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (folder.isEmpty())
        return;
    m_defaults.setValue(ToolsDefaults::kAsRunLogsFolderPathKey, folder);
    m_defaults.synchronize();
    updateLogFolderStatus();
}

// --- Export ----------------------------------------------------------------------

void LogAnalyzerWindowController::showDetailsExportPanel()
{
    showExportPanel(ExportLayout::Details);
}

void LogAnalyzerWindowController::showGlobalExportPanel()
{
    showExportPanel(ExportLayout::Totals);
}

// Both exports share this panel; the layout decides the title here and the columns later, in
// exportData.
void LogAnalyzerWindowController::showExportPanel(ExportLayout layout)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    auto *panel = new QFileDialog(m_window.get(), layout == ExportLayout::Details ? QStringLiteral("Export details")
                                                                                  : QStringLiteral("Export totals"),
                                  ToolsDefaults::panelStartFolder(m_defaults), QStringLiteral("Text (*.txt)"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setDefaultSuffix(QStringLiteral("txt"));
    panel->setWindowModality(Qt::WindowModal);
    // The layout is captured by value because the panel reports back long after this call has
    // returned. With this as context, the connection ends with the controller.
    connect(panel, &QFileDialog::fileSelected, this, [this, layout](const QString &path) {
        // The required extension, also when the name typed has another one.
        exportPanelDidEnd(path.endsWith(QStringLiteral(".txt")) ? path : path + QStringLiteral(".txt"), layout);
    });
    panel->open();
}

// Runs on a worker and works only from its arguments, never from the controller's members. No
// value means the export was stopped; an export without rows still gives the header line, so the
// two cases stay distinct.
std::optional<QByteArray> LogAnalyzerWindowController::exportData(const AnalysisResult *result,
                                                                  const SummaryList &arranged, ExportLayout layout,
                                                                  const std::atomic<bool> &stop)
{
    QString text = layout == ExportLayout::Details ? kDetailsExportHeader : kTotalsExportHeader;
    const QChar tab = QLatin1Char('\t');
    const QChar lf = QLatin1Char('\n');
    for (const auto &summary : arranged) {
        // Polled once a summary, so a stop takes effect before the next clip; the events of the
        // clip in hand are still gone through.
        if (stop.load())
            return std::nullopt;
        // The totals come from the summaries alone, one line a clip, and need no result.
        if (layout == ExportLayout::Totals) {
            text += summary->clipName() + tab + QString::number(summary->passageFrequency()) + tab
                + summary->totalDurationString() + tab + summary->firstDiffString() + tab + summary->lastDiffString()
                + lf;
            continue;
        }
        // Without a result there are no events to look up, and the details export holds just its
        // header.
        if (!result)
            continue;
        for (const auto &event : result->analyzer->logEventsForClipName(summary->clipName())) {
            text += summary->clipName() + tab + event->durationString() + tab + event->startDateString() + tab
                + event->playlistName() + lf;
        }
    }
    // A stop raised during the last clip is caught here, before the text is converted and handed
    // over for writing.
    if (stop.load())
        return std::nullopt;
    return text.toUtf8();
}

void LogAnalyzerWindowController::exportPanelDidEnd(const QString &path, ExportLayout layout)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The rows as on screen now; the results they belong to stay whole
    // while the export reads them, whatever analysis starts meanwhile.
    const SummaryList arranged = arrangedSummaries();
    const std::shared_ptr<const AnalysisResult> result = m_results;
    // The stop flag and the worker count are shared, not reached through the controller, so the
    // worker can use both even after the controller is gone.
    const std::shared_ptr<std::atomic<bool>> stop = m_exportsStop;
    // This guard is tested and followed on the main queue only; the worker merely passes it along.
    const QPointer<LogAnalyzerWindowController> controller(this);
    const std::shared_ptr<std::atomic<int>> workers = m_workers;
    runOnWorker([path, layout, arranged, result, stop, controller, workers] {
        const std::optional<QByteArray> data = exportData(result.get(), arranged, layout, *stop);
        bool written = false;
        QString failure;
        // A stopped export has no data: nothing is written and failure stays empty, so no alert
        // appears, but exportDidFinish still reports false.
        if (data) {
            QString error;
            written = platform::AtomicFile::write(path, *data, &error);
            if (!written)
                failure = QStringLiteral("\u201C%1\u201D: %2. Nothing was written.").arg(path, error);
        }
        // Alerts and signals belong to the main queue, so the worker hands over its outcome by
        // value.
        platform::Dispatch::mainQueue()->async([path, written, failure, controller, workers] {
            if (!failure.isEmpty())
                platform::Alert(kExportFailedTitle, failure, {QStringLiteral("OK")}, 0).runModal();
            // Tested after the alert, not before: the modal alert runs events, and the controller
            // may be destroyed while it is open.
            if (controller)
                emit controller->exportDidFinish(path, written);
            // Counted down last, after the alert and the signal, so that the export counts as
            // running until its outcome has been reported. This happens for written, failed and
            // stopped exports alike.
            workers->fetch_sub(1);
        });
    });
}

// --- Printing --------------------------------------------------------------------

QList<QList<PrintableField>> LogAnalyzerWindowController::printLines() const
{
    const QFont bold = boldFont();
    const QFont verdana = verdanaFont();
    const QColor blue = summaryBlue();
    const QColor white(Qt::white);
    const QColor clear(Qt::transparent);

    // Each inner list is one printed line, and the number in a field is its horizontal position on
    // that line. Two heading lines and an empty one come first, then each clip's line followed by
    // its events.
    QList<QList<PrintableField>> lines;
    lines.append({PrintableField(QStringLiteral("Clip Name"), 0, bold, blue),
                  PrintableField(QStringLiteral("Total Duration"), 380, bold, clear)});
    lines.append({PrintableField(QStringLiteral("  Date\t\tTime"), 20, verdana, white),
                  PrintableField(QStringLiteral("Playlist Name"), 140, verdana, white),
                  PrintableField(QStringLiteral("Duration"), 426, verdana, white)});
    lines.append({PrintableField(QString(), 0, verdana, white)});
    for (const auto &summary : arrangedSummaries()) {
        lines.append({PrintableField(summary->clipName(), 0, bold, blue),
                      PrintableField(summary->totalDurationString(), 405, bold, clear)});
        // With no analysis result the clip lines are still printed, without events below them.
        if (!m_results)
            continue;
        for (const auto &event : m_results->analyzer->logEventsForClipName(summary->clipName())) {
            lines.append({PrintableField(event->startDate(), 20, verdana, white),
                          PrintableField(event->playlistName(), 140, verdana, white),
                          PrintableField(event->durationString(), 420, verdana, white)});
        }
    }
    return lines;
}

// The lines are gathered afresh for each printout, so it shows the rows as arranged at that
// moment. False goes back to the caller, which does the alerting.
bool LogAnalyzerWindowController::printWithPrinter(QPrinter &printer) const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    return RecordView(printLines(), printer).print(printer);
}

void LogAnalyzerWindowController::printDocument()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    // The print settings are kept from one printout to the next.
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // The dialog keeps a plain pointer to the printer and writes the user's choices into it, so
    // the printer has to be a member that outlives the dialog.
    auto *dialog = new QPrintDialog(m_printer.get(), m_window.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Only an accepted dialog prints; after a cancel nothing is sent to the printer.
    connect(dialog, &QDialog::accepted, this, [this] {
        if (!printWithPrinter(*m_printer))
            platform::Alert(QStringLiteral("The document could not be printed."),
                            QStringLiteral("The printer could not be started."), {QStringLiteral("OK")}, 0)
                .runModal();
    });
    dialog->open();
}

} // namespace tools
