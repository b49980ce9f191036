// The wizard's work with the support desk: the ticket-field chain, the
// answers to the e-mail lookup, the account's verification and creation, the
// ticket listing, sending a new ticket, an update or the logs only, what
// follows the zip, and the confirmation and error texts.

#include "support/ContactSupportWindowController.h"

#include "support/SupportLogging.h"
#include "support/ZendeskController.h"

#include "platform/Alert.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>

#include <filesystem>
#include <system_error>

namespace {

// The green of an address the desk knows.
const QColor kValidColor(1, 123, 2);

} // namespace

// The order here is the order of asking: ticketFieldsInfoRetrievedWithFieldUniqueID() walks this
// list from the front and requests the first field it lacks. A field added here is fetched without
// any other change to that method.
QStringList ContactSupportWindowController::ticketFieldChain()
{
    return {QString::fromLatin1(ZendeskController::kApplicationFieldID),
            QString::fromLatin1(ZendeskController::kOSFieldID), QString::fromLatin1(ZendeskController::kDeviceFieldID)};
}

QString ContactSupportWindowController::verificationSentText(const QString &email)
{
    return QStringLiteral("A verification e-mail has been sent to %1.\nFollow its link, then click Continue.").arg(email);
}

// --- Ticket fields and the device model -------------------------------------------------

void ContactSupportWindowController::ticketFieldsInfoRetrievedWithFieldUniqueID(const QString &)
{
    // What the controller already holds decides the next step, not the ID in the signal. With only
    // the application field stored, the OS field is requested and the method returns. Once all
    // three are present the loop falls through to the device model, so that query runs last. A
    // field still missing at the next call is requested again.
    const QVariantMap fields = m_zendeskController->ticketFieldsInfoDict();
    for (const QString &field : ticketFieldChain()) {
        if (!fields.contains(field)) {
            m_zendeskController->getTicketFieldsInfoWithID(field);
            return;
        }
    }
    m_profiler->getDeviceModelName();
}

void ContactSupportWindowController::deviceModelNameRetrieved()
{
    // A model that could not be read goes on as an empty string, so the controller is called in
    // either case.
    m_zendeskController->setZendeskFieldTagForDeviceModelName(m_profiler->deviceModelName().value_or(QString()));
}

// --- The lookup --------------------------------------------------------------------------

void ContactSupportWindowController::userInfoRetrieved()
{
    setInformationString({}, black(), true);
    const int row = m_contactTypeChoiceMatrix->checkedId();
    const QString email = m_profiler->email();
    // State 2 is an address the desk does not know, state 1 one that still has to be verified,
    // state 0 one that can go straight on. Row 0 of the choice leads to a new ticket and row 1 to
    // the list of existing ones; other rows get no step of their own here.
    switch (m_zendeskController->zendeskUserState()) {
    case 2:
        setOpacity(m_emailStatusLabel, 1.0);
        setLabelColor(m_emailStatusLabel, red());
        // An unknown address has no tickets to list, so row 1 only asks for a correction. Row 0
        // offers an account instead.
        if (row == 1) {
            m_emailStatusLabel->setText(
                QStringLiteral("Email does not exist in our support desk.\nPlease verify it and try again."));
        } else if (row == 0) {
            m_emailStatusLabel->setText(QStringLiteral("Email does not exist in our support desk.\nClick on continue to "
                                                       "create a new account with\nemail address %1")
                                            .arg(email));
            // submitNewTicket() reads this flag and creates the account before it builds any
            // files; newUserCreated() clears it.
            m_needToCreateNewUser = true;
        }
        m_nextButton->setEnabled(true);
        shakeWindow();
        break;
    case 1:
        // The desk mails its verification link once per address and showing.
        if (m_verificationRequestedFor.contains(email, Qt::CaseInsensitive)) {
            // No new mail is requested for an address already in the list, but the page must still
            // react, so the result is handled directly. Case is ignored: "Ann@host" and "ann@host"
            // count as one address.
            verificationEmailRequested();
        } else {
            // The address is recorded before the request goes out, so a second lookup made while
            // the first is pending does not ask for another mail.
            m_verificationRequestedFor.append(email);
            m_zendeskController->verifyUserWithEmail(email);
        }
        m_nextButton->setEnabled(true);
        break;
    case 0:
        emailAddressAccepted();
        break;
    default:
        break;
    }
}

