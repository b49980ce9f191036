#pragma once

#include "platform/DocumentController.h"

// The document controller of VanteloVideo: the framework's controller with
// the playlist document types, and one step in front of the review of unsaved
// documents at quit. Quitting while the application's player plays a document
// that the scheduler does not drive interrupts what is on air, so the
// operator is warned once first:
//
//     "Warning !"
//     "One or more documents are playing, so quitting will interrupt
//      playback. Are you sure you want to do this ?"
//     [Cancel] [Stop Playback]
//
// "Cancel" ends the quit (isQuitting stays NO, nothing else is asked); "Stop
// Playback" or a review that may not be cancelled (a signal to end the
// process) goes on: isQuitting becomes YES and the framework asks about
// unsaved documents. isQuitting stays YES for the rest of the run even when
// the operator cancels in that second question; while it is YES the delegate
// answers quit requests without its own warning and a playing document
// closes without asking.
//
// Playback is not stopped here: the outputs end when the application
// terminates.
//
// The application delegate makes the one instance first thing and installs it
// as the shared controller. Threads: main thread only.
class VanteloDocumentController : public platform::DocumentController
{
    Q_OBJECT

public:
    static inline const QString kWarningMessage = QStringLiteral("Warning !");
    static inline const QString kWarningInformativeText = QStringLiteral(
        "One or more documents are playing, so quitting will interrupt playback. Are you sure you want to do "
        "this ?");
    static inline const QString kCancelButton = QStringLiteral("Cancel");
    static inline const QString kStopPlaybackButton = QStringLiteral("Stop Playback");

    // Registers the playlist document types and the graphics project (with
    // its window).
    explicit VanteloDocumentController(QObject *parent = nullptr);

    bool reviewUnsavedDocuments(const QString &alertTitle, bool cancellable) override;
    // The save panel of the File menu's commands.
    std::optional<QUrl> chooseSaveLocation(const platform::Document &document, const QString &type) override;

    bool isQuitting() const override { return m_isQuitting; }
    void setIsQuitting(bool isQuitting) { m_isQuitting = isQuitting; }

    // Whether quitting now would interrupt playback: the application's player
    // plays and an open document is not driven by the scheduler. Shared with
    // the delegate's own quit question.
    bool wouldQuitInterruptPlayback() const;

    // Asks the operator the warning above; true for "Stop Playback". Nobody
    // to ask answers "Cancel", which loses nothing.
    static bool confirmQuitInterruptingPlayback();

private:
    bool m_isQuitting = false;
};
