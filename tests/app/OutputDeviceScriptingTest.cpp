// Scripts reading the output devices and setting the first player's format,
// over the test's private session bus: the outputs of the virtual-output
// plug-in in the process's device registry, a recording player as the first
// player, and a client on a connection of its own, as a script would be.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceControllerProtocol.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "app/VanteloVideoApplication.h"
#include "platform/ScriptingApplication.h"
#include "platform/ScriptingArguments.h"
#include "platform/ScriptingServer.h"
#include "playlist/PlaylistScripting.h"
#include "tests/doubles/RecordingPlaybackController.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

namespace {

using vantelo::test::RecordingPlaybackController;
using vantelo::test::spinUntil;

// Requests go to two levels of object. The plural interface sits on the root path and holds the
// list methods. The singular one sits on each device path, such as the root path followed by
// "/outputDevices/0". The two names differ by one letter, so a mix-up is easy to miss.
const QString kRootPath = QStringLiteral("/com/kelvramedia/VanteloVideo");
const QString kDevicesInterface = QStringLiteral("com.kelvramedia.VanteloVideo.OutputDevices");
const QString kDeviceInterface = QStringLiteral("com.kelvramedia.VanteloVideo.OutputDevice");
const QString kDisplayModeInterface = QStringLiteral("com.kelvramedia.VanteloVideo.OutputDeviceDisplayMode");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Replies carry their error as a D-Bus name string, so the enum value is turned into that same
// string before the two are compared.
QString errorName(QDBusError::ErrorType type)
{
    return QDBusError::errorString(type);
}

// Keeps its value for the rest of the process once the plug-in has loaded.
// withdrawVirtualOutputs() takes the object out of the registry but leaves this pointer set, so
// the next test registers the same object again instead of loading a second copy.
QObject *g_virtualOutputPlugin = nullptr;

// The virtual-output plug-in's outputs in the process's registry; loaded
// once per process from a folder nobody else may write to, announced for
// each test.
KVRDeviceOutputList virtualOutputs()
{
    auto registry = KVRDeviceController::sharedDeviceController();
    // A reference, so that the address handed to loadPluginAtPath() below is that of the global
    // and the loaded object outlives this call.
    QObject *&plugin = g_virtualOutputPlugin;
    if (!plugin) {
        // Owner may write; group and others may only read and execute (0755). The same rights go
        // on the folder and on the copy inside it.
        constexpr QFile::Permissions rights = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        const QString plugins = vantelo::test::makeTempFolder(QStringLiteral("plugins"));
        QFile::setPermissions(plugins, rights);
        const QString copy = QDir(plugins).filePath(QStringLiteral("VirtualOutput.bundle"));
        // A failed copy or load returns an empty list. SetUp() then stops at its check for two
        // outputs, so the test body does not run against a missing plug-in.
        if (!QFile::copy(QStringLiteral(VIRTUAL_OUTPUT_PLUGIN), copy))
            return {};
        // QFile::copy() takes over the permissions of the source file, so the copy's rights are
        // set here explicitly, before it is loaded.
        QFile::setPermissions(copy, rights);
        if (!registry->loadPluginAtPath(copy, &plugin))
            return {};
    }
    QList<QObject *> controllers = registry->deviceControllers();
    // After a withdrawal the plug-in is loaded but not registered, so this check is separate from
    // the load above. It also keeps the plug-in from being appended twice.
    if (!controllers.contains(plugin)) {
        controllers.append(plugin);
        registry->setDeviceControllers(controllers); // announces the plug-in's outputs
    }
    // The outputs may show up only some time after the controllers are set, so the list is polled
    // until it has an entry. If none comes, the empty list is returned and SetUp() reports it.
    spinUntil([] { return !DevicePlaybackController::availableDeviceOutputs().isEmpty(); });
    return DevicePlaybackController::availableDeviceOutputs();
}

// Takes the plug-in's outputs out of the registry again, so that the tests
// after these in the process find the registry as it was.
void withdrawVirtualOutputs()
{
    QObject *plugin = g_virtualOutputPlugin;
    if (!plugin)
        return;
    auto registry = KVRDeviceController::sharedDeviceController();
    QList<QObject *> controllers = registry->deviceControllers();
    // removeAll() returns how many entries it took out. Zero means the plug-in was not registered,
    // so there is nothing to announce or write back.
    if (!controllers.removeAll(plugin))
        return;
    // Each device is reported gone while its controller is still in the registry's list; the
    // shortened local list is installed only after that.
    for (const auto &device : qobject_cast<KVRDeviceControllerProtocol *>(plugin)->devices())
        registry->deviceDisappeared(device);
    registry->setDeviceControllers(controllers);
}

// SetUp() prepares the outputs, the player and the sources but starts no server; each test calls
// serve() itself. The sources read the fixture's members at each request, so a test can change
// outputs, firstPlayer or the player's answers while the server is running and see the effect in
// the next reply.
class OutputDeviceScriptingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        outputs = virtualOutputs();
        // The tests address device 1 as well as device 0, and use modes 0 and 1 of the first
        // output as two different formats. A fatal failure here makes GoogleTest skip the test
        // body but still run TearDown().
        ASSERT_GE(outputs.size(), 2);
        ASSERT_GE(outputs.at(0)->availableDisplayModes().size(), 2);
        // The player plays to the first output; scripts also reach the others.
        player->selectedOutputAnswer = outputs.at(0);
        // Mode 1 is the format in use, which leaves mode 0 free as the "other" format that the
        // tests switch to.
        player->selectedDisplayModeAnswer = outputs.at(0)->availableDisplayModes().at(1);
        // Both lambdas capture the fixture rather than a value. Capturing the list or the pointer
        // itself would freeze what later requests see.
        sources.availableDeviceOutputs = [this] { return outputs; };
        sources.firstPlayer = [this]() -> PlaybackController * { return firstPlayer; };
    }

    // Builds the chain from sources to bus: the handlers are installed on the application, the
    // playlist's and the output devices' definition files are merged into one definition, and the
    // server publishes both under busName(). SetUp() must have filled the sources before this.
    void serve()
    {
        application = std::make_shared<platform::ScriptingApplication>(nullptr);
        VanteloVideoApplication::installOutputDeviceScripting(*application, sources);
        const auto definition = platform::ScriptingDefinition::definitionWithFiles(
            PlaylistScripting::definitionFiles() + VanteloVideoApplication::outputDeviceScriptingFiles());
        ASSERT_TRUE(definition.hasValue()) << definition.error().toString().toStdString();
        server = std::make_unique<platform::ScriptingServer>(application, *definition);
        ASSERT_TRUE(server->start(busName()));
    }

    void TearDown() override
    {
        // The server goes first, so that no request can be answered while the outputs are being
        // withdrawn.
        server.reset();
        withdrawVirtualOutputs();
    }

    // The process id keeps the names of test processes that run at the same time apart.
    static QString busName()
    {
        return QStringLiteral("com.kelvramedia.VanteloVideo.OutputTest_%1").arg(QCoreApplication::applicationPid());
    }

    // Sends one request and waits for its reply. The server lives in this same process, so the
    // call is asynchronous and the wait polls instead of blocking. The call itself times out after
    // 10 seconds, inside the 15-second wait, so a silent server normally shows up as an error
    // reply.
    QDBusMessage call(const QString &path, const QString &interface, const QString &member,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(busName(), path, interface, member);
        message.setArguments(arguments);
        QDBusPendingCall pending = client.asyncCall(message, 10000);
        spinUntil([&pending] { return pending.isFinished(); }, std::chrono::seconds(15));
        return pending.reply();
    }

    // An error reply fails the test without ending it, and the result can then be empty. Callers
    // therefore assert the size before they index into the list.
    QStringList paths(const QString &path, const QString &interface, const QString &member,
                      const QVariantList &arguments = {})
    {
        const QDBusMessage reply = call(path, interface, member, arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        QStringList result;
        if (reply.arguments().isEmpty())
            return result;
        // qdbus_cast copes with both forms the argument can have: a still marshalled QDBusArgument
        // or a finished list.
        for (const QDBusObjectPath &one : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)))
            result.append(one.path());
        return result;
    }

    // Get wraps the value in a D-Bus variant, which is unwrapped here. A failed call gives an
    // invalid QVariant and does not fail the test by itself.
    QVariant get(const QString &path, const QString &interface, const QString &name)
    {
        const QDBusMessage reply = call(path, kProperties, QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }

    // The value is boxed in a QDBusVariant because Set takes a variant as its third argument. The
    // reply is returned unchecked, since some tests expect success and others a particular error.
    QDBusMessage set(const QString &path, const QString &name, const QVariant &value)
    {
        return call(path, kProperties, QStringLiteral("Set"),
                    {kDeviceInterface, name, QVariant::fromValue(QDBusVariant(value))});
    }

    // A device as a script lists it: its name and its formats' names.
    QPair<QString, QStringList> device(const QString &path)
    {
        // Costs one request for the format paths, one per format and one for the device's name:
        // five requests for a device with three formats.
        QStringList formats;
        for (const QString &format : paths(path, kDeviceInterface, QStringLiteral("DisplayModes")))
            formats.append(get(format, kDisplayModeInterface, QStringLiteral("Name")).toString());
        return {get(path, kDeviceInterface, QStringLiteral("Name")).toString(), formats};
    }

    // The same pair as device() builds, but taken straight from the output object. The list keeps
    // its order, so comparing the two checks the order of the formats too.
    static QPair<QString, QStringList> expected(const KVRDeviceOutput &output)
    {
        QStringList formats;
        for (const auto &mode : output.availableDisplayModes())
            formats.append(mode->name());
        return {output.name(), formats};
    }

    // Keeps the order of the calls and drops all others the recorder holds. A call with an
    // argument becomes one string, such as "selectDisplayModeWithName 1080i 50".
    QStringList playerTransportCalls() const
    {
        QStringList calls;
        for (const auto &one : player->recorder.calls())
            if (one.name == QLatin1String("stop") || one.name == QLatin1String("selectDisplayModeWithName"))
                calls.append(one.arguments.isEmpty() ? one.name : one.name + QLatin1Char(' ') + one.arguments.at(0).toString());
        return calls;
    }

    KVRDeviceOutputList outputs;
    std::shared_ptr<RecordingPlaybackController> player = std::make_shared<RecordingPlaybackController>();
    // Does not own the player, and null stands for "no player". It must stay declared after
    // player, whose pointer initialises it.
    PlaybackController *firstPlayer = player.get();
    VanteloVideoApplication::ASOutputDeviceSources sources;
    std::shared_ptr<platform::ScriptingApplication> application;
    std::unique_ptr<platform::ScriptingServer> server;
    // Qt hands back the existing connection when the name is already in use, so the tests of one
    // process share this client.
    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("output-device-scripting-client"));
};

