#pragma once

#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "platform/ScriptingObject.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class PlaybackController;

// A format of an output device as scripts see it: a copy of the format's
// name, made fresh for every request and holding no reference to the format.
//
// Threads: main thread, where scripting requests are handled.
class ASOutputDeviceDisplayMode : public platform::ScriptingObject
{
public:
    static inline const QString kInterface = QStringLiteral("com.kelvramedia.VanteloVideo.OutputDeviceDisplayMode");
    static inline const QString kDisplayNameKey = QStringLiteral("displayName");

    // A format with an empty name: what there is without a player.
    ASOutputDeviceDisplayMode() = default;
    explicit ASOutputDeviceDisplayMode(const KVRDeviceDisplayMode &displayMode);

    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString &displayName) { m_displayName = displayName; }

    QStringList scriptingInterfaces() const override { return {kInterface}; }
    QVariant valueForScriptingKey(const QString &key) const override;

private:
    QString m_displayName;
};

using ASOutputDeviceDisplayModeList = QList<std::shared_ptr<ASOutputDeviceDisplayMode>>;

// An output device as scripts see it: a copy of the output's name and one
// format wrapper per format of the output, in the output's order, made
// fresh for every request and holding no reference to the output.
//
// Its selected format is not the output's: reading it gives the first
// player's format and setting it stops the first player, then selects the
// format of that name on it (even the format in use), whatever output the
// wrapper stands for. With no player, or a player with no output, reading
// gives a format with an empty name and setting does nothing.
//
// Threads: main thread, where scripting requests are handled.
class ASOutputDevice : public platform::ScriptingObject
{
public:
    static inline const QString kInterface = QStringLiteral("com.kelvramedia.VanteloVideo.OutputDevice");
    static inline const QString kDisplayNameKey = QStringLiteral("displayName");
    static inline const QString kDisplayModesKey = QStringLiteral("displayModes");
    static inline const QString kSelectedDisplayModeKey = QStringLiteral("selectedDisplayMode");

    // The application's first player at the moment of the call; null when
    // there is none. Not owned.
    using FirstPlayer = std::function<PlaybackController *()>;

    // A device with an empty name and no formats.
    explicit ASOutputDevice(FirstPlayer firstPlayer);
    ASOutputDevice(const KVRDeviceOutput &output, FirstPlayer firstPlayer);

    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString &displayName) { m_displayName = displayName; }
    ASOutputDeviceDisplayModeList displayModes() const { return m_displayModes; }
    void setDisplayModes(const ASOutputDeviceDisplayModeList &displayModes) { m_displayModes = displayModes; }

    std::shared_ptr<ASOutputDeviceDisplayMode> selectedDisplayMode() const;
    void setSelectedDisplayMode(const ASOutputDeviceDisplayMode &displayMode);

    QStringList scriptingInterfaces() const override { return {kInterface}; }
    QVariant valueForScriptingKey(const QString &key) const override;
    platform::Error setValueForScriptingKey(const QString &key, const QVariant &value) override;
    qsizetype countOfScriptingElements(const QString &elementKey) const override;
    std::shared_ptr<platform::ScriptingObject> scriptingElementAtIndex(const QString &elementKey,
                                                                       qsizetype index) const override;

private:
    QString m_displayName;
    ASOutputDeviceDisplayModeList m_displayModes;
    FirstPlayer m_firstPlayer;
};

using ASOutputDeviceList = QList<std::shared_ptr<ASOutputDevice>>;
