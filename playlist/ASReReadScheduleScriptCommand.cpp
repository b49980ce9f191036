/*
 * Passes a script's request to read the schedule again on to the shared application services, or
 * logs a warning and returns when none are installed.
 */
#include "playlist/ASReReadScheduleScriptCommand.h"

#include "playlist/ApplicationDelegateServices.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcReReadSchedule, "vantelo.playlist.scripting.schedule")

void ASReReadScheduleScriptCommand::performDefaultImplementation()
{
    ApplicationDelegateServices *services = ApplicationDelegateServices::shared();
    if (!services) {
        qCWarning(lcReReadSchedule) << "no application services: the schedule is not read again";
        return;
    }
    services->reloadSchedule();
}
