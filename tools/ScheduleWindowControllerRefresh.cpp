/*
 * Works out the duration, status and start of the schedule's entries on a detached thread while a
 * main-thread timer shows the progress. The worker goes from the top down, because an untimed
 * entry starts where the one before it ends. The list is shared under m_state->lock, and the pass
 * object carries the stop flag and the count of finished rows. Only the pass held in m_refreshPass
 * may report its end, so a new refresh first stops the earlier one.
 */
#include "tools/ScheduleWindowController.h"

#include "tools/CPlaylistDatabase.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <QDialog>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <thread>

namespace tools {

namespace {

// The last clip of a last, non-looping "apls" entry is counted as it will
// really play: its media from the in point, or its set duration with a tenth
// of its fade-out, whichever is shorter. Answers false when the file has no
// clips (the database then answers for it).
bool lastAplsDuration(const QString &path, double *duration)
{
    const QVariantList clips = CPlaylistDatabase::aplsClips(path);
    if (clips.isEmpty())
        return false;
    double total = 0;
    for (qsizetype index = 0; index < clips.size(); ++index) {
        const QVariantMap clip = clips.at(index).toMap();
        const double durationInSeconds = CPlaylistDatabase::clipNumber(clip, QStringLiteral("durationInSeconds"));
        if (index + 1 < clips.size()) {
            total += durationInSeconds;
            continue;
        }
        // For a last clip set to 10 s with a fade-out of 5 s, and 20 s of media entered at 8 s,
        // the media leaves 12 s and the set duration gives 10.5 s, so 10.5 s is added. Earlier
        // clips count with their set duration alone.
        const double media = CPlaylistDatabase::clipNumber(clip, QStringLiteral("mediaDurationInSeconds")) -
                             CPlaylistDatabase::clipNumber(clip, QStringLiteral("inPointInSeconds"));
        const double withFade =
            durationInSeconds + CPlaylistDatabase::clipNumber(clip, QStringLiteral("fadeOutDuration")) / 10.0;
        total += std::min(media, withFade);
    }
    *duration = total;
    return true;
}

constexpr int kProgressIntervalMs = 40;

} // namespace

// Adds up the stored durations only; gaps or overlaps between the entries' start times do not
// enter into it.
double ScheduleWindowController::computeTotalTime() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    double total = 0;
    for (const auto &entry : m_state->entries)
        total += entry->duration();
    return total;
}

// The hook is called on the worker's thread without the lock, after an entry's file work and
// before its results are written, so it can change the list at just that point.
void ScheduleWindowController::setRefreshStepHook(std::function<void(int)> hook)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->refreshStepHook = std::move(hook);
}

void ScheduleWindowController::refreshAllPlaylistWithDataBasePurge(bool purge)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_refreshPending = false;
    stopRefreshPass();
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_totalPlaylist = int(m_state->entries.size());
    }
    if (m_progressPanel) {
        // An empty list still gets a maximum of 1, because a range of 0 to 0 would turn the bar
        // into a busy indicator.
        m_progressIndicator->setRange(0, std::max(m_totalPlaylist, 1));
        m_progressIndicator->setValue(0);
        m_progressPanel->open();
    }
    m_state->progressValue = 0;
    auto pass = std::make_shared<RefreshPass>();
    m_refreshPass = pass;

    if (!m_timerValueProgressBar) {
        m_timerValueProgressBar = new QTimer(this);
        m_timerValueProgressBar->setInterval(kProgressIntervalMs);
    }
    // The timer is reused, and its earlier connection holds the previous pass; left in place, it
    // would keep setting the bar from that old count.
    m_timerValueProgressBar->disconnect();
    // initializeRefreshProgressIndicator: the worker's count, read from its atomic.
    connect(m_timerValueProgressBar, &QTimer::timeout, this, [this, pass] {
        const int done = pass->done.load();
        // The full count is left to threadFinished, which records it when the pass ends.
        if (done < m_totalPlaylist) {
            m_state->progressValue = done;
            if (m_progressIndicator)
                m_progressIndicator->setValue(done);
        }
    });
    m_timerValueProgressBar->start();

    std::thread(refreshPlaylistItemWithDatabasePurge, m_state, pass, m_playlistDatabase, purge,
                QPointer<ScheduleWindowController>(this))
        .detach();
}

