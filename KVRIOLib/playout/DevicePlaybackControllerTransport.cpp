// The playing side of DevicePlaybackController: transport, the choice and
// dictionary of the next clip, and what the engine reports back.

#include "KVRIOLib/playout/DevicePlaybackController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/PlaybackController_Delegate.h"
#include "KVRIOLib/playout/PlayerApplicationServices.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/LivePlaylistItem.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/PlaylistWindowControllerInterface.h"
#include "playlist/Scheduler.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace keys = KVRItemDictionary;

namespace {

// Keys for reading the engine's playbackStatus(), which nests its values: "item" at the top level
// gives a second map, and the elapsed time is read from inside that map.
const QString kStatusKey = QStringLiteral("status");
const QString kItemKey = QStringLiteral("item");
const QString kElapsedTimeKey = QStringLiteral("elapsedTime");

// Gives back the very object that itemDictionaryForItem stored under the same key, which is how
// the engine's reports lead to playlist items. Null when the dictionary is empty or holds no item.
std::shared_ptr<PlaylistItem> playlistItemOf(const QVariantMap &itemDictionary)
{
    return itemDictionary.value(keys::playlistItem).value<std::shared_ptr<PlaylistItem>>();
}

// The playlist's resize modes (0 fill, 1 letterbox, 2 pan and scan, 3 own
// size) as the engines number them (0 crop, 1 letterbox, 2 stretch, 3 own
// size); -1 for a mode that has none.
int32_t engineResizeMode(int32_t playlistResizeMode)
{
    switch (playlistResizeMode) {
    case 0:
        return 2;
    case 1:
        return 1;
    case 2:
        return 0;
    case 3:
        return 3;
    default:
        // A negative value makes itemDictionaryForItem leave the resize key out, so an unknown
        // mode never reaches the engine as a number.
        return -1;
    }
}

// A logo file name as it may be used inside the logo folder: its last path
// component only, so that a name from a playlist file cannot leave the
// folder; empty for a name that names no file.
QString safeLogoFileName(const QString &name)
{
    // For example "../other/logo.png" becomes "logo.png", and a name that ends in a slash becomes
    // empty.
    const QString last = QFileInfo(name).fileName();
    // fileName() keeps "." and ".." as ordinary last components, so "a/.." would come through as
    // ".." and name the parent of the logo folder. They are refused by hand.
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return QString();
    return last;
}

} // namespace

// ---- output ---------------------------------------------------------------------

bool DevicePlaybackController::startOutput()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A second start is a success without touching the engine, so callers need not know whether
    // the output already runs.
    if (m_isOutputting)
        return true;
    // The flag takes the engine's own answer: after a failed start it stays false and the next
    // call tries again.
    m_isOutputting = m_ioLib->startEngine();
    if (m_isOutputting)
        KVRLogController::logMessage(settingsDescription(), 2, false);
    return m_isOutputting;
}

void DevicePlaybackController::endOutput()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_isOutputting)
        return;
    // Comes before the clearing below: a nextItem call made while the engine is still running sets
    // m_lastQueuedItem again, and that must be forgotten too.
    m_ioLib->stopEngine();
    m_isOutputting = false;
    // Whatever the output played has ended with it. The GPU engine asks
    // for a clip as its output starts again (an Apply, an output that comes
    // back): the chain of the playlist that was on air must not answer.
    std::lock_guard lock(m_fieldsMutex);
    // Without a last item, nextItemTakingRequest has no document to continue from. A pending play
    // request is left in place here, unlike in stop().
    m_lastQueuedItem.reset();
}

// ---- transport --------------------------------------------------------------------

