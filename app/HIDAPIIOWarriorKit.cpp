/*
 * Finds supported boxes through hidapi and exchanges reports with them, keeping the wait for
 * incoming reports off the main thread. One poller thread enumerates about once a second and posts
 * a block when the interface-0 devices change; interfaceCount then rebuilds the list, opening new
 * boxes and closing those that left. An open box has a reader thread that posts incoming reports
 * to the main queue, where they are copied into the registered buffer. Reports read or written on
 * request run on the main thread, sharing the device with the reader through deviceMutex.
 * initialize has to succeed before setDeviceChangeCallback can start the poller.
 */
#include "app/HIDAPIIOWarriorKit.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Dispatch.h"

#include <hidapi/hidapi.h>

#include <QSet>
#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kPollIntervalMs = 1000;
// Short, since the reader holds the box's lock while it waits.
constexpr int kReaderTimeoutMs = 20;

// hidapi keeps its last global error in one unguarded string, which
// enumeration and opening replace: the poller and the main thread take turns.
std::mutex g_hidapiGlobalMutex;

using EnumeratedEntry = HIDDeviceAPI::Entry;

// Plain forwarding to hidapi. It takes no locks: callers hold g_hidapiGlobalMutex for init,
// enumerate and openPath, and the box's deviceMutex for reads and writes.
class HidapiDeviceAPI : public HIDDeviceAPI
{
public:
    int init() override { return hid_init(); }
    std::vector<Entry> enumerate() override
    {
        std::vector<Entry> entries;
        // Zero for vendor and product puts no limit on the devices listed; enumerateMatching
        // filters them. A null list leaves entries empty.
        hid_device_info *list = hid_enumerate(0, 0);
        for (hid_device_info *info = list; info; info = info->next) {
            Entry entry;
            entry.path = QByteArray(info->path);
            entry.serialNumber = info->serial_number ? QString::fromWCharArray(info->serial_number) : QString();
            entry.interfaceNumber = info->interface_number;
            entry.vendorID = info->vendor_id;
            entry.productID = info->product_id;
            entries.push_back(entry);
        }
        hid_free_enumeration(list);
        return entries;
    }
    Device openPath(const QByteArray &path) override { return hid_open_path(path.constData()); }
    int readTimeout(Device device, unsigned char *data, size_t length, int milliseconds) override
    {
        return hid_read_timeout(static_cast<hid_device *>(device), data, length, milliseconds);
    }
    int getInputReport(Device device, unsigned char *data, size_t length) override
    {
        return hid_get_input_report(static_cast<hid_device *>(device), data, length);
    }
    int write(Device device, const unsigned char *data, size_t length) override
    {
        return hid_write(static_cast<hid_device *>(device), data, length);
    }
    void close(Device device) override { hid_close(static_cast<hid_device *>(device)); }
};

bool isMatching(unsigned short vendorID, unsigned short productID)
{
    for (int i = 0; i < HIDAPIIOWarriorKit::kMatchingDeviceCount; ++i) {
        const auto &device = HIDAPIIOWarriorKit::kMatchingDevices[i];
        if (device.vendorID == vendorID && device.productID == productID)
            return true;
    }
    return false;
}

// Any thread: called with the library initialised.
std::vector<EnumeratedEntry> enumerateMatching(HIDDeviceAPI &api)
{
    std::vector<EnumeratedEntry> entries;
    {
        std::lock_guard lock(g_hidapiGlobalMutex);
        entries = api.enumerate();
    }
    std::erase_if(entries, [](const EnumeratedEntry &entry) { return !isMatching(entry.vendorID, entry.productID); });
    // Path order keeps the indexes of interfaceAtIndex independent of the order in which hidapi
    // happens to list the devices.
    std::sort(entries.begin(), entries.end(),
              [](const EnumeratedEntry &a, const EnumeratedEntry &b) { return a.path < b.path; });
    return entries;
}

QSet<QByteArray> interfaceZeroKeys(const std::vector<EnumeratedEntry> &entries)
{
    QSet<QByteArray> keys;
    for (const auto &entry : entries) {
        // The serial number is part of the key, so a different box at the same path counts as a
        // change. The zero byte keeps the parts apart: ab with c and a with bc give different
        // keys.
        if (entry.interfaceNumber == 0)
            keys.insert(entry.path + '\0' + entry.serialNumber.toUtf8());
    }
    return keys;
}

} // namespace

std::shared_ptr<HIDDeviceAPI> HIDDeviceAPI::hidapi()
{
    return std::make_shared<HidapiDeviceAPI>();
}

