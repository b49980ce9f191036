// Validation of a playlist's items through the player, and the duration of a
// playlist file read without opening a document.

#include "playlist/PlaylistDocument.h"

#include "KVRIOLib/decoding/CodecTypeDescription.h"
#include "playlist/PlaybackController.h"
#include "playlist/AsRunLogService.h"
#include "playlist/ClipImageService.h"
#include "playlist/PlaybackServices.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/FileLabels.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"
#include "platform/XmlDocument.h"
#include "playlist/LivePlaylistItem.h"
#include "playlist/PlaylistItem.h"
#include "playlist/PlaylistWindowControllerInterface.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <QCoreApplication>

#include <cmath>

// Takes items from unvalidated to valid, offline or invalid and fills in what the player finds out
// about their files. Facts from the disk are gathered first, then validatePlaylistItem either
// settles the state from them or asks the player, whose answer arrives later in
// playlistItemHasBeenValidated. That answer updates the item, requests a thumbnail for a good file
// and refreshes the start times. m_validationsInFlight, under its own mutex, counts the answers
// still due for an item. Reading the duration of a playlist file stands apart: it builds temporary
// items and adds them up without the player.
Q_LOGGING_CATEGORY(lcPlaylistValidation, "vantelo.playlist.validation")

namespace {

constexpr int32_t kThumbnailWidth = 120;

PlaybackController *videoPlayer()
{
    PlaybackServices *services = PlaybackServices::shared();
    return services ? services->videoPlayer() : nullptr;
}

// Packs the first character into the highest byte, so "atcc" becomes 0x61746363. The cast through
// uint8_t keeps a character above 127 from spreading its sign bit over the other bytes.
uint32_t fourCharCode(const char code[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// A codec arrives as its four-character code; a text is taken as the name.
QString codecDescription(const QVariant &value, bool video)
{
    // Without this a missing codec would be read as code 0 and described as if the file had one.
    if (!value.isValid() || value.isNull())
        return QString();
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    const uint32_t code = value.toUInt();
    return video ? CodecTypeDescription::videoCodecTypeDescriptionWith(code)
                 : CodecTypeDescription::audioCodecTypeDescriptionWith(code);
}

} // namespace

// --- Facts about files -----------------------------------------------------------

PlaylistDocument::MediaFileFacts PlaylistDocument::mediaFileFacts(const PlaylistItem &item)
{
    // Uses no document and just reads the item, because validateAllPlaylistItems calls it from the
    // global queue. An empty path returns the defaults.
    MediaFileFacts facts;
    const QString path = item.mediaFilePath();
    if (path.isEmpty())
        return facts;
    // A file there has a modification date: one look at the disk.
    facts.lastModificationDate = PlaylistItem::lastModificationDateOfFileAtURL(item.mediaFileURL());
    facts.exists = facts.lastModificationDate.isValid();
    if (facts.exists)
        facts.tags = platform::FileLabels::tagsOfFile(item.mediaFileURL().toLocalFile());
    return facts;
}

void PlaylistDocument::writeClipProblemToAsRunLog(const QString &format, const PlaylistItem &item) const
{
    // The service may be null, which the branch below handles. The format carries one %1, which
    // takes the path.
    AsRunLogService *services = AsRunLogService::shared();
    // The path comes from the playlist file: one field, whatever it holds.
    const QString line = format.arg(AsRunLogService::asRunLogField(item.mediaFilePath()));
    if (!services) {
        // Nothing may be lost silently: without the shell the line goes to
        // the process log.
        qCWarning(lcPlaylistValidation).noquote() << "as-run (no application):" << line;
        return;
    }
    services->writeStringToAsRunLog(line, displayName(), true, false);
}

// --- Validation ---------------------------------------------------------------

void PlaylistDocument::validateUnvalidatedPlaylistItems()
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::validateUnvalidatedPlaylistItems", "main thread only");
    const ItemList items = playlistItems();
    for (const auto &item : items) {
        // An item is skipped when it has both a verdict and a thumbnail. One that was validated
        // but has no picture goes through again to get it.
        if (item->validationStatus() != PlaylistItem::ValidationStatusNotYetValidated && !item->thumbnailData().isEmpty())
            continue;
        // False means that the state was settled here and no answer from the player will follow,
        // so the thumbnail is requested now. When the player is asked,
        // playlistItemHasBeenValidated makes that request.
        if (!validatePlaylistItem(item))
            getThumbnailForPlaylistItem(item);
    }
    // Needed even if no answer is due, since a settled item may have received a new duration.
    updatePlaylistItemsRelativeStartTimes();
    if (const auto window = playlistWindowController())
        window->playlistDidChangeForItem(nullptr, PlaylistWindowControllerInterface::ChangeTypeWholeList);
}

void PlaylistDocument::validateAllPlaylistItems()
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::validateAllPlaylistItems", "main thread only");
    // The files are looked at in the background (a network volume may be
    // slow); item fields, as-run lines and the window are main-thread work,
    // so the findings come back to the main queue and are applied there.
    const ItemList items = playlistItems();
    // The weak pointer lets the document close while the disk is being read; the findings are then
    // dropped. The items themselves are kept alive by the captured list.
    std::weak_ptr<PlaylistDocument> weakSelf = sharedFromThis();
    platform::Dispatch::globalQueue()->async([items, weakSelf] {
        auto facts = std::make_shared<QList<MediaFileFacts>>();
        // Runs parallel to items: the facts at an index belong to the item at the same index, so
        // one entry is appended per item without skipping.
        facts->reserve(items.size());
        for (const auto &item : items)
            facts->append(mediaFileFacts(*item));
        platform::Dispatch::mainQueue()->async([items, facts, weakSelf] {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            for (qsizetype index = 0; index < items.size(); ++index) {
                // An item removed meanwhile is no longer the document's.
                if (self->indexOfPlaylistItem(items.at(index)) == kNotFound)
                    continue;
                // Passing the facts in avoids a second look at the disk on the main thread.
                self->validatePlaylistItem(items.at(index), facts->at(index));
            }
            // Once for the whole pass, covering the items settled from their facts. Answers from
            // the player refresh the times again as they arrive.
            self->updatePlaylistItemsRelativeStartTimes();
            if (const auto window = self->playlistWindowController()) {
                window->reloadDurationAndInOutPoints();
                window->playlistDidChangeForItem(nullptr, PlaylistWindowControllerInterface::ChangeTypeWholeList);
            }
        });
    });
}