bool DevicePlaybackController::playItem(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds,
                                        bool cue, bool holdLastFrame)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Opens the output on demand. When that fails nothing has been stored yet, so no request is
    // left behind to play at some later start.
    if (!m_isOutputting && !startOutput())
        return false;
    // In these three states a clip already occupies the output, so the new one has to be reached
    // by a switch instead of a start. The states must stay the same as the cases below that call
    // forceNextItem, because the request's forced flag is set from them.
    const bool switches = m_lastPlaybackStatus == KVREnginePlaybackStatusPlaying
                          || m_lastPlaybackStatus == KVREnginePlaybackStatusPaused
                          || m_lastPlaybackStatus == KVREnginePlaybackStatusHoldFirstFrame;
    // A new object for every call: its address identifies this request further down, and a request
    // already taken by the engine's queue is not altered.
    auto request = std::make_shared<PlayRequest>();
    request->item = item;
    request->startPosition = positionInSeconds;
    request->cue = cue;
    request->holdLastFrame = holdLastFrame;
    request->forced = switches;
    {
        std::lock_guard lock(m_fieldsMutex);
        // Stored before the engine is told anything, since the engine may ask for the clip at
        // once, on its own queue or inside startPlayback. A request that was still waiting is
        // replaced.
        m_playRequest = request;
    }
    switch (m_lastPlaybackStatus) {
    case KVREnginePlaybackStatusPlaying:
    case KVREnginePlaybackStatusPaused:
    case KVREnginePlaybackStatusHoldFirstFrame:
        if (!m_ioLib->forceNextItem()) {
            // No switch will ask for it (one is already pending): the
            // request goes to whichever request for a clip comes next.
            auto plain = std::make_shared<PlayRequest>(*request);
            // The flag is changed on a copy because the stored request is shared and may be in use
            // on the engine's queue without the lock.
            plain->forced = false;
            std::lock_guard lock(m_fieldsMutex);
            // The copy goes in only while this same request is still waiting. If it has been taken
            // meanwhile, putting it back would play the clip twice; if another has replaced it,
            // the newer one must stay.
            if (m_playRequest == request)
                m_playRequest = std::move(plain);
        }
        return true;
    case KVREnginePlaybackStatusStopped:
    case KVREnginePlaybackStatusHoldLastFrame:
        return m_ioLib->startPlayback();
    case KVREnginePlaybackStatusClosed:
        // Starts when the engine reports Stopped (playbackStatusDidChange).
        return true;
    }
    // Reached only by a status value outside the cases above.
    return false;
}

void DevicePlaybackController::pause()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Outside Playing the call does nothing, so a clip held on its first or last frame is not
    // paused a second time.
    if (status() == KVREnginePlaybackStatusPlaying)
        m_ioLib->pausePlayback(true);
}

void DevicePlaybackController::resume()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const KVREnginePlaybackStatus current = status();
    // A clip cued on its first frame is released by the same call as a paused one, so resume()
    // also serves to take a cued clip to air.
    if (current == KVREnginePlaybackStatusPaused || current == KVREnginePlaybackStatusHoldFirstFrame)
        m_ioLib->pausePlayback(false);
}

void DevicePlaybackController::stop()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The engine is stopped first and the fields are cleared afterwards, so that whatever nextItem
    // recorded up to the stop is cleared as well.
    m_ioLib->stopPlayback();
    // A stop ends the playlist where it is: the clip after the last one
    // queued, and a play request not yet taken, stay off air until someone
    // asks again, whatever the engine asks for meanwhile (the GPU engine
    // asks at every start of its output).
    std::lock_guard lock(m_fieldsMutex);
    // The cued item and the scheduler's item are kept. When the engine then reports the change to
    // Stopped, playbackStatusDidChange starts the scheduler's item if there is one.
    m_playRequest.reset();
    m_lastQueuedItem.reset();
}

void DevicePlaybackController::setCurrentPositionInSeconds(double seconds)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // pause() itself acts only while playing, so in the other states the seek goes ahead without
    // it. A clip that was playing stays paused after the seek until resume() is called.
    if (status() != KVREnginePlaybackStatusPaused)
        pause();
    m_ioLib->setCurrentItemTime(seconds);
}

void DevicePlaybackController::goToBeginning()
{
    const auto item = currentlyPlayingItem();
    // Positions count from the start of the media, not from the in point: with an in point of 12 s
    // the beginning is position 12. Without an item or an in point it is 0.
    setCurrentPositionInSeconds(item && item->hasInPoint() ? item->inPointInSeconds() : 0.0);
}

void DevicePlaybackController::goToEndWithOffset(double seconds)
{
    const auto item = currentlyPlayingItem();
    if (!item)
        return;
    // The offset is taken back from the out point or, without one, from the length of the file.
    // With an out point of 60 s and an offset of 5 the player goes to 55.
    const double end = item->hasOutPoint() ? item->outPointInSeconds() : item->mediaFileDurationInSeconds();
    setCurrentPositionInSeconds(end - seconds);
}

