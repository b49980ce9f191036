// The application delegate's side of GPI control: inputs of the box in use
// mapped to commands of the playlist windows, the choice of target windows,
// the next-document command, the tally outputs and the choice of box, with
// the fake GPI kit, real playlist documents and recording windows.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "app/GPIDeviceController.h"
#include "app/GPIGlobalController.h"
#include "app/VanteloDocumentController.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "tests/doubles/FakeIOWarriorKit.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowController.h"

#include <QApplication>
#include <QDialog>

using namespace vantelo::test;

namespace {

// The settings keys the delegate is driven by. Input and output indices are stored 1-based, while
// boxes report inputs 0-based: a stop setting of 3 answers to reported input 2. Tests write them
// through defaults(), so the spelling must match the keys the application reads.
const QString kSerialNumber = QStringLiteral("GPICommanderSerialNumber");
const QString kTriggerAll = QStringLiteral("GPICommanderTriggerAllDocuments");
const QString kCue = QStringLiteral("GPICommanderCueSelectedClipInputIndex");
const QString kPlay = QStringLiteral("GPICommanderPlaySelectedClipInputIndex");
const QString kReCue = QStringLiteral("GPICommanderReCueCurrentClipInputIndex");
const QString kRePlay = QStringLiteral("GPICommanderRePlayCurrentClipInputIndex");
const QString kCueNext = QStringLiteral("GPICommanderCueNextClipInputIndex");
const QString kPlayNext = QStringLiteral("GPICommanderPlayNextClipInputIndex");
const QString kSpaceBar = QStringLiteral("GPICommanderSpaceBarInputIndex");
const QString kStop = QStringLiteral("GPICommanderStopInputIndex");
const QString kPause = QStringLiteral("GPICommanderPauseInputIndex");
const QString kReleasePause = QStringLiteral("GPICommanderReleasePauseInputIndex");
const QString kSwitchPlaylist = QStringLiteral("GPICommanderSwitchPlaylistActionInputIndex");
const QString kSelectPrevious = QStringLiteral("GPICommanderSelectPreviousClipInputIndex");
const QString kSelectNext = QStringLiteral("GPICommanderSelectNextClipInputIndex");
const QString kPausedOutput = QStringLiteral("GPICommanderPausedOutputIndex");
const QString kPlayingOutput = QStringLiteral("GPICommanderPlayingOutputIndex");

// Both TearDown() and the case loop wipe the settings by walking this list. A key added above but
// left out here would keep its value into later cases and tests.
const QStringList kAllKeys{kSerialNumber, kTriggerAll,   kCue,          kPlay,          kReCue,
                           kRePlay,       kCueNext,      kPlayNext,     kSpaceBar,      kStop,
                           kPause,        kReleasePause, kSwitchPlaylist, kSelectPrevious, kSelectNext,
                           kPausedOutput, kPlayingOutput};

// Every action of every window lands in one list, "<window> <action>", so
// that the order across windows shows.
QStringList g_events;

// Stands in for a playlist window. The overrides append to g_events and do not call the base
// class, so a command leaves a trace and changes nothing else in the window. The name given at
// construction is the first word of the trace.
class Window : public RecordingPlaylistWindowController
{
public:
    // The row count is a member of the base class, so it has to be set in the body rather than in
    // the initializer list. With three rows the select-previous and select-next commands have rows
    // to choose from.
    explicit Window(QString name) : m_name(std::move(name)) { numberOfRowsAnswer = 3; }

    void cueSelectedClip(const void *) override { note("cueSelectedClip"); }
    void playSelectedClip(const void *) override { note("playSelectedClip"); }
    void reCueCurrentClip(const void *) override { note("reCueCurrentClip"); }
    void rePlayCurrentClip(const void *) override { note("rePlayCurrentClip"); }
    void cueNextClip(const void *) override { note("cueNextClip"); }
    void skipToNextButtonPushed() override { note("skipToNextButtonPushed"); }
    void doubleClick(const void *) override { note("doubleClick"); }
    void stopPlaybackButtonPushed() override { note("stopPlaybackButtonPushed"); }
    void pauseButtonPushed() override { note("pauseButtonPushed"); }
    void releasePauseButtonPushed() override { note("releasePauseButtonPushed"); }
    void showWindow() override { note("showWindow"); }
    // The index set goes into the event as text, so a selection of the first row reads "<window>
    // selectRowsAtIndexes {0}" in the expected lists.
    void selectRowsAtIndexes(const platform::IndexSet &indexes) override
    {
        note("selectRowsAtIndexes " + indexes.toString());
    }

private:
    // Joins window name and action with one space; the expected strings in the tests depend on
    // exactly this form.
    void note(const QString &action) { g_events.append(m_name + QLatin1Char(' ') + action); }
    QString m_name;
};

// The pin word a wire word stands for, outputs only.
uint32_t outputPins(uint32_t wire) { return ~wire & 0xff000000u; }

class GPICommandMappingTest : public ::testing::Test
{
protected:
    // g_events is a global and outlives the fixture object, so what the last test left in it has
    // to go before the next one starts.
    void SetUp() override { g_events.clear(); }

