/*
 * Runs the gathering of support files against a throwaway folder tree and checks the archive that
 * comes out. A test points the Profiler at the sandbox, fills in the customer's answers and has
 * the wizard create the support folder; copying and zipping then go on while the test spins the
 * event loop until gatheringEnded. Only after that is the archive read back, with the unzip
 * program. The sources have to be set before the folder is created, or the machine's own folders
 * would be read. The last two tests call the log choice and the secrets filter directly, without a
 * wizard.
 */
#include <gtest/gtest.h>

#include "GatheringTestSupport.h"
#include "platform/Defaults.h"
#include "platform/Folders.h"
#include "platform/PropertyList.h"
#include "support/ContactSupportWindowController.h"
#include "support/SupportSecrets.h"

#include <QDir>
#include <QTimeZone>

#include <memory>

using namespace vantelo::test;

namespace {

// Written to the account file by the sandbox and searched for in the finished archive, so it must
// be a text that nothing else there contains.
constexpr QLatin1String kDeskToken("desk-token-7f3a9c");

// Everything a gathering reads, in a private folder.
struct Sandbox {
    // Members are initialised in the order of their declaration: root has to stay first, as the
    // paths below are built from it.
    QString root = makeTempFolder(QStringLiteral("sandbox"));
    QString parent = root + QStringLiteral("/P");
    QString actions = root + QStringLiteral("/Actions");
    QString crashes = root + QStringLiteral("/Crash Reports");
    QString syslog = root + QStringLiteral("/log");
    QString files = root + QStringLiteral("/files");
    std::unique_ptr<platform::Defaults> settings;
    // Taken in the middle of the constructor, so that some crash reports are older than the
    // problem and one is newer.
    QDateTime occured;

    // Nothing is left for a later test of the same program to find (a link
    // to the account file would look like a copy of the token).
    ~Sandbox()
    {
        // Released before its folder is removed, since its settings file lies in root.
        settings.reset();
        QDir(root).removeRecursively();
        // The account file is at the program's own path, outside root, so removing root does not
        // reach it.
        QFile::remove(SupportSecrets::credentialsFilePath());
    }

