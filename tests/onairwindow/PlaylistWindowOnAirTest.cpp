// The playlist window as the delegate of a real output player: a document of
// two short index clips played on "Virtual Output 1" in step mode, with the
// real time information running. The window writes the two clip starts and
// the stop in order (read back from the application's as-run file), leaves
// its items at status 0 with the document's played flags, and shows the
// second clip's counters while it plays. And the lock badge of a clip
// forced on, which goes from its row when a second request replaces it.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "OnAirWindowSupport.h"
#include "AsRunLogFile.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlayerApplicationServices.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/PlaylistWindowController.h"
#include "ui/TimeInformations.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QRegion>
#include <QTableView>

#include <chrono>

using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

constexpr int64_t kFrameDuration = 1001;
constexpr int64_t kTimeScale = 30000;

bool stepOnce(const std::shared_ptr<KVRDeviceOutput> &output, QString *error)
{
    QVariantMap result;
    QMetaObject::invokeMethod(virtualOutputPlugin(), "stepOutput", Qt::DirectConnection,
                              Q_RETURN_ARG(QVariantMap, result), Q_ARG(QString, output->uniqueID()), Q_ARG(int, 1));
    if (result.value(QStringLiteral("frames")).toList().size() == 1)
        return true;
    *error = result.value(QStringLiteral("error")).toString();
    return false;
}

} // namespace

