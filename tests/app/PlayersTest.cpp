// The application delegate's players: building them at start, the output
// appearing (scheduling or resumed playback), the description refresh, the
// playlist and scheduling commands and the scheduler's callbacks; with a
// player factory of doubles and recording playlist windows.
#include <gtest/gtest.h>

#include "KVRIOLib/devices/KVRDevice.h"
#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "app/LogWindow.h"
#include "app/VanteloDocumentController.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Schedule.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingPlayerFactory.h"
#include "tests/doubles/RecordingPlaylistWindowController.h"
#include "tests/doubles/RecordingScheduleWindowController.h"
#include "tests/doubles/ShownLogMessages.h"
#include "tests/doubles/TechnicalLogWindow.h"
#include "tests/doubles/NeutralDeviceOutput.h"
#include "ui/ClipInspectorWindowControllerInterface.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QUuid>

using namespace vantelo::test;

namespace {

// What the doubles were told, across objects, in order.
QStringList g_events;

// An output of the registry as the player factory lists it: a name and a
// kind, nothing that plays.
class Output : public NeutralDeviceOutput
{
public:
    // The two values given here are what the first-start test varies: the type decides whether an
    // output is picked, the name only tells the outputs apart. The unique ID is built from the
    // name, so an output called "Card" has the ID "Test/Card" and two outputs of one name would
    // share an ID.
    Output(QString name, int32_t type) : m_name(std::move(name)), m_type(type) {}
    QString name() const override { return m_name; }
    QString uniqueID() const override { return QStringLiteral("Test/") + m_name; }
    int32_t deviceType() const override { return m_type; }
    bool isRunning() const override { return false; }
    bool startPlayback(QString *) override { return false; }
    void stopPlayback() override {}
    void setDelegate(KVRDeviceOutputDelegate *) override {}
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override { return {}; }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override { return nullptr; }
    void setSelectedDisplayMode(const std::shared_ptr<const KVRDeviceDisplayMode> &) override {}
    uint32_t bufferFormat() const override { return 0x32767579; } // '2vuy'
    platform::AudioStreamBasicDescription audioStreamBasicDescription() const override { return {}; }
    uint32_t numberOfChannels() const override { return 2; }
    uint32_t bitsPerChannel() const override { return 16; }

private:
    QString m_name;
    int32_t m_type;
};

// Only the description query is noted in g_events; what else the delegate asks of the player lands
// in the inherited recorder, where selectedOutputs() looks for it.
class Player : public RecordingPlaybackController
{
public:
    QString playerFormatDescription() const override
    {
        // Each query adds an entry, so the refresh test sees both how often the description is
        // fetched and that this happens before the windows hear of it.
        g_events.append(QStringLiteral("describe"));
        return QStringLiteral("Virtual Output 2 (1080i50)");
    }
};

// The overridden commands go to g_events under the window's name, so one list shows the order
// across several windows. They do not call the base class. Other calls, such as playClipAtIndex,
// are still found in the window's own recorder.
class Window : public RecordingPlaylistWindowController
{
public:
    explicit Window(QString name) : m_name(std::move(name)) {}
    void findNextClip() override { g_events.append(m_name + QStringLiteral(".findNextClip")); }
    void findPreviousClip() override { g_events.append(m_name + QStringLiteral(".findPreviousClip")); }
    void now(const void *) override { g_events.append(m_name + QStringLiteral(".now")); }
    void showJogShuttle() override { g_events.append(m_name + QStringLiteral(".showJogShuttle")); }
    void hideJogShuttle() override { g_events.append(m_name + QStringLiteral(".hideJogShuttle")); }
    void videoPlayerSettingsDidChange() override
    {
        g_events.append(m_name + QStringLiteral(".videoPlayerSettingsDidChange"));
    }
    void checkForMissingClips(const void *) override { g_events.append(m_name + QStringLiteral(".checkForMissingClips")); }

private:
    QString m_name;
};

// Shares g_events with the playlist windows, which lets a test check that this window is told
// after them. Calls that are not overridden, such as showWindow, are counted through the inherited
// recorder.
class ScheduleWindow : public RecordingScheduleWindowController
{
public:
    void updateVideoPlayerDescription() override { g_events.append(QStringLiteral("schedule.updateVideoPlayerDescription")); }
};

class Inspector : public ClipInspectorWindowControllerInterface
{
public:
    void showWindow() override {}
    // The inspector says it is not visible, and the settings test still expects updateContents:
    // the delegate's call must not depend on the window being on screen.
    bool isWindowLoadedAndVisible() const override { return false; }
    void updateContents() override { g_events.append(QStringLiteral("inspector.updateContents")); }
};

// These must match the keys the application reads letter for letter, including the spaces in
// "Enable Scheduling". A key added here and set by a test also belongs in the list that TearDown
// removes.
const QString kPlayersKey = QStringLiteral("newV3Players");
const QString kEnableTorvexaKey = QStringLiteral("enableTorvexaPlayoutEngine");
const QString kEnableSchedulingKey = QStringLiteral("Enable Scheduling");
const QString kScheduleFilePathKey = QStringLiteral("ScheduleFilePath");
const QString kShowJogShuttleKey = QStringLiteral("ShowJogShuttle");

// The fixture prepares the surroundings but does not start the application. A test first sets the
// defaults and the factory it wants and then calls start(), because the players are built from
// both at that moment.
class PlayersTest : public ::testing::Test
{
protected:
    // Some tests run this several times, once for each case, so it resets what an earlier pass
    // recorded. The factory is not replaced here: a test that counts factory calls in a loop has
    // to make a new one itself.
    void SetUp() override
    {
        // The list is global and outlives the fixture object, so events of an earlier test would
        // otherwise show up in this one.
        g_events.clear();
        alerts.clear();
        notices.clear();
        openedWindows.clear();
        scheduleWindow.reset();
        chosenScheduleFile.clear();
        logs = makeTempFolder(QStringLiteral("asrun"));
        resumeFolder = makeTempFolder(QStringLiteral("resume"));
        defaults().setValue(QStringLiteral("asRunLogFolderPath"), logs);
        defaults().setValue(QStringLiteral("GenerateLogs"), true);
        // A schedule that is not there: each load ends with the scheduler's
        // error alert, which tells the test that the load is over.
        defaults().setValue(kScheduleFilePathKey, makeTempFolder(QStringLiteral("schedule")) + "/Schedule.txt");
        // The resume test saves a playlist of this type and has the delegate open it again.
        PlaylistDocument::registerXMLPlaylistFileFormat();
        ClipInspectorWindowControllerInterface::setFactory([] { return std::make_unique<Inspector>(); });
        // An alert becomes one string, "message|informative text|buttons", and is answered with 0
        // at once, so no test waits for a person. The presenter that was set before is returned
        // and kept for TearDown.
        m_previousPresenter = platform::Alert::setPresenter([this](const platform::Alert &alert) {
            alerts.append(alert.messageText() + QLatin1Char('|') + alert.informativeText() + QLatin1Char('|')
                          + alert.buttonTitles().join(QLatin1Char(',')));
            return 0;
        });
        // The notice handler captures the fixture, so the token is kept and the observer removed
        // in TearDown. A value of -1 in the list means that the notice came without a delegate in
        // place or carried an object; otherwise the value is the number of players at that moment.
        m_noticeToken = platform::NotificationCenter::defaultCenter().addObserver(
            ApplicationDelegate::kPlayersArrayDidChangeNotification, nullptr,
            [this](const platform::Notification &notice) {
                // The list as it stands when the notice arrives, and the
                // notice's object, which is none.
                notices.append(delegate && !notice.object() ? int(delegate->devicePlaybackControllers().size()) : -1);
            });
    }

