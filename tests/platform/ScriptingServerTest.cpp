// The scripting layer's own rules: interface files that would let an
// unchecked value through are refused, and a copy of the program that finds
// its bus name taken runs without scripting and says so once.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "platform/ObjectSpecifier.h"
#include "platform/ScriptingApplication.h"
#include "platform/ScriptingDefinition.h"
#include "platform/ScriptingServer.h"
#include "tests/doubles/ConsoleCapture.h"

using platform::ScriptingDefinition;

namespace {

// Wraps the body in one interface named test.Thing, the name that a record check in a body can
// refer to. Truncating lets a caller reuse a file name for a new body. EXPECT is used because
// ASSERT does not compile in a function that returns a value. The file is closed, and so written
// out, when the function returns.
QString writeInterface(const QString &folder, const QString &name, const QString &body)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("<node>\n<interface name=\"test.Thing\">\n%1\n</interface>\n</node>\n").arg(body).toUtf8());
    return path;
}

// Put into the bodies so that a missing key is not what gets them refused; the rows about missing
// keys leave it out.
const char kKey[] = "<annotation name=\"com.kelvramedia.Scripting.Key\" value=\"k\"/>";

} // namespace

TEST(ScriptingDefinition, InterfaceFilesThatWouldLetAnUncheckedValueThroughAreRefused)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("definitions"));
    const QString key = QString::fromLatin1(kKey);
    // The rows cover argument types without a usable check, checks that do not suit their type,
    // records that cannot be satisfied, missing keys, and malformed or repeated members. For
    // example, finite is refused on the string type s, and RequiresOneOf names P while P has read
    // access only, so no caller could supply it.
    const struct
    {
        const char *label;
        QString body;
    } refused[] = {
        {"a variant argument", "<method name=\"M\">" + key + "<arg name=\"a\" type=\"v\" direction=\"in\"/></method>"},
        {"a structure argument", "<method name=\"M\">" + key + "<arg name=\"a\" type=\"(ii)\" direction=\"in\"/></method>"},
        {"a dictionary without a record check", "<method name=\"M\">" + key + "<arg name=\"a\" type=\"a{sv}\"/></method>"},
        {"a check that does not fit its type",
         "<method name=\"M\">" + key +
             "<arg name=\"a\" type=\"s\"><annotation name=\"com.kelvramedia.Scripting.Check\" value=\"finite\"/></arg></method>"},
        {"a name check on a number",
         "<method name=\"M\">" + key +
             "<arg name=\"a\" type=\"d\"><annotation name=\"com.kelvramedia.Scripting.Check\" value=\"name\"/></arg></method>"},
        {"an unknown check",
         "<method name=\"M\">" + key +
             "<arg name=\"a\" type=\"d\"><annotation name=\"com.kelvramedia.Scripting.Check\" value=\"positive\"/></arg></method>"},
        {"a record of an undefined interface",
         "<method name=\"M\">" + key +
             "<arg name=\"a\" type=\"a{sv}\"><annotation name=\"com.kelvramedia.Scripting.Check\" value=\"record:test.Nothing\"/></arg></method>"},
        {"a required key that cannot be set",
         "<property name=\"P\" type=\"s\" access=\"read\">" + key + "</property><method name=\"M\">" + key +
             "<arg name=\"a\" type=\"a{sv}\"><annotation name=\"com.kelvramedia.Scripting.Check\" value=\"record:test.Thing\"/>"
             "<annotation name=\"com.kelvramedia.Scripting.RequiresOneOf\" value=\"P\"/></arg></method>"},
        {"an index check without its element key",
         "<method name=\"M\">" + key +
             "<arg name=\"a\" type=\"u\"><annotation name=\"com.kelvramedia.Scripting.Check\" value=\"elementIndex:\"/></arg></method>"},
        {"a method without a key", "<method name=\"M\"/>"},
        {"a property without a key", "<property name=\"P\" type=\"d\" access=\"readwrite\"/>"},
        {"a list property", "<property name=\"P\" type=\"ao\" access=\"read\">" + key + "</property>"},
        {"an element listing with arguments",
         "<method name=\"M\"><annotation name=\"com.kelvramedia.Scripting.Elements\" value=\"things\"/>"
         "<arg name=\"a\" type=\"u\" direction=\"in\"/><arg name=\"b\" type=\"ao\" direction=\"out\"/></method>"},
        {"a method defined twice", "<method name=\"M\">" + key + "</method><method name=\"M\">" + key + "</method>"},
        {"a file that is not well-formed", "<method name=\"M\">"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.label);
        // Rows share one file name; the file is rewritten and read anew each time.
        const auto definition = ScriptingDefinition::definitionWithFiles({writeInterface(folder, "thing.xml", c.body)});
        // The test stops here if a file is accepted, because the lines below read the error.
        ASSERT_FALSE(definition.hasValue());
        EXPECT_EQ(definition.error().domain(), ScriptingDefinition::kErrorDomain);
        EXPECT_FALSE(definition.error().description().isEmpty());
    }

    // A double with a key and the finite check is accepted, which shows that the refusals above
    // come from their defects and not from the common wrapping.
    const QString good = "<property name=\"P\" type=\"d\" access=\"readwrite\">" + key +
                         "<annotation name=\"com.kelvramedia.Scripting.Check\" value=\"finite\"/></property>";
    const QString once = writeInterface(folder, "one.xml", good);
    EXPECT_TRUE(ScriptingDefinition::definitionWithFiles({once}).hasValue());
    // Two files that each pass alone are refused together, since both define test.Thing; the error
    // has to name the interface.
    const auto twice = ScriptingDefinition::definitionWithFiles({once, writeInterface(folder, "two.xml", good)});
    ASSERT_FALSE(twice.hasValue());
    EXPECT_TRUE(twice.error().description().contains(QStringLiteral("test.Thing")));
    EXPECT_FALSE(ScriptingDefinition::definitionWithFiles({QDir(folder).filePath("missing.xml")}).hasValue());
}

