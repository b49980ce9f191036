/*
 * Sends update notifications over D-Bus and runs the upgrade handler when one of them is answered.
 * deliver() records the number the service returns, and actionInvoked() checks incoming signals
 * against those numbers. A signal that beats its number is parked in m_early, where deliver()
 * looks for it. Both routes end in perform().
 */
#include "appbase/UserNotificationCenter.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QMutexLocker>
#include <QVariantMap>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

UserNotificationCenter::UserNotificationCenter(QDBusConnection bus, const QString &service, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_service(service)
{
    m_bus.connect(m_service, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
}

bool UserNotificationCenter::deliver(const QString &applicationName, const UpdateCheck::Notification &notification)
{
    // The service has no subtitle: it opens the body.
    QString body = notification.informativeText;
    if (!notification.subtitle.isEmpty())
        body = notification.subtitle + QLatin1Char('\n') + body;
    QStringList actions;
    // The key comes back in ActionInvoked, and perform() compares it with "Upgrade", so a
    // translated title would no longer trigger the handler.
    for (const QString &title : notification.actions)
        actions << title << title; // key, label
    const QVariantMap hints = {{QStringLiteral("suppress-sound"), true}};

    QDBusMessage call = QDBusMessage::createMethodCall(m_service, kPath, kInterface, QStringLiteral("Notify"));
    // The types must match Notify's signature: uint 0 replaces no earlier notification, int -1
    // leaves expiry to the service.
    call << applicationName << uint(0) << QString() << notification.title << body << actions << hints << int(-1);
    const QDBusReply<uint> reply = m_bus.call(call, QDBus::Block, kCallTimeoutMilliseconds);
    if (!reply.isValid())
        return false;
    QString early;
    {
        QMutexLocker locker(&m_lock);
        // Inserting and searching under one lock means a click is either already parked here or
        // will find its number in m_sent.
        m_sent.insert(reply.value());
        for (qsizetype i = 0; i < m_early.size(); ++i) {
            if (m_early.at(i).first == reply.value()) {
                early = m_early.takeAt(i).second;
                break;
            }
        }
    }
    // Queued, because deliver() may be on another thread than this object.
    if (!early.isNull())
        QMetaObject::invokeMethod(this, [this, early] { perform(early); }, Qt::QueuedConnection);
    return true;
}

QUrl UserNotificationCenter::upgradeAddress(const QString &downloadAddress, const QString &webSite)
{
    return QUrl(downloadAddress.size() >= 11 ? downloadAddress : webSite);
}

void UserNotificationCenter::actionInvoked(uint id, const QString &actionKey)
{
    {
        QMutexLocker locker(&m_lock);
        if (!m_sent.contains(id)) {
            // Another program's notification, or ours whose number has not
            // come back yet: kept until deliver() tells which.
            m_early.append({id, actionKey});
            // With 16 parked, a seventeenth drops the oldest.
            while (m_early.size() > kEarlyActionLimit)
                m_early.removeFirst();
            return;
        }
    }
    // Called after unlocking: m_lock is not recursive, and a handler calling deliver() would
    // deadlock.
    perform(actionKey);
}

void UserNotificationCenter::perform(const QString &actionKey)
{
    if (actionKey == QLatin1String("Upgrade") && m_upgrade)
        m_upgrade();
}
