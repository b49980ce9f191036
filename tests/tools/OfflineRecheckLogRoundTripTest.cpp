// The playlist window's re-check of offline clips, written to the day's file
// by the playout program's as-run writer and read back by the tools
// program's analyser: a clip whose name and metadata hold line breaks and
// tabs still gives one line, and one event with every field in its place.

#include "LogAnalysisTestSupport.h"
#include "ScheduleEditorTestSupport.h"

#include "app/ApplicationDelegate.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tools/LogEventAnalyzer.h"
#include "ui/PlaylistWindowController.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vantelo::test;
using tools::LogEventAnalyzer;

namespace {

// The content is five bytes of plain text rather than real media, so the re-check results expected
// below rest on whether a file exists, not on whether it can be played. The result is true only if
// the file opened and all five bytes were accepted.
bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("media") == 5;
}

// The status passed in is the state before the re-check. Set against whether the file at the path
// really exists, it decides if the clip counts as changed and so gets a log line.
std::shared_ptr<PlaylistItem> makeItem(const QString &name, const QString &path, int32_t status)
{
    auto item = std::make_shared<PlaylistItem>();
    item->setDisplayName(name);
    item->setDurationInSeconds(10);
    item->setMediaFileURL(QUrl::fromLocalFile(path));
    item->setValidationStatus(status);
    return item;
}

} // namespace

