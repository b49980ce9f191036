// VanteloVideo: plays playlists of media clips to video outputs.
#include "app/FactoryDefaults.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/DocumentController.h"
#include "platform/ScriptingApplication.h"
#include "platform/ScriptingServer.h"
#include "playlist/PlaylistScripting.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication::setOrganizationName(QStringLiteral("Kelvra"));
    QApplication::setOrganizationDomain(QStringLiteral("kelvramedia.com"));
    QApplication::setApplicationName(QStringLiteral("VanteloVideo"));
    QApplication app(argc, argv);

    // Factory values first: everything after reads its settings over them.
    // A default folder that cannot be made is shown once the event loop runs.
    FactoryDefaults::registerFactoryDefaults([](const platform::Error &error) {
        QTimer::singleShot(0, [error] {
            QMessageBox::warning(nullptr, QApplication::applicationName(), error.description());
        });
    });

    // The playout program's technical-log files are "VNTV Log y-MM-dd.log".
    KVRLogController::sharedLogController().setLogPrefix(QStringLiteral("VNTV Log "));

    // Scripts reach the open playlists over the session bus. The layer runs
    // on the shared document controller; a definition that does not load or
    // a bus name held by another copy leaves this copy without scripting.
    platform::DocumentController documentController;
    if (!platform::DocumentController::shared())
        platform::DocumentController::setShared(&documentController);
    std::unique_ptr<platform::ScriptingServer> scripting;
    if (const auto definition = PlaylistScripting::definition()) {
        auto application = std::make_shared<platform::ScriptingApplication>(platform::DocumentController::shared());
        PlaylistScripting::install(*application);
        scripting = std::make_unique<platform::ScriptingServer>(application, *definition);
        scripting->start();
    } else {
        KVRLogController::logMessage(
            QStringLiteral("Scripting: %1").arg(definition.error().description()), 0, false);
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("VanteloVideo"));
    window.resize(960, 600);
    window.show();
    return app.exec();
}