// Shows the green confirmation and the tick, then moves on after m_workflowDelay so that the user
// has time to see them. Reached for a known address and, through verificationEmailRequested(), for
// an unverified one that is opening a new ticket.
void ContactSupportWindowController::emailAddressAccepted()
{
    fade(m_emailStatusLabel, 1.0);
    setLabelColor(m_emailStatusLabel, kValidColor);
    m_verifiedImageView->show();
    fade(m_verifiedImageView, 1.0);
    m_emailStatusLabel->setText(QStringLiteral("Email address is valid"));
    // The next step waits whatever page is shown meanwhile.
    const int row = m_contactTypeChoiceMatrix->checkedId();
    // The row is read now, not when the timer fires, so changing the choice during the delay does
    // not change which step follows. The timers have this object as their context, so they do not
    // fire once it is destroyed.
    if (row == 1) {
        // An earlier address may have left the "no tickets" message in place of the table; the
        // page starts again from the table until ticketListingRetrieved() decides between the two.
        m_noTicketsFoundField->hide();
        m_ticketListingTableView->show();
        QTimer::singleShot(m_workflowDelay, this, [this] { showListingTicketsAfterDelay(); });
    } else if (row == 0) {
        QTimer::singleShot(m_workflowDelay, this, [this] { showSubmitViewAfterDelay(); });
    }
}

// Splits on what the user wants to do: a new ticket goes on at once, while a listing has to wait
// for the link in the mail to be followed. Any other row leaves the page as it is.
void ContactSupportWindowController::verificationEmailRequested()
{
    const int row = m_contactTypeChoiceMatrix->checkedId();
    if (row == 0) {
        // A new ticket goes to the desk as an anonymous request, which the
        // desk confirms by e-mail: no verified account is needed for it.
        emailAddressAccepted();
        return;
    }
    if (row == 1) {
        setOpacity(m_emailStatusLabel, 1.0);
        setLabelColor(m_emailStatusLabel, black());
        m_emailStatusLabel->setText(verificationSentText(m_profiler->email()));
        m_nextButton->setEnabled(true);
    }
}

// Runs after the delay in emailAddressAccepted(), or at once from userHasBeenVerified(). The
// address is read from the profiler at this moment. The page is shown without waiting for the
// tickets, which ticketListingRetrieved() fills in.
void ContactSupportWindowController::showListingTicketsAfterDelay()
{
    m_nextButton->setEnabled(true);
    m_zendeskController->getListingRequestsWithEmail(m_profiler->email());
    hideAllViewInContentView();
    showTicketsView();
    // emailAddressAccepted() left this label green; red is put back because the messages that
    // follow on it are mostly refusals.
    setLabelColor(m_emailStatusLabel, red());
}

void ContactSupportWindowController::showSubmitViewAfterDelay()
{
    m_nextButton->setEnabled(true);
    hideAllViewInContentView();
    showSubmitView();
    // The "valid" text belongs to the lookup just finished. Clearing it and making the label
    // transparent keeps it from showing beside a different address later, so code that uses the
    // label again has to restore its opacity, as userInfoRetrieved() does.
    m_emailStatusLabel->clear();
    setOpacity(m_emailStatusLabel, 0.0);
}

// Only the listing waits for verification. A new ticket has already gone on without it, so for row
// 0 there is nothing left to do.
void ContactSupportWindowController::userHasBeenVerified()
{
    if (m_contactTypeChoiceMatrix->checkedId() == 1)
        showListingTicketsAfterDelay();
}

