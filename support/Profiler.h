#pragma once

#include "support/ProfilerDelegate_Protocol.h"
#include "support/SupportCommandRunner.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Defaults;
}

// The customer's answers for a support request, and the gatherer of what a
// support folder holds: the system profile, the device model, the copies of
// documents, actions, settings, crash reports, system logs and the
// application's own files, and the zip of the folder.
//
// The tools run as child processes through SupportCommandRunner (a program
// and an argument list; no shell). The system facts come from "uname -a",
// "lscpu", "free -b", "df -P", "lspci" (when installed) and the os-release
// file; the device model from the firmware's product name.
//
// Files split: Profiler.cpp (record, text helpers, system profile, device
// model, zip), ProfilerCopies.cpp (the copies).
//
// Lifetime: owned by the support wizard, which is also its delegate (not
// owned; it must outlive the profiler or be replaced). Thread contract: main
// thread, except the static copy functions and the text helpers, which may
// run on any thread.
class Profiler
{
public:
    // Where the gatherers read from; tests point them at their own files.
    struct Sources {
        QString osReleasePath = QStringLiteral("/etc/os-release");
        QString productNamePath = QStringLiteral("/sys/class/dmi/id/product_name");
        QString actionsFolderPath;       // default: ActionsController's folder
        QString crashReportsFolderPath;  // default: the crash reporter's folder
        QString systemLogFolderPath = QStringLiteral("/var/log");
        QString journalProgram;          // default: journalctl when installed; empty: none
        QString zipProgram = QStringLiteral("zip");
        platform::Defaults *preferences = nullptr; // default: the standard settings
    };

    // What the copies need, taken on the main thread so that they can run on
    // a background queue while the user goes on editing the answers.
    struct CopyPlan {
        bool withDocuments = false;
        QStringList documentsInvolved;
        QStringList supportFilesPath;
        QDateTime occuredDate;
        QString bundleName;
        QString bundleIdentifier;
        QVariantMap preferences; // already without secrets
        Sources sources;
    };

    // initWithDelegate: the application name and version from the
    // delegate's applicationInfo, the device model "unknown_device".
    explicit Profiler(ProfilerDelegate_Protocol *delegate);
    ~Profiler();

    Profiler(const Profiler &) = delete;
    Profiler &operator=(const Profiler &) = delete;

    // --- The customer's answers ------------------------------------------------
    // These five answer "" when nothing is stored, else the stored text made
    // safe for JSON (makeStringComplientForJsonFormat); the text kept is the
    // one set.
    QString yourName() const;
    QString yourCompany() const;
    QString email() const;
    QString title() const;
    QString endUserCompany() const;
    void setYourName(const QString &text) { m_yourName = text; }
    void setYourCompany(const QString &text) { m_yourCompany = text; }
    // Keeps the address without any blank.
    void setEmail(const QString &text);
    void setTitle(const QString &text) { m_title = text; }
    void setEndUserCompany(const QString &text) { m_endUserCompany = text; }

    QString requesterType() const { return m_requesterType; }
    void setRequesterType(const QString &text) { m_requesterType = text; }
    // Line feeds already written as backslash and "n" by the wizard.
    QString problemDescription() const { return m_problemDescription; }
    void setProblemDescription(const QString &text) { m_problemDescription = text; }
    bool alreadySearchedInDB() const { return m_alreadySearchedInDB; }
    void setAlreadySearchedInDB(bool searched) { m_alreadySearchedInDB = searched; }

    // The stored date, or 1 January 1970 00:00:00 UTC when none is stored.
    QDateTime occuredDate() const;
    bool hasOccuredDate() const { return m_occuredDate.isValid(); }
    // An invalid date clears it.
    void setOccuredDate(const QDateTime &date) { m_occuredDate = date; }

    QStringList documentsInvolved() const { return m_documentsInvolved; }
    void setPaylistInvolved(const QStringList &paths) { m_documentsInvolved = paths; }
    QStringList supportFilesPath() const { return m_supportFilesPath; }
    void setSupportFilesPath(const QStringList &paths) { m_supportFilesPath = paths; }

    // --- Facts ---------------------------------------------------------------------
    // One dictionary per source ("_dataType", "_command", "_output",
    // "_exitStatus"); empty until gathered.
    QVariantList xmlSystemProfile() const { return m_xmlSystemProfile; }
    // The raw-text profile of systems whose version text begins with "10.5";
    // none otherwise.
    std::optional<QString> xmlSystemProfileForOS105() const { return m_xmlSystemProfileForOS105; }
    QString applicationName() const { return m_applicationName; }
    void setApplicationName(const QString &name) { m_applicationName = name; }
    QString version() const { return m_version; }
    void setVersion(const QString &version) { m_version = version; }
    std::optional<QString> deviceModelName() const { return m_deviceModelName; }
    void setDeviceModelName(const std::optional<QString> &name) { m_deviceModelName = name; }

