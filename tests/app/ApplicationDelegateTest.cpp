// The application delegate's start-up order, launch, quit road, switcher
// settings and accessors, with doubles for the services the program lacks.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "app/LogWindow.h"
#include "app/StartTimeNotificationObserver.h"
#include "app/SwitcherControl.h"
#include "app/VanteloDocumentController.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/DistributedNotificationCenter.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlayerFactory.h"
#include "tests/doubles/TechnicalLogWindow.h"
#include "ui/ClipInspectorWindowControllerInterface.h"
#include "ui/PlaylistWindowController.h"
#include "ui/PlaylistWindowServices.h"
#include "ui/ScheduleWindowController.h"
#include "ui/TimeInformationWindowControllerInterface.h"
#include "ui/TimeInformationsInterface.h"

#include <QFileInfo>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

using namespace vantelo::test;

namespace {

// What every double of a test appends to, so that the order across services
// shows.
QStringList g_events;

// Stands in for the switcher link and connects at once, so the tests see which calls the delegate
// makes and in what order. isConnected() logs nothing, so the delegate may ask as often as it
// likes without disturbing an expected event list.
class RecordingSwitcher : public SwitcherControl
{
public:
    void connect() override
    {
        g_events.append(QStringLiteral("switcher.connect"));
        connected = true;
    }
    void disconnect() override
    {
        g_events.append(QStringLiteral("switcher.disconnect"));
        connected = false;
    }
    bool isConnected() const override { return connected; }
    bool isConnectionPending() const override { return false; }
    void setIndexOfClipPlayerInput(int64_t index) override
    {
        g_events.append(QStringLiteral("switcher.input %1").arg(index));
    }
    void setSwitcherIPAddress(const QString &address) override
    {
        g_events.append(QStringLiteral("switcher.address ") + address);
    }
    bool connected = false;
};

// Logs the two shut-down calls under its own name, so that their order across several players can
// be compared. The description it gives, such as "player1 (1080i50)", is what the log window and
// the schedule window are expected to show.
class Player : public RecordingPlaybackController
{
public:
    explicit Player(QString name) : m_name(std::move(name)) {}
    void endOutput() override { g_events.append(m_name + QStringLiteral(".endOutput")); }
    void stopUsingEngine() override { g_events.append(m_name + QStringLiteral(".stopUsingEngine")); }
    QString playerFormatDescription() const override { return m_name + QStringLiteral(" (1080i50)"); }

private:
    QString m_name;
};

// Its visibility is a plain flag that showWindow() or a test sets. The query logs itself too, so
// the quit test can tell that it comes after the players have let go.
class Inspector : public ClipInspectorWindowControllerInterface
{
public:
    void showWindow() override
    {
        g_events.append(QStringLiteral("inspector.showWindow"));
        visible = true;
    }
    bool isWindowLoadedAndVisible() const override
    {
        g_events.append(QStringLiteral("inspector.isWindowLoadedAndVisible"));
        return visible;
    }
    void updateContents() override { g_events.append(QStringLiteral("inspector.updateContents")); }
    bool visible = false;
};

// Counts its living instances, so a test can tell a window dropped from the delegate's list from
// one really destroyed. The closed handler is kept for the test to call, as closing a real window
// would.
class TimeWindow : public TimeInformationWindowControllerInterface
{
public:
    TimeWindow() { ++alive; }
    ~TimeWindow() override { --alive; }
    void showWindow() override { g_events.append(QStringLiteral("timeWindow.showWindow")); }
    void setClosedHandler(ClosedHandler handler) override { closed = std::move(handler); }
    ClosedHandler closed;
    static inline int alive = 0;
};

class ApplicationDelegateTest : public ::testing::Test
{
protected:
    // The factories and the alert presenter are process-wide hooks, and the start-up steps use
    // them, so they must be in place before start(). The log folder is new for each test, so that
    // asRunLog() reads only lines of that test.
    void SetUp() override
    {
        g_events.clear();
        logs = makeTempFolder(QStringLiteral("asrun"));
        defaults().setValue(QStringLiteral("asRunLogFolderPath"), logs);
        defaults().setValue(QStringLiteral("GenerateLogs"), true);
        ClipInspectorWindowControllerInterface::setFactory([this] {
            g_events.append(QStringLiteral("make inspector during ") + currentStep());
            auto made = std::make_unique<Inspector>();
            // The delegate owns the inspector; this pointer only lets a test set its visibility
            // and ends with the delegate.
            inspector = made.get();
            return made;
        });
        TimeInformationsInterface::setFactory([this] {
            g_events.append(QStringLiteral("make timeInformations during ") + currentStep());
            return std::make_unique<TimeInformationsInterface>();
        });
        TimeInformationWindowControllerInterface::setFactory([] { return std::make_unique<TimeWindow>(); });
        m_previousPresenter = platform::Alert::setPresenter([this](const platform::Alert &alert) {
            // The framework's question about unsaved changes: "Don't Save".
            if (alert.messageText().startsWith(QLatin1String("Do you want to save"))) {
                // Counted apart and answered before the list below, so alerts holds only the other
                // questions and the quit tests can check both counts.
                ++saveQuestions;
                return 2;
            }
            // An alert is flattened to message|informative text|buttons, with the buttons joined
            // by commas, so one string comparison covers it. The quit warning ends in
            // "|Cancel,Stop Playback".
            alerts.append(alert.messageText() + QLatin1Char('|') + alert.informativeText() + QLatin1Char('|')
                          + alert.buttonTitles().join(QLatin1Char(',')));
            return alertAnswer;
        });
    }

