/*
 * Runs the support desk client against a fake desk and checks what comes out at both ends: the
 * requests the desk receives, and the delegate calls, message texts and console lines the client
 * produces. The fixture's desk, client and delegate are shared by the steps of a test, so an
 * answer has to be registered before the call that needs it, and results are awaited because they
 * arrive later. A table of failures covers the steps of creating, updating, uploading, verifying
 * and listing. The other tests read back the request bodies, and check text escapes, field tags
 * and calls made without an address.
 */
#include "DeskTestSupport.h"

#include "tests/doubles/ConsoleCapture.h"

namespace vantelo::test {
namespace {

// Every error status fails its step with the step's own report; the answer
// operation never sees the body, which here would read as a success for
// any step.
TEST_F(DeskTest, ErrorStatusesFailTheirStep)
{
    // One object carries the keys of several kinds of answer at once, so the same body can go out
    // on whichever route a row fails.
    const QJsonObject successLike{
        {QStringLiteral("users"), QJsonArray{FakeSupportDesk::userRecord(1, QStringLiteral("s@x.org"), true)}},
        {QStringLiteral("user"), FakeSupportDesk::userRecord(1, QStringLiteral("s@x.org"), true)},
        {QStringLiteral("request"), QJsonObject{{QStringLiteral("id"), 5}}},
        {QStringLiteral("upload"), QJsonObject{{QStringLiteral("token"), QStringLiteral("t")}}},
        {QStringLiteral("ticket_field"), QJsonObject{{QStringLiteral("id"), 246855}}},
        {QStringLiteral("requests"), QJsonArray{}},
        {QStringLiteral("tickets"), QJsonArray{}},
    };
    // Wording for 404, 413 and 422, which sends the user to the desk's own page. The error line
    // must match to the character: it reads "Error Code: 404" with a blank after the colon, while
    // the lines for 302, 500 and 503 read "Error Code:500" without one.
    const auto clientText = [&](const char *verb, const char *line) {
        return QStringLiteral("We could not %1 your support ticket.\n\n%2\n\nPlease try again or manually create a "
                              "ticket on our support desk.\n%3.")
            .arg(QLatin1String(verb), QLatin1String(line), deskAddress());
    };
    // Wording for 302, 500, 503 and an upload answered without a token. It offers the logs by
    // email instead of the desk's address, so a row that picks the wrong helper fails on the text.
    const auto otherText = [](const char *verb, const char *line) {
        return QStringLiteral("We could not %1 your support ticket.\n\n%2\n\nPlease try again later or choose "
                              "\"Gather Logs\" and send us the logs by email.")
            .arg(QLatin1String(verb), QLatin1String(line));
    };
    const QString address = QStringLiteral("s@x.org");
    const QString archive = makeTempFolder(QStringLiteral("zip")) + QStringLiteral("/support.zip");
    {
        // The scope ends before any row runs. QFile's destructor flushes and closes the file, so
        // an upload finds all nine bytes on disk.
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("zip bytes");
    }
    // Earlier steps of a flow, answered with success.
    const auto lookUp = [&](std::optional<qint64> organization) {
        // The numbers given here return in later routes: user 42 in /users/42/identities.json and
        // /users/42/tickets/ccd.json, organization 7 in /organizations/7/tickets.json. With
        // std::nullopt the user has no organization.
        desk->answerJson(QStringLiteral("GET /api/v2/users/search.json"),
                         users({FakeSupportDesk::userRecord(42, address, false, organization)}));
        client->getUserInfoWithZendeskEmail(address);
        // The result is handed on by prepare, so a lookup that never reports stops the test at
        // ASSERT_TRUE instead of letting the row run without a known user.
        return waitFor(QStringLiteral("userInfoRetrieved"));
    };
    const auto create = [&] {
        // The first argument is the upload token. Left empty, the creation goes straight to POST
        // requests.json, which is why its rows expect a single request.
        client->createZendeskTicketWithUploadToken(QString(), QStringLiteral("S"), address, QStringLiteral("T"),
                                                   QStringLiteral("D"), QString(), QString());
    };
    const auto update = [&] {
        // Ticket 14 is entered as a related ticket and the address is signed in on every use,
        // because each row starts with a new client that knows neither.
        client->setRelatedTickets({QVariantMap{{QStringLiteral("ticketID"), QStringLiteral("14")}}});
        client->setUserSignIn(address, QStringLiteral("pw"));
        client->updateZendeskTicketWithUploadToken(QString(), QStringLiteral("14"), QStringLiteral("c"), address);
    };
    const auto list = [&] {
        client->setUserSignIn(address, QStringLiteral("pw"));
        client->getListingRequestsWithEmail(address);
    };
    const QJsonObject emptyList{{QStringLiteral("requests"), QJsonArray{}}};
    // The verification route is put together from this answer and the user lookup: user 42 and
    // identity 7 give /users/42/identities/7/request_verification.json. The organization number 7
    // in the listing rows has nothing to do with it.
    const QJsonObject identities{
        {QStringLiteral("identities"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), 7}, {QStringLiteral("user_id"), 42},
                                {QStringLiteral("type"), QStringLiteral("email")}, {QStringLiteral("value"), address}}}}};

    // One row is one failure. The traffic of prepare is wiped before call runs, so the
    // expectations below cover call alone.
    struct Row {
        const char *name;
        std::function<bool()> prepare; // earlier steps; false when they failed
        std::function<void()> call;
        // Gets the failing answer and must also be the last route requested, which shows that
        // nothing was sent after the failure.
        QString failingRoute;
        HttpResponse failure;
        QString expectedCall; // empty: no call
        // Compared with the first argument of the expected call. Left empty, the argument is not
        // checked.
        QString expectedText;
        // Must be counted exactly once. It is also the signal the loop waits for, so every row
        // needs one, even a row without a delegate call.
        QString logLine;
        qsizetype requests; // sent by the call, the failing one included
    };
    const auto status = [&](int code) { return FakeSupportDesk::json(successLike, code); };
    const auto none = [] { return true; };
    // The lambdas reach client through the fixture when they run, not when the table is built.
    // They therefore use the client the loop has just made for their row.
    const std::vector<Row> rows = {
        {"creation 404", none, create, QStringLiteral("POST /api/v2/requests.json"), status(404),
         QStringLiteral("creationTicketFailed"), clientText("create", "Error Code: 404 not found"),
         QStringLiteral("Error Code: 404 not found"), 1},
        {"creation 500", none, create, QStringLiteral("POST /api/v2/requests.json"), status(500),
         QStringLiteral("creationTicketFailed"), otherText("create", "Error Code:500 internal server error"),
         QStringLiteral("Error Code:500 internal server error"), 1},
        {"creation 302", none, create, QStringLiteral("POST /api/v2/requests.json"), status(302),
         QStringLiteral("creationTicketFailed"), otherText("create", "Error Code:302 found"),
         QStringLiteral("Error Code:302 found"), 1},
        {"update 422", none, update, QStringLiteral("PUT /api/v2/requests/14.json"), status(422),
         QStringLiteral("updateTicketFailed"), clientText("update", "Error Code: 422 unprocessable entity"),
         QStringLiteral("Error Code: 422 unprocessable entity"), 1},
        {"update 503", none, update, QStringLiteral("PUT /api/v2/requests/14.json"), status(503),
         QStringLiteral("updateTicketFailed"), otherText("update", "Error Code:503 service unavailable"),
         QStringLiteral("Error Code:503 service unavailable"), 1},
        {"search 404", none, [&] { client->getUserInfoWithZendeskEmail(address); },
         QStringLiteral("GET /api/v2/users/search.json"), status(404), QStringLiteral("userInfoRetrievedFailed"), {},
         QStringLiteral("Error Code: 404 not found"), 1},
        {"search 500", none, [&] { client->getUserInfoWithZendeskEmail(address); },
         QStringLiteral("GET /api/v2/users/search.json"), status(500), QStringLiteral("userInfoRetrievedFailed"), {},
         QStringLiteral("Error Code:500 internal server error"), 1},
        {"user creation 422", none, [&] { client->createUserWithEmail(address, QStringLiteral("S")); },
         QStringLiteral("POST /api/v2/users.json"), status(422), QStringLiteral("creationTicketFailed"),
         clientText("create", "Error Code: 422 unprocessable entity"),
         QStringLiteral("Error Code: 422 unprocessable entity"), 1},
        {"upload 413 for a creation", none,
         [&] { client->uploadFilesAtPath(archive, ZendeskController::UploadPurpose::TicketCreation); },
         QStringLiteral("POST /api/v2/uploads.json"), status(413), QStringLiteral("creationTicketFailed"),
         clientText("create", "Error Code: 413 request too large"), QStringLiteral("Error Code: 413 request too large"),
         1},
        {"upload 500 for an update", none,
         [&] { client->uploadFilesAtPath(archive, ZendeskController::UploadPurpose::TicketUpdate); },
         QStringLiteral("POST /api/v2/uploads.json"), status(500), QStringLiteral("updateTicketFailed"),
         otherText("update", "Error Code:500 internal server error"),
         QStringLiteral("Error Code:500 internal server error"), 1},
        {"upload answered without a token", none,
         [&] { client->uploadFilesAtPath(archive, ZendeskController::UploadPurpose::TicketCreation); },
         QStringLiteral("POST /api/v2/uploads.json"),
         FakeSupportDesk::json(QJsonObject{{QStringLiteral("upload"), QJsonObject{}}}, 201),
         QStringLiteral("creationTicketFailed"),
         otherText("create", "The support desk did not accept the support archive."),
         QStringLiteral("The support desk's upload answer holds no upload token"), 1},
        {"identities 404", [&] { return lookUp(std::nullopt); }, [&] { client->verifyUserWithEmail(address); },
         QStringLiteral("GET /api/v2/users/42/identities.json"), status(404),
         QStringLiteral("zendeskConnectionDidFail"), {}, QStringLiteral("Error Code: 404 not found"), 1},
        {"verification request 500",
         [&] {
             // The identities request has to succeed for the second one to be sent. The two
             // requests counted are this GET and the failing PUT; the lookup in prepare is cleared
             // beforehand.
             desk->answerJson(QStringLiteral("GET /api/v2/users/42/identities.json"), identities);
             return lookUp(std::nullopt);
         },
         [&] { client->verifyUserWithEmail(address); },
         QStringLiteral("PUT /api/v2/users/42/identities/7/request_verification.json"), status(500),
         QStringLiteral("zendeskConnectionDidFail"), {}, QStringLiteral("Error Code:500 internal server error"), 2},
        {"own requests 401", none, list, QStringLiteral("GET /api/v2/requests.json"), status(401),
         QStringLiteral("userSignInRefused"), {}, QStringLiteral("Error Code: 401 unauthorized"), 1},
        {"own requests 403", none, list, QStringLiteral("GET /api/v2/requests.json"), status(403),
         QStringLiteral("userSignInRefused"), {}, QStringLiteral("Error Code: 403 forbidden"), 1},
        {"organisation listing 500",
         [&] {
             // An empty list of own requests lets the listing go on to the organization, whose
             // number comes from the lookup. That makes two requests: own requests, then
             // organization 7, which fails.
             desk->answerJson(QStringLiteral("GET /api/v2/requests.json"), emptyList);
             return lookUp(7);
         },
         list, QStringLiteral("GET /api/v2/organizations/7/tickets.json"), status(500),
         QStringLiteral("zendeskConnectionDidFail"), {}, QStringLiteral("Error Code:500 internal server error"), 2},
        {"copied-in listing 404",
         [&] {
             // Both earlier lists succeed and are empty, so the failure falls on the third
             // request: own requests, then organization 7, then the tickets user 42 is copied in
             // on.
             desk->answerJson(QStringLiteral("GET /api/v2/requests.json"), emptyList);
             desk->answerJson(QStringLiteral("GET /api/v2/organizations/7/tickets.json"),
                              QJsonObject{{QStringLiteral("tickets"), QJsonArray{}}});
             return lookUp(7);
         },
         list, QStringLiteral("GET /api/v2/users/42/tickets/ccd.json"), status(404),
         QStringLiteral("zendeskConnectionDidFail"), {}, QStringLiteral("Error Code: 404 not found"), 3},
        {"ticket field 404", none, [&] { client->getTicketFieldsInfoWithID(QStringLiteral("246855")); },
         QStringLiteral("GET /api/v2/ticket_fields/246855.json"), status(404), QString(), {},
         QStringLiteral("Error Code: 404 not found"), 1},
    };

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Has to come before prepare, which registers answers that the row's call still needs.
        desk->clearAnswers();
        // A new client carries over no user, sign-in or related tickets from the row before. It is
        // built before the old one is destroyed and both report to the same delegate, so the
        // recorded calls are cleared after the swap.
        client = std::make_unique<ZendeskController>(&delegate);
        delegate.calls.clear();
        ASSERT_TRUE(row.prepare());
        // Drops the userInfoRetrieved call that a lookup in prepare leaves behind. The comparison
        // of call names below is exact and would fail on it.
        delegate.calls.clear();
        desk->clearRequests();
        // Registered after prepare, so no earlier step can run into the failure.
        desk->answer(row.failingRoute, row.failure);
        // Starts after prepare for the same reason: lines printed by earlier steps must not count
        // towards the one expected line.
        ConsoleCapture console;
        row.call();
        // The wait is on the log line because the ticket field row has no delegate call to wait
        // for. If it times out, the captured lines are printed.
        ASSERT_TRUE(spinUntil([&] { return console.count(row.logLine) == 1; }, std::chrono::seconds(15)))
            << qPrintable(console.lines().join(QLatin1Char('\n')));
        if (!row.expectedCall.isEmpty()) {
            // The log line may come before the delegate call, so the call gets a wait of its own.
            ASSERT_TRUE(waitFor(row.expectedCall));
        }
        spinFor(std::chrono::milliseconds(100)); // no further call may follow
        // Compares the whole list, so a second report of the same failure breaks the test just as
        // a wrong one does.
        EXPECT_EQ(delegate.calls.callNames(),
                  row.expectedCall.isEmpty() ? QStringList() : QStringList{row.expectedCall});
        if (!row.expectedText.isEmpty()) {
            // value(0) gives a default when the list is empty, so a missing call shows up as a
            // text mismatch and not as an access out of range.
            EXPECT_EQ(delegate.calls.calls().value(0).arguments.value(0).toString().toStdString(),
                      row.expectedText.toStdString());
        }
        // Together with the last route this pins where the chain stopped. For the copied-in
        // listing it means exactly three requests, the third of them the failing one.
        EXPECT_EQ(desk->requests().size(), row.requests);
        EXPECT_EQ(desk->requests().last().route(), row.failingRoute);
        // An error status is reported through the delegate or the console only. A failed
        // connection, by contrast, also raises an alert.
        EXPECT_TRUE(alerts.isEmpty());
        EXPECT_FALSE(client->hasRequestInProgress());
    }
    // The client is still the one from the last row, so this check belongs to the ticket field
    // 404: that answer did contain a ticket_field object with this number, and it was not stored.
    // A row added after it would leave the check without meaning.
    EXPECT_FALSE(client->ticketFieldsInfoDict().contains(QStringLiteral("246855")));
}