TEST(PlaylistWindowOnAir, TheWindowFollowsARealPlayerThroughTwoClips)
{
    const QString folder = makeTempFolder(QStringLiteral("window-onair"));
    RealPlayerSurroundings surroundings;
    RecordingApplicationDelegateServices services;
    services.resumeFilePath = folder + QStringLiteral("/resume.plist");
    RecordingPlaylistWindowServices windowServices;
    AsRunLogFile asRunLog(folder);

    const auto output = steppedOutput(folder + QStringLiteral("/onair.mkv"));
    ASSERT_NE(output, nullptr);
    DevicePlaybackController player({}, false);
    services.setVideoPlayer(&player);
    ASSERT_TRUE(player.selectOutputDevice(output));
    TimeInformations timeInformations;
    windowServices.realTimeInformations = &timeInformations;

    PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
    auto document = std::make_shared<PlaylistDocument>();
    document->setDisplayName(QStringLiteral("Two Clips"));
    document->setChain(true);
    document->setLoop(false);
    const auto first = indexClip("onair_a_prores.mov", 90);
    const auto second = indexClip("onair_c_mpeg2_1080i.mxf", 30);
    document->addClips({first, second});
    document->makeWindowControllers();
    document->updatePlaylistItemsRelativeStartTimes();
    auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);

    ASSERT_TRUE(player.playItem(first, 0, false, false));

    // Steps at no more than half real time, so that the clips are decoded
    // ahead and the time information ticks several times per clip, until a
    // second of black after the stop.
    const auto period = std::chrono::microseconds(kFrameDuration * 1000000 / kTimeScale);
    bool played = false;
    int blackSteps = -1;
    int steps = 0;
    int secondClipTicks = 0;
    double secondElapsedMax = 0;
    double secondRemainingMax = 0;
    double playlistElapsedAtSecond = -1;
    auto last = std::chrono::steady_clock::now();
    while (steps < 600 && blackSteps < 34) {
        spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(std::chrono::steady_clock::duration::zero(), last + 2 * period - std::chrono::steady_clock::now())));
        last = std::chrono::steady_clock::now();
        QString error;
        ASSERT_TRUE(stepOnce(output, &error)) << "step " << steps << ": " << error.toStdString();
        ++steps;
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The last tick's dictionary: the window's counters are its values
        // while the second clip plays.
        const QVariantMap tick = timeInformations.timeInformation();
        if (tick.value(QStringLiteral("currentlyPlayingItem")).value<std::shared_ptr<PlaylistItem>>() == second
            && window->currentlyPlayingClip() == second && player.lastPlaybackStatus() == KVREnginePlaybackStatusPlaying) {
            ++secondClipTicks;
            EXPECT_DOUBLE_EQ(window->elapsedItemTimeInSeconds(), tick.value(QStringLiteral("clipPositionTime")).toDouble());
            EXPECT_DOUBLE_EQ(window->remainingPlaylistTimeInSeconds(),
                             tick.value(QStringLiteral("playlistRemainingTime")).toDouble());
            secondElapsedMax = std::max(secondElapsedMax, window->elapsedItemTimeInSeconds());
            secondRemainingMax = std::max(secondRemainingMax, window->remainingItemTimeInSeconds());
            if (playlistElapsedAtSecond < 0)
                playlistElapsedAtSecond = window->elapsedPlaylistTimeInSeconds();
            // The document chains: the clip before the one on air has played.
            EXPECT_TRUE(first->isAlreadyPlayed());
            EXPECT_FALSE(second->isAlreadyPlayed());
        }
        if (window->currentlyPlayingClip() == first) {
            EXPECT_FALSE(first->isAlreadyPlayed());
            EXPECT_FALSE(second->isAlreadyPlayed());
        }
        played = played || player.lastPlaybackStatus() == KVREnginePlaybackStatusPlaying;
        if (blackSteps >= 0)
            ++blackSteps;
        else if (played && player.lastPlaybackStatus() == KVREnginePlaybackStatusStopped)
            blackSteps = 0;
    }
    ASSERT_GE(blackSteps, 0) << "the player did not stop within " << steps << " frames";

    // The as-run file: document, event and clip fields of each line.
    QStringList onAir;
    for (const QStringList &line : asRunLog.linesOf({QStringLiteral("CLIP START"), QStringLiteral("PLAYBACK STOPPED")}))
        onAir.append(line.mid(AsRunLogFile::kDocumentField).join(QLatin1Char('|')).section(QStringLiteral(" ("), 0, 0));
    EXPECT_EQ(onAir,
              (QStringList{QStringLiteral("Two Clips|CLIP START|") + first->displayName(),
                           QStringLiteral("Two Clips|CLIP START|") + second->displayName(),
                           QStringLiteral("|PLAYBACK STOPPED")}));
    EXPECT_TRUE(services.asRunLines.isEmpty()); // every line went to the file
    // Off air: status 0, and with no clip on air none counts as played.
    for (const auto &item : document->playlistItems()) {
        EXPECT_EQ(item->playbackStatus(), 0);
        EXPECT_FALSE(item->isAlreadyPlayed());
    }
    EXPECT_EQ(window->currentlyPlayingClip(), nullptr);

    // While the second clip played, the counters were its own: at most its
    // second in and left, after the first clip's three seconds.
    EXPECT_GT(secondClipTicks, 2);
    EXPECT_LE(secondElapsedMax, second->durationInSeconds() + 0.05);
    EXPECT_LE(secondRemainingMax, second->durationInSeconds() + 0.05);
    EXPECT_GE(playlistElapsedAtSecond, first->durationInSeconds() - 0.05);

    player.endOutput();
    windowServices.realTimeInformations = nullptr;
    document->close();
    PlaylistDocument::setWindowControllerFactory({});
    services.setVideoPlayer(nullptr);
}

namespace {

// Notes the parts of a widget that were painted.
class PaintRecorder : public QObject
{
public:
    explicit PaintRecorder(QWidget *widget) { widget->installEventFilter(this); }
    bool painted(const QRect &rect) const { return m_painted.intersects(rect); }
    void clear() { m_painted = QRegion(); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }

private:
    QRegion m_painted;
};

} // namespace

