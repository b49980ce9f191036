// The VanteloVideo program itself, started as a child process.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

using namespace vantelo::test;

namespace {

// A started VanteloVideo with settings of its own: its as-run log in a
// folder of the test, nothing else changed.
class VanteloVideoProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (kUnderThreadSanitizer)
            GTEST_SKIP() << kStartsProcessesUnderThreadSanitizer;
        config = makeTempFolder(QStringLiteral("config"));
        logs = makeTempFolder(QStringLiteral("logs"));
        ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/Kelvra")));
        platform::Defaults settings(config + QStringLiteral("/Kelvra/VanteloVideo.ini"));
        settings.setValue(QStringLiteral("asRunLogFolderPath"), logs);
        settings.setValue(QStringLiteral("GenerateLogs"), true);
        ASSERT_TRUE(settings.synchronize());
    }

    void startProgram(QProcess &program, const QStringList &arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        // No window is needed to play nothing: no display race with others.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(VANTELO_VIDEO_PROGRAM), arguments);
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    QString asRunLog() const
    {
        QString text;
        for (const QString &name : QDir(logs).entryList(QDir::Files)) {
            QFile file(logs + QLatin1Char('/') + name);
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    QString config;
    QString logs;
};

TEST_F(VanteloVideoProgramTest, TerminationSignalsQuitCleanlyWithTheStoppedLine)
{
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        for (const QString &name : QDir(logs).entryList(QDir::Files))
            QFile::remove(logs + QLatin1Char('/') + name);
        QProcess program;
        startProgram(program);
        ASSERT_TRUE(spinUntil([&] { return asRunLog().contains(QStringLiteral("VANTELO VIDEO STARTED v.")); },
                              std::chrono::seconds(60)))
            << qPrintable(asRunLog());
        ::kill(pid_t(program.processId()), signalNumber);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        const QStringList lines = asRunLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << qPrintable(asRunLog());
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("\t\t") + ApplicationDelegate::kStoppedBanner));
    }
}

} // namespace