std::shared_ptr<PlaylistItem> DevicePlaybackController::currentlyPlayingItem() const
{
    // With nothing on air the lookup yields an empty map and so a null item; callers have to test
    // for it.
    return playlistItemOf(m_ioLib->playbackStatus().value(kItemKey).toMap());
}

double DevicePlaybackController::currentPositionInSeconds() const
{
    // Gives 0 when the engine reports no item, which cannot be told apart from a clip at its very
    // start.
    return m_ioLib->playbackStatus().value(kItemKey).toMap().value(kElapsedTimeKey).toDouble();
}

bool DevicePlaybackController::hasQueuedItemFromDocument(const PlaylistDocument *document) const
{
    std::lock_guard lock(m_queuedItemsLock);
    for (const auto &item : m_queuedItems) {
        if (item && item->document().get() == document)
            return true;
    }
    return false;
}

std::shared_ptr<PlaylistItem> DevicePlaybackController::nextValidItem() const
{
    // The last queued item supplies only the document; the search starts after the clip on air,
    // which may lie before the last queued one. After stop() or endOutput() there is no last item
    // and the answer is null.
    const auto last = lastQueuedItem();
    const auto document = last ? last->document() : nullptr;
    return document ? document->nextValidItemAfterItem(currentlyPlayingItem()) : nullptr;
}

// ---- item fields --------------------------------------------------------------------

std::shared_ptr<PlaylistItem> DevicePlaybackController::itemToPlay() const
{
    std::lock_guard lock(m_fieldsMutex);
    // Looks without taking: the request stays pending for nextItemTakingRequest.
    return m_playRequest ? m_playRequest->item : nullptr;
}

void DevicePlaybackController::setNextCuedPlaylistItem(const std::shared_ptr<PlaylistItem> &item)
{
    std::lock_guard lock(m_fieldsMutex);
    m_nextCuedPlaylistItem = item;
}

std::shared_ptr<PlaylistItem> DevicePlaybackController::nextCuedPlaylistItem() const
{
    std::lock_guard lock(m_fieldsMutex);
    // Also only a look; the item is used up when nextItemTakingRequest falls back to it.
    return m_nextCuedPlaylistItem;
}

std::shared_ptr<PlaylistItem> DevicePlaybackController::nextSchedulePlaylistItemToStart() const
{
    std::lock_guard lock(m_fieldsMutex);
    return m_nextSchedulePlaylistItemToStart;
}

void DevicePlaybackController::setNextSchedulePlaylistItemToStart(const std::shared_ptr<PlaylistItem> &item)
{
    std::lock_guard lock(m_fieldsMutex);
    // Holds one item, so a later answer of the scheduler replaces an earlier one. It is started by
    // playbackStatusDidChange once playback has stopped.
    m_nextSchedulePlaylistItemToStart = item;
}

std::shared_ptr<PlaylistItem> DevicePlaybackController::lastQueuedItem() const
{
    std::lock_guard lock(m_fieldsMutex);
    return m_lastQueuedItem;
}

void DevicePlaybackController::setLastQueuedItem(const std::shared_ptr<PlaylistItem> &item)
{
    std::lock_guard lock(m_fieldsMutex);
    m_lastQueuedItem = item;
}

QList<std::shared_ptr<PlaylistItem>> DevicePlaybackController::queuedItems() const
{
    std::lock_guard lock(m_queuedItemsLock);
    return m_queuedItems;
}

// ---- media jobs ------------------------------------------------------------------------

void DevicePlaybackController::validateMediaFileAtPath(const QString &path, MediaInformationHandler completionHandler)
{
    // Goes to a static function of the engine base and not to m_ioLib, so the clip on air and the
    // state of the output play no part.
    KVREngineBase::loadInfoDictionaryForURL(QUrl::fromLocalFile(path), std::move(completionHandler));
}

void DevicePlaybackController::getThumbnailOfMediaFileAtPath(const QString &path, int32_t width, int32_t height,
                                                             double timeInSeconds, ThumbnailHandler completionHandler)
{
    KVREngineBase::thumbnailForURL(QUrl::fromLocalFile(path), KVRDimensions{width, height}, timeInSeconds, false,
                                   [handler = std::move(completionHandler)](const QByteArray &thumbnail, uint32_t) {
                                       // An empty handler is accepted, and the thumbnail is then
                                       // dropped.
                                       if (handler)
                                           handler(thumbnail);
                                   });
}

