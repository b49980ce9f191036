// The wizard's pages and moves between them, the reachability check, the
// input checks, the shake, the ticket and documents tables and the links.

#include "support/ContactSupportWindowController.h"

#include <algorithm>

#include "support/NavigationContentView.h"
#include "support/SupportLogging.h"
#include "support/ZendeskController.h"

#include "platform/Defaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Milliseconds that fade() takes to reach the wanted opacity.
constexpr int kFadeMs = 250;

// Gives 0, 1 or 2 as set in buildInterface, or -1 when no row is checked. Tests such as "!= 2" are
// therefore also true when nothing is chosen.
int selectedContactRow(const QButtonGroup *matrix)
{
    return matrix->checkedId();
}

} // namespace

// --- Showing, reachability and the offline mode ------------------------------------------

void ContactSupportWindowController::showWindow()
{
    // Prepares the first page afresh each time the window is opened. The connection check comes
    // last because it may put the page into the offline mode, which the steps before it would
    // undo.
    hideAllViewInContentView();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    showContactView();
    // Reset before the check, since retrieveXMLProfile does nothing while this is true. Each
    // opening of the window thus gathers a new system profile.
    m_systemProfileRetrieved = false;
    m_verificationRequestedFor.clear();
    checkConnectionToZendesk();
}

// Only watches. The base class result is returned, so closing and hiding go on as usual.
bool ContactSupportWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Closing the window (close box or "Done") forgets the desk password.
    if (watched == m_window && (event->type() == QEvent::Close || event->type() == QEvent::Hide))
        clearPassword();
    return QObject::eventFilter(watched, event);
}

// Asks the desk for one page to learn whether it can be reached. An unconfigured desk goes to the
// offline mode at once; otherwise the result arrives later in reachabilityAnswered. It may be
// called again at any time, and the newest request replaces the one before.
void ContactSupportWindowController::checkConnectionToZendesk()
{
    if (m_zendeskTestConnection) {
        QNetworkReply *old = m_zendeskTestConnection;
        // Cleared before abort(), because abort() sends finished at once. The handlers compare
        // their reply with this member, so the dropped request is not mistaken for an answer that
        // the desk is unreachable.
        m_zendeskTestConnection = nullptr;
        old->abort();
        old->deleteLater();
    }
    if (!ZendeskController::isConfigured()) {
        // Nothing to ask: the offline mode says why.
        m_connectedToZendesk = false;
        // Started before the offline text is shown. Both write to the information line, and the
        // reason for being offline should be what remains there.
        retrieveXMLProfile();
        m_offlineText = notConfiguredText();
        gotoContactViewAndChooseGatherLogs();
        return;
    }
    m_offlineText = offlineText();
    setInformationString(QStringLiteral("Trying to connect to zendesk…"), black(), false);
    QNetworkRequest request(deskUrl(QStringLiteral("/home")));
    // A desk that stays silent ends the request after this time. It then finishes without a status
    // and is handled as unreachable.
    request.setTransferTimeout(ZendeskController::kTransferTimeoutMs);
    // A redirect is already an answer from the desk, so it is not followed. The two cookie
    // settings keep the check from sending stored cookies or saving new ones.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setSslConfiguration(ZendeskController::tlsConfiguration());
    QNetworkReply *reply = m_checkManager->get(request);
    m_zendeskTestConnection = reply;
    // The first answer is enough; its body is never read.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply == m_zendeskTestConnection && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            reachabilityAnswered(reply);
    });
    // Reaches reachabilityAnswered only when no status came earlier, as with a failed lookup, a
    // timeout or a refused certificate. The reply is released here in either case.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == m_zendeskTestConnection)
            reachabilityAnswered(reply);
        reply->deleteLater();
    });
    // The errors are logged and not ignored, so the connection still fails and the finished
    // handler reports the desk as unreachable.
    connect(reply, &QNetworkReply::sslErrors, this, [](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            qCWarning(lcSupport).noquote()
                << QStringLiteral("The support desk's certificate is refused: %1").arg(error.errorString());
    });
}

void ContactSupportWindowController::reachabilityAnswered(QNetworkReply *reply)
{
    m_zendeskTestConnection = nullptr;
    // Any HTTP status counts, a 404 or 500 included: it shows that a server answered. Only a reply
    // without a status means that the desk was not reached.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (answered) {
        m_connectedToZendesk = true;
        setInformationString({}, black(), true);
        updateContactViewAccordingToConnection();
        // The desk's ticket fields, once a run, from the first time it answers.
        if (!m_ticketFieldChainStarted) {
            // Set before the request goes out, so later checks in the same run do not start the
            // chain again. ticketFieldChain() must not be empty, since its first element is taken
            // without a test.
            m_ticketFieldChainStarted = true;
            m_zendeskController->getTicketFieldsInfoWithID(ticketFieldChain().constFirst());
        }
        // The body is not needed; stopped once this signal has returned.
        // (It may have finished by then: aborting a finished reply is an error.)
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (reply->isRunning())
                    reply->abort();
            },
            Qt::QueuedConnection);
    } else {
        qCWarning(lcSupport).noquote() << QStringLiteral("The support desk cannot be reached: %1").arg(reply->errorString());
        m_connectedToZendesk = false;
        retrieveXMLProfile();
        zendeskConnectionDidFail();
        return;
    }
    // Comes after the information line was cleared above, so that its own progress text stays
    // visible.
    retrieveXMLProfile();
}

// Rows 0 and 1 need the desk; row 2 works without it. When the connection returns, the two rows
// are enabled again but the user's choice is left alone, so row 2 stays chosen and the e-mail
// block stays hidden.
void ContactSupportWindowController::updateContactViewAccordingToConnection()
{
    if (m_connectedToZendesk) {
        m_contactTypeChoiceMatrix->button(0)->setEnabled(true);
        m_contactTypeChoiceMatrix->button(1)->setEnabled(true);
        if (selectedContactRow(m_contactTypeChoiceMatrix) == 2) {
            m_zendeskEmailView->hide();
        } else {
            m_zendeskEmailView->show();
            m_emailField->setFocus();
        }
    } else {
        m_zendeskEmailView->hide();
        m_contactTypeChoiceMatrix->button(0)->setEnabled(false);
        m_contactTypeChoiceMatrix->button(1)->setEnabled(false);
        // Sends no idClicked, so contactTypeChose does not run; that is why the e-mail block is
        // hidden directly above.
        m_contactTypeChoiceMatrix->button(2)->setChecked(true);
    }
}

