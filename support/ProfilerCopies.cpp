// The copies into a support folder: documents, actions, settings, crash
// reports, system logs and the application's own files.
#include "support/Profiler.h"

#include "support/SupportLogging.h"
#include "support/SupportSecrets.h"

#include "platform/Defaults.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace {

// Only the last part of the source path is kept, so "/a/x.txt" and "/b/x.txt" share one target;
// copyItem then keeps the first and skips the second.
QString targetFor(const QString &folder, const QString &source)
{
    return QDir(folder).filePath(QFileInfo(source).fileName());
}

// Opening a Qt text path as a file-system path, bytes as the system has them.
std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The creation date where the file system keeps one, else the modification
// date.
QDateTime creationOrModification(const QFileInfo &info)
{
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.lastModified();
}

void copyEachInto(const QStringList &paths, const QString &folder)
{
    // The result of each copy is ignored on purpose of the loop: a path that fails doesn't hold up
    // the ones after it.
    for (const QString &path : paths)
        Profiler::copyItem(path, targetFor(folder, path));
}

} // namespace

bool Profiler::copyItem(const QString &source, const QString &target)
{
    // Tested before anything is read and, through the recursion below, for each nested entry as
    // well.
    if (SupportSecrets::isNeverCopied(source))
        return false;
    const QFileInfo info(source);
    // QFileInfo follows links, so a broken link counts as missing, while a link to a regular file
    // passes and its contents are copied.
    if (!info.exists() || QFileInfo::exists(target))
        return false;
    if (info.isDir()) {
        // A linked folder is left out: it may lead back up the tree.
        if (info.isSymLink() || !QDir().mkdir(target))
            return false;
        const QDir folder(source);
        // Hidden brings in dot files. System also lists special files and broken links, which the
        // nested copyItem calls then turn down.
        const QFileInfoList entries =
            folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries)
            copyItem(entry.filePath(), QDir(target).filePath(entry.fileName()));
        // True means that the folder was made; entries skipped inside it don't change the answer.
        return true;
    }
    if (!info.isFile())
        return false; // no FIFOs or devices: reading one could block the gathering
    // The kernel copies the bytes (copy_file_range/sendfile); never over an
    // existing file.
    std::error_code error;
    // With an error code passed in, a failure gives false instead of an exception. The "none"
    // option also refuses a target that appeared after the check above.
    return std::filesystem::copy_file(fsPath(source), fsPath(target), std::filesystem::copy_options::none, error);
}

// --- From a plan (any thread) ------------------------------------------------------

void Profiler::copyDocumentsInvolved(const CopyPlan &plan, const QString &folder)
{
    if (plan.documentsInvolved.isEmpty())
        return;
    const QString documents = QDir(folder).filePath(QStringLiteral("Documents Involved"));
    // Needed first, because copyItem doesn't create missing parent folders. With an empty list the
    // method has already returned, so no empty folder is left.
    QDir().mkpath(documents);
    copyEachInto(plan.documentsInvolved, documents);
}

void Profiler::copyActionsFolder(const CopyPlan &plan, const QString &folder)
{
    // The target is named "Actions" whatever the source folder is called. If it already exists
    // nothing is merged into it.
    copyItem(plan.sources.actionsFolderPath, QDir(folder).filePath(QStringLiteral("Actions")));
}

void Profiler::copyPreferencesFiles(const CopyPlan &plan, const QString &folder)
{
    const QString path = QDir(folder).filePath(plan.bundleIdentifier + QStringLiteral(".plist"));
    // A settings file already in the folder is kept as it is.
    if (QFileInfo::exists(path))
        return;
    if (const platform::Error error =
            platform::PropertyList::writeFile(path, plan.preferences, platform::PropertyList::Format::Xml))
        qCWarning(lcSupport).noquote() << "Copy preferences failed:" << error.toString();
}

void Profiler::copyCrashLog(const CopyPlan &plan, const QString &folder)
{
    const QDir reports(plan.sources.crashReportsFolderPath);
    // The underscore ends the name, so bundle name "App" matches "App_1.crash" but not
    // "Apple_1.crash".
    const QString ownPrefix = plan.bundleName + QLatin1Char('_');
    const QFileInfoList entries =
        reports.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!name.startsWith(ownPrefix) && !name.startsWith(QLatin1String("com.kelvramedia")))
            continue;
        const QDateTime created = creationOrModification(entry);
        if (!created.isValid() || created > plan.occuredDate)
            continue;
        copyItem(entry.filePath(), targetFor(folder, name));
    }
}