const HIDAPIIOWarriorKit::MatchingDevice HIDAPIIOWarriorKit::kMatchingDevices[] = {
    {0x07c0, 0x1500},
};
const int HIDAPIIOWarriorKit::kMatchingDeviceCount = int(std::size(kMatchingDevices));

// One open interface-0 entry with its reader thread.
struct HIDAPIIOWarriorKit::OpenBox
{
    std::shared_ptr<HIDDeviceAPI> api;
    HIDDeviceAPI::Device device = nullptr;
    std::thread reader;
    // The kit's own number for the open box, the key of openBoxes and registrations.
    IOWarriorInterface handle = 0;
    std::atomic<bool> stop{false};
    // Held around every call on the device.
    std::mutex deviceMutex;
    // Main-thread calls waiting for the lock; the reader lets them go first.
    std::atomic<int> mainThreadWaiting{0};

    ~OpenBox()
    {
        // The order matters: the reader uses the device until it is joined, so closing comes last.
        // Destroying a thread that is still joinable would end the program.
        stop = true;
        if (reader.joinable())
            reader.join();
        if (device)
            api->close(device);
    }

    // Main thread: runs one call on the device under the lock.
    template<typename Call>
    int withDevice(Call call)
    {
        // A mutex promises no turn order, and the reader could retake it right after a read.
        // Raising the count first makes the reader yield until this call has the lock.
        mainThreadWaiting.fetch_add(1);
        std::lock_guard lock(deviceMutex);
        mainThreadWaiting.fetch_sub(1);
        return call(device);
    }
};

// Held by shared_ptr so that blocks posted to the main queue can keep weak references and notice
// that the kit is gone.
struct HIDAPIIOWarriorKit::State
{
    std::shared_ptr<HIDDeviceAPI> api; // set once, before any thread starts

    // --- Main thread only ---
    bool initialized = false;
    bool openRetryScheduled = false;
    QSet<QByteArray> pathsThatFailedToOpen; // logged once each until opened
    std::function<void()> deviceChangeCallback;
    // Starts true so the first interfaceCount enumerates; set again by the poller's block and the
    // open retry.
    bool listIsStale = true;
    struct Entry
    {
        IOWarriorListNode node;
        QByteArray path;
    };
    // In path order, with entries of other interfaces and boxes that could not be opened included.
    std::vector<Entry> entries;
    std::map<IOWarriorInterface, std::unique_ptr<OpenBox>> openBoxes;
    struct Registration
    {
        // The caller's memory: it must outlive the registration.
        uint8_t *buffer;
        InterruptCallback callback;
    };
    std::map<IOWarriorInterface, Registration> registrations;
    // Starts at 1 because 0 means no interface. It just counts up, so a late block for a closed
    // box does not hit a newer one.
    IOWarriorInterface nextInterface = 1;

    // --- Shared with the poller thread ---
    std::mutex pollMutex;
    std::condition_variable pollWake;
    bool stopPolling = false;
    std::thread poller;
};

HIDAPIIOWarriorKit::HIDAPIIOWarriorKit(std::shared_ptr<HIDDeviceAPI> api) : m_state(std::make_shared<State>())
{
    m_state->api = std::move(api);
}

HIDAPIIOWarriorKit::~HIDAPIIOWarriorKit()
{
    {
        std::lock_guard lock(m_state->pollMutex);
        // Set under the mutex, so the poller cannot check the flag, miss the notify and then sleep
        // a full interval.
        m_state->stopPolling = true;
    }
    m_state->pollWake.notify_all();
    if (m_state->poller.joinable())
        m_state->poller.join();
    m_state->registrations.clear();
    m_state->openBoxes.clear(); // joins the readers, then closes
    // Blocks already posted hold only a weak reference and find nothing.
    // hid_exit is left to the process's end: the library is process-wide.
}

int HIDAPIIOWarriorKit::initialize()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_state->initialized)
        return 0;
    int result = 0;
    {
        std::lock_guard lock(g_hidapiGlobalMutex);
        result = m_state->api->init();
    }
    m_state->initialized = result == 0;
    return result;
}

