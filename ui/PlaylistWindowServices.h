#pragma once

#include "playlist/ServiceSlot.h"

#include <QStringList>

#include <cstdint>

class ActionsController;
class ClipInspectorWindowControllerInterface;
class PlaylistWindowControllerInterface;
class TimeInformationsInterface;

// What the playlist windows need of the application shell beyond
// ApplicationDelegateServices (the player, the scheduler, the as-run log, the
// images): the clip inspector, the time information, the clip actions, MIDI
// and two of the shell's windows. The application delegate implements it and
// installs itself while it initialises; tests install a double. A window
// finds none installed in programs without the shell and then does without.
//
// Threads: main thread only; the installed object outlives every window.
class PlaylistWindowServices : public ServiceSlot<PlaylistWindowServices>
{
public:
    virtual ~PlaylistWindowServices() = default;

    // The one clip inspector and the one time information of the run; null
    // when the shell has none.
    virtual ClipInspectorWindowControllerInterface *clipInspectorWindowController() const = 0;
    virtual TimeInformationsInterface *timeInformations() const = 0;
    // The clip actions of the "Actions" folder; null when there are none.
    virtual ActionsController *actionsController() const = 0;

    // Sends the note on that channel to the MIDI destination; nothing with
    // MIDI off.
    virtual void sendMIDINote(int32_t note, int32_t channel) = 0;
    // The window (not owned) takes every MIDI note received until it stops
    // learning; stopping concerns only the learning window.
    virtual void startLearningMIDINoteForWindowController(PlaylistWindowControllerInterface *window) = 0;
    virtual void stopLearningMIDINoteForWindowController(PlaylistWindowControllerInterface *window) = 0;
    // Stores a learned note for one of the window's controls (control 1
    // with its part 0 to 4: the transport's segments; 2 loop, 3 chain, 4 cue,
    // 5 alpha key).
    virtual void setMIDINote(int32_t note, int32_t channel, int32_t controlIndex, int32_t controlPartIndex) = 0;

    // Brings the clip inspector, and the live sources of the preferences, on
    // screen.
    virtual void showClipInspector() = 0;
    virtual void showLivePreferences() = 0;

    // The file names of the logo folder, by name.
    virtual QStringList logoFilenames() const = 0;

    // Turns scheduling on when it is off and off when it is on, and stores
    // the choice (the schedule window's Enable/Disable button).
    virtual void enableDisableScheduling() = 0;
};
