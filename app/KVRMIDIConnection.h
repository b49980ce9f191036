#pragma once

#include "app/MIDIClient.h"

#include <QString>

#include <cstdint>

// One port of a KVRMIDIController joined to one endpoint: an input port
// connected to a source, or an output port towards a destination. A new
// connection holds port 0, endpoint 0 and no name; the controller fills it
// in when it connects, and sets the port back to 0 when it closes it.
//
// Threads: main thread only.
class KVRMIDIConnection
{
public:
    MIDIClient::Port portReference() const { return m_portReference; }
    void setPortReference(MIDIClient::Port port) { m_portReference = port; }
    // The endpoint's index in the service's list when it was connected.
    uint32_t endPointReference() const { return m_endPointReference; }
    void setEndPointReference(uint32_t endpoint) { m_endPointReference = endpoint; }
    // "Source" or "Destination" here.
    QString portName() const { return m_portName; }
    void setPortName(const QString &name) { m_portName = name; }

    bool isOpen() const { return m_portReference != 0; }

private:
    MIDIClient::Port m_portReference = 0;
    uint32_t m_endPointReference = 0;
    QString m_portName;
};
