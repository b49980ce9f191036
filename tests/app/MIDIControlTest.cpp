// The application delegate's MIDI side: enabling and the choice of source
// and destination, the routing of received notes (learning, clip triggers,
// global controls), the storage of learned controls and the notes sent when
// a clip starts, with the fake MIDI service, real playlist documents and
// recording windows and players; and enabling over RtMidi on a machine
// without a sequencer.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "app/KVRMIDIController.h"
#include "app/VanteloDocumentController.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "tests/doubles/FakeMIDIBackend.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlayerFactory.h"
#include "tests/doubles/RecordingPlaylistWindowController.h"
#include "tests/doubles/ShownLogMessages.h"

#include <QFile>

using namespace vantelo::test;

namespace {

using Bytes = std::vector<uint8_t>;

// The delegate reads these settings while it starts, so a test writes them before it calls
// start().
const QString kEnable = QStringLiteral("enableMIDI");
const QString kSourceName = QStringLiteral("MIDISourceName");
const QString kDestinationName = QStringLiteral("MIDIDestinationName");
const QString kAllDocuments = QStringLiteral("sendMIDIEventsToAllOpenDocuments");

// The control keys in table order: Stop, Play, Pause, Next, Previous, Loop,
// Chain, Cue, Alpha key.
const QStringList kControlNames{"Stop",  "Play",  "Pause", "SkipToNext", "SkipToPrevious",
                                "Loop",  "Chain", "Cue",   "AlphaKey"};

// The control's name goes into the middle of the key: "Stop" gives MIDIChannelStopButton here and
// MIDINoteStopButton below.
QString channelKey(const QString &control) { return QStringLiteral("MIDIChannel%1Button").arg(control); }
QString noteKey(const QString &control) { return QStringLiteral("MIDINote%1Button").arg(control); }

// Lists the four general settings and a channel and a note key for each of the nine controls, 22
// in all. clearDefaults() works from this list, so a new setting that a test writes belongs here
// too, or its value stays behind in the process-wide defaults for the next test.
QStringList allKeys()
{
    QStringList keys{kEnable, kSourceName, kDestinationName, kAllDocuments};
    for (const QString &control : kControlNames)
        keys << channelKey(control) << noteKey(control);
    return keys;
}

// Every action of every window lands in one list, "<window> <action>".
QStringList g_events;

// Stands in for a playlist window and writes down what the delegate asks of it. Since all windows
// share g_events, the list also shows the order of calls between windows, which the per-window
// records of a double could not.
class Window : public RecordingPlaylistWindowController
{
public:
    explicit Window(QString name) : m_name(std::move(name)) {}

    // Answers true without playing anything, so the search for a clip ends as it does after a real
    // start.
    bool playClip(const std::shared_ptr<PlaylistItem> &item, double) override
    {
        note("playClip " + item->displayName());
        return true;
    }
    // As the playlist window: a learning window takes the note; otherwise
    // the document's first clip with that trigger plays.
    bool receivedMIDINote(int32_t key, int32_t channel) override
    {
        // Noted before the decision, so a window that was asked and declined leaves an event as
        // well. The order is note, then channel: note 60 on channel 1 reads "receivedMIDINote
        // 60/1".
        note(QStringLiteral("receivedMIDINote %1/%2").arg(key).arg(channel));
        // While learning is set, processMIDINote is not reached, so a learning window never plays
        // the clip that has this trigger.
        return learning || processMIDINote(key, channel);
    }
    void stopPlaybackButtonPushed() override { note("stop"); }
    void pauseButtonPushed() override { note("pause"); }
    void playButtonPushed() override { note("play"); }
    void skipToNextButtonPushed() override { note("next"); }
    void skipToPreviousButtonPushed() override { note("previous"); }

