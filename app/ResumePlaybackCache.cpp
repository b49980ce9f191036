/*
 * Carries a playing item over an interruption by means of small property-list files, each naming a
 * playlist path, an item index and a position. The constructor prepares the folder and settles one
 * file name for the run; if that fails the name stays empty, and both resumePlayback and
 * keepInterruptedPlayback then return at once. resumePlayback hands each folder entry to
 * replayFile, which checks the entry, reads it, deletes it and only then validates the values and
 * opens the playlist. keepInterruptedPlayback renames this run's file so that a later replay still
 * finds it.
 */
#include "app/ResumePlaybackCache.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "playlist/AsRunLogService.h"
#include "platform/Dispatch.h"
#include "platform/DocumentController.h"
#include "platform/Folders.h"
#include "platform/Platform.h"
#include "platform/PropertyList.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistWindowControllerInterface.h"
#include "platform/VariantKind.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name of its own in the folder, for this run's resume point.
QString newCacheFilePath(const QString &folder)
{
    // QUuid writes its hex digits in lower case, and isResumeFileName accepts only upper case.
    // Without toUpper() replayFile would delete the file unread.
    return folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
           + QStringLiteral(".plist");
}

void logProblem(const QString &message)
{
    KVRLogController::logMessage(QStringLiteral("Resume playback: ") + message, 1, false);
}

// What a resume file asks for, once its values are known to be usable.
struct ResumePoint
{
    QString documentPath;
    int32_t itemIndex = 0;
    double itemPosition = 0;
};

// The point the dictionary names, or the reason it names none.
platform::Result<ResumePoint> resumePointFromDictionary(const QVariantMap &dictionary)
{
    auto refuse = [](const QString &reason) {
        // Code 0 lies outside ErrorCode: replayFile only logs the description of such an error and
        // never presents it.
        return platform::Error(ResumePlaybackCache::kErrorDomain, 0, reason);
    };
    const QVariant path = dictionary.value(QStringLiteral("documentPath"));
    const QVariant index = dictionary.value(QStringLiteral("itemIndex"));
    const QVariant position = dictionary.value(QStringLiteral("itemPosition"));
    // The type is tested before toString(), which would also turn a number into text. A missing
    // key gives an invalid variant and is refused here too. A relative path would depend on the
    // working directory of the new run.
    if (path.typeId() != QMetaType::QString || !QFileInfo(path.toString()).isAbsolute())
        return refuse(QStringLiteral("\"documentPath\" is not a full path"));
    if (!platform::isIntegerVariant(index))
        return refuse(QStringLiteral("\"itemIndex\" is not an integer"));
    bool fits = false;
    const qlonglong indexValue = index.toLongLong(&fits);
    // Unsigned 64-bit values are refused whatever their size, because a large one can wrap:
    // 18446744073709551615 would become -1 and pass the range test. The limits are those of
    // int32_t, so 2147483648 is refused; whether the playlist has such an item is not checked
    // here.
    if (!fits || index.typeId() == QMetaType::ULongLong || indexValue < std::numeric_limits<int32_t>::min() ||
        indexValue > std::numeric_limits<int32_t>::max())
        return refuse(QStringLiteral("\"itemIndex\" is out of range"));
    if (position.typeId() != QMetaType::Double && !platform::isIntegerVariant(position))
        return refuse(QStringLiteral("\"itemPosition\" is not a number"));
    const double positionValue = position.toDouble();
    // NaN and infinity are of type double and so get past the type test above.
    if (!std::isfinite(positionValue))
        return refuse(QStringLiteral("\"itemPosition\" is not a number"));
    return ResumePoint{path.toString(), int32_t(indexValue), positionValue};
}

bool isPlaylistDocumentType(const QString &type)
{
    for (const platform::DocumentType &playlistType : PlaylistDocument::documentTypes())
        if (playlistType.name == type)
            return true;
    return false;
}

} // namespace

QString ResumePlaybackCache::bundleIdentifier()
{
    // The application name is part of the folder name, so changing it makes the next run look in
    // another folder and miss the files left in the old one.
    return QString::fromLatin1(platform::kMakerDomain) + QLatin1Char('.') + QCoreApplication::applicationName();
}

QString ResumePlaybackCache::defaultCacheDirectoryPath()
{
    return platform::Folders::cachesFolder() + QLatin1Char('/') + bundleIdentifier();
}

bool ResumePlaybackCache::isResumeFileName(const QString &fileName)
{
    // Must stay in step with the spelling newCacheFilePath produces. It is static so that the
    // expression is built once, not for each file tested.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.plist$"));
    return pattern.match(fileName).hasMatch();
}

ResumePlaybackCache::ResumePlaybackCache(QString cacheDirectoryPath, const ErrorPresenter &presentError)
    : m_cacheDirectoryPath(std::move(cacheDirectoryPath))
{
    // Owner-only: what lies here decides which playlist goes on air at the
    // next start.
    if (const platform::Error error = platform::Folders::ensureFolder(m_cacheDirectoryPath, true)) {
        // The operator gets the general sentence, with the underlying cause attached as "Reason";
        // the log line gets both.
        const platform::Error unusable(kErrorDomain, ErrorFolderUnusable,
                                       QStringLiteral("The folder for resuming playback \u201C%1\u201D cannot be "
                                                      "used, so playback cannot be resumed after an interruption.")
                                           .arg(m_cacheDirectoryPath),
                                       {{QStringLiteral("Reason"), error.toString()}});
        logProblem(unusable.description() + QStringLiteral(" ") + error.toString());
        if (presentError)
            presentError(unusable);
        return;
    }
    // Only the name is chosen here; no file is created.
    m_resumePlaybackCacheFilePath = newCacheFilePath(m_cacheDirectoryPath);
}

