// Drags, drops and moves of ScheduleWindowController's table, and the
// worker that turns dropped files into entries (see ScheduleWindowController.h).
#include "tools/ScheduleWindowController.h"

#include "platform/Alert.h"
#include "platform/Dispatch.h"
#include "platform/PropertyList.h"
#include "playlist/ScheduleFileFormat.h"
#include "tools/MyTableView.h"
#include "tools/ScheduleTableModel.h"

#include <QDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressBar>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QUrl>

#include <thread>

namespace tools {

namespace {

// The QMimeData property naming the editor that began the drag
// (gCurrentDraggingSource): a drop tells its own rows from anything else.
const char *const kDraggingSourceProperty = "currentDraggingSource";
constexpr int kPasteBoardProgressIntervalMs = 40;

// Only the part after the last dot counts, and case matters: "news.vpls" passes, "news.VPLS" and
// "news.vpls.txt" do not.
bool isPlaylistPath(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix == QLatin1String("vpls") || suffix == QLatin1String("apls") || suffix == QLatin1String("xpls");
}

// URLs that are not local files are left out, so the result can be empty even when the data has
// URLs.
QStringList localPaths(const QMimeData *data)
{
    QStringList paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

} // namespace

// inspection copies the hook when it starts, so a change takes effect with the next pass and not
// in one already running.
void ScheduleWindowController::setInspectionStepHook(std::function<void(int)> hook)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->inspectionStepHook = std::move(hook);
}

// Answers a row of the entry list, not of the screen: the proxy's index is mapped back, so the row
// stays right when the table is sorted. It is -1 when there is no table, drawing is off or no row
// lies under the mouse.
int ScheduleWindowController::rowUnderMouse() const
{
    if (!m_tableView || m_tableView->dontDraw())
        return -1;
    const QModelIndex index = m_tableView->indexAt(m_tableView->mousePosition().toPoint());
    return index.isValid() ? m_playlistArrayController->mapToSource(index).row() : -1;
}

// --- Starting a drag -----------------------------------------------------------------

QMimeData *ScheduleWindowController::tableViewWriteRows(const QList<int> &rows)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // One row is dragged at a time: the one under the mouse if it is among those offered,
    // otherwise the first offered. With rows 2 and 4 offered, the mouse on 4 drags 4 and the mouse
    // on 7 drags 2; with none offered the row is -1 and the drag ends below.
    int row = rowUnderMouse();
    if (row < 0 || !rows.contains(row))
        row = rows.value(0, -1);
    // The refusal is only noted under the lock and told after it, since the modal alert must not
    // run while the list is locked.
    bool refused = false;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (row < 0 || row >= m_state->entries.size())
            return nullptr;
        const PlaylistInfo &entry = *m_state->entries.at(row);
        refused = entry.timed() || entry.status() == PlaylistInfo::StatusMissingPlaylist;
    }
    if (refused) {
        platform::Alert(kNotAllowedTitle, kNotAllowedText, {QStringLiteral("OK")}, 0).runModal();
        return nullptr;
    }
    return copyRows({row});
}

// Packs the entries in three forms: row numbers, settings and file URLs. A row outside the list is
// skipped in all three, so they stay in step, and the answer is null when no row is left.
QMimeData *ScheduleWindowController::copyRows(const QList<int> &rows)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QVariantList rowNumbers, settings;
    QList<QUrl> urls;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        for (const int row : rows) {
            if (row < 0 || row >= m_state->entries.size())
                continue;
            const PlaylistInfo &entry = *m_state->entries.at(row);
            rowNumbers.append(row);
            QVariantMap dictionary = entry.settingsDictionary();
            // A property list has no "no date": an entry without a start has no key.
            if (!entry.startDateTime().isValid())
                dictionary.remove(PlaylistInfo::kStartDateTimeKey);
            settings.append(dictionary);
            urls.append(entry.url());
        }
    }
    if (rowNumbers.isEmpty())
        return nullptr;

    auto *data = new QMimeData;
    using platform::PropertyList;
    // A form that cannot be encoded is left out, and the rest of the data still goes.
    if (const auto encoded = PropertyList::toData(rowNumbers, PropertyList::Format::Binary))
        data->setData(ScheduleTableModel::kRowDragInfoType, *encoded);
    if (const auto encoded = PropertyList::toData(settings, PropertyList::Format::Binary))
        data->setData(ScheduleTableModel::kPlaylistItemsDragInfoType, *encoded);
    data->setUrls(urls);
    data->setProperty(kDraggingSourceProperty, m_draggingSourceId);
    // acceptDrop moves the entry at m_moveRow and does not read the row numbers back from the
    // data, so only a copy of a single row sets up a move.
    if (rowNumbers.size() == 1)
        m_moveRow = rowNumbers.first().toInt();
    return data;
}

