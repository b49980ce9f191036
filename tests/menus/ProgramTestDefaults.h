#pragma once

// The settings the menu tests start the real program with: one player on a
// virtual output that discards its frames and waits to be stepped (nothing
// plays), an update feed nobody answers, and the as-run log in a folder of
// the test's own.

#include "TestSupport.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Defaults.h"

#include <QVariantList>
#include <QVariantMap>

namespace vantelo::test {

inline void storeQuietProgramDefaults()
{
    platform::Defaults &defaults = platform::Defaults::standard();
    const QVariantMap outputSettings{{QStringLiteral("sink"), QStringLiteral("discard")},
                                     {QStringLiteral("clock"), QStringLiteral("step")}};
    defaults.setValue(DevicePlaybackController::kPlayersDefaultsKey,
                      QVariantList{QVariantMap{{DevicePlaybackController::kNameKey, QStringLiteral("Virtual Output 1")},
                                               {DevicePlaybackController::kSelectedOutputUniqueIDKey,
                                                QStringLiteral("com.kelvramedia.virtualoutput.1")},
                                               {DevicePlaybackController::kOutputSettingsKey, outputSettings}}});
    defaults.setValue(QStringLiteral("KelvraUpdateFeedURL"), QStringLiteral("https://127.0.0.1:1/feed"));
    defaults.setValue(QStringLiteral("asRunLogFolderPath"), makeTempFolder(QStringLiteral("asrun")));
    defaults.synchronize();
}

} // namespace vantelo::test
