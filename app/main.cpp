// VanteloVideo: plays playlists of media clips to video outputs.
#include "app/FactoryDefaults.h"
#include "KVRIOLib/Utilities/KVRLogController.h"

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

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("VanteloVideo"));
    window.resize(960, 600);
    window.show();
    return app.exec();
}