// ---- delegate ---------------------------------------------------------------------------

void DevicePlaybackController::setDelegate(PlaybackController_Delegate *delegate)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Setting the same window again must not make it give up the player and take it back.
    if (delegate == m_delegate)
        return;
    // The old window lets go before the new one is told anything, so two windows do not act for
    // the player at once. The old one must still be alive here.
    if (m_delegate)
        m_delegate->relinquishPlayerDelegate();
    m_delegate = delegate;
    if (m_delegate) {
        // The new window gets the current status first, so it need not wait for the next change to
        // show the right state when it becomes the delegate.
        m_delegate->playbackStatusDidChange(m_lastPlaybackStatus);
        m_delegate->becomePlayerDelegate();
    }
}

PlaybackController_Delegate *DevicePlaybackController::delegateForItem(const std::shared_ptr<PlaylistItem> &item)
{
    // Each link may be missing: an item may have no document and a document no window. Any gap
    // ends in a null delegate.
    const auto document = item ? item->document() : nullptr;
    const auto window = document ? document->playlistWindowController() : nullptr;
    // A window that does not implement the delegate interface also gives none.
    return dynamic_cast<PlaybackController_Delegate *>(window.get());
}

// ---- the next item -------------------------------------------------------------------------

QUrl DevicePlaybackController::logoURLForItem(const PlaylistItem &item) const
{
    // An image lying beside the media file comes before the logo settings, and is used even when
    // the item's logo is switched off. Still images are left out of this search.
    if (platform::Defaults::standard().boolForKey(kUseImagesAsLogosKey) && !item.isStillImage()) {
        const QString mediaPath = item.mediaFilePath();
        if (!mediaPath.isEmpty()) {
            const QFileInfo info(mediaPath);
            const QString suffix = info.suffix();
            // Cuts the suffix and its dot: "/media/news.mxf" loses 3 + 1 characters and becomes
            // "/media/news", for which "news.png", "news.tga" and "news.psd" are then tried.
            QString pathWithoutExtension =
                suffix.isEmpty() ? mediaPath : mediaPath.left(mediaPath.size() - suffix.size() - 1);
            // On success the call replaces the path with that of the file found, so despite its
            // name the variable holds a complete file path in the return below.
            if (!pathWithoutExtension.isEmpty() && checkIfLogoFileExistsAt(&pathWithoutExtension))
                return QUrl::fromLocalFile(pathWithoutExtension);
        }
    }
    if (!item.logoIsEnabled())
        return QUrl();
    const PlayerApplicationServices *services = PlayerApplicationServices::shared();
    if (!services)
        return QUrl();
    const QString folder = services->logoFolderPath();
    QString name = safeLogoFileName(item.logoFilename());
    // An item whose own name is empty or unusable gets the station's default logo, whose name
    // passes through the same filter.
    if (name.isEmpty())
        name = safeLogoFileName(services->defaultLogoFileName());
    if (folder.isEmpty() || name.isEmpty())
        return QUrl();
    return QUrl::fromLocalFile(QDir(folder).filePath(name));
}