    void TearDown() override
    {
        // The delegate goes first because it reacts to settings changes while it lives. Removing
        // the keys under a live delegate would make it select boxes again in the middle of the
        // teardown.
        delegate.reset();
        for (const QString &key : kAllKeys)
            defaults().removeObject(key);
    }

    static platform::Defaults &defaults() { return platform::Defaults::standard(); }

    // A delegate with the boxes plugged in at start.
    void start(const QStringList &boxes)
    {
        ApplicationDelegate::Configuration configuration;
        configuration.resumePlaybackCacheDirectoryPath = makeTempFolder(QStringLiteral("resume"));
        configuration.actionsFolderPath = makeTempFolder(QStringLiteral("actions"));
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        // The box list is captured by value, so the factory does not depend on the caller's list
        // still existing. It captures this as well, to hand the kit back to the fixture.
        configuration.makeIOWarriorKit = [this, boxes] {
            auto made = std::make_unique<FakeIOWarriorKit>();
            // The bare pointer is taken before ownership leaves with the return. The tests use kit
            // right after start(), so they rely on the delegate having called this factory by
            // then.
            kit = made.get();
            // Plugging in before the kit is handed over means the boxes are already there when the
            // delegate first sees it. A later arrival is tested by calling plugIn() on the running
            // kit.
            for (const QString &serial : boxes)
                made->plugIn(serial);
            return made;
        };
        delegate = std::make_unique<ApplicationDelegate>(std::move(configuration));
        delegate->init();
    }

    // An open playlist whose one window is on the player.
    std::shared_ptr<PlaylistDocument> open(const QString &name, PlaybackController *player)
    {
        // Needs start() to have run, as the document is added to the delegate's controller.
        // Document and window get the same name, so an event tells which document was the target.
        // The player is kept as a bare pointer and stays the caller's.
        auto document = std::make_shared<PlaylistDocument>();
        document->setDisplayName(name);
        auto window = std::make_shared<Window>(name);
        window->videoPlayerAnswer = player;
        document->addWindowController(window);
        delegate->documentController()->addDocument(document);
        return document;
    }

    // Gives null while no box of that serial number is known, which one test uses to wait for a
    // box to arrive.
    GPIDeviceController *box(const QString &serial) const
    {
        return delegate->gpiGlobalController()->gpiCommanderDeviceWithSerialNumber(serial);
    }

    // Sends the box's report and waits until the box has taken it: a report
    // sent before the last one was handled would replace it.
    void report(const QString &serial, uint32_t pins)
    {
        // The wire carries the inverted pin word: pins 0x1 travel as 0xfffffffe. The box must
        // already be known, since the wait below dereferences it. If it already holds the same
        // pins the wait ends at once, so callers alternate between 0x0 and 0x1. A failed assertion
        // leaves only this helper; the calling test runs on.
        kit->sendReport(serial, ~pins);
        ASSERT_TRUE(spinUntil([&] { return box(serial)->lastKnownState() == pins; }));
    }

    std::unique_ptr<ApplicationDelegate> delegate;
    FakeIOWarriorKit *kit = nullptr; // owned by the GPI controller
};

} // namespace

