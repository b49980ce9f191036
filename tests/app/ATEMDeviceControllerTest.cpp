// The switcher controller against the switcher simulator over the loopback
// address, through the real network link. Link, simulator and retries share
// one manual clock: time-outs and retries happen when the test moves it.

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "app/ATEMDeviceController.h"
#include "app/SwitcherLinkDiscovery.h"
#include "tests/common/TestSupport.h"
#include "tests/doubles/ConsoleCapture.h"
#include "tests/doubles/ManualMonotonicClock.h"
#include "tests/doubles/SwitcherSimulator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace vantelo::test;

// Lists read as their lines in failure messages.
static void PrintTo(const QStringList &lines, std::ostream *os)
{
    *os << '[' << lines.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace {

// Every delegate call as one line; main thread.
class RecordingSwitcherDelegate final : public ATEMDeviceController_Delegate
{
public:
    // Delegate calls become plain text so that tests can compare kinds, arguments and order in a
    // single list comparison. Changing a wording here means changing the expected lists below.
    void ATEMDeviceDidConnect(ATEMDeviceController *) override { lines << "connect"; }
    void ATEMDeviceDidDisconnect(ATEMDeviceController *) override { lines << "disconnect"; }
    void ATEMLabelOfDownstreamKeyerAtIndex(int64_t index, const QString &label, ATEMDeviceController *) override
    {
        lines << QStringLiteral("keyer %1 %2").arg(index).arg(label);
    }
    void ATEMLabelOfInputAtIndex(int64_t index, const QString &label, ATEMDeviceController *) override
    {
        // The index is the input's position in the controller's list, not its ID: the clip player
        // with ID 3010 is written as "input 6 ...".
        lines << QStringLiteral("input %1 %2").arg(index).arg(label);
    }
    void ATEMConfigurationDidChangeForDevice(ATEMDeviceController *) override { lines << "configuration"; }
    void ATEMSelectedInput(int64_t inputIndex, int64_t outputIndex, ATEMDeviceController *) override
    {
        // Both numbers are list positions. The clip player reaching program reads "selected 6 on
        // 0", and the same input on preview reads "selected 6 on 1".
        lines << QStringLiteral("selected %1 on %2").arg(inputIndex).arg(outputIndex);
    }
    void ATEMExternalAudioInputDidChangeState(bool state, ATEMDeviceController *) override
    {
        lines << QStringLiteral("audio %1").arg(int(state));
    }
    void ATEMDownstreamKeyerAtIndex(int64_t index, bool onAir, ATEMDeviceController *) override
    {
        lines << QStringLiteral("keyer %1 on air %2").arg(index).arg(int(onAir));
    }
    void ATEMTriggeredPlaybackStartForDevice(ATEMDeviceController *) override { lines << "start"; }
    void ATEMTriggeredPlaybackStopForDevice(ATEMDeviceController *) override { lines << "stop"; }

    // Hands the recorded lines over and leaves the list empty in one go, so the next comparison
    // sees just what came afterwards.
    QStringList take() { return std::exchange(lines, {}); }
    QStringList lines;
};

// The technical log's shown messages with their level; any thread.
class ShownLogMessages final : public KVRLogControllerDelegate
{
public:
    void displayLogMessage(const QString &message, int32_t logLevel) override
    {
        // The log calls from its own queue while the test thread counts, so both sides take the
        // lock.
        std::lock_guard lock(m_mutex);
        m_lines << QStringLiteral("%1 %2").arg(logLevel).arg(message);
    }
    // Matches whole lines, with the level in front: a message logged at another level is not
    // counted.
    int count(const QString &line) const
    {
        std::lock_guard lock(m_mutex);
        return int(m_lines.count(line));
    }

private:
    // Mutable because the const count() has to lock it too.
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// The leading "1 " is the log level that displayLogMessage() puts before the text, so these
// constants check level and wording together.
const QString kNoResponse = QStringLiteral("1 ATEMPlugin: could not connect to ATEM switcher (No response from Switcher)");
const QString kIncompatible =
    QStringLiteral("1 ATEMPlugin: could not connect to ATEM switcher (Switcher has incompatible firmware)");
const QString kNoDrivers = QStringLiteral("1 ATEMPlugin: could not connect to ATEM switcher (ATEM Drivers not installed)");
const QString kLost = QStringLiteral("1 ATEMPlugin: lost connection to the ATEM switcher");

// The media player of the simulator: its ID (3010) differs from its
// position in the input list (6), which tells the two apart.
constexpr int64_t kClipPlayer = 3010;
// Position in the default model's list: Black 0, the four cameras 1 to 4, Color Bars 5, Media
// Player 1 6. Adding an input before it in the model moves this number.
constexpr int64_t kClipPlayerPosition = 6;

// A test calls make(), then connects, then drives the simulator and reads what the delegate and
// the log recorded. The delegate and the log recorder are members declared after the controller,
// so they would be destroyed before it; TearDown() therefore resets the controller explicitly
// while both still exist.
class ATEMDeviceControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log controller is shared by the whole process, so the delegate found here is kept
        // and put back in TearDown().
        m_previousLogDelegate = KVRLogController::sharedLogController().logDelegate();
        KVRLogController::sharedLogController().setLogDelegate(&shown);
    }

    void TearDown() override
    {
        // Order matters: first the attempt under way is ended with the clock, then the controller
        // goes, and the simulator it talks to goes last.
        settle();
        controller.reset();
        simulator.reset();
        // The log shows on its own queue: let this test's lines through
        // before the next test counts its own.
        KVRLogController::logMessage(QStringLiteral("end of test"), 2, true);
        // Once the marker line has been counted, the lines logged before it have come through as
        // well. After that the log can be pointed away from `shown`, which is destroyed with the
        // fixture.
        EXPECT_TRUE(spinUntil([&] { return shown.count(QStringLiteral("2 end of test")) == 1; }));
        KVRLogController::sharedLogController().setLogDelegate(m_previousLogDelegate);
    }

    // Builds the simulator first, because the discovery needs its port, and then the controller on
    // the same clock. Without discovery the controller gets a null pointer, which is how the
    // "drivers not installed" case is produced. A test that calls this again has to settle and
    // reset the old controller beforehand, since the simulator is replaced before the controller
    // is.
    void make(SwitcherSimulator::Model model = SwitcherSimulator::defaultModel(), bool withDiscovery = true)
    {
        simulator = std::make_unique<SwitcherSimulator>(clock, std::move(model), SwitcherSimulator::Timings());
        std::shared_ptr<SwitcherDiscovery> discovery;
        if (withDiscovery)
            discovery = std::make_shared<SwitcherLinkDiscovery>(clock, simulator->port());
        controller = std::make_unique<ATEMDeviceController>(discovery, clock);
        controller->setDelegate(&delegate);
        controller->setSwitcherIPAddress(QStringLiteral("127.0.0.1"));
        // Takes the input's ID, 3010, although the name speaks of an index; the delegate lines
        // later show position 6 for the same input.
        controller->setIndexOfClipPlayerInput(kClipPlayer);
    }

    // Calls off retries and lets an attempt under way end: the controller's
    // destructor waits for it, and only the test's clock can end it.
    void settle()
    {
        // Nothing to settle when the test never called make() or has already reset its controller.
        if (!controller)
            return;
        // Comes before the clock moves: with retries still armed, the steps below could start the
        // next attempt instead of ending this one.
        controller->disconnect();
        // At most 300 steps of 100 ms, so 30 s of clock time, well past the 5 s an unanswered
        // attempt takes. A failing ASSERT leaves just this helper, not the test that called it.
        for (int i = 0; i < 300 && controller->isConnectionPending(); ++i) {
            QCoreApplication::processEvents();
            ASSERT_TRUE(clock->advance(100ms));
        }
        EXPECT_TRUE(spinUntil([&] { return !controller->isConnectionPending(); }));
    }

    // Waits without moving the manual clock, so it suits a simulator that answers; an attempt that
    // has to time out would never end here.
    bool connectAndWait()
    {
        controller->connect();
        return spinUntil([&] { return controller->isConnected(); });
    }

    // Moves the clock on by `total` in steps, letting the main thread run
    // between steps (failures and retries travel through it).
    void advance(std::chrono::milliseconds total, std::chrono::milliseconds step = 100ms)
    {
        // Moves in whole steps, so a total that is no multiple of the step is rounded up: 250 ms
        // in steps of 100 ms moves 300 ms. Pass a matching step where the exact time matters.
        for (auto moved = 0ms; moved < total; moved += step) {
            // Runs the work already queued before time moves, so that a timer it starts counts
            // from the present clock time and not from one step later.
            QCoreApplication::processEvents();
            ASSERT_TRUE(clock->advance(step));
            QCoreApplication::processEvents();
        }
    }

    // Moves the clock on in steps until the predicate holds on the main
    // thread; what the main thread did then happened at the clock's time now.
    bool advanceUntil(const std::function<bool()> &predicate, std::chrono::milliseconds step = 100ms)
    {
        // Checks before each move, so the clock stays put when the predicate already holds. The
        // limit is 300 steps, 30 s at the default step.
        for (int i = 0; i < 300; ++i) {
            QCoreApplication::processEvents();
            if (predicate())
                return true;
            if (!clock->advance(step))
                return false;
        }
        // After the last step the effects may still be on their way to the main thread, so they
        // get a final short wait with the clock at rest.
        return spinUntil(predicate, 100ms);
    }

    // The delegate's tally and selection lines once `expected` came (or
    // after 2 s), and a little later, so that an extra line shows.
    QStringList tallyLines(const QStringList &expected)
    {
        // Keeps starts, stops and selections in their order and drops the other lines, such as
        // labels and audio, so these do not disturb the comparison.
        const auto tally = [&] {
            QStringList kept;
            for (const QString &line : std::as_const(delegate.lines)) {
                if (line == "start" || line == "stop" || line.startsWith("selected"))
                    kept << line;
            }
            return kept;
        };
        // The result is ignored on purpose: on a time-out the caller's comparison fails and prints
        // what really came.
        spinUntil([&] { return tally() == expected; }, 2s);
        spinFor(30ms);
        const QStringList found = tally();
        // Also discards the lines the filter left out, so the next step starts from an empty
        // record.
        delegate.lines.clear();
        return found;
    }

    std::shared_ptr<ManualMonotonicClock> clock = std::make_shared<ManualMonotonicClock>();
    std::unique_ptr<SwitcherSimulator> simulator;
    std::unique_ptr<ATEMDeviceController> controller;
    RecordingSwitcherDelegate delegate;
    ShownLogMessages shown;

private:
    KVRLogControllerDelegate *m_previousLogDelegate = nullptr;
};

// The steps form one continuous story: each begins with the program and preview the step before
// left behind, so they cannot be reordered or removed singly. The start is camera 1 on program and
// camera 2 on preview. After the first two steps the clip player is on program and camera 1 on
// preview, and so on.
TEST_F(ATEMDeviceControllerTest, TallyFollowsProgramPreviewAndTransitions)
{
    make();
    ASSERT_TRUE(connectAndWait());
    delegate.lines.clear();

    struct Step {
        const char *what;
        std::function<void(SwitcherSimulator &)> act;
        QStringList expected;
        // Checked apart from the lines because a "stop" does not always end playing: putting the
        // clip player on preview while it is on program sends "stop" to cue the next clip, yet
        // isPlayingClip() stays true.
        bool playingAfter;
    };
    // Output 0 is program and output 1 is preview. For Black and the cameras, ID and position are
    // the same number, so preview.arg(1) means camera 1 either way; the clip player needs
    // kClipPlayerPosition.
    const QString program = QStringLiteral("selected %1 on 0");
    const QString preview = QStringLiteral("selected %1 on 1");
    const Step steps[] = {
        {"clip player to preview", [](SwitcherSimulator &s) { s.selectPreview(kClipPlayer); },
         {preview.arg(kClipPlayerPosition)}, false},
        {"cut to the clip player", [](SwitcherSimulator &s) { s.cut(); },
         {"start", program.arg(kClipPlayerPosition), preview.arg(1)}, true},
        {"clip player also on preview while playing: cue next, still playing",
         [](SwitcherSimulator &s) { s.selectPreview(kClipPlayer); }, {"stop", preview.arg(kClipPlayerPosition)}, true},
        {"another preview", [](SwitcherSimulator &s) { s.selectPreview(2); }, {preview.arg(2)}, true},
        {"cut away after a start", [](SwitcherSimulator &s) { s.cut(); },
         {"stop", program.arg(2), preview.arg(kClipPlayerPosition)}, false},
        {"auto transition towards it starts before it reaches program",
         [](SwitcherSimulator &s) { s.autoTransition(4); },
         {"start", "start", "start", "start", program.arg(kClipPlayerPosition), preview.arg(2)}, true},
        {"cut away", [](SwitcherSimulator &s) { s.cut(); },
         {"stop", program.arg(2), preview.arg(kClipPlayerPosition)}, false},
        {"preview of a camera", [](SwitcherSimulator &s) { s.selectPreview(1); }, {preview.arg(1)}, false},
        {"cut between two cameras without a start: no stop", [](SwitcherSimulator &s) { s.cut(); },
         {program.arg(1), preview.arg(2)}, false},
        {"background off, clip player to preview",
         [](SwitcherSimulator &s) {
             // Stays in force for the remaining steps, as none sets it back. Cuts and auto
             // transitions still swap program and preview in them, but neither "start" nor "stop"
             // is expected any more.
             s.setNextTransitionSelection(0);
             s.selectPreview(kClipPlayer);
         },
         {preview.arg(kClipPlayerPosition)}, false},
        {"background off: cut to it starts nothing", [](SwitcherSimulator &s) { s.cut(); },
         {program.arg(kClipPlayerPosition), preview.arg(1)}, false},
        {"background off: cut away stops nothing", [](SwitcherSimulator &s) { s.cut(); },
         {program.arg(1), preview.arg(kClipPlayerPosition)}, false},
        {"background off: auto transition starts nothing", [](SwitcherSimulator &s) { s.autoTransition(4); },
         {program.arg(kClipPlayerPosition), preview.arg(1)}, false},
    };
    for (const Step &step : steps) {
        // Names the step in failure messages, which would otherwise show the same source line for
        // the whole table.
        SCOPED_TRACE(step.what);
        step.act(*simulator);
        EXPECT_EQ(tallyLines(step.expected), step.expected);
        EXPECT_EQ(controller->isPlayingClip(), step.playingAfter);
    }
}

TEST_F(ATEMDeviceControllerTest, ConnectingWhileTheClipPlayerIsOnProgramTriggersNothing)
{
    SwitcherSimulator::Model model = SwitcherSimulator::defaultModel();
    // Only program is changed, so preview keeps camera 2. That is why the cut below gives
    // "selected 2 on 0" and "selected 6 on 1".
    model.mixEffectBlocks[0].programInput = quint16(kClipPlayer);
    make(model);
    ASSERT_TRUE(connectAndWait());
    EXPECT_EQ(controller->programOutput()->selectedSource(), kClipPlayer);
    // Being on program at connection is not enough to count as playing; a change towards the clip
    // player has to be seen while connected.
    EXPECT_FALSE(controller->isPlayingClip());
    delegate.lines.clear();
    // The first change away is not a stop either: nothing had started.
    simulator->cut();
    EXPECT_EQ(tallyLines({"selected 2 on 0", "selected 6 on 1"}), QStringList({"selected 2 on 0", "selected 6 on 1"}));
    EXPECT_FALSE(controller->isPlayingClip());
}

TEST_F(ATEMDeviceControllerTest, ListsAreBuiltAtConnectionAndFollowRenames)
{
    make();
    ASSERT_TRUE(connectAndWait());
    EXPECT_EQ(controller->switcherName(), QStringLiteral("Test Switcher"));
    const QStringList expected = {
        "input 0 Black", "input 1 Camera 1", "input 2 Camera 2", "input 3 Camera 3", "input 4 Camera 4",
        "input 5 Color Bars", "input 6 Media Player 1", "input 7 Aux 1", "input 8 Aux 2", "input 9 Program",
        "configuration",
        "keyer 0 Downstream Keyer 1", "keyer 1 Downstream Keyer 2",
        // The aux outputs' sources are read after the lists.
        "selected 1 on 2", "selected 2 on 3", "connect"};
    // Compared without further waiting: "connect" is the last of the sixteen lines and must
    // already be there when isConnected() turns true on the main thread. The order is part of the
    // check: inputs, configuration, keyers, aux sources, connection.
    EXPECT_EQ(delegate.take(), expected);

    QStringList inputs;
    for (const auto &input : controller->availableInputs())
        inputs << QStringLiteral("%1 %2 %3").arg(input->identifier()).arg(input->name()).arg(int(input->isExternal()));
    // IDs and positions part ways after the cameras: 1000 is at position 5 and 8001 at position 7.
    // Of these inputs, the four cameras alone count as external.
    EXPECT_EQ(inputs, QStringList({"0 Black 0", "1 Camera 1 1", "2 Camera 2 1", "3 Camera 3 1", "4 Camera 4 1",
                                   "1000 Color Bars 0", "3010 Media Player 1 0", "8001 Aux 1 0", "8002 Aux 2 0",
                                   "10010 Program 0"}));
    QStringList outputs;
    for (const auto &output : controller->availableOutputs())
        outputs << QStringLiteral("%1 %2 %3 %4")
                       .arg(output->name())
                       .arg(output->identifier())
                       .arg(output->selectedSource())
                       .arg(int(output->isAux()));
    // Program and preview are listed first with the IDs -1 and -2, and the aux outputs follow with
    // the IDs of their inputs. The third value is the source's ID, not its position.
    EXPECT_EQ(outputs, QStringList({"Program Output -1 1 0", "Preview -2 2 0", "Aux 1 8001 1 1", "Aux 2 8002 2 1"}));
    QStringList keyers;
    for (const auto &keyer : controller->availableDownstreamKeyers())
        keyers << keyer->name();
    EXPECT_EQ(keyers, QStringList({"Downstream Keyer 1", "Downstream Keyer 2"}));
    // Answers with the input's position, unlike selectedSource(), which gives an ID. Camera 2 has
    // 2 for both.
    EXPECT_EQ(controller->indexOfSelectedInputForOutputAtIndex(controller->indexOfPreviewOutput()), 2);
    EXPECT_EQ(controller->indexOfInputWithName(QStringLiteral("Color Bars")), 5);
    EXPECT_EQ(controller->indexOfOutputWithName(QStringLiteral("Aux 2")), 3);

    int inputSignals = 0;
    // Connected after the lists were built, so the count holds the signals of the rename and not
    // those of connecting.
    QObject::connect(controller.get(), &ATEMDeviceController::availableInputsChanged, [&] { ++inputSignals; });
    simulator->renameInput(quint16(kClipPlayer), QStringLiteral("Clip Player"));
    ASSERT_TRUE(spinUntil([&] { return !delegate.lines.isEmpty(); }));
    // A rename is reported as one label line with no "configuration" line beside it; the input
    // keeps its place in the list.
    EXPECT_EQ(delegate.take(), QStringList({"input 6 Clip Player"}));
    EXPECT_EQ(controller->nameOfInputAtIndex(kClipPlayerPosition), QStringLiteral("Clip Player"));
    EXPECT_EQ(inputSignals, 1);
}

// Most real switchers also list a super source, key masks, multiviewers and
// direct inputs, whose port types have no code here: they are listed with
// their names all the same, with port type 0, and are neither external
// inputs nor outputs.
TEST_F(ATEMDeviceControllerTest, InputsOfPortTypesWithoutACodeAreListedByName)
{
    using Sim = SwitcherSimulator;
    Sim::Model model = Sim::defaultModel();
    const auto insertBefore = [&model](quint16 id, Sim::Model::Input input) {
        // An ID that is not in the model gives end(), and the input is then appended.
        const auto at = std::find_if(model.inputs.begin(), model.inputs.end(),
                                     [id](const Sim::Model::Input &each) { return each.id == id; });
        model.inputs.insert(at, input);
    };
    // Inserting twice before 8001 keeps the order of the calls: 6000 lands in front of 8001, then
    // 6110 between the two.
    insertBefore(8001, {6000, QStringLiteral("Super Source"), QStringLiteral("SSrc"), Sim::SuperSource});
    insertBefore(8001, {6110, QStringLiteral("ME 1 Key 1 Mask"), QStringLiteral("M1K1"), Sim::KeyMask});
    insertBefore(10010, {9001, QStringLiteral("Multiview 1"), QStringLiteral("MV1"), Sim::Multiviewer});
    model.inputs.append({11001, QStringLiteral("Camera 1 Direct"), QStringLiteral("CAM1"), Sim::ExternalDirect});
    make(model);
    ASSERT_TRUE(connectAndWait());

    QStringList inputs;
    for (const auto &input : controller->availableInputs()) {
        // A port type of zero has no four characters to show, so it is written as "0" and does not
        // go through stringWithOSType().
        inputs << QStringLiteral("%1 %2 %3 %4")
                      .arg(input->identifier())
                      .arg(input->name(), input->portType() ? ATEMDeviceController::stringWithOSType(input->portType())
                                                            : QStringLiteral("0"))
                      .arg(int(input->isExternal()));
    }
    // The four added inputs end in "0 0": no port type and not external, even the direct camera
    // input, whose name looks like a camera's.
    EXPECT_EQ(inputs, QStringList({"0 Black blak 0", "1 Camera 1 extn 1", "2 Camera 2 extn 1", "3 Camera 3 extn 1",
                                   "4 Camera 4 extn 1", "1000 Color Bars colb 0", "3010 Media Player 1 mpfl 0",
                                   "6000 Super Source 0 0", "6110 ME 1 Key 1 Mask 0 0", "8001 Aux 1 auxo 0",
                                   "8002 Aux 2 auxo 0", "9001 Multiview 1 0 0", "10010 Program meot 0",
                                   "11001 Camera 1 Direct 0 0"}));
    QStringList outputs;
    for (const auto &output : controller->availableOutputs())
        outputs << output->name();
    EXPECT_EQ(outputs, QStringList({"Program Output", "Preview", "Aux 1", "Aux 2"}));
    // Their positions count like any other's.
    EXPECT_EQ(controller->indexOfInputWithIdentifier(11001), 13);
}

TEST_F(ATEMDeviceControllerTest, NoResponseIsShownAndRetriedEveryFiveSeconds)
{
    make();
    simulator->goSilent();
    controller->connect();
    // The clock must not move before the attempt has begun: the first datagram heard shows that
    // the link is at work and its time-out can run.
    ASSERT_TRUE(spinUntil([&] { return simulator->datagramsHeard() == 1; }));
    EXPECT_TRUE(spinUntil([&] { return controller->isConnecting(); }));
    advance(5000ms);
    ASSERT_TRUE(spinUntil([&] { return shown.count(kNoResponse) == 1; }));
    EXPECT_FALSE(controller->isConnecting());
    // Between two attempts the controller is not connecting, yet a connection is still pending
    // because a retry is waiting. The two answers tell this state from a final failure.
    EXPECT_TRUE(controller->isConnectionPending());

    // Nothing before the 5 s are up; the next attempt's first hello after.
    const int heard = simulator->datagramsHeard();
    // 4.9 s leaves the retry one step short of its 5 s; the single 100 ms step further down
    // completes them.
    advance(4900ms);
    spinFor(30ms);
    EXPECT_EQ(simulator->datagramsHeard(), heard);
    advance(100ms);
    ASSERT_TRUE(spinUntil([&] { return simulator->datagramsHeard() > heard; }));
    advance(5000ms);
    ASSERT_TRUE(spinUntil([&] { return shown.count(kNoResponse) == 2; }));
}

// Both failures must show their message once and leave nothing pending, unlike a missing response,
// which is retried.
TEST_F(ATEMDeviceControllerTest, FailuresThatAreNeverRetried)
{
    struct Case {
        const char *what;
        bool withDiscovery;
        QString line;
    };
    for (const Case &c : {Case {"incompatible firmware", true, kIncompatible},
                          Case {"no switcher support", false, kNoDrivers}}) {
        SCOPED_TRACE(c.what);
        // The controller of the previous round was reset at the end of the loop, so make() can
        // replace the simulator here.
        make(SwitcherSimulator::defaultModel(), c.withDiscovery);
        simulator->answerWithVersion(3, 0);
        controller->connect();
        ASSERT_TRUE(spinUntil([&] { return shown.count(c.line) == 1; }));
        // What the link sent before it gave up (its answer to the version
        // packet) may still wait in the simulator's socket: a move of the
        // clock makes the simulator read it before the count is taken.
        advance(1ms, 1ms);
        const int heard = simulator->datagramsHeard();
        // 20 s is four times the retry delay, so a retry armed by mistake would show as new
        // datagrams or a second message.
        advance(20s, 500ms);
        spinFor(50ms);
        EXPECT_EQ(shown.count(c.line), 1);
        EXPECT_EQ(simulator->datagramsHeard(), heard);
        EXPECT_FALSE(controller->isConnectionPending());
        EXPECT_FALSE(controller->isConnected());
        settle();
        // Has to happen before the next make(), which destroys the old simulator first.
        controller.reset();
    }
}

TEST_F(ATEMDeviceControllerTest, LostSwitcherIsShownAndRetried)
{
    make();
    ASSERT_TRUE(connectAndWait());
    simulator->stop();
    // Nothing heard for 5 s: the link reports the loss.
    ASSERT_TRUE(advanceUntil([&] { return !controller->isConnected(); }));
    // Waits without moving the clock, so the retry delay still counts from the moment the loss was
    // noticed.
    ASSERT_TRUE(spinUntil([&] { return shown.count(kLost) == 1; }));
    EXPECT_FALSE(controller->isConnected());
    // The name belongs to the connection and is cleared with it.
    EXPECT_TRUE(controller->switcherName().isEmpty());
    // The retry comes 5 s later.
    advance(4900ms);
    spinFor(30ms);
    EXPECT_FALSE(controller->isConnecting());
    // Brings the time since the loss to 5.1 s, one step beyond the retry delay.
    advance(200ms);
    EXPECT_TRUE(spinUntil([&] { return controller->isConnecting(); }));
}

TEST_F(ATEMDeviceControllerTest, TurningControlOffCancelsAPendingRetry)
{
    make();
    simulator->goSilent();
    controller->connect();
    ASSERT_TRUE(spinUntil([&] { return simulator->datagramsHeard() == 1; }));
    advance(5000ms);
    ASSERT_TRUE(spinUntil([&] { return shown.count(kNoResponse) == 1; }));
    ASSERT_TRUE(controller->isConnectionPending());

    controller->disconnect();
    // Checked at once, without a wait: with no attempt under way, cancelling the retry takes
    // effect inside disconnect().
    EXPECT_FALSE(controller->isConnectionPending());
    const int heard = simulator->datagramsHeard();
    advance(20s, 500ms);
    spinFor(50ms);
    EXPECT_EQ(simulator->datagramsHeard(), heard);
    EXPECT_EQ(shown.count(kNoResponse), 1);

    // Connecting again arms the retries again.
    controller->connect();
    // Compared with the count taken after disconnecting, so a datagram of the new attempt is
    // needed to pass.
    ASSERT_TRUE(spinUntil([&] { return simulator->datagramsHeard() > heard; }));
    advance(5000ms);
    ASSERT_TRUE(spinUntil([&] { return shown.count(kNoResponse) == 2; }));
    EXPECT_TRUE(controller->isConnectionPending());
}

// Another thread keeps changing the preview while the main thread disconnects, ten times over with
// the same controller, so that each round also proves it can connect again. A deadlock would show
// as `settled` being false.
TEST_F(ATEMDeviceControllerTest, DisconnectingWhileEventsAreInFlightNeitherDeadlocksNorDeliversLateWork)
{
    make();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(connectAndWait());
        // Written by the main thread and read by the storm thread, hence atomic.
        std::atomic<bool> done = false;
        std::thread storm([&] {
            // Runs through the IDs 0 to 4, Black and the four cameras, so the preview changes with
            // each pass and the clip player is never chosen.
            for (quint16 i = 0; !done; i = quint16((i + 1) % 5)) {
                simulator->selectPreview(i);
                std::this_thread::sleep_for(200us);
            }
        });
        // Runs the main thread while the storm is on, so that events are really in flight when
        // disconnect() is called.
        spinFor(20ms);
        controller->disconnect();
        // Unregistration on the connection queue meets callbacks under way.
        const bool settled = spinUntil([&] { return !controller->isConnected() && !controller->isConnectionPending(); });
        // The storm is stopped and joined before `settled` is asserted. A failing ASSERT returns
        // from the test, and destroying a std::thread that is still joinable ends the whole
        // process.
        done = true;
        storm.join();
        ASSERT_TRUE(settled);
        // Work queued by the stopped monitoring is dropped.
        delegate.lines.clear();
        spinFor(30ms);
        EXPECT_TRUE(delegate.lines.isEmpty()) << delegate.lines.join(", ").toStdString();
    }
}