TEST_F(OutputDeviceScriptingTest, DevicesAreListedWithTheirFormatNamesInTheOutputsOrder)
{
    serve();
    const QStringList devices = paths(kRootPath, kDevicesInterface, QStringLiteral("OutputDevices"));
    ASSERT_EQ(devices.size(), outputs.size());
    for (qsizetype index = 0; index < outputs.size(); ++index) {
        EXPECT_EQ(devices.at(index), kRootPath + QStringLiteral("/outputDevices/%1").arg(index));
        EXPECT_EQ(device(devices.at(index)), expected(*outputs.at(index)));
    }
    // The loop takes its expected values from the same outputs the server reads; this pins one
    // name to a fixed text.
    EXPECT_EQ(device(devices.at(0)).first, QStringLiteral("Virtual Output 1"));

    const QStringList selected = paths(kRootPath, kDevicesInterface, QStringLiteral("SelectedOutputDevice"));
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(device(selected.at(0)), expected(*outputs.at(0)));

    // Each request sees the list of that moment.
    outputs = {outputs.at(1)};
    EXPECT_EQ(paths(kRootPath, kDevicesInterface, QStringLiteral("OutputDevices")).size(), 1);
    // Paths are positions, not identities: what was device 1 now answers at index 0.
    EXPECT_EQ(device(kRootPath + QStringLiteral("/outputDevices/0")), expected(*outputs.at(0)));
    outputs.clear();
    EXPECT_TRUE(paths(kRootPath, kDevicesInterface, QStringLiteral("OutputDevices")).isEmpty());
}

