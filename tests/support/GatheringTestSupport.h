/*
 * Gives the support tests two recorders and a few small file writers. One recorder answers the
 * wizard's questions with fixed values. The other is the real controller, which notes a profiler
 * callback and then hands it to the base class, so the gathering goes on as usual. Both keep the
 * call names in order, with a flag for the main thread. A test can wait on gatheringEnded() and
 * then read those lists and flags.
 */
#pragma once

// Doubles and helpers for the support-folder tests.

#include "TestSupport.h"
#include "support/ContactSupportWindowController.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

namespace vantelo::test {

// The application as the wizard's delegate: fixed answers, every call
// recorded with whether it came on the main thread.
class RecordingSupportDelegate : public ContactSupportWindowControllerDelegate
{
public:
    bool offersDocuments = false;
    QStringList supportFiles;
    QVariantMap information = {
        {QStringLiteral("bundleName"), QStringLiteral("VanteloVideo")},
        {QStringLiteral("bundleVersion"), QStringLiteral("3.2.0")},
        {QStringLiteral("macOSVersionString"), QStringLiteral("12")},
        {QStringLiteral("contactSupportVersion"), QStringLiteral("1.0.3")},
    };
    // Mutable because the delegate's questions are const methods, yet each has to leave its trace
    // here.
    mutable QStringList calls;
    mutable bool allOnMainThread = true;
    mutable QDate askedDate;

    bool showInvolvedDocumentsView() const override
    {
        note(QStringLiteral("showInvolvedDocumentsView"));
        return offersDocuments;
    }
    QStringList supportFilePathsWithDate(const QDate &date) const override
    {
        note(QStringLiteral("supportFilePathsWithDate"));
        askedDate = date;
        return supportFiles;
    }
    QVariantMap applicationInformationForSupport() const override
    {
        note(QStringLiteral("applicationInformationForSupport"));
        return information;
    }

private:
    void note(const QString &call) const
    {
        calls.append(call);
        // One call on another thread turns the flag false for good, whatever follows. The
        // application object must exist by now, as its thread is what counts as the main one.
        allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

// The wizard with its profiler callbacks recorded (in order, and whether on
// the main thread).
class RecordingWizard : public ContactSupportWindowController
{
public:
    using ContactSupportWindowController::ContactSupportWindowController;

    QStringList calls;
    bool allOnMainThread = true;
    int zipFailureStatus = 0;

    void systemProfileRetrieved() override
    {
        note(QStringLiteral("systemProfileRetrieved"));
        ContactSupportWindowController::systemProfileRetrieved();
    }
    void supportFolderZipped() override
    {
        note(QStringLiteral("supportFolderZipped"));
        ContactSupportWindowController::supportFolderZipped();
    }
    void supportFolderZipFailed(int exitStatus) override
    {
        note(QStringLiteral("supportFolderZipFailed"));
        zipFailureStatus = exitStatus;
        ContactSupportWindowController::supportFolderZipFailed(exitStatus);
    }
    void deviceModelNameRetrieved() override
    {
        note(QStringLiteral("deviceModelNameRetrieved"));
        ContactSupportWindowController::deviceModelNameRetrieved();
    }

    // True after either outcome, success or failure. The name is noted before the base handler
    // runs, so true means that the end was reported, not that its handling has finished.
    bool gatheringEnded() const
    {
        return calls.contains(QStringLiteral("supportFolderZipped"))
               || calls.contains(QStringLiteral("supportFolderZipFailed"));
    }

private:
    void note(const QString &call)
    {
        calls.append(call);
        allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A sparse file of exactly size bytes.
inline bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

// Opens with ReadWrite because WriteOnly alone would empty the file, and the time can be set only
// on an open file. Call it after the contents are written, as a later write would renew the time.
inline bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace vantelo::test