TEST_F(ATEMDeviceControllerTest, RoutingKeyersAndExternalAudio)
{
    make();
    ASSERT_TRUE(connectAndWait());
    delegate.lines.clear();
    // Fetches a fresh copy of the simulator's state at each call, so a predicate using it sees
    // changes as they arrive.
    const auto block = [&] { return simulator->state().mixEffectBlocks.value(0); };

    EXPECT_TRUE(controller->selectInputAtIndex(4, controller->indexOfProgramOutput()));
    // The answer true comes before the switcher has acted: the command still has to travel to the
    // simulator, hence the wait.
    EXPECT_TRUE(spinUntil([&] { return block().programInput == 4; }));
    EXPECT_TRUE(controller->selectInputAtIndex(5, controller->indexOfPreviewOutput()));
    // Input position 5 is Color Bars, and the simulator holds its ID, 1000. This shows that
    // selectInputAtIndex() turns positions into IDs.
    EXPECT_TRUE(spinUntil([&] { return block().previewInput == 1000; }));

    // An aux position answers YES and routes nothing.
    const qsizetype commands = simulator->receivedCommands().size();
    EXPECT_TRUE(controller->selectInputAtIndex(3, controller->indexOfOutputWithIdentifier(8001)));
    spinFor(50ms);
    EXPECT_EQ(simulator->receivedCommands().size(), commands);
    EXPECT_EQ(simulator->state().auxSources.value(0), 1);

    delegate.lines.clear();
    // Takes IDs for both the output and the input, where selectInputAtIndex() takes positions.
    EXPECT_TRUE(controller->setAuxOutputWithIdentifier(8001, 3));
    // The controller updates its own record and tells the delegate inside the call, before the
    // simulator has confirmed; neither check waits.
    EXPECT_EQ(controller->outputWithIdentifier(8001)->selectedSource(), 3);
    EXPECT_EQ(delegate.lines.value(0), QStringLiteral("selected 3 on 2"));
    EXPECT_TRUE(spinUntil([&] { return simulator->state().auxSources.value(0) == 3; }));
    EXPECT_FALSE(controller->setAuxOutputWithIdentifier(3, 2)); // not an aux output
    EXPECT_FALSE(controller->selectInputAtIndex(99, 0));
    EXPECT_FALSE(controller->selectInputAtIndex(0, 99));

    // Must exist before the key state changes, or the line looked for below could be printed
    // uncaptured.
    ConsoleCapture console;
    EXPECT_TRUE(controller->setKeyState(true, 1));
    EXPECT_TRUE(spinUntil([&] { return controller->keyStateForDownstreamKeyerAtIndex(1); }));
    EXPECT_FALSE(controller->keyStateForDownstreamKeyerAtIndex(0));
    // The number in this line is the position, 1, although the keyer there is labelled "Downstream
    // Keyer 2" in the list.
    EXPECT_TRUE(spinUntil([&] { return console.count("Downstream Keyer 1 has changed its OnAir state (1)") == 1; }));
    // With two keyers the positions are 0 and 1, so 2 is the first one out of range.
    EXPECT_FALSE(controller->setKeyState(true, 2));
    EXPECT_FALSE(controller->setKeyState(true, -1));

    // Both external inputs (1001, 1201) switch; the inputs with video stay.
    delegate.lines.clear();
    controller->setExternalAudioInputState(true);
    EXPECT_TRUE(controller->externalAudioInputState());
    EXPECT_TRUE(spinUntil([&] {
        // One copy serves both checks, so the two inputs are judged at the same moment.
        const SwitcherSimulator::Model state = simulator->state();
        return state.audioInput(1001)->mixOption != 0 && state.audioInput(1201)->mixOption != 0;
    }));
    EXPECT_EQ(simulator->state().audioInput(1)->mixOption, 0);
    // Each input's event reports every external input's state as it stands.
    EXPECT_TRUE(spinUntil([&] { return delegate.lines.count("audio 1") >= 2; }));
    spinFor(30ms);
    // Asked again after late events have had time to arrive: none of them may turn the state back
    // to off.
    EXPECT_TRUE(controller->externalAudioInputState());
}

