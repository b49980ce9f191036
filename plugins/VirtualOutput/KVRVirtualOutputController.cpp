/*
 * Builds one device with two virtual outputs on the first search and hands out the same objects
 * from then on. One list holds the device for the host; a second holds the same outputs by their
 * concrete type, so that the calls by name can find them by unique ID. Both lists are filled
 * together under one mutex. Before the first search they are empty, and a lookup then finds
 * nothing.
 */
#include "plugins/VirtualOutput/KVRVirtualOutputController.h"

#include "plugins/VirtualOutput/KVRVirtualOutput.h"
#include "plugins/common/KVRPluginDevice.h"

namespace {
constexpr int kOutputCount = 2;
}

KVRVirtualOutputController::KVRVirtualOutputController() = default;

KVRVirtualOutputController::~KVRVirtualOutputController()
{
    // Outputs held elsewhere outlive the plug-in's object: they stop now,
    // while the plug-in's code is surely still there.
    for (const auto &output : std::as_const(m_outputs))
        output->stopPlayback();
}

QList<std::shared_ptr<KVRDevice>> KVRVirtualOutputController::devices() const
{
    std::lock_guard lock(m_mutex);
    return m_devices;
}

void KVRVirtualOutputController::searchCards()
{
    std::lock_guard lock(m_mutex);
    if (!m_devices.isEmpty())
        return; // the same outputs for the whole run
    KVRDeviceOutputList outputs;
    for (int number = 1; number <= kOutputCount; ++number) {
        auto output = std::make_shared<KVRVirtualOutput>(QStringLiteral("Virtual Output %1").arg(number),
                                                         QStringLiteral("com.kelvramedia.virtualoutput.%1").arg(number));
        m_outputs.append(output);
        outputs.append(output);
    }
    m_devices.append(std::make_shared<KVRPluginDevice>(KVRDeviceInputList(), outputs));
}

std::shared_ptr<KVRVirtualOutput> KVRVirtualOutputController::output(const QString &uniqueID) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &output : m_outputs) {
        if (output->uniqueID() == uniqueID)
            return output;
    }
    return nullptr;
}

QVariantMap KVRVirtualOutputController::outputStatistics(const QString &uniqueID) const
{
    // The lock is already released when output() returns. The shared pointer keeps the output
    // alive during the call, so a long one does not hold up devices().
    const auto found = output(uniqueID);
    return found ? found->statistics() : QVariantMap();
}

QVariantMap KVRVirtualOutputController::stepOutput(const QString &uniqueID, int frameCount)
{
    const auto found = output(uniqueID);
    // An unknown ID is answered in the same shape as a step, so that callers can read both keys in
    // either case.
    if (!found)
        return {{QStringLiteral("frames"), QVariantList()}, {QStringLiteral("error"), QStringLiteral("No output %1.").arg(uniqueID)}};
    QString error;
    const QVariantList frames = found->stepFrames(frameCount, &error);
    return {{QStringLiteral("frames"), frames}, {QStringLiteral("error"), error}};
}
