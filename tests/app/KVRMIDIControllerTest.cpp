// The MIDI client: which messages become notes, reception on the service's
// thread handed to the main queue, connections and their failures, the
// note on and delayed note off sent, the device-list check, with the fake
// MIDI service; and the RtMidi service on a machine without a sequencer.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/KVRMIDIController.h"
#include "app/KVRMIDIController_Delegate.h"
#include "app/RtMidiBackend.h"
#include "tests/doubles/FakeMIDIBackend.h"
#include "tests/doubles/ShownLogMessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <vector>

using namespace vantelo::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for the application's delegate and only records what it is told, so a test can compare
// the calls once the event loop has run.
class RecordingMIDIDelegate : public KVRMIDIController_Delegate
{
public:
    void midiDeviceListDidChange() override { ++listChanges; }
    void receivedMIDINote(const KVRMIDINote &note) override
    {
        notes.push_back({note.channel(), note.note(), note.sourceIndex()});
        // Latches: one note delivered off the application's thread makes this false for the rest
        // of the test, even if later notes arrive correctly.
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    // The defaulted comparison lets a whole vector of received notes be checked at once, so order
    // and count are tested along with the values.
    struct Received
    {
        int32_t channel;
        int32_t note;
        int32_t sourceIndex;
        bool operator==(const Received &) const = default;
    };

    int listChanges = 0;
    std::vector<Received> notes;
    bool onMainThread = true;
};

// Each test gets a fresh fake service with two sources and two destinations. Controllers are
// locals of the test body, so they are destroyed before the delegate, which they are given by
// plain pointer, and before the fixture's own hold on the service.
class KVRMIDIControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: Keys gets index 0 and Pads index 1, and the tests expect those
        // indexes as endpoint references and source indexes.
        backend->addSource(QStringLiteral("Keys"));
        backend->addSource(QStringLiteral("Pads"));
        backend->addDestination(QStringLiteral("Lights"));
        backend->addDestination(QStringLiteral("Recorder"));
        // Must come before a controller is made or the static name lists are asked for, since both
        // go to the shared service.
        MIDIBackend::setShared(backend);
    }
    // Drops the fake, so that later tests do not find it; after a null the shared service is the
    // RtMidi one, as the last tests rely on.
    void TearDown() override { MIDIBackend::setShared(nullptr); }

    // Gives null when the service refuses the client, so callers check the result before using it.
    std::unique_ptr<KVRMIDIController> makeController()
    {
        return KVRMIDIController::initWithClientName(QStringLiteral("Vantelo Video"), &delegate);
    }

    std::shared_ptr<FakeMIDIBackend> backend = std::make_shared<FakeMIDIBackend>();
    RecordingMIDIDelegate delegate;
};

} // namespace

