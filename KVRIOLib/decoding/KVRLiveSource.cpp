/*
 * Binds one device input to a list of frame receivers and drives the input's capture from two
 * facts, the enabled flag and the bound input. setInput, setEnabled and restartCapture compare
 * those facts with the input's running state and leave the work to startCapture and stopCapture,
 * which attach and detach this object as the input's delegate. Frames and messages then come back
 * through the delegate methods: frames go to the sessions in order, and the more serious messages
 * also join the warnings. Control calls nest under a recursive mutex, while the field and session
 * mutexes are not recursive, so code holding one of those must not call a method that takes it
 * again. The key-value methods at the end expose the same getters and setters by name.
 */
#include "KVRIOLib/decoding/KVRLiveSource.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/Utilities/ValueDescription.h"
#include "KVRIOLib/decoding/KVRLiveFrameReceiver.h"
#include "KVRIOLib/devices/KVRDevice.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "platform/SampleBuffer.h"
#include "platform/VariantKind.h"

#include <QDebug>
#include <QHash>

namespace {

// These names serve observation, not storage: the settings are observed as "settings" but stored
// in the dictionary form as "inputSettings".
const QString kInputKey = QStringLiteral("input");
const QString kSettingsKey = QStringLiteral("settings");
const QString kWarningsKey = QStringLiteral("warnings");
const QString kInputDescriptionKey = QStringLiteral("inputDescription");
const QString kInputDeviceLogoImageKey = QStringLiteral("inputDeviceLogoImage");
const QString kHasWarningKey = QStringLiteral("hasWarning");
const QString kWarningToolTipKey = QStringLiteral("warningToolTip");
const QString kReadOnlyDisplayNameKey = QStringLiteral("readOnlyDisplayName");

// One line on the process's standard log, not the technical log: capture
// control is traced there for diagnosis.
void console(const QString &line)
{
    // Without noquote, QDebug would wrap the string in quotation marks and escape special
    // characters in it.
    qInfo().noquote() << line;
}

} // namespace

KVRLiveSource::KVRLiveSource()
    : m_displayName(QLatin1String("")),
      m_inputUniqueID(QLatin1String("")),
      m_inputDisplayName(QLatin1String("")),
      m_deviceType(KVRDeviceTypeVNTV)
{
}

// Delegates to the default constructor first, so a key that is absent or of the wrong kind leaves
// the default in place.
KVRLiveSource::KVRLiveSource(const QVariantMap &dictionary) : KVRLiveSource()
{
    // The stored form comes from the settings file: each value is taken only
    // when it has the expected kind.
    const auto text = [&](const QString &key) -> std::optional<QString> {
        // A missing key yields an invalid QVariant, whose type is not QString, so absence and a
        // wrong kind take the same path to nullopt.
        const QVariant value = dictionary.value(key);
        if (value.typeId() == QMetaType::QString)
            return value.toString();
        return std::nullopt;
    };
    if (const auto name = text(kDisplayNameKey))
        setDisplayName(*name);
    if (const auto uniqueID = text(kInputUniqueIDKey))
        setInputUniqueID(*uniqueID);
    if (const auto inputName = text(kInputDisplayNameKey))
        setInputDisplayName(*inputName);
    const QVariant deviceType = dictionary.value(kDeviceTypeKey);
    // The type is written as an unsigned number and narrowed back here: -1 is stored as
    // 4294967295, read as that long long, and becomes -1 again in 32 bits.
    if (platform::isNumberVariant(deviceType))
        setDeviceType(int32_t(deviceType.toLongLong()));
    const QVariant settings = dictionary.value(kInputSettingsKey);
    // When the map is missing the setter is not called, so hasSettings stays false, which is
    // different from having an empty map.
    if (settings.typeId() == QMetaType::QVariantMap)
        setSettings(settings.toMap());
    // Last: with no input bound yet, enabling starts nothing.
    const QVariant enabled = dictionary.value(kEnabledKey);
    if (platform::isNumberVariant(enabled))
        setEnabled(enabled.toDouble() != 0);
}

KVRLiveSource::~KVRLiveSource()
{
    // The input holds this source as a plain delegate pointer: it must not
    // deliver to it once it is gone.
    std::lock_guard control(m_controlMutex);
    // The flag decides, not isRunning: startCapture sets it before the input has answered, so a
    // bound input that failed to start is detached too. stopCapture takes the control lock again,
    // which the recursive mutex allows.
    if (m_isInputDelegate && readField(m_input))
        stopCapture();
}

