#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class ApplicationDelegate;
class DisplayLossHandler;
class SingleInstance;
class TerminationSignals;
class VanteloVideoApplication;

namespace platform {
class ScriptingServer;
}

// VanteloVideo's start-up, as main() runs it once this copy is the session's
// first (SingleInstance::claim): the factory values, the scripting server,
// the live time information, the application delegate with the program's
// own players, the log window, the single-instance interface, the quit on
// SIGTERM and SIGINT and on the loss of the display, and the launch steps, queued to run once the event
// loop turns, which open the files named at launch.
//
// Lifetime: made after the application object and kept while the event loop
// runs; its end leaves no presenter or scripting server behind.
// Threads: main thread.
class VanteloVideoStartUp
{
public:
    // The names and attributes the application object is made with.
    static void prepareApplication(const QString &version);
    // Files named on the command line, as URLs (paths relative to the current
    // folder; arguments starting with "-" are options, not files).
    static QList<QUrl> launchFiles(const QStringList &arguments);

    VanteloVideoStartUp(VanteloVideoApplication &app, const QList<QUrl> &files);
    ~VanteloVideoStartUp();

    VanteloVideoStartUp(const VanteloVideoStartUp &) = delete;
    VanteloVideoStartUp &operator=(const VanteloVideoStartUp &) = delete;

    ApplicationDelegate &delegate() const { return *m_delegate; }
    // Whether the queued launch steps have run.
    bool hasFinishedLaunching() const { return m_finishedLaunching; }

private:
    std::unique_ptr<platform::ScriptingServer> m_scripting;
    std::unique_ptr<ApplicationDelegate> m_delegate;
    std::unique_ptr<SingleInstance> m_singleInstance;
    std::unique_ptr<TerminationSignals> m_terminationSignals;
    std::unique_ptr<DisplayLossHandler> m_displayLossHandler;
    bool m_finishedLaunching = false;
};
