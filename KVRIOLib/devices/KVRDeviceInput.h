#pragma once

#include "KVRIOLib/media/KVRDeviceDisplayMode.h"
#include "platform/Observable.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class KVRDeviceInputDelegate;
class QComboBox;
class QWidget;

namespace platform {
class FormatDescription;
}

// One video input of a device plug-in. While capturing it delivers every
// frame, with its audio, to its delegate from a thread of its own.
//
// Its keys "isRunning" and "selectedDisplayMode" are observable (live sources
// follow "input.isRunning"); the input announces their changes on the thread
// that makes them.
//
// Threads: identity and formats may be read from any thread. Capture is
// started and stopped, and the delegate and settings set, by the main thread
// or a live source's queue, one caller at a time.
class KVRDeviceInput : public platform::Observable
{
public:
    static inline const QString kIsRunningKey = QStringLiteral("isRunning");
    static inline const QString kSelectedDisplayModeKey = QStringLiteral("selectedDisplayMode");

    // Display name (live sources bind by it), stable unique ID, KVRDeviceType.
    virtual QString name() const = 0;
    virtual QString uniqueID() const = 0;
    virtual int32_t deviceType() const = 0;

    // Capture is on.
    virtual bool isRunning() const = 0;
    // Starts delivering frames to the delegate; false when capture cannot
    // start (the reason goes to the delegate's logMessage).
    virtual bool startCapture() = 0;
    // When it returns, no frame is being delivered and none will be.
    virtual void stopCapture() = 0;
    // Not owned; set before capture starts, cleared after it stops. Once it
    // returns, the previous delegate is not being called and will not be
    // (called from the capture thread itself, it does not wait).
    virtual void setDelegate(KVRDeviceInputDelegate *delegate) = 0;

    // The live source's saved settings, applied before capture starts, among
    // them "displayModeName" and "autoDetectInputFormat"; and the input's
    // current settings.
    virtual void setSettingsDictionary(const QVariantMap &settings) = 0;
    virtual QVariantMap settingsDictionary() const = 0;

    // The incoming format (none before one is known), and the formats the
    // input can take.
    virtual std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const = 0;
    virtual QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const = 0;
    // Four-character pixel format of the delivered pictures.
    virtual uint32_t bufferFormat() const = 0;
    // Format of the delivered audio, or none without audio.
    virtual std::shared_ptr<const platform::FormatDescription> audioFormatDescription() const = 0;
    // Channel counts the input can deliver, the largest last.
    virtual QList<uint32_t> supportedNumberOfChannels() const = 0;

    // The configuration view of the live-source preferences and its format
    // menu, owned by the input; made and used on the main thread only. May
    // be none.
    virtual QWidget *liveInputSettingsView() = 0;
    virtual QComboBox *liveInputDisplayModesPopupButton() = 0;
    // The settings the view shows (compared with settingsDictionary to tell
    // unapplied changes).
    virtual QVariantMap settingsViewSettings() const = 0;
    virtual void setSettingsViewSettings(const QVariantMap &settings) = 0;
    // The settings of a new live source.
    virtual QVariantMap defaultSettings() const = 0;
};

using KVRDeviceInputList = QList<std::shared_ptr<KVRDeviceInput>>;