    // The delegate goes first, while the hooks it may still call are in place. The hooks are then
    // taken out, because their lambdas hold this fixture's address and would dangle in the next
    // test.
    void TearDown() override
    {
        delegate.reset();
        ClipInspectorWindowControllerInterface::setFactory({});
        TimeInformationsInterface::setFactory({});
        TimeInformationWindowControllerInterface::setFactory({});
        platform::Alert::setPresenter(m_previousPresenter);
        for (const char *key : {"asRunLogFolderPath", "GenerateLogs", "ShowInspector", "ATEMSwitcherUseSwitcher",
                                "ATEMSwitcherIPAddress", "ATEMSwitcherSelectedVideoSourceIndex", "showLogWindow",
                                "newV3Players"})
            defaults().removeObject(QLatin1String(key));
        // The version belongs to the whole process, so it is cleared here along with the stored
        // settings.
        QCoreApplication::setApplicationVersion({});
    }

    static platform::Defaults &defaults() { return platform::Defaults::standard(); }

    QString actionsFolder;

    // The last name in the delegate's list is the step in progress, because a step is listed
    // before its work begins. That is how "make inspector during ..." can name the right one.
    // Without a delegate or a first step the answer is empty.
    QString currentStep() const
    {
        return delegate && !delegate->startUpSteps().isEmpty() ? delegate->startUpSteps().constLast() : QString();
    }

    // A delegate with two players and a switcher; init and awakeFromNib run.
    void start(int players = 2)
    {
        ApplicationDelegate::Configuration configuration;
        configuration.resumePlaybackCacheDirectoryPath = makeTempFolder(QStringLiteral("resume"));
        // Not there yet: the start makes it.
        actionsFolder = makeTempFolder(QStringLiteral("home")) + QStringLiteral("/Actions");
        configuration.actionsFolderPath = actionsFolder;
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        // Besides the step, this notes whether the document controller was already the shared one
        // when scripting starts, which the start-up test requires.
        configuration.startScripting = [this](VanteloDocumentController &controller) {
            g_events.append(QStringLiteral("startScripting during ") + currentStep()
                            + (platform::DocumentController::shared() == &controller ? " (shared)" : " (not shared)"));
        };
        configuration.makeSwitcherController = [this] {
            g_events.append(QStringLiteral("make switcher during ") + currentStep());
            auto made = std::make_unique<RecordingSwitcher>();
            switcher = made.get();
            return made;
        };
        // With 0 players no factory is set at all; the tests that start this way then expect
        // videoPlayer() to be null.
        if (players > 0) {
            QList<std::shared_ptr<PlaybackController>> made;
            for (int i = 0; i < players; ++i) {
                auto player = std::make_shared<Player>(QStringLiteral("player%1").arg(i + 1));
                // The parameter hides the member, hence this->. The list shares ownership, so
                // players outlive the delegate, and a test that starts several times must clear it
                // or players.first() is still a player of the earlier round.
                this->players.append(player);
                made.append(player);
            }
            auto factory = RecordingPlayerFactory::handingOut(made);
            // The original function is copied before it is replaced. The wrapper calls the copy;
            // calling through the factory again would run the wrapper itself without end.
            auto handOut = factory->makePlayerFunction;
            factory->makePlayerFunction = [this, handOut](const QVariantMap &settings) mutable {
                g_events.append(QStringLiteral("make player during ") + currentStep());
                return handOut(settings);
            };
            configuration.playerFactory = factory;
        }
        delegate = std::make_unique<ApplicationDelegate>(std::move(configuration));
        // init() and awakeFromNib() are called only once the pointer is set, so that currentStep()
        // can read the step while the factories run. Work done inside the constructor would find
        // no delegate.
        delegate->init();
        delegate->awakeFromNib();
    }

