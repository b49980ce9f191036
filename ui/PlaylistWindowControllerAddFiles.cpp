// The playlist window adding files, folders and playlist files at a row: what
// a file manager drops on the table and what the open panel chooses.
#include "ui/PlaylistWindowController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"
#include "platform/XmlDocument.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

// Playlist file formats as PlaylistDocument::playlistDocumentFormatAtPath
// answers them.
constexpr int32_t kNoPlaylist = 0;
constexpr int32_t kXMLPlaylist = 2;

// A name as the logo rule compares it: decomposed, without its combining
// marks, case folded ("Été" and "ete" are the same name).
QString foldedName(const QString &name)
{
    const QString decomposed = name.normalized(QString::NormalizationForm_D);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (!c.isMark())
            bare.append(c);
    }
    return bare.toCaseFolded();
}

// The path of a URL as it was given, without a trailing separator ("/m/clip/"
// and "/m/clip" name the same folder).
QString givenPath(const QUrl &url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Whether inner is outer or lies inside it, by whole path components: "/m/clip2.mov"
// does not lie inside "/m/clip".
bool isSameOrInside(const QString &inner, const QString &outer)
{
    if (!inner.startsWith(outer))
        return false;
    return inner.size() == outer.size() || outer.endsWith(QLatin1Char('/')) || inner.at(outer.size()) == QLatin1Char('/');
}

} // namespace

bool PlaylistWindowController::addFilesAndDirectoriesToPlaylist(const QList<QUrl> &urls, int64_t index)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document)
        return false;
    m_recursivelyAddedDirectories.clear();

    const bool outermost = m_folderAdd.depth == 0;
    if (outermost) {
        const qsizetype count = document->playlistItemsCount();
        index = index < 0 || index > count ? count : index;
        m_folderAdd = FolderAdd();
        m_folderAdd.pendingRow = index;
    }
    ++m_folderAdd.depth;
    recursiveAddFilesAndDirectoriesToPlaylist(urls, index);
    --m_folderAdd.depth;
    if (!outermost)
        return true;

    // The whole add at once: one insertion (one undo step, one change of
    // the table), then the start times, the count and one validation of
    // every item. Done per folder level, a drop of a tree would validate
    // the whole playlist once per folder.
    const QList<std::shared_ptr<PlaylistItem>> items = std::exchange(m_folderAdd.pendingItems, {});
    if (!items.isEmpty()) {
        document->setCurrentOperationName(PlaylistDocument::kAddActionName);
        document->insertClips(items, platform::IndexSet::range(m_folderAdd.pendingRow, items.size()),
                              selectedRowIndexes(), false);
    }
    m_folderAdd = FolderAdd();
    reloadClipTableView();
    document->updatePlaylistItemsRelativeStartTimes();
    updateClipCountTextField();
    validateAllPlaylistItems();
    return true;
}

