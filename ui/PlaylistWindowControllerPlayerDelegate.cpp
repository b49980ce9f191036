// The playlist window as the player's delegate: the items' playback
// statuses, the on-air as-run lines, the clip's MIDI note, the time-based
// clip actions, the counters, fields and bars of every tick, the resume
// point and the scheduler's notices.
#include "ui/PlaylistWindowController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "playlist/ActionsController.h"
#include "playlist/AsRunLogService.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/PlaybackProgressView.h"
#include "ui/PlaylistWindowServices.h"

#include <QLabel>

#include <chrono>

namespace {

const QString kPlaylistDocumentDidStart = QStringLiteral("playlistDocumentDidStart");
const QString kPlaylistDocumentDidEnd = QStringLiteral("playlistDocumentDidEnd");
const QString kUpdateAbsoluteStartTimesKey = QStringLiteral("updateAbsoluteStartTimes");
const QString kLogActionsInAsRunLogsKey = QStringLiteral("Log_actions_in_as_run_logs");

// An on-air line; never a problem.
void writeAsRunLine(const QString &text, const QString &documentName)
{
    if (AsRunLogService *log = AsRunLogService::shared())
        log->writeStringToAsRunLog(text, documentName, false, false);
}

void setStatus(const std::shared_ptr<PlaylistItem> &item, int32_t status)
{
    if (item)
        item->setPlaybackStatus(status);
}

} // namespace

// --- The role ---------------------------------------------------------------------------------

void PlaylistWindowController::becomePlayerDelegate()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_isPlayerDelegate = true;
    resetCounters();
}

void PlaylistWindowController::relinquishPlayerDelegate()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_isPlayerDelegate = false;
    if (const auto document = playlistDocument()) {
        for (const auto &item : document->playlistItems()) {
            item->setPlaybackStatus(PlaylistItem::PlaybackStatusNotPlaying);
            item->setIsLocked(false);
        }
    }
    resetCounters();
    m_clipInfoTextField->setText(QString());
    setCurrentlyPlayingClip(nullptr);
    // The player tells its status to its delegate only, so the last one this
    // window heard would otherwise stay for good: a window left while it
    // played would count as playing long after (its document warning at
    // close). Nothing of this document is on air now; should the player
    // come back, it tells its status first.
    const bool wasPlaying = m_playbackStatus != KVREnginePlaybackStatusClosed
                            && m_playbackStatus != KVREnginePlaybackStatusStopped;
    m_playbackStatus = KVREnginePlaybackStatusStopped;
    if (wasPlaying)
        readPendingExternalChange();
}

// --- Item changes --------------------------------------------------------------------------------