    QString asRunLog() const
    {
        // The empty block makes the caller wait its turn on the log queue, so that lines queued
        // earlier are written before the files are read. It needs a living delegate.
        delegate->asRunLogQueue()->sync([] {});
        QString text;
        // The files are read in name order, QDir's default, and joined into one text, so a check
        // on the end of the log looks at the last file by name.
        for (const QString &name : QDir(logs).entryList(QDir::Files)) {
            QFile file(logs + QLatin1Char('/') + name);
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // The scheduler flag is set before the document is added, so the controller does not see it in
    // the wrong state. The document has no file and no window unless the test makes one.
    std::shared_ptr<PlaylistDocument> openPlaylist(bool usedByScheduler)
    {
        auto document = std::make_shared<PlaylistDocument>();
        document->setIsUsedByTheScheduler(usedByScheduler);
        delegate->documentController()->addDocument(document);
        return document;
    }

    QString logs;
    std::unique_ptr<ApplicationDelegate> delegate;
    RecordingSwitcher *switcher = nullptr;
    Inspector *inspector = nullptr;
    QList<std::shared_ptr<Player>> players;
    QStringList alerts;
    // The button index given to alerts other than the save question. 0 is the first button, which
    // in the quit warning is Cancel, so a test must choose 1 to let playback stop.
    int alertAnswer = 0;
    int saveQuestions = 0;

private:
    platform::Alert::Presenter m_previousPresenter;
};

TEST_F(ApplicationDelegateTest, StartUpRunsTheStepsInOrderAndMakesEachServiceInItsStep)
{
    start();
    const QStringList initSteps = {
        "createDocumentController", "startScripting", "observeStartTimeNotification", "createIdleSleepAssertion",
        "setTechnicalLogPrefix", "createAsRunLogQueueAndFormatters", "resetPerformanceRatios",
        "computeResumePlaybackCachePath", "clearFolderWatch", "createGPIGlobalControllerAndPlayersList",
        "createPreferencesWindowControllerAndImageCache", "createMIDIAndSwitcherControllers", "createScheduler",
        "setMIDIEnabledFromDefaults", "createClipInspectorAndActionsController", "createFormatters",
        "setLogoFolderFromDefaults", "loadAudioLanguages", "setLogStringAttributes",
        "createTimeInformationWindowControllersList", "requestSharedLiveSourceController"};
    const QStringList awakeSteps = {
        "buildVideoPlayersArray", "setJogShuttleStateFromDefaults", "subscribeToFolderChangesAndDisableLogWrapping",
        "observeSwitcherDefaultsAndStartPerformanceTimer", "hideMemoryMeterOnOlderSystems", "showLogWindowIfNeeded",
        "updateVideoPlayerDescription", "showClipInspectorIfNeeded", "createTimeInformations"};
    const QStringList launchSteps = {"writeStartedBanner", "setMenuItemTitlesForApplicationWithName",
                                     "startCrashReporter", "queueOpenNewDocumentIfNeeded", "openNewDocumentIfNeeded"};
    // 21 steps of init() and 9 of awakeFromNib(), and nothing of the launch yet: the launch steps
    // must wait for the two calls below.
    EXPECT_EQ(delegate->startUpSteps(), initSteps + awakeSteps);

    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    // Part of the launch is queued on the event loop, so the test waits for all 35 names before it
    // compares their order.
    ASSERT_TRUE(spinUntil([&] { return delegate->startUpSteps().size() == (initSteps + awakeSteps + launchSteps).size(); }));
    EXPECT_EQ(delegate->startUpSteps(), initSteps + awakeSteps + launchSteps);

    // The exact list also shows what is absent: with switcher control unset there is no connect,
    // address or input event, and with ShowInspector unset the inspector is made but not shown.
    EXPECT_EQ(g_events, (QStringList{"startScripting during startScripting (shared)",
                                     "make switcher during createMIDIAndSwitcherControllers",
                                     "make inspector during createClipInspectorAndActionsController",
                                     "make player during buildVideoPlayersArray",
                                     "make player during buildVideoPlayersArray",
                                     "make timeInformations during createTimeInformations"}));
    EXPECT_EQ(platform::DocumentController::shared(), delegate->documentController());
    EXPECT_EQ(ApplicationDelegateServices::shared(), delegate.get());
    EXPECT_EQ(delegate->videoPlayer(), players.first().get());
    EXPECT_NE(delegate->scheduler(), nullptr);
    EXPECT_NE(delegate->actionsController(), nullptr);
    EXPECT_FALSE(delegate->resumePlaybackCacheFilePath().isEmpty());
    EXPECT_EQ(delegate->logWindow()->playerDescriptionLabel()->text(), QStringLiteral("player1 (1080i50)"));
    // The clip actions' folder exists after the first start.
    EXPECT_TRUE(QFileInfo(actionsFolder).isDir());
}

TEST_F(ApplicationDelegateTest, StartUpWithTheSwitcherOnConnectsItAndShowsTheInspectorAsLastLeft)
{
    // Stored before start(), since start-up itself has to pick them up. ShowInspector stands for
    // an inspector left open at the last quit.
    defaults().setValue(QStringLiteral("ATEMSwitcherUseSwitcher"), true);
    defaults().setValue(QStringLiteral("ATEMSwitcherIPAddress"), QStringLiteral("10.0.0.7"));
    defaults().setValue(QStringLiteral("ATEMSwitcherSelectedVideoSourceIndex"), 3);
    defaults().setValue(QStringLiteral("ShowInspector"), true);
    start();
    EXPECT_TRUE(g_events.contains("switcher.input 3"));
    EXPECT_TRUE(g_events.contains("switcher.address 10.0.0.7"));
    // Only connect() sets this flag in the double, so it proves that start-up called it.
    EXPECT_TRUE(switcher->isConnected());
    EXPECT_TRUE(g_events.contains("inspector.showWindow"));
}

TEST_F(ApplicationDelegateTest, BannerCarriesTheVersionOrNothingAndMenusCarryTheName)
{
    struct Case {
        const char *version;
        const char *banner;
    };
    for (const Case &c : {Case{"1.2.3", "********** VANTELO VIDEO STARTED v.1.2.3 **********"},
                          Case{"", "********** VANTELO VIDEO STARTED  **********"}}) {
        QCoreApplication::setApplicationVersion(QLatin1String(c.version));
        // Each round writes to a folder of its own; in a shared one the second round would also
        // read the banner of the first.
        logs = makeTempFolder(QStringLiteral("asrun"));
        defaults().setValue(QStringLiteral("asRunLogFolderPath"), logs);
        start();
        delegate->applicationWillFinishLaunching();
        const QString log = asRunLog();
        // The banner is the last field of the last line, after two tabs and before CR LF. Without
        // a version the "v." goes as well, which leaves two spaces before the stars.
        EXPECT_TRUE(log.endsWith(QStringLiteral("\t\t") + QLatin1String(c.banner) + QStringLiteral("\r\n")))
            << qPrintable(log);
        EXPECT_FALSE(log.startsWith(QLatin1Char('!')));
        delegate.reset();
    }

    start();
    delegate->applicationWillFinishLaunching();
    QStringList titles;
    // The bar's actions are the menus themselves and their items are one level down. Separators
    // carry no title and are left out.
    for (QAction *menu : delegate->menuBar()->actions()) {
        for (QAction *item : menu->menu()->actions()) {
            if (!item->isSeparator())
                titles.append(item->text());
        }
    }
    EXPECT_TRUE(titles.contains("About Vantelo Video...")) << qPrintable(titles.join(','));
    EXPECT_TRUE(titles.contains("Hide Vantelo Video"));
    EXPECT_TRUE(titles.contains("Quit Vantelo Video"));
    EXPECT_TRUE(titles.contains("Vantelo Video Help"));
    // Matched by what they do: a second renaming finds them again.
    delegate->setMenuItemTitlesForApplicationWithName(QStringLiteral("Other"));
    // Quit is the last item of the first menu. It was already renamed once at launch, so finding
    // it by its former title would fail here.
    EXPECT_EQ(delegate->menuBar()->actions().first()->menu()->actions().last()->text(), QStringLiteral("Quit Other"));
}

TEST_F(ApplicationDelegateTest, LaunchOpensOneUntitledPlaylistOnlyWhenNothingIsOpen)
{
    start();
    // The check for open documents is only queued here, so the untitled playlist appears when the
    // event loop runs and the test waits for that step by name.
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return delegate->startUpSteps().contains("openNewDocumentIfNeeded"); }));
    ASSERT_EQ(delegate->documentController()->documents().size(), 1);
    EXPECT_EQ(delegate->documentController()->documents().first()->displayName(), QStringLiteral("Untitled"));
    // Reset before the next start(). Plain assignment would build the new delegate while the old
    // one was still alive and registered as the shared one.
    delegate.reset();

