#pragma once

// "Virtual Output 1" (or 2) of the in-tree plug-in as the on-air tests drive it:
// 1080i 59.94 '2vuy' with two channels of 24-bit sound, stepped a frame at a
// time or on its real-time clock, its frames written to a file or discarded.

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/playout/KVREngineBase.h"

#include "tests/common/SanitizerSlowdown.h"
#include "tests/common/TestSupport.h"

#include <QMetaObject>
#include <QString>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

namespace onair {

// The plug-in object that steps its outputs; null without the plug-in.
inline QObject *virtualOutputPlugin()
{
    const auto registry = KVREngineBase::deviceController();
    if (!registry)
        return nullptr;
    for (QObject *plugin : registry->deviceControllers()) {
        if (plugin->metaObject()->indexOfMethod("stepOutput(QString,int)") >= 0)
            return plugin;
    }
    return nullptr;
}

// "Virtual Output <number>" on the clock named ("step" or "realtime"),
// writing to `filePath` or, without one, discarding its frames; null when
// the output or its 1080i 59.94 mode is missing.
inline std::shared_ptr<KVRDeviceOutput> virtualOutput1080i(const QString &clock, const QString &filePath = {},
                                                           int number = 1)
{
    for (const auto &output : KVREngineBase::availableOutputs()) {
        if (output->name() != QStringLiteral("Virtual Output %1").arg(number))
            continue;
        QVariantMap settings{
            {QStringLiteral("sink"), filePath.isEmpty() ? QStringLiteral("discard") : QStringLiteral("file")},
            {QStringLiteral("clock"), clock},
            {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
            {QStringLiteral("numberOfChannels"), 2},
            {QStringLiteral("bitsPerChannel"), 24},
            {QStringLiteral("displayModeName"), QStringLiteral("1080i 59.94")},
        };
        if (!filePath.isEmpty())
            settings.insert(QStringLiteral("url"), filePath);
        output->setSettingsDictionary(settings);
        const auto mode = output->selectedDisplayMode();
        return mode && mode->name() == QLatin1String("1080i 59.94") ? output : nullptr;
    }
    return nullptr;
}

// One frame pulled from a stepped output: its sample count, or -1 with the
// plug-in's error.
inline int64_t stepOnce(const std::shared_ptr<KVRDeviceOutput> &output, QString *error)
{
    QVariantMap result;
    QMetaObject::invokeMethod(virtualOutputPlugin(), "stepOutput", Qt::DirectConnection,
                              Q_RETURN_ARG(QVariantMap, result), Q_ARG(QString, output->uniqueID()), Q_ARG(int, 1));
    const QVariantList frames = result.value(QStringLiteral("frames")).toList();
    if (frames.size() != 1) {
        *error = result.value(QStringLiteral("error")).toString();
        return -1;
    }
    return frames.first().toMap().value(QStringLiteral("numberOfSamples")).toLongLong();
}

// The pace at which a loaded machine decodes ahead of a stepped output as an
// idle one does on air: half real time. A sanitizer build decodes several
// times slower (under ThreadSanitizer on a loaded machine a 1080i frame of
// 33 ms took 60 ms at the median and 133 ms at the 90th percentile), so the
// pace slows by the suite's sanitizer factor.
inline std::chrono::microseconds decodeAheadPace(std::chrono::microseconds period)
{
    return 2 * period * vantelo::test::kSanitizerSlowdown;
}

// Steps a stepped output no sooner than a pace after its previous step,
// running the event loop meanwhile: the engines' queues then get the time
// they would have on air.
class PacedStepper
{
public:
    explicit PacedStepper(std::chrono::steady_clock::duration pace) : m_pace(pace) {}

    // As stepOnce.
    int64_t step(const std::shared_ptr<KVRDeviceOutput> &output, QString *error)
    {
        vantelo::test::spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(std::chrono::steady_clock::duration::zero(), m_last + m_pace - std::chrono::steady_clock::now())));
        m_last = std::chrono::steady_clock::now();
        return stepOnce(output, error);
    }

private:
    std::chrono::steady_clock::duration m_pace;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

} // namespace onair