    // Set by the tests only. The delegate keeps its own idea of which window is learning, so a
    // test has to change both together.
    bool learning = false;

private:
    void note(const QString &action) { g_events.append(m_name + QLatin1Char(' ') + action); }
    QString m_name;
};

// Builds a clip with its trigger as channel, then note, the reverse of the order in the recorded
// events. Channel 0 with note 0 serves as a clip without a trigger.
std::shared_ptr<PlaylistItem> clip(const QString &name, int32_t channel, int32_t note)
{
    auto item = std::make_shared<PlaylistItem>();
    item->setDisplayName(name);
    item->setInputMIDIChannel(channel);
    item->setInputMIDINote(note);
    return item;
}

// Gives each test a fake MIDI service with two sources and two destinations, and two recording
// players. The delegate is not made in SetUp: a test first stores its settings and then calls
// start(), which may happen several times in one test.
class MIDIControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The list is a global and outlives the fixture, so events of the previous test would
        // otherwise count in this one.
        g_events.clear();
        clearDefaults();
        backend->addSource(QStringLiteral("Keys"));
        backend->addSource(QStringLiteral("Pads"));
        backend->addDestination(QStringLiteral("Lights"));
        backend->addDestination(QStringLiteral("Recorder"));
        // Has to happen before start(), because a delegate with MIDI enabled creates its client
        // and opens its ports during startup.
        MIDIBackend::setShared(backend);
    }

    void TearDown() override
    {
        // The delegate goes first, while the fake service its connections belong to is still the
        // shared one.
        delegate.reset();
        clearDefaults();
        // Not among allKeys(), so clearDefaults() leaves it alone and it is removed separately.
        defaults().removeObject(QStringLiteral("newV3Players"));
        MIDIBackend::setShared(nullptr);
    }

    static platform::Defaults &defaults() { return platform::Defaults::standard(); }
    static void clearDefaults()
    {
        for (const QString &key : allKeys())
            defaults().removeObject(key);
    }

    // A delegate through init and awakeFromNib, with two players or none.
    void start(bool withPlayers = true)
    {
        // Each start gets folders of its own and a bus connection name made up for the test, in
        // place of the configuration's defaults.
        ApplicationDelegate::Configuration configuration;
        configuration.resumePlaybackCacheDirectoryPath = makeTempFolder(QStringLiteral("resume"));
        configuration.actionsFolderPath = makeTempFolder(QStringLiteral("actions"));
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        // Without players the factory is left as the configuration has it; the Alpha key case that
        // expects no player relies on this.
        if (withPlayers) {
            configuration.playerFactory = RecordingPlayerFactory::handingOut({firstPlayer, secondPlayer});
        }
        // The new delegate is built before the assignment destroys an old one. A test that starts
        // again therefore resets the delegate first, or two would exist side by side for a moment.
        delegate = std::make_unique<ApplicationDelegate>(std::move(configuration));
        delegate->init();
        delegate->awakeFromNib();
    }

    // Opens a document with a recording window that names the given player as its own. The player
    // is passed as a plain pointer and kept alive by the fixture. The order of the open() calls
    // matters: with all documents enabled, windows are asked and controls applied in that order.
    std::shared_ptr<PlaylistDocument> open(const QString &name, PlaybackController *player,
                                           const PlaylistDocument::ItemList &clips)
    {
        auto document = std::make_shared<PlaylistDocument>();
        document->setDisplayName(name);
        document->addClips(clips);
        auto window = std::make_shared<Window>(name);
        window->videoPlayerAnswer = player;
        document->addWindowController(window);
        delegate->documentController()->addDocument(document);
        return document;
    }

    static Window *windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        // The cast holds only for documents made by open(), which gives each one a Window.
        return static_cast<Window *>(document->playlistWindowController().get());
    }

    // The destination of each message in the order sent, so a note's on and off message give two
    // entries.
    QStringList sentDestinations() const
    {
        QStringList names;
        for (const auto &sent : backend->sent())
            names.append(sent.destination);
        return names;
    }

    std::shared_ptr<FakeMIDIBackend> backend = std::make_shared<FakeMIDIBackend>();
    std::shared_ptr<RecordingPlaybackController> firstPlayer = std::make_shared<RecordingPlaybackController>();
    std::shared_ptr<RecordingPlaybackController> secondPlayer = std::make_shared<RecordingPlaybackController>();
    // Declared after the players and the service, so it would be destroyed before them even
    // without the reset in TearDown.
    std::unique_ptr<ApplicationDelegate> delegate;
};

} // namespace