QVariantMap DevicePlaybackController::itemDictionaryForItem(const std::shared_ptr<PlaylistItem> &item,
                                                           const PlayRequest &request) const
{
    QVariantMap dictionary;
    // The item itself travels with the dictionary, so that itemDidChange and queuedItemsDidChange
    // can find it again in what the engine reports.
    dictionary.insert(keys::playlistItem, QVariant::fromValue(item));
    const QString displayName = item->displayName();
    if (!displayName.isEmpty())
        dictionary.insert(keys::itemDisplayName, displayName);
    // Other clips get no duration key at all.
    if (item->isStillImage() || item->isLiveClip())
        dictionary.insert(keys::itemDuration, item->durationInSeconds());
    if (item->isLiveClip()) {
        dictionary.insert(keys::itemIsLiveInput, true);
        // A live clip of another class, or one without a source, is still marked as live but
        // carries no source.
        if (const auto *live = dynamic_cast<const LivePlaylistItem *>(item.get())) {
            if (auto source = live->liveSource())
                dictionary.insert(keys::itemLiveSource, QVariant::fromValue(source));
        }
    } else {
        const QUrl url = item->mediaFileURL();
        if (!url.isEmpty())
            dictionary.insert(keys::itemURL, url);
    }
    const auto output = selectedOutputDevice();
    dictionary.insert(keys::itemAudioRouting, uint(output ? output->defaultKeyModeAudioSource() : 0));
    dictionary.insert(keys::itemStartPosition, request.startPosition);
    dictionary.insert(keys::itemHoldFirstFrame, request.cue);
    // The request can only switch holding on. When it does not, the document decides for this
    // item, which is how clips that follow on in the playlist get their end behaviour.
    bool holdLastFrame = request.holdLastFrame;
    if (!holdLastFrame) {
        const auto document = item->document();
        holdLastFrame = document && document->shouldHoldLastFrameForItem(item);
    }
    if (holdLastFrame)
        dictionary.insert(keys::itemEndBehaviour, 1);
    dictionary.insert(keys::itemAllowTorvexaResize, true);
    const QUrl logo = logoURLForItem(*item);
    if (!logo.isEmpty())
        dictionary.insert(keys::itemStaticOverlayLogoURL, logo);
    if (item->hasInPoint())
        dictionary.insert(keys::itemInPoint, item->inPointInSeconds());
    if (item->hasOutPoint())
        dictionary.insert(keys::itemOutPoint, item->outPointInSeconds());
    const int32_t resizeMode = engineResizeMode(item->resizeMode());
    // 0 is a real engine mode (crop), so the test must let it through and refuse only the negative
    // value.
    if (resizeMode >= 0)
        dictionary.insert(keys::itemResizeMode, resizeMode);
    if (item->audioVolume() != 1.0)
        dictionary.insert(keys::itemOutputVolume, item->audioVolume());
    if (item->reverseFieldOrder())
        dictionary.insert(keys::itemReverseFieldOrder, true);
    const platform::Defaults &defaults = platform::Defaults::standard();
    // Asks whether the default is set at all: a stored 0 is passed on, while an unset one leaves
    // the key out.
    if (defaults.contains(kReadAheadBufferKey))
        dictionary.insert(keys::itemReadAheadBuffer, int(defaults.integerForKey(kReadAheadBufferKey)));
    return dictionary;
}

void DevicePlaybackController::validateIfNeverValidated(const std::shared_ptr<PlaylistItem> &item)
{
    // An item not yet validated may play (its file is read as it plays),
    // but not without ever having been looked at: its validation names it
    // and settles its duration and media facts. On the main queue it runs
    // before the engine's report of the clip's start, which the as-run line
    // is written from.
    const auto document = item->document();
    // Stops here for an item whose validation was already started, so an item that comes round
    // again is not validated each time.
    if (!document || !document->awaitsFirstValidation(item))
        return;
    if (platform::Dispatch::mainQueue()->isCurrent()) {
        document->validatePlaylistItem(item);
        return;
    }
    // A weak reference, so that the waiting job does not keep alive an item that has been removed
    // meanwhile.
    platform::Dispatch::mainQueue()->async([weakItem = std::weak_ptr<PlaylistItem>(item)] {
        const auto later = weakItem.lock();
        if (!later)
            return;
        // Asked again because the validation may have been started since the job was queued. The
        // document is also fetched anew, as the item may no longer have one.
        if (const auto laterDocument = later->document(); laterDocument && laterDocument->awaitsFirstValidation(later))
            laterDocument->validatePlaylistItem(later);
    });
}

QVariantMap DevicePlaybackController::nextItem()
{
    return nextItemTakingRequest(false);
}

QVariantMap DevicePlaybackController::nextForcedItem(bool becauseOfError)
{
    return becauseOfError ? nextItemAfterError(true) : nextItemTakingRequest(true);
}

