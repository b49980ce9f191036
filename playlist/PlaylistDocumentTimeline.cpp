// The timeline of a playlist document: the order of play the player and the
// window ask for, and the times of the items.

#include "playlist/PlaylistDocument.h"

#include "playlist/PlaybackController.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistItem.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistWindowControllerInterface.h"

#include <QLoggingCategory>
#include <QTime>

#include <cmath>

// Works out which item plays first, last, next or before another, turns a playlist position into
// an item and an offset, and writes start times into the items. Functions ending in Locked expect
// the caller to hold m_itemsMutex; their public counterparts take it and delegate. Finding a
// position first refreshes the relative times, and that refresh may go on to rewrite the absolute
// times, from the playing item or from the start offset. The player comes from the shared services
// and may be absent. Cueing hands the first playable item to the player, which keeps it as the
// next one.
Q_DECLARE_LOGGING_CATEGORY(lcPlaylistDocument)

namespace {

// Null when there are no shared services, for instance without the running application, so callers
// test the result first.
PlaybackController *videoPlayer()
{
    PlaybackServices *services = PlaybackServices::shared();
    return services ? services->videoPlayer() : nullptr;
}

// Items of these modes run on into the next one when the document chains
// (normal) or always (chain, and modes no version knows).
bool runsOnIntoNext(int32_t mode, bool documentChains)
{
    if (mode == PlaylistItem::PlaybackModeChain)
        return true;
    if (mode == PlaylistItem::PlaybackModeNormal)
        return documentChains;
    // A mode outside the range from Undefined to Loop runs on whatever the document says. The two
    // bounds themselves and any remaining mode between them end the run.
    return mode < PlaylistItem::PlaybackModeUndefined || mode > PlaylistItem::PlaybackModeLoop;
}

} // namespace

// --- Order of play ------------------------------------------------------------

std::shared_ptr<PlaylistItem> PlaylistDocument::firstValidItemLocked() const
{
    for (const auto &item : m_playlistItems)
        if (item->isPlayable())
            return item;
    // Reached for an empty list as well as for one where no item is playable.
    return nullptr;
}

std::shared_ptr<PlaylistItem> PlaylistDocument::lastValidItemLocked() const
{
    for (auto item = m_playlistItems.crbegin(); item != m_playlistItems.crend(); ++item)
        if ((*item)->isPlayable())
            return *item;
    return nullptr;
}

std::shared_ptr<PlaylistItem> PlaylistDocument::firstValidItem() const
{
    std::lock_guard lock(m_itemsMutex);
    return firstValidItemLocked();
}

std::shared_ptr<PlaylistItem> PlaylistDocument::lastValidItem() const
{
    std::lock_guard lock(m_itemsMutex);
    return lastValidItemLocked();
}

// The search starts behind index and wraps once if the playlist loops. The wrap may come back to
// the item at index: with A, B, C where just B is playable, asking after B gives B when looping
// and null otherwise.
std::shared_ptr<PlaylistItem> PlaylistDocument::nextPlayableAfterIndexLocked(qsizetype index) const
{
    for (qsizetype i = index + 1; i < m_playlistItems.size(); ++i)
        if (m_playlistItems.at(i)->isPlayable())
            return m_playlistItems.at(i);
    return loop() ? firstValidItemLocked() : nullptr;
}

std::shared_ptr<PlaylistItem> PlaylistDocument::nextValidItemAfterItem(const std::shared_ptr<PlaylistItem> &item) const
{
    std::lock_guard lock(m_itemsMutex);
    const qsizetype index = indexOfLocked(item.get());
    // An item that is no longer in the list has no successor, so play starts over at the first
    // playable item.
    if (index == kNotFound)
        return firstValidItemLocked();
    switch (item->playbackMode()) {
    case PlaylistItem::PlaybackModeStop:
    case PlaylistItem::PlaybackModeHoldLastFrame:
        return nullptr;
    // A looping item follows itself, whatever the document's loop and chain settings are.
    case PlaylistItem::PlaybackModeLoop:
        return item;
    case PlaylistItem::PlaybackModeChain:
        return nextPlayableAfterIndexLocked(index);
    default:
        // Use by the scheduler counts as chaining. Without either, the document's loop setting
        // repeats this one item instead of moving on through the list.
        if (chain() || isUsedByTheScheduler())
            return nextPlayableAfterIndexLocked(index);
        return loop() ? item : nullptr;
    }
}