TEST_F(GPICommandMappingTest, InputsFireTheirCommandsInTableOrderOnTheChosenTargets)
{
    using Settings = QList<QPair<QString, QVariant>>;
    // Each row gets a fresh delegate with boxes A and B plugged in. The settings are 1-based and
    // the input 0-based, so a setting of 3 pairs with input 2, and 24 with input 23.
    const struct
    {
        const char *name;
        // Written after the default choice of box A, so a row can override that choice, as the
        // "<None>" row does.
        Settings settings;
        bool openDocuments;
        const char *reportingBox;
        int input; // 0-based, as the box reports it
        bool state;
        // Compared as a whole, so a missing, extra or misplaced event fails. With all documents as
        // targets news does not appear although it is in front: it shares a player with music,
        // which was opened first and stands for that player.
        QStringList expected;
    } cases[] = {
        {"stop and pause on one input: stop, then pause, to the front window",
         {{kStop, 3}, {kPause, 3}},
         true, "A", 2, true,
         {"news stopPlaybackButtonPushed", "news pauseButtonPushed"}},
        {"all documents: the first document of each player, command by command",
         {{kTriggerAll, true}, {kStop, 3}, {kPause, 3}},
         true, "A", 2, true,
         {"music stopPlaybackButtonPushed", "sport stopPlaybackButtonPushed", "music pauseButtonPushed",
          "sport pauseButtonPushed"}},
        {"row selections go to the front window even with all documents",
         {{kTriggerAll, true}, {kSelectPrevious, 5}, {kSelectNext, 5}},
         true, "A", 4, true,
         {"news selectRowsAtIndexes {0}", "news selectRowsAtIndexes {0}"}},
        {"every key on one input fires all, in table order",
         {{kCue, 1}, {kPlay, 1}, {kReCue, 1}, {kRePlay, 1}, {kCueNext, 1}, {kPlayNext, 1}, {kSpaceBar, 1},
          {kStop, 1}, {kPause, 1}, {kReleasePause, 1}, {kSwitchPlaylist, 1}, {kSelectPrevious, 1},
          {kSelectNext, 1}},
         true, "A", 0, true,
         {"news cueSelectedClip", "news playSelectedClip", "news reCueCurrentClip", "news rePlayCurrentClip",
          "news cueNextClip", "news skipToNextButtonPushed", "news doubleClick", "news stopPlaybackButtonPushed",
          "news pauseButtonPushed", "news releasePauseButtonPushed",
          // The switch brings the next document forward; the selections follow it.
          "sport showWindow", "sport selectRowsAtIndexes {0}", "sport selectRowsAtIndexes {0}"}},
        {"the switch-playlist key acts when the settings hold it", {{kSwitchPlaylist, 24}}, true, "A", 23, true,
         {"sport showWindow"}},
        {"another input fires nothing", {{kStop, 3}}, true, "A", 3, true, {}},
        {"releasing an input sends nothing", {{kStop, 3}}, true, "A", 2, false, {}},
        {"no box chosen sends nothing", {{kSerialNumber, "<None>"}, {kStop, 3}}, true, "A", 2, true, {}},
        {"a box that is not the chosen one sends nothing", {{kStop, 3}}, true, "B", 2, true, {}},
        {"no document open sends nothing", {{kTriggerAll, true}, {kStop, 3}, {kSwitchPlaylist, 3}}, false, "A", 2,
         true, {}},
        {"no document open, front window only, sends nothing", {{kStop, 3}, {kSelectNext, 3}}, false, "A", 2, true,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown() runs once after the whole test, not between rows, so the last row's settings
        // are removed here.
        for (const QString &key : kAllKeys)
            defaults().removeObject(key);
        defaults().setValue(kSerialNumber, QStringLiteral("A"));
        for (const auto &[key, value] : c.settings)
            defaults().setValue(key, value);
        // The settings are in place before the delegate is built, so it starts with the row's
        // choice of box and inputs.
        start({QStringLiteral("A"), QStringLiteral("B")});

        // Players: music and news share one; sport has its own. News is in
        // front.
        RecordingPlaybackController first, second;
        if (c.openDocuments) {
            open(QStringLiteral("music"), &first);
            const auto news = open(QStringLiteral("news"), &first);
            open(QStringLiteral("sport"), &second);
            // Sport was opened last, so news has to be brought to the front explicitly. This also
            // fixes what the switch command does: the document after news is sport.
            delegate->documentWindowDidBecomeMain(news);
        }
        g_events.clear();

        // Calls the delegate directly instead of sending a report through the kit, so the commands
        // have run when the call returns and the events can be compared without waiting.
        delegate->gpiCommanderInputDidChangeTo(box(QLatin1String(c.reportingBox)), c.input, c.state);
        EXPECT_EQ(g_events, c.expected);
        // The windows hold bare pointers to the two players, which are locals of this round, so
        // the delegate and its documents go first. It also means no delegate is listening when the
        // next round rewrites the settings.
        delegate.reset();
    }
}

TEST_F(GPICommandMappingTest, NextDocumentCyclesThroughTheOpenDocumentsUnlessAModalWindowIsUp)
{
    // Switching documents needs no box, so none is plugged in.
    start({});
    EXPECT_FALSE(delegate->switchToNextOpenDocument()); // nothing open

    RecordingPlaybackController player;
    // All three documents share one player, yet the switch below visits them one by one: it steps
    // through documents, not players.
    const auto first = open(QStringLiteral("first"), &player);
    const auto second = open(QStringLiteral("second"), &player);
    const auto third = open(QStringLiteral("third"), &player);
    delegate->documentWindowDidBecomeMain(second);
    g_events.clear();

    EXPECT_TRUE(delegate->switchToNextOpenDocument());
    EXPECT_EQ(delegate->frontDocument(), third);
    // From the last, the first.
    EXPECT_TRUE(delegate->switchToNextOpenDocument());
    EXPECT_EQ(delegate->frontDocument(), first);
    EXPECT_EQ(g_events, (QStringList{"third showWindow", "first showWindow"}));

    // The windows of all players: one per player, a new list each time.
    RecordingPlaybackController other;
    // The cast holds because open() adds nothing but Window objects. Giving second its own player
    // leaves two players for three documents: first and third share one, and first, opened
    // earlier, represents it.
    std::static_pointer_cast<Window>(second->windowControllers().first())->videoPlayerAnswer = &other;
    const auto windows = delegate->allWindowControllers();
    // Has to stop the test on failure, since the at() calls below would be out of range on a
    // shorter list.
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows.at(0)->document(), first);
    EXPECT_EQ(windows.at(1)->document(), second);

    QDialog dialog;
    dialog.setModal(true);
    // show() returns at once, unlike exec(), so the test keeps control while the dialog is up. The
    // wait below makes sure Qt counts it as the active modal window before the switch is tried.
    dialog.show();
    ASSERT_TRUE(spinUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    g_events.clear();
    EXPECT_FALSE(delegate->switchToNextOpenDocument());
    EXPECT_EQ(delegate->frontDocument(), first);
    EXPECT_TRUE(g_events.isEmpty());
    dialog.hide();
}

TEST_F(GPICommandMappingTest, TallyLightsTheAssignedOutputsThroughTheQueuedWriter)
{
    defaults().setValue(kSerialNumber, QStringLiteral("A"));
    start({QStringLiteral("A")});
    using Operation = void (ApplicationDelegate::*)();
    const struct
    {
        const char *name;
        Operation operation;
        // Outputs are numbered from 1 and sit in the top byte of the pin word: output 2 is
        // 0x02000000, output 5 is 0x10000000 and output 8 is 0x80000000. An invalid QVariant
        // stands for a setting that is not there.
        QVariant pausedOutput;
        QVariant playingOutput;
        uint32_t outputsBefore;         // pin word of the outputs
        // Each write changes one output and builds on the one before. Stopping from 0x12000000
        // first clears output 2, giving 0x10000000, then output 5, giving 0. An output left alone
        // causes no write, so such rows expect a single word.
        QList<uint32_t> writtenOutputs; // each word written, in order
    } cases[] = {
        {"stopped clears both", &ApplicationDelegate::setGPICommanderToStopped, 2, 5, 0x12000000u,
         {0x10000000u, 0x00000000u}},
        {"paused: paused on, then playing off", &ApplicationDelegate::setGPICommanderToPaused, 2, 5, 0x10000000u,
         {0x12000000u, 0x02000000u}},
        {"playing: paused off, then playing on", &ApplicationDelegate::setGPICommanderToPlaying, 2, 5, 0x02000000u,
         {0x00000000u, 0x10000000u}},
        {"paused output at 0 is left alone", &ApplicationDelegate::setGPICommanderToPlaying, 0, 5, 0x02000000u,
         {0x12000000u}},
        {"playing output unset is left alone", &ApplicationDelegate::setGPICommanderToPaused, 2, QVariant(),
         0x10000000u, {0x12000000u}},
        {"an index beyond the box's eight outputs is left alone", &ApplicationDelegate::setGPICommanderToPlaying, 9,
         8, 0x00000000u, {0x80000000u}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        defaults().setValue(kPausedOutput, c.pausedOutput);
        defaults().setValue(kPlayingOutput, c.playingOutput);
        // Sets the starting outputs in the wire's inverted form: pins 0x12000000 become
        // 0xedffffff.
        kit->setWire(QStringLiteral("A"), ~c.outputsBefore);
        // The kit's list of writes keeps growing over the rows, so this row's writes are those
        // from this position on.
        const size_t before = kit->written().size();

        ((*delegate).*c.operation)();
        EXPECT_EQ(kit->written().size(), before); // queued: nothing written inside the call

        ASSERT_TRUE(spinUntil([&] { return kit->written().size() == before + size_t(c.writtenOutputs.size()); }));
        // Leaves time for a surplus write to turn up. The comparison below takes everything since
        // the mark, so one word too many fails the row.
        spinFor(std::chrono::milliseconds(40));
        QList<uint32_t> written;
        for (size_t i = before; i < kit->written().size(); ++i)
            written.append(outputPins(kit->written()[i].wire));
        EXPECT_EQ(written, c.writtenOutputs);
    }

    // No box in use: nothing is written.
    defaults().setValue(kPausedOutput, 2);
    // Both outputs are assigned again, so a missing box is the one reason left for nothing to be
    // written. "Z" names a box that was never plugged in.
    defaults().setValue(kPlayingOutput, 5);
    for (const QString &serial : {QStringLiteral("<None>"), QStringLiteral("Z")}) {
        defaults().setValue(kSerialNumber, serial);
        const size_t before = kit->written().size();
        delegate->setGPICommanderToPlaying();
        delegate->setGPICommanderToPaused();
        // Writes are queued, so an unchanged count right after the calls would prove nothing; the
        // wait gives a wrong write the chance to appear.
        spinFor(std::chrono::milliseconds(60));
        EXPECT_EQ(kit->written().size(), before) << serial.toStdString();
    }
}

TEST_F(GPICommandMappingTest, BoxChosenInTheSettingsIsSelectedSoItsInputsPass)
{
    // The chosen box is not there yet: the first box found is selected, and
    // its inputs are not the chosen box's.
    defaults().setValue(kSerialNumber, QStringLiteral("B"));
    // Setting 1 is input 0, which is the lowest pin: the 0x1 in the reports below.
    defaults().setValue(kStop, 1);
    start({QStringLiteral("A")});
    RecordingPlaybackController player;
    open(QStringLiteral("news"), &player);
    g_events.clear();

    report(QStringLiteral("A"), 0x1u);
    // report() returns once the box has taken the state. The extra time lets a command that
    // wrongly got through show up before the list is checked.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(g_events.isEmpty());

    // It arrives: the list update selects it, and its input passes.
    kit->plugIn(QStringLiteral("B"));
    ASSERT_TRUE(spinUntil([&] { return box(QStringLiteral("B")) != nullptr; }));
    EXPECT_EQ(delegate->gpiGlobalController()->selectedGPICommanderSerialNumber(), QStringLiteral("B"));
    EXPECT_EQ(delegate->findCurrentGPICommanderDevice(), box(QStringLiteral("B")));
    report(QStringLiteral("B"), 0x1u);
    ASSERT_TRUE(spinUntil([] { return !g_events.isEmpty(); }));
    EXPECT_EQ(g_events, QStringList{"news stopPlaybackButtonPushed"});

    // Choosing the other box in the settings moves the selection with it;
    // releasing B and pressing it again now sends nothing.
    defaults().setValue(kSerialNumber, QStringLiteral("A"));
    // Checked without waiting: the selection has already moved when setValue() returns.
    EXPECT_EQ(delegate->gpiGlobalController()->selectedGPICommanderSerialNumber(), QStringLiteral("A"));
    g_events.clear();
    // B is pressed before A, so a press of B that wrongly passed would put a second event in the
    // list. A still holds 0x1 from its first report and has to be released before a new press
    // counts as a change.
    report(QStringLiteral("B"), 0x0u);
    report(QStringLiteral("B"), 0x1u);
    report(QStringLiteral("A"), 0x0u);
    report(QStringLiteral("A"), 0x1u);
    ASSERT_TRUE(spinUntil([] { return !g_events.isEmpty(); }));
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(g_events, QStringList{"news stopPlaybackButtonPushed"});

    // "<None>" selects nothing new and lets nothing pass.
    defaults().setValue(kSerialNumber, QStringLiteral("<None>"));
    // A stays selected and yet its press below has no effect, so being selected is not enough: the
    // serial number in the settings must name the box too.
    EXPECT_EQ(delegate->gpiGlobalController()->selectedGPICommanderSerialNumber(), QStringLiteral("A"));
    g_events.clear();
    report(QStringLiteral("A"), 0x0u);
    report(QStringLiteral("A"), 0x1u);
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(g_events.isEmpty());
}
