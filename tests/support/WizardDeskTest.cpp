// The whole wizard against the recording fake desk: the lookup and its
// answers, account creation, listing, sending, the answers to a send, and
// what each failure leaves on screen. Gatherings write into a Desktop folder
// of the test's own.
#include "WizardTestSupport.h"

#include "support/SupportSecrets.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTextEdit>

using namespace vantelo::test;
using namespace std::chrono_literals;

namespace {

const QColor kRed(Qt::red);
// Routes are spelled as the method, a space and the path, the form DeskRequest::route() gives
// back. The same constant therefore arranges an answer on the fake desk and later finds the
// requests that asked for it.
const QString kSearch = QStringLiteral("GET /api/v2/users/search.json");
const QString kCreateRequest = QStringLiteral("POST /api/v2/requests.json");
const QString kUpload = QStringLiteral("POST /api/v2/uploads.json");
// Shares its path with kCreateRequest; the method alone separates listing the user's tickets from
// creating one, so comparing paths without methods would mix the two up.
const QString kOwnRequests = QStringLiteral("GET /api/v2/requests.json");

// Fixture for the tests below. SetUp lays out a private folder tree and points the desktop at it,
// connectedWizard() opens a wizard that reads its sources from that tree, and the answer...()
// helpers store what the desk replies to a route. A test arranges its answers before the step that
// asks for them, drives the wizard through lookUp() and fillNewTicket(), then spins the event loop
// with waitForPage() or waitForRequests(), because replies arrive through events.
class WizardDeskTest : public WizardTest
{
protected:
    void SetUp() override
    {
        // The base part goes first; the code below relies on members this class does not set up
        // itself, such as the delegate.
        WizardTest::SetUp();
        root = makeTempFolder(QStringLiteral("desk-flow"));
        desktop = root + QStringLiteral("/Desktop");
        // Actions, Crash and log stay empty here. connectedWizard() hands them to the profiler as
        // sources, so a gathering does not pick up such files from the computer that runs the
        // test.
        for (const QString &folder : {desktop, root + QStringLiteral("/Actions"), root + QStringLiteral("/Crash"),
                                      root + QStringLiteral("/log"), root + QStringLiteral("/files")})
            QDir().mkpath(folder);
        // The desktop the gathering writes into is the test's own.
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // mkpath() also succeeds when the folder is already there, so this works both on a bare
        // home and on a used one.
        QDir().mkpath(config);
        // On Linux, QStandardPaths takes the desktop folder from the XDG_DESKTOP_DIR entry of
        // user-dirs.dirs in the configuration folder. Writing that entry redirects the wizard
        // without changing its code. The value has to be in double quotes.
        ASSERT_TRUE(writeBytes(config + QStringLiteral("/user-dirs.dirs"),
                               "XDG_DESKTOP_DIR=\"" + desktop.toUtf8() + "\"\n"));
        // Guards everything after it: were the redirection not in effect, archives would land on
        // some other desktop. A fatal failure in SetUp keeps GoogleTest from running the test
        // body.
        ASSERT_EQ(ContactSupportWindowController::desktopFolderPath(), desktop);
        writeBytes(root + QStringLiteral("/product_name"), "ProLiant DL380\n");
        writeBytes(root + QStringLiteral("/files/VNTV Log.log"), "technical log");
        // One small file by default, well away from the too-large handling. Tests about size
        // replace this list before they make their wizard.
        delegate.supportFiles = {root + QStringLiteral("/files/VNTV Log.log")};
    }
    void TearDown() override
    {
        // The base tear-down runs before the folder tree is removed, the reverse of SetUp, where
        // the tree is made after the base set-up.
        WizardTest::TearDown();
        QDir(root).removeRecursively();
    }

    // A wizard shown on a reachable desk, its profile gathered, its steps quick.
    RecordingWizard &connectedWizard()
    {
        RecordingWizard &w = makeWizard();
        w.setWorkflowDelay(20ms);
        // sources() is taken into a local copy, changed there and handed back through
        // setSources(). Fields not named here, such as zipProgram, keep their values, so real
        // archives are made. This happens before the wizard is shown, so that the showing already
        // works with the test's sources.
        Profiler::Sources sources = w.profiler().sources();
        sources.actionsFolderPath = root + QStringLiteral("/Actions");
        sources.crashReportsFolderPath = root + QStringLiteral("/Crash");
        sources.systemLogFolderPath = root + QStringLiteral("/log");
        sources.productNamePath = root + QStringLiteral("/product_name");
        // With no program named, the system journal of the computer running the test stays out of
        // the gathered files.
        sources.journalProgram.clear();
        w.profiler().setSources(sources);
        // An EXPECT and not an ASSERT, since the ASSERT macros return without a value and cannot
        // be used in a function that returns a reference.
        EXPECT_TRUE(showConnected());
        // Drops whatever showing the window asked of the desk. Tests can then count from zero: the
        // first recorded request after this is the one their own first step causes.
        desk->clearRequests();
        return w;
    }
    // The optional has three meanings: empty gives a search without a match, false an account
    // whose address is not verified, true a verified one. The id must agree with the one given to
    // answerIdentities(), which is why both default to 42. An organization adds a further ticket
    // listing to the lookup of a verified user.
    void answerSearch(std::optional<bool> verified, qint64 id = 42, std::optional<qint64> organization = std::nullopt)
    {
        QJsonArray records;
        if (verified)
            records.append(FakeSupportDesk::userRecord(id, address, *verified, organization));
        // The count is taken from the array, so it is 0 or 1 and cannot disagree with the records
        // sent.
        desk->answerJson(kSearch, QJsonObject{{QStringLiteral("users"), records}, {QStringLiteral("count"), records.size()}});
    }
    // Arranges the two steps of asking for a verification e-mail: listing the identities of the
    // user, then a PUT on the one that holds the address. The value has to equal the looked-up
    // address and the type has to be email for the record to describe that address.
    void answerIdentities(qint64 id = 42)
    {
        desk->answerJson(QStringLiteral("GET /api/v2/users/%1/identities.json").arg(id),
                         QJsonObject{{QStringLiteral("identities"),
                                      QJsonArray{QJsonObject{{QStringLiteral("id"), 901}, {QStringLiteral("user_id"), id},
                                                             {QStringLiteral("type"), QStringLiteral("email")},
                                                             {QStringLiteral("value"), address},
                                                             {QStringLiteral("verified"), false}}}}});
        // The 901 in this route is the id of the identity answered above. Change one without the
        // other and the wizard asks for a route that has no answer here.
        desk->answerJson(QStringLiteral("PUT /api/v2/users/%1/identities/901/request_verification.json").arg(id),
                         QJsonObject{});
    }
    // Takes pairs of ticket id and subject and keeps their order, which later decides the table
    // row of a ticket. An empty list is a valid answer with no tickets, not a failure.
    void answerListing(const QList<std::pair<qint64, QString>> &tickets)
    {
        QJsonArray list;
        for (const auto &[id, subject] : tickets)
            list.append(FakeSupportDesk::ticketRecord(id, subject, QStringLiteral("open"), QStringLiteral("vantelo_video")));
        desk->answerJson(kOwnRequests, QJsonObject{{QStringLiteral("requests"), list}});
    }
    // The token is what ties the two halves of a send together: the wizard has to repeat it in the
    // comment of the ticket it creates or updates. A delay above zero holds the answer back, which
    // leaves time to cancel while the upload is under way.
    void answerUpload(const QString &token = QStringLiteral("up-7"), std::chrono::milliseconds delay = 0ms)
    {
        HttpResponse response = FakeSupportDesk::json(
            QJsonObject{{QStringLiteral("upload"), QJsonObject{{QStringLiteral("token"), token}}}}, 201);
        response.delay = delay;
        desk->answer(kUpload, response);
    }
    // The id matters most here, as the confirmation text and its link are built from it: 501 gives
    // a link ending in /tickets/501. The subject is fixed and differs from the title that
    // fillNewTicket() types.
    void answerCreation(qint64 id)
    {
        desk->answerJson(kCreateRequest,
                         QJsonObject{{QStringLiteral("request"),
                                      FakeSupportDesk::ticketRecord(id, QStringLiteral("Frozen"), QStringLiteral("new"),
                                                                    QStringLiteral("vantelo_video"))}},
                         201);
    }