void ContactSupportWindowController::gotoContactViewAndChooseGatherLogs()
{
    // An upload cannot go on without the desk, so its dialog is closed first. cancelUpload and
    // showContactView both set the Next button, hence its final state is set after them.
    if (m_uploadingFilesWindow->isVisible())
        cancelUpload();
    hideAllViewInContentView();
    showContactView();
    m_previousButton->setEnabled(false);
    m_nextButton->setEnabled(true);
    m_zendeskEmailView->hide();
    m_contactTypeChoiceMatrix->button(0)->setEnabled(false);
    m_contactTypeChoiceMatrix->button(1)->setEnabled(false);
    // Row 2 is the only one left to choose. showContactView ran with the earlier row and may have
    // shown e-mail messages; hiding the block takes them out of sight.
    m_contactTypeChoiceMatrix->button(2)->setChecked(true);
    clearPassword();
    // Last, so that no other text replaces the reason. m_offlineText must have been set by the
    // caller's side before this is reached.
    setInformationString(m_offlineText, red(), true);
}

// --- System profile and the information line -------------------------------------------

void ContactSupportWindowController::retrieveXMLProfile()
{
    // The first flag keeps a second gathering from starting beside a running one, the second
    // avoids repeating a finished one. This lets several places call the method without checking
    // first.
    if (m_XMLSystemProfileRunningRetrieving || m_systemProfileRetrieved)
        return;
    // Raised before the text is set and the work begins, because setInformationString looks at it.
    m_XMLSystemProfileRunningRetrieving = true;
    setInformationString(QStringLiteral("Retrieving System Profile. Be patient, this may take a while..."), black(), false);
    m_profiler->gatherXmlSystemProfileThread();
}

// Writes the one status line that all steps share. Empty text hides the line, and hideIndicator
// tells whether the busy indicator goes too.
void ContactSupportWindowController::setInformationString(const QString &text, const QColor &color, bool hideIndicator)
{
    QString shown = text;
    QColor shownColor = color;
    bool hide = hideIndicator;
    // Another step clearing its message must not hide that the profile is still being gathered.
    // While it is, an empty text turns into the progress text and the indicator stays on.
    if (shown.isEmpty() && m_XMLSystemProfileRunningRetrieving) {
        shown = QStringLiteral("Retrieving System Profile…");
        shownColor = black();
        hide = false;
    }
    m_indicator->setHidden(hide);
    if (shown.isEmpty()) {
        m_informationLabel->hide();
    } else {
        m_informationLabel->show();
        fade(m_informationLabel, 1.0);
    }
    setLabelColor(m_informationLabel, shownColor);
    // The text starts at 133, or at 152 to make room for the indicator. The x and the text have to
    // be set before fitInformationLabel, which works out width and height from them.
    m_informationLabel->move(hide ? 133 : 152, m_informationLabel->y());
    m_informationLabel->setText(shown);
    fitInformationLabel();
}

void ContactSupportWindowController::fitInformationLabel()
{
    // The line ends before the buttons; a longer text wraps upwards from
    // the bar instead of running under Previous.
    const int barTop = m_nextButton->y();
    int right = m_nextButton->x();
    // isVisibleTo() asks whether the button would show once the window does. isVisible() would be
    // false for a window not yet on screen, and the text could then run under the button.
    if (m_previousButton->isVisibleTo(m_window))
        right = std::min(right, m_previousButton->x());
    // Eight pixels are kept free before the nearest button. With Previous at x = 403 and the label
    // at 152, the width is 403 - 8 - 152 = 243. It never goes below 40.
    const int width = std::max(right - 8 - m_informationLabel->x(), 40);
    m_informationLabel->setWordWrap(true);
    const int height = std::max(20, m_informationLabel->heightForWidth(width));
    // The bottom edge stays at barTop + 24. One line of 20 starts at barTop + 4, two lines of 40
    // start at barTop - 16.
    m_informationLabel->setGeometry(m_informationLabel->x(), barTop + 24 - height, width, height);
}

// --- Pages ---------------------------------------------------------------------------------

void ContactSupportWindowController::hideAllViewInContentView()
{
    // m_currentlyDisplayView is left as it is, so the caller has to show a page right after this,
    // and that page sets the pointer.
    for (QWidget *page : {m_contactTypeView, m_profilerView, m_ticketsView, m_updateTicketView, m_thankYouView})
        page->hide();
}

void ContactSupportWindowController::showContactView()
{
    // Going back to the first page drops what an earlier attempt found out: the new-user mark, the
    // messages about the address and, below, the date of the incident.
    m_needToCreateNewUser = false;
    m_navigationTitleField->setText(QStringLiteral("Welcome"));
    m_emailStatusLabel->clear();
    m_verifiedImageView->hide();
    setOpacity(m_verifiedImageView, 0.0);
    if (selectedContactRow(m_contactTypeChoiceMatrix) != 2) {
        m_emailField->setFocus();
        // Called for its effects: a well-formed address goes to the profiler, a bad one is marked.
        // The result is not needed, because nextButtonPushed checks again.
        checkEmailAddress();
    }
    m_profiler->setOccuredDate({});
    makeContinueButtonAsNext();
    // Row 2 needs nothing more and the other rows are checked on the click, so any chosen row is
    // enough to continue.
    m_nextButton->setEnabled(selectedContactRow(m_contactTypeChoiceMatrix) >= 0);
    m_previousButton->setEnabled(false);
    m_currentlyDisplayView = m_contactTypeView;
    m_contactTypeView->show();
}

void ContactSupportWindowController::showSubmitView()
{
    m_filesAttachedExplanationButton->show();
    // A ticket carries the system profile, so the button waits until it has been retrieved. The
    // other form pages do the same.
    m_nextButton->setEnabled(m_systemProfileRetrieved);
    m_navigationTitleField->setText(QStringLiteral("Description"));
    for (QLabel *label : {m_yourNameLabel, m_yourCompanyLabel, m_titleLabel, m_problemDescriptionLabel,
                          m_requesterTypeLabel, m_occuredLabel, m_endUserCompanyLabel})
        setLabelColor(label, black());
    // Setting the index runs no action, so the picker and the star that belong to a later entry
    // are made transparent here by hand.
    m_occuredPopUpButton->setCurrentIndex(0);
    setOpacity(m_occuredDatePicker, 0.0);
    setOpacity(m_occuredStar, 0.0);
    setLabelColor(m_occuredLabel, black());
    // Places the blocks according to the chosen contact row, so the row must be settled before the
    // page is shown.
    updateProfilerViewInterface();
    makeContinueButtonAsSubmitNewTicket();
    m_currentlyDisplayView = m_profilerView;
    m_profilerView->show();
}