QVariantMap KVRLiveSource::dictionaryRepresentation() const
{
    QVariantMap dictionary;
    // Held for the whole build, so that the values belong to one moment. The members are read
    // directly because the getters lock this same non-recursive mutex and would block here.
    std::lock_guard lock(m_fieldsMutex);
    // Null and empty differ: a null text is left out of the dictionary, an empty one is written.
    if (!m_displayName.isNull())
        dictionary.insert(kDisplayNameKey, m_displayName);
    if (!m_inputUniqueID.isNull())
        dictionary.insert(kInputUniqueIDKey, m_inputUniqueID);
    if (!m_inputDisplayName.isNull())
        dictionary.insert(kInputDisplayNameKey, m_inputDisplayName);
    dictionary.insert(kDeviceTypeKey, uint(m_deviceType));
    dictionary.insert(kEnabledKey, m_enabled);
    if (m_settings)
        dictionary.insert(kInputSettingsKey, *m_settings);
    return dictionary;
}

QString KVRLiveSource::stringFromValidationErrorReason(int32_t reason)
{
    switch (reason) {
    case 12: return QStringLiteral("Live source is not available");
    case 13: return QStringLiteral("Live source disabled");
    case 14: return QStringLiteral("Live capture not started");
    case 15: return QStringLiteral("Live input format is not valid");
    default: return QString();
    }
}

// --- Fields -----------------------------------------------------------------------

QString KVRLiveSource::displayName() const { return readField(m_displayName); }
void KVRLiveSource::setDisplayName(const QString &displayName)
{
    // setField calls willChange and didChange outside the field lock, so code they run can read
    // the fields back without blocking on it.
    setField(kDisplayNameKey, m_displayName, displayName);
}

QString KVRLiveSource::inputUniqueID() const { return readField(m_inputUniqueID); }
void KVRLiveSource::setInputUniqueID(const QString &uniqueID)
{
    setField(kInputUniqueIDKey, m_inputUniqueID, uniqueID);
}

QString KVRLiveSource::inputDisplayName() const { return readField(m_inputDisplayName); }
void KVRLiveSource::setInputDisplayName(const QString &name)
{
    setField(kInputDisplayNameKey, m_inputDisplayName, name);
}

int32_t KVRLiveSource::deviceType() const { return readField(m_deviceType); }
void KVRLiveSource::setDeviceType(int32_t deviceType)
{
    // The observed key starts with a small letter; kDeviceTypeKey, "DeviceType", belongs to the
    // dictionary form only.
    setField(QStringLiteral("deviceType"), m_deviceType, deviceType);
}

QVariantMap KVRLiveSource::settings() const
{
    std::lock_guard lock(m_fieldsMutex);
    // A source without settings and one with an empty map both return an empty map here;
    // hasSettings tells them apart.
    return m_settings.value_or(QVariantMap());
}

bool KVRLiveSource::hasSettings() const
{
    std::lock_guard lock(m_fieldsMutex);
    return m_settings.has_value();
}

void KVRLiveSource::setSettings(const QVariantMap &settings)
{
    // Only the field changes. The input receives settings in startCapture, so a running capture
    // keeps its old ones until restartCapture. Even an empty map counts as having settings from
    // here on.
    setField(kSettingsKey, m_settings, std::optional<QVariantMap>(settings));
}

// --- Binding and capture -------------------------------------------------------------

std::shared_ptr<KVRDeviceInput> KVRLiveSource::input() const
{
    return readField(m_input);
}

bool KVRLiveSource::isEnabled() const
{
    return readField(m_enabled);
}

void KVRLiveSource::setInput(const std::shared_ptr<KVRDeviceInput> &input, bool updateInputProperties)
{
    // Keeps the binding unchanged between this comparison and the one in the other overload, which
    // locks again on the same thread.
    std::lock_guard control(m_controlMutex);
    if (input == this->input())
        return;
    // Taken over before the binding, so whoever is told of the new "input" already reads its name,
    // ID and type. Unbinding keeps the old values, which lets inputDescription still name the
    // missing input.
    if (input && updateInputProperties) {
        setInputDisplayName(input->name());
        setInputUniqueID(input->uniqueID());
        setDeviceType(input->deviceType());
    }
    setInput(input);
}

void KVRLiveSource::setInput(const std::shared_ptr<KVRDeviceInput> &input)
{
    std::lock_guard control(m_controlMutex);
    const std::shared_ptr<KVRDeviceInput> previous = this->input();
    if (input == previous)
        return;
    // Cleared before the new capture starts, so a warning raised during that start is kept.
    removeAllWarnings();
    const bool enabled = isEnabled();
    // Stopped while it is still the bound input: stopCapture works on it.
    if (enabled && previous && previous->isRunning())
        stopCapture();
    // The field must change between the stop and the start, since both methods look up the bound
    // input themselves: the stop needs the old one, the start the new one.
    setField(kInputKey, m_input, input);
    if (enabled && input && !input->isRunning())
        startCapture();
}

