/*
 * Drives a ZendeskController against a fake desk and lets a test read the outcome from two sides:
 * the calls the delegate recorded and the requests the desk received. Set-up runs in a fixed
 * order, because the desk's host and certificate authority must be known before the client is
 * made. The host setting and the account file lie outside the fixture and stay after a test, so
 * each set-up writes them again. The certificates and the alert presenter are set through static
 * calls, and tear-down takes both back.
 */
#pragma once

// What the support-desk client tests share: a delegate that records every
// call, the desk's configuration written as an administrator would, and a
// fixture that points the client at a recording fake desk.

#include "TestSupport.h"
#include "tests/doubles/CallRecorder.h"
#include "tests/doubles/FakeSupportDesk.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "support/SupportDeskSettings.h"
#include "support/ZendeskController.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QStringList>

#include <memory>

namespace vantelo::test {

inline const QString kAccountEmail = QStringLiteral("desk-account@kelvramedia.com");
inline const QString kToken = QStringLiteral("Zq81tokenVa1ue0fTheDeskAccount4fX9k2LmNp"); // 40 characters

// Each notification is recorded under a text name, which is what a test passes to waitFor. Five
// names are shorter than their methods: ticketSent, ticketUpdated, ticketFieldsInfoRetrieved,
// creationTicketFailed and updateTicketFailed. Waiting for the full method name of one of these
// runs into the time limit.
class RecordingDeskDelegate : public ZendeskControllerDelegate_Protocol
{
public:
    CallRecorder calls;
    // Handed out as it stands whenever the client asks, so a test can change an entry in its own
    // body and later questions see the change.
    QVariantMap info{{QStringLiteral("bundleName"), QStringLiteral("VanteloVideo")},
                     {QStringLiteral("bundleVersion"), QStringLiteral("3.2.0")},
                     {QStringLiteral("macOSVersionString"), QStringLiteral("12.4")},
                     {QStringLiteral("systemIdentifier"), QStringLiteral("debian")}};

