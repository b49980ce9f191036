/*
 * Drives the support wizard through its pages and reads the results back from its widgets, its
 * profiler, its desk controller and the requests that reached the fake desk. A test builds a
 * wizard with makeWizard() before anything else, picks a contact type with chooseRow() (0 new
 * ticket, 1 update, 2 gather logs), and then calls the wizard's actions as the buttons would. The
 * chosen row decides which fields are shown, which answers are mandatory and how the pages are
 * laid out. Tests that count desk requests after connecting first wait for the start-up traffic to
 * end and clear the list.
 */
#include "WizardTestSupport.h"

#include <QDateTimeEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QTest>
#include <QTextEdit>

using namespace vantelo::test;

namespace {
const QColor kRed(Qt::red);
const QColor kBlack(Qt::black);
}

// checkEmailAddress() returns true for a bad address. The cases pin its rules: exactly one @
// unless the field is empty, and after it a dot that is neither the first nor the last character.
// The part before the @ may be empty, so "@example.org" passes.
TEST_F(WizardTest, EmailCheckRulesAndBlanksWrittenBack)
{
    makeWizard();
    struct Case {
        QString typed;
        QString written;
        bool invalid;
    };
    const QList<Case> cases{
        {QStringLiteral("user@example.org"), QStringLiteral("user@example.org"), false},
        {QStringLiteral(" us er@exa\tmple.org\n"), QStringLiteral("user@example.org"), false},
        {QStringLiteral("@example.org"), QStringLiteral("@example.org"), false},
        {QStringLiteral("user@mail.example.co.uk"), QStringLiteral("user@mail.example.co.uk"), false},
        {QString(), QString(), false},
        {QStringLiteral("user@exa@mple.org"), QStringLiteral("user@exa@mple.org"), true},
        {QStringLiteral("user@example"), QStringLiteral("user@example"), true},
        {QStringLiteral("user@.example.org"), QStringLiteral("user@.example.org"), true},
        {QStringLiteral("user@example."), QStringLiteral("user@example."), true},
        {QStringLiteral("user.example.org"), QStringLiteral("user.example.org"), true},
    };
    auto *field = outlet<QLineEdit>("emailField");
    for (const Case &c : cases) {
        field->setText(c.typed);
        EXPECT_EQ(wizard().checkEmailAddress(), c.invalid) << c.typed.toStdString();
        EXPECT_EQ(field->text(), c.written) << c.typed.toStdString();
        EXPECT_EQ(outlet<QLabel>("emailStatusLabel")->text(),
                  c.invalid ? QStringLiteral("Invalid email address.") : QString())
            << c.typed.toStdString();
        // The profiler is compared only for accepted addresses; what it holds after a refused one
        // is left open here.
        if (!c.invalid) {
            EXPECT_EQ(wizard().profiler().email(), c.written);
        }
    }

    // Typing goes through the same check: blanks vanish as they are typed.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("a b@c.de"));
    EXPECT_EQ(field->text(), QStringLiteral("ab@c.de"));
}

// An empty field must not show an error while the user has yet to type, so the live check lets it
// pass. Continue applies the stricter rule, and the refusal comes before any request to the desk.
TEST_F(WizardTest, EmptyAddressPassesTheLiveCheckButContinueRefusesIt)
{
    makeWizard();
    chooseRow(0);
    outlet<QLineEdit>("emailField")->clear();
    EXPECT_FALSE(wizard().checkEmailAddress());
    // Taken before the push, because the shake uses the window's position at its start as its
    // first key value.
    const QPoint origin = wizard().window()->pos();
    wizard().nextButtonPushed();
    EXPECT_EQ(outlet<QLabel>("emailStatusLabel")->text(), QStringLiteral("Invalid email address."));
    EXPECT_EQ(colorOf("emailLabel"), kRed);
    ASSERT_NE(wizard().shakeAnimation(), nullptr);
    EXPECT_EQ(wizard().shakeAnimation()->keyValueAt(0).toPoint(), origin);
    // A refusal leaves the wizard on the page it was on.
    EXPECT_EQ(wizard().currentlyDisplayView(), outlet("contactTypeView"));
    EXPECT_TRUE(desk->requests().isEmpty());
}

