#pragma once

#include "support/SupportDeskSettings.h"
#include "support/ZendeskControllerDelegate_Protocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantList>
#include <QVariantMap>

class QIODevice;
class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;

// The client of the maker's support desk (its REST API, version 2): reads the
// desk's ticket fields, looks a user up by e-mail, creates users and asks the
// desk to verify their address, lists the user's open tickets, uploads the
// zipped support folder and creates or updates a ticket. It reports to its
// delegate, the support wizard.
//
// Who is asked with which authorization:
//   - ticket fields, user search, user creation, identities, the
//     verification request, uploads, and the organisation and copied-in
//     listings: the desk account itself (its e-mail and token from
//     SupportDeskSettings);
//   - the user's own requests and the update of one of them: the user's own
//     desk sign-in (setUserSignIn), never the account's token;
//   - a new ticket: no authorization; the desk takes it as an anonymous
//     request from the requester named in it and confirms by e-mail.
// The organisation and copied-in listings follow only a successful listing
// with the user's sign-in, with the numbers the user search found for that
// same address, so the account's rights never list someone else's tickets.
//
// Transport: HTTPS only, the peer's certificate verified against the
// system's store (plus the test seam's certificates); redirects are not
// followed; 30 s transfer time-out; answers above kMaxAnswerBytes fail; no
// cookies and no cache. One request at a time: a new call cancels the one in
// progress, whose answer is never handled. An answer status outside 200-299
// fails its step.
//
// Lifetime: owned by the wizard; the delegate is not owned and must outlive
// the client or be replaced. Thread contract: main thread only, every member.
class ZendeskController : public QObject
{
    Q_OBJECT

public:
    // The desk's ticket fields the client reads and fills.
    static constexpr const char *kApplicationFieldID = "246855";
    static constexpr const char *kOSFieldID = "254783";
    static constexpr const char *kVersionFieldID = "246856";
    static constexpr const char *kCompanyFieldID = "465067";
    static constexpr const char *kEndUserCompanyFieldID = "265394";
    static constexpr const char *kDeviceFieldID = "263331";
    static constexpr const char *kVideoDeviceFieldID = "246871";
    static constexpr const char *kRequesterTypeFieldID = "263141";
    static constexpr const char *kSalesChannelFieldID = "20566173";

    static constexpr int kTransferTimeoutMs = 30000;
    static constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

    // What an upload is for: its failure is reported as a failure of that.
    enum class UploadPurpose { TicketCreation, TicketUpdate };

    explicit ZendeskController(ZendeskControllerDelegate_Protocol *delegate, QObject *parent = nullptr);
    ~ZendeskController() override;

    // Whether the desk's host and account are set up; without them no
    // request is made (each call logs why and reports a connection failure).
    static bool isConfigured();
    // "https://<host>", empty when no valid host is set.
    static QString deskAddress();

    // Extra certificate authorities trusted besides the system's store, for
    // the process (tests); the program never sets any.
    static void setAdditionalCaCertificates(const QList<QSslCertificate> &certificates);
    // The TLS settings of every desk request: the peer verified against the
    // system's store plus the additional authorities.
    static QSslConfiguration tlsConfiguration();

    // --- The user's own desk sign-in (memory only) -----------------------------
    void setUserSignIn(const QString &email, const QString &password);
    void clearUserSignIn();
    bool hasUserSignInForEmail(const QString &email) const;

    // --- State ------------------------------------------------------------------
    // The user's open tickets: "subject", "selected" (bool), "ticketID" (the
    // number as text) and "zendeskApplicationTag"; a value the desk did not
    // give is left out.
    const QList<QVariantMap> &relatedTickets() const { return m_relatedTickets; }
    void setRelatedTickets(const QList<QVariantMap> &tickets) { m_relatedTickets = tickets; }
    QString zendeskUserID() const { return m_zendeskUserID; }
    // 0 exists and verified, 1 exists and not verified, 2 not found or unknown.
    int zendeskUserState() const { return m_zendeskUserState; }
    QString organizationID() const { return m_organizationID; }
    void setOrganizationID(const QString &organizationID) { m_organizationID = organizationID; }
    // Field number -> list of {"name", "value"} options.
    QVariantMap ticketFieldsInfoDict() const { return m_ticketFieldsInfoDict; }
    void setTicketFieldsInfoDict(const QVariantMap &fields) { m_ticketFieldsInfoDict = fields; }
    ZendeskControllerDelegate_Protocol *delegate() const { return m_delegate; }
    void setDelegate(ZendeskControllerDelegate_Protocol *delegate) { m_delegate = delegate; }
    bool hasRequestInProgress() const { return m_zendeskConnection != nullptr; }

    // --- Calls ------------------------------------------------------------------
    void getTicketFieldsInfoWithID(const QString &fieldID);
    void getUserInfoWithZendeskEmail(const QString &email);
    // The name is the new user's display name.
    void createUserWithEmail(const QString &email, const QString &loginName);
    // Asks the desk to e-mail its verification link to the identity of the
    // user last looked up whose address is this e-mail.
    void verifyUserWithEmail(const QString &email);
    // Lists with the user's sign-in for this e-mail, then, with the numbers
    // the search found for the same address, the organisation's and the
    // copied-in tickets. Without a sign-in for the address nothing is sent
    // and userSignInRefused is reported.
    void getListingRequestsWithEmail(const QString &email);
    void uploadFilesAtPath(const QString &path, UploadPurpose purpose);
    // A new ticket as the desk's anonymous request of name and email. The
    // token may be empty (no attachment).
    void createZendeskTicketWithUploadToken(const QString &uploadToken, const QString &name, const QString &email,
                                            const QString &title, const QString &description,
                                            const QString &company, const QString &endUserCompany);
    // A comment on one of relatedTickets(), with the user's sign-in.
    void updateZendeskTicketWithUploadToken(const QString &uploadToken, const QString &ticketUniqueID,
                                            const QString &comment, const QString &email);
    // Cancels the request in progress; its answer is never handled.
    void cancelZendeskConnection();