void ResumePlaybackCache::resumePlayback(platform::DocumentController &controller,
                                         const ErrorPresenter &presentError) const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_resumePlaybackCacheFilePath.isEmpty())
        return; // the folder is unusable: said when it was found so

    const QDir folder(m_cacheDirectoryPath);
    // The list is complete before the loop starts, so deletions in replayFile do not disturb it
    // and a file added meanwhile waits for the next call. Hidden entries and broken links are
    // listed too. The names are random, so name order says nothing about age.
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries)
        replayFile(folder.filePath(entry), controller, presentError);
}

void ResumePlaybackCache::keepInterruptedPlayback() const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_resumePlaybackCacheFilePath.isEmpty())
        return;
    // The new name comes from the same function as the run's own, so replayFile will recognise it.
    // m_resumePlaybackCacheFilePath is unchanged and can be written again afterwards.
    const QString kept = newCacheFilePath(m_cacheDirectoryPath);
    // One step in one folder: the point is under one name or the other.
    if (::rename(QFile::encodeName(m_resumePlaybackCacheFilePath).constData(), QFile::encodeName(kept).constData())
        == 0) {
        KVRLogController::logMessage(QStringLiteral("Resume playback: the interrupted playback is kept to be resumed"),
                                     2, false);
        return;
    }
    if (errno == ENOENT)
        return; // nothing written yet (an untitled playlist, or not on air long enough)
    logProblem(QStringLiteral("the interrupted playback could not be kept (%1).")
                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

void ResumePlaybackCache::replayFile(const QString &path, platform::DocumentController &controller,
                                     const ErrorPresenter &presentError) const
{
    // Only our own plain files: never follow a link, never act on a file
    // someone else put here.
    struct stat status {};
    // lstat describes a link itself, where stat would describe its target, so a link fails the
    // regular-file test below.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        logProblem(QStringLiteral("\"%1\" cannot be looked at.").arg(path));
        return;
    }
    // Entries refused here are not removed, so they stay in the folder and are logged again at the
    // next call.
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        logProblem(QStringLiteral("\"%1\" left alone: not a file of this user.").arg(path));
        return;
    }

    // Read first, then remove at once: a file is replayed once, whatever
    // comes of opening its playlist.
    const bool named = isResumeFileName(QFileInfo(path).fileName());
    // A wrong name becomes an error in place of contents, so the file is not read but still goes
    // through the removal below and is logged with the read failures.
    const platform::Result<QVariant> contents =
        named ? platform::PropertyList::readFile(path)
              : platform::Result<QVariant>(platform::Error(kErrorDomain, 0, QStringLiteral("not a resume file name")));
    QFile file(path);
    // A failed removal is reported but does not stop the replay, as the contents are already in
    // memory. The file then stays and is met again at the next call.
    if (!file.remove()) {
        const platform::Error error(kErrorDomain, ErrorRemoveFailed,
                                    QStringLiteral("The resume-playback file \u201C%1\u201D could not be removed: %2")
                                        .arg(path, file.errorString()));
        logProblem(error.description());
        if (presentError)
            presentError(error);
    }

    if (!contents) {
        logProblem(QStringLiteral("\"%1\" removed without replay: %2").arg(path, contents.error().description()));
        return;
    }
    if (contents->typeId() != QMetaType::QVariantMap) {
        logProblem(QStringLiteral("\"%1\" removed without replay: not a dictionary.").arg(path));
        return;
    }
    const platform::Result<ResumePoint> point = resumePointFromDictionary(contents->toMap());
    if (!point) {
        logProblem(QStringLiteral("\"%1\" removed without replay: %2.").arg(path, point.error().description()));
        return;
    }

    const QUrl url = QUrl::fromLocalFile(point->documentPath);
    // The type is settled before opening, so a path to another kind of document is turned down
    // without that document being opened.
    const platform::Result<QString> type = controller.typeForContentsOfURL(url);
    if (!type || !isPlaylistDocumentType(*type)) {
        logProblem(QStringLiteral("\"%1\" is not a playlist: nothing resumed.").arg(point->documentPath));
        return;
    }
    const platform::Result<std::shared_ptr<platform::Document>> opened =
        controller.openDocumentWithContentsOfURL(url, true);
    if (!opened) {
        logProblem(QStringLiteral("\"%1\" could not be opened: %2").arg(point->documentPath, opened.error().toString()));
        return;
    }
    // The test above went by type name; this one makes sure of the class, since the calls below
    // need a PlaylistDocument.
    const auto playlist = std::dynamic_pointer_cast<PlaylistDocument>(*opened);
    if (!playlist) {
        logProblem(QStringLiteral("\"%1\" is not a playlist: nothing resumed.").arg(point->documentPath));
        return;
    }
    const std::shared_ptr<PlaylistWindowControllerInterface> window = playlist->playlistWindowController();
    if (!window) {
        logProblem(QStringLiteral("\"%1\" has no window to play in.").arg(point->documentPath));
        return;
    }

    // The log entries below follow whatever comes of this call, as no result is looked at. Without
    // an as-run log only that entry is lost; the request to play has already been made.
    window->playClipAtIndex(point->itemIndex, point->itemPosition);
    if (AsRunLogService *services = AsRunLogService::shared())
        services->writeStringToAsRunLog(QStringLiteral("RESUME PLAYBACK"), QString(), false, false);
    else
        logProblem(QStringLiteral("no as-run log to write \"RESUME PLAYBACK\" to."));
    KVRLogController::logMessage(QStringLiteral("Resuming playback"), 2, false);
}
