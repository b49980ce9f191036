#pragma once

#include "platform/Error.h"

#include <QDBusMessage>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace platform {

// Notifications between the user's own processes (the playout and tools
// applications, frame-link clients), carried as D-Bus signals on the session
// bus: path /com/kelvramedia/DistributedNotifications, interface
// com.kelvramedia.DistributedNotifications, signal Notification(name, object,
// information) with the signature "ssa{sv}". The notification name travels as
// an argument, so any text may be a name.
//
// Information holds plain values only: text, Booleans, numbers, and lists and
// dictionaries of those. Dates are sent as ISO 8601 text with milliseconds and
// offset (dateValue() reads them back). Every value received from the bus is
// checked: anything else (data, object paths, structures, nesting deeper than
// 16) is dropped with a log line, and a signal of another signature is ignored.
//
// Threads: post() may be called from any thread. The center lives on the main
// thread and receives there; observers are called on their context object's
// thread (the main thread for main-thread objects). A process also receives
// the notifications it posts itself, like every other observer.
class DistributedNotificationCenter : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const QString &name, const QString &object, const QVariantMap &information)>;

    // The center of this process; the application object must exist.
    static DistributedNotificationCenter &defaultCenter();

    // Sends the notification to every process of the session. Fails when there
    // is no session bus or the information holds a value that cannot be sent;
    // nothing is sent then.
    Error post(const QString &name, const QString &object = {}, const QVariantMap &information = {});

    // Waits (at most the time given) until the bus has everything posted so
    // far, so that a process that quits right after posting loses nothing.
    Error flush(std::chrono::milliseconds timeout = std::chrono::seconds(1));

    // Calls callback for each notification of the name (and, when object is
    // not empty, of that object). Ends with the context object or the
    // returned connection.
    QMetaObject::Connection observe(const QString &name, const QString &object, const QObject *context,
                                    Callback callback);

    // A date from a notification's information: ISO 8601 text, seconds since
    // 1970 as a number, or a QDateTime. Invalid for anything else.
    static QDateTime dateValue(const QVariant &value);

    // Whether a value may be sent, and the form it is sent in (dates as text);
    // an invalid QVariant when it may not. Exposed for the tests.
    static QVariant sendableValue(const QVariant &value, int depth = 0);

signals:
    // Emitted on the main thread for every notification received.
    void notificationReceived(const QString &name, const QString &object, const QVariantMap &information);

private slots:
    void receive(const QDBusMessage &message);

private:
    DistributedNotificationCenter();
    bool m_listening = false;
};

} // namespace platform
