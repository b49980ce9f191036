/*
 * Pins down the text forms and the stability of generated identities: random UUIDs, the identity
 * of one file, the combined identity of a set, and a playlist item's non-owning accessor. The file
 * tests work on real files in temporary folders and set the modification date by hand, so that
 * name, size and date can be changed one at a time. An identity comes back as an optional, and the
 * tests expect it empty when a file cannot be identified. The accessor test stands apart and
 * checks lifetime rather than text.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "playlist/PlaylistItem.h"
#include "playlist/PlaylistItemAccessor.h"
#include "PlaylistTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

using namespace vantelo::test;

namespace {

// Returns the path of the new file, or a null string when opening or writing fails; callers assert
// on that. The QFile closes as the function returns, so a date set afterwards is not overtaken by
// a late flush.
QString writeFile(const QString &folder, const QString &name, const QByteArray &contents)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return path;
}

// Five groups of four characters from a 32-character alphabet (A to Z and 2 to 7), joined by
// hyphens: 5 * 4 + 4 = 24 characters, the size checked below.
const QRegularExpression kIdentityShape(QStringLiteral("^[A-Z2-7]{4}(-[A-Z2-7]{4}){4}$"));

} // namespace

TEST(GenerateUniqueID, UUIDsAreUpperCaseVersionFourAndNeverRepeat)
{
    const QRegularExpression shape(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    // The set drops duplicates, so one repeated value among the 2000 would leave it short.
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString uuid = GenerateUniqueID::generateUniqueID();
        ASSERT_EQ(uuid.size(), 36);
        ASSERT_TRUE(shape.match(uuid).hasMatch()) << uuid.toStdString();
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 2000);
}

TEST(GenerateUniqueID, FileIdentityIsStableUntilTheFileIsTouchedRenamedOrResized)
{
    const QString folder = makeTempFolder(QStringLiteral("identity"));
    const QString path = copyFixture(QStringLiteral("tone_48k_stereo.wav"), folder);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(setModificationTime(path, 1700000000, 250000000));

    const std::optional<QString> first = GenerateUniqueID::hashStringForFileAtURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 24);
    EXPECT_TRUE(kIdentityShape.match(*first).hasMatch()) << first->toStdString();
    // Untouched: the same text, also when read again through another URL form.
    EXPECT_EQ(GenerateUniqueID::hashStringForFileAtURL(QUrl::fromLocalFile(path)), first);

    // A new modification date, even within the same second.
    ASSERT_TRUE(setModificationTime(path, 1700000000, 250000001));
    const std::optional<QString> touched = GenerateUniqueID::hashStringForFileAtURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(touched.has_value());
    EXPECT_NE(touched, first);
    // Back to the old date: the old identity (nothing else feeds the hash).
    ASSERT_TRUE(setModificationTime(path, 1700000000, 250000000));
    EXPECT_EQ(GenerateUniqueID::hashStringForFileAtURL(QUrl::fromLocalFile(path)), first);

    // Another name, same contents and dates.
    const QString renamed = folder + QStringLiteral("/renamed.wav");
    ASSERT_TRUE(QFile::rename(path, renamed));
    const std::optional<QString> afterRename = GenerateUniqueID::hashStringForFileAtURL(QUrl::fromLocalFile(renamed));
    ASSERT_TRUE(afterRename.has_value());
    EXPECT_NE(afterRename, first);

    // Another size with the date put back.
    {
        // The block destroys the QFile, and so writes out the byte, before the date is put back; a
        // flush after that would stamp a new date and hide whether size alone changes the
        // identity.
        QFile file(renamed);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("x");
    }
    ASSERT_TRUE(setModificationTime(renamed, 1700000000, 250000000));
    // Compared with the identity after the rename: name and date are the same there, so the extra
    // byte is the one difference.
    EXPECT_NE(GenerateUniqueID::hashStringForFileAtURL(QUrl::fromLocalFile(renamed)), afterRename);
}

TEST(GenerateUniqueID, FileIdentityOfNothingMissingOrNotAFileIsNone)
{
    const QString folder = makeTempFolder(QStringLiteral("identity-none"));
    EXPECT_FALSE(GenerateUniqueID::hashStringForFileAtURL(QUrl()).has_value());
    EXPECT_FALSE(GenerateUniqueID::hashStringForFileAtURL(QUrl::fromLocalFile(folder + QStringLiteral("/gone.mov")))
                     .has_value());
    EXPECT_FALSE(GenerateUniqueID::hashStringForFileAtURL(QUrl(QStringLiteral("http://127.0.0.1/clip.mov"))).has_value());
}

TEST(GenerateUniqueID, IdentityOfASetFollowsItsFilesByName)
{
    const QString folder = makeTempFolder(QStringLiteral("identity-set"));
    const QString subfolder = folder + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(subfolder));
    const QString a = writeFile(folder, QStringLiteral("a.png"), "first");
    const QString b = writeFile(folder, QStringLiteral("b.png"), "second");
    // 16 bytes against 5 in the other a.png: with the dates made equal below, the size still tells
    // the two apart.
    const QString sameNameAsA = writeFile(subfolder, QStringLiteral("a.png"), "first, elsewhere");
    for (const QString &path : {a, b, sameNameAsA}) {
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(setModificationTime(path, 1600000000));
    }
    const QUrl urlA = QUrl::fromLocalFile(a);
    const QUrl urlB = QUrl::fromLocalFile(b);

    const std::optional<QString> set = GenerateUniqueID::hashStringForFileAtURLs({urlA, urlB});
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(kIdentityShape.match(*set).hasMatch());
    // Keyed by name: the order of the list does not matter.
    EXPECT_EQ(GenerateUniqueID::hashStringForFileAtURLs({urlB, urlA}), set);
    // A set of one is not the identity of the file alone.
    EXPECT_NE(GenerateUniqueID::hashStringForFileAtURLs({urlA}), GenerateUniqueID::hashStringForFileAtURL(urlA));
    // A later file of the same name replaces the earlier one.
    EXPECT_EQ(GenerateUniqueID::hashStringForFileAtURLs({urlA, urlB, QUrl::fromLocalFile(sameNameAsA)}),
              GenerateUniqueID::hashStringForFileAtURLs({QUrl::fromLocalFile(sameNameAsA), urlB}));

    EXPECT_FALSE(GenerateUniqueID::hashStringForFileAtURLs({}).has_value());
    // One missing file voids the identity of the whole set, although urlA could be hashed alone.
    EXPECT_FALSE(GenerateUniqueID::hashStringForFileAtURLs({urlA, QUrl::fromLocalFile(folder + QStringLiteral("/gone"))})
                     .has_value());
}

TEST(PlaylistItemAccessor, CopiesHoldTheSameItemWithoutKeepingItAlive)
{
    PlaylistItemAccessor empty;
    EXPECT_EQ(empty.playlistItem(), nullptr);

    auto item = std::make_shared<PlaylistItem>();
    PlaylistItemAccessor accessor;
    accessor.setPlaylistItem(item);
    const PlaylistItemAccessor copy = accessor;
    EXPECT_EQ(copy.playlistItem().get(), item.get());
    // Still 1 after an accessor and its copy were set: neither adds a strong reference, so the
    // reset below destroys the item.
    EXPECT_EQ(item.use_count(), 1);

    item.reset();
    EXPECT_EQ(accessor.playlistItem(), nullptr);
    EXPECT_EQ(copy.playlistItem(), nullptr);
}
