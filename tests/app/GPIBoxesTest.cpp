// The GPI boxes: the pin-word conversions, the box list built from the kit's
// entries, input reports and queued output changes, against a fake kit; and
// the hidapi kit on this machine, which has no box.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "app/GPICommanderApplicationDelegate.h"
#include "app/GPIDeviceController.h"
#include "app/GPIDeviceController_Delegate.h"
#include "app/GPIGlobalController.h"
#include "app/HIDAPIIOWarriorKit.h"
#include "platform/Dispatch.h"
#include "tests/doubles/FakeHIDDeviceAPI.h"
#include "tests/doubles/FakeIOWarriorKit.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QStringList>

#include <cstring>
#include <thread>

using namespace vantelo::test;

namespace {

// Plays the application behind the box list. Each input change becomes a short line such as "A 3
// on" (serial number, input, state), so a test compares order and content in one step.
class RecordingGPIApplication : public GPICommanderApplicationDelegate
{
public:
    void gpiCommanderDevicesListChanged() override { ++listChanges; }
    void gpiCommanderInputDidChangeTo(GPIDeviceController *device, int input, bool state) override
    {
        inputs.append(QStringLiteral("%1 %2 %3").arg(device->serialNumber()).arg(input).arg(state ? "on" : "off"));
    }
    int listChanges = 0;
    QStringList inputs;
};

// Sits between a box and its usual delegate: it notes the change, then hands it on to the next
// one, so the rest of the chain works as before. It also sees output changes, which the box list
// does not pass to the application. The next delegate is held by reference and must outlive this
// object.
class RecordingBoxDelegate : public GPIDeviceController_Delegate
{
public:
    explicit RecordingBoxDelegate(GPIDeviceController_Delegate &next) : m_next(next) {}
    void deviceWithSerialNumberInputAtIndexChangedStateTo(const QString &serial, int index, bool state) override
    {
        changes.append(QStringLiteral("%1 input %2 %3").arg(serial).arg(index).arg(state ? "on" : "off"));
        m_next.deviceWithSerialNumberInputAtIndexChangedStateTo(serial, index, state);
    }
    void deviceWithSerialNumberOutputAtIndexChangedStateTo(const QString &serial, int index, bool state) override
    {
        changes.append(QStringLiteral("%1 output %2 %3").arg(serial).arg(index).arg(state ? "on" : "off"));
        m_next.deviceWithSerialNumberOutputAtIndexChangedStateTo(serial, index, state);
    }
    QStringList changes;

private:
    GPIDeviceController_Delegate &m_next;
};

// The wire word of a pin word as the box holds it: every pin inverted.
uint32_t wireOf(uint32_t pins) { return ~pins; }

// Builds a real box list over a fake kit. Tests act on the kit as the hardware would, by plugging,
// unplugging and sending reports, and read the results from the recording application and from the
// words the kit was given to write.
class GPIBoxesTest : public ::testing::Test
{
protected:
    void start(int initializeResult = 0, const QStringList &boxesAtStart = {})
    {
        auto made = std::make_unique<FakeIOWarriorKit>();
        // The plain pointer is taken before the kit is moved into the controller, since made is
        // null afterwards. It is valid as long as the controller lives.
        kit = made.get();
        kit->initializeResult = initializeResult;
        // Boxes are plugged in, and the start result set, before the controller exists, because
        // the controller starts the kit while it is being constructed.
        for (const QString &serial : boxesAtStart)
            kit->plugIn(serial);
        controller = std::make_unique<GPIGlobalController>(std::move(made), &application);
    }

    QStringList serials() const
    {
        QStringList list;
        for (const auto &device : controller->devices())
            list.append(device->serialNumber());
        return list;
    }

    // Declared before the controller so that it is destroyed after it; the controller holds its
    // address.
    RecordingGPIApplication application;
    FakeIOWarriorKit *kit = nullptr; // owned by the controller
    std::unique_ptr<GPIGlobalController> controller;
};

} // namespace

