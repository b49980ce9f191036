// The Playback pane of PreferencesWindowController (see
// PreferencesWindowController.h): the output of the first player, the
// output's own settings view, the engine choice, Stop and Apply.
#include "app/PreferencesWindowController.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "app/PreferencesWindowController_Delegate.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/PlaybackController.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

const QString kEnableTorvexaPlayoutEngineKey = QStringLiteral("enableTorvexaPlayoutEngine");
const QString kWarningTitle = QStringLiteral("Warning!");
const QString kConfirmLine = QStringLiteral("Are you sure you want to do that?");

// Entries carry their output under this role; the missing entry carries none.
constexpr int kOutputRole = Qt::UserRole;

// The pane works on the first entry of the stored player list. With no list, or an empty one, the
// result is an empty map, so each lookup in it gives an empty string and callers test for that
// instead of for a missing player.
QVariantMap storedFirstPlayer()
{
    const QVariantList players =
        platform::Defaults::standard().arrayForKey(DevicePlaybackController::kPlayersDefaultsKey);
    return players.isEmpty() ? QVariantMap() : players.first().toMap();
}

// A null output gives an empty ID. Two nulls therefore compare as equal, which is why callers that
// need a real match also test the ID for being empty.
QString uniqueIDOf(const std::shared_ptr<KVRDeviceOutput> &output)
{
    return output ? output->uniqueID() : QString();
}

// An OK/Cancel question; Cancel when nobody can answer.
bool confirmInterruption(const QString &message)
{
    // runModal() gives the index of the button pressed, in the order of the list: 0 is OK, so 1
    // (Cancel) makes this false.
    return platform::Alert(kWarningTitle, message + QLatin1Char('\n') + kConfirmLine,
                           {QStringLiteral("OK"), QStringLiteral("Cancel")}, 1)
               .runModal()
        == 0;
}

} // namespace

// The widgets have the pane as their parent, so Qt deletes them with it. Nothing is filled in
// here: the pop-up stays empty and both device buttons stay disabled until the fill and status
// methods run.
void PreferencesWindowController::buildPlaybackPane()
{
    m_playbackPreferencesView = makePaneView(QStringLiteral("playbackPreferencesView"));
    auto *layout = new QVBoxLayout(m_playbackPreferencesView);

    auto *outputRow = new QHBoxLayout;
    outputRow->addWidget(new QLabel(QStringLiteral("Output:"), m_playbackPreferencesView));
    m_videoDevicesPopUpButton = new QComboBox(m_playbackPreferencesView);
    m_videoDevicesPopUpButton->setObjectName(QStringLiteral("videoDevicesPopUpButton"));
    // QComboBox emits activated for a choice made by the user, not for setCurrentIndex(). Code
    // that moves the selection itself has to refresh the settings view and the buttons on its own.
    connect(m_videoDevicesPopUpButton, &QComboBox::activated, this,
            &PreferencesWindowController::devicesPopUpButtonChanged);
    outputRow->addWidget(m_videoDevicesPopUpButton, 1);
    m_stopDeviceButton = new QPushButton(QStringLiteral("Stop"), m_playbackPreferencesView);
    m_stopDeviceButton->setObjectName(QStringLiteral("stopDeviceButton"));
    m_stopDeviceButton->setEnabled(false);
    connect(m_stopDeviceButton, &QPushButton::clicked, this, &PreferencesWindowController::stopDeviceButtonPushed);
    outputRow->addWidget(m_stopDeviceButton);
    // A stopped output starts again from here, as it was stopped.
    m_startDeviceButton = new QPushButton(QStringLiteral("Start"), m_playbackPreferencesView);
    m_startDeviceButton->setObjectName(QStringLiteral("startDeviceButton"));
    m_startDeviceButton->setEnabled(false);
    connect(m_startDeviceButton, &QPushButton::clicked, this, &PreferencesWindowController::startDeviceButtonPushed);
    outputRow->addWidget(m_startDeviceButton);
    layout->addLayout(outputRow);

    m_enableTorvexaPlayoutEngineCheckBox =
        new QCheckBox(QStringLiteral("Enable the TORVEXA playout engine"), m_playbackPreferencesView);
    m_enableTorvexaPlayoutEngineCheckBox->setObjectName(QStringLiteral("enableTorvexaPlayoutEngineCheckBox"));
    layout->addWidget(m_enableTorvexaPlayoutEngineCheckBox);

    // Empty until an output's view is shown; it then takes the view's height.
    m_playerPluginConfigurationView = new QWidget(m_playbackPreferencesView);
    m_playerPluginConfigurationView->setObjectName(QStringLiteral("playerPluginConfigurationView"));
    // setPlayerConfigurationView() measures each new view against this height. Starting at 0 makes
    // the first view add its full height to the pane.
    m_playerPluginConfigurationView->setFixedHeight(0);
    auto *viewLayout = new QVBoxLayout(m_playerPluginConfigurationView);
    // Without margins the container is exactly as high as the view in it, which the height
    // arithmetic in setPlayerConfigurationView() relies on.
    viewLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_playerPluginConfigurationView);

    auto *applyRow = new QHBoxLayout;
    applyRow->addStretch(1);
    m_applyButton = new QPushButton(QStringLiteral("Apply"), m_playbackPreferencesView);
    m_applyButton->setObjectName(QStringLiteral("applyButton"));
    connect(m_applyButton, &QPushButton::clicked, this, &PreferencesWindowController::applyOutputSettingsButtonPushed);
    applyRow->addWidget(m_applyButton);
    layout->addLayout(applyRow);
    // Comes last, once all rows are in the layout, so that the size takes them into account.
    fixPaneSize(m_playbackPreferencesView);
}