// What the desk ends up holding for texts with the characters that broke
// hand-built bodies.
TEST_F(DeskTest, BodiesCarryFreeTextsAndFieldsAsTheDeskReadsThem)
{
    const QString text = QStringLiteral("Say \"hi\" \\ now\tthen\r\nend}");
    // The double quotes turn into apostrophes and the backslash into a bar, while the tab, the
    // line break and the closing brace arrive unchanged. Only the comment body is altered this
    // way; the subject is sent as typed.
    const QString held = QStringLiteral("Say 'hi' | now\tthen\r\nend}");
    // The options must be known before the device name is set, because the name is looked up among
    // them at that moment.
    client->setTicketFieldsInfoDict(
        {{QStringLiteral("246855"),
          QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("VanteloVideo")},
                                   {QStringLiteral("value"), QStringLiteral("vantelo_video")}}}},
         {QStringLiteral("263331"),
          QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("MacBook Pro")},
                                   {QStringLiteral("value"), QStringLiteral("macbook_pro")}}}}});
    client->setZendeskFieldTagForDeviceModelName(QStringLiteral("MacBook Pro"));
    // The number is sent as a JSON integer, and the delegate gets it as the text "77".
    desk->answerJson(QStringLiteral("POST /api/v2/requests.json"),
                     QJsonObject{{QStringLiteral("request"), QJsonObject{{QStringLiteral("id"), 77}}}}, 201);
    client->createZendeskTicketWithUploadToken(QStringLiteral("up-9"), QStringLiteral("Jo \"J\""),
                                               QStringLiteral("jo@x.org"), text, text, QString(),
                                               QStringLiteral("End \"Co\""));
    ASSERT_TRUE(waitFor(QStringLiteral("ticketSent")));
    EXPECT_EQ(delegate.calls.calls().last().arguments, QVariantList{QStringLiteral("77")});

    client->setRelatedTickets({QVariantMap{{QStringLiteral("ticketID"), QStringLiteral("77")}}});
    client->setUserSignIn(QStringLiteral("jo@x.org"), QStringLiteral("pw"));
    desk->answerJson(QStringLiteral("PUT /api/v2/requests/77.json"),
                     QJsonObject{{QStringLiteral("request"), QJsonObject{{QStringLiteral("id"), 77}}}});
    // This call passes no upload token, so the update must leave out the uploads key, whereas the
    // creation above carries "up-9".
    client->updateZendeskTicketWithUploadToken(QString(), QStringLiteral("77"), text, QStringLiteral("jo@x.org"));
    ASSERT_TRUE(waitFor(QStringLiteral("ticketUpdated")));

    const QList<DeskRequest> requests = desk->requests();
    // Stops the test here if a request is missing, since at(0) and at(1) below need both. The
    // creation comes first.
    ASSERT_EQ(requests.size(), 2);
    for (const DeskRequest &request : requests) {
        EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/json"));
        // The checks below dereference the body. A request without one ends the test and prints
        // the raw bytes.
        ASSERT_TRUE(request.body.has_value()) << request.rawBody.constData();
    }
    const QJsonObject created = requests.at(0).body->value(QStringLiteral("request")).toObject();
    // The subject keeps its quotes and backslash, since JSON encoding alone carries them. The
    // requester's name and the last custom field keep their quotes too.
    EXPECT_EQ(created.value(QStringLiteral("subject")).toString(), text);
    EXPECT_EQ(created.value(QStringLiteral("comment")).toObject(),
              (QJsonObject{{QStringLiteral("body"), held}, {QStringLiteral("uploads"), QStringLiteral("up-9")}}));
    EXPECT_EQ(created.value(QStringLiteral("requester")).toObject(),
              (QJsonObject{{QStringLiteral("name"), QStringLiteral("Jo \"J\"")},
                           {QStringLiteral("email"), QStringLiteral("jo@x.org")}}));
    QStringList fields;
    // Each field is flattened to "number=value" in the order of the array, so the comparison
    // covers the order as well as the values.
    for (const QJsonValue &field : created.value(QStringLiteral("custom_fields")).toArray()) {
        const QJsonValue id = field.toObject().value(QStringLiteral("id"));
        // The field number must be a JSON number. As text it would read as 0 in toInteger() below.
        EXPECT_TRUE(id.isDouble());
        fields.append(QString::number(id.toInteger()) + QLatin1Char('=')
                      + field.toObject().value(QStringLiteral("value")).toString());
    }
    // vantelo_video and macbook_pro are the option values set at the start, not the names they
    // were found by. The quotes in End "Co" show that custom fields do not go through the
    // replacement used for comments.
    EXPECT_EQ(fields, (QStringList{QStringLiteral("246855=vantelo_video"), QStringLiteral("465067=-"),
                                   QStringLiteral("254783=debian_12.4"), QStringLiteral("246856=3.2.0"),
                                   QStringLiteral("265394=End \"Co\""), QStringLiteral("263331=macbook_pro"),
                                   QStringLiteral("246871=unknown_video_device"), QStringLiteral("263141=end-user"),
                                   QStringLiteral("20566173=unknow_saleschannel")}));
    // The whole body is compared, so an update may carry neither subject, requester nor custom
    // fields, only the comment.
    EXPECT_EQ(*requests.at(1).body,
              (QJsonObject{{QStringLiteral("request"),
                            QJsonObject{{QStringLiteral("comment"), QJsonObject{{QStringLiteral("body"), held}}}}}}));
}