void KVRLiveSource::setEnabled(bool enabled)
{
    std::lock_guard control(m_controlMutex);
    // Stored before the check for an input, so a source enabled while unbound remembers it and
    // setInput starts the capture later.
    setField(kEnabledKey, m_enabled, enabled);
    removeAllWarnings();
    const std::shared_ptr<KVRDeviceInput> input = this->input();
    if (!input)
        return;
    // Enabling again while the input runs does not interrupt the capture; it only announces the
    // flag and clears the warnings.
    if (enabled && !input->isRunning())
        startCapture();
    else if (!enabled && input->isRunning())
        stopCapture();
}

void KVRLiveSource::restartCapture()
{
    std::lock_guard control(m_controlMutex);
    const std::shared_ptr<KVRDeviceInput> input = this->input();
    if (!input)
        return;
    const bool enabled = isEnabled();
    // The input stops by itself and keeps its delegate: startCapture below
    // makes this source its delegate again with the new settings.
    if (enabled && input->isRunning())
        input->stopCapture();
    // Placed between stop and start: messages from the stop are dropped, messages from the new
    // start survive. A disabled source gets no further than this.
    removeAllWarnings();
    // Tested afresh rather than relying on the stop above, so an enabled source whose input was
    // not running is started as well.
    if (enabled && !input->isRunning())
        startCapture();
}

bool KVRLiveSource::startCapture()
{
    std::lock_guard control(m_controlMutex);
    const std::shared_ptr<KVRDeviceInput> input = this->input();
    if (!input) {
        // Goes straight to the log controller, not through this object's logMessage, which would
        // add the text to the warnings.
        KVRLogController::logMessage(
            QStringLiteral("Live source '%1' cannot start capturing: no input is bound").arg(displayName()), 1, false);
        return false;
    }
    // Attached before the start, so that frames and messages produced while the input starts
    // already reach this source.
    input->setDelegate(this);
    m_isInputDelegate = true;
    const bool withSettings = hasSettings();
    const QVariantMap settings = this->settings();
    // With no settings the input is given an empty map; only the trace line below shows the
    // difference, as "(null)".
    input->setSettingsDictionary(settings);
    console(QStringLiteral("Start capture (LiveEvent: %1) %2")
                .arg(displayName(), withSettings ? describeValue(settings) : QStringLiteral("(null)")));
    // A refusal leaves the delegate and m_isInputDelegate set, so messages still arrive. setInput,
    // setEnabled and restartCapture ignore this result; only a direct caller sees it.
    return input->startCapture();
}

void KVRLiveSource::stopCapture()
{
    std::lock_guard control(m_controlMutex);
    const std::shared_ptr<KVRDeviceInput> input = this->input();
    console(QStringLiteral("Stop capture (LiveEvent: %1)").arg(displayName()));
    if (!input)
        return;
    // Once setDelegate returns, no delivery to this source is under way.
    input->setDelegate(nullptr);
    m_isInputDelegate = false;
    // Comes after the detaching, so what the input reports while stopping reaches neither the
    // sessions nor the warnings.
    input->stopCapture();
}

// --- Sessions ------------------------------------------------------------------------------

void KVRLiveSource::addLiveSession(const std::shared_ptr<KVRLiveFrameReceiver> &session)
{
    if (!session)
        return;
    // Matches only when the call comes from inside a session's frame handling on this very thread.
    // Any other thread passes and waits at the mutex until the frame is done.
    if (m_fanOutThread.load() == std::this_thread::get_id()) {
        // The list is locked for the delivery under way: waiting would never end.
        KVRLogController::logMessage(
            QStringLiteral("LiveInput '%1': a session cannot be added while a frame is delivered").arg(displayName()),
            0, false);
        return;
    }
    qsizetype count = 0;
    {
        std::lock_guard lock(m_sessionsMutex);
        // Duplicates are not filtered: a session added twice is counted twice and gets each frame
        // twice, and a single removal takes out both entries.
        m_inputSessions.append(session);
        count = m_inputSessions.size();
    }
    // Logged from the copied count after the lock is released, so writing the line does not hold
    // up a frame.
    console(QStringLiteral("LiveInput '%1' new session added (count: %2)").arg(displayName()).arg(count));
}