void HIDAPIIOWarriorKit::setDeviceChangeCallback(std::function<void()> callback)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_state->deviceChangeCallback = std::move(callback);
    if (!m_state->initialized || m_state->poller.joinable())
        return;
    std::weak_ptr<State> weak = m_state;
    State *state = m_state.get(); // the destructor joins the poller before the state can go
    // Taken before the thread starts, so a box that arrives meanwhile shows up as a change at the
    // first poll.
    const QSet<QByteArray> initial = interfaceZeroKeys(enumerateMatching(*m_state->api));
    m_state->poller = std::thread([state, weak, initial] {
        QSet<QByteArray> known = initial;
        std::unique_lock lock(state->pollMutex);
        // wait_for gives false when the interval ran out, which means poll, and true when
        // stopPolling is set, which ends the loop.
        while (!state->pollWake.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs),
                                         [state] { return state->stopPolling; })) {
            // Enumerating can take a while; without the lock held, the destructor can set
            // stopPolling meanwhile.
            lock.unlock();
            const QSet<QByteArray> now = interfaceZeroKeys(enumerateMatching(*state->api));
            if (now != known) {
                known = now;
                platform::Dispatch::mainQueue()->async([weak] {
                    if (auto strong = weak.lock()) {
                        strong->listIsStale = true;
                        if (strong->deviceChangeCallback)
                            strong->deviceChangeCallback();
                    }
                });
            }
            lock.lock();
        }
    });
}

bool HIDAPIIOWarriorKit::isDevicePresent()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    return m_state->initialized && !enumerateMatching(*m_state->api).empty();
}

int HIDAPIIOWarriorKit::interfaceCount()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_state->initialized)
        return 0;
    // Between changes the same list is served, so the count and the indexes of interfaceAtIndex
    // stay in step during an update.
    if (!m_state->listIsStale)
        return int(m_state->entries.size());
    m_state->listIsStale = false;

    // Open boxes are moved to stillOpen as they are found again; what remains in openBoxes has
    // left. Say A has interface 1 and B has 2, then B goes and C comes: A moves over with 1, C
    // opens as 3, and B loses its registration and is closed when stillOpen is assigned.
    std::vector<State::Entry> rebuilt;
    std::map<IOWarriorInterface, std::unique_ptr<OpenBox>> stillOpen;
    bool leftUnopened = false;
    for (const EnumeratedEntry &found : enumerateMatching(*m_state->api)) {
        State::Entry entry;
        entry.path = found.path;
        entry.node.serialNumber = found.serialNumber;
        entry.node.interfaceNumber = found.interfaceNumber;
        // An entry seen before keeps its interface and its open device; one
        // that could not be opened is tried again.
        const auto previous = std::find_if(m_state->entries.begin(), m_state->entries.end(),
                                           [&](const State::Entry &e) { return e.path == found.path; });
        // Another serial number at the same path is taken as another box and gets an interface of
        // its own.
        if (previous != m_state->entries.end() && previous->node.serialNumber == found.serialNumber
            && previous->node.interface != 0) {
            entry.node.interface = previous->node.interface;
            auto open = m_state->openBoxes.find(entry.node.interface);
            if (open != m_state->openBoxes.end()) {
                stillOpen.emplace(open->first, std::move(open->second));
                m_state->openBoxes.erase(open);
            }
        } else if (found.interfaceNumber == 0) {
            std::unique_ptr<OpenBox> box = openBox(found);
            if (!box) {
                leftUnopened = true;
            } else {
                entry.node.interface = box->handle;
                stillOpen.emplace(entry.node.interface, std::move(box));
            }
        }
        rebuilt.push_back(entry);
    }
    // Boxes that left: their readers stop and join before their devices close.
    for (const auto &[handle, box] : m_state->openBoxes)
        m_state->registrations.erase(handle);
    m_state->openBoxes = std::move(stillOpen);
    m_state->entries = std::move(rebuilt);
    if (leftUnopened)
        scheduleOpenRetry();
    return int(m_state->entries.size());
}

