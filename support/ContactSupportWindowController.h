#pragma once

#include "support/DidChangeTextView.h"
#include "support/Profiler.h"
#include "support/ZendeskController.h"
#include "support/ZendeskControllerDelegate_Protocol.h"

#include "appbase/KelvraApplication.h"
#include "platform/Dispatch.h"
#include "platform/Error.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QNetworkReply>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>
#include <QUrl>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class NavigationContentView;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QDateTimeEdit;
class QDialog;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QRadioButton;
class QCheckBox;
class QTableWidget;
class QTextBrowser;
class QTextEdit;
class QWidget;
class ZendeskController;

// The wizard's file panels: the documents panel and the folder of "Gather
// Logs…". QFileDialog sheets in the program; tests record the calls.
class SupportFilePanels
{
public:
    virtual ~SupportFilePanels() = default;
    // Files of the given suffixes, several at once; empty when cancelled.
    virtual QStringList chooseFiles(QWidget *window, const QString &startFolder, const QStringList &suffixes) = 0;
    // One folder, the panel's button titled prompt; empty when cancelled.
    virtual QString chooseFolder(QWidget *window, const QString &startFolder, const QString &prompt) = 0;
};

// The "Contact Support" wizard of both applications: a window of five pages
// (contact type, description, tickets, update, confirmation) inside a
// NavigationContentView, with a Continue button whose title and action
// follow the page. It checks that the desk can be reached (an offline mode
// can only gather logs), checks the e-mail address and the mandatory
// answers (red labels and a shake), and gathers the support folder: a folder
// of information files, copies and logs made in a parent folder P, zipped
// into P/N.zip; the items a too-large folder cannot carry are moved aside
// into P/N_TooLarge. With the desk it looks the address up (asking the desk
// to mail its verification link, or creating the account for a new ticket),
// lists the user's tickets with the user's own sign-in, uploads the archive
// and creates or updates a ticket; P/N goes once its archive is made, and the
// archive stays. "Gather Logs…" leaves the archive in a folder the user
// chooses.
//
// Files split: ContactSupportWindowController.cpp (state, profiler
// callbacks), ContactSupportWindowControllerInterface.cpp (the window from
// "ContactSupportWindowController.ui" and its layouts),
// ContactSupportWindowControllerPages.cpp (pages, navigation, checks, tables,
// links), ContactSupportWindowControllerGathering.cpp (the support folder:
// name, information files, copies, size rule, zip),
// ContactSupportWindowControllerDesk.cpp (the work with the desk: lookup,
// verification, listing, sending, confirmations and errors).
//
// Threads: every member on the main thread, and every delegate call arrives
// there. The copies and the size rule run on the serial queue
// "support.gathering" (a large copy on the main thread would freeze the
// playlist windows while on air); the zip then starts from the main queue.
//
// Lifetime: made once by the application, with the application as delegate
// (not owned; it outlives the wizard). Destroying the wizard waits for the
// copies of a gathering under way.
class ContactSupportWindowController : public QObject,
                                       public SupportWizard,
                                       public ProfilerDelegate_Protocol,
                                       public ZendeskControllerDelegate_Protocol,
                                       public DidChangeTextView_Protocol
{
    Q_OBJECT

public:
    // The folder size above which items are moved aside.
    static constexpr quint64 kMaxSupportFolderSize = 70000000;

    // What follows once the archive is ready (_zendeskCurrentAction).
    enum ZendeskAction : int32_t {
        UpdateWithFiles = 0,
        NewTicket = 1,
        LogsOnly = 2,
        UpdateWithoutFiles = 4,
    };

    // initWithApplicationInfo:delegate:
    ContactSupportWindowController(const QVariantMap &applicationInfo,
                                   ContactSupportWindowControllerDelegate *delegate);
    ~ContactSupportWindowController() override;

    // The factory the programs install for the application class.
    static void installAsSupportWizard();

    ContactSupportWindowController(const ContactSupportWindowController &) = delete;
    ContactSupportWindowController &operator=(const ContactSupportWindowController &) = delete;

    Profiler &profiler() { return *m_profiler; }
    ZendeskController &zendeskController() { return *m_zendeskController; }
    ContactSupportWindowControllerDelegate *delegate() const { return m_delegate; }

    // --- Window and pages ----------------------------------------------------------
    // Hides every page, shows the window at the contact page, marks the
    // system profile as not present and starts the reachability check.
    void showWindow() override;
    QWidget *window() const { return m_window; }
    // A child widget of the window by its outlet name.
    template<typename T> T *outlet(const QString &name) const { return m_window->findChild<T *>(name); }
    QWidget *currentlyDisplayView() const { return m_currentlyDisplayView; }

    // Browser links; the application's opener by default.
    using UrlOpener = std::function<bool(const QUrl &url)>;
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    void setFilePanels(std::shared_ptr<SupportFilePanels> panels) { m_filePanels = std::move(panels); }

    // The Continue button's forms: width, title, action.
    enum class ContinueAction { Next, SubmitNewTicket, UpdateTicket, GatherAndSave, Done };
    ContinueAction continueAction() const { return m_continueAction; }

    // Actions.
    void nextButtonPushed();
    void previousButtonPushed();
    void submitNewTicket();
    void updateTicketFromRelatedTickets();
    void gatherAndSave();
    void done();
    void contactTypeChose();
    void yourNameFieldAction();
    void yourCompanyFieldAction();
    void endUserCompanyFieldAction();
    void titleFieldAction();
    void emailFieldAction();
    void requesterTypeAction();
    void occuredAction();
    void occuredReplyAction();
    void occuredDatePickerAction();
    void alreadySearchedInDBBoxAction();
    void agreeAction();
    void addDocument();
    void removeDocument();
    void viewTicketOnline();
    void showFilesAttachedExplanationWindow();
    void closeFilesAttachedExplanationWindow();
    void cancelUpload();

    // Text-field editing: a change of emailField, and the end of editing of
    // any field (the answer is always true).
    void controlTextDidChange(QLineEdit *field);
    bool controlTextShouldEndEditing(QLineEdit *field);
    void textViewDidChangeText() override {}

    // Reachability and pages.
    void checkConnectionToZendesk();
    bool connectedToZendesk() const { return m_connectedToZendesk; }
    void gotoContactViewAndChooseGatherLogs();
    void updateContactViewAccordingToConnection();
    void retrieveXMLProfile();
    void setInformationString(const QString &text, const QColor &color, bool hideIndicator);
    void showContactView();
    void showSubmitView();
    void showGatherLogsView();
    void showTicketsView();
    void showUpdateView();
    void showThankYouView();
    void hideAllViewInContentView();
    void makeContinueButtonAsNext();
    void makeContinueButtonAsSubmitNewTicket();
    void makeContinueButtonAsUpdateTicket();
    void makeContinueButtonAsGatherAndSave();
    void makeContinueButtonAsDone();
    void updateProfilerViewInterface();
    void updateUpdateViewInterface();

    // Checks: true when the address is invalid / something is missing.
    bool checkEmailAddress();
    bool checkProfilerMissingInfos();
    bool checkUpdateTickerMissingInfo();
    // The e-mail rule alone (blanks already removed).
    static bool isValidEmailAddress(const QString &text);
    static QString withoutBlanks(const QString &text);
    bool triedToSend() const { return m_triedToSend; }
    bool needToCreateNewUser() const { return m_needToCreateNewUser; }

    // The shake: key values of the window's position and the duration.
    void shakeWindow();
    QPropertyAnimation *shakeAnimation() const { return m_shakeAnimation; }
    static QList<QPoint> shakeKeyValues(const QPoint &origin, int width);
    static constexpr int kShakeDurationMs = 200;

    // Ticket and documents tables.
    void reloadTicketTable();
    void reloadDocumentTable();
    void ticketTableSelectionDidChange();
    void documentTableSelectionDidChange();
    void setTicketSelectedValue(int row, bool selected);

    // Links.
    static QString stringFromHTML(const QString &html, const QFont *font);
    void setKnowledgeBaseHyperLinkLabelLikeHyperLink();
    // Makes the first occurrence of text in the view a link to itself (blue,
    // underlined), when it is an https address on the desk's host; the
    // view's text stays as it was otherwise.
    static void setHyperlinkWithTextView(QTextEdit *view, const QString &text);
    static bool isDeskLink(const QUrl &url);
    // "https://<host>/tickets/<n>" for a ticket number of digits; an empty URL otherwise.
    static QUrl ticketPageUrl(const QString &ticketID);
    // The desk's address for a path, or an empty URL when no desk is set.
    static QUrl deskUrl(const QString &path);

    // Texts.
    static QString notConfiguredText() { return QStringLiteral("The Kelvra Support Desk is not configured on this computer."); }
    static QString offlineText() { return QStringLiteral("We could not connect to the Kelvra Support Desk."); }
    static QString invalidEmailText() { return QStringLiteral("Invalid email address."); }
    static QString missingInfosText() { return QStringLiteral("Fields marked with an asterisk (*) are mandatory."); }
    static QColor red() { return QColor(Qt::red); }
    static QColor black() { return QColor(Qt::black); }
    // The colour a label shows (its palette's window text).
    static QColor labelColor(const QWidget *label);

    // --- Gathering -----------------------------------------------------------------
    // The parent folder of a ticket's support folder: the user's desktop.
    static QString desktopFolderPath();

    // Makes P/N, writes the information files, then (on the gathering queue)
    // copies, applies the size rule, and zips from the main queue. The end
    // is supportFolderZipped or supportFolderZipFailed. P/N stays; the
    // wizard removes it once the archive is used.
    void createSupportFolderAtPath(const QString &parentFolder);

    // The three information files in a support folder; a null Error on
    // success.
    platform::Error saveApplicationInfosToFileAtPath(const QString &folder);
    platform::Error saveCustomerInfosToFileAtPath(const QString &folder);
    platform::Error saveXmlSystemProfilerFileAtPath(const QString &folder);

    // The size rule on the folder of _zippedSupportFolderPath, here and now
    // (createSupportFolderAtPath runs it on the gathering queue).
    void checkSupportFolderSizeBeforeZip();

    // What the size rule did: the folder was too large, and the names (as
    // they stand in the "_TooLarge" folder) of the items moved there.
    struct SizeRuleOutcome {
        bool tooLarge = false;
        QStringList movedNames;
    };
    // The size rule on a folder F: above kMaxSupportFolderSize, items other
    // than "Schedule (" ones, smallest first, are summed, and the one that
    // crosses the limit and all after it move to F + "_TooLarge" under a free
    // name ("name 2.ext"...). Only moves that succeed are listed. Any thread.
    static SizeRuleOutcome applySizeRule(const QString &folder);
    // The warning appended to the problem description (literal backslash-n).
    static QString tooLargeWarning(const QStringList &movedNames, const QString &tooLargeFolder);

    // Sizes and dates of items (any thread): size in bytes, 0 when it can't
    // be read; creation date (modification date where the file system keeps
    // none), or an invalid date; the sum of every item below the folder, at
    // any depth, folders included.
    static quint64 fileSizeAtPath(const QString &path);
    static QDateTime creationDateAtPath(const QString &path);
    static quint64 folderSizeAtPath(const QString &path);

    // The support folder's name N in parent: "<bundle>-<host>-<yyyyMMdd-HHmm>-<n>"
    // without blanks or apostrophes, host reduced to letters and digits, the
    // date local; n is the first for which neither P/N nor P/N.zip exists.
    static QString supportFolderName(const QString &parentFolder, const QString &bundleName,
                                     const QString &hostName, const QDateTime &occuredDate);

    // --- State ---------------------------------------------------------------------
    QVariantMap applicationInfo() const override { return m_applicationInfo; }
    QString zippedSupportFolderPath() const { return m_zippedSupportFolderPath; }
    bool supportFolderWasTooLarge() const { return m_supportFolderWasTooLarge; }
    int32_t zendeskCurrentAction() const { return m_zendeskCurrentAction; }
    void setZendeskCurrentAction(int32_t action) { m_zendeskCurrentAction = action; }
    bool systemProfileIsRetrieved() const { return m_systemProfileRetrieved; }

    // The host name the folder name is made from (the machine's by default).
    void setHostName(const QString &name) { m_hostName = name; }
    // The update page's date, which an update with files gathers for.
    void setUpdateTicketDate(const QDateTime &date) { m_updateTicketDate = date; }

    // --- Desk workflow -------------------------------------------------------------
    // The pause before each of the two steps that follow a successful lookup.
    static constexpr std::chrono::milliseconds kWorkflowDelay{1500};
    void setWorkflowDelay(std::chrono::milliseconds delay) { m_workflowDelay = delay; }
    // The ticket fields asked for once a run, in this order.
    static QStringList ticketFieldChain();
    // The delayed steps of a lookup that found a verified account.
    void showListingTicketsAfterDelay();
    void showSubmitViewAfterDelay();
    // Creates the ticket once its archive exists (uploading it first when
    // the attach box is on).
    void submitTheTicketToZendesk();
    bool newUserCreatedForTicket() const { return m_newUserCreated; }
    // The "ticketID" of the ticket table's selected row; empty without one.
    QString selectedTicketID() const;

    static QString verificationSentText(const QString &email);
    static QString signInRefusedText() { return QStringLiteral("The support desk did not accept this e-mail address and password."); }

    // --- Desk client callbacks ------------------------------------------------------
    void userHasBeenVerified() override;
    void newUserCreated() override;
    void verificationEmailRequested() override;
    void userInfoRetrieved() override;
    void zendeskTicketSentSuccessFullyWithTicketUniqueID(const QString &ticketUniqueID) override;
    void zendeskTicketUpdatedSuccessFullyWithTicketUniqueID(const QString &ticketUniqueID) override;
    // Both the client's and the profiler's; only the client sends it.
    void ticketListingRetrieved() override;
    void userSignInRefused() override;
    void filesUploadedWithToken(const QString &uploadToken) override;
    void zendeskConnectionDidFail() override;
    void ticketFieldsInfoRetrievedWithFieldUniqueID(const QString &fieldUniqueID) override;
    void creationTicketCanceled() override;
    void userInfoRetrievedFailed() override;
    void creationTicketFailedErrorDescription(const QString &errorDescription) override;
    void updateTicketFailedErrorDescription(const QString &errorDescription) override;
    QVariantMap applicationInfo() override { return m_applicationInfo; }

    // --- Profiler callbacks ------------------------------------------------------
    void systemProfileRetrieved() override;
    void supportFolderZipped() override;
    void supportFolderZipFailed(int exitStatus) override;
    void deviceModelNameRetrieved() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildInterface();
    void loadInterface();
    void placeBottomUp(QWidget *view, int x, int y) const;
    void setContinueButtonForm(int width, const QString &title, ContinueAction action);
    void setLabelColor(QWidget *label, const QColor &color);
    void fade(QWidget *view, qreal opacity);
    void setOpacity(QWidget *view, qreal opacity);
    void reachabilityAnswered(QNetworkReply *reply);
    void clearPassword();
    bool ticketIsSelected() const;
    QString pathPrefix() const;
    void openUrl(const QUrl &url);

    // Desk workflow helpers.
    void emailAddressAccepted();
    void createTicketWithUploadToken(const QString &uploadToken);
    void updateTicketWithUploadToken(const QString &uploadToken);
    void showUploadingSheet();
    void closeUploadingSheet();
    void showConfirmation(const QString &title, const QString &text, const QStringList &links);
    // Keeps the information line clear of the bar's buttons.
    void fitInformationLabel();
    void removeSupportFolder();

    // The gathering's end on the main queue: the size rule's outcome, then
    // the zip.
    void supportFolderCopied(const QString &parentFolder, const QString &name, const SizeRuleOutcome &outcome);

protected:
    // State, in the order the wizard declares it. The window's own fields
    // come with the window.
    std::unique_ptr<Profiler> m_profiler;
    bool m_triedToSend = false;
    bool m_connectedToZendesk = false;
    bool m_systemProfileRetrieved = false;
    bool m_XMLSystemProfileRunningRetrieving = false;
    QString m_zippedSupportFolderPath; // the archive of the last gathering
    QVariantMap m_applicationInfo;
    ContactSupportWindowControllerDelegate *m_delegate = nullptr; // not owned
    int32_t m_zendeskCurrentAction = UpdateWithFiles;
    bool m_supportFolderWasTooLarge = false;
    bool m_needToCreateNewUser = false;
    bool m_newUserCreated = false;

    // The window (owned) and its outlets (children of the window).
    QWidget *m_window = nullptr;
    QWidget *m_currentlyDisplayView = nullptr; // not owned
    NavigationContentView *m_navigationView = nullptr;
    QLabel *m_navigationTitleField = nullptr;
    QWidget *m_contactTypeView = nullptr, *m_profilerView = nullptr, *m_ticketsView = nullptr,
            *m_updateTicketView = nullptr, *m_thankYouView = nullptr;
    QPushButton *m_nextButton = nullptr, *m_previousButton = nullptr;
    QLabel *m_informationLabel = nullptr, *m_contactSupportVersionLabel = nullptr;
    QProgressBar *m_indicator = nullptr;
    QButtonGroup *m_contactTypeChoiceMatrix = nullptr;
    QWidget *m_zendeskEmailView = nullptr;
    QLineEdit *m_emailField = nullptr, *m_passwordField = nullptr;
    QLabel *m_emailLabel = nullptr, *m_emailStatusLabel = nullptr, *m_passwordLabel = nullptr, *m_verifiedImageView = nullptr;
    QWidget *m_userInfosView = nullptr, *m_dateControlView = nullptr, *m_checkBoxView = nullptr, *m_documentView = nullptr;
    QLineEdit *m_yourNameField = nullptr, *m_yourCompanyField = nullptr, *m_endUserCompanyField = nullptr, *m_titleField = nullptr;
    QLabel *m_yourNameLabel = nullptr, *m_yourCompanyLabel = nullptr, *m_requesterTypeLabel = nullptr,
           *m_endUserCompanyLabel = nullptr, *m_endUserCompanyStar = nullptr, *m_titleLabel = nullptr,
           *m_problemDescriptionLabel = nullptr, *m_occuredLabel = nullptr, *m_occuredStar = nullptr,
           *m_knowledgeBaseHyperLinkLabel = nullptr, *m_missingInfosLabel = nullptr;
    QComboBox *m_requesterType = nullptr, *m_occuredPopUpButton = nullptr, *m_occuredReplyPopUpButton = nullptr;
    DidChangeTextView *m_problemDescriptionTextView = nullptr, *m_replyDescriptionTextView = nullptr;
    QDateTimeEdit *m_occuredDatePicker = nullptr, *m_occuredDateReplyPicker = nullptr;
    QCheckBox *m_attachFileCheckBox = nullptr, *m_attachFileReplyCheckBox = nullptr, *m_agreeCheckBox = nullptr,
              *m_alreadySearchedInDBBox = nullptr;
    QPushButton *m_filesAttachedExplanationButton = nullptr, *m_filesAttachedExplanationReplyButton = nullptr,
                *m_removeDocumentButton = nullptr, *m_addDocumentButton = nullptr, *m_sendButton = nullptr,
                *m_viewTicketOnlineButton = nullptr;
    QTableWidget *m_documentTableView = nullptr, *m_ticketListingTableView = nullptr;
    QLabel *m_noTicketsFoundField = nullptr;
    QWidget *m_updateViewUpperPart = nullptr;
    QLabel *m_updatingTicketTitle = nullptr, *m_replyDescriptionLabel = nullptr, *m_occuredReplyLabel = nullptr,
           *m_occuredReplyStar = nullptr;
    QLabel *m_thankYouTitleField = nullptr;
    QTextBrowser *m_thankYouTextView = nullptr;
    QDialog *m_uploadingFilesWindow = nullptr, *m_filesAttachedExplanationWindow = nullptr;
    QProgressBar *m_uploadingIndicator = nullptr;

private:
    std::unique_ptr<ZendeskController> m_zendeskController;
    QNetworkAccessManager *m_checkManager = nullptr;        // child of this
    QPointer<QNetworkReply> m_zendeskTestConnection;         // the reachability check under way
    QPointer<QPropertyAnimation> m_shakeAnimation;           // the last shake
    ContinueAction m_continueAction = ContinueAction::Next;
    UrlOpener m_openUrl;
    std::shared_ptr<SupportFilePanels> m_filePanels;
    bool m_loadingTables = false; // reloading a table is not a user's edit
    QString m_offlineText = offlineText(); // why the offline mode was entered
    QString m_hostName;
    QDateTime m_updateTicketDate;
    std::chrono::milliseconds m_workflowDelay = kWorkflowDelay;
    bool m_ticketFieldChainStarted = false;  // once a run
    QStringList m_verificationRequestedFor;  // addresses, this showing of the window
    platform::DispatchQueuePtr m_gatheringQueue;
    // Work queued for later main-queue turns checks this before touching the wizard.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The programs' hook: ContactSupportWindowController::installAsSupportWizard().
void installContactSupportWizard();
