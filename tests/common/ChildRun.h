#pragma once

// Test programs that double as their own child process. Started again with
// a variable set in its environment, the program plays a scene in a static
// initialiser (the end of the process, an application object going) and
// ends before any test runs; the test checks how the child ended.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <cstdlib>

namespace vantelo::test {

// Whether this process is the child the variable starts.
inline bool isChildRun(const char *variable)
{
    const char *value = std::getenv(variable);
    return value && *value;
}

// Runs this test program again as the child the variable starts (with the
// further environment entries) and expects it to end by itself, exit code 0.
inline void expectChildRunEndsWell(const char *variable, QList<QPair<QString, QString>> environment = {})
{
    environment.append({QString::fromLatin1(variable), QStringLiteral("1")});
    const ProgramRun child =
        runProgram(QCoreApplication::applicationFilePath(), {}, environment, std::chrono::seconds(60));
    ASSERT_TRUE(child.started) << child.output.toStdString();
    ASSERT_TRUE(child.finished) << child.errors.toStdString();
    EXPECT_TRUE(child.normalExit) << "the child crashed: " << child.errors.toStdString();
    EXPECT_EQ(child.exitCode, 0) << child.errors.toStdString();
}

} // namespace vantelo::test
