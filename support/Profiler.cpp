/*
 * Keeps the customer's answers and, through child processes, gathers the system profile and zips
 * the support folder. The profile is a chain: gatherXmlSystemProfileThread fills the list of
 * tools, each command's completion starts the next step, and finishSystemProfile stores the
 * result. That list doubles as the busy flag, so it has to be emptied at the end of a run. The
 * profile and the device model are stored before the delegate is told, so it can read them inside
 * its callback.
 */
#include "support/Profiler.h"

#include "support/SupportLogging.h"
#include "support/SupportSecrets.h"

#include "appbase/CrashReporter.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/ActionsController.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimeZone>

namespace {

// Command output as property-list text: control characters other than tab,
// line feed and carriage return cannot stand in an XML property list.
QString plistSafeText(const QByteArray &bytes)
{
    // Bytes that are not valid UTF-8 become replacement characters, so a tool's odd output still
    // yields text.
    QString text = QString::fromUtf8(bytes);
    // An escape character goes but the printable rest of its sequence stays: ESC followed by "[0m"
    // leaves "[0m".
    text.removeIf([](QChar c) {
        return c.category() == QChar::Other_Control && c != QLatin1Char('\t') && c != QLatin1Char('\n')
               && c != QLatin1Char('\r');
    });
    return text;
}

QVariantMap profileEntry(const QString &dataType, const QString &command, const QString &output, int exitStatus)
{
    return {
        {QStringLiteral("_dataType"), dataType},
        {QStringLiteral("_command"), command},
        {QStringLiteral("_output"), output},
        {QStringLiteral("_exitStatus"), exitStatus},
    };
}

} // namespace

Profiler::Profiler(ProfilerDelegate_Protocol *delegate)
    : m_delegate(delegate), m_runner(std::make_unique<SupportCommandRunner>())
{
    m_sources.actionsFolderPath = ActionsController::defaultActionsFolderPath();
    m_sources.crashReportsFolderPath = CrashReporter::defaultFolder();
    // Empty when journalctl is not on the search path; copySystemLogs then turns to the syslog
    // files.
    m_sources.journalProgram = QStandardPaths::findExecutable(QStringLiteral("journalctl"));
    // Read once. A delegate set later through setDelegate does not refresh the name or version,
    // and without a delegate both stay empty.
    if (m_delegate) {
        const QVariantMap information = m_delegate->applicationInfo();
        m_applicationName = information.value(QStringLiteral("bundleName")).toString();
        m_version = information.value(QStringLiteral("bundleVersion")).toString();
    }
}

Profiler::~Profiler() = default;

// --- Answers ---------------------------------------------------------------------

QString Profiler::yourName() const
{
    return makeStringComplientForJsonFormat(m_yourName);
}

QString Profiler::yourCompany() const
{
    return makeStringComplientForJsonFormat(m_yourCompany);
}

QString Profiler::email() const
{
    return makeStringComplientForJsonFormat(m_email);
}

QString Profiler::title() const
{
    return makeStringComplientForJsonFormat(m_title);
}

QString Profiler::endUserCompany() const
{
    return makeStringComplientForJsonFormat(m_endUserCompany);
}

void Profiler::setEmail(const QString &text)
{
    QString address = text;
    address.removeIf([](QChar c) { return c.isSpace(); });
    m_email = address;
}

QDateTime Profiler::occuredDate() const
{
    if (m_occuredDate.isValid())
        return m_occuredDate;
    // The epoch stands in for "none", so callers can compare dates without an invalid case;
    // hasOccuredDate tells the two apart.
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
}

QString Profiler::bundleIdentifier() const
{
    return QStringLiteral("com.kelvramedia.") + m_applicationName;
}

bool Profiler::isOlderSystem() const
{
    // Without a delegate the profile takes the list form, not the raw text.
    if (!m_delegate)
        return false;
    return m_delegate->applicationInfo()
        .value(QStringLiteral("macOSVersionString"))
        .toString()
        .startsWith(QLatin1String("10.5"));
}