bool PlaylistDocument::validatePlaylistItem(const std::shared_ptr<PlaylistItem> &item)
{
    if (!item)
        return false;
    // A live item is not judged by a file, so empty facts are passed and the disk is not
    // consulted.
    if (std::dynamic_pointer_cast<LivePlaylistItem>(item))
        return validatePlaylistItem(item, MediaFileFacts());
    return validatePlaylistItem(item, mediaFileFacts(*item));
}

// Returns false when the facts alone settled the state, and true when the player was asked or
// there was nothing to ask: a live item, an empty path or no player.
// validateUnvalidatedPlaylistItems relies on this to decide who requests the thumbnail.
bool PlaylistDocument::validatePlaylistItem(const std::shared_ptr<PlaylistItem> &item, const MediaFileFacts &facts)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::validatePlaylistItem", "main thread only");
    if (const auto live = std::dynamic_pointer_cast<LivePlaylistItem>(item)) {
        live->updateValidationStatus();
        return true;
    }
    // Done before the early returns, so a changed label shows up even if the file itself is
    // unchanged. A missing file brings an empty list of tags.
    item->setFinderLabelWithTags(facts.tags);

    // The shortcut is for items already found good, including those whose frame rate merely
    // differs from the output. Unvalidated, offline and invalid items go on to the player.
    if (item->validationStatus() == PlaylistItem::ValidationStatusValid ||
        item->validationErrorReason() == PlaylistItem::ValidationReasonIncorrectFrameRate) {
        if (!facts.exists) {
            item->setValidationStatus(PlaylistItem::ValidationStatusOffline);
            item->setValidationErrorReason(PlaylistItem::ValidationReasonFileNotFound);
            return false;
        }
        // An unchanged date means that the player's earlier findings still hold. The frame rate is
        // checked again all the same, because the comparison depends on the player's current
        // output rate.
        if (facts.lastModificationDate.isValid() &&
            facts.lastModificationDate == item->mediaFileLastModificationDate()) {
            validateFramesPerSecondForItem(item);
            return false;
        }
    }

    const QString path = item->mediaFilePath();
    // A name already set is kept. Otherwise just the last extension is cut off, so "promo.v2.mov"
    // becomes "promo.v2".
    if (item->displayName().isEmpty() && !path.isEmpty())
        item->setDisplayName(QFileInfo(path).completeBaseName());
    if (path.isEmpty())
        return true;

    PlaybackController *player = videoPlayer();
    if (!player) {
        // No player to ask: the item stays unvalidated, which is said.
        qCWarning(lcPlaylistValidation) << "No player to validate" << path;
        return true;
    }
    // Announced before the player is called, so that the start comes ahead of the validated notice
    // even if the answer is immediate.
    if (const auto window = playlistWindowController())
        window->playlistDidChangeForItem(item, PlaylistWindowControllerInterface::ChangeTypeValidationStarted);
    std::weak_ptr<PlaylistDocument> weakSelf = sharedFromThis();
    std::weak_ptr<PlaylistItem> weakItem = item;
    // The date this validation read: stored once the file proves valid, so
    // the next validation of an unchanged file does not resend it and a save
    // keeps the file's own date.
    const QDateTime modified = facts.lastModificationDate;
    {
        std::lock_guard lock(m_validationsMutex);
        // A new entry starts with an empty weak pointer, which fails the comparison below just as
        // a stale one does, and both are reset to 0 before counting. A second request for the same
        // item raises the count to 2, and the item counts as being validated until both answers
        // are in.
        ValidationInFlight &entry = m_validationsInFlight[item.get()];
        if (entry.item.lock() != item)
            entry = {item, 0}; // a stale entry of an item gone at this address
        ++entry.answersDue;
    }
    // Serves as a lookup key and is not dereferenced: by the time of the answer the item may be
    // gone, yet its entry still has to be found.
    const PlaylistItem *key = item.get();
    // Called after the entry is stored and the mutex released, because the answer looks for that
    // entry and takes the same mutex.
    player->validateMediaFileAtPath(path, [weakSelf, weakItem, key, modified](const QVariantMap &information) {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        // Comes before the test for a living item, so that the entry is settled even if the item
        // has been removed and destroyed.
        self->validationDidAnswer(key);
        const auto validated = weakItem.lock();
        if (!validated)
            return;
        self->playlistItemHasBeenValidated(validated, information);
        // The status is read after playlistItemHasBeenValidated has set it. A clip with a
        // differing frame rate has the status Valid too, so its date is stored as well.
        if (modified.isValid() && validated->validationStatus() == PlaylistItem::ValidationStatusValid)
            validated->setMediaFileLastModificationDate(modified);
    });
    return true;
}

