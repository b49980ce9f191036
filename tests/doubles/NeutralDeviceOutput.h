#pragma once

// An output device's neutral answers for everything but the picture and the
// sound: no keying, no settings, never busy, no performance figure. Test and
// benchmark outputs derive from it and answer the rest.

#include "KVRIOLib/devices/KVRDeviceOutput.h"

namespace vantelo::test {

class NeutralDeviceOutput : public KVRDeviceOutput
{
public:
    uint32_t videoCardBufferSize() const override { return 0; }
    bool force169() const override { return false; }
    int32_t keyingMode() const override { return KVRKeyingModeNone; }
    bool setKeyingMode(int32_t, QString *) override { return false; }
    bool supportsARGB() const override { return false; }
    bool supportsInternalKeying() const override { return false; }
    bool supportsExternalKeying() const override { return false; }
    bool usesARGBBufferFormat() const override { return false; }
    QVariantMap settingsDictionary() const override { return {}; }
    void setSettingsDictionary(const QVariantMap &) override {}
    QWidget *settingsView() override { return nullptr; }
    QString settingsDescription() const override { return {}; }
    void revertDirtySettings() override {}
    bool isBusy() const override { return false; }
    uint32_t defaultKeyModeAudioSource() const override { return 0; }
    bool supportsAudioRoutingDuringKey() const override { return false; }
    void setKeyModeAudioSource(uint32_t) override {}
    double transferPerformanceRatio() override { return 0; }
};

} // namespace vantelo::test