void ContactSupportWindowController::showGatherLogsView()
{
    // Shares m_profilerView with showSubmitView. This form hides the explanation of attached files
    // and gives the button the action that saves the logs instead of sending them.
    m_filesAttachedExplanationButton->hide();
    m_nextButton->setEnabled(m_systemProfileRetrieved);
    m_occuredPopUpButton->setCurrentIndex(0);
    setOpacity(m_occuredDatePicker, 0.0);
    setOpacity(m_occuredStar, 0.0);
    setLabelColor(m_occuredLabel, black());
    m_navigationTitleField->setText(QStringLiteral("Description"));
    updateProfilerViewInterface();
    makeContinueButtonAsGatherAndSave();
    m_currentlyDisplayView = m_profilerView;
    m_profilerView->show();
}

void ContactSupportWindowController::showTicketsView()
{
    m_navigationTitleField->setText(QStringLiteral("Select the Ticket you want to update"));
    // The reload brings back the table's earlier selection, which is then cleared under the guard.
    // ticketTableSelectionDidChange does not run, so the tickets keep their "selected" values.
    reloadTicketTable();
    m_loadingTables = true;
    m_ticketListingTableView->clearSelection();
    m_loadingTables = false;
    m_currentlyDisplayView = m_ticketsView;
    // Stays disabled until a ticket is picked; ticketTableSelectionDidChange enables it.
    m_nextButton->setEnabled(false);
    makeContinueButtonAsNext();
    m_ticketsView->show();
}

void ContactSupportWindowController::showUpdateView()
{
    updateUpdateViewInterface();
    m_nextButton->setEnabled(m_systemProfileRetrieved);
    m_occuredReplyPopUpButton->setCurrentIndex(0);
    setOpacity(m_occuredDateReplyPicker, 0.0);
    setOpacity(m_occuredReplyStar, 0.0);
    m_navigationTitleField->setText(QStringLiteral("Description"));
    setLabelColor(m_replyDescriptionLabel, black());
    setLabelColor(m_occuredReplyLabel, black());
    const QList<QTableWidgetItem *> selected = m_ticketListingTableView->selectedItems();
    const QList<QVariantMap> &tickets = m_zendeskController->relatedTickets();
    // The table row is the index into the controller's list. The test covers a list that has
    // become shorter than the table; the title then keeps its earlier text.
    if (!selected.isEmpty() && selected.first()->row() < tickets.size()) {
        const QVariantMap &ticket = tickets.at(selected.first()->row());
        m_updatingTicketTitle->setText(QStringLiteral("#%1 - %2")
                                           .arg(ticket.value(QStringLiteral("ticketID")).toString(),
                                                ticket.value(QStringLiteral("subject")).toString()));
    }
    m_currentlyDisplayView = m_updateTicketView;
    makeContinueButtonAsUpdateTicket();
    m_updateTicketView->show();
}

void ContactSupportWindowController::showThankYouView()
{
    m_navigationTitleField->setText(QStringLiteral("Confirmation"));
    // This page hides its predecessor itself, so callers need not empty the content view first.
    // The pointer must be used before it is overwritten below.
    if (m_currentlyDisplayView)
        m_currentlyDisplayView->hide();
    m_thankYouView->show();
    m_currentlyDisplayView = m_thankYouView;
    makeContinueButtonAsDone();
    m_nextButton->setEnabled(true);
}

// --- The Continue button ------------------------------------------------------------------

void ContactSupportWindowController::setContinueButtonForm(int width, const QString &title, ContinueAction action)
{
    // The right edge stays 13 pixels from the window's edge whatever the title needs. In a window
    // 640 wide, a button of 158 starts at 640 - 13 - 158 = 469 and Previous at 469 - 97 = 372. The
    // information line is fitted afterwards because it ends before the leftmost button.
    m_nextButton->resize(width, m_nextButton->height());
    m_nextButton->setText(title);
    m_continueAction = action;
    const int x = m_window->width() - 13 - width;
    m_nextButton->move(x, m_nextButton->y());
    m_previousButton->move(x - 97, m_previousButton->y());
    fitInformationLabel();
}

void ContactSupportWindowController::makeContinueButtonAsNext()
{
    setContinueButtonForm(97, QStringLiteral("Continue"), ContinueAction::Next);
}

void ContactSupportWindowController::makeContinueButtonAsSubmitNewTicket()
{
    setContinueButtonForm(158, QStringLiteral("Submit New Ticket"), ContinueAction::SubmitNewTicket);
    // Records what is to be done with the gathered files. createSupportFolderAtPath reads it to
    // decide whether the update's date applies.
    m_zendeskCurrentAction = NewTicket;
}

void ContactSupportWindowController::makeContinueButtonAsUpdateTicket()
{
    // m_zendeskCurrentAction is not changed here, unlike in the forms for a new ticket and for
    // Done.
    setContinueButtonForm(127, QStringLiteral("Update Ticket"), ContinueAction::UpdateTicket);
}

void ContactSupportWindowController::makeContinueButtonAsGatherAndSave()
{
    setContinueButtonForm(125, QStringLiteral("Gather Logs…"), ContinueAction::GatherAndSave);
}

void ContactSupportWindowController::makeContinueButtonAsDone()
{
    setContinueButtonForm(97, QStringLiteral("Done"), ContinueAction::Done);
    m_zendeskCurrentAction = LogsOnly;
}

// --- Moves ------------------------------------------------------------------------------------

void ContactSupportWindowController::nextButtonPushed()
{
    // Handles the contact page and the ticket list only. The other pages give the button an action
    // of its own and do not come here.
    if (!m_currentlyDisplayView)
        return;
    m_previousButton->setEnabled(true);
    if (m_currentlyDisplayView == m_contactTypeView) {
        const int row = selectedContactRow(m_contactTypeChoiceMatrix);
        // Gathering logs needs neither the desk nor an address, so it skips all the checks below.
        if (row == 2) {
            hideAllViewInContentView();
            showGatherLogsView();
            return;
        }
        // checkEmailAddress returns true when the address is bad, so this is the failure branch.
        if (checkEmailAddress()) {
            shakeWindow();
            return;
        }
        setLabelColor(m_emailLabel, black());
        // An empty address passes the format check, so it has to be caught here; the else branch
        // marks it as invalid.
        if (!m_profiler->email().isEmpty() && !m_emailField->text().isEmpty()) {
            m_emailStatusLabel->clear();
            // The address is already known to need a new user, so the form opens without asking
            // the desk again. Typing in the e-mail field takes the mark away.
            if (m_needToCreateNewUser) {
                hideAllViewInContentView();
                showSubmitView();
                return;
            }
            // The update lists the user's own tickets with the user's own sign-in.
            if (row == 1) {
                if (m_passwordField->text().isEmpty()) {
                    setLabelColor(m_passwordLabel, red());
                    shakeWindow();
                    return;
                }
                setLabelColor(m_passwordLabel, black());
                // The sign-in has to be in place before the request below. For a new ticket no
                // password is asked for and none is set here.
                m_zendeskController->setUserSignIn(m_profiler->email(), m_passwordField->text());
            }
            setInformationString(QStringLiteral("Validating email address…"), black(), false);
            m_zendeskController->getUserInfoWithZendeskEmail(m_profiler->email());
            // The answer arrives later. Until then the button stays disabled, so that a second
            // click does not send the same question again.
            m_nextButton->setEnabled(false);
        } else {
            setLabelColor(m_emailLabel, red());
            setOpacity(m_emailStatusLabel, 1.0);
            setLabelColor(m_emailStatusLabel, red());
            m_emailStatusLabel->setText(invalidEmailText());
            shakeWindow();
        }
        return;
    }
    if (m_currentlyDisplayView == m_ticketsView) {
        hideAllViewInContentView();
        showUpdateView();
    }
}