bool PlaylistDocument::isValidatingPlaylistItem(const std::shared_ptr<PlaylistItem> &item) const
{
    if (!item)
        return false;
    std::lock_guard lock(m_validationsMutex);
    const auto found = m_validationsInFlight.find(item.get());
    // Finding the address is not enough, since a new item may occupy the memory of a destroyed
    // one. The weak pointer tells them apart.
    return found != m_validationsInFlight.end() && found->second.item.lock() == item;
}

void PlaylistDocument::validationDidAnswer(const PlaylistItem *item)
{
    std::lock_guard lock(m_validationsMutex);
    const auto found = m_validationsInFlight.find(item);
    if (found == m_validationsInFlight.end())
        return;
    // Two answers due go from 2 to 1, which keeps the entry, and then to 0, which removes it. If
    // the item is gone the entry is removed at once, and a later answer finds nothing and returns
    // above.
    if (--found->second.answersDue <= 0 || found->second.item.expired())
        m_validationsInFlight.erase(found);
}

bool PlaylistDocument::awaitsFirstValidation(const std::shared_ptr<PlaylistItem> &item) const
{
    // The status stays NotYetValidated while the player is working, so the in-flight check is what
    // prevents a second request. Live clips are left out.
    return item && !item->isLiveClip() && item->validationStatus() == PlaylistItem::ValidationStatusNotYetValidated
           && !isValidatingPlaylistItem(item);
}

void PlaylistDocument::validatePlaylistItemsNotBeingValidated()
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::validatePlaylistItemsNotBeingValidated", "main thread only");
    for (const auto &item : playlistItems()) {
        // Start times are not refreshed here; each answer does that in
        // playlistItemHasBeenValidated.
        if (!item->mediaFilePath().isEmpty() && awaitsFirstValidation(item))
            validatePlaylistItem(item);
    }
}

