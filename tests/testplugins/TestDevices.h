/*
 * Lets tests fill a device registry without hardware. A short text goes through makeTestDevice,
 * which turns its parts into input and output objects and bundles them into one KVRPluginDevice;
 * the two endpoint classes keep just the name and ID they were given and answer the rest with
 * constants or empty values. ScopedRegistryDevice takes finished endpoints instead and ties their
 * device's stay in a registry to its own lifetime.
 */
#pragma once

// Inputs and outputs of the test plug-ins: identities and plain answers, no
// hardware and no frames.

#include "KVRIOLib/devices/KVRDeviceInput.h"
#include "../doubles/NeutralDeviceOutput.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "plugins/common/KVRPluginDevice.h"

#include <QStringList>

// An output known by its name and ID alone. It drops the delegate it is given and never runs, so a
// test can list and compare it but gets no callbacks from it.
class TestDeviceOutput : public vantelo::test::NeutralDeviceOutput
{
public:
    TestDeviceOutput(QString name, QString uniqueID) : m_name(std::move(name)), m_uniqueID(std::move(uniqueID)) {}

    QString name() const override { return m_name; }
    QString uniqueID() const override { return m_uniqueID; }
    int32_t deviceType() const override { return KVRDeviceTypeVNTVOther; }
    bool isRunning() const override { return false; }
    bool startPlayback(QString *error) override
    {
        // The caller may pass null when it doesn't want the reason; the refusal itself is the
        // return value.
        if (error)
            *error = QStringLiteral("test outputs do not play");
        return false;
    }
    void stopPlayback() override {}
    void setDelegate(KVRDeviceOutputDelegate *) override {}
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override { return {}; }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override { return nullptr; }
    void setSelectedDisplayMode(const std::shared_ptr<const KVRDeviceDisplayMode> &) override {}
    uint32_t bufferFormat() const override { return 0x32767579; } // '2vuy'
    platform::AudioStreamBasicDescription audioStreamBasicDescription() const override { return {}; }
    uint32_t numberOfChannels() const override { return 2; }
    uint32_t bitsPerChannel() const override { return 16; }
    QString settingsDescription() const override { return m_name; }

private:
    // Fixed at construction, so the identity can be read from a plug-in's reporting thread and the
    // test's thread without a lock.
    const QString m_name;
    const QString m_uniqueID;
};

// The capture counterpart of TestDeviceOutput. A start is refused here too, but without a reason,
// and settings handed in are dropped, so settingsDictionary stays empty afterwards.
class TestDeviceInput : public KVRDeviceInput
{
public:
    TestDeviceInput(QString name, QString uniqueID) : m_name(std::move(name)), m_uniqueID(std::move(uniqueID)) {}

    QString name() const override { return m_name; }
    QString uniqueID() const override { return m_uniqueID; }
    int32_t deviceType() const override { return KVRDeviceTypeVNTVOther; }
    bool isRunning() const override { return false; }
    bool startCapture() override { return false; }
    void stopCapture() override {}
    void setDelegate(KVRDeviceInputDelegate *) override {}
    void setSettingsDictionary(const QVariantMap &) override {}
    QVariantMap settingsDictionary() const override { return {}; }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override { return nullptr; }
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override { return {}; }
    // The same pixel format code as TestDeviceOutput gives.
    uint32_t bufferFormat() const override { return 0x32767579; }
    std::shared_ptr<const platform::FormatDescription> audioFormatDescription() const override { return nullptr; }
    QList<uint32_t> supportedNumberOfChannels() const override { return {2}; }
    QWidget *liveInputSettingsView() override { return nullptr; }
    QComboBox *liveInputDisplayModesPopupButton() override { return nullptr; }
    QVariantMap settingsViewSettings() const override { return {}; }
    void setSettingsViewSettings(const QVariantMap &) override {}
    QVariantMap defaultSettings() const override { return {}; }

private:
    const QString m_name;
    const QString m_uniqueID;
};

// A device from a description such as "in:Camera 1,out:A": inputs and
// outputs by name, in that order; unique IDs are "<plug-in>/<name>".
inline std::shared_ptr<KVRDevice> makeTestDevice(const QString &description, const QString &pluginName)
{
    KVRDeviceInputList inputs;
    KVRDeviceOutputList outputs;
    for (const QString &part : description.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Cuts at the first colon, so "out:A:B" gives the name "A:B". Without a colon indexOf
        // answers -1 and the whole part becomes the name, but such a part matches neither prefix
        // below and is skipped.
        const QString name = part.mid(part.indexOf(QLatin1Char(':')) + 1);
        // The ID doesn't hold the direction: "in:A,out:A" from plug-in P gives an input and an
        // output that both have the ID "P/A".
        const QString uniqueID = pluginName + QLatin1Char('/') + name;
        if (part.startsWith(QLatin1String("in:")))
            inputs.append(std::make_shared<TestDeviceInput>(name, uniqueID));
        else if (part.startsWith(QLatin1String("out:")))
            outputs.append(std::make_shared<TestDeviceOutput>(name, uniqueID));
    }
    // An empty description, or one without a known prefix, still gives a device, with both lists
    // empty.
    return std::make_shared<KVRPluginDevice>(inputs, outputs);
}

// A device of the test's own in a registry while it lives: the registry is
// the process's, and the tests after this one (in the same process) find it
// as it was.
class ScopedRegistryDevice
{
public:
    // Outputs come first here, while KVRPluginDevice takes the inputs first. The registry must not
    // be null, as the body calls it at once.
    ScopedRegistryDevice(std::shared_ptr<KVRDeviceController> registry, KVRDeviceOutputList outputs,
                         KVRDeviceInputList inputs = {})
        : m_registry(std::move(registry)),
          m_device(std::make_shared<KVRPluginDevice>(std::move(inputs), std::move(outputs)))
    {
        m_registry->deviceAppeared(m_device);
    }
    // Hands back the very pointer that was announced, so the registry can find the device by
    // identity.
    ~ScopedRegistryDevice() { m_registry->deviceDisappeared(m_device); }
    // A copy would withdraw the same device a second time when it is destroyed.
    ScopedRegistryDevice(const ScopedRegistryDevice &) = delete;
    ScopedRegistryDevice &operator=(const ScopedRegistryDevice &) = delete;

private:
    // Shared ownership keeps the registry alive until the destructor has withdrawn the device.
    std::shared_ptr<KVRDeviceController> m_registry;
    std::shared_ptr<KVRDevice> m_device;
};