    Sandbox()
    {
        // mkpath makes the parents too: "/day/inner" also creates files and day.
        for (const QString &folder : {parent, actions, crashes, syslog, files + QStringLiteral("/day/inner")})
            QDir().mkpath(folder);
        writeBytes(actions + QStringLiteral("/Cue Lights"), "#!/bin/true\n");
        // The desk's account file, reachable from the actions folder too.
        const QString credentials = SupportSecrets::credentialsFilePath();
        QDir().mkpath(QFileInfo(credentials).path());
        writeBytes(credentials, "[account]\nemail=desk@example.com\ntoken=" + QByteArray(kDeskToken.data()) + "\n");
        // A copy that followed this link would put the token in the archive under a harmless name;
        // the first test expects Actions to hold "Cue Lights" and nothing else.
        QFile::link(credentials, actions + QStringLiteral("/desk.ini"));

        settings = std::make_unique<platform::Defaults>(root + QStringLiteral("/settings.ini"));
        // Four settings for three outcomes: the password and the token are dropped by their keys,
        // the URL loses "u:p@", and the log level passes unchanged.
        settings->setValue(QStringLiteral("StreamPassword"), QStringLiteral("hunter2"));
        settings->setValue(QStringLiteral("apiToken"), QStringLiteral("tok-1"));
        settings->setValue(QStringLiteral("streamURL"), QStringLiteral("rtmp://u:p@host/app"));
        settings->setValue(QStringLiteral("technicalLogLevel"), 3);

        // Crash reports made before the problem: ours, another maker's
        // helper, another application's.
        writeBytes(crashes + QStringLiteral("/VanteloVideo_100-1.crash"), "ours");
        writeBytes(crashes + QStringLiteral("/com.kelvramedia.helper_100-2.crash"), "helper");
        writeBytes(crashes + QStringLiteral("/OtherApp_100-3.crash"), "other");
        // Shares the beginning "VanteloVideo" with our own reports, so a bare prefix comparison,
        // without the underscore, would wrongly collect it.
        writeBytes(crashes + QStringLiteral("/VanteloVideoX_100-4.crash"), "not ours either");
        // Creation times cannot be set, and the file system's clock ticks
        // coarser than the system's: the moment keeps a margin either side.
        QThread::msleep(30);
        occured = QDateTime::currentDateTime();
        QThread::msleep(30);
        // Created after the moment of the problem, so it must not be gathered although its name
        // fits.
        writeBytes(crashes + QStringLiteral("/VanteloVideo_200-5.crash"), "after the problem");

        // Rotated system logs: the current one and the first rotation both
        // changed after the problem, the older ones before it.
        writeBytes(syslog + QStringLiteral("/syslog"), "current");
        // With these times the visit from the oldest log on passes syslog.2.gz (a day before the
        // problem) and stops at syslog.1 (ten minutes after it), so syslog itself, twenty minutes
        // after, is not copied.
        setModified(syslog + QStringLiteral("/syslog"), occured.addSecs(1200));
        writeBytes(syslog + QStringLiteral("/syslog.1"), "rotated once");
        setModified(syslog + QStringLiteral("/syslog.1"), occured.addSecs(600));
        writeBytes(syslog + QStringLiteral("/syslog.2.gz"), "older");
        setModified(syslog + QStringLiteral("/syslog.2.gz"), occured.addDays(-1));

        writeBytes(files + QStringLiteral("/VNTV Log.log"), "technical log");
        // The space and the brackets in the name would need quoting in a shell; the file has to
        // arrive two folders deep with its name intact.
        writeBytes(files + QStringLiteral("/day/inner/Schedule (1).txt"), "schedule");
        writeBytes(root + QStringLiteral("/Show.xpls"), "<playlistDocument/>");
    }