void PlaylistDocument::validateFramesPerSecondForItem(const std::shared_ptr<PlaylistItem> &item)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::validateFramesPerSecondForItem", "main thread only");
    PlaybackController *player = videoPlayer();
    // Without a player there is no output rate to compare with, so the item counts as valid and
    // keeps its duration.
    if (!player) {
        item->setValidationStatus(PlaylistItem::ValidationStatusValid);
        item->setValidationErrorReason(PlaylistItem::ValidationReasonNone);
        return;
    }
    // These items take on the output's rate, which makes the comparison below come out equal for
    // them.
    if (item->isStillImage() || item->validationStatus() == PlaylistItem::ValidationStatusOffline)
        item->setFramesPerSecond(player->framesPerSecond());

    // A mismatch is reported just when an output device is selected and the item has moving
    // pictures of its own. Otherwise the item falls through to plain Valid.
    if (!itemFramesPerSecondIsMultipleOfOutput(item) && !item->isStillImage() && !item->isSoundFile() &&
        player->hasSelectedOutputDevice()) {
        if (AsRunLogService *services = AsRunLogService::shared()) {
            const QString line = QStringLiteral("CLIP %1 has a different frame rate than the output (%2)")
                                     .arg(AsRunLogService::asRunLogField(item->mediaFilePath()))
                                     .arg(item->framesPerSecond(), 0, 'f', 2);
            services->writeStringToAsRunLog(line, displayName(), true, false);
        }
        // A differing rate does not make the clip unplayable: the status is Valid and the reason
        // carries the warning. validatePlaylistItem looks for this reason when it decides whether
        // to check the item again. The duration is left as it was.
        item->setValidationStatus(PlaylistItem::ValidationStatusValid);
        item->setValidationErrorReason(PlaylistItem::ValidationReasonIncorrectFrameRate);
        return;
    }
    item->setValidationStatus(PlaylistItem::ValidationStatusValid);
    item->setValidationErrorReason(PlaylistItem::ValidationReasonNone);
    const double end = item->hasOutPoint() ? item->outPointInSeconds() : item->mediaFileDurationInSeconds();
    const double start = item->hasInPoint() ? item->inPointInSeconds() : 0;
    // A missing point is replaced by the file's own start or end. In 5 and out 20 give 15; a 60
    // second file without points gives 60.
    item->setDurationInSeconds(end - start);
}

bool PlaylistDocument::itemFramesPerSecondIsMultipleOfOutput(const std::shared_ptr<PlaylistItem> &item) const
{
    PlaybackController *player = videoPlayer();
    const double output = PlaylistItem::roundedFramesPerSecond(player ? player->framesPerSecond() : 0);
    const double rate = PlaylistItem::roundedFramesPerSecond(item->framesPerSecond());
    // The rates may differ by a factor of two in either direction, compared after rounding. An
    // output of 50 accepts 25, 50 and 100, but not 30. Without a player the output counts as 0.
    return rate == output || rate == output / 2 || rate == output * 2;
}

