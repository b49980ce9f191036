#include "tools/ToolsDefaults.h"

#include "platform/Defaults.h"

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
    const QString pathPrefix = defaults.stringForKey(kPathPrefixKey);
    return pathPrefix.isEmpty() ? defaults.stringForKey(kOldPathPrefixKey) : pathPrefix;
}

} // namespace tools
