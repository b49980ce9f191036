/*
 * Checks the naming of a support folder and the rule that keeps it small enough to attach. The
 * naming tests fill a parent folder with taken names and ask for the next free one. The size tests
 * build a folder F of sparse files through runSizeRule, apply the rule, and compare what stayed in
 * F with what went to its sibling F_TooLarge. The last test checks the warning that lists the
 * moved names.
 */
#include <gtest/gtest.h>

#include "GatheringTestSupport.h"
#include "support/ContactSupportWindowController.h"

#include <QDir>
#include <QTimeZone>

using namespace vantelo::test;

namespace {

// Lists one level, sorted by name, so sub-folders appear as entries and their contents do not. A
// folder that doesn't exist gives an empty list as well.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(SupportFolderName, NameTable)
{
    // The 30 seconds do not reach the name: 09:07:30 gives 0907. Two gatherings within one minute
    // therefore differ only by the count at the end.
    const QDateTime occured(QDate(2026, 3, 4), QTime(9, 7, 30)); // local time
    const struct {
        const char *what;
        QString bundle;
        QString host;
        QStringList present; // folders and files already in P
        QString name;
    } cases[] = {
        {"plain", QStringLiteral("VanteloVideo"), QStringLiteral("studio1"), {},
         QStringLiteral("VanteloVideo-studio1-20260304-0907-0")},
        {"blanks and apostrophes go", QStringLiteral("Vantelo Video's Tools"), QStringLiteral("studio1"), {},
         QStringLiteral("VanteloVideosTools-studio1-20260304-0907-0")},
        {"host keeps letters and digits", QStringLiteral("VanteloVideo"), QStringLiteral("play-out.studio-2.local"), {},
         QStringLiteral("VanteloVideo-playoutstudio2local-20260304-0907-0")},
        {"past a folder", QStringLiteral("VanteloVideo"), QStringLiteral("h"),
         {QStringLiteral("VanteloVideo-h-20260304-0907-0/")}, QStringLiteral("VanteloVideo-h-20260304-0907-1")},
        {"past an archive", QStringLiteral("VanteloVideo"), QStringLiteral("h"),
         {QStringLiteral("VanteloVideo-h-20260304-0907-0/"), QStringLiteral("VanteloVideo-h-20260304-0907-1.zip")},
         QStringLiteral("VanteloVideo-h-20260304-0907-2")},
    };
    for (const auto &row : cases) {
        const QString parent = makeTempFolder(QStringLiteral("names"));
        for (const QString &item : row.present) {
            // A trailing slash in the table marks a folder to make; without it the item becomes a
            // plain file.
            if (item.endsWith(QLatin1Char('/')))
                ASSERT_TRUE(QDir(parent).mkdir(item.chopped(1)));
            else
                ASSERT_TRUE(writeBytes(parent + QLatin1Char('/') + item, "zip"));
        }
        // A count is taken if either a folder or a .zip of that name exists. In the last row the
        // folder holds 0 and the archive holds 1, so the answer ends in 2.
        EXPECT_EQ(ContactSupportWindowController::supportFolderName(parent, row.bundle, row.host, occured), row.name)
            << row.what;
    }
}

// With n = 0 to 99 all taken, the count goes on to a fresh name and the
// folders of earlier gatherings are left as they are.
TEST(SupportFolderName, AllHundredTakenGivesAFreshName)
{
    const QString parent = makeTempFolder(QStringLiteral("hundred"));
    const QDateTime occured(QDate(2026, 3, 4), QTime(9, 7));
    for (int n = 0; n < 100; ++n) {
        const QString folder = parent + QStringLiteral("/VanteloVideo-h-20260304-0907-%1").arg(n);
        ASSERT_TRUE(QDir().mkdir(folder));
        // Each folder carries its own number, so one that was emptied or replaced could be told
        // from the original.
        ASSERT_TRUE(writeBytes(folder + QStringLiteral("/mark"), QByteArray::number(n)));
    }
    const QString name =
        ContactSupportWindowController::supportFolderName(parent, QStringLiteral("VanteloVideo"), QStringLiteral("h"), occured);
    EXPECT_EQ(name, QStringLiteral("VanteloVideo-h-20260304-0907-100"));
    // Asking for a name makes nothing on disk: the parent still has its hundred folders, and
    // creating the new one is left to the caller.
    EXPECT_EQ(entries(parent).size(), 100);
    // Folder 99 is the one to look at, as a count that stopped at its last two-digit number would
    // have reused it.
    QFile mark(parent + QStringLiteral("/VanteloVideo-h-20260304-0907-99/mark"));
    ASSERT_TRUE(mark.open(QIODevice::ReadOnly));
    EXPECT_EQ(mark.readAll(), QByteArray("99"));
}

namespace {

// A decimal megabyte, not 1,048,576 bytes, so that 70 of them meet the limit exactly.
constexpr qint64 kMB = 1000000;

// Keeps both paths next to the outcome, because the files on disk have to agree with what the rule
// reports.
struct SizeRuleRun {
    ContactSupportWindowController::SizeRuleOutcome outcome;
    QString folder;
    QString tooLarge;
};

// Makes F in a fresh parent with the sparse files (relative path, size) and
// runs the rule on it.
SizeRuleRun runSizeRule(const QList<QPair<QString, qint64>> &files, bool tooLargeIsAFile = false)
{
    SizeRuleRun run;
    const QString parent = makeTempFolder(QStringLiteral("size"));
    run.folder = parent + QStringLiteral("/F");
    run.tooLarge = run.folder + QStringLiteral("_TooLarge");
    for (const auto &[path, size] : files) {
        const QString full = run.folder + QLatin1Char('/') + path;
        // Makes F itself on the first pass and any sub-folder named in the path, since opening a
        // file for writing does not create its folders.
        QDir().mkpath(QFileInfo(full).path());
        // EXPECT is used here because ASSERT returns without a value and so cannot stand in a
        // function that returns one.
        EXPECT_TRUE(makeSparseFile(full, size)) << path.toStdString();
    }
    if (tooLargeIsAFile) {
        // A plain file under that name keeps the rule from making its folder there.
        EXPECT_TRUE(writeBytes(run.tooLarge, "in the way"));
    }
    run.outcome = ContactSupportWindowController::applySizeRule(run.folder);
    return run;
}

} // namespace

TEST(SupportFolderSizeRule, LimitIsSeventyMillionBytes)
{
    // Exactly at the limit: nothing moves and no "_TooLarge" folder is made.
    const SizeRuleRun exact = runSizeRule({{QStringLiteral("a.mov"), 30 * kMB},
                                           {QStringLiteral("b.mov"), 20 * kMB},
                                           {QStringLiteral("c.mov"), 20 * kMB}});
    // 30 + 20 + 20 million: the sum holds the bytes of the files and adds nothing for the folder.
    EXPECT_EQ(ContactSupportWindowController::folderSizeAtPath(exact.folder), quint64(70000000));
    EXPECT_FALSE(exact.outcome.tooLarge);
    EXPECT_TRUE(exact.outcome.movedNames.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(exact.tooLarge));
    EXPECT_EQ(entries(exact.folder).size(), 3);

    // One byte more: the largest goes.
    const SizeRuleRun over = runSizeRule({{QStringLiteral("a.mov"), 30 * kMB},
                                          {QStringLiteral("b.mov"), 20 * kMB},
                                          {QStringLiteral("c.mov"), 20 * kMB + 1}});
    EXPECT_TRUE(over.outcome.tooLarge);
    // Counted from the smallest, 20,000,000 and 20,000,001 give 40,000,001; a.mov would bring that
    // to 70,000,001, one byte past the limit, so it is the one that moves.
    EXPECT_EQ(over.outcome.movedNames, QStringList{QStringLiteral("a.mov")});
    EXPECT_EQ(entries(over.tooLarge), QStringList{QStringLiteral("a.mov")});
    EXPECT_EQ(ContactSupportWindowController::fileSizeAtPath(over.tooLarge + QStringLiteral("/a.mov")), quint64(30 * kMB));
    EXPECT_LE(ContactSupportWindowController::folderSizeAtPath(over.folder), quint64(70000000));
}

TEST(SupportFolderSizeRule, ScheduleFilesStayAndTheLargestMoveFromSubFoldersFlattened)
{
    // a.log takes 30 million and c.txt would make it 71, so moving starts there. The Schedule file
    // stays although its 80 million alone pass the limit, which leaves 110 million in F; that is
    // why the remaining size isn't compared with the limit here.
    const SizeRuleRun run = runSizeRule({{QStringLiteral("a.log"), 30 * kMB},
                                         {QStringLiteral("Support Files/c.txt"), 41 * kMB},
                                         {QStringLiteral("Support Files/b.mov"), 45 * kMB},
                                         {QStringLiteral("Support Files/Schedule (main).txt"), 80 * kMB}});
    EXPECT_TRUE(run.outcome.tooLarge);
    // Smallest first: the folder, a.log, then c.txt crosses the limit; it and
    // all after it move, the Schedule file never.
    EXPECT_EQ(run.outcome.movedNames, (QStringList{QStringLiteral("c.txt"), QStringLiteral("b.mov")}));
    // The moved files lie directly in the new folder, without the Support Files level they came
    // from.
    EXPECT_EQ(entries(run.tooLarge), (QStringList{QStringLiteral("b.mov"), QStringLiteral("c.txt")}));
    EXPECT_EQ(entries(run.folder + QStringLiteral("/Support Files")), QStringList{QStringLiteral("Schedule (main).txt")});
    EXPECT_TRUE(QFileInfo::exists(run.folder + QStringLiteral("/a.log")));
}

// Two files of one name in different sub-folders both move (the second under
// a free name) and both are listed, so what stays really is under the limit.
TEST(SupportFolderSizeRule, SameNamesInSubFoldersBothMoveUnderFreeNames)
{
    const SizeRuleRun run = runSizeRule({{QStringLiteral("one/clip.mov"), 40 * kMB},
                                         {QStringLiteral("two/clip.mov"), 40 * kMB},
                                         {QStringLiteral("y.log"), 35 * kMB}});
    // y.log fits with 35 million and the first clip would make 75, so both clips move. The second
    // is listed under its new name, which lets a reader of the list find it.
    EXPECT_EQ(run.outcome.movedNames, (QStringList{QStringLiteral("clip.mov"), QStringLiteral("clip 2.mov")}));
    // The order differs from the list above because entries() sorts by name, and a blank sorts
    // before a dot.
    EXPECT_EQ(entries(run.tooLarge), (QStringList{QStringLiteral("clip 2.mov"), QStringLiteral("clip.mov")}));
    EXPECT_TRUE(entries(run.folder + QStringLiteral("/one")).isEmpty());
    EXPECT_TRUE(entries(run.folder + QStringLiteral("/two")).isEmpty());
    EXPECT_LE(ContactSupportWindowController::folderSizeAtPath(run.folder), quint64(70000000));
}

// An item that cannot be moved ("_TooLarge" is a file in the way) stays and
// is not listed as moved.
TEST(SupportFolderSizeRule, ItemThatCannotMoveIsNotListed)
{
    const SizeRuleRun run = runSizeRule({{QStringLiteral("a.mov"), 40 * kMB}, {QStringLiteral("b.mov"), 40 * kMB}},
                                        /*tooLargeIsAFile=*/true);
    // The flag says that the folder was over the limit (40 + 40 = 80 million), not that anything
    // was moved, so callers have to look at movedNames as well.
    EXPECT_TRUE(run.outcome.tooLarge);
    EXPECT_TRUE(run.outcome.movedNames.isEmpty());
    EXPECT_EQ(entries(run.folder).size(), 2);
}

TEST(SupportFolderSizeRule, WarningTextHasLiteralBackslashN)
{
    // The %1 in the second name must come through unchanged. If the names were put in first and
    // the path filled in by a later arg(), the path would land inside the file name.
    const QString warning = ContactSupportWindowController::tooLargeWarning(
        {QStringLiteral("c.txt"), QStringLiteral("b %1.mov")}, QStringLiteral("/home/u/Desktop/N_TooLarge"));
    // In the raw string each \n is a backslash and an n. The names follow in the order given, each
    // with its own \n, and the path is printed as it was passed.
    EXPECT_EQ(warning,
              QStringLiteral(
                  R"(\n\n\nWarning!\nThe following files could not be attached to the ticket as they were too big.\nc.txt\nb %1.mov\n\n\nThey all have been zipped into one file (/home/u/Desktop/N_TooLarge) on the user computer. This file still needs to be sent separately (using a FTP server or other File Sharing Service).\nThe ticket will only be processed when these files are received.\n\n)"));
    EXPECT_FALSE(warning.contains(QLatin1Char('\n')));
}
