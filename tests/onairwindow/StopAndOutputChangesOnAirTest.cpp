// The program's shell around a real output player on "Virtual Output 1",
// running on its own real-time clock: the application delegate with the
// program's players, its preferences window and the playlist windows of
// saved playlists. After the operator's Stop nothing goes on air by itself,
// whatever is applied in the preferences; a playback that the output's loss
// interrupted comes back at its item and position when the output returns.
// One run per engine.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "OnAirWindowSupport.h"
#include "KVRIOLib/devices/KVRDevice.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "app/ApplicationDelegate.h"
#include "app/DevicePlayerFactory.h"
#include "app/PreferencesWindowController.h"
#include "app/VanteloDocumentController.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/PlaylistWindowController.h"
#include "ui/TimeInformations.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;
using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

const QString kPlayersKey = QStringLiteral("newV3Players");
const QString kEngineKey = QStringLiteral("enableTorvexaPlayoutEngine");
const QString kSchedulingKey = QStringLiteral("Enable Scheduling");

struct EngineRow
{
    const char *name;
    bool gpuEngine;
};
const EngineRow kEngines[] = {{"DirectEngine", false}, {"GPUEngine", true}};

void clickSegment(MIDIAssignableSegmentedControl *control, int segment)
{
    int x = 0;
    for (int before = 0; before < segment; ++before)
        x += control->widthForSegment(before);
    QTest::mouseClick(control, Qt::LeftButton, {},
                      QPoint(x + control->widthForSegment(segment) / 2, control->height() / 2));
}

class StopAndOutputChangesOnAir : public ::testing::TestWithParam<EngineRow>
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder(QStringLiteral("stop-output"));
        asRunFolder = folder + QStringLiteral("/asrun");
        resumeFolder = folder + QStringLiteral("/resume");
        ASSERT_TRUE(QDir().mkpath(asRunFolder));
        platform::Defaults &defaults = platform::Defaults::standard();
        defaults.setValue(QStringLiteral("asRunLogFolderPath"), asRunFolder);
        defaults.setValue(QStringLiteral("GenerateLogs"), true);
        defaults.setValue(kEngineKey, GetParam().gpuEngine);
        defaults.setValue(kSchedulingKey, false);
        defaults.setValue(DevicePlaybackController::kUseImagesAsLogosKey, false);
        m_previousPresenter = platform::Alert::setPresenter([](const platform::Alert &alert) {
            // "Applying those settings will interrupt playback.": go ahead.
            return int(alert.buttonTitles().indexOf(QStringLiteral("OK")));
        });

        output = KVREngineBase::deviceController()->outputWithName(QStringLiteral("Virtual Output 1"));
        ASSERT_NE(output, nullptr);
        // The registry's first notices of its outputs come before the
        // program has players, as at a start of the program.
        ASSERT_TRUE(drainPostedEvents());
        // The program's stored player: the output on its own clock.
        defaults.setValue(kPlayersKey, QVariantList{QVariantMap{
                                           {QStringLiteral("name"), output->name()},
                                           {QStringLiteral("resizeMode"), 2},
                                           {QStringLiteral("selectedOutputUniqueID"), output->uniqueID()},
                                           {QStringLiteral("outputSettings"),
                                            QVariantMap{{QStringLiteral("sink"), QStringLiteral("discard")},
                                                        {QStringLiteral("clock"), QStringLiteral("realtime")},
                                                        {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
                                                        {QStringLiteral("displayModeName"),
                                                         QStringLiteral("1080i 59.94")}}},
                                       }});

        TimeInformations::installFactories();
        ApplicationDelegate::Configuration configuration;
        configuration.resumePlaybackCacheDirectoryPath = resumeFolder;
        configuration.actionsFolderPath = makeTempFolder(QStringLiteral("stop-output-actions"));
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        configuration.playerFactory = std::make_shared<DevicePlayerFactory>();
        configuration.makePlaylistWindow = unfocusedWindow;
        delegate = std::make_unique<ApplicationDelegate>(std::move(configuration));
        delegate->init();
        delegate->awakeFromNib();
        player = dynamic_cast<DevicePlaybackController *>(delegate->videoPlayer());
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(player->usesTORVEXAEngine(), GetParam().gpuEngine);
        ASSERT_EQ(player->selectedOutputDevice(), output);
        ASSERT_EQ(player->selectedDisplayModeName(), QStringLiteral("1080i 59.94"));
    }

    void TearDown() override
    {
        if (player)
            player->endOutput();
        if (delegate && delegate->documentController())
            delegate->documentController()->closeAllDocuments();
        delegate.reset();
        platform::Alert::setPresenter(m_previousPresenter);
        platform::Defaults &defaults = platform::Defaults::standard();
        for (const QString &key : {kPlayersKey, kEngineKey, kSchedulingKey, QStringLiteral("asRunLogFolderPath"),
                                   QStringLiteral("GenerateLogs"), DevicePlaybackController::kUseImagesAsLogosKey})
            defaults.removeObject(key);
    }

    // A saved playlist of the items, opened in its window.
    PlaylistWindowController *openPlaylist(const QString &name, const QList<std::shared_ptr<PlaylistItem>> &items,
                                           bool chain)
    {
        auto made = std::make_shared<PlaylistDocument>();
        made->undoManager().disableUndoRegistration();
        made->addClips(items);
        made->setChain(chain);
        made->setLoop(false);
        made->setFileType(PlaylistDocument::kXMLPlaylistDocumentType);
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".xpls");
        const platform::Error saved = made->saveAs(QUrl::fromLocalFile(path));
        EXPECT_FALSE(saved) << saved.toString().toStdString();
        made->close();
        const auto opened = delegate->documentController()->openDocumentWithContentsOfURL(QUrl::fromLocalFile(path), true);
        EXPECT_TRUE(opened);
        if (!opened)
            return nullptr;
        document = std::dynamic_pointer_cast<PlaylistDocument>(*opened);
        auto *window = document ? dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get())
                                : nullptr;
        if (window) {
            window->window()->resize(700, 400);
            window->window()->show();
        }
        return window;
    }

    // The as-run lines so far, each without its date fields.
    QStringList asRunEvents() const
    {
        delegate->asRunLogQueue()->sync([] {});
        QStringList events;
        for (const QString &name : QDir(asRunFolder).entryList(QDir::Files, QDir::Name)) {
            QFile file(asRunFolder + QLatin1Char('/') + name);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QString &line : QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                events.append(line.section(QLatin1Char('\t'), 5));
        }
        return events;
    }

    qsizetype clipStarts() const
    {
        qsizetype count = 0;
        for (const QString &event : asRunEvents())
            count += event.startsWith(QLatin1String("CLIP START")) ? 1 : 0;
        return count;
    }

    QStringList resumeFiles() const { return QDir(resumeFolder).entryList(QDir::Files); }

    QString folder;
    QString asRunFolder;
    QString resumeFolder;
    std::shared_ptr<KVRDeviceOutput> output;
    std::unique_ptr<ApplicationDelegate> delegate;
    DevicePlaybackController *player = nullptr;
    std::shared_ptr<PlaylistDocument> document;

private:
    platform::Alert::Presenter m_previousPresenter;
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