// Second half of a send that began in submitNewTicket(). The need flag has to be cleared before
// that method is called again, otherwise it would ask for the account once more instead of going
// on to the files. m_newUserCreated later selects the confirmation that carries the password link.
void ContactSupportWindowController::newUserCreated()
{
    m_needToCreateNewUser = false;
    m_newUserCreated = true;
    submitNewTicket();
}

void ContactSupportWindowController::userInfoRetrievedFailed()
{
    const QString text =
        QStringLiteral("This version of \"Contact Support\" can not connect to the Kelvra Support Desk. Thus, you can "
                       "only use \"Gather Logs\" and create a ticket from a web browser:\n%1/\n\nMake sure to update "
                       "your Kelvra application to the latest version if you want to be able to Submit or Update a "
                       "ticket online.")
            .arg(ZendeskController::deskAddress());
    // The alert is modal: the page changes only after the user has dismissed it.
    platform::Alert(QStringLiteral("Connection failed !"), text, {QStringLiteral("OK")}, 0).runModal();
    gotoContactViewAndChooseGatherLogs();
}

// Returns to the contact page with the password emptied, ready for another try. The label is made
// opaque first because showSubmitViewAfterDelay() may have left it transparent, which would hide
// the message.
void ContactSupportWindowController::userSignInRefused()
{
    hideAllViewInContentView();
    showContactView();
    clearPassword();
    setInformationString({}, black(), true);
    setOpacity(m_emailStatusLabel, 1.0);
    setLabelColor(m_emailStatusLabel, red());
    m_emailStatusLabel->setText(signInRefusedText());
    shakeWindow();
}

// --- The listing ---------------------------------------------------------------------------

void ContactSupportWindowController::ticketListingRetrieved()
{
    // The table and the "no tickets" message take each other's place: each branch hides one and
    // shows the other, so an earlier answer does not remain visible.
    if (!m_zendeskController->relatedTickets().isEmpty()) {
        m_noTicketsFoundField->hide();
        m_ticketListingTableView->show();
        reloadTicketTable();
        return;
    }
    m_noTicketsFoundField->setText(QStringLiteral("No Tickets found for this email address:\n%1.\n\nVerify your email "
                                                  "address or submit a new ticket.")
                                       .arg(m_profiler->email()));
    m_ticketListingTableView->hide();
    m_noTicketsFoundField->show();
}

// The table row is used directly as an index into relatedTickets(), so the table must keep the
// order of that list; sorting it alone would pick the wrong ticket. The range check covers a
// selection older than the current list: row 3 with three tickets gives an empty ID, as does no
// selection.
QString ContactSupportWindowController::selectedTicketID() const
{
    const QModelIndexList rows = m_ticketListingTableView->selectionModel()->selectedRows();
    const QList<QVariantMap> &tickets = m_zendeskController->relatedTickets();
    if (rows.isEmpty() || rows.first().row() >= tickets.size())
        return {};
    return tickets.at(rows.first().row()).value(QStringLiteral("ticketID")).toString();
}

// --- Sending -------------------------------------------------------------------------------

void ContactSupportWindowController::submitNewTicket()
{
    // Ends the editing under way, so that its field stores its text.
    if (QWidget *focus = QApplication::focusWidget(); focus && m_window->isAncestorOf(focus))
        focus->clearFocus();
    // The check has to come after the focus is cleared, since it would otherwise miss text still
    // being typed. It returns true when something is missing.
    if (checkProfilerMissingInfos()) {
        shakeWindow();
        return;
    }
    // An end-user's company is typed into the same field as any other requester's, so it is copied
    // here to the end-user value that createTicketWithUploadToken() sends.
    if (m_profiler->requesterType() == QStringLiteral("end-user"))
        m_profiler->setEndUserCompany(m_yourCompanyField->text());
    // One send at a time: a second click would file a second ticket.
    m_nextButton->setEnabled(false);
    // With an account to create, the send stops here with the button disabled. newUserCreated()
    // calls this method again, and that second pass repeats the checks and goes on to the folder.
    if (m_needToCreateNewUser) {
        m_zendeskController->createUserWithEmail(m_profiler->email(), m_profiler->yourName());
        return;
    }
    // The action must be set before the folder is started: supportFolderZipped() and
    // filesUploadedWithToken() have nothing else to tell them what the archive is for.
    m_zendeskCurrentAction = NewTicket;
    createSupportFolderAtPath(desktopFolderPath());
}

