/*
 * Talks to the support desk over HTTPS, one request at a time, and reports the outcome to a
 * delegate. startRequest() drops the request in progress, sends the new one and notes its step in
 * m_nextSelectorAfterResponse. The reply's signals gather the body in m_lastResponseString; a good
 * end leads through handleAnswer() to the step's answer method, an error status to failStatus(), a
 * broken connection to connectionDidFailWithError(). Answer methods tell the delegate or start the
 * next step. A user lookup must come before a verification, and a listing before a ticket update.
 */
#include "support/ZendeskController.h"

#include "platform/Alert.h"
#include "support/SupportLogging.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>

#include <cmath>

namespace {

// One list for the whole process, made at the first call. tlsConfiguration() reads it for each
// request, so a new list counts from the next request on.
QList<QSslCertificate> &additionalCaCertificates()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

// The usual reason phrase of a status, as the log lines and failure texts
// show it.
QString statusText(int status)
{
    // Listed statuses get their own phrase and the ranges below catch the rest: 418 gives "client
    // error", 206 gives "success", and 599 falls through to "server error".
    switch (status) {
    case 301: return QStringLiteral("moved permanently");
    case 302: return QStringLiteral("found");
    case 303: return QStringLiteral("see other");
    case 307: return QStringLiteral("temporarily redirected");
    case 308: return QStringLiteral("permanent redirect");
    case 400: return QStringLiteral("bad request");
    case 401: return QStringLiteral("unauthorized");
    case 403: return QStringLiteral("forbidden");
    case 404: return QStringLiteral("not found");
    case 409: return QStringLiteral("conflict");
    case 413: return QStringLiteral("request too large");
    case 422: return QStringLiteral("unprocessable entity");
    case 429: return QStringLiteral("too many requests");
    case 500: return QStringLiteral("internal server error");
    case 502: return QStringLiteral("bad gateway");
    case 503: return QStringLiteral("service unavailable");
    case 504: return QStringLiteral("gateway timed out");
    default: break;
    }
    if (status >= 100 && status < 200)
        return QStringLiteral("informational");
    if (status >= 200 && status < 300)
        return QStringLiteral("success");
    if (status >= 300 && status < 400)
        return QStringLiteral("redirected");
    if (status >= 400 && status < 500)
        return QStringLiteral("client error");
    return QStringLiteral("server error");
}

bool isClientError(int status)
{
    return status >= 400 && status <= 499;
}

// The line logged for an error status, also the detail of the failure texts.
QString statusLine(int status)
{
    // The two forms differ in the blank after the colon: "Error Code: 404 not found", but "Error
    // Code:500 internal server error".
    return isClientError(status) ? QStringLiteral("Error Code: %1 %2").arg(status).arg(statusText(status))
                                 : QStringLiteral("Error Code:%1 %2").arg(status).arg(statusText(status));
}

// A desk number (ticket, user, identity, organisation) as text: only a JSON
// integer above 0 counts, so nothing else ever reaches a path or an address.
QString deskNumber(const QJsonValue &value)
{
    // A number sent as a JSON string, such as "42" in quotes, is refused too and gives an empty
    // text.
    if (!value.isDouble())
        return {};
    const double number = value.toDouble();
    // JSON numbers are held as doubles here, and 9007199254740991 (2^53 - 1) is the top of the
    // range in which whole numbers are exact. 42 gives "42"; 0, -3 and 4.5 give an empty text.
    if (!(number >= 1 && number <= 9007199254740991.0) || std::floor(number) != number)
        return {};
    return QString::number(value.toInteger());
}

// Takes ASCII digits only, 1 to 20 of them. The "null" that stands for no organisation therefore
// fails, which getListingRequestsWithCurrentOrganization() relies on.
bool isDigits(const QString &text)
{
    if (text.isEmpty() || text.size() > 20)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// An answer that is not JSON, or not an object at its top, becomes an empty object. Lookups in it
// then find nothing, so the answer methods need no separate parse check.
QJsonObject answerObject(const QByteArray &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    return document.isObject() ? document.object() : QJsonObject();
}

// The form in which two addresses are compared: blanks at the ends and letter case do not count.
// Not meant for sending; requests carry the address as it was typed.
QString sameAddressKey(const QString &email)
{
    return email.trimmed().toCaseFolded();
}

} // namespace

ZendeskController::ZendeskController(ZendeskControllerDelegate_Protocol *delegate, QObject *parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_manager(new QNetworkAccessManager(this))
{
    // A redirect is not followed. A 302 arrives as a plain status, which
    // connectionDidReceiveResponse() treats as a failure, so the authorization header is not
    // carried on to another place.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// Drops a running request without telling the delegate, then forgets the user's sign-in.
ZendeskController::~ZendeskController()
{
    forgetConnection();
    clearUserSignIn();
}

// Loads the settings anew at each call, so a changed host or account file shows at once.
bool ZendeskController::isConfigured()
{
    return SupportDeskSettings::load().isConfigured();
}

// Not tied to isConfigured(): with a valid host but no usable account file this still gives the
// address.
QString ZendeskController::deskAddress()
{
    return SupportDeskSettings::load().deskAddress();
}

QSslConfiguration ZendeskController::tlsConfiguration()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Set here whatever the process-wide default configuration says. The additional certificates
    // join the default ones rather than replace them.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!additionalCaCertificates().isEmpty())
        tls.addCaCertificates(additionalCaCertificates());
    return tls;
}

void ZendeskController::setAdditionalCaCertificates(const QList<QSslCertificate> &certificates)
{
    additionalCaCertificates() = certificates;
}

// Keeps the pair as given; nothing is checked with the desk here. It is used by steps sent with
// Authorization::UserSignIn and stays until clearUserSignIn() or the destructor.
void ZendeskController::setUserSignIn(const QString &email, const QString &password)
{
    m_signInEmail = email;
    m_signInPassword = password;
}

void ZendeskController::clearUserSignIn()
{
    m_signInPassword.fill(QLatin1Char(' '));
    m_signInPassword.clear();
    m_signInEmail.clear();
}

// True when a password is held and it belongs to this address. The listing and the ticket update
// ask this first, so one person's password is not used for another person's address.
bool ZendeskController::hasUserSignInForEmail(const QString &email) const
{
    return !email.isEmpty() && !m_signInPassword.isEmpty()
           && sameAddressKey(m_signInEmail) == sameAddressKey(email);
}

// --- Sending -------------------------------------------------------------------

bool ZendeskController::startRequest(Step step, const QString &path, const QUrlQuery &query, const QByteArray &method,
                                     Authorization authorization, const QByteArray &contentType,
                                     const QByteArray &body, QIODevice *upload)
{
    // Sends one request and returns true once it is under way; its result arrives later through
    // the reply's signals. Returns false when the settings are not usable, after telling the
    // delegate. The upload device belongs to this method from the call on.
    Q_ASSERT(QThread::currentThread() == thread());
    // A new call replaces the one in progress, whose answer is never handled.
    forgetConnection();

    const SupportDeskSettings settings = SupportDeskSettings::load();
    if (!settings.isConfigured()) {
        // No reply will take the device over, so it is deleted here.
        delete upload;
        qCWarning(lcSupport).noquote() << QStringLiteral("The support desk is not configured: %1").arg(settings.problem());
        if (m_delegate)
            m_delegate->zendeskConnectionDidFail();
        return false;
    }

    QUrl url(settings.deskAddress());
    url.setPath(path);
    if (!query.isEmpty())
        url.setQuery(query);
    QNetworkRequest request(url);
    // Ends a transfer that stands still for this long. The reply then finishes with an error,
    // which connectionDidFinishLoading() reports.
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Answers hold users' tickets and addresses: they are always fetched from the desk and not
    // written to a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // No cookie is ever sent or kept: a session the desk sets must not stand
    // in for the authorization of a later call.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setSslConfiguration(tlsConfiguration());
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);

    switch (authorization) {
    case Authorization::None:
        break;
    case Authorization::Account:
        // The token goes only with the account's own address.
        request.setRawHeader("Authorization",
                             "Basic "
                                 + (settings.accountEmail() + QStringLiteral("/token:") + settings.token())
                                       .toUtf8()
                                       .toBase64());
        break;
    case Authorization::UserSignIn:
        // The user's own address and password, as setUserSignIn() left them. Callers check
        // hasUserSignInForEmail() before choosing this form.
        request.setRawHeader("Authorization",
                             "Basic " + (m_signInEmail + QLatin1Char(':') + m_signInPassword).toUtf8().toBase64());
        break;
    }

    QNetworkReply *reply = nullptr;
    if (upload) {
        reply = m_manager->sendCustomRequest(request, method, upload);
        // The device is read while the request is being sent, so it has to live as long as the
        // reply and goes with it.
        upload->setParent(reply);
    } else if (method == "GET") {
        reply = m_manager->get(request);
    } else {
        reply = m_manager->sendCustomRequest(request, method, body);
    }
    // The handlers below compare their reply with this pointer and ignore one that is no longer
    // current.
    m_zendeskConnection = reply;
    m_nextSelectorAfterResponse = step;
    m_lastResponseString.clear();

    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { connectionDidReceiveResponse(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { connectionDidReceiveData(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { connectionDidFinishLoading(reply); });
    connect(reply, &QNetworkReply::sslErrors, this, [](const QList<QSslError> &errors) {
        // Never ignored: the request fails. The reasons help whoever sets the
        // desk up.
        for (const QSslError &error : errors)
            qCWarning(lcSupport).noquote()
                << QStringLiteral("The support desk's certificate is refused: %1").arg(error.errorString());
    });
    return true;
}

// Ends the request in progress, if there is one, without telling the delegate. Afterwards the step
// is None and the collected body is gone, so callers that still need either must copy it first.
void ZendeskController::forgetConnection()
{
    QNetworkReply *reply = m_zendeskConnection;
    // Cleared before abort(), which can emit finished at once. A handler reached that way would
    // see that its reply is no longer the current one.
    m_zendeskConnection = nullptr;
    m_nextSelectorAfterResponse = Step::None;
    m_lastResponseString.clear();
    if (!reply)
        return;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning())
        reply->abort();
    // Not deleted directly, because this is often called from a slot of this very reply.
    reply->deleteLater();
}

void ZendeskController::cancelZendeskConnection()
{
    forgetConnection();
}

// Runs when the headers are in, and again from connectionDidReceiveData(). Afterwards the reply
// may have been dropped, so callers must compare it with m_zendeskConnection again.
void ZendeskController::connectionDidReceiveResponse(QNetworkReply *reply)
{
    if (reply != m_zendeskConnection)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means the connection itself failed; connectionDidFinishLoading() reports that
    // case.
    if (!status.isValid())
        return;
    const int code = status.toInt();
    if (code >= 200 && code <= 299)
        return;
    // The step fails now; its answer operation never sees the error body.
    const Step step = m_nextSelectorAfterResponse;
    // The step is copied above because this resets it. Dropping the request before the report lets
    // the delegate start a new one from its callback.
    forgetConnection();
    failStatus(step, code);
}

void ZendeskController::connectionDidReceiveData(QNetworkReply *reply)
{
    if (reply != m_zendeskConnection)
        return;
    // Checks the status before taking bytes, so the body of an error answer is not collected.
    connectionDidReceiveResponse(reply);
    if (reply != m_zendeskConnection)
        return;
    // Every chunk counts, one byte included, in arrival order.
    m_lastResponseString.append(reply->read(kMaxAnswerBytes + 1 - m_lastResponseString.size()));
    // The read above asks for at most one byte over the limit. That one byte is enough to tell an
    // oversized answer from one that fits exactly, and no more than that is held.
    if (m_lastResponseString.size() > kMaxAnswerBytes) {
        forgetConnection();
        connectionDidFailWithError(QStringLiteral("its answer is larger than %1 bytes").arg(kMaxAnswerBytes));
    }
}

void ZendeskController::connectionDidFinishLoading(QNetworkReply *reply)
{
    if (reply != m_zendeskConnection)
        return;
    // Picks up bytes that were not announced by a readyRead. This can itself end the request, by
    // status or by size, hence the second comparison.
    connectionDidReceiveData(reply);
    if (reply != m_zendeskConnection)
        return;
    // A 2xx answer that broke off halfway also ends here: its status was good, but the reply
    // carries an error and the partial body must not be handled.
    if (reply->error() != QNetworkReply::NoError
        || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        const QString reason = reply->errorString();
        forgetConnection();
        connectionDidFailWithError(reason);
        return;
    }
    // Step and body are copied because forgetConnection() clears both. The connection has to be
    // free before handleAnswer(), since an answer method may start the next request.
    const Step step = m_nextSelectorAfterResponse;
    const QByteArray answer = m_lastResponseString;
    forgetConnection();
    handleAnswer(step, answer);
}

// For failures without a usable answer: no connection, a refused certificate, a timeout, an
// oversized body. The alert comes first and the delegate is told after it. Callers have already
// dropped the request.
void ZendeskController::connectionDidFailWithError(const QString &reason)
{
    qCWarning(lcSupport).noquote() << QStringLiteral("The support desk could not be reached: %1").arg(reason);
    platform::Alert(QStringLiteral("Error"),
                    QStringLiteral("We could not connect to the Kelvra Support Desk. Check your Internet connection "
                                   "and your Firewall."),
                    {QStringLiteral("OK")}, 0)
        .runModal();
    if (m_delegate)
        m_delegate->zendeskConnectionDidFail();
}

// Builds the text for a ticket that could not be created or updated. A 4xx points the user to the
// desk's own address; other failures, local ones included, suggest trying later or sending the
// logs by e-mail.
void ZendeskController::reportTicketFailure(bool update, const QString &detail, bool clientError)
{
    if (!m_delegate)
        return;
    const QString verb = update ? QStringLiteral("update") : QStringLiteral("create");
    QString text;
    if (clientError) {
        // arg() with several texts fills the places in one pass, so a "%1" inside the detail stays
        // plain text.
        text = QStringLiteral("We could not %1 your support ticket.\n\n%2\n\nPlease try again or manually create a "
                              "ticket on our support desk.\n%3.")
                   .arg(verb, detail, SupportDeskSettings::load().deskAddress());
    } else {
        text = QStringLiteral("We could not %1 your support ticket.\n\n%2\n\nPlease try again later or choose "
                              "\"Gather Logs\" and send us the logs by email.")
                   .arg(verb, detail);
    }
    if (update)
        m_delegate->updateTicketFailedErrorDescription(text);
    else
        m_delegate->creationTicketFailedErrorDescription(text);
}

// Turns an error status into the delegate call that fits the step. The status is logged in any
// case, also without a delegate.
void ZendeskController::failStatus(Step step, int status)
{
    const QString line = statusLine(status);
    qCWarning(lcSupport).noquote() << line;
    if (!m_delegate)
        return;
    switch (step) {
    case Step::None:
    // Missing ticket field options stop nothing: the tag methods fall back to their "unknown"
    // values, so the log line is enough.
    case Step::TicketField:
        break;
    case Step::UserSearch:
        m_delegate->userInfoRetrievedFailed();
        break;
    case Step::UserCreation:
    // A user is created on the way to a ticket, so both failures reach the delegate as a ticket
    // that could not be created.
    case Step::TicketCreation:
        reportTicketFailure(false, line, isClientError(status));
        break;
    case Step::TicketUpdate:
        reportTicketFailure(true, line, isClientError(status));
        break;
    case Step::Upload:
        // An upload serves either a new ticket or an update; the purpose noted by
        // uploadFilesAtPath() decides which failure is reported.
        reportTicketFailure(m_uploadPurpose == UploadPurpose::TicketUpdate, line, isClientError(status));
        break;
    case Step::OwnRequests:
        // This step carries the user's own password, so 401 and 403 mean that the sign-in was
        // refused. Other statuses count as a failed connection.
        if (status == 401 || status == 403)
            m_delegate->userSignInRefused();
        else
            m_delegate->zendeskConnectionDidFail();
        break;
    case Step::Identities:
    case Step::VerificationRequest:
    case Step::OrganizationTickets:
    case Step::CcdTickets:
        m_delegate->zendeskConnectionDidFail();
        break;
    }
}

// Leads a complete 2xx answer to the method of its step. Without a default branch, a compiler can
// point out a new Step that is not handled here.
void ZendeskController::handleAnswer(Step step, const QByteArray &answer)
{
    switch (step) {
    case Step::None: break;
    case Step::TicketField: getTicketFieldsInfoWithIDRetrieved(answer); break;
    case Step::UserSearch: userInfoRetrieved(answer); break;
    case Step::UserCreation: newUserCreated(answer); break;
    case Step::Identities: getIdentitiesWithUserUniqueIDRetrieved(answer); break;
    case Step::VerificationRequest: requestUserVerificationWithUserUniqueIDRetrieved(answer); break;
    case Step::OwnRequests: listingRequestsRetrieved(answer); break;
    case Step::OrganizationTickets: listingTicketsWithOrganizationIDRetrieved(answer); break;
    case Step::CcdTickets: getListingRequestsWithCcdRetrieved(answer); break;
    case Step::Upload: filesUploaded(answer); break;
    case Step::TicketCreation: ticketSent(answer); break;
    case Step::TicketUpdate: ticketUpdated(answer); break;
    }
}

// --- Calls ---------------------------------------------------------------------

void ZendeskController::getTicketFieldsInfoWithID(const QString &fieldID)
{
    // The number becomes part of the path, so anything but digits stops here. A request in
    // progress is then left alone.
    if (!isDigits(fieldID)) {
        qCWarning(lcSupport).noquote() << QStringLiteral("Ticket field number \"%1\" is not a number").arg(fieldID);
        return;
    }
    startRequest(Step::TicketField, QStringLiteral("/api/v2/ticket_fields/%1.json").arg(fieldID), {}, "GET",
                 Authorization::Account);
}

void ZendeskController::getUserInfoWithZendeskEmail(const QString &email)
{
    if (email.isEmpty()) {
        qCWarning(lcSupport).noquote() << "Error no email entered";
        return;
    }
    // Kept for userInfoRetrieved(), which compares the users in the answer with this address.
    m_stepEmail = email;
    // Percent-encoded whole, so that "+" and "&" in an address arrive as
    // themselves.
    QUrlQuery query;
    // toPercentEncoding() turns "+" into "%2B" and "&" into "%26"; left as it is, "&" would begin
    // another query item.
    query.addQueryItem(QStringLiteral("query"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
    startRequest(Step::UserSearch, QStringLiteral("/api/v2/users/search.json"), query, "GET", Authorization::Account);
}

// Sends the account's request for a new user. An empty address ends before anything is sent, and a
// request in progress goes on.
void ZendeskController::createUserWithEmail(const QString &email, const QString &loginName)
{
    if (email.isEmpty()) {
        qCWarning(lcSupport).noquote() << "Error no email entered";
        return;
    }
    // newUserCreated() accepts the answer only when it names this address.
    m_stepEmail = email;
    const QJsonObject body{
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("name"), loginName}, {QStringLiteral("email"), email}}}};
    startRequest(Step::UserCreation, QStringLiteral("/api/v2/users.json"), {}, "POST", Authorization::Account,
                 "application/json", QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// First of two requests: the user's identities are listed, and the answer method then asks for the
// verification of the one that matches. The delegate hears verificationEmailRequested() at the end
// of both.
void ZendeskController::verifyUserWithEmail(const QString &email)
{
    if (email.isEmpty()) {
        qCWarning(lcSupport).noquote() << "Error no email entered";
        return;
    }
    // Needs an earlier lookup or creation of this same address. Without the comparison, the user
    // number of a previously entered address would be used.
    if (m_zendeskUserID.isEmpty() || sameAddressKey(m_lookedUpEmail) != sameAddressKey(email)) {
        qCWarning(lcSupport).noquote() << "No support desk user was looked up for this address; its verification "
                                          "cannot be requested";
        if (m_delegate)
            m_delegate->zendeskConnectionDidFail();
        return;
    }
    m_stepEmail = email;
    getIdentitiesWithUserUniqueID(m_zendeskUserID);
}

// The answer is matched against m_stepEmail, which verifyUserWithEmail() sets just before.
void ZendeskController::getIdentitiesWithUserUniqueID(const QString &userID)
{
    startRequest(Step::Identities, QStringLiteral("/api/v2/users/%1/identities.json").arg(userID), {}, "GET",
                 Authorization::Account);
}

// Both numbers come out of deskNumber(), so they are plain digits when they enter the path.
void ZendeskController::requestUserVerificationWithUserUniqueID(const QString &userID, const QString &identityID)
{
    startRequest(Step::VerificationRequest,
                 QStringLiteral("/api/v2/users/%1/identities/%2/request_verification.json").arg(userID, identityID),
                 {}, "PUT", Authorization::Account);
}

// Starts the listing of open tickets. It runs in up to three steps: the user's own requests with
// the user's sign-in, then the organisation's tickets and the tickets the user is copied on with
// the account. Each answer adds to m_relatedTickets, and finishListing() closes the list.
void ZendeskController::getListingRequestsWithEmail(const QString &email)
{
    if (email.isEmpty()) {
        qCWarning(lcSupport).noquote() << "Error no email entered";
        if (m_delegate)
            m_delegate->ticketListingRetrieved();
        return;
    }
    // Comes before the list is cleared, so a listing still under way cannot add its tickets to the
    // new one.
    forgetConnection();
    m_relatedTickets.clear();
    if (!hasUserSignInForEmail(email)) {
        qCWarning(lcSupport).noquote() << "No support desk sign-in for this address; the tickets are not listed";
        if (m_delegate)
            m_delegate->userSignInRefused();
        return;
    }
    m_stepEmail = email;
    startRequest(Step::OwnRequests, QStringLiteral("/api/v2/requests.json"), {}, "GET", Authorization::UserSignIn);
}

// Second step of the listing. Without an organisation m_organizationID holds "null", which is not
// digits, and the listing ends with what it has so far.
void ZendeskController::getListingRequestsWithCurrentOrganization()
{
    if (!isDigits(m_organizationID)) {
        finishListing();
        return;
    }
    startRequest(Step::OrganizationTickets, QStringLiteral("/api/v2/organizations/%1/tickets.json").arg(m_organizationID),
                 {}, "GET", Authorization::Account);
}

// Last step of the listing. listingRequestsRetrieved() has made sure before this point that
// m_zendeskUserID is not empty.
void ZendeskController::getListingRequestsWithCcd()
{
    startRequest(Step::CcdTickets, QStringLiteral("/api/v2/users/%1/tickets/ccd.json").arg(m_zendeskUserID), {},
                 "GET", Authorization::Account);
}

// Sends the archive; the token in the answer is what a later create or update call passes on to
// attach it. The purpose is stored first, because a failure at any later point needs it to choose
// the right report.
void ZendeskController::uploadFilesAtPath(const QString &path, UploadPurpose purpose)
{
    forgetConnection();
    m_uploadPurpose = purpose;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        qCWarning(lcSupport).noquote()
            << QStringLiteral("The support archive %1 cannot be read: %2").arg(path, file->errorString());
        reportTicketFailure(purpose == UploadPurpose::TicketUpdate,
                            QStringLiteral("The support archive could not be read."), false);
        return;
    }
    QUrlQuery query;
    // "my logs.zip" goes out as "my%20logs.zip"; the folder part of the path is not sent.
    query.addQueryItem(QStringLiteral("filename"), escapeString(QFileInfo(path).fileName()));
    // release() passes the open file to startRequest(), which deletes it when nothing can be sent
    // and otherwise ties it to the reply.
    startRequest(Step::Upload, QStringLiteral("/api/v2/uploads.json"), query, "POST", Authorization::Account,
                 "application/binary", {}, file.release());
}

void ZendeskController::createZendeskTicketWithUploadToken(const QString &uploadToken, const QString &name,
                                                           const QString &email, const QString &title,
                                                           const QString &description, const QString &company,
                                                           const QString &endUserCompany)
{
    // The field numbers are text constants but go out as JSON numbers, hence the conversion.
    const auto field = [](const char *id, const QString &value) {
        return QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id).toLongLong()},
                           {QStringLiteral("value"), value}};
    };
    // A company left empty is sent as "-".
    const auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    // The application and device tags depend on ticket field options fetched earlier with
    // getTicketFieldsInfoWithID(); the device tag also needs a call of
    // setZendeskFieldTagForDeviceModelName() before this.
    const QJsonArray customFields{
        field(kApplicationFieldID, zendeskFieldTagForApplicationName(gatherApplicationName())),
        field(kCompanyFieldID, orDash(company)),
        field(kOSFieldID, zendeskFieldTagForOSVersion()),
        field(kVersionFieldID, gatherVersion()),
        field(kEndUserCompanyFieldID, orDash(endUserCompany)),
        field(kDeviceFieldID, m_zendeskFieldTagForDeviceModelName),
        field(kVideoDeviceFieldID, QStringLiteral("unknown_video_device")),
        field(kRequesterTypeFieldID, QStringLiteral("end-user")),
        field(kSalesChannelFieldID, QStringLiteral("unknow_saleschannel")),
    };
    QJsonObject comment{{QStringLiteral("body"), deskTextForPost(description)}};
    // A ticket without an archive leaves the key out instead of sending an empty token.
    if (!uploadToken.isEmpty())
        comment.insert(QStringLiteral("uploads"), uploadToken);
    const QJsonObject request{
        // The desk's anonymous request: it confirms with the requester by
        // e-mail, as its web form does.
        {QStringLiteral("requester"), QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("email"), email}}},
        {QStringLiteral("subject"), title},
        {QStringLiteral("custom_fields"), customFields},
        {QStringLiteral("comment"), comment},
    };
    startRequest(Step::TicketCreation, QStringLiteral("/api/v2/requests.json"), {}, "POST", Authorization::None,
                 "application/json",
                 QJsonDocument(QJsonObject{{QStringLiteral("request"), request}}).toJson(QJsonDocument::Compact));
}