TEST(KVRMIDINote, OnlyAThreeByteNoteOnWithVelocityBecomesANote)
{
    const struct
    {
        const char *name;
        // The low four bits of the first byte are the channel: 0x93 gives 3. The note keeps its
        // low seven bits: 0xBC is 188, less 128 leaves 60, which is 0x3C.
        Bytes packet;
        bool accepted;
        int32_t channel;
        int32_t note;
    } cases[] = {
        {"note on, channel 0", {0x90, 60, 100}, true, 0, 60},
        {"note on, channel 15", {0x9F, 127, 1}, true, 15, 127},
        {"note byte masked to seven bits", {0x93, 0xBC, 64}, true, 3, 0x3C},
        {"note on with velocity 0 is a note off", {0x90, 60, 0}, false, 0, 0},
        {"note off", {0x80, 60, 100}, false, 0, 0},
        {"two bytes", {0x90, 60}, false, 0, 0},
        {"two note ons in one packet", {0x90, 60, 100, 0x90, 61, 100}, false, 0, 0},
        {"system exclusive", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, false, 0, 0},
        {"control change", {0xB0, 7, 100}, false, 0, 0},
        {"empty", {}, false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The 7 occurs in no packet's expected result; it must come back unchanged as the source
        // index.
        const auto note = KVRMIDINote::initWithMIDIPacket(c.packet, 7);
        ASSERT_EQ(note.has_value(), c.accepted);
        // Refused rows hold zeros for channel and note that mean nothing, so they stop here.
        if (!note)
            continue;
        EXPECT_EQ(note->channel(), c.channel);
        EXPECT_EQ(note->note(), c.note);
        EXPECT_EQ(note->sourceIndex(), 7);
    }
}

TEST_F(KVRMIDIControllerTest, NotesFromTheConnectedSourceReachTheDelegateOnTheMainQueue)
{
    auto controller = makeController();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(backend->clientNames(), QStringList{"Vantelo Video"});
    const auto connection = controller->connectionToSourceWithName(QStringLiteral("Pads"), QStringLiteral("Source"));
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->isOpen());
    EXPECT_EQ(connection->portName(), QStringLiteral("Source"));
    // Pads was added second, hence 1; the same number returns as the source index of each note
    // below.
    EXPECT_EQ(connection->endPointReference(), 1u);
    EXPECT_EQ(controller->sourceConnections(), QList<std::shared_ptr<KVRMIDIConnection>>{connection});

    backend->sendFromSource(QStringLiteral("Pads"), {0x91, 60, 90});
    backend->sendFromSource(QStringLiteral("Pads"), {0x91, 61, 0}); // note off: refused
    backend->sendFromSource(QStringLiteral("Keys"), {0x92, 62, 90}); // not connected
    backend->sendFromSource(QStringLiteral("Pads"), {0x9F, 63, 1});
    // Queued, never called on the service's thread or inside its callback.
    EXPECT_TRUE(delegate.notes.empty());
    // Running the event loop is what delivers the queued notes. Four messages went out, but only
    // the first and the last should count.
    ASSERT_TRUE(spinUntil([&] { return delegate.notes.size() == 2; }));
    // Reaching two is not enough: the extra time would let a wrongly accepted third note show up
    // before the comparison.
    spinFor(std::chrono::milliseconds(30));
    EXPECT_EQ(delegate.notes,
              (std::vector<RecordingMIDIDelegate::Received>{{1, 60, 1}, {15, 63, 1}}));
    EXPECT_TRUE(delegate.onMainThread);

    // Closed: the port is gone and nothing more arrives.
    controller->closeConnection(connection);
    EXPECT_FALSE(connection->isOpen());
    EXPECT_TRUE(controller->sourceConnections().isEmpty());
    EXPECT_TRUE(backend->openPorts().isEmpty());
    // No check follows directly; the final count of two notes, after more event processing, covers
    // this one as well.
    backend->sendFromSource(QStringLiteral("Pads"), {0x91, 64, 90});

    // A note already queued when the controller goes is dropped with it.
    const auto again = controller->connectionToSourceWithName(QStringLiteral("Keys"), QStringLiteral("Source"));
    ASSERT_NE(again, nullptr);
    backend->sendFromSource(QStringLiteral("Keys"), {0x90, 65, 90});
    // The event loop has not run since the note was sent, so it is still waiting when the
    // controller is destroyed.
    controller.reset();
    EXPECT_TRUE(backend->clientNames().isEmpty());
    // The test still holds the connection, so the object outlives its controller and has to report
    // itself closed.
    EXPECT_FALSE(again->isOpen());
    spinFor(std::chrono::milliseconds(60));
    EXPECT_EQ(delegate.notes.size(), 2u);
}

