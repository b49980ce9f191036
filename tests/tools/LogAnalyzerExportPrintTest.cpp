// The log analyser's exports (both layouts, byte for byte, rows as on
// screen, failures told) and its printout read back from a PDF file.

#include "LogAnalyzerWindowTestSupport.h"
#include "ScheduleEditorTestSupport.h"

#include "tests/doubles/AnsweringOperator.h"
#include "tools/RecordView.h"

#include <QImage>
#include <QLineEdit>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QRegularExpression>
#include <QTableView>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantelo::test;
using tools::LogAnalyzerWindowController;
using ExportLayout = tools::LogAnalyzerWindowController::ExportLayout;

namespace {

// Checks the two outputs of the log analyser, tab-separated text files and a printout, against
// as-run lines written for each case. A test analyses its lines through analyze(), then exports
// through exportAndWait() or prints to a PDF. The expected times carry +0100, so the fixture fixes
// the time zone before a test body reads a log or makes a date. Its operator double answers the
// alerts and keeps their texts. The printout is judged twice: by the line rectangles RecordView
// computes, and by the text and pixels read back from the PDF.
const QString kDay = QStringLiteral("2015-03-02");

// Both members are built before the test body runs and destroyed after it, so the zone and the
// operator outlast the window fixture each test makes for itself.
class LogAnalyzerExportPrintTest : public ::testing::Test
{
protected:
    // The dates read and written as Paris time (+0100 in March 2015).
    TimeZoneScope zone{"Europe/Paris"};
    // Answers OK and records each question, so a test can check which alert came and also that
    // none came.
    AnsweringOperator user{QStringLiteral("OK")};
};

// Analyses the log lines given for 2015-03-02.
void analyze(AnalyzerWindowFixture &fixture, const QByteArray &log, const QDateTime &begin = localDateTime(2015, 3, 1, 0),
             const QDateTime &end = localDateTime(2015, 3, 3, 0))
{
    // With the default bounds, midnight on 1 March to midnight on 3 March, every time of day on
    // kDay lies inside the time frame.
    const QString logs = fixture.folder + QStringLiteral("/logs");
    writeLogFile(logs, QStringLiteral("VanteloVideo Log 2015-03-02.txt"), log);
    fixture.setLogFolder(logs);
    fixture.show(begin, end);
    // A fatal assertion needs a function returning void and leaves this helper alone: the calling
    // test runs on after it.
    ASSERT_TRUE(fixture.analyzeAndWait());
}

// Exports and waits for the report; whether the file was written.
bool exportAndWait(LogAnalyzerWindowController &controller, const QString &path, ExportLayout layout)
{
    // Empty until the signal arrives, so a reported failure (false) can be told from no report at
    // all. The wait below ends on either answer.
    std::optional<bool> written;
    // Connected before the export is started, so that a report given before the call returns is
    // caught as well.
    const auto connection = QObject::connect(&controller, &LogAnalyzerWindowController::exportDidFinish,
                                             [&](const QString &writtenPath, bool ok) {
                                                 EXPECT_EQ(writtenPath, path);
                                                 written = ok;
                                             });
    controller.exportPanelDidEnd(path, layout);
    EXPECT_TRUE(spinUntil([&] { return written.has_value(); })) << "no report of the export";
    // The lambda refers to local variables of this function, while the connection would last as
    // long as the controller. Left in place, a later export would write to variables that no
    // longer exist.
    QObject::disconnect(connection);
    return written.value_or(false);
}

// Four starts of three clips, where an event lasts until the next start. Alpha runs 06:00 to 06:10
// and 06:15 to 06:20, 15 minutes in all, and Café é runs 06:10 to 06:15. The last start has
// nothing after it, so its duration is unknown and adds nothing to the total. Two of the names
// need more than ASCII.
QByteArray fourClipLog()
{
    return asRunLine(kDay, QStringLiteral("06:00:00"), QStringLiteral("CLIP START\tAlpha"))
        + asRunLine(kDay, QStringLiteral("06:10:00"), QStringLiteral("CLIP START\tCafé é"))
        + asRunLine(kDay, QStringLiteral("06:15:00"), QStringLiteral("CLIP START\tAlpha"))
        + asRunLine(kDay, QStringLiteral("06:20:00"), QStringLiteral("CLIP START\t日本"));
}

TEST_F(LogAnalyzerExportPrintTest, BothLayoutsAreWrittenByteForByteInUTF8WithTheRowsAsShown)
{
    AnalyzerWindowFixture fixture(QStringLiteral("export"));
    analyze(fixture, fourClipLog());
    LogAnalyzerWindowController &controller = *fixture.controller;

    // The space before "Total Duration:" and the two spaces before each total belong to the
    // layout, since the files are compared byte for byte. Rows stand in the order in which the
    // clips first appear in the log.
    const QString totals = QStringLiteral(
        "Clip Name:\tCount:\t Total Duration:\tFirst Diff:\tLast Diff:\n"
        "Alpha\t2\t  00:15:00\t2015-03-02 06:00:00 +0100\t2015-03-02 06:15:00 +0100\n"
        "Café é\t1\t  00:05:00\t2015-03-02 06:10:00 +0100\t2015-03-02 06:10:00 +0100\n"
        "日本\t1\t  00:00:00\t2015-03-02 06:20:00 +0100\t2015-03-02 06:20:00 +0100\n");
    // One row for each event, grouped by clip and not by time: Alpha at 06:15 comes before Café é
    // at 06:10. The last start reads "unknown value" here, where the totals show 00:00:00.
    const QString details = QStringLiteral(
        "Clip Name:\tDuration:\tDate on air:\t Playlist Name:\n"
        "Alpha\t00:10:00\t2015-03-02 06:00:00 +0100\tMorning Show\n"
        "Alpha\t00:05:00\t2015-03-02 06:15:00 +0100\tMorning Show\n"
        "Café é\t00:05:00\t2015-03-02 06:10:00 +0100\tMorning Show\n"
        "日本\tunknown value\t2015-03-02 06:20:00 +0100\tMorning Show\n");
    // Searched for "A" and sorted by name, last first: 日本 is left out.
    const QString sortedTotals = QStringLiteral(
        "Clip Name:\tCount:\t Total Duration:\tFirst Diff:\tLast Diff:\n"
        "Café é\t1\t  00:05:00\t2015-03-02 06:10:00 +0100\t2015-03-02 06:10:00 +0100\n"
        "Alpha\t2\t  00:15:00\t2015-03-02 06:00:00 +0100\t2015-03-02 06:15:00 +0100\n");
    // The clips change places, but the two events of Alpha keep their order of time within the
    // group.
    const QString sortedDetails = QStringLiteral(
        "Clip Name:\tDuration:\tDate on air:\t Playlist Name:\n"
        "Café é\t00:05:00\t2015-03-02 06:10:00 +0100\tMorning Show\n"
        "Alpha\t00:10:00\t2015-03-02 06:00:00 +0100\tMorning Show\n"
        "Alpha\t00:05:00\t2015-03-02 06:15:00 +0100\tMorning Show\n");

    // Column 0 is the clip name, and -1 takes the sorting off again, which leaves the analyser's
    // own order. Both settings are made for each case, because the cases share one controller. The
    // search ignores case: "A" finds Café é by its small a.
    const auto arrange = [&](bool searched) {
        controller.searchField()->setText(searched ? QStringLiteral("A") : QString());
        controller.logEventSummaryTableView()->sortByColumn(searched ? 0 : -1, Qt::DescendingOrder);
    };
    const struct
    {
        const char *name;
        bool searched;
        ExportLayout layout;
        QString expected;
    } cases[] = {
        {"totals", false, ExportLayout::Totals, totals},
        {"details", false, ExportLayout::Details, details},
        {"totals, searched and sorted", true, ExportLayout::Totals, sortedTotals},
        {"details, searched and sorted", true, ExportLayout::Details, sortedDetails},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        arrange(c.searched);
        const QString path = fixture.folder + QStringLiteral("/%1.txt").arg(QString::fromLatin1(c.name));
        EXPECT_TRUE(exportAndWait(controller, path, c.layout));
        // The whole file is compared, so a byte order mark, CR LF line ends or a missing last
        // newline would fail here.
        EXPECT_EQ(fileBytes(path), c.expected.toUtf8());
    }
    EXPECT_TRUE(user.questions.isEmpty());

    // An all-ASCII export is the same bytes as ASCII text.
    controller.searchField()->setText(QStringLiteral("Alpha"));
    const QString ascii = fixture.folder + QStringLiteral("/ascii.txt");
    // The descending sort of the last case is still on, but it has no effect on the single row the
    // search leaves.
    ASSERT_TRUE(exportAndWait(controller, ascii, ExportLayout::Totals));
    EXPECT_EQ(fileBytes(ascii), QByteArray("Clip Name:\tCount:\t Total Duration:\tFirst Diff:\tLast Diff:\n"
                                           "Alpha\t2\t  00:15:00\t2015-03-02 06:00:00 +0100\t2015-03-02 06:15:00 +0100\n"));

    // A stop before the end gives nothing to write.
    const std::atomic<bool> stopped{true};
    // The stop flag is set before the call, so the outcome does not hang on timing. The function
    // is called directly, without the file writing around it.
    EXPECT_FALSE(LogAnalyzerWindowController::exportData(controller.results().get(), controller.arrangedSummaries(),
                                                         ExportLayout::Details, stopped));
}

TEST_F(LogAnalyzerExportPrintTest, WithoutSummariesAnExportHoldsTheHeaderAlone)
{
    AnalyzerWindowFixture fixture(QStringLiteral("export-empty"));
    // The file is read, but nothing in it lies in the time frame.
    analyze(fixture, fourClipLog(), localDateTime(2015, 3, 2, 10), localDateTime(2015, 3, 2, 11));
    // An analysis that found nothing still leaves a results object, which is a different state
    // from having no analysis. The frame from 10:00 to 11:00 misses all four starts, the last
    // being at 06:20.
    ASSERT_NE(fixture.controller->results(), nullptr);
    ASSERT_TRUE(fixture.controller->logEventSummary().isEmpty());
    const struct
    {
        ExportLayout layout;
        QByteArray header;
    } cases[] = {
        {ExportLayout::Totals, "Clip Name:\tCount:\t Total Duration:\tFirst Diff:\tLast Diff:\n"},
        {ExportLayout::Details, "Clip Name:\tDuration:\tDate on air:\t Playlist Name:\n"},
    };
    for (const auto &c : cases) {
        // Both layouts go to the same path, so the second export must also replace what the first
        // one wrote.
        const QString path = fixture.folder + QStringLiteral("/empty.txt");
        EXPECT_TRUE(exportAndWait(*fixture.controller, path, c.layout));
        EXPECT_EQ(fileBytes(path), c.header);
    }
}

TEST_F(LogAnalyzerExportPrintTest, AnExportIntoAFolderWithoutWriteRightsIsToldAndWritesNoFile)
{
    AnalyzerWindowFixture fixture(QStringLiteral("export-denied"));
    analyze(fixture, fourClipLog());

    // Made where another user can reach it: as root, the export runs with
    // that user's rights, since root may write anywhere.
    QByteArray base = QDir::tempPath().toLocal8Bit() + "/vantelo-readonly-XXXXXX";
    // mkdtemp replaces the X's in place, so base holds the real folder name from here on.
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const QString folder = QString::fromLocal8Bit(base) + QStringLiteral("/Exports");
    ASSERT_TRUE(QDir().mkpath(folder));
    // mkdtemp gives the folder to its owner alone (0700). Another user needs the right to pass
    // through it to reach Exports.
    ASSERT_EQ(::chmod(base.constData(), 0755), 0);
    // Reading and entering stay allowed, but no file can be created here, not even a temporary one
    // to be renamed later.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const QString path = folder + QStringLiteral("/totals.txt");

    bool written = true;
    if (::geteuid() == 0) {
        // Under glibc the change holds for all threads of the process, so a write made on a worker
        // thread falls under it too.
        ASSERT_EQ(::seteuid(65534), 0);
        written = exportAndWait(*fixture.controller, path, ExportLayout::Totals);
        // Root's rights come back straight after the export, as the clean-up below and the tests
        // that follow run in this same process.
        ASSERT_EQ(::seteuid(0), 0);
    } else {
        written = exportAndWait(*fixture.controller, path, ExportLayout::Totals);
    }

    EXPECT_FALSE(written);
    // An empty folder also rules out a partly written file left behind.
    EXPECT_TRUE(folderEntries(folder).isEmpty()) << folderEntries(folder).join(u' ').toStdString();
    // Fatal, because the checks below read the first informative text and need it to exist.
    ASSERT_EQ(user.questions, QStringList{QStringLiteral("The export could not be saved.")});
    EXPECT_TRUE(user.informativeTexts[0].contains(path)) << user.informativeTexts[0].toStdString();
    EXPECT_TRUE(user.informativeTexts[0].contains(QStringLiteral("Permission denied")))
        << user.informativeTexts[0].toStdString();

    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QDir(QString::fromLocal8Bit(base)).removeRecursively();
}

// A summary line's band: blue at 0.3 over white paper.
bool isBand(QRgb pixel)
{
    // Blue at 0.3 over white leaves red and green at 0.7 x 255 = 178.5. The range of 170 to 186
    // allows for rounding on the way through the PDF.
    return qBlue(pixel) >= 250 && qRed(pixel) >= 170 && qRed(pixel) <= 186 && qGreen(pixel) >= 170
        && qGreen(pixel) <= 186;
}

bool isWhite(QRgb pixel)
{
    return qRed(pixel) >= 250 && qGreen(pixel) >= 250 && qBlue(pixel) >= 250;
}

TEST_F(LogAnalyzerExportPrintTest, APrintoutOnA4PagesHoldsTheLinesWhereTheirRectanglesSay)
{
    // 3 heading lines, clip A and its 34 events, clip B and its 61: 100
    // lines, the second summary the first line of page 2.
    QByteArray log;
    // The starts are a minute apart, so the 95th falls 94 minutes after 06:00, at 07:34. The text
    // check below looks for that time.
    QTime time(6, 0, 0);
    for (int index = 0; index < 95; ++index, time = time.addSecs(60)) {
        log += asRunLine(kDay, time.toString(QStringLiteral("HH:mm:ss")),
                         QStringLiteral("CLIP START\t%1").arg(index < 34 ? QStringLiteral("Clip A") : QStringLiteral("Clip B")),
                         QStringLiteral("Morning Show"));
    }
    AnalyzerWindowFixture fixture(QStringLiteral("print"));
    analyze(fixture, log);

    const QString pdf = fixture.folder + QStringLiteral("/printout.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    ASSERT_TRUE(printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                                  QMarginsF(72, 72, 72, 72), QPageLayout::Point)));

    const tools::RecordView view(fixture.controller->printLines(), printer);
    // The view measures in points of 1/72 inch even though the printer is set to high resolution;
    // A4 is 595 x 842 of them.
    EXPECT_EQ(view.paperSize(), QSize(595, 842));
    // 698 / 18 is 38.8, rounded down, since a line is not split between pages.
    EXPECT_EQ(view.recordLineViewPerPage(), 38); // (842 - 2 x 72) / 18
    ASSERT_EQ(view.dataLineArray().size(), 100);
    // 100 lines fill two pages of 38 and leave 24 for the third.
    EXPECT_EQ(view.pageCount(), 3);
    // Pages count from 1 and are stacked downwards without a gap, so page 2 begins at y = 842.
    EXPECT_EQ(view.rectForPage(2), QRect(0, 842, 595, 842));
    EXPECT_EQ(view.rectForLine(3), QRect(62, 126, 470, 18));
    EXPECT_EQ(view.rectForLine(38), QRect(62, 842 + 72, 470, 18));
    // 99 - 2 x 38 = 23, the 24th and last line of page 3.
    EXPECT_EQ(view.rectForLine(99), QRect(62, 2 * 842 + 72 + 23 * 18, 470, 18));

    ASSERT_TRUE(fixture.controller->printWithPrinter(printer));

    // pdfinfo, pdftotext and pdftoppm are programs of the Poppler tools and have to be installed
    // where this test runs.
    const ProgramRun info = runProgram(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_EQ(info.exitCode, 0) << info.errors.toStdString();
    const QRegularExpressionMatch pages =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(info.output));
    ASSERT_TRUE(pages.hasMatch()) << info.output.toStdString();
    EXPECT_EQ(pages.captured(1), QStringLiteral("3"));

    // "-layout" keeps the columns of a line side by side, which the date and time patterns below
    // rely on. The last "-" sends the text to standard output.
    const ProgramRun text = runProgram(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_EQ(text.exitCode, 0) << text.errors.toStdString();
    const QString printed = QString::fromUtf8(text.output);
    for (const QString &expected : {QStringLiteral("Clip Name"), QStringLiteral("Total Duration"),
                                    QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("Playlist Name"),
                                    QStringLiteral("Duration"), QStringLiteral("Clip B"), QStringLiteral("Morning Show")})
        EXPECT_TRUE(printed.contains(expected)) << expected.toStdString() << "\n" << printed.left(400).toStdString();
    EXPECT_TRUE(printed.contains(QRegularExpression(QStringLiteral("15/03/02\\s+06:00:00")))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QRegularExpression(QStringLiteral("15/03/02\\s+07:34:00"))));

    const QString prefix = fixture.folder + QStringLiteral("/page");
    // At 72 dots per inch one pixel is one point, so the rectangles checked above serve as pixel
    // positions.
    const ProgramRun raster = runProgram(QStringLiteral("pdftoppm"),
                                         {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"),
                                          QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("2"),
                                          QStringLiteral("-png"), pdf, prefix});
    ASSERT_EQ(raster.exitCode, 0) << raster.errors.toStdString();
    const QImage page1(prefix + QStringLiteral("-1.png"));
    const QImage page2(prefix + QStringLiteral("-2.png"));
    ASSERT_FALSE(page1.isNull());
    ASSERT_FALSE(page2.isNull());
    const int x = 300; // right of the clip names, left of the totals
    // Page 1: clip A's band on line 3, rows 126 to 143, white above and below.
    EXPECT_TRUE(isWhite(page1.pixel(x, 125)));
    EXPECT_TRUE(isBand(page1.pixel(x, 126))) << std::hex << page1.pixel(x, 126);
    EXPECT_TRUE(isBand(page1.pixel(x, 143))) << std::hex << page1.pixel(x, 143);
    EXPECT_TRUE(isWhite(page1.pixel(x, 144)));
    // The band stops at the line's ends.
    EXPECT_TRUE(isWhite(page1.pixel(61, 142)));
    // The band starts at x = 62 and is 470 wide, so 531 is its last column and 532 the first one
    // past it.
    EXPECT_TRUE(isBand(page1.pixel(62, 142))) << std::hex << page1.pixel(62, 142);
    EXPECT_TRUE(isBand(page1.pixel(531, 142))) << std::hex << page1.pixel(531, 142);
    EXPECT_TRUE(isWhite(page1.pixel(532, 142)));
    // Page 2: clip B's line first, at the top margin.
    EXPECT_TRUE(isWhite(page2.pixel(x, 71)));
    EXPECT_TRUE(isBand(page2.pixel(x, 72))) << std::hex << page2.pixel(x, 72);
    EXPECT_TRUE(isBand(page2.pixel(x, 89))) << std::hex << page2.pixel(x, 89);
    EXPECT_TRUE(isWhite(page2.pixel(x, 90)));
}

TEST_F(LogAnalyzerExportPrintTest, APrinterWithoutMarginsStillGetsHalfAnInchAroundTheLines)
{
    AnalyzerWindowFixture fixture(QStringLiteral("nomargins"));
    analyze(fixture, asRunLine(kDay, QStringLiteral("06:00:00"), QStringLiteral("CLIP START\tClip A"),
                               QStringLiteral("Morning Show")));
    // Each side is raised to 36 points by itself: with 10 at the left and 50 at the top, the left
    // becomes 36 and the top stays 50.
    const struct
    {
        QMarginsF printer;
        float left;
        float top;
    } cases[] = {
        {QMarginsF(0, 0, 0, 0), 36, 36},
        {QMarginsF(10, 50, 10, 50), 36, 50},
        {QMarginsF(72, 72, 72, 72), 72, 72},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.printer.left());
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(fixture.folder + QStringLiteral("/margins.pdf"));
        ASSERT_TRUE(printer.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, c.printer, QPageLayout::Point)));
        const tools::RecordView view(fixture.controller->printLines(), printer);
        EXPECT_EQ(view.leftMargin(), c.left);
        EXPECT_EQ(view.topMargin(), c.top);
        // Every line lies on the paper, clear of its edges.
        for (int line = 0; line < view.dataLineArray().size(); ++line) {
            const QRect rect = view.rectForLine(line);
            // The limit is below 36 because a line may start left of the margin: with 72 points it
            // started at 62 in the test above.
            EXPECT_GE(rect.left(), 20) << line;
            EXPECT_LE(rect.right(), view.paperSize().width() - 20) << line;
        }
    }
}

TEST_F(LogAnalyzerExportPrintTest, PrintableFieldsDescribeTheirValuesByType)
{
    const QFont font;
    const struct
    {
        QVariant value;
        // Text gives 1, whole and decimal numbers both give 2, a date gives 3. Any other case here
        // gives 0, and a valid QSize is described in the same words as an empty value.
        int type;
        QString description;
    } cases[] = {
        {QStringLiteral("Clip A"), 1, QStringLiteral("Clip A")},
        {42, 2, QStringLiteral("42")},
        {1.5, 2, QStringLiteral("1.5")},
        {localDateTime(2015, 3, 2, 6), 3, QStringLiteral("15/03/02  06:00:00")},
        {QVariant(), 0, QStringLiteral("<undefined>")},
        {QSize(1, 2), 0, QStringLiteral("<undefined>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        const tools::PrintableField field(c.value, 20, font, Qt::white);
        EXPECT_EQ(field.fieldType(), c.type);
        EXPECT_EQ(field.description(), c.description);
    }
}

} // namespace
