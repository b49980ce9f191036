#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The few USB-HID calls the GPI kit makes, so that its threading can be run
// against a device that is not there (tests) as well as against hidapi.
//
// Threads: the calls follow hidapi's rules, which the kit keeps: calls on one
// device must never overlap (the library keeps one error text per device and
// replaces it in every call), and init, enumerate and openPath share the
// library's one global error text.
class HIDDeviceAPI
{
public:
    struct Entry
    {
        QByteArray path;
        QString serialNumber;
        int interfaceNumber = -1;
        uint16_t vendorID = 0;
        uint16_t productID = 0;
    };
    // An open device; null is "none".
    using Device = void *;

    virtual ~HIDDeviceAPI() = default;

    // 0 on success.
    virtual int init() = 0;
    virtual std::vector<Entry> enumerate() = 0;
    virtual Device openPath(const QByteArray &path) = 0;
    // The bytes read (0 when the time ran out), or -1 on failure.
    virtual int readTimeout(Device device, unsigned char *data, size_t length, int milliseconds) = 0;
    // `data[0]` holds the report ID; the bytes read, or -1.
    virtual int getInputReport(Device device, unsigned char *data, size_t length) = 0;
    // `data[0]` holds the report ID; the bytes written, or -1.
    virtual int write(Device device, const unsigned char *data, size_t length) = 0;
    virtual void close(Device device) = 0;

    // The system's hidapi (hidraw backend).
    static std::shared_ptr<HIDDeviceAPI> hidapi();
};