TEST(ScriptingServer, ACopyWhoseBusNameIsTakenRunsWithoutScriptingAndSaysSoOnce)
{
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    // The process ID keeps test runs going on at the same time from competing for one name.
    const QString name = QStringLiteral("com.kelvramedia.VanteloVideo.Taken_%1").arg(QCoreApplication::applicationPid());
    // Another program holds the name: a connection of its own.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other-copy"));
    // A bus name belongs to a connection, and the server registers on the shared session
    // connection, so the holder needs a separate one to be a real rival.
    ASSERT_EQ(other.interface()->registerService(name).value(), QDBusConnectionInterface::ServiceRegistered);

    {
        // The scope ends the refused server and its console capture before the second server
        // starts.
        platform::ScriptingServer server(std::make_shared<platform::ScriptingApplication>(nullptr), ScriptingDefinition());
        ConsoleCapture console;
        EXPECT_FALSE(server.start(name));
        EXPECT_FALSE(server.isServing());
        EXPECT_EQ(console.count(QStringLiteral("Scripting is off")), 1);
        // Nothing of the tree stays registered.
        EXPECT_EQ(session.objectRegisteredAt(platform::ObjectSpecifier::kRootPath), nullptr);
        // The refused start leaves the name with its first owner.
        EXPECT_EQ(other.interface()->serviceOwner(name).value(), other.baseService());
    }

    // Once the name is free, a new copy takes it and serves the tree.
    other.interface()->unregisterService(name);
    platform::ScriptingServer server(std::make_shared<platform::ScriptingApplication>(nullptr), ScriptingDefinition());
    ASSERT_TRUE(server.start(name));
    EXPECT_NE(session.objectRegisteredAt(platform::ObjectSpecifier::kRootPath), nullptr);
    // baseService is the connection's unique name, so equality shows that the well-known name now
    // belongs to this process's session connection.
    EXPECT_EQ(session.interface()->serviceOwner(name).value(), session.baseService());
    // stop has to take the root object off the bus by itself, without waiting for the destructor.
    server.stop();
    EXPECT_EQ(session.objectRegisteredAt(platform::ObjectSpecifier::kRootPath), nullptr);
    // Qt keeps a named connection open until it is disconnected by name; letting the local object
    // go out of scope would not close it.
    QDBusConnection::disconnectFromBus(QStringLiteral("other-copy"));
}