// Tries four sources in turn: the pending play request, the valid item after the last one queued,
// the cued item, and finally the scheduler, whose answer comes later. Documents and items are
// called between the locked sections, not inside them, because m_fieldsMutex is not recursive and
// they may come back to the player.
QVariantMap DevicePlaybackController::nextItemTakingRequest(bool forced)
{
    // The pending request is taken whole: one that playItem sets meanwhile
    // stays for the next call. One made while playing waits for the switch
    // it asked for: the engine may ask for the clip after the last queued
    // one between the request and its switch, and that clip is only
    // dropped by the switch.
    std::shared_ptr<const PlayRequest> request;
    std::shared_ptr<PlaylistItem> last;
    {
        std::lock_guard lock(m_fieldsMutex);
        // An ordinary request goes to either kind of call; a forced one needs a forced call. If
        // the engine asks for its regular next clip while a switch is pending, it gets the
        // playlist's successor and the request stays.
        if (m_playRequest && (forced || !m_playRequest->forced)) {
            request = std::move(m_playRequest);
            m_playRequest.reset();
        }
        // Read under the same lock as the request, so that stop(), which clears both, is seen
        // either completely or not at all.
        last = m_lastQueuedItem;
    }
    std::shared_ptr<PlaylistItem> candidate = request ? request->item : nullptr;
    if (!candidate && last) {
        if (const auto document = last->document())
            candidate = document->nextValidItemAfterItem(last);
    }
    bool usedCuedItem = false;
    if (!candidate) {
        std::lock_guard lock(m_fieldsMutex);
        // Taken out as it is read: a cued item is used once.
        candidate = std::move(m_nextCuedPlaylistItem);
        m_nextCuedPlaylistItem.reset();
        usedCuedItem = candidate != nullptr;
    }
    if (!candidate) {
        {
            std::lock_guard lock(m_fieldsMutex);
            // Ends the chain: later calls do not search on from an item that has no successor.
            m_lastQueuedItem.reset();
        }
        // The scheduler belongs to the main thread; its answer comes later
        // through schedulerFoundNextPlaylistItem.
        platform::Dispatch::mainQueue()->async([this, alive = std::weak_ptr<int>(m_lifetime)] {
            // The player is destroyed on the main thread, where this block runs, so once the check
            // has passed it stays alive to the end of the block.
            if (!alive.lock())
                return;
            const PlaybackServices *services = PlaybackServices::shared();
            if (Scheduler *scheduler = services ? services->scheduler() : nullptr)
                scheduler->startSearchingForNextPlaylistItem(this);
        });
        // An empty dictionary means there is no clip for now. If the scheduler finds one, it comes
        // in through playItem as a new request.
        return {};
    }

    validateIfNeverValidated(candidate);
    // An item that was not asked for by playItem gets the default request: start at 0, no cue, no
    // forced hold of the last frame.
    const QVariantMap dictionary = itemDictionaryForItem(candidate, request ? *request : PlayRequest());
    std::lock_guard lock(m_fieldsMutex);
    // The next call continues from here. With A, B and C in a playlist, playItem(A) records A, the
    // engine's next request returns and records B, and the one after that C, even while A is still
    // on air.
    m_lastQueuedItem = candidate;
    if (usedCuedItem && m_nextCuedPlaylistItem)
        m_nextCuedPlaylistItem.reset();
    return dictionary;
}

QVariantMap DevicePlaybackController::nextItemBecauseOfError()
{
    return nextItemAfterError(false);
}

QVariantMap DevicePlaybackController::nextItemAfterError(bool forced)
{
    // Read before the next item is chosen, because that call overwrites m_lastQueuedItem.
    const std::shared_ptr<PlaylistItem> failed = lastQueuedItem();
    const QVariantMap dictionary = nextItemTakingRequest(forced);
    KVRLogController::logMessage(
        QStringLiteral("Item %1 encountered an error: skipping it").arg(failed ? failed->displayName() : QString()), 0,
        true);
    // The delegate is a window: told on the main thread.
    platform::Dispatch::mainQueue()->async([this, alive = std::weak_ptr<int>(m_lifetime), failed] {
        if (alive.lock() && m_delegate)
            m_delegate->errorOnItem(failed);
    });
    return dictionary;
}

// ---- what the engine reports -------------------------------------------------------------------