TEST_F(OutputDeviceScriptingTest, EveryDevicesSelectedFormatIsTheFirstPlayersAndSettingItStopsThePlayerFirst)
{
    serve();
    const QString playersFormat = player->selectedDisplayModeAnswer->name();
    const QString otherFormat = outputs.at(0)->availableDisplayModes().at(0)->name();
    // Device 1 is not the one the player plays to, yet it reports the player's format as well.
    for (qsizetype index = 0; index < outputs.size(); ++index)
        EXPECT_EQ(get(kRootPath + QStringLiteral("/outputDevices/%1").arg(index), kDeviceInterface,
                      QStringLiteral("SelectedDisplayMode")),
                  QVariant(playersFormat))
            << "device " << index;

    struct Case
    {
        const char *name;
        QString devicePath;
        QString format;
    };
    // All cases expect the same two calls with the name passed on unchanged. Setting the format
    // already in use is not skipped, and an unknown name is not filtered out before the player.
    const QList<Case> cases = {
        {"another format on the player's device", kRootPath + QStringLiteral("/outputDevices/0"), otherFormat},
        {"the format in use", kRootPath + QStringLiteral("/outputDevices/0"), playersFormat},
        {"a device the player does not use", kRootPath + QStringLiteral("/outputDevices/1"), otherFormat},
        {"the selected device", kRootPath + QStringLiteral("/selectedOutputDevice/0"), otherFormat},
        {"a name no output knows (the player's to handle)", kRootPath + QStringLiteral("/outputDevices/0"),
         QStringLiteral("No Such Format")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        player->recorder.clear();
        const QDBusMessage reply = set(c.devicePath, QStringLiteral("SelectedDisplayMode"), c.format);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // Comparing whole lists also checks the order, stop before select, and that neither call
        // is made twice.
        EXPECT_EQ(playerTransportCalls(),
                  (QStringList{QStringLiteral("stop"), QStringLiteral("selectDisplayModeWithName ") + c.format}));
    }
}

// The answer is empty even though SetUp() made sure that the first output has at least two modes.
// The direct call at the end shows that the empty list comes from the function itself and not from
// the transport.
TEST_F(OutputDeviceScriptingTest, DisplayModesForAnExistingOutputsNameIsEmpty)
{
    serve();
    for (const auto &output : outputs)
        EXPECT_TRUE(paths(kRootPath, kDevicesInterface, QStringLiteral("DisplayModesForOutputWithName"),
                          {output->name()})
                        .isEmpty())
            << output->name().toStdString();
    EXPECT_TRUE(VanteloVideoApplication::displayModesForOutputWithName(outputs.at(0)->name()).isEmpty());
}

TEST_F(OutputDeviceScriptingTest, WrongCallsAnswerAnErrorAndLeaveThePlayerUntouched)
{
    serve();
    const QString device = kRootPath + QStringLiteral("/outputDevices/0");
    // One character over the limit, while the next string is exactly at it, so both sides of the
    // boundary are tested.
    const QString tooLong(platform::ScriptingArguments::kMaximumNameLength + 1, QLatin1Char('x'));
    const QString longest(platform::ScriptingArguments::kMaximumNameLength, QLatin1Char('x'));
    struct Case
    {
        const char *name;
        // The lambdas capture the local strings by reference and run only in the loop below, while
        // those are still in scope.
        std::function<QDBusMessage()> send;
        QDBusError::ErrorType error;
    };
    const QList<Case> cases = {
        {"a format given as a number", [&] { return set(device, QStringLiteral("SelectedDisplayMode"), 1080); },
         QDBusError::InvalidArgs},
        {"an over-long format name", [&] { return set(device, QStringLiteral("SelectedDisplayMode"), tooLong); },
         QDBusError::InvalidArgs},
        {"the read-only device name", [&] { return set(device, QStringLiteral("Name"), QStringLiteral("Renamed")); },
         QDBusError::PropertyReadOnly},
        {"a device that is not there",
         [&] {
             // The size is the first index past the end: with two outputs this asks for
             // "/outputDevices/2".
             return set(kRootPath + QStringLiteral("/outputDevices/%1").arg(outputs.size()),
                        QStringLiteral("SelectedDisplayMode"), QStringLiteral("1080i 50"));
         },
         QDBusError::UnknownObject},
        {"an output name given as a number",
         [&] {
             return call(kRootPath, kDevicesInterface, QStringLiteral("DisplayModesForOutputWithName"), {42});
         },
         QDBusError::InvalidArgs},
        {"an over-long output name",
         [&] {
             return call(kRootPath, kDevicesInterface, QStringLiteral("DisplayModesForOutputWithName"), {tooLong});
         },
         QDBusError::InvalidArgs},
        {"no output name",
         [&] { return call(kRootPath, kDevicesInterface, QStringLiteral("DisplayModesForOutputWithName")); },
         QDBusError::InvalidArgs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        player->recorder.clear();
        const QDBusMessage reply = c.send();
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), errorName(c.error)) << reply.errorMessage().toStdString();
        EXPECT_TRUE(playerTransportCalls().isEmpty());
    }

    // The longest name that is allowed still reaches the player.
    player->recorder.clear();
    EXPECT_EQ(set(device, QStringLiteral("SelectedDisplayMode"), longest).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(playerTransportCalls(),
              (QStringList{QStringLiteral("stop"), QStringLiteral("selectDisplayModeWithName ") + longest}));
}

// Covers two states with the same visible result: no player at all, and a player whose selected
// output and format are null.
TEST_F(OutputDeviceScriptingTest, WithoutAPlayerOrItsOutputNamesAreEmptyAndSettingDoesNothing)
{
    struct Case
    {
        const char *name;
        bool hasPlayer;
    };
    serve();
    for (const Case &c : {Case{"no player", false}, Case{"a player without an output", true}}) {
        SCOPED_TRACE(c.name);
        // The server keeps running between the rounds; the switch works because the source lambda
        // reads this member at each request.
        firstPlayer = c.hasPlayer ? player.get() : nullptr;
        player->selectedOutputAnswer = nullptr;
        player->selectedDisplayModeAnswer = nullptr;
        player->recorder.clear();

        const QStringList selected = paths(kRootPath, kDevicesInterface, QStringLiteral("SelectedOutputDevice"));
        // One device path is still returned when nothing is selected. The missing output shows in
        // its empty name and format list, not in an empty reply.
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(device(selected.at(0)), (QPair<QString, QStringList>{QString(), {}}));
        EXPECT_EQ(get(selected.at(0), kDeviceInterface, QStringLiteral("SelectedDisplayMode")), QVariant(QString()));
        EXPECT_EQ(get(kRootPath + QStringLiteral("/outputDevices/0"), kDeviceInterface,
                      QStringLiteral("SelectedDisplayMode")),
                  QVariant(QString()));

        // The outputs are still listed and the format name is a real one, so only the player's
        // state can explain why no call is made. The reply is still a success, and a player
        // without an output is not even stopped.
        const QDBusMessage reply = set(kRootPath + QStringLiteral("/outputDevices/0"),
                                       QStringLiteral("SelectedDisplayMode"),
                                       outputs.at(0)->availableDisplayModes().at(0)->name());
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_TRUE(playerTransportCalls().isEmpty());
    }
}

} // namespace
