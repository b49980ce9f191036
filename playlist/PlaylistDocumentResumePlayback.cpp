// The resume-playback file: which playlist, which item and how far into it
// is on air, kept so that the next start can play on after a crash.

#include "playlist/PlaylistDocument.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "playlist/PlaybackServices.h"
#include "platform/Dispatch.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QFileInfo>

namespace {

// This run's file, or empty (said in the log) when there is none to use.
QString resumeFilePath(const QString &documentName)
{
    PlaybackServices *services = PlaybackServices::shared();
    const QString path = services ? services->resumePlaybackCacheFilePath() : QString();
    if (path.isEmpty())
        KVRLogController::logMessage(QStringLiteral("has no resume-playback file: playback will not be resumed "
                                                    "after an interruption."),
                                     documentName, 1, false);
    return path;
}

} // namespace

void PlaylistDocument::saveCurrentRestartItemIndex(int32_t index, double seconds)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Only a saved playlist can be opened again at the next start.
    const QUrl url = fileURL();
    if (!url.isLocalFile())
        return;
    const QString path = resumeFilePath(displayName());
    if (path.isEmpty())
        return;

    const QVariantMap contents{
        {QStringLiteral("documentPath"), QFileInfo(url.toLocalFile()).absoluteFilePath()},
        {QStringLiteral("itemIndex"), index},
        {QStringLiteral("itemPosition"), seconds},
    };
    // Through a temporary file and a rename: this file exists for crashes,
    // so a crash in the middle of writing it must leave the last one whole.
    if (const platform::Error error =
            platform::PropertyList::writeFile(path, contents, platform::PropertyList::Format::Xml, true))
        KVRLogController::logMessage(QStringLiteral("could not write the resume-playback file: ") + error.toString(),
                                     displayName(), 1, false);
}

void PlaylistDocument::erasePositionCacheFile()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const QString path = resumeFilePath(displayName());
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.exists())
        return;
    // A file left behind would replay a playlist that ended normally at the
    // next start, so a failure is worth a line.
    if (!file.remove())
        KVRLogController::logMessage(
            QStringLiteral("could not remove the resume-playback file \"%1\": %2").arg(path, file.errorString()),
            displayName(), 1, false);
}