void PlaylistWindowController::playbackItemDidChange(const std::shared_ptr<PlaylistItem> &item)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = videoPlayer();
    const std::shared_ptr<PlaylistItem> playing = player ? player->currentlyPlayingItem() : nullptr;
    const double playingDuration = playing ? playing->durationInSeconds() : 0;

    if (!item) {
        resetCounters();
        return;
    }
    const auto document = playlistDocument();

    if (document && platform::Defaults::standard().boolForKey(kUpdateAbsoluteStartTimesKey))
        document->updatePlaylistItemsAbsoluteStartTimesFromItem(item, player ? player->currentPositionInSeconds() : 0);

    setStatus(m_currentlyPlayingClip, PlaylistItem::PlaybackStatusNotPlaying);

    const KVREnginePlaybackStatus status = player ? player->status() : m_playbackStatus;
    // The first item of a run: the scheduler learns that its playlist is on
    // air. A clip that takes over from another's held last frame is on air
    // too, though the player may tell the change of item before its status
    // leaves the hold; unheard, the scheduler would take its timed start as
    // never made and make it again after the operator's stop.
    if ((status == KVREnginePlaybackStatusPlaying || status == KVREnginePlaybackStatusHoldLastFrame)
        && !m_currentlyPlayingClip && document)
        platform::NotificationCenter::defaultCenter().post(kPlaylistDocumentDidStart, document.get());

    switch (status) {
    case KVREnginePlaybackStatusPlaying:
        item->setPlaybackStatus(PlaylistItem::PlaybackStatusPlaying);
        if (m_autoFollowPlayback) {
            platform::Dispatch::after(std::chrono::milliseconds(100), platform::Dispatch::mainQueue(),
                                      [window = QPointer<PlaylistWindowController>(this)] {
                                          if (window)
                                              window->scrollToPlayingItem();
                                      });
        }
        break;
    case KVREnginePlaybackStatusPaused:
    case KVREnginePlaybackStatusHoldFirstFrame:
        item->setPlaybackStatus(PlaylistItem::PlaybackStatusPausedOrHoldingFirstFrame);
        break;
    default:
        break;
    }

    // 0 and 0 is no note.
    if (item->outputMIDIChannel() > 0 || item->outputMIDINote() > 0) {
        if (PlaylistWindowServices *services = PlaylistWindowServices::shared())
            services->sendMIDINote(item->outputMIDINote(), item->outputMIDIChannel());
    }

    // Names and codec descriptions come from files and operators: each is
    // one field of the line.
    const QSizeF size = item->mediaFileDisplaySize();
    const auto itemDocument = item->document();
    writeAsRunLine(QStringLiteral("CLIP START\t%1 (%2 %3x%4 - %5 - %6)")
                       .arg(AsRunLogService::asRunLogField(item->displayName()),
                            AsRunLogService::asRunLogField(item->videoCodecDescription()),
                            QString::number(size.width(), 'f', 0), QString::number(size.height(), 'f', 0),
                            AsRunLogService::asRunLogField(item->audioCodecDescription()),
                            QString::number(item->mediaFileDurationInSeconds(), 'f', 2)),
                   itemDocument ? itemDocument->displayName() : QString());

    setCurrentlyPlayingClip(item);
    startAnyOptionActionForPlaylistItem(item);

    const double duration = document && document->chain() ? document->playlistDurationInSeconds() : playingDuration;
    m_durationTextField->setText(m_elapsedTextFormatter.stringForObjectValue(duration));
    m_clipInfoTextField->setText(item->displayName());
}

// --- Status changes ------------------------------------------------------------------------------