    // The order matters. The observer goes first, so closing down adds no notices; the documents
    // are closed while the delegate that owns their controller still exists; and the shared
    // factories and the presenter are reset only after the delegate is gone. The tests with loops
    // call this before a first start too, hence the check for a null delegate.
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(m_noticeToken);
        if (delegate && delegate->documentController())
            delegate->documentController()->closeAllDocuments();
        delegate.reset();
        // These factories are static and would stay in force for the next test, so they are
        // emptied here. The ones from start() capture the fixture and must not be called after its
        // end.
        PlaylistDocument::setWindowControllerFactory({});
        Scheduler::setWindowControllerFactory({});
        ClipInspectorWindowControllerInterface::setFactory({});
        platform::Alert::setPresenter(m_previousPresenter);
        // A key left behind would change the next start. Stored players, for example, would turn a
        // first start into one that builds from the store.
        for (const QString &key : {QStringLiteral("asRunLogFolderPath"), QStringLiteral("GenerateLogs"), kPlayersKey,
                                   kEnableTorvexaKey, kEnableSchedulingKey, kScheduleFilePathKey, kShowJogShuttleKey})
            defaults().removeObject(key);
    }

    static platform::Defaults &defaults() { return platform::Defaults::standard(); }

    // Takes the factory and the folders as they stand at the call; replacing the factory
    // afterwards has no effect on a delegate already built. The lambdas capture the fixture, so
    // the delegate may not outlive it.
    void start()
    {
        ApplicationDelegate::Configuration configuration;
        configuration.resumePlaybackCacheDirectoryPath = resumeFolder;
        configuration.actionsFolderPath = makeTempFolder(QStringLiteral("actions"));
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        configuration.playerFactory = factory;
        // Stands in for the file dialog. The path is read when the command runs, so a test can set
        // it between two commands; an empty path counts as the operator cancelling.
        configuration.chooseScheduleFile = [this] { return chosenScheduleFile; };
        // The fixture keeps a reference to the window it hands out. As long as scheduleWindow is
        // null, the delegate has not asked for a schedule window, which the cancel test relies on.
        configuration.makeScheduleWindow = [this] {
            scheduleWindow = std::make_shared<ScheduleWindow>();
            return scheduleWindow;
        };
        // Serves the playlists that the delegate opens by itself, such as a resumed one. The
        // windows of openPlaylist() are made by the test and do not appear in openedWindows.
        configuration.makePlaylistWindow = [this] {
            auto window = std::make_shared<Window>(QStringLiteral("opened"));
            openedWindows.append(window);
            return window;
        };
        // The delegate is stored in the fixture before init() and awakeFromNib() run, because the
        // notice handler reads it. A notice posted while the member is still null would be
        // recorded as -1.
        delegate = std::make_unique<ApplicationDelegate>(std::move(configuration));
        delegate->init();
        delegate->awakeFromNib();
    }

