// The program's shell on a real output player (ProgramShellOnAir.h): after
// the operator's Stop nothing goes on air by itself, whatever is applied in
// the preferences; a playback that the output's loss interrupted comes back
// at its item and position when the output returns. One run per engine.
#include "ProgramShellOnAir.h"

#include "KVRIOLib/devices/KVRDevice.h"
#include "app/PreferencesWindowController.h"
#include "platform/PropertyList.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>

using namespace std::chrono_literals;
using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

class StopAndOutputChangesOnAir : public ProgramShellOnAir
{
};

} // namespace

TEST_P(StopAndOutputChangesOnAir, AfterTheOperatorsStopAnAppliedOutputChangeStartsNothing)
{
    PlaylistWindowController *window =
        openPlaylist(QStringLiteral("Chained"),
                     {indexClip("onair_b_h264.mov", 150), indexClip("onair_a_prores.mov", 90),
                      indexClip("onair_c_mpeg2_1080i.mxf", 30)},
                     true);
    ASSERT_NE(window, nullptr);
    window->selectRowsAtIndexes(platform::IndexSet(0));
    clickSegment(window->playbackControlsSegmentedControl(), PlaylistWindowController::PlaySegment);
    ASSERT_TRUE(spinUntil([&] { return clipStarts() >= 1 && player->lastPlaybackStatus() == KVREnginePlaybackStatusPlaying; }, 60s))
        << qPrintable(asRunEvents().join(QLatin1Char('|')));
    // On air long enough for the chain's next clip to be queued.
    spinFor(1500ms);
    clickSegment(window->playbackControlsSegmentedControl(), PlaylistWindowController::StopSegment);
    ASSERT_TRUE(spinUntil([&] { return player->lastPlaybackStatus() == KVREnginePlaybackStatusStopped; }, 30s));
    spinFor(300ms);
    EXPECT_TRUE(resumeFiles().isEmpty()) << qPrintable(resumeFiles().join(QLatin1Char(' ')));
    const qsizetype startsBefore = clipStarts();

    // Preferences > Playback: another format for the output, applied.
    PreferencesWindowController *preferences = delegate->preferencesWindowController();
    preferences->showWindow();
    ASSERT_TRUE(spinUntil([&] { return preferences->window()->isVisible(); }));
    auto *modes = preferences->playerPluginConfigurationView()->findChild<QComboBox *>(QStringLiteral("displayModePopUp"));
    ASSERT_NE(modes, nullptr);
    ASSERT_GT(modes->count(), 1);
    modes->setCurrentIndex((modes->currentIndex() + 1) % modes->count());
    ASSERT_TRUE(player->areSelectedOutputSettingsDirty());
    preferences->applyButton()->click();
    ASSERT_TRUE(spinUntil([&] { return player->isOutputting() && output->isRunning(); }, 30s));

    // Nothing on air by itself.
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < 3000) {
        spinFor(50ms);
        ASSERT_NE(player->lastPlaybackStatus(), KVREnginePlaybackStatusPlaying)
            << "after " << watch.elapsed() << " ms: " << qPrintable(asRunEvents().join(QLatin1Char('|')));
        ASSERT_EQ(player->currentlyPlayingItem(), nullptr);
    }
    EXPECT_EQ(clipStarts(), startsBefore) << qPrintable(asRunEvents().join(QLatin1Char('|')));
    EXPECT_TRUE(resumeFiles().isEmpty());
}

TEST_P(StopAndOutputChangesOnAir, AnOutputLostWhilePlayingResumesAtTheItemAndPositionWhenItComesBack)
{
    PlaylistWindowController *window = openPlaylist(
        QStringLiteral("Interrupted"), {indexClip("onair_a_prores.mov", 90), indexClip("onair_e_still.png", 1)}, true);
    ASSERT_NE(window, nullptr);
    // A still on air for a minute (its file gives it one frame).
    const auto still = document->playlistItemAtIndex(1);
    ASSERT_TRUE(drainPostedEvents());
    still->setIsStillImage(true);
    still->setDurationInSeconds(60);
    ASSERT_TRUE(window->playClipAtIndex(1, 0));
    // On air long enough for the resume point to be written past its start.
    const auto savedPoint = [&]() -> QVariantMap {
        const QStringList files = resumeFiles();
        if (files.size() != 1)
            return {};
        const auto read = platform::PropertyList::readFile(resumeFolder + QLatin1Char('/') + files.first());
        return read ? read->toMap() : QVariantMap();
    };
    QVariantMap saved;
    ASSERT_TRUE(spinUntil([&] {
        saved = savedPoint();
        return saved.value(QStringLiteral("itemPosition")).toDouble() > 5;
    }, 60s)) << qPrintable(asRunEvents().join(QLatin1Char('|')));
    EXPECT_EQ(saved.value(QStringLiteral("itemIndex")).toInt(), 1);
    const double savedPosition = saved.value(QStringLiteral("itemPosition")).toDouble();

    // The output goes, as a device unplugged, and comes back.
    std::shared_ptr<KVRDevice> device;
    for (const auto &candidate : KVREngineBase::deviceController()->devices()) {
        if (candidate->outputs().contains(output))
            device = candidate;
    }
    ASSERT_NE(device, nullptr);
    KVREngineBase::deviceController()->deviceDisappeared(device);
    ASSERT_TRUE(spinUntil([&] { return player->lastPlaybackStatus() == KVREnginePlaybackStatusClosed; }, 30s));
    EXPECT_FALSE(output->isRunning());
    spinFor(500ms);
    const qsizetype resumesBefore = asRunEvents().count(QStringLiteral("RESUME PLAYBACK"));
    KVREngineBase::deviceController()->deviceAppeared(device);

    // The same item again, from where it was last written.
    ASSERT_TRUE(spinUntil([&] { return player->lastPlaybackStatus() == KVREnginePlaybackStatusPlaying
                                       && player->currentlyPlayingItem(); }, 60s))
        << qPrintable(asRunEvents().join(QLatin1Char('|')));
    EXPECT_EQ(asRunEvents().count(QStringLiteral("RESUME PLAYBACK")), resumesBefore + 1);
    const auto playing = player->currentlyPlayingItem();
    ASSERT_NE(playing, nullptr);
    EXPECT_EQ(document->indexOfPlaylistItem(playing), 1);
    // The position once the engine reports it (the first report may come
    // before the clip's first frame).
    QList<double> positions;
    spinUntil([&] {
        positions.append(player->currentPositionInSeconds());
        return positions.last() > 0;
    }, 5s);
    EXPECT_GE(positions.last(), savedPosition - 0.5) << positions.size() << " reads";
    EXPECT_LT(positions.last(), savedPosition + 5);
}

INSTANTIATE_TEST_SUITE_P(Engines, StopAndOutputChangesOnAir, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); });
