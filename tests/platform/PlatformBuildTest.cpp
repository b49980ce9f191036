#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>

#include "TestSupport.h"

// The test entry point gives every process private XDG folders.
TEST(TestHarness, GivesEachProcessPrivateFolders)
{
    const QString root = vantelo::test::privateRoot();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).startsWith(root));
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).startsWith(root));
}

// Compiled shaders are kept for the whole build, outside the folders that go
// with each process, so that a GL test does not compile every shader again in
// its first frames.
TEST(TestHarness, KeepsCompiledShadersForTheWholeBuild)
{
    const char *value = std::getenv("MESA_SHADER_CACHE_DIR");
    ASSERT_NE(value, nullptr);
    const QString folder = QDir(QString::fromLocal8Bit(value)).absolutePath();
    const QString root = QDir(vantelo::test::privateRoot()).absolutePath();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_FALSE(folder.startsWith(root + QLatin1Char('/'))) << folder.toStdString();
    EXPECT_TRUE(QDir(folder).exists()) << folder.toStdString();
}
