// Archives made by Zipper, read back entry by entry with libzip and unpacked
// by the unzip command, byte for byte.

#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/Zipper.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>

#include <zip.h>

using platform::FileWrapper;

namespace {

// What an archive or a folder holds: paths (folders end in "/") and the
// bytes of each file.
using Tree = QMap<QString, QByteArray>;

// Failures are recorded with ADD_FAILURE because ASSERT needs a void function, so the caller still
// gets a tree. An archive that does not open gives an empty one, which also fails the caller's
// comparison.
Tree readWithLibzip(const QByteArray &archive)
{
    Tree tree;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads the archive's own bytes and does not
    // free them, so the archive must outlive zip.
    zip_source_t *source = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
    zip_t *zip = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!zip) {
        ADD_FAILURE() << "libzip cannot open the archive: " << zip_error_strerror(&error);
        // A successful open takes over the source and zip_close frees it; after a failed open it
        // still belongs to this function.
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        return tree;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        if (zip_stat_index(zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS, &stat) != 0) {
            ADD_FAILURE() << "entry " << i << ": " << zip_strerror(zip);
            continue;
        }
        // A folder entry has size 0 and so ends up as an empty array under a name ending in a
        // slash. The bytes need no initial value because a read shorter than stat.size is reported
        // as a failure.
        QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
        zip_file_t *file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        if (!file || zip_fread(file, bytes.data(), stat.size) != zip_int64_t(stat.size))
            ADD_FAILURE() << "entry " << stat.name << " cannot be read: " << zip_strerror(zip);
        if (file)
            zip_fclose(file);
        // The map sorts by path, so comparisons do not depend on the order of the entries in the
        // archive.
        tree.insert(QString::fromUtf8(stat.name), bytes);
    }
    zip_close(zip);
    zip_error_fini(&error);
    return tree;
}

Tree readFolder(const QString &folder)
{
    Tree tree;
    const QDir root(folder);
    // Without QDir::Hidden the iterator would skip names that start with a dot, such as .hidden in
    // the folder test. The folder itself is not listed, only what lies below it.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString path = root.relativeFilePath(info.absoluteFilePath());
        if (info.isDir()) {
            // The trailing slash is how a zip archive names a folder, so one expected tree serves
            // for both readers.
            tree.insert(path + QLatin1Char('/'), {});
        } else {
            QFile file(info.absoluteFilePath());
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
            tree.insert(path, file.readAll());
        }
    }
    return tree;
}

