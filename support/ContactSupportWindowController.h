#pragma once

#include "support/Profiler.h"

#include "appbase/KelvraApplication.h"
#include "platform/Dispatch.h"
#include "platform/Error.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>

// The "Contact Support" wizard of both applications. So far it holds its
// state and gathers the support folder: a folder of information files,
// copies and logs made in a parent folder P, zipped into P/N.zip; the items
// a too-large folder cannot carry are moved aside into P/N_TooLarge.
//
// Files split: ContactSupportWindowController.cpp (state, profiler
// callbacks), ContactSupportWindowControllerGathering.cpp (the support
// folder: name, information files, copies, size rule, zip).
//
// Threads: every member on the main thread, and every delegate call arrives
// there. The copies and the size rule run on the serial queue
// "support.gathering" (a large copy on the main thread would freeze the
// playlist windows while on air); the zip then starts from the main queue.
//
// Lifetime: made once by the application, with the application as delegate
// (not owned; it outlives the wizard). Destroying the wizard waits for the
// copies of a gathering under way.
class ContactSupportWindowController : public ProfilerDelegate_Protocol
{
public:
    // The folder size above which items are moved aside.
    static constexpr quint64 kMaxSupportFolderSize = 70000000;

    // What follows once the archive is ready (_zendeskCurrentAction).
    enum ZendeskAction : int32_t {
        UpdateWithFiles = 0,
        NewTicket = 1,
        LogsOnly = 2,
        UpdateWithoutFiles = 4,
    };

    // initWithApplicationInfo:delegate:
    ContactSupportWindowController(const QVariantMap &applicationInfo,
                                   ContactSupportWindowControllerDelegate *delegate);
    ~ContactSupportWindowController() override;

    ContactSupportWindowController(const ContactSupportWindowController &) = delete;
    ContactSupportWindowController &operator=(const ContactSupportWindowController &) = delete;

    Profiler &profiler() { return *m_profiler; }
    ContactSupportWindowControllerDelegate *delegate() const { return m_delegate; }

    // --- Gathering -----------------------------------------------------------------
    // The parent folder of a ticket's support folder: the user's desktop.
    static QString desktopFolderPath();

    // Makes P/N, writes the information files, then (on the gathering queue)
    // copies, applies the size rule, and zips from the main queue. The end
    // is supportFolderZipped or supportFolderZipFailed. P/N stays; the
    // wizard removes it once the archive is used.
    void createSupportFolderAtPath(const QString &parentFolder);

    // The three information files in a support folder; a null Error on
    // success.
    platform::Error saveApplicationInfosToFileAtPath(const QString &folder);
    platform::Error saveCustomerInfosToFileAtPath(const QString &folder);
    platform::Error saveXmlSystemProfilerFileAtPath(const QString &folder);

    // The size rule on the folder of _zippedSupportFolderPath, here and now
    // (createSupportFolderAtPath runs it on the gathering queue).
    void checkSupportFolderSizeBeforeZip();

    // What the size rule did: the folder was too large, and the names (as
    // they stand in the "_TooLarge" folder) of the items moved there.
    struct SizeRuleOutcome {
        bool tooLarge = false;
        QStringList movedNames;
    };
    // The size rule on a folder F: above kMaxSupportFolderSize, items other
    // than "Schedule (" ones, smallest first, are summed, and the one that
    // crosses the limit and all after it move to F + "_TooLarge" under a free
    // name ("name 2.ext"...). Only moves that succeed are listed. Any thread.
    static SizeRuleOutcome applySizeRule(const QString &folder);
    // The warning appended to the problem description (literal backslash-n).
    static QString tooLargeWarning(const QStringList &movedNames, const QString &tooLargeFolder);

    // Sizes and dates of items (any thread): size in bytes, 0 when it can't
    // be read; creation date (modification date where the file system keeps
    // none), or an invalid date; the sum of every item below the folder, at
    // any depth, folders included.
    static quint64 fileSizeAtPath(const QString &path);
    static QDateTime creationDateAtPath(const QString &path);
    static quint64 folderSizeAtPath(const QString &path);

    // The support folder's name N in parent: "<bundle>-<host>-<yyyyMMdd-HHmm>-<n>"
    // without blanks or apostrophes, host reduced to letters and digits, the
    // date local; n is the first for which neither P/N nor P/N.zip exists.
    static QString supportFolderName(const QString &parentFolder, const QString &bundleName,
                                     const QString &hostName, const QDateTime &occuredDate);

    // --- State ---------------------------------------------------------------------
    QVariantMap applicationInfo() const override { return m_applicationInfo; }
    QString zippedSupportFolderPath() const { return m_zippedSupportFolderPath; }
    bool supportFolderWasTooLarge() const { return m_supportFolderWasTooLarge; }
    int32_t zendeskCurrentAction() const { return m_zendeskCurrentAction; }
    void setZendeskCurrentAction(int32_t action) { m_zendeskCurrentAction = action; }
    bool systemProfileIsRetrieved() const { return m_systemProfileRetrieved; }

    // The host name the folder name is made from (the machine's by default).
    void setHostName(const QString &name) { m_hostName = name; }
    // The update page's date, which an update with files gathers for.
    void setUpdateTicketDate(const QDateTime &date) { m_updateTicketDate = date; }

    // --- Profiler callbacks ------------------------------------------------------
    void systemProfileRetrieved() override;
    void supportFolderZipped() override;
    void supportFolderZipFailed(int exitStatus) override;
    void deviceModelNameRetrieved() override;

private:
    // The gathering's end on the main queue: the size rule's outcome, then
    // the zip.
    void supportFolderCopied(const QString &parentFolder, const QString &name, const SizeRuleOutcome &outcome);

protected:
    // State, in the order the wizard declares it. The window's own fields
    // come with the window.
    std::unique_ptr<Profiler> m_profiler;
    bool m_triedToSend = false;
    bool m_connectedToZendesk = false;
    bool m_systemProfileRetrieved = false;
    bool m_XMLSystemProfileRunningRetrieving = false;
    QString m_zippedSupportFolderPath; // the archive of the last gathering
    QVariantMap m_applicationInfo;
    ContactSupportWindowControllerDelegate *m_delegate = nullptr; // not owned
    int32_t m_zendeskCurrentAction = UpdateWithFiles;
    bool m_supportFolderWasTooLarge = false;
    bool m_needToCreateNewUser = false;
    bool m_newUserCreated = false;

private:
    QString m_hostName;
    QDateTime m_updateTicketDate;
    platform::DispatchQueuePtr m_gatheringQueue;
    // Work queued for later main-queue turns checks this before touching the wizard.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
