/*
 * Checks that RegularFile opens plain files, directly or through a symbolic link, and refuses
 * pipes, folders, devices and missing paths. The first test takes each path through
 * openDescriptor, open and isRegularFile and expects the three to agree; the second takes a pipe
 * through the property list, XML and file wrapper readers. The calls run inside endsWithin with a
 * five-second limit, because opening a FIFO for reading normally blocks until a writer appears.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/FileWrapper.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"
#include "platform/XmlDocument.h"

#include <QFile>

#include <cerrno>

#include <unistd.h>

using platform::RegularFile;
using namespace vantelo::test;

namespace {

// The QFile closes as it goes out of scope, so the bytes are flushed before the caller opens the
// path. A failed ASSERT returns from this helper alone; the calling test carries on.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

// Only a plain file is opened; anything else is refused at once, and a FIFO
// with no writer never holds the caller up.
TEST(RegularFile, OnlyPlainFilesOpenAndNothingElseWaits)
{
    const QString folder = makeTempFolder(QStringLiteral("regular"));
    const QString plain = folder + QStringLiteral("/plain.txt");
    writeFile(plain, "contents");
    const QString fifo = folder + QStringLiteral("/pipe");
    ASSERT_TRUE(makeFifo(fifo));
    const QString linkToPlain = folder + QStringLiteral("/link-to-plain");
    const QString linkToFifo = folder + QStringLiteral("/link-to-pipe");
    ASSERT_TRUE(QFile::link(plain, linkToPlain));
    ASSERT_TRUE(QFile::link(fifo, linkToFifo));

    // Links take the result of what they point to, so each link repeats the row of its target.
    const struct {
        QString path;
        bool opens;
        int error;          // errno when refused
        const char *reason; // in the explanation
    } cases[] = {
        {plain, true, 0, ""},
        {linkToPlain, true, 0, ""},
        {fifo, false, EINVAL, "a pipe"},
        {linkToFifo, false, EINVAL, "a pipe"},
        {folder, false, EISDIR, "a folder"},
        {QStringLiteral("/dev/null"), false, EINVAL, "a device"},
        {folder + QStringLiteral("/missing"), false, ENOENT, ""},
        {QString(), false, ENOENT, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        bool ended = endsWithin(
            std::chrono::seconds(5),
            [&] {
                QString why;
                errno = 0;
                const int fd = RegularFile::openDescriptor(c.path, &why);
                // Copied before anything else runs, since the expectations, read and close below
                // may change errno.
                const int number = errno;
                EXPECT_EQ(fd >= 0, c.opens) << why.toStdString();
                if (fd >= 0) {
                    // Eight bytes match the length of "contents", so a full read returns exactly
                    // 8.
                    char bytes[8] = {};
                    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 8); // blocking reads, whole
                    ::close(fd);
                } else {
                    EXPECT_EQ(number, c.error);
                    EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
                }
                QFile file(c.path);
                EXPECT_EQ(RegularFile::open(&file), c.opens);
                if (c.opens) {
                    EXPECT_EQ(file.readAll(), QByteArray("contents"));
                }
                EXPECT_EQ(RegularFile::isRegularFile(c.path), c.opens);
            },
            fifo);
        EXPECT_TRUE(ended);
    }
}

// The readers of files named from outside refuse a FIFO at once, with an
// error that says why.
TEST(RegularFile, PropertyListsXmlFilesAndDocumentsThatArePipesAreErrorsAtOnce)
{
    const QString fifo = makeTempFolder(QStringLiteral("pipes")) + QStringLiteral("/resume.plist");
    ASSERT_TRUE(makeFifo(fifo));
    // An ASSERT inside the lambda leaves only the lambda: the remaining checks are skipped, but
    // the test still goes on to look at ended.
    const bool ended = endsWithin(
        std::chrono::seconds(5),
        [&] {
            const auto list = platform::PropertyList::readFile(fifo);
            ASSERT_FALSE(list);
            EXPECT_EQ(list.error().code(), platform::PropertyList::ReadFailed);
            EXPECT_TRUE(list.error().description().contains(QStringLiteral("a pipe")))
                << list.error().description().toStdString();
            const auto xml = platform::XmlDocument::fromFile(fifo);
            ASSERT_FALSE(xml);
            EXPECT_EQ(xml.error().code(), platform::XmlError::ReadFailed);
            // A document opened from a pipe: its contents cannot be read.
            const auto wrapper = platform::FileWrapper::readFromPath(fifo);
            // Either outcome is accepted: the wrapper may be refused outright, or exist but give
            // no contents.
            if (wrapper) {
                EXPECT_FALSE((*wrapper)->regularFileContents());
            }
        },
        fifo);
    EXPECT_TRUE(ended);
}
