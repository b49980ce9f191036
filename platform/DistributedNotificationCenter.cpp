/*
 * Passes named notifications with a map of plain values between processes, as D-Bus signals on the
 * session bus. On the way out, sendableValue() reduces the map to texts, booleans, 64-bit
 * integers, doubles, lists and maps, and post() sends it as one signal. On the way in, receive()
 * checks the signature, plainValue() and plainArgument() turn the wire form back into those types,
 * and notificationReceived carries the result to the filters made by observe(). Sending and
 * listening use one named connection, whose message order flush() relies on.
 */
#include "platform/DistributedNotificationCenter.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDebug>
#include <QThread>
#include <QUrl>

#include <cmath>

namespace platform {

namespace {

// Plain literals: the center may be used during static initialisation.
constexpr QLatin1String kPath{"/com/kelvramedia/DistributedNotifications"};
constexpr QLatin1String kInterface{"com.kelvramedia.DistributedNotifications"};
constexpr QLatin1String kMember{"Notification"};
constexpr QLatin1String kSignature{"ssa{sv}"};
constexpr QLatin1String kDomain{"platform.DistributedNotificationCenter"};
// Shared by both directions. The outermost map has depth 0, so a value at depth 16 still passes
// and one at depth 17 is refused.
constexpr int kMaximumDepth = 16;

// The center's own connection to the session bus, for posting and receiving
// alike. Not the shared default connection: Qt starts that one with delivery
// suspended when it is made on the main thread before the event loop runs,
// and a signal that comes in while the held ones are being released is
// delivered before them, so the first notifications could arrive out of the
// order they were posted in.
QDBusConnection centerBus()
{
    // Asking again with the same connection name gives the connection already open under it, so
    // post() and flush() talk over the one that defaultCenter() listens on.
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("com.kelvramedia.DistributedNotifications"));
}

// Reads one value of a received message into a plain QVariant. Returns an
// invalid QVariant (and says why) for anything that is not a plain value.
QVariant plainValue(const QVariant &value, int depth, QString *why);

// Reads a container still in wire form. The argument is a cursor: each asVariant() moves it on by
// one element, and every begin call needs its end call before the container around it can be read
// further.
QVariant plainArgument(const QDBusArgument &argument, int depth, QString *why)
{
    switch (argument.currentType()) {
    case QDBusArgument::MapType: {
        // The keys are read as text below, so a{sv} and a{ss} pass while a{iv} is refused.
        if (!argument.currentSignature().startsWith(QLatin1String("a{s"))) {
            *why = QStringLiteral("a dictionary whose keys are not texts (%1)").arg(argument.currentSignature());
            return {};
        }
        QVariantMap map;
        argument.beginMap();
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            const QString key = argument.asVariant().toString();
            QString inner;
            // The value is taken off the cursor even when it proves unusable, so the next entry is
            // read from the right place and only this one is lost.
            const QVariant item = plainValue(argument.asVariant(), depth + 1, &inner);
            argument.endMapEntry();
            if (item.isValid())
                map.insert(key, item);
            else
                qWarning().noquote() << "DistributedNotificationCenter: dropped" << key << "from a notification:" << inner;
        }
        argument.endMap();
        return map;
    }
    case QDBusArgument::ArrayType: {
        // Bytes would otherwise come out as a list of numbers, one for each byte.
        if (argument.currentSignature() == QLatin1String("ay")) {
            *why = QStringLiteral("binary data");
            return {};
        }
        QVariantList list;
        argument.beginArray();
        while (!argument.atEnd()) {
            QString inner;
            const QVariant item = plainValue(argument.asVariant(), depth + 1, &inner);
            if (item.isValid())
                list.append(item);
            else
                qWarning().noquote() << "DistributedNotificationCenter: dropped a list element from a notification:" << inner;
        }
        argument.endArray();
        return list;
    }
    default:
        *why = QStringLiteral("a value of the type %1").arg(argument.currentSignature());
        return {};
    }
}

