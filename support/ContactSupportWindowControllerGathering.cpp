// The support folder: its name, the information files, the copies, the size
// rule and the zip.
#include "support/ContactSupportWindowController.h"

#include "support/SupportLogging.h"

#include "platform/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

namespace {

// QFileInfo::exists() follows links, so a link whose target is gone reports false. The isSymLink()
// test makes such a dangling link count as taken too, otherwise its name would be handed out as
// free.
bool existsOrIsLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// "name.ext" taken in folder: "name 2.ext", "name 3.ext"...
QString freeNameIn(const QString &folder, const QString &name)
{
    // Returns the name unchanged when nothing in the folder bears it. The test and the later
    // rename are separate steps, so the answer holds only while nobody else writes into the
    // folder.
    const QDir target(folder);
    if (!existsOrIsLink(target.filePath(name)))
        return name;
    // Only the last suffix is split off: "a.tar.gz" gives base "a.tar" and extension ".gz", so the
    // next name is "a.tar 2.gz". A name without a suffix gets no trailing dot.
    const QFileInfo info(name);
    QString base = info.completeBaseName();
    QString extension = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // For ".hidden" QFileInfo reports an empty base and the suffix "hidden". Taking the whole name
    // as the base gives ".hidden 2" instead of " 2.hidden", which would no longer be a hidden
    // file.
    if (base.isEmpty()) { // ".hidden"
        base = name;
        extension.clear();
    }
    for (int n = 2;; ++n) {
        // The three strings go through one arg() call, which fills the places in a single pass, so
        // a percent sign followed by a digit in a file's own name is not taken for a place marker.
        const QString candidate = QStringLiteral("%1 %2%3").arg(base, QString::number(n), extension);
        if (!existsOrIsLink(target.filePath(candidate)))
            return candidate;
    }
}

} // namespace

QString ContactSupportWindowController::desktopFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// --- Name ---------------------------------------------------------------------------

QString ContactSupportWindowController::supportFolderName(const QString &parentFolder, const QString &bundleName,
                                                          const QString &hostName, const QDateTime &occuredDate)
{
    // Only letters and digits of the host survive, so "Mac-Pro.local" becomes "MacProlocal" and
    // the dashes in the folder name separate its four parts.
    QString host = hostName;
    host.removeIf([](QChar c) { return !c.isLetterOrNumber(); });
    // The stamp is in local time and to the minute, so 5 March 2024 at 09:07 gives
    // "20240305-0907". An invalid date gives an empty stamp, and the name then has two dashes in a
    // row.
    const QString stamp = occuredDate.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmm"));
    const QDir parent(parentFolder);
    // Past 99 the count goes on rather than reuse a folder of an earlier
    // gathering.
    for (qint64 n = 0;; ++n) {
        // Two gatherings within the same minute differ only in this last number, which starts at
        // 0.
        QString candidate = QStringLiteral("%1-%2-%3-%4").arg(bundleName, host, stamp, QString::number(n));
        // Blanks and apostrophes are taken out of the whole candidate, so they also disappear from
        // the bundle name. This must come before the existence tests, which have to look at the
        // final name.
        candidate.removeIf([](QChar c) { return c.isSpace() || c == QLatin1Char('\''); });
        // The archive is later expected at the folder's path plus ".zip", so a name is free only
        // when both are. A leftover zip whose folder was deleted still blocks its number.
        if (!existsOrIsLink(parent.filePath(candidate))
            && !existsOrIsLink(parent.filePath(candidate + QStringLiteral(".zip"))))
            return candidate;
    }
}

// --- Information files -----------------------------------------------------------

platform::Error ContactSupportWindowController::saveApplicationInfosToFileAtPath(const QString &folder)
{
    // The two values come straight from the profiler. A write failure goes back as the return
    // value, and createSupportFolderAtPath logs it and carries on with the other files.
    const QVariantMap information = {
        {QStringLiteral("ApplicationName"), m_profiler->applicationName()},
        {QStringLiteral("Version"), m_profiler->version()},
    };
    return platform::PropertyList::writeFile(QDir(folder).filePath(QStringLiteral("Application Info.plist")),
                                             information, platform::PropertyList::Format::Xml);
}

