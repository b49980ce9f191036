#pragma once

#include "platform/Error.h"
#include "platform/ScriptingDefinition.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {
class ScriptingApplication;
}

// What graphics projects bring to the scripting layer: their interface file
// and the installation of project documents as scriptable documents of the
// application (KVRCGProjectDocumentScriptingObject). The application's
// definition is the playlist model's files plus definitionFiles().
//
// Item paths carry the item's unique ID, and a D-Bus path element allows
// only letters, digits and "_": pathElementForUniqueID encodes letters and
// digits as they are and every other UTF-8 byte as "_" and two lower-case hex
// digits ("-" is "_2d"), so that an "_" always starts an escape and the
// encoding reverses without doubt.
//
// Class operations only; main thread (encoding: any).
class KVRCGProjectScripting
{
public:
    static inline const QString kProjectInterface = QStringLiteral("com.kelvramedia.VanteloVideo.GraphicsProject");
    static inline const QString kItemInterface = QStringLiteral("com.kelvramedia.VanteloVideo.GraphicItem");
    // The kinds' own properties, beside kItemInterface.
    static inline const QString kTextItemInterface = QStringLiteral("com.kelvramedia.VanteloVideo.TextItem");
    static inline const QString kImageItemInterface = QStringLiteral("com.kelvramedia.VanteloVideo.ImageItem");
    static inline const QString kMovieItemInterface = QStringLiteral("com.kelvramedia.VanteloVideo.MovieItem");
    static inline const QString kFolderTickerItemInterface =
        QStringLiteral("com.kelvramedia.VanteloVideo.FolderTickerItem");
    static inline const QString kWebFeedTickerItemInterface =
        QStringLiteral("com.kelvramedia.VanteloVideo.WebFeedTickerItem");
    static inline const QString kSourceInterface = QStringLiteral("com.kelvramedia.VanteloVideo.GraphicsSource");
    static inline const QString kSourceItemInterface =
        QStringLiteral("com.kelvramedia.VanteloVideo.GraphicsSourceItem");
    static inline const QString kItemsKey = QStringLiteral("items");
    static inline const QString kSourcesKey = QStringLiteral("sources");
    static inline const QString kSourceItemsKey = QStringLiteral("sourceItems");

    // The interface file, as a Qt resource path.
    static QStringList definitionFiles();
    // Project documents become scriptable documents of the application.
    static void install(platform::ScriptingApplication &application);

    static QString pathElementForUniqueID(const QString &uniqueID);
    // The unique ID of a path element; empty for an element that no unique
    // ID encodes to (a stray "_", upper-case hex, bytes that are not UTF-8).
    static QString uniqueIDForPathElement(const QString &element);
};
