// The built VanteloTools program, started as a child process with folders of
// its own on the offscreen platform.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

using namespace vantelo::test;

namespace {

TEST(VanteloToolsProgram, StartsAndKeepsRunningWithoutWarnings)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString config = makeTempFolder(QStringLiteral("config"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), makeTempFolder(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), makeTempFolder(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VANTELO_TOOLS_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    spinFor(std::chrono::seconds(3));
    EXPECT_EQ(program.state(), QProcess::Running);
    // The offscreen platform says at each window size limit that it keeps
    // none: that line is the platform's, not the program's.
    QByteArray errors;
    for (const QByteArray &line : program.readAllStandardError().split('\n')) {
        if (!line.isEmpty() && line != "This plugin does not support propagateSizeHints()")
            errors += line + '\n';
    }
    const QByteArray output = program.readAllStandardOutput();
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    EXPECT_TRUE(output.isEmpty()) << output.toStdString();

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000));
    // Its settings are its own; the playout program's are never made.
    EXPECT_FALSE(QFileInfo::exists(config + QStringLiteral("/Kelvra/VanteloVideo.ini")));
}

} // namespace