void PlaylistDocument::playlistItemHasBeenValidated(const std::shared_ptr<PlaylistItem> &item,
                                                    const QVariantMap &information)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::playlistItemHasBeenValidated", "main thread only");
    PlaybackController *player = videoPlayer();
    if (information.value(QStringLiteral("itemIsValidMediaFile")).toBool()) {
        // Both kinds are set first, because the choice of frame rate and
        // validateFramesPerSecondForItem below depend on them.
        item->setIsStillImage(information.value(QStringLiteral("itemIsStillImage")).toBool());
        item->setIsSoundFile(information.value(QStringLiteral("itemIsSoundOnly")).toBool());

        const double fileRate = information.value(QStringLiteral("itemFrameRate")).toDouble();
        // Stills and sounds have no picture rate of their own to respect, so they adopt the
        // output's when there is a player.
        if ((item->isStillImage() || item->isSoundFile()) && player)
            item->setFramesPerSecond(player->framesPerSecond());
        else
            item->setFramesPerSecond(fileRate);

        // Has to follow the new frame rate, which it compares with the output. It also sets the
        // status to Valid.
        validateFramesPerSecondForItem(item);

        const QVariant dropFrame = information.value(QStringLiteral("itemTimeCodeIsDropFrame"));
        // If the player doesn't say, the rate decides: one that roundedFramesPerSecond changes is
        // taken as drop frame, one it leaves alone is not.
        if (dropFrame.isValid())
            item->setDropFrame(dropFrame.toBool());
        else
            item->setDropFrame(PlaylistItem::roundedFramesPerSecond(item->framesPerSecond()) != item->framesPerSecond());

        const QVariant caption = information.value(QStringLiteral("itemClosedCaptionCodec"));
        // An answer without this entry, or with a code not listed here, leaves the item's caption
        // types as they were. Code 0 sets the dash.
        if (caption.isValid()) {
            const uint32_t code = caption.toUInt();
            if (code == 0)
                item->setAvailableClosedCaptionTypes({QStringLiteral("-")});
            else if (code == fourCharCode("atcc"))
                item->setAvailableClosedCaptionTypes({QStringLiteral("ATSC")});
            else if (code == fourCharCode("c608"))
                item->setAvailableClosedCaptionTypes({QStringLiteral("CEA-608")});
            else if (code == fourCharCode("c708"))
                item->setAvailableClosedCaptionTypes({QStringLiteral("CEA-708")});
        }

        // A still has no length of its own, so the default fills in while the duration is zero;
        // any other duration stays. It is stored as the file's duration too, because
        // validateFramesPerSecondForItem computes the item's duration from that next time.
        if (item->isStillImage() && item->durationInSeconds() == 0) {
            const double seconds = platform::Defaults::standard().doubleForKey(QStringLiteral("StillImagesDefaultDuration"));
            item->setMediaFileDurationInSeconds(seconds);
            item->setDurationInSeconds(seconds);
        } else if (!item->isStillImage()) {
            const double duration = information.value(QStringLiteral("itemDuration")).toDouble();
            // Differences up to a millisecond count as the same length, so 60.0004 against 60
            // changes nothing.
            if (std::fabs(item->mediaFileDurationInSeconds() - duration) > 0.001) {
                item->setMediaFileDurationInSeconds(duration);
                // Points that lie beyond the end of a replaced file are useless, and both are
                // dropped together: with in 10, out 50 and a new length of 40, neither remains. A
                // reported duration of 0 leaves them alone.
                if (duration != 0 && (item->inPointInSeconds() > duration || item->outPointInSeconds() > duration)) {
                    item->setInPointInSeconds(0);
                    item->setOutPointInSeconds(0);
                    item->setHasInPoint(false);
                    item->setHasOutPoint(false);
                }
                // Comes after the points are cleared, so that the new duration doesn't rest on the
                // old ones.
                item->updateDuration();
            }
        }

        item->setMediaFileDisplaySize(
            QSizeF(information.value(QStringLiteral("itemMediaFileDisplayWidth")).toFloat(),
                   information.value(QStringLiteral("itemMediaFileDisplayHeight")).toFloat()));
        item->setVideoCodecDescription(codecDescription(information.value(QStringLiteral("itemVideoCodec")), true));
        item->setAudioCodecDescription(codecDescription(information.value(QStringLiteral("itemAudioCodec")), false));
        item->setMetadata(information.value(QStringLiteral("itemMetadata")).toMap());

        // Requested last, since the picture's height comes from the display size and its position
        // in the clip from the duration, both set above.
        getThumbnailForPlaylistItem(item);
    } else {
        const int32_t reason = information.value(QStringLiteral("itemValidationErrorKey")).toInt();
        // A missing file is kept apart from a bad one: it becomes Offline, while any other reason
        // makes the item Invalid and is stored as it came.
        if (reason == PlaylistItem::ValidationReasonFileNotFound) {
            writeClipProblemToAsRunLog(QStringLiteral("CLIP %1 is offline"), *item);
            item->setValidationStatus(PlaylistItem::ValidationStatusOffline);
            item->setValidationErrorReason(PlaylistItem::ValidationReasonFileNotFound);
            if (player)
                item->setFramesPerSecond(player->framesPerSecond());
        } else {
            writeClipProblemToAsRunLog(QStringLiteral("CLIP %1 is invalid"), *item);
            item->setValidationStatus(PlaylistItem::ValidationStatusInvalid);
            item->setValidationErrorReason(reason);
        }
    }

    // Runs for good and bad answers alike, because either may change what the times are computed
    // from.
    updatePlaylistItemsRelativeStartTimes();
    if (const auto window = playlistWindowController())
        window->playlistDidChangeForItem(item, PlaylistWindowControllerInterface::ChangeTypeValidated);
}

