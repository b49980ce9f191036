/*
 * Runs the schedule editor: it keeps the entry list, writes it to and reads it from schedule
 * files, and checks it before use. The list lives in a shared state with its own lock, so a worker
 * can go on using it after the controller is gone. Saving turns the list into text under the lock
 * and writes that text outside it; the text last written is kept, and comparing it with a fresh
 * one tells whether there are unsaved changes. Lines that cannot be read are collected while
 * reading and shown later by the import report. Methods that take the lock must not be called with
 * it held.
 */
#include "tools/ScheduleWindowController.h"

#include "tools/CPlaylistDatabase.h"
#include "tools/MyTableView.h"

#include "playlist/ScheduleFileFormat.h"
#include "platform/Alert.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Document.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

namespace {

const QString kSaveFailedMessage = QStringLiteral("The schedule could not be saved.");
const QString kReadFailedMessage = QStringLiteral("The schedule file could not be read.");
const QString kOK = QStringLiteral("OK");

// The path with the characters a schedule line cannot hold spelled out, so
// the user sees where they are.
QString visiblePath(const QString &path)
{
    QString visible;
    for (const QChar c : path) {
        switch (c.unicode()) {
        case u'\t': visible += QStringLiteral("\\t"); break;
        case u'\n': visible += QStringLiteral("\\n"); break;
        case u'\r': visible += QStringLiteral("\\r"); break;
        case 0x0085:
        case 0x2028:
        case 0x2029: visible += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')); break;
        default: visible += c;
        }
    }
    return visible;
}

// The whole file as UTF-8 text. Only a regular file is read: a pipe or a
// device named by mistake would otherwise hold the main thread.
bool readUTF8File(const QString &path, QString *text, QString *reason)
{
    // O_NONBLOCK lets the opening of a pipe return at once instead of waiting for a writer, so the
    // check of the file type below is reached.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *reason = QStringLiteral("It cannot be opened (%1).").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat status {};
    // The check is made on the open descriptor, not the path, so it is about the very file that is
    // read afterwards.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *reason = QStringLiteral("It is not a regular file.");
        return false;
    }
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on every later return. Until
    // then each failing path has to close it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *reason = QStringLiteral("It cannot be opened (%1).").arg(file.errorString());
        return false;
    }
    const QByteArray data = file.readAll();
    // readAll() returns what it got before an error, so without this check a broken read would
    // pass for a shorter schedule.
    if (file.error() != QFileDevice::NoError) {
        *reason = QStringLiteral("It cannot be read (%1).").arg(file.errorString());
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    *text = decoder.decode(data);
    // The text has been filled in by now even when the decoding failed, so callers may use it only
    // after a result of true.
    if (decoder.hasError()) {
        *reason = QStringLiteral("It is not UTF-8 text.");
        return false;
    }
    return true;
}

QString importReportText(const QStringList &wrongLines)
{
    QString report;
    for (qsizetype index = 0; index < wrongLines.size(); ++index) {
        // The number is the place in the list of wrong lines, not in the file: an empty line
        // followed by "abc" gives "Remark 1" and "error 2: abc". The line is inserted last, so a
        // "%1" inside it is left as it is.
        const QString &line = wrongLines.at(index);
        if (line.isEmpty())
            report += QStringLiteral("Remark %1: %2\n").arg(index + 1).arg(ScheduleWindowController::kEmptyLineRemark);
        else
            report += QStringLiteral("error %1: %2\n").arg(index + 1).arg(line);
    }
    return report;
}

} // namespace

namespace {

quint64 nextDraggingSourceId()
{
    // Atomic, so two callers never get the same number; the first gets 1, the next 2.
    static std::atomic<quint64> next = 1;
    return next++;
}

} // namespace

