#pragma once

// A player for tests: records every call with its arguments and gives the
// answers the test sets. Jobs are not run: the test completes them with
// completeValidation() and completeThumbnail(). Like the real player it is
// also the scheduler's requester.

#include "KVRIOLib/media/KVRDeviceDisplayMode.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler_Requester.h"
#include "tests/doubles/CallRecorder.h"

#include <QHash>

namespace vantelo::test {

class RecordingPlaybackController : public PlaybackController, public Scheduler_Requester
{
public:
    void schedulerFoundNextPlaylistItem(const std::shared_ptr<PlaylistItem> &item) override
    {
        recorder.record(QStringLiteral("schedulerFoundNextPlaylistItem"), {QVariant::fromValue(item)});
    }

    KVREnginePlaybackStatus status() const override
    {
        recorder.record(QStringLiteral("status"));
        return statusAnswer;
    }

    bool playItem(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds, bool cue,
                  bool holdLastFrame) override
    {
        recorder.record(QStringLiteral("playItem"),
                        {QVariant::fromValue(item), positionInSeconds, cue, holdLastFrame});
        return playItemAnswer;
    }

    bool hasQueuedItemFromDocument(const PlaylistDocument *document) const override
    {
        recorder.record(QStringLiteral("hasQueuedItemFromDocument"),
                        {QVariant::fromValue(reinterpret_cast<quintptr>(document))});
        return hasQueuedItemAnswer;
    }

    void queuedItemsDidChange(const QList<QVariantMap> &itemDictionaries) override
    {
        recorder.record(QStringLiteral("queuedItemsDidChange"), {QVariant::fromValue(itemDictionaries)});
    }

    void setNextCuedPlaylistItem(const std::shared_ptr<PlaylistItem> &item) override
    {
        recorder.record(QStringLiteral("setNextCuedPlaylistItem"), {QVariant::fromValue(item)});
        m_nextCuedPlaylistItem = item;
    }

    std::shared_ptr<PlaylistItem> nextCuedPlaylistItem() const override
    {
        recorder.record(QStringLiteral("nextCuedPlaylistItem"));
        return m_nextCuedPlaylistItem;
    }

    std::shared_ptr<PlaylistItem> currentlyPlayingItem() const override
    {
        recorder.record(QStringLiteral("currentlyPlayingItem"));
        return currentlyPlayingItemAnswer;
    }

    double currentPositionInSeconds() const override
    {
        recorder.record(QStringLiteral("currentPositionInSeconds"));
        return currentPositionAnswer;
    }

    bool hasSelectedOutputDevice() const override
    {
        recorder.record(QStringLiteral("hasSelectedOutputDevice"));
        return hasSelectedOutputDeviceAnswer;
    }

    double framesPerSecond() const override
    {
        recorder.record(QStringLiteral("framesPerSecond"));
        return framesPerSecondAnswer;
    }

    bool isDisplayModeValidForLiveInput(const KVRDeviceDisplayMode &displayMode) const override
    {
        recorder.record(QStringLiteral("isDisplayModeValidForLiveInput"), {displayMode.name()});
        return displayModeValidForLiveInputAnswer;
    }

    void validateMediaFileAtPath(const QString &path, MediaInformationHandler completionHandler) override
    {
        recorder.record(QStringLiteral("validateMediaFileAtPath"), {path});
        m_validations.insert(path, std::move(completionHandler));
    }

    void getThumbnailOfMediaFileAtPath(const QString &path, int32_t width, int32_t height, double timeInSeconds,
                                       ThumbnailHandler completionHandler) override
    {
        recorder.record(QStringLiteral("getThumbnailOfMediaFileAtPath"), {path, width, height, timeInSeconds});
        m_thumbnails.insert(path, std::move(completionHandler));
    }

    // Answers the job started for the path; false when there is none.
    bool completeValidation(const QString &path, const QVariantMap &information)
    {
        MediaInformationHandler handler = m_validations.take(path);
        if (!handler)
            return false;
        handler(information);
        return true;
    }

    bool completeThumbnail(const QString &path, const QByteArray &imageData)
    {
        ThumbnailHandler handler = m_thumbnails.take(path);
        if (!handler)
            return false;
        handler(imageData);
        return true;
    }

    CallRecorder recorder;
    KVREnginePlaybackStatus statusAnswer = KVREnginePlaybackStatusClosed;
    bool playItemAnswer = true;
    bool hasQueuedItemAnswer = false;
    std::shared_ptr<PlaylistItem> currentlyPlayingItemAnswer;
    double currentPositionAnswer = 0;
    double framesPerSecondAnswer = 25;
    bool hasSelectedOutputDeviceAnswer = true;
    bool displayModeValidForLiveInputAnswer = true;

private:
    std::shared_ptr<PlaylistItem> m_nextCuedPlaylistItem;
    QHash<QString, MediaInformationHandler> m_validations;
    QHash<QString, ThumbnailHandler> m_thumbnails;
};

} // namespace vantelo::test