    void userHasBeenVerified() override { calls.record(QStringLiteral("userHasBeenVerified")); }
    void newUserCreated() override { calls.record(QStringLiteral("newUserCreated")); }
    void verificationEmailRequested() override { calls.record(QStringLiteral("verificationEmailRequested")); }
    void userInfoRetrieved() override { calls.record(QStringLiteral("userInfoRetrieved")); }
    void zendeskTicketSentSuccessFullyWithTicketUniqueID(const QString &id) override
    {
        calls.record(QStringLiteral("ticketSent"), {id});
    }
    void zendeskTicketUpdatedSuccessFullyWithTicketUniqueID(const QString &id) override
    {
        calls.record(QStringLiteral("ticketUpdated"), {id});
    }
    void ticketListingRetrieved() override { calls.record(QStringLiteral("ticketListingRetrieved")); }
    void userSignInRefused() override { calls.record(QStringLiteral("userSignInRefused")); }
    void filesUploadedWithToken(const QString &token) override
    {
        calls.record(QStringLiteral("filesUploadedWithToken"), {token});
    }
    void zendeskConnectionDidFail() override { calls.record(QStringLiteral("zendeskConnectionDidFail")); }
    void ticketFieldsInfoRetrievedWithFieldUniqueID(const QString &id) override
    {
        calls.record(QStringLiteral("ticketFieldsInfoRetrieved"), {id});
    }
    void creationTicketCanceled() override { calls.record(QStringLiteral("creationTicketCanceled")); }
    void userInfoRetrievedFailed() override { calls.record(QStringLiteral("userInfoRetrievedFailed")); }
    void creationTicketFailedErrorDescription(const QString &text) override
    {
        calls.record(QStringLiteral("creationTicketFailed"), {text});
    }
    void updateTicketFailedErrorDescription(const QString &text) override
    {
        calls.record(QStringLiteral("updateTicketFailed"), {text});
    }
    // The one override that leaves no record, so waitFor cannot be used on it.
    QVariantMap applicationInfo() override { return info; }
};

// Writes the account file as an administrator installs it.
inline void writeDeskAccountFile(QFileDevice::Permissions permissions,
                                 const QString &email = kAccountEmail, const QString &token = kToken)
{
    const QString path = SupportDeskSettings::credentialsFilePath();
    // Opening a file for writing does not create missing folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed assertion here returns from this helper alone; the caller runs on unless it checks
    // HasFatalFailure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(("[General]\naccountEmail=" + email + "\napiToken=" + token + "\n").toUtf8());
    file.close();
    // Set after the text is written and closed: the umask cannot alter the requested mode, and a
    // mode without write access still gets its content.
    ASSERT_TRUE(file.setPermissions(permissions));
}

inline void setDeskHost(const QString &host)
{
    platform::Defaults::standard().setValue(SupportDeskSettings::hostKey(), host);
}

// A client of a fake desk that it trusts, with a recording delegate and a
// presenter that records alerts.
class DeskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The desk comes first, since the next lines need its host and its authority.
        desk = std::make_unique<FakeSupportDesk>();
        setDeskHost(desk->host());
        writeDeskAccountFile(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ZendeskController::setAdditionalCaCertificates({desk->authority()});
        platform::Alert::setPresenter([this](const platform::Alert &alert) {
            // Both texts go into one entry, "message|informative text", and the 0 returned at once
            // answers the alert without a person.
            alerts.append(alert.messageText() + QLatin1Char('|') + alert.informativeText());
            return 0;
        });
        // Made last, when host, account file and certificates are in place.
        client = std::make_unique<ZendeskController>(&delegate);
    }
    void TearDown() override
    {
        // The client goes first, while its delegate, the desk and the presenter still exist. The
        // presenter captures this fixture, so it has to be cleared before the fixture is
        // destroyed.
        client.reset();
        platform::Alert::setPresenter({});
        ZendeskController::setAdditionalCaCertificates({});
    }

    // Turns the event loop until the delegate has had the call count times.
    bool waitFor(const QString &call, qsizetype count = 1)
    {
        // Counts from the start of the recording, not from this call: to wait for a second
        // userInfoRetrieved, pass 2, or the first one satisfies it at once. Returns false after 15
        // seconds.
        return spinUntil([&] { return delegate.calls.count(call) >= count; }, std::chrono::seconds(15));
    }
    QStringList paths() const
    {
        QStringList list;
        for (const DeskRequest &request : desk->requests())
            list.append(request.route());
        return list;
    }
    QString deskAddress() const { return QStringLiteral("https://") + desk->host(); }

    // A ticket-field answer in the desk's shape.
    static QJsonObject ticketField(qint64 id, const QList<QPair<QString, QString>> &options)
    {
        QJsonArray list;
        for (const auto &[name, value] : options)
            list.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}});
        return QJsonObject{{QStringLiteral("ticket_field"),
                            QJsonObject{{QStringLiteral("url"),
                                         QStringLiteral("https://desk.invalid/api/v2/ticket_fields/%1.json").arg(id)},
                                        {QStringLiteral("id"), id},
                                        {QStringLiteral("type"), QStringLiteral("tagger")},
                                        {QStringLiteral("custom_field_options"), list}}}};
    }
    static QJsonObject users(const QJsonArray &records)
    {
        // The count follows the records, so an empty array gives a well-formed answer for "no such
        // user".
        return QJsonObject{{QStringLiteral("users"), records}, {QStringLiteral("count"), records.size()}};
    }

    // Declared before the client, which holds a pointer to it, so it is destroyed after it.
    RecordingDeskDelegate delegate;
    std::unique_ptr<FakeSupportDesk> desk;
    std::unique_ptr<ZendeskController> client;
    QStringList alerts;
};

} // namespace vantelo::test
