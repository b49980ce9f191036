// The playlist window's transport: play and cue requests, pause, release,
// stop and the skips, the transport control, the scheduler's entry points and
// the switcher's triggers. Every request to play ends in the player's
// playItem with the item, the position, the cue flag and the hold flag.
#include "ui/PlaylistWindowController.h"

#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "playlist/AsRunLogService.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/KeyboardAwareWindow.h"
#include "ui/MIDIAssignableSegmentedControl.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>

namespace {

// Posted by stopPlaybackButtonPushed with the document as its object. Observers find it by this
// exact text, so it cannot be changed here alone.
const QString kUserDidStopAPlaylistUsedByTheScheduler = QStringLiteral("userDidStopAPlaylistUsedByTheScheduler");
const QString kATEMAutoCueNextItemKey = QStringLiteral("ATEMAutoCueNextItem");
constexpr int kWindowPlacementMilliseconds = 200;
// Previous restarts the playing item rather than going back once this much
// of it has played.
constexpr double kRestartThresholdInSeconds = 2.0;

} // namespace

// --- Play requests -------------------------------------------------------------------------

// The one way to the player: refuses items that cannot play or that are not
// this document's, whatever operation names them.
static bool requestPlayback(PlaybackController *player, const std::shared_ptr<PlaylistDocument> &document,
                            const std::shared_ptr<PlaylistItem> &item, double positionInSeconds, bool cue,
                            bool holdLastFrame)
{
    if (!player || !document || !item || !item->isPlayable())
        return false;
    // Membership is tested at the moment of the request, so a clip that is still current but has
    // since been removed from the list cannot be started again.
    if (document->indexOfPlaylistItem(item) == PlaylistDocument::kNotFound)
        return false;
    return player->playItem(item, positionInSeconds, cue, holdLastFrame);
}

// From the start of the item, holding its last frame as the document says.
static bool requestFromStart(PlaybackController *player, const std::shared_ptr<PlaylistDocument> &document,
                             const std::shared_ptr<PlaylistItem> &item, bool cue)
{
    // The null tests are needed although requestPlayback makes them too: the document is asked for
    // the hold flag while the arguments are evaluated, before that function runs.
    return document && item
           && requestPlayback(player, document, item, 0, cue, document->shouldHoldLastFrameForItem(item));
}

// The first selected clip, or the first valid one when none is selected.
static void requestSelectedClip(const PlaylistWindowController &window, bool cue)
{
    const auto document = window.playlistDocument();
    if (!document)
        return;
    std::shared_ptr<PlaylistItem> item = document->playlistItemAtIndex(window.selectedRowIndexes().first());
    // This also covers a selected row that yields no item. An item that exists but cannot play is
    // not replaced; requestPlayback refuses it.
    if (!item)
        item = document->firstValidItem();
    requestFromStart(window.videoPlayer(), document, item, cue);
}

bool PlaylistWindowController::playClip(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document)
        return false;
    // The document's cue mode decides here, so a request to play may only cue the item. cueClip
    // cues in any case, and playSelectedClip plays in any case.
    return requestPlayback(videoPlayer(), document, item, positionInSeconds, document->cueMode(),
                           document->shouldHoldLastFrameForItem(item));
}

bool PlaylistWindowController::cueClip(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds,
                                       bool holdLastFrame)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    return requestPlayback(videoPlayer(), playlistDocument(), item, positionInSeconds, true, holdLastFrame);
}

bool PlaylistWindowController::playClipAtIndex(int64_t index, double positionInSeconds)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    // Valid rows run from 0 to one less than the count: with five items, row 5 is refused.
    if (!document || index < 0 || index >= document->playlistItemsCount())
        return false;
    return playClip(document->playlistItemAtIndex(index), positionInSeconds);
}

void PlaylistWindowController::cueSelectedClip(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    requestSelectedClip(*this, true);
}

void PlaylistWindowController::playSelectedClip(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    requestSelectedClip(*this, false);
}

void PlaylistWindowController::cueNextClip(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document)
        return;
    // No current clip: the document answers its first valid item.
    requestFromStart(videoPlayer(), document, document->forcedNextValidItemAfterItem(m_currentlyPlayingClip), true);
}

void PlaylistWindowController::reCueCurrentClip(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // This and rePlayCurrentClip start the current clip over from position 0 and differ only in
    // the cue flag. With no current clip nothing happens.
    requestFromStart(videoPlayer(), playlistDocument(), m_currentlyPlayingClip, true);
}

void PlaylistWindowController::rePlayCurrentClip(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    requestFromStart(videoPlayer(), playlistDocument(), m_currentlyPlayingClip, false);
}

void PlaylistWindowController::reCueButtonPushed()
{
    reCueCurrentClip(this);
}

// --- Skips ---------------------------------------------------------------------------------------
//
// A window skips when the player's item is one of its document's, whether or
// not it is the delegate yet (its item may have been asked for and not have
// started); another playlist's window never starts its own from the top.

