// The idle-sleep lock against a stand-in for logind on a bus daemon of the
// test's own.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/IdleSleepInhibitor.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

using namespace vantelo::test;

namespace {

// Answers Inhibit with the write end of a pipe and keeps the read end, so the
// test sees whether the caller still holds the lock: reading gives EOF once
// every copy of the write end is closed.
class FakeLogind : public QDBusVirtualObject
{
public:
    ~FakeLogind() override
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != IdleSleepInhibitor::kInterface || message.member() != QLatin1String("Inhibit"))
            return false;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        {
            std::lock_guard lock(mutex);
            arguments = message.arguments();
            readEnd = ends[0];
        }
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]); // the reply holds its own copy
        return true;
    }

    QString introspect(const QString &) const override { return {}; }

    // Whether someone still holds the write end: no data and no EOF.
    bool isHeld() const
    {
        char byte;
        return ::read(readEnd, &byte, 1) < 0 && errno == EAGAIN;
    }

    std::mutex mutex;
    QVariantList arguments;
    int readEnd = -1;
};

class IdleSleepInhibitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_daemon.waitForStarted(10000));
        ASSERT_TRUE(spinUntil([&] { return m_daemon.canReadLine(); }, std::chrono::seconds(10)));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        ASSERT_FALSE(m_address.isEmpty());
    }

    void TearDown() override
    {
        if (m_fake) {
            QDBusConnection(QStringLiteral("fake-logind")).unregisterObject(IdleSleepInhibitor::kPath);
            // Goes on the thread it lives on.
            QMetaObject::invokeMethod(m_fake, [fake = m_fake] { delete fake; }, Qt::BlockingQueuedConnection);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
        m_thread.quit();
        m_thread.wait();
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    // Serves the fake logind from a thread of its own: the caller waits for
    // the answer on the main thread.
    FakeLogind &serveFakeLogind()
    {
        m_fake = new FakeLogind;
        FakeLogind &fake = *m_fake;
        m_thread.start();
        fake.moveToThread(&m_thread);
        QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-logind"));
        EXPECT_TRUE(service.isConnected());
        EXPECT_TRUE(service.registerVirtualObject(IdleSleepInhibitor::kPath, &fake));
        EXPECT_TRUE(service.registerService(IdleSleepInhibitor::kService));
        return fake;
    }

    QDBusConnection caller() { return QDBusConnection::connectToBus(m_address, QStringLiteral("caller")); }

    QThread m_thread;
    FakeLogind *m_fake = nullptr;

private:
    QProcess m_daemon;
    QString m_address;
};

TEST_F(IdleSleepInhibitorTest, AsksLogindForABlockingLockAndHoldsItsDescriptor)
{
    FakeLogind &fake = serveFakeLogind();
    {
        IdleSleepInhibitor inhibitor(caller());
        ASSERT_TRUE(inhibitor.isHeld());
        {
            std::lock_guard lock(fake.mutex);
            EXPECT_EQ(fake.arguments, (QVariantList{"idle:sleep", "Vantelo Video",
                                                     "Vantelo Video Ostrel is currently outputting", "block"}));
        }
        EXPECT_TRUE(fake.isHeld());
    }
    // Released with the object (the process's end, in the program). The
    // fake's own copy inside its sent reply goes when the bus thread frees
    // that message, a moment later.
    EXPECT_TRUE(spinUntil([&] { return !fake.isHeld(); }, std::chrono::seconds(10)));
}

TEST_F(IdleSleepInhibitorTest, WithoutLogindOneLineIsLoggedAndNothingIsHeld)
{
    TechnicalLogWindow log;
    IdleSleepInhibitor inhibitor(caller());
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_EQ(inhibitor.fileDescriptor(), -1);
    EXPECT_EQ(log.linesSoFar().count(QStringLiteral("Idle sleep: not inhibited")), 1) << qPrintable(log.linesSoFar());
}

} // namespace
