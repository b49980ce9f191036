// The switcher link against the switcher simulator, and against a peer the
// test scripts byte by byte, over real UDP sockets on the loopback address.
// All run on one manual clock: time-outs, resends and keep-alives happen
// when the test moves it, never by waiting.

#include "app/Switcher.h"
#include "app/SwitcherAudioInput.h"
#include "app/SwitcherAudioMixer.h"
#include "app/SwitcherDownstreamKey.h"
#include "app/SwitcherInput.h"
#include "app/SwitcherInputAux.h"
#include "app/SwitcherLinkDiscovery.h"
#include "app/SwitcherMixEffectBlock.h"
#include "app/SwitcherProtocol.h"
#include "app/SwitcherTransitionParameters.h"
#include "tests/doubles/ConsoleCapture.h"
#include "tests/doubles/ManualMonotonicClock.h"
#include "tests/doubles/SwitcherSimulator.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using platform::FourCC;
namespace P = SwitcherProtocol;

namespace {

// The events the callbacks received, as "<object> <code> <value read in the callback>".
class EventLog
{
public:
    void append(const QString &line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
        m_changed.notify_all();
    }

    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    QStringList take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }

    // Waits until `count` events have come, moving the clock on by `step`
    // between looks so that lost packets are sent again; false after 2000
    // looks.
    bool waitForCount(qsizetype count, ManualMonotonicClock &clock, std::chrono::milliseconds step = 20ms)
    {
        for (int look = 0; look < 2000; ++look) {
            {
                std::unique_lock lock(m_mutex);
                if (m_changed.wait_for(lock, 5ms, [&] { return m_lines.size() >= count; }))
                    return true;
            }
            if (!clock.advance(step))
                return false;
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_lines;
};

template <typename Base>
class RecordingCallback final : public Base
{
public:
    RecordingCallback(EventLog &log, QString name, std::function<QString()> value)
        : m_log(log), m_name(std::move(name)), m_value(std::move(value))
    {
    }
    void notify(FourCC eventType) override { m_log.append(m_name + ' ' + eventType.toString() + ' ' + m_value()); }

private:
    EventLog &m_log;
    const QString m_name;
    const std::function<QString()> m_value;
};

template <typename Base>
std::shared_ptr<Base> recorder(EventLog &log, const QString &name, std::function<QString()> value)
{
    return std::make_shared<RecordingCallback<Base>>(log, name, std::move(value));
}

template <typename T>
QString text(const std::optional<T> &value)
{
    if (!value)
        return QStringLiteral("none");
    if constexpr (std::is_same_v<T, QString>)
        return *value;
    else if constexpr (std::is_same_v<T, bool>)
        return *value ? QStringLiteral("1") : QStringLiteral("0");
    else
        return QString::number(*value);
}

// One connected switcher with a recording callback on each of its objects.
struct Connected {
    std::shared_ptr<Switcher> switcher;
    QList<std::shared_ptr<SwitcherInput>> inputs;
    std::shared_ptr<SwitcherMixEffectBlock> block;
    QList<std::shared_ptr<SwitcherDownstreamKey>> keys;
    QList<std::shared_ptr<SwitcherAudioInput>> audioInputs;

    std::shared_ptr<SwitcherInput> input(qint64 id) const
    {
        for (const auto &each : inputs) {
            if (each->inputId() == id)
                return each;
        }
        return nullptr;
    }
    std::shared_ptr<SwitcherAudioInput> audioInput(int index) const { return audioInputs.value(index); }

    // Every value the interface reads, one line each, to compare before and after.
    QStringList snapshot() const
    {
        QStringList lines {text(switcher->productName())};
        for (const auto &each : inputs) {
            lines << QStringLiteral("input %1 %2 %3 %4")
                         .arg(each->inputId())
                         .arg(text(each->stringProperty(SwitcherCode::LongName)))
                         .arg(text(each->integerProperty(SwitcherCode::PortType)))
                         .arg(each->auxInterface() ? text(each->auxInterface()->inputSource()) : QStringLiteral("-"));
        }
        lines << QStringLiteral("block %1 %2 %3 %4")
                     .arg(text(block->integerProperty(SwitcherCode::ProgramInput)))
                     .arg(text(block->integerProperty(SwitcherCode::PreviewInput)))
                     .arg(text(block->floatProperty(SwitcherCode::TransitionPosition)))
                     .arg(text(block->transitionParameters()->nextTransitionSelection()));
        for (const auto &key : keys)
            lines << QStringLiteral("key %1").arg(text(key->onAir()));
        for (const auto &each : audioInputs)
            lines << QStringLiteral("audio %1 %2").arg(text(each->type())).arg(text(each->state()));
        return lines;
    }
};

class SwitcherLinkTest : public ::testing::Test
{
protected:
    SwitcherLinkSession::Timings timings() const { return {}; }

    // Connects on another thread while this one moves the clock in `step`s;
    // answers the failure code (0 on success).
    FourCC connect(std::shared_ptr<Switcher> &switcher, std::chrono::milliseconds step = 50ms)
    {
        auto answer = std::async(std::launch::async, [this] { return discovery.connectTo(QStringLiteral("127.0.0.1")); });
        for (int look = 0; look < 2000 && answer.wait_for(5ms) != std::future_status::ready; ++look)
            EXPECT_TRUE(clock->advance(step));
        if (answer.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "connect did not answer";
            return FourCC("time");
        }
        const SwitcherDiscovery::Connection connection = answer.get();
        switcher = connection.switcher;
        EXPECT_EQ(connection.failure.value() == 0, switcher != nullptr);
        return connection.failure;
    }

    // Connects and registers a recording callback on every object.
    Connected connectAndRecord()
    {
        Connected connected;
        EXPECT_EQ(connect(connected.switcher).value(), 0u);
        if (!connected.switcher)
            return connected;
        Switcher &switcher = *connected.switcher;
        connected.inputs = switcher.inputs().value_or(QList<std::shared_ptr<SwitcherInput>>());
        connected.block = switcher.mixEffectBlocks().value().value(0);
        connected.keys = switcher.downstreamKeys().value_or(QList<std::shared_ptr<SwitcherDownstreamKey>>());
        connected.audioInputs = switcher.audioMixer()->audioInputs().value_or(QList<std::shared_ptr<SwitcherAudioInput>>());

        SwitcherMixEffectBlock *block = connected.block.get();
        EXPECT_TRUE(block->addCallback(recorder<SwitcherMixEffectBlockCallback>(log, QStringLiteral("block0"), [block] {
            return QStringLiteral("%1/%2/%3")
                .arg(text(block->integerProperty(SwitcherCode::ProgramInput)))
                .arg(text(block->integerProperty(SwitcherCode::PreviewInput)))
                .arg(text(block->floatProperty(SwitcherCode::TransitionPosition)));
        })));
        for (const auto &input : connected.inputs) {
            SwitcherInput *raw = input.get();
            EXPECT_TRUE(input->addCallback(recorder<SwitcherInputCallback>(
                log, QStringLiteral("input%1").arg(input->inputId()),
                [raw] { return text(raw->stringProperty(SwitcherCode::LongName)); })));
            if (SwitcherInputAux *aux = input->auxInterface().get()) {
                EXPECT_TRUE(aux->addCallback(recorder<SwitcherInputAuxCallback>(
                    log, QStringLiteral("aux%1").arg(input->inputId()), [aux] { return text(aux->inputSource()); })));
            }
        }
        for (int index = 0; index < connected.keys.size(); ++index) {
            SwitcherDownstreamKey *key = connected.keys[index].get();
            EXPECT_TRUE(key->addCallback(recorder<SwitcherDownstreamKeyCallback>(log, QStringLiteral("key%1").arg(index),
                                                                                 [key] { return text(key->onAir()); })));
        }
        for (int index = 0; index < connected.audioInputs.size(); ++index) {
            SwitcherAudioInput *audio = connected.audioInputs[index].get();
            EXPECT_TRUE(audio->addCallback(recorder<SwitcherAudioInputCallback>(
                log, QStringLiteral("audio%1").arg(index), [audio] { return text(audio->state()); })));
        }
        return connected;
    }

    std::shared_ptr<ManualMonotonicClock> clock = std::make_shared<ManualMonotonicClock>();
    SwitcherSimulator simulator {clock};
    SwitcherLinkDiscovery discovery {clock, simulator.port(), timings()};
    EventLog log;
};

TEST_F(SwitcherLinkTest, ConnectReadsProductInputsRoutingKeysAndAudio)
{
    std::shared_ptr<Switcher> switcher;
    ASSERT_EQ(connect(switcher).value(), 0u);
    EXPECT_EQ(switcher->productName().value_or(QString()), QStringLiteral("Test Switcher"));

    struct ExpectedInput {
        qint64 id;
        const char *name;
        FourCC portType;
        qint64 auxSource; // -1: no aux interface
    };
    const ExpectedInput expected[] = {
        {0, "Black", FourCC("blak"), -1},           {1, "Camera 1", FourCC("extn"), -1},
        {2, "Camera 2", FourCC("extn"), -1},        {3, "Camera 3", FourCC("extn"), -1},
        {4, "Camera 4", FourCC("extn"), -1},        {1000, "Color Bars", FourCC("colb"), -1},
        {3010, "Media Player 1", FourCC("mpfl"), -1}, {8001, "Aux 1", FourCC("auxo"), 1},
        {8002, "Aux 2", FourCC("auxo"), 2},         {10010, "Program", FourCC("meot"), -1},
    };
    const auto inputs = switcher->inputs();
    ASSERT_TRUE(inputs);
    ASSERT_EQ(inputs->size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < inputs->size(); ++i) {
        const SwitcherInput &input = *inputs->at(i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(input.inputId(), expected[i].id);
        EXPECT_EQ(input.stringProperty(SwitcherCode::LongName).value_or(QString()), QString::fromUtf8(expected[i].name));
        EXPECT_EQ(input.integerProperty(SwitcherCode::PortType).value_or(0), qint64(expected[i].portType.value()));
        EXPECT_EQ(input.auxInterface() != nullptr, expected[i].auxSource >= 0);
        if (input.auxInterface()) {
            EXPECT_EQ(input.auxInterface()->inputSource().value_or(-1), expected[i].auxSource);
        }
        // Only the listed properties are answered.
        EXPECT_FALSE(input.stringProperty(SwitcherCode::PortType));
        EXPECT_FALSE(input.integerProperty(SwitcherCode::LongName));
    }

    const auto blocks = switcher->mixEffectBlocks();
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 1);
    const SwitcherMixEffectBlock &block = *blocks->first();
    EXPECT_EQ(block.integerProperty(SwitcherCode::ProgramInput).value_or(-1), 1);
    EXPECT_EQ(block.integerProperty(SwitcherCode::PreviewInput).value_or(-1), 2);
    EXPECT_EQ(block.floatProperty(SwitcherCode::TransitionPosition).value_or(-1), 0.0);
    EXPECT_FALSE(block.integerProperty(SwitcherCode::TransitionPosition));
    EXPECT_EQ(block.transitionParameters()->nextTransitionSelection().value_or(0)
                  & SwitcherTransitionParameters::SelectionBackground,
              SwitcherTransitionParameters::SelectionBackground);

    const auto keys = switcher->downstreamKeys();
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 2);
    EXPECT_EQ(keys->at(0)->onAir(), std::optional(false));

    const auto audioInputs = switcher->audioMixer()->audioInputs();
    ASSERT_TRUE(audioInputs);
    QStringList types;
    for (const auto &audio : *audioInputs) {
        types << audio->type().value_or(FourCC()).toString();
        EXPECT_EQ(audio->state(), std::optional(false));
    }
    EXPECT_EQ(types, QStringList({"embv", "embv", "embv", "embv", "adin", "adin"}));
    EXPECT_EQ(simulator.sessionCount(), 1);
}

TEST_F(SwitcherLinkTest, EachSettingChangesTheSwitcherAndComesBackAsItsEvent)
{
    Connected c = connectAndRecord();
    ASSERT_TRUE(c.switcher);
    const auto aux1 = c.input(8001)->auxInterface();

    struct Case {
        const char *what;
        std::function<bool()> set;
        QString event;
        std::function<bool(const SwitcherSimulator::Model &)> taken;
    };
    const Case cases[] = {
        {"program", [&] { return c.block->setIntegerProperty(SwitcherCode::ProgramInput, 3); }, "block0 pgip 3/2/0",
         [](const SwitcherSimulator::Model &s) { return s.mixEffectBlocks[0].programInput == 3; }},
        {"preview", [&] { return c.block->setIntegerProperty(SwitcherCode::PreviewInput, 1000); }, "block0 pvip 3/1000/0",
         [](const SwitcherSimulator::Model &s) { return s.mixEffectBlocks[0].previewInput == 1000; }},
        {"aux source", [&] { return aux1->setInputSource(4); }, "aux8001 ipsC 4",
         [](const SwitcherSimulator::Model &s) { return s.auxSources[0] == 4; }},
        {"key on air", [&] { return c.keys[1]->setOnAir(true); }, "key1 onaC 1",
         [](const SwitcherSimulator::Model &s) { return s.downstreamKeysOnAir[1]; }},
        {"key off air", [&] { return c.keys[1]->setOnAir(false); }, "key1 onaC 0",
         [](const SwitcherSimulator::Model &s) { return !s.downstreamKeysOnAir[1]; }},
        {"audio on", [&] { return c.audioInput(4)->setMixOption(SwitcherCode::MixOptionOn); }, "audio4 imiC 1",
         [](const SwitcherSimulator::Model &s) { return s.audioInputs[4].mixOption == 1; }},
        {"audio off", [&] { return c.audioInput(4)->setMixOption(SwitcherCode::MixOptionOff); }, "audio4 imiC 0",
         [](const SwitcherSimulator::Model &s) { return s.audioInputs[4].mixOption == 0; }},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        ASSERT_TRUE(each.set());
        ASSERT_TRUE(log.waitForCount(1, *clock));
        EXPECT_EQ(log.take(), QStringList {each.event});
        EXPECT_TRUE(each.taken(simulator.state()));
    }

    // Requests the switcher could not take are refused before they are sent.
    EXPECT_FALSE(c.block->setIntegerProperty(SwitcherCode::ProgramInput, 999));
    EXPECT_FALSE(c.block->setIntegerProperty(SwitcherCode::PreviewInput, -1));
    EXPECT_FALSE(c.block->setIntegerProperty(SwitcherCode::TransitionPosition, 1));
    EXPECT_FALSE(aux1->setInputSource(70000));
    EXPECT_FALSE(c.audioInput(4)->setMixOption(FourCC("afv ")));
    EXPECT_EQ(simulator.receivedCommands().size(), qsizetype(std::size(cases)));
}

TEST_F(SwitcherLinkTest, ScriptedChangesReachTheirCallbacksWithTheNewValue)
{
    Connected c = connectAndRecord();
    ASSERT_TRUE(c.switcher);

    struct Case {
        const char *what;
        std::function<void()> script;
        QStringList events;
    };
    const Case cases[] = {
        // Each message's event reads the state as that message left it.
        {"cut", [&] { simulator.cut(); }, {"block0 pgip 2/2/0", "block0 pvip 2/1/0"}},
        {"auto transition",
         [&] { simulator.autoTransition(4); },
         // Each position arrives as "in transition"; the end comes with the
         // position back at 0 before program and preview swap.
         {"block0 iits 2/1/0.25", "block0 iits 2/1/0.5", "block0 iits 2/1/0.75", "block0 iits 2/1/0",
          "block0 pgip 1/1/0", "block0 pvip 1/2/0"}},
        {"preview", [&] { simulator.selectPreview(3010); }, {"block0 pvip 1/3010/0"}},
        {"aux", [&] { simulator.routeAux(1, 1000); }, {"aux8002 ipsC 1000"}},
        {"keyer", [&] { simulator.setKeyOnAir(0, true); }, {"key0 onaC 1"}},
        {"rename", [&] { simulator.renameInput(3, QStringLiteral("Studio B")); }, {"input3 lgnm Studio B"}},
        {"audio input", [&] { simulator.setAudioMixOption(1201, 1); }, {"audio5 imiC 1"}},
        // A change to the value already there is no event.
        {"same keyer state", [&] { simulator.setKeyOnAir(0, true); simulator.setKeyOnAir(1, true); }, {"key1 onaC 1"}},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        each.script();
        ASSERT_TRUE(log.waitForCount(each.events.size(), *clock));
        EXPECT_EQ(log.take(), each.events);
    }

    simulator.setNextTransitionSelection(2);
    simulator.setKeyOnAir(1, false); // the selection has no event: wait for the one after it
    ASSERT_TRUE(log.waitForCount(1, *clock));
    EXPECT_EQ(c.block->transitionParameters()->nextTransitionSelection(), std::optional<quint32>(2));
}

TEST_F(SwitcherLinkTest, RemovingACallbackStopsItsEvents)
{
    std::shared_ptr<Switcher> switcher;
    ASSERT_EQ(connect(switcher).value(), 0u);
    const auto block = switcher->mixEffectBlocks()->first();
    const auto kept = recorder<SwitcherMixEffectBlockCallback>(log, "kept", [] { return QString(); });
    const auto removed = recorder<SwitcherMixEffectBlockCallback>(log, "removed", [] { return QString(); });
    ASSERT_TRUE(block->addCallback(kept));
    ASSERT_TRUE(block->addCallback(removed));
    EXPECT_FALSE(block->addCallback(removed)); // once only
    EXPECT_FALSE(block->addCallback(nullptr));

    simulator.selectPreview(3);
    ASSERT_TRUE(log.waitForCount(2, *clock));
    EXPECT_EQ(log.take(), QStringList({"kept pvip ", "removed pvip "}));

    ASSERT_TRUE(block->removeCallback(removed));
    EXPECT_FALSE(block->removeCallback(removed));
    simulator.selectPreview(4);
    simulator.cut();
    ASSERT_TRUE(log.waitForCount(3, *clock));
    EXPECT_EQ(log.take(), QStringList({"kept pvip ", "kept pgip ", "kept pvip "}));

    // A callback may remove itself while it is being called.
    struct SelfRemoving : SwitcherDownstreamKeyCallback {
        std::shared_ptr<SwitcherDownstreamKey> key;
        std::weak_ptr<SelfRemoving> self;
        EventLog *log = nullptr;
        void notify(FourCC code) override
        {
            log->append("self " + code.toString());
            key->removeCallback(self.lock());
            key.reset();
        }
    };
    auto selfRemoving = std::make_shared<SelfRemoving>();
    selfRemoving->key = switcher->downstreamKeys()->first();
    selfRemoving->self = selfRemoving;
    selfRemoving->log = &log;
    ASSERT_TRUE(selfRemoving->key->addCallback(selfRemoving));
    simulator.setKeyOnAir(0, true);
    simulator.setKeyOnAir(0, false);
    simulator.selectPreview(2); // a later event to wait for
    ASSERT_TRUE(log.waitForCount(2, *clock));
    EXPECT_EQ(log.take(), QStringList({"self onaC", "kept pvip "}));
}

TEST_F(SwitcherLinkTest, SilentSwitcherFailsWithNoResponseAfterTheAnswerTimeout)
{
    simulator.goSilent();
    auto answer = std::async(std::launch::async, [this] { return discovery.connectTo(QStringLiteral("127.0.0.1")); });
    // The first hello fixes the start of the answer time-out.
    for (int look = 0; look < 10000 && simulator.datagramsHeard() == 0; ++look)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(simulator.datagramsHeard(), 1);

    const auto step = 100ms;
    for (auto waited = 0ms; waited + step < timings().answerTimeout; waited += step)
        ASSERT_TRUE(clock->advance(step));
    EXPECT_EQ(answer.wait_for(20ms), std::future_status::timeout);
    ASSERT_TRUE(clock->advance(step));
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const SwitcherDiscovery::Connection connection = answer.get();
    EXPECT_EQ(connection.failure, SwitcherCode::ConnectNoResponse);
    EXPECT_EQ(connection.switcher, nullptr);
    // The hello was sent again at every resend interval meanwhile.
    EXPECT_EQ(simulator.datagramsHeard(), int(timings().answerTimeout / timings().resendInterval));
    EXPECT_EQ(simulator.sessionCount(), 0);
}

TEST_F(SwitcherLinkTest, AnotherMajorProtocolVersionIsIncompatible)
{
    struct Case {
        quint16 major, minor;
        bool connects;
    };
    for (const Case &each : {Case {3, 0, false}, Case {1, 99, false}, Case {2, 31, true}}) {
        SCOPED_TRACE(QStringLiteral("%1.%2").arg(each.major).arg(each.minor).toStdString());
        simulator.answerWithVersion(each.major, each.minor);
        std::shared_ptr<Switcher> switcher;
        ConsoleCapture console;
        const FourCC failure = connect(switcher);
        if (each.connects) {
            EXPECT_EQ(failure.value(), 0u);
        } else {
            EXPECT_EQ(failure, SwitcherCode::ConnectIncompatible);
            EXPECT_EQ(console.count(QStringLiteral("speaks protocol version %1.%2").arg(each.major).arg(each.minor)), 1);
        }
    }
}

TEST_F(SwitcherLinkTest, InvalidAddressFailsAtOnce)
{
    for (const char *address : {"", "switcher.local", "300.1.2.3", "1.2.3"})
        EXPECT_EQ(discovery.connectTo(QString::fromLatin1(address)).failure, SwitcherCode::ConnectInvalidAddress) << address;
}

TEST_F(SwitcherLinkTest, SwitcherThatStopsIsReportedDisconnectedOnceAndReadsFail)
{
    Connected c = connectAndRecord();
    ASSERT_TRUE(c.switcher);
    ASSERT_TRUE(c.switcher->addCallback(recorder<SwitcherCallback>(log, "switcher", [] { return QString(); })));
    ConsoleCapture console;
    const auto stoppedAt = clock->now();
    simulator.stop();
    ASSERT_TRUE(log.waitForCount(1, *clock, 100ms));
    EXPECT_EQ(log.take(), QStringList {"switcher sedi "});
    EXPECT_GE(clock->now() - stoppedAt, timings().silenceTimeout - 500ms); // the last ping came before the stop
    EXPECT_EQ(console.count("is lost (nothing heard from it)"), 1);

    EXPECT_FALSE(c.switcher->productName());
    EXPECT_FALSE(c.switcher->inputs());
    EXPECT_FALSE(c.switcher->mixEffectBlocks());
    EXPECT_FALSE(c.switcher->downstreamKeys());
    EXPECT_EQ(c.switcher->audioMixer(), nullptr);
    EXPECT_FALSE(c.block->integerProperty(SwitcherCode::ProgramInput));
    EXPECT_FALSE(c.block->setIntegerProperty(SwitcherCode::ProgramInput, 2));
    EXPECT_FALSE(c.keys[0]->setOnAir(true));
    EXPECT_FALSE(c.input(1)->stringProperty(SwitcherCode::LongName));

    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(clock->advance(1s));
    EXPECT_TRUE(log.lines().isEmpty()); // reported once
}

TEST_F(SwitcherLinkTest, CommandsAndEventsArriveInOrderWithOnePacketInThreeLost)
{
    simulator.dropShare(1.0 / 3.0, 62);
    Connected c = connectAndRecord();
    ASSERT_TRUE(c.switcher);
    ASSERT_EQ(c.inputs.size(), 10);

    // Scripted changes, one packet each.
    const quint16 previews[] = {3, 4, 1000, 3010, 0, 3, 4, 1000, 3010, 0, 3, 4};
    QStringList expected;
    for (const quint16 id : previews) {
        simulator.selectPreview(id);
        expected << QStringLiteral("block0 pvip 1/%1/0").arg(id);
    }
    ASSERT_TRUE(log.waitForCount(expected.size(), *clock));
    EXPECT_EQ(log.take(), expected);

    // Commands from the link, queued one after the other.
    expected.clear();
    bool onAir = false;
    for (int i = 0; i < 12; ++i) {
        onAir = !onAir;
        ASSERT_TRUE(c.keys[0]->setOnAir(onAir));
        expected << QStringLiteral("key0 onaC %1").arg(onAir ? 1 : 0);
    }
    ASSERT_TRUE(log.waitForCount(expected.size(), *clock));
    EXPECT_EQ(log.take(), expected);
    EXPECT_EQ(simulator.receivedCommands().size(), 12);
    EXPECT_TRUE(c.switcher->productName()); // still connected
}

// Hostile or broken packets: each leaves the session running and the cache
// as it was, with one console line for the whole session.
TEST_F(SwitcherLinkTest, MalformedAndForeignPacketsChangeNothing)
{
    Connected c = connectAndRecord();
    ASSERT_TRUE(c.switcher);
    const QStringList before = c.snapshot();
    const SwitcherSimulator::SessionInfo session = simulator.sessions().value(0);
    ConsoleCapture console;

    const auto cmd = [](const char (&name)[5], QByteArray body) { return P::command(FourCC(name), body); };
    const auto bytes = [](std::initializer_list<int> values) {
        QByteArray out;
        for (int v : values)
            out.append(char(v));
        return out;
    };
    const auto reliable = [&](const QByteArray &payload) {
        return P::datagram(P::FlagReliable, session.sessionId, 0, simulator.sessions().value(0).nextPacketId, payload);
    };
    QByteArray longLength = cmd("PrgI", bytes({0, 0, 0, 3}));
    P::putU16(longLength, 0, 200);
    QByteArray zeroLength = cmd("PrgI", bytes({0, 0, 0, 3}));
    P::putU16(zeroLength, 0, 0);
    QByteArray lengthLie = reliable(cmd("PrgI", bytes({0, 0, 0, 3})));
    P::putU16(lengthLie, 0, quint16((P::FlagReliable << 11) | 60));
    QByteArray manyInputs;
    for (int id = 100; id < 130; ++id)
        manyInputs += cmd("InPr", QByteArray(2, char(id)) + QByteArray(34, 'x'));

    struct Case {
        const char *what;
        bool raw;          // a datagram as it is, else commands in a reliable packet
        QByteArray bytes;
    };
    const Case cases[] = {
        {"shorter than a header", true, bytes({0x08, 0x0c, 0x80, 0x01})},
        {"length field past the datagram", true, lengthLie},
        {"command length past the packet", false, longLength},
        {"command length zero", false, zeroLength},
        {"body too short", false, cmd("PrgI", bytes({0, 0}))},
        {"program on an unknown input", false, cmd("PrgI", bytes({0, 0, 0x03, 0xe7}))},
        {"program on an unknown block", false, cmd("PrgI", bytes({5, 0, 0, 3}))},
        {"a good change beside a bad one", false, cmd("PrgI", bytes({0, 0, 0, 3})) + cmd("PrvI", bytes({0, 0, 0x27, 0x0f}))},
        {"aux past the last", false, cmd("AuxS", bytes({9, 0, 0, 3}))},
        {"key past the last", false, cmd("DskS", bytes({200, 1, 0, 0, 0, 0, 0, 0}))},
        {"key state not a Boolean", false, cmd("DskS", bytes({0, 7, 0, 0, 0, 0, 0, 0}))},
        {"position past the end", false, cmd("TrPs", bytes({0, 1, 5, 0, 0x4e, 0x21, 0, 0}))},
        {"transition position cut short", false, cmd("TrPs", bytes({0, 1, 5, 0, 0x10}))},
        {"audio input not listed", false, cmd("AMIP", bytes({0x10, 0x92, 2, 0, 0, 1, 0, 0x20, 1, 0, 0x80, 0, 0, 0, 0, 0}))},
        {"audio input's mix option unknown", false, cmd("AMIP", bytes({0x03, 0xe9, 2, 0, 0, 1, 0, 0x20, 9, 0, 0x80, 0, 0, 0, 0, 0}))},
        {"a second topology", false, cmd("_top", bytes({4, 20, 4, 8}))},
        {"thirty new inputs", false, manyInputs},
        {"unknown message names", false, cmd("Xyzw", QByteArray(12, 'x')) + cmd("AMLv", QByteArray())},
        {"another session's ID", true, P::datagram(P::FlagReliable, quint16(session.sessionId + 1), 0, session.nextPacketId,
                                                   cmd("PrgI", bytes({0, 0, 0, 3})))},
        {"an accepting hello in the session", true,
         P::datagram(P::FlagHello, session.sessionId, 0, 0, P::helloBody(P::HelloAccepted, 7))},
        {"a closing for another session", true,
         P::datagram(P::FlagHello, quint16(session.sessionId + 1), 0, 0, P::helloBody(P::HelloClosing))},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        if (each.raw)
            simulator.sendDatagram(each.bytes);
        else
            simulator.sendCommands(each.bytes);
        // A real change after it shows that the session still runs and has
        // read past the packet.
        simulator.setKeyOnAir(1, true);
        simulator.setKeyOnAir(1, false);
        ASSERT_TRUE(log.waitForCount(2, *clock));
        EXPECT_EQ(log.take(), QStringList({"key1 onaC 1", "key1 onaC 0"}));
        EXPECT_EQ(c.snapshot(), before);
    }

    // A packet that would be taken, but from another port of the same host.
    const int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(stranger, 0);
    sockaddr_in client {};
    client.sin_family = AF_INET;
    client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    client.sin_port = htons(session.clientPort);
    const QByteArray forged = reliable(cmd("PrgI", bytes({0, 0, 0, 3})));
    ASSERT_EQ(::sendto(stranger, forged.constData(), size_t(forged.size()), 0, reinterpret_cast<sockaddr *>(&client),
                       sizeof client),
              forged.size());
    ::close(stranger);
    simulator.setKeyOnAir(1, true);
    ASSERT_TRUE(log.waitForCount(1, *clock));
    EXPECT_EQ(log.take(), QStringList {"key1 onaC 1"});
    EXPECT_EQ(c.block->integerProperty(SwitcherCode::ProgramInput), std::optional<qint64>(1));

    EXPECT_EQ(console.count(QStringLiteral("dropped a malformed packet")), 1);
}

TEST_F(SwitcherLinkTest, ASwitcherThatRefusesOrClosesTheSessionIsToldApart)
{
    // A switcher serving as many clients as it can refuses the hello.
    simulator.rejectNewSessions(true);
    {
        ConsoleCapture console;
        std::shared_ptr<Switcher> switcher;
        EXPECT_EQ(connect(switcher), SwitcherCode::ConnectRejected);
        EXPECT_EQ(console.count("refused the session"), 1);
    }
    simulator.rejectNewSessions(false);

    // A connected switcher closing the session is answered and lost at once,
    // without waiting for the silence time-out.
    Connected c = connectAndRecord();
    ASSERT_TRUE(c.switcher);
    ASSERT_TRUE(c.switcher->addCallback(recorder<SwitcherCallback>(log, "switcher", [] { return QString(); })));
    ConsoleCapture console;
    simulator.closeSessions();
    ASSERT_TRUE(log.waitForCount(1, *clock, 1ms));
    EXPECT_EQ(log.take(), QStringList {"switcher sedi "});
    EXPECT_EQ(console.count("is lost (it closed the session)"), 1);
    EXPECT_FALSE(c.switcher->productName());
    // Our answer ended the session there; we asked for no closing of our own.
    for (int look = 0; look < 100 && simulator.sessionCount() > 0; ++look)
        ASSERT_TRUE(clock->advance(10ms));
    EXPECT_EQ(simulator.sessionCount(), 0);
    EXPECT_EQ(simulator.closingsHeard(), 0);
}

TEST_F(SwitcherLinkTest, LettingGoOfTheSwitcherClosesTheSession)
{
    std::shared_ptr<Switcher> switcher;
    ASSERT_EQ(connect(switcher).value(), 0u);
    std::shared_ptr<SwitcherMixEffectBlock> block = switcher->mixEffectBlocks()->first();
    ASSERT_EQ(simulator.sessionCount(), 1);
    // An object of the connection still holds it.
    switcher.reset();
    ASSERT_TRUE(clock->advance(10ms));
    EXPECT_EQ(simulator.closingsHeard(), 0);
    // The last holder ends the session: the switcher frees its place at once
    // instead of after its own time-out.
    block.reset();
    for (int look = 0; look < 1000 && simulator.closingsHeard() == 0; ++look)
        ASSERT_TRUE(clock->advance(1ms));
    EXPECT_EQ(simulator.closingsHeard(), 1);
    EXPECT_EQ(simulator.sessionCount(), 0);
}

TEST_F(SwitcherLinkTest, KeepAlivesHoldAQuietSessionOpenAtBothEnds)
{
    // A switcher that sends nothing of its own for a long while: only our
    // keep-alives, and its acknowledgements of them, pass.
    SwitcherSimulator::Timings quiet;
    quiet.pingInterval = std::chrono::hours(1);
    SwitcherSimulator quietSwitcher(clock, SwitcherSimulator::defaultModel(), quiet);
    SwitcherLinkDiscovery quietDiscovery(clock, quietSwitcher.port(), timings());
    auto answer = std::async(std::launch::async, [&] { return quietDiscovery.connectTo(QStringLiteral("127.0.0.1")); });
    for (int look = 0; look < 2000 && answer.wait_for(5ms) != std::future_status::ready; ++look)
        ASSERT_TRUE(clock->advance(50ms));
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const std::shared_ptr<Switcher> switcher = answer.get().switcher;
    ASSERT_TRUE(switcher);
    ConsoleCapture console;
    for (int step = 0; step < 200; ++step)
        ASSERT_TRUE(clock->advance(100ms)); // four silence time-outs
    EXPECT_TRUE(switcher->productName());
    EXPECT_EQ(quietSwitcher.sessionCount(), 1);
    EXPECT_EQ(console.count("is lost"), 0);
}

// The link's own bytes on the wire, against a peer that the test scripts
// byte by byte, using the handshake examples of a public write-up of the
// protocol (client session ID 0x7440 there; ours is random, so it is
// patched in).
class SwitcherLinkWireTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(peer, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr *>(&address), &length), 0);
        port = ntohs(address.sin_port);
        timeval wait {10, 0}; // ends a hang only
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    void TearDown() override { ::close(peer); }

    // The next datagram from the link, as hex.
    QByteArray receive()
    {
        QByteArray buffer(2048, '\0');
        socklen_t length = sizeof link;
        const ssize_t size = ::recvfrom(peer, buffer.data(), size_t(buffer.size()), 0,
                                        reinterpret_cast<sockaddr *>(&link), &length);
        return size < 0 ? QByteArray("nothing") : buffer.left(size).toHex(' ');
    }
    // A reliable packet of the switcher's session (0x8001 unless given):
    // its first flag bits as the write-ups draw them (0x08 reliable, 0x20
    // sent again), its packet ID and its commands.
    void sendState(quint8 flagBits, quint16 packetId, const QByteArray &commandsHex, quint16 session = 0x8001)
    {
        const QByteArray commands = QByteArray::fromHex(commandsHex);
        const int length = 12 + int(commands.size());
        QByteArray bytes;
        bytes.append(char(flagBits | (length >> 8)));
        bytes.append(char(length & 0xff));
        bytes.append(char(session >> 8));
        bytes.append(char(session & 0xff));
        bytes.append(QByteArray::fromHex("00 00 00 00 00 00"));
        bytes.append(char(packetId >> 8));
        bytes.append(char(packetId & 0xff));
        send((bytes + commands).toHex());
    }
    void send(const QByteArray &hex)
    {
        const QByteArray bytes = QByteArray::fromHex(hex);
        ASSERT_EQ(::sendto(peer, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr *>(&link),
                           sizeof link),
                  bytes.size());
    }

    // The state of a switcher with one block and inputs 1 and 2, in two
    // packets (commands as a switcher sends them, leftovers in their padding).
    static constexpr const char *kFirstState = "00 0c a5 17 5f 76 65 72 00 02 00 1e"             // _ver 2.30
                                               "00 20 00 00 5f 74 6f 70 01 05 00 00 00 01 01 04" // _top: 1 block, no keys or aux
                                               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                               "00 2c 00 00 49 6e 50 72 00 01 43 61 6d 65 72 61" // InPr 1 "Camera 1"
                                               "20 31 00 82 00 00 00 1e 00 d1 f5 bc 00 00 43 61"
                                               "6d 31 01 d4 00 03 00 01 00 53 1f 03"
                                               "00 2c 00 00 49 6e 50 72 00 02 43 61 6d 65 72 61" // InPr 2 "Camera 2"
                                               "20 32 00 b0 00 d1 f5 b8 00 d1 f5 80 00 15 43 61"
                                               "6d 32 01 80 00 01 00 01 00 02 1f 03";
    static constexpr const char *kLastState = "00 0c 6e 21 50 72 67 49 00 6e 00 01"             // PrgI 1
                                              "00 10 00 00 50 72 76 49 00 58 00 02 00 00 00 01" // PrvI 2
                                              "00 10 00 00 54 72 53 53 00 00 01 00 01 01 00 01" // TrSS: background
                                              "00 10 00 00 54 72 50 73 00 00 19 73 00 00 f8 7c" // TrPs: no transition
                                              "00 0c 00 00 49 6e 43 6d 01 00 00 00";            // InCm

    // Takes the link through the handshake and the state above; answers the
    // connected switcher.
    std::shared_ptr<Switcher> connectQuietly(SwitcherLinkDiscovery &discovery)
    {
        auto answer = std::async(std::launch::async, [&] { return discovery.connectTo(QStringLiteral("127.0.0.1")); });
        const QByteArray client = receive().mid(6, 5);
        send("10 14 " + client + " 00 00 00 00 00 00 00 00 02 00 00 01 00 00 00 00");
        receive();
        sendState(0x08, 1, kFirstState);
        receive();
        sendState(0x08, 2, kLastState);
        receive();
        if (answer.wait_for(10s) != std::future_status::ready)
            return nullptr;
        return answer.get().switcher;
    }

    std::shared_ptr<ManualMonotonicClock> clock = std::make_shared<ManualMonotonicClock>();
    int peer = -1;
    quint16 port = 0;
    sockaddr_in link {};
};