    // A playlist named on the command line is opened before the queued step.
    start();
    const QString path = makeTempFolder(QStringLiteral("named")) + QStringLiteral("/Show.xpls");
    {
        auto saved = std::make_shared<PlaylistDocument>();
        // A result that tests false means the playlist was saved. The document is never added to a
        // controller and ends with this block, so it does not count as open later.
        ASSERT_FALSE(saved->saveToURL(QUrl::fromLocalFile(path), PlaylistDocument::kXMLPlaylistDocumentType,
                                     platform::Document::SaveOperation::SaveTo));
    }
    delegate->applicationDidFinishLaunching();
    // Called before the event loop turns, so the queued step finds one document and opens no
    // other. Otherwise the count below would be 2.
    delegate->openFiles({QUrl::fromLocalFile(path)});
    ASSERT_TRUE(spinUntil([&] { return delegate->startUpSteps().contains("openNewDocumentIfNeeded"); }));
    ASSERT_EQ(delegate->documentController()->documents().size(), 1);
    EXPECT_EQ(delegate->documentController()->documents().first()->fileURL().toLocalFile(), path);
    delegate.reset();

    // A file that arrives after the launch's untitled playlist replaces it
    // while it is untouched, and only then.
    for (const bool touched : {false, true}) {
        SCOPED_TRACE(touched);
        start();
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(spinUntil([&] { return delegate->documentController()->documents().size() == 1; }));
        if (touched)
            delegate->documentController()->documents().first()->updateChangeCount(platform::Document::ChangeType::Done);
        delegate->openFiles({QUrl::fromLocalFile(path)});
        // Untouched, the untitled playlist gives way and 1 document is left; with a change it
        // stays and there are 2. The opened file is the last one either way.
        EXPECT_EQ(delegate->documentController()->documents().size(), touched ? 2 : 1);
        EXPECT_EQ(delegate->documentController()->documents().last()->fileURL().toLocalFile(), path);
        // Clears the change marks, so that the delegate does not go while a document still counts
        // as unsaved.
        for (const auto &document : delegate->documentController()->documents())
            document->updateChangeCount(platform::Document::ChangeType::Cleared);
        delegate.reset();
    }
}

