#pragma once

#include "platform/ScriptingObject.h"

#include <memory>

class PlaylistDocument;
class PlaylistItem;

// A playlist document as the scripting layer sees it (the interface
// "com.kelvramedia.VanteloVideo.Playlist"): its scripting keys, its clips
// as the elements "clips" and its commands. A clip to add arrives as a
// record of model keys and becomes a new, empty item given those
// properties one by one (newClipWithProperties). Made per call; holds the
// document.
//
// Threads: main thread only.
class PlaylistDocumentScriptingObject : public platform::ScriptingObject
{
public:
    static inline const QString kInterface = QStringLiteral("com.kelvramedia.VanteloVideo.Playlist");
    static inline const QString kClipsKey = QStringLiteral("clips");

    explicit PlaylistDocumentScriptingObject(std::shared_ptr<PlaylistDocument> document);

    // An empty new item given each property of the record (model keys)
    // through its scripting setters, the media file first. An error, and no
    // item, when a setter refuses a value or the record has no media file.
    static platform::Result<std::shared_ptr<PlaylistItem>> newClipWithProperties(const QVariantMap &properties);

    QStringList scriptingInterfaces() const override { return {kInterface}; }
    QVariant valueForScriptingKey(const QString &key) const override;
    qsizetype countOfScriptingElements(const QString &elementKey) const override;
    std::shared_ptr<platform::ScriptingObject> scriptingElementAtIndex(const QString &elementKey,
                                                                       qsizetype index) const override;
    platform::Result<QVariant> performScriptingCommand(const QString &commandKey, const QVariantList &arguments) override;

private:
    std::shared_ptr<PlaylistDocument> m_document;
};
