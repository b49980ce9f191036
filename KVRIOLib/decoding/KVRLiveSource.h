#pragma once

#include "KVRIOLib/devices/KVRDeviceInput.h"
#include "KVRIOLib/devices/KVRDeviceInputDelegate.h"
#include "platform/Observable.h"
#include "platform/ObservableList.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class KVRLiveFrameReceiver;

// One live input as the operator configures it: a name of its own, the
// device input it captures from, that input's settings and whether it is
// enabled. The source starts and stops the input's capture, is the input's
// delegate while it captures, keeps the input's warnings for display and
// hands every captured frame to each registered live-input session.
//
// Capture follows two conditions: it runs while the source is enabled and an
// input is bound, and stops when either goes away. Enabling, disabling,
// binding, unbinding and restarting apply that at once, and clear the
// warnings (they belong to the capture that ended).
//
// Observable keys: "displayName", "inputUniqueID", "inputDisplayName",
// "deviceType", "input" (leads on to the input's own keys, so that
// "input.isRunning" and "input.selectedDisplayMode" can be observed),
// "settings", "enabled", the list "warnings", and the derived
// "inputDescription", "inputDeviceLogoImage", "hasWarning", "warningToolTip"
// and "readOnlyDisplayName".
//
// Threads: every operation may be called from any thread. Binding, enabling
// and capture control are serialised by the source's control lock, held while
// the input starts or stops; the fields are read under a lock of their own
// that is never held across a call to the input, so readers never wait for a
// capture to stop. The input's delegate calls arrive on its capture thread:
// frames go to the sessions under the session list's lock, messages change
// the warnings there (observers of "warnings" are called on that thread and
// must not wait for a thread that controls capture).
class KVRLiveSource : public platform::Observable, public KVRDeviceInputDelegate
{
public:
    // Keys of the dictionary form.
    static inline const QString kDisplayNameKey = QStringLiteral("displayName");
    static inline const QString kInputUniqueIDKey = QStringLiteral("inputUniqueID");
    static inline const QString kInputDisplayNameKey = QStringLiteral("inputDisplayName");
    static inline const QString kDeviceTypeKey = QStringLiteral("DeviceType");
    static inline const QString kEnabledKey = QStringLiteral("enabled");
    static inline const QString kInputSettingsKey = QStringLiteral("inputSettings");
    // Settings the source reads itself.
    static inline const QString kAutoDetectInputFormatKey = QStringLiteral("autoDetectInputFormat");
    static inline const QString kDisplayModeNameKey = QStringLiteral("displayModeName");

    // A new source: empty names, device type 3, no input, no settings,
    // disabled, no warnings, no sessions.
    KVRLiveSource();
    // Reads the dictionary form: each key present (and of the right kind) is
    // applied through its setter, "enabled" last. No input is bound yet, so
    // no capture starts.
    explicit KVRLiveSource(const QVariantMap &dictionary);
    // A source that still captures stops (and stops being the input's
    // delegate) first.
    ~KVRLiveSource() override;

    KVRLiveSource(const KVRLiveSource &) = delete;
    KVRLiveSource &operator=(const KVRLiveSource &) = delete;

    // "DeviceType" and "enabled" always; the names and "inputSettings" when
    // the source has them.
    QVariantMap dictionaryRepresentation() const;

    // The text of a live item's validation reason: 12 "Live source is not
    // available", 13 "Live source disabled", 14 "Live capture not started",
    // 15 "Live input format is not valid"; a null text for any other.
    static QString stringFromValidationErrorReason(int32_t reason);

    // --- Fields ---------------------------------------------------------------

    QString displayName() const;
    void setDisplayName(const QString &displayName);
    QString inputUniqueID() const;
    void setInputUniqueID(const QString &uniqueID);
    QString inputDisplayName() const;
    void setInputDisplayName(const QString &name);
    // A KVRDeviceType.
    int32_t deviceType() const;
    void setDeviceType(int32_t deviceType);
    // The settings handed to the input when capture starts; empty while the
    // source has none (hasSettings).
    QVariantMap settings() const;
    bool hasSettings() const;
    void setSettings(const QVariantMap &settings);

    // --- Binding and capture ----------------------------------------------------

    std::shared_ptr<KVRDeviceInput> input() const;
    // Binds another input (or none). With updateInputProperties and an input,
    // the source first takes the input's name, unique ID and device type.
    // Binding the bound input again changes nothing (the warnings stay).
    void setInput(const std::shared_ptr<KVRDeviceInput> &input, bool updateInputProperties);
    // Binds another input (or none): the warnings go, a capture of the old
    // input stops, and an enabled source starts capturing the new one.
    void setInput(const std::shared_ptr<KVRDeviceInput> &input);

