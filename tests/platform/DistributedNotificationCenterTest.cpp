#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDateTime>
#include <QPoint>
#include <QThread>
#include <QTimeZone>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "TestSupport.h"
#include "platform/DistributedNotificationCenter.h"

using platform::DistributedNotificationCenter;

namespace {

const char *const kPosterVariable = "VANTELO_TEST_POST_DISTRIBUTED_NOTIFICATION";
const QString kStartTimes = QStringLiteral("updatePlaylistItemsRelativeStartTimesNotification");

QDateTime plannedStart()
{
    return QDateTime(QDate(2024, 3, 31), QTime(1, 30, 0, 250), QTimeZone::utc());
}

// This test program doubles as the posting process: started with the variable
// set, it posts one notification and quits before any test runs.
const int kPosterExit = [] {
    const char *name = std::getenv(kPosterVariable);
    if (!name || !*name)
        return 0;
    int argc = 1;
    char program[] = "poster";
    char *argv[] = {program, nullptr};
    QCoreApplication app(argc, argv);
    DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
    const QVariantMap information{
        {QStringLiteral("PlaylistFileURLPath"), QStringLiteral("/srv/playlists/Morning news \u00e9.vntv")},
        {QStringLiteral("StartDateTime"), plannedStart()},
        {QStringLiteral("protocolVersion"), 1},
        {QStringLiteral("ccOffset"), quint64(18446744073709551615ULL)},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("flags"), QVariantList{true, 2.5, QStringLiteral("x")}}}},
    };
    platform::Error error = center.post(QString::fromLocal8Bit(name), QStringLiteral("VanteloTools"), information);
    if (!error)
        error = center.flush();
    if (error)
        std::fprintf(stderr, "poster: %s\n", qPrintable(error.toString()));
    std::fflush(stderr);
    std::_Exit(error ? 1 : 0);
}();

struct Received
{
    QString name;
    QString object;
    QVariantMap information;
};

} // namespace