// Ignores the item's playback mode and the document's chaining, unlike nextValidItemAfterItem:
// even a Stop or Loop item is left for the next playable one. The loop setting still decides
// whether the end wraps.
std::shared_ptr<PlaylistItem> PlaylistDocument::forcedNextValidItemAfterItem(const std::shared_ptr<PlaylistItem> &item) const
{
    std::lock_guard lock(m_itemsMutex);
    const qsizetype index = indexOfLocked(item.get());
    if (index == kNotFound)
        return firstValidItemLocked();
    return nextPlayableAfterIndexLocked(index);
}

std::shared_ptr<PlaylistItem> PlaylistDocument::forcedPreviousValidItemBeforeItem(const std::shared_ptr<PlaylistItem> &item) const
{
    std::lock_guard lock(m_itemsMutex);
    const qsizetype index = indexOfLocked(item.get());
    if (index == kNotFound)
        return lastValidItemLocked();
    // Mirror image of the forward search: it walks towards index 0 and, when the playlist loops,
    // wraps to the last playable item, which may be the starting item itself.
    for (qsizetype i = index - 1; i >= 0; --i)
        if (m_playlistItems.at(i)->isPlayable())
            return m_playlistItems.at(i);
    return loop() ? lastValidItemLocked() : nullptr;
}

bool PlaylistDocument::shouldHoldLastFrameForItem(const std::shared_ptr<PlaylistItem> &item) const
{
    const int32_t mode = item ? item->playbackMode() : int32_t(PlaylistItem::PlaybackModeNormal);
    if (chain()) {
        // When chaining, a follower takes over the output, so nothing is held. A listed item in
        // HoldLastFrame mode has no follower by nextValidItemAfterItem and therefore gets to the
        // test below.
        if (nextValidItemAfterItem(item))
            return false;
        return mode == PlaylistItem::PlaybackModeHoldLastFrame || cueMode();
    }
    switch (mode) {
    case PlaylistItem::PlaybackModeHoldLastFrame:
        return true;
    case PlaylistItem::PlaybackModeChain:
    case PlaylistItem::PlaybackModeLoop:
        return false;
    default:
        // With loop on, play continues after the clip and there is no end to hold at, so cue mode
        // matters just for a playlist that doesn't loop.
        return cueMode() && !loop();
    }
}

// --- Position -----------------------------------------------------------------