// Writes the answers of the form. The keys are part of the file's format and are spelled as its
// entries are, "endUserCompagny" included, so changing one changes the output. alreadySearched is
// stored as the text YES or NO, not as a boolean.
platform::Error ContactSupportWindowController::saveCustomerInfosToFileAtPath(const QString &folder)
{
    const Profiler &profiler = *m_profiler;
    QVariantMap answers = {
        {QStringLiteral("yourName"), profiler.yourName()},
        {QStringLiteral("yourCompany"), profiler.yourCompany()},
        {QStringLiteral("requesterType"), profiler.requesterType()},
        {QStringLiteral("endUserCompagny"), profiler.endUserCompany()},
        {QStringLiteral("email"), profiler.email()},
        {QStringLiteral("title"), profiler.title()},
        {QStringLiteral("problemDescription"), profiler.problemDescription()},
        {QStringLiteral("occuredDate"), profiler.occuredDate()},
        {QStringLiteral("alreadySearched"),
         profiler.alreadySearchedInDB() ? QStringLiteral("YES") : QStringLiteral("NO")},
    };
    // The version comes from the application's information and not from the profiler. The key is
    // left out altogether when the application did not supply it, rather than written empty.
    const QVariant version = m_applicationInfo.value(QStringLiteral("contactSupportVersion"));
    if (version.isValid())
        answers.insert(QStringLiteral("contactSupportVersion"), version);
    return platform::PropertyList::writeFile(QDir(folder).filePath(QStringLiteral("Customer Infos.plist")), answers,
                                             platform::PropertyList::Format::Xml);
}

// Writes the system profile in one of two ways: ready-made text for a system version starting with
// "10.5", a property list built from the profile's list otherwise. No profile is not an error: an
// empty result is returned and no file is made.
platform::Error ContactSupportWindowController::saveXmlSystemProfilerFileAtPath(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("System Profiler.spx"));
    if (m_applicationInfo.value(QStringLiteral("macOSVersionString")).toString().startsWith(QLatin1String("10.5"))) {
        const std::optional<QString> text = m_profiler->xmlSystemProfileForOS105();
        if (!text)
            return {};
        // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed open,
        // write or commit leaves no half-written profile under the final name.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text->toUtf8()) < 0 || !file.commit())
            return platform::Error(QStringLiteral("ContactSupportWindowController"), -1,
                                   QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
        return {};
    }
    const QVariantList profile = m_profiler->xmlSystemProfile();
    if (profile.isEmpty())
        return {};
    return platform::PropertyList::writeFile(path, profile, platform::PropertyList::Format::Xml);
}

// --- Sizes -------------------------------------------------------------------------

quint64 ContactSupportWindowController::fileSizeAtPath(const QString &path)
{
    // QFileInfo follows links, so a link counts with the size of its target. A missing path counts
    // as 0.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return 0;
    // The size is clamped before the cast because a negative value would wrap: -1 would become
    // 18446744073709551615 and put any folder over the limit.
    return quint64(std::max<qint64>(0, info.size()));
}

// Some file systems keep no birth time, and then the last modification stands in for it. A path
// that does not exist gives an invalid QDateTime, which callers must test for.
QDateTime ContactSupportWindowController::creationDateAtPath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.lastModified();
}

// Adds up the whole tree. Hidden and system entries are asked for explicitly, since QDirIterator
// would leave them out and the sum would be too low. Links to folders are not descended into, as
// FollowSymlinks is not set.
quint64 ContactSupportWindowController::folderSizeAtPath(const QString &path)
{
    quint64 total = 0;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += fileSizeAtPath(it.filePath());
    }
    return total;
}

// --- Size rule -----------------------------------------------------------------