TEST_F(ApplicationDelegateTest, QuitReviewWarnsOnlyWhenPlaybackWouldBeInterrupted)
{
    // Put together in the form the presenter gives an alert, so it can be compared with the
    // recorded entry directly.
    const QString warning = VanteloDocumentController::kWarningMessage + '|'
                          + VanteloDocumentController::kWarningInformativeText + "|Cancel,Stop Playback";
    struct Case {
        const char *name;
        bool playing;
        QList<bool> usedByScheduler; // one entry per open document
        bool cancellable;
        int answer; // 0 Cancel, 1 Stop Playback
        bool reviewGoesOn;
        int alertsShown;
    };
    // With {false, true, false} and answer 1, one alert is shown, however many playlists are not
    // driven, and the review goes on. Answer 0 stops it there. In the scheduler and not
    // cancellable cases the answer is 0 too, but no alert is shown, so it has no effect.
    const Case cases[] = {
        {"stopped", false, {false, false}, true, 0, true, 0},
        {"playing, all driven by the scheduler", true, {true, true}, true, 0, true, 0},
        {"playing, two not driven: Stop Playback", true, {false, true, false}, true, 1, true, 1},
        {"playing, two not driven: Cancel", true, {false, false}, true, 0, false, 1},
        {"playing, not cancellable", true, {false}, false, 0, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(1);
        // Set after start(), so that start-up runs with the double's own status and only the
        // review sees the player as playing.
        players.first()->statusAnswer = c.playing ? KVREnginePlaybackStatusPlaying : KVREnginePlaybackStatusStopped;
        for (bool used : c.usedByScheduler) {
            auto document = openPlaylist(used);
            // An unsaved change: a review that goes on asks about it.
            document->updateChangeCount(platform::Document::ChangeType::Done);
        }
        // Emptied after start-up and opening, so that only alerts raised by the review are
        // counted.
        alerts.clear();
        alertAnswer = c.answer;
        VanteloDocumentController *controller = delegate->documentController();
        saveQuestions = 0;
        const bool goesOn = controller->reviewUnsavedDocuments(QStringLiteral("Quit"), c.cancellable);
        EXPECT_EQ(goesOn, c.reviewGoesOn);
        EXPECT_EQ(controller->isQuitting(), c.reviewGoesOn);
        EXPECT_EQ(alerts.size(), c.alertsShown);
        if (c.alertsShown) {
            EXPECT_EQ(alerts.first(), warning);
        }
        // Each document carries an unsaved change, so a cancellable review that goes on asks once
        // for each, 3 times in the third case. One stopped by Cancel or one that cannot be
        // cancelled asks nothing.
        EXPECT_EQ(saveQuestions, c.reviewGoesOn && c.cancellable ? int(c.usedByScheduler.size()) : 0);
        // The review only asks; the documents are still open afterwards, whatever the answer.
        EXPECT_EQ(int(controller->documents().size()), int(c.usedByScheduler.size()));
        // Once quitting, the delegate answers at once, without a question.
        if (c.reviewGoesOn) {
            // The player may still be playing here, so it is the quitting flag set by the review
            // that keeps a second warning away.
            alerts.clear();
            EXPECT_EQ(delegate->applicationShouldTerminate(), ApplicationDelegate::TerminateNow);
            EXPECT_TRUE(alerts.isEmpty());
        }
        for (const auto &document : controller->documents())
            document->updateChangeCount(platform::Document::ChangeType::Cleared);
        delegate.reset();
        players.clear();
    }
}

TEST_F(ApplicationDelegateTest, ShouldTerminateAsksOnceUnlessAlreadyQuitting)
{
    struct Case {
        const char *name;
        bool quitting;
        bool playing;
        QList<bool> usedByScheduler;
        int answer;
        ApplicationDelegate::TerminateReply reply;
        int alertsShown;
    };
    // The first case plays an undriven playlist with Cancel as the ready answer and still gets
    // TerminateNow: the quitting flag comes before the other conditions. Two undriven playlists
    // still raise a single alert.
    const Case cases[] = {
        {"already quitting", true, true, {false}, 0, ApplicationDelegate::TerminateNow, 0},
        {"stopped", false, false, {false}, 0, ApplicationDelegate::TerminateNow, 0},
        {"playing, driven by the scheduler", false, true, {true}, 0, ApplicationDelegate::TerminateNow, 0},
        {"playing, two not driven: Cancel", false, true, {false, false}, 0, ApplicationDelegate::TerminateCancel, 1},
        {"playing, two not driven: Stop Playback", false, true, {false, false}, 1, ApplicationDelegate::TerminateNow, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(1);
        players.first()->statusAnswer = c.playing ? KVREnginePlaybackStatusPlaying : KVREnginePlaybackStatusStopped;
        for (bool used : c.usedByScheduler)
            openPlaylist(used);
        // Set directly, without a review, so the flag is tested on its own.
        delegate->documentController()->setIsQuitting(c.quitting);
        alerts.clear();
        alertAnswer = c.answer;
        EXPECT_EQ(delegate->applicationShouldTerminate(), c.reply);
        EXPECT_EQ(alerts.size(), c.alertsShown);
        delegate.reset();
        players.clear();
    }
}

TEST_F(ApplicationDelegateTest, CancelledQuitKeepsRunningAndWritesNothing)
{
    start(1);
    players.first()->statusAnswer = KVREnginePlaybackStatusPlaying;
    openPlaylist(false);
    alertAnswer = 0;
    // false means the quit was called off. The checks below cover what must then be untouched: the
    // quitting flag, the open playlist, the player's output and the log.
    EXPECT_FALSE(delegate->terminate(true));
    EXPECT_FALSE(delegate->documentController()->isQuitting());
    EXPECT_EQ(delegate->documentController()->documents().size(), 1);
    EXPECT_FALSE(g_events.contains("player1.endOutput"));
    EXPECT_FALSE(asRunLog().contains(ApplicationDelegate::kStoppedBanner));
}

TEST_F(ApplicationDelegateTest, WillTerminateStopsOutputsThenRemembersTheInspector)
{
    start(3);
    inspector->visible = true;
    // Drops the start-up events, so that the list below holds the shut-down alone.
    g_events.clear();
    // The STOPPED line must be written before the outputs end.
    players.first()->statusAnswer = KVREnginePlaybackStatusPlaying;
    delegate->applicationWillTerminate();
    // Every player's output ends, then every player lets its engine go.
    EXPECT_EQ(g_events, (QStringList{"player1.endOutput", "player2.endOutput", "player3.endOutput",
                                     "player1.stopUsingEngine", "player2.stopUsingEngine", "player3.stopUsingEngine",
                                     "inspector.isWindowLoadedAndVisible"}));
    const QString log = asRunLog();
    EXPECT_TRUE(log.endsWith(QStringLiteral("\t\t") + ApplicationDelegate::kStoppedBanner + QStringLiteral("\r\n")))
        << qPrintable(log);
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("ShowInspector")));

    inspector->visible = false;
    // The second run checks that a hidden inspector is stored as false over the true left by the
    // first, and not just skipped.
    delegate->applicationWillTerminate();
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("ShowInspector")));
}