// Called once the archive exists. With the box checked the ticket waits for the upload, and
// filesUploadedWithToken() creates it; otherwise it is created at once with an empty token.
void ContactSupportWindowController::submitTheTicketToZendesk()
{
    if (m_attachFileCheckBox->isChecked()) {
        showUploadingSheet();
        m_zendeskController->uploadFilesAtPath(m_zippedSupportFolderPath, ZendeskController::UploadPurpose::TicketCreation);
        return;
    }
    createTicketWithUploadToken({});
}

void ContactSupportWindowController::createTicketWithUploadToken(const QString &uploadToken)
{
    // An end-user's company goes as the end-user company only.
    if (m_profiler->requesterType() == QStringLiteral("end-user"))
        m_profiler->setYourCompany({});
    // For an end-user the company was blanked just above, so a field holding "North Lab" is sent
    // as an empty company and "North Lab" as the end-user company. Other requesters send both
    // values as stored.
    m_zendeskController->createZendeskTicketWithUploadToken(uploadToken, m_profiler->yourName(), m_profiler->email(),
                                                            m_profiler->title(), m_profiler->problemDescription(),
                                                            m_profiler->yourCompany(), m_profiler->endUserCompany());
    // Puts back what the field shows, as the blank was meant for this one call. Without it the
    // profiler would disagree with the page and a later check or send would find no company.
    m_profiler->setYourCompany(m_yourCompanyField->text());
}

void ContactSupportWindowController::updateTicketFromRelatedTickets()
{
    // True means something is missing; the button is then still enabled, so the user can complete
    // the form and click again.
    if (checkUpdateTickerMissingInfo()) {
        shakeWindow();
        return;
    }
    m_nextButton->setEnabled(false);
    // With files, the update takes the long way: folder, zip, upload, then
    // updateTicketWithUploadToken(). Without them no folder is built and the update goes out
    // directly with an empty token.
    if (m_attachFileReplyCheckBox->isChecked()) {
        m_zendeskCurrentAction = UpdateWithFiles;
        createSupportFolderAtPath(desktopFolderPath());
    } else {
        m_zendeskCurrentAction = UpdateWithoutFiles;
        updateTicketWithUploadToken({});
    }
}

// The ticket and the reply are read when the update is sent, which with files is after the upload
// and not at the click. Both widgets must therefore keep their contents until then.
void ContactSupportWindowController::updateTicketWithUploadToken(const QString &uploadToken)
{
    // The client refuses a number that is not one of the listed tickets.
    m_zendeskController->updateZendeskTicketWithUploadToken(uploadToken, selectedTicketID(),
                                                            m_replyDescriptionTextView->toPlainText(), m_profiler->email());
}

void ContactSupportWindowController::gatherAndSave()
{
    if (checkProfilerMissingInfos()) {
        m_triedToSend = true;
        shakeWindow();
        return;
    }
    const QString folder = m_filePanels->chooseFolder(m_window, pathPrefix(), QStringLiteral("Save"));
    // An empty path means no folder was chosen. The button is disabled only after this point, so
    // backing out leaves the page usable.
    if (folder.isEmpty())
        return;
    m_nextButton->setEnabled(false);
    m_zendeskCurrentAction = LogsOnly;
    createSupportFolderAtPath(folder);
}

void ContactSupportWindowController::filesUploadedWithToken(const QString &uploadToken)
{
    // Both kinds of send share one upload answer, and the action stored at the click says which
    // one the token belongs to. For any other action the token is dropped.
    if (m_zendeskCurrentAction == UpdateWithFiles)
        updateTicketWithUploadToken(uploadToken);
    else if (m_zendeskCurrentAction == NewTicket)
        createTicketWithUploadToken(uploadToken);
}