// --- The stored output --------------------------------------------------------------

QString PreferencesWindowController::selectedOutputDeviceUniqueIDFromPrefs()
{
    return storedFirstPlayer().value(DevicePlaybackController::kSelectedOutputUniqueIDKey).toString();
}

QString PreferencesWindowController::selectedOutputDeviceNameFromPrefs()
{
    return storedFirstPlayer().value(DevicePlaybackController::kNameKey).toString();
}

// --- The output pop-up ----------------------------------------------------------------

std::shared_ptr<KVRDeviceOutput> PreferencesWindowController::outputAt(int index) const
{
    // currentIndex() is -1 when nothing is chosen, and that ends here as null. An entry without an
    // output also gives null, because an invalid QVariant converts to an empty pointer; callers
    // can't tell the two cases apart.
    if (!m_videoDevicesPopUpButton || index < 0 || index >= m_videoDevicesPopUpButton->count())
        return nullptr;
    return m_videoDevicesPopUpButton->itemData(index, kOutputRole).value<std::shared_ptr<KVRDeviceOutput>>();
}

std::shared_ptr<KVRDeviceOutput> PreferencesWindowController::selectedPopUpOutput() const
{
    return m_videoDevicesPopUpButton ? outputAt(m_videoDevicesPopUpButton->currentIndex()) : nullptr;
}

// Sets title, output and enabled state together, so that an entry can turn from a present output
// into a missing one and back without changing its position. The entry holds a shared pointer and
// so keeps its output alive; passing null lets go of it.
void PreferencesWindowController::setOutputEntry(int index, const QString &title,
                                                 const std::shared_ptr<KVRDeviceOutput> &output, bool enabled)
{
    m_videoDevicesPopUpButton->setItemText(index, title);
    m_videoDevicesPopUpButton->setItemData(index, output ? QVariant::fromValue(output) : QVariant(), kOutputRole);
    // QComboBox has no call to disable a single entry, but its default model is a
    // QStandardItemModel, whose items can be disabled. A disabled entry can't be picked by the
    // user, yet setCurrentIndex() still accepts it, which is how the missing entry can be shown as
    // the current one.
    if (auto *model = qobject_cast<QStandardItemModel *>(m_videoDevicesPopUpButton->model())) {
        if (QStandardItem *item = model->item(index))
            item->setEnabled(enabled);
    }
}

void PreferencesWindowController::addOutputEntry(const std::shared_ptr<KVRDeviceOutput> &output)
{
    // Added blank first, since setOutputEntry() needs an existing index; the new entry is the last
    // one. A busy output is listed but can't be picked.
    m_videoDevicesPopUpButton->addItem(QString());
    setOutputEntry(m_videoDevicesPopUpButton->count() - 1, output->name(), output, !output->isBusy());
}

