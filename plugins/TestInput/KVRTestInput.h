#pragma once

#include "KVRIOLib/devices/KVRDevice.h"
#include "KVRIOLib/devices/KVRDeviceInput.h"
#include "KVRIOLib/media/KVRDisplayMode.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class KVRTestInputSource;

// An input without hardware: while capturing it delivers, on a thread of its
// own and at its display mode's rate (steady clock, absolute deadlines),
// pictures with their audio from a test pattern or a media file read in a
// loop (KVRTestInputSource).
//
// Frame n is delivered when its period has passed (start + (n + 1)
// periods), with the presentation time n × frame duration, its 48 kHz audio
// (the cadence of the mode), a time code "HH:MM:SS:FF" counted from the start
// and the moment of delivery. Slots that pass while the source is too slow
// are skipped (their numbers are not delivered) and counted.
//
// Settings: "source" (a file or URL; empty: the test pattern),
// "displayModeName", "autoDetectInputFormat" (with a file: the catalogue's
// format of the file, announced as a format change when capture starts),
// "bufferFormat" ("2vuy", "BGRA", "v210"), "numberOfChannels" (1 to 16),
// "bitsPerChannel" (16 or 32).
//
// Threads: as KVRDeviceInput says. "isRunning" changes are announced on the
// thread that starts or stops capture, or on the capture thread when the
// source fails.
class KVRTestInput : public KVRDeviceInput
{
public:
    static inline const QString kSourceKey = QStringLiteral("source");
    static inline const QString kDisplayModeNameKey = QStringLiteral("displayModeName");
    static inline const QString kAutoDetectInputFormatKey = QStringLiteral("autoDetectInputFormat");
    static inline const QString kBufferFormatKey = QStringLiteral("bufferFormat");
    static inline const QString kNumberOfChannelsKey = QStringLiteral("numberOfChannels");
    static inline const QString kBitsPerChannelKey = QStringLiteral("bitsPerChannel");

    KVRTestInput(QString name, QString uniqueID);
    // Stops capture first.
    ~KVRTestInput() override;

    QString name() const override { return m_name; }
    QString uniqueID() const override { return m_uniqueID; }
    int32_t deviceType() const override { return KVRDeviceTypeVNTVOther; }

    bool isRunning() const override { return m_running.load(); }
    bool startCapture() override;
    void stopCapture() override;
    void setDelegate(KVRDeviceInputDelegate *delegate) override;

    void setSettingsDictionary(const QVariantMap &settings) override;
    QVariantMap settingsDictionary() const override;

    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override;
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override;
    uint32_t bufferFormat() const override;
    std::shared_ptr<const platform::FormatDescription> audioFormatDescription() const override;
    QList<uint32_t> supportedNumberOfChannels() const override { return {2, 8, 16}; }

    QWidget *liveInputSettingsView() override;
    QComboBox *liveInputDisplayModesPopupButton() override;
    QVariantMap settingsViewSettings() const override;
    void setSettingsViewSettings(const QVariantMap &settings) override;
    QVariantMap defaultSettings() const override;

    // platform::Observable: "isRunning" and "selectedDisplayMode".
    QVariant valueForKey(const QString &key) const override;

    // "framesDelivered", "skippedFrames", "error" (why capture ended, or
    // empty) since capture last started.
    QVariantMap statistics() const;

private:
    struct Configuration
    {
        QString source;
        KVRDisplayMode::Ptr mode;
        bool autoDetect = false;
        uint32_t bufferFormat = 0;
        uint32_t channels = 2;
        uint32_t bits = 16;
    };

    static Configuration parse(const QVariantMap &settings, const Configuration &previous);
    static QVariantMap toSettings(const Configuration &configuration);
    Configuration configuration() const;
    void setRunning(bool running);
    void capture(std::shared_ptr<const KVRDisplayMode> mode, bool announceFormat);
    // Calls the delegate (if any) with the delegate lock held.
    template <typename Call>
    void withDelegate(Call call);

    const QString m_name;
    const QString m_uniqueID;

    mutable std::mutex m_settingsMutex; // guards the three below
    Configuration m_configuration;
    KVRDisplayMode::Ptr m_selectedMode;
    QVariantMap m_viewSettings;

    std::mutex m_controlMutex; // start and stop, one at a time
    std::atomic<bool> m_running{false};
    // Held while a change of m_running is announced, so that the capture
    // thread ending by itself and a stop announce it once. Observers must
    // not stop or start capture from inside that announcement.
    std::mutex m_runningMutex;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadID{};
    std::unique_ptr<KVRTestInputSource> m_source; // the capture thread's while it runs

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_stop = false;

    std::atomic<KVRDeviceInputDelegate *> m_delegate{nullptr};
    std::mutex m_delegateMutex; // held around every delegate call

    mutable std::mutex m_statisticsMutex;
    QVariantMap m_statistics;

    QPointer<QWidget> m_settingsView; // made on demand, main thread
};