    // Contact page: the row, the address (and password), Continue.
    void lookUp(int contactRow, const QString &password = QString())
    {
        // The password is typed for row 1 alone, the update of an existing ticket. For another row
        // the argument is ignored, so a caller looping over rows may pass it each time. The
        // function returns once Continue is pushed and does not wait for the desk.
        chooseRow(contactRow);
        outlet<QLineEdit>("emailField")->setText(address);
        if (contactRow == 1)
            outlet<QLineEdit>("passwordField")->setText(password);
        wizard().nextButtonPushed();
    }
    bool waitForPage(const char *page, std::chrono::milliseconds timeout = 15s)
    {
        // The widget is looked up once, before the loop. Both conditions are needed: the wizard
        // must name the page as current and the page must not be hidden. Sends pass 60s instead of
        // the default, because gathering and compressing come before the page changes.
        QWidget *view = outlet(page);
        return spinUntil([&] { return wizard().currentlyDisplayView() == view && !view->isHidden(); }, timeout);
    }
    bool waitForRequests(qsizetype count, std::chrono::milliseconds timeout = 15s)
    {
        // Satisfied by the given number or more, so it cannot show that nothing extra was asked.
        // It also counts what the desk has received, not what the wizard has done with the
        // replies; tests wait for a label or a page as well when that matters.
        return spinUntil([&] { return desk->requests().size() >= count; }, timeout);
    }
    // The new-ticket page's answers, complete.
    void fillNewTicket(int requesterItem = 2)
    {
        // Text set from code emits neither textEdited nor editingFinished, so the action that
        // would follow a user's typing is called by hand after each field. Leaving one out could
        // leave the wizard with an older value than the page shows.
        outlet<QLineEdit>("yourNameField")->setText(QStringLiteral("Ann Lee"));
        wizard().yourNameFieldAction();
        outlet<QLineEdit>("yourCompanyField")->setText(QStringLiteral("Channel Nine"));
        wizard().yourCompanyFieldAction();
        // Item 1 is the end-user requester, which changes where the company goes in the ticket;
        // NewAccountThenTicketWithItsArchive checks that. The default, item 2, serves the tests
        // that do not look at the company.
        outlet<QComboBox>("requesterType")->setCurrentIndex(requesterItem);
        wizard().requesterTypeAction();
        outlet<QLineEdit>("endUserCompanyField")->setText(QStringLiteral("Harbour TV"));
        wizard().endUserCompanyFieldAction();
        outlet<QLineEdit>("titleField")->setText(QStringLiteral("Frozen output"));
        wizard().titleFieldAction();
        // Two lines on purpose: the tests that read the ticket body back can see whether the line
        // break survives the trip through JSON.
        outlet<QTextEdit>("problemDescriptionTextView")->setPlainText(QStringLiteral("It froze.\nTwice."));
        outlet<QComboBox>("occuredPopUpButton")->setCurrentIndex(1);
        wizard().occuredAction();
    }
    QString confirmationTitle() { return outlet<QLabel>("thankYouTitleField")->text(); }
    // Plain text drops the markup, so a link appears here just as its visible text. Whether it can
    // be clicked is for linked() to tell.
    QString confirmationText() { return outlet<QTextBrowser>("thankYouTextView")->toPlainText(); }
    // The closing quote is part of the search, so an address that merely begins the same way does
    // not match: /tickets/50 is not found in a link to /tickets/501. The parameter hides the
    // member of the same name; what is searched for is the argument, not the user's e-mail.
    bool linked(const QString &address) { return outlet<QTextBrowser>("thankYouTextView")->toHtml().contains(QStringLiteral("href=\"%1\"").arg(address)); }
    // Read from the present desk on every call, as a test may replace the desk. It must not be
    // called while there is none.
    QString deskAddress() const { return QStringLiteral("https://") + desk->host(); }
    // Keeps the order in which the desk recorded the requests. The result is empty when the route
    // was not asked, so take constFirst() just where a match is certain.
    QList<DeskRequest> requestsTo(const QString &route) const
    {
        QList<DeskRequest> found;
        for (const DeskRequest &request : desk->requests()) {
            if (request.route() == route)
                found.append(request);
        }
        return found;
    }
    // The zip archives and folders left on the desktop.
    QStringList desktopEntries() const
    {
        // Files and folders are both listed, so a support folder left behind would show up beside
        // the archive and change the count. Hidden entries are not included.
        return QDir(desktop).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    QString root;
    QString desktop;
    // Typed into the contact page and also written into the desk's records. Sharing one value is
    // what makes the answered account belong to the looked-up address.
    QString address = QStringLiteral("ann@example.org");
};

} // namespace

// Continue on the contact page, by row and by what the desk knows of the address.
TEST_F(WizardDeskTest, LookupAnswersByRowAndAccountState)
{
    // One row of the table: what the user picks and what the desk knows, followed by the state the
    // wizard must come to rest in. An empty label means that neither the text nor the colour of
    // the status line is checked, which is why such rows can carry a default QColor.
    struct Case {
        const char *name;
        int row;
        std::optional<bool> verified; // none: no account
        const char *page;             // where the wizard ends
        QString label;                // emailStatusLabel, "%1" the address
        QColor color;
        bool continueEnabled;
        // The whole expected sequence, with kSearch as its first entry. It is compared in order
        // and in full, and its length also tells the test how many requests to wait for.
        QStringList routes;           // after the search
    };
    // Without an account a new ticket may go on, because one can be created, while an update has
    // nothing to look up. An unverified address sets off the verification e-mail in both rows, but
    // holds back the update alone. A verified update goes through three listings: the user's own
    // requests, those of organization 7, and those the user is copied on.
    const QList<Case> cases{
        {"new ticket, no account", 0, std::nullopt, "contactTypeView",
         QStringLiteral("Email does not exist in our support desk.\nClick on continue to create a new account with\nemail address %1"),
         kRed, true, {kSearch}},
        {"update, no account", 1, std::nullopt, "contactTypeView",
         QStringLiteral("Email does not exist in our support desk.\nPlease verify it and try again."), kRed, true, {kSearch}},
        {"new ticket, not verified", 0, false, "profilerView", QString(), QColor(), true,
         {kSearch, QStringLiteral("GET /api/v2/users/42/identities.json"),
          QStringLiteral("PUT /api/v2/users/42/identities/901/request_verification.json")}},
        {"update, not verified", 1, false, "contactTypeView",
         QStringLiteral("A verification e-mail has been sent to %1.\nFollow its link, then click Continue."), Qt::black, true,
         {kSearch, QStringLiteral("GET /api/v2/users/42/identities.json"),
          QStringLiteral("PUT /api/v2/users/42/identities/901/request_verification.json")}},
        {"new ticket, verified", 0, true, "profilerView", QString(), QColor(), true, {kSearch}},
        {"update, verified", 1, true, "ticketsView", QStringLiteral("Email address is valid"), kRed, false,
         {kSearch, kOwnRequests, QStringLiteral("GET /api/v2/organizations/7/tickets.json"),
          QStringLiteral("GET /api/v2/users/42/tickets/ccd.json")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connectedWizard();
        // An account belongs to organization 7 in each case that has one, yet the organization's
        // tickets are expected to be asked for just in the last case. With no account the id and
        // organization are not used.
        answerSearch(c.verified, 42, 7);
        // All answers are arranged for every case, including those the case should not need. A
        // request too many would then be answered normally and show up in the comparison of
        // routes.
        answerIdentities();
        answerListing({{11, QStringLiteral("Open one")}});
        desk->answerJson(QStringLiteral("GET /api/v2/organizations/7/tickets.json"), QJsonObject{{QStringLiteral("tickets"), QJsonArray{}}});
        desk->answerJson(QStringLiteral("GET /api/v2/users/42/tickets/ccd.json"), QJsonObject{{QStringLiteral("tickets"), QJsonArray{}}});
        lookUp(c.row, QStringLiteral("pw-1"));
        // Looked at before the test runs the event loop again, so the reply to the search has had
        // no chance to enable the button.
        EXPECT_FALSE(outlet<QPushButton>("nextButton")->isEnabled()); // while the desk is asked
        ASSERT_TRUE(waitForRequests(c.routes.size()));
        // QString::arg() prints a warning when the text has no place marker, so it is called only
        // for the labels that contain one.
        const QString label = c.label.contains(QStringLiteral("%1")) ? c.label.arg(address) : c.label;
        if (!label.isEmpty()) {
            ASSERT_TRUE(spinUntil([&] { return outlet<QLabel>("emailStatusLabel")->text() == label; }, 15s));
        }
        ASSERT_TRUE(waitForPage(c.page));
        spinFor(100ms); // nothing further arrives
        QStringList routes;
        for (const DeskRequest &request : desk->requests())
            routes.append(request.route());
        // Comparing the full list finds a missing request, an extra one and a wrong order alike.
        EXPECT_EQ(routes, c.routes);
        if (!label.isEmpty()) {
            EXPECT_EQ(outlet<QLabel>("emailStatusLabel")->text(), label);
            EXPECT_EQ(colorOf("emailStatusLabel"), c.color);
        }
        EXPECT_EQ(outlet<QPushButton>("nextButton")->isEnabled(), c.continueEnabled);
        // Expected to be true in the first case alone: a new ticket for an address without an
        // account. An update for the same address must not lead to a new account.
        EXPECT_EQ(wizard().needToCreateNewUser(), c.row == 0 && !c.verified.has_value());
        // No request ever tells the desk an address is verified.
        for (const DeskRequest &request : desk->requests())
            EXPECT_FALSE(request.rawBody.contains("verified")) << request.route().toStdString();
        // The user's own requests are listed with the user's own sign-in,
        // before the account lists anything for the address.
        for (const DeskRequest &request : requestsTo(kOwnRequests)) {
            EXPECT_EQ(request.authKind, DeskRequest::AuthKind::Password);
            EXPECT_EQ(request.authAddress, address);
            EXPECT_EQ(request.authSecret, QStringLiteral("pw-1"));
        }
        // The next case starts without the replies of this one, and the wizard is gone before
        // connectedWizard() makes another.
        desk->clearAnswers();
        wizardPtr.reset();
    }
}

// The verification is asked once per address and showing: the next Continue
// looks the address up again without asking for another e-mail.
TEST_F(WizardDeskTest, VerificationIsRequestedOncePerShowing)
{
    connectedWizard();
    answerSearch(false);
    answerIdentities();
    lookUp(1, QStringLiteral("pw-1"));
    // Three requests make up the first round: the search, the list of identities and the request
    // for the verification e-mail.
    ASSERT_TRUE(waitForRequests(3));
    // The count above shows that the desk was asked, not that the wizard has taken in the replies.
    // The label is set when the round is over, and only then does a second Continue start a new
    // lookup.
    ASSERT_TRUE(spinUntil([&] { return !outlet<QLabel>("emailStatusLabel")->text().isEmpty(); }));
    wizard().nextButtonPushed();
    // Three from the first round and one more search. A repeated verification would bring further
    // requests, which the pause below gives time to arrive.
    ASSERT_TRUE(waitForRequests(4));
    spinFor(200ms); // no second verification may follow
    EXPECT_EQ(requestsTo(kSearch).size(), 2);
    EXPECT_EQ(requestsTo(QStringLiteral("PUT /api/v2/users/42/identities/901/request_verification.json")).size(), 1);
    EXPECT_EQ(outlet<QLabel>("emailStatusLabel")->text(), ContactSupportWindowController::verificationSentText(address));
}

// An address the desk does not know, for a new ticket: the second Continue
// goes straight to the page, Submit creates the account first, then the
// archive is gathered, uploaded, and sent with the anonymous request. The
// requester is an end-user: the company goes as the end-user company only.
TEST_F(WizardDeskTest, NewAccountThenTicketWithItsArchive)
{
    connectedWizard();
    // The search finds nothing, and for now no reply is arranged for creating the account.
    // Reaching the new-ticket page must not depend on one.
    answerSearch(std::nullopt);
    lookUp(0);
    // Continue means something else once this flag is set: it no longer looks the address up but
    // opens the page. Pushing it earlier would test the first meaning again.
    ASSERT_TRUE(spinUntil([&] { return wizard().needToCreateNewUser(); }));
    wizard().nextButtonPushed();
    // Checked without waiting, as no request stands between this push and the page; the search
    // count below confirms that.
    EXPECT_EQ(wizard().currentlyDisplayView(), outlet("profilerView"));
    EXPECT_EQ(requestsTo(kSearch).size(), 1);

    // The new account is answered as not verified, and the send has to go on all the same.
    desk->answerJson(QStringLiteral("POST /api/v2/users.json"),
                     QJsonObject{{QStringLiteral("user"), FakeSupportDesk::userRecord(77, address, false)}}, 201);
    answerUpload(QStringLiteral("up-7"));
    answerCreation(501);
    fillNewTicket(1);
    ASSERT_TRUE(outlet<QPushButton>("nextButton")->isEnabled());
    // Goes through the button and not through nextButtonPushed(), because click() does nothing on
    // a disabled button. The second click below depends on that.
    outlet<QPushButton>("nextButton")->click();
    // A second click while the first send is under way sends nothing more.
    EXPECT_FALSE(outlet<QPushButton>("nextButton")->isEnabled());
    outlet<QPushButton>("nextButton")->click();
    ASSERT_TRUE(waitForPage("thankYouView", 60s));
    EXPECT_TRUE(outlet<QPushButton>("nextButton")->isEnabled());

    QStringList routes;
    for (const DeskRequest &request : desk->requests())
        routes.append(request.route());
    // The order is forced by what each step needs: the account comes before the ticket, and the
    // upload comes before the creation, which carries its token. One entry for each route also
    // shows that the second click sent nothing.
    EXPECT_EQ(routes, (QStringList{kSearch, QStringLiteral("POST /api/v2/users.json"), kUpload, kCreateRequest}));
    const DeskRequest creation = requestsTo(kCreateRequest).constFirst();
    // The creation carries no sign-in at all. The desk learns whose ticket it is from the
    // requester's e-mail in the body, checked below.
    EXPECT_EQ(creation.authKind, DeskRequest::AuthKind::None);
    ASSERT_TRUE(creation.body.has_value());
    const QJsonObject request = creation.body->value(QStringLiteral("request")).toObject();
    EXPECT_EQ(request.value(QStringLiteral("comment")).toObject().value(QStringLiteral("uploads")).toString(), QStringLiteral("up-7"));
    EXPECT_EQ(request.value(QStringLiteral("requester")).toObject().value(QStringLiteral("email")).toString(), address);
    EXPECT_EQ(request.value(QStringLiteral("comment")).toObject().value(QStringLiteral("body")).toString(),
              QStringLiteral("It froze.\nTwice."));
    // The fields come as an array of id and value pairs. Turning them into a map makes the checks
    // independent of their order, and a field that was not sent reads as an empty string, which
    // matches neither expectation.
    QMap<qint64, QString> fields;
    for (const QJsonValue &field : request.value(QStringLiteral("custom_fields")).toArray())
        fields.insert(field.toObject().value(QStringLiteral("id")).toInteger(), field.toObject().value(QStringLiteral("value")).toString());
    EXPECT_EQ(fields.value(465067), QStringLiteral("-"));            // company, empty for an end-user
    EXPECT_EQ(fields.value(265394), QStringLiteral("Channel Nine")); // end-user company
    // The move to the end-user company applies to what is sent. The page and the profiler keep the
    // company as the user typed it.
    EXPECT_EQ(outlet<QLineEdit>("yourCompanyField")->text(), QStringLiteral("Channel Nine"));
    EXPECT_EQ(wizard().profiler().yourCompany(), QStringLiteral("Channel Nine"));
    EXPECT_FALSE(requestsTo(QStringLiteral("POST /api/v2/users.json")).constFirst().rawBody.contains("verified"));

    const QString page = deskAddress() + QStringLiteral("/tickets/501");
    const QString password = deskAddress() + QStringLiteral("/access/help");
    EXPECT_EQ(confirmationTitle(), QStringLiteral("Thank you!"));
    // The three values go into a single arg() call, which fills all the markers in one pass.
    // Chained calls would look for markers again inside the values already filled in.
    EXPECT_EQ(confirmationText(),
              QStringLiteral("We have now created a new Account and a new Ticket in our support desk\nusing the email address "
                             "that you provided %1.\n\nClick on the link below to set a password for your new account.\n%2\n\n"
                             "Once set, you will be able to review the status of your request and\nadd additional comments to "
                             "your ticket 501\n\nHere is the url to your ticket if needed (login required):\n%3\n\nWe have "
                             "also sent you an email with the confirmation ticket.\nYou can simply reply to that email to "
                             "update your ticket.\n\nWe will get back to you shortly!")
                  .arg(address, password, page));
    EXPECT_TRUE(linked(page));
    EXPECT_TRUE(linked(password));
    // The flag selects the text about a new account and is down again once the confirmation is
    // shown, so a later ticket does not announce another account.
    EXPECT_FALSE(wizard().newUserCreatedForTicket());
    EXPECT_EQ(outlet<QPushButton>("nextButton")->text(), QStringLiteral("Done"));
    EXPECT_FALSE(outlet("uploadingFilesWindow")->isVisible());
    // The support folder went once its archive was made; the archive stays.
    ASSERT_EQ(desktopEntries().size(), 1);
    EXPECT_TRUE(desktopEntries().constFirst().endsWith(QStringLiteral(".zip")));
}

// Two showings of the same wizard. The first gets a valid but empty listing, the second a refused
// sign-in; the search answer from the first stays in place, so the second lookup fails at the
// listing and not before it.
TEST_F(WizardDeskTest, ListingEmptyOrRefused)
{
    connectedWizard();
    answerSearch(true);
    answerListing({});
    lookUp(1, QStringLiteral("pw-1"));
    ASSERT_TRUE(waitForPage("ticketsView"));
    // Waited for apart from the page: that the page is on screen does not yet tell that the
    // listing has been evaluated.
    ASSERT_TRUE(spinUntil([&] { return !outlet("noTicketsFoundField")->isHidden(); }));
    EXPECT_EQ(outlet<QLabel>("noTicketsFoundField")->text(),
              QStringLiteral("No Tickets found for this email address:\n%1.\n\nVerify your email address or submit a new ticket.")
                  .arg(address));
    EXPECT_TRUE(outlet("ticketListingTableView")->isHidden());
    EXPECT_FALSE(outlet<QPushButton>("nextButton")->isEnabled());

    // The desk refuses the password: back to the contact page, password gone.
    ASSERT_TRUE(showConnected());
    // Takes the place of the empty listing for the same route. The 401 is the desk's reply to the
    // user's own sign-in, which is why the wizard blames the password and not the connection.
    HttpResponse refused;
    refused.status = 401;
    refused.reason = "Unauthorized";
    refused.body = "{}";
    desk->answer(kOwnRequests, refused);
    lookUp(1, QStringLiteral("wrong"));
    ASSERT_TRUE(spinUntil([&] { return outlet<QLabel>("emailStatusLabel")->text() == ContactSupportWindowController::signInRefusedText(); }, 15s));
    EXPECT_EQ(wizard().currentlyDisplayView(), outlet("contactTypeView"));
    EXPECT_EQ(colorOf("emailStatusLabel"), kRed);
    // The password has to go from two places, the field and the sign-in kept by the controller. If
    // the second stayed, the next Continue could reuse a password the desk has already refused.
    EXPECT_TRUE(outlet<QLineEdit>("passwordField")->text().isEmpty());
    EXPECT_FALSE(wizard().zendeskController().hasUserSignInForEmail(address));
    EXPECT_NE(wizard().shakeAnimation(), nullptr);
}

// An update with the support files: one upload, then one update of the
// selected ticket with the token and the reply as typed.
TEST_F(WizardDeskTest, UpdateWithFilesOfTheSelectedTicket)
{
    connectedWizard();
    answerSearch(true);
    // The table keeps this order: row 0 is ticket 11 and row 1 is ticket 14. Row 1 is selected
    // below, so a wizard that simply took the first ticket would be caught.
    answerListing({{11, QStringLiteral("Open one")}, {14, QStringLiteral("No sound")}});
    lookUp(1, QStringLiteral("pw-1"));
    ASSERT_TRUE(waitForPage("ticketsView"));
    auto *table = outlet<QTableWidget>("ticketListingTableView");
    // A row can be selected only once it exists, and the rows come with the listing's reply, which
    // may be later than the page.
    ASSERT_TRUE(spinUntil([&] { return table->rowCount() == 2; }));
    table->selectRow(1);
    wizard().nextButtonPushed();
    ASSERT_EQ(wizard().currentlyDisplayView(), outlet("updateTicketView"));
    outlet<QComboBox>("occuredReplyPopUpButton")->setCurrentIndex(1);
    wizard().occuredReplyAction();
    outlet<QTextEdit>("replyDescriptionTextView")->setPlainText(QStringLiteral("Still \"silent\"\nafter restart."));
    answerUpload(QStringLiteral("up-9"));
    desk->answerJson(QStringLiteral("PUT /api/v2/requests/14.json"),
                     QJsonObject{{QStringLiteral("request"), QJsonObject{{QStringLiteral("id"), 14}}}});
    // Forgets the lookup and its listings, so that the list compared below holds the send alone.
    desk->clearRequests();
    wizard().updateTicketFromRelatedTickets();
    // Nothing here touches the box for attaching files, so the update takes the path with files.
    // FailuresOfASend clears that box to get the path without an upload.
    EXPECT_EQ(wizard().zendeskCurrentAction(), ContactSupportWindowController::UpdateWithFiles);
    ASSERT_TRUE(waitForPage("thankYouView", 60s));

    QStringList routes;
    for (const DeskRequest &request : desk->requests())
        routes.append(request.route());
    EXPECT_EQ(routes, (QStringList{kUpload, QStringLiteral("PUT /api/v2/requests/14.json")}));
    const DeskRequest update = desk->requests().constLast();
    // Unlike the creation of a ticket, an update is signed with the user's own password, the one
    // given at the lookup.
    EXPECT_EQ(update.authKind, DeskRequest::AuthKind::Password);
    const QJsonObject comment = update.body->value(QStringLiteral("request")).toObject().value(QStringLiteral("comment")).toObject();
    EXPECT_EQ(comment.value(QStringLiteral("uploads")).toString(), QStringLiteral("up-9"));
    // Double quotes reach the desk as single quotes while the line break stays: a typed "silent"
    // is sent as 'silent'.
    EXPECT_EQ(comment.value(QStringLiteral("body")).toString(), QStringLiteral("Still 'silent'\nafter restart."));
    EXPECT_EQ(confirmationTitle(), QStringLiteral("Thank you!"));
    const QString page = deskAddress() + QStringLiteral("/tickets/14");
    EXPECT_EQ(confirmationText(),
              QStringLiteral("Your ticket (#14 - No sound) has been updated.\n\nTo review the status of the ticket and add "
                             "additional comments, follow the link below:\n%1\n\nAn email has been sent to this address: "
                             "%2.\n\nWe will get back to you shortly!")
                  .arg(page, address));
    EXPECT_TRUE(linked(page));

    // An answer that comes when no row is selected shows nothing.
    wizard().previousButtonPushed();
    wizard().previousButtonPushed();
    table->clearSelection();
    outlet<QLabel>("thankYouTitleField")->clear();
    // Called directly, as the desk's reply would call it, with the id of the ticket that was just
    // updated. With no row selected there is no subject to name, so the page must stay and the
    // title must remain empty.
    wizard().zendeskTicketUpdatedSuccessFullyWithTicketUniqueID(QStringLiteral("14"));
    EXPECT_NE(wizard().currentlyDisplayView(), outlet("thankYouView"));
    EXPECT_TRUE(confirmationTitle().isEmpty());
}

// "Gather Logs…": the folder panel titled "Save" at the path prefix, the
// archive in the chosen folder, its folder removed; a too-large folder gives
// the long text and leaves the moved items beside the archive.
TEST_F(WizardDeskTest, GatherLogsIntoTheChosenFolder)
{
    for (const bool tooLarge : {false, true}) {
        SCOPED_TRACE(tooLarge ? "too large" : "small");
        if (tooLarge) {
            // A sparse file has the full length but takes next to no disk space, so the test can
            // go over the limit cheaply.
            ASSERT_TRUE(makeSparseFile(root + QStringLiteral("/files/capture.mov"), 71000000));
        }
        // Both rounds list capture.mov, but it exists in the second alone. The first round thus
        // also shows that a listed file which is not there does not stop the gathering.
        delegate.supportFiles = {root + QStringLiteral("/files/VNTV Log.log"), root + QStringLiteral("/files/capture.mov")};
        const QString chosen = makeTempFolder(QStringLiteral("chosen"));
        connectedWizard();
        // The recording panel gives this folder as the user's choice, so it has to be set before
        // the click that opens the panel.
        panels->folder = chosen;
        chooseRow(2);
        wizard().nextButtonPushed();
        outlet<QComboBox>("occuredPopUpButton")->setCurrentIndex(1);
        wizard().occuredAction();
        outlet<QPushButton>("nextButton")->click();
        EXPECT_EQ(panels->prompts, QStringList{QStringLiteral("Save")});
        ASSERT_TRUE(waitForPage("thankYouView", 60s));
        // Gathering into a folder works without the desk. connectedWizard() cleared the requests
        // made by showing the window, so the list must still be empty.
        EXPECT_TRUE(desk->requests().isEmpty());
        const QString archive = wizard().zippedSupportFolderPath();
        EXPECT_EQ(QFileInfo(archive).absolutePath(), chosen);
        EXPECT_TRUE(QFileInfo::exists(archive));
        // Cutting the four characters of ".zip" off the archive's path gives the support folder it
        // was made from: X.zip came from X. The folder must be gone while the archive stays.
        EXPECT_FALSE(QFileInfo::exists(archive.chopped(4)));
        EXPECT_EQ(confirmationTitle(), QStringLiteral("You're almost done!"));
        if (!tooLarge) {
            EXPECT_EQ(confirmationText(),
                      QStringLiteral("All the files required for support have been gathered and compressed in one file.\nYou "
                                     "can find the file here:\n%1\n\nNow you will need to either create or update a support "
                                     "ticket on our support desk from a computer with Internet access.\n\nYou can access our "
                                     "support desk here: %2")
                          .arg(archive, deskAddress()));
        } else {
            EXPECT_EQ(confirmationText(),
                      QStringLiteral("All the files required for support have been gathered and compressed in one file.\n\n"
                                     "You can find the file here\n%1\n\nNow you will need to either create or update a "
                                     "support ticket on our support desk from a computer with internet access.\nYou can "
                                     "access our support desk here: \"%2\"\n\nNote that the zip file is too big (over the "
                                     "7MB limit) and you won't be able to attach it on the support desk. Before going on our "
                                     "support desk upload this file to an FTP server or a file sharing service and send us "
                                     "the link and credentials when you create the support ticket.")
                          .arg(archive, deskAddress()));
            // The oversized file is moved into a folder beside the archive, named after it: X.zip
            // goes with X_TooLarge. It must really be there, since the user is told to send it
            // separately.
            EXPECT_TRUE(QFileInfo::exists(archive.chopped(4) + QStringLiteral("_TooLarge/capture.mov")));
        }
        EXPECT_TRUE(linked(deskAddress()));
        EXPECT_EQ(outlet<QPushButton>("nextButton")->text(), QStringLiteral("Done"));
        wizardPtr.reset();
        QDir(chosen).removeRecursively();
    }

    // No desk set up on this computer: the sentence says so rather than
    // ending on nothing.
    QFile::remove(root + QStringLiteral("/files/capture.mov"));
    // The large file is gone again, so the short text applies and the sentence about the desk is
    // the last one.
    delegate.supportFiles = {root + QStringLiteral("/files/VNTV Log.log")};
    const QString chosen = makeTempFolder(QStringLiteral("chosen"));
    connectedWizard();
    panels->folder = chosen;
    chooseRow(2);
    wizard().nextButtonPushed();
    outlet<QComboBox>("occuredPopUpButton")->setCurrentIndex(1);
    wizard().occuredAction();
    // Emptied only now, because connecting and reaching this page need a desk. The address is
    // looked up when the confirmation is written, so the late change still takes effect.
    setDeskHost(QString());
    outlet<QPushButton>("nextButton")->click();
    ASSERT_TRUE(waitForPage("thankYouView", 60s));
    EXPECT_TRUE(confirmationText().endsWith(
        QStringLiteral("You can access our support desk here: (no support desk address is set up on this computer: "
                       "ask your supplier for it)")))
        << confirmationText().toStdString();
    wizardPtr.reset();
    QDir(chosen).removeRecursively();
}

// A new ticket whose folder is too large: the description ends with the
// warning, and the confirmation names the "_TooLarge" folder.
TEST_F(WizardDeskTest, TooLargeNewTicketWarnsInTheDescriptionAndTheConfirmation)
{
    // The oversized file is the one support file here, so whatever ends up in the "_TooLarge"
    // folder can be told by its name.
    ASSERT_TRUE(makeSparseFile(root + QStringLiteral("/files/capture.mov"), 71000000));
    delegate.supportFiles = {root + QStringLiteral("/files/capture.mov")};
    connectedWizard();
    answerSearch(true);
    lookUp(0);
    ASSERT_TRUE(waitForPage("profilerView"));
    fillNewTicket();
    answerUpload();
    answerCreation(502);
    outlet<QPushButton>("nextButton")->click();
    ASSERT_TRUE(waitForPage("thankYouView", 60s));
    // Derived from the archive's path as in the gathering test: X.zip without its last four
    // characters, then the suffix.
    const QString tooLargeFolder = wizard().zippedSupportFolderPath().chopped(4) + QStringLiteral("_TooLarge");
    const QString body = requestsTo(kCreateRequest).constFirst().body->value(QStringLiteral("request")).toObject()
                             .value(QStringLiteral("comment")).toObject().value(QStringLiteral("body")).toString();
    // The user's own words come first and unchanged, with the warning after them. Checking start
    // and end separately leaves room for the list of files in between.
    EXPECT_TRUE(body.startsWith(QStringLiteral("It froze.\nTwice.\n\n\nWarning!\n")));
    EXPECT_TRUE(body.endsWith(QStringLiteral("The ticket will only be processed when these files are received.\n\n")));
    EXPECT_TRUE(body.contains(QStringLiteral("capture.mov\n")));
    EXPECT_EQ(confirmationTitle(), QStringLiteral("You're almost done!"));
    const QString page = deskAddress() + QStringLiteral("/tickets/502");
    EXPECT_EQ(confirmationText(),
              QStringLiteral("A new ticket (502) has been created on our support desk\nbut some files could not be uploaded as "
                             "they are too big.\nWe have gathered and compressed all of them in one file that you can find "
                             "here:\n%1\n\nPlease upload this file to an FTP server or a file sharing service,\nand send us "
                             "the link through the support desk:\n%2\n\nWe will get back to you as soon as we have received "
                             "all the required files.")
                  .arg(tooLargeFolder, page));
    EXPECT_TRUE(linked(page));
}

// What each failure of a send leaves: the page and its text, and what was
// (not) asked of the desk after it.
TEST_F(WizardDeskTest, FailuresOfASend)
{
    // The three ways into a failure: sending a new ticket, sending an update, or the lookup on the
    // contact page, which fails before there is anything to send.
    enum class Flow { NewTicket, Update, Lookup };
    struct Case {
        const char *name;
        Flow flow;
        // Run at a moment the flow chooses. For the two sends that is after the pages are filled
        // in, so the steps before them still meet a working desk.
        std::function<void()> arrange;
        const char *page;
        QString title;   // confirmation title, or the information line for the contact page
        QString text;    // the start of the confirmation text
        QStringList absent; // routes never asked
    };
    // Static, so the lambdas in the table can use it although they capture nothing but this.
    static const auto status = [](int code) {
        HttpResponse response;
        response.status = code;
        response.reason = "Failed";
        response.body = "{}";
        return response;
    };
    const QString deskText = QStringLiteral("We could not create your support ticket.");
    // A failed upload must keep the ticket from being created, so the creation is listed as
    // absent. For a failed creation or update the list is empty, because the failing request
    // itself was made. Without a connection the wizard falls back to the contact page and no
    // confirmation appears.
    const QList<Case> cases{
        {"upload 500", Flow::NewTicket, [this] { desk->answer(kUpload, status(500)); },
         "thankYouView", QStringLiteral("Error!"), deskText, {kCreateRequest}},
        {"creation 422", Flow::NewTicket, [this] { answerUpload(); desk->answer(kCreateRequest, status(422)); },
         "thankYouView", QStringLiteral("Error!"), deskText, {}},
        {"creation 503", Flow::NewTicket, [this] { answerUpload(); desk->answer(kCreateRequest, status(503)); },
         "thankYouView", QStringLiteral("Error!"), deskText, {}},
        {"update 404", Flow::Update, [this] { desk->answer(QStringLiteral("PUT /api/v2/requests/11.json"), status(404)); },
         "thankYouView", QStringLiteral("Error!"), QStringLiteral("We could not update your support ticket."), {}},
        {"search 500", Flow::Lookup, [this] { desk->answer(kSearch, status(500)); },
         "contactTypeView", ContactSupportWindowController::offlineText(), QString(), {}},
        {"zip failing", Flow::NewTicket,
         [this] {
             Profiler::Sources sources = wizard().profiler().sources();
             // The Unix program false does nothing and exits with status 1, which is the number
             // the expected text quotes. The upload and the creation are answered all the same, so
             // their absence is the wizard's decision and not the result of a missing reply.
             sources.zipProgram = QStringLiteral("false");
             wizard().profiler().setSources(sources);
             answerUpload();
             answerCreation(600);
         },
         "thankYouView", QStringLiteral("Error!"),
         QStringLiteral("The support files could not be compressed (zip exit status 1).\nThey are in this folder:\n"),
         {kUpload, kCreateRequest}},
        {"network failure", Flow::NewTicket, [this] { desk.reset(); },
         "contactTypeView", ContactSupportWindowController::offlineText(), QString(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for every case, since the network failure case destroys it. The host and the
        // certificate authority belong to this one desk, so both have to be set again before a
        // wizard connects to it.
        desk = std::make_unique<FakeSupportDesk>();
        setDeskHost(desk->host());
        ZendeskController::setAdditionalCaCertificates({desk->authority()});
        connectedWizard();
        answerSearch(true);
        answerListing({{11, QStringLiteral("Open one")}});
        QStringList alerts;
        // The presenter answers in place of a user and writes into the local list by reference. It
        // is therefore replaced at the end of the round, before that list goes out of scope.
        platform::Alert::setPresenter([&](const platform::Alert &alert) {
            alerts.append(alert.messageText());
            return 0;
        });
        if (c.flow == Flow::Lookup) {
            // Arranged before the lookup, where it overrides the working search answer from above.
            c.arrange();
            lookUp(0);
            ASSERT_TRUE(spinUntil([&] { return information() == c.title; }, 15s));
            EXPECT_EQ(alerts, QStringList{QStringLiteral("Connection failed !")});
        } else if (c.flow == Flow::NewTicket) {
            lookUp(0);
            ASSERT_TRUE(waitForPage("profilerView"));
            fillNewTicket();
            // As late as possible: the lookup and the page have succeeded, so the failure hits the
            // send and nothing earlier.
            c.arrange();
            outlet<QPushButton>("nextButton")->click();
        } else {
            lookUp(1, QStringLiteral("pw-1"));
            ASSERT_TRUE(waitForPage("ticketsView"));
            ASSERT_TRUE(spinUntil([&] { return outlet<QTableWidget>("ticketListingTableView")->rowCount() == 1; }));
            outlet<QTableWidget>("ticketListingTableView")->selectRow(0);
            wizard().nextButtonPushed();
            outlet<QComboBox>("occuredReplyPopUpButton")->setCurrentIndex(1);
            wizard().occuredReplyAction();
            outlet<QTextEdit>("replyDescriptionTextView")->setPlainText(QStringLiteral("More"));
            // Without files the update is a single PUT. No upload is arranged in this case, and
            // none should be needed to reach the failure.
            outlet<QCheckBox>("attachFileReplyCheckBox")->setChecked(false);
            c.arrange();
            wizard().updateTicketFromRelatedTickets();
        }
        // The page names are C strings, so their contents have to be compared; == would compare
        // the pointers.
        if (strcmp(c.page, "thankYouView") == 0) {
            ASSERT_TRUE(waitForPage(c.page, 60s));
            EXPECT_EQ(confirmationTitle(), c.title);
            EXPECT_TRUE(confirmationText().startsWith(c.text)) << confirmationText().toStdString();
        } else {
            // Losing the desk leads back to the contact page with the new-ticket row disabled and
            // the gathering row, which needs no connection, already chosen.
            ASSERT_TRUE(spinUntil([&] { return information() == c.title; }, 60s));
            EXPECT_EQ(wizard().currentlyDisplayView(), outlet(c.page));
            EXPECT_FALSE(row(0)->isEnabled());
            EXPECT_TRUE(row(2)->isChecked());
        }
        EXPECT_FALSE(outlet("uploadingFilesWindow")->isVisible());
        spinFor(200ms); // the routes left out may not be asked for late
        // The network failure case has no desk left to question.
        if (desk) {
            for (const QString &route : c.absent)
                EXPECT_TRUE(requestsTo(route).isEmpty()) << route.toStdString();
        }
        if (QString(c.name) == QStringLiteral("zip failing")) {
            // When compressing fails, the support folder must stay, as the text sends the user
            // there. The path is again that of the archive without ".zip".
            EXPECT_TRUE(QFileInfo::exists(wizard().zippedSupportFolderPath().chopped(4) + QStringLiteral("/Customer Infos.plist")));
        }
        platform::Alert::setPresenter([](const platform::Alert &) { return 0; });
        wizardPtr.reset();
        // Clears what this case left, such as the folder kept by the failed zip, and gives the
        // next one an empty desktop.
        QDir(desktop).removeRecursively();
        QDir().mkpath(desktop);
    }
}

// Cancelling the upload closes the sheet, keeps the page, and the ticket is
// never created.
TEST_F(WizardDeskTest, CancelDuringUploadKeepsThePageAndCreatesNothing)
{
    connectedWizard();
    answerSearch(true);
    lookUp(0);
    ASSERT_TRUE(waitForPage("profilerView"));
    fillNewTicket();
    answerUpload(QStringLiteral("up-late"), 1500ms);
    // Arranged although it must not be used: a creation made by mistake would succeed and be
    // recorded, so the empty list at the end means something.
    answerCreation(700);
    outlet<QPushButton>("nextButton")->click();
    // Both halves matter. The sheet alone could already be up during the gathering, while the
    // recorded upload shows that the desk has the request and is holding its reply back.
    ASSERT_TRUE(spinUntil([&] { return outlet("uploadingFilesWindow")->isVisible() && !requestsTo(kUpload).isEmpty(); }, 60s));
    EXPECT_FALSE(outlet<QPushButton>("nextButton")->isEnabled());
    wizard().cancelUpload();
    // Sheet and button are checked directly after the call, without running the event loop:
    // cancelling has to take effect at once and not when the upload's reply arrives.
    EXPECT_FALSE(outlet("uploadingFilesWindow")->isVisible());
    EXPECT_TRUE(outlet<QPushButton>("nextButton")->isEnabled()); // it can be sent again
    spinFor(2500ms); // past the late upload's answer (1.5 s): no ticket may be made from it
    EXPECT_EQ(wizard().currentlyDisplayView(), outlet("profilerView"));
    EXPECT_TRUE(requestsTo(kCreateRequest).isEmpty());
    EXPECT_EQ(outlet<QPushButton>("nextButton")->text(), QStringLiteral("Submit New Ticket"));
}

// The desk's ticket fields are read once a run, in order, and the device
// model's tag then comes from the last of them.
TEST_F(WizardDeskTest, TicketFieldChainThenDeviceModel)
{
    // Builds one ticket field with a single option. The name is what the wizard has on its side,
    // such as the device model, and the value is the tag the desk uses for it.
    const auto field = [](qint64 id, const QString &name, const QString &value) {
        return QJsonObject{{QStringLiteral("ticket_field"),
                            QJsonObject{{QStringLiteral("id"), id},
                                        {QStringLiteral("custom_field_options"),
                                         QJsonArray{QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}}}}}}};
    };
    // The three answers must be in place before the window is shown, because the reading starts
    // with the showing.
    desk->answerJson(QStringLiteral("GET /api/v2/ticket_fields/246855.json"), field(246855, QStringLiteral("VanteloVideo"), QStringLiteral("vantelo_video")));
    desk->answerJson(QStringLiteral("GET /api/v2/ticket_fields/254783.json"), field(254783, QStringLiteral("12"), QStringLiteral("linux_12")));
    desk->answerJson(QStringLiteral("GET /api/v2/ticket_fields/263331.json"), field(263331, QStringLiteral("ProLiant DL380"), QStringLiteral("proliant_dl380")));
    // connectedWizard() would not do here: it clears the recorded requests after the showing, and
    // the requests made by the showing are what this test looks at.
    makeWizard();
    Profiler::Sources sources = wizard().profiler().sources();
    sources.productNamePath = root + QStringLiteral("/product_name");
    wizard().profiler().setSources(sources);
    ASSERT_TRUE(showConnected());
    // The tag comes out of the last field, so once it is there the earlier two have been read and
    // the order can be compared.
    ASSERT_TRUE(spinUntil([&] { return wizard().zendeskController().zendeskFieldTagForDeviceModelName() == QStringLiteral("proliant_dl380"); }, 15s));
    QStringList fields;
    for (const DeskRequest &request : desk->requests()) {
        // Showing the window may ask the desk for other things as well, so the list is narrowed to
        // the ticket fields.
        if (request.path.startsWith(QStringLiteral("/api/v2/ticket_fields/")))
            fields.append(request.path);
    }
    EXPECT_EQ(fields, (QStringList{QStringLiteral("/api/v2/ticket_fields/246855.json"), QStringLiteral("/api/v2/ticket_fields/254783.json"),
                                   QStringLiteral("/api/v2/ticket_fields/263331.json")}));
    // Showing the window again reads no field again.
    wizard().window()->close();
    // Cleared between closing and showing, so that a field found afterwards can only come from the
    // second showing.
    desk->clearRequests();
    ASSERT_TRUE(showConnected());
    spinFor(200ms); // no field may be read again late
    for (const DeskRequest &request : desk->requests())
        EXPECT_FALSE(request.path.startsWith(QStringLiteral("/api/v2/ticket_fields/"))) << request.path.toStdString();
}