// Any HTTP answer counts as reachable, even 404, since it proves that the desk was contacted. The
// two rows that need the desk become available and the system profile starts by itself.
TEST_F(WizardTest, DeskAnsweringHomeWithAnErrorIsReachableAndStartsTheSystemProfile)
{
    makeWizard();
    ASSERT_TRUE(showAndWaitForCheck());
    EXPECT_TRUE(wizard().connectedToZendesk());
    EXPECT_TRUE(row(0)->isEnabled());
    EXPECT_TRUE(row(1)->isEnabled());
    // The wait ends as soon as the connecting text is replaced, so the label already shows the
    // next stage while the profile is still being gathered.
    EXPECT_EQ(information(), QStringLiteral("Retrieving System Profile. Be patient, this may take a while..."));
    ASSERT_TRUE(spinUntil([&] { return wizard().systemProfileIsRetrieved(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(outlet<QLabel>("informationLabel")->isHidden());

    // The check is the first request; the desk's ticket fields follow it.
    const QList<DeskRequest> requests = desk->requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().route(), QStringLiteral("GET /home")); // unscripted: answered 404
    EXPECT_EQ(requests.first().authKind, DeskRequest::AuthKind::None);
    // Both spellings are looked up so that the result does not depend on the case in which the
    // header names were kept. The reachability check must not carry any sign-in.
    EXPECT_FALSE(requests.first().headers.contains("authorization"));
    EXPECT_FALSE(requests.first().headers.contains("Authorization"));
    // Later requests may have joined the list by now, so only the entries for this route are
    // counted.
    EXPECT_EQ(deskRoutes().count(QStringLiteral("GET /home")), 1);
}

// All three causes lead to the same state: the desk rows disabled, the gather-logs row chosen by
// the wizard itself and Continue usable. Only the warning text differs, with its own wording when
// no desk is configured.
TEST_F(WizardTest, UnreachableOrUnconfiguredDeskGivesTheOfflineMode)
{
    struct Case {
        const char *name;
        std::function<void(WizardTest &)> arrange;
        QString text;
    };
    // Declared outside the cases because a lambda holds it by reference and its request list is
    // read in each round. SetUp registers only the authority of the fixture's own desk, so the TLS
    // handshake with this one fails.
    FakeSupportDesk stranger; // an authority the wizard does not trust
    const QList<Case> cases{
        {"closed port", [](WizardTest &) { setDeskHost(QStringLiteral("localhost:%1").arg(closedPort())); },
         ContactSupportWindowController::offlineText()},
        {"untrusted certificate", [&stranger](WizardTest &) { setDeskHost(stranger.host()); },
         ContactSupportWindowController::offlineText()},
        {"not configured", [](WizardTest &) { setDeskHost(QString()); },
         ContactSupportWindowController::notConfiguredText()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The host is changed before the wizard is built and shown, so the check already runs
        // against it.
        c.arrange(*this);
        desk->clearRequests();
        makeWizard();
        ASSERT_TRUE(showAndWaitForCheck());
        EXPECT_FALSE(wizard().connectedToZendesk());
        EXPECT_EQ(information(), c.text);
        EXPECT_EQ(colorOf("informationLabel"), kRed);
        // The warning stays clear of the buttons, whole.
        auto *label = outlet<QLabel>("informationLabel");
        for (const char *button : {"previousButton", "nextButton"})
            EXPECT_FALSE(label->geometry().intersects(outlet(button)->geometry())) << button;
        // heightForWidth() is the height the wrapped text needs at the label's present width; a
        // smaller label would cut off the warning's last lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_FALSE(row(0)->isEnabled());
        EXPECT_FALSE(row(1)->isEnabled());
        EXPECT_TRUE(row(2)->isChecked());
        EXPECT_TRUE(outlet("zendeskEmailView")->isHidden());
        EXPECT_TRUE(outlet<QPushButton>("nextButton")->isEnabled());
        EXPECT_TRUE(desk->requests().isEmpty());
        // The failed handshake ends the connection before an HTTP request can be read, so the
        // other desk has recorded nothing either.
        EXPECT_TRUE(stranger.requests().isEmpty());
        wizardPtr.reset();
    }
}

// Row 2 sends nothing to the desk, so it asks for neither an address nor the user's details.
// Continue leads straight to the profiler page, where its button gathers the logs.
TEST_F(WizardTest, GatherLogsRowGoesOnWithoutTheDeskAndNeedsOnlyTheOccurredAnswer)
{
    makeWizard();
    ASSERT_TRUE(showConnected());
    // showConnected() returns only when no request is in progress, so whatever is listed after
    // this line was caused by the steps below.
    desk->clearRequests();
    chooseRow(2);
    EXPECT_TRUE(outlet("zendeskEmailView")->isHidden());
    EXPECT_TRUE(outlet<QPushButton>("nextButton")->isEnabled());
    wizard().nextButtonPushed();
    EXPECT_EQ(wizard().currentlyDisplayView(), outlet("profilerView"));
    EXPECT_EQ(outlet<QPushButton>("nextButton")->text(), QStringLiteral("Gather Logs…"));
    EXPECT_TRUE(outlet("userInfosView")->isHidden());
    EXPECT_TRUE(desk->requests().isEmpty());

    // Only the occurred answer is missing.
    wizard().gatherAndSave();
    // The refusal sets this flag, and from then on the end of editing in a field repeats the
    // check.
    EXPECT_TRUE(wizard().triedToSend());
    EXPECT_EQ(colorOf("occuredLabel"), kRed);
    // These answers are empty as well, but for row 2 they are not mandatory and must stay
    // unmarked.
    for (const char *label : {"yourNameLabel", "yourCompanyLabel", "titleLabel", "problemDescriptionLabel", "requesterTypeLabel"})
        EXPECT_EQ(colorOf(label), kBlack) << label;
    EXPECT_EQ(outlet<QLabel>("missingInfosLabel")->text(), QStringLiteral("Fields marked with an asterisk (*) are mandatory."));
    EXPECT_NE(wizard().shakeAnimation(), nullptr);

    // Once refused, every end of editing re-checks and clears the marks given since.
    auto *occured = outlet<QComboBox>("occuredPopUpButton");
    // Item 0 stands for no answer. setCurrentIndex() does not emit activated(), the signal of a
    // user's choice, so the action is called directly.
    occured->setCurrentIndex(1);
    wizard().occuredAction();
    // The title field has nothing to do with the mark. Ending the edit there is enough, since the
    // whole check runs again and finds the occurred answer given.
    wizard().controlTextShouldEndEditing(outlet<QLineEdit>("titleField"));
    EXPECT_EQ(colorOf("occuredLabel"), kBlack);
    EXPECT_TRUE(outlet("missingInfosLabel")->isHidden());
}

// Follows the desk password through its life: it is demanded for row 1, emptied whenever the
// address or the contact type changes, and dropped together with the sign-in when the window
// closes.
TEST_F(WizardTest, UpdateRowAsksForTheDeskPasswordAndForgetsIt)
{
    makeWizard();
    ASSERT_TRUE(showConnected());
    desk->clearRequests();
    chooseRow(1);
    auto *password = outlet<QLineEdit>("passwordField");
    EXPECT_FALSE(password->isHidden());
    EXPECT_FALSE(outlet("passwordLabel")->isHidden());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    // A valid address leaves the password as the only thing missing, so the refusal can only be
    // due to it.
    outlet<QLineEdit>("emailField")->setText(QStringLiteral("user@example.org"));
    wizard().nextButtonPushed();
    EXPECT_EQ(colorOf("passwordLabel"), kRed);
    EXPECT_NE(wizard().shakeAnimation(), nullptr);
    EXPECT_TRUE(desk->requests().isEmpty());

    // Typing the address or changing the contact type clears the password.
    password->setText(QStringLiteral("s3cret"));
    // Typed with key events, because the rule concerns a user's editing of the address. A password
    // entered for one address must not be used with another.
    QTest::keyClicks(outlet<QLineEdit>("emailField"), QStringLiteral("x"));
    EXPECT_TRUE(password->text().isEmpty());
    password->setText(QStringLiteral("s3cret"));
    chooseRow(0);
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_TRUE(password->isHidden());
    chooseRow(2);
    EXPECT_TRUE(password->isHidden());

    // With a password the lookup goes out with the user's own sign-in held.
    chooseRow(1);
    outlet<QLineEdit>("emailField")->setText(QStringLiteral("user@example.org"));
    // The password goes in last, since choosing a row and typing an address both empty this field.
    password->setText(QStringLiteral("s3cret"));
    wizard().nextButtonPushed();
    EXPECT_TRUE(wizard().zendeskController().hasUserSignInForEmail(QStringLiteral("user@example.org")));
    // No events are processed between the push and these checks, so the lookup cannot have been
    // answered and the waiting state is still visible.
    EXPECT_FALSE(outlet<QPushButton>("nextButton")->isEnabled());
    EXPECT_EQ(information(), QStringLiteral("Validating email address…"));
    // Closing happens while the lookup is still open, and the password and the sign-in must be
    // gone at once, without waiting for the answer.
    wizard().window()->close();
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_FALSE(wizard().zendeskController().hasUserSignInForEmail(QStringLiteral("user@example.org")));
}

// Runs the check of the new-ticket page against one missing answer at a time. Each round fills in
// everything, takes one answer away and then compares the colour of all seven labels, so a mark
// left over from the round before would show up.
TEST_F(WizardTest, MissingAnswersOfANewTicket)
{
    makeWizard();
    chooseRow(0);
    wizard().showSubmitView();
    auto *requester = outlet<QComboBox>("requesterType");
    // Sets each widget and calls its action, as the end of a user's edit would. Refilling
    // everything also undoes what the previous case spoiled.
    auto fill = [&](int requesterItem, const QString &endUser) {
        outlet<QLineEdit>("yourNameField")->setText(QStringLiteral("Ann"));
        wizard().yourNameFieldAction();
        outlet<QLineEdit>("yourCompanyField")->setText(QStringLiteral("Station"));
        wizard().yourCompanyFieldAction();
        outlet<QLineEdit>("titleField")->setText(QStringLiteral("Frozen output"));
        wizard().titleFieldAction();
        outlet<QTextEdit>("problemDescriptionTextView")->setPlainText(QStringLiteral("Line one\nline two"));
        requester->setCurrentIndex(requesterItem);
        wizard().requesterTypeAction();
        outlet<QLineEdit>("endUserCompanyField")->setText(endUser);
        wizard().endUserCompanyFieldAction();
        outlet<QComboBox>("occuredPopUpButton")->setCurrentIndex(1);
        wizard().occuredAction();
    };
    struct Case {
        const char *name;
        int requesterItem;
        QString endUser;
        // Empties a widget without calling its action; the check has to notice the missing answer
        // all the same.
        std::function<void()> spoil;
        QStringList red;
    };
    // Requester items are 0 no choice, 1 end-user, 2 reseller, 3 third-party. The end-user company
    // is demanded for item 2 but not for item 1: with 2 and an empty company the check returns
    // true and only endUserCompanyLabel turns red.
    const QList<Case> cases{
        {"complete end-user", 1, QString(), [] {}, {}},
        {"end-user company hidden for an end-user", 1, QString(), [] {}, {}},
        {"reseller without end-user company", 2, QString(), [] {}, {QStringLiteral("endUserCompanyLabel")}},
        {"no requester type", 0, QString(), [] {}, {QStringLiteral("requesterTypeLabel")}},
        {"no title", 1, QString(), [&] { outlet<QLineEdit>("titleField")->clear(); }, {QStringLiteral("titleLabel")}},
        {"no description", 3, QStringLiteral("Client"),
         [&] { outlet<QTextEdit>("problemDescriptionTextView")->clear(); }, {QStringLiteral("problemDescriptionLabel")}},
        {"no occurred answer", 1, QString(),
         [&] { outlet<QComboBox>("occuredPopUpButton")->setCurrentIndex(0); }, {QStringLiteral("occuredLabel")}},
    };
    const QStringList labels{QStringLiteral("yourNameLabel"), QStringLiteral("yourCompanyLabel"), QStringLiteral("titleLabel"),
                             QStringLiteral("problemDescriptionLabel"), QStringLiteral("requesterTypeLabel"),
                             QStringLiteral("occuredLabel"), QStringLiteral("endUserCompanyLabel")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.requesterItem, c.endUser);
        c.spoil();
        // True means that something is missing, so the result must agree with whether the case
        // lists a red label.
        EXPECT_EQ(wizard().checkProfilerMissingInfos(), !c.red.isEmpty());
        for (const QString &label : labels)
            EXPECT_EQ(colorOf(label.toLatin1().constData()), c.red.contains(label) ? kRed : kBlack) << label.toStdString();
        EXPECT_EQ(outlet("missingInfosLabel")->isHidden(), c.red.isEmpty());
    }
    // The description is stored with its line feeds written as backslash-n.
    fill(1, QString());
    // The check also hands the description to the profiler, where the line feed has become two
    // characters, a backslash and an n, so the text stays on one line.
    wizard().checkProfilerMissingInfos();
    EXPECT_EQ(wizard().profiler().problemDescription(), QStringLiteral("Line one\\nline two"));
    // A new ticket refused for missing answers does not arm the re-check.
    outlet<QLineEdit>("titleField")->clear();
    wizard().submitNewTicket();
    // Differs from gatherAndSave(), which sets the flag when it refuses.
    EXPECT_FALSE(wizard().triedToSend());
}

// An update has just two mandatory answers, the occurred choice and the reply text. The page
// starts with both empty, so the first check marks both; the second must clear the marks as well
// as return false.
TEST_F(WizardTest, MissingAnswersOfAnUpdate)
{
    makeWizard();
    chooseRow(1);
    wizard().showUpdateView();
    EXPECT_TRUE(wizard().checkUpdateTickerMissingInfo());
    EXPECT_EQ(colorOf("occuredReplyLabel"), kRed);
    EXPECT_EQ(colorOf("replyDescriptionLabel"), kRed);
    outlet<QComboBox>("occuredReplyPopUpButton")->setCurrentIndex(1);
    wizard().occuredReplyAction();
    // The text is set without calling an action, so the check has to take the reply from the text
    // view.
    outlet<QTextEdit>("replyDescriptionTextView")->setPlainText(QStringLiteral("Still frozen"));
    EXPECT_FALSE(wizard().checkUpdateTickerMissingInfo());
    EXPECT_EQ(colorOf("occuredReplyLabel"), kBlack);
    EXPECT_EQ(colorOf("replyDescriptionLabel"), kBlack);
    EXPECT_TRUE(outlet("missingInfosLabel")->isHidden());
}

// The button changes its title, width and action with the page. Its right edge stays 13 pixels
// from the window's edge, so a wider title pushes its left edge, and the Previous button with it,
// to the left.
TEST_F(WizardTest, ContinueButtonForms)
{
    makeWizard();
    using Action = ContactSupportWindowController::ContinueAction;
    struct Case {
        std::function<void(ContactSupportWindowController &)> make;
        int width;
        QString title;
        Action action;
        // The value the wizard's current desk action should have afterwards.
        int zendeskAction; // -1: unchanged
    };
    const QList<Case> cases{
        {&ContactSupportWindowController::makeContinueButtonAsNext, 97, QStringLiteral("Continue"), Action::Next, -1},
        {&ContactSupportWindowController::makeContinueButtonAsSubmitNewTicket, 158, QStringLiteral("Submit New Ticket"),
         Action::SubmitNewTicket, 1},
        {&ContactSupportWindowController::makeContinueButtonAsUpdateTicket, 127, QStringLiteral("Update Ticket"),
         Action::UpdateTicket, -1},
        {&ContactSupportWindowController::makeContinueButtonAsGatherAndSave, 125, QStringLiteral("Gather Logs…"),
         Action::GatherAndSave, -1},
        {&ContactSupportWindowController::makeContinueButtonAsDone, 97, QStringLiteral("Done"), Action::Done, 2},
    };
    auto *next = outlet<QPushButton>("nextButton");
    auto *previous = outlet<QPushButton>("previousButton");
    const int y = next->y();
    const int contentWidth = wizard().window()->width();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // 7 is a marker that none of the forms sets, so a form that leaves the value alone can be
        // told from one that writes 1 or 2.
        wizard().setZendeskCurrentAction(7);
        c.make(wizard());
        EXPECT_EQ(next->width(), c.width);
        EXPECT_EQ(next->text(), c.title);
        EXPECT_EQ(wizard().continueAction(), c.action);
        EXPECT_EQ(wizard().zendeskCurrentAction(), c.zendeskAction < 0 ? 7 : c.zendeskAction);
        // In a window 640 wide the 158-pixel form would start at 640 - 13 - 158 = 469 and the
        // Previous button at 469 - 97 = 372.
        EXPECT_EQ(next->x(), contentWidth - 13 - c.width);
        EXPECT_EQ(previous->x(), next->x() - 97);
        EXPECT_EQ(next->y(), y);
        EXPECT_EQ(previous->y(), y);
    }
}

namespace {
// Where a block placed at (x, y) from the page's bottom stands in Qt terms.
QPoint fromBottomUp(const QWidget *view, int x, int y)
{
    return QPoint(x, view->parentWidget()->height() - y - view->height());
}
} // namespace

// Covers the four combinations of contact row and documents panel. With row 0 the blocks stand at
// fixed distances from the bottom; with row 2 the user's details are hidden and the remaining
// blocks are centred in the page as a group.
TEST_F(WizardTest, ProfilerPageLayouts)
{
    for (const bool offered : {false, true}) {
        for (const int contactRow : {0, 2}) {
            SCOPED_TRACE(QStringLiteral("row %1 documents %2").arg(contactRow).arg(offered).toStdString());
            // Set before makeWizard(), because the new window already takes its height from this
            // answer.
            delegate.offersDocuments = offered;
            makeWizard();
            chooseRow(contactRow);
            wizard().updateProfilerViewInterface();
            QWidget *check = outlet("checkBoxView");
            QWidget *documents = outlet("documentView");
            QWidget *date = outlet("dateControlView");
            QWidget *infos = outlet("userInfosView");
            QWidget *page = outlet("profilerView");
            const int D = documents->height();
            if (contactRow == 0) {
                EXPECT_FALSE(infos->isHidden());
                EXPECT_FALSE(outlet("attachFileCheckBox")->isHidden());
                if (!offered) {
                    EXPECT_EQ(check->pos(), fromBottomUp(check, -10, 35));
                    EXPECT_EQ(date->pos(), fromBottomUp(date, -10, 83));
                    EXPECT_EQ(infos->pos(), fromBottomUp(infos, -10, 115));
                } else {
                    EXPECT_EQ(check->pos(), fromBottomUp(check, -10, 15));
                    EXPECT_EQ(documents->pos(), fromBottomUp(documents, -10, 65));
                    // The panel pushes everything above it up by its own height: if D were 150,
                    // the date would stand at 215 and the user's details at 245.
                    EXPECT_EQ(date->pos(), fromBottomUp(date, -10, 65 + D));
                    EXPECT_EQ(infos->pos(), fromBottomUp(infos, -10, 95 + D));
                }
            } else {
                EXPECT_TRUE(infos->isHidden());
                EXPECT_TRUE(outlet("attachFileCheckBox")->isHidden());
                // Only the blocks that are visible count towards the height to be centred.
                const int shown = check->height() + date->height() + (offered ? D : 0);
                // The halves are taken as floats and rounded once. For a page 301 high and blocks
                // of 80 in all, 150.5 - 40 = 110.5 gives 111, where whole-number division would
                // give 110.
                const int B = qRound(page->height() / 2.0f - shown / 2.0f);
                if (!offered) {
                    EXPECT_EQ(check->pos(), fromBottomUp(check, 0, B - 8));
                    EXPECT_EQ(date->pos(), fromBottomUp(date, 0, B + 44));
                } else {
                    EXPECT_EQ(check->pos(), fromBottomUp(check, -2, B - 4));
                    EXPECT_EQ(documents->pos(), fromBottomUp(documents, -2, B + 48));
                    EXPECT_EQ(date->pos(), fromBottomUp(date, -2, B + 48 + D));
                }
            }
            EXPECT_EQ(documents->parentWidget(), page);
            EXPECT_EQ(documents->isHidden(), !offered);
            // makeWizard() builds the new wizard before it lets go of the old one, so without this
            // two of them would exist for a moment.
            wizardPtr.reset();
        }
    }
}

// Compares a window without the documents panel to one with it, then checks the update page in
// both forms. The first wizard's size and position serve as the reference for the second, so they
// are read before it is destroyed.
TEST_F(WizardTest, DocumentsPanelGrowsTheWindowAndUpdateLayouts)
{
    makeWizard();
    const QSize plain = wizard().window()->size();
    const QPoint plainOrigin = wizard().window()->pos();
    chooseRow(1);
    wizard().updateUpdateViewInterface();
    EXPECT_EQ(outlet("attachFileReplyCheckBox")->pos(), fromBottomUp(outlet("attachFileReplyCheckBox"), 123, 92));
    // With the panel, this button and the check box beside it both move by the same 29 pixels
    // right and 11 up.
    EXPECT_EQ(outlet("filesAttachedExplanationReplyButton")->pos(),
              fromBottomUp(outlet("filesAttachedExplanationReplyButton"), 310, 87));
    EXPECT_EQ(outlet("updateViewUpperPart")->geometry(),
              QRect(fromBottomUp(outlet("updateViewUpperPart"), 0, 118), QSize(602, 176)));
    wizardPtr.reset();

    delegate.offersDocuments = true;
    makeWizard();
    const int D = outlet("documentView")->height();
    // If D were 150, the window would be 120 taller while its bottom edge sank by 180, so its top
    // edge comes out 60 lower. Qt's y grows downwards, hence + 60.
    EXPECT_EQ(wizard().window()->height(), plain.height() + D - 30);
    // In bottom-up terms the origin went down by D + 30: the top edge moved by 60.
    EXPECT_EQ(wizard().window()->y(), plainOrigin.y() + 60);
    chooseRow(1);
    wizard().updateUpdateViewInterface();
    // There is a single documents panel, and it changes parents: for an update it moves from the
    // profiler page to this one. The position below is therefore measured in the update page.
    EXPECT_EQ(outlet("documentView")->parentWidget(), outlet("updateTicketView"));
    EXPECT_EQ(outlet("documentView")->pos(), fromBottomUp(outlet("documentView"), -4, 130));
    EXPECT_EQ(outlet("attachFileReplyCheckBox")->pos(), fromBottomUp(outlet("attachFileReplyCheckBox"), 152, 103));
    EXPECT_EQ(outlet("filesAttachedExplanationReplyButton")->pos(),
              fromBottomUp(outlet("filesAttachedExplanationReplyButton"), 339, 98));
    EXPECT_EQ(outlet("updateViewUpperPart")->geometry(),
              QRect(fromBottomUp(outlet("updateViewUpperPart"), 30, 225), QSize(568, 176)));
}

namespace {
// Builds a record with the keys that the ticket table and the ticket cell use.
QVariantMap ticket(const QString &id, const QString &subject, bool selected = false)
{
    return {{QStringLiteral("ticketID"), id},
            {QStringLiteral("subject"), subject},
            {QStringLiteral("zendeskApplicationTag"), QStringLiteral("vantelo_video")},
            {QStringLiteral("selected"), selected}};
}
// Reads the marks from the controller's records rather than from the table, because those records
// decide which ticket is updated.
QList<bool> marks(ContactSupportWindowController &wizard)
{
    QList<bool> list;
    for (const QVariantMap &record : wizard.zendeskController().relatedTickets())
        list.append(record.value(QStringLiteral("selected")).toBool());
    return list;
}
} // namespace

// The chosen ticket is held as a mark in the controller's records, apart from the table's
// selection. Selecting a row moves the mark and losing the selection keeps it, which lets the
// wizard restore the row when the user comes back to the page.
TEST_F(WizardTest, TicketTableSelectionMarksAndPrevious)
{
    makeWizard();
    chooseRow(1);
    // The records are in place before the page is shown, since the table is filled from them.
    wizard().zendeskController().setRelatedTickets(
        {ticket(QStringLiteral("101"), QStringLiteral("Frozen output")), ticket(QStringLiteral("102"), QStringLiteral("No sound")),
         ticket(QStringLiteral("103"), QStringLiteral("Late start"))});
    wizard().showTicketsView();
    auto *table = outlet<QTableWidget>("ticketListingTableView");
    auto *next = outlet<QPushButton>("nextButton");
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ(table->rowCount(), 3);

    table->selectRow(1);
    EXPECT_EQ(marks(wizard()), (QList<bool>{false, true, false}));
    EXPECT_TRUE(next->isEnabled());
    table->clearSelection(); // an empty selection keeps the marks
    EXPECT_EQ(marks(wizard()), (QList<bool>{false, true, false}));
    EXPECT_TRUE(next->isEnabled());

    // Editing the "selected" column keeps at most one mark.
    table->item(2, 1)->setCheckState(Qt::Checked);
    EXPECT_EQ(marks(wizard()), (QList<bool>{false, false, true}));
    table->item(2, 1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(marks(wizard()), (QList<bool>{false, false, false}));
    // With an empty selection the handler goes by the marks. They kept Continue enabled after
    // clearSelection() above; now that none is left it is disabled.
    wizard().ticketTableSelectionDidChange(); // empty selection, nothing marked
    EXPECT_FALSE(next->isEnabled());

    // On to the update page and back: the chosen ticket is selected again.
    table->selectRow(0);
    wizard().nextButtonPushed();
    EXPECT_EQ(wizard().currentlyDisplayView(), outlet("updateTicketView"));
    EXPECT_EQ(outlet<QLabel>("updatingTicketTitle")->text(), QStringLiteral("#101 - Frozen output"));
    wizard().previousButtonPushed();
    EXPECT_EQ(wizard().currentlyDisplayView(), outlet("ticketsView"));
    // The selection comes back from the mark in the records: row 0 was marked before leaving, and
    // exactly that row is selected.
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), 0);
    EXPECT_EQ(marks(wizard()), (QList<bool>{true, false, false}));
}

// The ticket's id becomes part of a web address, so only an id made of digits may be opened. The
// second record's id contains slashes and dots that would lead to another path, and the call must
// then open nothing.
TEST_F(WizardTest, ViewTicketOnlineOpensOnlyDeskTicketPagesOfDigits)
{
    makeWizard();
    wizard().zendeskController().setRelatedTickets(
        {ticket(QStringLiteral("4711"), QStringLiteral("Frozen output")),
         ticket(QStringLiteral("12/../../evil"), QStringLiteral("Crafted"))});
    wizard().showTicketsView();
    auto *table = outlet<QTableWidget>("ticketListingTableView");
    table->selectRow(0);
    wizard().viewTicketOnline();
    // The list is filled by the URL opener that makeWizard() installs, so no browser is started.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://%1/tickets/4711").arg(desk->host())));
    table->selectRow(1);
    wizard().viewTicketOnline();
    // Still the one entry from the first ticket: the second call has added nothing.
    EXPECT_EQ(opened.size(), 1);
}

// The window swings sideways by 13 pixels around its place, x 100 going to 87 and 113 twice, with
// y unchanged. The first and last values are the starting point, so the window ends up where it
// was.
TEST_F(WizardTest, ShakeKeyValuesAndDuration)
{
    EXPECT_EQ(ContactSupportWindowController::shakeKeyValues(QPoint(100, 50), 640),
              (QList<QPoint>{{100, 50}, {87, 50}, {113, 50}, {87, 50}, {113, 50}, {100, 50}}));
    makeWizard();
    // Moved before the shake, because the key values are computed from the position at that time.
    wizard().window()->move(200, 100);
    wizard().shakeWindow();
    QPropertyAnimation *animation = wizard().shakeAnimation();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 200);
    EXPECT_EQ(animation->propertyName(), QByteArray("pos"));
    const QList<QPoint> expected = ContactSupportWindowController::shakeKeyValues(QPoint(200, 100), wizard().window()->width());
    // The six values are spread evenly over the animation's run from 0 to 1, that is at 0, 0.2,
    // 0.4, 0.6, 0.8 and 1.
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(animation->keyValueAt(i / 5.0).toPoint(), expected.at(i)) << i;
    // The animation advances only while events are processed. The wizard drops its pointer when
    // the shake is over, and that is what the wait looks for.
    ASSERT_TRUE(spinUntil([&] { return wizard().shakeAnimation() == nullptr; }));
    EXPECT_EQ(wizard().window()->pos(), QPoint(200, 100));
}