void ZendeskController::updateZendeskTicketWithUploadToken(const QString &uploadToken, const QString &ticketUniqueID,
                                                           const QString &comment, const QString &email)
{
    forgetConnection();
    bool listed = false;
    // Only a ticket from the last listing may be updated, so getListingRequestsWithEmail() has to
    // have run before. With no listing the list is empty and each number is refused.
    for (const QVariantMap &ticket : m_relatedTickets)
        listed = listed || ticket.value(QStringLiteral("ticketID")).toString() == ticketUniqueID;
    if (!isDigits(ticketUniqueID) || !listed) {
        qCWarning(lcSupport).noquote()
            << QStringLiteral("Ticket \"%1\" is not one of the user's listed tickets; it is not updated").arg(ticketUniqueID);
        reportTicketFailure(true, QStringLiteral("This ticket is not one of your open tickets."), false);
        return;
    }
    // The comment is sent in the user's own name, so the sign-in must be present and belong to
    // this address.
    if (!hasUserSignInForEmail(email)) {
        qCWarning(lcSupport).noquote() << "No support desk sign-in for this address; the ticket is not updated";
        if (m_delegate)
            m_delegate->userSignInRefused();
        return;
    }
    QJsonObject body{{QStringLiteral("body"), deskTextForPost(comment)}};
    if (!uploadToken.isEmpty())
        body.insert(QStringLiteral("uploads"), uploadToken);
    const QJsonObject document{
        {QStringLiteral("request"), QJsonObject{{QStringLiteral("comment"), body}}}};
    startRequest(Step::TicketUpdate, QStringLiteral("/api/v2/requests/%1.json").arg(ticketUniqueID), {}, "PUT",
                 Authorization::UserSignIn, "application/json", QJsonDocument(document).toJson(QJsonDocument::Compact));
}