TEST(ZendeskController, EscapesOfFreeTextsAndFileNames)
{
    // Quotes become apostrophes, and line feeds and tabs become a backslash with a letter. A
    // backslash becomes a bar unless an n follows it or the text ends there. In the row with two
    // backslashes the first is followed by a character and turns into a bar, while the second is
    // the last character and stays.
    const std::vector<std::pair<QString, QString>> encoded = {
        {QStringLiteral("a\"b\nc"), QStringLiteral("a'b\\nc")},
        {QStringLiteral("\\x"), QStringLiteral("|x")},
        {QStringLiteral("tab\there"), QStringLiteral("tab\\there")},
        {QStringLiteral("typed \\n stays"), QStringLiteral("typed \\n stays")},
        {QStringLiteral("two \\\\"), QStringLiteral("two |\\")},
        {QStringLiteral("last\\"), QStringLiteral("last\\")},
        {QString(), QString()},
    };
    for (const auto &[text, expected] : encoded)
        EXPECT_EQ(ZendeskController::encodeStringForPost(text), expected) << qPrintable(text);
    // Replaces quotes and backslashes as above but keeps real line breaks, which the JSON writer
    // escapes itself. Written out as a backslash and n here, they would reach the desk as two
    // visible characters.
    EXPECT_EQ(ZendeskController::deskTextForPost(QStringLiteral("a\"b\nc\\d\r")), QStringLiteral("a'b\nc|d\r"));
    // A blank becomes %20, not the plus sign of form encoding.
    EXPECT_EQ(ZendeskController::escapeString(QStringLiteral("Kelvra Support.zip")),
              QStringLiteral("Kelvra%20Support.zip"));
    EXPECT_EQ(ZendeskController::escapeString(QStringLiteral("a&b=c?#\u00e9.zip")),
              QStringLiteral("a%26b%3Dc%3F%23%C3%A9.zip"));
}