// Follows one setting through its whole life: off at startup, on at startup, switched on twice,
// switched off, and on again until the delegate is destroyed. The fake's client names and open
// ports show at each step whether anything was left open.
TEST_F(MIDIControlTest, EnablingConnectsTheStoredEndpointsUnderTheApplicationsName)
{
    // Off at start: no client.
    start();
    EXPECT_EQ(delegate->midiController(), nullptr);
    EXPECT_TRUE(backend->clientNames().isEmpty());
    // The settings are read at startup, so a second delegate is needed to see the enabled state;
    // the first one goes before it is made.
    delegate.reset();

    defaults().setValue(kEnable, true);
    defaults().setValue(kSourceName, QStringLiteral("Pads"));
    defaults().setValue(kDestinationName, QStringLiteral("Lights"));
    start();
    ASSERT_NE(delegate->midiController(), nullptr);
    EXPECT_EQ(backend->clientNames(), QStringList{"Vantelo Video"});
    const auto ports = backend->openPorts();
    ASSERT_EQ(ports.size(), 2);
    // Each port is judged by its direction, so the order in which the two were opened does not
    // matter.
    for (const auto &port : ports) {
        EXPECT_EQ(port.clientName, QStringLiteral("Vantelo Video"));
        EXPECT_EQ(port.portName, port.isInput ? QStringLiteral("Source") : QStringLiteral("Destination"));
        EXPECT_EQ(port.endpoint, port.isInput ? QStringLiteral("Pads") : QStringLiteral("Lights"));
    }
    ASSERT_NE(delegate->midiSourceConnection(), nullptr);
    ASSERT_NE(delegate->midiDestinationConnection(), nullptr);

    // Enabling again changes nothing.
    KVRMIDIController *controller = delegate->midiController();
    delegate->setMIDIEnabled(true);
    // The same pointer shows that the controller was kept and not replaced by an equal one; the
    // port count shows that nothing was opened twice.
    EXPECT_EQ(delegate->midiController(), controller);
    EXPECT_EQ(backend->openPorts().size(), 2);

    // Received notes reach the routing: the learned Stop stops the front window.
    defaults().setValue(channelKey("Stop"), 4);
    defaults().setValue(noteKey("Stop"), 40);
    const auto news = open(QStringLiteral("news"), firstPlayer.get(), {});
    delegate->documentWindowDidBecomeMain(news);
    // The status byte 0x94 is a note-on (0x90) with channel 4 in its low four bits, and 40 is the
    // note, so the message matches the pair stored for Stop. Channels count from 0 here, as in the
    // MIDI byte itself.
    backend->sendFromSource(QStringLiteral("Pads"), {0x94, 40, 127});
    // Waits because the note need not have been routed by the time sendFromSource returns.
    ASSERT_TRUE(spinUntil([] { return g_events.contains(QStringLiteral("news stop")); }));

    // Off: the controller goes, and its client and ports with it.
    delegate->setMIDIEnabled(false);
    EXPECT_EQ(delegate->midiController(), nullptr);
    EXPECT_EQ(delegate->midiSourceConnection(), nullptr);
    EXPECT_EQ(delegate->midiDestinationConnection(), nullptr);
    EXPECT_TRUE(backend->clientNames().isEmpty());
    EXPECT_TRUE(backend->openPorts().isEmpty());
    // Selecting and sending now do nothing.
    delegate->selectMIDISourceWithName(QStringLiteral("Keys"));
    delegate->sendMIDINote(60, 1);
    EXPECT_EQ(delegate->midiSourceConnection(), nullptr);
    EXPECT_TRUE(backend->sent().empty());

    // On again, then the delegate goes: its connections are closed.
    delegate->setMIDIEnabled(true);
    EXPECT_EQ(backend->openPorts().size(), 2);
    delegate.reset();
    EXPECT_TRUE(backend->clientNames().isEmpty());
    EXPECT_TRUE(backend->openPorts().isEmpty());
}

