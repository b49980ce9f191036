/*
 * Adds playlists to the schedule list and opens, imports and saves schedule files, each through a
 * command that takes a path and a button handler that asks for it in a window-modal panel. Most
 * panels are opened without waiting, so the work goes on in the connection to the panel's
 * selection signal; chooseSavePath alone runs its panel to the end and returns the answer. The
 * entry list is shared with worker threads and is touched under m_state->lock. Opening replaces
 * the list and remembers the path, importing does neither itself, and both then start a refresh
 * pass.
 */
#include "tools/ScheduleWindowController.h"

#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/ScheduleFileFormat.h"

#include "tools/ToolsDefaults.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QUrl>

namespace tools {

// Entries are built before the lock is taken, so resolving aliases does not hold up a worker that
// needs the list. The result holds the accepted paths as they were given, not as resolved.
QStringList ScheduleWindowController::addPlaylistPaths(const QStringList &paths, int selectedRow)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QStringList added, refused;
    EntryList entries;
    for (const QString &path : paths) {
        // The schedule file is one line of TAB-separated fields per entry.
        if (!ScheduleFileFormat::canWritePath(path)) {
            refused.append(path);
            continue;
        }
        auto entry = std::make_shared<PlaylistInfo>();
        entry->setURL(PlaylistInfo::urlWithPathWhileResolvingAlias(path));
        entries.append(std::move(entry));
        added.append(path);
    }
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        EntryList &list = m_state->entries;
        // New entries go below the selected row, or at the end without a selection. With 5
        // entries, row 1 gives 2, row -1 gives 5, and a row of 9 that no longer exists is held to
        // 5. Counting up from there keeps the given order.
        qsizetype at = selectedRow < 0 ? list.size() : std::min<qsizetype>(selectedRow + 1, list.size());
        for (const auto &entry : entries)
            list.insert(at++, entry);
    }
    // Told only after the lock is released: the alert runs a modal loop, and a std::mutex cannot
    // be taken a second time by the thread that holds it.
    if (!refused.isEmpty())
        tellUnsavablePaths(refused);
    updateUI(false);
    return added;
}

void ScheduleWindowController::tellUnsavablePaths(const QStringList &refused)
{
    QStringList shown;
    // Each path is a copy, so the replacements change the text of the message and not the caller's
    // list.
    for (QString path : refused) {
        path.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
        for (const QChar breakChar : {QChar(u'\n'), QChar(u'\r'), QChar(0x0085), QChar(0x2028), QChar(0x2029)})
            path.replace(breakChar, QStringLiteral("\\u%1").arg(breakChar.unicode(), 4, 16, QLatin1Char('0')));
        shown.append(QStringLiteral("\u201C%1\u201D").arg(path));
    }
    platform::Alert(kUnsavablePathsMessage,
                    QStringLiteral("A schedule file cannot hold a path with a tab or a line break: %1.")
                        .arg(shown.join(QStringLiteral(", "))),
                    {QStringLiteral("OK")}, 0)
        .runModal();
}

// The path and the flag are set together, because saveSchedule writes to m_savedFilePath without
// asking as soon as the flag is set.
void ScheduleWindowController::rememberScheduleFilePath(const QString &path)
{
    m_savedFilePath = path;
    m_alreadySavedFile = true;
    if (m_pathField)
        m_pathField->setText(path);
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.setValue(kScheduleFilePathKey, path);
    defaults.synchronize();
}

// Returns false when the file cannot be read; the old list is then back and the remembered path
// has not changed.
bool ScheduleWindowController::openScheduleAtPath(const QString &path)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Emptied before reading, but kept aside: a file that cannot be read
    // must not leave an empty list for a later Save to write over it.
    stopRefreshPass();
    EntryList previous;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        // The swap empties the shared list without copying entries, and the lock is let go before
        // the file is read.
        previous.swap(m_state->entries);
    }
    if (!readScheduleFile(QUrl::fromLocalFile(path))) {
        std::lock_guard<std::mutex> guard(m_state->lock);
        // The assignment also throws away whatever a failed read had put into the list.
        m_state->entries = previous;
        return false;
    }
    rememberScheduleFilePath(path);
    // The list is what the file holds, as Save would write it back.
    QString failure;
    if (!scheduleText(*m_state, path, &m_savedText, &failure, false))
        m_savedText.clear();
    updateEditedMark();
    // threadFinished reads this flag at the end of the pass and clears it, so a later plain
    // refresh does not show the report again.
    m_showImportReport = true;
    refreshAllPlaylistWithDataBasePurge(true);
    return true;
}

// Unlike an open, this does not empty the list first, and it leaves the remembered path and
// m_savedText alone, so a later Save still goes to the file opened or saved before.
bool ScheduleWindowController::importScheduleAtPath(const QString &path)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!readScheduleFile(QUrl::fromLocalFile(path)))
        return false;
    m_showImportReport = true;
    refreshAllPlaylistWithDataBasePurge(true);
    return true;
}

