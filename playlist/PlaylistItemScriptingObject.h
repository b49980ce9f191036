#pragma once

#include "platform/ScriptingObject.h"

#include <memory>

class PlaylistItem;

// A clip as the scripting layer sees it (the interface
// "com.kelvramedia.VanteloVideo.Clip"): the item's scripting keys and its
// play and cue commands. Made per call for the item at the clip's path;
// holds the item, not its place.
//
// Threads: main thread only.
class PlaylistItemScriptingObject : public platform::ScriptingObject
{
public:
    static inline const QString kInterface = QStringLiteral("com.kelvramedia.VanteloVideo.Clip");

    explicit PlaylistItemScriptingObject(std::shared_ptr<PlaylistItem> item);

    std::shared_ptr<PlaylistItem> item() const { return m_item; }

    // Sets one property of an item through its scripting setter; an error
    // for a key the clip does not have or a value the setter refuses. Also
    // how a new clip is given the properties of its record.
    static platform::Error setValueForScriptingKey(PlaylistItem &item, const QString &key, const QVariant &value);

    QStringList scriptingInterfaces() const override { return {kInterface}; }
    QVariant valueForScriptingKey(const QString &key) const override;
    platform::Error setValueForScriptingKey(const QString &key, const QVariant &value) override;
    platform::Result<QVariant> performScriptingCommand(const QString &commandKey, const QVariantList &arguments) override;

private:
    std::shared_ptr<PlaylistItem> m_item;
};
