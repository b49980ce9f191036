/*
 * Registers the factory values and resolves folders by falling back: a reader goes on to the next
 * source when a setting is empty, so an empty text counts as unset. The as-run folder has up to
 * three sources: this program's setting, VanteloVideo's setting, then a folder under documents.
 */
#include "tools/ToolsDefaults.h"

#include "platform/Defaults.h"
#include "platform/Folders.h"

#include <QDir>
#include <QVariantMap>

namespace tools {

void ToolsDefaults::registerDefaults(platform::Defaults &defaults)
{
    defaults.registerDefaults({
        {kReopenLatestScheduleKey, false},
        {kMonthTimeIntervalKey, 1},
        {kDayTimeIntervalKey, 0},
        {kHourTimeIntervalKey, 0},
        {kMinutesTimeIntervalKey, 0},
        {kSecondesTimeIntervalKey, 0},
        {kPathPrefixKey, QString()},
    });
}

QString ToolsDefaults::panelStartFolder(const platform::Defaults &defaults)
{
    // The registered value is empty, so the older key answers until a folder is chosen.
    const QString pathPrefix = defaults.stringForKey(kPathPrefixKey);
    return pathPrefix.isEmpty() ? defaults.stringForKey(kOldPathPrefixKey) : pathPrefix;
}

QString ToolsDefaults::vanteloVideoAsRunLogsFolder()
{
    // VanteloVideo's settings file, read only: the same store its Defaults use.
    const platform::Defaults video(platform::Folders::preferencesFolder()
                                   + QStringLiteral("/Kelvra/VanteloVideo.ini"));
    const QString chosen = video.stringForKey(QStringLiteral("asRunLogFolderPath"));
    if (!chosen.isEmpty())
        return chosen;
    // With documents at /home/op/Documents this gives /home/op/Documents/VanteloVideo Logs.
    return QDir(platform::Folders::documentsFolder()).filePath(QStringLiteral("VanteloVideo Logs"));
}

QString ToolsDefaults::asRunLogsFolder(const platform::Defaults &defaults)
{
    const QString chosen = defaults.stringForKey(kAsRunLogsFolderPathKey);
    return chosen.isEmpty() ? vanteloVideoAsRunLogsFolder() : chosen;
}

} // namespace tools