// Rebuilds the list from the outputs available now and keeps the earlier choice where it can. The
// settings view and the buttons aren't touched, so the caller has to refresh them afterwards.
void PreferencesWindowController::fillOutputDevicesPopUpButton()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window)
        return;
    // Has to be read before clear(), which drops the entries and the outputs they carry. The ID is
    // kept rather than the index, because the position may differ in the new list.
    const QString remembered = uniqueIDOf(selectedPopUpOutput());
    m_videoDevicesPopUpButton->clear();
    const QString storedID = selectedOutputDeviceUniqueIDFromPrefs();
    const QString storedName = selectedOutputDeviceNameFromPrefs();

    // A combo box selects its first entry by itself: the choice is made here.
    int selected = -1;
    bool storedIsListed = false;
    for (const auto &output : DevicePlaybackController::availableDeviceOutputs()) {
        if (!output)
            continue;
        addOutputEntry(output);
        if (!storedID.isEmpty() && output->uniqueID() == storedID)
            storedIsListed = true;
        if (!remembered.isEmpty() && output->uniqueID() == remembered)
            selected = m_videoDevicesPopUpButton->count() - 1;
    }
    // The stored output isn't available, so its name is listed as a disabled entry and takes
    // precedence over the remembered choice. For example, with a stored "Deck 1" and two other
    // outputs listed, the missing entry gets index 2 and becomes the selection, even if index 0
    // was chosen before.
    if (!storedName.isEmpty() && !storedIsListed) {
        m_videoDevicesPopUpButton->addItem(QString());
        selected = m_videoDevicesPopUpButton->count() - 1;
        setOutputEntry(selected, storedName + kMissingSuffix, nullptr, false);
    }
    // Stays -1, meaning no choice, when nothing was remembered and no entry is missing. A stored
    // output that is listed isn't selected here; selectPlayerOutputAtWindowLoad() goes by the
    // player's own output.
    m_videoDevicesPopUpButton->setCurrentIndex(selected);
}

// Expects a filled pop-up. It first looks for the output the player already has and falls back to
// the first entry if there is none, then brings view and buttons in line.
void PreferencesWindowController::selectPlayerOutputAtWindowLoad()
{
    PlaybackController *player = m_delegate.videoPlayer();
    if (!player)
        return;
    const QString playerOutputID = uniqueIDOf(player->selectedOutputDevice());
    if (!playerOutputID.isEmpty()) {
        for (int index = 0; index < m_videoDevicesPopUpButton->count(); ++index) {
            if (uniqueIDOf(outputAt(index)) == playerOutputID) {
                m_videoDevicesPopUpButton->setCurrentIndex(index);
                break;
            }
        }
    }
    // The default is taken when nothing is selected and the player has no output. A missing entry
    // counts as a selection, so a stored output that is absent for now isn't replaced by the first
    // one in the list.
    if (m_videoDevicesPopUpButton->currentIndex() < 0 && m_videoDevicesPopUpButton->count() > 0
        && !player->selectedOutputDevice()) {
        m_videoDevicesPopUpButton->setCurrentIndex(0);
        if (!player->selectOutputDevice(outputAt(0))) {
            QApplication::beep();
            platform::Alert(QStringLiteral("Device Busy !"), QStringLiteral("The default output device is busy or unusable."),
                            {QStringLiteral("OK")}, 0)
                .runModal();
        }
    }
    updatePlayerSettingsUI();
}

// Updates the entries in place instead of refilling, so the current selection stays where it is.
// If the missing entry was selected, the returned output is selected through it.
void PreferencesWindowController::deviceOutputAppeared(const KVRDeviceOutputList &outputs)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window)
        return;
    const QString storedID = selectedOutputDeviceUniqueIDFromPrefs();
    for (const auto &output : outputs) {
        if (!output)
            continue;
        bool tookMissingEntry = false;
        if (!storedID.isEmpty() && output->uniqueID() == storedID) {
            // The stored output is back: its missing entry stands for it again.
            for (int index = 0; index < m_videoDevicesPopUpButton->count(); ++index) {
                if (m_videoDevicesPopUpButton->itemText(index).contains(QLatin1String("<Missing>"))) {
                    setOutputEntry(index, output->name(), output, true);
                    tookMissingEntry = true;
                }
            }
        }
        // Without a missing entry (a stored player without a name) the
        // output is listed all the same.
        if (!tookMissingEntry)
            addOutputEntry(output);
    }
    // The entry shown may now carry an output where it had none, and changing item data emits no
    // activated signal, so view and buttons are refreshed by hand.
    devicesPopUpButtonChanged();
}

