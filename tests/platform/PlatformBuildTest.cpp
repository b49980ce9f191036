#include <gtest/gtest.h>

#include <QStandardPaths>

#include "TestSupport.h"

// The test entry point gives every process private XDG folders.
TEST(TestHarness, GivesEachProcessPrivateFolders)
{
    const QString root = vantelo::test::privateRoot();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).startsWith(root));
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).startsWith(root));
}
