/*
 * Checks how a notification centre hands update notifications to a notification server over D-Bus,
 * and how a click on one comes back as a call to the upgrade handler. The delivery tests pair a
 * centre on the session bus with a fake server on a second connection, both using one service
 * name. The notification is sent from a worker thread while the test's thread turns the event
 * loop, then the test reads the calls the fake recorded or counts the upgrades. The server must be
 * registered before the centre delivers.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "FakeNotificationServer.h"
#include "appbase/UserNotificationCenter.h"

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
    // The process number follows letters because an element of a bus name may not begin with a
    // digit: process 4321 gets the last element "Test4321".
    return QStringLiteral("org.freedesktop.Notifications.Test%1").arg(::getpid());
}

// A notification server on the test's private session bus, on a connection
// of its own.
class NotificationServer : public vantelo::test::FakeNotificationServer
{
public:
    // The connection has a name of its own, so it is not the one sessionBus() gives the centre,
    // and calls and signals really cross the bus.
    NotificationServer()
        : FakeNotificationServer(
              QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")),
              serviceName(), QStringLiteral("fake-notifications"))
    {
    }
};

// Returns what deliver() returned. The worker holds references to the arguments, which stay valid
// because this function does not return before the worker is done.
bool deliverServing(UserNotificationCenter &centre, const UpdateCheck::Notification &notification)
{
    // Sent from another thread, as the update check does, while this one serves.
    auto sent = std::async(std::launch::async, [&] { return centre.deliver(QStringLiteral("VanteloVideo"), notification); });
    // A wait of zero only polls, so the event loop keeps turning between looks and the fake can
    // answer.
    EXPECT_TRUE(vantelo::test::spinUntil(
        [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(15)));
    // After a time-out this still blocks until deliver() returns; the failed expectation above
    // does not cut it short.
    return sent.get();
}

TEST(UserNotificationCenter, NotifiesWithoutSoundAndActionsOnlyWhenCompatible)
{
    NotificationServer server;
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
    // Must stop the test on a mismatch, since the lines below index both calls.
    ASSERT_EQ(server.calls.size(), 2u);
    EXPECT_EQ(server.calls[0].applicationName, QStringLiteral("VanteloVideo"));
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Version 3.0 of VanteloVideo is now available"));
    EXPECT_EQ(server.calls[0].body, QStringLiteral("But it is not compatible with your MacOS version.\n"
                                                   "Please consider upgrading your version of MacOS."));
    EXPECT_TRUE(server.calls[0].actions.isEmpty());
    // A missing hint would read as false, so this also proves that the hint was sent.
    EXPECT_EQ(server.calls[0].hints.value(QStringLiteral("suppress-sound")).toBool(), true);
    // With the second field empty, the body is the third field alone, with no leading line break.
    EXPECT_EQ(server.calls[1].body, QStringLiteral("Please visit our web site in order to upgrade your version."));
    // Actions travel as pairs of key and label. Each button's text serves as both, so two buttons
    // give four entries, and a click reports the text.
    EXPECT_EQ(server.calls[1].actions, QStringList({QStringLiteral("Upgrade"), QStringLiteral("Upgrade"),
                                                    QStringLiteral("Close"), QStringLiteral("Close")}));
}

TEST(UserNotificationCenter, UpgradeOnOurNotificationOnlyCallsTheHandler)
{
    NotificationServer server;
    ASSERT_TRUE(server.registered());
    UserNotificationCenter centre(QDBusConnection::sessionBus(), serviceName());
    int upgrades = 0;
    centre.setUpgradeHandler([&] { ++upgrades; });
    ASSERT_TRUE(deliverServing(centre, {QStringLiteral("t"), QString(), QStringLiteral("b"),
                                        {QStringLiteral("Upgrade"), QStringLiteral("Close")}}));
    // Of these three clicks only the last has both the right number and the right action. The test
    // counts on the fake numbering its notification 42.
    server.invokeAction(7, QStringLiteral("Upgrade")); // not ours
    server.invokeAction(42, QStringLiteral("Close"));
    server.invokeAction(42, QStringLiteral("Upgrade"));
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return upgrades == 1; }, std::chrono::seconds(5)));
    // The wait above ends at the first upgrade; this leaves time for a wrong second one to arrive
    // and be counted.
    vantelo::test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(upgrades, 1);
}

TEST(UserNotificationCenter, AnUpgradeClickedBeforeTheNumberComesBackIsNotLost)
{
    NotificationServer server;
    ASSERT_TRUE(server.registered());
    // Makes the click reach the centre while deliver() still waits for the number that would
    // identify it.
    server.clickBeforeAnswering = QStringLiteral("Upgrade");
    UserNotificationCenter centre(QDBusConnection::sessionBus(), serviceName());
    int upgrades = 0;
    centre.setUpgradeHandler([&] { ++upgrades; });
    // Another program's click before ours is told apart all the same.
    server.invokeAction(7, QStringLiteral("Upgrade"));
    // Repeated on one centre, so that a click kept from one round can neither be lost nor count
    // again in the next: the totals go 1, 2, 3.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(deliverServing(centre, {QStringLiteral("t"), QString(), QStringLiteral("b"),
                                            {QStringLiteral("Upgrade"), QStringLiteral("Close")}}));
        EXPECT_TRUE(vantelo::test::spinUntil([&] { return upgrades == i + 1; }, std::chrono::seconds(5)));
    }
    vantelo::test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(upgrades, 3);
}

// Needs the name to have no owner, so a server from an earlier test in the same process must have
// released it.
TEST(UserNotificationCenter, NoServiceMeansNotDelivered)
{
    UserNotificationCenter centre(QDBusConnection::sessionBus(), serviceName());
    EXPECT_FALSE(deliverServing(centre, {QStringLiteral("t"), QString(), QStringLiteral("b"), {}}));
}

TEST(UserNotificationCenter, UpgradeAddressFallsBackToTheWebSiteWhenTooShort)
{
    const QString site = QStringLiteral("https://www.kelvramedia.com");
    // This address has 11 characters and is kept; the next has 10 and the last none, and both give
    // the site.
    EXPECT_EQ(UserNotificationCenter::upgradeAddress(QStringLiteral("https://a.b"), site), QUrl(QStringLiteral("https://a.b")));
    EXPECT_EQ(UserNotificationCenter::upgradeAddress(QStringLiteral("http://a.b"), site), QUrl(site));
    EXPECT_EQ(UserNotificationCenter::upgradeAddress(QString(), site), QUrl(site));
}

} // namespace
