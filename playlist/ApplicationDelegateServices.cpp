/*
 * Reloads the schedule through the scheduler; without one, nothing happens.
 */
#include "playlist/ApplicationDelegateServices.h"

#include "playlist/Scheduler.h"

void ApplicationDelegateServices::reloadSchedule()
{
    if (Scheduler *scheduler = this->scheduler())
        scheduler->loadSchedule();
}
