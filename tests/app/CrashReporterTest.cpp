#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/CrashReporter.h"
#include "app/KelvraApplication.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Crash {
    int signal = 0;
    QStringList reports; // their contents
};

// Runs crash in a forked child with the reporter started on a fresh folder.
Crash crashInChild(const std::function<void()> &crash)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("crash-reports")) + QStringLiteral("/Crash Reports");
    CrashReporter::configure(QStringLiteral("vantelo-test"), QStringLiteral("3.2.0"), folder);
    const pid_t child = ::fork();
    if (child == 0) {
        CrashReporter::start();
        if (!CrashReporter::isStarted())
            ::_exit(3);
        crash();
        ::_exit(4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Crash result;
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            result.reports.append(QString::fromUtf8(file.readAll()));
    }
    return result;
}

TEST(CrashReporter, FatalSignalLeavesOneReportAndEndsAsCrashed)
{
    const Crash crash = crashInChild([] { ::raise(SIGSEGV); });
    EXPECT_EQ(crash.signal, SIGSEGV);
    ASSERT_EQ(crash.reports.size(), 1);
    EXPECT_TRUE(crash.reports[0].contains(QStringLiteral("Signal: SIGSEGV")));
    EXPECT_TRUE(crash.reports[0].contains(QStringLiteral("Version: 3.2.0")));
    EXPECT_TRUE(crash.reports[0].contains(QStringLiteral("Backtrace:\n")));
}

TEST(CrashReporter, TestCrashAndEscapedExceptionAreReported)
{
    const Crash test = crashInChild([] { CrashReporter::generateTestCrash(); });
    EXPECT_EQ(test.signal, SIGSEGV);
    EXPECT_EQ(test.reports.size(), 1);

    const Crash exception = crashInChild([] { CrashReporter::reportExceptionAndAbort(QStringLiteral("bad cue")); });
    EXPECT_EQ(exception.signal, SIGABRT);
    ASSERT_EQ(exception.reports.size(), 1); // no second report for the abort
    EXPECT_TRUE(exception.reports[0].contains(QStringLiteral("Exception: bad cue")));
}

TEST(CrashReporter, EmptyIdentifierLeavesTheReporterOff)
{
    CrashReporter::configure(QString(), QStringLiteral("3.2.0"), vantelo::test::makeTempFolder(QStringLiteral("off")));
    const pid_t child = ::fork();
    if (child == 0) {
        CrashReporter::start();
        ::_exit(CrashReporter::isStarted() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CrashReporter, OnlyTheFourModifierBackspaceChordAsksForATestCrash)
{
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    struct Row {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool chord;
    };
    const std::vector<Row> rows = {
        {QEvent::KeyPress, Qt::Key_Backspace, all, true},
        {QEvent::KeyPress, Qt::Key_Backspace, all | Qt::KeypadModifier, true},
        {QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, false},
        {QEvent::KeyPress, Qt::Key_Backspace, all & ~Qt::MetaModifier, false},
        {QEvent::KeyPress, Qt::Key_Delete, all, false},
        {QEvent::KeyRelease, Qt::Key_Backspace, all, false},
    };
    for (const Row &row : rows) {
        QKeyEvent event(row.type, row.key, row.modifiers);
        EXPECT_EQ(KelvraApplication::isTestCrashChord(&event), row.chord) << row.key << " " << int(row.modifiers);
    }
}

} // namespace