TEST_F(KVRMIDIControllerTest, ConnectionFailuresAnswerNoneAndLogTheirText)
{
    ShownLogMessages shown;
    auto controller = makeController();
    ASSERT_NE(controller, nullptr);
    const struct
    {
        const char *name;
        bool source;
        const char *endpoint;
        int portCreationStatus;
        bool refuseConnections;
        // An empty list means the failure shows no message at all, as when an endpoint refuses a
        // connection after its port was created.
        QStringList expectedShown;
    } cases[] = {
        {"unknown source", true, "Drums", 0, false, {"1 MIDIController: no matching source found!"}},
        {"empty source name", true, "", 0, false, {"1 MIDIController: no matching source found!"}},
        {"input port refused", true, "Keys", -50, false, {"1 MIDIController: error creating input port (-50)!"}},
        {"source refuses the connection", true, "Keys", 0, true, {}},
        {"unknown destination", false, "Mixer", 0, false, {"1 MIDIController: no matching destination found!"}},
        {"output port refused", false, "Lights", -10830, false,
         {"1 MIDIController: error creating output port (-10830)!"}},
        {"destination refuses the connection", false, "Lights", 0, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        // Both settings are written for every row, so a failure set up by one row cannot leak into
        // the next.
        backend->portCreationStatus = c.portCreationStatus;
        backend->refuseConnections = c.refuseConnections;
        const QString endpoint = QLatin1String(c.endpoint);
        const auto connection =
            c.source ? controller->connectionToSourceWithName(endpoint, QStringLiteral("Source"))
                     : controller->connectionToDestinationWithName(endpoint, QStringLiteral("Destination"));
        EXPECT_EQ(connection, nullptr);
        EXPECT_EQ(shown.messages(), c.expectedShown);
        // One controller serves all rows, so a failure must leave nothing behind. In the refused
        // connection rows the port itself was created with status 0 and has to be removed again.
        EXPECT_TRUE(backend->openPorts().isEmpty());
        EXPECT_TRUE(controller->sourceConnections().isEmpty());
        EXPECT_TRUE(controller->destinationConnections().isEmpty());
    }

    // A client the service refuses: logged once, no controller.
    shown.clear();
    backend->clientCreationStatus = -10843;
    EXPECT_EQ(makeController(), nullptr);
    EXPECT_EQ(shown.messages(), QStringList{"1 Error creating MIDI client object."});
}

TEST_F(KVRMIDIControllerTest, SendingPlaysANoteOnAndItsNoteOffAHundredMillisecondsLater)
{
    auto controller = makeController();
    ASSERT_NE(controller, nullptr);
    const auto lights =
        controller->connectionToDestinationWithName(QStringLiteral("Lights"), QStringLiteral("Destination"));
    ASSERT_NE(lights, nullptr);

    const auto start = FakeMIDIBackend::Clock::now();
    // Out-of-range values are masked, so no status byte enters the stream.
    controller->sendNoteToAllConnectedDestinations(KVRMIDINote::initWithChannel(17, 200, 0));
    // Checked before the event loop runs: the note on goes out within the call itself, and only
    // the note off waits.
    ASSERT_EQ(backend->sent().size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return backend->sent().size() == 2; }));
    // Long enough for a second note off to appear, which the count of two would then catch.
    spinFor(std::chrono::milliseconds(150));
    const auto sent = backend->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].destination, QStringLiteral("Lights"));
    EXPECT_EQ(sent[0].portName, QStringLiteral("Destination"));
    // Channel 17 keeps its low four bits, 1, giving 0x91; note 200 keeps its low seven, 200 - 128
    // = 72. The velocity sent is 100.
    EXPECT_EQ(sent[0].bytes, (Bytes{0x91, 72, 100}));
    EXPECT_EQ(sent[1].destination, QStringLiteral("Lights"));
    EXPECT_EQ(sent[1].bytes, (Bytes{0x81, 72, 100}));
    EXPECT_LT(sent[0].at - start, std::chrono::milliseconds(20));
    // The lower limit is the promised delay; the upper one leaves 300 ms for a timer that fires
    // late.
    const auto gap = sent[1].at - sent[0].at;
    EXPECT_GE(gap, std::chrono::milliseconds(100));
    EXPECT_LT(gap, std::chrono::milliseconds(400));

    // Closed before its note off: the note off is not sent.
    controller->sendNoteToAllConnectedDestinations(KVRMIDINote::initWithChannel(2, 50, 0));
    controller->closeConnection(lights);
    // Well past the 100 ms delay, so a note off that was still pending would have been sent by
    // now.
    spinFor(std::chrono::milliseconds(250));
    ASSERT_EQ(backend->sent().size(), 3u);
    EXPECT_EQ(backend->sent()[2].bytes, (Bytes{0x92, 50, 100}));

    // The controller gone before the note off: nothing more either.
    ASSERT_NE(controller->connectionToDestinationWithName(QStringLiteral("Recorder"), QStringLiteral("Destination")),
              nullptr);
    // Lights is closed, so Recorder alone receives this note and the total rises by one, to four.
    controller->sendNoteToAllConnectedDestinations(KVRMIDINote::initWithChannel(0, 1, 0));
    controller.reset();
    spinFor(std::chrono::milliseconds(250));
    ASSERT_EQ(backend->sent().size(), 4u);
    EXPECT_EQ(backend->sent()[3].destination, QStringLiteral("Recorder"));
}