// The state is held by a shared pointer because workers take their own share of it and may outlive
// this object.
ScheduleWindowController::ScheduleWindowController(QObject *parent)
    : QObject(parent), m_state(std::make_shared<EntryListState>()),
      m_draggingSourceId(nextDraggingSourceId()), m_playlistDatabase(std::make_shared<CPlaylistDatabase>())
{
}

ScheduleWindowController::~ScheduleWindowController()
{
    // Running passes stop at their next entry; they share the list, so they
    // read nothing freed.
    stopRefreshPass();
    stopInspectionPass();
    // The window goes first, while this object can still filter its events.
    if (m_window) {
        m_window->removeEventFilter(this);
        if (m_tableView)
            m_tableView->removeEventFilter(this);
        m_window.reset();
    }
}

void ScheduleWindowController::ensureWindow()
{
    // The window is made on first need, so a controller can hold, read and save a list without
    // one.
    if (m_window)
        return;
    makeWindow();
}

void ScheduleWindowController::showWindow()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

std::mutex &ScheduleWindowController::playlistInfoArrayLock() const
{
    return m_state->lock;
}

ScheduleWindowController::EntryList &ScheduleWindowController::playlistInfoArray()
{
    // This is the live list, not a copy: hold playlistInfoArrayLock() for as long as the reference
    // is used.
    return m_state->entries;
}

int ScheduleWindowController::refreshProgressIndicatorValue() const
{
    // Read without the list lock, so the progress can be followed while scheduleText() holds that
    // lock for its whole loop.
    return m_state->progressValue.load();
}

// --- Saving ------------------------------------------------------------------------

void ScheduleWindowController::saveScheduleToFile(const QString &path)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<EntryListState> state = m_state;
    const QPointer<ScheduleWindowController> controller(this);
    // The list is read when the worker runs, not at this call, so an edit made in between is saved
    // too. The worker holds the state itself and only a guarded pointer to the controller, which
    // may be gone before the save ends.
    platform::Dispatch::globalQueue()->async([state, path, controller] { writeSchedule(state, path, controller); });
}

bool ScheduleWindowController::scheduleText(EntryListState &state, const QString &path, QString *text,
                                            QString *failure, bool showsProgress)
{
    // Held for the whole loop, so the text shows the list at one moment. An empty list gives an
    // empty text and counts as success.
    std::lock_guard lock(state.lock);
    if (showsProgress)
        state.progressValue = 0;
    text->clear();
    for (qsizetype index = 0; index < state.entries.size(); ++index) {
        const PlaylistInfo &entry = *state.entries.at(index);
        const QString entryPath = entry.url().isEmpty() ? QString() : entry.url().toLocalFile();
        // One such path stops everything, because a tab or line break in it would change how the
        // line is read back. The text then holds only the entries before it and must not be used.
        // Both paths go into the message in a single arg() call, so a "%" in one is not taken for
        // a place to fill.
        if (!ScheduleFileFormat::canWritePath(entryPath)) {
            *failure = QStringLiteral("Entry %1 (\u201C%2\u201D) names a path with a tab or a line break, which a "
                                      "schedule file cannot hold. Nothing was written: \u201C%3\u201D is unchanged.")
                           .arg(index + 1)
                           .arg(visiblePath(entryPath), path);
            return false;
        }
        *text += entry.timed() ? ScheduleFileFormat::timedLine(entry.startDateTime(), entryPath, entry.loop())
                               : ScheduleFileFormat::followingLine(entryPath, entry.loop());
        if (showsProgress)
            state.progressValue = int(index + 1);
    }
    return true;
}

bool ScheduleWindowController::writeScheduleFile(EntryListState &state, const QString &path, QString *text,
                                                 QString *failure)
{
    // The disk is written outside the lock, so the main thread never waits
    // for it.
    if (!scheduleText(state, path, text, failure, true))
        return false;
    QString error;
    // The text stays with the caller, which needs exactly what was written to compare the list
    // with later.
    if (platform::AtomicFile::write(path, text->toUtf8(), &error))
        return true;
    *failure = error + QLatin1Char('.');
    if (QFileInfo::exists(path))
        *failure += QStringLiteral(" The file already there is unchanged.");
    return false;
}