void PlaylistWindowController::skipToPreviousButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = videoPlayer();
    const auto document = playlistDocument();
    if (!player || !document)
        return;
    const auto current = player->currentlyPlayingItem();
    if (!current || current->document() != document)
        return;
    std::shared_ptr<PlaylistItem> target = document->forcedPreviousValidItemBeforeItem(current);
    // Past the threshold the playing item itself becomes the target. At 1.5 seconds, and at
    // exactly 2, the skip goes back one item; at 2.5 it restarts the current one.
    if (player->currentPositionInSeconds() > kRestartThresholdInSeconds)
        target = current;
    requestFromStart(player, document, target, document->cueMode());
}

void PlaylistWindowController::skipToNextButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = videoPlayer();
    const auto document = playlistDocument();
    if (!player || !document)
        return;
    const auto current = player->currentlyPlayingItem();
    if (!current || current->document() != document)
        return;
    // A chained item hands on to the next at once, cue mode or not.
    const bool cue = current->playbackMode() == PlaylistItem::PlaybackModeChain ? false : document->cueMode();
    requestFromStart(player, document, document->forcedNextValidItemAfterItem(current), cue);
}

// --- Pause, release, stop, play ---------------------------------------------------------------

void PlaylistWindowController::pauseButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = videoPlayer();
    // Only the window that is the player's delegate may pause, so another playlist's window cannot
    // interrupt what this one plays.
    if (m_isPlayerDelegate && player)
        player->pause();
}

void PlaylistWindowController::releasePauseButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = videoPlayer();
    if (!m_isPlayerDelegate || !player)
        return;
    player->resume();
    m_window->raise();
    m_window->activateWindow();
}

void PlaylistWindowController::stopPlaybackButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = videoPlayer();
    if (!m_isPlayerDelegate || !player)
        return;
    // A player that has already stopped is not stopped again, but the notification below still
    // goes out.
    if (player->status() != KVREnginePlaybackStatusStopped)
        player->stop();
    // The scheduler hears of the operator's stop even when nothing was
    // playing any more.
    const auto document = playlistDocument();
    if (document && document->isUsedByTheScheduler())
        platform::NotificationCenter::defaultCenter().post(kUserDidStopAPlaylistUsedByTheScheduler, document.get());
}

void PlaylistWindowController::playButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = videoPlayer();
    if (!player)
        return;
    switch (player->status()) {
    case KVREnginePlaybackStatusClosed:
        // A closed output has to be opened before anything can play. If that fails, no clip is
        // requested.
        if (player->startOutput())
            doubleClick(this);
        break;
    case KVREnginePlaybackStatusStopped:
    case KVREnginePlaybackStatusPlaying:
    case KVREnginePlaybackStatusHoldLastFrame:
        // Pressing Play while a clip runs does not resume or ignore it: it starts the selected
        // clip, or the first valid one when none is selected.
        doubleClick(this);
        break;
    case KVREnginePlaybackStatusPaused:
    case KVREnginePlaybackStatusHoldFirstFrame:
        // A paused clip or one held on its first frame goes on from where it is, whatever row is
        // selected.
        player->resume();
        break;
    default:
        break;
    }
}

void PlaylistWindowController::doubleClick(const void *sender)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The sender tells a real double click in the table from the calls made by playButtonPushed,
    // which pass the window and mean the selection.
    const bool fromTable = sender == m_tableView;
    const int64_t clickedRow = m_tableClickedRow;
    // The clicked row is used up at once, before the checks that may return, so a refused click
    // cannot be acted on by a later call.
    m_tableClickedRow = -1;
    if (!shouldAllowPlaybackControls())
        return;
    const auto document = playlistDocument();
    if (!document)
        return;

    const int64_t row = fromTable ? clickedRow : selectedRowIndexes().first();
    std::shared_ptr<PlaylistItem> item;
    if (row >= 0 && document->playlistItemsCount() > 0) {
        // The row is selected as well, so that the table shows which clip was asked for even if
        // the player then refuses it.
        item = document->playlistItemAtIndex(row);
        if (item)
            selectRowsAtIndexes(platform::IndexSet(row));
    } else if (!fromTable) {
        item = document->firstValidItem();
    }
    // A double click outside the rows names no item.
    if (item)
        m_autoFollowPlayback = playClip(item, 0);
}

void PlaylistWindowController::setAutoFollowPlayback(bool autoFollowPlayback)
{
    m_autoFollowPlayback = autoFollowPlayback;
}

// --- The transport control -------------------------------------------------------------------

