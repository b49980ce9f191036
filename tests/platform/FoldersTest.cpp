/*
 * Checks where the application's folders resolve and how they are created, using real directories
 * and the process environment. The XDG variables for data, cache, configuration and runtime
 * folders must be set before these tests run. ensureFolder() returns an Error, so EXPECT_FALSE on
 * it means success and EXPECT_TRUE means refusal.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/Folders.h"

using platform::Folders;

namespace {

// Gives 0 when the path can't be read, so a missing folder fails a comparison with 0700. lstat()
// reports on a link itself, not on its target. The mask drops the file type: a directory's 040700
// becomes 0700.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

} // namespace

TEST(Folders, FollowTheXdgFolders)
{
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(data.isEmpty());
    EXPECT_EQ(Folders::libraryFolder(), data);
    EXPECT_EQ(Folders::logsFolder(), data + QStringLiteral("/Logs"));
    EXPECT_EQ(Folders::applicationSupportFolder(), data + QStringLiteral("/Application Support"));
    EXPECT_EQ(Folders::cachesFolder(), qEnvironmentVariable("XDG_CACHE_HOME"));
    EXPECT_EQ(Folders::preferencesFolder(), qEnvironmentVariable("XDG_CONFIG_HOME"));
    EXPECT_FALSE(Folders::documentsFolder().isEmpty());
    EXPECT_FALSE(Folders::picturesFolder().isEmpty());
    // Nothing is created just by asking.
    EXPECT_FALSE(QFileInfo::exists(Folders::logsFolder()));
}

TEST(Folders, RuntimeFolderIsPrivate)
{
    const QString runtime = Folders::runtimeFolder();
    EXPECT_EQ(runtime, qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/kelvra"));
    EXPECT_EQ(modeOf(runtime), mode_t(0700));

    // Without $XDG_RUNTIME_DIR an owner-only folder under the temporary folder is used.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    const QString temp = vantelo::test::makeTempFolder(QStringLiteral("tmp"));
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    const QString fallback = Folders::runtimeFolder();
    // The environment goes back before the first assertion on the fallback, because a failing
    // ASSERT returns at once and would leave later tests with the altered variables.
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    // qgetenv() gives a null array for an unset variable, so TMPDIR ends up unset again rather
    // than set to nothing.
    if (savedTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTemp);
    ASSERT_FALSE(fallback.isEmpty());
    EXPECT_TRUE(fallback.startsWith(temp)) << fallback.toStdString();
    EXPECT_EQ(modeOf(fallback), mode_t(0700));
    // The folder holding the fallback must be owner-only too, since anyone able to write there
    // could rename or replace the fallback.
    EXPECT_EQ(modeOf(QFileInfo(fallback).path()), mode_t(0700));
}

TEST(Folders, EnsureFolderCreatesParentsAndMakesFoldersPrivate)
{
    const QString root = vantelo::test::makeTempFolder(QStringLiteral("ensure"));
    const QString nested = root + QStringLiteral("/Logs/Kelvra/VanteloVideo");
    EXPECT_FALSE(Folders::ensureFolder(nested));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_FALSE(Folders::ensureFolder(nested)); // already there: fine

    const QString shared = root + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    // Set explicitly so the starting mode doesn't depend on the umask; the call below must then
    // tighten an existing folder from 0755 to 0700.
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 0755), 0);
    EXPECT_FALSE(Folders::ensureFolder(shared, true));
    EXPECT_EQ(modeOf(shared), mode_t(0700));

    EXPECT_TRUE(Folders::ensureFolder(QString()));
}

// A private folder planted by someone else, or a link in its place, is refused.
TEST(Folders, EnsureFolderRefusesWhatItCannotTrust)
{
    const QString root = vantelo::test::makeTempFolder(QStringLiteral("refuse"));
    const QString target = root + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkpath(target));
    const QString link = root + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(target, link));
    // The target is a real folder of the same user, so the refusal has to come from looking at the
    // link itself.
    const platform::Error linkError = Folders::ensureFolder(link, true);
    EXPECT_TRUE(linkError);
    EXPECT_TRUE(linkError.description().contains(link)) << linkError.toString().toStdString();

    const QString file = root + QStringLiteral("/file");
    QFile plain(file);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_TRUE(Folders::ensureFolder(file));
    // A plain file fails both as the folder and as a parent of it, even without asking for a
    // private one.
    EXPECT_TRUE(Folders::ensureFolder(file + QStringLiteral("/below")));

    // Giving a folder to another owner normally takes root, so other users skip this part.
    if (geteuid() == 0) {
        const QString foreign = root + QStringLiteral("/foreign");
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        const mode_t before = modeOf(foreign);
        EXPECT_TRUE(Folders::ensureFolder(foreign, true));
        EXPECT_EQ(modeOf(foreign), before); // left as it was
    }
}