// --- After the zip ---------------------------------------------------------------------------

void ContactSupportWindowController::supportFolderZipped()
{
    const QString desk = ZendeskController::deskAddress();
    // LogsOnly ends here with instructions for the user, while the two sends with an archive only
    // begin their exchange with the desk. UpdateWithoutFiles makes no archive and does not start
    // this path.
    switch (m_zendeskCurrentAction) {
    case LogsOnly: {
        // Without a desk set up the sentence would end on nothing: it says so.
        const QString noDesk = QStringLiteral("(no support desk address is set up on this computer: ask your "
                                              "supplier for it)");
        QString text;
        if (!m_supportFolderWasTooLarge) {
            text = QStringLiteral("All the files required for support have been gathered and compressed in one file.\n"
                                  "You can find the file here:\n%1\n\nNow you will need to either create or update a "
                                  "support ticket on our support desk from a computer with Internet access.\n\nYou can "
                                  "access our support desk here: %2")
                       .arg(m_zippedSupportFolderPath, desk.isEmpty() ? noDesk : desk);
        } else {
            text = QStringLiteral("All the files required for support have been gathered and compressed in one file.\n\n"
                                  "You can find the file here\n%1\n\nNow you will need to either create or update a "
                                  "support ticket on our support desk from a computer with internet access.\nYou can "
                                  "access our support desk here: %2\n\nNote that the zip file is too big (over the "
                                  "7MB limit) and you won't be able to attach it on the support desk. Before going on "
                                  "our support desk upload this file to an FTP server or a file sharing service and "
                                  "send us the link and credentials when you create the support ticket.")
                       .arg(m_zippedSupportFolderPath,
                            desk.isEmpty() ? noDesk : QLatin1Char('"') + desk + QLatin1Char('"'));
        }
        // Without a desk address the list of links is empty, so no hyperlink is made from an empty
        // string.
        showConfirmation(QStringLiteral("You're almost done!"), text, desk.isEmpty() ? QStringList() : QStringList{desk});
        break;
    }
    case NewTicket:
        submitTheTicketToZendesk();
        break;
    case UpdateWithFiles:
        showUploadingSheet();
        m_zendeskController->uploadFilesAtPath(m_zippedSupportFolderPath, ZendeskController::UploadPurpose::TicketUpdate);
        break;
    default:
        break;
    }
    // Runs for every action, even with an upload just started: the upload was given the .zip path,
    // and only the unpacked folder beside it is deleted.
    removeSupportFolder();
}

// The folder's path is the archive's without its last four characters: "/tmp/logs.zip" gives
// "/tmp/logs". In contrast to supportFolderZipped(), removeSupportFolder() is not called, since
// the folder holds the only copy the message can point to.
void ContactSupportWindowController::supportFolderZipFailed(int exitStatus)
{
    // Nothing goes to the desk without its archive; the folder stays for the user.
    const QString folder = m_zippedSupportFolderPath.chopped(4);
    qCWarning(lcSupport).noquote() << QStringLiteral("Support folder not zipped (status %1); the folder is kept: %2")
                                          .arg(exitStatus)
                                          .arg(folder);
    // Has no effect if the sheet is not open, so the action need not be known here.
    closeUploadingSheet();
    showConfirmation(QStringLiteral("Error!"),
                     QStringLiteral("The support files could not be compressed (zip exit status %1).\nThey are in this "
                                    "folder:\n%2")
                         .arg(exitStatus)
                         .arg(folder),
                     {});
}

