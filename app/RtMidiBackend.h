#pragma once

#include "app/MIDIBackend.h"

// The system's MIDI service over RtMidi and the ALSA sequencer.
//
// RtMidi makes one sequencer client per port object, so a client here is a
// set of sequencer clients that all carry the client's name: one pair for
// the name lists and one per open port. RtMidi throws where the sequencer is
// missing (no /dev/snd/seq): client creation then fails with RtMidi's error
// type as status, and the name lists are empty.
//
// Threads: as MIDIBackend. RtMidi delivers input on a thread of its own per
// input port.
class RtMidiBackend : public MIDIBackend
{
public:
    // The client name of the short-lived sequencer clients that read the
    // name lists when no client of ours exists.
    static inline const QString kListingClientName = QStringLiteral("Vantelo Video");

    // A port's name as its device gives it: RtMidi on ALSA ends every name
    // with the sequencer's "client:port" numbers, which change on replug and
    // reboot, so names are listed, stored and matched without them.
    static QString deviceName(const QString &sequencerPortName);

    QStringList sourceNames() override;
    QStringList destinationNames() override;
    std::unique_ptr<MIDIClient> createClient(const QString &clientName, int *status) override;
};
