/*
 * Checks that AtomicFile::write and XmlDocument::save either replace a file completely or leave
 * what stood there before. The tests compare the target's bytes and also the listing of its
 * folder, so a forgotten temporary file shows up as an extra entry. Failures are provoked by a
 * size limit on the whole process, by a folder standing at the target path and by a parent folder
 * that does not exist.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/XmlDocument.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/resource.h>

using platform::AtomicFile;
using platform::XmlDocument;
using platform::XmlElement;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // The marker text keeps a file that cannot be opened from passing for an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Writes in place, without AtomicFile, to set up a starting state. The function returns void
// because ASSERT macros need that; a failed one leaves only this helper, and the calling test goes
// on.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

// Makes every write beyond a size fail in this process, as a full disk would
// (the tests run as root, so permissions cannot make a folder unwritable).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Must come before the limit is lowered: the signal's default action ends the process.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limited = m_previous;
        // Only the soft limit changes. The hard limit stays, so the destructor may raise the soft
        // one again.
        limited.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the signal handler, so no write can meet the limit while the
        // signal is deadly again.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    bool isActive() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

QStringList entries(const QString &folder)
{
    // Hidden entries count too, so a temporary file with a leading dot is also noticed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(AtomicFile, ReplacesTheWholeFileAndKeepsItsPermissions)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("atomic"));
    const QString path = folder + QStringLiteral("/list.xpls");
    QString message;
    ASSERT_TRUE(AtomicFile::write(path, "first version, rather long", &message)) << message.toStdString();
    EXPECT_EQ(readAll(path), QByteArray("first version, rather long"));

    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    // Shorter than the first text, 6 bytes against 26, so a write over the old bytes without
    // truncation would leave a tail.
    ASSERT_TRUE(AtomicFile::write(path, "second", &message)) << message.toStdString();
    EXPECT_EQ(readAll(path), QByteArray("second"));
    // Qt reports the current user's rights as well as the owner's, hence the two User flags that
    // were never set.
    EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("list.xpls")});
}

TEST(AtomicFile, AWriteThatFailsPartWayLeavesThePreviousFileWhole)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("atomic-fail"));
    const QString path = folder + QStringLiteral("/project.xml");
    const QByteArray previous = "<?xml version=\"1.0\"?>\n<CGProject title=\"old\"/>\n";
    writeAll(path, previous);

    // A document far larger than the writes this process may make.
    XmlElement root(QStringLiteral("CGProject"));
    // 512 KiB of text against a limit of 64 KiB: the save starts but cannot finish.
    root.appendChild(QStringLiteral("thumbnail"), QString(512 * 1024, QLatin1Char('A')));
    {
        // The inner scope ends the limit before the later save, which has to succeed.
        FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.isActive());
        const platform::Error error = XmlDocument(root).save(path);
        ASSERT_TRUE(error);
        EXPECT_EQ(error.domain(), platform::XmlError::kDomain);
        EXPECT_EQ(error.code(), platform::XmlError::WriteFailed);
        EXPECT_TRUE(error.description().contains(path)) << error.description().toStdString();

        QString message;
        EXPECT_FALSE(AtomicFile::write(path, QByteArray(256 * 1024, 'x'), &message));
        EXPECT_FALSE(message.isEmpty());
    }
    EXPECT_EQ(readAll(path), previous);
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("project.xml")}) << "no temporary file is left";

    // Once writing works again the same save succeeds.
    EXPECT_FALSE(XmlDocument(root).save(path));
    EXPECT_TRUE(XmlDocument::fromFile(path));
}

TEST(AtomicFile, AFolderInTheWayOrAMissingFolderFailsWithoutDamage)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("atomic-folder"));
    const QString blocked = folder + QStringLiteral("/project.xml");
    ASSERT_TRUE(QDir().mkpath(blocked));
    // Content inside the folder shows that it was neither emptied nor replaced.
    writeAll(blocked + QStringLiteral("/inside"), "keep me");

    const platform::Error error = XmlDocument(XmlElement(QStringLiteral("CGProject"))).save(blocked);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), platform::XmlError::WriteFailed);
    EXPECT_TRUE(QFileInfo(blocked).isDir());
    EXPECT_EQ(readAll(blocked + QStringLiteral("/inside")), QByteArray("keep me"));
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("project.xml")});

    QString message;
    EXPECT_FALSE(AtomicFile::write(folder + QStringLiteral("/no/such/folder/file"), "x", &message));
    EXPECT_TRUE(message.contains(QStringLiteral("file"))) << message.toStdString();
    EXPECT_FALSE(AtomicFile::write(QString(), "x", &message));
}