TEST_F(ApplicationDelegateTest, QuitCommandEndsWithTheStoppedLine)
{
    start(1);
    openPlaylist(false);
    QAction *quit = nullptr;
    for (QAction *item : delegate->menuBar()->actions().first()->menu()->actions()) {
        // The item is found by the command in its data, because its title changes with the
        // application's name.
        if (item->data().toString() == QLatin1String("terminate:"))
            quit = item;
    }
    ASSERT_NE(quit, nullptr);
    // Chosen while the application's loop runs, as in the program: the
    // command ends that loop. (Ended outside it, every event loop the later
    // tests of this process start would return at once.)
    QTimer::singleShot(0, qApp, [quit] { quit->trigger(); });
    // exec() returns once the quit command ends the loop, and 0 is the normal exit code. The
    // delegate is still alive then, so its flag and its log can be read.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(delegate->documentController()->isQuitting());
    EXPECT_TRUE(g_events.contains("player1.endOutput"));
    EXPECT_TRUE(asRunLog().endsWith(ApplicationDelegate::kStoppedBanner + QStringLiteral("\r\n")));
}

TEST_F(ApplicationDelegateTest, PlaylistsGetTheirWindowOnTheFirstPlayerWhileTheDelegateLives)
{
    start(2);
    EXPECT_EQ(PlaylistWindowServices::shared(), delegate.get());
    const auto document = openPlaylist(false);
    // The document makes its window through what the delegate has installed, which is why the same
    // call on a later document gives nothing once the delegate is gone.
    document->makeWindowControllers();
    auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->videoPlayer(), static_cast<PlaybackController *>(players.first().get()));

    // The first document and its window are still held by this test when the delegate goes; only
    // the shared services must be cleared.
    delegate.reset();
    EXPECT_EQ(PlaylistWindowServices::shared(), nullptr);
    // No factory is left behind the delegate.
    auto later = std::make_shared<PlaylistDocument>();
    later->makeWindowControllers();
    EXPECT_EQ(later->playlistWindowController(), nullptr);
}