// The same wizard object is closed and shown a second time. It must begin afresh, with a new
// check, a new profile, no password and the first page, instead of carrying on from the state it
// was closed in.
TEST_F(WizardTest, ShowingAgainChecksTheDeskAndGathersTheProfileAgain)
{
    makeWizard();
    ASSERT_TRUE(showConnected());
    chooseRow(1);
    outlet<QLineEdit>("passwordField")->setText(QStringLiteral("s3cret"));
    wizard().window()->close();
    // Both records are emptied after the close, so the counts below belong to the second showing
    // alone.
    wizard().calls.clear();
    desk->clearRequests();

    ASSERT_TRUE(showAndWaitForCheck());
    EXPECT_EQ(deskRoutes(), QStringList{QStringLiteral("GET /home")});
    // The flag was true after the first showing, so false here proves that it was reset and that
    // the profile is being gathered anew.
    EXPECT_FALSE(wizard().systemProfileIsRetrieved());
    ASSERT_TRUE(spinUntil([&] { return wizard().systemProfileIsRetrieved(); }, std::chrono::seconds(30)));
    // Exactly one notification for this showing; a second would mean that the profile had been
    // gathered or reported twice.
    EXPECT_EQ(wizard().calls.count(QStringLiteral("systemProfileRetrieved")), 1);
    EXPECT_TRUE(outlet<QLineEdit>("passwordField")->text().isEmpty());
    EXPECT_EQ(wizard().currentlyDisplayView(), outlet("contactTypeView"));
}