// With a switcher present but connect() never called, the operations refuse, the lookups answer
// -1, null or empty, and nothing reaches the simulator.
TEST_F(ATEMDeviceControllerTest, OperationsAnswerNoWhenNotConnected)
{
    make();
    EXPECT_FALSE(controller->isConnected());
    EXPECT_FALSE(controller->selectInputAtIndex(0, 0));
    EXPECT_FALSE(controller->setAuxOutputWithIdentifier(8001, 1));
    EXPECT_FALSE(controller->setKeyState(true, 0));
    EXPECT_FALSE(controller->keyStateForDownstreamKeyerAtIndex(0));
    // Returns nothing, so the refusal shows in the state that stays false.
    controller->setExternalAudioInputState(true);
    EXPECT_FALSE(controller->externalAudioInputState());
    EXPECT_EQ(controller->indexOfSelectedInputForOutputAtIndex(0), -1);
    EXPECT_EQ(controller->indexOfInputWithName(QStringLiteral("Black")), -1);
    EXPECT_EQ(controller->indexOfProgramOutput(), -1);
    // Null, not merely empty, marks a position without an input.
    EXPECT_TRUE(controller->nameOfInputAtIndex(0).isNull());
    EXPECT_EQ(controller->programOutput(), nullptr);
    EXPECT_EQ(controller->numberOfInputs(), 0);
    EXPECT_TRUE(controller->switcherName().isEmpty());
    EXPECT_EQ(simulator->receivedCommands().size(), 0);
}

