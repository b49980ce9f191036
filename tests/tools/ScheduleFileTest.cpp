// The schedule file as the editor writes and reads it: the bytes of each
// kind of line, files made by printf read into entries and the wrong-lines
// report, the local time zone, and the playout program's reader loading
// what the editor saved.

#include "ScheduleEditorTestSupport.h"

#include "playlist/Schedule.h"
#include "playlist/ScheduleFileFormat.h"
#include "playlist/ScheduleItem.h"
#include "tests/playlist/ScheduleTestSupport.h"
#include "tools/ScheduleWindowController.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace vantelo::test;
using tools::PlaylistInfo;
using tools::ScheduleWindowController;

namespace {

// Gives a wall-clock time in whatever zone the process has at the call, so the same arguments name
// different instants under different time zones.
QDateTime local(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

// The argument is the place within the report, counted from 1, and not the line's place in the
// file. The closing newline lets expected reports be joined by plain concatenation.
const QString kRemark = QStringLiteral("Remark %1: There is an empty line but no consequence for the scheduling\n");

TEST(ScheduleFileTest, EachEntryWritesItsLineAndNoRuleOfThePlayoutReaderIsApplied)
{
    const QString folder = makeTempFolder(QStringLiteral("write"));
    const QString path = folder + QStringLiteral("/schedule.txt");
    struct Case
    {
        const char *name;
        ScheduleWindowController::EntryList entries;
        QByteArray bytes;
    };
    // Entries are written in list order, as they stand. The early year is padded to four digits,
    // and 999 ms added to 03:04:05 still gives 05, so the fraction is cut and not rounded. The
    // last literal is split before "dia" because a hex escape takes in the hex digits after it:
    // "\xA9dia" would swallow the d.
    const Case cases[] = {
        {"timed",
         {timedEntry(local(2015, 3, 2, 6, 0, 0), QStringLiteral("/Volumes/Media/Morning.xpls"))},
         "2015-03-02\t06:00:00\t/Volumes/Media/Morning.xpls\t0\n"},
        {"following and looping",
         {followingEntry(QStringLiteral("/Volumes/Media/Filler.xpls"), true)},
         "\t\t/Volumes/Media/Filler.xpls\t1\n"},
        {"empty list", {}, ""},
        {"out of order and 10 s apart",
         {timedEntry(local(2015, 3, 2, 6, 0, 10), QStringLiteral("/b.xpls")),
          timedEntry(local(2015, 3, 2, 6, 0, 0), QStringLiteral("/a.xpls"), true)},
         "2015-03-02\t06:00:10\t/b.xpls\t0\n2015-03-02\t06:00:00\t/a.xpls\t1\n"},
        {"early year, fractions of a second dropped, UTF-8 path",
         {timedEntry(local(999, 1, 2, 3, 4, 5).addMSecs(999), QStringLiteral("/M\u00E9dia/\u00C9t\u00E9 1.xpls"))},
         "0999-01-02\t03:04:05\t/M\xC3\xA9" "dia/\xC3\x89t\xC3\xA9 1.xpls\t0\n"},
    };
    // One editor and one path serve the whole list of cases, so each save replaces the file before
    // it. The empty list follows a save with content and must leave zero bytes, which shows that
    // nothing of the old text survives.
    ScheduleWindowController editor;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setEntries(editor, c.entries);
        ASSERT_TRUE(saveAndWait(editor, path));
        EXPECT_EQ(fileBytes(path), c.bytes);
        // Once the save has ended the indicator stands at the number of entries, 0 for the empty
        // list.
        EXPECT_EQ(editor.refreshProgressIndicatorValue(), c.entries.size());
    }
    // After repeated saves to the same path the folder holds the schedule alone; a temporary file
    // left behind by a save would fail here.
    EXPECT_EQ(folderEntries(folder), QStringList{QStringLiteral("schedule.txt")});
}

TEST(ScheduleFileTest, TheSameWallClockTextIsWrittenAndReadInEveryTimeZone)
{
    const QString folder = makeTempFolder(QStringLiteral("zones"));
    const QByteArray expected = "2015-03-02\t06:00:00\t/Volumes/Media/Morning.xpls\t0\n\t\t/Volumes/Media/News.xpls\t0\n";
    QList<qint64> instants;
    for (const char *zone : {"America/New_York", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        // The scope has to stand before the start time is built and has to last until the file is
        // read back, because both the conversion to an instant and the reading depend on the zone
        // in force.
        const TimeZoneScope scope(zone);
        const QDateTime start = local(2015, 3, 2, 6, 0, 0);
        instants.append(start.toSecsSinceEpoch());
        // Takes the part after the slash, so "America/New_York" becomes "New_York". With the slash
        // kept, the path would point into a subfolder that was not made.
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(zone).section(QLatin1Char('/'), 1);

        ScheduleWindowController editor;
        setEntries(editor, {timedEntry(start, QStringLiteral("/Volumes/Media/Morning.xpls")),
                            followingEntry(QStringLiteral("/Volumes/Media/News.xpls"))});
        ASSERT_TRUE(saveAndWait(editor, path));
        EXPECT_EQ(fileBytes(path), expected);

        // A second controller makes sure the entries come from the file and not from what the
        // first one still holds.
        ScheduleWindowController reader;
        ASSERT_TRUE(reader.readScheduleFile(QUrl::fromLocalFile(path)));
        const auto entries = entriesOf(reader);
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries[0]->startDateTime().toSecsSinceEpoch(), start.toSecsSinceEpoch());
    }
    // New York (UTC-5 on that day) and Tokyo (UTC+9): the same text names
    // instants 14 hours apart, so the zone really was each one's.
    ASSERT_EQ(instants.size(), 2);
    // 06:00 in New York is 11:00 UTC and 06:00 in Tokyo is 21:00 UTC of the day before. The
    // difference is positive because New York was appended first.
    EXPECT_EQ(instants[0] - instants[1], 14 * 3600);
}

TEST(ScheduleFileTest, FilesMadeElsewhereReadIntoEntriesAndAReportOfTheirWrongLines)
{
    struct Entry
    {
        QString path;
        bool timed;
        bool loop;
        QDateTime start; // invalid for a following entry
    };
    struct Case
    {
        QString name;
        // Backslashes are doubled so that the escapes reach printf, which turns them into tabs,
        // line ends and bytes. A percent sign would be taken as a conversion.
        QString printfFormat;
        QList<Entry> entries;
        QString report;
    };
    const QDateTime six = local(2015, 3, 2, 6, 0, 0);
    const Entry morning{QStringLiteral("/V/Morning.xpls"), true, false, six};
    const Entry news{QStringLiteral("/V/News.xpls"), false, false, {}};
    const Entry newsLooping{QStringLiteral("/V/News.xpls"), false, true, {}};
    // A line needs four fields and a fifth is ignored. "x" and "soon" in the first two fields give
    // a following entry, while a longer first field that is no date makes the line wrong. Flag 2
    // loops, flag x does not. Report numbers count wrong and empty lines alone: in the last case
    // the file's second and third lines are reported as 1 and 2.
    QList<Case> cases = {
        {"a timed line", "2015-03-02\\t06:00:00\\t/V/Morning.xpls\\t0\\n", {morning}, ""},
        {"a following line", "\\t\\t/V/News.xpls\\t0\\n", {news}, ""},
        {"zero bytes", "", {}, kRemark.arg(1)},
        {"CR LF reads as LF", "2015-03-02\\t06:00:00\\t/V/Morning.xpls\\t0\\r\\n\\t\\t/V/News.xpls\\t1\\r\\n",
         {morning, newsLooping}, ""},
        {"three fields", "\\t\\t/V/News.xpls\\n", {}, "error 1: \t\t/V/News.xpls\n"},
        {"five fields", "\\t\\t/V/News.xpls\\t1\\tlater\\n", {newsLooping}, ""},
        {"one character in field 1", "x\\tsoon\\t/V/News.xpls\\t0\\n", {news}, ""},
        {"numbers without zeros", "2015-3-2\\t6:0:0\\t/V/Morning.xpls\\t0", {morning}, ""},
        {"a dotted date", "02.03.2015\\t06:00:00\\t/V/Morning.xpls\\t0\\n", {},
         "error 1: 02.03.2015\t06:00:00\t/V/Morning.xpls\t0\n"},
        {"a time in hours", "2015-03-02\\t6h00\\t/V/Morning.xpls\\t0\\n", {},
         "error 1: 2015-03-02\t6h00\t/V/Morning.xpls\t0\n"},
        {"no such day", "2015-02-30\\t06:00:00\\t/V/Morning.xpls\\t0\\n", {},
         "error 1: 2015-02-30\t06:00:00\t/V/Morning.xpls\t0\n"},
        {"loop flags 2 and x", "\\t\\t/V/News.xpls\\t2\\n\\t\\t/V/News.xpls\\tx\\n", {newsLooping, news}, ""},
        {"an empty line then abc", "\\nabc\\n", {}, kRemark.arg(1) + "error 2: abc\n"},
        {"wrong lines among good ones", "\\t\\t/V/News.xpls\\t0\\n\\t\\t/V/News.xpls\\n\\n\\t\\t/V/News.xpls\\t1\\n",
         {news, newsLooping}, "error 1: \t\t/V/News.xpls\n" + kRemark.arg(2)},
    };
    // Every terminator ends a line; one at the very end adds none.
    const std::pair<const char *, const char *> terminators[] = {
        {"LF", "\\n"},       {"CR", "\\r"},          {"CR LF", "\\r\\n"},
        {"U+0085", "\\302\\205"}, {"U+2028", "\\342\\200\\250"}, {"U+2029", "\\342\\200\\251"},
    };
    // Both %1 markers take the same terminator, so the text ends in one too. If that counted as
    // the start of another line, the report would hold a remark instead of being empty. The octal
    // escapes are the UTF-8 bytes of the character, such as 302 205 for U+0085.
    for (const auto &[name, terminator] : terminators) {
        cases.append({QStringLiteral("lines ending in %1").arg(QLatin1String(name)),
                      QStringLiteral("\\t\\t/V/News.xpls\\t0%1\\t\\t/V/News.xpls\\t1%1").arg(QLatin1String(terminator)),
                      {news, newsLooping},
                      ""});
    }

    const QString folder = makeTempFolder(QStringLiteral("read"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = folder + QStringLiteral("/schedule.txt");
        printfFile(path, c.printfFormat);
        // A new controller for each case keeps entries and wrong lines of the previous file out of
        // this one.
        ScheduleWindowController editor;
        // Reading succeeds even when no line gives an entry; wrong lines show up in the report and
        // not in the return value.
        ASSERT_TRUE(editor.readScheduleFile(QUrl::fromLocalFile(path)));
        const auto entries = entriesOf(editor);
        // Stops before the loop below could index past the end of the shorter list.
        ASSERT_EQ(entries.size(), c.entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i]->url(), QUrl::fromLocalFile(c.entries[i].path));
            EXPECT_EQ(entries[i]->timed(), c.entries[i].timed);
            EXPECT_EQ(entries[i]->loop(), c.entries[i].loop);
            EXPECT_EQ(entries[i]->startDateTime(), c.entries[i].start);
            EXPECT_FALSE(entries[i]->wrong());
        }
        editor.showImportReport();
        EXPECT_EQ(editor.importReportTextField()->toPlainText(), c.report);
        // With the report shown, the list of wrong lines is empty, also in the cases whose report
        // has text.
        EXPECT_TRUE(editor.wrongScheduleLines().isEmpty());
        editor.closeImportReport();
    }
}

