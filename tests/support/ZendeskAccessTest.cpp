/*
 * Runs a support desk client through whole conversations against a fake desk and then judges the
 * requests that desk recorded. Each step sets the desk's answer for a route, calls the client and
 * waits for its callback, because later calls build on state from earlier ones, such as the
 * address found, the sign-in and the ticket listing. The long test replays three flows and checks
 * afterwards which credentials each request carried, in which order the requests came and where
 * the account token turned up. Standard error is sent to a file meanwhile, so that log output can
 * be searched too. The shorter test covers a sign-in whose address differs from the searched one.
 */
#include "DeskTestSupport.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <fcntl.h>
#include <unistd.h>

namespace vantelo::test {
namespace {

// Sends this process's standard error to a file while it lives.
class StandardErrorCapture
{
public:
    StandardErrorCapture() : m_path(makeTempFolder(QStringLiteral("stderr")) + QStringLiteral("/stderr.txt"))
    {
        // Text already buffered belongs to the old target, so it is pushed out before the
        // descriptor is switched.
        std::fflush(stderr);
        // The duplicate keeps the original standard error open; without it restore() would have
        // nothing to switch back to.
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StandardErrorCapture() { restore(); }
    // Ends the capture before reading, so anything written to standard error afterwards goes to
    // the original target and is not in the result. A file that cannot be opened gives an empty
    // array, the same as no output.
    QByteArray text()
    {
        restore();
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // Runs from both text() and the destructor. The first run resets m_saved to -1, which turns
    // any later run into a no-op and keeps the saved descriptor from being closed twice.
    void restore()
    {
        if (m_saved < 0)
            return;
        // Flushed while the descriptor still points at the file; otherwise buffered lines would
        // land on the original standard error and be missing from text().
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    // A negative value means there is nothing to restore.
    int m_saved = -1;
};

// The space after \x04 ends the hex escape; a hex digit in its place would be read as part of it.
// The same constant is compared with the recorded upload body later.
const QByteArray kArchiveBytes = QByteArrayLiteral("PK\x03\x04 not really a zip, but bytes to send");

// Writes the upload sample into a fresh folder and returns its path. The file name holds a space,
// so the later check of the filename query value also covers its encoding.
QString archiveFile()
{
    const QString path = makeTempFolder(QStringLiteral("archive")) + QStringLiteral("/Kelvra Support.zip");
    // Closed by its destructor on return, so the bytes are flushed before the caller uses the
    // path.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(kArchiveBytes);
    return path;
}

using Kind = DeskRequest::AuthKind;

// Three flows of the wizard against one desk, then the access rules over
// everything the desk recorded, and the token's absence from every log.
TEST_F(DeskTest, AccessRulesHoldOverNewTicketAndUpdateFlows)
{
    // Declared first so that output from all three flows is captured.
    StandardErrorCapture standardError;
    // The plus sign matters: left unescaped in a query it can be read as a space, and the desk
    // would then see another address.
    const QString newAddress = QStringLiteral("a+b@x.org");
    const QString knownAddress = QStringLiteral("known@x.org");
    const QString lister = QStringLiteral("lister@x.org");
    const QString password = QStringLiteral("pw-of-the-lister");
    const QString archive = archiveFile();

    // 1. A new ticket for an address the desk does not know.
    // A session cookie the desk sets must never come back in place of an
    // authorization.
    HttpResponse fields =
        FakeSupportDesk::json(ticketField(246855, {{QStringLiteral("VanteloVideo"), QStringLiteral("vantelo_video")}}));
    fields.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("_desk_session=abc123; path=/; secure")));
    desk->answer(QStringLiteral("GET /api/v2/ticket_fields/246855.json"), fields);
    client->getTicketFieldsInfoWithID(QStringLiteral("246855"));
    ASSERT_TRUE(waitFor(QStringLiteral("ticketFieldsInfoRetrieved")));
    // The search also matches other addresses; only the typed one counts.
    desk->answerJson(QStringLiteral("GET /api/v2/users/search.json"),
                     users({FakeSupportDesk::userRecord(5, QStringLiteral("xa+b@x.org"), true)}));
    client->getUserInfoWithZendeskEmail(newAddress);
    ASSERT_TRUE(waitFor(QStringLiteral("userInfoRetrieved")));
    EXPECT_EQ(client->zendeskUserState(), 2);
    EXPECT_TRUE(client->zendeskUserID().isEmpty());
    desk->answerJson(QStringLiteral("POST /api/v2/users.json"),
                     QJsonObject{{QStringLiteral("user"), FakeSupportDesk::userRecord(77, newAddress, false)}}, 201);
    client->createUserWithEmail(newAddress, QStringLiteral("Ann B"));
    ASSERT_TRUE(waitFor(QStringLiteral("newUserCreated")));
    desk->answerJson(QStringLiteral("POST /api/v2/uploads.json"),
                     QJsonObject{{QStringLiteral("upload"), QJsonObject{{QStringLiteral("token"), QStringLiteral("up-1")}}}},
                     201);
    client->uploadFilesAtPath(archive, ZendeskController::UploadPurpose::TicketCreation);
    ASSERT_TRUE(waitFor(QStringLiteral("filesUploadedWithToken")));
    desk->answerJson(QStringLiteral("POST /api/v2/requests.json"),
                     QJsonObject{{QStringLiteral("request"),
                                  FakeSupportDesk::ticketRecord(501, QStringLiteral("Title"), QStringLiteral("new"),
                                                                QStringLiteral("vantelo_video"))}},
                     201);
    client->createZendeskTicketWithUploadToken(QStringLiteral("up-1"), QStringLiteral("Ann B"), newAddress,
                                               QStringLiteral("Title"), QStringLiteral("Desc"), QString(), QString());
    ASSERT_TRUE(waitFor(QStringLiteral("ticketSent")));

    // 2. A new ticket for a known address that is not verified yet.
    desk->answerJson(QStringLiteral("GET /api/v2/users/search.json"),
                     users({FakeSupportDesk::userRecord(88, QStringLiteral("Known@X.org"), false)}));
    client->getUserInfoWithZendeskEmail(knownAddress);
    ASSERT_TRUE(waitFor(QStringLiteral("userInfoRetrieved"), 2));
    EXPECT_EQ(client->zendeskUserState(), 1);
    // Two identities are offered and only 901 carries the typed address. The verification answer
    // below is set for 901, and the recorded path later proves that 900 was not picked.
    desk->answerJson(
        QStringLiteral("GET /api/v2/users/88/identities.json"),
        QJsonObject{{QStringLiteral("identities"),
                     QJsonArray{QJsonObject{{QStringLiteral("id"), 900}, {QStringLiteral("user_id"), 88},
                                            {QStringLiteral("type"), QStringLiteral("email")},
                                            {QStringLiteral("value"), QStringLiteral("other@x.org")}},
                                QJsonObject{{QStringLiteral("id"), 901}, {QStringLiteral("user_id"), 88},
                                            {QStringLiteral("type"), QStringLiteral("email")},
                                            {QStringLiteral("value"), knownAddress},
                                            {QStringLiteral("verified"), false}}}}});
    desk->answerJson(QStringLiteral("PUT /api/v2/users/88/identities/901/request_verification.json"), QJsonObject{});
    client->verifyUserWithEmail(knownAddress);
    ASSERT_TRUE(waitFor(QStringLiteral("verificationEmailRequested")));
    // With an empty upload token the ticket goes out without an upload before it. The desk's
    // answer to this POST is still the one set in the first flow.
    client->createZendeskTicketWithUploadToken(QString(), QStringLiteral("Kim"), knownAddress, QStringLiteral("T2"),
                                               QStringLiteral("D2"), QStringLiteral("Co"), QString());
    ASSERT_TRUE(waitFor(QStringLiteral("ticketSent"), 2));

    // 3. An update, after listing with the user's own sign-in.
    desk->answerJson(QStringLiteral("GET /api/v2/users/search.json"),
                     users({FakeSupportDesk::userRecord(42, lister, true, 7)}));
    client->getUserInfoWithZendeskEmail(lister);
    ASSERT_TRUE(waitFor(QStringLiteral("userInfoRetrieved"), 3));
    // Counted after the search has finished, so any difference afterwards comes from the refused
    // listing.
    const qsizetype beforeRefusal = desk->requests().size();
    client->getListingRequestsWithEmail(lister); // no sign-in yet
    ASSERT_TRUE(waitFor(QStringLiteral("userSignInRefused")));
    EXPECT_EQ(desk->requests().size(), beforeRefusal);

    // Builds a ticket record with a fixed tag, leaving only the ID, subject and status to vary.
    const auto ticket = [](qint64 id, const char *subject, const char *status) {
        return FakeSupportDesk::ticketRecord(id, QString::fromUtf8(subject), QString::fromLatin1(status),
                                             QStringLiteral("vantelo_video"));
    };
    // The solved ticket 12 and the closed ticket 13 must be missing from the merged listing below.
    desk->answerJson(QStringLiteral("GET /api/v2/requests.json"),
                     QJsonObject{{QStringLiteral("requests"), QJsonArray{ticket(11, "Open one", "open"),
                                                                         ticket(12, "Done", "solved"),
                                                                         ticket(13, "Old", "closed")}}});
    // Organisation 7 comes from the searched user's record. Ticket 11 is repeated here and in the
    // copied-in answer to check that duplicates are merged.
    desk->answerJson(QStringLiteral("GET /api/v2/organizations/7/tickets.json"),
                     QJsonObject{{QStringLiteral("tickets"),
                                  QJsonArray{ticket(11, "Open one", "open"), ticket(14, "Org pending", "pending")}}});
    desk->answerJson(QStringLiteral("GET /api/v2/users/42/tickets/ccd.json"),
                     QJsonObject{{QStringLiteral("tickets"),
                                  QJsonArray{ticket(11, "Open one", "open"), ticket(15, "Copied", "new")}}});
    client->setUserSignIn(lister, password);
    client->getListingRequestsWithEmail(lister);
    ASSERT_TRUE(waitFor(QStringLiteral("ticketListingRetrieved")));
    // Each ticket is flattened to one string, so a single comparison covers order, ID, subject,
    // tag and selection. A preselected ticket would gain the suffix " selected" and fail the
    // match.
    QStringList listed;
    for (const QVariantMap &record : client->relatedTickets())
        listed.append(record.value(QStringLiteral("ticketID")).toString() + QLatin1Char(' ')
                      + record.value(QStringLiteral("subject")).toString() + QLatin1Char(' ')
                      + record.value(QStringLiteral("zendeskApplicationTag")).toString()
                      + (record.value(QStringLiteral("selected")).toBool() ? QStringLiteral(" selected") : QString()));
    // The order follows the three sources: 11 from the user's own requests, 14 from the
    // organisation, 15 from the copied-in tickets. Ticket 11 appears in all three answers but is
    // listed once.
    EXPECT_EQ(listed, (QStringList{QStringLiteral("11 Open one vantelo_video"),
                                   QStringLiteral("14 Org pending vantelo_video"),
                                   QStringLiteral("15 Copied vantelo_video")}));

    // Ticket 14 came from the organisation listing, which is fetched with the account token, yet
    // its update must go out under the user's own sign-in.
    desk->answerJson(QStringLiteral("PUT /api/v2/requests/14.json"),
                     QJsonObject{{QStringLiteral("request"), ticket(14, "Org pending", "open")}});
    client->updateZendeskTicketWithUploadToken(QString(), QStringLiteral("14"), QStringLiteral("More"), lister);
    ASSERT_TRUE(waitFor(QStringLiteral("ticketUpdated")));
    EXPECT_EQ(delegate.calls.calls().last().arguments, QVariantList{QStringLiteral("14")});
    // Ticket 999 was in none of the listings, so the update has to fail without reaching the desk.
    const qsizetype beforeUnlisted = desk->requests().size();
    client->updateZendeskTicketWithUploadToken(QString(), QStringLiteral("999"), QStringLiteral("More"), lister);
    ASSERT_TRUE(waitFor(QStringLiteral("updateTicketFailed")));
    spinFor(std::chrono::milliseconds(100)); // no request may go out late
    EXPECT_EQ(desk->requests().size(), beforeUnlisted);

    // The record, against the access rules.
    const QList<DeskRequest> requests = desk->requests();
    // The exact order matters beyond this check, because the single-request checks further down
    // pick requests by position: 1 is the first search, 2 the user creation, 3 the upload.
    EXPECT_EQ(paths(), (QStringList{
                           QStringLiteral("GET /api/v2/ticket_fields/246855.json"),
                           QStringLiteral("GET /api/v2/users/search.json"),
                           QStringLiteral("POST /api/v2/users.json"),
                           QStringLiteral("POST /api/v2/uploads.json"),
                           QStringLiteral("POST /api/v2/requests.json"),
                           QStringLiteral("GET /api/v2/users/search.json"),
                           QStringLiteral("GET /api/v2/users/88/identities.json"),
                           QStringLiteral("PUT /api/v2/users/88/identities/901/request_verification.json"),
                           QStringLiteral("POST /api/v2/requests.json"),
                           QStringLiteral("GET /api/v2/users/search.json"),
                           QStringLiteral("GET /api/v2/requests.json"),
                           QStringLiteral("GET /api/v2/organizations/7/tickets.json"),
                           QStringLiteral("GET /api/v2/users/42/tickets/ccd.json"),
                           QStringLiteral("PUT /api/v2/requests/14.json"),
                       }));
    // Routes that must carry the account address and token. The loop sorts each request into this
    // group, the sign-in group or, failing both, the anonymous ticket creation.
    const QStringList accountRoutes{
        QStringLiteral("GET /api/v2/ticket_fields/246855.json"), QStringLiteral("GET /api/v2/users/search.json"),
        QStringLiteral("POST /api/v2/users.json"), QStringLiteral("POST /api/v2/uploads.json"),
        QStringLiteral("GET /api/v2/users/88/identities.json"),
        QStringLiteral("PUT /api/v2/users/88/identities/901/request_verification.json"),
        QStringLiteral("GET /api/v2/organizations/7/tickets.json"),
        QStringLiteral("GET /api/v2/users/42/tickets/ccd.json")};
    // Routes that must carry the user's own address and password, never the account token.
    const QStringList signInRoutes{QStringLiteral("GET /api/v2/requests.json"),
                                   QStringLiteral("PUT /api/v2/requests/14.json")};
    const QStringList typed{newAddress, knownAddress, lister};
    // Matches a user record itself, such as /api/v2/users/88.json, but not deeper paths such as
    // /api/v2/users/88/identities/901/request_verification.json, since [^/]+ cannot cross a slash.
    const QRegularExpression userUpdate(QStringLiteral("^/api/v2/users/[^/]+\\.json$"));
    for (const DeskRequest &request : requests) {
        SCOPED_TRACE(request.route().toStdString());
        if (accountRoutes.contains(request.route())) {
            EXPECT_EQ(request.authKind, Kind::Token);
            EXPECT_EQ(request.authAddress, kAccountEmail);
            EXPECT_EQ(request.authSecret, kToken);
        } else if (signInRoutes.contains(request.route())) {
            EXPECT_EQ(request.authKind, Kind::Password);
            EXPECT_EQ(request.authAddress, lister);
            EXPECT_EQ(request.authSecret, password);
        } else {
            // Also catches strays: a route in neither list fails here unless it is the ticket
            // creation.
            EXPECT_EQ(request.route(), QStringLiteral("POST /api/v2/requests.json"));
            EXPECT_EQ(request.authKind, Kind::None);
            EXPECT_FALSE(request.headers.contains("authorization"));
            // Asserted, since the body is dereferenced next and an empty optional must not be.
            ASSERT_TRUE(request.body.has_value());
            const QJsonObject requester =
                request.body->value(QStringLiteral("request")).toObject().value(QStringLiteral("requester")).toObject();
            EXPECT_TRUE(typed.contains(requester.value(QStringLiteral("email")).toString()));
            EXPECT_FALSE(requester.value(QStringLiteral("name")).toString().isEmpty());
        }
        // Searched in the raw bytes, so the word is found at any depth: no request may state
        // whether an address is verified.
        EXPECT_FALSE(request.rawBody.contains("verified"));
        // Together with the check above, this rules out changing a user record directly; asking
        // the desk to send a verification request remains allowed.
        EXPECT_FALSE(request.method == "PUT" && userUpdate.match(request.path).hasMatch());
        // The first answer set _desk_session, so a client that kept cookies would show it on the
        // requests after it.
        EXPECT_FALSE(request.headers.contains("cookie"));
        if (request.path == QLatin1String("/api/v2/users/search.json")) {
            EXPECT_TRUE(typed.contains(request.queryValue(QStringLiteral("query"))));
        }
    }
    EXPECT_EQ(requests.at(1).queryValue(QStringLiteral("query")), newAddress);
    // Whole objects are compared, so an extra field in the new user's record fails as well as a
    // missing one.
    EXPECT_EQ(requests.at(2).body->value(QStringLiteral("user")).toObject(),
              (QJsonObject{{QStringLiteral("name"), QStringLiteral("Ann B")}, {QStringLiteral("email"), newAddress}}));
    EXPECT_EQ(requests.at(3).queryValue(QStringLiteral("filename")), QStringLiteral("Kelvra Support.zip"));
    EXPECT_EQ(requests.at(3).headers.value("content-type"), QByteArray("application/binary"));
    EXPECT_EQ(requests.at(3).rawBody, kArchiveBytes);
    EXPECT_TRUE(alerts.isEmpty());

    // The token reached no log line, no captured standard error and no file
    // but the account file itself.
    const QByteArray errors = standardError.text();
    // A message that must be there shows that the capture worked; with an empty capture the two
    // absence checks below would pass without proving anything.
    EXPECT_TRUE(errors.contains("No support desk sign-in for this address")) << errors.constData();
    EXPECT_FALSE(errors.contains(kToken.toUtf8()));
    EXPECT_FALSE(errors.contains(password.toUtf8()));
    // Hidden files and subfolders are included so that a token in a dot file or a nested folder is
    // found too.
    QDirIterator files(privateRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path == SupportDeskSettings::credentialsFilePath())
            continue;
        QFile file(path);
        // A file that cannot be read stops the test instead of being passed over unchecked.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
        EXPECT_FALSE(file.readAll().contains(kToken.toUtf8())) << qPrintable(path);
    }
}

TEST_F(DeskTest, ListingWithoutTheSearchedAddressStaysWithTheUsersOwnRequests)
{
    // The account's organisation and copied-in listings are for the address
    // the search found; a sign-in for another address lists only its own.
    desk->answerJson(QStringLiteral("GET /api/v2/users/search.json"),
                     users({FakeSupportDesk::userRecord(42, QStringLiteral("first@x.org"), true, 7)}));
    client->getUserInfoWithZendeskEmail(QStringLiteral("first@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("userInfoRetrieved")));
    desk->answerJson(QStringLiteral("GET /api/v2/requests.json"),
                     QJsonObject{{QStringLiteral("requests"),
                                  QJsonArray{FakeSupportDesk::ticketRecord(3, QStringLiteral("Mine"),
                                                                           QStringLiteral("open"), QString())}}});
    client->setUserSignIn(QStringLiteral("second@x.org"), QStringLiteral("pw"));
    client->getListingRequestsWithEmail(QStringLiteral("second@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("ticketListingRetrieved")));
    EXPECT_EQ(paths(), (QStringList{QStringLiteral("GET /api/v2/users/search.json"),
                                    QStringLiteral("GET /api/v2/requests.json")}));
    ASSERT_EQ(client->relatedTickets().size(), 1);

    // A sign-in for one address is not used for another.
    client->getListingRequestsWithEmail(QStringLiteral("first@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("userSignInRefused")));
    // Still the two requests from before: the refusal happens before anything is sent.
    EXPECT_EQ(desk->requests().size(), 2);
    // The listing held one ticket a moment ago, so a refused listing also clears the earlier
    // result, and tickets of one address do not linger under another.
    EXPECT_TRUE(client->relatedTickets().isEmpty());
}

} // namespace
} // namespace vantelo::test
