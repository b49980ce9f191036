// One schedule entry of the editor: its offset and file-name texts, copies,
// the settings dictionary, its end, icon and file.

#include "platform/FileLabels.h"
#include "tests/common/TestSupport.h"
#include "tools/FinderLabelColors.h"
#include "tools/PlaylistInfo.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace vantelo::test;
using tools::PlaylistInfo;

namespace {

// Reads the format at the first character only, which is enough for texts drawn in a single
// colour.
QColor foregroundOf(const AttributedString &text)
{
    return text.formatAt(0).foreground().color();
}

// An entry whose every copied member differs from a new entry's.
PlaylistInfo fullEntry()
{
    // The tab-separated line gives the date, the time, the path and a flag. No setter is called
    // for loop or timed, so the true that the copy test expects of both comes from this
    // construction.
    PlaylistInfo entry(QStringLiteral("2015-03-02\t06:00:00\t/V/Morning.xpls\t1"));
    entry.setDuration(1800.5);
    entry.setOffset(-120);
    entry.setTextColor(Color::calibratedRGB(0, 0.7, 0));
    entry.setStatus(PlaylistInfo::StatusMissingClip);
    return entry;
}

// The sign shown is the reverse of the offset's: 120 gives "-  00:02:00" in black, and -120 gives
// "+  00:02:00" in red. After a loop a negative offset is shown as a grey zero instead, while a
// positive one is unaffected. Offsets of less than a second either way carry no sign and are grey,
// yet 0.9 still rounds up to "00:00:01". For the hours, 3725 seconds is 3600 + 120 + 5, so
// "01:02:05".
TEST(PlaylistInfoTest, OffsetTextsShowOverlapsGapsAndGapsAfterALoop)
{
    struct Case
    {
        double offset;
        bool previousLooped;
        QString text;
        Color color;
    };
    const Color black = Color::calibratedWhite(0);
    const Color red = Color::calibratedRGB(1, 0, 0);
    const Case cases[] = {
        {120, false, "-  00:02:00", black},
        {120, true, "-  00:02:00", black},
        {-120, true, "00:00:00", Color::lightGrayColor()},
        {-120, false, "+  00:02:00", red},
        {-3725, false, "+  01:02:05", red},
        {0, false, "00:00:00", Color::lightGrayColor()},
        {0.9, false, "00:00:01", Color::lightGrayColor()},
        {-0.9, false, "00:00:00", Color::lightGrayColor()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << (c.previousLooped ? " after a loop" : ""));
        PlaylistInfo entry;
        entry.setOffset(c.offset);
        entry.setPreviousLooped(c.previousLooped);
        const AttributedString text = entry.offsetString();
        EXPECT_EQ(text.text, c.text);
        // One format must span the whole text, sign included, so that no part is left in a default
        // colour.
        ASSERT_EQ(text.formats.size(), 1);
        EXPECT_EQ(text.formats[0].start, 0);
        EXPECT_EQ(text.formats[0].length, c.text.size());
        EXPECT_EQ(foregroundOf(text), c.color.toQColor());
    }
}

TEST(PlaylistInfoTest, ACopyCarriesTheEntryButNeitherWrongNorThePreviousLoop)
{
    PlaylistInfo original = fullEntry();
    // The time "6h00" is not in the expected form, which marks the entry as wrong. The values that
    // expectCopied looks for must still be there afterwards, including the start at 06:00.
    original.readSettingsFromString(QStringLiteral("2015-03-02\t6h00\t/V/Morning.xpls\t1"));
    original.setPreviousLooped(true);
    ASSERT_TRUE(original.wrong());

    const auto expectCopied = [](const PlaylistInfo &copy) {
        EXPECT_EQ(copy.url(), QUrl::fromLocalFile(QStringLiteral("/V/Morning.xpls")));
        EXPECT_EQ(copy.duration(), 1800.5);
        EXPECT_EQ(copy.startDateTime(), QDateTime(QDate(2015, 3, 2), QTime(6, 0), Qt::LocalTime));
        EXPECT_EQ(copy.offset(), -120);
        EXPECT_EQ(copy.textColor(), Color::calibratedRGB(0, 0.7, 0));
        EXPECT_TRUE(copy.loop());
        EXPECT_TRUE(copy.timed());
        EXPECT_EQ(copy.status(), PlaylistInfo::StatusMissingClip);
        EXPECT_FALSE(copy.wrong());
        EXPECT_FALSE(copy.previousLooped());
    };
    expectCopied(PlaylistInfo(original));
    // Assigned over an entry that was wrong and followed a loop.
    PlaylistInfo assigned(QStringLiteral("too few fields"));
    // The target begins with both flags set, so the assignment has to clear them. Merely skipping
    // them while copying would leave the old values and fail expectCopied.
    assigned.setPreviousLooped(true);
    ASSERT_TRUE(assigned.wrong());
    assigned = original;
    expectCopied(assigned);
}

TEST(PlaylistInfoTest, TheSettingsDictionaryReadsBackAndAnAbsentOrMistypedKeyChangesNothing)
{
    const PlaylistInfo original = fullEntry();
    const QVariantMap settings = original.settingsDictionary();
    // A QVariantMap lists its keys in sorted order, so the comparison does not depend on the order
    // of insertion. The text colour, the status and the two flags are not among the stored
    // settings.
    EXPECT_EQ(settings.keys(), (QStringList{"Duration", "Loop", "Offset", "Start Date Time", "Timed", "URL"}));
    // The URL is stored as a plain path string, which the reader has to turn back into a file URL.
    EXPECT_EQ(settings.value("URL"), QVariant(QStringLiteral("/V/Morning.xpls")));

    const PlaylistInfo read(settings);
    EXPECT_EQ(read.url(), original.url());
    EXPECT_EQ(read.duration(), original.duration());
    EXPECT_EQ(read.startDateTime(), original.startDateTime());
    EXPECT_EQ(read.offset(), original.offset());
    EXPECT_EQ(read.loop(), original.loop());
    EXPECT_EQ(read.timed(), original.timed());

    // Each key left out, then each given a value of another type: that
    // member keeps the reader's own value, every other one is read.
    const PlaylistInfo other;
    // Six keys, each once absent and once mistyped, make twelve passes. Each pass starts from a
    // new entry, so nothing read in one pass can hide a failure in the next.
    for (const QString &key : settings.keys()) {
        for (const bool mistyped : {false, true}) {
            SCOPED_TRACE(testing::Message() << key.toStdString() << (mistyped ? " mistyped" : " absent"));
            // The wrong values are chosen to be convertible: QVariant would turn the string "12"
            // into the number 12, so a reader that converts without checking the type would change
            // the duration and fail. The URL is itself stored as a string and therefore gets a
            // number instead.
            QVariantMap partial = settings;
            if (mistyped)
                partial.insert(key, key == "URL" ? QVariant(42) : QVariant(QStringLiteral("12")));
            else
                partial.remove(key);
            PlaylistInfo entry;
            entry.readSettingsFromDictionary(partial);
            // For the key under test the expected value comes from an untouched new entry, and for
            // the others from the original. This tells the two apart only because fullEntry()
            // differs from a new entry in these members.
            const PlaylistInfo &urlFrom = key == "URL" ? other : original;
            EXPECT_EQ(entry.url(), urlFrom.url());
            EXPECT_EQ(entry.duration(), (key == "Duration" ? other : original).duration());
            EXPECT_EQ(entry.startDateTime(), (key == "Start Date Time" ? other : original).startDateTime());
            EXPECT_EQ(entry.offset(), (key == "Offset" ? other : original).offset());
            EXPECT_EQ(entry.loop(), (key == "Loop" ? other : original).loop());
            EXPECT_EQ(entry.timed(), (key == "Timed" ? other : original).timed());
        }
    }
}

TEST(PlaylistInfoTest, EndDurationTextAndStatusIcons)
{
    PlaylistInfo entry;
    entry.setStartDateTime(QDateTime(QDate(2015, 3, 2), QTime(6, 0), Qt::LocalTime));
    entry.setDuration(3599.7);
    // 06:00:00 plus 3599.7 seconds is 06:59:59.700: the end keeps the milliseconds, whereas the
    // duration text rounds to the full second and shows one hour.
    EXPECT_EQ(entry.endDateTime(), QDateTime(QDate(2015, 3, 2), QTime(6, 59, 59, 700), Qt::LocalTime));
    EXPECT_EQ(entry.durationString(), QStringLiteral("01:00:00"));
    // Without a start there is nothing to add the duration to, so the end is invalid too.
    EXPECT_FALSE(PlaylistInfo().endDateTime().isValid());

    // Statuses 0 to 3 have pictures of their own; 4 and -1 stand for values outside that range and
    // fall back to "empty".
    const struct
    {
        int32_t status;
        const char *name;
    } icons[] = {{0, "playlistOK"}, {1, "missingPlaylist"}, {2, "missingClip"}, {3, "clipCut"}, {4, "empty"}, {-1, "empty"}};
    QList<QImage> images;
    for (const auto &icon : icons) {
        SCOPED_TRACE(icon.name);
        EXPECT_EQ(PlaylistInfo::statusIconName(icon.status), QLatin1String(icon.name));
        entry.setStatus(icon.status);
        const QImage image = entry.statusIcon();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(16, 16));
        // Images are kept in the order of the table above, which the indexes below rely on.
        // Converting them to one format makes the comparisons and the alpha checks work on the
        // same pixel layout.
        images.append(image.convertToFormat(QImage::Format_ARGB32));
    }
    // Each status its own picture; "empty" draws nothing.
    for (qsizetype i = 0; i < 4; ++i) {
        // Stops at index 4, the first "empty" image. Index 5 is "empty" as well and would add
        // nothing, so ten pairs are compared.
        for (qsizetype j = i + 1; j < 5; ++j)
            EXPECT_NE(images[i], images[j]) << i << " " << j;
    }
    EXPECT_EQ(qAlpha(images[4].pixel(8, 8)), 0);
    EXPECT_GT(qAlpha(images[0].pixel(8, 8)), 0);
}