TEST_F(SwitcherLinkWireTest, HandshakeDumpAcknowledgementsAndClosingByteForByte)
{
    SwitcherLinkDiscovery discovery(clock, port);
    auto answer = std::async(std::launch::async, [&] { return discovery.connectTo(QStringLiteral("127.0.0.1")); });

    // The hello: SYN, length 20, our session ID (top bit clear), opcode 1.
    const QByteArray hello = receive();
    ASSERT_EQ(hello.size(), 20 * 3 - 1) << hello.constData();
    const QByteArray client = hello.mid(6, 5); // "hh ll"
    EXPECT_EQ(hello.left(6), "10 14 ");
    EXPECT_EQ(QByteArray::fromHex(client).at(0) & 0x80, 0);
    EXPECT_EQ(hello.mid(11), " 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00");

    // The switcher accepts and assigns session 1: the link acknowledges the
    // answer under its own ID, then speaks under 0x8001.
    send("10 14 " + client + " 00 00 00 00 00 00 00 00 02 00 00 01 00 00 00 00");
    EXPECT_EQ(receive(), "80 0c " + client + " 00 00 00 00 00 00 00 00");

    // The state, in two reliable packets (commands as a switcher sends them,
    // leftovers in their padding); each is acknowledged by its ID.
    sendState(0x08, 1, kFirstState);
    EXPECT_EQ(receive(), "80 0c 80 01 00 01 00 00 00 00 00 00");
    // Sent again (its acknowledgement lost): acknowledged again, not used twice.
    sendState(0x28, 1, kFirstState);
    EXPECT_EQ(receive(), "80 0c 80 01 00 01 00 00 00 00 00 00");
    sendState(0x08, 2, kLastState);
    EXPECT_EQ(receive(), "80 0c 80 01 00 02 00 00 00 00 00 00");
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    std::shared_ptr<Switcher> switcher = answer.get().switcher;
    ASSERT_TRUE(switcher);
    std::shared_ptr<SwitcherMixEffectBlock> block = switcher->mixEffectBlocks()->first();
    EXPECT_EQ(block->integerProperty(SwitcherCode::ProgramInput), std::optional<qint64>(1));
    EXPECT_EQ(block->integerProperty(SwitcherCode::PreviewInput), std::optional<qint64>(2));
    EXPECT_EQ(switcher->inputs()->size(), 2);

    // A command goes as the next reliable packet of our own count, with our
    // acknowledgement in it.
    ASSERT_TRUE(block->setIntegerProperty(SwitcherCode::PreviewInput, 1));
    EXPECT_EQ(receive(), "88 18 80 01 00 02 00 00 00 00 00 01 00 0c 00 00 43 50 76 49 00 00 00 01");
    // Unacknowledged, it goes again with the resend flag.
    ASSERT_TRUE(clock->advance(200ms));
    EXPECT_EQ(receive(), "a8 18 80 01 00 02 00 00 00 00 00 01 00 0c 00 00 43 50 76 49 00 00 00 01");
    // The switcher asks for everything from packet 1 again.
    send("40 0c 80 01 00 00 00 01 00 00 00 00");
    EXPECT_EQ(receive(), "a8 18 80 01 00 02 00 00 00 00 00 01 00 0c 00 00 43 50 76 49 00 00 00 01");
    send("80 0c 80 01 00 01 00 00 00 00 00 00");

    // Quiet for the keep-alive interval: an empty reliable packet.
    ASSERT_TRUE(clock->advance(500ms));
    EXPECT_EQ(receive(), "88 0c 80 01 00 02 00 00 00 00 00 02");
    send("80 0c 80 01 00 02 00 00 00 00 00 00");

    // Letting go: the closing of the write-up's example, under our session.
    block.reset();
    switcher.reset();
    EXPECT_EQ(receive(), "10 14 80 01 00 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00");
}