ContactSupportWindowController::SizeRuleOutcome ContactSupportWindowController::applySizeRule(const QString &folder)
{
    // A folder of exactly the limit passes and comes back with tooLarge false and no moved names.
    SizeRuleOutcome outcome;
    if (folderSizeAtPath(folder) <= kMaxSupportFolderSize)
        return outcome;
    outcome.tooLarge = true;
    // The folder for the big items is a sibling named after the support folder, so what is moved
    // there is no longer inside the folder that gets zipped.
    const QString tooLarge = folder + QStringLiteral("_TooLarge");
    // A failure here is only logged. The renames below then fail as well, and movedNames stays
    // empty.
    if (!QFileInfo(tooLarge).isDir() && !QDir().mkpath(tooLarge))
        qCWarning(lcSupport).noquote() << "Could not create" << tooLarge;

    struct Item {
        QString path;
        quint64 size = 0;
    };
    // The entries are collected first and moved afterwards, so the iterator does not walk a tree
    // that is changing under it.
    std::vector<Item> items;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Schedule files are what support needs most: they always stay.
        if (it.fileName().startsWith(QLatin1String("Schedule (")))
            continue;
        items.push_back({it.filePath(), fileSizeAtPath(it.filePath())});
    }
    // Smallest first, so that as many items as possible stay. Equal sizes are ordered by path,
    // which makes the outcome repeatable.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.size != b.size ? a.size < b.size : a.path < b.path;
    });

    quint64 sum = 0;
    bool moving = false;
    for (const Item &item : items) {
        sum += item.size;
        // Once the running sum passes the limit, moving stays true for the rest of the list. With
        // sizes of 0.3, 0.4 and 0.5 of the limit, the sums are 0.3, 0.7 and 1.2, so only the last
        // item is moved.
        moving = moving || sum > kMaxSupportFolderSize;
        if (!moving)
            continue;
        // Items from different subfolders land side by side in one folder, so two files called
        // "log.txt" would collide. The second becomes "log 2.txt", and that new name is the one
        // reported.
        const QString name = freeNameIn(tooLarge, QFileInfo(item.path).fileName());
        // An item inside a folder moved before it has gone with that folder.
        if (QDir().rename(item.path, QDir(tooLarge).filePath(name)))
            outcome.movedNames.append(name);
    }
    return outcome;
}

QString ContactSupportWindowController::tooLargeWarning(const QStringList &movedNames, const QString &tooLargeFolder)
{
    // The line breaks in this text are a backslash followed by the letter n, not real newlines.
    // checkProfilerMissingInfos writes the problem description in the same form, so the two can be
    // joined.
    QString names;
    for (const QString &name : movedNames)
        names += name + QStringLiteral("\\n");
    return QStringLiteral("\\n\\n\\nWarning!\\nThe following files could not be attached to the ticket as they "
                          "were too big.\\n%1\\n\\nThey all have been zipped into one file (%2) on the user "
                          "computer. This file still needs to be sent separately (using a FTP server or other "
                          "File Sharing Service).\\nThe ticket will only be processed when these files are "
                          "received.\\n\\n")
        .arg(names, tooLargeFolder);
}

void ContactSupportWindowController::checkSupportFolderSizeBeforeZip()
{
    // Drops the four characters of ".zip" to get back to the folder, so "/x/App-Mac-0.zip" gives
    // "/x/App-Mac-0". m_zippedSupportFolderPath must therefore have been set before. The size rule
    // runs here on the caller's thread.
    const QString folder = m_zippedSupportFolderPath.left(m_zippedSupportFolderPath.size() - 4);
    const SizeRuleOutcome outcome = applySizeRule(folder);
    m_supportFolderWasTooLarge = outcome.tooLarge;
    if (!outcome.movedNames.isEmpty())
        m_profiler->setProblemDescription(m_profiler->problemDescription()
                                          + tooLargeWarning(outcome.movedNames, folder + QStringLiteral("_TooLarge")));
}

// --- The gathering ---------------------------------------------------------------

