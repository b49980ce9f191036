// Scripts reaching a graphics project over the test's private session bus:
// the project open in a document controller, served with the application's
// whole definition, a recording remote-control delegate, and a client on a
// connection of its own (once a gdbus child process), as a script would be.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "KVRIOLib/graphics/KVRCGDynamicTickerItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGTextItem.h"
#include "KVRIOLib/graphics/KVRCGProjectScripting.h"
#include "KVRIOLib/graphics/KVRCGSource.h"
#include "KVRIOLib/graphics/KVRCGSourceItem.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "platform/Defaults.h"
#include "platform/DocumentController.h"
#include "platform/ObjectSpecifier.h"
#include "platform/ScriptingApplication.h"
#include "platform/ScriptingServer.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistScripting.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QImage>
#include <QProcess>

namespace {

using vantelo::test::spinUntil;

const QString kProject = KVRCGProjectScripting::kProjectInterface;
const QString kItem = KVRCGProjectScripting::kItemInterface;
// The standard D-Bus interface through which the tests read and write object properties with Get,
// Set and GetAll. NewItem, Play and the other commands go to the project's own interface instead.
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Gives the D-Bus error name that QDBusMessage::errorName() carries, so a reply can be compared
// with an enum value: AccessDenied becomes "org.freedesktop.DBus.Error.AccessDenied". A successful
// reply has an empty error name, so comparing it with a result of this function fails as intended.
QString errorName(QDBusError::ErrorType type)
{
    return QDBusError::errorString(type);
}

// Appends one word per call, so a single list comparison checks which commands arrived, how often
// and in what order. The project argument is ignored because the fixture has one project.
class RecordingRemoteControl : public KVRDocumentRemoteControlDelegate
{
public:
    void startProject(KVRCGProjectDocument &) override { calls << QStringLiteral("start"); }
    void pauseProject(KVRCGProjectDocument &) override { calls << QStringLiteral("pause"); }
    void manualStopProject(KVRCGProjectDocument &) override { calls << QStringLiteral("stop"); }
    QStringList calls;
};

// The console lines starting with "AppleScript" written while it lives.
class ConsoleCapture
{
public:
    // Google Test allows one stderr capture at a time. A second ConsoleCapture may be built only
    // after lines() has been called on the first or the first has been destroyed.
    ConsoleCapture() { testing::internal::CaptureStderr(); }
    // Ends the capture even when a failed ASSERT leaves the test before lines() was called;
    // otherwise the next capture in this process would abort.
    ~ConsoleCapture() { lines(); }
    // The first call ends the capture and keeps the matching lines, and later calls return that
    // same list. Call it after the last command to be checked, because output written afterwards
    // goes to the real stderr and is not recorded.
    QStringList lines()
    {
        if (m_capturing) {
            m_capturing = false;
            // Splitting on the final newline leaves an empty last entry, which the filter drops
            // together with unrelated output. An empty result therefore means that no command was
            // logged.
            const QStringList all = QString::fromStdString(testing::internal::GetCapturedStderr()).split(QLatin1Char('\n'));
            m_lines = all.filter(QStringLiteral("AppleScript"));
        }
        return m_lines;
    }

private:
    bool m_capturing = true;
    QStringList m_lines;
};

// Runs client and server in one process but over a real bus. A test sends a message through
// call(), the server answers it from the project, and the test then compares the reply with the
// project read directly through the shared pointer. Script control is off unless a test calls
// allowScripting(), so each test chooses which side of that gate it is on.
class GraphicsProjectScriptingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears the setting an earlier test or an aborted run may have left, so that the test
        // starts with scripting at its default.
        platform::Defaults::standard().removeObject(KVRCGProjectDocument::kScriptControlDefaultsKey);
        project = std::make_shared<KVRCGProjectDocument>();
        project->setDisplayName(QStringLiteral("Promo"));
        // Back is added first and has index 0, Front has index 1. Tests rely on this order and on
        // the frame 10, 10, 20, 20 when they check that nothing changed.
        for (const char *name : {"Back", "Front"}) {
            auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(10, 10, 20, 20));
            item->setDisplayName(QString::fromLatin1(name));
            project->addItem(item);
        }
        // Each source gets a single entry carrying the title, so the entry at
        // sources/1/sourceItems/0 reads "Second".
        for (const char *title : {"First", "Second"}) {
            auto source = std::make_shared<KVRCGSource>();
            auto entry = std::make_shared<KVRCGSourceItem>();
            entry->setTitle(QString::fromLatin1(title));
            source->setSourceItems({entry});
            project->addSource(source);
        }
        // Adding the items and sources may have recorded undo steps. With them dropped, canUndo()
        // being false proves that a refused call recorded nothing, and undoing until the stack is
        // empty returns to this state.
        project->undoManager().removeAllActions();
        project->setRemoteControlDelegate(&remote);
        // The shared controller and the remote-control delegate are both addresses of fixture
        // members, so TearDown has to clear them before the fixture goes away.
        platform::DocumentController::setShared(&controller);
        controller.addDocument(project);

        application = std::make_shared<platform::ScriptingApplication>(&controller);
        PlaylistScripting::install(*application);
        KVRCGProjectScripting::install(*application);
        // Both definition sets are loaded together, matching the two installs above, so the
        // project is served next to the playlist scripting as in the application.
        const auto definition = platform::ScriptingDefinition::definitionWithFiles(
            PlaylistScripting::definitionFiles() + KVRCGProjectScripting::definitionFiles());
        // The definition is dereferenced just below, so a failed load has to stop the setup here,
        // with the loader's own message.
        ASSERT_TRUE(definition.hasValue()) << definition.error().toString().toStdString();
        server = std::make_unique<platform::ScriptingServer>(application, *definition);
        ASSERT_TRUE(server->start(busName()));
    }

    // The server goes first, so that no call can arrive while the delegate and the shared
    // controller are being detached. Removing the default last takes back what allowScripting()
    // set and keeps it out of the next test.
    void TearDown() override
    {
        server.reset();
        project->setRemoteControlDelegate(nullptr);
        platform::DocumentController::setShared(nullptr);
        platform::Defaults::standard().removeObject(KVRCGProjectDocument::kScriptControlDefaultsKey);
    }

    // Called by tests after SetUp has started the server. That the edits then succeed shows that
    // the gate follows the current setting and is not fixed when the server starts.
    static void allowScripting() { platform::Defaults::standard().setValue(KVRCGProjectDocument::kScriptControlDefaultsKey, true); }

    // The process ID keeps test processes that run at the same time on one session bus from
    // claiming the same name. The server and every caller use this function, so they agree on it.
    static QString busName()
    {
        return QStringLiteral("com.kelvramedia.VanteloVideo.ProjectTest_%1").arg(QCoreApplication::applicationPid());
    }

    // Builds the path with the same specifier class the application uses instead of spelling it
    // out. Index 0 is right because SetUp adds one document to a fresh controller.
    static QString projectPath()
    {
        return platform::ObjectSpecifier(platform::ObjectSpecifier(), platform::ObjectSpecifier::kDocumentsKey, 0).path();
    }

    // Sends the call asynchronously and spins until it is finished. The server lives in this same
    // process, so a call that blocked here could keep it from answering. The D-Bus timeout of 10
    // seconds is shorter than the 15 seconds of spinning, so an unanswered call normally ends as
    // an error reply that the test can report.
    QDBusMessage call(const QString &path, const QString &interface, const QString &member,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(busName(), path, interface, member);
        message.setArguments(arguments);
        QDBusPendingCall pending = client.asyncCall(message, 10000);
        spinUntil([&pending] { return pending.isFinished(); }, std::chrono::seconds(15));
        return pending.reply();
    }

    // Calls a method that returns an array of object paths and keeps their order. A failure is
    // recorded without ending the test, since a function with a return value cannot use ASSERT.
    // Callers take value(0), which is an empty string when the list is empty, and check that
    // first.
    QStringList paths(const QString &member, const QString &path = projectPath(), const QString &interface = kProject)
    {
        const QDBusMessage reply = call(path, interface, member);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        QStringList result;
        if (!reply.arguments().isEmpty())
            for (const QDBusObjectPath &one : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)))
                result.append(one.path());
        return result;
    }

    // Unwraps the D-Bus variant around the property's value. An error or an empty reply gives an
    // invalid QVariant, so a failed read shows up as a mismatch in the caller's comparison. Tests
    // that need the error itself use call() instead.
    QVariant get(const QString &path, const QString &interface, const QString &name)
    {
        const QDBusMessage reply = call(path, kProperties, QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }

    // Set takes a variant as its third argument, so the value has to be wrapped in QDBusVariant. A
    // bare string or double would go out under its own type and give the message another
    // signature. The interface is fixed to the common item interface; properties of a single kind
    // need call().
    QDBusMessage setItemProperty(const QString &path, const QString &name, const QVariant &value)
    {
        return call(path, kProperties, QStringLiteral("Set"), {kItem, name, QVariant::fromValue(QDBusVariant(value))});
    }

    // A QVariantMap is sent as a dictionary of string to variant, which is what NewItem takes. If
    // a key is given twice, the last value stays.
    static QVariantMap properties(std::initializer_list<std::pair<QString, QVariant>> entries)
    {
        QVariantMap map;
        for (const auto &[key, value] : entries)
            map.insert(key, value);
        return map;
    }

    // On success the first argument of the reply is the object path of the new item; the tests
    // read the item back through it.
    QDBusMessage newItem(const QString &kind, const QVariantMap &values)
    {
        return call(projectPath(), kProject, QStringLiteral("NewItem"), {kind, values});
    }

    // Reads the project directly, not over the bus. Joining the names lets one comparison check
    // number, order and names together: "Back,Front" is the untouched project.
    QString itemNames() const
    {
        QStringList names;
        for (const auto &item : project->items())
            names << item->displayName();
        return names.join(QLatin1Char(','));
    }

    // Members are destroyed in reverse order, so the delegate and the controller, whose addresses
    // others hold, are declared before the project, the application and the server.
    RecordingRemoteControl remote;
    platform::DocumentController controller;
    std::shared_ptr<KVRCGProjectDocument> project;
    std::shared_ptr<platform::ScriptingApplication> application;
    std::unique_ptr<platform::ScriptingServer> server;
    // A named connection is separate from the process's default session connection, so calls
    // really cross the bus. Qt returns the open connection when the name is used again, so the
    // tests of one process share it.
    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("project-script-client"));
};

