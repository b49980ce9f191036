/*
 * Makes the two test inputs at the first search and keeps them until destruction. They stand in
 * two lists: the device list for callers of the plug-in interface, and a list of the concrete
 * inputs for statistics by unique ID and for the stop at the end. Before searchCards has run, both
 * are empty.
 */
#include "plugins/TestInput/KVRTestInputController.h"

#include "plugins/TestInput/KVRTestInput.h"
#include "plugins/common/KVRPluginDevice.h"

namespace {
constexpr int kInputCount = 2;
}

KVRTestInputController::~KVRTestInputController()
{
    // Inputs held elsewhere outlive the plug-in's object: they stop now.
    for (const auto &input : std::as_const(m_inputs))
        input->stopCapture();
}

QList<std::shared_ptr<KVRDevice>> KVRTestInputController::devices() const
{
    // The list is returned as a copy, so callers go through it without this lock.
    std::lock_guard lock(m_mutex);
    return m_devices;
}

void KVRTestInputController::searchCards()
{
    std::lock_guard lock(m_mutex);
    if (!m_devices.isEmpty())
        return; // the same inputs for the whole run
    KVRDeviceInputList inputs;
    for (int number = 1; number <= kInputCount; ++number) {
        auto input = std::make_shared<KVRTestInput>(QStringLiteral("Test Input %1").arg(number),
                                                    QStringLiteral("com.kelvramedia.testinput.%1").arg(number));
        m_inputs.append(input);
        inputs.append(input);
    }
    m_devices.append(std::make_shared<KVRPluginDevice>(inputs, KVRDeviceOutputList()));
}

QVariantMap KVRTestInputController::inputStatistics(const QString &uniqueID) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &input : m_inputs) {
        if (input->uniqueID() == uniqueID)
            return input->statistics();
    }
    return {};
}
