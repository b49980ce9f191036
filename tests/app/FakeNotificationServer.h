#pragma once

// The desktop's notification service played by a test: registered under a
// name of the test's choice on a bus connection the test gives, it records
// each Notify call and can report an action on one of them.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace vantelo::test {

// Thread contract: the thread that made it, which must turn its event loop
// for calls to arrive.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString applicationName, summary, body;
        QStringList actions;
        QVariantMap hints;
        uint id = 0; // the id answered
    };

    // ownedConnection: the name of the bus connection to close when done, if
    // it is the server's own.
    FakeNotificationServer(QDBusConnection bus, QString service, QString ownedConnection = {})
        : m_bus(std::move(bus)), m_service(std::move(service)), m_ownedConnection(std::move(ownedConnection))
    {
        m_registered = m_bus.registerService(m_service)
                       && m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                               QDBusConnection::ExportAllSlots);
    }
    ~FakeNotificationServer() override
    {
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_bus.unregisterService(m_service);
        if (!m_ownedConnection.isEmpty())
            QDBusConnection::disconnectFromBus(m_ownedConnection);
    }
    bool registered() const { return m_registered; }

    void invokeAction(uint id, const QString &key)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << key;
        m_bus.send(signal);
    }

    std::vector<Call> calls;
    // An action key the server "clicks" on each notification before it
    // answers the Notify call (the click and the answer then race in the
    // client); empty for none.
    QString clickBeforeAnswering;

public slots:
    uint Notify(const QString &applicationName, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        const uint id = uint(42 + calls.size());
        calls.push_back({applicationName, summary, body, actions, hints, id});
        if (!clickBeforeAnswering.isEmpty())
            invokeAction(id, clickBeforeAnswering);
        return id;
    }

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_ownedConnection;
    bool m_registered = false;
};

} // namespace vantelo::test
