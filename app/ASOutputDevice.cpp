/*
 * Presents an output device and its formats to scripts through string keys. The names and the
 * format list are copied at construction, while the selected format is looked up through
 * m_firstPlayer on each request. A script's write passes from setValueForScriptingKey to
 * setSelectedDisplayMode, which stops the player and then selects by name.
 */
#include "app/ASOutputDevice.h"

#include "playlist/PlaybackController.h"

ASOutputDeviceDisplayMode::ASOutputDeviceDisplayMode(const KVRDeviceDisplayMode &displayMode)
    : m_displayName(displayMode.name())
{
}

QVariant ASOutputDeviceDisplayMode::valueForScriptingKey(const QString &key) const
{
    if (key == kDisplayNameKey)
        return m_displayName;
    return {};
}

ASOutputDevice::ASOutputDevice(FirstPlayer firstPlayer) : m_firstPlayer(std::move(firstPlayer)) {}

ASOutputDevice::ASOutputDevice(const KVRDeviceOutput &output, FirstPlayer firstPlayer)
    : m_displayName(output.name()), m_firstPlayer(std::move(firstPlayer))
{
    // Null entries are skipped, so an index in m_displayModes can be lower than in the output's
    // own list.
    for (const auto &displayMode : output.availableDisplayModes())
        if (displayMode)
            m_displayModes.append(std::make_shared<ASOutputDeviceDisplayMode>(*displayMode));
}

std::shared_ptr<ASOutputDeviceDisplayMode> ASOutputDevice::selectedDisplayMode() const
{
    // An empty std::function throws when called, so it is tested first and counts as having no
    // player.
    PlaybackController *player = m_firstPlayer ? m_firstPlayer() : nullptr;
    const auto displayMode = player ? player->selectedDisplayMode() : nullptr;
    return displayMode ? std::make_shared<ASOutputDeviceDisplayMode>(*displayMode)
                       : std::make_shared<ASOutputDeviceDisplayMode>();
}

void ASOutputDevice::setSelectedDisplayMode(const ASOutputDeviceDisplayMode &displayMode)
{
    const QString name = displayMode.displayName();
    PlaybackController *player = m_firstPlayer ? m_firstPlayer() : nullptr;
    if (!player || !player->selectedOutputDevice())
        return;
    // Playback stops before the output changes, even for the format in use.
    player->stop();
    player->selectDisplayModeWithName(name);
}

QVariant ASOutputDevice::valueForScriptingKey(const QString &key) const
{
    if (key == kDisplayNameKey)
        return m_displayName;
    if (key == kSelectedDisplayModeKey)
        return selectedDisplayMode()->displayName();
    return {};
}

platform::Error ASOutputDevice::setValueForScriptingKey(const QString &key, const QVariant &value)
{
    if (key != kSelectedDisplayModeKey)
        return ScriptingObject::setValueForScriptingKey(key, value);
    // The script's value is wrapped as a format so that this path shares the stop-then-select
    // order. A value with no string form becomes an empty name.
    ASOutputDeviceDisplayMode displayMode;
    displayMode.setDisplayName(value.toString());
    setSelectedDisplayMode(displayMode);
    return {};
}

qsizetype ASOutputDevice::countOfScriptingElements(const QString &elementKey) const
{
    return elementKey == kDisplayModesKey ? m_displayModes.size() : 0;
}

std::shared_ptr<platform::ScriptingObject> ASOutputDevice::scriptingElementAtIndex(const QString &elementKey,
                                                                                   qsizetype index) const
{
    if (elementKey != kDisplayModesKey)
        return nullptr;
    // value() answers a null pointer for an index outside the list, where at() would require a
    // valid one.
    return m_displayModes.value(index);
}