bool PlaylistDocument::findValidPlaylistItem(std::shared_ptr<PlaylistItem> *item, double *offsetInItem,
                                             double positionInSeconds)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::findValidPlaylistItem", "main thread only");
    // A copy is walked because the refresh on the next line takes m_itemsMutex itself.
    const ItemList snapshot = playlistItems();
    updatePlaylistItemsRelativeStartTimes();

    // Only valid items take time on the playlist's line. Without any, or
    // when they take none, no position lies on an item: answer at once
    // (walking the list for it would never end).
    double validTotal = 0;
    bool anyValid = false;
    for (const auto &candidate : snapshot) {
        if (candidate->validationStatus() != PlaylistItem::ValidationStatusValid)
            continue;
        anyValid = true;
        // The same filter as in the search below, so that validTotal is exactly the length the
        // search walks. An item without positive duration adds nothing in either place.
        if (candidate->durationInSeconds() > 0)
            validTotal += candidate->durationInSeconds();
    }
    // Written as a negated comparison so that NaN fails too. The outputs stay untouched whenever
    // false is returned.
    if (!anyValid || !(validTotal > 0) || !std::isfinite(validTotal))
        return false;
    // A negative position would stay negative through fmod and match the first item with a
    // negative offset, so it is refused here.
    if (!std::isfinite(positionInSeconds) || positionInSeconds < 0) {
        qCWarning(lcPlaylistDocument) << "no item at the playlist position" << positionInSeconds;
        return false;
    }

    // Beyond the playlist's end the position falls in a later pass, as when
    // the playlist loops: one pass over the list at the position within it.
    double position = std::fmod(positionInSeconds, validTotal);
    for (int attempt = 0; attempt < 2; ++attempt) {
        double accumulated = 0;
        for (const auto &candidate : snapshot) {
            if (candidate->validationStatus() != PlaylistItem::ValidationStatusValid)
                continue;
            const double duration = candidate->durationInSeconds();
            if (!(duration > 0))
                continue; // no time on the line: it holds no position
            // Each item covers its start but not its end. With durations 10 and 20, position 10 is
            // the second item at offset 0, and position 35 becomes 5 after fmod, the first item at
            // offset 5.
            if (position < accumulated + duration) {
                if (item)
                    *item = candidate;
                if (offsetInItem)
                    *offsetInItem = position - accumulated;
                return true;
            }
            accumulated += duration;
        }
        // Rounding left the position at the very end of the pass: it is the
        // start of the next one.
        position = 0;
    }
    return false;
}

// --- Start times --------------------------------------------------------------

void PlaylistDocument::updatePlaylistItemsRelativeStartTimes()
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::updatePlaylistItemsRelativeStartTimes", "main thread only");
    double total = 0;
    {
        std::lock_guard lock(m_itemsMutex);
        for (const auto &item : std::as_const(m_playlistItems)) {
            // Items of any validation status take time here, unlike in findValidPlaylistItem.
            // Durations 10, 20 and 5 give the starts 0, 10 and 30 and a total of 35.
            item->setRelativeStartTimeInSeconds(total);
            total += item->durationInSeconds();
        }
        const bool chains = chain();
        double carried = 0;
        // Goes backwards because an item that runs on needs its follower's result. With durations
        // 10, 20 and 5, modes Chain, Stop and Normal and a document that doesn't chain, the times
        // are 5 for the last, 20 for the Stop item and 10 + 20 = 30 for the first.
        for (auto item = m_playlistItems.crbegin(); item != m_playlistItems.crend(); ++item) {
            double untilStop = (*item)->durationInSeconds();
            if (runsOnIntoNext((*item)->playbackMode(), chains))
                untilStop += carried;
            (*item)->setTimeUntilNextStopOrEndOfPlaylist(untilStop);
            carried = untilStop;
        }
    }
    setValueAndNotify(QStringLiteral("playlistDurationInSeconds"), m_playlistDurationInSeconds, total);

    // The player is asked with the lock released.
    PlaybackController *player = videoPlayer();
    const std::shared_ptr<PlaylistItem> playing = player ? player->currentlyPlayingItem() : nullptr;
    // A playing item takes precedence over the start offset when the setting is on. If neither
    // branch applies, the absolute times stay as they are.
    if (platform::Defaults::standard().boolForKey(QStringLiteral("updateAbsoluteStartTimes")) && playing)
        updatePlaylistItemsAbsoluteStartTimesFromItem(playing, player->currentPositionInSeconds());
    else if (m_startTimeOffset > 0)
        updatePlaylistItemsAbsoluteStartTimes();
}

