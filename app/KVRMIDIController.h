#pragma once

#include "app/KVRMIDIConnection.h"
#include "app/KVRMIDINote.h"
#include "app/MIDIBackend.h"
#include "platform/DispatchTimer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <memory>

class KVRMIDIController_Delegate;

// The application's MIDI client: connects input ports to sources and output
// ports to destinations of the MIDI service (MIDIBackend::shared()), hands
// every note on received to its delegate, and sends notes to the connected
// destinations. Failures are written to the technical log at level 1, shown
// to the operator, and answered as no connection.
//
// Made by the application delegate while MIDI is on; destroying it disposes
// of its client and with it every port, so its connections are closed.
//
// The service gives no notice of changes: once a second a main-queue timer
// compares the name lists with the last ones and tells the delegate
// midiDeviceListDidChange when they differ. Connections are not made again
// when endpoints come back.
//
// Threads: made, used and destroyed on the main thread, except
// receivedMIDINote. Messages arrive on the service's thread, where they are
// only parsed; accepted notes reach the delegate on the main queue, never
// after the controller has gone.
class KVRMIDIController
{
public:
    static constexpr std::chrono::milliseconds kDeviceListCheckInterval{1000};
    static constexpr std::chrono::milliseconds kNoteOffDelay{100};
    static constexpr uint8_t kNoteOnStatus = 0x90;
    static constexpr uint8_t kNoteOffStatus = 0x80;
    static constexpr uint8_t kVelocity = 100;

    // The display names of all sources, respectively destinations, in the
    // service's order, without those whose name is empty. Need no client.
    static QStringList availableSourceNames();
    static QStringList availableDestinationNames();

    // Creates the service's client under the name; on failure writes
    // "Error creating MIDI client object." (level 1, shown) and answers
    // null. The delegate is not owned and must outlive the controller; it
    // may be null.
    static std::unique_ptr<KVRMIDIController> initWithClientName(const QString &clientName,
                                                                 KVRMIDIController_Delegate *delegate);
    ~KVRMIDIController();

    KVRMIDIController(const KVRMIDIController &) = delete;
    KVRMIDIController &operator=(const KVRMIDIController &) = delete;

    // An input port with the name connected to the first source of that
    // name, or null: "MIDIController: error creating input port (%i)!" or
    // "MIDIController: no matching source found!" are logged (level 1,
    // shown); a connection the source refuses is null without a line.
    std::shared_ptr<KVRMIDIConnection> connectionToSourceWithName(const QString &sourceName, const QString &portName);
    // The same for a destination ("...output port (%i)!", "MIDIController:
    // no matching destination found!").
    std::shared_ptr<KVRMIDIConnection> connectionToDestinationWithName(const QString &destinationName,
                                                                       const QString &portName);
    // Disconnects and disposes of the connection's port and drops it from
    // the lists; nothing for a connection this controller does not hold.
    void closeConnection(const std::shared_ptr<KVRMIDIConnection> &connection);

    // Through every open destination connection: the note on now
    // (0x90 | channel, note, 100), the note off (0x80 | channel, note, 100)
    // 100 ms later on the main queue, unless the connection has been closed
    // by then. Channel and note are masked to their 4 and 7 bits, so that a
    // value out of range cannot put a status byte into the stream.
    void sendNoteToAllConnectedDestinations(const KVRMIDINote &note);

    // Any thread, while the controller lives: queues the delegate's
    // receivedMIDINote onto the main queue (the queued work holds a copy).
    void receivedMIDINote(const KVRMIDINote &note);
    // Tells the delegate midiDeviceListDidChange.
    void deviceListDidChange();

    const QList<std::shared_ptr<KVRMIDIConnection>> &sourceConnections() const { return m_sourceConnections; }
    const QList<std::shared_ptr<KVRMIDIConnection>> &destinationConnections() const
    {
        return m_destinationConnections;
    }
    KVRMIDIController_Delegate *delegate() const { return m_delegate; }

private:
    // The connection an opening gave, kept in the list, or null with its
    // line ("input"/"output" port, "source"/"destination" endpoint).
    std::shared_ptr<KVRMIDIConnection> connectionForOpenResult(const MIDIClient::OpenResult &result,
                                                               const QString &portName, const QString &portKind,
                                                               const QString &endpointKind,
                                                               QList<std::shared_ptr<KVRMIDIConnection>> &connections);
    // What the receive thread and the queued work reach the controller by;
    // reset on the main thread when the controller goes.
    struct Life
    {
        KVRMIDIController *controller;
    };

    KVRMIDIController(std::shared_ptr<MIDIBackend> backend, std::unique_ptr<MIDIClient> client,
                      KVRMIDIController_Delegate *delegate);

    static void deliver(const std::weak_ptr<Life> &life, const KVRMIDINote &note);
    void checkDeviceList();
    void sendNoteOff(const std::weak_ptr<KVRMIDIConnection> &connection, std::array<uint8_t, 3> message);

    std::shared_ptr<MIDIBackend> m_backend; // the service the client belongs to
    std::unique_ptr<MIDIClient> m_client;   // the client reference
    KVRMIDIController_Delegate *m_delegate = nullptr;
    QList<std::shared_ptr<KVRMIDIConnection>> m_sourceConnections;
    QList<std::shared_ptr<KVRMIDIConnection>> m_destinationConnections;
    int32_t m_sourceConnectionsMade = 0; // numbers the notes' sources from 1
    QStringList m_lastSourceNames;
    QStringList m_lastDestinationNames;
    platform::DispatchTimerPtr m_deviceListTimer;
    std::shared_ptr<Life> m_life;
};