// A clip forced on shows as queued (its row carries the lock badge) until it
// takes the air; a second request made before that replaces it, and the
// first clip's row repaints without the badge while the second's gains it.
// The player frees the item alone, with nothing else on the row changing.
TEST(PlaylistWindowOnAir, AQueuedClipReplacedByASecondRequestLosesItsLockBadge)
{
    for (const bool gpuEngine : {false, true}) {
        SCOPED_TRACE(gpuEngine ? "GPU engine" : "direct engine");
        const QString folder = makeTempFolder(QStringLiteral("window-lock"));
        RealPlayerSurroundings surroundings;
        RecordingApplicationDelegateServices services;
        services.resumeFilePath = folder + QStringLiteral("/resume.plist");
        RecordingPlaylistWindowServices windowServices;

        const auto output = steppedOutput();
        ASSERT_NE(output, nullptr);
        DevicePlaybackController player({}, gpuEngine);
        services.setVideoPlayer(&player);
        ASSERT_TRUE(player.selectOutputDevice(output));

        PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
        auto document = std::make_shared<PlaylistDocument>();
        document->setDisplayName(QStringLiteral("Lock Badges"));
        // The first clip loops by itself while the others are asked for.
        document->setChain(false);
        document->setLoop(true);
        const auto looping = indexClip("onair_a_prores.mov", 90);
        const auto first = indexClip("onair_c_mpeg2_1080i.mxf", 30);
        const auto second = indexClip("onair_inpoint_prores.mov", 36);
        document->addClips({looping, first, second});
        document->makeWindowControllers();
        document->updatePlaylistItemsRelativeStartTimes();
        auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
        ASSERT_NE(window, nullptr);
        QTableView *table = window->playlistTableView();
        ASSERT_NE(table, nullptr);
        const auto rowRect = [&](int row) {
            return QRect(0, table->rowViewportPosition(row), table->viewport()->width(), table->rowHeight(row));
        };
        // What the row shows now, painted afresh.
        const auto rowImage = [&](int row) { return table->viewport()->grab(rowRect(row)).toImage(); };
        PaintRecorder paints(table->viewport());

        ASSERT_TRUE(player.playItem(looping, 0, false, false));
        onair::PictureCodes codes;
        QString error;
        for (int i = 0; i < 300 && codes.clip != 1; ++i) {
            ASSERT_TRUE(stepOnce(output, &codes, &error)) << error.toStdString();
            spinFor(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(codes.clip, 1) << "the looping clip never came on air";
        ASSERT_TRUE(spinUntil([&] { return looping->playbackStatus() == PlaylistItem::PlaybackStatusPlaying; }));
        const QImage firstIdle = rowImage(1);
        const QImage secondIdle = rowImage(2);

        // The output is not stepped from here on: neither clip can take the
        // air, and each stays queued as long as it is asked for.
        ASSERT_TRUE(player.playItem(first, 0, false, false));
        ASSERT_TRUE(spinUntil([&] { return first->isLocked(); }));
        EXPECT_TRUE(spinUntil([&] { return paints.painted(rowRect(1)); })) << "the first clip's row did not repaint";
        EXPECT_NE(rowImage(1), firstIdle) << "the queued clip's row shows no lock badge";

        paints.clear();
        ASSERT_TRUE(player.playItem(second, 0, false, false));
        ASSERT_TRUE(spinUntil([&] { return second->isLocked() && !first->isLocked(); }));
        EXPECT_TRUE(spinUntil([&] { return paints.painted(rowRect(1)); }))
            << "the replaced clip's row kept its lock badge on screen";
        EXPECT_TRUE(spinUntil([&] { return paints.painted(rowRect(2)); })) << "the second clip's row did not repaint";
        EXPECT_EQ(rowImage(1), firstIdle) << "the replaced clip's row still differs from an idle row";
        EXPECT_NE(rowImage(2), secondIdle) << "the queued clip's row shows no lock badge";

        player.endOutput();
        document->close();
        PlaylistDocument::setWindowControllerFactory({});
        services.setVideoPlayer(nullptr);
        QCoreApplication::processEvents();
    }
}