TEST_F(GraphicsProjectScriptingTest, WithScriptControlOffCommandsDoNothingAndEditsAreDenied)
{
    const QString itemPath = paths(QStringLiteral("Items")).value(0);
    ASSERT_FALSE(itemPath.isEmpty()) << "listing and reading are not gated";
    {
        ConsoleCapture console;
        // The commands answer as if they had worked, with an empty reply and no error. That
        // nothing happened shows in the silent console, the empty delegate list and the project
        // still being open.
        for (const char *member : {"Play", "Pause", "Stop", "Close"}) {
            const QDBusMessage reply = call(projectPath(), kProject, QString::fromLatin1(member));
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << member << ": no value and no error";
            EXPECT_TRUE(reply.arguments().isEmpty()) << member;
        }
        EXPECT_TRUE(console.lines().isEmpty());
    }
    EXPECT_TRUE(remote.calls.isEmpty());
    EXPECT_TRUE(controller.documents().contains(project));

    // Edits differ from the commands above: a script gets an error, since it would otherwise go on
    // as if its change had been made. Creating an item, a text property and a number are each
    // tried.
    EXPECT_EQ(newItem(QStringLiteral("graphic"), {}).errorName(), errorName(QDBusError::AccessDenied));
    EXPECT_EQ(setItemProperty(itemPath, QStringLiteral("Name"), QStringLiteral("Renamed")).errorName(),
              errorName(QDBusError::AccessDenied));
    EXPECT_EQ(setItemProperty(itemPath, QStringLiteral("X"), 99.0).errorName(), errorName(QDBusError::AccessDenied));
    EXPECT_EQ(itemNames(), QStringLiteral("Back,Front"));
    EXPECT_EQ(project->items().at(0)->frame(), QRectF(10, 10, 20, 20));
    EXPECT_FALSE(project->undoManager().canUndo());
}