void ScheduleWindowController::saveScheduleAsPath(const QString &path)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    rememberScheduleFilePath(path);
    saveScheduleToFile(path);
}

// False means that no file has been chosen yet, which saveScheduleButtonPushed takes as its cue
// for the Save As panel. True means that a path was known and handed on for writing.
bool ScheduleWindowController::saveSchedule()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_alreadySavedFile)
        return false;
    saveScheduleToFile(m_savedFilePath);
    return true;
}

// --- The panels ----------------------------------------------------------------------

namespace {

// A window-modal file panel on the editor's window, starting in the tools'
// panel folder; it deletes itself when closed.
QFileDialog *filePanel(QMainWindow *window, const QString &title, const QString &filter)
{
    auto *panel = new QFileDialog(window, title, ToolsDefaults::panelStartFolder(platform::Defaults::standard()),
                                  filter);
    // open() returns at once and keeps no owner waiting, so without this each closed panel would
    // stay in memory until its parent window goes.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    return panel;
}

const QString kScheduleFilter = QStringLiteral("Schedule (*.txt)");

} // namespace

void ScheduleWindowController::addPlaylistButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    QFileDialog *panel = filePanel(m_window.get(), QStringLiteral("Add Playlist"),
                                   QStringLiteral("Playlists (*.vpls *.apls *.xpls)"));
    panel->setObjectName(QStringLiteral("addPlaylistPanel"));
    panel->setFileMode(QFileDialog::ExistingFiles);
    connect(panel, &QFileDialog::filesSelected, this, [this](const QStringList &paths) {
        // The selection is read when the files are chosen, not when the panel opens. The first
        // selected row is the one the files go below.
        const QList<int> rows = selectedRows();
        addPlaylistPaths(paths, rows.isEmpty() ? -1 : rows.first());
    });
    panel->open();
}

void ScheduleWindowController::openScheduleButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    // The schedule opened replaces the list on screen: its edits are asked
    // about before anything else.
    if (!canCloseSchedule())
        return;
    QFileDialog *panel = filePanel(m_window.get(), QStringLiteral("Open"), kScheduleFilter);
    panel->setObjectName(QStringLiteral("openPanel"));
    panel->setFileMode(QFileDialog::ExistingFile);
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString &path) { openScheduleAtPath(path); });
    panel->open();
}

void ScheduleWindowController::importScheduleButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    // The warning has a single button and leads on to the panel in any case; the user backs out by
    // cancelling there.
    platform::Alert(QStringLiteral("Warning"), kImportWarningText, {QStringLiteral("OK")}, 0).runModal();
    QFileDialog *panel = filePanel(m_window.get(), QStringLiteral("Import"), kScheduleFilter);
    panel->setObjectName(QStringLiteral("importPanel"));
    panel->setFileMode(QFileDialog::ExistingFile);
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString &path) { importScheduleAtPath(path); });
    panel->open();
}

void ScheduleWindowController::saveScheduleButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!saveSchedule())
        saveScheduleAs();
}

namespace {

QFileDialog *savePanel(QMainWindow *window)
{
    QFileDialog *panel = filePanel(window, QStringLiteral("Save As"), kScheduleFilter);
    panel->setObjectName(QStringLiteral("savePanel"));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    // Qt adds this suffix only to a name that has none. A name such as "day.csv" comes back as
    // typed, and withScheduleExtension makes it "day.csv.txt".
    panel->setDefaultSuffix(QStringLiteral("txt"));
    return panel;
}

// The required extension, also when the name typed has another one.
QString withScheduleExtension(const QString &path)
{
    return path.endsWith(QStringLiteral(".txt")) ? path : path + QStringLiteral(".txt");
}

} // namespace

void ScheduleWindowController::saveScheduleAs()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    QFileDialog *panel = savePanel(m_window.get());
    connect(panel, &QFileDialog::fileSelected, this,
            [this](const QString &path) { saveScheduleAsPath(withScheduleExtension(path)); });
    panel->open();
}

// Blocks until the panel is closed, for callers that need the path before they can go on. An empty
// result means that the user cancelled.
QString ScheduleWindowController::chooseSavePath()
{
    ensureWindow();
    QFileDialog *panel = savePanel(m_window.get());
    // The panel deletes itself as its loop ends: its answer is kept here.
    QString chosen;
    // Capturing the local by reference holds because exec() deletes a panel marked
    // WA_DeleteOnClose before it returns, which ends the connection. For the same reason the panel
    // must not be used after exec().
    connect(panel, &QFileDialog::fileSelected, this, [&chosen](const QString &path) { chosen = path; });
    if (panel->exec() != QDialog::Accepted || chosen.isEmpty())
        return {};
    return withScheduleExtension(chosen);
}

} // namespace tools