void ScheduleWindowController::writeSchedule(const std::shared_ptr<EntryListState> &state, const QString &path,
                                             const QPointer<ScheduleWindowController> &controller)
{
    QString text, failure;
    const bool saved = writeScheduleFile(*state, path, &text, &failure);
    // Alerts, the window and the saved text belong to the main thread, so the result is taken back
    // there. The controller is tested after the alert, so a failed save is reported even when the
    // controller no longer exists.
    platform::Dispatch::mainQueue()->async([controller, path, saved, failure, text] {
        if (!saved)
            platform::Alert(kSaveFailedMessage, failure, {kOK}, 0).runModal();
        if (!controller)
            return;
        if (saved) {
            // This is the text that was written, not the list as it stands now: an entry changed
            // during the save still leaves the window marked as edited.
            controller->m_savedText = text;
            controller->updateEditedMark();
        }
        emit controller->scheduleSaveDidFinish(path, saved);
    });
}

bool ScheduleWindowController::hasUnsavedChanges() const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Whole texts are compared, so an edit that is taken back counts as no change. The progress
    // value is left alone, and the failure message is dropped.
    QString text, failure;
    // A list that cannot be written at all is not what was saved either.
    return !scheduleText(*m_state, m_savedFilePath, &text, &failure, false) || text != m_savedText;
}

void ScheduleWindowController::updateEditedMark()
{
    if (m_window)
        m_window->setWindowModified(hasUnsavedChanges());
}

bool ScheduleWindowController::canCloseSchedule()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // True means that the list may be dropped: nothing to save, the user gave it up, or the file
    // now holds it. Cancelling either question or failing to write gives false and keeps the list.
    if (!hasUnsavedChanges())
        return true;
    // The question is about the list on screen, also when its window was
    // closed (the list is kept for Reopen).
    showWindow();
    const QString name = m_alreadySavedFile ? QFileInfo(m_savedFilePath).fileName() : QStringLiteral("Untitled");
    switch (platform::Document::askToSaveChanges(name)) {
    case platform::Document::SaveChangesAnswer::DontSave:
        return true;
    case platform::Document::SaveChangesAnswer::Cancel:
        return false;
    case platform::Document::SaveChangesAnswer::Save:
        break;
    }
    if (!m_alreadySavedFile) {
        const QString path = chooseSavePath();
        // An empty path means that no file was chosen, which keeps the schedule open just as
        // Cancel does.
        if (path.isEmpty())
            return false;
        rememberScheduleFilePath(path);
    }
    // Written here rather than on a worker: the list is about to go (with
    // the program, or replaced), and may only go once the file holds it.
    QString text, failure;
    const bool saved = writeScheduleFile(*m_state, m_savedFilePath, &text, &failure);
    if (saved) {
        m_savedText = text;
        updateEditedMark();
    } else
        platform::Alert(kSaveFailedMessage, failure, {kOK}, 0).runModal();
    // Sent for success and failure alike, as after a save on a worker, so listeners need not know
    // which way the file was written.
    emit scheduleSaveDidFinish(m_savedFilePath, saved);
    return saved;
}

// --- Reading -----------------------------------------------------------------------

