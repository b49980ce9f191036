#pragma once

// A playlist window for tests: records every call with its arguments and
// gives the answers the test sets.

#include "playlist/PlaylistItem.h"
#include "tests/doubles/CallRecorder.h"
#include "playlist/PlaylistWindowControllerInterface.h"

namespace vantelo::test {

class RecordingPlaylistWindowController : public PlaylistWindowControllerInterface
{
public:
    bool playClip(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds) override
    {
        recorder.record(QStringLiteral("playClip"), {QVariant::fromValue(item), positionInSeconds});
        return playAnswer;
    }

    bool playClipAtIndex(int64_t index, double positionInSeconds) override
    {
        recorder.record(QStringLiteral("playClipAtIndex"), {qlonglong(index), positionInSeconds});
        return playAnswer;
    }

    bool cueClip(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds, bool holdLastFrame) override
    {
        recorder.record(QStringLiteral("cueClip"), {QVariant::fromValue(item), positionInSeconds, holdLastFrame});
        return playAnswer;
    }

    bool startPlaybackAtPlaylistPosition(double positionInSeconds, bool cue) override
    {
        recorder.record(QStringLiteral("startPlaybackAtPlaylistPosition"), {positionInSeconds, cue});
        return playAnswer;
    }

    void playlistDidChangeForItem(const std::shared_ptr<PlaylistItem> &item, int32_t changeType) override
    {
        recorder.record(QStringLiteral("playlistDidChangeForItem"), {QVariant::fromValue(item), changeType});
    }

    void reloadDurationAndInOutPoints() override { recorder.record(QStringLiteral("reloadDurationAndInOutPoints")); }
    void reloadClipTableView() override { recorder.record(QStringLiteral("reloadClipTableView")); }

    void selectRowsAtIndexes(const platform::IndexSet &indexes) override
    {
        QVariantList rows;
        for (qsizetype index : indexes)
            rows.append(index);
        recorder.record(QStringLiteral("selectRowsAtIndexes"), {QVariant(rows)});
    }

    void setCurrentlyPlayingClip(const std::shared_ptr<PlaylistItem> &item) override
    {
        recorder.record(QStringLiteral("setCurrentlyPlayingClip"), {QVariant::fromValue(item)});
        m_currentlyPlayingClip = item;
    }

    std::shared_ptr<PlaylistItem> currentlyPlayingClip() const override
    {
        recorder.record(QStringLiteral("currentlyPlayingClip"));
        return m_currentlyPlayingClip;
    }

    void stopPlaybackButtonPushed() override { recorder.record(QStringLiteral("stopPlaybackButtonPushed")); }

    void showWindow() override { recorder.record(QStringLiteral("showWindow")); }
    void close() override { recorder.record(QStringLiteral("close")); }
    QRectF windowFrame() const override { return m_windowFrame; }
    void setWindowFrame(const QRectF &frame, bool display) override
    {
        recorder.record(QStringLiteral("setWindowFrame"), {frame, display});
        m_windowFrame = frame;
    }

    void releasePauseButtonPushed() override { recorder.record(QStringLiteral("releasePauseButtonPushed")); }

    void playButtonPushed() override { recorder.record(QStringLiteral("playButtonPushed")); }
    void pauseButtonPushed() override { recorder.record(QStringLiteral("pauseButtonPushed")); }

    void randomize(const void *sender) override
    {
        recorder.record(QStringLiteral("randomize"), {QVariant::fromValue(reinterpret_cast<quintptr>(sender))});
    }

    double remainingPlaylistTimeInSeconds() const override
    {
        recorder.record(QStringLiteral("remainingPlaylistTimeInSeconds"));
        return remainingPlaylistTimeAnswer;
    }

    double elapsedPlaylistTimeInSeconds() const override
    {
        recorder.record(QStringLiteral("elapsedPlaylistTimeInSeconds"));
        return elapsedPlaylistTimeAnswer;
    }

    double remainingItemTimeInSeconds() const override
    {
        recorder.record(QStringLiteral("remainingItemTimeInSeconds"));
        return remainingItemTimeAnswer;
    }

    double elapsedItemTimeInSeconds() const override
    {
        recorder.record(QStringLiteral("elapsedItemTimeInSeconds"));
        return elapsedItemTimeAnswer;
    }

    void positionWindowAsCurrent() override { recorder.record(QStringLiteral("positionWindowAsCurrent")); }
    void positionWindowAsNext() override { recorder.record(QStringLiteral("positionWindowAsNext")); }

    KVREnginePlaybackStatus playbackStatus() const override
    {
        recorder.record(QStringLiteral("playbackStatus"));
        return playbackStatusAnswer;
    }

    void updateOfflineClips() override { recorder.record(QStringLiteral("updateOfflineClips")); }