TEST(ATEMDeviceControllerClassTest, StringWithOSType)
{
    struct Case {
        uint32_t code;
        const char *text;
    };
    // The characters are read from the highest byte down: 0x70 'p', 0x67 'g', 0x69 'i', 0x70 'p'.
    // A trailing space, as in "aux ", is part of the code and is kept.
    for (const Case &c : {Case {0x70676970, "pgip"}, Case {platform::FourCC("extn"), "extn"},
                          Case {platform::FourCC("aux "), "aux "}}) {
        EXPECT_EQ(ATEMDeviceController::stringWithOSType(c.code), QLatin1String(c.text)) << c.text;
    }
}

TEST(ATEMDeviceControllerClassTest, ValidateIPAddress)
{
    struct Case {
        const char *address;
        bool valid;
    };
    for (const Case &c : {Case {"192.168.0.1", true}, Case {"1.2.3.4", true}, Case {"::1", false} /* under 7 */,
                          Case {"fe80::1:2", true}, Case {"2001:db8::8a2e:370:7334", true}, Case {"1.2.3", false},
                          Case {"256.1.1.1", false}, Case {"192.168.0.1 ", false}, Case {"switcher", false},
                          Case {"1.2.3.4.5", false}, Case {"", false}}) {
        EXPECT_EQ(ATEMDeviceController::validateIPAddress(QLatin1String(c.address)), c.valid) << c.address;
    }
}

} // namespace