void ContactSupportWindowController::previousButtonPushed()
{
    // Kept in a local because the show methods change m_currentlyDisplayView.
    QWidget *from = m_currentlyDisplayView;
    if (!from || from == m_contactTypeView)
        return;
    hideAllViewInContentView();
    if (from == m_ticketsView || from == m_profilerView) {
        // The desk is asked again on the way back to the first page, so a connection lost or
        // regained in the meantime is noticed.
        checkConnectionToZendesk();
        showContactView();
    } else if (from == m_thankYouView) {
        // Several pages lead to the confirmation, and the contact row tells which one it was. A
        // row other than 0 or 1 means the logs page.
        switch (selectedContactRow(m_contactTypeChoiceMatrix)) {
        case 0: showSubmitView(); break;
        case 1: showUpdateView(); break;
        default: showGatherLogsView(); break;
        }
    } else if (from == m_updateTicketView) {
        showTicketsView();
        const QList<QVariantMap> &tickets = m_zendeskController->relatedTickets();
        m_ticketListingTableView->clearSelection();
        // showTicketsView cleared the table's selection, so the row marked in the ticket data is
        // selected again. This happens outside the guard, so ticketTableSelectionDidChange runs
        // and enables the button.
        for (int row = 0; row < tickets.size(); ++row) {
            if (tickets.at(row).value(QStringLiteral("selected")).toBool())
                m_ticketListingTableView->selectRow(row);
        }
    }
    m_thankYouTitleField->setText(QStringLiteral("Thank you!"));
}

void ContactSupportWindowController::done()
{
    // Closing passes through eventFilter, which clears the password.
    m_window->close();
}

// --- Contact type and the e-mail check ----------------------------------------------------

void ContactSupportWindowController::contactTypeChose()
{
    // A password typed for one contact type is not kept for another. Only row 1, updating a
    // ticket, shows the password field.
    clearPassword();
    const int row = selectedContactRow(m_contactTypeChoiceMatrix);
    const bool update = row == 1;
    m_passwordField->setVisible(update);
    m_passwordLabel->setVisible(update);
    if (row == 2) {
        m_missingInfosLabel->hide();
        setLabelColor(m_emailLabel, black());
        fade(m_zendeskEmailView, 0.0);
        // An old complaint about the address goes away with the block.
        setOpacity(m_emailStatusLabel, 0.0);
        // Hidden as well, so its fields take no focus and no typing.
        m_zendeskEmailView->hide();
        m_nextButton->setEnabled(true);
    } else {
        m_emailField->setFocus();
        // Undoes both parts of the other branch: the block was hidden and its opacity taken to 0,
        // so showing it alone would leave it transparent.
        m_zendeskEmailView->show();
        fade(m_zendeskEmailView, 1.0);
        checkEmailAddress();
    }
}

QString ContactSupportWindowController::withoutBlanks(const QString &text)
{
    QString result = text;
    result.remove(QRegularExpression(QStringLiteral("[\\t\\n\\r ]")));
    return result;
}

bool ContactSupportWindowController::isValidEmailAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('@'));
    if (parts.size() != 2)
        return text.isEmpty();
    const QStringList pieces = parts.at(1).split(QLatin1Char('.'));
    return pieces.size() >= 2 && !pieces.at(0).isEmpty() && !pieces.at(1).isEmpty();
}

// Returns true for a bad address. A good one, the empty text included, is stored in the profiler
// and clears the message; a bad one is marked in red and leaves the profiler's address as it was.
bool ContactSupportWindowController::checkEmailAddress()
{
    const QString text = withoutBlanks(m_emailField->text());
    // Written back only when something was removed, because setText() moves the cursor to the end
    // and would disturb typing in the middle.
    if (text != m_emailField->text())
        m_emailField->setText(text);
    if (isValidEmailAddress(text)) {
        setOpacity(m_emailStatusLabel, 0.0);
        m_emailStatusLabel->clear();
        m_profiler->setEmail(text);
        return false;
    }
    setLabelColor(m_emailLabel, red());
    setOpacity(m_emailStatusLabel, 1.0);
    setLabelColor(m_emailStatusLabel, red());
    m_emailStatusLabel->setText(invalidEmailText());
    return true;
}

void ContactSupportWindowController::controlTextDidChange(QLineEdit *field)
{
    if (field != m_emailField)
        return;
    // The password belongs to the address it was typed for, so any edit of the address drops it.
    // The new-user mark below goes for the same reason: the desk has not been asked about the new
    // address yet.
    clearPassword();
    checkEmailAddress();
    m_needToCreateNewUser = false;
}

bool ContactSupportWindowController::controlTextShouldEndEditing(QLineEdit *)
{
    // After a first attempt to send, the red marks are brought up to date each time a field is
    // left. Before it, nothing is marked, so a form still being filled in does not turn red.
    if (m_triedToSend)
        checkProfilerMissingInfos();
    return true;
}

// Clears both places that hold the password, the field and the controller's sign-in. Clearing only
// the field would leave the sign-in usable.
void ContactSupportWindowController::clearPassword()
{
    m_passwordField->clear();
    setLabelColor(m_passwordLabel, black());
    m_zendeskController->clearUserSignIn();
}

// --- Field actions ------------------------------------------------------------------------------