// A choice that finds no endpoint still ends the connection before it. Otherwise the operator
// would go on receiving from or sending to a device that is no longer the chosen one.
TEST_F(MIDIControlTest, ChoosingAnEndpointThatIsGoneClosesThePreviousOneAnyway)
{
    defaults().setValue(kEnable, true);
    defaults().setValue(kSourceName, QStringLiteral("Keys"));
    defaults().setValue(kDestinationName, QStringLiteral("Lights"));
    start();
    // Made after start(), so it collects only what the choices below log. Pads is found and adds
    // no message.
    ShownLogMessages shown;

    delegate->selectMIDISourceWithName(QStringLiteral("Pads"));
    ASSERT_NE(delegate->midiSourceConnection(), nullptr);
    // Keys was there at startup and is now gone, so choosing it fails while Pads is connected.
    // Mixer was never added, which gives the destination the same treatment.
    backend->removeSource(QStringLiteral("Keys"));
    delegate->selectMIDISourceWithName(QStringLiteral("Keys"));
    EXPECT_EQ(delegate->midiSourceConnection(), nullptr);
    delegate->selectMIDIDestinationWithName(QStringLiteral("Mixer"));
    EXPECT_EQ(delegate->midiDestinationConnection(), nullptr);
    EXPECT_TRUE(backend->openPorts().isEmpty());
    EXPECT_EQ(shown.messages(), (QStringList{"1 MIDIController: no matching source found!",
                                             "1 MIDIController: no matching destination found!"}));
    // The controller's own lists are checked as well as the delegate's pointers, since a
    // connection dropped by only one of them would stay half open.
    EXPECT_TRUE(delegate->midiController()->sourceConnections().isEmpty());
    EXPECT_TRUE(delegate->midiController()->destinationConnections().isEmpty());

    // Nothing connected: notes from the old sources are not heard.
    defaults().setValue(channelKey("Stop"), 1);
    defaults().setValue(noteKey("Stop"), 1);
    const auto news = open(QStringLiteral("news"), firstPlayer.get(), {});
    delegate->documentWindowDidBecomeMain(news);
    // Channel 1 and note 1 are exactly the pair stored for Stop, so silence can only come from the
    // closed connection and not from a pair that does not match.
    backend->sendFromSource(QStringLiteral("Pads"), {0x91, 1, 100});
    // That nothing happens cannot be waited for with a condition, so the event loop runs for a
    // fixed time before the list is checked.
    spinFor(std::chrono::milliseconds(60));
    EXPECT_TRUE(g_events.isEmpty());
}