// --- Answers -------------------------------------------------------------------

void ZendeskController::getTicketFieldsInfoWithIDRetrieved(const QByteArray &answer)
{
    // Stores a field's options under its number, replacing an earlier set. Options whose name or
    // value is not text are left out.
    const QJsonObject field = answerObject(answer).value(QStringLiteral("ticket_field")).toObject();
    const QString fieldID = deskNumber(field.value(QStringLiteral("id")));
    QVariantList options;
    for (const QJsonValue &value : field.value(QStringLiteral("custom_field_options")).toArray()) {
        const QJsonObject option = value.toObject();
        const QJsonValue name = option.value(QStringLiteral("name"));
        const QJsonValue tag = option.value(QStringLiteral("value"));
        if (name.isString() && tag.isString())
            options.append(QVariantMap{{QStringLiteral("name"), name.toString()},
                                       {QStringLiteral("value"), tag.toString()}});
    }
    // Without a usable number there is no key to store the options under, and the delegate is not
    // told.
    if (fieldID.isEmpty())
        return;
    m_ticketFieldsInfoDict.insert(fieldID, options);
    if (m_delegate)
        m_delegate->ticketFieldsInfoRetrievedWithFieldUniqueID(fieldID);
}

// Takes number, verification state and organisation from a user record. An empty object means that
// no user was found. m_stepEmail must still be the address that was asked for, as it is noted here
// as the one looked up.
void ZendeskController::retrieveInfoFromUserRecord(const QJsonObject &user)
{
    m_zendeskUserID = deskNumber(user.value(QStringLiteral("id")));
    // Numbers from another address never carry over.
    m_organizationID = QStringLiteral("null");
    // Cleared before the early return, so that after a lookup without a result
    // verifyUserWithEmail() and the wider listing refuse to go on.
    m_lookedUpEmail.clear();
    if (m_zendeskUserID.isEmpty()) {
        m_zendeskUserState = 2;
        return;
    }
    m_lookedUpEmail = m_stepEmail;
    const QJsonValue verified = user.value(QStringLiteral("verified"));
    // 0 is verified, 1 is not verified, 2 is unknown; the last also stands for no user at all.
    m_zendeskUserState = verified.isBool() ? (verified.toBool() ? 0 : 1) : 2;
    const QString organization = deskNumber(user.value(QStringLiteral("organization_id")));
    if (!organization.isEmpty())
        m_organizationID = organization;
}