// The refused characters are those that end a field or a line on reading. Written as it is,
// "/a\tb.xpls" would come back as the path "/a" with "b.xpls" in the place of the loop flag.
// Spaces, brackets, accents and an empty path do no such harm.
TEST(ScheduleFileTest, OnlyPathsWithoutTabsAndLineBreaksCanBeWritten)
{
    const struct
    {
        QString path;
        bool writable;
    } cases[] = {
        {"/Volumes/Media/Morning Show (2).xpls", true},
        {QStringLiteral("/M\u00E9dia/\u00C9t\u00E9.xpls"), true},
        {"", true},
        {"/a\tb.xpls", false},
        {"/a\nb.xpls", false},
        {"/a\rb.xpls", false},
        {QStringLiteral("/a\u0085b.xpls"), false},
        {QStringLiteral("/a\u2028b.xpls"), false},
        {QStringLiteral("/a\u2029b.xpls"), false},
        {"/a.xpls\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ScheduleFileFormat::canWritePath(c.path), c.writable);
    }
}

TEST(ScheduleFileTest, AListSavedHereLoadsInThePlayoutReaderLineForLine)
{
    const QString folder = makeTempFolder(QStringLiteral("contract"));
    const QString morning = writePlaylist(folder, QStringLiteral("Morning Show \u00E9.xpls"), {{600}});
    const QString filler = writePlaylist(folder, QStringLiteral("Filler.xpls"), {{60}, {60}});
    const QString noon = writePlaylist(folder, QStringLiteral("Noon.xpls"), {{1800}});
    // This path is named in the schedule but no playlist is written there.
    const QString gone = folder + QStringLiteral("/Gone.xpls");
    const ScheduleWindowController::EntryList entries = {
        timedEntry(at(10, 0, 0), morning),
        followingEntry(filler, true),
        timedEntry(at(12, 0, 30), noon),
        followingEntry(gone),
        followingEntry(morning, true),
    };
    ScheduleWindowController editor;
    setEntries(editor, entries);
    const QString path = folder + QStringLiteral("/schedule.txt");
    ASSERT_TRUE(saveAndWait(editor, path));

    Schedule schedule(path, nullptr);
    bool loaded = false;
    // The flag is checked straight after the call, with no turn of the event loop between, so the
    // completion has to run before the call returns.
    schedule.readItemsWithCompletion([&](bool success, const platform::Error &error) {
        loaded = success;
        EXPECT_TRUE(error.isNull()) << error.toString().toStdString();
    });
    ASSERT_TRUE(loaded);
    const Schedule::ItemList items = schedule.items();
    ASSERT_EQ(items.size(), entries.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->playlistPath(), entries[i]->url().toLocalFile());
        EXPECT_EQ(items[i]->shouldLoop(), entries[i]->loop());
        EXPECT_EQ(items[i]->isTimed(), entries[i]->timed());
        // A following entry has empty date and time fields in the file, so there is no written
        // start to compare.
        if (entries[i]->timed()) {
            EXPECT_EQ(items[i]->startDateTime(), entries[i]->startDateTime());
        }
        // A missing playlist makes its item invalid but does not remove it. The item keeps its
        // place, which is what lets both lists be compared index by index.
        EXPECT_EQ(items[i]->isValid(), entries[i]->url().toLocalFile() != gone);
    }
}

} // namespace