// Each case sends one note and compares all window events, the modes of every document and the
// alpha key state. The note goes to a learning window first, then to the clips, and only if no
// window claims it to the global controls, where the first matching pair wins. With all documents
// enabled one window per player is asked: music answers for the first player, so news is not asked
// although it is in front.
TEST_F(MIDIControlTest, ReceivedNotesGoToLearningClipsAndGlobalControlsInOrder)
{
    using Settings = QList<QPair<QString, QVariant>>;
    // The controls learned in every case unless a case changes them: Pause
    // and Play share a pair, Next shares the front window's Headline
    // trigger.
    const Settings learned{
        {channelKey("Stop"), 2},       {noteKey("Stop"), 10},       {channelKey("Pause"), 2},
        {noteKey("Pause"), 11},        {channelKey("Play"), 2},     {noteKey("Play"), 11},
        {channelKey("SkipToNext"), 1}, {noteKey("SkipToNext"), 61}, {channelKey("SkipToPrevious"), 2},
        {noteKey("SkipToPrevious"), 13}, {channelKey("Loop"), 2},   {noteKey("Loop"), 14},
        {channelKey("Chain"), 2},      {noteKey("Chain"), 15},      {channelKey("Cue"), 2},
        {noteKey("Cue"), 16},          {channelKey("AlphaKey"), 2}, {noteKey("AlphaKey"), 17},
    };
    // Has an empty value for every control key. Applied after the learned list, it takes the place
    // of each number there.
    Settings nothingLearned;
    for (const QString &control : kControlNames)
        nothingLearned << qMakePair(channelKey(control), QVariant()) << qMakePair(noteKey(control), QVariant());
    // Three letters per document in the order loop, chain, cue mode, with a dash for off. This is
    // the state set up below, so a case that expects it says that the note changed no mode.
    const QString initialStates = QStringLiteral("music --- news L-Q sport -C-");
    const struct
    {
        const char *name;
        // Only the differences from the learned list. {noteKey("Pause"), 12}, for example, moves
        // Pause to channel 2, note 12, and leaves note 11 to Play alone.
        Settings settings;
        bool allDocuments;
        const char *learningWindow; // "" for none
        int note;
        int channel;
        QStringList expectedEvents;
        QString expectedStates; // loop, chain and cue mode of each document
        bool expectedAlphaKey;
        // Most cases leave out this field and the next. A case without documents has to write
        // both, which is why those rows end in "true, false".
        bool withPlayers = true;
        bool openDocuments = true;
    } cases[] = {
        {"a learning window takes the note and nothing else happens", {}, false, "sport", 10, 2,
         {"sport receivedMIDINote 10/2"}, initialStates, false},
        {"a learning window takes a clip's note too", {}, true, "news", 60, 1,
         {"news receivedMIDINote 60/1"}, initialStates, false},
        {"a clip of the front window claims its note before Next", {}, false, "", 61, 1,
         {"news receivedMIDINote 61/1", "news playClip Headline"}, initialStates, false},
        {"only the front window is asked", {}, false, "", 60, 1, {"news receivedMIDINote 60/1"}, initialStates,
         false},
        {"all documents: one window per player, the first matching plays", {}, true, "", 62, 1,
         {"music receivedMIDINote 62/1", "sport receivedMIDINote 62/1", "sport playClip Whistle"}, initialStates,
         false},
        {"all documents: the first matching window ends the search", {}, true, "", 60, 1,
         {"music receivedMIDINote 60/1", "music playClip Jingle"}, initialStates, false},
        {"Stop to the front window", {}, false, "", 10, 2, {"news receivedMIDINote 10/2", "news stop"},
         initialStates, false},
        {"Stop to every playlist document with all documents", {}, true, "", 10, 2,
         {"music receivedMIDINote 10/2", "sport receivedMIDINote 10/2", "music stop", "news stop", "sport stop"},
         initialStates, false},
        {"Pause is tested before Play", {}, false, "", 11, 2, {"news receivedMIDINote 11/2", "news pause"},
         initialStates, false},
        {"Stop is tested before Pause",
         {{channelKey("Stop"), 2}, {noteKey("Stop"), 11}}, false, "", 11, 2,
         {"news receivedMIDINote 11/2", "news stop"}, initialStates, false},
        {"Play when it has its own pair", {{noteKey("Pause"), 12}}, false, "", 11, 2,
         {"news receivedMIDINote 11/2", "news play"}, initialStates, false},
        {"Next to every playlist document, when no window of a player claims it", {}, true, "", 61, 1,
         {"music receivedMIDINote 61/1", "sport receivedMIDINote 61/1", "music next", "news next", "sport next"},
         initialStates, false},
        {"Previous", {}, false, "", 13, 2, {"news receivedMIDINote 13/2", "news previous"}, initialStates, false},
        {"Loop inverts the front document", {}, false, "", 14, 2, {"news receivedMIDINote 14/2"},
         "music --- news --Q sport -C-", false},
        {"Loop with all documents inverts each document separately", {}, true, "", 14, 2,
         {"music receivedMIDINote 14/2", "sport receivedMIDINote 14/2"}, "music L-- news --Q sport LC-", false},
        {"Chain with all documents", {}, true, "", 15, 2,
         {"music receivedMIDINote 15/2", "sport receivedMIDINote 15/2"}, "music -C- news LCQ sport ---", false},
        {"Cue mode of the front document", {}, false, "", 16, 2, {"news receivedMIDINote 16/2"},
         "music --- news L-- sport -C-", false},
        {"Alpha key inverts the first player's state", {}, true, "", 17, 2,
         {"music receivedMIDINote 17/2", "sport receivedMIDINote 17/2"}, initialStates, true},
        {"Alpha key without a player does nothing", {}, false, "", 17, 2, {"news receivedMIDINote 17/2"},
         initialStates, false, false},
        {"an unassigned Stop never acts on note 0, channel 0",
         {{channelKey("Stop"), 0}, {noteKey("Stop"), 0}}, false, "", 0, 0, {"news receivedMIDINote 0/0"},
         initialStates, false},
        {"nothing learned: note 0 on channel 0 acts on nothing", nothingLearned, true, "", 0, 0, {"music receivedMIDINote 0/0", "sport receivedMIDINote 0/0"}, initialStates, false},
        {"a note that matches nothing is dropped", {}, false, "", 99, 3, {"news receivedMIDINote 99/3"},
         initialStates, false},
        {"no document open", {}, false, "", 10, 2, {}, "", false, true, false},
        {"no document open, all documents", {}, true, "", 14, 2, {}, "", false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The order counts: the keys of the previous case go first, then the common controls are
        // stored, and the case's own settings come last so that they win.
        clearDefaults();
        for (const auto &[key, value] : learned)
            defaults().setValue(key, value);
        for (const auto &[key, value] : c.settings)
            defaults().setValue(key, value);
        defaults().setValue(kAllDocuments, c.allDocuments);
        // The players live through all cases, so an alpha key switched on by one case would still
        // be on in the next.
        firstPlayer->setAlphaKeyState(false);
        start(c.withPlayers);

        // music and news share the first player, sport has the second; news
        // is in front.
        QList<std::shared_ptr<PlaylistDocument>> documents;
        if (c.openDocuments) {
            // Music comes before news for the same player, which is why the cases with all
            // documents expect music to be asked. Note 61 then finds no clip in music or sport and
            // goes on to Next, although Headline in news has that trigger.
            documents << open(QStringLiteral("music"), firstPlayer.get(), {clip(QStringLiteral("Jingle"), 1, 60)})
                      << open(QStringLiteral("news"), firstPlayer.get(),
                              {clip(QStringLiteral("Untriggered"), 0, 0), clip(QStringLiteral("Headline"), 1, 61),
                               clip(QStringLiteral("Weather"), 1, 62)})
                      << open(QStringLiteral("sport"), secondPlayer.get(),
                              {clip(QStringLiteral("Goal"), 1, 60), clip(QStringLiteral("Whistle"), 1, 62)});
            // The documents start with different modes, so inverting each one can be told from
            // giving all of them the same value: Loop turns music on, news off and sport on.
            documents[1]->setLoop(true);
            documents[1]->setCueMode(true);
            documents[2]->setChain(true);
            delegate->documentWindowDidBecomeMain(documents[1]);
        }
        for (const auto &document : std::as_const(documents)) {
            if (document->displayName() == QLatin1String(c.learningWindow)) {
                // Both steps are needed. The delegate's call decides that this window is asked
                // first, even when it is not in front, and the flag makes the window accept the
                // note.
                windowOf(document)->learning = true;
                delegate->startLearningMIDINoteForWindowController(windowOf(document));
            }
        }
        // Drops whatever opening the documents and bringing one to the front recorded, so the list
        // holds the effects of the note alone.
        g_events.clear();

        // Builds the note from raw bytes: channel 2 gives the status byte 0x92, followed by the
        // note and a velocity of 100. It is handed straight to the delegate, so no port is needed
        // and the results can be checked without waiting.
        const auto note = KVRMIDINote::initWithMIDIPacket(Bytes{uint8_t(0x90 | c.channel), uint8_t(c.note), 100}, 1);
        ASSERT_TRUE(note.has_value());
        delegate->receivedMIDINote(*note);

        EXPECT_EQ(g_events, c.expectedEvents);
        QStringList states;
        for (const auto &document : std::as_const(documents)) {
            states << document->displayName()
                   << QStringLiteral("%1%2%3")
                          .arg(document->loop() ? "L" : "-", document->chain() ? "C" : "-",
                               document->cueMode() ? "Q" : "-");
        }
        EXPECT_EQ(states.join(QLatin1Char(' ')), c.expectedStates);
        EXPECT_EQ(firstPlayer->alphaKeyState(), c.expectedAlphaKey);
        // The alpha key belongs to the first player only, also with all documents enabled.
        EXPECT_FALSE(secondPlayer->alphaKeyState());
        // Ends this case's delegate before the next start() builds another.
        delegate.reset();
    }
}

// Only one window learns at a time, and the delegate must let go of it when its document is
// removed. Whether learning is still on shows in what follows the note: a learning window keeps it
// to itself, otherwise the front window is asked and the learned Stop acts.
TEST_F(MIDIControlTest, LearningEndsOnlyForTheLearningWindowOrWhenItCloses)
{
    start();
    defaults().setValue(channelKey("Stop"), 3);
    defaults().setValue(noteKey("Stop"), 30);
    const auto news = open(QStringLiteral("news"), firstPlayer.get(), {});
    const auto sport = open(QStringLiteral("sport"), secondPlayer.get(), {});
    delegate->documentWindowDidBecomeMain(news);
    // Sends the note that belongs to Stop and returns a copy of the events it caused, so each
    // check starts from an empty list.
    const auto receive = [&] {
        g_events.clear();
        // The arguments are channel, then note; the events show them the other way round, as 30/3.
        delegate->receivedMIDINote(KVRMIDINote::initWithChannel(3, 30, 1));
        return g_events;
    };

    windowOf(news)->learning = true;
    delegate->startLearningMIDINoteForWindowController(windowOf(news));
    // Another window's stop leaves the learning alone.
    delegate->stopLearningMIDINoteForWindowController(windowOf(sport));
    // No "news stop" follows, so the note was taken by learning and did not get through to the
    // controls.
    EXPECT_EQ(receive(), QStringList{"news receivedMIDINote 30/3"});

    // Another window starts: it takes over.
    windowOf(sport)->learning = true;
    delegate->startLearningMIDINoteForWindowController(windowOf(sport));
    // News still has its flag set and is in front, yet it is not asked: the delegate's latest
    // learning window alone gets the note.
    EXPECT_EQ(receive(), QStringList{"sport receivedMIDINote 30/3"});

    delegate->stopLearningMIDINoteForWindowController(windowOf(sport));
    EXPECT_EQ(delegate->midiLearningWindowController(), nullptr);
    // The delegate knows nothing of this flag in the test's window. Left on, it would make news
    // accept the note, and Stop would not be reached.
    windowOf(news)->learning = false;
    windowOf(sport)->learning = false;
    EXPECT_EQ(receive(), (QStringList{"news receivedMIDINote 30/3", "news stop"}));

    // A learning window whose document closed is forgotten, not called.
    windowOf(sport)->learning = true;
    delegate->startLearningMIDINoteForWindowController(windowOf(sport));
    // The local pointer still holds the document, so the delegate has to notice that it left the
    // document controller and cannot wait for the object to be destroyed.
    delegate->documentController()->removeDocument(sport.get());
    EXPECT_EQ(receive(), (QStringList{"news receivedMIDINote 30/3", "news stop"}));
    EXPECT_EQ(delegate->midiLearningWindowController(), nullptr);
}

// Checks how a control index and a part index pick the pair of keys. Control 1 is split into five
// parts, 0 to 4, while the other controls give the same keys whatever the part. Index pairs
// outside the table, such as part 5 of control 1 or control 6, store nothing.
TEST_F(MIDIControlTest, LearnedControlsAreStoredUnderTheirKeys)
{
    start();
    const struct
    {
        int32_t controlIndex;
        int32_t partIndex;
        const char *control; // "" when nothing is stored
    } cases[] = {
        {1, 0, "Stop"},  {1, 1, "Play"},  {1, 2, "Pause"}, {1, 3, "SkipToNext"}, {1, 4, "SkipToPrevious"},
        {2, 0, "Loop"},  {2, 3, "Loop"},  {3, 9, "Chain"}, {4, 0, "Cue"},        {5, 2, "AlphaKey"},
        {1, 5, ""},      {1, -1, ""},     {6, 0, ""},      {0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.controlIndex << " part " << c.partIndex);
        // Every control key holds a mark that the call may replace.
        for (const QString &control : kControlNames) {
            // The mark is neither 9 nor 77, so every key the call writes stands out, including one
            // that belongs to another control.
            defaults().setValue(channelKey(control), -1);
            defaults().setValue(noteKey(control), -1);
        }
        // The note comes before the channel, so 77 is expected under the note key and 9 under the
        // channel key.
        delegate->setMIDINote(77, 9, c.controlIndex, c.partIndex);
        QStringList stored;
        for (const QString &control : kControlNames) {
            // Channel key first, then note key, the same order as in the expected list, because
            // the two lists are compared entry by entry.
            for (const QString &key : {channelKey(control), noteKey(control)}) {
                if (defaults().integerForKey(key) != -1)
                    stored << key + QLatin1Char('=') + defaults().value(key).toString();
            }
        }
        const QString control = QLatin1String(c.control);
        const QStringList expected =
            control.isEmpty() ? QStringList() : QStringList{channelKey(control) + "=9", noteKey(control) + "=77"};
        EXPECT_EQ(stored, expected);
    }

    // Clearing stores 0 and 0, which then acts on nothing.
    delegate->setMIDINote(0, 0, 1, 0);
    EXPECT_EQ(defaults().value(channelKey("Stop")), QVariant(0));
    EXPECT_EQ(defaults().value(noteKey("Stop")), QVariant(0));
}

// Recorder is connected at startup and then replaced by Lights, so a note that went to the earlier
// destination as well would show up in the list.
TEST_F(MIDIControlTest, AClipStartSendsItsNoteToTheChosenDestinationOnly)
{
    defaults().setValue(kEnable, true);
    defaults().setValue(kSourceName, QStringLiteral("Keys"));
    defaults().setValue(kDestinationName, QStringLiteral("Recorder"));
    start();
    delegate->selectMIDIDestinationWithName(QStringLiteral("Lights"));
    // One source and one destination: choosing Lights closed the port to Recorder.
    ASSERT_EQ(backend->openPorts().size(), 2);

    delegate->sendMIDINote(64, 5);
    // One call gives two messages, the note-on and later the note-off.
    ASSERT_TRUE(spinUntil([&] { return backend->sent().size() == 2; }));
    // Leaves time for a surplus message to arrive before the list is copied; the wait above ends
    // as soon as there are two.
    spinFor(std::chrono::milliseconds(150));
    const auto sent = backend->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sentDestinations(), (QStringList{"Lights", "Lights"}));
    // Channel 5 is in the low four bits of both status bytes: 0x95 switches note 64 on, 0x85
    // switches it off, with the same velocity of 100.
    EXPECT_EQ(sent[0].bytes, (Bytes{0x95, 64, 100}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0x85, 64, 100}));
    const auto gap = sent[1].at - sent[0].at;
    // The note has to sound for at least 100 ms; the upper limit leaves room for an event loop
    // that runs late.
    EXPECT_GE(gap, std::chrono::milliseconds(100));
    EXPECT_LT(gap, std::chrono::milliseconds(400));
}