void ZendeskController::userInfoRetrieved(const QByteArray &answer)
{
    // Only the user whose address is the one typed counts: the search also
    // matches other fields and parts of addresses.
    QJsonObject found;
    for (const QJsonValue &value : answerObject(answer).value(QStringLiteral("users")).toArray()) {
        const QJsonObject user = value.toObject();
        const QJsonValue email = user.value(QStringLiteral("email"));
        if (email.isString() && sameAddressKey(email.toString()) == sameAddressKey(m_stepEmail)) {
            found = user;
            break;
        }
    }
    // Without a match this gets an empty object and resets the previous user. The delegate is told
    // either way and finds state 2 then.
    retrieveInfoFromUserRecord(found);
    if (m_delegate)
        m_delegate->userInfoRetrieved();
}

void ZendeskController::newUserCreated(const QByteArray &answer)
{
    const QJsonObject user = answerObject(answer).value(QStringLiteral("user")).toObject();
    const QJsonValue email = user.value(QStringLiteral("email"));
    // A record for some other address counts as no user.
    retrieveInfoFromUserRecord(email.isString() && sameAddressKey(email.toString()) == sameAddressKey(m_stepEmail)
                                   ? user
                                   : QJsonObject());
    if (m_delegate)
        m_delegate->newUserCreated();
}

