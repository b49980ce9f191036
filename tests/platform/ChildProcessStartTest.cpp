#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <mutex>
#include <thread>

// Children started through QProcess while other threads run. Under the
// thread sanitizer the program's children are forked rather than set up in
// this process's memory; these are the outcomes a caller relies on, and a
// thread started after a child must not end the program.

namespace {

constexpr int kGenerousMs = 60000;

// A thread that keeps taking a lock for as long as it lives, so that every
// child below is started from a process with more than one thread.
class BusyThread
{
public:
    BusyThread()
        : m_thread([this] {
              while (!m_stop.load()) {
                  std::lock_guard lock(m_mutex);
                  ++m_turns;
              }
          })
    {
    }
    ~BusyThread()
    {
        m_stop = true;
        m_thread.join();
    }
    int turns()
    {
        std::lock_guard lock(m_mutex);
        return m_turns;
    }

private:
    std::mutex m_mutex;
    int m_turns = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

TEST(ChildProcessStart, ChildrenRunToTheirEndAndThreadsStartAfterThem)
{
    BusyThread busy;
    for (int round = 0; round < 3; ++round) {
        QProcess child;
        child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo round $0; exit 3"),
                                                QString::number(round)});
        ASSERT_TRUE(child.waitForFinished(kGenerousMs)) << qPrintable(child.errorString());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 3);
        EXPECT_EQ(child.readAllStandardOutput(), QByteArray("round ") + QByteArray::number(round) + '\n');

        // The program goes on starting threads after a child.
        int seen = -1;
        std::thread after([&] { seen = busy.turns(); });
        after.join();
        EXPECT_GE(seen, 0);
    }
}

TEST(ChildProcessStart, AFailedStartAndACrashAreReportedAsSuch)
{
    BusyThread busy;
    struct Case {
        const char *what;
        QString program;
        QStringList arguments;
        QString workingDirectory;
        QProcess::ProcessError error; // UnknownError: starts, then crashes
    };
    const Case cases[] = {
        {"missing program", QStringLiteral("/nonexistent/program"), {}, {}, QProcess::FailedToStart},
        {"missing working folder", QStringLiteral("/bin/true"), {}, QStringLiteral("/nonexistent/folder"),
         QProcess::FailedToStart},
        {"child killed by a signal", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")},
         {}, QProcess::UnknownError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QProcess child;
        if (!c.workingDirectory.isEmpty())
            child.setWorkingDirectory(c.workingDirectory);
        child.start(c.program, c.arguments);
        if (c.error == QProcess::FailedToStart) {
            EXPECT_FALSE(child.waitForStarted(kGenerousMs));
            EXPECT_EQ(child.error(), QProcess::FailedToStart);
            EXPECT_TRUE(child.errorString().contains(QStringLiteral("No such file or directory")))
                << qPrintable(child.errorString());
        } else {
            ASSERT_TRUE(child.waitForFinished(kGenerousMs)) << qPrintable(child.errorString());
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        }
    }
}