    ProfilerDelegate_Protocol *delegate() const { return m_delegate; }
    void setDelegate(ProfilerDelegate_Protocol *delegate) { m_delegate = delegate; }

    const Sources &sources() const { return m_sources; }
    void setSources(const Sources &sources) { m_sources = sources; }
    // "com.kelvramedia." and the application name.
    QString bundleIdentifier() const;

    // --- Gatherers -----------------------------------------------------------------
    // The first line of the firmware's product name; the delegate is told
    // deviceModelNameRetrieved on a later main-queue turn. Unreadable or
    // empty: none.
    void getDeviceModelName();
    // Runs the system tools one after the other and reads the os-release
    // file; the delegate is told systemProfileRetrieved at the end.
    void gatherXmlSystemProfileThread();

    // The copies into a support folder, with the answers as they stand.
    CopyPlan copyPlan(bool withDocuments) const;
    void copyDocumentsInvolvedFilesAtPath(const QString &folder);
    void copyActionsFolderToPath(const QString &folder);
    void copyPreferencesFilesAtPath(const QString &folder);
    void copyCrashLogToPath(const QString &folder);
    void copySystemLogsToPath(const QString &folder);
    void copySupportFilesAtPath(const QString &folder);

    // The same copies from a plan, on any thread (the journal is read through
    // runner.runAndWait). Each copy keeps the source's name; a copy that
    // fails (missing source, target already there) is skipped.
    static void copyDocumentsInvolved(const CopyPlan &plan, const QString &folder);
    static void copyActionsFolder(const CopyPlan &plan, const QString &folder);
    static void copyPreferencesFiles(const CopyPlan &plan, const QString &folder);
    static void copyCrashLog(const CopyPlan &plan, const QString &folder);
    static void copySystemLogs(const CopyPlan &plan, const QString &folder, SupportCommandRunner &runner);
    static void copySupportFiles(const CopyPlan &plan, const QString &folder);
    // Copies a file or a whole folder to target (which must not exist);
    // false when nothing could be copied.
    static bool copyItem(const QString &source, const QString &target);

    // --- Commands ------------------------------------------------------------------
    // sendCommand:withDirectoryPath:selector: as a program, its arguments, a
    // working folder (empty: none) and a completion on the main thread.
    void sendCommand(const QString &program, const QStringList &arguments, const QString &workingFolder,
                     SupportCommandRunner::Completion completion);
    SupportCommandRunner &commandRunner() { return *m_runner; }

    // Runs "zip -r -X <name>.zip ./<name>" in parentFolder; the delegate is
    // told supportFolderZipped when the command ends with status 0 and the
    // archive exists, else supportFolderZipFailed with the status.
    void zipSupportFolder(const QString &parentFolder, const QString &name);
    // The end of the zip command.
    void supportFolderZipped(const QString &archivePath, int exitStatus);

    // --- Text helpers (any thread) ---------------------------------------------
    // Double quotes become apostrophes, backslashes go, tab, line feed and
    // carriage return become backslash and "t", "n", "r"; other control
    // characters go.
    static QString makeStringComplientForJsonFormat(const QString &text);
    // The text after the first marker up to (not including) endChar, the end
    // of the text, or index 100,000; none when the marker doesn't occur.
    static std::optional<QString> stringBetween(const QString &marker, const QString &text, char16_t endChar);

private:
    // Whether the application's system version text begins with "10.5".
    bool isOlderSystem() const;
    void gatherSystemProfileStep(int index);
    void finishSystemProfile();

    struct ProfileSource {
        QString dataType;
        QString program;
        QStringList arguments;
    };
    QList<ProfileSource> m_profileSources; // the run in progress
    QVariantList m_gatheredProfile;        // the run in progress

    // Declaration order as the record has it.
    QVariantList m_xmlSystemProfile;
    std::optional<QString> m_xmlSystemProfileForOS105;
    QString m_applicationName;
    QString m_version;
    QString m_yourName;
    QString m_yourCompany;
    QString m_email;
    QString m_title;
    QString m_problemDescription;
    QString m_requesterType;
    QString m_endUserCompany;
    bool m_alreadySearchedInDB = false;
    QDateTime m_occuredDate; // invalid: none
    QStringList m_documentsInvolved;
    QStringList m_supportFilesPath;
    std::optional<QString> m_deviceModelName = QStringLiteral("unknown_device");
    ProfilerDelegate_Protocol *m_delegate = nullptr; // not owned

    Sources m_sources;
    std::unique_ptr<SupportCommandRunner> m_runner;
    // Work queued for later turns checks this before touching the profiler.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