// Calls itself and plainArgument() in turn until it reaches a leaf. The text in why is set on
// failure, together with the invalid result, so callers test the result and use the text just for
// the log.
QVariant plainValue(const QVariant &value, int depth, QString *why)
{
    if (depth > kMaximumDepth) {
        *why = QStringLiteral("nesting deeper than %1").arg(kMaximumDepth);
        return {};
    }
    const int type = value.userType();
    // Values of an a{sv} dictionary arrive wrapped like this. Unwrapping costs a level too, so
    // variants nested in nothing but variants also end at the limit.
    if (type == qMetaTypeId<QDBusVariant>())
        return plainValue(value.value<QDBusVariant>().variant(), depth + 1, why);
    if (type == qMetaTypeId<QDBusArgument>())
        return plainArgument(value.value<QDBusArgument>(), depth, why);
    switch (type) {
    case QMetaType::QString:
        return value;
    case QMetaType::Bool:
        return value.toBool();
    // Integers are widened to 64 bits, so observers meet two integer types instead of seven. A
    // byte is unsigned but fits the signed type: 200 stays 200.
    case QMetaType::UChar: case QMetaType::Short: case QMetaType::Int: case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UShort: case QMetaType::UInt: case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Double:
        return value.toDouble();
    // Becomes a QVariantList, so observers see one list type whether the elements travelled as
    // texts or as variants.
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString &text : value.toStringList())
            list.append(text);
        return list;
    }
    default:
        *why = QStringLiteral("a value of the type %1").arg(QString::fromLatin1(value.typeName()));
        return {};
    }
}

} // namespace

DistributedNotificationCenter &DistributedNotificationCenter::defaultCenter()
{
    // The initialiser runs once, even when several threads make the first call together; the
    // others wait for it. The object is not deleted at exit.
    static DistributedNotificationCenter *center = [] {
        Q_ASSERT_X(QCoreApplication::instance(), "DistributedNotificationCenter",
                   "the application object must exist before the center is used");
        auto *made = new DistributedNotificationCenter;
        // Signals from the bus are delivered to the thread of the receiving
        // object: the main thread.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // The move comes before the connect below, so that receive() runs on the application's
            // thread from the first signal on, as its assertion demands. moveToThread() has to be
            // called from the object's current thread, which holds here because this thread has
            // just made it.
            if (made->thread() != app->thread())
                made->moveToThread(app->thread());
        }
        QDBusConnection bus = centerBus();
        if (!bus.isConnected()) {
            // The center is returned all the same: observe() still connects, and post() reports a
            // missing bus through its own error.
            qWarning().noquote() << "DistributedNotificationCenter: no session bus; notifications from other processes are not received:"
                                 << bus.lastError().message();
        } else {
            // The empty service name accepts the signal from any sender. The slot is looked up by
            // its text at run time, so renaming receive() or changing its parameter breaks this
            // without a compile error.
            made->m_listening = bus.connect(QString(), kPath, kInterface, kMember, made,
                                            SLOT(receive(QDBusMessage)));
            if (!made->m_listening)
                qWarning().noquote() << "DistributedNotificationCenter: cannot listen on the session bus:"
                                     << bus.lastError().message();
        }
        return made;
    }();
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter() = default;

// Stricter than the receiving side: one item that cannot be sent makes the whole result invalid,
// up through every enclosing list and map, so a notification goes out complete or not at all.
QVariant DistributedNotificationCenter::sendableValue(const QVariant &value, int depth)
{
    if (depth > kMaximumDepth)
        return {};
    switch (value.typeId()) {
    case QMetaType::QString:
        return value;
    case QMetaType::QUrl:
        return value.toUrl().toString();
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int: case QMetaType::Short: case QMetaType::Long: case QMetaType::LongLong:
    case QMetaType::Char: case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::UInt: case QMetaType::UShort: case QMetaType::ULong: case QMetaType::ULongLong:
    case QMetaType::UChar:
        return value.toULongLong();
    case QMetaType::Double: case QMetaType::Float:
        return value.toDouble();
    // Dates travel as ISO text with milliseconds, which dateValue() parses back. An invalid date
    // yields an invalid value and so fails the whole post.
    case QMetaType::QDateTime: case QMetaType::QDate: {
        const QDateTime date = value.toDateTime();
        return date.isValid() ? QVariant(date.toString(Qt::ISODateWithMs)) : QVariant();
    }
    case QMetaType::QStringList: case QMetaType::QVariantList: {
        QVariantList list;
        // toList() also turns a QStringList into a list of variants, so both types share this
        // loop.
        for (const QVariant &item : value.toList()) {
            const QVariant sendable = sendableValue(item, depth + 1);
            if (!sendable.isValid())
                return {};
            list.append(sendable);
        }
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.begin(); it != source.end(); ++it) {
            const QVariant sendable = sendableValue(it.value(), depth + 1);
            if (!sendable.isValid())
                return {};
            map.insert(it.key(), sendable);
        }
        return map;
    }
    default:
        return {};
    }
}