TEST_F(GraphicsProjectScriptingTest, PlayPauseAndStopReachTheConsoleAndTheDelegate)
{
    allowScripting();
    ConsoleCapture console;
    // The first call comes from another process, as a script's would.
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                          busName(), QStringLiteral("--object-path"), projectPath(),
                                          QStringLiteral("--method"), kProject + QStringLiteral(".Play")});
    // Waiting with waitForFinished() would block the thread while gdbus waits for an answer from
    // this very process, so the test spins instead.
    ASSERT_TRUE(spinUntil([&gdbus] { return gdbus.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
    EXPECT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();

    for (const char *member : {"Pause", "Stop"}) {
        const QDBusMessage reply = call(projectPath(), kProject, QString::fromLatin1(member));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    // The lines come from the server inside this process, and gdbus's own stderr goes to the
    // QProcess pipe. The capture began before the child started, so Play, which came from the
    // other process, is included and comes first.
    EXPECT_EQ(console.lines(), (QStringList{QStringLiteral("AppleScript PLAY PROJECT 'Promo'"),
                                            QStringLiteral("AppleScript PAUSE PROJECT 'Promo'"),
                                            QStringLiteral("AppleScript STOP PROJECT 'Promo'")}));
    EXPECT_EQ(remote.calls, (QStringList{QStringLiteral("start"), QStringLiteral("pause"), QStringLiteral("stop")}));
}

TEST_F(GraphicsProjectScriptingTest, NewGenericGraphicAddsAShapeItemInOneUndoableStep)
{
    allowScripting();
    // Three values are given at creation, and a single undo below has to take back the item along
    // with them.
    const QDBusMessage reply = newItem(QStringLiteral("graphic"),
                                       properties({{QStringLiteral("Name"), QStringLiteral("Logo")},
                                                   {QStringLiteral("X"), 100.0},
                                                   {QStringLiteral("Width"), 64.0}}));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_EQ(project->items().size(), 3);
    // A new item goes to the end of the list, after Front.
    const auto added = project->items().last();
    EXPECT_TRUE(std::dynamic_pointer_cast<KVRShapeItem>(added));
    EXPECT_EQ(added->displayName(), QStringLiteral("Logo"));
    EXPECT_EQ(added->frame().x(), 100.0);
    EXPECT_EQ(added->frame().width(), 64.0);

    const QString path = reply.arguments().at(0).value<QDBusObjectPath>().path();
    EXPECT_EQ(get(path, kItem, QStringLiteral("UniqueID")).toString(), added->uniqueID());

    ASSERT_TRUE(project->undoManager().canUndo());
    // One undo brings back the original two names, so creating the item and setting its properties
    // form a single step. The path returned earlier then answers UnknownObject rather than leading
    // to another item.
    project->undoManager().undo();
    EXPECT_EQ(itemNames(), QStringLiteral("Back,Front"));
    EXPECT_EQ(call(path, kProperties, QStringLiteral("Get"), {kItem, QStringLiteral("UniqueID")}).errorName(),
              errorName(QDBusError::UnknownObject))
        << "an item's path names that item, not a place";
}

// Every kind a project stores, made by a script with the properties of its
// kind, and read back through the new item's path and from the project.
TEST_F(GraphicsProjectScriptingTest, NewItemMakesEveryKindWithItsOwnProperties)
{
    allowScripting();
    // Sources stay unstarted: no folder is watched, no feed fetched.
    const bool autoStart = KVRCGDynamicTickerItem::shouldAutoStartSources();
    KVRCGDynamicTickerItem::setShouldAutoStartSources(false);
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("new-items"));
    const QString imagePath = folder + QStringLiteral("/logo.png");
    QImage logo(16, 16, QImage::Format_ARGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(imagePath));
    // No file is written at this path. The test checks that the path is stored and read back, not
    // that a movie plays.
    const QString moviePath = folder + QStringLiteral("/clip.mov");
    const QString textFolder = folder + QStringLiteral("/texts");
    ASSERT_TRUE(QDir().mkpath(textFolder));
    const QString feed = QStringLiteral("http://127.0.0.1:9/feed.xml");

    const QString textItem = KVRCGProjectScripting::kTextItemInterface;
    const QString imageItem = KVRCGProjectScripting::kImageItemInterface;
    const QString movieItem = KVRCGProjectScripting::kMovieItemInterface;
    struct Case {
        const char *kind;
        const char *typeKey; // the item's own kind name
        QString interface;   // its kind's properties; empty: GraphicItem's only
        const char *property;
        QVariant value;
    };
    // In two rows the kind asked for and the resulting type key differ: "graphic" makes a shape
    // and "digitalClock" a text field. Rows without a property of their own have a null property
    // and an empty interface, and the checks below skip them accordingly.
    const Case cases[] = {
        {"graphic", "shape", {}, nullptr, {}},
        {"shape", "shape", {}, nullptr, {}},
        {"image", "image", imageItem, "ImagePath", imagePath},
        {"imageSequence", "imageSequence", imageItem, "ImagePath", imagePath},
        {"analogClock", "analogClock", imageItem, "ImagePath", imagePath},
        {"digitalClock", "textField", textItem, "Text", QStringLiteral("12:00")}, // a text item's key
        {"textField", "textField", textItem, "Text", QStringLiteral("Breaking")},
        {"ticker", "ticker", textItem, "Text", QStringLiteral("News")},
        {"watchFolderTicker", "watchFolderTicker", KVRCGProjectScripting::kFolderTickerItemInterface,
         "WatchFolderPath", textFolder},
        {"webFeedTicker", "webFeedTicker", KVRCGProjectScripting::kWebFeedTickerItemInterface, "FeedURL", feed},
        {"movie", "movie", movieItem, "MoviePath", moviePath},
        {"live", "live", movieItem, "MoviePath", moviePath},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        QVariantMap values = properties({{QStringLiteral("Name"), QString::fromLatin1(c.kind)},
                                         {QStringLiteral("X"), 40.0},
                                         {QStringLiteral("Hidden"), true}});
        if (c.property)
            values.insert(QString::fromLatin1(c.property), c.value);
        // Items pile up over the loop, from the 2 of SetUp to 14 after the twelve rows, so each
        // row compares with the count just before it.
        const qsizetype before = project->items().size();
        const QDBusMessage reply = newItem(QString::fromLatin1(c.kind), values);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        ASSERT_EQ(project->items().size(), before + 1);
        const auto added = project->items().last();
        EXPECT_EQ(added->CGItemTypeKey(), QString::fromLatin1(c.typeKey));
        EXPECT_EQ(added->displayName(), QString::fromLatin1(c.kind));
        EXPECT_EQ(added->frame().x(), 40.0);
        EXPECT_TRUE(added->isHidden());

        const QString path = reply.arguments().at(0).value<QDBusObjectPath>().path();
        EXPECT_EQ(get(path, kItem, QStringLiteral("Name")).toString(), QString::fromLatin1(c.kind));
        EXPECT_EQ(get(path, kItem, QStringLiteral("Hidden")), QVariant(true));
        if (c.property) {
            EXPECT_EQ(get(path, c.interface, QString::fromLatin1(c.property)), c.value);
        }
        // Every interface the item answers reads whole.
        for (const QString &interface : {kItem, c.interface}) {
            if (interface.isEmpty())
                continue;
            // GetAll reads each property of the interface in one call, so a getter that fails is
            // noticed even though the table doesn't name its property.
            const QDBusMessage all = call(path, kProperties, QStringLiteral("GetAll"), {interface});
            EXPECT_EQ(all.type(), QDBusMessage::ReplyMessage) << interface.toStdString() << ": "
                                                              << all.errorMessage().toStdString();
        }
    }

    // A kind's property written later through its interface.
    const QString textPath = paths(QStringLiteral("Items")).value(int(2 + 6)); // the textField
    // The index is 8: two items come from SetUp, and "textField" is row 6 of the table counted
    // from 0. Adding a row before it shifts this index and the one used below.
    ASSERT_FALSE(textPath.isEmpty());
    const QDBusMessage written = call(textPath, kProperties, QStringLiteral("Set"),
                                      {textItem, QStringLiteral("Text"), QVariant::fromValue(QDBusVariant(QStringLiteral("Later")))});
    ASSERT_EQ(written.type(), QDBusMessage::ReplyMessage) << written.errorMessage().toStdString();
    EXPECT_EQ(get(textPath, textItem, QStringLiteral("Text")).toString(), QStringLiteral("Later"));
    EXPECT_EQ(std::dynamic_pointer_cast<KVRCGTextItem>(project->items().at(2 + 6))->text(), QStringLiteral("Later"));

    // A property the kind does not have: the item's own error, and nothing
    // is added or recorded.
    const qsizetype count = project->items().size();
    const int undoSteps = project->undoManager().undoCount();
    struct Refusal {
        const char *kind;
        const char *property;
        QVariant value;
        QString error;
    };
    // Each kind is valid and each property exists, but on another kind. The expected message names
    // the item's type and the property with a lower-case start, so MoviePath appears as
    // 'moviePath'.
    const Refusal refusals[] = {
        {"image", "Text", QStringLiteral("x"), QStringLiteral("'image' error: 'text' property is invalid or not yet updatable")},
        {"textField", "MoviePath", moviePath,
         QStringLiteral("'textField' error: 'moviePath' property is invalid or not yet updatable")},
        {"shape", "FeedURL", feed, QStringLiteral("'shape' error: 'feedURL' property is invalid or not yet updatable")},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.kind);
        const QDBusMessage reply =
            newItem(QString::fromLatin1(r.kind), properties({{QString::fromLatin1(r.property), r.value}}));
        EXPECT_EQ(reply.errorName(), errorName(QDBusError::Failed));
        EXPECT_EQ(reply.errorMessage(), r.error);
    }
    EXPECT_EQ(project->items().size(), count);
    EXPECT_EQ(project->undoManager().undoCount(), undoSteps);
    // The setting is static and shared with later tests in this process, so the value saved at the
    // start is put back.
    KVRCGDynamicTickerItem::setShouldAutoStartSources(autoStart);
}

TEST_F(GraphicsProjectScriptingTest, PropertyWritesChangeTheItemAndUndoRestoresIt)
{
    allowScripting();
    const QString itemPath = paths(QStringLiteral("Items")).value(0);
    ASSERT_FALSE(itemPath.isEmpty());
    const auto item = project->items().at(0);
    const QRectF before = item->frame();
    const struct
    {
        const char *name;
        QVariant value;
        QVariant readBack;
    } cases[] = {
        {"Name", QStringLiteral("Renamed"), QStringLiteral("Renamed")},
        {"X", 120.0, 120.0},
        {"Y", 45.0, 45.0},
        {"Width", 64.0, 64.0},
        {"Height", 30.0, 30.0},
        {"X", 12.4, 13.0}, // frames hold whole numbers, rounded up
    };
    // The rows build on each other, as they all write to one item. X is written twice, first 120
    // and last 12.4, so the final frame has x 13, with 45, 64 and 30 from the rows between.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QDBusMessage reply = setItemProperty(itemPath, QString::fromLatin1(c.name), c.value);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(get(itemPath, kItem, QString::fromLatin1(c.name)), c.readBack);
    }
    EXPECT_EQ(itemNames(), QStringLiteral("Renamed,Front"));
    EXPECT_EQ(item->frame(), QRectF(13, 45, 64, 30)) << "each write keeps the other values";

    ASSERT_TRUE(project->undoManager().canUndo());
    // Undoes until nothing is left, so the test does not depend on how many steps the writes
    // recorded.
    while (project->undoManager().canUndo())
        project->undoManager().undo();
    EXPECT_EQ(item->frame(), before);
    EXPECT_EQ(itemNames(), QStringLiteral("Back,Front"));
}