void ScheduleWindowController::refreshPlaylistItemWithDatabasePurge(
    const std::shared_ptr<EntryListState> &state, const std::shared_ptr<RefreshPass> &pass,
    const std::shared_ptr<CPlaylistDatabase> &database, bool purge,
    const QPointer<ScheduleWindowController> &controller)
{
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        hook = state->refreshStepHook;
    }

    // The row advances only after its results are written, so a continue below repeats the same
    // row.
    int r = 0;
    while (pass->continueThread.load()) {
        // Read the entry under the lock; the list may have shrunk since.
        std::shared_ptr<PlaylistInfo> entry;
        QString path;
        bool loop = false;
        bool last = false;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (r >= state->entries.size())
                break;
            // Holding the shared pointer keeps the entry alive while the lock is released, even if
            // its row is deleted. It also makes the later comparison reliable, since no new entry
            // can take the same address meanwhile.
            entry = state->entries.at(r);
            path = entry->url().toLocalFile();
            loop = entry->loop();
            last = r + 1 == state->entries.size();
        }

        // The file work runs outside the lock.
        if (purge)
            database->purgeDatabase();
        double duration = 0;
        int32_t missingClips = 0;
        bool looping = false;
        const bool lastApls = last && !loop && QFileInfo(path).suffix() == QLatin1String("apls") &&
                              lastAplsDuration(path, &duration);
        // The database answers for the other entries, and also for a last "apls" file without
        // clips.
        if (!lastApls)
            duration = database->playlistDuration(path, &looping, &missingClips);
        const bool exists = QFileInfo::exists(path);
        if (hook)
            hook(r);

        {
            std::lock_guard<std::mutex> guard(state->lock);
            // Cancel clears the flag under this lock: once it returns, this
            // pass writes nothing more.
            if (!pass->continueThread.load())
                return;
            // Rows deleted or moved meanwhile: do this index again with what
            // stands there now.
            if (r >= state->entries.size() || state->entries.at(r) != entry)
                continue;
            entry->setDuration(duration);
            // A missing file outweighs missing clips.
            entry->setStatus(!exists ? PlaylistInfo::StatusMissingPlaylist
                                     : (missingClips > 0 ? PlaylistInfo::StatusMissingClip : PlaylistInfo::StatusOK));
            // The first entry has no predecessor to take a start from, so an untimed one is given
            // the present time. Marking it timed makes later refreshes keep that start.
            if (r == 0 && !entry->timed()) {
                entry->setTimed(true);
                entry->setStartDateTime(platform::Clock::now());
            }
            if (r > 0) {
                const auto &previous = state->entries.at(r - 1);
                const QDateTime previousEnd = previous->endDateTime();
                if (!entry->timed())
                    entry->setStartDateTime(previousEnd);
                // The offset is the previous end minus this start, in whole seconds cut towards
                // zero. For a start at 12:00:00, a previous end at 12:00:02.7 gives 2 and one at
                // 11:59:57.3 gives -2. An untimed entry has just been given that end as its start.
                const double gap = double(entry->startDateTime().msecsTo(previousEnd)) / 1000.0;
                entry->setOffset(std::trunc(gap));
                entry->setPreviousLooped(previous->loop());
            }
        }
        pass->done = r + 1;
        ++r;
    }

    if (!pass->continueThread.load())
        return;
    // Waits for the window, never holding the lock.
    platform::Dispatch::mainQueue()->sync([controller, pass] {
        // Compared on the main thread, where m_refreshPass is set and reset, so a pass stopped
        // after the worker's last check is ignored.
        if (controller && controller->m_refreshPass == pass)
            controller->threadFinished(pass);
    });
}

void ScheduleWindowController::threadFinished(const std::shared_ptr<RefreshPass> &pass)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_state->progressValue = pass->done.load();
    // Also the normal end of a pass: it stops the timer and lets go of the pass.
    stopRefreshPass();
    endRefreshProgress();
    // The flag is cleared whether or not there are wrong lines, so the report belongs only to the
    // open or import that asked for it.
    const bool showReport = m_showImportReport;
    m_showImportReport = false;
    if (showReport && !m_wrongScheduleLines.isEmpty())
        showImportReport();
    emit refreshDidFinish();
}

// Rows refreshed before the cancel keep their new values, the others their old ones, and
// refreshDidFinish is not emitted.
void ScheduleWindowController::cancelThreadButtonButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    stopRefreshPass();
    endRefreshProgress();
}

void ScheduleWindowController::endRefreshProgress()
{
    if (!m_progressPanel)
        return;
    m_progressIndicator->setValue(0);
    if (m_progressPanel->isVisible()) {
        // Closed by hand: a rejection would read as a cancel.
        m_progressPanel->hide();
        m_progressPanel->setResult(QDialog::Accepted);
    }
    reloadTable();
}

// Can be called when no pass is running. It takes the lock itself, so the caller must not hold it,
// and it does not wait for the worker to end.
void ScheduleWindowController::stopRefreshPass()
{
    if (m_timerValueProgressBar)
        m_timerValueProgressBar->stop();
    if (!m_refreshPass)
        return;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_refreshPass->continueThread = false;
    }
    m_refreshPass.reset();
}

} // namespace tools