TEST_F(ApplicationDelegateTest, SchedulerMakesTheProgramsScheduleWindowWhileTheDelegateLives)
{
    // The program's image folder, as its main() sets it.
    const QStringList previousImages = QDir::searchPaths(QStringLiteral("images"));
    // The search path belongs to the whole process, so the former value is kept above and put back
    // once the images have been checked.
    QDir::setSearchPaths(QStringLiteral("images"), {QStringLiteral(":/images")});
    start(2);
    Scheduler *scheduler = delegate->scheduler();
    ASSERT_NE(scheduler, nullptr);
    // The window controller is made on showing, so it is fetched only afterwards.
    scheduler->showWindow();
    auto *window = dynamic_cast<ScheduleWindowController *>(scheduler->windowController().get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->scheduler(), scheduler);
    EXPECT_EQ(window->playerDescriptionLabel()->text(), QStringLiteral("player1 (1080i50)"));
    // The status images come from the program's image cache.
    EXPECT_FALSE(window->schedulerStatusImageView()->pixmap().isNull());
    QDir::setSearchPaths(QStringLiteral("images"), previousImages);

    // The window's switch is the delegate's: it turns scheduling on, then
    // off, and stores each choice.
    const QString enableKey = QStringLiteral("Enable Scheduling");
    // Each click turns the state over. The scheduler and the stored value are both checked,
    // because one could change without the other.
    window->enableDisableButton()->click();
    EXPECT_TRUE(scheduler->isEnabled());
    EXPECT_TRUE(defaults().boolForKey(enableKey));
    window->enableDisableButton()->click();
    EXPECT_FALSE(scheduler->isEnabled());
    EXPECT_FALSE(defaults().boolForKey(enableKey));
    // This key is not among those TearDown() removes, so the test removes it itself.
    defaults().removeObject(enableKey);

    delegate.reset();
    // No factory is left behind the delegate.
    Scheduler later;
    // Without a factory, showing must pass quietly and leave no window.
    later.showWindow();
    EXPECT_EQ(later.windowController(), nullptr);
}

TEST_F(ApplicationDelegateTest, SwitcherSettingsAreAppliedAsTheyChange)
{
    // Control is off before the start, so the table begins with a switcher that is not connected.
    defaults().setValue(QStringLiteral("ATEMSwitcherUseSwitcher"), false);
    defaults().setValue(QStringLiteral("ATEMSwitcherIPAddress"), QStringLiteral("10.0.0.1"));
    defaults().setValue(QStringLiteral("ATEMSwitcherSelectedVideoSourceIndex"), 1);
    start();
    EXPECT_FALSE(switcher->isConnected());
    struct Case {
        const char *key;
        QVariant value;
        QStringList events;
        bool connectedAfter;
    };
    const Case cases[] = {
        // Switcher control off: a new address is still tried at once.
        {"ATEMSwitcherIPAddress", "10.0.0.2", {"switcher.disconnect", "switcher.address 10.0.0.2", "switcher.connect"}, true},
        {"ATEMSwitcherUseSwitcher", false, {"switcher.disconnect"}, false},
        {"ATEMSwitcherUseSwitcher", true, {"switcher.input 1", "switcher.address 10.0.0.2", "switcher.connect"}, true},
        {"ATEMSwitcherUseSwitcher", true, {}, true}, // on and connected: nothing
        {"ATEMSwitcherSelectedVideoSourceIndex", 4, {"switcher.input 4"}, true},
        {"ATEMSwitcherUseSwitcher", false, {"switcher.disconnect"}, false},
        {"ATEMSwitcherUseSwitcher", false, {}, false}, // off and not connected: nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.toString().toStdString());
        // Cleared in each round, so the exact comparison also catches calls a setting should not
        // cause, such as a reconnect when only the input changes.
        g_events.clear();
        // Unchanged values raise no change: apply the setting directly then.
        if (defaults().value(QLatin1String(c.key)) == c.value)
            delegate->switcherSettingDidChange(QLatin1String(c.key));
        else
            defaults().setValue(QLatin1String(c.key), c.value);
        EXPECT_EQ(g_events, c.events);
        EXPECT_EQ(switcher->isConnected(), c.connectedAfter);
    }
}

TEST_F(ApplicationDelegateTest, FrontDocumentFollowsWindowActivation)
{
    // No players: only the order of the documents is looked at.
    start(0);
    EXPECT_EQ(delegate->frontDocument(), nullptr);
    EXPECT_EQ(delegate->frontWindowController(), nullptr);
    const auto first = openPlaylist(false);
    const auto second = openPlaylist(false);
    const auto third = openPlaylist(false);
    // No window came to the front yet: the latest opened.
    EXPECT_EQ(delegate->frontDocument(), third);
    // The order of activation counts, not that of opening. After these two calls first is in front
    // with second behind it, so closing first brings second forward although third was opened
    // later.
    delegate->documentWindowDidBecomeMain(second);
    delegate->documentWindowDidBecomeMain(first);
    EXPECT_EQ(delegate->frontDocument(), first);
    // A closed document leaves the order; the one behind it comes forward.
    delegate->documentController()->removeDocument(first.get());
    EXPECT_EQ(delegate->frontDocument(), second);
    delegate->documentWindowDidBecomeMain(third);
    EXPECT_EQ(delegate->frontDocument(), third);
    // Documents have no windows in this program yet.
    EXPECT_EQ(delegate->frontWindowController(), nullptr);
}