// --- Dropping ----------------------------------------------------------------------

Qt::DropAction ScheduleWindowController::validateDrop(const QMimeData *data, int row, bool betweenRows,
                                                      Qt::DropAction action) const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const bool fromThisEditor = data->property(kDraggingSourceProperty).toULongLong() == m_draggingSourceId;
    if (!fromThisEditor) {
        const QStringList paths = localPaths(data);
        // One playlist file is enough for the whole drop to be taken; inspection later skips the
        // files of other kinds.
        return std::any_of(paths.cbegin(), paths.cend(), isPlaylistPath) ? Qt::CopyAction : Qt::IgnoreAction;
    }
    // The editor's own rows go only into a gap between rows. For entry 2, gap 2 is its present
    // place and is refused; gap 3 is accepted and puts it back at 2.
    if (!betweenRows || row == m_moveRow)
        return Qt::IgnoreAction;
    return action == Qt::CopyAction ? Qt::CopyAction : Qt::MoveAction;
}

// Rows of this editor are moved before the call returns, while files go to a worker thread. For
// files, true therefore means that the worker has started; inspectionDidFinish is emitted at its
// end unless the pass is stopped.
bool ScheduleWindowController::acceptDrop(const QMimeData *data, int row, Qt::DropAction action)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const bool fromThisEditor = data->property(kDraggingSourceProperty).toULongLong() == m_draggingSourceId;
    if (data->hasFormat(ScheduleTableModel::kPlaylistItemsDragInfoType)) {
        if (!fromThisEditor) {
            // Rows of another editor: nothing is added.
            updateUI(false);
            return false;
        }
        if (m_moveRow < 0)
            return false;
        const bool deposited = tableViewDidDepositRow(m_moveRow, row, action == Qt::CopyAction);
        // Cleared even when the move was refused, so that a further drop needs a new drag.
        m_moveRow = -1;
        return deposited;
    }
    const QStringList files = localPaths(data);
    if (files.isEmpty())
        return false;

    ensureWindow();
    // Must come before m_inspectionPass is replaced below: afterwards nothing here could reach the
    // older pass to clear its flag, and two workers would insert files at once.
    stopInspectionPass();
    m_pasteBoardProgressIndicator->setRange(0, 0); // busy until the worker ends
    m_progressPasteBoardPanel->open();
    if (!m_pasteBoardTimer) {
        m_pasteBoardTimer = new QTimer(this);
        m_pasteBoardTimer->setInterval(kPasteBoardProgressIntervalMs);
        // initializePasteBoardProgressIndicator: keeps the indicator moving.
        connect(m_pasteBoardTimer, &QTimer::timeout, this, [this] { m_pasteBoardProgressIndicator->update(); });
    }
    m_pasteBoardTimer->start();

    auto pass = std::make_shared<InspectionPass>();
    m_inspectionPass = pass;
    // The detached thread shares ownership of the state and the pass, so both last as long as it
    // runs, even if the window goes first. The window is passed as a QPointer, which turns null
    // when it is destroyed.
    std::thread(inspection, m_state, pass, files, row, QPointer<ScheduleWindowController>(this)).detach();
    return true;
}

// Row a is the entry to move or copy and b the gap it goes into, both counted in the list as it is
// before the change. A gap at or past the end appends. On false the list is unchanged.
bool ScheduleWindowController::tableViewDidDepositRow(int a, int b, bool isACopy)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (a < 0 || b < 0)
        return false;
    bool timed = false;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        EntryList &entries = m_state->entries;
        if (a >= entries.size())
            return false;
        const PlaylistInfo &moved = *entries.at(a);
        // A timed entry is held in place, for a copy as well as a move, unless its playlist is
        // missing.
        timed = moved.timed() && moved.status() != PlaylistInfo::StatusMissingPlaylist;
        if (!timed) {
            // The new entry is filled before removeAt, because moved refers to an entry that the
            // removal may destroy. Only the URL, duration, start and loop setting are carried
            // over, not the timed mark, status or offset.
            auto entry = std::make_shared<PlaylistInfo>();
            entry->setURL(moved.url());
            entry->setDuration(moved.duration());
            entry->setStartDateTime(moved.startDateTime());
            entry->setLoop(moved.loop());
            if (b < entries.size()) {
                if (!isACopy) {
                    entries.removeAt(a);
                    // Removing an entry above the gap shifts the gap up by one. In A B C D E,
                    // moving row 1 to gap 4 takes out B, lowers b to 3 and gives A C D B E. Moving
                    // row 3 to gap 1 needs no correction.
                    if (a < b)
                        --b;
                }
                entries.insert(b, entry);
            } else {
                if (!isACopy)
                    entries.removeAt(a);
                entries.append(entry);
            }
        }
    }
    if (timed) {
        platform::Alert(QStringLiteral("VanteloTools"), kTimedMoveText, {QStringLiteral("OK")}, 0).runModal();
        return false;
    }
    if (m_tableView)
        m_tableView->clearSelection();
    updateUI(false);
    return true;
}