void ContactSupportWindowController::removeSupportFolder()
{
    // This guard protects the recursive delete below. Chopping four characters from a path without
    // the suffix would name some other folder, "/home/data" becoming "/home/". An empty path stops
    // here as well.
    if (!m_zippedSupportFolderPath.endsWith(QStringLiteral(".zip")))
        return;
    const std::filesystem::path folder(m_zippedSupportFolderPath.chopped(4).toStdString());
    std::error_code error;
    // The overload with an error code does not throw for file system errors, so a folder that
    // cannot be deleted only leads to a warning and the send goes on. A folder that is already
    // gone is not an error.
    std::filesystem::remove_all(folder, error);
    if (error)
        qCWarning(lcSupport).noquote()
            << QStringLiteral("Remove kelvra support folder failed: %1").arg(QString::fromStdString(error.message()));
}

// --- Answers to a send --------------------------------------------------------------------------

void ContactSupportWindowController::zendeskTicketSentSuccessFullyWithTicketUniqueID(const QString &ticketUniqueID)
{
    closeUploadingSheet();
    const QString page = ticketPageUrl(ticketUniqueID).toString();
    const QString email = m_profiler->email();
    // The order of the tests matters: files that were too large come first, because the user still
    // has something to do for the ticket. The path shown is the archive's with ".zip" replaced by
    // "_TooLarge", so "logs.zip" becomes "logs_TooLarge".
    if (m_supportFolderWasTooLarge) {
        showConfirmation(
            QStringLiteral("You're almost done!"),
            QStringLiteral("A new ticket (%1) has been created on our support desk\nbut some files could not be "
                           "uploaded as they are too big.\nWe have gathered and compressed all of them in one file that "
                           "you can find here:\n%2\n\nPlease upload this file to an FTP server or a file sharing "
                           "service,\nand send us the link through the support desk:\n%3\n\nWe will get back to you as "
                           "soon as we have received all the required files.")
                .arg(ticketUniqueID, m_zippedSupportFolderPath.chopped(4) + QStringLiteral("_TooLarge"), page),
            {page});
    } else if (m_newUserCreated) {
        // A newly created account has no password chosen by the user yet, so this page is offered
        // as a second link beside the ticket's.
        const QString passwordPage = deskUrl(QStringLiteral("/access/help")).toString();
        showConfirmation(
            QStringLiteral("Thank you!"),
            QStringLiteral("We have now created a new Account and a new Ticket in our support desk\nusing the email "
                           "address that you provided %1.\n\nClick on the link below to set a password for your new "
                           "account.\n%2\n\nOnce set, you will be able to review the status of your request and\nadd "
                           "additional comments to your ticket %3\n\nHere is the url to your ticket if needed (login "
                           "required):\n%4\n\nWe have also sent you an email with the confirmation ticket.\nYou can "
                           "simply reply to that email to update your ticket.\n\nWe will get back to you shortly!")
                .arg(email, passwordPage, ticketUniqueID, page),
            {page, passwordPage});
        // The account text belongs to the first ticket only; the next one in this window gets the
        // plain confirmation.
        m_newUserCreated = false;
    } else {
        showConfirmation(QStringLiteral("Thank you!"),
                         QStringLiteral("A new support ticket (#%1) has now been created.\nYou can review the status of "
                                        "your ticket and add additional comments\n by following this link:\n%2\n\nA "
                                        "confirmation email has been sent to this address: %3.\n\nWe will get back to "
                                        "you shortly!")
                             .arg(ticketUniqueID, page, email),
                         {page});
    }
}