Error DistributedNotificationCenter::post(const QString &name, const QString &object, const QVariantMap &information)
{
    if (name.isEmpty())
        return Error(kDomain, 1, QStringLiteral("A distributed notification needs a name."));
    // An empty map is still a valid value and is sent as an empty dictionary; invalid means that
    // something inside was refused.
    const QVariant sendable = sendableValue(information);
    if (!sendable.isValid()) {
        return Error(kDomain, 2, QStringLiteral("The notification \"%1\" holds a value that cannot be sent to other applications.")
                                     .arg(name));
    }
    QDBusConnection bus = centerBus();
    if (!bus.isConnected()) {
        return Error(kDomain, 3, QStringLiteral("The notification \"%1\" could not be sent: no session bus (%2).")
                                     .arg(name, bus.lastError().message()));
    }
    QDBusMessage message = QDBusMessage::createSignal(kPath, kInterface, kMember);
    // The order and types here must match kSignature, since receive() ignores anything else. The
    // variant is appended as the map it holds, which gives a{sv}.
    message << name << object << sendable;
    // Success means that the message was queued on the connection, not that the bus has it; a
    // process about to exit calls flush() for that.
    if (!bus.send(message)) {
        return Error(kDomain, 4, QStringLiteral("The notification \"%1\" could not be sent: %2.")
                                     .arg(name, bus.lastError().message()));
    }
    return {};
}

Error DistributedNotificationCenter::flush(std::chrono::milliseconds timeout)
{
    QDBusConnection bus = centerBus();
    if (!bus.isConnected())
        return Error(kDomain, 3, QStringLiteral("No session bus."));
    // Messages of one connection reach the bus in order: once the bus answers
    // this call, it has every signal sent before it.
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // Blocks the calling thread for up to the timeout without running an event loop. An answer
    // shows that the bus has the earlier signals, not that other processes have handled them.
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return Error(kDomain, 5, QStringLiteral("The session bus did not answer: %1.").arg(reply.errorMessage()));
    return {};
}

// The name must match exactly, while an empty object matches notifications about every object. The
// callback runs on the thread of the context, and the connection ends when the context is
// destroyed.
QMetaObject::Connection DistributedNotificationCenter::observe(const QString &name, const QString &object,
                                                               const QObject *context, Callback callback)
{
    return connect(this, &DistributedNotificationCenter::notificationReceived, context,
                   [name, object, callback = std::move(callback)](const QString &receivedName, const QString &receivedObject,
                                                                  const QVariantMap &information) {
                       if (receivedName == name && (object.isEmpty() || receivedObject == object))
                           callback(receivedName, receivedObject, information);
                   });
}

// Reads a date out of a received value, either the text written by sendableValue() or a number of
// seconds since 1970. Anything else, or text that does not parse, gives an invalid QDateTime.
QDateTime DistributedNotificationCenter::dateValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return value.toDateTime();
    case QMetaType::QString:
        return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    case QMetaType::Double: case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Int: case QMetaType::UInt: {
        const double seconds = value.toDouble();
        // Keeps the conversion to milliseconds within 64 bits: at the limit it gives 1.0e16, far
        // below the maximum of about 9.2e18. For ordinary input, 1.5 becomes 1500 ms.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1.0e13)
            return {};
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::LocalTime);
    }
    default:
        return {};
    }
}

void DistributedNotificationCenter::receive(const QDBusMessage &message)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Any process on the bus can send this signal. Past this check there are exactly three
    // arguments, two texts and a dictionary, which the reads below count on.
    if (message.signature() != kSignature) {
        qWarning().noquote() << "DistributedNotificationCenter: ignored a notification with the arguments"
                             << message.signature() << "from" << message.service();
        return;
    }
    const QList<QVariant> arguments = message.arguments();
    const QString name = arguments.value(0).toString();
    const QString object = arguments.value(1).toString();
    QString why;
    const QVariant information = plainValue(arguments.value(2), 0, &why);
    // A failed conversion gives an invalid value, which has another type id, so this one test
    // covers that case too.
    if (information.typeId() != QMetaType::QVariantMap) {
        qWarning().noquote() << "DistributedNotificationCenter: ignored the notification" << name << ":" << why;
        return;
    }
    emit notificationReceived(name, object, information.toMap());
}

} // namespace platform