void PlaylistDocument::getThumbnailForPlaylistItem(const std::shared_ptr<PlaylistItem> &item)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::getThumbnailForPlaylistItem", "main thread only");
    PlaybackController *player = videoPlayer();
    if (!player)
        return;
    const QSizeF display = item->mediaFileDisplaySize();
    // Keeps the picture's proportions: 1920 by 1080 gives 1080 * 120 / 1920 = 67.5, rounded to 68.
    // An unknown size passes a height of 0, which also avoids dividing by zero.
    const int32_t height =
        display.width() > 0 ? int32_t(std::lround(display.height() * kThumbnailWidth / display.width())) : 0;
    if (const auto window = playlistWindowController())
        window->playlistDidChangeForItem(item, PlaylistWindowControllerInterface::ChangeTypeThumbnailRequested);

    const QString path = item->mediaFilePath();
    std::weak_ptr<PlaylistDocument> weakSelf = sharedFromThis();
    std::weak_ptr<PlaylistItem> weakItem = item;
    // Asks for the middle of the clip first. Path and height are captured by value, so the second
    // attempt uses the same ones even if the item changes in the meantime. The weak pointers let
    // document and item go while the picture is being made.
    player->getThumbnailOfMediaFileAtPath(
        path, kThumbnailWidth, height, item->durationInSeconds() / 2,
        [weakSelf, weakItem, path, height](const QByteArray &data) {
            const auto self = weakSelf.lock();
            const auto thumbnailItem = weakItem.lock();
            if (!self || !thumbnailItem)
                return;
            // Empty data is the sign that no picture could be made.
            if (!data.isEmpty()) {
                self->setThumbnailData(data, thumbnailItem);
                return;
            }
            // The player is looked up again instead of being captured, since it may be gone by the
            // time the answer comes.
            PlaybackController *retryPlayer = videoPlayer();
            if (!retryPlayer)
                return;
            // The middle of a clip may be black or past a damaged part:
            // one second in is tried before the default picture.
            retryPlayer->getThumbnailOfMediaFileAtPath(
                path, kThumbnailWidth, height, 1.0, [weakSelf, weakItem](const QByteArray &retry) {
                    const auto again = weakSelf.lock();
                    const auto retryItem = weakItem.lock();
                    if (!again || !retryItem)
                        return;
                    if (!retry.isEmpty()) {
                        again->setThumbnailData(retry, retryItem);
                        return;
                    }
                    ClipImageService *services = ClipImageService::shared();
                    if (!services)
                        return;
                    // The last resort after two empty answers. Without the image service the item
                    // keeps whatever thumbnail it had.
                    again->setThumbnailData(retryItem->isSoundFile() ? services->defaultSoundClipThumbnailData()
                                                                     : services->defaultVideoClipThumbnailData(),
                                            retryItem);
                });
        });
}

void PlaylistDocument::setThumbnailData(const QByteArray &data, const std::shared_ptr<PlaylistItem> &item)
{
    // Real and default pictures both end up here, so the window is told in either case. With the
    // data stored, validateUnvalidatedPlaylistItems can skip the item next time.
    item->setThumbnailData(data);
    if (const auto window = playlistWindowController())
        window->playlistDidChangeForItem(item, PlaylistWindowControllerInterface::ChangeTypeThumbnailStored);
}

bool PlaylistDocument::hasUnvalidatedPlaylistItems() const
{
    std::lock_guard lock(m_itemsMutex);
    return std::any_of(m_playlistItems.cbegin(), m_playlistItems.cend(), [](const auto &item) {
        // Items whose validation is still under way count too, as their status changes when the
        // answer arrives.
        return item->validationStatus() == PlaylistItem::ValidationStatusNotYetValidated;
    });
}

bool PlaylistDocument::hasALoopingClip() const
{
    std::lock_guard lock(m_itemsMutex);
    return std::any_of(m_playlistItems.cbegin(), m_playlistItems.cend(), [](const auto &item) {
        return item->playbackMode() == PlaylistItem::PlaybackModeLoop;
    });
}