void ZendeskController::getIdentitiesWithUserUniqueIDRetrieved(const QByteArray &answer)
{
    // The link goes to the identity that is the typed address, never to
    // another address of the same user.
    for (const QJsonValue &value : answerObject(answer).value(QStringLiteral("identities")).toArray()) {
        const QJsonObject identity = value.toObject();
        const QJsonValue address = identity.value(QStringLiteral("value"));
        if (identity.value(QStringLiteral("type")).toString() != QLatin1String("email") || !address.isString()
            || sameAddressKey(address.toString()) != sameAddressKey(m_stepEmail))
            continue;
        const QString identityID = deskNumber(identity.value(QStringLiteral("id")));
        const QString userID = deskNumber(identity.value(QStringLiteral("user_id")));
        // The address matched but its numbers cannot be used, or belong to another user. Looking
        // further would not help, so this falls through to the failure below.
        if (identityID.isEmpty() || userID.isEmpty() || userID != m_zendeskUserID)
            break;
        requestUserVerificationWithUserUniqueID(userID, identityID);
        return;
    }
    qCWarning(lcSupport).noquote() << "The support desk lists no identity for this address; its verification cannot "
                                      "be requested";
    if (m_delegate)
        m_delegate->zendeskConnectionDidFail();
}

// The body is not read; arriving here means that the status was 2xx.
void ZendeskController::requestUserVerificationWithUserUniqueIDRetrieved(const QByteArray &)
{
    if (m_delegate)
        m_delegate->verificationEmailRequested();
}

