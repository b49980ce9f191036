// Colour labels kept as tag names in a file's "user.xdg.tags" attribute:
// which tag decides the label, writing a label keeps the other tags, and a
// missing file or a file system without user attributes.
#include <gtest/gtest.h>

#include "platform/FileLabels.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/xattr.h>

using platform::FileLabels::labelNumberForTags;
using platform::FileLabels::labelNumberOfFile;
using platform::FileLabels::setLabelNumberOfFile;
using platform::FileLabels::tagsOfFile;

namespace {

QString makeFile(const QTemporaryDir &folder, const QString &name)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    return path;
}

// Writes the attribute as another program would; false when the file system
// keeps no user attributes.
bool writeRawTags(const QString &path, const QByteArray &value)
{
    return setxattr(QFile::encodeName(path).constData(), "user.xdg.tags", value.constData(),
                    static_cast<size_t>(value.size()), 0)
           == 0;
}

QByteArray rawTags(const QString &path)
{
    char buffer[256];
    const ssize_t size = getxattr(QFile::encodeName(path).constData(), "user.xdg.tags", buffer, sizeof buffer);
    return size < 0 ? QByteArray() : QByteArray(buffer, static_cast<qsizetype>(size));
}

} // namespace

TEST(FileLabels, TheFirstColourTagDecidesWhateverItsCase)
{
    struct Case {
        QStringList tags;
        int32_t label;
    };
    const Case cases[] = {
        {{}, 0},
        {{QStringLiteral("Project X"), QStringLiteral("Reddish")}, 0},
        {{QStringLiteral("red")}, 6},
        {{QStringLiteral("Project X"), QStringLiteral("GRAY")}, 1},
        {{QStringLiteral("Blue"), QStringLiteral("Red")}, 4},
        {{QStringLiteral("Green")}, 2},  {{QStringLiteral("Purple")}, 3}, {{QStringLiteral("Yellow")}, 5},
        {{QStringLiteral("Orange")}, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tags.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(labelNumberForTags(c.tags), c.label);
    }
    for (int32_t number = 1; number <= 7; ++number) {
        EXPECT_EQ(labelNumberForTags({platform::FileLabels::tagNameForLabelNumber(number)}), number);
        EXPECT_TRUE(platform::FileLabels::colorForLabelNumber(number).isValid());
    }
    EXPECT_FALSE(platform::FileLabels::colorForLabelNumber(0).isValid());
    EXPECT_TRUE(platform::FileLabels::tagNameForLabelNumber(8).isEmpty());
}

TEST(FileLabels, FilesAreReadAndWrittenKeepingTheirOtherTags)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString plain = makeFile(folder, QStringLiteral("plain.mov"));
    const QString tagged = makeFile(folder, QStringLiteral("tagged.mov"));
    if (!writeRawTags(tagged, " Project X ,Reddish,,red,Blue"))
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";

    EXPECT_EQ(tagsOfFile(plain), QStringList());
    EXPECT_EQ(labelNumberOfFile(plain), 0);
    EXPECT_EQ(tagsOfFile(tagged), (QStringList{QStringLiteral("Project X"), QStringLiteral("Reddish"),
                                               QStringLiteral("red"), QStringLiteral("Blue")}));
    EXPECT_EQ(labelNumberOfFile(tagged), 6);

    // Every colour tag gives way to the new one; the words stay in order.
    ASSERT_FALSE(setLabelNumberOfFile(tagged, 2));
    EXPECT_EQ(rawTags(tagged), QByteArray("Project X,Reddish,Green"));
    EXPECT_EQ(labelNumberOfFile(tagged), 2);
    ASSERT_FALSE(setLabelNumberOfFile(tagged, 0));
    EXPECT_EQ(rawTags(tagged), QByteArray("Project X,Reddish"));
    EXPECT_EQ(labelNumberOfFile(tagged), 0);

    // A file without the attribute gets one, and loses it again with its label.
    ASSERT_FALSE(setLabelNumberOfFile(plain, 0));
    EXPECT_EQ(getxattr(QFile::encodeName(plain).constData(), "user.xdg.tags", nullptr, 0), -1);
    ASSERT_FALSE(setLabelNumberOfFile(plain, 7));
    EXPECT_EQ(rawTags(plain), QByteArray("Orange"));
    ASSERT_FALSE(setLabelNumberOfFile(plain, 0));
    EXPECT_EQ(getxattr(QFile::encodeName(plain).constData(), "user.xdg.tags", nullptr, 0), -1);
    EXPECT_EQ(errno, ENODATA);
}

TEST(FileLabels, AMissingFileReadsAsNoLabelAndAWriteSaysWhy)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString missing = folder.filePath(QStringLiteral("gone.mov"));
    EXPECT_EQ(labelNumberOfFile(missing), 0);
    EXPECT_EQ(labelNumberOfFile(QString()), 0);

    const platform::Error error = setLabelNumberOfFile(missing, 6);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_TRUE(error.description().contains(missing)) << error.description().toStdString();
    EXPECT_EQ(setLabelNumberOfFile(makeFile(folder, QStringLiteral("x.mov")), 9).code(), EINVAL);
}

TEST(FileLabels, AFileSystemWithoutUserAttributesReadsAsNoLabelAndRefusesAWrite)
{
    // /proc keeps no user attributes; its files stand for such a file system.
    const QString path = QStringLiteral("/proc/self/status");
    EXPECT_EQ(labelNumberOfFile(path), 0);
    const platform::Error error = setLabelNumberOfFile(path, 6);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error.description().isEmpty());
}
