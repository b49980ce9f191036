#pragma once

#include "KVRIOLib/media/KVRDeviceDisplayMode.h"
#include "platform/AudioStreamBasicDescription.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class KVRDeviceOutputDelegate;
class QWidget;

// Keying modes of an output.
enum KVRKeyingMode : int32_t {
    KVRKeyingModeNone = 0,
    KVRKeyingModeInternal = 1,
    KVRKeyingModeExternal = 2,
};

// One video output of a device plug-in. Once started it pulls one frame per
// frame period from its delegate, on a thread of its own, and plays it out.
//
// Made by its plug-in and shared (std::shared_ptr) by the registry, the
// players and the engines. A holder may keep it after its device has gone
// (the registry announces that); it then no longer plays out.
//
// Threads: identity, formats and capabilities may be read from any thread.
// Start, stop, the delegate, the display mode and the settings are changed
// by the main thread or an engine's queue, one caller at a time; the player
// stops the output around a change of format.
class KVRDeviceOutput
{
public:
    virtual ~KVRDeviceOutput() = default;

    // Display name; the registry sorts outputs by it.
    virtual QString name() const = 0;
    // Stable across runs (saved in player settings). "Virtual Output" marks
    // an output made by a streaming server for its own use.
    virtual QString uniqueID() const = 0;
    // A KVRDeviceType.
    virtual int32_t deviceType() const = 0;

    // True from a successful startPlayback until stopPlayback.
    virtual bool isRunning() const = 0;
    // Starts pulling frames from the delegate. False, with the reason in
    // *error when given, when the output cannot start.
    virtual bool startPlayback(QString *error) = 0;
    // Stops pulling; when it returns no pull is running and none will start.
    virtual void stopPlayback() = 0;
    // The frame source, not owned; none when the engine stops. Once it
    // returns, the previous delegate is not being called and will not be
    // called again (called from within a pull, on the output's own thread,
    // it does not wait for that pull).
    virtual void setDelegate(KVRDeviceOutputDelegate *delegate) = 0;

    // The formats the output can play, and the one in use.
    virtual QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const = 0;
    virtual std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const = 0;
    // One of availableDisplayModes (compared by value); others are ignored.
    virtual void setSelectedDisplayMode(const std::shared_ptr<const KVRDeviceDisplayMode> &mode) = 0;

    // The pixel format the output wants in the buffers it pulls: '2vuy',
    // 'v210', 'BGRA' or 'RGBA' (a four-character code, first letter highest).
    virtual uint32_t bufferFormat() const = 0;
    // Audio: 48 kHz interleaved linear PCM of numberOfChannels channels of
    // bitsPerChannel bits.
    virtual platform::AudioStreamBasicDescription audioStreamBasicDescription() const = 0;
    virtual uint32_t numberOfChannels() const = 0;
    virtual uint32_t bitsPerChannel() const = 0;
    // Frames buffered between a pull and the picture leaving the output.
    virtual uint32_t videoCardBufferSize() const = 0;
    // A standard-definition output carries a 16:9 anamorphic picture.
    virtual bool force169() const = 0;

    // A KVRKeyingMode.
    virtual int32_t keyingMode() const = 0;
    virtual bool setKeyingMode(int32_t mode, QString *error) = 0;
    virtual bool supportsARGB() const = 0;
    virtual bool supportsInternalKeying() const = 0;
    virtual bool supportsExternalKeying() const = 0;
    virtual bool usesARGBBufferFormat() const = 0;

    // The output's own settings; the key "dirty" is true while the
    // configuration view holds changes not applied.
    virtual QVariantMap settingsDictionary() const = 0;
    // Applies saved settings (the system adds "videoCardBufferSize").
    virtual void setSettingsDictionary(const QVariantMap &settings) = 0;
    // The configuration view for the preferences, owned by the output; made
    // and used on the main thread only. May be none.
    virtual QWidget *settingsView() = 0;
    // One line describing the settings, for the technical log.
    virtual QString settingsDescription() const = 0;
    // Drops the view's unapplied changes.
    virtual void revertDirtySettings() = 0;
    // In use by another program or player.
    virtual bool isBusy() const = 0;

    // Audio routing while keying.
    virtual uint32_t defaultKeyModeAudioSource() const = 0;
    virtual bool supportsAudioRoutingDuringKey() const = 0;
    virtual void setKeyModeAudioSource(uint32_t source) = 0;

    // How long handing frames out takes against the frame period (0 when
    // nothing has been measured since the last read).
    virtual double transferPerformanceRatio() = 0;

    // Whether frames are taken on a real-time clock, as every card does. An
    // output stepped frame by frame by its caller sets no deadline: an
    // engine then waits for the frame it is rendering instead of sending the
    // last picture again. Any thread.
    virtual bool isRealTimeClock() const { return true; }
};

using KVRDeviceOutputList = QList<std::shared_ptr<KVRDeviceOutput>>;