// The stored output keeps its place as a disabled missing entry, which deviceOutputAppeared() can
// later turn back; other outputs are removed from the list.
void PreferencesWindowController::deviceOutputDisappeared(const KVRDeviceOutputList &outputs)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window)
        return;
    const QString storedID = selectedOutputDeviceUniqueIDFromPrefs();
    for (const auto &output : outputs) {
        if (!output)
            continue;
        // The exact match leaves out titles that already carry the missing suffix. An output that
        // isn't listed gives -1 and is skipped.
        const int index = m_videoDevicesPopUpButton->findText(output->name(), Qt::MatchExactly);
        if (index < 0)
            continue;
        if (!storedID.isEmpty() && output->uniqueID() == storedID)
            setOutputEntry(index, output->name() + kMissingSuffix, nullptr, false);
        else
            m_videoDevicesPopUpButton->removeItem(index);
    }
    // Removing an entry or emptying the current one can change what the pop-up shows, so the view
    // of an output that is gone must not stay in the pane.
    devicesPopUpButtonChanged();
}

// --- Settings view and Stop ------------------------------------------------------------

void PreferencesWindowController::devicesPopUpButtonChanged()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = m_delegate.videoPlayer();
    if (!m_window || !player)
        return;
    const auto output = selectedPopUpOutput();
    setPlayerConfigurationView(output ? player->configurationViewForDeviceOutput(output) : nullptr);
    playerStatusDidChange();
}

// Works the other way round from devicesPopUpButtonChanged(): the pop-up follows the player. If
// the player's output isn't listed, the selection stays as it was, while the view is still the
// player's own.
void PreferencesWindowController::updatePlayerSettingsUI()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = m_delegate.videoPlayer();
    if (!m_window || !player)
        return;
    if (const auto selected = player->selectedOutputDevice()) {
        for (int index = 0; index < m_videoDevicesPopUpButton->count(); ++index) {
            if (outputAt(index) == selected) {
                m_videoDevicesPopUpButton->setCurrentIndex(index);
                break;
            }
        }
    }
    setPlayerConfigurationView(player->configurationView());
    playerStatusDidChange();
}

// Swaps the view in the container and passes the height difference on to the pane and, while the
// pane is showing, to the window. A null view empties the container but leaves its height, so the
// next view is measured against that height.
void PreferencesWindowController::setPlayerConfigurationView(QWidget *view)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window)
        return;
    // The views belong to their outputs: they are given back, not deleted.
    const QList<QWidget *> shown = m_playerPluginConfigurationView->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // Only direct children are taken, so each view is detached whole with its own controls inside.
    // Clearing the parent matters because Qt deletes children along with their parent.
    for (QWidget *old : shown) {
        m_playerPluginConfigurationView->layout()->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
    }
    m_shownConfigurationView = nullptr;
    if (!view)
        return;

    // A view its plug-in never sized has Qt's default size: it takes the
    // height its layout asks for.
    const int viewHeight = view->testAttribute(Qt::WA_Resized) ? view->height() : view->sizeHint().height();
    // Must be computed before the container gets its new height below. From an empty container, a
    // view of 180 gives +180 and turns a pane of 300 into 480; a following view of 120 gives -60
    // and brings it to 420.
    const int difference = viewHeight - m_playerPluginConfigurationView->height();
    if (difference != 0) {
        // The pane takes the new height; the window follows while it shows it.
        m_playbackPreferencesView->setFixedHeight(m_playbackPreferencesView->height() + difference);
        if (m_currentPanelView == m_playbackPreferencesView) {
            // The top left corner and the width are kept, so the window grows or shrinks at its
            // bottom edge.
            const QRect frame = m_window->geometry();
            setWindowFrame(QRect(frame.topLeft(), QSize(frame.width(), frame.height() + difference)));
        }
    }
    m_playerPluginConfigurationView->setFixedHeight(viewHeight);
    // Sized to the container, and following its width.
    m_playerPluginConfigurationView->layout()->addWidget(view);
    view->show();
    m_shownConfigurationView = view;
    adjustPreferencesWindowDimensions();
}

