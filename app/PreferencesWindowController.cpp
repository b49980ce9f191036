#include "app/PreferencesWindowController.h"

#include "app/ApplicationDelegate.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/PlaybackController.h"

namespace {

const QString kPlayersKey = QStringLiteral("newV3Players");

} // namespace

PreferencesWindowController::PreferencesWindowController(ApplicationDelegate &applicationDelegate)
    : m_applicationDelegate(applicationDelegate)
{
}

PreferencesWindowController::~PreferencesWindowController() = default;

void PreferencesWindowController::saveVideoPlayerToUserDefaults()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = m_applicationDelegate.videoPlayer();
    if (!player)
        return;
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.setValue(kPlayersKey, QVariantList{player->settings()});
    defaults.synchronize(); // a failure is logged by the defaults
}