TEST_F(GraphicsProjectScriptingTest, ItemAndSourcePathsResolveBackToTheirObjects)
{
    const QStringList items = paths(QStringLiteral("Items"));
    ASSERT_EQ(items.size(), 2);
    for (qsizetype index = 0; index < items.size(); ++index) {
        const auto item = project->items().at(index);
        EXPECT_EQ(items.at(index), projectPath() + QStringLiteral("/items/") +
                                       KVRCGProjectScripting::pathElementForUniqueID(item->uniqueID()));
        EXPECT_EQ(get(items.at(index), kItem, QStringLiteral("UniqueID")).toString(), item->uniqueID());
    }
    // Reordering keeps each path on its item.
    project->bringItems({project->items().at(0)}, 2);
    // Back has moved in the list, yet its old path still reads "Back", because item paths are
    // built from the unique ID. Source paths below use the index instead.
    EXPECT_EQ(get(items.at(0), kItem, QStringLiteral("Name")).toString(), QStringLiteral("Back"));

    const QStringList sources = paths(QStringLiteral("Sources"));
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources.at(1), projectPath() + QStringLiteral("/sources/1"));
    // The specifier made from the model must give the same path that the bus listed, so a source
    // can be named from either side.
    const auto specifier = project->objectSpecifierForSource(*project->sources().at(1));
    ASSERT_TRUE(specifier);
    EXPECT_EQ(specifier->path(), sources.at(1));
    EXPECT_FALSE(project->objectSpecifierForSource(KVRCGSource())) << "a source not in the project has none";
    const QStringList entries = paths(QStringLiteral("SourceItems"), sources.at(1), KVRCGProjectScripting::kSourceInterface);
    ASSERT_EQ(entries, QStringList{sources.at(1) + QStringLiteral("/sourceItems/0")});
    EXPECT_EQ(get(entries.at(0), KVRCGProjectScripting::kSourceItemInterface, QStringLiteral("Title")).toString(),
              QStringLiteral("Second"));

    const QDBusMessage introspection =
        call(projectPath(), QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    EXPECT_TRUE(introspection.arguments().value(0).toString().contains(QStringLiteral("<interface name=\"%1\">").arg(kProject)));
}