// Switchers that leave the assigned ID out of their hello answer (0 there)
// say it in the header of their first reliable packet: the link speaks under
// that one from then on, as it does under the answer's own.
TEST_F(SwitcherLinkWireTest, TheSessionIDComesFromTheHelloAnswerOrElseTheFirstReliablePacket)
{
    const struct {
        const char *answer; // bytes 2-3 of the answer's payload
        quint16 session;    // the ID the switcher's packets carry
        const char *hex;    // as the link writes it
    } cases[] = {
        {"00 01", 0x8001, "80 01"},
        {"00 00", 0x8a3c, "8a 3c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        SwitcherLinkDiscovery discovery(clock, port);
        auto answer = std::async(std::launch::async, [&] { return discovery.connectTo(QStringLiteral("127.0.0.1")); });
        const QByteArray client = receive().mid(6, 5);
        send("10 14 " + client + " 00 00 00 00 00 00 00 00 02 00 " + c.answer + " 00 00 00 00");
        EXPECT_EQ(receive(), "80 0c " + client + " 00 00 00 00 00 00 00 00");
        if (QByteArray(c.answer) == "00 00") {
            // Nothing else is taken for the session: an acknowledgement of
            // another session is not a reliable packet.
            send("80 0c 80 07 00 00 00 00 00 00 00 00");
        }
        sendState(0x08, 1, kFirstState, c.session);
        EXPECT_EQ(receive(), QByteArray("80 0c ") + c.hex + " 00 01 00 00 00 00 00 00");
        sendState(0x08, 2, kLastState, c.session);
        EXPECT_EQ(receive(), QByteArray("80 0c ") + c.hex + " 00 02 00 00 00 00 00 00");
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        std::shared_ptr<Switcher> switcher = answer.get().switcher;
        ASSERT_TRUE(switcher);
        EXPECT_EQ(switcher->inputs()->size(), 2);

        // Commands and the closing go under it.
        std::shared_ptr<SwitcherMixEffectBlock> block = switcher->mixEffectBlocks()->first();
        ASSERT_TRUE(block->setIntegerProperty(SwitcherCode::PreviewInput, 1));
        EXPECT_EQ(receive(), QByteArray("88 18 ") + c.hex + " 00 02 00 00 00 00 00 01 00 0c 00 00 43 50 76 49 00 00 00 01");
        block.reset();
        switcher.reset();
        EXPECT_EQ(receive(), QByteArray("10 14 ") + c.hex + " 00 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00");
    }
}

TEST_F(SwitcherLinkWireTest, ASwitcherThatAcknowledgesNothingIsLost)
{
    SwitcherLinkDiscovery discovery(clock, port);
    const std::shared_ptr<Switcher> switcher = connectQuietly(discovery);
    ASSERT_TRUE(switcher);
    EventLog log;
    ASSERT_TRUE(switcher->addCallback(recorder<SwitcherCallback>(log, "switcher", [] { return QString(); })));
    ConsoleCapture console;
    ASSERT_TRUE(switcher->mixEffectBlocks()->first()->setIntegerProperty(SwitcherCode::ProgramInput, 2));
    ASSERT_TRUE(receive().startsWith("88 18 80 01")); // on its way at the clock's start
    // The switcher keeps pinging, so it is not silent, but never takes our
    // packet: once it has gone unacknowledged for the silence time-out, the
    // session is lost.
    for (quint16 ping = 3; ping < 3 + 9; ++ping) {
        sendState(0x08, ping, "");
        ASSERT_TRUE(clock->advance(500ms));
    }
    EXPECT_TRUE(log.lines().isEmpty());
    sendState(0x08, 12, "");
    ASSERT_TRUE(clock->advance(500ms));
    ASSERT_TRUE(log.waitForCount(1, *clock, 1ms));
    EXPECT_EQ(log.take(), QStringList {"switcher sedi "});
    EXPECT_EQ(console.count("is lost (it acknowledges nothing we send)"), 1);
}

} // namespace