// A machine without a sequencer must still start the application, with MIDI off and one message
// for the operator.
TEST_F(MIDIControlTest, WithoutASequencerEnablingLogsOnceAndLeavesMIDIOff)
{
    // With a sequencer present, RtMidi could create its client and the failure tested here would
    // not occur.
    if (QFile::exists(QStringLiteral("/dev/snd/seq")))
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    MIDIBackend::setShared(nullptr); // RtMidi
    // Made before start(), unlike in the endpoint test, because the message is logged during
    // startup.
    ShownLogMessages shown;
    defaults().setValue(kEnable, true);
    defaults().setValue(kSourceName, QStringLiteral("Keys"));
    defaults().setValue(kDestinationName, QStringLiteral("Lights"));
    start();
    EXPECT_EQ(delegate->midiController(), nullptr);
    delegate->selectMIDISourceWithName(QStringLiteral("Keys"));
    delegate->sendMIDINote(60, 1);
    // The whole list is compared, so it also shows that choosing a source and sending a note
    // without a controller log nothing more.
    EXPECT_EQ(shown.messages(), QStringList{"1 Error creating MIDI client object."});
    // These are asked without a controller and must answer with an empty list when the system
    // offers no MIDI.
    EXPECT_TRUE(KVRMIDIController::availableSourceNames().isEmpty());
    EXPECT_TRUE(KVRMIDIController::availableDestinationNames().isEmpty());
}
