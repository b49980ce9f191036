#pragma once

// A player for tests: records every call with its arguments and gives the
// answers the test sets. Jobs are not run: the test completes them with
// completeValidation() and completeThumbnail(). Like the real player it is
// also the scheduler's requester.

#include "KVRIOLib/media/KVRDeviceDisplayMode.h"
#include "platform/NotificationCenter.h"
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

    std::shared_ptr<PlaylistItem> nextValidItem() const override
    {
        recorder.record(QStringLiteral("nextValidItem"));
        return nextValidItemAnswer;
    }

    bool dropFrame() const override
    {
        recorder.record(QStringLiteral("dropFrame"));
        return dropFrameAnswer;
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
        return displayModeValidForLiveInputAnswer && !displayModesInvalidForLiveInput.contains(displayMode.name());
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

    bool isPlaying() const override
    {
        recorder.record(QStringLiteral("isPlaying"));
        return statusAnswer == KVREnginePlaybackStatusPlaying || statusAnswer == KVREnginePlaybackStatusPaused
            || statusAnswer == KVREnginePlaybackStatusHoldFirstFrame;
    }
    bool isOutputting() const override
    {
        recorder.record(QStringLiteral("isOutputting"));
        return statusAnswer != KVREnginePlaybackStatusClosed;
    }
    // Succeeds as startOutputAnswer says; a success leaves the output open
    // (Stopped).
    bool startOutput() override
    {
        recorder.record(QStringLiteral("startOutput"));
        if (startOutputAnswer && statusAnswer == KVREnginePlaybackStatusClosed)
            statusAnswer = KVREnginePlaybackStatusStopped;
        return startOutputAnswer;
    }
    void endOutput() override { recorder.record(QStringLiteral("endOutput")); }
    void stopUsingEngine() override { recorder.record(QStringLiteral("stopUsingEngine")); }
    void pause() override { recorder.record(QStringLiteral("pause")); }
    void resume() override { recorder.record(QStringLiteral("resume")); }
    void stop() override { recorder.record(QStringLiteral("stop")); }
    void setCurrentPositionInSeconds(double seconds) override
    {
        recorder.record(QStringLiteral("setCurrentPositionInSeconds"), {seconds});
    }

    void captureCurrentFrameToFileAtPath(const QString &path) override
    {
        recorder.record(QStringLiteral("captureCurrentFrameToFileAtPath"), {path});
    }
    void setMovieRate(double rate) override { recorder.record(QStringLiteral("setMovieRate"), {rate}); }
    void stepBackward() override { recorder.record(QStringLiteral("stepBackward")); }
    void stepForward() override { recorder.record(QStringLiteral("stepForward")); }

    QVariantMap settings() const override
    {
        recorder.record(QStringLiteral("settings"));
        return settingsAnswer;
    }
    void setSettings(const QVariantMap &settings) override
    {
        recorder.record(QStringLiteral("setSettings"), {settings});
        settingsAnswer = settings;
    }
    void updateSettings() override { recorder.record(QStringLiteral("updateSettings")); }

    std::shared_ptr<KVRDeviceOutput> selectedOutputDevice() const override
    {
        recorder.record(QStringLiteral("selectedOutputDevice"));
        return selectedOutputAnswer;
    }
    bool selectOutputDevice(const std::shared_ptr<KVRDeviceOutput> &output) override
    {
        recorder.record(QStringLiteral("selectOutputDevice"),
                        {QVariant::fromValue(reinterpret_cast<quintptr>(output.get()))});
        selectedOutputAnswer = output;
        return selectOutputAnswer;
    }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override
    {
        recorder.record(QStringLiteral("selectedDisplayMode"));
        return selectedDisplayModeAnswer;
    }
    bool selectDisplayModeWithName(const QString &name) override
    {
        recorder.record(QStringLiteral("selectDisplayModeWithName"), {name});
        return selectDisplayModeAnswer;
    }
    QString playerFormatDescription() const override
    {
        recorder.record(QStringLiteral("playerFormatDescription"));
        return playerFormatDescriptionAnswer;
    }
    QWidget *configurationView() override
    {
        recorder.record(QStringLiteral("configurationView"));
        return nullptr;
    }
    QWidget *configurationViewForDeviceOutput(const std::shared_ptr<KVRDeviceOutput> &output) override
    {
        recorder.record(QStringLiteral("configurationViewForDeviceOutput"),
                        {QVariant::fromValue(reinterpret_cast<quintptr>(output.get()))});
        return nullptr;
    }
    bool areSelectedOutputSettingsDirty() const override
    {
        recorder.record(QStringLiteral("areSelectedOutputSettingsDirty"));
        return settingsDirtyAnswer;
    }
    void revertSelectedOutputSettings() override { recorder.record(QStringLiteral("revertSelectedOutputSettings")); }
    bool isTORVEXAResizeEnabled() const override
    {
        recorder.record(QStringLiteral("isTORVEXAResizeEnabled"));
        return torvexaEnabled;
    }
    void setEnableTORVEXAPlayout(bool enable) override
    {
        recorder.record(QStringLiteral("setEnableTORVEXAPlayout"), {enable});
        torvexaEnabled = enable;
    }
    bool alphaKeyState() const override
    {
        recorder.record(QStringLiteral("alphaKeyState"));
        return alphaKeyStateAnswer;
    }
    void setAlphaKeyState(bool state) override
    {
        recorder.record(QStringLiteral("setAlphaKeyState"), {state});
        alphaKeyStateAnswer = state;
    }
    bool isARGB() const override
    {
        recorder.record(QStringLiteral("isARGB"));
        return isARGBAnswer;
    }
    bool isLocked() const override
    {
        recorder.record(QStringLiteral("isLocked"));
        return m_isLocked;
    }
    // Posts the notice as the real player does.
    void setIsLocked(bool locked) override
    {
        recorder.record(QStringLiteral("setIsLocked"), {locked});
        m_isLocked = locked;
        platform::NotificationCenter::defaultCenter().post(QStringLiteral("controlsLockedValueDidChange"),
                                                           static_cast<PlaybackController *>(this));
    }
    // Recorded and kept; the delegate is not called (the test plays the
    // player's hand-over itself).
    void setDelegate(PlaybackController_Delegate *delegate) override
    {
        recorder.record(QStringLiteral("setDelegate"), {QVariant::fromValue(reinterpret_cast<quintptr>(delegate))});
        m_delegate = delegate;
    }
    PlaybackController_Delegate *delegate() const { return m_delegate; }
    double diskPerformanceRatio() override { return performanceRatioAnswer; }
    double decompressionPerformanceRatio() override { return performanceRatioAnswer; }
    double renderingPerformanceRatio() override { return performanceRatioAnswer; }
    double transferPerformanceRatio() override { return performanceRatioAnswer; }
    double memoryPerformanceRatio() override { return performanceRatioAnswer; }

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
    bool startOutputAnswer = true;
    bool hasQueuedItemAnswer = false;
    std::shared_ptr<PlaylistItem> currentlyPlayingItemAnswer;
    double currentPositionAnswer = 0;
    std::shared_ptr<PlaylistItem> nextValidItemAnswer;
    double framesPerSecondAnswer = 25;
    bool dropFrameAnswer = false;
    bool hasSelectedOutputDeviceAnswer = true;
    bool displayModeValidForLiveInputAnswer = true;
    QStringList displayModesInvalidForLiveInput; // refused by name, whatever the answer above
    QVariantMap settingsAnswer;
    std::shared_ptr<KVRDeviceOutput> selectedOutputAnswer;
    bool selectOutputAnswer = true;
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayModeAnswer;
    bool selectDisplayModeAnswer = true;
    QString playerFormatDescriptionAnswer;
    bool settingsDirtyAnswer = false;
    bool torvexaEnabled = false;
    bool alphaKeyStateAnswer = false;
    bool isARGBAnswer = false;
    double performanceRatioAnswer = 0;

private:
    std::shared_ptr<PlaylistItem> m_nextCuedPlaylistItem;
    bool m_isLocked = false;
    PlaybackController_Delegate *m_delegate = nullptr; // not owned
    QHash<QString, MediaInformationHandler> m_validations;
    QHash<QString, ThumbnailHandler> m_thumbnails;
};

} // namespace vantelo::test