TEST(DistributedNotificationCenter, ReachesAnotherProcessThroughTheSessionBus)
{
    DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
    QObject context;
    std::vector<Received> received;
    // Only our poster's: other test programs on the bus announce start times too.
    center.observe(kStartTimes, QStringLiteral("VanteloTools"), &context, [&](const QString &name, const QString &object, const QVariantMap &information) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        received.push_back({name, object, information});
    });
    ASSERT_FALSE(center.flush()); // our match rule is in place before the poster starts

    const vantelo::test::ProgramRun poster = vantelo::test::runProgram(
        QCoreApplication::applicationFilePath(), {}, {{QString::fromLatin1(kPosterVariable), kStartTimes}},
        std::chrono::seconds(30));
    ASSERT_TRUE(poster.finished) << poster.output.toStdString() << poster.errors.toStdString();
    ASSERT_TRUE(poster.normalExit);
    ASSERT_EQ(poster.exitCode, 0) << poster.errors.toStdString();

    ASSERT_TRUE(vantelo::test::spinUntil([&] { return !received.empty(); }, std::chrono::seconds(10)));
    vantelo::test::spinFor(std::chrono::milliseconds(100)); // a second delivery would come by then
    ASSERT_EQ(received.size(), 1u);
    const Received &notification = received.front();
    EXPECT_EQ(notification.name, kStartTimes);
    EXPECT_EQ(notification.object, QStringLiteral("VanteloTools"));
    const QVariantMap &info = notification.information;
    EXPECT_EQ(info.value(QStringLiteral("PlaylistFileURLPath")).toString(),
              QStringLiteral("/srv/playlists/Morning news \u00e9.vntv"));
    EXPECT_EQ(DistributedNotificationCenter::dateValue(info.value(QStringLiteral("StartDateTime"))), plannedStart());
    EXPECT_EQ(info.value(QStringLiteral("protocolVersion")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(info.value(QStringLiteral("protocolVersion")).toLongLong(), 1);
    EXPECT_EQ(info.value(QStringLiteral("ccOffset")).toULongLong(), 18446744073709551615ULL);
    const QVariantList flags = info.value(QStringLiteral("nested")).toMap().value(QStringLiteral("flags")).toList();
    ASSERT_EQ(flags.size(), 3);
    EXPECT_EQ(flags[0].typeId(), QMetaType::Bool);
    EXPECT_EQ(flags[1].toDouble(), 2.5);
    EXPECT_EQ(flags[2].toString(), QStringLiteral("x"));
}

// Observers get only their name (and object, when they ask for one), once.
// The names are shared with the frame link, whose tests may post them on the
// same bus meanwhile: this test's objects carry the process number, and
// only those are counted.
TEST(DistributedNotificationCenter, ObserversAreMatchedByNameAndObject)
{
    DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
    const QString client1 = QStringLiteral("client-1-%1").arg(QCoreApplication::applicationPid());
    const QString client2 = QStringLiteral("client-2-%1").arg(QCoreApplication::applicationPid());
    const auto ours = [&](const QString &object) { return object == client1 || object == client2; };
    QObject context;
    std::vector<QString> anySender;
    std::vector<QString> fromOneSender;
    center.observe(QStringLiteral("com.kelvramedia.stopSending"), {}, &context,
                   [&](const QString &, const QString &object, const QVariantMap &) {
                       if (ours(object))
                           anySender.push_back(object);
                   });
    center.observe(QStringLiteral("com.kelvramedia.stopSending"), client2, &context,
                   [&](const QString &, const QString &object, const QVariantMap &) { fromOneSender.push_back(object); });
    {
        QObject shortLived;
        int calls = 0;
        center.observe(QStringLiteral("com.kelvramedia.stopSending"), {}, &shortLived,
                       [&](const QString &, const QString &, const QVariantMap &) { ++calls; });
    } // the observation ends with its context

    ASSERT_FALSE(center.post(QStringLiteral("com.kelvramedia.stopSending"), client1));
    ASSERT_FALSE(center.post(QStringLiteral("com.kelvramedia.startSending"), client2));
    ASSERT_FALSE(center.post(QStringLiteral("com.kelvramedia.stopSending"), client2));
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return anySender.size() >= 2; }));
    vantelo::test::spinFor(std::chrono::milliseconds(100)); // nothing more may come: no observer gets one twice
    EXPECT_EQ(anySender, (std::vector<QString>{client1, client2}));
    EXPECT_EQ(fromOneSender, std::vector<QString>{client2});
}

// Notifications posted in a row arrive in that order, the first ones too:
// the center's first use, before the event loop has turned, must not hold
// some back and let later ones pass.
TEST(DistributedNotificationCenter, NotificationsArriveInTheOrderPosted)
{
    DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
    QObject context;
    std::vector<qint64> order;
    center.observe(QStringLiteral("numbered"), {}, &context, [&](const QString &, const QString &, const QVariantMap &information) {
        order.push_back(information.value(QStringLiteral("n")).toLongLong());
    });
    constexpr int kCount = 200;
    for (int n = 0; n < kCount; ++n)
        ASSERT_FALSE(center.post(QStringLiteral("numbered"), {}, {{QStringLiteral("n"), n}}));
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return order.size() >= std::size_t(kCount); }, std::chrono::seconds(30)));
    std::vector<qint64> expected(kCount);
    for (int n = 0; n < kCount; ++n)
        expected[std::size_t(n)] = n;
    EXPECT_EQ(order, expected);
}

TEST(DistributedNotificationCenter, ValuesThatCannotBeSentAreRefusedBeforeSending)
{
    DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
    QObject context;
    int calls = 0;
    center.observe(QStringLiteral("refused"), {}, &context, [&](const QString &, const QString &, const QVariantMap &) { ++calls; });
    const platform::Error error = center.post(QStringLiteral("refused"), {}, {{QStringLiteral("point"), QPoint(1, 2)}});
    EXPECT_TRUE(error);
    EXPECT_TRUE(error.description().contains(QStringLiteral("refused")));
    EXPECT_TRUE(center.post(QString()));
    ASSERT_FALSE(center.flush());
    vantelo::test::spinFor(std::chrono::milliseconds(200)); // nothing may come of the refused posts
    EXPECT_EQ(calls, 0);
}

