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
constexpr int kReaderTimeoutMs = 100;

// hidapi keeps its last global error in one unguarded string, which
// enumeration and opening replace: the poller and the main thread take turns.
std::mutex g_hidapiGlobalMutex;

struct EnumeratedEntry
{
    QByteArray path;
    QString serialNumber;
    int interfaceNumber = -1;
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

// Any thread: hid_enumerate is called with the library initialised.
std::vector<EnumeratedEntry> enumerateMatching()
{
    std::vector<EnumeratedEntry> entries;
    std::lock_guard lock(g_hidapiGlobalMutex);
    hid_device_info *list = hid_enumerate(0, 0);
    for (hid_device_info *info = list; info; info = info->next) {
        if (!isMatching(info->vendor_id, info->product_id))
            continue;
        EnumeratedEntry entry;
        entry.path = QByteArray(info->path);
        entry.serialNumber = info->serial_number ? QString::fromWCharArray(info->serial_number) : QString();
        entry.interfaceNumber = info->interface_number;
        entries.push_back(entry);
    }
    hid_free_enumeration(list);
    std::sort(entries.begin(), entries.end(),
              [](const EnumeratedEntry &a, const EnumeratedEntry &b) { return a.path < b.path; });
    return entries;
}

QSet<QByteArray> interfaceZeroKeys(const std::vector<EnumeratedEntry> &entries)
{
    QSet<QByteArray> keys;
    for (const auto &entry : entries) {
        if (entry.interfaceNumber == 0)
            keys.insert(entry.path + '\0' + entry.serialNumber.toUtf8());
    }
    return keys;
}

} // namespace

const HIDAPIIOWarriorKit::MatchingDevice HIDAPIIOWarriorKit::kMatchingDevices[] = {
    {0x07c0, 0x1500},
};
const int HIDAPIIOWarriorKit::kMatchingDeviceCount = int(std::size(kMatchingDevices));

// One open interface-0 entry with its reader thread.
struct OpenBox
{
    hid_device *device = nullptr;
    std::thread reader;
    std::atomic<bool> stop{false};

    ~OpenBox()
    {
        stop = true;
        if (reader.joinable())
            reader.join();
        if (device)
            hid_close(device);
    }
};

struct HIDAPIIOWarriorKit::State
{
    // --- Main thread only ---
    bool initialized = false;
    std::function<void()> deviceChangeCallback;
    bool listIsStale = true;
    struct Entry
    {
        IOWarriorListNode node;
        QByteArray path;
    };
    std::vector<Entry> entries;
    std::map<IOWarriorInterface, std::unique_ptr<OpenBox>> openBoxes;
    struct Registration
    {
        uint8_t *buffer;
        InterruptCallback callback;
    };
    std::map<IOWarriorInterface, Registration> registrations;
    IOWarriorInterface nextInterface = 1;

    // --- Shared with the poller thread ---
    std::mutex pollMutex;
    std::condition_variable pollWake;
    bool stopPolling = false;
    std::thread poller;
};

HIDAPIIOWarriorKit::HIDAPIIOWarriorKit() : m_state(std::make_shared<State>()) {}

HIDAPIIOWarriorKit::~HIDAPIIOWarriorKit()
{
    {
        std::lock_guard lock(m_state->pollMutex);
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
        result = hid_init();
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
    const QSet<QByteArray> initial = interfaceZeroKeys(enumerateMatching());
    m_state->poller = std::thread([state, weak, initial] {
        QSet<QByteArray> known = initial;
        std::unique_lock lock(state->pollMutex);
        while (!state->pollWake.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs),
                                         [state] { return state->stopPolling; })) {
            lock.unlock();
            const QSet<QByteArray> now = interfaceZeroKeys(enumerateMatching());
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
    return m_state->initialized && !enumerateMatching().empty();
}

int HIDAPIIOWarriorKit::interfaceCount()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_state->initialized)
        return 0;
    if (!m_state->listIsStale)
        return int(m_state->entries.size());
    m_state->listIsStale = false;

    std::vector<State::Entry> rebuilt;
    std::map<IOWarriorInterface, std::unique_ptr<OpenBox>> stillOpen;
    for (const EnumeratedEntry &found : enumerateMatching()) {
        State::Entry entry;
        entry.path = found.path;
        entry.node.serialNumber = found.serialNumber;
        entry.node.interfaceNumber = found.interfaceNumber;
        // An entry seen before keeps its interface and its open device.
        const auto previous = std::find_if(m_state->entries.begin(), m_state->entries.end(),
                                           [&](const State::Entry &e) { return e.path == found.path; });
        if (previous != m_state->entries.end() && previous->node.serialNumber == found.serialNumber) {
            entry.node.interface = previous->node.interface;
            auto open = m_state->openBoxes.find(entry.node.interface);
            if (open != m_state->openBoxes.end()) {
                stillOpen.emplace(open->first, std::move(open->second));
                m_state->openBoxes.erase(open);
            }
        } else if (found.interfaceNumber == 0) {
            hid_device *device = nullptr;
            {
                std::lock_guard lock(g_hidapiGlobalMutex);
                device = hid_open_path(found.path.constData());
            }
            if (!device) {
                KVRLogController::logMessage(
                    QStringLiteral("GPI: cannot open the box %1 (%2); check the rights on its hidraw device.")
                        .arg(found.serialNumber, QString::fromLatin1(found.path)),
                    1, true);
            } else {
                entry.node.interface = m_state->nextInterface++;
                auto box = std::make_unique<OpenBox>();
                box->device = device;
                OpenBox *raw = box.get();
                const IOWarriorInterface handle = entry.node.interface;
                std::weak_ptr<State> weak = m_state;
                box->reader = std::thread([raw, handle, weak] {
                    unsigned char buffer[64];
                    while (!raw->stop) {
                        const int read = hid_read_timeout(raw->device, buffer, sizeof buffer, kReaderTimeoutMs);
                        if (read < 0)
                            return; // unplugged: the poller reports the change
                        if (read < IOWarriorKit::kReportSize)
                            continue;
                        QByteArray report(reinterpret_cast<const char *>(buffer), IOWarriorKit::kReportSize);
                        platform::Dispatch::mainQueue()->async([weak, handle, report] {
                            auto strong = weak.lock();
                            if (!strong)
                                return;
                            auto registration = strong->registrations.find(handle);
                            if (registration == strong->registrations.end())
                                return;
                            std::memcpy(registration->second.buffer, report.constData(), IOWarriorKit::kReportSize);
                            if (registration->second.callback)
                                registration->second.callback(handle);
                        });
                    }
                });
                stillOpen.emplace(handle, std::move(box));
            }
        }
        rebuilt.push_back(entry);
    }
    // Boxes that left: their readers stop and join before their devices close.
    for (const auto &[handle, box] : m_state->openBoxes)
        m_state->registrations.erase(handle);
    m_state->openBoxes = std::move(stillOpen);
    m_state->entries = std::move(rebuilt);
    return int(m_state->entries.size());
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
    const int read = hid_get_input_report(open->second->device, buffer, sizeof buffer);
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
    std::memcpy(buffer + 1, report, IOWarriorKit::kReportSize);
    return hid_write(open->second->device, buffer, sizeof buffer) == int(sizeof buffer) ? 0 : -1;
}