void ContactSupportWindowController::yourNameFieldAction()
{
    // The profiler gets the text even when it is empty, but only a non-empty text turns the label
    // black. A red mark thus stays until there is an answer. The next three actions work the same
    // way.
    m_profiler->setYourName(m_yourNameField->text());
    if (!m_yourNameField->text().isEmpty())
        setLabelColor(m_yourNameLabel, black());
}

void ContactSupportWindowController::yourCompanyFieldAction()
{
    m_profiler->setYourCompany(m_yourCompanyField->text());
    if (!m_yourCompanyField->text().isEmpty())
        setLabelColor(m_yourCompanyLabel, black());
}

void ContactSupportWindowController::endUserCompanyFieldAction()
{
    m_profiler->setEndUserCompany(m_endUserCompanyField->text());
    if (!m_endUserCompanyField->text().isEmpty())
        setLabelColor(m_endUserCompanyLabel, black());
}

void ContactSupportWindowController::titleFieldAction()
{
    m_profiler->setTitle(m_titleField->text());
    if (!m_titleField->text().isEmpty())
        setLabelColor(m_titleLabel, black());
}

void ContactSupportWindowController::emailFieldAction()
{
    // Only the label changes here; the address reaches the profiler through checkEmailAddress.
    if (!m_emailField->text().isEmpty())
        setLabelColor(m_emailLabel, black());
}

void ContactSupportWindowController::requesterTypeAction()
{
    const int item = m_requesterType->currentIndex();
    // Takes the value stored by loadInterface and not the visible text, so the wording of the
    // entries can change without changing what is saved.
    m_profiler->setRequesterType(m_requesterType->currentData().toString());
    setLabelColor(m_requesterTypeLabel, item == 0 ? red() : black());
    // Entries 2 and 3, reseller and third-party, act for someone else and so show the end user's
    // company. Hiding the field also makes it optional, as checkProfilerMissingInfos looks at
    // that.
    const bool showBlock = item >= 2;
    for (QWidget *view : {static_cast<QWidget *>(m_endUserCompanyLabel), static_cast<QWidget *>(m_endUserCompanyField),
                          static_cast<QWidget *>(m_endUserCompanyStar)})
        view->setVisible(showBlock);
}

void ContactSupportWindowController::occuredAction()
{
    setLabelColor(m_occuredLabel, black());
    const int item = m_occuredPopUpButton->currentIndex();
    // Entry 0 means no answer and gives an invalid date, entry 1 takes the present time, and any
    // later entry uses the picker.
    if (item <= 1) {
        fade(m_occuredDatePicker, 0.0);
        fade(m_occuredStar, 0.0);
        m_occuredDatePicker->hide();
        m_occuredStar->hide();
        if (item == 0) {
            setLabelColor(m_occuredLabel, red());
            m_profiler->setOccuredDate({});
        } else {
            m_profiler->setOccuredDate(QDateTime::currentDateTime());
        }
    } else {
        // The opacity has to be set back as well as the widgets shown, because the pages and the
        // other branch take it down to 0.
        setOpacity(m_occuredDatePicker, 1.0);
        setOpacity(m_occuredStar, 1.0);
        m_occuredDatePicker->show();
        m_occuredStar->show();
        m_profiler->setOccuredDate(m_occuredDatePicker->dateTime());
    }
}

void ContactSupportWindowController::occuredReplyAction()
{
    const int item = m_occuredReplyPopUpButton->currentIndex();
    if (item <= 1) {
        fade(m_occuredDateReplyPicker, 0.0);
        fade(m_occuredReplyStar, 0.0);
        if (item == 0) {
            setLabelColor(m_occuredReplyLabel, red());
            m_profiler->setOccuredDate({});
        } else {
            const QDateTime now = QDateTime::currentDateTime();
            // The picker is set even though it is about to be hidden: the last line of this method
            // takes the update's date from it.
            m_occuredDateReplyPicker->setDateTime(now);
            setLabelColor(m_occuredReplyLabel, black());
            m_profiler->setOccuredDate(now);
        }
        m_occuredDateReplyPicker->hide();
        m_occuredReplyStar->hide();
    } else {
        setLabelColor(m_occuredReplyLabel, black());
        setOpacity(m_occuredDateReplyPicker, 1.0);
        setOpacity(m_occuredReplyStar, 1.0);
        m_occuredDateReplyPicker->show();
        m_occuredReplyStar->show();
        // The picker starts at the present time each time this entry is chosen, replacing what an
        // earlier choice left there.
        m_occuredDateReplyPicker->setDateTime(QDateTime::currentDateTime());
        m_profiler->setOccuredDate(m_occuredDateReplyPicker->dateTime());
    }
    // Runs for every entry and reads the picker, so the picker must have been set before this
    // point.
    setUpdateTicketDate(m_occuredDateReplyPicker->dateTime());
}

void ContactSupportWindowController::occuredDatePickerAction()
{
    // Also reached when code sets the picker, as updateProfilerViewInterface does.
    m_profiler->setOccuredDate(m_occuredDatePicker->dateTime());
}

void ContactSupportWindowController::alreadySearchedInDBBoxAction()
{
    m_profiler->setAlreadySearchedInDB(m_alreadySearchedInDBBox->isChecked());
}

void ContactSupportWindowController::agreeAction()
{
    // Sending needs both the consent and the finished system profile.
    m_sendButton->setEnabled(m_agreeCheckBox->isChecked() && m_systemProfileRetrieved);
}

void ContactSupportWindowController::showFilesAttachedExplanationWindow()
{
    // open() shows the dialog over the window and returns at once, so the close button ends it
    // with done().
    m_filesAttachedExplanationWindow->open();
}

void ContactSupportWindowController::closeFilesAttachedExplanationWindow()
{
    m_filesAttachedExplanationWindow->done(QDialog::Accepted);
}

void ContactSupportWindowController::cancelUpload()
{
    // The transfer is stopped before the dialog goes away.
    m_zendeskController->cancelZendeskConnection();
    m_uploadingFilesWindow->done(QDialog::Rejected);
    // A range of 0 to 0 would show Qt's moving busy bar; 0 to 1 brings the bar to rest.
    m_uploadingIndicator->setRange(0, 1);
    // The page stays and can be sent again.
    m_nextButton->setEnabled(true);
}

// --- Missing answers and the shake ---------------------------------------------------------