void Profiler::copySystemLogs(const CopyPlan &plan, const QString &folder, SupportCommandRunner &runner)
{
    // With a journal program set, the syslog files below are not looked at.
    if (!plan.sources.journalProgram.isEmpty()) {
        // Starts one hour before the problem, in local time, which is how journalctl reads a time
        // without a zone: 14:30 local gives "13:30:00" on that day.
        const QString since =
            plan.occuredDate.addSecs(-3600).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Blocks the calling thread until the command has ended.
        const SupportCommandRunner::Outcome outcome = runner.runAndWait(
            plan.sources.journalProgram,
            {QStringLiteral("--no-pager"), QStringLiteral("-o"), QStringLiteral("short-iso"), QStringLiteral("--since"),
             since});
        const QString path = QDir(folder).filePath(QStringLiteral("system.log"));
        QFile file(path);
        // NewOnly makes opening fail if the file has appeared since the check, so an existing
        // system.log is not overwritten.
        if (!QFileInfo::exists(path) && file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            file.write(outcome.output);
        return;
    }

    // The rotated system logs, visited from the oldest name to the current one.
    const QDir logs(plan.sources.systemLogFolderPath);
    QStringList candidates = {QStringLiteral("syslog"), QStringLiteral("syslog.1")};
    for (int n = 2; n <= 9; ++n)
        candidates.append(QStringLiteral("syslog.%1.gz").arg(n));
    // Walks syslog.9.gz down to syslog and stops at the first file changed after the problem, the
    // oldest one that can still cover that moment. For a problem on 5 May, with syslog.2.gz last
    // changed on 4 May and syslog.1 on 6 May, syslog.1 is copied.
    for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
        const QFileInfo info(logs.filePath(*it));
        if (info.exists() && info.lastModified() > plan.occuredDate) {
            copyItem(info.filePath(), targetFor(folder, *it));
            break;
        }
    }
    // Covers a problem dated at or after the last write to the current log, which the strict
    // comparison in the loop passes over.
    const QFileInfo current(logs.filePath(QStringLiteral("syslog")));
    if (current.exists() && plan.occuredDate >= current.lastModified())
        copyItem(current.filePath(), targetFor(folder, current.fileName()));
}

void Profiler::copySupportFiles(const CopyPlan &plan, const QString &folder)
{
    if (plan.supportFilesPath.isEmpty())
        return;
    // A subfolder of its own keeps these names from clashing with the other copies.
    const QString files = QDir(folder).filePath(QStringLiteral("Support Files"));
    QDir().mkpath(files);
    copyEachInto(plan.supportFilesPath, files);
}

// --- With the answers as they stand (main thread) ------------------------------------

Profiler::CopyPlan Profiler::copyPlan(bool withDocuments) const
{
    CopyPlan plan;
    plan.withDocuments = withDocuments;
    plan.documentsInvolved = m_documentsInvolved;
    plan.supportFilesPath = m_supportFilesPath;
    // Goes through the getter, so the plan's date is valid even when none is stored.
    plan.occuredDate = occuredDate();
    // Asked afresh from the delegate, whereas bundleIdentifier uses the stored application name;
    // after setApplicationName the two can differ.
    plan.bundleName = m_delegate ? m_delegate->applicationInfo().value(QStringLiteral("bundleName")).toString()
                                 : m_applicationName;
    plan.bundleIdentifier = bundleIdentifier();
    const platform::Defaults &settings =
        m_sources.preferences ? *m_sources.preferences : platform::Defaults::standard();
    // Filtered here, so the plan handed to another thread carries only the filtered settings. The
    // copies read this map, not the preferences pointer in the sources.
    plan.preferences = SupportSecrets::withoutSecrets(settings.storedValues());
    plan.sources = m_sources;
    return plan;
}

void Profiler::copyDocumentsInvolvedFilesAtPath(const QString &folder)
{
    // This and the methods below take a fresh plan per call, so an answer changed between two
    // calls shows up in the later copy. Copies that must agree need one shared plan and the static
    // functions.
    copyDocumentsInvolved(copyPlan(true), folder);
}

void Profiler::copyActionsFolderToPath(const QString &folder)
{
    copyActionsFolder(copyPlan(false), folder);
}

void Profiler::copyPreferencesFilesAtPath(const QString &folder)
{
    copyPreferencesFiles(copyPlan(false), folder);
}

void Profiler::copyCrashLogToPath(const QString &folder)
{
    copyCrashLog(copyPlan(false), folder);
}

void Profiler::copySystemLogsToPath(const QString &folder)
{
    // Waits for the journal on the calling thread; the static form with a separate runner suits a
    // background queue.
    copySystemLogs(copyPlan(false), folder, *m_runner);
}

void Profiler::copySupportFilesAtPath(const QString &folder)
{
    copySupportFiles(copyPlan(false), folder);
}
