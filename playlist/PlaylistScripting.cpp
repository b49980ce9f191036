/*
 * Connects the playlist model to the scripting layer. The interface files are compiled-in Qt
 * resources, which have to be registered before anything opens their paths, so the definition is
 * always built through the list method that registers them. Installation hands the application a
 * document factory and one command handler, neither of which captures any state.
 */
#include "playlist/PlaylistScripting.h"

#include "playlist/ASReReadScheduleScriptCommand.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistDocumentScriptingObject.h"
#include "platform/ScriptingApplication.h"

#include <mutex>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initScriptingResources()
{
    Q_INIT_RESOURCE(PlaylistScripting);
}

QStringList PlaylistScripting::definitionFiles()
{
    // Callers may ask for the list repeatedly; the flag makes the registration run once, and
    // before the first paths are returned.
    static std::once_flag once;
    std::call_once(once, initScriptingResources);
    return {QStringLiteral(":/scripting/com.kelvramedia.VanteloVideo.Application.xml"),
            QStringLiteral(":/scripting/com.kelvramedia.VanteloVideo.Playlist.xml"),
            QStringLiteral(":/scripting/com.kelvramedia.VanteloVideo.Clip.xml")};
}

platform::Result<platform::ScriptingDefinition> PlaylistScripting::definition()
{
    return platform::ScriptingDefinition::definitionWithFiles(definitionFiles());
}

void PlaylistScripting::install(platform::ScriptingApplication &application)
{
    application.addDocumentScripting(
        [](const std::shared_ptr<platform::Document> &document) -> std::shared_ptr<platform::ScriptingObject> {
            // For a document of another type the cast gives null, and the factory then answers
            // null instead of a scripting object.
            auto playlist = std::dynamic_pointer_cast<PlaylistDocument>(document);
            return playlist ? std::make_shared<PlaylistDocumentScriptingObject>(std::move(playlist)) : nullptr;
        });
    application.setCommand(kReReadScheduleKey, [](const QVariantList &) -> platform::Result<QVariant> {
        ASReReadScheduleScriptCommand().performDefaultImplementation();
        return QVariant();
    });
}