bool ContactSupportWindowController::checkProfilerMissingInfos()
{
    // All marks are taken back first and set anew, so an answer given since the last check loses
    // its red. Returns true when something is missing.
    for (QLabel *label : {m_yourNameLabel, m_yourCompanyLabel, m_titleLabel, m_problemDescriptionLabel,
                          m_requesterTypeLabel, m_occuredLabel, m_endUserCompanyLabel})
        setLabelColor(label, black());
    QString description = m_problemDescriptionTextView->toPlainText();
    // A real newline becomes a backslash and the letter n, so two lines "a" and "b" are stored as
    // four characters. The text is handed over on each check, because the description has no
    // action of its own here.
    description.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    m_profiler->setProblemDescription(description);

    bool missing = false;
    auto mark = [&](QLabel *label) {
        setLabelColor(label, red());
        missing = true;
    };
    // The date is asked for with every contact type. The text must equal the entry of the
    // interface file exactly, the single ellipsis character included.
    if (m_occuredPopUpButton->currentText() == QStringLiteral("Select below…"))
        mark(m_occuredLabel);
    if (selectedContactRow(m_contactTypeChoiceMatrix) == 0) {
        // isHidden() tells whether the field itself was hidden by requesterTypeAction. isVisible()
        // would also be false while the page is not on screen, and the answer would then never be
        // required.
        if (!m_endUserCompanyField->isHidden()
            && (m_profiler->endUserCompany().isEmpty() || m_endUserCompanyField->text().isEmpty()))
            mark(m_endUserCompanyLabel);
        // The stored value and the shown one are both tested here and below, so an answer counts
        // only when it is in the profiler and still in the form.
        if (m_profiler->requesterType() == QStringLiteral("Select below…") || m_profiler->requesterType().isEmpty()
            || m_requesterType->currentText() == QStringLiteral("Select below…"))
            mark(m_requesterTypeLabel);
        if (m_profiler->yourName().isEmpty() || m_yourNameField->text().isEmpty())
            mark(m_yourNameLabel);
        if (m_profiler->yourCompany().isEmpty() || m_yourCompanyField->text().isEmpty())
            mark(m_yourCompanyLabel);
        if (m_profiler->title().isEmpty() || m_titleField->text().isEmpty())
            mark(m_titleLabel);
        if (m_profiler->problemDescription().isEmpty() || m_problemDescriptionTextView->toPlainText().isEmpty())
            mark(m_problemDescriptionLabel);
    }
    m_missingInfosLabel->setVisible(missing);
    if (missing)
        m_missingInfosLabel->setText(missingInfosText());
    return missing;
}

bool ContactSupportWindowController::checkUpdateTickerMissingInfo()
{
    // The counterpart for the update page, with only two answers to check. It returns true when
    // one is missing and shares the label for missing answers with the other form.
    setLabelColor(m_replyDescriptionLabel, black());
    setLabelColor(m_occuredReplyLabel, black());
    bool missing = false;
    if (m_occuredReplyPopUpButton->currentText() == QStringLiteral("Select below…")) {
        setLabelColor(m_occuredReplyLabel, red());
        missing = true;
    }
    if (m_replyDescriptionTextView->toPlainText().isEmpty()) {
        setLabelColor(m_replyDescriptionLabel, red());
        missing = true;
    }
    m_missingInfosLabel->setVisible(missing);
    if (missing)
        m_missingInfosLabel->setText(missingInfosText());
    return missing;
}

QList<QPoint> ContactSupportWindowController::shakeKeyValues(const QPoint &origin, int width)
{
    // The swing is two percent of the width. A window 640 wide gives 12.8, rounded to 13, so from
    // x = 100 the stops are 100, 87, 113, 87, 113 and 100. The last equals the first, so the
    // window ends where it began.
    const float offset = 0.02f * float(width);
    const int dx = qRound(offset);
    const QPoint left(origin.x() - dx, origin.y());
    const QPoint right(origin.x() + dx, origin.y());
    return {origin, left, right, left, right, origin};
}