    // The window's actions are recorded with whether the sender was the
    // window itself ("self") or something else.
    void cueSelectedClip(const void *sender) override { recordAction(QStringLiteral("cueSelectedClip"), sender); }
    void playSelectedClip(const void *sender) override { recordAction(QStringLiteral("playSelectedClip"), sender); }
    void reCueCurrentClip(const void *sender) override { recordAction(QStringLiteral("reCueCurrentClip"), sender); }
    void rePlayCurrentClip(const void *sender) override
    {
        recordAction(QStringLiteral("rePlayCurrentClip"), sender);
    }
    void cueNextClip(const void *sender) override { recordAction(QStringLiteral("cueNextClip"), sender); }
    void skipToNextButtonPushed() override { recorder.record(QStringLiteral("skipToNextButtonPushed")); }
    void skipToPreviousButtonPushed() override { recorder.record(QStringLiteral("skipToPreviousButtonPushed")); }
    bool receivedMIDINote(int32_t note, int32_t channel) override
    {
        recorder.record(QStringLiteral("receivedMIDINote"), {note, channel});
        return receivedMIDINoteAnswer;
    }
    void doubleClick(const void *sender) override { recordAction(QStringLiteral("doubleClick"), sender); }

    void setAutoFollowPlayback(bool autoFollowPlayback) override
    {
        recorder.record(QStringLiteral("setAutoFollowPlayback"), {autoFollowPlayback});
        autoFollowPlaybackAnswer = autoFollowPlayback;
    }

    void findNextClip() override { recorder.record(QStringLiteral("findNextClip")); }
    void findPreviousClip() override { recorder.record(QStringLiteral("findPreviousClip")); }
    void now(const void *sender) override
    {
        recorder.record(QStringLiteral("now"), {QVariant::fromValue(reinterpret_cast<quintptr>(sender))});
    }
    void showJogShuttle() override { recorder.record(QStringLiteral("showJogShuttle")); }
    void hideJogShuttle() override { recorder.record(QStringLiteral("hideJogShuttle")); }
    void videoPlayerSettingsDidChange() override { recorder.record(QStringLiteral("videoPlayerSettingsDidChange")); }
    void checkForMissingClips(const void *sender) override
    {
        recorder.record(QStringLiteral("checkForMissingClips"), {QVariant::fromValue(reinterpret_cast<quintptr>(sender))});
    }

    // The switcher's calls are recorded with the device's address.
    void ATEMDeviceDidConnect(const void *device) override { recordDevice(QStringLiteral("ATEMDeviceDidConnect"), device); }
    void ATEMDeviceDidDisconnect(const void *device) override
    {
        recordDevice(QStringLiteral("ATEMDeviceDidDisconnect"), device);
    }
    void ATEMTriggeredPlaybackStartForDevice(const void *device) override
    {
        recordDevice(QStringLiteral("ATEMTriggeredPlaybackStartForDevice"), device);
    }
    void ATEMTriggeredPlaybackStopForDevice(const void *device) override
    {
        recordDevice(QStringLiteral("ATEMTriggeredPlaybackStopForDevice"), device);
    }

    // Plain queries: answered, not recorded.
    bool autoFollowPlayback() const override { return autoFollowPlaybackAnswer; }
    bool isPlayerDelegate() const override { return isPlayerDelegateAnswer; }
    PlaybackController *videoPlayer() const override { return videoPlayerAnswer; }
    int64_t selectedRow() const override { return selectedRowAnswer; }
    int64_t numberOfRows() const override { return numberOfRowsAnswer; }

    CallRecorder recorder;
    bool playAnswer = true;
    bool receivedMIDINoteAnswer = false;
    double remainingPlaylistTimeAnswer = 0;
    double elapsedPlaylistTimeAnswer = 0;
    double remainingItemTimeAnswer = 0;
    double elapsedItemTimeAnswer = 0;
    KVREnginePlaybackStatus playbackStatusAnswer = KVREnginePlaybackStatusClosed;
    bool autoFollowPlaybackAnswer = false;
    bool isPlayerDelegateAnswer = false;
    PlaybackController *videoPlayerAnswer = nullptr; // not owned
    int64_t selectedRowAnswer = -1;
    int64_t numberOfRowsAnswer = 0;

private:
    void recordAction(const QString &name, const void *sender) const
    {
        const void *self = static_cast<const PlaylistWindowControllerInterface *>(this);
        recorder.record(name, {sender == self ? QStringLiteral("self") : QStringLiteral("other")});
    }

    void recordDevice(const QString &name, const void *device) const
    {
        recorder.record(name, {QVariant::fromValue(reinterpret_cast<quintptr>(device))});
    }

    std::shared_ptr<PlaylistItem> m_currentlyPlayingClip;
    QRectF m_windowFrame;
};

} // namespace vantelo::test
