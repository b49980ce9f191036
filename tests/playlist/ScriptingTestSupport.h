#pragma once

// The scripting tree served on the session bus for tests, and a client that
// talks to it from a second connection, as a script in another process
// would. The server lives on the main thread, so the client never blocks:
// it sends asynchronously and runs the event loop until the answer comes.

#include "PlaylistDocumentTestSupport.h"

#include "platform/DocumentController.h"
#include "platform/ObjectSpecifier.h"
#include "platform/ScriptingApplication.h"
#include "platform/ScriptingServer.h"
#include "playlist/PlaylistScripting.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <chrono>

namespace vantelo::test {

inline const QString kApplicationInterface = QStringLiteral("com.kelvramedia.VanteloVideo.Application");
inline const QString kPlaylistInterface = QStringLiteral("com.kelvramedia.VanteloVideo.Playlist");
inline const QString kClipInterface = QStringLiteral("com.kelvramedia.VanteloVideo.Clip");
inline const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

inline QString errorName(QDBusError::ErrorType type)
{
    return QDBusError::errorString(type);
}

// A client connection of its own on the session bus.
class ScriptingClient
{
public:
    explicit ScriptingClient(const QString &busName)
        : m_busName(busName),
          m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("scripting-test-client")))
    {
        qDBusRegisterMetaType<QList<QVariantMap>>();
    }

    QDBusConnection &connection() { return m_connection; }

    // The answer to a call; an error message when none came in time.
    QDBusMessage call(const QString &path, const QString &interface, const QString &member,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(m_busName, path, interface, member);
        message.setArguments(arguments);
        QDBusPendingCall pending = m_connection.asyncCall(message, 10000);
        spinUntil([&pending] { return pending.isFinished(); }, std::chrono::seconds(15));
        return pending.reply();
    }

    // The value of a property; an invalid QVariant when the call failed.
    QVariant get(const QString &path, const QString &interface, const QString &name)
    {
        const QDBusMessage reply = call(path, kPropertiesInterface, QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }

    QDBusMessage set(const QString &path, const QString &interface, const QString &name, const QVariant &value)
    {
        return call(path, kPropertiesInterface, QStringLiteral("Set"),
                    {interface, name, QVariant::fromValue(QDBusVariant(value))});
    }

private:
    QString m_busName;
    QDBusConnection m_connection;
};

inline QString documentPath(qsizetype index = 0)
{
    return platform::ObjectSpecifier(platform::ObjectSpecifier(), platform::ObjectSpecifier::kDocumentsKey, index).path();
}

inline QString clipPath(qsizetype clip, qsizetype document = 0)
{
    return documentPath(document) + QStringLiteral("/clips/%1").arg(clip);
}

// Serves the controller's documents on the bus under `busName`: its
// application object with the playlist scripting installed, and the server
// answering for it. A fatal failure when the server does not start.
inline void serveScripting(platform::DocumentController &controller, const QString &busName,
                           std::shared_ptr<platform::ScriptingApplication> &application,
                           std::unique_ptr<platform::ScriptingServer> &server)
{
    application = std::make_shared<platform::ScriptingApplication>(&controller);
    PlaylistScripting::install(*application);
    const auto definition = PlaylistScripting::definition();
    ASSERT_TRUE(definition.hasValue()) << definition.error().toString().toStdString();
    server = std::make_unique<platform::ScriptingServer>(application, *definition);
    ASSERT_TRUE(server->start(busName));
}

// A playlist document (with the recording window and player) open in a
// document controller whose application object is served on the bus under
// a name of this test process, so that test programs running side by side
// never meet.
class PlaylistScriptingTest : public PlaylistDocumentTest
{
protected:
    void SetUp() override
    {
        PlaylistDocumentTest::SetUp();
        controller.addDocument(document);
        ASSERT_NO_FATAL_FAILURE(serveScripting(controller, busName(), application, server));
    }

    void TearDown() override
    {
        server.reset();
        PlaylistDocumentTest::TearDown();
    }

    static QString busName()
    {
        return QStringLiteral("com.kelvramedia.VanteloVideo.Test_%1").arg(QCoreApplication::applicationPid());
    }

    platform::DocumentController controller;
    std::shared_ptr<platform::ScriptingApplication> application;
    std::unique_ptr<platform::ScriptingServer> server;
    ScriptingClient client{busName()};
};

} // namespace vantelo::test