void ContactSupportWindowController::shakeWindow()
{
    if (m_shakeAnimation) {
        // A shake under way ends where it started before the next one begins.
        m_window->move(m_shakeAnimation->keyValueAt(0).toPoint());
        m_shakeAnimation->stop();
        m_shakeAnimation->deleteLater();
    }
    auto *animation = new QPropertyAnimation(m_window, "pos", this);
    const QList<QPoint> values = shakeKeyValues(m_window->pos(), m_window->width());
    // Spreads the six stops evenly over the animation, at 0, 0.2, 0.4, 0.6, 0.8 and 1. Qt needs
    // the steps at 0 and 1 to be given.
    for (int i = 0; i < values.size(); ++i)
        animation->setKeyValueAt(qreal(i) / (values.size() - 1), values.at(i));
    animation->setDuration(kShakeDurationMs);
    m_shakeAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- Tables ----------------------------------------------------------------------------------

void ContactSupportWindowController::reloadTicketTable()
{
    // Raised for the whole refill, because the calls below send the signals that otherwise mean a
    // user's choice. It has to be lowered on each way out.
    m_loadingTables = true;
    const QList<QVariantMap> &tickets = m_zendeskController->relatedTickets();
    // The rows are noted before the items are replaced, since replacing an item loses its
    // selection. A row appears once for each selected cell, and selecting it twice does no harm.
    QList<int> selectedRows;
    for (QTableWidgetItem *item : m_ticketListingTableView->selectedItems())
        selectedRows.append(item->row());
    m_ticketListingTableView->setRowCount(int(tickets.size()));
    for (int row = 0; row < tickets.size(); ++row) {
        auto *ticket = new QTableWidgetItem;
        // The whole ticket goes into the display role, where the delegate for column 0 can get at
        // it. The table owns the items and deletes those it replaces.
        ticket->setData(Qt::DisplayRole, tickets.at(row));
        ticket->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        m_ticketListingTableView->setItem(row, 0, ticket);
        auto *selected = new QTableWidgetItem;
        selected->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        selected->setCheckState(tickets.at(row).value(QStringLiteral("selected")).toBool() ? Qt::Checked : Qt::Unchecked);
        m_ticketListingTableView->setItem(row, 1, selected);
    }
    for (int row : selectedRows) {
        // Rows past the end of a shorter list are left out.
        if (row < tickets.size())
            m_ticketListingTableView->selectRow(row);
    }
    m_loadingTables = false;
}

void ContactSupportWindowController::reloadDocumentTable()
{
    // Row and list index are the same, which removeDocument depends on.
    const QStringList paths = m_profiler->documentsInvolved();
    m_documentTableView->setRowCount(int(paths.size()));
    for (int row = 0; row < paths.size(); ++row)
        m_documentTableView->setItem(row, 0, new QTableWidgetItem(paths.at(row)));
}

bool ContactSupportWindowController::ticketIsSelected() const
{
    // Looks at the ticket data and not at the table, so it also holds when no row is highlighted.
    for (const QVariantMap &ticket : m_zendeskController->relatedTickets()) {
        if (ticket.value(QStringLiteral("selected")).toBool())
            return true;
    }
    return false;
}

void ContactSupportWindowController::setTicketSelectedValue(int row, bool selected)
{
    // A copy is changed and then handed back as a whole. At most one ticket is chosen: all marks
    // are cleared first, then the given row gets its value, so clearing the check box of the
    // chosen ticket leaves none.
    QList<QVariantMap> tickets = m_zendeskController->relatedTickets();
    if (row < 0 || row >= tickets.size())
        return;
    for (QVariantMap &ticket : tickets)
        ticket.insert(QStringLiteral("selected"), false);
    tickets[row].insert(QStringLiteral("selected"), selected);
    m_zendeskController->setRelatedTickets(tickets);
    reloadTicketTable();
}

void ContactSupportWindowController::ticketTableSelectionDidChange()
{
    const QList<QTableWidgetItem *> items = m_ticketListingTableView->selectedItems();
    // An empty selection leaves the marks alone. Otherwise the highlighted row becomes the one
    // chosen ticket.
    if (!items.isEmpty()) {
        QList<QVariantMap> tickets = m_zendeskController->relatedTickets();
        const int row = items.first()->row();
        for (int i = 0; i < tickets.size(); ++i)
            tickets[i].insert(QStringLiteral("selected"), i == row);
        m_zendeskController->setRelatedTickets(tickets);
    }
    m_nextButton->setEnabled(false);
    // Decided from the data just written back, so the button and the check boxes agree.
    m_nextButton->setEnabled(ticketIsSelected());
    // Redraws the check boxes. The guard inside keeps the selection changes it makes from leading
    // back here.
    reloadTicketTable();
}

void ContactSupportWindowController::documentTableSelectionDidChange()
{
    // Removing works on the selected row, so without one the button is off.
    m_removeDocumentButton->setEnabled(!m_documentTableView->selectedItems().isEmpty());
}

void ContactSupportWindowController::addDocument()
{
    const QStringList chosen = m_filePanels->chooseFiles(
        m_window, pathPrefix(),
        {QStringLiteral("vpls"), QStringLiteral("apls"), QStringLiteral("apst"), QStringLiteral("xpls"), QStringLiteral("cg3")});
    // Nothing chosen leaves the list as it was. Otherwise the new paths are added after the
    // existing ones, which keeps the order of the table.
    if (chosen.isEmpty())
        return;
    m_profiler->setPaylistInvolved(m_profiler->documentsInvolved() + chosen);
    reloadDocumentTable();
}

void ContactSupportWindowController::removeDocument()
{
    const QList<QTableWidgetItem *> items = m_documentTableView->selectedItems();
    if (items.isEmpty())
        return;
    QStringList paths = m_profiler->documentsInvolved();
    const int row = items.first()->row();
    // Guards against a table row that has no entry in the list any more.
    if (row < paths.size())
        paths.removeAt(row);
    m_profiler->setPaylistInvolved(paths);
    reloadDocumentTable();
    // Called directly so that the button is right after the reload, whether or not the table
    // reported a change.
    documentTableSelectionDidChange();
}

QString ContactSupportWindowController::pathPrefix() const
{
    // The tools' preferences write "PathPrefix"; the older spelling is still read.
    const platform::Defaults &defaults = platform::Defaults::standard();
    const QString written = defaults.stringForKey(QStringLiteral("PathPrefix"));
    // The older key is looked up only when the newer one is missing or empty.
    return written.isEmpty() ? defaults.stringForKey(QStringLiteral("Path Prefix")) : written;
}

// --- Links -----------------------------------------------------------------------------------

QUrl ContactSupportWindowController::deskUrl(const QString &path)
{
    const QString address = ZendeskController::deskAddress();
    // No desk address gives an empty URL, which isDeskLink turns away and the knowledge base label
    // shows without a link.
    if (address.isEmpty())
        return {};
    QUrl url(address);
    // Replaces any path the address has, so the given path counts from the root of the host.
    url.setPath(path);
    return url;
}

QUrl ContactSupportWindowController::ticketPageUrl(const QString &ticketID)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // The number becomes part of a path, so anything but digits is refused: "123" gives
    // "/tickets/123", "12a" gives an empty URL.
    if (!digits.match(ticketID).hasMatch())
        return {};
    return deskUrl(QStringLiteral("/tickets/") + ticketID);
}

void ContactSupportWindowController::viewTicketOnline()
{
    const QList<QTableWidgetItem *> items = m_ticketListingTableView->selectedItems();
    const QList<QVariantMap> &tickets = m_zendeskController->relatedTickets();
    QUrl url;
    // With no row selected the URL stays empty, and openUrl logs it as not opened.
    if (!items.isEmpty() && items.first()->row() < tickets.size())
        url = ticketPageUrl(tickets.at(items.first()->row()).value(QStringLiteral("ticketID")).toString());
    openUrl(url);
}

bool ContactSupportWindowController::isDeskLink(const QUrl &url)
{
    // Scheme, host and port all have to match the desk. QUrl reports -1 for a port that is not
    // written, so both addresses must name the port or both leave it out. With no desk address no
    // link matches.
    const QUrl desk(ZendeskController::deskAddress());
    return url.isValid() && url.scheme() == QStringLiteral("https") && !desk.host().isEmpty()
           && url.host() == desk.host() && url.port() == desk.port();
}

void ContactSupportWindowController::setHyperlinkWithTextView(QTextEdit *view, const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // The text is both the address and the words looked for in the view. An address that is not
    // the desk's stays plain text.
    if (text.isEmpty() || !isDeskLink(url))
        return;
    // Finds the first place only; further copies of the same address are not linked.
    QTextCursor found = view->document()->find(text, 0, QTextDocument::FindCaseSensitively);
    if (found.isNull())
        return;
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(url.toString());
    link.setForeground(QColor(Qt::blue));
    link.setFontUnderline(true);
    // Merging adds the link's properties and leaves the font already set there.
    found.mergeCharFormat(link);
}

void ContactSupportWindowController::openUrl(const QUrl &url)
{
    // Only pages of the desk itself, over HTTPS, are opened.
    if (isDeskLink(url) && m_openUrl && m_openUrl(url))
        qCInfo(lcSupport).noquote() << QStringLiteral("Opened successfully.");
    else
        qCWarning(lcSupport).noquote() << QStringLiteral("Failed to open URL.");
}