TEST_F(WizardTest, WindowFrameAndPickers)
{
    makeWizard();
    EXPECT_EQ(outlet<QLabel>("contactSupportVersionLabel")->text(), QStringLiteral("Version 1.0.3"));
    // The stored value of each entry, checked through itemData() and not through the visible text.
    // The order matters, as other tests choose requester types by index.
    const QStringList represented{QStringLiteral("Select below…"), QStringLiteral("end-user"), QStringLiteral("reseller"),
                                  QStringLiteral("third-party")};
    for (int item = 0; item < represented.size(); ++item)
        EXPECT_EQ(outlet<QComboBox>("requesterType")->itemData(item).toString(), represented.at(item));
    for (const char *page : {"profilerView", "updateTicketView", "thankYouView", "ticketsView"})
        EXPECT_TRUE(outlet(page)->isHidden()) << page;
    EXPECT_EQ(wizard().currentlyDisplayView(), outlet("contactTypeView"));
    EXPECT_EQ(outlet("contactTypeView")->size(), outlet("navigationView")->size());

    const QDateTime now = QDateTime::currentDateTime();
    auto *picker = outlet<QDateTimeEdit>("occuredDatePicker");
    auto *replyPicker = outlet<QDateTimeEdit>("occuredDateReplyPicker");
    // 2678400 seconds are 31 days of 86400. The minute of tolerance covers the time between
    // building the window and reading the clock.
    EXPECT_LE(qAbs(picker->minimumDateTime().secsTo(now) - 2678400), 60);
    EXPECT_LE(qAbs(replyPicker->minimumDateTime().secsTo(now) - 2678400), 60);
    // The reply's picker ends one hour from now, while the new ticket's picker allows more than a
    // day ahead.
    EXPECT_LE(qAbs(now.secsTo(replyPicker->maximumDateTime()) - 3600), 60);
    EXPECT_GT(now.secsTo(picker->maximumDateTime()), 86400);

    // Information line: x 133 without the indicator, 152 with it.
    wizard().setInformationString(QStringLiteral("Busy"), QColor(Qt::black), false);
    EXPECT_EQ(outlet("informationLabel")->x(), 152);
    EXPECT_FALSE(outlet("indicator")->isHidden());
    // The last argument tells whether the work is over. When it is, the indicator goes and the
    // text moves 19 pixels left into the space.
    wizard().setInformationString(QStringLiteral("Done"), QColor(Qt::black), true);
    EXPECT_EQ(outlet("informationLabel")->x(), 133);
    EXPECT_TRUE(outlet("indicator")->isHidden());
}

