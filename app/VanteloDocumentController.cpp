/*
 * Registers the document types the program can open and puts a playback warning ahead of the
 * framework's review of unsaved documents. The review checks the shared player and the open
 * documents, asks the operator if playback would be cut, and then hands over to the base class.
 */
#include "app/VanteloDocumentController.h"

#include "platform/Alert.h"
#include "platform/Dispatch.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistDocument.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "ui/CGProjectEditorDocument.h"
#include "ui/DocumentCommands.h"

VanteloDocumentController::VanteloDocumentController(QObject *parent) : platform::DocumentController(parent)
{
    QList<platform::DocumentType> types = PlaylistDocument::documentTypes();
    types << CGProjectEditorDocument::documentType();
    // A type that fails to register is logged and the loop goes on, so one failure does not keep
    // the others out.
    for (const auto &type : types) {
        if (platform::Error error = registerDocumentType(type))
            KVRLogController::logMessage(QStringLiteral("Document type %1: %2").arg(type.name, error.description()),
                                         0, false);
    }
}

bool VanteloDocumentController::wouldQuitInterruptPlayback() const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackServices *services = PlaybackServices::shared();
    PlaybackController *player = services ? services->videoPlayer() : nullptr;
    if (!player || !player->isPlaying())
        return false;
    for (const auto &document : documents()) {
        const auto *playlist = dynamic_cast<const PlaylistDocument *>(document.get());
        // A document of another kind is not something the scheduler drives.
        if (!playlist || !playlist->isUsedByTheScheduler())
            return true;
    }
    // Reached with no open documents, or when each open one is a playlist used by the scheduler.
    return false;
}

bool VanteloDocumentController::confirmQuitInterruptingPlayback()
{
    // The last argument is the fallback index, 0 for Cancel, so closing the alert without a choice
    // answers false.
    const platform::Alert alert(kWarningMessage, kWarningInformativeText, {kCancelButton, kStopPlaybackButton}, 0);
    return alert.runModal() == 1;
}

bool VanteloDocumentController::reviewUnsavedDocuments(const QString &alertTitle, bool cancellable)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The tests run in this order so that a review that cannot be cancelled never shows the alert.
    if (cancellable && wouldQuitInterruptPlayback() && !confirmQuitInterruptingPlayback()) {
        m_isQuitting = false;
        return false;
    }
    // Set first, so isQuitting() already answers true while the base class's review runs.
    m_isQuitting = true;
    return platform::DocumentController::reviewUnsavedDocuments(alertTitle, cancellable);
}

std::optional<QUrl> VanteloDocumentController::chooseSaveLocation(const platform::Document &document, const QString &type)
{
    return DocumentCommands::shared().chooseSaveLocation(document, type);
}