void KVRLiveSource::removeLiveSession(const std::shared_ptr<KVRLiveFrameReceiver> &session)
{
    if (m_fanOutThread.load() == std::this_thread::get_id()) {
        KVRLogController::logMessage(
            QStringLiteral("LiveInput '%1': a session cannot be removed while a frame is delivered").arg(displayName()),
            0, false);
        return;
    }
    qsizetype count = 0;
    std::shared_ptr<KVRLiveFrameReceiver> released; // let go of outside the lock
    {
        // Waits for a delivery under way, so once this method returns the session is given no
        // further frames.
        std::lock_guard lock(m_sessionsMutex);
        // The extra reference keeps a session's destructor from running under the lock, where a
        // call back to numberOfLiveSessions would block on the same mutex.
        if (m_inputSessions.contains(session))
            released = session;
        m_inputSessions.removeAll(session);
        count = m_inputSessions.size();
    }
    console(QStringLiteral("LiveInput '%1' session removed (count: %2)").arg(displayName()).arg(count));
}

qsizetype KVRLiveSource::numberOfLiveSessions() const
{
    // Waits while a frame is handed out, so it must not be called from a session's own frame
    // handling, where this thread already holds the lock.
    std::lock_guard lock(m_sessionsMutex);
    return m_inputSessions.size();
}

// --- Device input delegate --------------------------------------------------------------------

void KVRLiveSource::inputFormatWillChange(const std::shared_ptr<const KVRDeviceDisplayMode> &)
{
}

void KVRLiveSource::inputFormatDidChange()
{
    console(QStringLiteral("Input format did change (Live Event: '%1')").arg(displayName()));
}

void KVRLiveSource::inputDidProduceVideoBuffer(const std::shared_ptr<platform::SampleBuffer> &videoBuffer,
                                               const std::shared_ptr<platform::SampleBuffer> &audioBuffer,
                                               const std::shared_ptr<platform::SampleBuffer> &closedCaptionBuffer,
                                               const QVariant &timecode, double)
{
    // Synchronously and under the lock: a session is never removed while it
    // is being given a frame. The samples are the input's own, not copies.
    std::lock_guard lock(m_sessionsMutex);
    // Written only with the lock held, so two deliveries cannot overwrite each other's id.
    m_fanOutThread.store(std::this_thread::get_id());
    // Sessions run one after another on the calling thread, so a slow one delays those after it
    // and the input itself. as_const keeps the loop from detaching, and so copying, a shared
    // QList.
    for (const std::shared_ptr<KVRLiveFrameReceiver> &session : std::as_const(m_inputSessions))
        session->inputDidProduceVideoBuffer(videoBuffer, audioBuffer, closedCaptionBuffer, timecode);
    // A default id equals that of no running thread, so between frames the checks in
    // addLiveSession and removeLiveSession let everyone through.
    m_fanOutThread.store(std::thread::id());
}

void KVRLiveSource::logMessage(const QString &message, int32_t level, bool show)
{
    // Levels 0 and 1 are kept for display as well as logged; a message of level 2, for instance,
    // goes to the log alone.
    if (level == 0 || level == 1)
        addWarning(message);
    KVRLogController::logMessage(message, level, show);
}

// --- Display -------------------------------------------------------------------------------------

QImage KVRLiveSource::inputDeviceLogoImage() const
{
    return KVRDeviceController::deviceLogoImageForDeviceType(deviceType());
}

bool KVRLiveSource::hasWarning() const
{
    return m_warnings.count() > 0;
}

QString KVRLiveSource::warningToolTip() const
{
    return m_warnings.at(0);
}

QString KVRLiveSource::inputDescription() const
{
    const QString name = inputDisplayName();
    if (name.isEmpty())
        return QLatin1String("");
    const std::shared_ptr<KVRDeviceInput> input = this->input();
    const QVariantMap settings = this->settings();
    QString modeName;
    // A missing key converts to false, so a source without settings takes the other branch and
    // finds no mode name there either.
    if (settings.value(kAutoDetectInputFormatKey).toBool()) {
        if (input) {
            // The input may have no selected mode; the name then stays empty and no brackets are
            // added.
            if (const std::shared_ptr<const KVRDeviceDisplayMode> mode = input->selectedDisplayMode())
                modeName = mode->name();
        }
    } else {
        modeName = settings.value(kDisplayModeNameKey).toString();
    }
    // For the name "Cam", the settings' mode "1080p25" and no input, the result is "Cam (1080p25)
    // <Missing>". With format detection on it is "Cam <Missing>", as there is no input to ask for
    // a mode.
    QString text = name;
    if (!modeName.isEmpty())
        text += QStringLiteral(" (%1)").arg(modeName);
    if (!input)
        text += QStringLiteral(" <Missing>");
    return text;
}