// Appends the open tickets of one listing step to m_relatedTickets without clearing it, so the
// steps add up. Tickets found twice are removed later by finishListing().
void ZendeskController::readListAnswer(const QByteArray &answer)
{
    const QJsonObject root = answerObject(answer);
    // The user's own requests come under "requests", the other two lists under "tickets".
    const QJsonArray records = root.contains(QStringLiteral("requests")) ? root.value(QStringLiteral("requests")).toArray()
                                                                         : root.value(QStringLiteral("tickets")).toArray();
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        const QJsonValue status = record.value(QStringLiteral("status"));
        // A record without a status text is skipped like a solved or closed one.
        if (!status.isString() || status.toString() == QLatin1String("solved")
            || status.toString() == QLatin1String("closed"))
            continue;
        QVariantMap ticket{{QStringLiteral("selected"), false}};
        const QJsonValue subject = record.value(QStringLiteral("subject"));
        if (subject.isString())
            ticket.insert(QStringLiteral("subject"), subject.toString());
        const QString number = deskNumber(record.value(QStringLiteral("id")));
        if (!number.isEmpty())
            ticket.insert(QStringLiteral("ticketID"), number);
        for (const QJsonValue &fieldValue : record.value(QStringLiteral("custom_fields")).toArray()) {
            const QJsonObject field = fieldValue.toObject();
            // The custom fields come as a list of id and value pairs. The one for the application
            // gives the tag that the ticket row shows; without it the key is left out.
            if (deskNumber(field.value(QStringLiteral("id"))) == QLatin1String(kApplicationFieldID)
                && field.value(QStringLiteral("value")).isString()) {
                ticket.insert(QStringLiteral("zendeskApplicationTag"), field.value(QStringLiteral("value")).toString());
                break;
            }
        }
        m_relatedTickets.append(ticket);
    }
}