// --- Text helpers ----------------------------------------------------------------

QString Profiler::makeStringComplientForJsonFormat(const QString &text)
{
    QString safe;
    safe.reserve(text.size() + 8);
    // For example a"b\c followed by a tab becomes a'bc\t. Since the text's own backslashes are
    // dropped, those in the result come only from the escapes added here. Don't run the result
    // through again: a second pass would strip them and leave a bare "t".
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            safe += QLatin1Char('\'');
            break;
        case '\\':
            break;
        case '\t':
            safe += QLatin1String("\\t");
            break;
        case '\n':
            safe += QLatin1String("\\n");
            break;
        case '\r':
            safe += QLatin1String("\\r");
            break;
        default:
            // Any other control character would make the JSON invalid and the
            // property list unreadable.
            if (c.category() != QChar::Other_Control)
                safe += c;
        }
    }
    return safe;
}

std::optional<QString> Profiler::stringBetween(const QString &marker, const QString &text, char16_t endChar)
{
    const qsizetype start = text.indexOf(marker);
    if (start < 0)
        return std::nullopt;
    QString between;
    // The limit is an index into the whole text, not a length. With marker "a=", text "xa=12;b"
    // and end character ";", start is 1, reading begins at index 3 and the answer is "12". A
    // marker with nothing after it gives an empty string, not none.
    for (qsizetype index = start + marker.size(); index < text.size() && index <= 100000; ++index) {
        if (text.at(index).unicode() == endChar)
            break;
        between += text.at(index);
    }
    return between;
}

// --- Commands --------------------------------------------------------------------

void Profiler::sendCommand(const QString &program, const QStringList &arguments, const QString &workingFolder,
                           SupportCommandRunner::Completion completion)
{
    m_runner->run(program, arguments, workingFolder, std::move(completion));
}

void Profiler::zipSupportFolder(const QString &parentFolder, const QString &name)
{
    const QString archivePath = parentFolder + QLatin1Char('/') + name + QStringLiteral(".zip");
    // Relative names, with the parent as working folder, keep absolute paths out of the archive:
    // parent "/tmp" and name "Help" give /tmp/Help.zip with entries under Help/.
    sendCommand(m_sources.zipProgram,
                {QStringLiteral("-r"), QStringLiteral("-X"), name + QStringLiteral(".zip"), QStringLiteral("./") + name},
                parentFolder, [this, archivePath](const QByteArray &, int exitStatus) {
                    supportFolderZipped(archivePath, exitStatus);
                });
}

void Profiler::supportFolderZipped(const QString &archivePath, int exitStatus)
{
    // The file is checked as well as the status, so the delegate can receive
    // supportFolderZipFailed with status 0 when the archive is absent.
    if (exitStatus != 0 || !QFileInfo(archivePath).isFile()) {
        qCWarning(lcSupport).noquote() << "Zip support folder failed with status" << exitStatus << ":"
                                       << archivePath;
        if (m_delegate)
            m_delegate->supportFolderZipFailed(exitStatus);
        return;
    }
    if (m_delegate)
        m_delegate->supportFolderZipped();
}

// --- Device model ----------------------------------------------------------------

void Profiler::getDeviceModelName()
{
    std::optional<QString> model;
    QFile file(m_sources.productNamePath);
    if (file.open(QIODevice::ReadOnly)) {
        // One line of at most 4096 bytes; trimming removes the line feed, and a line of blanks
        // counts as none.
        const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
        if (!line.isEmpty())
            model = line;
    }
    // The queued block may run after the profiler is gone, so it holds a weak pointer of its own
    // and tests that before touching any member.
    std::weak_ptr<int> alive = m_alive;
    platform::Dispatch::mainQueue()->async([this, alive, model] {
        if (alive.expired())
            return;
        // A failed read replaces the initial "unknown_device" with none.
        m_deviceModelName = model;
        if (m_delegate)
            m_delegate->deviceModelNameRetrieved();
    });
}

