#pragma once

#include "app/SwitcherEventCallback.h"

#include <QString>

#include <cstdint>

// One input of the connected switcher, as ATEMDeviceController lists it.
//
// Threads: main thread only (the controller renames it there).
class ATEMInput
{
public:
    ATEMInput(QString name, uint32_t portType, int64_t identifier)
        : m_name(std::move(name)), m_identifier(identifier), m_portType(portType)
    {
    }

    // The input's long name.
    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    // The switcher's input ID.
    int64_t identifier() const { return m_identifier; }
    // The switcher's port type code; 0 when it could not be read.
    uint32_t portType() const { return m_portType; }
    bool isExternal() const { return m_portType == SwitcherCode::PortTypeExternal.value(); }

private:
    QString m_name;
    const int64_t m_identifier;
    const uint32_t m_portType;
};
