// The scripting side of PlaylistDocument: its clips, playing state and
// transport as scripts reach them.

#include "playlist/PlaylistDocument.h"

#include "playlist/PlaylistItem.h"
#include "playlist/PlaylistWindowControllerInterface.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstdint>

Q_LOGGING_CATEGORY(lcPlaylistScripting, "vantelo.playlist.document.scripting")

std::optional<platform::ObjectSpecifier> PlaylistDocument::objectSpecifier() const
{
    return platform::ObjectSpecifier::specifierForDocument(*this);
}

// Replaces the whole list by a removal followed by an insertion. All entries are checked before
// the removal, so a list with a null entry changes nothing, while an empty list clears the
// playlist.
void PlaylistDocument::setASClips(const ItemList &items)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::setASClips", "edits happen on the main thread");
    if (std::any_of(items.cbegin(), items.cend(), [](const auto &item) { return !item; })) {
        qCWarning(lcPlaylistScripting) << "a new list of clips with an empty entry refused";
        return;
    }
    // Not under the lock: the removal may stop playback through the window.
    removeClipsAtIndexes(platform::IndexSet::range(0, playlistItemsCount()), std::nullopt, true);
    // The items go to the front of the list: three of them take indexes 0, 1 and 2.
    insertClips(items, platform::IndexSet::range(0, items.size()), std::nullopt, true);
    validateUnvalidatedPlaylistItems();
}

bool PlaylistDocument::ASAddInClips(const std::shared_ptr<PlaylistItem> &item)
{
    // The item count is the index just past the last clip, which the insertion accepts as an
    // append. It is capped before the cast because a larger count would wrap round to a small
    // index.
    return ASInsertInClipsAtIndex(item, uint32_t(std::min<qsizetype>(playlistItemsCount(), UINT32_MAX)));
}

bool PlaylistDocument::ASAddInClipsAtIndex(const std::shared_ptr<PlaylistItem> &item, uint32_t index)
{
    return ASInsertInClipsAtIndex(item, index);
}

bool PlaylistDocument::ASInsertInClipsAtIndex(const std::shared_ptr<PlaylistItem> &item, uint32_t index)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::ASInsertInClipsAtIndex", "edits happen on the main thread");
    // The index may equal the count: a list of three takes 0 to 3, where 3 appends. Removal and
    // replacement need an existing clip and stop at 2.
    if (!item || qsizetype(index) > playlistItemsCount())
        return false;
    insertClips({item}, platform::IndexSet(qsizetype(index)), std::nullopt, true);
    return true;
}

bool PlaylistDocument::ASRemoveFromClipsAtIndex(uint32_t index)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::ASRemoveFromClipsAtIndex", "edits happen on the main thread");
    if (qsizetype(index) >= playlistItemsCount())
        return false;
    removeClipsAtIndexes(platform::IndexSet(qsizetype(index)), std::nullopt, true);
    return true;
}

// A replacement is a removal and an insertion at the same index, with the bounds checked before
// each, since the count can differ between them.
bool PlaylistDocument::ASReplaceInClipsAtIndex(const std::shared_ptr<PlaylistItem> &item, uint32_t index)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::ASReplaceInClipsAtIndex", "edits happen on the main thread");
    if (!item || qsizetype(index) >= playlistItemsCount())
        return false;
    const platform::IndexSet at{qsizetype(index)};
    removeClipsAtIndexes(at, std::nullopt, false);
    // Stopping the old item may have let the window change the list.
    if (qsizetype(index) > playlistItemsCount())
        return false;
    insertClips({item}, at, std::nullopt, true);
    return true;
}

// Holding on the first frame counts as paused too. Without a window the answer is false.
bool PlaylistDocument::ASIsPaused() const
{
    const auto window = playlistWindowController();
    if (!window)
        return false;
    const KVREnginePlaybackStatus status = window->playbackStatus();
    return status == KVREnginePlaybackStatusPaused || status == KVREnginePlaybackStatusHoldFirstFrame;
}

// Counts from 1 so that 0 can mean that nothing is playing. The editing methods count from 0: when
// this returns 1, the clip is removed with ASRemoveFromClipsAtIndex(0).
uint32_t PlaylistDocument::ASPlayingClipIndex() const
{
    if (!isPlaying())
        return 0;
    const qsizetype index = indexOfPlayingItem();
    // UINT32_MAX itself is excluded because adding 1 to it would wrap to 0; the largest index let
    // through, UINT32_MAX - 1, still fits after the addition.
    if (index == kNotFound || index >= qsizetype(UINT32_MAX))
        return 0;
    return uint32_t(index + 1);
}

// Like the three times below, this is read from the window and is 0 without one, so 0 alone does
// not tell a script that playback is at its start.
double PlaylistDocument::ASElapsedPlaylistTime() const
{
    const auto window = playlistWindowController();
    return window ? window->elapsedPlaylistTimeInSeconds() : 0;
}

double PlaylistDocument::ASRemainingPlaylistTime() const
{
    const auto window = playlistWindowController();
    return window ? window->remainingPlaylistTimeInSeconds() : 0;
}

double PlaylistDocument::ASElapsedItemTime() const
{
    const auto window = playlistWindowController();
    return window ? window->elapsedItemTimeInSeconds() : 0;
}

double PlaylistDocument::ASRemainingItemTime() const
{
    const auto window = playlistWindowController();
    return window ? window->remainingItemTimeInSeconds() : 0;
}

// The transport methods act through the window's own button handlers. Without a window they do
// nothing, and as they return void the script is not told.
void PlaylistDocument::ASPushPlay()
{
    if (const auto window = playlistWindowController())
        window->playButtonPushed();
}

// Calls the same handler as ASPushPlay, so a change to what the play button does changes both
// commands.
void PlaylistDocument::ASStartPlayback()
{
    if (const auto window = playlistWindowController())
        window->playButtonPushed();
}

void PlaylistDocument::ASStopPlayback()
{
    if (const auto window = playlistWindowController())
        window->stopPlaybackButtonPushed();
}

void PlaylistDocument::ASPausePlayback()
{
    if (const auto window = playlistWindowController())
        window->pauseButtonPushed();
}

void PlaylistDocument::ASUpdate()
{
    if (const auto window = playlistWindowController())
        window->updateOfflineClips();
}

void PlaylistDocument::ASShuffle()
{
    if (const auto window = playlistWindowController())
        window->randomize(this);
}