void KVRLiveSource::addWarning(const QString &warning)
{
    m_warnings.append(warning);
}

void KVRLiveSource::removeAllWarnings()
{
    m_warnings.removeAll();
}

// --- Observation -------------------------------------------------------------------------------------

QVariant KVRLiveSource::valueForKey(const QString &key) const
{
    using Getter = QVariant (*)(const KVRLiveSource &);
    // Built once, on the first call, and shared by all sources. The lambdas capture nothing, which
    // lets them be stored as plain function pointers and take the source as an argument.
    static const QHash<QString, Getter> getters = {
        {kDisplayNameKey, [](const KVRLiveSource &s) -> QVariant { return s.displayName(); }},
        {kInputUniqueIDKey, [](const KVRLiveSource &s) -> QVariant { return s.inputUniqueID(); }},
        {kInputDisplayNameKey, [](const KVRLiveSource &s) -> QVariant { return s.inputDisplayName(); }},
        {QStringLiteral("deviceType"), [](const KVRLiveSource &s) -> QVariant { return s.deviceType(); }},
        {kInputKey, [](const KVRLiveSource &s) -> QVariant { return QVariant::fromValue(s.input()); }},
        {kSettingsKey, [](const KVRLiveSource &s) -> QVariant {
             // No settings become an invalid QVariant, so an observer can tell them from an empty
             // map.
             return s.hasSettings() ? QVariant(s.settings()) : QVariant();
         }},
        {kEnabledKey, [](const KVRLiveSource &s) -> QVariant { return s.isEnabled(); }},
        {QStringLiteral("isEnabled"), [](const KVRLiveSource &s) -> QVariant { return s.isEnabled(); }},
        {kWarningsKey, [](const KVRLiveSource &s) -> QVariant { return QVariant::fromValue(s.warnings()); }},
        {kInputDescriptionKey, [](const KVRLiveSource &s) -> QVariant { return s.inputDescription(); }},
        {kInputDeviceLogoImageKey, [](const KVRLiveSource &s) -> QVariant { return s.inputDeviceLogoImage(); }},
        {kHasWarningKey, [](const KVRLiveSource &s) -> QVariant { return s.hasWarning(); }},
        {kWarningToolTipKey, [](const KVRLiveSource &s) -> QVariant { return s.warningToolTip(); }},
        {kReadOnlyDisplayNameKey, [](const KVRLiveSource &s) -> QVariant { return s.readOnlyDisplayName(); }},
    };
    const auto getter = getters.constFind(key);
    if (getter != getters.constEnd())
        return (*getter)(*this);
    return Observable::valueForKey(key);
}

bool KVRLiveSource::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == kDisplayNameKey && value.canConvert<QString>()) {
        setDisplayName(value.toString());
        return true;
    }
    // Writing this key has the full effect of setEnabled: it clears the warnings and may start or
    // stop the capture.
    if (key == kEnabledKey && value.canConvert<bool>()) {
        setEnabled(value.toBool());
        return true;
    }
    // Takes a real map only, with no conversion; a value of another kind falls through to the base
    // class, as does an unconvertible one for the keys above.
    if (key == kSettingsKey && value.typeId() == QMetaType::QVariantMap) {
        setSettings(value.toMap());
        return true;
    }
    if (key == kReadOnlyDisplayNameKey)
        return true; // shown only: setting it does nothing
    return Observable::setValueForKey(key, value);
}

std::shared_ptr<platform::Observable> KVRLiveSource::observableForKey(const QString &key) const
{
    // Returns the input bound at this moment, or a null pointer with none.
    if (key == kInputKey)
        return input();
    return Observable::observableForKey(key);
}

// The derived keys have no field that setField could announce, so each names the keys it follows:
// setDisplayName announces "displayName", and "readOnlyDisplayName" changes with it. A new derived
// key needs an entry here as well as a getter in valueForKey.
QStringList KVRLiveSource::keyPathsAffectingKey(const QString &key) const
{
    if (key == kInputDescriptionKey)
        return {kSettingsKey, kInputKey, QStringLiteral("input.selectedDisplayMode")};
    if (key == kInputDeviceLogoImageKey)
        return {QStringLiteral("deviceType")};
    if (key == kHasWarningKey || key == kWarningToolTipKey)
        return {kWarningsKey};
    if (key == kReadOnlyDisplayNameKey)
        return {kDisplayNameKey};
    return Observable::keyPathsAffectingKey(key);
}