    // An open playlist with a window of the test's own, in front of the
    // others.
    std::shared_ptr<Window> openPlaylist(const QString &name, bool usedByTheScheduler = false)
    {
        auto document = std::make_shared<PlaylistDocument>();
        document->setDisplayName(name);
        document->setIsUsedByTheScheduler(usedByTheScheduler);
        auto window = std::make_shared<Window>(name);
        document->addWindowController(window);
        delegate->documentController()->addDocument(document);
        // Makes this playlist the front one. After opening "news" and then "music", commands for
        // the front window go to "music", while the document list keeps the opening order, "news"
        // first.
        delegate->documentWindowDidBecomeMain(document);
        return window;
    }

    QList<std::shared_ptr<PlaylistDocument>> openPlaylists() const
    {
        QList<std::shared_ptr<PlaylistDocument>> playlists;
        // The cast gives null for a document of another kind, so callers may use the entries
        // directly only because the tests open nothing but playlists.
        for (const auto &document : delegate->documentController()->documents())
            playlists.append(std::dynamic_pointer_cast<PlaylistDocument>(document));
        return playlists;
    }

    QString asRunLog() const
    {
        // The empty block waits its turn on the log queue, so lines queued before this call are
        // written by the time the files are read.
        delegate->asRunLogQueue()->sync([] {});
        QString text;
        // The log's file name does not matter to the tests: the contents of the files in the
        // folder are joined, and a file that cannot be opened adds nothing.
        for (const QString &name : QDir(logs).entryList(QDir::Files)) {
            QFile file(logs + QLatin1Char('/') + name);
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // Finds a command by the action name kept in the item's data, such as "findNextClip:", and not
    // by its title, which changes for the jog/shuttle and scheduling commands. Only items directly
    // in a top-level menu are searched; the result is null when none matches.
    QAction *menuCommand(const QString &action) const
    {
        for (QAction *menu : delegate->menuBar()->actions()) {
            if (!menu->menu())
                continue;
            for (QAction *item : menu->menu()->actions()) {
                if (item->data().toString() == action)
                    return item;
            }
        }
        return nullptr;
    }

    // Waits for the scheduler's load of the missing schedule to end.
    void waitForTheScheduleLoad()
    {
        // A start without outputs has already raised "No device found !", which says nothing about
        // the schedule, so alerts with that beginning are passed over. The first other alert ends
        // the wait.
        EXPECT_TRUE(spinUntil([&] {
            return std::any_of(alerts.cbegin(), alerts.cend(),
                               [](const QString &alert) { return !alert.startsWith(QLatin1String("No device")); });
        }));
        // Emptied so that a later wait in the same test needs an alert of its own and does not end
        // on this one.
        alerts.clear();
    }

    std::shared_ptr<RecordingPlayerFactory> factory = std::make_shared<RecordingPlayerFactory>();
    std::unique_ptr<ApplicationDelegate> delegate;
    std::shared_ptr<ScheduleWindow> scheduleWindow;
    QList<std::shared_ptr<Window>> openedWindows;
    QString logs;
    QString resumeFolder;
    QString chosenScheduleFile;
    QStringList alerts;
    QList<int> notices;

private:
    platform::Alert::Presenter m_previousPresenter;
    platform::NotificationCenter::Token m_noticeToken;
};

// The recorder keeps arguments as variants, so outputs are compared by address as plain numbers.
// The parameter has the interface type on purpose: an Output is converted to its KVRDeviceOutput
// part at the call, which gives the address of the same base object that a player is handed.
quintptr addressOf(const std::shared_ptr<KVRDeviceOutput> &output)
{
    return reinterpret_cast<quintptr>(output.get());
}

// Keeps the order and repeats of the calls, so the result shows the last output asked for and also
// those tried before it.
QList<quintptr> selectedOutputs(const RecordingPlaybackController &player)
{
    QList<quintptr> selected;
    for (const RecordedCall &call : player.recorder.calls()) {
        if (call.name == QLatin1String("selectOutputDevice"))
            selected.append(call.arguments.at(0).value<quintptr>());
    }
    return selected;
}

// --- Building the players -------------------------------------------------------

TEST_F(PlayersTest, FirstStartMakesOnePlayerOnTheLastOutputOfItsOwnKindAndStoresIt)
{
    const auto first = std::make_shared<Output>(QStringLiteral("Virtual Output 1"), KVRDeviceTypeVNTV);
    const auto card = std::make_shared<Output>(QStringLiteral("Card"), KVRDeviceTypeDeckLink);
    const auto second = std::make_shared<Output>(QStringLiteral("Virtual Output 2"), KVRDeviceTypeVNTV);
    const QString noDevice = QStringLiteral("No device found !|Please make sure at least one video device is "
                                            "connected and turned on.|OK");
    // In the first case the card is skipped and both VNTV outputs are asked in turn, which leaves
    // the second one selected. With a card only, nothing is selected but no alert appears either:
    // the alert is for an empty list of outputs, not for the lack of a suitable one.
    const struct {
        const char *name;
        KVRDeviceOutputList outputs;
        QList<quintptr> selected; // every one asked, in order: the last stays
        QStringList alerts;
    } cases[] = {
        {"two of the own kind around a card", {first, card, second}, {addressOf(first), addressOf(second)}, {}},
        {"a card only", {card}, {}, {}},
        {"no output at all", {}, {}, {noDevice}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh fixture. On the first pass this undoes the SetUp that the
        // framework ran; the last case is cleaned up by the framework's own TearDown.
        TearDown();
        SetUp();
        factory = std::make_shared<RecordingPlayerFactory>();
        factory->outputsAnswer = c.outputs;
        auto player = std::make_shared<Player>();
        // The player reports settings that differ from the empty map it is made with, so the check
        // of the store below can tell that the player's own answer was saved.
        player->settingsAnswer = {{QStringLiteral("name"), QStringLiteral("Virtual Output 2")},
                                  {QStringLiteral("resizeMode"), 1}};
        factory->makePlayerFunction = [player](const QVariantMap &) { return player; };
        start();

        ASSERT_EQ(factory->recorder.count(QStringLiteral("makePlayer")), 1);
        // Nothing is stored on a first start, so the player is requested with empty settings and
        // its output is chosen afterwards.
        EXPECT_EQ(factory->recorder.calls().value(1).arguments.value(0).toMap(), QVariantMap());
        EXPECT_EQ(selectedOutputs(*player), c.selected);
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_EQ(delegate->videoPlayer(), player.get());
        // One notice, and the player was already in the list when it arrived.
        EXPECT_EQ(notices, QList<int>{1});
        // Stored at once, so that the next start builds from it.
        EXPECT_EQ(defaults().arrayForKey(kPlayersKey), QVariantList{player->settingsAnswer});
    }
}

TEST_F(PlayersTest, StoredSettingsBuildOnePlayerEachInOrderAndLeaveTheStoreAlone)
{
    const QVariantList stored = {QVariantMap{{QStringLiteral("name"), QStringLiteral("A")}},
                                 QVariantMap{{QStringLiteral("name"), QStringLiteral("B")}},
                                 QVariantMap{{QStringLiteral("name"), QStringLiteral("C")}}};
    defaults().setValue(kPlayersKey, stored);
    defaults().setValue(kEnableTorvexaKey, true);
    start();

    QVariantList made;
    // The factory's record also holds its other queries, so the makePlayer calls are picked out.
    // Comparing the complete maps in order proves that A, B and C are built one after another from
    // their own settings.
    for (const RecordedCall &call : factory->recorder.calls()) {
        if (call.name == QLatin1String("makePlayer")) {
            made.append(call.arguments.at(0));
            EXPECT_TRUE(call.arguments.at(1).toBool()); // the check agreed
        }
    }
    EXPECT_EQ(made, stored);
    ASSERT_EQ(factory->players.size(), 3);
    EXPECT_EQ(delegate->devicePlaybackControllers(), factory->players);
    EXPECT_EQ(delegate->videoPlayer(), factory->players.first().get());
    // Posted after each player joined the list.
    EXPECT_EQ(notices, (QList<int>{1, 2, 3}));
    // With stored settings the outputs are not listed at all; choosing one is part of a first
    // start only.
    EXPECT_EQ(factory->recorder.count(QStringLiteral("availableDeviceOutputs")), 0);
    // The hardware is checked once for the start, not once for each of the three players.
    EXPECT_EQ(factory->recorder.count(QStringLiteral("isHardwareConfigurationCompatibleWithTORVEXAEngine")), 1);
    EXPECT_EQ(defaults().arrayForKey(kPlayersKey), stored);
}

TEST_F(PlayersTest, GPUEngineOnlyWhereTheOptionIsOnAndTheHardwareRunsIt)
{
    const QString warning = QStringLiteral("Warning!|Your hardware configuration is not supported by the TORVEXA "
                                           "resize and graphics option (OpenGL Shader Language Version "
                                           "incompatible).|OK");
    // The engine flag is true only when option and hardware both allow it. The warning needs the
    // option on and the hardware refusing; with the option off, unsuitable hardware is passed over
    // in silence.
    const struct {
        const char *name;
        bool option;
        bool compatible;
        bool engineFlag;
        bool warns;
    } cases[] = {
        {"option on, hardware runs it", true, true, true, false},
        {"option on, hardware refused", true, false, false, true},
        {"option off, hardware refused", false, false, false, false},
        {"option off, hardware runs it", false, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Has to exist before start(), because the refusal is logged while the players are built.
        // Being local to the loop body, it begins empty for each case.
        ShownLogMessages shown;
        defaults().setValue(kEnableTorvexaKey, c.option);
        factory = RecordingPlayerFactory::handingOut({std::make_shared<Player>(), std::make_shared<Player>()});
        factory->compatibleAnswer = c.compatible;
        // The factory's reason is expected word for word in brackets, both in the alert and in the
        // log message.
        factory->reasonAnswer = QStringLiteral("OpenGL Shader Language Version incompatible");
        start();

        QList<bool> flags;
        for (const RecordedCall &call : factory->recorder.calls()) {
            if (call.name == QLatin1String("makePlayer"))
                flags.append(call.arguments.at(1).toBool());
        }
        // Two makePlayer calls are expected and both carry the same flag, while the alert and the
        // log message below appear once for the start and not once for each player.
        EXPECT_EQ(flags, QList<bool>(2, c.engineFlag));
        EXPECT_EQ(alerts, c.warns ? QStringList{warning} : QStringList());
        const QString refusal = QStringLiteral("2 Unsupported hardware configuration error (OpenGL Shader Language "
                                               "Version incompatible)!");
        EXPECT_EQ(shown.messages().count(refusal), c.warns ? 1 : 0);
        // Asked last, since another check may warn again and would disturb the alerts and messages
        // compared above.
        EXPECT_EQ(delegate->checkForHardwareCompatibilityAndWarnTheUser(), !c.warns);
    }
}

// --- The output appears -----------------------------------------------------------

TEST_F(PlayersTest, EachAppearanceWithSchedulingOnEnablesTheSchedulerAndResumesNothing)
{
    defaults().setValue(kEnableSchedulingKey, true);
    const QString leftover = resumeFolder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                             + QStringLiteral(".plist");
    // writeFile() returns an error, so false means that the file was written. Its contents are of
    // no account here, as the file must not be replayed; it only has to lie in the resume folder.
    ASSERT_FALSE(platform::PropertyList::writeFile(leftover, QVariantMap{{QStringLiteral("documentPath"), leftover}},
                                                   platform::PropertyList::Format::Xml));
    start();
    TechnicalLogWindow technicalLog;

    // The output can appear more than once in a run. The second appearance must enable the
    // scheduler again, which is why two log lines are expected below.
    delegate->selectedOutputDeviceDidAppear();
    delegate->selectedOutputDeviceDidAppear();

    Scheduler *scheduler = delegate->scheduler();
    EXPECT_TRUE(scheduler->isEnabled());
    // Still starting up, because the test has not waited for events since the load began; the
    // missing schedule is reported only later, in waitForTheScheduleLoad().
    EXPECT_EQ(scheduler->status(), Scheduler::StatusStartingUp);
    EXPECT_EQ(scheduler->scheduleFilePath(), defaults().stringForKey(kScheduleFilePathKey));
    EXPECT_EQ(delegate->enableSchedulingMenuItem()->text(), QStringLiteral("Disable Scheduling"));
    EXPECT_EQ(asRunLog().count(QStringLiteral("\t\tSCHEDULER ENABLED\r\n")), 2);
    // Level 2: the line carries no problem mark.
    const QRegularExpression enabling(QStringLiteral("^\\t[^\\t\\n]*\\t[^\\t\\n]*\\t[^\\t\\n]*\\t\\tEnabling Scheduler\\r$"),
                                      QRegularExpression::MultilineOption);
    const QString technical = technicalLog.linesSoFar();
    // The pattern wants a line that begins with a tab, so its first column, the place of the mark,
    // is empty. Three columns of free content, an empty one and the message follow, ended by a
    // carriage return.
    EXPECT_EQ(technical.count(enabling), 2) << qPrintable(technical);
    EXPECT_TRUE(QFile::exists(leftover));
    EXPECT_FALSE(asRunLog().contains(QStringLiteral("RESUME PLAYBACK")));
    waitForTheScheduleLoad();
}

TEST_F(PlayersTest, AppearanceWithSchedulingOffReplaysTheLeftoverResumeFileAndRemovesIt)
{
    start();
    // A playlist of three clips saved by an earlier run, which was playing
    // its second clip when it ended.
    auto saved = std::make_shared<PlaylistDocument>();
    PlaylistDocument::ItemList items;
    for (int i = 0; i < 3; ++i) {
        auto item = std::make_shared<PlaylistItem>();
        // Ten seconds for each clip, so the resume position of 4.5 seconds lies inside the second
        // one.
        item->setDurationInSeconds(10);
        items.append(item);
    }
    // Building the playlist is preparation, not editing, so adding the clips leaves no undo step.
    saved->undoManager().disableUndoRegistration();
    saved->addClips(items);
    saved->setFileType(PlaylistDocument::kXMLPlaylistDocumentType);
    const QString path = makeTempFolder(QStringLiteral("playlists")) + QStringLiteral("/Show.xpls");
    ASSERT_FALSE(saved->saveAs(QUrl::fromLocalFile(path)));
    alerts.clear(); // the first start's, with no output
    const QString leftover = resumeFolder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                             + QStringLiteral(".plist");
    // These three entries are what the resume needs: the document, the clip and the position in
    // it. The index counts from zero, so 1 is the second of the three clips.
    ASSERT_FALSE(platform::PropertyList::writeFile(leftover,
                                                   QVariantMap{{QStringLiteral("documentPath"), path},
                                                               {QStringLiteral("itemIndex"), 1},
                                                               {QStringLiteral("itemPosition"), 4.5}},
                                                   platform::PropertyList::Format::Xml));

    delegate->selectedOutputDeviceDidAppear();

    // The delegate opened the saved playlist itself, through makePlaylistWindow. The test stops
    // here otherwise, since the next line reads the first window.
    ASSERT_EQ(openedWindows.size(), 1);
    const QList<RecordedCall> plays = openedWindows.first()->recorder.calls();
    // The window receives other calls while it is opened, so the play command is searched for and
    // not expected at a fixed place.
    const auto played = std::find_if(plays.cbegin(), plays.cend(),
                                     [](const RecordedCall &call) { return call.name == QLatin1String("playClipAtIndex"); });
    ASSERT_NE(played, plays.cend());
    EXPECT_EQ(played->arguments, (QVariantList{qlonglong(1), 4.5}));
    // The file is used up by the resume, so a later appearance of the output cannot replay it
    // again.
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_TRUE(asRunLog().contains(QStringLiteral("\t\tRESUME PLAYBACK\r\n")));
    EXPECT_FALSE(delegate->scheduler()->isEnabled());
    EXPECT_TRUE(alerts.isEmpty()) << qPrintable(alerts.join('\n'));
}

// --- Description and settings refresh -------------------------------------------------

TEST_F(PlayersTest, DescriptionAndAppliedSettingsReachTheLabelEveryWindowTheSchedulerAndTheInspector)
{
    factory = RecordingPlayerFactory::handingOut({std::make_shared<Player>()});
    start();
    openPlaylist(QStringLiteral("news"));
    openPlaylist(QStringLiteral("music"));
    // The schedule window is made on demand. Without this call there would be no window to receive
    // the description, and the last entry of the first list below would be missing.
    delegate->showSchedule();
    ASSERT_TRUE(scheduleWindow);
    EXPECT_EQ(scheduleWindow->recorder.count(QStringLiteral("showWindow")), 1);
    EXPECT_EQ(delegate->logWindow()->playerDescriptionLabel()->text(), QStringLiteral("Virtual Output 2 (1080i50)"));

    // Starting and opening windows has already caused events, as the filled label shows; only
    // those of the next call are of interest.
    g_events.clear();
    delegate->updateVideoPlayerDescription();
    // The description is fetched once, then the playlist windows are told in opening order, then
    // the schedule window. The inspector is left out: it is updated only when settings are
    // applied.
    EXPECT_EQ(g_events, (QStringList{"describe", "news.videoPlayerSettingsDidChange",
                                     "music.videoPlayerSettingsDidChange", "schedule.updateVideoPlayerDescription"}));

    g_events.clear();
    delegate->playerSettingsDidChange();
    // Applied settings first make each playlist window look for missing clips, then run the same
    // refresh as above, and update the inspector last.
    EXPECT_EQ(g_events, (QStringList{"news.checkForMissingClips", "music.checkForMissingClips", "describe",
                                     "news.videoPlayerSettingsDidChange", "music.videoPlayerSettingsDidChange",
                                     "schedule.updateVideoPlayerDescription", "inspector.updateContents"}));
}

// --- Commands ------------------------------------------------------------------------------

TEST_F(PlayersTest, FindAndNowPlayingGoToTheFrontPlaylistWindowOnly)
{
    start();
    for (const char *action : {"findNextClip:", "findPreviousClip:", "nowPlaying:"})
        menuCommand(QLatin1String(action))->trigger(); // nothing open: nothing happens
    EXPECT_TRUE(g_events.isEmpty());

    openPlaylist(QStringLiteral("news"));
    openPlaylist(QStringLiteral("music"));
    for (const char *action : {"findNextClip:", "findPreviousClip:", "nowPlaying:"})
        menuCommand(QLatin1String(action))->trigger();
    // "news" is open as well but receives nothing, because "music" was opened last and is in
    // front.
    EXPECT_EQ(g_events, (QStringList{"music.findNextClip", "music.findPreviousClip", "music.now"}));
}

TEST_F(PlayersTest, JogShuttleCommandTurnsEveryWindowAndTheStoredStateAlsoWithNoDocument)
{
    // With no document there is no window to tell, yet the hidden state, the title and the stored
    // value must still turn. The two documents show that the command reaches more than the front
    // window.
    for (const int documents : {0, 2}) {
        SCOPED_TRACE(documents);
        TearDown();
        SetUp();
        defaults().setValue(kShowJogShuttleKey, false);
        start();
        QStringList names;
        for (int i = 0; i < documents; ++i)
            names.append(QStringLiteral("doc%1").arg(i));
        for (const QString &name : names)
            openPlaylist(name);
        QAction *command = menuCommand(QStringLiteral("showHideJogShuttleForAll:"));
        ASSERT_TRUE(command);
        EXPECT_TRUE(delegate->jogShuttleIsHidden());
        EXPECT_EQ(command->text(), QStringLiteral("Show Jog/Shuttle..."));

        command->trigger();
        EXPECT_FALSE(delegate->jogShuttleIsHidden());
        EXPECT_EQ(command->text(), QStringLiteral("Hide Jog/Shuttle"));
        EXPECT_TRUE(defaults().boolForKey(kShowJogShuttleKey));

        command->trigger();
        EXPECT_TRUE(delegate->jogShuttleIsHidden());
        EXPECT_EQ(command->text(), QStringLiteral("Show Jog/Shuttle..."));
        EXPECT_FALSE(defaults().boolForKey(kShowJogShuttleKey));

        // The first trigger shows and the second hides, each across the windows in opening order.
        // For two documents that is doc0 show, doc1 show, doc0 hide, doc1 hide; for none the list
        // stays empty.
        QStringList expected;
        for (const QString &action : {QStringLiteral(".showJogShuttle"), QStringLiteral(".hideJogShuttle")})
            for (const QString &name : names)
                expected.append(name + action);
        EXPECT_EQ(g_events, expected);
    }
}

TEST_F(PlayersTest, JogShuttleStartStateFollowsTheStoredChoice)
{
    defaults().setValue(kShowJogShuttleKey, true);
    start();
    EXPECT_FALSE(delegate->jogShuttleIsHidden());
    EXPECT_EQ(delegate->showHideJogShuttleMenuItem()->text(), QStringLiteral("Hide Jog/Shuttle"));
}

TEST_F(PlayersTest, SchedulingCommandStoresAndAppliesTheOppositeOfTheScheduler)
{
    start();
    // A schedule already chosen: enabling starts up on it at once.
    delegate->scheduler()->setScheduleFilePath(defaults().stringForKey(kScheduleFilePathKey));
    openPlaylist(QStringLiteral("news"), true);
    QAction *command = menuCommand(QStringLiteral("enableDisableScheduling:"));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->text(), QStringLiteral("Enable Scheduling"));

    command->trigger();
    EXPECT_TRUE(delegate->scheduler()->isEnabled());
    EXPECT_TRUE(defaults().boolForKey(kEnableSchedulingKey));
    EXPECT_EQ(command->text(), QStringLiteral("Disable Scheduling"));
    // Enabling leaves the mark on the playlist alone; only the stop further down takes it away.
    EXPECT_TRUE(openPlaylists().first()->isUsedByTheScheduler());
    // The failed load leaves the scheduler enabled, so the next trigger is the one that disables
    // it. Waiting here also keeps the load's alert from arriving in the middle of that step.
    waitForTheScheduleLoad();

    command->trigger();
    EXPECT_FALSE(delegate->scheduler()->isEnabled());
    EXPECT_FALSE(defaults().boolForKey(kEnableSchedulingKey));
    EXPECT_EQ(command->text(), QStringLiteral("Enable Scheduling"));
    // Stopped: nothing is the scheduler's any more.
    EXPECT_FALSE(openPlaylists().first()->isUsedByTheScheduler());
}

TEST_F(PlayersTest, SchedulerStatusSetsTheCommandReleasesPlaylistsAndStoresTheSchedulersState)
{
    // The title and the release go together: when stopped or in error the command offers to enable
    // and the playlists are let go, while starting up and running keep them.
    const struct {
        int32_t status;
        const char *title;
        bool released;
    } cases[] = {
        {Scheduler::StatusStopped, "Enable Scheduling", true},
        {Scheduler::StatusStartingUp, "Disable Scheduling", false},
        {Scheduler::StatusRunning, "Disable Scheduling", false},
        {Scheduler::StatusError, "Enable Scheduling", true},
    };
    start();
    openPlaylist(QStringLiteral("news"));
    openPlaylist(QStringLiteral("music"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Marked again for each status, since the stopped case has already released them and the
        // following cases need to start from marked playlists.
        for (const auto &playlist : openPlaylists())
            playlist->setIsUsedByTheScheduler(true);
        // Set to the opposite of what is expected, so that finding false afterwards proves that
        // the callback wrote the value.
        defaults().setValue(kEnableSchedulingKey, true);

        // The callback is called directly with the status. The scheduler is not involved, so what
        // gets stored is its own disabled state, even for the running status.
        delegate->schedulerStatusDidChange(c.status);

        EXPECT_EQ(delegate->enableSchedulingMenuItem()->text(), QLatin1String(c.title));
        for (const auto &playlist : openPlaylists())
            EXPECT_EQ(playlist->isUsedByTheScheduler(), !c.released);
        // The scheduler itself stays disabled here: NO is stored.
        EXPECT_FALSE(defaults().boolForKey(kEnableSchedulingKey));
    }
}

TEST_F(PlayersTest, OpenScheduleStoresLoadsAndShowsTheChosenFileAndCancelChangesNothing)
{
    start();
    const QString before = defaults().stringForKey(kScheduleFilePathKey);
    menuCommand(QStringLiteral("openSchedule:"))->trigger(); // the operator cancels
    EXPECT_EQ(defaults().stringForKey(kScheduleFilePathKey), before);
    EXPECT_FALSE(delegate->scheduler()->isLoadingASchedule());
    EXPECT_FALSE(scheduleWindow);

    // Only the folder is made, not the file, so this load also ends with the alert that
    // waitForTheScheduleLoad() looks for.
    chosenScheduleFile = makeTempFolder(QStringLiteral("chosen")) + QStringLiteral("/Week.txt");
    menuCommand(QStringLiteral("openSchedule:"))->trigger();
    EXPECT_EQ(defaults().stringForKey(kScheduleFilePathKey), chosenScheduleFile);
    EXPECT_EQ(delegate->scheduler()->scheduleFilePath(), chosenScheduleFile);
    // Checked before the test waits for events, while the load is still under way.
    EXPECT_TRUE(delegate->scheduler()->isLoadingASchedule());
    ASSERT_TRUE(scheduleWindow);
    EXPECT_EQ(scheduleWindow->recorder.count(QStringLiteral("showWindow")), 1);
    waitForTheScheduleLoad();

    // Reloading asks for no file and starts a load of its own, whose alert is waited for
    // separately.
    menuCommand(QStringLiteral("reloadSchedule:"))->trigger();
    EXPECT_TRUE(delegate->scheduler()->isLoadingASchedule());
    waitForTheScheduleLoad();
}

TEST_F(PlayersTest, SchedulerErrorReachesTheLogWindowOnceAsAProblem)
{
    start();
    // Makes the delegate the receiver of the shared log controller's messages, so that they reach
    // the log window read below.
    KVRLogController::sharedLogController().setLogDelegate(delegate.get());
    const platform::Error error(Schedule::kErrorDomain, Schedule::kErrorCode, QStringLiteral("Playlist File Error!"),
                                {{Schedule::kRecoverySuggestionKey,
                                  QStringLiteral("The Playlist file cannot be read. Please check that the playlist "
                                                 "at path '/shows/Gone.xpls' is valid and try again.")}});
    // The log is expected to show the error's description and its recovery suggestion joined by a
    // space, as one message.
    delegate->schedulerError(error);

    const QString shown = QStringLiteral("Playlist File Error! The Playlist file cannot be read. Please check that "
                                         "the playlist at path '/shows/Gone.xpls' is valid and try again.");
    const auto text = [&] { return delegate->logTextView()->toPlainText(); };
    ASSERT_TRUE(spinUntil([&] { return text().contains(shown); })) << qPrintable(text());
    // The message arrives some time after the call. A second copy could come just behind the
    // first, so the test gives it a tenth of a second before counting.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(text().count(shown), 1);
    const QString line = text().split(QLatin1Char('\n')).filter(shown).value(0);
    // The exclamation mark opens the line as the sign of a problem, ahead of the message itself,
    // so the start of the line is checked and not the start of the text.
    EXPECT_TRUE(line.startsWith(QLatin1Char('!'))) << qPrintable(line);
}

} // namespace