TEST(ZendeskController, TicketFieldTags)
{
    // Declared before the client, so it is destroyed after the client that points to it.
    RecordingDeskDelegate delegate;
    ZendeskController client(&delegate);
    // From the os-release file's ID and VERSION_ID.
    const struct
    {
        // Lowercased, with dashes turned into underscores: opensuse-leap gives opensuse_leap.
        // Without an identifier the tag is unknown_os, whatever the version says.
        QString system;
        // Trimmed and cut to two parts, so 9.3.1 gives 9.3. When it is empty, the underscore
        // before it is left out too.
        QString version;
        QString tag;
    } systems[] = {
        {QStringLiteral("debian"), QStringLiteral("12"), QStringLiteral("debian_12")},
        {QStringLiteral("ubuntu"), QStringLiteral("22.04"), QStringLiteral("ubuntu_22.04")},
        {QStringLiteral("fedora"), QStringLiteral("40"), QStringLiteral("fedora_40")},
        {QStringLiteral("opensuse-leap"), QStringLiteral("15.5"), QStringLiteral("opensuse_leap_15.5")},
        {QStringLiteral("rhel"), QStringLiteral("9.3.1"), QStringLiteral("rhel_9.3")},
        {QStringLiteral("Debian"), QStringLiteral(" 12 "), QStringLiteral("debian_12")},
        // A rolling distribution has no version.
        {QStringLiteral("arch"), QString(), QStringLiteral("arch")},
        {QString(), QStringLiteral("12"), QStringLiteral("unknown_os")},
        {QString(), QString(), QStringLiteral("unknown_os")},
    };
    for (const auto &row : systems) {
        delegate.info.insert(QStringLiteral("systemIdentifier"), row.system);
        // The key speaks of macOS, but the value is the VERSION_ID of the running distribution.
        // One client serves all rows, so the tag has to follow the delegate's current information.
        delegate.info.insert(QStringLiteral("macOSVersionString"), row.version);
        EXPECT_EQ(client.zendeskFieldTagForOSVersion(), row.tag) << qPrintable(row.system + " " + row.version);
    }

    EXPECT_EQ(client.zendeskFieldTagForDeviceModelName(), QStringLiteral("unknown_device"));
    // No options are known yet, so the name matches nothing and the fallback stays.
    client.setZendeskFieldTagForDeviceModelName(QStringLiteral("MacBook Pro"));
    EXPECT_EQ(client.zendeskFieldTagForDeviceModelName(), QStringLiteral("unknown_device")); // field not read yet
    client.setTicketFieldsInfoDict(
        {{QStringLiteral("263331"),
          QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("MacBook Pro")},
                                   {QStringLiteral("value"), QStringLiteral("macbook_pro")}},
                       QVariantMap{{QStringLiteral("value"), QStringLiteral("mac_mini")}}}},
         {QStringLiteral("246855"),
          QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("VanteloVideo")},
                                   {QStringLiteral("value"), QStringLiteral("vantelo_video")}}}}});
    client.setZendeskFieldTagForDeviceModelName(QStringLiteral("MacBook Pro"));
    EXPECT_EQ(client.zendeskFieldTagForDeviceModelName(), QStringLiteral("macbook_pro"));
    // The option mac_mini has only a value, so no name can match it. The tag falls back to
    // unknown_device and does not keep macbook_pro from the call before.
    client.setZendeskFieldTagForDeviceModelName(QStringLiteral("Mac Mini")); // an option without a name
    EXPECT_EQ(client.zendeskFieldTagForDeviceModelName(), QStringLiteral("unknown_device"));
    EXPECT_EQ(client.zendeskFieldTagForApplicationName(client.gatherApplicationName()),
              QStringLiteral("vantelo_video"));
    // A name that is not among the options of field 246855 gives the fallback, not a tag derived
    // from the name.
    EXPECT_EQ(client.zendeskFieldTagForApplicationName(QStringLiteral("VanteloTools")),
              QStringLiteral("unknown_application"));
    EXPECT_EQ(client.gatherVersion(), QStringLiteral("3.2.0"));
}

TEST_F(DeskTest, CallsWithoutAnAddressSendNothing)
{
    ConsoleCapture console;
    client->getUserInfoWithZendeskEmail(QString());
    client->createUserWithEmail(QString(), QStringLiteral("N"));
    client->verifyUserWithEmail(QString());
    client->getListingRequestsWithEmail(QString());
    spinFor(std::chrono::milliseconds(100)); // no request may go out late
    EXPECT_EQ(console.count(QStringLiteral("Error no email entered")), 4);
    // Of the four calls only the listing also answers its delegate, so code waiting for a list
    // still gets its reply. The other three end with the console line.
    EXPECT_EQ(delegate.calls.callNames(), QStringList{QStringLiteral("ticketListingRetrieved")});
    EXPECT_TRUE(desk->requests().isEmpty());
}

} // namespace
} // namespace vantelo::test