void PlaylistWindowController::playbackControlsPushed(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document || document->playlistItemsCount() == 0)
        return;
    PlaybackController *player = videoPlayer();
    // Read once before the switch. Without a player it counts as closed, so the pause segment then
    // does nothing.
    const KVREnginePlaybackStatus status = player ? player->status() : KVREnginePlaybackStatusClosed;

    // The operator's press is logged before it acts, even when it then does
    // nothing.
    const auto log = [&document](const QString &text) {
        if (AsRunLogService *asRunLog = AsRunLogService::shared())
            asRunLog->writeStringToAsRunLog(text, document->displayName(), false, false);
    };

    switch (m_playbackControlsSegmentedControl->selectedSegment()) {
    case PreviousSegment:
        m_autoFollowPlayback = true;
        log(QStringLiteral("MANUAL SKIP TO PREVIOUS"));
        skipToPreviousButtonPushed();
        break;
    case StopSegment:
        log(QStringLiteral("MANUAL STOP"));
        stopPlaybackButtonPushed();
        break;
    case PauseSegment:
        // One segment serves both ways: it pauses a running clip and releases a paused or
        // first-frame-held one. In any other state it neither acts nor logs.
        if (status == KVREnginePlaybackStatusPlaying) {
            log(QStringLiteral("MANUAL PAUSE ON"));
            pauseButtonPushed();
        } else if (status == KVREnginePlaybackStatusPaused || status == KVREnginePlaybackStatusHoldFirstFrame) {
            log(QStringLiteral("MANUAL PAUSE OFF"));
            releasePauseButtonPushed();
        }
        break;
    case PlaySegment:
        m_autoFollowPlayback = true;
        log(QStringLiteral("MANUAL PLAY"));
        playButtonPushed();
        break;
    case NextSegment:
        m_autoFollowPlayback = true;
        log(QStringLiteral("MANUAL SKIP TO NEXT"));
        skipToNextButtonPushed();
        break;
    default:
        break;
    }
}

// --- The scheduler's entry points --------------------------------------------------------------

bool PlaylistWindowController::startPlaybackAtPlaylistPosition(double positionInSeconds, bool cue)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document)
        return false;
    std::shared_ptr<PlaylistItem> item;
    double offset = 0;
    // Turns a position in the playlist into an item and the offset within that item, which is then
    // passed on as the item's own start position.
    if (!document->findValidPlaylistItem(&item, &offset, positionInSeconds) || !item)
        return false;
    // Asking for a cue forces one. Without it playClip still follows the document's cue mode, so a
    // true result means the player took the request, not that the clip is running.
    const bool started = cue ? cueClip(item, offset, document->shouldHoldLastFrameForItem(item))
                             : playClip(item, offset);
    // The window comes to the front only when the player has accepted, so a failed scheduled start
    // does not disturb what the operator is working in.
    if (started) {
        m_autoFollowPlayback = true;
        m_window->raise();
        m_window->activateWindow();
    }
    return started;
}

// The top of the primary screen's free area, 480 wide, height kept: the
// current playlist at its left edge, the next one beside it.
static void placeWindow(QWidget *window, int xOffset)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!window || !screen)
        return;
    const QRect available = screen->availableGeometry();
    const QRect target(available.x() + xOffset, available.y(), PlaylistWindowController::kPositionedWindowWidth,
                       window->height());
    // The window is the animation's parent, so the animation cannot outlive it. Otherwise it
    // deletes itself when it stops.
    auto *animation = new QPropertyAnimation(window, "geometry", window);
    animation->setDuration(kWindowPlacementMilliseconds);
    animation->setStartValue(window->geometry());
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PlaylistWindowController::positionWindowAsCurrent()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    placeWindow(m_window, 0);
}

void PlaylistWindowController::positionWindowAsNext()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The offset equals the width both windows are given, so the next playlist starts exactly
    // where the current one ends: 480 from the left edge of the free area.
    placeWindow(m_window, kPositionedWindowWidth);
}

// --- The switcher's triggers ---------------------------------------------------------------------

void PlaylistWindowController::ATEMDeviceDidConnect(const void *) {}

void PlaylistWindowController::ATEMDeviceDidDisconnect(const void *device)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The device is only compared, never used. Forgetting it here keeps the window from holding a
    // pointer to a switcher that is gone.
    if (device && device == m_lastUsedATEMDeviceController)
        m_lastUsedATEMDeviceController = nullptr;
}

void PlaylistWindowController::ATEMTriggeredPlaybackStartForDevice(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_autoFollowPlayback = true;
    PlaybackController *player = videoPlayer();
    // A running clip is left alone and a held one resumes. In the remaining states, including
    // having no player, the selected clip is requested, and it plays even if the document is in
    // cue mode.
    switch (player ? player->status() : KVREnginePlaybackStatusClosed) {
    case KVREnginePlaybackStatusPlaying:
        break;
    case KVREnginePlaybackStatusPaused:
    case KVREnginePlaybackStatusHoldFirstFrame:
        player->resume();
        break;
    default:
        playSelectedClip(this);
        break;
    }
}

void PlaylistWindowController::ATEMTriggeredPlaybackStopForDevice(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Stopping through the switcher acts only when this setting is on; otherwise neither the
    // selection nor the player is touched.
    if (!platform::Defaults::standard().boolForKey(kATEMAutoCueNextItemKey))
        return;
    const auto document = playlistDocument();
    if (!document)
        return;
    const auto next = document->forcedNextValidItemAfterItem(m_currentlyPlayingClip);
    if (!next)
        return;
    const qsizetype row = document->indexOfPlaylistItem(next);
    if (row == PlaylistDocument::kNotFound)
        return;
    // Selecting has to come first: cueSelectedClip takes no item but reads the selection, so the
    // row is how the next clip reaches it. It also shows the operator what has been cued.
    selectRowsAtIndexes(platform::IndexSet(row));
    cueSelectedClip(this);
}
