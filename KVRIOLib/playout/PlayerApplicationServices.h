#pragma once

#include "playlist/ServiceSlot.h"

#include <QString>

class KVRLogControllerDelegate;

// What an output player needs of the application shell: the GPI tally that
// follows the player's status, the logo folder and default logo, the
// notices about the selected output, number formatting for the memory log
// line, and the receiver of the technical log's shown messages. The
// application delegate implements it and installs itself (shared) before it
// makes the players; tests install a recording double. Without one the
// player carries on: no tally, no logo from the folder, plain numbers.
//
// Threads: main thread, except logoFolderPath and defaultLogoFileName, which
// the player reads on its engine's queue while it builds an item, and
// formattedNumber (any thread).
class PlayerApplicationServices : public ServiceSlot<PlayerApplicationServices>
{
public:
    virtual ~PlayerApplicationServices() = default;

    // GPI tally of the player's status.
    virtual void setGPICommanderToStopped() = 0;
    virtual void setGPICommanderToPaused() = 0;
    virtual void setGPICommanderToPlaying() = 0;

    // The folder of station logos and the file name of the default logo in
    // it. Any thread.
    virtual QString logoFolderPath() const = 0;
    virtual QString defaultLogoFileName() const = 0;

    // The player's selected output appeared (again) and is bound.
    virtual void selectedOutputDeviceDidAppear() = 0;
    // The player's selected output is going away while it plays: what is on
    // air is interrupted, not ended, and comes back with the output. Told
    // before the player lets the output go.
    virtual void selectedOutputDeviceWillDisappearWhilePlaying() {}
    // Outputs came or went: the player descriptions shown may have changed.
    virtual void updateVideoPlayerDescription() = 0;

    // The number as the application shows numbers. Any thread.
    virtual QString formattedNumber(double number) const = 0;

    // The receiver the engines hand to the technical log; none leaves the
    // log's receiver as it is.
    virtual KVRLogControllerDelegate *logDelegate() { return nullptr; }
};