// Unpacks the archive with the unzip command into a new folder and answers
// what it holds.
Tree readWithUnzip(const QByteArray &archive, const QString &name)
{
    const QString folder = vantelo::test::makeTempFolder(name);
    const QString path = folder + QStringLiteral("/archive.zip");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size()) {
        ADD_FAILURE() << "cannot write " << qPrintable(path);
        return {};
    }
    // Closing writes out what QFile still buffers, so unzip sees the whole archive.
    file.close();
    // A folder of its own, so that archive.zip beside it does not turn up in the result.
    const QString unpacked = folder + QStringLiteral("/unpacked");
    // A UTF-8 locale, so that unzip keeps the names' UTF-8 as it is.
    const auto run = vantelo::test::runProgram(QStringLiteral("unzip"), {QStringLiteral("-q"), path, QStringLiteral("-d"), unpacked},
                                               {{QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")}},
                                               std::chrono::seconds(60), true);
    EXPECT_TRUE(run.started && run.finished && run.normalExit && run.exitCode == 0) << run.output.toStdString();
    return readFolder(unpacked);
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Random bytes
// leave compression nothing to gain.
QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

TEST(Zipper, DataIsOneEntryUnderTheFileName)
{
    // Text that compresses, then bytes that do not.
    const QByteArray data = QByteArray("line of text\n").repeated(2000) + noise(200000);
    const QString name = QStringLiteral("Programme \u00e9t\u00e9.txt");
    bool result = false;
    const QByteArray archive = Zipper::zip(data, name, &result);
    ASSERT_TRUE(result);
    ASSERT_FALSE(archive.isNull());
    // The text is 2000 times 13 bytes, 26000 of the 226000 in data. The noise cannot shrink, so
    // the archive is smaller only if the text was.
    EXPECT_LT(archive.size(), data.size()); // the text was compressed

    const Tree expected {{name, data}};
    EXPECT_EQ(readWithLibzip(archive), expected);
    EXPECT_EQ(readWithUnzip(archive, QStringLiteral("zipper-data")), expected);

    // An empty block is an empty file; the result may also be left out.
    const QByteArray empty = Zipper::zip(QByteArray(), QStringLiteral("empty"), nullptr);
    // A null QByteArray equals an empty one, so this asks for exactly one entry with no bytes.
    EXPECT_EQ(readWithLibzip(empty), (Tree {{QStringLiteral("empty"), QByteArray()}}));
}

TEST(Zipper, AFolderKeepsItsTreeNamesAndEmptyFilesAndFolders)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("zipper-source")) + QStringLiteral("/Graphics");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Assets/Fonts")));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Empty folder")));
    const QString accented = QStringLiteral("Assets/Logo \u00c9t\u00e9 \u65e5\u672c.png");
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/project.xml"), "<project/>\n"));
    ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + accented, noise(70000)));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/Assets/Fonts/empty.ttf"), {}));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/.hidden"), "kept"));

    // Under the name given, whatever the folder is called on disk.
    Tree expected;
    for (auto [path, bytes] : readFolder(folder).asKeyValueRange())
        expected.insert(QStringLiteral("Show/") + path, bytes);
    // readFolder leaves out the folder itself, while the archive has an entry for it, so it is
    // added by hand.
    expected.insert(QStringLiteral("Show/"), {});
    // Four files, the folders Assets, Assets/Fonts and Empty folder, and Show itself. The count
    // guards against readFolder missing something, which would otherwise shrink the expected tree
    // unnoticed.
    ASSERT_EQ(expected.size(), 8);

    const auto wrapper = FileWrapper::readFromPath(folder);
    ASSERT_TRUE(wrapper) << qPrintable(wrapper.error().toString());
    bool result = false;
    const QByteArray archive = Zipper::zip(*wrapper, QStringLiteral("Show"), &result);
    ASSERT_TRUE(result);
    EXPECT_EQ(readWithLibzip(archive), expected);
    EXPECT_EQ(readWithUnzip(archive, QStringLiteral("zipper-folder")), expected);

    // A wrapper made in memory, and a single file's wrapper.
    const auto made = FileWrapper::directory();
    ASSERT_TRUE(made->addRegularFile("a", QStringLiteral("a.txt")));
    ASSERT_TRUE(made->addFileWrapper(FileWrapper::directory(QStringLiteral("sub"))));
    EXPECT_EQ(readWithLibzip(Zipper::zip(made, QStringLiteral("m"), &result)),
              (Tree {{"m/", {}}, {"m/a.txt", "a"}, {"m/sub/", {}}}));
    EXPECT_TRUE(result);
    // A file's wrapper becomes a single entry with the given name and no folder around it.
    EXPECT_EQ(readWithLibzip(Zipper::zip(FileWrapper::regularFile("x"), QStringLiteral("one.bin"), &result)),
              (Tree {{"one.bin", "x"}}));
    EXPECT_TRUE(result);
}

TEST(Zipper, WhatCannotBeReadOrNamedGivesNothingAndNo)
{
    // Files that vanish or turn out to be a pipe after the folder was read:
    // the wrapper reads their contents only when zipped.
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("zipper-unreadable"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.txt"), "a"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/gone.txt"), "gone"));
    // Taken while gone.txt still exists and before the pipe is made, so the vanished file is the
    // only obstacle in this wrapper.
    const auto withVanished = FileWrapper::readFromPath(folder);
    ASSERT_TRUE(withVanished);
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/gone.txt")));
    ASSERT_TRUE(vantelo::test::makeFifo(folder + QStringLiteral("/pipe")));
    // Read once gone.txt is removed and the pipe exists, so here the pipe is the only obstacle.
    const auto withPipe = FileWrapper::readFromPath(folder);
    ASSERT_TRUE(withPipe);

    // Each case has one thing wrong: the first three pair a usable name with contents that cannot
    // be had, the last three pair plain data with a name that must be refused.
    const struct {
        const char *what;
        Zipper::Zippable object;
        QString name;
    } cases[] = {
        {"a file that vanished", *withVanished, QStringLiteral("f")},
        {"a pipe", *withPipe, QStringLiteral("f")},
        {"no wrapper", std::shared_ptr<FileWrapper>(), QStringLiteral("f")},
        {"an empty name", QByteArray("data"), QString()},
        {"a name leading up", QByteArray("data"), QStringLiteral("..")},
        {"a name with a folder", QByteArray("data"), QStringLiteral("../outside.txt")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as true, so that the check after the call shows that zip itself set it to false.
        bool result = true;
        const auto run = [&] { EXPECT_TRUE(Zipper::zip(c.object, c.name, &result).isNull()); };
        // A pipe must be refused, not waited on.
        EXPECT_TRUE(vantelo::test::endsWithin(std::chrono::seconds(10), run, folder + QStringLiteral("/pipe")));
        EXPECT_FALSE(result);
    }
}
