// VanteloVideo: plays playlists of media clips to video outputs.
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/graphics/KVRCGProjectScripting.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "app/ApplicationDelegate.h"
#include "app/DevicePlayerFactory.h"
#include "app/LogWindow.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "app/VanteloVideoApplication.h"
#include "app/VanteloDocumentController.h"
#include "appbase/AlertPanel.h"
#include "appbase/FactoryDefaults.h"
#include "platform/Alert.h"
#include "platform/ScriptingApplication.h"
#include "platform/ScriptingServer.h"
#include "playlist/PlaylistScripting.h"
#include "ui/ClipInspectorWindowController.h"
#include "ui/TimeInformations.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <cstdio>

// Installs the support wizard's factory. Defined in the support layer, which
// only the program links (the application library sits below it), so it is
// declared here rather than included.
void installContactSupportWizard();

namespace {

// Files named on the command line, as URLs (paths relative to the current
// folder).
QList<QUrl> launchFiles(const QStringList &arguments)
{
    QList<QUrl> files;
    for (const QString &argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        const QUrl url = QUrl::fromUserInput(argument, QDir::currentPath(), QUrl::AssumeLocalFile);
        if (url.isLocalFile())
            files.append(url);
    }
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    // Previews share the output engine's GL context.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication::setOrganizationName(QStringLiteral("Kelvra"));
    QApplication::setOrganizationDomain(QStringLiteral("kelvramedia.com"));
    QApplication::setApplicationName(QStringLiteral("VanteloVideo"));
    QApplication::setApplicationVersion(QStringLiteral(VANTELO_VIDEO_VERSION));
    VanteloVideoApplication app(argc, argv);
    // Closing the log window does not end the program: only Quit does.
    QApplication::setQuitOnLastWindowClosed(false);

    // One copy per session: a later start hands its files to the running one.
    const QList<QUrl> files = launchFiles(QApplication::arguments());
    QString handOverError;
    switch (SingleInstance::claim(files, &handOverError)) {
    case SingleInstance::Claim::First:
        break;
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::Failed:
        std::fprintf(stderr, "%s\n", qPrintable(handOverError));
        return 1;
    }

    // Factory values first: everything after reads its settings over them.
    // A default folder that cannot be made is shown once the event loop runs.
    FactoryDefaults::registerFactoryDefaults([](const platform::Error &error) {
        QTimer::singleShot(0, [error] {
            QMessageBox::warning(nullptr, QApplication::applicationName(), error.description());
        });
    });
    platform::Alert::setPresenter(AlertPanel::present);
    app.init();

    QDir::setSearchPaths(QStringLiteral("images"), {QStringLiteral(":/images")});
    QDir::setSearchPaths(QStringLiteral("resources"), {QStringLiteral(":/resources")});

    // Scripts reach the open playlists over the session bus, on the
    // application's document controller. A definition that does not load or
    // a bus name held by another copy leaves this copy without scripting.
    std::unique_ptr<platform::ScriptingServer> scripting;
    ApplicationDelegate *scriptedDelegate = nullptr; // set once the delegate is made, before it starts scripting
    ApplicationDelegate::Configuration configuration;
    configuration.startScripting = [&scripting, &scriptedDelegate](VanteloDocumentController &controller) {
        const auto definition = platform::ScriptingDefinition::definitionWithFiles(
            PlaylistScripting::definitionFiles() + VanteloVideoApplication::outputDeviceScriptingFiles() +
            KVRCGProjectScripting::definitionFiles());
        if (!definition) {
            KVRLogController::logMessage(QStringLiteral("Scripting: %1").arg(definition.error().description()), 0,
                                         false);
            return;
        }
        auto application = std::make_shared<platform::ScriptingApplication>(&controller);
        PlaylistScripting::install(*application);
        KVRCGProjectScripting::install(*application);
        VanteloVideoApplication::installOutputDeviceScripting(
            *application, {&DevicePlaybackController::availableDeviceOutputs, [&scriptedDelegate]() -> PlaybackController * {
                               return scriptedDelegate ? scriptedDelegate->videoPlayer() : nullptr;
                           }});
        scripting = std::make_unique<platform::ScriptingServer>(application, *definition);
        scripting->start();
    };

    // The live time information and its readout windows, which the
    // delegate makes through these factories.
    TimeInformations::installFactories();
    // The clip inspector, which the delegate makes once while it initialises.
    ClipInspectorWindowController::installFactory();

    configuration.startCrashReporter = [&app] { app.startCrashReporter(); };
    // Real players on the outputs of the device plug-ins.
    configuration.playerFactory = std::make_shared<DevicePlayerFactory>();
    ApplicationDelegate delegate(std::move(configuration));
    scriptedDelegate = &delegate;
    delegate.init();
    delegate.awakeFromNib();

    // Until playlists have windows of their own the log window, with the
    // menus, is the program's window: it is there at every start.
    delegate.logWindow()->show();

    SingleInstance singleInstance([&delegate](const QList<QUrl> &handed) { delegate.openFiles(handed); },
                                  [&delegate] { delegate.activate(); });
    singleInstance.serve(scripting.get());

    // SIGTERM and SIGINT quit as the Quit command does, without questions.
    TerminationSignals terminationSignals([&delegate](int) { delegate.terminate(false); });

    // "Contact Support" opens the wizard the application makes at launch.
    installContactSupportWizard();

    QTimer::singleShot(0, &delegate, [&app, &delegate, files] {
        delegate.applicationWillFinishLaunching();
        delegate.openFiles(files);
        app.finishLaunching();
        delegate.applicationDidFinishLaunching();
    });
    const int status = app.exec();
    // Nothing may ask the delegate once it goes.
    platform::Alert::setPresenter({});
    scripting.reset();
    return status;
}
