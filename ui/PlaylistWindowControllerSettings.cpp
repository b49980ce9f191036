// The playlist window: defaults, player settings, the lock and the two
// access rules.
#include "ui/PlaylistWindowController.h"

#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistDocument.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/MIDIAssignableSegmentedControl.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

// Read in userDefaultsDidChange, which compares the stored value with the one the window last
// acted on.
const QString kUpdateAbsoluteStartTimesKey = QStringLiteral("updateAbsoluteStartTimes");

} // namespace

// --- The player --------------------------------------------------------------------------

PlaybackController *PlaylistWindowController::videoPlayer() const
{
    // The lookup runs on first need and its result is kept. While the services or their player are
    // absent the result stays null, so the next call asks again and callers must check for null.
    if (!m_videoPlayer) {
        PlaybackServices *services = PlaybackServices::shared();
        m_videoPlayer = services ? services->videoPlayer() : nullptr;
        // Happens just on the call that obtains the player, and is skipped if the button does not
        // exist yet. Later changes reach the button through the notice handlers below.
        if (m_videoPlayer && m_alphaKeyButton) {
            m_alphaKeyButton->setChecked(m_videoPlayer->alphaKeyState());
            m_alphaKeyButton->setEnabled(alphaKeyIsOffered(m_videoPlayer));
        }
    }
    return m_videoPlayer;
}

// Sets the flag on the player alone; the window's controls follow in controlsLockedValueChanged.
void PlaylistWindowController::lockPlayer(bool locked)
{
    if (PlaybackController *player = videoPlayer())
        player->setIsLocked(locked);
}

// --- Defaults -------------------------------------------------------------------------------

void PlaylistWindowController::userDefaultsDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const bool update = platform::Defaults::standard().boolForKey(kUpdateAbsoluteStartTimesKey);
    // A change to some other default ends here, so the start times are not worked out again for
    // nothing.
    if (update == m_updateAbsoluteStartTimes)
        return;
    m_updateAbsoluteStartTimes = update;
    const auto document = playlistDocument();
    if (!document)
        return;
    if (!update) {
        document->resetAbsoluteStartTimes();
        return;
    }
    PlaybackController *player = videoPlayer();
    // Without a player the document gets a null item and position 0.0.
    document->updatePlaylistItemsAbsoluteStartTimesFromItem(player ? player->currentlyPlayingItem() : nullptr,
                                                            player ? player->currentPositionInSeconds() : 0.0);
}

// --- Player settings and keying ----------------------------------------------------------------

void PlaylistWindowController::videoPlayerSettingsDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (PlaybackController *player = videoPlayer()) {
        const QString description = player->playerFormatDescription();
        // An empty description leaves the label's last text standing.
        if (!description.isEmpty())
            m_playerDescriptionLabel->setText(description);
    }
    updateKeyButtonState();
}

// The alpha key is offered by an output that can key, while the controls
// are not locked.
bool PlaylistWindowController::alphaKeyIsOffered(const PlaybackController *player)
{
    // A null player gives false, so callers may pass videoPlayer() unchecked. A player that is
    // ARGB but locked also gives false.
    return player && player->isARGB() && !player->isLocked();
}

void PlaylistWindowController::updateKeyButtonState()
{
    PlaybackController *player = videoPlayer();
    // A locked ARGB player still shows its key state, greyed out; without ARGB the button is
    // cleared whatever the key state says.
    if (player && player->isARGB()) {
        m_alphaKeyButton->setChecked(player->alphaKeyState());
        m_alphaKeyButton->setEnabled(alphaKeyIsOffered(player));
    } else {
        m_alphaKeyButton->setChecked(false);
        m_alphaKeyButton->setEnabled(false);
    }
}

void PlaylistWindowController::alphaKeyValueChanged(const platform::Notification &notification)
{
    Q_UNUSED(notification);
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Just the check mark changes here, since whether the button is enabled depends on ARGB and
    // the lock, not on the key state.
    if (PlaybackController *player = videoPlayer())
        m_alphaKeyButton->setChecked(player->alphaKeyState());
}