// Stop and Start act on the player's output, so they are enabled only while the pop-up shows that
// same output. At most one of them is enabled, depending on whether the player is outputting.
void PreferencesWindowController::playerStatusDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = m_delegate.videoPlayer();
    if (!m_window || !player)
        return;
    const QString shownID = uniqueIDOf(selectedPopUpOutput());
    // The empty test is needed because a missing entry and a player without an output both give an
    // empty ID; they would otherwise count as the same device and enable Start.
    const bool shownIsSelected = !shownID.isEmpty() && uniqueIDOf(player->selectedOutputDevice()) == shownID;
    m_stopDeviceButton->setEnabled(player->isOutputting() && shownIsSelected);
    m_startDeviceButton->setEnabled(!player->isOutputting() && shownIsSelected);
}

void PreferencesWindowController::stopDeviceButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = m_delegate.videoPlayer();
    if (!player)
        return;
    // The question is asked while something is playing; an output that is merely running is
    // stopped at once.
    if (player->isPlaying() && !confirmInterruption(QStringLiteral("Stopping the device will interrupt playback.")))
        return;
    player->endOutput();
    playerStatusDidChange();
}

void PreferencesWindowController::startDeviceButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = m_delegate.videoPlayer();
    // Does nothing when the output is already running, so startOutput() isn't called a second time
    // on it.
    if (!player || player->isOutputting())
        return;
    if (!player->startOutput()) {
        QApplication::beep();
        platform::Alert(QStringLiteral("Device Busy !"), QStringLiteral("The output device could not be started."),
                        {QStringLiteral("OK")}, 0)
            .runModal();
    }
    // Reached after a failed start too, so the buttons show the state the player is really in.
    playerStatusDidChange();
}

// --- Apply ------------------------------------------------------------------------------

bool PreferencesWindowController::hasPendingPlaybackChange() const
{
    const PlaybackController *player = m_delegate.videoPlayer();
    if (!m_window || !player)
        return false;
    return selectedPopUpOutput() != player->selectedOutputDevice() || player->areSelectedOutputSettingsDirty()
        || m_enableTorvexaPlayoutEngineCheckBox->isChecked() != player->isTORVEXAResizeEnabled();
}

// True means that the output was refused and the user has been told, so the caller must stop. A
// missing entry has no output to test and passes; applyOutputDeviceSettings() deals with it.
bool PreferencesWindowController::refuseBusyOutput()
{
    const auto output = selectedPopUpOutput();
    if (!output || !output->isBusy())
        return false;
    QApplication::beep();
    platform::Alert(QStringLiteral("Device Busy Error!"),
                    QStringLiteral("The currently selected output device is busy.\n"
                                   "Please make sure no other application is using it."),
                    {QStringLiteral("OK")}, 0)
        .runModal();
    return true;
}

void PreferencesWindowController::applyOutputSettingsButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A busy output would end the running one and leave the player without
    // an output: after telling so, nothing is applied.
    if (refuseBusyOutput())
        return;
    if (shouldApplyPlaybackSettings())
        applyOutputDeviceSettings();
}

// Asks the user only if there is a change to apply and playback would be interrupted by it. In the
// other cases, including no player at all, it answers true and leaves it to
// applyOutputDeviceSettings() to find nothing to do.
bool PreferencesWindowController::shouldApplyPlaybackSettings()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const PlaybackController *player = m_delegate.videoPlayer();
    if (!player || !hasPendingPlaybackChange() || !player->isPlaying())
        return true;
    return confirmInterruption(QStringLiteral("Applying those settings will interrupt playback."));
}