bool PlaylistWindowController::recursiveAddFilesAndDirectoriesToPlaylist(const QList<QUrl> &urls, int64_t index)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document)
        return false;
    // Called outside an add: one is started, so that what it gathers is
    // inserted at its end.
    if (m_folderAdd.depth == 0)
        return addFilesAndDirectoriesToPlaylist(urls, index);
    m_addedIndex = int32_t(index);
    const auto addItems = [this](const QList<std::shared_ptr<PlaylistItem>> &items) {
        m_folderAdd.pendingItems.append(items);
        m_addedIndex += int32_t(items.size());
    };

    for (const QUrl &url : filteredDirectoryURLs(urls)) {
        const QString given = url.isLocalFile() ? url.toLocalFile() : url.path();
        // Links lead to what they name; a path that no longer exists (or a
        // link that leads nowhere) has no folder flag to read and is left out.
        // An entry of a folder entered here (its path is already resolved)
        // that is no link is resolved as it stands.
        QFileInfo info(given);
        const bool resolved = m_folderAdd.enteredFolders.contains(info.path()) && !info.isSymLink() && info.exists();
        const QString path = resolved ? given : info.canonicalFilePath();
        if (path.isEmpty()) {
            KVRLogController::logMessage(QStringLiteral("Playlist: %1 is not added: it does not exist").arg(given),
                                         document->displayName(), 2, false);
            continue;
        }
        if (!resolved)
            info = QFileInfo(path);

        if (info.isDir()) {
            if (m_folderAdd.enteredFolders.contains(path) || m_folderAdd.depth > kMaximumFolderDepth) {
                // A link back up the tree would list the same folders for
                // ever; a tree this deep is taken for such a loop as well.
                if (!m_folderAdd.refusedFolders.contains(path)) {
                    m_folderAdd.refusedFolders.insert(path);
                    KVRLogController::logMessage(
                        m_folderAdd.enteredFolders.contains(path)
                            ? QStringLiteral("Playlist: the folder %1 is not added again (reached through a link)").arg(given)
                            : QStringLiteral("Playlist: the folder %1 is not added: it lies more than %2 levels deep")
                                  .arg(given)
                                  .arg(kMaximumFolderDepth),
                        document->displayName(), 1, false);
                }
                continue;
            }
            m_folderAdd.enteredFolders.insert(path);
            QList<QUrl> contents;
            QDirIterator listing(path, QDir::AllEntries | QDir::NoDotAndDotDot);
            while (listing.hasNext())
                contents.append(QUrl::fromLocalFile(listing.next()));
            // The nested add leaves m_addedIndex past what it added.
            if (!contents.isEmpty())
                addFilesAndDirectoriesToPlaylist(contents, m_addedIndex);
            continue;
        }

        const int32_t format = PlaylistDocument::playlistDocumentFormatAtPath(path);
        if (format != kNoPlaylist) {
            QList<std::shared_ptr<PlaylistItem>> items;
            QFile file(path);
            QString error;
            if (!platform::RegularFile::open(&file, &error)) {
                KVRLogController::logMessage(QStringLiteral("Playlist: %1 adds nothing: %2").arg(given, error),
                                             document->displayName(), 2, false);
                continue;
            }
            error.clear();
            const QByteArray data = file.readAll();
            if (format == kXMLPlaylist) {
                // Read as the document reads its own files: no repair of a
                // broken file, no document type declaration.
                platform::XmlReadOptions options;
                options.refuseDocumentType = true;
                const auto parsed = platform::XmlDocument::fromData(data, options);
                if (parsed)
                    items = document->itemsFromVNTV3RootElement(parsed.value().rootElement());
                else
                    error = parsed.error().description();
            } else {
                const auto list = platform::PropertyList::fromData(data);
                if (list)
                    items = PlaylistDocument::itemsFromPropertyListRoot(list.value().toMap(), format);
                else
                    error = list.error().description();
            }
            if (!error.isEmpty()) {
                KVRLogController::logMessage(QStringLiteral("Playlist: %1 adds nothing: %2").arg(given, error),
                                             document->displayName(), 2, false);
                continue;
            }
            addItems(items);
            continue;
        }

        if (isImageFileUsedAsLogoAtPath(path))
            continue;
        // Whatever the file's kind: the validation marks what cannot play.
        addItems({PlaylistItem::itemWithMediaFilePath(path)});
    }
    return true;
}

QList<QUrl> PlaylistWindowController::filteredDirectoryURLs(const QList<QUrl> &urls)
{
    QList<QUrl> kept;
    for (const QUrl &url : urls) {
        if (!validateDirectoryURL(url))
            continue;
        m_recursivelyAddedDirectories.append(url);
        kept.append(url);
    }
    return kept;
}

bool PlaylistWindowController::validateDirectoryURL(const QUrl &url) const
{
    const QString path = givenPath(url);
    for (const QUrl &accepted : m_recursivelyAddedDirectories) {
        const QString acceptedPath = givenPath(accepted);
        if (isSameOrInside(path, acceptedPath) || isSameOrInside(acceptedPath, path))
            return false;
    }
    return true;
}

bool PlaylistWindowController::isImageFileUsedAsLogoAtPath(const QString &path) const
{
    if (!platform::Defaults::standard().boolForKey(DevicePlaybackController::kUseImagesAsLogosKey))
        return false;
    bool isImage = false;
    bool isAudioOnly = false;
    if (!DevicePlaybackController::isAcceptableFileAtPath(path, &isImage, &isAudioOnly) || !isImage)
        return false;
    // The image itself is one of the entries: a logo needs another file of
    // its base name beside it.
    const QFileInfo info(path);
    const QString prefix = foldedName(info.completeBaseName() + QLatin1Char('.'));
    int matches = 0;
    QDirIterator listing(info.absolutePath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (listing.hasNext()) {
        listing.next();
        if (foldedName(listing.fileName()).startsWith(prefix) && ++matches > 1)
            return true;
    }
    return false;
}

void PlaylistWindowController::validateAllPlaylistItems()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document)
        return;
    for (const auto &item : document->playlistItems())
        document->validatePlaylistItem(item);
}