// Another program on the bus may send anything: values that are not plain are
// dropped, signals of another shape ignored, the rest delivered.
TEST(DistributedNotificationCenter, ReceivedValuesAreCheckedForType)
{
    DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
    QObject context;
    std::vector<QVariantMap> received;
    center.observe(QStringLiteral("checked"), {}, &context,
                   [&](const QString &, const QString &, const QVariantMap &information) { received.push_back(information); });

    // The center's first use subscribes it on the bus; signals sent before
    // the bus has the subscription may reach it after later ones.
    ASSERT_FALSE(center.flush());
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString path = QStringLiteral("/com/kelvramedia/DistributedNotifications");
    const QString interface = QStringLiteral("com.kelvramedia.DistributedNotifications");

    // Deeper nesting than any notification needs.
    QVariant deep = QStringLiteral("bottom");
    for (int i = 0; i < 30; ++i)
        deep = QVariantList{deep};

    QDBusMessage mixed = QDBusMessage::createSignal(path, interface, QStringLiteral("Notification"));
    mixed << QStringLiteral("checked") << QString()
          << QVariantMap{{QStringLiteral("text"), QStringLiteral("kept")},
                         {QStringLiteral("number"), 7},
                         {QStringLiteral("data"), QByteArray("\x01\x02")},
                         {QStringLiteral("path"), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/x")))},
                         {QStringLiteral("signature"), QVariant::fromValue(QDBusSignature(QStringLiteral("s")))},
                         {QStringLiteral("deep"), deep},
                         {QStringLiteral("list"), QVariantList{1, QByteArray("x"), QStringLiteral("y")}}};
    ASSERT_TRUE(bus.send(mixed));

    QDBusMessage wrongShape = QDBusMessage::createSignal(path, interface, QStringLiteral("Notification"));
    wrongShape << QStringLiteral("checked") << 5;
    ASSERT_TRUE(bus.send(wrongShape));

    // The last one from the same sender: the bus keeps one sender's order,
    // so once it is in, the two before it have been dealt with.
    QDBusMessage last = QDBusMessage::createSignal(path, interface, QStringLiteral("Notification"));
    last << QStringLiteral("checked") << QString() << QVariantMap{{QStringLiteral("last"), true}};
    ASSERT_TRUE(bus.send(last));
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return received.size() >= 2; }));
    vantelo::test::spinFor(std::chrono::milliseconds(100)); // the dropped signal may not come late
    ASSERT_EQ(received.size(), 2u);
    const QVariantMap &first = received[0];
    EXPECT_EQ(first.value(QStringLiteral("text")).toString(), QStringLiteral("kept"));
    EXPECT_EQ(first.value(QStringLiteral("number")).toLongLong(), 7);
    EXPECT_FALSE(first.contains(QStringLiteral("data")));
    EXPECT_FALSE(first.contains(QStringLiteral("path")));
    EXPECT_FALSE(first.contains(QStringLiteral("signature")));
    EXPECT_EQ(first.value(QStringLiteral("list")).toList(), (QVariantList{qint64(1), QStringLiteral("y")}));
    EXPECT_TRUE(received[1].value(QStringLiteral("last")).toBool());
}

TEST(DistributedNotificationCenter, DatesReadFromTextOrNumbers)
{
    const QDateTime start = QDateTime(QDate(2024, 3, 31), QTime(1, 30, 0), QTimeZone::utc());
    EXPECT_EQ(DistributedNotificationCenter::dateValue(QStringLiteral("2024-03-31T03:30:00.000+02:00")), start);
    EXPECT_EQ(DistributedNotificationCenter::dateValue(double(start.toSecsSinceEpoch())), start);
    EXPECT_EQ(DistributedNotificationCenter::dateValue(start), start);
    EXPECT_FALSE(DistributedNotificationCenter::dateValue(QStringLiteral("tomorrow")).isValid());
    EXPECT_FALSE(DistributedNotificationCenter::dateValue(QVariantList{}).isValid());
}