// Asks nothing about busy outputs or interrupted playback, so callers go through
// refuseBusyOutput() and shouldApplyPlaybackSettings() first. The engine is handled before the
// output, because the output part returns early when it has nothing to change and an engine change
// alone must still take effect.
void PreferencesWindowController::applyOutputDeviceSettings()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = m_delegate.videoPlayer();
    if (!m_window || !player)
        return;
    const auto chosen = selectedPopUpOutput();
    const auto current = player->selectedOutputDevice();
    platform::Defaults &defaults = platform::Defaults::standard();

    const bool gpuEngine = m_enableTorvexaPlayoutEngineCheckBox->isChecked();
    if (gpuEngine != player->isTORVEXAResizeEnabled()) {
        if (!gpuEngine) {
            defaults.setValue(kEnableTorvexaPlayoutEngineKey, false);
            player->setEnableTORVEXAPlayout(false);
        } else {
            // The check weighs the hardware only for a stored wish for the
            // GPU engine: the wish is stored first, and taken back when the
            // hardware refuses (the operator was warned).
            defaults.setValue(kEnableTorvexaPlayoutEngineKey, true);
            if (m_delegate.checkForHardwareCompatibilityAndWarnTheUser()) {
                player->setEnableTORVEXAPlayout(true);
            } else {
                defaults.setValue(kEnableTorvexaPlayoutEngineKey, false);
                // The player's engine is still off here, so clearing the box brings both into line
                // and the refused wish no longer counts as a pending change.
                m_enableTorvexaPlayoutEngineCheckBox->setChecked(false);
            }
        }
        defaults.synchronize();
        m_delegate.playerSettingsDidChange();
        enableDisableLogoOverlayItems();
    }

    // Same output: go on only if its settings were edited. With no output on either side both IDs
    // are empty and this branch is taken as well.
    if (uniqueIDOf(chosen) == uniqueIDOf(current)) {
        if (!player->areSelectedOutputSettingsDirty())
            return;
    } else {
        // The missing entry stands for an output that is not there.
        if (!chosen)
            return;
        player->selectOutputDevice(chosen);
    }
    // Restarts a running output with the values of the output's view.
    player->setSettings(player->settings());
    // Saved after the output and its settings are in place on the player, so that the stored state
    // is the new one.
    saveVideoPlayerToUserDefaults();
    m_delegate.playerSettingsDidChange();
}

// True means the pane may be left. With nothing pending no question is asked; otherwise the pane
// stays open on Cancel, on a busy output, or when the user declines to interrupt playback.
bool PreferencesWindowController::shouldChangeOrClosePlaybackPane()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = m_delegate.videoPlayer();
    if (!m_window || !player || !hasPendingPlaybackChange())
        return true;
    const int answer = platform::Alert(kWarningTitle,
                                       QStringLiteral("Would you like to apply your changes before closing the "
                                                      "Playback preferences pane?"),
                                       {QStringLiteral("Apply"), QStringLiteral("Cancel"), QStringLiteral("Don't Apply")},
                                       1)
                           .runModal();
    // The values are positions in the button list above: 0 is Apply, 1 is Cancel and 2 is Don't
    // Apply.
    switch (answer) {
    case 0: // Apply, as the Apply button does
        if (refuseBusyOutput() || !shouldApplyPlaybackSettings())
            return false;
        applyOutputDeviceSettings();
        return true;
    case 2: { // Don't Apply: everything back on the player
        // Compared by ID, as the pop-up has to find the entry for the player's output again. With
        // no matching entry the index stays -1 and the pop-up shows no choice.
        const QString playerOutputID = uniqueIDOf(player->selectedOutputDevice());
        int restored = -1;
        for (int index = 0; index < m_videoDevicesPopUpButton->count(); ++index) {
            const auto output = outputAt(index);
            // A player without output shows the missing entry, if any.
            if (playerOutputID.isEmpty() ? !output : (output && output->uniqueID() == playerOutputID)) {
                restored = index;
                break;
            }
        }
        m_videoDevicesPopUpButton->setCurrentIndex(restored);
        // setCurrentIndex() doesn't trigger this, so it is called to bring back the view and
        // buttons that belong to the restored entry.
        devicesPopUpButtonChanged();
        m_enableTorvexaPlayoutEngineCheckBox->setChecked(player->isTORVEXAResizeEnabled());
        player->revertSelectedOutputSettings();
        return true;
    }
    default: // Cancel
        return false;
    }
}
