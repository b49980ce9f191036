#include "app/VanteloVideoStartUp.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/graphics/KVRCGProjectScripting.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "app/ApplicationDelegate.h"
#include "app/DevicePlayerFactory.h"
#include "app/DisplayLossHandler.h"
#include "app/LogWindow.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "app/VanteloDocumentController.h"
#include "app/VanteloVideoApplication.h"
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
#include <QMessageBox>
#include <QTimer>

void VanteloVideoStartUp::prepareApplication(const QString &version)
{
    // Previews share the output engine's GL context.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication::setOrganizationName(QStringLiteral("Kelvra"));
    QApplication::setOrganizationDomain(QStringLiteral("kelvramedia.com"));
    QApplication::setApplicationName(QStringLiteral("VanteloVideo"));
    QApplication::setApplicationVersion(version);
}

QList<QUrl> VanteloVideoStartUp::launchFiles(const QStringList &arguments)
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

VanteloVideoStartUp::VanteloVideoStartUp(VanteloVideoApplication &app, const QList<QUrl> &files)
{
    // Closing the log window does not end the program: only Quit does.
    QApplication::setQuitOnLastWindowClosed(false);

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
    ApplicationDelegate::Configuration configuration;
    configuration.startScripting = [this](VanteloDocumentController &controller) {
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
        // The delegate is made before it starts scripting; the first player
        // is asked for when a script wants it.
        VanteloVideoApplication::installOutputDeviceScripting(
            *application, {&DevicePlaybackController::availableDeviceOutputs, [this]() -> PlaybackController * {
                               return m_delegate ? m_delegate->videoPlayer() : nullptr;
                           }});
        m_scripting = std::make_unique<platform::ScriptingServer>(application, *definition);
        m_scripting->start();
    };

    // The live time information and its readout windows, which the
    // delegate makes through these factories.
    TimeInformations::installFactories();
    // The clip inspector, which the delegate makes once while it initialises.
    ClipInspectorWindowController::installFactory();

    configuration.startCrashReporter = [&app] { app.startCrashReporter(); };
    // Real players on the outputs of the device plug-ins.
    configuration.playerFactory = std::make_shared<DevicePlayerFactory>();
    m_delegate = std::make_unique<ApplicationDelegate>(std::move(configuration));
    ApplicationDelegate *delegate = m_delegate.get();
    delegate->init();
    delegate->awakeFromNib();

    // Until playlists have windows of their own the log window, with the
    // menus, is the program's window: it is there at every start.
    delegate->logWindow()->show();

    m_singleInstance = std::make_unique<SingleInstance>(
        [delegate](const QList<QUrl> &handed) { delegate->openFiles(handed); }, [delegate] { delegate->activate(); });
    m_singleInstance->serve(m_scripting.get());

    // SIGTERM and SIGINT quit as the Quit command does, without questions.
    m_terminationSignals = std::make_unique<TerminationSignals>([delegate](int) { delegate->terminate(false); });
    // A display that goes away ends the program the same way.
    m_displayLossHandler = std::make_unique<DisplayLossHandler>([delegate] { delegate->quitAfterLosingTheDisplay(); });

    QTimer::singleShot(0, delegate, [this, &app, delegate, files] {
        delegate->applicationWillFinishLaunching();
        delegate->openFiles(files);
        app.finishLaunching();
        delegate->applicationDidFinishLaunching();
        m_finishedLaunching = true;
    });
}

VanteloVideoStartUp::~VanteloVideoStartUp()
{
    // Nothing may ask the delegate once it goes.
    platform::Alert::setPresenter({});
    m_scripting.reset();
    m_displayLossHandler.reset();
    m_terminationSignals.reset();
    m_singleInstance.reset();
    m_delegate.reset();
}
