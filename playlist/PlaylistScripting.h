#pragma once

#include "platform/Error.h"
#include "platform/ScriptingDefinition.h"

#include <QStringList>

namespace platform {
class ScriptingApplication;
}

// What the playlist model brings to the scripting layer: the interface files
// of the application, its playlists and their clips, and the installation of
// playlist documents and the schedule reload on the application object.
//
//     auto application = std::make_shared<platform::ScriptingApplication>(controller);
//     PlaylistScripting::install(*application);
//     platform::ScriptingServer server(application, *PlaylistScripting::definition());
//     server.start();
//
// Class operations only; main thread.
class PlaylistScripting
{
public:
    // The model key of the application's schedule reload.
    static inline const QString kReReadScheduleKey = QStringLiteral("ASReReadSchedule");

    // The interface files, as Qt resource paths.
    static QStringList definitionFiles();
    // Their definition; an error when one of them is wrong.
    static platform::Result<platform::ScriptingDefinition> definition();
    // Playlist documents become scriptable documents of the application, and
    // the application's schedule reload runs ASReReadScheduleScriptCommand.
    static void install(platform::ScriptingApplication &application);
};