void ZendeskController::listingRequestsRetrieved(const QByteArray &answer)
{
    readListAnswer(answer);
    // The account lists more only for the address it looked up and whose
    // owner has just signed in.
    if (m_zendeskUserID.isEmpty() || sameAddressKey(m_lookedUpEmail) != sameAddressKey(m_stepEmail)) {
        finishListing();
        return;
    }
    getListingRequestsWithCurrentOrganization();
}

void ZendeskController::listingTicketsWithOrganizationIDRetrieved(const QByteArray &answer)
{
    readListAnswer(answer);
    getListingRequestsWithCcd();
}

void ZendeskController::getListingRequestsWithCcdRetrieved(const QByteArray &answer)
{
    readListAnswer(answer);
    finishListing();
}

// Closes a listing: removes repeated tickets, keeping the first of each number and the order, and
// tells the delegate. For numbers 7, 9, 7 the result is 7, 9.
void ZendeskController::finishListing()
{
    QList<QVariantMap> unique;
    QStringList seen;
    for (const QVariantMap &ticket : std::as_const(m_relatedTickets)) {
        const QString number = ticket.value(QStringLiteral("ticketID")).toString();
        // Tickets without a number cannot be compared, so they are kept.
        if (!number.isEmpty() && seen.contains(number))
            continue;
        seen.append(number);
        unique.append(ticket);
    }
    m_relatedTickets = unique;
    if (m_delegate)
        m_delegate->ticketListingRetrieved();
}

void ZendeskController::filesUploaded(const QByteArray &answer)
{
    const QJsonValue token =
        answerObject(answer).value(QStringLiteral("upload")).toObject().value(QStringLiteral("token"));
    // A 2xx answer without a token would leave the ticket without its archive, so it is reported
    // as a failure of the ticket the upload was for.
    if (!token.isString() || token.toString().isEmpty()) {
        qCWarning(lcSupport).noquote() << "The support desk's upload answer holds no upload token";
        reportTicketFailure(m_uploadPurpose == UploadPurpose::TicketUpdate,
                            QStringLiteral("The support desk did not accept the support archive."), false);
        return;
    }
    if (m_delegate)
        m_delegate->filesUploadedWithToken(token.toString());
}

// The number is empty when the answer holds no usable one; the delegate is told of the success all
// the same, since the status was 2xx.
void ZendeskController::ticketSent(const QByteArray &answer)
{
    const QString number =
        deskNumber(answerObject(answer).value(QStringLiteral("request")).toObject().value(QStringLiteral("id")));
    if (m_delegate)
        m_delegate->zendeskTicketSentSuccessFullyWithTicketUniqueID(number);
}