void PlaylistDocument::updatePlaylistItemsAbsoluteStartTimesFromItem(const std::shared_ptr<PlaylistItem> &item,
                                                                     double startOffset)
{
    const QDateTime now = platform::Clock::now();
    std::lock_guard lock(m_itemsMutex);
    const qsizetype index = indexOfLocked(item.get());
    if (index == kNotFound)
        return; // the player's item may belong to another document
    const QTime time = now.toLocalTime().time();
    // Seconds since local midnight at which the item began, which is why the part already played
    // is taken off: at 14:00:30, 30 seconds in, 50430 - 30 = 50400, or 14:00:00. Items before the
    // playing one keep their earlier times.
    double start = time.second() + time.minute() * 60 + time.hour() * 3600 - startOffset;
    for (qsizetype i = index; i < m_playlistItems.size(); ++i) {
        const auto &current = m_playlistItems.at(i);
        current->setAbsoluteStartTimeInSeconds(start);
        current->setHasAbsoluteStartTime(true);
        start += current->durationInSeconds();
    }
}

void PlaylistDocument::updatePlaylistItemsAbsoluteStartTimes()
{
    std::lock_guard lock(m_itemsMutex);
    // Lays the whole list end to end from the offset, whether or not anything is playing.
    double start = m_startTimeOffset;
    for (const auto &item : std::as_const(m_playlistItems)) {
        item->setAbsoluteStartTimeInSeconds(start);
        item->setHasAbsoluteStartTime(true);
        start += item->durationInSeconds();
    }
}

void PlaylistDocument::setStartTimeOffsetWithStartDate(const QDateTime &date)
{
    if (!date.isValid()) {
        setStartTimeOffset(0);
        return;
    }
    const QTime time = date.toLocalTime().time();
    // Just the local time of day counts, the date is dropped: 06:30:15 becomes 21600 + 1800 + 15 =
    // 23415.
    setStartTimeOffset(time.hour() * 3600 + time.minute() * 60 + time.second());
}

void PlaylistDocument::resetAbsoluteStartTimes()
{
    std::lock_guard lock(m_itemsMutex);
    for (const auto &item : std::as_const(m_playlistItems)) {
        // Time and flag are cleared together, since a start of 0 alone could also mean midnight.
        item->setAbsoluteStartTimeInSeconds(0);
        item->setHasAbsoluteStartTime(false);
    }
}

void PlaylistDocument::updateItemsAlreadyPlayedStatus()
{
    const qsizetype playing = indexOfPlayingItem(); // asks the window, before the lock
    const bool chains = chain();
    std::lock_guard lock(m_itemsMutex);
    for (qsizetype i = 0; i < m_playlistItems.size(); ++i) {
        // Played means lying before the playing item in a chaining playlist: with index 2 playing,
        // items 0 and 1 are marked. When nothing plays or the document doesn't chain, the marks
        // are removed.
        const bool played = chains && playing != kNotFound && i < playing;
        if (m_playlistItems.at(i)->isAlreadyPlayed() != played)
            m_playlistItems.at(i)->setIsAlreadyPlayed(played);
    }
}

// --- The scheduler's next playlist --------------------------------------------

bool PlaylistDocument::loadAsNextPlaylist()
{
    // Without a playable item nothing is cued and the player keeps what it had.
    const std::shared_ptr<PlaylistItem> first = firstValidItem();
    if (!first)
        return false;
    PlaybackController *player = videoPlayer();
    if (!player) {
        qCWarning(lcPlaylistDocument).noquote() << displayName() << "can\u2019t be cued: there is no player";
        return false;
    }
    player->setNextCuedPlaylistItem(first);
    return true;
}

bool PlaylistDocument::isLoadedAsNext() const
{
    PlaybackController *player = videoPlayer();
    const std::shared_ptr<PlaylistItem> cued = player ? player->nextCuedPlaylistItem() : nullptr;
    // Compares the cued item's document, so any item of this playlist counts, not just its first.
    return cued && cued->document().get() == this;
}

void PlaylistDocument::clearLoadedAsNextPlaylist()
{
    // A cue that belongs to another playlist is left alone. A true answer also implies that there
    // is a player, so it is used directly.
    if (isLoadedAsNext())
        videoPlayer()->setNextCuedPlaylistItem(nullptr);
}