TEST_F(KVRMIDIControllerTest, ChangedEndpointsReachTheDelegateWithinAboutASecond)
{
    backend->addSource(QString()); // endpoints without a name are left out
    EXPECT_EQ(KVRMIDIController::availableSourceNames(), (QStringList{"Keys", "Pads"}));
    EXPECT_EQ(KVRMIDIController::availableDestinationNames(), (QStringList{"Lights", "Recorder"}));

    auto controller = makeController();
    ASSERT_NE(controller, nullptr);
    // Longer than the roughly one second between checks, so at least one check runs. The endpoints
    // present when the controller was made must not count as a change.
    spinFor(std::chrono::milliseconds(1300));
    EXPECT_EQ(delegate.listChanges, 0); // nothing changed

    QElapsedTimer waited;
    waited.start();
    backend->addSource(QStringLiteral("Drums"));
    ASSERT_TRUE(spinUntil([&] { return delegate.listChanges == 1; }, std::chrono::seconds(3)));
    // The wait above allows three seconds to tell a missing call from a late one; this is the
    // actual limit.
    EXPECT_LT(waited.elapsed(), 1600);

    // Destinations are watched too, and a removal counts like an addition.
    backend->removeDestination(QStringLiteral("Recorder"));
    ASSERT_TRUE(spinUntil([&] { return delegate.listChanges == 2; }, std::chrono::seconds(3)));
    EXPECT_EQ(KVRMIDIController::availableSourceNames(), (QStringList{"Keys", "Pads", "Drums"}));
}

TEST(RtMidiBackend, WithoutASequencerListsNothingAndRefusesTheClient)
{
    // With a sequencer present the client could be created and real ports listed, so the
    // expectations below would not hold.
    if (QFile::exists(QStringLiteral("/dev/snd/seq")))
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    MIDIBackend::setShared(nullptr);
    ASSERT_NE(dynamic_cast<RtMidiBackend *>(MIDIBackend::shared().get()), nullptr);
    ShownLogMessages shown;
    EXPECT_TRUE(KVRMIDIController::availableSourceNames().isEmpty());
    EXPECT_TRUE(KVRMIDIController::availableDestinationNames().isEmpty());
    // Listing without a sequencer gives empty lists silently; only creating the client, below,
    // shows a message.
    EXPECT_TRUE(shown.messages().isEmpty());

    RecordingMIDIDelegate delegate;
    EXPECT_EQ(KVRMIDIController::initWithClientName(QStringLiteral("Vantelo Video"), &delegate), nullptr);
    EXPECT_EQ(shown.messages(), QStringList{"1 Error creating MIDI client object."});
}

TEST(RtMidiBackend, PortNamesLoseTheSequencerNumbersThatChangeOnReplug)
{
    // Only a final client and port pair is cut, with the space before it. The 24:0 and 28:0 rows
    // give the same name, so a device plugged in again still matches. In "Pads:Pads 2 130:1" the 2
    // belongs to the name and stays, and "Synth 24:0 Out" is untouched because its numbers are not
    // at the end.
    const struct
    {
        const char *listed;
        const char *device;
    } cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"nanoKONTROL2:nanoKONTROL2 MIDI 1 24:0", "nanoKONTROL2:nanoKONTROL2 MIDI 1"},
        {"nanoKONTROL2:nanoKONTROL2 MIDI 1 28:0", "nanoKONTROL2:nanoKONTROL2 MIDI 1"},
        {"USB Uno MIDI Interface:USB Uno MIDI Interface MIDI 1 20:0", "USB Uno MIDI Interface:USB Uno MIDI Interface MIDI 1"},
        {"Pads:Pads 2 130:1", "Pads:Pads 2"},
        {"Client-128:Vantelo Video 128:0", "Client-128:Vantelo Video"},
        // Names without the numbers (stored by hand, other backends) stand as they are.
        {"Keys", "Keys"},
        {"Synth 24:0 Out", "Synth 24:0 Out"},
        {"", ""},
    };
    for (const auto &row : cases)
        EXPECT_EQ(RtMidiBackend::deviceName(QString::fromUtf8(row.listed)), QString::fromUtf8(row.device)) << row.listed;
}