TEST_F(ApplicationDelegateTest, AccessorsAnswerTheirServices)
{
    // An empty folder takes the place of the program's images, so that "Badge" is unknown at first
    // and can appear and vanish during the test.
    const QString images = makeTempFolder(QStringLiteral("images"));
    const QStringList previous = QDir::searchPaths(QStringLiteral("images"));
    QDir::setSearchPaths(QStringLiteral("images"), {images});
    start(0);
    EXPECT_EQ(delegate->videoPlayer(), nullptr);

    // An unknown name gives a null image. That miss must not be remembered, or the file saved next
    // would not be found.
    EXPECT_TRUE(delegate->imageNamed(QStringLiteral("Badge")).isNull());
    QImage badge(4, 4, QImage::Format_RGB32);
    badge.fill(Qt::red);
    ASSERT_TRUE(badge.save(images + QStringLiteral("/Badge.png")));
    // Unknown before: asked again, and found now.
    EXPECT_EQ(delegate->imageNamed(QStringLiteral("Badge")).pixelColor(0, 0), QColor(Qt::red));
    // Found: kept, even once the file is gone.
    ASSERT_TRUE(QFile::remove(images + QStringLiteral("/Badge.png")));
    EXPECT_FALSE(delegate->imageNamed(QStringLiteral("Badge")).isNull());
    EXPECT_TRUE(delegate->defaultSoundClipThumbnailData().isEmpty());

    // The text form is year-month-day, a space and the time to the second. The same date goes
    // there and back unchanged, and text in another form gives an invalid date.
    const QDateTime date(QDate(2025, 6, 1), QTime(20, 15, 0));
    EXPECT_EQ(delegate->XMLStringWithDate(date), QStringLiteral("2025-06-01 20:15:00"));
    EXPECT_EQ(delegate->dateWithXMLString(QStringLiteral("2025-06-01 20:15:00")), date);
    EXPECT_FALSE(delegate->dateWithXMLString(QStringLiteral("June 1st")).isValid());

    // Two time-readout windows stay until each closes.
    delegate->showTimeInformation();
    delegate->showTimeInformation();
    ASSERT_EQ(delegate->timeInformationWindowControllers().size(), 2);
    EXPECT_EQ(TimeWindow::alive, 2);
    // The cast fits because the factory set in SetUp() makes only TimeWindow objects.
    auto *first = static_cast<TimeWindow *>(delegate->timeInformationWindowControllers().first());
    // The list must shrink at once, but the object's end is waited for. The handler is a member of
    // the window being closed, so deleting it inside this call would destroy the function while it
    // runs.
    first->closed(first);
    EXPECT_EQ(delegate->timeInformationWindowControllers().size(), 1);
    ASSERT_TRUE(spinUntil([] { return TimeWindow::alive == 1; }));

    // A start-time announcement for no open document is still kept.
    const QString path = makeTempFolder(QStringLiteral("announced")) + QStringLiteral("/Show.xpls");
    ASSERT_TRUE(delegate->documentController()->documents().isEmpty());
    // Other test programs on the bus may announce right after this one: what
    // the delegate kept is read as this announcement arrives (its observer,
    // connected first, has taken it by then).
    QVariantMap kept;
    QObject context;
    platform::DistributedNotificationCenter::defaultCenter().observe(
        StartTimeNotificationObserver::kNotificationName, {}, &context,
        [&](const QString &, const QString &, const QVariantMap &information) {
            // The path lies in a temporary folder of this test, so announcements by other programs
            // do not match. The information is copied here because a later announcement may
            // replace what the delegate holds.
            if (information.value(StartTimeNotificationObserver::kPathKey) == path)
                kept = delegate->lastOpenedPlaylistWithVNTTInfo();
        });
    // A result that tests true is taken as a failure to post, and waiting for the arrival would
    // then be pointless.
    ASSERT_FALSE(platform::DistributedNotificationCenter::defaultCenter().post(
        StartTimeNotificationObserver::kNotificationName, {},
        {{StartTimeNotificationObserver::kPathKey, path}, {StartTimeNotificationObserver::kStartDateKey, date}}));
    // This needs two things: the announcement has come back, and the delegate had kept something
    // by then. If it had not, kept stays empty and the wait fails.
    ASSERT_TRUE(spinUntil([&] { return !kept.isEmpty(); }));
    EXPECT_EQ(kept.value(StartTimeNotificationObserver::kPathKey).toString(), path);
    QDir::setSearchPaths(QStringLiteral("images"), previous);
}

} // namespace
