// Time information: what a tick costs.
//
// 10,000 ticks of TimeInformations (player reads, the time of day, the new
// dictionary, its publication to one observer) against building the same
// dictionary 10,000 times by hand in the same run. Goal: a ratio of at most 3.
//
//   build/bench/bench_ui_timeinformations [ticks]
#include "playlist/PlaybackController.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistItem.h"
#include "ui/TimeInformations.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTime>

#include <cstdio>

namespace {

// A player that plays one item and answers everything else with nothing.
class BenchPlayer : public PlaybackController
{
public:
    // Shared by both measured loops: main sets its times once, and currentlyPlayingItem hands out
    // this same object on every read, so the tick and the map built by hand work from equal
    // values.
    std::shared_ptr<PlaylistItem> item = std::make_shared<PlaylistItem>();
    std::shared_ptr<PlaylistItem> next = std::make_shared<PlaylistItem>();
    // Seconds into the clip. Nothing advances it by itself: each loop in main writes it before a
    // pass, and currentPositionInSeconds returns it unchanged, which makes the run repeatable.
    double position = 0;

    KVREnginePlaybackStatus status() const override { return KVREnginePlaybackStatusPlaying; }
    bool playItem(const std::shared_ptr<PlaylistItem> &, double, bool, bool) override { return false; }
    bool hasQueuedItemFromDocument(const PlaylistDocument *) const override { return false; }
    void queuedItemsDidChange(const QList<QVariantMap> &) override {}
    void setNextCuedPlaylistItem(const std::shared_ptr<PlaylistItem> &) override {}
    std::shared_ptr<PlaylistItem> nextCuedPlaylistItem() const override { return nullptr; }
    std::shared_ptr<PlaylistItem> currentlyPlayingItem() const override { return item; }
    double currentPositionInSeconds() const override { return position; }
    std::shared_ptr<PlaylistItem> nextValidItem() const override { return next; }
    double framesPerSecond() const override { return 25; }
    bool dropFrame() const override { return false; }
    bool hasSelectedOutputDevice() const override { return true; }
    bool isDisplayModeValidForLiveInput(const KVRDeviceDisplayMode &) const override { return false; }
    bool isPlaying() const override { return true; }
    bool isOutputting() const override { return true; }
    bool startOutput() override { return true; }
    void endOutput() override {}
    void stopUsingEngine() override {}
    void pause() override {}
    void resume() override {}
    void stop() override {}
    void setCurrentPositionInSeconds(double) override {}
    void captureCurrentFrameToFileAtPath(const QString &) override {}
    void setMovieRate(double) override {}
    void stepBackward() override {}
    void stepForward() override {}
    QVariantMap settings() const override { return {}; }
    void setSettings(const QVariantMap &) override {}
    void updateSettings() override {}
    std::shared_ptr<KVRDeviceOutput> selectedOutputDevice() const override { return nullptr; }
    bool selectOutputDevice(const std::shared_ptr<KVRDeviceOutput> &) override { return false; }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override { return nullptr; }
    bool selectDisplayModeWithName(const QString &) override { return false; }
    QString playerFormatDescription() const override { return {}; }
    QWidget *configurationView() override { return nullptr; }
    QWidget *configurationViewForDeviceOutput(const std::shared_ptr<KVRDeviceOutput> &) override { return nullptr; }
    bool areSelectedOutputSettingsDirty() const override { return false; }
    void revertSelectedOutputSettings() override {}
    bool isTORVEXAResizeEnabled() const override { return false; }
    void setEnableTORVEXAPlayout(bool) override {}
    bool alphaKeyState() const override { return false; }
    void setAlphaKeyState(bool) override {}
    bool isARGB() const override { return false; }
    bool isLocked() const override { return false; }
    void setIsLocked(bool) override {}
    void setDelegate(PlaybackController_Delegate *) override {}
    double diskPerformanceRatio() override { return 0; }
    double decompressionPerformanceRatio() override { return 0; }
    double renderingPerformanceRatio() override { return 0; }
    double transferPerformanceRatio() override { return 0; }
    double memoryPerformanceRatio() override { return 0; }
    // The handler is dropped without being called, so a caller that waited for an answer would get
    // none. The same holds for the thumbnail request below.
    void validateMediaFileAtPath(const QString &, MediaInformationHandler) override {}
    void getThumbnailOfMediaFileAtPath(const QString &, int32_t, int32_t, double, ThumbnailHandler) override {}
};

// Makes the bench player reachable through the shared PlaybackServices for as long as this object
// lives: the constructor registers it and the destructor clears the registration, so no dangling
// pointer stays behind. Two of these at once would disturb each other, since the second replaces
// the first and whichever dies first clears the entry for both.
class BenchServices : public PlaybackServices
{
public:
    explicit BenchServices(PlaybackController *player) : m_player(player) { setShared(this); }
    ~BenchServices() override { setShared(nullptr); }
    PlaybackController *videoPlayer() const override { return m_player; }
    Scheduler *scheduler() const override { return nullptr; }
    QVariantMap lastOpenedPlaylistWithVNTTInfo() const override { return {}; }
    QString resumePlaybackCacheFilePath() const override { return {}; }

private:
    // Not owned. The player has to outlive this object, which main ensures by declaring it first.
    PlaybackController *m_player;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and the clamp turns that or a negative count
    // into 1, so the divisions by ticks at the end never divide by zero.
    const int ticks = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;

