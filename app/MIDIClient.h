#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <span>

// One client of the system's MIDI service (see MIDIBackend), made under the
// application's name: it opens input ports connected to a source and output
// ports towards a destination, sends through the latter, and closes them.
// Destroying the client closes every port it still has.
//
// Threads: every member is called on the main thread. The receive callback
// of an input runs on the service's own thread; it must not block, and it
// is never called again once close() of its port, or the client's
// destructor, has returned.
class MIDIClient
{
public:
    // A port of this client. 0 is "no port"; a value is never reused, so a
    // closed port matches nothing.
    using Port = uint64_t;
    // One message as the service delivers it, valid during the call only.
    using ReceiveCallback = std::function<void(std::span<const uint8_t> message)>;

    enum class OpenStatus {
        Opened,         // port made and connected
        PortFailed,     // the port could not be made (errorCode tells why)
        NoSuchEndpoint, // no endpoint has that name
        ConnectFailed,  // the endpoint refused the connection
    };

    struct OpenResult
    {
        OpenStatus status = OpenStatus::PortFailed;
        Port port = 0;          // when Opened
        uint32_t endpoint = 0;  // when Opened: the endpoint's index in its list at that moment
        int errorCode = 0;      // when PortFailed
    };

    virtual ~MIDIClient() = default;

    // The display names of the sources and destinations, in the service's
    // order (as MIDIBackend's).
    virtual QStringList sourceNames() = 0;
    virtual QStringList destinationNames() = 0;

    // Makes an input port with the name, then connects it to the first
    // source whose display name is the given one; the port's messages go to
    // the callback. Whatever fails, nothing stays open.
    virtual OpenResult openInput(const QString &sourceName, const QString &portName, ReceiveCallback callback) = 0;
    // Makes an output port with the name towards the first destination whose
    // display name is the given one.
    virtual OpenResult openOutput(const QString &destinationName, const QString &portName) = 0;
    // Sends one message through an output port now; false when the port is
    // not an open output of this client or the service refused it.
    virtual bool send(Port port, std::span<const uint8_t> message) = 0;
    // Disconnects and disposes of the port; nothing for a port this client
    // does not have open.
    virtual void close(Port port) = 0;
};
