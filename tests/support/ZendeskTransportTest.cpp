/*
 * Checks how the client handles the connection and the raw answer, below the level of single
 * support steps. The settings tests decide whether a request may leave at all; the fixture tests
 * then cover an untrusted certificate, a redirect, cancellation, answers in pieces, an answer
 * above the size cap and numbers sent as text. Most failures are judged from two sides: which
 * delegate call arrives, and which requests the fake desk has or has not seen. Where something
 * must not happen, a test keeps the event loop running for a while before it looks.
 */
#include "DeskTestSupport.h"

#include "tests/doubles/ConsoleCapture.h"

namespace vantelo::test {
namespace {

TEST(SupportDeskSettings, OnlyAHostWithAnOwnerOnlyAccountFileConfiguresTheDesk)
{
    FakeSupportDesk desk;
    desk.answerJson(QStringLiteral("GET /api/v2/users/search.json"), QJsonObject{{QStringLiteral("users"), QJsonArray{}}});
    // Set on the class and not on one client, so it applies to every client made afterwards and is
    // emptied again at the end of the test.
    ZendeskController::setAdditionalCaCertificates({desk.authority()});
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Each refused row spoils either the host or the file permissions and keeps the other valid,
    // so the refusal can be put down to that one setting. Only the last row has both right.
    struct Row {
        const char *name;
        QString host;
        QFileDevice::Permissions permissions;
        bool configured;
    };
    const std::vector<Row> rows = {
        {"empty host", QString(), ownerOnly, false},
        {"host with a scheme", QStringLiteral("https://") + desk.host(), ownerOnly, false},
        {"host with a path", desk.host() + QStringLiteral("/api"), ownerOnly, false},
        {"host with a user", QStringLiteral("me@") + desk.host(), ownerOnly, false},
        {"port out of range", QStringLiteral("localhost:70000"), ownerOnly, false},
        {"account file readable by others", desk.host(), ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther,
         false},
        {"account file writable by the group", desk.host(), ownerOnly | QFileDevice::WriteGroup, false},
        {"host and owner-only account file", desk.host(), ownerOnly, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Host and account file are both in place before the client is built and isConfigured() is
        // asked.
        setDeskHost(row.host);
        writeDeskAccountFile(row.permissions);
        desk.clearRequests();
        RecordingDeskDelegate delegate;
        ZendeskController client(&delegate);
        EXPECT_EQ(ZendeskController::isConfigured(), row.configured);
        // Begins after isConfigured(), so the single line expected below can only come from the
        // call itself.
        ConsoleCapture console;
        client.getUserInfoWithZendeskEmail(QStringLiteral("user@x.org"));
        if (row.configured) {
            // The desk answers with an empty list of users. That still counts as a completed
            // lookup, so the call is userInfoRetrieved and not a failure.
            EXPECT_TRUE(spinUntil([&] { return delegate.calls.count(QStringLiteral("userInfoRetrieved")) == 1; },
                                  std::chrono::seconds(15)));
            EXPECT_EQ(desk.requests().size(), 1);
            continue;
        }
        spinFor(std::chrono::milliseconds(50)); // no request may go out late
        EXPECT_TRUE(desk.requests().isEmpty());
        // A refused setting reaches the delegate by the same call as a failed connection; the
        // console line is what tells them apart.
        EXPECT_EQ(delegate.calls.callNames(), QStringList{QStringLiteral("zendeskConnectionDidFail")});
        // Must hold before first() is used below.
        ASSERT_EQ(console.lines().size(), 1) << qPrintable(console.lines().join(QLatin1Char('\n')));
        EXPECT_TRUE(console.lines().first().startsWith(QStringLiteral("The support desk is not configured: ")));
        EXPECT_FALSE(console.lines().first().contains(kToken));
    }
    ZendeskController::setAdditionalCaCertificates({});
}

TEST(SupportDeskSettings, HostForms)
{
    // A name, an IPv4 address or an IPv6 address in brackets, each with an optional port. Port 1
    // is accepted here, while 0, an empty port and the 70000 of the table above are not.
    for (const char *host : {"desk.example.com", "localhost:8443", "127.0.0.1:1", "[::1]:443", "a-b.c"})
        EXPECT_TRUE(SupportDeskSettings::isValidHost(QString::fromLatin1(host))) << host;
    // A scheme, path, query, fragment or user part would change the meaning of a URL built around
    // the host, so a bare host is the only form accepted.
    for (const char *host : {"", "https://desk", "desk/", "desk:0", "desk:", "desk?x=1", "-desk", "de sk", "desk#a",
                             "u:p@desk"})
        EXPECT_FALSE(SupportDeskSettings::isValidHost(QString::fromLatin1(host))) << host;
}

TEST_F(DeskTest, UntrustedCertificateFailsBeforeAnyRequest)
{
    FakeSupportDesk stranger; // an authority the client does not trust
    // The fixture's client already exists at this point, so it has to read the host when the call
    // is made.
    setDeskHost(stranger.host());
    client->getUserInfoWithZendeskEmail(QStringLiteral("user@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("zendeskConnectionDidFail")));
    // The TLS handshake fails before any HTTP is sent, so neither the address searched for nor any
    // header reaches the stranger.
    EXPECT_TRUE(stranger.requests().isEmpty());
    // A failed connection raises one alert in addition to the delegate call, unlike an error
    // status.
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Error|We could not connect to the Kelvra Support Desk. Check your "
                                                 "Internet connection and your Firewall.")});
    EXPECT_EQ(delegate.calls.callNames(), QStringList{QStringLiteral("zendeskConnectionDidFail")});
}

TEST_F(DeskTest, RedirectIsNotFollowedAndFailsTheStep)
{
    FakeSupportDesk elsewhere(desk->certificates()); // trusted too, were it reached
    HttpResponse redirect = FakeSupportDesk::json(QJsonObject{}, 302);
    // Points to the same path on the second desk, with the user's address in the query. Following
    // it would therefore show up in that desk's requests.
    redirect.headers.append(qMakePair(
        QByteArray("Location"),
        ("https://" + elsewhere.host() + "/api/v2/users/search.json?query=user%40x.org").toUtf8()));
    desk->answer(QStringLiteral("GET /api/v2/users/search.json"), redirect);
    client->getUserInfoWithZendeskEmail(QStringLiteral("user@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("userInfoRetrievedFailed")));
    spinFor(std::chrono::milliseconds(200)); // the redirect may not be followed late
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    // The redirect is treated like any other error status of the search: one request, one failure,
    // no second attempt.
    EXPECT_EQ(desk->requests().size(), 1);
    EXPECT_EQ(delegate.calls.callNames(), QStringList{QStringLiteral("userInfoRetrievedFailed")});
}

TEST_F(DeskTest, SecondCallCancelsTheFirst)
{
    HttpResponse slow = FakeSupportDesk::json(users({FakeSupportDesk::userRecord(1, QStringLiteral("slow@x.org"), true)}));
    slow.delay = std::chrono::milliseconds(400);
    desk->answer(QStringLiteral("GET /api/v2/users/search.json"), slow);
    desk->answerJson(QStringLiteral("GET /api/v2/ticket_fields/254783.json"),
                     ticketField(254783, {{QStringLiteral("10.9"), QStringLiteral("osx_10.9")}}));
    client->getUserInfoWithZendeskEmail(QStringLiteral("slow@x.org"));
    // The first request must have reached the desk before the second call is made. Otherwise there
    // might be nothing in flight to cancel.
    ASSERT_TRUE(spinUntil([&] { return desk->requests().size() == 1; }));
    client->getTicketFieldsInfoWithID(QStringLiteral("254783"));
    ASSERT_TRUE(waitFor(QStringLiteral("ticketFieldsInfoRetrieved")));
    spinFor(std::chrono::milliseconds(700)); // past the slow answer (400 ms): it may not be reported
    EXPECT_EQ(delegate.calls.callNames(), QStringList{QStringLiteral("ticketFieldsInfoRetrieved")});
    // The slow answer holds a verified user, which would give state 0. State 2 shows that nothing
    // was taken from it.
    EXPECT_EQ(client->zendeskUserState(), 2);
    EXPECT_EQ(client->ticketFieldsInfoDict().value(QStringLiteral("254783")).toList().size(), 1);

    // Cancelled outright, nothing is reported either.
    desk->answer(QStringLiteral("GET /api/v2/users/search.json"), slow);
    client->getUserInfoWithZendeskEmail(QStringLiteral("slow@x.org"));
    // Three requests by now: the slow search, the ticket field and the slow search again.
    ASSERT_TRUE(spinUntil([&] { return desk->requests().size() == 3; }));
    client->cancelZendeskConnection();
    spinFor(std::chrono::milliseconds(700)); // past the slow answer (400 ms): it may not be reported
    // The recorded calls were not cleared in between, so the one name left is from the first half
    // and the cancelled search has added nothing.
    EXPECT_EQ(delegate.calls.callNames(), QStringList{QStringLiteral("ticketFieldsInfoRetrieved")});
    EXPECT_FALSE(client->hasRequestInProgress());
}

TEST_F(DeskTest, AnswersInChunksAreReadWhole)
{
    // 1, 100 and 1 bytes: the first and last bytes are the braces, so the
    // answer reads only when every one of the 102 arrives.
    // Padded with blanks after the opening brace, which JSON allows.
    const QJsonObject record{{QStringLiteral("id"), 9}, {QStringLiteral("email"), QStringLiteral("c@x.org")},
                             {QStringLiteral("verified"), true}};
    QByteArray search = QJsonDocument(users({record})).toJson(QJsonDocument::Compact);
    // Keeps the number of padding blanks above zero; a longer record would need another total and
    // other chunk sizes.
    ASSERT_LT(search.size(), 102);
    search.insert(1, QByteArray(102 - search.size(), ' '));
    ASSERT_EQ(search.size(), 102);
    HttpResponse chunked;
    chunked.body = search;
    chunked.chunkSizes = {1, 100, 1};
    // The pause keeps the pieces apart, so that they are likely to arrive in separate reads and
    // not as one block.
    chunked.chunkPause = std::chrono::milliseconds(60);
    desk->answer(QStringLiteral("GET /api/v2/users/search.json"), chunked);
    client->getUserInfoWithZendeskEmail(QStringLiteral("c@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("userInfoRetrieved")));
    EXPECT_EQ(client->zendeskUserID(), QStringLiteral("9"));
    EXPECT_EQ(client->zendeskUserState(), 0);

    // A character split between two chunks reads as itself.
    const QString subject = QStringLiteral("Caf\u00e9 \u2615 down");
    const QByteArray list = QJsonDocument(QJsonObject{
        {QStringLiteral("requests"),
         QJsonArray{FakeSupportDesk::ticketRecord(4, subject, QStringLiteral("open"), QStringLiteral("x"))}}})
                                .toJson(QJsonDocument::Compact);
    HttpResponse split;
    split.body = list;
    split.chunkSizes = {list.indexOf("\xc3\xa9") + 1, list.indexOf("\xe2\x98\x95") + 2 - (list.indexOf("\xc3\xa9") + 1)};
    split.chunkPause = std::chrono::milliseconds(60);
    desk->answer(QStringLiteral("GET /api/v2/requests.json"), split);
    client->setUserSignIn(QStringLiteral("other@x.org"), QStringLiteral("pw"));
    client->getListingRequestsWithEmail(QStringLiteral("other@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("ticketListingRetrieved")));
    ASSERT_EQ(client->relatedTickets().size(), 1);
    EXPECT_EQ(client->relatedTickets().first().value(QStringLiteral("subject")).toString(), subject);
}

TEST_F(DeskTest, NumbersThatAreNotIntegersNeverReachAPath)
{
    // A ticket number that is text: the creation reports no number.
    QJsonObject created{{QStringLiteral("request"), QJsonObject{{QStringLiteral("id"), QStringLiteral("12/../3")}}}};
    desk->answerJson(QStringLiteral("POST /api/v2/requests.json"), created, 201);
    client->createZendeskTicketWithUploadToken(QString(), QStringLiteral("N"), QStringLiteral("n@x.org"),
                                               QStringLiteral("T"), QStringLiteral("D"), QString(), QString());
    ASSERT_TRUE(waitFor(QStringLiteral("ticketSent")));
    // The creation still counts as sent, but its number is empty and not the text the desk gave.
    EXPECT_EQ(delegate.calls.calls().last().arguments, QVariantList{QString()});

    // A user number as text: no user, so no identity or listing path is built
    // from it.
    QJsonObject user = FakeSupportDesk::userRecord(1, QStringLiteral("n@x.org"), false, 7);
    // Replaces the number 1 and leaves the organization 7 in the record.
    user.insert(QStringLiteral("id"), QStringLiteral("42/../../organizations/1"));
    desk->answerJson(QStringLiteral("GET /api/v2/users/search.json"), users({user}));
    client->getUserInfoWithZendeskEmail(QStringLiteral("n@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("userInfoRetrieved")));
    EXPECT_EQ(client->zendeskUserState(), 2);
    EXPECT_TRUE(client->zendeskUserID().isEmpty());
    // The organization was a valid integer, yet it reads "null": a user without a usable number is
    // dropped as a whole.
    EXPECT_EQ(client->organizationID(), QStringLiteral("null"));
    // No user is known, so the verification fails without a request, as the list of paths at the
    // end confirms.
    client->verifyUserWithEmail(QStringLiteral("n@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("zendeskConnectionDidFail")));

    // Listed tickets whose number is not an integer cannot be updated.
    QJsonObject odd = FakeSupportDesk::ticketRecord(1, QStringLiteral("Odd"), QStringLiteral("open"), QString());
    odd.insert(QStringLiteral("id"), QStringLiteral("12/../3"));
    QJsonObject fraction = FakeSupportDesk::ticketRecord(1, QStringLiteral("Half"), QStringLiteral("open"), QString());
    // A JSON number, but not an integer. It must be refused as well, not rounded to 12.
    fraction.insert(QStringLiteral("id"), 12.5);
    desk->answerJson(QStringLiteral("GET /api/v2/requests.json"),
                     QJsonObject{{QStringLiteral("requests"), QJsonArray{odd, fraction}}});
    client->setUserSignIn(QStringLiteral("n@x.org"), QStringLiteral("pw"));
    client->getListingRequestsWithEmail(QStringLiteral("n@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("ticketListingRetrieved")));
    // Both tickets stay in the list so the user can see them; what is missing is the ticketID an
    // update needs.
    ASSERT_EQ(client->relatedTickets().size(), 2);
    EXPECT_FALSE(client->relatedTickets().first().contains(QStringLiteral("ticketID")));
    client->updateZendeskTicketWithUploadToken(QString(), QStringLiteral("12/../3"), QStringLiteral("c"),
                                               QStringLiteral("n@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("updateTicketFailed")));

    // An answer above the cap fails; nothing is read from it.
    HttpResponse huge = FakeSupportDesk::json(users({}));
    // The blanks alone reach the cap and the JSON around them goes beyond it. The text would still
    // parse, so only its size can make it fail.
    huge.body.insert(1, QByteArray(ZendeskController::kMaxAnswerBytes, ' '));
    desk->answer(QStringLiteral("GET /api/v2/users/search.json"), huge);
    client->getUserInfoWithZendeskEmail(QStringLiteral("n@x.org"));
    // Waits for the second report, since the refused verification has already produced the first.
    ASSERT_TRUE(waitFor(QStringLiteral("zendeskConnectionDidFail"), 2));
    EXPECT_EQ(delegate.calls.count(QStringLiteral("userInfoRetrieved")), 1);
    // The two zendeskConnectionDidFail reports lead to only one alert between them.
    EXPECT_EQ(alerts.size(), 1);

    for (const DeskRequest &request : desk->requests())
        EXPECT_FALSE(request.path.contains(QStringLiteral("..")) || request.path.contains(QStringLiteral("42")))
            << qPrintable(request.route());
    // Creation, search, listing and the oversized search are the only requests. The verification
    // and the update were both refused before anything was sent.
    EXPECT_EQ(paths(), (QStringList{QStringLiteral("POST /api/v2/requests.json"),
                                    QStringLiteral("GET /api/v2/users/search.json"),
                                    QStringLiteral("GET /api/v2/requests.json"),
                                    QStringLiteral("GET /api/v2/users/search.json")}));
}

} // namespace
} // namespace vantelo::test
