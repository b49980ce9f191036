#pragma once

#include "app/IOWarriorKit.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QtEndian>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace vantelo::test {

// A GPI kit whose boxes the test plugs in and unplugs, whose boxes send
// reports, fail reads or writes, and which records every word written.
// Main thread only, like the real kit. Reports are delivered at once (the
// GPI classes defer their own work to the main queue).
class FakeIOWarriorKit : public IOWarriorKit
{
public:
    struct Written
    {
        QString serialNumber;
        uint32_t wire;       // the word as written (little-endian report)
        std::array<uint8_t, 4> bytes; // the report's bytes in wire order
        qint64 elapsedNs;    // since the kit was made
    };

    FakeIOWarriorKit() { m_clock.start(); }

    // --- What the test does ---

    int initializeResult = 0;

    // Plugs in a box with these interface numbers (one entry each); its
    // wire word starts all ones (every pin off). Signals a change.
    void plugIn(const QString &serialNumber, QList<int> interfaceNumbers = {0})
    {
        for (int number : interfaceNumbers)
            m_plugged.push_back({serialNumber, number, m_nextInterface++});
        m_wire[serialNumber] = 0xffffffffu;
        signalChange();
    }
    // A box whose entry has no HID interface.
    void plugInWithoutInterface(const QString &serialNumber)
    {
        m_plugged.push_back({serialNumber, 0, 0});
        m_wire[serialNumber] = 0xffffffffu;
        signalChange();
    }
    void unplug(const QString &serialNumber)
    {
        std::erase_if(m_plugged, [&](const Plugged &p) { return p.serialNumber == serialNumber; });
        signalChange();
    }
    // The box's current wire word (what reads answer).
    void setWire(const QString &serialNumber, uint32_t wire) { m_wire[serialNumber] = wire; }
    uint32_t wire(const QString &serialNumber) const { return m_wire.at(serialNumber); }
    // Sets the wire word and sends it as an interrupt report.
    void sendReport(const QString &serialNumber, uint32_t wire)
    {
        m_wire[serialNumber] = wire;
        for (const Entry &entry : m_entries) {
            if (entry.serialNumber != serialNumber || entry.interfaceNumber != 0)
                continue;
            auto registration = m_registrations.find(entry.interface);
            if (registration == m_registrations.end())
                continue;
            qToLittleEndian<uint32_t>(wire, registration->second.buffer);
            registration->second.callback(entry.interface);
        }
    }
    void setFailReads(bool fail) { m_failReads = fail; }
    void setFailWrites(bool fail) { m_failWrites = fail; }
    const std::vector<Written> &written() const { return m_written; }
    int reads() const { return m_reads; }

    // --- IOWarriorKit ---

    int initialize() override { return initializeResult; }
    void setDeviceChangeCallback(std::function<void()> callback) override { m_deviceChange = std::move(callback); }
    bool isDevicePresent() override { return !m_plugged.empty(); }
    int interfaceCount() override
    {
        if (m_changed) {
            m_changed = false;
            m_entries.clear();
            for (const Plugged &p : m_plugged)
                m_entries.push_back({p.serialNumber, p.interfaceNumber, p.interface});
            std::erase_if(m_registrations, [&](const auto &r) {
                for (const Entry &e : m_entries) {
                    if (e.interface == r.first)
                        return false;
                }
                return true;
            });
        }
        return int(m_entries.size());
    }
    IOWarriorListNode interfaceAtIndex(int index) override
    {
        if (index < 0 || index >= int(m_entries.size()))
            return {};
        const Entry &e = m_entries[size_t(index)];
        return {e.interface, e.serialNumber, e.interfaceNumber};
    }
    void setInterruptCallback(IOWarriorInterface interface, uint8_t *buffer, InterruptCallback callback) override
    {
        if (entryOf(interface))
            m_registrations[interface] = {buffer, std::move(callback)};
    }
    int readReport(IOWarriorInterface interface, uint8_t *report) override
    {
        ++m_reads;
        const Entry *entry = entryOf(interface);
        if (!entry || m_failReads)
            return -1;
        qToLittleEndian<uint32_t>(m_wire[entry->serialNumber], report);
        return 0;
    }
    int writeReport(IOWarriorInterface interface, const uint8_t *report) override
    {
        const Entry *entry = entryOf(interface);
        if (!entry || m_failWrites)
            return -1;
        const uint32_t wire = qFromLittleEndian<uint32_t>(report);
        m_written.push_back({entry->serialNumber, wire, {report[0], report[1], report[2], report[3]},
                             m_clock.nsecsElapsed()});
        // Inputs are written as 1 (released): they keep following their
        // contacts; only the outputs take the written bits.
        uint32_t &current = m_wire[entry->serialNumber];
        current = (current & 0x00ffffffu) | (wire & 0xff000000u);
        return 0;
    }

private:
    struct Plugged
    {
        QString serialNumber;
        int interfaceNumber;
        IOWarriorInterface interface;
    };
    struct Entry
    {
        QString serialNumber;
        int interfaceNumber;
        IOWarriorInterface interface;
    };
    struct Registration
    {
        uint8_t *buffer;
        InterruptCallback callback;
    };

    void signalChange()
    {
        m_changed = true;
        if (m_deviceChange)
            m_deviceChange();
    }
    // Only entries still plugged in answer.
    const Entry *entryOf(IOWarriorInterface interface) const
    {
        if (interface == 0)
            return nullptr;
        for (const Plugged &p : m_plugged) {
            if (p.interface == interface) {
                for (const Entry &e : m_entries) {
                    if (e.interface == interface)
                        return &e;
                }
            }
        }
        return nullptr;
    }

    std::vector<Plugged> m_plugged;
    std::vector<Entry> m_entries;
    bool m_changed = true;
    std::map<IOWarriorInterface, Registration> m_registrations;
    std::map<QString, uint32_t> m_wire;
    std::function<void()> m_deviceChange;
    IOWarriorInterface m_nextInterface = 1;
    bool m_failReads = false;
    bool m_failWrites = false;
    std::vector<Written> m_written;
    int m_reads = 0;
    QElapsedTimer m_clock;
};

} // namespace vantelo::test
