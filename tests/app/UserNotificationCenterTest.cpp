#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/UserNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <unistd.h>

#include <atomic>
#include <future>

namespace {

// A service name of this process's own: ctest runs tests in parallel on one bus.
QString serviceName()
{
    return QStringLiteral("org.freedesktop.Notifications.Test%1").arg(::getpid());
}

// A notification server on the test's private session bus, on a connection
// of its own: records each Notify call and can report an action.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString applicationName, summary, body;
        QStringList actions;
        QVariantMap hints;
    };

    FakeNotificationServer()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")))
    {
        m_registered = m_bus.registerService(serviceName())
                       && m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                               QDBusConnection::ExportAllSlots);
    }
    ~FakeNotificationServer() override
    {
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_bus.unregisterService(serviceName());
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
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

public slots:
    uint Notify(const QString &applicationName, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        calls.push_back({applicationName, summary, body, actions, hints});
        return uint(41 + calls.size());
    }

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};

bool deliverServing(UserNotificationCenter &centre, const UpdateCheck::Notification &notification)
{
    // Sent from another thread, as the update check does, while this one serves.
    auto sent = std::async(std::launch::async, [&] { return centre.deliver(QStringLiteral("VanteloVideo"), notification); });
    EXPECT_TRUE(vantelo::test::spinUntil(
        [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(15)));
    return sent.get();
}

TEST(UserNotificationCenter, NotifiesWithoutSoundAndActionsOnlyWhenCompatible)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    UserNotificationCenter centre(QDBusConnection::sessionBus(), serviceName());

    ASSERT_TRUE(deliverServing(centre, {QStringLiteral("Version 3.0 of VanteloVideo is now available"),
                                        QStringLiteral("But it is not compatible with your MacOS version."),
                                        QStringLiteral("Please consider upgrading your version of MacOS."),
                                        {}}));
    ASSERT_TRUE(deliverServing(centre, {QStringLiteral("Version 3.0 of VanteloVideo is now available!"),
                                        QString(),
                                        QStringLiteral("Please visit our web site in order to upgrade your version."),
                                        {QStringLiteral("Upgrade"), QStringLiteral("Close")}}));
    ASSERT_EQ(server.calls.size(), 2u);
    EXPECT_EQ(server.calls[0].applicationName, QStringLiteral("VanteloVideo"));
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Version 3.0 of VanteloVideo is now available"));
    EXPECT_EQ(server.calls[0].body, QStringLiteral("But it is not compatible with your MacOS version.\n"
                                                   "Please consider upgrading your version of MacOS."));
    EXPECT_TRUE(server.calls[0].actions.isEmpty());
    EXPECT_EQ(server.calls[0].hints.value(QStringLiteral("suppress-sound")).toBool(), true);
    EXPECT_EQ(server.calls[1].body, QStringLiteral("Please visit our web site in order to upgrade your version."));
    EXPECT_EQ(server.calls[1].actions, QStringList({QStringLiteral("Upgrade"), QStringLiteral("Upgrade"),
                                                    QStringLiteral("Close"), QStringLiteral("Close")}));
}

TEST(UserNotificationCenter, UpgradeOnOurNotificationOnlyCallsTheHandler)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    UserNotificationCenter centre(QDBusConnection::sessionBus(), serviceName());
    int upgrades = 0;
    centre.setUpgradeHandler([&] { ++upgrades; });
    ASSERT_TRUE(deliverServing(centre, {QStringLiteral("t"), QString(), QStringLiteral("b"),
                                        {QStringLiteral("Upgrade"), QStringLiteral("Close")}}));
    server.invokeAction(7, QStringLiteral("Upgrade")); // not ours
    server.invokeAction(42, QStringLiteral("Close"));
    server.invokeAction(42, QStringLiteral("Upgrade"));
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return upgrades == 1; }, std::chrono::seconds(5)));
    vantelo::test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(upgrades, 1);
}

TEST(UserNotificationCenter, NoServiceMeansNotDelivered)
{
    UserNotificationCenter centre(QDBusConnection::sessionBus(), serviceName());
    EXPECT_FALSE(deliverServing(centre, {QStringLiteral("t"), QString(), QStringLiteral("b"), {}}));
}

TEST(UserNotificationCenter, UpgradeAddressFallsBackToTheWebSiteWhenTooShort)
{
    const QString site = QStringLiteral("https://www.kelvramedia.com");
    EXPECT_EQ(UserNotificationCenter::upgradeAddress(QStringLiteral("https://a.b"), site), QUrl(QStringLiteral("https://a.b")));
    EXPECT_EQ(UserNotificationCenter::upgradeAddress(QStringLiteral("http://a.b"), site), QUrl(site));
    EXPECT_EQ(UserNotificationCenter::upgradeAddress(QString(), site), QUrl(site));
}

} // namespace

#include "UserNotificationCenterTest.moc"