// --- System profile --------------------------------------------------------------

void Profiler::gatherXmlSystemProfileThread()
{
    if (!m_profileSources.isEmpty())
        return; // a gathering is under way; its end tells the delegate
    m_profileSources = {
        {QStringLiteral("uname"), QStringLiteral("uname"), {QStringLiteral("-a")}},
        {QStringLiteral("lscpu"), QStringLiteral("lscpu"), {}},
        {QStringLiteral("free"), QStringLiteral("free"), {QStringLiteral("-b")}},
        {QStringLiteral("df"), QStringLiteral("df"), {QStringLiteral("-P")}},
    };
    // Without lspci on the search path the profile has no entry for it at all, rather than a
    // failed one.
    if (!QStandardPaths::findExecutable(QStringLiteral("lspci")).isEmpty())
        m_profileSources.append({QStringLiteral("lspci"), QStringLiteral("lspci"), {}});
    m_gatheredProfile.clear();
    gatherSystemProfileStep(0);
}

void Profiler::gatherSystemProfileStep(int index)
{
    // With five tools, steps 0 to 4 run commands and step 5 finishes.
    if (index >= m_profileSources.size()) {
        finishSystemProfile();
        return;
    }
    const ProfileSource source = m_profileSources.at(index);
    sendCommand(source.program, source.arguments, QString(),
                [this, source, index](const QByteArray &output, int exitStatus) {
                    const QString command = (QStringList{source.program} + source.arguments).join(QLatin1Char(' '));
                    // The entry is added whatever the exit status, so one failing tool doesn't end
                    // the chain. The next step starts only here, which keeps the entries in list
                    // order.
                    m_gatheredProfile.append(profileEntry(source.dataType, command, plistSafeText(output), exitStatus));
                    gatherSystemProfileStep(index + 1);
                });
}

void Profiler::finishSystemProfile()
{
    // No command runs here, so the path stands as the command and the status is made up: 0 when
    // the file opens, -1 when it doesn't. At most 1 MiB is read.
    QFile osRelease(m_sources.osReleasePath);
    if (osRelease.open(QIODevice::ReadOnly))
        m_gatheredProfile.append(profileEntry(QStringLiteral("os-release"), m_sources.osReleasePath,
                                              plistSafeText(osRelease.read(1024 * 1024)), 0));
    else
        m_gatheredProfile.append(profileEntry(QStringLiteral("os-release"), m_sources.osReleasePath, QString(), -1));

    // One entry with status 0 is enough; a readable os-release file alone makes the run count.
    bool anything = false;
    for (const QVariant &entry : std::as_const(m_gatheredProfile))
        anything = anything || entry.toMap().value(QStringLiteral("_exitStatus")).toInt() == 0;

    // Both forms are cleared first, so a failed run leaves no earlier profile behind and at most
    // one form is filled.
    m_xmlSystemProfile.clear();
    m_xmlSystemProfileForOS105.reset();
    if (!anything) {
        qCWarning(lcSupport) << "Gather SystemProfiler failed";
    } else if (isOlderSystem()) {
        QString text;
        for (const QVariant &entry : std::as_const(m_gatheredProfile)) {
            const QVariantMap map = entry.toMap();
            text += QStringLiteral("$ ") + map.value(QStringLiteral("_command")).toString() + QLatin1Char('\n')
                    + map.value(QStringLiteral("_output")).toString() + QLatin1Char('\n');
        }
        m_xmlSystemProfileForOS105 = text;
    } else {
        m_xmlSystemProfile = m_gatheredProfile;
    }
    // Must come before the delegate call: a delegate that starts a new gathering from its callback
    // would otherwise be turned away by the busy check.
    m_gatheredProfile.clear();
    m_profileSources.clear();
    if (m_delegate)
        m_delegate->systemProfileRetrieved();
}