TEST_F(GraphicsProjectScriptingTest, CloseKeepsAProjectWithUnsavedChangesAndLetsASavedOneGo)
{
    allowScripting();
    // Marks the project as edited without changing it. Cleared below marks it as saved in the same
    // way, so no file is needed.
    project->updateChangeCount(platform::Document::ChangeType::Done);
    const QDBusMessage refused = call(projectPath(), kProject, QStringLiteral("Close"));
    EXPECT_EQ(refused.errorName(), errorName(QDBusError::Failed));
    EXPECT_TRUE(refused.errorMessage().contains(QStringLiteral("unsaved changes")));
    EXPECT_TRUE(controller.documents().contains(project));

    project->updateChangeCount(platform::Document::ChangeType::Cleared);
    // Starts after the refused call, so the one expected line belongs to the close that went
    // through.
    ConsoleCapture console;
    EXPECT_EQ(call(projectPath(), kProject, QStringLiteral("Close")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("AppleScript CLOSE PROJECT 'Promo'")});
    // The fixture's own pointer keeps the project alive after the controller lets go of it, which
    // TearDown needs.
    EXPECT_FALSE(controller.documents().contains(project));
}

TEST_F(GraphicsProjectScriptingTest, RefusedCallsAnswerTheirErrorAndChangeNothing)
{
    allowScripting();
    const QString itemPath = paths(QStringLiteral("Items")).value(0);
    struct Case
    {
        const char *name;
        QString path;
        QString interface;
        QString member;
        QVariantList arguments;
        QDBusError::ErrorType error;
    };
    const QString sourcesPath = projectPath() + QStringLiteral("/sources/");
    // A call that does not fit the interface gives InvalidArgs, while an unknown kind is a
    // well-formed call that gives Failed. Sources have indices 0 and 1, so 2 is the first one out
    // of range. The trailing underscore in the last row is an incomplete escape, so the path must
    // not be taken for the same item.
    const Case cases[] = {
        {"wrong signature", projectPath(), kProject, QStringLiteral("NewItem"), {QStringLiteral("graphic")},
         QDBusError::InvalidArgs},
        {"unknown kind", projectPath(), kProject, QStringLiteral("NewItem"), {QStringLiteral("clock"), QVariantMap()},
         QDBusError::Failed},
        {"unknown property", projectPath(), kProject, QStringLiteral("NewItem"),
         {QStringLiteral("graphic"), properties({{QStringLiteral("Colour"), 1.0}})}, QDBusError::InvalidArgs},
        {"property of the wrong kind", projectPath(), kProject, QStringLiteral("NewItem"),
         {QStringLiteral("graphic"), properties({{QStringLiteral("X"), QStringLiteral("ten")}})},
         QDBusError::InvalidArgs},
        {"read-only property", itemPath, kProperties, QStringLiteral("Set"),
         {kItem, QStringLiteral("UniqueID"), QVariant::fromValue(QDBusVariant(QStringLiteral("x")))},
         QDBusError::PropertyReadOnly},
        {"source index out of range", sourcesPath + QStringLiteral("2"), KVRCGProjectScripting::kSourceInterface,
         QStringLiteral("SourceItems"), {}, QDBusError::UnknownObject},
        {"item that is not there", projectPath() + QStringLiteral("/items/nothing"), kProperties, QStringLiteral("Get"),
         {kItem, QStringLiteral("Name")}, QDBusError::UnknownObject},
        {"item ID in a second spelling", itemPath + QStringLiteral("_"), kProperties, QStringLiteral("Get"),
         {kItem, QStringLiteral("Name")}, QDBusError::UnknownObject},
    };
    // The names and the undo stack are checked after each row, so a side effect is reported under
    // the row that caused it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(c.path, c.interface, c.member, c.arguments).errorName(), errorName(c.error));
        EXPECT_EQ(itemNames(), QStringLiteral("Back,Front"));
        EXPECT_FALSE(project->undoManager().canUndo());
    }
}