void ContactSupportWindowController::createSupportFolderAtPath(const QString &parentFolder)
{
    // The first part runs on the calling thread and collects what has to be asked of the profiler
    // and the delegate. The copying goes to m_gatheringQueue, and supportFolderCopied finishes the
    // work on the main thread.
    Profiler &profiler = *m_profiler;
    // The date of the update replaces the profiler's date before anything reads it: the folder's
    // name, Customer Infos.plist and the choice of support files below all depend on it.
    if (m_zendeskCurrentAction == UpdateWithFiles && m_updateTicketDate.isValid())
        profiler.setOccuredDate(m_updateTicketDate);
    if (m_delegate) {
        const QVariantMap information = m_delegate->applicationInformationForSupport();
        // An empty answer keeps the information already held. This has to precede the naming,
        // which takes bundleName from here.
        if (!information.isEmpty())
            m_applicationInfo = information;
    }

    const QString name =
        supportFolderName(parentFolder, m_applicationInfo.value(QStringLiteral("bundleName")).toString(), m_hostName,
                          profiler.occuredDate());
    const QString folder = QDir(parentFolder).filePath(name);
    // None of the failures in this method stops the gathering: each is logged and the next step is
    // tried, so that the user still gets whatever could be collected.
    if (!QDir().mkpath(folder))
        qCWarning(lcSupport).noquote() << QStringLiteral("Create Kelvra Support Folder error: %1")
                                              .arg(QStringLiteral("could not create ") + folder);

    if (const platform::Error error = saveApplicationInfosToFileAtPath(folder))
        qCWarning(lcSupport).noquote() << QStringLiteral("Save application infos error: %1").arg(error.description());
    if (const platform::Error error = saveXmlSystemProfilerFileAtPath(folder))
        qCWarning(lcSupport).noquote() << QStringLiteral("Save xml system profiler error: %1").arg(error.description());
    if (const platform::Error error = saveCustomerInfosToFileAtPath(folder))
        qCWarning(lcSupport).noquote() << QStringLiteral("Save customer infos error: %1").arg(error.description());

    // The delegate is asked here, on the main thread, in the order the copies use it.
    const bool withDocuments = m_delegate && m_delegate->showInvolvedDocumentsView();
    // The support files are chosen by the local calendar day of the incident. Without a delegate
    // the list is set to empty, which also clears the paths of an earlier gathering.
    profiler.setSupportFilesPath(
        m_delegate ? m_delegate->supportFilePathsWithDate(profiler.occuredDate().toLocalTime().date()) : QStringList());
    // The plan is made after the paths are set and is copied into the job, so the copying works
    // from these values and not from the profiler, which the main thread may go on changing.
    const Profiler::CopyPlan plan = profiler.copyPlan(withDocuments);

    m_zippedSupportFolderPath = folder + QStringLiteral(".zip");

    SupportCommandRunner *runner = &profiler.commandRunner(); // the destructor waits for this queue
    // A weak reference to m_alive travels with the job. It expires with the controller, which is
    // how the last step learns whether "this" may still be used.
    std::weak_ptr<int> alive = m_alive;
    m_gatheringQueue->async([this, alive, plan, folder, parentFolder, name, runner] {
        if (plan.withDocuments)
            Profiler::copyDocumentsInvolved(plan, folder);
        Profiler::copyActionsFolder(plan, folder);
        Profiler::copyPreferencesFiles(plan, folder);
        Profiler::copyCrashLog(plan, folder);
        Profiler::copySystemLogs(plan, folder, *runner);
        Profiler::copySupportFiles(plan, folder);
        // The size rule needs the complete folder, so it comes after the last copy. Run earlier,
        // it would measure only part of the files.
        const SizeRuleOutcome outcome = applySizeRule(folder);
        // Back to the main queue, because supportFolderCopied changes members and the profiler.
        // The alive test is made there, just before the call.
        platform::Dispatch::mainQueue()->async([this, alive, parentFolder, name, outcome] {
            if (!alive.expired())
                supportFolderCopied(parentFolder, name, outcome);
        });
    });
}

void ContactSupportWindowController::supportFolderCopied(const QString &parentFolder, const QString &name,
                                                         const SizeRuleOutcome &outcome)
{
    // The path is put together again from parent and name, giving the same folder that
    // createSupportFolderAtPath made.
    const QString folder = QDir(parentFolder).filePath(name);
    m_supportFolderWasTooLarge = outcome.tooLarge;
    // The warning is appended to the description held by the profiler. Customer Infos.plist was
    // written before the copies and keeps the description as it was then.
    if (!outcome.movedNames.isEmpty())
        m_profiler->setProblemDescription(m_profiler->problemDescription()
                                          + tooLargeWarning(outcome.movedNames, folder + QStringLiteral("_TooLarge")));
    // Zipping comes last, after the big items have left the folder, or they would end up in the
    // archive.
    m_profiler->zipSupportFolder(parentFolder, name);
}