void ContactSupportWindowController::zendeskTicketUpdatedSuccessFullyWithTicketUniqueID(const QString &ticketUniqueID)
{
    if (m_zendeskCurrentAction != LogsOnly)
        closeUploadingSheet();
    // The ID comes with the answer but the subject does not, so it is looked up through the
    // selected row with the same range check as in selectedTicketID(). Without a matching row the
    // method ends before any confirmation.
    const QModelIndexList rows = m_ticketListingTableView->selectionModel()->selectedRows();
    const QList<QVariantMap> &tickets = m_zendeskController->relatedTickets();
    if (rows.isEmpty() || rows.first().row() >= tickets.size())
        return;
    const QString subject = tickets.at(rows.first().row()).value(QStringLiteral("subject")).toString();
    const QString page = ticketPageUrl(ticketUniqueID).toString();
    // The action is tested too because an update without files builds no archive, and the flag may
    // still be set from an earlier gathering.
    if (m_supportFolderWasTooLarge && m_zendeskCurrentAction == UpdateWithFiles) {
        showConfirmation(
            QStringLiteral("You're almost done!"),
            QStringLiteral("Your support ticket has been updated but some files could not be uploaded as they are too "
                           "big.\nWe have gathered and compressed all of them in one file that you can find here:\n%1\n\n"
                           "To complete the process, upload this file to an FTP server or a file sharing service and "
                           "send us the link through the support desk:\n%2")
                .arg(m_zippedSupportFolderPath.chopped(4) + QStringLiteral("_TooLarge"), page),
            {page});
        return;
    }
    // The values go in through a single arg() call, which fills all the places in one pass. A
    // subject containing "%3" is thus shown as typed and not replaced by the link.
    showConfirmation(QStringLiteral("Thank you!"),
                     QStringLiteral("Your ticket (#%1 - %2) has been updated.\n\nTo review the status of the ticket and "
                                    "add additional comments, follow the link below:\n%3\n\nAn email has been sent to "
                                    "this address: %4.\n\nWe will get back to you shortly!")
                         .arg(ticketUniqueID, subject, page, m_profiler->email()),
                     {page});
}

// Stops the exchange with the desk before anything else, then ends an upload whose sheet is still
// open, and shows the error last so that it is the page the user is left with.
void ContactSupportWindowController::creationTicketFailedErrorDescription(const QString &errorDescription)
{
    m_zendeskController->cancelZendeskConnection();
    if (m_uploadingFilesWindow->isVisible())
        cancelUpload();
    showConfirmation(QStringLiteral("Error!"), errorDescription, {ZendeskController::deskAddress()});
}

void ContactSupportWindowController::updateTicketFailedErrorDescription(const QString &errorDescription)
{
    // A failed update needs the same steps as a failed creation; the description passed in is what
    // tells them apart for the user.
    creationTicketFailedErrorDescription(errorDescription);
}

// The send had disabled the button; enabling it here lets the user start again from the same page.
void ContactSupportWindowController::creationTicketCanceled()
{
    closeUploadingSheet();
    m_nextButton->setEnabled(true);
}

// Leads to the same place as userInfoRetrievedFailed(), where logs can still be gathered without
// the desk, but shows no alert of its own.
void ContactSupportWindowController::zendeskConnectionDidFail()
{
    gotoContactViewAndChooseGatherLogs();
}

// --- Sheet and confirmation ---------------------------------------------------------------------

void ContactSupportWindowController::showUploadingSheet()
{
    // Equal minimum and maximum make the progress bar show a busy state, as no share of the upload
    // is known here. open() returns at once, so the caller can start the upload while the sheet
    // blocks its parent window.
    m_uploadingIndicator->setRange(0, 0);
    m_uploadingFilesWindow->open();
}

// Callers need not know whether a sheet is up: a ticket sent without files reaches this too, and
// then nothing happens.
void ContactSupportWindowController::closeUploadingSheet()
{
    if (!m_uploadingFilesWindow->isVisible())
        return;
    m_uploadingFilesWindow->done(QDialog::Rejected);
    // A real range ends the busy state, so the bar does not keep moving behind a closed sheet.
    m_uploadingIndicator->setRange(0, 1);
}

void ContactSupportWindowController::showConfirmation(const QString &title, const QString &text, const QStringList &links)
{
    m_thankYouTitleField->setText(title);
    // The text is set as plain text, so a subject or path with markup characters appears
    // literally. It has to be in place before the links are added, since setting it replaces the
    // whole document and would remove them.
    m_thankYouTextView->setPlainText(text);
    for (const QString &link : links)
        setHyperlinkWithTextView(m_thankYouTextView, link);
    showThankYouView();
}
