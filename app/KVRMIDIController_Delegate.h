#pragma once

class KVRMIDINote;

// What a KVRMIDIController tells its owner (the application delegate).
//
// Threads: both calls arrive on the main thread.
class KVRMIDIController_Delegate
{
public:
    virtual ~KVRMIDIController_Delegate() = default;

    // The sources or destinations of the MIDI service changed.
    virtual void midiDeviceListDidChange() = 0;
    // A note on arrived from a connected source.
    virtual void receivedMIDINote(const KVRMIDINote &note) = 0;
};