// Both spellings of the setting are filled in to show which one wins: "PathPrefix" is used when
// present, and "Path Prefix" only once the other has been removed.
TEST_F(WizardTest, DocumentsPanelOpensAtThePathPrefixSetting)
{
    delegate.offersDocuments = true;
    platform::Defaults::standard().setValue(QStringLiteral("Path Prefix"), QStringLiteral("/old/place"));
    platform::Defaults::standard().setValue(QStringLiteral("PathPrefix"), QStringLiteral("/tools/place"));
    makeWizard();
    panels->files = {QStringLiteral("/shows/a.vpls"), QStringLiteral("/shows/b.cg3")};
    wizard().addDocument();
    EXPECT_EQ(panels->startFolders, QStringList{QStringLiteral("/tools/place")});
    auto *table = outlet<QTableWidget>("documentTableView");
    EXPECT_EQ(table->rowCount(), 2);
    // Nothing is selected right after adding, so there is nothing to remove yet.
    EXPECT_FALSE(outlet<QPushButton>("removeDocumentButton")->isEnabled());
    table->selectRow(0);
    EXPECT_TRUE(outlet<QPushButton>("removeDocumentButton")->isEnabled());
    wizard().removeDocument();
    // Removing the first row must also take the file out of the profiler's list, not just out of
    // the table.
    EXPECT_EQ(wizard().profiler().documentsInvolved(), QStringList{QStringLiteral("/shows/b.cg3")});

    // An invalid QVariant takes the setting away, so the next panel has to fall back to the other
    // spelling.
    platform::Defaults::standard().setValue(QStringLiteral("PathPrefix"), QVariant());
    // The panel now returns no files, as if it had been cancelled, but it still records the folder
    // it was asked to open at.
    panels->files.clear();
    wizard().addDocument();
    EXPECT_EQ(panels->startFolders.last(), QStringLiteral("/old/place"));
}

