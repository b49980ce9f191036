// The scripting side of PlaylistItem: the clip as scripts read and change it.

#include "playlist/PlaylistItem.h"

#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistWindowControllerInterface.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <cmath>

Q_LOGGING_CATEGORY(lcPlaylistItemScripting, "vantelo.playlist.item.scripting")

namespace {

// Without an application object there is no main thread to compare with, so the test passes on
// whatever thread asks.
bool onMainThread()
{
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

const QString kClipsKey = QStringLiteral("clips");

} // namespace

// Turns this into the shared pointer that the document holds, by looking up the item's index and
// fetching the entry there. Null means there is no document or the document does not list the
// item. scriptDidSetPoint() uses it as a membership test; ASPlay() and ASCue() hand the result to
// the window.
std::shared_ptr<PlaylistItem> PlaylistItem::selfInDocument() const
{
    const auto owner = document();
    if (!owner)
        return nullptr;
    const qsizetype index = owner->indexOfPlaylistItem(this);
    return index == PlaylistDocument::kNotFound ? nullptr : owner->playlistItemAtIndex(index);
}

// Addresses the clip by its index within the document's own specifier, so the answer holds only
// while the clip keeps that place. It is empty if the item is not listed or the document itself
// has no specifier.
std::optional<platform::ObjectSpecifier> PlaylistItem::objectSpecifier() const
{
    const auto owner = document();
    if (!owner)
        return std::nullopt;
    const qsizetype index = owner->indexOfPlaylistItem(this);
    if (index == PlaylistDocument::kNotFound)
        return std::nullopt;
    const std::optional<platform::ObjectSpecifier> container = owner->objectSpecifier();
    if (!container)
        return std::nullopt;
    return platform::ObjectSpecifier(*container, kClipsKey, index);
}

bool PlaylistItem::setASMediaFilePath(const QString &path)
{
    Q_ASSERT_X(onMainThread(), "PlaylistItem::setASMediaFilePath", "main thread only");
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
        qCWarning(lcPlaylistItemScripting).noquote() << "media path refused, not absolute:" << path;
        return false;
    }
    setMediaFileURL(QUrl::fromLocalFile(path));
    // The old file's name and picture no longer belong to the clip.
    setDisplayName(QString());
    setThumbnailData(QByteArray());
    // Has to come before the validation below, so that the old file's verdict does not stand for
    // the new one. A clip outside a document is not validated here and stays in this state, and
    // the call still returns true.
    setValidationStatus(ValidationStatusNotYetValidated);
    if (const auto owner = document()) {
        if (const auto self = selfInDocument())
            owner->validatePlaylistItem(self);
    }
    return true;
}

QString PlaylistItem::ASMediaFileURL() const
{
    const QString path = mediaFilePath();
    return path.isEmpty() ? QString() : QUrl::fromLocalFile(path).toLocalFile();
}

bool PlaylistItem::setASMediaFileURL(const QUrl &url)
{
    if (!url.isValid() || !url.isLocalFile()) {
        qCWarning(lcPlaylistItemScripting).noquote() << "media URL refused, not a file URL:" << url.toString();
        return false;
    }
    return setASMediaFilePath(url.toLocalFile());
}

void PlaylistItem::scriptDidSetPoint()
{
    const auto owner = document();
    if (!owner || !selfInDocument())
        return;
    // The played duration changed: the start times and the playlist's
    // duration follow before the window reads them.
    owner->updatePlaylistItemsRelativeStartTimes();
    // A moved point shifts the clips that follow as well, hence the whole list with no single
    // item.
    if (const auto window = owner->playlistWindowController())
        window->playlistDidChangeForItem(nullptr, PlaylistWindowControllerInterface::ChangeTypeWholeList);
}

bool PlaylistItem::setASInPointInSeconds(double seconds)
{
    Q_ASSERT_X(onMainThread(), "PlaylistItem::setASInPointInSeconds", "main thread only");
    if (!std::isfinite(seconds))
        return false;
    // The flag follows the sign of the number: 12.5 turns the in point on, 0 turns it off. NaN and
    // infinity were turned away above, before anything changed.
    setHasInPoint(seconds > 0);
    setInPointInSeconds(seconds);
    scriptDidSetPoint();
    return true;
}

bool PlaylistItem::setASOutPointInSeconds(double seconds)
{
    Q_ASSERT_X(onMainThread(), "PlaylistItem::setASOutPointInSeconds", "main thread only");
    if (!std::isfinite(seconds))
        return false;
    // Works like the in point: 0 means no out point, so a script clears it by setting 0.
    setHasOutPoint(seconds > 0);
    setOutPointInSeconds(seconds);
    scriptDidSetPoint();
    return true;
}

bool PlaylistItem::ASPlay()
{
    Q_ASSERT_X(onMainThread(), "PlaylistItem::ASPlay", "main thread only");
    // A clip outside a document gives a null self, which leaves window null too, and the command
    // answers false instead of reaching for a document.
    const auto self = selfInDocument();
    const auto window = self ? self->document()->playlistWindowController() : nullptr;
    return window && window->playClip(self, 0);
}

bool PlaylistItem::ASCue()
{
    Q_ASSERT_X(onMainThread(), "PlaylistItem::ASCue", "main thread only");
    const auto self = selfInDocument();
    const auto window = self ? self->document()->playlistWindowController() : nullptr;
    return window && window->cueClip(self, 0, false);
}
