#pragma once

#include "app/IOWarriorKit.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

// The GPI boxes' kit over hidapi (hidraw backend).
//
// Boxes are matched by USB vendor and product ID (kMatchingDevices). hidapi
// has no arrival events here, so a helper thread enumerates once a second
// and signals a change (on the main queue) when the set of interface-0
// entries differs. Each interface-0 entry is opened when the list is rebuilt;
// one reader thread per open box blocks in hid_read with a time-out and, for
// each report, posts its 4 bytes to the main queue, where they are copied
// into the registered buffer before the interrupt callback runs. The reader
// thread never touches a box object; a box's device is closed only after its
// reader has been stopped and joined.
//
// Reaching a box as a normal user needs read and write rights on its
// /dev/hidraw node (a udev rule; see the README).
//
// Threads: made, used and destroyed on the main thread.
class HIDAPIIOWarriorKit : public IOWarriorKit
{
public:
    struct MatchingDevice
    {
        uint16_t vendorID;
        uint16_t productID;
    };
    // The boxes with a 4-byte pin report.
    static const MatchingDevice kMatchingDevices[];
    static const int kMatchingDeviceCount;

    HIDAPIIOWarriorKit();
    ~HIDAPIIOWarriorKit() override;

    int initialize() override;
    void setDeviceChangeCallback(std::function<void()> callback) override;
    bool isDevicePresent() override;
    int interfaceCount() override;
    IOWarriorListNode interfaceAtIndex(int index) override;
    void setInterruptCallback(IOWarriorInterface interface, uint8_t *buffer, InterruptCallback callback) override;
    int readReport(IOWarriorInterface interface, uint8_t *report) override;
    int writeReport(IOWarriorInterface interface, const uint8_t *report) override;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
