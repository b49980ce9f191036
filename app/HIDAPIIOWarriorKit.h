#pragma once

#include "app/HIDDeviceAPI.h"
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
// one reader thread per open box blocks in hid_read with a short time-out
// and, for each report, posts its 4 bytes to the main queue, where they are
// copied into the registered buffer before the interrupt callback runs.
// Every call on a box's device (the reader's reads, the main thread's report
// reads and writes) holds the box's lock: the library's calls on one device
// must not overlap. A waiting main thread goes before the reader's next read.
// A box's device is closed only after its reader has been stopped and joined.
//
// A box that cannot be opened (its hidraw rights not given yet) is tried
// again at every rebuild of the list and, while one is left unopened, every
// few seconds (a change is signalled so that the GPI classes rebuild).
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

    // How often an unopened box is tried again.
    static constexpr int kOpenRetryIntervalMs = 3000;

    explicit HIDAPIIOWarriorKit(std::shared_ptr<HIDDeviceAPI> api = HIDDeviceAPI::hidapi());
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
    struct OpenBox;
    std::unique_ptr<OpenBox> openBox(const HIDDeviceAPI::Entry &found);
    void scheduleOpenRetry();
    std::shared_ptr<State> m_state;
};