void PlaylistWindowController::playbackStatusDidChange(KVREnginePlaybackStatus status)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (status == m_playbackStatus)
        return;
    const KVREnginePlaybackStatus previous = m_playbackStatus;
    const auto document = playlistDocument();
    const QString documentName = document ? document->displayName() : QString();
    bool stopped = false;

    switch (status) {
    case KVREnginePlaybackStatusClosed:
    case KVREnginePlaybackStatusStopped: {
        // Every change to Closed or Stopped is a stop, the output opening or
        // closing included: the log shows it and the window starts afresh.
        // The tools program reads this line without a document name.
        writeAsRunLine(QStringLiteral("PLAYBACK STOPPED"), QString());
        setStatus(m_currentlyPlayingClip, PlaylistItem::PlaybackStatusNotPlaying);
        // Between Closed and Stopped nothing left the air: the scheduler
        // heard of the end already, and an end now would cancel a start of
        // this playlist that is waiting for the output to open.
        const bool outputOnly = previous == KVREnginePlaybackStatusClosed || previous == KVREnginePlaybackStatusStopped;
        if (document && document->isUsedByTheScheduler() && !outputOnly)
            platform::NotificationCenter::defaultCenter().post(kPlaylistDocumentDidEnd, document.get());
        setCurrentlyPlayingClip(nullptr);
        resetCounters();
        if (document) {
            document->resetAbsoluteStartTimes();
            document->erasePositionCacheFile();
        }
        m_resumePositionTracker.forget();
        stopped = true;
        break;
    }
    case KVREnginePlaybackStatusPlaying:
        if (previous == KVREnginePlaybackStatusPaused || previous == KVREnginePlaybackStatusHoldFirstFrame)
            writeAsRunLine(QStringLiteral("PAUSE OFF"), documentName);
        setStatus(m_currentlyPlayingClip, PlaylistItem::PlaybackStatusPlaying);
        break;
    case KVREnginePlaybackStatusPaused:
        writeAsRunLine(QStringLiteral("PAUSE ON"), documentName);
        setStatus(m_currentlyPlayingClip, PlaylistItem::PlaybackStatusPausedOrHoldingFirstFrame);
        break;
    case KVREnginePlaybackStatusHoldLastFrame:
        setStatus(m_currentlyPlayingClip, PlaylistItem::PlaybackStatusHoldingLastFrame);
        resetCounters();
        m_resumePositionTracker.forget();
        if (document) {
            document->erasePositionCacheFile();
            // In cue mode the next item waits at its first frame: its row is
            // the operator's next Play.
            if (document->cueMode() && !document->chain() && m_currentlyPlayingClip) {
                if (const auto next = document->forcedNextValidItemAfterItem(m_currentlyPlayingClip)) {
                    const qsizetype index = document->indexOfPlaylistItem(next);
                    if (index != PlaylistDocument::kNotFound)
                        selectRowsAtIndexes(platform::IndexSet(index));
                }
            }
        }
        break;
    case KVREnginePlaybackStatusHoldFirstFrame:
        writeAsRunLine(QStringLiteral("HOLD FIRST FRAME"), documentName);
        setStatus(m_currentlyPlayingClip, PlaylistItem::PlaybackStatusPausedOrHoldingFirstFrame);
        break;
    default:
        break;
    }
    m_playbackStatus = status;
    if (stopped)
        readPendingExternalChange();
}

void PlaylistWindowController::readPendingExternalChange()
{
    // A change of the file on disk waited while the playlist was on air; it
    // is read once the stored status says the document no longer plays.
    const auto document = playlistDocument();
    if (!document || !document->hasPendingExternalChange())
        return;
    if (const platform::Error error = document->readPendingExternalChange())
        KVRLogController::logMessage(
            QStringLiteral("Playlist: the changed file could not be read: %1").arg(error.description()),
            document->displayName(), 1, true);
}

void PlaylistWindowController::queuedItemsDidChange() {}

std::shared_ptr<PlaylistItem> PlaylistWindowController::nextValidItemAfterItem(const std::shared_ptr<PlaylistItem> &item) const
{
    const auto document = playlistDocument();
    return document ? document->nextValidItemAfterItem(item) : nullptr;
}

void PlaylistWindowController::errorOnItem(const std::shared_ptr<PlaylistItem> &item)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (const auto document = playlistDocument(); document && item)
        document->validatePlaylistItem(item);
}

// --- Ticks ----------------------------------------------------------------------------------------