// --- The dropped files' worker --------------------------------------------------------

void ScheduleWindowController::inspection(const std::shared_ptr<EntryListState> &state,
                                          const std::shared_ptr<InspectionPass> &pass, const QStringList &files,
                                          int row, const QPointer<ScheduleWindowController> &controller)
{
    // This runs on the worker's thread, so the hook is copied under the lock and later called
    // without it.
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        hook = state->inspectionStepHook;
    }
    QStringList refused;
    // From the last file to the first, each inserted at the drop row: they
    // end up in their dropped order.
    for (qsizetype index = files.size() - 1; index >= 0 && pass->continueThread.load(); --index) {
        // With files A and B dropped at row 2, B goes in at 2 first; then A goes in at 2 and
        // pushes B to 3.
        const QString &path = files.at(index);
        if (!isPlaylistPath(path))
            continue;
        // A schedule line cannot hold a TAB or a line break.
        if (!ScheduleFileFormat::canWritePath(path)) {
            // Prepending makes up for the backward walk, so the message names the refused files in
            // their dropped order.
            refused.prepend(path);
            continue;
        }
        // The alias is resolved before the lock is taken, so slow file access does not block the
        // main thread's use of the list.
        auto entry = std::make_shared<PlaylistInfo>();
        entry->setURL(PlaylistInfo::urlWithPathWhileResolvingAlias(path));
        if (hook)
            hook(int(index));
        std::lock_guard<std::mutex> guard(state->lock);
        // Cancel clears the flag under this lock: once it returns, this
        // pass adds nothing more.
        if (!pass->continueThread.load())
            return;
        // Rows may have been deleted since the drop.
        const qsizetype at = row < 0 ? 0 : std::min<qsizetype>(row, state->entries.size());
        // A negative row puts the files at the top, and one past the end is held to the list's
        // present size.
        state->entries.insert(at, std::move(entry));
    }
    if (!pass->continueThread.load())
        return;
    // Not waited for: the window takes it when it can.
    platform::Dispatch::mainQueue()->async([controller, pass, refused] {
        // Checked on the main thread, where m_inspectionPass is set and reset: a pass that was
        // stopped or replaced while this call waited in the queue is ignored.
        if (controller && controller->m_inspectionPass == pass)
            controller->inspectionFinished(pass, refused);
    });
}

void ScheduleWindowController::inspectionFinished(const std::shared_ptr<InspectionPass> &pass,
                                                  const QStringList &refused)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    Q_UNUSED(pass);
    // Cleared before the alert below, so that commands run from its modal loop do not find a
    // finished pass still marked as current.
    m_inspectionPass.reset();
    updateUI(true);
    if (!refused.isEmpty())
        tellUnsavablePaths(refused);
    emit inspectionDidFinish();
}

// Does not wait for the worker, which may still be resolving a path and ends at its next look at
// the flag. Entries it has already inserted stay in the list.
void ScheduleWindowController::stopInspectionPass()
{
    if (!m_inspectionPass)
        return;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_inspectionPass->continueThread = false;
    }
    m_inspectionPass.reset();
}

void ScheduleWindowController::closeProgressPasteBoardPanel()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    stopInspectionPass();
    if (m_pasteBoardTimer)
        m_pasteBoardTimer->stop();
    if (!m_progressPasteBoardPanel)
        return;
    // acceptDrop's range of 0 to 0 is Qt's sign for a busy bar; a real range ends that animation.
    m_pasteBoardProgressIndicator->setRange(0, 1);
    m_pasteBoardProgressIndicator->setValue(0);
    if (m_progressPasteBoardPanel->isVisible()) {
        // Closed by hand: a rejection would read as a cancel.
        m_progressPasteBoardPanel->hide();
        m_progressPasteBoardPanel->setResult(QDialog::Accepted);
    }
    // Needed after a cancel too, since the files inserted up to then remain and have to be shown.
    reloadTable();
}

void ScheduleWindowController::cancelPasteBoardThreadButtonPushed()
{
    closeProgressPasteBoardPanel();
}

} // namespace tools