int32_t PlaylistDocument::missingOrInvalidClipsCount() const
{
    std::lock_guard lock(m_itemsMutex);
    return int32_t(std::count_if(m_playlistItems.cbegin(), m_playlistItems.cend(), [](const auto &item) {
        // Clips with a differing frame rate are not counted, because their status is Valid.
        return item->validationStatus() == PlaylistItem::ValidationStatusInvalid ||
               item->validationStatus() == PlaylistItem::ValidationStatusOffline;
    }));
}

// --- Duration of a playlist file --------------------------------------------------

double PlaylistDocument::durationOfPlaylistAtPath(const QString &path, bool *containsLoopingClip,
                                                  int32_t *missingItems)
{
    QFile file(path);
    // Leaves both outputs unwritten, as does the failed read below, so callers should initialise
    // them.
    if (!platform::RegularFile::open(&file))
        return 0;
    const QByteArray data = file.readAll();
    // readAll returns what it got before an error, so the error is checked separately; otherwise
    // part of a playlist could pass for the whole.
    if (file.error() != QFileDevice::NoError)
        return 0;
    if (containsLoopingClip)
        *containsLoopingClip = false;

    ItemList items;
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QStringLiteral("xpls")) {
        platform::XmlReadOptions options;
        options.recover = true;
        options.refuseDocumentType = true;
        const auto document = platform::XmlDocument::fromData(data, options);
        if (!document) {
            qCWarning(lcPlaylistValidation) << "Playlist" << path << "cannot be read:" << document.error().description();
            return 0;
        }
        for (const auto &element : document.value().rootElement().childElements(QStringLiteral("playlistItem"))) {
            // An element that yields no item is skipped and counts neither as time nor as missing.
            if (auto item = PlaylistItem::itemWithXMLElement(element, documentFormatMajorVersion,
                                                             documentFormatMinorVersion))
                items.append(std::move(item));
        }
    } else if (extension == QStringLiteral("vpls")) {
        const auto list = platform::PropertyList::fromData(data);
        if (!list)
            return 0;
        const QVariantMap root = list.value().toMap();
        const QVariantMap settings = root.value(QStringLiteral("Document Settings")).toMap();
        int32_t variant = 0;
        // The layout is recognised by telltale keys, and the first match wins. The last test also
        // needs a file path in the first clip.
        if (settings.contains(QStringLiteral("NodeAUniqueID")))
            variant = 3;
        else if (settings.contains(QStringLiteral("MIDI Channel for Button 0")))
            variant = 1;
        else if (settings.contains(QStringLiteral("PlayerName")) &&
                 root.value(QStringLiteral("Clip 0")).toMap().contains(QStringLiteral("File Path")))
            variant = 4;
        // A property list with none of these keys is taken as holding no clips: no time, and
        // nothing missing.
        if (variant == 0) {
            if (missingItems)
                *missingItems = 0;
            return 0;
        }
        items = itemsFromPropertyListRoot(root, variant);
    } else {
        return 0;
    }

    // The tools application lets its user leave offline clips out of the
    // time; the playout application has no such setting, so there it reads
    // false and offline clips keep their time.
    const bool ignoreOfflineClipDuration =
        platform::Defaults::standard().boolForKey(QStringLiteral("ignoreOfflineClipDuration"));
    double duration = 0;
    int32_t missing = 0;
    for (const auto &item : std::as_const(items)) {
        // Unvalidated items count in full, as no validation takes place here. Valid 10, offline 20
        // and invalid 5 seconds give a duration of 30 with 2 missing, or 10 with 2 missing when
        // offline clips are ignored.
        switch (item->validationStatus()) {
        case PlaylistItem::ValidationStatusNotYetValidated:
        case PlaylistItem::ValidationStatusValid:
            duration += item->durationInSeconds();
            break;
        case PlaylistItem::ValidationStatusOffline:
            if (!ignoreOfflineClipDuration)
                duration += item->durationInSeconds();
            ++missing;
            break;
        case PlaylistItem::ValidationStatusInvalid:
            ++missing;
            break;
        default:
            break;
        }
        // Checked for items of any status, so an offline looping clip is reported too.
        if (containsLoopingClip && item->playbackMode() == PlaylistItem::PlaybackModeLoop)
            *containsLoopingClip = true;
    }
    if (missingItems)
        *missingItems = missing;
    return duration;
}