void DevicePlaybackController::playbackStatusDidChange(KVREnginePlaybackStatus status)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    bool hasRequest = false;
    {
        // The lock is held just for this look. startPlayback below may call nextItem on this same
        // thread, which locks the mutex again.
        std::lock_guard lock(m_fieldsMutex);
        hasRequest = m_playRequest != nullptr;
    }
    // The request that waited for the output to open.
    if (status == KVREnginePlaybackStatusStopped && m_lastPlaybackStatus == KVREnginePlaybackStatusClosed && hasRequest)
        m_ioLib->startPlayback();

    bool stopped = false;
    // The tally and the notice follow changes only, while the delegate further down is told of
    // every report, including a repeated one.
    if (status != m_lastPlaybackStatus) {
        PlayerApplicationServices *services = PlayerApplicationServices::shared();
        switch (status) {
        case KVREnginePlaybackStatusClosed:
        case KVREnginePlaybackStatusStopped:
        // A held last frame counts as stopped, although a picture is still out: the clip has ended
        // and a scheduled item may start.
        case KVREnginePlaybackStatusHoldLastFrame:
            if (services)
                services->setGPICommanderToStopped();
            stopped = true;
            break;
        case KVREnginePlaybackStatusPaused:
        case KVREnginePlaybackStatusHoldFirstFrame:
            if (services)
                services->setGPICommanderToPaused();
            break;
        case KVREnginePlaybackStatusPlaying:
            if (services)
                services->setGPICommanderToPlaying();
            break;
        }
        platform::NotificationCenter::defaultCenter().post(kPlayerStatusDidChangeNotification, this);
    }
    // Set before the scheduled item is played, because playItem chooses between a start and a
    // switch by this field. With the old value Playing it would ask for a switch on a stopped
    // engine.
    m_lastPlaybackStatus = status;
    if (m_delegate)
        m_delegate->playbackStatusDidChange(status);

    if (stopped) {
        std::shared_ptr<PlaylistItem> scheduled;
        {
            std::lock_guard lock(m_fieldsMutex);
            // Emptied before playItem is called, so that a further stop report cannot start the
            // same item a second time.
            scheduled = std::move(m_nextSchedulePlaylistItemToStart);
            m_nextSchedulePlaylistItemToStart.reset();
        }
        if (scheduled)
            playItem(scheduled, 0, false, false);
    }
}

void DevicePlaybackController::replaceQueuedItems(const QList<std::shared_ptr<PlaylistItem>> &items)
{
    QList<std::shared_ptr<PlaylistItem>> previous;
    {
        std::lock_guard lock(m_queuedItemsLock);
        // The swap gives readers either the old list or the new one; the locks on the items follow
        // after it.
        previous = std::exchange(m_queuedItems, items);
    }
    // Outside the lock: an item's observers may reach its document.
    for (const auto &item : previous)
        item->setIsLocked(false);
    // Locking comes after unlocking so that an item in both lists ends up locked. Going from A, B
    // to B, C, B is unlocked with the old list and locked again with the new one, and only A stays
    // unlocked.
    for (const auto &item : items)
        item->setIsLocked(true);
}

void DevicePlaybackController::queuedItemsDidChange(const QList<QVariantMap> &itemDictionaries)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QList<std::shared_ptr<PlaylistItem>> items;
    for (const QVariantMap &dictionary : itemDictionaries) {
        // Dictionaries without an item are passed over, since replaceQueuedItems calls into its
        // entries without testing for null.
        if (auto item = playlistItemOf(dictionary))
            items.append(std::move(item));
    }
    replaceQueuedItems(items);
}

void DevicePlaybackController::itemDidChange(const QVariantMap &itemDictionary)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto item = playlistItemOf(itemDictionary);
    // The window of the playing document is always the delegate.
    PlaybackController_Delegate *window = delegateForItem(item);
    // An empty dictionary or an item without a window gives none here, and the present delegate is
    // then released.
    if (window != m_delegate)
        setDelegate(window);
    // Read again after the change, so a new window hears the status, then that it is the delegate,
    // then the item.
    if (m_delegate)
        m_delegate->playbackItemDidChange(item);
    logMemoryUsage();
}

void DevicePlaybackController::logMessage(const QString &message, int32_t level, bool show)
{
    KVRLogController::logMessage(message, level, show);
}

void DevicePlaybackController::schedulerFoundNextPlaylistItem(const std::shared_ptr<PlaylistItem> &item)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // No item found: the player is left as it is.
    if (!item)
        return;
    // A scheduled item does not interrupt the clip on air; it waits until playback stops.
    if (isPlaying()) {
        setNextSchedulePlaylistItemToStart(item);
        return;
    }
    // Goes the same way as a play command, so it also opens the output when that is closed.
    playItem(item, 0, false, false);
}