TEST(GraphicsProjectScriptingPathTest, UniqueIDsEncodeIntoPathElementsAndBack)
{
    // ASCII letters and digits stay as they are; each other byte of the UTF-8 text becomes an
    // underscore and two lower-case hex digits. A hyphen is 2d, so "-ab" gives "_2dab". The
    // underscore itself becomes "_5f", which keeps the encoding reversible, and the two-byte é
    // becomes "_c3_a9".
    const struct
    {
        QString uniqueID;
        QString element;
    } encodings[] = {
        {QStringLiteral("3F2504E0-4F89-11D3"), QStringLiteral("3F2504E0_2d4F89_2d11D3")},
        {QStringLiteral("a_b"), QStringLiteral("a_5fb")},
        {QStringLiteral("-ab"), QStringLiteral("_2dab")},
        {QStringLiteral("\u00e9t\u00e9"), QStringLiteral("_c3_a9t_c3_a9")},
    };
    for (const auto &encoding : encodings) {
        EXPECT_EQ(KVRCGProjectScripting::pathElementForUniqueID(encoding.uniqueID), encoding.element);
        EXPECT_EQ(KVRCGProjectScripting::uniqueIDForPathElement(encoding.element), encoding.uniqueID);
    }
    // Elements no ID encodes to name nothing: a stray or short escape,
    // upper-case hex, an escaped letter, bytes that are not UTF-8.
    for (const QString &element : {QStringLiteral("a_"), QStringLiteral("a_2"), QStringLiteral("_2D"),
                                   QStringLiteral("_41"), QStringLiteral("_zz"), QStringLiteral("_ff")})
        EXPECT_TRUE(KVRCGProjectScripting::uniqueIDForPathElement(element).isEmpty()) << element.toStdString();
}

} // namespace
