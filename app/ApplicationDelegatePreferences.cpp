// What the preferences window asks of ApplicationDelegate when it applies
// player settings (see ApplicationDelegate.h).
#include "app/ApplicationDelegate.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "app/LogWindow.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/PlaybackController.h"

#include <QLabel>

// The hardware is asked first, even when the engine is off, and the stored flag is read only if
// the answer is no. So true means "nothing to warn about", not "the engine is enabled": a caller
// that needs the latter must read the flag too.
bool ApplicationDelegate::checkForHardwareCompatibilityAndWarnTheUser()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QString reason;
    if (DevicePlaybackController::isHardwareConfigurationCompatibleWithTORVEXAEngine(&reason)
        || !platform::Defaults::standard().boolForKey(QStringLiteral("enableTorvexaPlayoutEngine")))
        return true;
    KVRLogController::logMessage(QStringLiteral("Unsupported hardware configuration error (%1)!").arg(reason), 2,
                                 true);
    platform::Alert(QStringLiteral("Warning!"),
                    QStringLiteral("Your hardware configuration is not supported by the TORVEXA resize and graphics "
                                   "option (%1).")
                        .arg(reason),
                    {QStringLiteral("OK")}, 0)
        .runModal();
    return false;
}

void ApplicationDelegate::playerSettingsDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = videoPlayer();
    // Without a player the label is emptied, so no description of an earlier player stays on show.
    // The log window itself must already exist, as it is used without a test.
    m_logWindow->playerDescriptionLabel()->setText(player ? player->playerFormatDescription() : QString());
}