TEST(PlaylistInfoTest, FileNamesAreDrawnInTheLabelColourAndLinksAreFollowed)
{
    const QList<Color> table = tools::finderLabelColorsTable();
    ASSERT_EQ(table.size(), 8);
    EXPECT_EQ(table[0], Color::calibratedRGB(0, 0, 0));
    EXPECT_EQ(table[3], Color::calibratedRGB(0.7, 0, 1));
    EXPECT_EQ(table[7], Color::calibratedRGB(1, 0.4, 0));
    // Holds only while the default table is in force, so a test that replaces the table has to put
    // it back.
    EXPECT_EQ(tools::gFinderLabelColorsArray(), table);

    const QString folder = makeTempFolder(QStringLiteral("files"));
    const QString target = folder + QStringLiteral("/Morning Show.xpls");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString link = folder + QStringLiteral("/Link.xpls");
    ASSERT_TRUE(QFile::link(target, link));

    PlaylistInfo entry;
    EXPECT_EQ(entry.filename(), QString());
    EXPECT_EQ(entry.finderLabel(), 0);
    // The entry keeps the link's target, so the name and the label below are those of the real
    // file. A path where no file exists comes back unchanged.
    entry.setURL(PlaylistInfo::urlWithPathWhileResolvingAlias(link));
    EXPECT_EQ(entry.url(), QUrl::fromLocalFile(target));
    EXPECT_EQ(PlaylistInfo::urlWithPathWhileResolvingAlias(folder + QStringLiteral("/Gone.xpls")),
              QUrl::fromLocalFile(folder + QStringLiteral("/Gone.xpls")));

    EXPECT_EQ(entry.filename(), QStringLiteral("Morning Show.xpls"));
    EXPECT_EQ(entry.finderLabel(), 0);
    // The name takes the colour of the table in force at its label, and
    // keeps it as the entry's text colour.
    QList<Color> replaced = table;
    // The file has label 0, so that is the slot to change. The new colour matches neither the
    // default one nor the red set on the entry, which shows where the name's colour came from.
    replaced[0] = Color::calibratedRGB(0.2, 0.3, 0.4);
    tools::setFinderLabelColorsArray(replaced);
    entry.setTextColor(Color::calibratedRGB(1, 0, 0));
    const AttributedString name = entry.attributedFilename();
    // The default table is restored before the checks. The replaced colour must therefore already
    // be held by the text and by the entry, not looked up again.
    tools::setFinderLabelColorsArray(table);
    EXPECT_EQ(name.text, QStringLiteral("Morning Show.xpls"));
    EXPECT_EQ(foregroundOf(name), replaced[0].toQColor());
    EXPECT_EQ(entry.textColor(), replaced[0]);
}

TEST(PlaylistInfoTest, ATaggedPlaylistFileTakesItsLabelsColour)
{
    const QString path = makeTempFolder(QStringLiteral("tagged")) + QStringLiteral("/Evening.xpls");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A true result means that the label could not be stored. The test is then skipped, because
    // the label is kept in an extended attribute, which not every file system supports.
    if (platform::FileLabels::setLabelNumberOfFile(path, 4))
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";

    PlaylistInfo entry;
    entry.setURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(entry.finderLabel(), 4);
    // This call has to come before the next check, since building the name is what sets the
    // entry's text colour.
    EXPECT_EQ(foregroundOf(entry.attributedFilename()), tools::finderLabelColorsTable()[4].toQColor());
    EXPECT_EQ(entry.textColor(), tools::finderLabelColorsTable()[4]);
}

} // namespace