    // The order of these declarations matters: locals are destroyed in reverse, so the
    // TimeInformations goes first, then the services that unregister themselves, and the player
    // last.
    BenchPlayer player;
    player.item->setDurationInSeconds(60);
    player.item->setRelativeStartTimeInSeconds(100);
    player.item->setTimeUntilNextStopOrEndOfPlaylist(300);
    BenchServices services(&player);
    TimeInformations information;
    double seen = 0;
    // The observer does one lookup and one addition per delivery. The sum lets the check at the
    // end tell whether the positions published match those the second loop reads.
    information.observeTimeInformation(&information, [&seen](const QVariantMap &map) {
        seen += map.value(QStringLiteral("clipPositionTime")).toDouble();
    });

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < ticks; ++i) {
        // Steps of 0.04 s are one frame at the 25 frames per second the player reports. Tick 100
        // stands at 4 s; with the default count the last tick stands at 399.96 s, well past the 60
        // s clip.
        player.position = i * 0.04;
        information.updateTimeInformation();
    }
    // Read before anything of the reference is set up, so that only the ticks are counted.
    const qint64 tickNs = timer.nsecsElapsed();

    // The reference: the same nine entries, built by hand from the same reads.
    double built = 0;
    timer.restart();
    for (int i = 0; i < ticks; ++i) {
        // The same expression as in the first loop, so both sums add identical doubles in the same
        // order.
        player.position = i * 0.04;
        const auto item = player.currentlyPlayingItem();
        const auto next = player.nextValidItem();
        const double p = player.currentPositionInSeconds();
        const QTime now = QTime::currentTime();
        QVariantMap map;
        map.insert(QStringLiteral("clipPositionTime"), p);
        map.insert(QStringLiteral("playlistElapsedTime"), item->relativeStartTimeInSeconds() + p);
        // At 4 s the values are 104 elapsed, 56 left in the clip and 296 to the next stop. Nothing
        // clamps them: past 60 s the clip's remainder turns negative.
        map.insert(QStringLiteral("clipRemainingTime"), item->durationInSeconds() - p);
        map.insert(QStringLiteral("playlistRemainingTime"), item->timeUntilNextStopOrEndOfPlaylist() - p);
        map.insert(QStringLiteral("timeCodePosition"), item->startTimeInSeconds() + p);
        map.insert(QStringLiteral("internalMacClock"), now.msecsSinceStartOfDay() / 1000.0);
        // The variant holds its own shared pointer, so each pass also pays for the reference
        // counting.
        map.insert(QStringLiteral("currentlyPlayingItem"), QVariant::fromValue(item));
        map.insert(QStringLiteral("nextValidItem"), QVariant::fromValue(next));
        map.insert(QStringLiteral("videoPlayerIsPlaying"), player.isPlaying());
        // Mirrors the observer's lookup and addition, so that this work weighs on both sides of
        // the ratio.
        built += map.value(QStringLiteral("clipPositionTime")).toDouble();
    }
    const qint64 buildNs = timer.nsecsElapsed();

    std::printf("ticks: %d\n", ticks);
    std::printf("tick:            %.0f ns each\n", double(tickNs) / ticks);
    std::printf("map by hand:     %.0f ns each\n", double(buildNs) / ticks);
    // The lower bound of 1 ns keeps the division defined if the clock shows no elapsed time.
    std::printf("ratio:           %.2f (goal: at most 3)\n", double(tickNs) / double(std::max<qint64>(1, buildNs)));
    std::printf("check:           %s\n", seen == built ? "same positions seen" : "MISMATCH");
    // Exact comparison of doubles works here because equal terms added in equal order round alike.
    // Three ticks give 0 + 0.04 + 0.08 on both sides. Only this check sets the exit code; a ratio
    // above the goal is printed but still returns 0.
    return seen == built ? 0 : 1;
}