void ZendeskController::ticketUpdated(const QByteArray &answer)
{
    const QString number =
        deskNumber(answerObject(answer).value(QStringLiteral("request")).toObject().value(QStringLiteral("id")));
    if (m_delegate)
        m_delegate->zendeskTicketUpdatedSuccessFullyWithTicketUniqueID(number);
}

// --- Ticket field values -------------------------------------------------------

QVariantMap ZendeskController::applicationInfo() const
{
    // Without a delegate the map is empty, and the values read from it turn out empty as well.
    return m_delegate ? m_delegate->applicationInfo() : QVariantMap();
}

// Turns the model name into the desk's spelling and keeps it if the desk offers that value: "Model
// 5 Pro" becomes "model_5_pro". The device field's options must have been fetched before; until
// then the result is "unknown_device".
void ZendeskController::setZendeskFieldTagForDeviceModelName(const QString &modelName)
{
    QString tag = modelName.toLower();
    for (QChar &c : tag) {
        if (c.isSpace())
            c = QLatin1Char('_');
    }
    for (const QVariant &option : m_ticketFieldsInfoDict.value(QString::fromLatin1(kDeviceFieldID)).toList()) {
        const QVariantMap map = option.toMap();
        if (map.contains(QStringLiteral("name")) && map.value(QStringLiteral("value")).toString() == tag) {
            m_zendeskFieldTagForDeviceModelName = tag;
            return;
        }
    }
    m_zendeskFieldTagForDeviceModelName = QStringLiteral("unknown_device");
}

// Finds the option with exactly this name, letter case included, and returns its value.
QString ZendeskController::zendeskFieldTagForApplicationName(const QString &applicationName) const
{
    for (const QVariant &option : m_ticketFieldsInfoDict.value(QString::fromLatin1(kApplicationFieldID)).toList()) {
        const QVariantMap map = option.toMap();
        if (map.value(QStringLiteral("name")).toString() == applicationName)
            return map.value(QStringLiteral("value")).toString();
    }
    return QStringLiteral("unknown_application");
}

// The distribution's id and its major and minor version ("debian_12",
// "ubuntu_22.04"), in the desk's tag alphabet: lower case, digits, dots and
// underscores.
QString ZendeskController::zendeskFieldTagForOSVersion() const
{
    const QVariantMap info = applicationInfo();
    const QString system = info.value(QStringLiteral("systemIdentifier")).toString().trimmed().toLower();
    if (system.isEmpty())
        return QStringLiteral("unknown_os");
    const QStringList parts =
        info.value(QStringLiteral("macOSVersionString")).toString().trimmed().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // At most two parts of the version are used: "ubuntu" with "22.04.3" gives "ubuntu_22.04".
    // Without a version the tag is the system's name alone.
    QString tag = system;
    if (!parts.isEmpty())
        tag += QLatin1Char('_') + parts.mid(0, 2).join(QLatin1Char('.'));
    // Other characters become underscores, so "opensuse-leap" turns into "opensuse_leap".
    for (QChar &c : tag) {
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('.')))
            c = QLatin1Char('_');
    }
    return tag;
}

QString ZendeskController::gatherVersion() const
{
    return applicationInfo().value(QStringLiteral("bundleVersion")).toString();
}

QString ZendeskController::gatherApplicationName() const
{
    return applicationInfo().value(QStringLiteral("bundleName")).toString();
}

// --- Texts ---------------------------------------------------------------------

QString ZendeskController::encodeStringForPost(const QString &text)
{
    // Writes a text on one line: double quotes become single ones, and tabs and line breaks become
    // the pairs \t and \n. Other backslashes become "|", except one at the very end.
    if (text.isEmpty())
        return QString(QLatin1String(""));
    QString encoded = text;
    encoded.replace(QLatin1Char('"'), QLatin1Char('\''));
    encoded.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    encoded.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    // Runs after the replacements above, so the pairs they made are recognised and left standing.
    for (qsizetype i = 0; i + 1 < encoded.size(); ++i) {
        if (encoded.at(i) != QLatin1Char('\\'))
            continue;
        const QChar next = encoded.at(i + 1);
        if (next == QLatin1Char('n') || next == QLatin1Char('t'))
            ++i; // the pair stands; its letter is no backslash
        else
            encoded[i] = QLatin1Char('|');
    }
    return encoded;
}

// Applies the replacements of encodeStringForPost() and then turns the pairs back into real line
// breaks and tabs, because QJsonDocument does its own escaping. The text say "hi", a line break
// and a\b comes out as say 'hi', a line break and a|b.
QString ZendeskController::deskTextForPost(const QString &text)
{
    const QString encoded = encodeStringForPost(text);
    QString decoded;
    decoded.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const QChar c = encoded.at(i);
        // A backslash at the very end has no partner and is copied as it is.
        if (c == QLatin1Char('\\') && i + 1 < encoded.size()) {
            const QChar next = encoded.at(i + 1);
            if (next == QLatin1Char('n') || next == QLatin1Char('t') || next == QLatin1Char('r')) {
                decoded.append(next == QLatin1Char('n') ? QLatin1Char('\n')
                               : next == QLatin1Char('t') ? QLatin1Char('\t')
                                                          : QLatin1Char('\r'));
                ++i;
                continue;
            }
        }
        decoded.append(c);
    }
    return decoded;
}

// Letters, digits, "-", ".", "_" and "~" stay; other characters are written as the percent codes
// of their UTF-8 bytes.
QString ZendeskController::escapeString(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