void PlaylistWindowController::playersArrayChanged(const platform::Notification &notification)
{
    Q_UNUSED(notification);
}

// --- The lock ----------------------------------------------------------------------------------

void PlaylistWindowController::controlsLockedValueChanged(const platform::Notification &notification)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The notice's object is the player whose lock changed.
    const PlaybackController *player = notification.objectAs<PlaybackController>();
    // A notice that carries no player falls back on the window's own.
    if (!player)
        player = videoPlayer();
    if (player)
        setDisablePlaybackControls(player->isLocked(), true);
}

void PlaylistWindowController::setDisablePlaybackControls(bool disable, bool animate)
{
    Q_UNUSED(animate);
    // Keeps the button in step when the lock was changed from elsewhere.
    m_lockButton->setChecked(disable);
    m_lockButton->setIcon(QIcon(QPixmap::fromImage(windowImageNamed(
        disable ? QStringLiteral("NSLockLockedTemplate") : QStringLiteral("NSLockUnlockedTemplate")))));
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget *control : {static_cast<QWidget *>(m_chainButton), static_cast<QWidget *>(m_cueButton),
                             static_cast<QWidget *>(m_loopButton),
                             static_cast<QWidget *>(m_playbackControlsSegmentedControl)})
        control->setEnabled(!disable);
    // Unlocking alone does not enable the key: the window's own player must also be ARGB and
    // report itself unlocked.
    m_alphaKeyButton->setEnabled(!disable && alphaKeyIsOffered(videoPlayer()));
}

// Takes the button's check mark as the wanted state, so the mark must have toggled before this
// runs.
void PlaylistWindowController::lockUnlockButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The player's notice then reaches every playlist window.
    lockPlayer(m_lockButton->isChecked());
}

// --- Node pop-up -----------------------------------------------------------------------------

void PlaylistWindowController::fillNodeSelectionPopUpButton()
{
}

void PlaylistWindowController::nodeSelectionPopUpButtonDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // With no entry selected, currentData() is invalid and the ID passed on is an empty string.
    if (const auto document = playlistDocument())
        document->setPlayerUniqueID(m_nodeSelectionPopUpButton->currentData().toString());
    m_nodeSelectionPopUpButton->setToolTip(m_nodeSelectionPopUpButton->currentText());
    resizeNodePopUpButton();
}

void PlaylistWindowController::resizeNodePopUpButton()
{
    QString title = m_nodeSelectionPopUpButton->currentText();
    // The placeholder is just measured, never set as the pop-up's text.
    if (title.isEmpty())
        title = QStringLiteral("<Select a Node>");
    // The width of the title fitted in a pop-up, less 30 points, centred.
    const int fitted = m_nodeSelectionPopUpButton->fontMetrics().horizontalAdvance(title) + 40;
    // A title 100 wide gives 140 fitted and a width of 110.
    const int width = std::max(fitted - 30, 0);
    m_nodeSelectionPopUpButton->setFixedWidth(width);
    // Only x changes: in a parent 300 wide, a width of 110 puts the pop-up at 95.
    if (QWidget *parent = m_nodeSelectionPopUpButton->parentWidget())
        m_nodeSelectionPopUpButton->move((parent->width() - width) / 2, m_nodeSelectionPopUpButton->y());
}

// --- Access rules ------------------------------------------------------------------------------

bool PlaylistWindowController::shouldAllowPlaybackControls() const
{
    PlaybackController *player = videoPlayer();
    // No player counts as unlocked, so the controls stay allowed.
    return !(player && player->isLocked());
}

bool PlaylistWindowController::shouldAllowPlaylistEditing() const
{
    PlaybackController *player = videoPlayer();
    // Editing is refused in one case: the player is locked and m_isPlayerDelegate is set. A window
    // without that flag may still edit during a lock, though shouldAllowPlaybackControls refuses
    // it playback.
    return !(player && player->isLocked()) || !m_isPlayerDelegate;
}