    // Starts from the profiler's own sources and replaces those that would read the real machine.
    // The journal program is cleared so that the log files are used. The settings go in as a plain
    // pointer, so the sandbox must outlive the profiler; the tests declare it first for that
    // reason.
    Profiler::Sources sources(const Profiler &profiler) const
    {
        Profiler::Sources s = profiler.sources();
        s.actionsFolderPath = actions;
        s.crashReportsFolderPath = crashes;
        s.systemLogFolderPath = syslog;
        s.journalProgram.clear();
        s.preferences = settings.get();
        return s;
    }
};

// unzip's listing of an archive: the entry names.
QStringList archiveEntries(const QString &archive)
{
    // "-Z1" prints one entry name per line and nothing else, so splitting at line ends is enough;
    // folders end in a slash. A failed run is reported, but the test goes on with whatever was
    // printed.
    const ProgramRun run = runProgram(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    EXPECT_EQ(run.exitCode, 0) << run.errors.constData();
    return QString::fromUtf8(run.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Prints the entry's bytes to the standard output. The exit code is not looked at: a missing entry
// shows up as empty data, which the callers' checks then refuse. unzip reads the entry as a
// pattern, so a name with an asterisk, question mark or square bracket would need escaping.
QByteArray archivedFile(const QString &archive, const QString &entry)
{
    return runProgram(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, entry}).output;
}

// Compares the last part of the path, so "sh" and "/bin/sh" both count.
bool isShell(const QString &program)
{
    static const QStringList shells = {QStringLiteral("sh"),  QStringLiteral("bash"), QStringLiteral("dash"),
                                       QStringLiteral("zsh"), QStringLiteral("ksh"),  QStringLiteral("csh"),
                                       QStringLiteral("tcsh"), QStringLiteral("fish"), QStringLiteral("busybox")};
    return shells.contains(QFileInfo(program).fileName());
}

} // namespace

// Works in two stages, first the system profile and then the folder with its archive, and compares
// the archive's entries as a complete list, so a file too many fails as surely as one missing.
TEST(SupportGathering, WholeFolderIsGatheredAndZipped)
{
    Sandbox box;
    RecordingSupportDelegate delegate;
    // Without this the playlist set below would not be copied; the next test leaves it off.
    delegate.offersDocuments = true;
    // A file, a folder, a path that does not exist and the account file itself: the first two are
    // expected in the archive, the missing one must not stop the gathering, and the account file
    // must be left out.
    delegate.supportFiles = {box.files + QStringLiteral("/VNTV Log.log"), box.files + QStringLiteral("/day"),
                             box.files + QStringLiteral("/missing.log"), SupportSecrets::credentialsFilePath()};
    RecordingWizard wizard(delegate.information, &delegate);
    wizard.setHostName(QStringLiteral("studio-1.local"));
    wizard.setZendeskCurrentAction(ContactSupportWindowController::LogsOnly);
    Profiler &profiler = wizard.profiler();
    profiler.setSources(box.sources(profiler));
    // The answers are chosen for their characters: the double quotes come back as single ones, and
    // the real tab in the title comes back as a backslash and a "t". The problem description
    // already holds a backslash and an "n", not a line break, and must stay as it is.
    profiler.setYourName(QStringLiteral("Ann \"A\""));
    profiler.setEmail(QStringLiteral("ann@example.com"));
    profiler.setTitle(QStringLiteral("Stops\ton air"));
    profiler.setRequesterType(QStringLiteral("end-user"));
    profiler.setProblemDescription(QStringLiteral("It stops.\\nTwice."));
    profiler.setAlreadySearchedInDB(true);
    profiler.setOccuredDate(box.occured);
    profiler.setPaylistInvolved({box.root + QStringLiteral("/Show.xpls")});

    profiler.gatherXmlSystemProfileThread();
    // The profile has to be in before the folder is created; a folder made without one has no
    // "System Profiler.spx", as the next test shows.
    ASSERT_TRUE(spinUntil([&] { return wizard.systemProfileIsRetrieved(); }, std::chrono::seconds(60)));

    // Drops what the profile stage recorded, so the exact lists compared below cover the folder
    // stage alone.
    delegate.calls.clear();
    wizard.calls.clear();
    wizard.createSupportFolderAtPath(box.parent);
    // The host name loses its hyphen and its dot. A problem on 4 March 2026 at 10:30 would give
    // "VanteloVideo-studio1local-20260304-1030-0".
    const QString name = QStringLiteral("VanteloVideo-studio1local-%1-0")
                             .arg(box.occured.toString(QStringLiteral("yyyyMMdd-HHmm")));
    const QString folder = box.parent + QLatin1Char('/') + name;
    const QString archive = folder + QStringLiteral(".zip");
    // The archive's path is known as soon as the call returns, before the archive exists.
    EXPECT_EQ(wizard.zippedSupportFolderPath(), archive);
    ASSERT_TRUE(spinUntil([&] { return wizard.gatheringEnded(); }, std::chrono::seconds(60)));

    // The whole list is compared, so a second report or an extra failure report would show.
    EXPECT_EQ(wizard.calls, QStringList{QStringLiteral("supportFolderZipped")});
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("applicationInformationForSupport"),
                                           QStringLiteral("showInvolvedDocumentsView"),
                                           QStringLiteral("supportFilePathsWithDate")}));
    EXPECT_EQ(delegate.askedDate, box.occured.date());
    EXPECT_TRUE(delegate.allOnMainThread && wizard.allOnMainThread);
    EXPECT_FALSE(wizard.supportFolderWasTooLarge());
    // Logs only: once the archive is made the wizard removes the folder.
    EXPECT_FALSE(QFileInfo::exists(folder));

    QStringList listed = archiveEntries(archive);
    // Both lists are sorted because the order of entries in the archive follows the folder's order
    // on disk, which is not fixed.
    listed.sort();
    const QString n = name + QLatin1Char('/');
    // The absences matter as much as the names: no desk.ini, no missing.log, no account file, none
    // of the other applications' crash reports nor the later one, and a single system log.
    QStringList expected = {
        n,
        n + QStringLiteral("Actions/"),
        n + QStringLiteral("Actions/Cue Lights"),
        n + QStringLiteral("Application Info.plist"),
        n + QStringLiteral("Customer Infos.plist"),
        n + QStringLiteral("Documents Involved/"),
        n + QStringLiteral("Documents Involved/Show.xpls"),
        n + QStringLiteral("Support Files/"),
        n + QStringLiteral("Support Files/VNTV Log.log"),
        n + QStringLiteral("Support Files/day/"),
        n + QStringLiteral("Support Files/day/inner/"),
        n + QStringLiteral("Support Files/day/inner/Schedule (1).txt"),
        n + QStringLiteral("System Profiler.spx"),
        n + QStringLiteral("VanteloVideo_100-1.crash"),
        n + QStringLiteral("com.kelvramedia.VanteloVideo.plist"),
        n + QStringLiteral("com.kelvramedia.helper_100-2.crash"),
        n + QStringLiteral("syslog.1"),
    };
    expected.sort();
    // Joined by line ends into one string, so that a failure prints the difference line by line.
    EXPECT_EQ(listed.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());

    const auto customer = platform::PropertyList::fromData(archivedFile(archive, n + QStringLiteral("Customer Infos.plist")));
    ASSERT_TRUE(customer.hasValue());
    const QVariantMap answers = customer->toMap();
    EXPECT_EQ(answers.value(QStringLiteral("yourName")).toString(), QStringLiteral("Ann 'A'"));
    EXPECT_EQ(answers.value(QStringLiteral("title")).toString(), QStringLiteral("Stops\\ton air"));
    EXPECT_EQ(answers.value(QStringLiteral("email")).toString(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(answers.value(QStringLiteral("yourCompany")).toString(), QString());
    EXPECT_EQ(answers.value(QStringLiteral("endUserCompagny")).toString(), QString());
    EXPECT_EQ(answers.value(QStringLiteral("requesterType")).toString(), QStringLiteral("end-user"));
    EXPECT_EQ(answers.value(QStringLiteral("problemDescription")).toString(), QStringLiteral("It stops.\\nTwice."));
    EXPECT_EQ(answers.value(QStringLiteral("alreadySearched")).toString(), QStringLiteral("YES"));
    EXPECT_EQ(answers.value(QStringLiteral("contactSupportVersion")).toString(), QStringLiteral("1.0.3"));
    // Compared in whole seconds, as the moment was taken with its milliseconds.
    EXPECT_EQ(answers.value(QStringLiteral("occuredDate")).toDateTime().toSecsSinceEpoch(),
              box.occured.toSecsSinceEpoch());
    // A missing key also reads as an empty string, so the two company checks above would pass
    // without their keys; the count of ten guards against that.
    EXPECT_EQ(answers.size(), 10);

    const auto application =
        platform::PropertyList::fromData(archivedFile(archive, n + QStringLiteral("Application Info.plist")));
    ASSERT_TRUE(application.hasValue());
    EXPECT_EQ(application->toMap(), (QVariantMap{{QStringLiteral("ApplicationName"), QStringLiteral("VanteloVideo")},
                                                 {QStringLiteral("Version"), QStringLiteral("3.2.0")}}));
    const auto profile = platform::PropertyList::fromData(archivedFile(archive, n + QStringLiteral("System Profiler.spx")));
    ASSERT_TRUE(profile.hasValue());
    // value(0) of an empty list is an invalid variant, so an empty profile fails the comparison
    // instead of crashing.
    EXPECT_EQ(profile->toList().value(0).toMap().value(QStringLiteral("_dataType")).toString(), QStringLiteral("uname"));

    // The settings copy: secrets left out, URL without its user part.
    const auto settings = platform::PropertyList::fromData(
        archivedFile(archive, n + QStringLiteral("com.kelvramedia.VanteloVideo.plist")));
    ASSERT_TRUE(settings.hasValue());
    EXPECT_EQ(settings->toMap(), (QVariantMap{{QStringLiteral("streamURL"), QStringLiteral("rtmp://host/app")},
                                              {QStringLiteral("technicalLogLevel"), qint64(3)}}));

    // No file of the archive holds the desk's token or the settings' secrets.
    const QByteArray everything = runProgram(QStringLiteral("unzip"), {QStringLiteral("-p"), archive}).output;
    EXPECT_FALSE(everything.contains(kDeskToken.data()));
    EXPECT_FALSE(everything.contains("hunter2"));
    EXPECT_FALSE(everything.contains("tok-1"));
    // Shows that unzip printed something at all; on empty output the three checks before would
    // pass for nothing.
    EXPECT_TRUE(everything.contains("technical log"));

    // Nothing ran through a shell; zip got its arguments one by one in P.
    const auto started = profiler.commandRunner().startedCommands();
    for (const SupportCommandRunner::Command &command : started) {
        EXPECT_FALSE(isShell(command.program)) << command.program.toStdString();
        // Also catches a shell started under a name that isShell does not list.
        EXPECT_FALSE(command.arguments.contains(QStringLiteral("-c"))) << command.program.toStdString();
    }
    // Needed before last(), which must not be called on an empty list, and the loop above would
    // pass without a single command.
    ASSERT_FALSE(started.isEmpty());
    EXPECT_EQ(started.last().program, QStringLiteral("zip"));
    // "-r" takes in the subfolders and "-X" leaves out extra file attributes. With "./" in front,
    // the folder's name could not be read as an option even if it began with a hyphen.
    EXPECT_EQ(started.last().arguments, (QStringList{QStringLiteral("-r"), QStringLiteral("-X"), name + QStringLiteral(".zip"),
                                                     QStringLiteral("./") + name}));
    // Run from the parent folder, so the entries begin with the support folder's name and not with
    // a full path.
    EXPECT_EQ(started.last().workingFolder, box.parent);
}

// Documents added but not offered are not copied; the journal, when there
// is one, is the one system log; a too-large folder appends the warning.
TEST(SupportGathering, JournalAndTooLargeFolder)
{
    Sandbox box;
    // A sparse file reports its 71,000,000 bytes without filling the disk.
    makeSparseFile(box.files + QStringLiteral("/capture.mov"), 71000000);
    RecordingSupportDelegate delegate;
    delegate.supportFiles = {box.files + QStringLiteral("/capture.mov")};
    RecordingWizard wizard(delegate.information, &delegate);
    wizard.setHostName(QStringLiteral("h"));
    Profiler &profiler = wizard.profiler();
    Profiler::Sources sources = box.sources(profiler);
    // echo stands in for the journal and prints its arguments, so the gathered "system.log" holds
    // the very command line that was built.
    sources.journalProgram = QStringLiteral("/bin/echo");
    profiler.setSources(sources);
    profiler.setOccuredDate(QDateTime(QDate(2026, 3, 4), QTime(10, 30)));
    profiler.setPaylistInvolved({box.root + QStringLiteral("/Show.xpls")});
    profiler.setProblemDescription(QStringLiteral("Frozen."));

    wizard.createSupportFolderAtPath(box.parent);
    ASSERT_TRUE(spinUntil([&] { return wizard.gatheringEnded(); }, std::chrono::seconds(60)));
    EXPECT_EQ(wizard.calls, QStringList{QStringLiteral("supportFolderZipped")});

    const QString archive = wizard.zippedSupportFolderPath();
    // Takes off the four characters of ".zip", which leaves the support folder's path.
    const QString folder = archive.chopped(4);
    const QString n = QFileInfo(folder).fileName() + QLatin1Char('/');
    const QStringList listed = archiveEntries(archive);
    EXPECT_FALSE(listed.contains(n + QStringLiteral("Documents Involved/")));
    EXPECT_FALSE(listed.contains(n + QStringLiteral("syslog.1")));
    EXPECT_FALSE(listed.contains(n + QStringLiteral("System Profiler.spx"))); // none gathered
    // The journal is asked from one hour before the problem: 10:30 becomes 09:30:00. The line end
    // comes from echo.
    EXPECT_EQ(archivedFile(archive, n + QStringLiteral("system.log")),
              QByteArray("--no-pager -o short-iso --since 2026-03-04 09:30:00\n"));

    EXPECT_TRUE(wizard.supportFolderWasTooLarge());
    EXPECT_FALSE(listed.contains(n + QStringLiteral("Support Files/capture.mov")));
    // The large file ends up beside the support folder, in one named after it with "_TooLarge",
    // and so stays out of the archive.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("_TooLarge/capture.mov")));
    // The warning is added after the customer's own words and names the file and the folder it
    // went to.
    EXPECT_EQ(profiler.problemDescription(),
              QStringLiteral("Frozen.") + ContactSupportWindowController::tooLargeWarning(
                                              {QStringLiteral("capture.mov")}, folder + QStringLiteral("_TooLarge")));
    // "Customer Infos.plist" was written before the rule: no warning there.
    const auto customer = platform::PropertyList::fromData(archivedFile(archive, n + QStringLiteral("Customer Infos.plist")));
    ASSERT_TRUE(customer.hasValue());
    EXPECT_EQ(customer->toMap().value(QStringLiteral("problemDescription")).toString(), QStringLiteral("Frozen."));
}

// A zip that fails (its archive name taken by a folder) tells the wizard
// with the status, and the support folder stays.
TEST(SupportGathering, FailedZipIsReportedAndKeepsTheFolder)
{
    Sandbox box;
    RecordingSupportDelegate delegate;
    RecordingWizard wizard(delegate.information, &delegate);
    wizard.profiler().setSources(box.sources(wizard.profiler()));
    wizard.profiler().setOccuredDate(box.occured);

    wizard.createSupportFolderAtPath(box.parent);
    // The zip starts from the main queue, after the copies: take its name now.
    ASSERT_TRUE(QDir().mkdir(wizard.zippedSupportFolderPath()));
    // gatheringEnded becomes true after a failure too, so this wait does not depend on success.
    ASSERT_TRUE(spinUntil([&] { return wizard.gatheringEnded(); }, std::chrono::seconds(60)));
    EXPECT_EQ(wizard.calls, QStringList{QStringLiteral("supportFolderZipFailed")});
    // A status of 0 means success for zip, so any other value will do here.
    EXPECT_NE(wizard.zipFailureStatus, 0);
    const QString folder = wizard.zippedSupportFolderPath().chopped(4);
    // The copies must survive the failure, as there is no archive that holds them.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Customer Infos.plist")));
}

// The system log visit, without a journal: from the oldest rotation to the
// current log, the first changed after the problem; then the current log
// when the problem is at or after its last change.
TEST(SupportGathering, SystemLogRuleTable)
{
    // Read once for the whole table: the files' times and the problem's moment are offsets from
    // the same instant, so slow runs cannot shift one against the other.
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char *what;
        qint64 occuredOffset; // seconds from now
        QStringList copied;
    } cases[] = {
        {"problem inside the current log's period", -300, {QStringLiteral("syslog")}},
        {"problem before the first rotation's last change", -7200, {QStringLiteral("syslog.1")}},
        {"problem older than every rotation", -10 * 86400, {QStringLiteral("syslog.3.gz")}},
        {"problem after the current log's last change", 600, {QStringLiteral("syslog")}},
    };
    for (const auto &row : cases) {
        // New folders for each row, because the check compares everything the target contains.
        const QString logs = makeTempFolder(QStringLiteral("log"));
        const QString target = makeTempFolder(QStringLiteral("target"));
        // Last changes now, one hour, one day and two days ago. For a problem two hours ago the
        // visit passes syslog.3.gz and syslog.2.gz and stops at syslog.1, changed one hour after
        // it. For one ten days ago the oldest log already fits. For one ten minutes ahead none
        // does, and the current log is taken.
        const QList<QPair<QString, qint64>> files = {{QStringLiteral("syslog"), 0},
                                                     {QStringLiteral("syslog.1"), -3600},
                                                     {QStringLiteral("syslog.2.gz"), -86400},
                                                     {QStringLiteral("syslog.3.gz"), -2 * 86400}};
        for (const auto &[name, offset] : files) {
            writeBytes(logs + QLatin1Char('/') + name, name.toUtf8());
            // Must follow the write, which would set the time of change to the present again.
            setModified(logs + QLatin1Char('/') + name, now.addSecs(offset));
        }
        Profiler::CopyPlan plan;
        // The plan carries just the date and the log folder; the rule is tried without a profiler
        // or a wizard.
        plan.occuredDate = now.addSecs(row.occuredOffset);
        plan.sources.systemLogFolderPath = logs;
        SupportCommandRunner runner;
        Profiler::copySystemLogs(plan, target, runner);
        EXPECT_EQ(QDir(target).entryList(QDir::Files), row.copied) << row.what;
        // The logs are copied without starting a program, so neither a journal nor a copy command
        // was run.
        EXPECT_TRUE(runner.startedCommands().isEmpty());
    }
}