std::unique_ptr<HIDAPIIOWarriorKit::OpenBox> HIDAPIIOWarriorKit::openBox(const HIDDeviceAPI::Entry &found)
{
    HIDDeviceAPI::Device device = nullptr;
    {
        std::lock_guard lock(g_hidapiGlobalMutex);
        device = m_state->api->openPath(found.path);
    }
    if (!device) {
        // Once per box, not at every retry.
        if (!m_state->pathsThatFailedToOpen.contains(found.path)) {
            m_state->pathsThatFailedToOpen.insert(found.path);
            KVRLogController::logMessage(
                QStringLiteral("GPI: cannot open the box %1 (%2); check the rights on its hidraw device.")
                    .arg(found.serialNumber, QString::fromLatin1(found.path)),
                1, true);
        }
        return nullptr;
    }
    m_state->pathsThatFailedToOpen.remove(found.path);

    auto box = std::make_unique<OpenBox>();
    box->api = m_state->api;
    box->device = device;
    box->handle = m_state->nextInterface++;
    // The unique_ptr is moved around later, but the OpenBox itself stays in place; its destructor
    // joins the reader, so raw stays valid for the thread.
    OpenBox *raw = box.get();
    const IOWarriorInterface handle = box->handle;
    std::weak_ptr<State> weak = m_state;
    box->reader = std::thread([raw, handle, weak] {
        unsigned char buffer[64];
        while (!raw->stop) {
            if (raw->mainThreadWaiting.load() > 0) {
                std::this_thread::yield();
                continue;
            }
            int read = 0;
            {
                std::lock_guard lock(raw->deviceMutex);
                read = raw->api->readTimeout(raw->device, buffer, sizeof buffer, kReaderTimeoutMs);
            }
            if (read < 0)
                return; // unplugged: the poller reports the change
            if (read < IOWarriorKit::kReportSize)
                continue;
            // Here the data starts at byte 0, with no report ID ahead of it, unlike in readReport.
            // The copy travels with the block, so the loop can reuse its buffer.
            QByteArray report(reinterpret_cast<const char *>(buffer), IOWarriorKit::kReportSize);
            platform::Dispatch::mainQueue()->async([weak, handle, report] {
                auto strong = weak.lock();
                if (!strong)
                    return;
                // Looked up when the block runs, as the box may have left since the read.
                auto registration = strong->registrations.find(handle);
                if (registration == strong->registrations.end())
                    return;
                std::memcpy(registration->second.buffer, report.constData(), IOWarriorKit::kReportSize);
                if (registration->second.callback)
                    registration->second.callback(handle);
            });
        }
    });
    return box;
}

void HIDAPIIOWarriorKit::scheduleOpenRetry()
{
    // Rights granted on a device change nothing the poller compares, so a box that failed to open
    // needs this timer. It marks the list stale and calls the callback; the interfaceCount that
    // follows tries again and schedules the next retry if needed.
    if (m_state->openRetryScheduled)
        return;
    m_state->openRetryScheduled = true;
    std::weak_ptr<State> weak = m_state;
    platform::Dispatch::after(std::chrono::milliseconds(kOpenRetryIntervalMs), platform::Dispatch::mainQueue(), [weak] {
        auto strong = weak.lock();
        if (!strong)
            return;
        // Cleared before the callback, so that a failing retry can schedule another.
        strong->openRetryScheduled = false;
        strong->listIsStale = true;
        if (strong->deviceChangeCallback)
            strong->deviceChangeCallback();
    });
}

IOWarriorListNode HIDAPIIOWarriorKit::interfaceAtIndex(int index)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (index < 0 || index >= int(m_state->entries.size()))
        return {};
    return m_state->entries[size_t(index)].node;
}

void HIDAPIIOWarriorKit::setInterruptCallback(IOWarriorInterface interface, uint8_t *buffer,
                                              InterruptCallback callback)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A box that is not open is skipped silently; GPIGlobalController registers again at its next
    // list update.
    if (interface == 0 || !buffer || !m_state->openBoxes.count(interface))
        return;
    m_state->registrations[interface] = {buffer, std::move(callback)};
}

int HIDAPIIOWarriorKit::readReport(IOWarriorInterface interface, uint8_t *report)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto open = m_state->openBoxes.find(interface);
    if (open == m_state->openBoxes.end())
        return -1;
    // Byte 0 is the report ID (0: the box does not number its reports).
    unsigned char buffer[1 + IOWarriorKit::kReportSize] = {};
    // May wait for the reader's current read, up to about kReaderTimeoutMs.
    const int read = open->second->withDevice([&](HIDDeviceAPI::Device device) {
        return open->second->api->getInputReport(device, buffer, sizeof buffer);
    });
    // The count includes the ID byte, so a full report gives kReportSize + 1; a shorter one fails
    // and leaves report untouched.
    if (read < int(sizeof buffer))
        return -1;
    std::memcpy(report, buffer + 1, IOWarriorKit::kReportSize);
    return 0;
}

int HIDAPIIOWarriorKit::writeReport(IOWarriorInterface interface, const uint8_t *report)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto open = m_state->openBoxes.find(interface);
    if (open == m_state->openBoxes.end())
        return -1;
    unsigned char buffer[1 + IOWarriorKit::kReportSize] = {};
    // Byte 0 stays 0, the report ID hidapi expects ahead of the data for a device without numbered
    // reports.
    std::memcpy(buffer + 1, report, IOWarriorKit::kReportSize);
    const int written = open->second->withDevice([&](HIDDeviceAPI::Device device) {
        return open->second->api->write(device, buffer, sizeof buffer);
    });
    return written == int(sizeof buffer) ? 0 : -1;
}