// Three clips cover the outcomes: "Opening" is valid and its file exists, so it gives no line; the
// second is valid but has no file, so it is reported missing; "Weather" is offline although its
// file exists, so it is relinked. Two lines and two events must result.
TEST(OfflineRecheckLogRoundTripTest, EachChangeOfAvailabilityIsOneLineAndOneEventOfTheAnalyser)
{
    // The zone before anything formats a date: the writer's formatter reads
    // it once.
    const TimeZoneScope zone("Europe/Paris");
    // Logs and media get separate folders, so the analyser later searches a folder that holds no
    // media.
    const QString folder = makeTempFolder(QStringLiteral("offline-recheck-log"));
    const QString media = makeTempFolder(QStringLiteral("offline-recheck-media"));
    const QString present = media + QStringLiteral("/opening.mov");
    const QString returning = media + QStringLiteral("/weather.mov");
    ASSERT_TRUE(writeFile(present));
    ASSERT_TRUE(writeFile(returning));
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.setValue(QStringLiteral("asRunLogFolderPath"), folder);
    defaults.setValue(QStringLiteral("GenerateLogs"), true);
    // The fixed time supplies the date in the file's name as well as the date and time fields. In
    // mid-March Paris is still on winter time, hence the +0100 in the event texts.
    platform::Clock::setFixed(QDateTime(QDate(2024, 3, 15), QTime(9, 5, 7), Qt::LocalTime));
    {
        ApplicationDelegate delegate;
        // Only the writer is used: the shell's start-up is not run.
        ApplicationDelegateServices::setShared(&delegate);
        // The factory has to be in place before makeWindowControllers() is called, as that is
        // where the document gets its window. The flag keeps the window from taking keyboard focus
        // during the run.
        PlaylistDocument::setWindowControllerFactory([]() -> std::shared_ptr<PlaylistWindowControllerInterface> {
            auto window = std::make_shared<PlaylistWindowController>();
            window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
            return window;
        });
        // Written raw, the tab would add a field and the CR LF would split the line. Each of these
        // characters becomes one space, so the name reads "Late News  Special", with two spaces
        // for the CR LF.
        auto missing = makeItem(QStringLiteral("Late\tNews\r\nSpecial"), media + QStringLiteral("/gone.mov"),
                                PlaylistItem::ValidationStatusValid);
        missing->setMetadata({{QStringLiteral("title"), QStringLiteral("Line one\nline\ttwo")},
                              {QStringLiteral("notes\tfor air"), QStringLiteral("a\r\nb")}});
        auto document = std::make_shared<PlaylistDocument>();
        document->setDisplayName(QStringLiteral("Morning Show"));
        // Positions in the log count from 1, so the missing clip is at position 2 and "Weather" at
        // position 3.
        document->addClips({makeItem(QStringLiteral("Opening"), present, PlaylistItem::ValidationStatusValid), missing,
                            makeItem(QStringLiteral("Weather"), returning, PlaylistItem::ValidationStatusOffline)});
        document->makeWindowControllers();
        auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
        ASSERT_NE(window, nullptr);
        window->updateOfflineClips();
        // The empty job makes the test wait on the writer's queue, so that the lines of the
        // re-check are written before the file is read.
        delegate.asRunLogQueue()->sync([] {});
        document->close();
        PlaylistDocument::setWindowControllerFactory({});
        // The shared pointer refers to the local delegate, so it is cleared before the block ends
        // and the delegate is destroyed.
        ApplicationDelegateServices::setShared(nullptr);
    }
    // The clock and the defaults are shared by the whole process; left as they are, they would
    // carry over into later tests.
    platform::Clock::setSource({});
    defaults.removeObject(QStringLiteral("asRunLogFolderPath"));
    defaults.removeObject(QStringLiteral("GenerateLogs"));

    // The file: one CR LF line per change, the writer's five fields, then
    // the event, the clip's name and its metadata.
    QFile file(QDir(folder).filePath(QStringLiteral("VanteloVideo Log 2024-03-15.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << QDir(folder).entryList(QDir::Files).join(QLatin1Char('|')).toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n"))) << text.toStdString();
    // The last CR LF is cut off first, because splitting with it would give a third, empty line.
    const QStringList lines = text.chopped(2).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2) << text.toStdString();
    // Matches an LF without a CR before it or a CR without an LF after it, that is, a break left
    // over from a name or from metadata.
    EXPECT_FALSE(text.chopped(2).contains(QRegularExpression(QStringLiteral("[^\r]\n|\r[^\n]")))) << text.toStdString();
    struct Expected
    {
        const char *mark;
        const char *action;
        const char *clip;
        const char *metadata;
    };
    // Metadata keys are cleaned like the values: "notes\tfor air" becomes "notes for air", and
    // "a\r\nb" becomes "a  b". A clip without metadata still writes "{}", which keeps the field
    // count at eight.
    const Expected expected[] = {
        {"!", "MISSING CLIP AT POSITION 2", "Late News  Special", "{notes for air = a  b; title = Line one line two;}"},
        {"", "RELINK CLIP AT POSITION 3", "Weather", "{}"},
    };
    for (qsizetype index = 0; index < lines.size(); ++index) {
        SCOPED_TRACE(lines.at(index).toStdString());
        const QStringList fields = lines.at(index).split(QLatin1Char('\t'));
        // Stops here on a wrong count, since at() below needs indexes up to 7.
        ASSERT_EQ(fields.size(), 8);
        EXPECT_EQ(fields.at(0), QLatin1String(expected[index].mark));
        EXPECT_EQ(fields.at(1), QStringLiteral("2024-03-15"));
        EXPECT_EQ(fields.at(2), QStringLiteral("09:05:07"));
        EXPECT_EQ(fields.at(4), QStringLiteral("Morning Show"));
        EXPECT_EQ(fields.at(5), QLatin1String(expected[index].action));
        EXPECT_EQ(fields.at(6), QLatin1String(expected[index].clip));
        EXPECT_EQ(fields.at(7), QLatin1String(expected[index].metadata));
    }

    // The analyser reads one event per line, with the playlist, the event and
    // the clip from their fields, and reports nothing it could not use.
    ToolsLogCapture capture;
    LogEventAnalyzer analyzer;
    const QDateTime begin(QDate(2024, 3, 15), QTime(0, 0, 0), Qt::LocalTime);
    const QDateTime end(QDate(2024, 3, 15), QTime(23, 59, 59), Qt::LocalTime);
    const LogEventAnalyzer::LogFileSelection selection =
        analyzer.processAnalyze(analyzer.getFilesToAnalyze({folder}), begin, end);
    ASSERT_EQ(relativeTo(folder, selection.logFiles), QStringList{QStringLiteral("VanteloVideo Log 2024-03-15.txt")});
    analyzer.importLogEventWithContentOfPath(selection.logFiles, begin, end, {});
    // The two events differ in duration: the missing clip has 0, while the relinked one has -1,
    // which is shown as "unknown value". Both spaces left by the CR LF must survive the reading.
    EXPECT_EQ(eventTexts(analyzer.logEvents()),
              (QStringList{
                  QStringLiteral("2024-03-15 09:05:07 +0100 | MISSING CLIP AT POSITION 2 | Late News  Special | "
                                 "Morning Show | 0.000 | 00:00:00 | 0"),
                  QStringLiteral("2024-03-15 09:05:07 +0100 | RELINK CLIP AT POSITION 3 | Weather | Morning Show | "
                                 "-1.000 | unknown value | 0"),
              }));
    EXPECT_EQ(capture.lines(), QStringList());
}
