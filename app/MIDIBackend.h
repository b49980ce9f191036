#pragma once

#include "app/MIDIClient.h"

#include <QString>
#include <QStringList>

#include <memory>

// The system's MIDI service as KVRMIDIController uses it: the names of the
// sources and destinations, and clients that open ports on them. The
// program's service runs over RtMidi and the ALSA sequencer
// (RtMidiBackend); tests install a fake in its place.
//
// The service gives no notice when endpoints come and go: users compare the
// name lists when they need to know.
//
// Threads: main thread, like every MIDI call of the application (the name
// lists may be asked from any thread).
class MIDIBackend
{
public:
    virtual ~MIDIBackend() = default;

    // The service of the process: the RtMidi one until another is installed.
    // Any thread.
    static std::shared_ptr<MIDIBackend> shared();
    // Installs a service (null: the RtMidi one again). Clients already made
    // keep the service they came from.
    static void setShared(std::shared_ptr<MIDIBackend> backend);

    // The display names of all sources, respectively destinations, in the
    // service's order; empty when the service is not available. Usable
    // without a client.
    virtual QStringList sourceNames() = 0;
    virtual QStringList destinationNames() = 0;

    // A new client under the name, or null with a status (not 0) saying why
    // the service refused it.
    virtual std::unique_ptr<MIDIClient> createClient(const QString &clientName, int *status) = 0;
};