void PlaylistWindowController::updatePlaybackTimer(const QVariantMap &timeInformation)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_isPlayerDelegate)
        return;
    PlaybackController *player = videoPlayer();
    if (!player)
        return;
    const KVREnginePlaybackStatus status = player->status();
    if (status == KVREnginePlaybackStatusClosed || status == KVREnginePlaybackStatusStopped
        || status == KVREnginePlaybackStatusHoldLastFrame)
        return;

    const double position = timeInformation.value(QStringLiteral("clipPositionTime")).toDouble();
    const double playlistElapsed = timeInformation.value(QStringLiteral("playlistElapsedTime")).toDouble();
    const double clipRemaining = timeInformation.value(QStringLiteral("clipRemainingTime")).toDouble();
    const double playlistRemaining = timeInformation.value(QStringLiteral("playlistRemainingTime")).toDouble();

    setElapsedItemTimeInSeconds(position);
    setRemainingItemTimeInSeconds(clipRemaining);
    setElapsedPlaylistTimeInSeconds(playlistElapsed);
    setRemainingPlaylistTimeInSeconds(playlistRemaining);

    m_elapsedBigTextField->setText(
        m_elapsedTextFormatter.stringForObjectValue(m_showPlaylistElapsed ? playlistElapsed : position));
    m_remainingBigTextField->setText(
        m_elapsedTextFormatter.stringForObjectValue(m_showPlaylistRemaining ? playlistRemaining : clipRemaining));
    m_elapsedTextField->setText(m_elapsedTextFormatter.stringForObjectValue(position));

    const auto item = timeInformation.value(QStringLiteral("currentlyPlayingItem")).value<std::shared_ptr<PlaylistItem>>();
    const double itemDuration = item ? item->durationInSeconds() : 0;
    const double fraction = itemDuration > 0 ? player->currentPositionInSeconds() / itemDuration : 0;
    m_clipPlaybackProgressView->setDoubleValue(fraction);
    m_clipPlaybackAccurateProgressView->setDurationInSeconds(itemDuration);
    m_clipPlaybackAccurateProgressView->setDoubleValue(fraction);
    const auto document = playlistDocument();
    if (document && document->chain()) {
        if (document->playlistDurationInSeconds() > 0)
            m_playlistPlaybackProgressView->setDoubleValue(playlistElapsed / document->playlistDurationInSeconds());
    } else {
        m_playlistPlaybackProgressView->setDoubleValue(fraction);
    }

    // The resume point: a clip that is no longer in the list has none.
    if (document && m_currentlyPlayingClip) {
        const qsizetype index = document->indexOfPlaylistItem(m_currentlyPlayingClip);
        if (index != PlaylistDocument::kNotFound)
            m_resumePositionTracker.playbackTimerTick(*document, int32_t(index), position);
    }

    executeActionsIfNeeded();
}

// --- Clip actions ----------------------------------------------------------------------------------

void PlaylistWindowController::startAnyOptionActionForPlaylistItem(const std::shared_ptr<PlaylistItem> &item)
{
    m_nextActionIndex = -1;
    if (!item)
        return;
    const QList<QVariantMap> actions = item->actions().snapshot();
    const double inPoint = item->inPointInSeconds();
    for (qsizetype index = 0; index < actions.size(); ++index) {
        if (actions.at(index).value(PlaylistItem::kActionTimeKey).toDouble() >= inPoint) {
            m_nextActionIndex = int32_t(index);
            return;
        }
    }
}

void PlaylistWindowController::executeActionsIfNeeded()
{
    PlaybackController *player = videoPlayer();
    const std::shared_ptr<PlaylistItem> item = player ? player->currentlyPlayingItem() : nullptr;
    if (!item)
        return;
    const double position = player->currentPositionInSeconds();
    const QList<QVariantMap> actions = item->actions().snapshot();
    if (m_nextActionIndex < 0 || m_nextActionIndex >= actions.size())
        return;
    const QVariantMap action = actions.at(m_nextActionIndex);
    if (!(action.value(PlaylistItem::kActionTimeKey).toDouble() <= position + item->inPointInSeconds()))
        return;

    const QString name = action.value(PlaylistItem::kActionNameKey).toString();
    const QString parameter = action.value(PlaylistItem::kActionParameterKey).toString();
    const auto document = playlistDocument();
    const QString documentName = document ? document->displayName() : QString();
    KVRLogController::logMessage(QStringLiteral("Executing action: %1").arg(name), documentName, 3, false);
    if (platform::Defaults::standard().boolForKey(kLogActionsInAsRunLogsKey))
        writeAsRunLine(QStringLiteral("ACTION\t%1\t%2")
                           .arg(AsRunLogService::asRunLogField(name), AsRunLogService::asRunLogField(parameter)),
                       documentName);
    PlaylistWindowServices *services = PlaylistWindowServices::shared();
    if (ActionsController *controller = services ? services->actionsController() : nullptr)
        controller->executeActionWithName(name, parameter);

    ++m_nextActionIndex;
    if (m_nextActionIndex >= actions.size())
        m_nextActionIndex = -1;
}
