#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// The USB-HID kit through which the GPI boxes are reached: exactly the eight
// operations the GPI classes use. The program's kit runs over hidapi
// (HIDAPIIOWarriorKit); tests plug a fake in its place.
//
// Threads: every operation is called on the main thread, and both callbacks
// arrive there.

// A HID interface of the kit's list. 0 is "no interface"; a handle is never
// reused, so a handle of an entry that has left the list matches nothing.
using IOWarriorInterface = uint64_t;

// One entry of the kit's list. A copy: it stays readable after the kit has
// rebuilt its list, but its interface then only answers failures.
struct IOWarriorListNode
{
    IOWarriorInterface interface = 0;
    QString serialNumber;
    int interfaceNumber = -1;
};

class IOWarriorKit
{
public:
    static constexpr int kReportSize = 4;

    // Called with the interface that sent a report, after the kit has copied
    // the report into the buffer given at registration.
    using InterruptCallback = std::function<void(IOWarriorInterface sender)>;

    virtual ~IOWarriorKit() = default;

    // 1. Starts the kit: 0 on success, another value on failure.
    virtual int initialize() = 0;
    // 2. The callback runs, on the main thread, whenever a matching device
    //    arrives or leaves. Replaces an earlier one.
    virtual void setDeviceChangeCallback(std::function<void()> callback) = 0;
    // 3. Whether any matching device is present.
    virtual bool isDevicePresent() = 0;
    // 4. The number of entries of the list, rebuilt first when a change was
    //    signalled since the last count.
    virtual int interfaceCount() = 0;
    // 5. The entry at a 0-based index; an empty entry out of range.
    virtual IOWarriorListNode interfaceAtIndex(int index) = 0;
    // 6. Registers (or registers again) the interrupt callback of an
    //    interface. The kit writes each report's 4 bytes into `buffer` and
    //    then calls back. The registration ends when the entry leaves the
    //    list or the kit goes; the buffer must live until then.
    virtual void setInterruptCallback(IOWarriorInterface interface, uint8_t *buffer, InterruptCallback callback) = 0;
    // 7. Reads the current 4-byte report: 0 on success.
    virtual int readReport(IOWarriorInterface interface, uint8_t *report) = 0;
    // 8. Writes a 4-byte report: 0 on success.
    virtual int writeReport(IOWarriorInterface interface, const uint8_t *report) = 0;
};