TEST(GPIPinWordTest, PinWordsAndWireBytesConvertBothWays)
{
    struct Case
    {
        const char *name;
        uint32_t pins;
        std::array<uint8_t, 4> written; // byte 0 = bits 0-7
    };
    // Pins 0 to 23 are inputs and 24 to 31 outputs. A write inverts the output byte and sends ones
    // for the inputs, whatever the pin word says about them. For 0x82123456 only 0x82 counts:
    // inverted it is 0x7d, sent as the last byte after three of 0xff.
    const Case cases[] = {
        {"all zero", 0x00000000u, {0xff, 0xff, 0xff, 0xff}},
        {"output 0 on", 0x01000000u, {0xff, 0xff, 0xff, 0xfe}},
        {"all outputs on", 0xff000000u, {0xff, 0xff, 0xff, 0x00}},
        {"inputs only", 0x00a5c30fu, {0xff, 0xff, 0xff, 0xff}},
        {"outputs 1 and 7 with inputs", 0x82123456u, {0xff, 0xff, 0xff, 0x7d}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeIOWarriorKit kit;
        kit.plugIn(QStringLiteral("A"));
        kit.interfaceCount();
        // A new kit and box for each case, so that written() holds this case's write alone.
        GPIDeviceController box(kit, kit.interfaceAtIndex(0));
        EXPECT_EQ(box.setIOWarriorCurrentValues(c.pins), 0);
        ASSERT_EQ(kit.written().size(), 1u);
        EXPECT_EQ(kit.written().back().bytes, c.written);
    }

    // Reading: bytes in wire order back to the pin word (NOT).
    const struct
    {
        // Unlike a write, a read keeps the input bits: the wire word 0xff5aa5f0 inverts to
        // 0x00a55a0f, inputs included.
        uint32_t wire;
        uint32_t pins;
    } reads[] = {{0xffffffffu, 0x00000000u}, {0xfeffffffu, 0x01000000u}, {0x7ffffffeu, 0x80000001u},
                 {0x00000000u, 0xffffffffu}, {0xff5aa5f0u, 0x00a55a0fu}};
    for (const auto &r : reads) {
        FakeIOWarriorKit kit;
        kit.plugIn(QStringLiteral("A"));
        kit.interfaceCount();
        kit.setWire(QStringLiteral("A"), r.wire);
        GPIDeviceController box(kit, kit.interfaceAtIndex(0));
        uint32_t pins = 0;
        EXPECT_EQ(box.getIOWarriorCurrentValues(pins), 0);
        EXPECT_EQ(pins, r.pins) << std::hex << r.wire;
        // A read also becomes the remembered word, which the box falls back on when a later read
        // fails.
        EXPECT_EQ(box.lastKnownState(), r.pins);
    }
}

TEST(GPIPinWordTest, BitHelpersTakeTheIndexModulo32)
{
    uint32_t word = 0;
    // 33 modulo 32 is 1, so bit 1 is set and the word becomes 0x2. The index 65 further down leads
    // to the same bit.
    GPIDeviceController::setBitAtIndex(33, word);
    EXPECT_EQ(word, 0x2u);
    EXPECT_TRUE(GPIDeviceController::bitValueAtIndex(1, word));
    EXPECT_TRUE(GPIDeviceController::bitValueAtIndex(65, word));
    // The highest bit, set beside bit 1: 0x80000000 with 0x2 gives 0x80000002.
    GPIDeviceController::setBitAtIndex(31, word);
    EXPECT_EQ(word, 0x80000002u);
    GPIDeviceController::clearBitAtIndex(-31, word); // -31 mod 32 as unsigned is 1
    EXPECT_EQ(word, 0x80000000u);
}

TEST_F(GPIBoxesTest, InputReportsGoToTheApplicationOnlyWhenTheyChangeSomething)
{
    start(0, {QStringLiteral("A")});
    GPIDeviceController *box = controller->selectedGPICommander();
    ASSERT_NE(box, nullptr);
    // Passes on to the controller, which is the delegate the box would otherwise report to, so the
    // application still receives its inputs.
    RecordingBoxDelegate boxDelegate(*controller);
    box->setDelegate(&boxDelegate);

    // Input 3 becomes active.
    kit->sendReport(QStringLiteral("A"), wireOf(0x8));
    ASSERT_TRUE(spinUntil([&] { return !application.inputs.isEmpty(); }));
    EXPECT_EQ(application.inputs, QStringList{"A 3 on"});

    // The same report again reports nothing, even after a read changed the
    // remembered word.
    kit->setWire(QStringLiteral("A"), wireOf(0x0));
    // This read sets the remembered word to 0 without a report. The report sent next equals the
    // previous report and so counts as no change, although it differs from that word.
    EXPECT_FALSE(box->getInputStateAtIndex(3));
    kit->sendReport(QStringLiteral("A"), wireOf(0x8));
    // The absence of a notice cannot be waited for, so the loop is turned for a short fixed time
    // in which an unwanted one would arrive.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(application.inputs, QStringList{"A 3 on"});

    // A change a read has already absorbed is not reported again: input 5
    // goes on, is read, then a report carries it with input 6.
    kit->setWire(QStringLiteral("A"), wireOf(0x20));
    EXPECT_TRUE(box->inputs().at(5)->state());
    // 0x20 with 0x40 is 0x60, inputs 5 and 6. The read had already taken in input 5 going on and
    // input 3 going off, so neither is reported and only "A 6 on" is new.
    kit->sendReport(QStringLiteral("A"), wireOf(0x20 | 0x40));
    ASSERT_TRUE(spinUntil([&] { return application.inputs.size() == 2; }));
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(application.inputs, (QStringList{"A 3 on", "A 6 on"}));
    EXPECT_EQ(box->lastKnownState(), 0x60u);

    // Outputs set by the program come back in the next report as output
    // changes; the list forwards nothing for them.
    box->setOutputState(true, 2);
    // setOutputState only queues the write, so the wire word has to be awaited before it is sent
    // back as a report.
    ASSERT_TRUE(spinUntil([&] { return kit->written().size() == 1; }));
    kit->sendReport(QStringLiteral("A"), kit->wire(QStringLiteral("A")));
    ASSERT_TRUE(spinUntil([&] { return boxDelegate.changes.contains("A output 2 on"); }));
    spinFor(std::chrono::milliseconds(50));
    // The output change reached the box's delegate but not the application, whose list is
    // unchanged.
    EXPECT_EQ(application.inputs, (QStringList{"A 3 on", "A 6 on"}));
}

TEST_F(GPIBoxesTest, BoxPluggedInLaterIsListedAndSelected)
{
    start();
    EXPECT_TRUE(controller->devices().isEmpty());
    EXPECT_EQ(controller->selectedGPICommander(), nullptr);
    EXPECT_EQ(application.listChanges, 0);

    // Only interface-0 entries make boxes.
    kit->plugIn(QStringLiteral("B"), {0, 1});
    ASSERT_TRUE(spinUntil([&] { return application.listChanges == 1; }));
    EXPECT_EQ(serials(), QStringList{"B"});
    // The count covers the kit's entries, not boxes: two entries here, of which only one makes a
    // device.
    EXPECT_EQ(controller->interfaceCount(), 2);
    // The first box to appear is selected without being asked for, because nothing was selected
    // before.
    EXPECT_EQ(controller->selectedGPICommanderSerialNumber(), QStringLiteral("B"));
    EXPECT_EQ(controller->selectedGPICommander(), controller->devices().first().get());
    // 24 inputs and 8 outputs together make up the 32 bits of the pin word.
    EXPECT_EQ(controller->devices().first()->inputs().size(), 24u);
    EXPECT_EQ(controller->devices().first()->outputs().size(), 8u);
}

TEST_F(GPIBoxesTest, OnlyTheSelectedBoxForwardsInputsAndComesBackSelected)
{
    start(0, {QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_EQ(serials(), (QStringList{"A", "B"}));
    EXPECT_EQ(controller->selectedGPICommanderSerialNumber(), QStringLiteral("A"));

    // The box that is not selected reports first, so that a line wrongly forwarded for it would be
    // there by the time A's line has arrived.
    kit->sendReport(QStringLiteral("B"), wireOf(0x1));
    kit->sendReport(QStringLiteral("A"), wireOf(0x2));
    ASSERT_TRUE(spinUntil([&] { return !application.inputs.isEmpty(); }));
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(application.inputs, QStringList{"A 1 on"});

    // Selection: an unknown serial number changes nothing, empty takes the first.
    controller->selectGPICommanderWithSerialNumber(QStringLiteral("B"));
    EXPECT_EQ(controller->selectedGPICommanderSerialNumber(), QStringLiteral("B"));
    controller->selectGPICommanderWithSerialNumber(QStringLiteral("Z"));
    EXPECT_EQ(controller->selectedGPICommanderSerialNumber(), QStringLiteral("B"));

    // The selected box leaves: the list drops it but keeps the selection;
    // back again it is a new object, selected again.
    kit->unplug(QStringLiteral("B"));
    ASSERT_TRUE(spinUntil([&] { return controller->devices().size() == 1; }));
    // The serial number stays selected while its box is gone, so the selected device can be null
    // even though a number is selected. Callers have to check for both.
    EXPECT_EQ(controller->selectedGPICommanderSerialNumber(), QStringLiteral("B"));
    EXPECT_EQ(controller->selectedGPICommander(), nullptr);
    EXPECT_EQ(controller->findInterfaceIndexWithSerialNumber(QStringLiteral("B")), -1);

    // A weak pointer does not keep box A alive. If it has not expired at the end, the list itself
    // held on to the same object while B came back.
    std::weak_ptr<GPIDeviceController> watch = controller->devices().first();
    kit->plugIn(QStringLiteral("B"));
    ASSERT_TRUE(spinUntil([&] { return controller->devices().size() == 2; }));
    GPIDeviceController *after = controller->selectedGPICommander();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->serialNumber(), QStringLiteral("B"));
    // 0 stands for no interface, so the new object has a working entry from the kit.
    EXPECT_NE(after->listNode().interface, 0u);
    kit->sendReport(QStringLiteral("B"), wireOf(0x4));
    ASSERT_TRUE(spinUntil([&] { return application.inputs.size() == 2; }));
    EXPECT_EQ(application.inputs.last(), QStringLiteral("B 2 on"));
    EXPECT_FALSE(watch.expired()); // box A was kept

    controller->selectGPICommanderWithSerialNumber(QString());
    EXPECT_EQ(controller->selectedGPICommanderSerialNumber(), QStringLiteral("A"));
}

TEST_F(GPIBoxesTest, KitThatFailsToStartLogsTheWarningAndListsNothing)
{
    // Opened before the controller is made, so that a line logged during construction is caught.
    TechnicalLogWindow log;
    // A box is plugged in all the same, so the empty list comes from the failed start and not from
    // a lack of boxes.
    start(-7, {QStringLiteral("A")});
    EXPECT_TRUE(controller->devices().isEmpty());
    EXPECT_EQ(application.listChanges, 0);
    // The call can be repeated and hands on the kit's own result code unchanged.
    EXPECT_EQ(controller->initializeIOWarrior(), -7);
    const QString lines = log.linesSoFar();
    EXPECT_TRUE(lines.contains(QStringLiteral("!\t")) && lines.contains(QStringLiteral("IOWarriorInit returned -7")))
        << lines.toStdString();
}

TEST_F(GPIBoxesTest, BoxWithoutInterfaceAndFailedReadsKeepTheirWords)
{
    start();
    // An entry without an interface is still listed as a device; only its reads and writes fail.
    kit->plugInWithoutInterface(QStringLiteral("N"));
    ASSERT_TRUE(spinUntil([&] { return controller->devices().size() == 1; }));
    GPIDeviceController *box = controller->devices().first().get();
    // Compared again below to show that such a box fails by itself, without the kit being asked to
    // read.
    const int readsBefore = kit->reads();
    // An arbitrary non-zero word: it must come through the failed read unchanged, so a caller can
    // keep its old value in the argument.
    uint32_t pins = 0x1234u;
    EXPECT_EQ(box->getIOWarriorCurrentValues(pins), -1);
    EXPECT_EQ(pins, 0x1234u);
    EXPECT_EQ(box->setIOWarriorCurrentValues(0xff000000u), -1);
    EXPECT_EQ(kit->reads(), readsBefore);
    EXPECT_TRUE(kit->written().empty());
    EXPECT_EQ(box->lastKnownState(), 0u);

    // A box whose reads fail answers its last known word; a failed write is
    // ignored.
    kit->plugIn(QStringLiteral("R"));
    ASSERT_TRUE(spinUntil([&] { return controller->devices().size() == 2; }));
    GPIDeviceController *readable = controller->gpiCommanderDeviceWithSerialNumber(QStringLiteral("R"));
    // 0x01000010 has bit 4 and bit 24 set, which are input 4 and output 0.
    kit->setWire(QStringLiteral("R"), wireOf(0x01000010u));
    EXPECT_TRUE(readable->getInputStateAtIndex(4));
    kit->setFailReads(true);
    // The wire now says that all pins are off, so an answer of true can come only from the
    // remembered word.
    kit->setWire(QStringLiteral("R"), wireOf(0));
    EXPECT_TRUE(readable->getInputStateAtIndex(4));
    EXPECT_TRUE(readable->outputs().at(0)->state());
    kit->setFailReads(false);
    kit->setFailWrites(true);
    // The count is taken before the change is queued, because the write fails and leaves nothing
    // else to wait for.
    const int readsBeforeWrite = kit->reads();
    readable->setOutputState(true, 1);
    // The writer reads the box, then writes: its read is the sign it ran.
    ASSERT_TRUE(spinUntil([&] { return kit->reads() > readsBeforeWrite; }, std::chrono::seconds(30)));
    EXPECT_TRUE(kit->written().empty());
    // The word is the one the writer has just read, with all pins off. Bit 25, the output whose
    // write failed, is not remembered as on.
    EXPECT_EQ(readable->lastKnownState(), 0u);
}

TEST_F(GPIBoxesTest, OutputChangesAreQueuedAndWrittenInOrderApart)
{
    start(0, {QStringLiteral("A")});
    GPIDeviceController *box = controller->selectedGPICommander();
    ASSERT_NE(box, nullptr);

    bool otherBlockRan = false;
    // Queued ahead of the two output changes. Had either call turned the main queue, this block
    // would have run and set the flag.
    platform::Dispatch::mainQueue()->async([&] { otherBlockRan = true; });
    box->outputs().at(0)->setState(true);
    box->setOutputState(true, 3);
    EXPECT_FALSE(otherBlockRan); // nothing ran inside the calls
    EXPECT_TRUE(kit->written().empty());

    ASSERT_TRUE(spinUntil([&] { return kit->written().size() == 2; }));
    EXPECT_TRUE(otherBlockRan);
    const auto &written = kit->written();
    EXPECT_EQ(written[0].wire, 0xfeffffffu);           // output 0 on
    // Outputs 0 and 3 are bits 24 and 27, together 0x09000000, which inverts to 0xf6ffffff. The
    // second write keeps output 0 because it builds on the state left by the first.
    EXPECT_EQ(written[1].wire, 0xf6ffffffu);           // then output 3 as well
    // In nanoseconds: the two writes have to be at least 15 ms apart.
    EXPECT_GE(written[1].elapsedNs - written[0].elapsedNs, 15'000'000);
    EXPECT_TRUE(box->getOutputStateAtIndex(0));
    EXPECT_TRUE(box->getOutputStateAtIndex(3));
}

TEST_F(GPIBoxesTest, PulseInvertsTheOutputForAboutAFifthOfASecond)
{
    start(0, {QStringLiteral("A")});
    GPIDeviceController *box = controller->selectedGPICommander();
    // Switches the output on first, so the pulse has to go off and then on again. Its write is
    // awaited so that the pulse starts from a known state.
    box->setOutputAtIndex(5);
    ASSERT_TRUE(spinUntil([&] { return kit->written().size() == 1; }));

    box->outputs().at(5)->handlePulseCommand();
    // Three writes in all: the one above, the pulse's inversion and its return.
    ASSERT_TRUE(spinUntil([&] { return kit->written().size() == 3; }, std::chrono::seconds(5)));
    const auto &written = kit->written();
    // Output 5 is bit 24 + 5 = 29. The wire word is inverted first to turn it back into a pin
    // word.
    EXPECT_FALSE(GPIDeviceController::bitValueAtIndex(29, ~written[1].wire)); // off
    EXPECT_TRUE(GPIDeviceController::bitValueAtIndex(29, ~written[2].wire));  // on again
    // Measured between the two writes as the kit received them, from nanoseconds to whole
    // milliseconds, so the time the test spent waiting does not count.
    const qint64 gapMs = (written[2].elapsedNs - written[1].elapsedNs) / 1'000'000;
    EXPECT_GE(gapMs, 190);
    EXPECT_LT(gapMs, 2000); // loose: the machine may be busy
}

TEST_F(GPIBoxesTest, DroppedBoxWritesNothingQueued)
{
    start(0, {QStringLiteral("A")});
    controller->selectedGPICommander()->setOutputState(true, 0);
    // Unplugged before the event loop has turned, so the write is still queued when its box is
    // taken off the list.
    kit->unplug(QStringLiteral("A"));
    ASSERT_TRUE(spinUntil([&] { return controller->devices().isEmpty(); }));
    // Gives the queued write time to run; it must find its box gone and write nothing.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(kit->written().empty());
}

TEST(GPIHIDAPIKitTest, StartsWithoutABoxAndFindsNothing)
{
    HIDAPIIOWarriorKit kit;
    // Having no box is not a failure to start: the result is 0 and the list is simply empty.
    EXPECT_EQ(kit.initialize(), 0);
    kit.setDeviceChangeCallback([] {});
    EXPECT_FALSE(kit.isDevicePresent());
    EXPECT_EQ(kit.interfaceCount(), 0);
    // An index past the end gives an entry with interface 0, the same value that marks a box
    // without an interface.
    EXPECT_EQ(kit.interfaceAtIndex(0).interface, 0u);
    uint8_t report[4] = {};
    // The kit has handed out no interface here, so the number 1 is unknown to it and both calls
    // answer -1.
    EXPECT_EQ(kit.readReport(1, report), -1);
    EXPECT_EQ(kit.writeReport(1, report), -1);
}

TEST(GPIHIDAPIKitTest, ProgramStartsWithAnEmptyBoxListAndLogsNothing)
{
    TechnicalLogWindow log;
    ApplicationDelegate::Configuration configuration;
    configuration.resumePlaybackCacheDirectoryPath = makeTempFolder(QStringLiteral("resume"));
    configuration.actionsFolderPath = makeTempFolder(QStringLiteral("actions"));
    configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
    {
        // Lives in a block of its own, so that it is destroyed before the log is read and lines
        // written on the way out are checked as well.
        ApplicationDelegate delegate(std::move(configuration));
        delegate.init();
        ASSERT_NE(delegate.gpiGlobalController(), nullptr);
        EXPECT_TRUE(delegate.gpiGlobalController()->devices().isEmpty());
        spinFor(std::chrono::milliseconds(100));
    }
    const QString lines = log.linesSoFar();
    EXPECT_FALSE(lines.contains(QStringLiteral("IOWarrior"))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("GPI"))) << lines.toStdString();
}

// The real kit's threads over devices that are not there: the reader thread
// and the main thread's report reads and writes never call one device at
// the same time (the library's per-device error text would race), and every
// report and every write goes through.
TEST(GPIHIDAPIKitTest, TheReaderAndTheMainThreadNeverCallOneBoxAtOnce)
{
    // Shared between the kit and the test, which keeps feeding reports through it and reads its
    // counters at the end.
    auto api = std::make_shared<FakeHIDDeviceAPI>();
    const QByteArray path("/dev/hidraw7");
    api->plugIn(QStringLiteral("0000ABCD"), path);
    HIDAPIIOWarriorKit kit(api);
    ASSERT_EQ(kit.initialize(), 0);
    kit.setDeviceChangeCallback([] {});
    ASSERT_EQ(kit.interfaceCount(), 1);
    const IOWarriorListNode node = kit.interfaceAtIndex(0);
    ASSERT_NE(node.interface, 0u);

    uint8_t received[4] = {};
    int reports = 0;
    // The kit puts each report into this buffer before it calls back. The counter is a plain int
    // with no lock, so the test counts on the callback running on its own thread while spinUntil
    // turns the loop.
    kit.setInterruptCallback(node.interface, received, [&](IOWarriorInterface) { ++reports; });

    constexpr int kRounds = 200;
    // Plays the hardware: reports arrive from another thread while the loop below writes and reads
    // the same device.
    std::thread box([&] {
        for (int i = 0; i < kRounds; ++i)
            api->sendReport(path, {uint8_t(i), 0, 0, 0});
    });
    for (int i = 0; i < kRounds; ++i) {
        // The first two bytes carry the round number, so each round has its own word and a stale
        // answer would not match. Round 199 writes c7 00 55 aa.
        const uint8_t word[4] = {uint8_t(i), uint8_t(i >> 8), 0x55, 0xaa};
        EXPECT_EQ(kit.writeReport(node.interface, word), 0);
        uint8_t read[4] = {};
        EXPECT_EQ(kit.readReport(node.interface, read), 0);
        EXPECT_EQ(std::memcmp(read, word, 4), 0);
    }
    // After the join all reports have been sent, though some may still be waiting for delivery,
    // hence the wait that follows.
    box.join();
    ASSERT_TRUE(spinUntil([&] { return reports == kRounds; }));
    // Reports arrive in the order sent, so the last one, 199, is left in the buffer. The round
    // number has to fit in one byte for this comparison to tell the rounds apart.
    EXPECT_EQ(received[0], uint8_t(kRounds - 1));
    EXPECT_EQ(api->written(path).size(), size_t(kRounds));
    // The fake counts calls that enter one device while another is still inside it; a single one
    // would show up here.
    EXPECT_EQ(api->overlappingCalls(), 0);
}

// A box whose hidraw node cannot be opened yet (its rights come later) is
// tried again at the next change of the list and on a timer, and its
// failure is logged once, not at every try.
TEST(GPIHIDAPIKitTest, ABoxThatCouldNotBeOpenedIsTriedAgainAtTheNextChangeAndOnATimer)
{
    TechnicalLogWindow log;
    auto api = std::make_shared<FakeHIDDeviceAPI>();
    const QByteArray first("/dev/hidraw3");
    const QByteArray second("/dev/hidraw4");
    api->plugIn(QStringLiteral("00001111"), first);
    // Refused before the kit is made, so that its very first try to open the box fails.
    api->refuseToOpen(first, true);
    HIDAPIIOWarriorKit kit(api);
    ASSERT_EQ(kit.initialize(), 0);
    int changes = 0;
    kit.setDeviceChangeCallback([&] { ++changes; });
    // A box that cannot be opened still counts as an entry, with interface 0 until it has been
    // opened.
    ASSERT_EQ(kit.interfaceCount(), 1);
    EXPECT_EQ(kit.interfaceAtIndex(0).interface, 0u);

    // The timer's retry signals a change; the box still refuses: no new line.
    ASSERT_TRUE(spinUntil([&] { return changes == 1; }, std::chrono::seconds(10)));
    ASSERT_EQ(kit.interfaceCount(), 1);
    EXPECT_EQ(kit.interfaceAtIndex(0).interface, 0u);
    EXPECT_EQ(log.occurrences(QStringLiteral("GPI: cannot open the box 00001111")), 1) << log.linesSoFar().toStdString();

    // Rights given, and another box plugged in: the change opens both.
    api->refuseToOpen(first, false);
    // Plugged in after the rights are given, so the change it causes finds both boxes ready to
    // open.
    api->plugIn(QStringLiteral("00002222"), second);
    ASSERT_TRUE(spinUntil([&] { return changes >= 2; }, std::chrono::seconds(10)));
    ASSERT_EQ(kit.interfaceCount(), 2);
    EXPECT_NE(kit.interfaceAtIndex(0).interface, 0u);
    EXPECT_NE(kit.interfaceAtIndex(1).interface, 0u);
    // Counts successful opens only: the earlier refused tries on the first box are not in it.
    EXPECT_EQ(api->opens(), 2);

    // A box refused alone, then allowed: the timer alone opens it.
    HIDAPIIOWarriorKit later(api);
    // The second kit starts with the first box refused again, while the first kit already has that
    // box open.
    api->refuseToOpen(first, true);
    ASSERT_EQ(later.initialize(), 0);
    int laterChanges = 0;
    later.setDeviceChangeCallback([&] { ++laterChanges; });
    // Both entries are listed although one of them was refused.
    ASSERT_EQ(later.interfaceCount(), 2);
    // Nothing is plugged in or out from here on, so the change awaited next can come only from the
    // retry timer.
    api->refuseToOpen(first, false);
    ASSERT_TRUE(spinUntil([&] { return laterChanges >= 1; }, std::chrono::seconds(10)));
    ASSERT_EQ(later.interfaceCount(), 2);
    // Checked after the list has been asked for again; the interface is now set, so the retried
    // open went through.
    EXPECT_NE(later.interfaceAtIndex(0).interface, 0u);
}