QString ContactSupportWindowController::stringFromHTML(const QString &html, const QFont *font)
{
    // The markup is inserted as it is, so callers must escape their own text; only the font's name
    // is escaped here. It is filled in last, so that percent signs within it, as in an encoded
    // address, are not taken for place markers.
    const QFont used = font ? *font : QApplication::font();
    const int size = int(used.pointSizeF());
    return QStringLiteral("<span style=\"font-family:'%1'; font-size:%2px;\">%3</span>")
        .arg(used.family().toHtmlEscaped())
        .arg(size)
        .arg(html);
}

void ContactSupportWindowController::setKnowledgeBaseHyperLinkLabelLikeHyperLink()
{
    const QUrl forums = deskUrl(QStringLiteral("/forums"));
    m_knowledgeBaseHyperLinkLabel->setTextFormat(Qt::RichText);
    m_knowledgeBaseHyperLinkLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // If the label opened links by itself it would not send linkActivated, and the check in
    // openUrl would be passed over.
    m_knowledgeBaseHyperLinkLabel->setOpenExternalLinks(false);
    if (forums.isEmpty()) {
        m_knowledgeBaseHyperLinkLabel->setText(QStringLiteral("Knowledge Base"));
        return;
    }
    const QFont font = m_knowledgeBaseHyperLinkLabel->font();
    m_knowledgeBaseHyperLinkLabel->setText(stringFromHTML(
        QStringLiteral("<a href=\"%1\">Knowledge Base</a>").arg(forums.toString().toHtmlEscaped()), &font));
}

// --- Layouts ---------------------------------------------------------------------------------

void ContactSupportWindowController::updateProfilerViewInterface()
{
    const int row = selectedContactRow(m_contactTypeChoiceMatrix);
    const bool offered = m_delegate && m_delegate->showInvolvedDocumentsView();
    // There is one documents panel for both form pages, and it moves to the page about to be
    // shown. setParent() hides a widget, hence the show() after it.
    if (offered && m_documentView->parentWidget() != m_profilerView) {
        m_documentView->setParent(m_profilerView);
        m_documentView->show();
    }
    const int D = m_documentView->height();
    if (row == 0) {
        m_userInfosView->show();
        if (!offered) {
            placeBottomUp(m_checkBoxView, -10, 35);
            placeBottomUp(m_dateControlView, -10, 83);
            placeBottomUp(m_userInfosView, -10, 115);
        } else {
            // The panel pushes the blocks above it up by its height. With D = 130 the date goes to
            // 65 + 130 = 195 and the user's details to 95 + 130 = 225, counted from the bottom.
            placeBottomUp(m_checkBoxView, -10, 15);
            placeBottomUp(m_documentView, -10, 65);
            placeBottomUp(m_dateControlView, -10, 65 + D);
            placeBottomUp(m_userInfosView, -10, 95 + D);
        }
    } else {
        m_userInfosView->hide();
        // Without the user's details the remaining blocks are centred. On a page 400 high, with
        // blocks of 40 and 30 and no documents, the middle is 200 - 35 = 165, so the boxes go to
        // 157 and the date to 209.
        float shown = float(m_checkBoxView->height()) + float(m_dateControlView->height());
        if (offered)
            shown += float(D);
        const float B = float(m_profilerView->height()) / 2.0f - shown / 2.0f;
        const int b = qRound(B);
        if (!offered) {
            placeBottomUp(m_checkBoxView, 0, b - 8);
            placeBottomUp(m_dateControlView, 0, b + 44);
        } else {
            placeBottomUp(m_checkBoxView, -2, b - 4);
            placeBottomUp(m_documentView, -2, b + 48);
            placeBottomUp(m_dateControlView, -2, b + 48 + D);
        }
    }
    m_attachFileCheckBox->setVisible(row == 0);
    // A change here also sends dateTimeChanged, so the profiler receives the present time as well.
    m_occuredDatePicker->setDateTime(QDateTime::currentDateTime());
    setKnowledgeBaseHyperLinkLabelLikeHyperLink();
}

void ContactSupportWindowController::updateUpdateViewInterface()
{
    // The layout below is meant for the update page alone, so other contact types leave everything
    // where it is.
    if (selectedContactRow(m_contactTypeChoiceMatrix) != 1)
        return;
    m_userInfosView->hide();
    const bool offered = m_delegate && m_delegate->showInvolvedDocumentsView();
    if (offered) {
        // Takes the shared documents panel over from the other form page;
        // updateProfilerViewInterface takes it back in the same way.
        if (m_documentView->parentWidget() != m_updateTicketView) {
            m_documentView->setParent(m_updateTicketView);
            m_documentView->show();
        }
        placeBottomUp(m_attachFileReplyCheckBox, 152, 103);
        placeBottomUp(m_filesAttachedExplanationReplyButton, 339, 98);
        placeBottomUp(m_documentView, -4, 130);
        // Resized before it is placed, because placeBottomUp works out the top from the height.
        m_updateViewUpperPart->resize(568, 176);
        placeBottomUp(m_updateViewUpperPart, 30, 225);
    } else {
        placeBottomUp(m_attachFileReplyCheckBox, 123, 92);
        placeBottomUp(m_filesAttachedExplanationReplyButton, 310, 87);
        m_updateViewUpperPart->resize(602, 176);
        placeBottomUp(m_updateViewUpperPart, 0, 118);
    }
}

// --- Widget helpers ---------------------------------------------------------------------------

QColor ContactSupportWindowController::labelColor(const QWidget *label)
{
    // Reads the same palette role that setLabelColor writes, so the two agree.
    return label->palette().color(QPalette::WindowText);
}

void ContactSupportWindowController::setLabelColor(QWidget *label, const QColor &color)
{
    QPalette palette = label->palette();
    // Both roles are set because labels draw with WindowText, while text fields draw with Text.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

void ContactSupportWindowController::setOpacity(QWidget *view, qreal opacity)
{
    // The effect is made on first use and kept for later calls. The widget owns it, so it is not
    // deleted here.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
    // Keeps the opacity aimed at, since during a fade the effect's own value lies somewhere on the
    // way.
    view->setProperty("targetOpacity", opacity);
}

void ContactSupportWindowController::fade(QWidget *view, qreal opacity)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view->graphicsEffect());
    // A new opacity effect starts at Qt's default of 0.7, so a first fade begins there and not at
    // 0 or 1.
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    // Written before the early return, so it holds even when there is nothing to animate.
    view->setProperty("targetOpacity", opacity);
    if (qFuzzyCompare(effect->opacity(), opacity))
        return;
    // The effect is the animation's parent, so the animation goes away with it and does not write
    // to a deleted object.
    auto *animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(kFadeMs);
    // With no start value given, the fade begins at the opacity of the moment and does not jump
    // when it interrupts another.
    animation->setEndValue(opacity);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
