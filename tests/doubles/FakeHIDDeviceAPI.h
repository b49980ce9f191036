#pragma once

#include "app/HIDDeviceAPI.h"

#include <QSet>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantelo::test {

// HID devices that are not there, called the way hidapi is: each open device
// keeps one error text that every call on it replaces without a lock, and a
// read waits for a report until its time runs out. Calls that overlap on one
// device are counted (and are a race the thread sanitizer sees).
//
// Threads: any; the test's own methods lock.
class FakeHIDDeviceAPI : public HIDDeviceAPI
{
public:
    struct FakeDevice
    {
        QByteArray path;
        std::string lastError;      // replaced unguarded by every call, as the library does
        std::atomic<int> inCall{0}; // calls under way on this device
        std::deque<std::array<unsigned char, 4>> pendingReports;
        std::vector<std::array<unsigned char, 4>> written;
        std::array<unsigned char, 4> current{0xff, 0xff, 0xff, 0xff};
    };

    // --- What the test does ---
    void plugIn(const QString &serialNumber, const QByteArray &path)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({path, serialNumber, 0, 0x07c0, 0x1500});
    }
    void refuseToOpen(const QByteArray &path, bool refuse)
    {
        std::lock_guard lock(m_mutex);
        if (refuse)
            m_refused.insert(path);
        else
            m_refused.remove(path);
    }
    // The box sends a report; a waiting read takes it.
    void sendReport(const QByteArray &path, std::array<unsigned char, 4> report)
    {
        {
            std::lock_guard lock(m_mutex);
            if (FakeDevice *device = deviceAt(path))
                device->pendingReports.push_back(report);
        }
        m_reportArrived.notify_all();
    }
    int overlappingCalls() const { return m_overlaps.load(); }
    int opens() const { return m_opens.load(); }
    std::vector<std::array<unsigned char, 4>> written(const QByteArray &path)
    {
        std::lock_guard lock(m_mutex);
        FakeDevice *device = deviceAt(path);
        return device ? device->written : std::vector<std::array<unsigned char, 4>>{};
    }

    // --- The library's calls ---
    int init() override { return 0; }
    std::vector<Entry> enumerate() override
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    Device openPath(const QByteArray &path) override
    {
        std::lock_guard lock(m_mutex);
        if (m_refused.contains(path))
            return nullptr;
        ++m_opens;
        auto device = std::make_unique<FakeDevice>();
        device->path = path;
        FakeDevice *raw = device.get();
        m_open.push_back(std::move(device));
        return raw;
    }
    int readTimeout(Device handle, unsigned char *data, size_t length, int milliseconds) override
    {
        auto *device = static_cast<FakeDevice *>(handle);
        Call call(*this, *device);
        std::unique_lock lock(m_mutex);
        if (!m_reportArrived.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                      [&] { return !device->pendingReports.empty(); }))
            return 0;
        const auto report = device->pendingReports.front();
        device->pendingReports.pop_front();
        const size_t n = std::min(length, report.size());
        std::memcpy(data, report.data(), n);
        return int(n);
    }
    int getInputReport(Device handle, unsigned char *data, size_t length) override
    {
        auto *device = static_cast<FakeDevice *>(handle);
        Call call(*this, *device);
        std::lock_guard lock(m_mutex);
        if (length < 5)
            return -1;
        std::memcpy(data + 1, device->current.data(), 4);
        return 5;
    }
    int write(Device handle, const unsigned char *data, size_t length) override
    {
        auto *device = static_cast<FakeDevice *>(handle);
        Call call(*this, *device);
        std::lock_guard lock(m_mutex);
        if (length < 5)
            return -1;
        std::array<unsigned char, 4> report{};
        std::memcpy(report.data(), data + 1, 4);
        device->written.push_back(report);
        device->current = report;
        return int(length);
    }
    void close(Device) override {}

private:
    // Marks a call on a device: counts an overlap and replaces the device's
    // error text the way the library does, outside any lock.
    struct Call
    {
        Call(FakeHIDDeviceAPI &api, FakeDevice &device) : m_device(device)
        {
            if (device.inCall.fetch_add(1) != 0)
                ++api.m_overlaps;
            device.lastError = "Success";
        }
        ~Call() { m_device.inCall.fetch_sub(1); }
        FakeDevice &m_device;
    };

    FakeDevice *deviceAt(const QByteArray &path)
    {
        for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
            if ((*it)->path == path)
                return it->get();
        }
        return nullptr;
    }

    std::mutex m_mutex;
    std::condition_variable m_reportArrived;
    std::vector<Entry> m_entries;
    QSet<QByteArray> m_refused;
    std::vector<std::unique_ptr<FakeDevice>> m_open;
    std::atomic<int> m_overlaps{0};
    std::atomic<int> m_opens{0};
};

} // namespace vantelo::test