TEST(SupportSettingsFilter, SecretsAndUrlUsersAreLeftOut)
{
    // The secret words are found in any letter case and at the end of a longer key, also inside a
    // map within a list ("keyPassword"). "mail" has an "@" but is no URL and must survive;
    // "plainURL" has no user part and must keep its port and its query.
    const QVariantMap settings = {
        {QStringLiteral("StreamPassword"), QStringLiteral("hunter2")},
        {QStringLiteral("apiToken"), QStringLiteral("tok")},
        {QStringLiteral("ClientSecret"), QStringLiteral("s")},
        {QStringLiteral("deskCREDENTIAL"), QStringLiteral("c")},
        {QStringLiteral("streamURL"), QStringLiteral("rtmp://u:p@host/app")},
        {QStringLiteral("plainURL"), QStringLiteral("srt://host:9000?latency=200")},
        {QStringLiteral("mail"), QStringLiteral("ops@example.com")},
        {QStringLiteral("outputs"),
         QVariantList{QVariantMap{{QStringLiteral("url"), QStringLiteral("https://user@cdn.example/in")},
                                  {QStringLiteral("keyPassword"), QStringLiteral("k")}},
                      QStringLiteral("ftp://a:b@files.example/")}},
        {QStringLiteral("technicalLogLevel"), 3},
    };
    // List entries keep their order and number: the map loses one key, and the bare URL in the
    // list is cleaned like a setting's value.
    const QVariantMap expected = {
        {QStringLiteral("streamURL"), QStringLiteral("rtmp://host/app")},
        {QStringLiteral("plainURL"), QStringLiteral("srt://host:9000?latency=200")},
        {QStringLiteral("mail"), QStringLiteral("ops@example.com")},
        {QStringLiteral("outputs"), QVariantList{QVariantMap{{QStringLiteral("url"), QStringLiteral("https://cdn.example/in")}},
                                                 QStringLiteral("ftp://files.example/")}},
        {QStringLiteral("technicalLogLevel"), 3},
    };
    // Comparing the whole maps also catches a filter that drops too much.
    EXPECT_EQ(SupportSecrets::withoutSecrets(settings), expected);
}
