#pragma once

#include "playlist/AsRunLogService.h"
#include "playlist/ClipImageService.h"
#include "playlist/FileDateService.h"
#include "playlist/PlaybackServices.h"

// Every service of VanteloVideo's shell that the model reaches: the
// application delegate implements them all and installs itself while it
// initialises, before any document is opened; tests install a double.
// Callers include only the interface they need, so that a file that writes
// the as-run log does not reach the player:
//
//     if (FileDateService *dates = FileDateService::shared())
//         text = dates->XMLStringWithDate(date);
class ApplicationDelegateServices : public AsRunLogService,
                                    public ClipImageService,
                                    public FileDateService,
                                    public PlaybackServices
{
public:
    ~ApplicationDelegateServices() override = default;

    // Installs (or, with null, uninstalls) the object as every one of its
    // services. Any thread.
    static void setShared(ApplicationDelegateServices *services)
    {
        s_whole.store(services, std::memory_order_release);
        AsRunLogService::setShared(services);
        ClipImageService::setShared(services);
        FileDateService::setShared(services);
        PlaybackServices::setShared(services);
    }
    static ApplicationDelegateServices *shared() { return s_whole.load(std::memory_order_acquire); }

    // Reads the schedule file again: by default the scheduler's
    // loadSchedule, which is what the schedule menu's reload does. Main
    // thread.
    virtual void reloadSchedule();

private:
    static inline std::atomic<ApplicationDelegateServices *> s_whole{nullptr};
};