    // --- Ticket field values ------------------------------------------------------
    void setZendeskFieldTagForDeviceModelName(const QString &modelName);
    QString zendeskFieldTagForDeviceModelName() const { return m_zendeskFieldTagForDeviceModelName; }
    QString zendeskFieldTagForApplicationName(const QString &applicationName) const;
    QString zendeskFieldTagForOSVersion() const;
    QString gatherVersion() const;
    QString gatherApplicationName() const;

    // --- Texts --------------------------------------------------------------------
    // The escapes the desk's free texts went through: double quote ->
    // apostrophe, TAB -> "\t", line feed -> "\n", then any backslash not
    // followed by n or t -> "|" (a last backslash stays).
    static QString encodeStringForPost(const QString &text);
    // encodeStringForPost, then "\n", "\t" and "\r" read back as the
    // characters: the text the desk ends up holding.
    static QString deskTextForPost(const QString &text);
    // Percent-escapes, in UTF-8, everything that may not stand in a URL.
    static QString escapeString(const QString &text);

private:
    // The answer operation of the request in progress.
    enum class Step {
        None,
        TicketField,
        UserSearch,
        UserCreation,
        Identities,
        VerificationRequest,
        OwnRequests,
        OrganizationTickets,
        CcdTickets,
        Upload,
        TicketCreation,
        TicketUpdate,
    };
    enum class Authorization { None, Account, UserSignIn };

    // The steps that follow others of the same flow; never called from
    // outside, so their guards hold.
    void getIdentitiesWithUserUniqueID(const QString &userID);
    void requestUserVerificationWithUserUniqueID(const QString &userID, const QString &identityID);
    void getListingRequestsWithCurrentOrganization();
    void getListingRequestsWithCcd();

    // Builds and sends one request, cancelling the one in progress. False
    // (after a log line and zendeskConnectionDidFail) when the desk is not
    // configured.
    bool startRequest(Step step, const QString &path, const QUrlQuery &query, const QByteArray &method,
                      Authorization authorization, const QByteArray &contentType = {}, const QByteArray &body = {},
                      QIODevice *upload = nullptr);
    // Connection events of the request in progress (others are ignored).
    void connectionDidReceiveResponse(QNetworkReply *reply);
    void connectionDidReceiveData(QNetworkReply *reply);
    void connectionDidFinishLoading(QNetworkReply *reply);
    // Network, TLS or size failure: the "Error" alert, then
    // zendeskConnectionDidFail.
    void connectionDidFailWithError(const QString &reason);
    // An answer status outside 200-299 for the step.
    void failStatus(Step step, int status);
    void handleAnswer(Step step, const QByteArray &answer);
    // The creation or update failure text with the detail, 4xx form or not.
    void reportTicketFailure(bool update, const QString &detail, bool clientError);
    // Forgets the request in progress and its answer without handling it.
    void forgetConnection();
    void finishListing();

    // Answer operations.
    void getTicketFieldsInfoWithIDRetrieved(const QByteArray &answer);
    void userInfoRetrieved(const QByteArray &answer);
    void newUserCreated(const QByteArray &answer);
    void getIdentitiesWithUserUniqueIDRetrieved(const QByteArray &answer);
    void requestUserVerificationWithUserUniqueIDRetrieved(const QByteArray &answer);
    void listingRequestsRetrieved(const QByteArray &answer);
    void listingTicketsWithOrganizationIDRetrieved(const QByteArray &answer);
    void getListingRequestsWithCcdRetrieved(const QByteArray &answer);
    void filesUploaded(const QByteArray &answer);
    void ticketSent(const QByteArray &answer);
    void ticketUpdated(const QByteArray &answer);
    void readListAnswer(const QByteArray &answer);
    // Reads the user number, state and organisation of a user record (an
    // empty record: not found).
    void retrieveInfoFromUserRecord(const QJsonObject &user);

    QVariantMap applicationInfo() const;

    // The client's state, as the wizard reads it.
    QList<QVariantMap> m_relatedTickets;
    QString m_zendeskUserID;          // empty: none
    int m_zendeskUserState = 2;
    QNetworkReply *m_zendeskConnection = nullptr; // the request in progress, owned
    Step m_nextSelectorAfterResponse = Step::None;
    QByteArray m_lastResponseString;  // answer bytes so far
    QString m_organizationID = QStringLiteral("null");
    QString m_zendeskFieldTagForDeviceModelName = QStringLiteral("unknown_device");
    QVariantMap m_ticketFieldsInfoDict;
    ZendeskControllerDelegate_Protocol *m_delegate = nullptr; // not owned

    // The address the user number and organisation belong to.
    QString m_lookedUpEmail;
    // The address being listed or verified.
    QString m_stepEmail;
    UploadPurpose m_uploadPurpose = UploadPurpose::TicketCreation;
    // The user's own desk sign-in; never stored or logged.
    QString m_signInEmail;
    QString m_signInPassword;

    QNetworkAccessManager *m_manager = nullptr; // owned (child)
};
