// The road to quit of ApplicationDelegate (see ApplicationDelegate.h).
#include "app/ApplicationDelegate.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRLiveSourceController.h"
#include "app/ResumePlaybackCache.h"
#include "app/VanteloDocumentController.h"
#include "platform/Defaults.h"
#include "playlist/PlaybackController.h"
#include "ui/ClipInspectorWindowControllerInterface.h"

#include <QCoreApplication>

bool ApplicationDelegate::terminate(bool cancellable)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A signal may arrive while the Quit command's question is open: the
    // process ends once, whichever road finishes first.
    if (m_hasTerminated)
        return true;
    if (m_vanteloDocumentController
        && !m_vanteloDocumentController->reviewUnsavedDocuments(QStringLiteral("Quit"), cancellable))
        return false;
    if (applicationShouldTerminate() == TerminateCancel)
        return false;
    if (m_hasTerminated)
        return true;
    m_hasTerminated = true;
    applicationWillTerminate();
    // exit, not quit: quit first asks every window to close and gives up at
    // the first that refuses (the log window only hides), which would leave
    // the playlist windows open and the loop running. The review is over.
    QCoreApplication::exit(0);
    return true;
}

ApplicationDelegate::TerminateReply ApplicationDelegate::applicationShouldTerminate()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The review has warned already (or a signal asked, and nobody may be
    // asked).
    if (!m_vanteloDocumentController || m_vanteloDocumentController->isQuitting())
        return TerminateNow;
    if (m_vanteloDocumentController->wouldQuitInterruptPlayback()
        && !VanteloDocumentController::confirmQuitInterruptingPlayback())
        return TerminateCancel;
    return TerminateNow;
}

void ApplicationDelegate::applicationWillTerminate()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    KVRLiveSourceController::sharedLiveSourceController().applicationWillTerminate();
    writeStringToAsRunLog(kStoppedBanner, {}, false, false);
    // Every player's output ends, not only the first's: an output left
    // running would go on pulling frames from a program that is going away.
    for (const auto &player : std::as_const(m_devicePlaybackControllers))
        player->endOutput();
    for (const auto &player : std::as_const(m_devicePlaybackControllers))
        player->stopUsingEngine();
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.setValue(QStringLiteral("ShowInspector"),
                      m_clipInspectorWindowController && m_clipInspectorWindowController->isWindowLoadedAndVisible());
    defaults.synchronize();
    // The STOPPED line is on disk before the process ends.
    m_asRunLogQueue->sync([] {});
}

void ApplicationDelegate::quitAfterLosingTheDisplay()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    KVRLogController::logMessage(QStringLiteral("The display is gone: quitting"), 1, false);
    // Nobody stopped what is on air: it resumes at the next start, as after
    // a crash, whatever the window erases when its output ends below.
    if (m_resumePlaybackCache && !m_hasTerminated)
        m_resumePlaybackCache->keepInterruptedPlayback();
    // Not a question can be asked without a display: quit as on a signal.
    terminate(false);
    KVRLogController::sharedLogController().waitUntilWritten();
}
