/*
 * Keeps one copy of the program per session by means of a D-Bus name. A starting copy calls
 * claim(): if the name is taken, it sends its files to the owner as an Open or Activate call and
 * waits for the reply; otherwise it goes on and later calls serve(), which puts the interface on
 * the bus. Incoming calls reach handle() by one of two routes, the scripting server's root object
 * or this object's handleMessage(), and end in the two handlers given to the constructor.
 */
#include "app/SingleInstance.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/ScriptingServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QThread>

namespace {

// An interface fragment without the surrounding node element, which QtDBus adds itself. The
// argument types here must agree with the signatures that handle() compares.
const char kIntrospection[] = R"(  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
)";

// The running copy registers its object shortly after it takes the name:
// give it this long to come up.
constexpr qint64 kHandOverPatienceMs = 10000;

// These errors mean that the name has an owner but the object or interface is not there yet. That
// can happen when the scripting server already holds the name and serve() has not yet added the
// interface.
bool isStillStarting(const QDBusError &error)
{
    return error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownInterface
        || error.type() == QDBusError::UnknownMethod;
}

} // namespace

SingleInstance::Claim SingleInstance::claim(const QList<QUrl> &files, QString *error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        KVRLogController::logMessage(QStringLiteral("No session bus: this copy runs alone"), 1, false);
        return Claim::First;
    }
    // The name itself is taken only once the interface is served (serve()),
    // so that a call that starts this program through the bus finds it.
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(kBusName);
    // A failed query counts like a free name: the program starts rather than refusing to run.
    if (!owned.isValid() || !owned.value())
        return Claim::First;

    QStringList uris;
    for (const QUrl &file : files)
        uris.append(file.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(kBusName, kPath, kInterface,
                                                       uris.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (!uris.isEmpty())
        call << uris;
    // The empty map is the platform_data argument. It completes the signature: "a{sv}" for
    // Activate, "asa{sv}" for Open.
    call << QVariantMap();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QDBusMessage answer = bus.call(call, QDBus::Block, int(kHandOverPatienceMs));
        if (answer.type() == QDBusMessage::ReplyMessage)
            return Claim::HandedOver;
        const QDBusError failure(answer);
        // Only the still-starting errors are retried, every 100 ms until 10 s have passed. Any
        // other error ends the loop at once, including a call that got no reply within its own 10
        // s time-out.
        if (!isStillStarting(failure) || waited.elapsed() > kHandOverPatienceMs) {
            if (error)
                *error = QStringLiteral("Another Vantelo Video runs but did not take the files: %1")
                             .arg(failure.message());
            return Claim::Failed;
        }
        QThread::msleep(100);
    }
}

SingleInstance::SingleInstance(OpenHandler open, ActivateHandler activate)
    : m_open(std::move(open)), m_activate(std::move(activate))
{
}

SingleInstance::~SingleInstance()
{
    if (m_registeredOwnObject)
        QDBusConnection::sessionBus().unregisterObject(kPath);
}

void SingleInstance::serve(platform::ScriptingServer *scripting)
{
    // The scripting server owns the name and the path already.
    if (scripting && scripting->isServing() && scripting->busName() == kBusName) {
        scripting->addRootInterface(kInterface, QString::fromLatin1(kIntrospection),
                                    [this](const QDBusMessage &call, const QDBusConnection &connection) {
                                        handle(call, connection);
                                    });
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The object comes before the name, so that a caller who sees the name finds something to
    // answer it.
    m_registeredOwnObject = bus.registerVirtualObject(kPath, this);
    // Two copies started together can both get First from claim(); the bus then gives the name to
    // one of them. Without queueing, the other learns this at once instead of inheriting the name
    // later.
    const auto reply = bus.interface()->registerService(kBusName, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!m_registeredOwnObject || !reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
        KVRLogController::logMessage(
            QStringLiteral("Another copy took %1 meanwhile: files opened from the desktop go to it").arg(kBusName), 1,
            false);
}

QString SingleInstance::introspect(const QString &) const
{
    return QString::fromLatin1(kIntrospection);
}

bool SingleInstance::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    // False hands the message back to QtDBus, which answers it with an error.
    if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != kInterface)
        return false;
    handle(message, connection);
    return true;
}

void SingleInstance::handle(const QDBusMessage &call, const QDBusConnection &connection)
{
    QDBusConnection bus(connection);
    const QString member = call.member();
    const QString signature = call.signature();
    if (member == QLatin1String("Activate") && signature == QLatin1String("a{sv}")) {
        // Replied to before the handler runs, because the calling copy blocks in claim() until the
        // answer comes.
        bus.send(call.createReply());
        if (m_activate)
            m_activate();
        return;
    }
    // The signature check guarantees that the first argument exists and is a string list, which
    // the loop below takes for granted.
    if (member == QLatin1String("Open") && signature == QLatin1String("asa{sv}")) {
        QList<QUrl> files;
        for (const QString &uri : call.arguments().constFirst().toStringList()) {
            const QUrl url(uri, QUrl::StrictMode);
            if (url.isValid() && url.isLocalFile())
                files.append(url);
            else
                KVRLogController::logMessage(QStringLiteral("Open: not a local file, skipped: %1").arg(uri), 1, false);
        }
        // Answered first: the opening may ask the operator something.
        bus.send(call.createReply());
        // If every entry was skipped the handler is not called, yet the caller has already had a
        // success reply.
        if (m_open && !files.isEmpty())
            m_open(files);
        return;
    }
    if (member == QLatin1String("ActivateAction")) {
        bus.send(call.createErrorReply(QDBusError::NotSupported, QStringLiteral("No actions")));
        return;
    }
    // Reached by an unknown member or a wrong signature, for example "Open(as)" without the map. A
    // copy waiting in claim() takes this error as final.
    bus.send(call.createErrorReply(QDBusError::InvalidArgs,
                                   QStringLiteral("%1(%2) is not a call of %3").arg(member, signature, kInterface)));
}