    bool isEnabled() const;
    // Sets the flag and clears the warnings; with an input bound, enabling
    // starts its capture and disabling stops it.
    void setEnabled(bool enabled);

    // After the operator changed the settings: a running capture of an
    // enabled source is stopped by the input itself, the warnings go, and the
    // capture starts again with the new settings.
    void restartCapture();
    // Becomes the input's delegate, hands it the settings and starts it;
    // the input's answer (false with no input bound).
    bool startCapture();
    // The input stops delivering to the source and stops capturing.
    void stopCapture();

    // --- Sessions ---------------------------------------------------------------

    // Registers a session for every captured frame, after those already
    // registered; it is held while registered. Not from inside a frame
    // delivery (refused with a log line).
    void addLiveSession(const std::shared_ptr<KVRLiveFrameReceiver> &session);
    void removeLiveSession(const std::shared_ptr<KVRLiveFrameReceiver> &session);
    qsizetype numberOfLiveSessions() const;

    // --- Display -----------------------------------------------------------------

    // The logo of the device type (a null image for an unknown type).
    QImage inputDeviceLogoImage() const;
    bool hasWarning() const;
    // The first warning; empty without one.
    QString warningToolTip() const;
    // The input name, then " (<mode>)" with the display mode's name when
    // there is one (the input's selected mode with format detection on,
    // else the settings' "displayModeName"), then " <Missing>" when no input
    // is bound; empty when the source has no input name.
    QString inputDescription() const;
    QString readOnlyDisplayName() const { return displayName(); }

    // The input's warnings (critical and warning messages), oldest first.
    QStringList warnings() const { return m_warnings.snapshot(); }
    void addWarning(const QString &warning);
    void removeAllWarnings();

    // --- KVRDeviceInputDelegate (the input's capture thread) ----------------------

    void inputFormatWillChange(const std::shared_ptr<const KVRDeviceDisplayMode> &format) override;
    void inputFormatDidChange() override;
    void inputDidProduceVideoBuffer(const std::shared_ptr<platform::SampleBuffer> &videoBuffer,
                                    const std::shared_ptr<platform::SampleBuffer> &audioBuffer,
                                    const std::shared_ptr<platform::SampleBuffer> &closedCaptionBuffer,
                                    const QVariant &timecode, double systemTime) override;
    void logMessage(const QString &message, int32_t level, bool show) override;

    // --- Observation -----------------------------------------------------------------

    QVariant valueForKey(const QString &key) const override;
    bool setValueForKey(const QString &key, const QVariant &value) override;
    std::shared_ptr<platform::Observable> observableForKey(const QString &key) const override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

private:
    // Stores a field under the field lock and announces it.
    template <typename T, typename U>
    void setField(const QString &key, T &field, U &&value)
    {
        willChange(key);
        {
            std::lock_guard lock(m_fieldsMutex);
            field = std::forward<U>(value);
        }
        didChange(key);
    }
    template <typename T>
    T readField(const T &field) const
    {
        std::lock_guard lock(m_fieldsMutex);
        return field;
    }

    // Serialises binding, enabling and capture control; recursive, since
    // they call each other. Taken before m_fieldsMutex, never after.
    mutable std::recursive_mutex m_controlMutex;
    // Guards the fields below; held only for a read or an assignment.
    mutable std::mutex m_fieldsMutex;
    QString m_displayName;
    QString m_inputUniqueID;
    QString m_inputDisplayName;
    int32_t m_deviceType;
    std::shared_ptr<KVRDeviceInput> m_input;
    std::optional<QVariantMap> m_settings;
    bool m_enabled = false;
    // The input was made to deliver to this source (startCapture) and has
    // not been told otherwise (stopCapture). Under m_controlMutex.
    bool m_isInputDelegate = false;

    platform::ObservableList<QString> m_warnings{*this, QStringLiteral("warnings")};

    // The registered sessions, in registration order. The lock is held for a
    // whole fan-out.
    mutable std::mutex m_sessionsMutex;
    QList<std::shared_ptr<KVRLiveFrameReceiver>> m_inputSessions;
    // The thread delivering frames to the sessions, while it does.
    std::atomic<std::thread::id> m_fanOutThread{};
};

Q_DECLARE_METATYPE(std::shared_ptr<KVRLiveSource>)