// An address becomes a link only if it uses https, names the desk's host and occurs in the text.
// Of the refused cases the first two do occur in it, so they fail on scheme and host alone.
TEST_F(WizardTest, OnlyDeskAddressesOverHttpsBecomeLinks)
{
    const QString deskPage = QStringLiteral("https://%1/tickets/4711").arg(desk->host());
    struct Case {
        QString text;
        bool linked;
    };
    const QList<Case> cases{
        {deskPage, true},
        {QStringLiteral("http://%1/tickets/4711").arg(desk->host()), false},
        {QStringLiteral("https://elsewhere.example/tickets/4711"), false},
        {QStringLiteral("https://%1/absent").arg(desk->host()), false}, // not in the text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A fresh view for each case, so a link made for one address cannot be found while
        // checking another.
        QTextEdit view;
        view.setPlainText(QStringLiteral("See ") + deskPage + QStringLiteral(" or http://") + desk->host()
                          + QStringLiteral("/tickets/4711 or https://elsewhere.example/tickets/4711."));
        const QString before = view.toPlainText();
        ContactSupportWindowController::setHyperlinkWithTextView(&view, c.text);
        // Linking changes only the formatting; the characters must stay as they were.
        EXPECT_EQ(view.toPlainText(), before);
        const bool hasLink = view.toHtml().contains(QStringLiteral("href=\"%1\"").arg(c.text));
        EXPECT_EQ(hasLink, c.linked);
    }
}