bool ScheduleWindowController::readScheduleFile(const QUrl &fileURL)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const QString path = fileURL.toLocalFile();
    QString text, reason;
    // toLocalFile() is empty for a URL that does not name a local file; testing it first keeps
    // readUTF8File() from being called without a path.
    if (path.isEmpty() || !readUTF8File(path, &text, &reason)) {
        if (path.isEmpty())
            reason = QStringLiteral("It is not a file.");
        platform::Alert(kReadFailedMessage,
                        QStringLiteral("\u201C%1\u201D: %2 Nothing was added to the schedule.")
                            .arg(path.isEmpty() ? fileURL.toString() : path, reason),
                        {kOK}, 0)
            .runModal();
        return false;
    }

    EntryList entries;
    // The lines are parsed before the lock is taken, and the good ones are then added in one step,
    // so a worker sees either none of the file's entries or all of them. Wrong lines do not make
    // the reading fail: the result is true even if no line was usable.
    for (const QString &line : ScheduleFileFormat::linesOfText(text)) {
        auto entry = std::make_shared<PlaylistInfo>(line);
        if (entry->wrong())
            m_wrongScheduleLines.append(line);
        else
            entries.append(std::move(entry));
    }
    std::lock_guard lock(m_state->lock);
    m_state->entries.append(entries);
    return true;
}

// --- The wrong-lines report --------------------------------------------------------

void ScheduleWindowController::showImportReport()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    // The panel is built once and reused. As a child of the window it is deleted together with it.
    if (!m_wrongScheduleLinesPanel) {
        auto *panel = new QDialog(m_window.get());
        panel->setObjectName(QStringLiteral("wrongScheduleLinesPanel"));
        panel->setWindowTitle(QStringLiteral("Import Report"));
        panel->setWindowModality(Qt::WindowModal);
        auto *field = new QPlainTextEdit(panel);
        field->setObjectName(QStringLiteral("importReportTextField"));
        field->setReadOnly(true);
        field->setLineWrapMode(QPlainTextEdit::NoWrap);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, panel);
        connect(buttons, &QDialogButtonBox::accepted, this, &ScheduleWindowController::closeImportReport);
        auto *layout = new QVBoxLayout(panel);
        layout->addWidget(field);
        layout->addWidget(buttons);
        panel->resize(520, 300);
        m_wrongScheduleLinesPanel = panel;
        m_importReportTextField = field;
    }
    m_importReportTextField->clear();
    // open() does not wait for the user, so the report is filled in right after the panel appears.
    m_wrongScheduleLinesPanel->open();
    m_importReportTextField->setPlainText(importReportText(m_wrongScheduleLines));
    // Wrong lines gather over several readScheduleFile() calls until they are shown; clearing them
    // starts the next report at 1 again.
    m_wrongScheduleLines.clear();
}

QDialog *ScheduleWindowController::wrongScheduleLinesPanel() const
{
    // Null until showImportReport() has built the panel; the same holds for the text field below.
    return m_wrongScheduleLinesPanel;
}

QPlainTextEdit *ScheduleWindowController::importReportTextField() const
{
    return m_importReportTextField;
}

void ScheduleWindowController::closeImportReport()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_wrongScheduleLinesPanel)
        m_wrongScheduleLinesPanel->close();
}

// --- The editor's check ------------------------------------------------------------

bool ScheduleWindowController::validateSchedule()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    bool passes = false;
    {
        // The lock ends with this block, before the alert, so workers are not held up while the
        // user reads it.
        std::lock_guard lock(m_state->lock);
        const EntryList &entries = m_state->entries;
        const bool anyTimed =
            std::any_of(entries.cbegin(), entries.cend(), [](const auto &entry) { return entry->timed(); });
        // An empty list has no timed entry, so first() is not reached for it. The start compared
        // is that of the first entry, whichever entry is the timed one, and it must be later than
        // now: a start equal to the current time fails.
        passes = anyTimed && entries.first()->startDateTime() > platform::Clock::now();
    }
    if (passes)
        return true;
    beep();
    platform::Alert(kInvalidScheduleTitle, kInvalidScheduleText, {kOK}, 0).runModal();
    return false;
}

void ScheduleWindowController::beep()
{
    if (m_beep)
        m_beep();
    else
        QApplication::beep();
}

void ScheduleWindowController::setBeepFunction(BeepFunction beep)
{
    // Replaces the sound for validateSchedule(); an empty function brings back the application's
    // own beep.
    m_beep = std::move(beep);
}

} // namespace tools