// The window comes from its interface file: each outlet is there under its
// name, of the kind the wizard drives, on the page it belongs to.
TEST_F(WizardTest, InterfaceFileGivesEveryOutletOnItsPage)
{
    makeWizard();
    // One row of the table: the object name, the class it must be or derive from, and the page
    // that must contain it.
    struct Outlet {
        const char *name;
        const char *kind;
        const char *page; // nullptr: the frame or a sheet
    };
    const QList<Outlet> outlets{
        {"navigationTitleField", "QLabel", nullptr},
        {"navigationView", "NavigationContentView", nullptr},
        {"nextButton", "QPushButton", nullptr},
        {"previousButton", "QPushButton", nullptr},
        {"informationLabel", "QLabel", nullptr},
        {"indicator", "QProgressBar", nullptr},
        {"contactSupportVersionLabel", "QLabel", nullptr},
        {"missingInfosLabel", "QLabel", nullptr},
        {"zendeskEmailView", "QWidget", "contactTypeView"},
        {"emailField", "QLineEdit", "contactTypeView"},
        {"emailLabel", "QLabel", "contactTypeView"},
        {"emailStatusLabel", "QLabel", "contactTypeView"},
        {"verifiedImageView", "QLabel", "contactTypeView"},
        {"passwordField", "QLineEdit", "contactTypeView"},
        {"userInfosView", "QWidget", "profilerView"},
        {"yourNameField", "QLineEdit", "profilerView"},
        {"yourCompanyField", "QLineEdit", "profilerView"},
        {"requesterType", "QComboBox", "profilerView"},
        {"endUserCompanyField", "QLineEdit", "profilerView"},
        {"endUserCompanyStar", "QLabel", "profilerView"},
        {"titleField", "QLineEdit", "profilerView"},
        {"problemDescriptionTextView", "DidChangeTextView", "profilerView"},
        {"dateControlView", "QWidget", "profilerView"},
        {"occuredPopUpButton", "QComboBox", "profilerView"},
        {"occuredDatePicker", "QDateTimeEdit", "profilerView"},
        {"checkBoxView", "QWidget", "profilerView"},
        {"attachFileCheckBox", "QCheckBox", "profilerView"},
        {"filesAttachedExplanationButton", "QPushButton", "profilerView"},
        {"knowledgeBaseHyperLinkLabel", "QLabel", "profilerView"},
        {"documentView", "QWidget", "profilerView"},
        {"documentTableView", "QTableWidget", "profilerView"},
        {"removeDocumentButton", "QPushButton", "profilerView"},
        {"ticketListingTableView", "QTableWidget", "ticketsView"},
        {"noTicketsFoundField", "QLabel", "ticketsView"},
        {"updateViewUpperPart", "QWidget", "updateTicketView"},
        {"updatingTicketTitle", "QLabel", "updateTicketView"},
        {"replyDescriptionTextView", "DidChangeTextView", "updateTicketView"},
        {"occuredReplyPopUpButton", "QComboBox", "updateTicketView"},
        {"occuredDateReplyPicker", "QDateTimeEdit", "updateTicketView"},
        {"attachFileReplyCheckBox", "QCheckBox", "updateTicketView"},
        {"filesAttachedExplanationReplyButton", "QPushButton", "updateTicketView"},
        {"thankYouTitleField", "QLabel", "thankYouView"},
        {"thankYouTextView", "QTextBrowser", "thankYouView"},
        {"uploadingFilesWindow", "QDialog", nullptr},
        {"uploadingIndicator", "QProgressBar", nullptr},
        {"filesAttachedExplanationWindow", "QDialog", nullptr},
    };
    for (const Outlet &o : outlets) {
        SCOPED_TRACE(o.name);
        QWidget *widget = outlet(o.name);
        // Asserted and not just expected, because the lines below use the pointer.
        ASSERT_NE(widget, nullptr);
        // inherits() also accepts subclasses, so "QWidget" stands for any widget while the other
        // kinds name the interface the wizard relies on.
        EXPECT_TRUE(widget->inherits(o.kind)) << widget->metaObject()->className();
        if (o.page) {
            // isAncestorOf() looks through all levels, so an outlet may sit in a block such as
            // userInfosView and still count as part of its page.
            EXPECT_TRUE(outlet(o.page)->isAncestorOf(widget));
        }
    }
    for (const char *page : {"contactTypeView", "profilerView", "ticketsView", "updateTicketView", "thankYouView"})
        EXPECT_EQ(outlet(page)->parentWidget(), outlet("navigationView")) << page;
    // The sheets are window-modal dialogs of the wizard's window, hidden until asked for.
    for (const char *sheet : {"uploadingFilesWindow", "filesAttachedExplanationWindow"}) {
        // Window-modal means that an open sheet blocks the wizard's window but not the
        // application's other windows.
        EXPECT_EQ(outlet(sheet)->windowModality(), Qt::WindowModal) << sheet;
        EXPECT_FALSE(outlet(sheet)->isVisible()) << sheet;
    }
    // The matrix's rows are the ids 0, 1, 2.
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(row(index)->objectName(), QStringLiteral("contactTypeChoiceRow%1").arg(index));
}
