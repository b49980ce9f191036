// The wizard's window: its widgets under their outlet names, the fixed
// geometry of the frame, and the steps run when the interface is loaded.

#include "support/ContactSupportWindowController.h"

#include "support/NavigationContentView.h"
#include "support/TicketCell.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// The frame's geometry, in Qt coordinates of the window's content.
constexpr int kContentWidth = 640;
constexpr int kContentHeight = 500;
constexpr int kNavigationTop = 40;
constexpr int kNavigationHeight = 400;
constexpr int kBottomBarFromBottom = 46; // the buttons' top, up from the content's bottom
constexpr int kDocumentViewHeight = 140;

template<typename T>
T *make(QWidget *parent, const char *name)
{
    T *widget = new T(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel *label(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    QLabel *widget = make<QLabel>(parent, name);
    widget->setText(text);
    widget->setGeometry(geometry);
    return widget;
}

QLineEdit *field(QWidget *parent, const char *name, const QRect &geometry)
{
    QLineEdit *widget = make<QLineEdit>(parent, name);
    widget->setGeometry(geometry);
    return widget;
}

QComboBox *occuredPopUp(QWidget *parent, const char *name, const QRect &geometry)
{
    QComboBox *widget = make<QComboBox>(parent, name);
    widget->addItems({QStringLiteral("Select below…"), QStringLiteral("Just now"), QStringLiteral("At this date:")});
    widget->setGeometry(geometry);
    return widget;
}

} // namespace

void ContactSupportWindowController::buildInterface()
{
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setObjectName(QStringLiteral("ContactSupportWindowController"));
    m_window->setWindowTitle(QStringLiteral("Contact Support"));
    m_window->setFixedSize(kContentWidth, kContentHeight);
    m_window->installEventFilter(this);

    // --- Frame -------------------------------------------------------------------
    m_navigationTitleField = label(m_window, "navigationTitleField", {}, QRect(20, 8, 600, 26));
    QFont titleFont = m_navigationTitleField->font();
    titleFont.setPointSize(15);
    titleFont.setBold(true);
    m_navigationTitleField->setFont(titleFont);
    m_navigationView = make<NavigationContentView>(m_window, "navigationView");
    m_navigationView->setGeometry(20, kNavigationTop, 600, kNavigationHeight);
    m_nextButton = make<QPushButton>(m_window, "nextButton");
    m_previousButton = make<QPushButton>(m_window, "previousButton");
    m_previousButton->setText(QStringLiteral("Previous"));
    m_nextButton->setDefault(true);
    m_informationLabel = label(m_window, "informationLabel", {}, QRect(133, 0, 300, 20));
    m_indicator = make<QProgressBar>(m_window, "indicator");
    m_indicator->setRange(0, 0); // spinning
    m_indicator->setTextVisible(false);
    m_contactSupportVersionLabel = label(m_window, "contactSupportVersionLabel", {}, QRect(10, 0, 110, 20));

    // --- Contact-type page -----------------------------------------------------------
    m_contactTypeView = make<QWidget>(m_navigationView, "contactTypeView");
    m_contactTypeView->resize(600, kNavigationHeight);
    QWidget *matrix = make<QWidget>(m_contactTypeView, "contactTypeChoiceMatrix");
    matrix->setGeometry(40, 30, 520, 90);
    m_contactTypeChoiceMatrix = new QButtonGroup(matrix);
    const QStringList choices{QStringLiteral("Submit a new ticket"), QStringLiteral("Update one of my tickets"),
                              QStringLiteral("Gather the logs only")};
    for (int row = 0; row < choices.size(); ++row) {
        auto *button = new QRadioButton(choices.at(row), matrix);
        button->setObjectName(QStringLiteral("contactTypeChoiceRow%1").arg(row));
        button->setGeometry(0, row * 28, 520, 24);
        m_contactTypeChoiceMatrix->addButton(button, row);
    }
    m_zendeskEmailView = make<QWidget>(m_contactTypeView, "zendeskEmailView");
    m_zendeskEmailView->setGeometry(40, 140, 520, 150);
    m_emailLabel = label(m_zendeskEmailView, "emailLabel", QStringLiteral("Your e-mail address: *"), QRect(0, 6, 150, 20));
    m_emailField = field(m_zendeskEmailView, "emailField", QRect(160, 4, 300, 24));
    m_verifiedImageView = label(m_zendeskEmailView, "verifiedImageView", QStringLiteral("✓"), QRect(468, 6, 20, 20));
    m_emailStatusLabel = label(m_zendeskEmailView, "emailStatusLabel", {}, QRect(160, 32, 340, 20));
    m_passwordLabel = label(m_zendeskEmailView, "passwordLabel", QStringLiteral("Desk password: *"), QRect(0, 62, 150, 20));
    m_passwordField = field(m_zendeskEmailView, "passwordField", QRect(160, 60, 300, 24));
    m_passwordField->setEchoMode(QLineEdit::Password);

    // --- New-ticket and gather-logs page ----------------------------------------------
    m_profilerView = make<QWidget>(m_navigationView, "profilerView");
    m_userInfosView = make<QWidget>(m_profilerView, "userInfosView");
    m_userInfosView->resize(620, 280);
    m_yourNameLabel = label(m_userInfosView, "yourNameLabel", QStringLiteral("Your name: *"), QRect(20, 4, 150, 20));
    m_yourNameField = field(m_userInfosView, "yourNameField", QRect(180, 2, 400, 22));
    m_yourCompanyLabel = label(m_userInfosView, "yourCompanyLabel", QStringLiteral("Your company: *"), QRect(20, 32, 150, 20));
    m_yourCompanyField = field(m_userInfosView, "yourCompanyField", QRect(180, 30, 400, 22));
    m_requesterTypeLabel = label(m_userInfosView, "requesterTypeLabel", QStringLiteral("You are: *"), QRect(20, 60, 150, 20));
    m_requesterType = make<QComboBox>(m_userInfosView, "requesterType");
    m_requesterType->addItems({QStringLiteral("Select below…"), QStringLiteral("An end-user"),
                               QStringLiteral("A reseller"), QStringLiteral("A third party")});
    m_requesterType->setGeometry(180, 58, 200, 22);
    m_endUserCompanyLabel = label(m_userInfosView, "endUserCompanyLabel", QStringLiteral("End-user company:"), QRect(20, 88, 150, 20));
    m_endUserCompanyField = field(m_userInfosView, "endUserCompanyField", QRect(180, 86, 380, 22));
    m_endUserCompanyStar = label(m_userInfosView, "endUserCompanyStar", QStringLiteral("*"), QRect(566, 88, 10, 20));
    m_titleLabel = label(m_userInfosView, "titleLabel", QStringLiteral("Title: *"), QRect(20, 116, 150, 20));
    m_titleField = field(m_userInfosView, "titleField", QRect(180, 114, 400, 22));
    m_problemDescriptionLabel = label(m_userInfosView, "problemDescriptionLabel", QStringLiteral("Description: *"), QRect(20, 144, 150, 20));
    m_problemDescriptionTextView = make<DidChangeTextView>(m_userInfosView, "problemDescriptionTextView");
    m_problemDescriptionTextView->setGeometry(180, 142, 400, 130);

    m_dateControlView = make<QWidget>(m_profilerView, "dateControlView");
    m_dateControlView->resize(620, 30);
    m_occuredLabel = label(m_dateControlView, "occuredLabel", QStringLiteral("It occurred: *"), QRect(20, 5, 150, 20));
    m_occuredPopUpButton = occuredPopUp(m_dateControlView, "occuredPopUpButton", QRect(180, 3, 160, 24));
    m_occuredDatePicker = make<QDateTimeEdit>(m_dateControlView, "occuredDatePicker");
    m_occuredDatePicker->setGeometry(350, 3, 200, 24);
    m_occuredStar = label(m_dateControlView, "occuredStar", QStringLiteral("*"), QRect(556, 5, 10, 20));

    m_checkBoxView = make<QWidget>(m_profilerView, "checkBoxView");
    m_checkBoxView->resize(620, 44);
    m_attachFileCheckBox = make<QCheckBox>(m_checkBoxView, "attachFileCheckBox");
    m_attachFileCheckBox->setText(QStringLiteral("Attach the support files"));
    m_attachFileCheckBox->setChecked(true);
    m_attachFileCheckBox->setGeometry(30, 2, 200, 20);
    m_filesAttachedExplanationButton = make<QPushButton>(m_checkBoxView, "filesAttachedExplanationButton");
    m_filesAttachedExplanationButton->setText(QStringLiteral("?"));
    m_filesAttachedExplanationButton->setGeometry(236, 0, 24, 24);
    m_alreadySearchedInDBBox = make<QCheckBox>(m_checkBoxView, "alreadySearchedInDBBox");
    m_alreadySearchedInDBBox->setText(QStringLiteral("I searched the"));
    m_alreadySearchedInDBBox->setGeometry(30, 22, 120, 20);
    m_knowledgeBaseHyperLinkLabel = label(m_checkBoxView, "knowledgeBaseHyperLinkLabel", {}, QRect(152, 22, 200, 20));
    m_missingInfosLabel = label(m_window, "missingInfosLabel", {}, QRect(20, kNavigationTop + kNavigationHeight + 2, 600, 18));

    // Documents panel: made always, offered only when the delegate says so.
    m_documentView = make<QWidget>(m_profilerView, "documentView");
    m_documentView->resize(620, kDocumentViewHeight);
    m_documentTableView = make<QTableWidget>(m_documentView, "documentTableView");
    m_documentTableView->setColumnCount(1);
    m_documentTableView->horizontalHeader()->hide();
    m_documentTableView->horizontalHeader()->setStretchLastSection(true);
    m_documentTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_documentTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_documentTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_documentTableView->setGeometry(30, 0, 520, kDocumentViewHeight - 30);
    m_addDocumentButton = make<QPushButton>(m_documentView, "addDocumentButton");
    m_addDocumentButton->setText(QStringLiteral("+"));
    m_addDocumentButton->setGeometry(30, kDocumentViewHeight - 28, 26, 24);
    m_removeDocumentButton = make<QPushButton>(m_documentView, "removeDocumentButton");
    m_removeDocumentButton->setText(QStringLiteral("−"));
    m_removeDocumentButton->setGeometry(58, kDocumentViewHeight - 28, 26, 24);
    m_removeDocumentButton->setEnabled(false);

    // --- Tickets page ------------------------------------------------------------
    m_ticketsView = make<QWidget>(m_navigationView, "ticketsView");
    m_ticketListingTableView = make<QTableWidget>(m_ticketsView, "ticketListingTableView");
    m_ticketListingTableView->setColumnCount(2);
    m_ticketListingTableView->setHorizontalHeaderLabels({QStringLiteral("tickets"), QStringLiteral("selected")});
    m_ticketListingTableView->horizontalHeader()->hide();
    m_ticketListingTableView->verticalHeader()->hide();
    m_ticketListingTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_ticketListingTableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_ticketListingTableView->setColumnWidth(1, 30);
    m_ticketListingTableView->verticalHeader()->setDefaultSectionSize(38);
    m_ticketListingTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ticketListingTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ticketListingTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ticketListingTableView->setGeometry(20, 20, 560, 320);
    m_noTicketsFoundField = label(m_ticketsView, "noTicketsFoundField", QStringLiteral("No open ticket was found."), QRect(20, 346, 300, 20));
    m_viewTicketOnlineButton = make<QPushButton>(m_ticketsView, "viewTicketOnlineButton");
    m_viewTicketOnlineButton->setText(QStringLiteral("View Online"));
    m_viewTicketOnlineButton->setGeometry(460, 346, 120, 26);

    // --- Update page ---------------------------------------------------------------
    m_updateTicketView = make<QWidget>(m_navigationView, "updateTicketView");
    m_updateViewUpperPart = make<QWidget>(m_updateTicketView, "updateViewUpperPart");
    m_updateViewUpperPart->resize(602, 176);
    m_updatingTicketTitle = label(m_updateViewUpperPart, "updatingTicketTitle", {}, QRect(20, 0, 560, 20));
    m_replyDescriptionLabel = label(m_updateViewUpperPart, "replyDescriptionLabel", QStringLiteral("Your reply: *"), QRect(20, 26, 150, 20));
    m_replyDescriptionTextView = make<DidChangeTextView>(m_updateViewUpperPart, "replyDescriptionTextView");
    m_replyDescriptionTextView->setGeometry(180, 24, 400, 110);
    m_occuredReplyLabel = label(m_updateViewUpperPart, "occuredReplyLabel", QStringLiteral("It occurred: *"), QRect(20, 146, 150, 20));
    m_occuredReplyPopUpButton = occuredPopUp(m_updateViewUpperPart, "occuredReplyPopUpButton", QRect(180, 144, 160, 24));
    m_occuredDateReplyPicker = make<QDateTimeEdit>(m_updateViewUpperPart, "occuredDateReplyPicker");
    m_occuredDateReplyPicker->setGeometry(350, 144, 200, 24);
    m_occuredReplyStar = label(m_updateViewUpperPart, "occuredReplyStar", QStringLiteral("*"), QRect(556, 146, 10, 20));
    m_attachFileReplyCheckBox = make<QCheckBox>(m_updateTicketView, "attachFileReplyCheckBox");
    m_attachFileReplyCheckBox->setText(QStringLiteral("Attach the support files"));
    m_attachFileReplyCheckBox->resize(180, 20);
    m_filesAttachedExplanationReplyButton = make<QPushButton>(m_updateTicketView, "filesAttachedExplanationReplyButton");
    m_filesAttachedExplanationReplyButton->setText(QStringLiteral("?"));
    m_filesAttachedExplanationReplyButton->resize(24, 24);

    // --- Confirmation page ------------------------------------------------------------
    m_thankYouView = make<QWidget>(m_navigationView, "thankYouView");
    m_thankYouTitleField = label(m_thankYouView, "thankYouTitleField", QStringLiteral("Thank you!"), QRect(20, 20, 560, 26));
    m_thankYouTextView = make<QTextBrowser>(m_thankYouView, "thankYouTextView");
    m_thankYouTextView->setOpenLinks(false);
    m_thankYouTextView->setGeometry(20, 56, 560, 300);

    // --- Sheets and the agreement ---------------------------------------------------
    m_uploadingFilesWindow = make<QDialog>(m_window, "uploadingFilesWindow");
    m_uploadingFilesWindow->setWindowModality(Qt::WindowModal);
    auto *uploadingLayout = new QVBoxLayout(m_uploadingFilesWindow);
    uploadingLayout->addWidget(new QLabel(QStringLiteral("Uploading files…"), m_uploadingFilesWindow));
    m_uploadingIndicator = make<QProgressBar>(m_uploadingFilesWindow, "uploadingIndicator");
    m_uploadingIndicator->setRange(0, 0);
    uploadingLayout->addWidget(m_uploadingIndicator);
    auto *cancelUploadButton = new QPushButton(QStringLiteral("Cancel"), m_uploadingFilesWindow);
    uploadingLayout->addWidget(cancelUploadButton);
    connect(cancelUploadButton, &QPushButton::clicked, this, [this] { cancelUpload(); });

    m_filesAttachedExplanationWindow = make<QDialog>(m_window, "filesAttachedExplanationWindow");
    m_filesAttachedExplanationWindow->setWindowModality(Qt::WindowModal);
    auto *explanationLayout = new QVBoxLayout(m_filesAttachedExplanationWindow);
    auto *explanation = new QLabel(
        QStringLiteral("The support files hold your system's description, the application's logs and settings "
                       "(without passwords) and the documents you choose. They help us find the cause faster."),
        m_filesAttachedExplanationWindow);
    explanation->setWordWrap(true);
    explanationLayout->addWidget(explanation);
    auto *closeExplanationButton = new QPushButton(QStringLiteral("OK"), m_filesAttachedExplanationWindow);
    explanationLayout->addWidget(closeExplanationButton);
    connect(closeExplanationButton, &QPushButton::clicked, this, [this] { closeFilesAttachedExplanationWindow(); });

    m_agreeCheckBox = make<QCheckBox>(m_thankYouView, "agreeCheckBox");
    m_agreeCheckBox->hide();
    m_sendButton = make<QPushButton>(m_thankYouView, "sendButton");
    m_sendButton->hide();

    // --- Actions -------------------------------------------------------------------
    connect(m_nextButton, &QPushButton::clicked, this, [this] {
        switch (m_continueAction) {
        case ContinueAction::Next: nextButtonPushed(); break;
        case ContinueAction::SubmitNewTicket: submitNewTicket(); break;
        case ContinueAction::UpdateTicket: updateTicketFromRelatedTickets(); break;
        case ContinueAction::GatherAndSave: gatherAndSave(); break;
        case ContinueAction::Done: done(); break;
        }
    });
    connect(m_previousButton, &QPushButton::clicked, this, [this] { previousButtonPushed(); });
    connect(m_contactTypeChoiceMatrix, &QButtonGroup::idClicked, this, [this](int) { contactTypeChose(); });
    connect(m_yourNameField, &QLineEdit::editingFinished, this, [this] { yourNameFieldAction(); });
    connect(m_yourCompanyField, &QLineEdit::editingFinished, this, [this] { yourCompanyFieldAction(); });
    connect(m_endUserCompanyField, &QLineEdit::editingFinished, this, [this] { endUserCompanyFieldAction(); });
    connect(m_titleField, &QLineEdit::editingFinished, this, [this] { titleFieldAction(); });
    connect(m_emailField, &QLineEdit::editingFinished, this, [this] { emailFieldAction(); });
    for (QLineEdit *edit : {m_emailField, m_passwordField, m_yourNameField, m_yourCompanyField, m_endUserCompanyField, m_titleField}) {
        connect(edit, &QLineEdit::textEdited, this, [this, edit] { controlTextDidChange(edit); });
        connect(edit, &QLineEdit::editingFinished, this, [this, edit] { controlTextShouldEndEditing(edit); });
    }
    connect(m_requesterType, &QComboBox::activated, this, [this](int) { requesterTypeAction(); });
    connect(m_occuredPopUpButton, &QComboBox::activated, this, [this](int) { occuredAction(); });
    connect(m_occuredReplyPopUpButton, &QComboBox::activated, this, [this](int) { occuredReplyAction(); });
    connect(m_occuredDatePicker, &QDateTimeEdit::dateTimeChanged, this, [this] { occuredDatePickerAction(); });
    connect(m_alreadySearchedInDBBox, &QCheckBox::toggled, this, [this] { alreadySearchedInDBBoxAction(); });
    connect(m_agreeCheckBox, &QCheckBox::toggled, this, [this] { agreeAction(); });
    connect(m_addDocumentButton, &QPushButton::clicked, this, [this] { addDocument(); });
    connect(m_removeDocumentButton, &QPushButton::clicked, this, [this] { removeDocument(); });
    connect(m_viewTicketOnlineButton, &QPushButton::clicked, this, [this] { viewTicketOnline(); });
    connect(m_filesAttachedExplanationButton, &QPushButton::clicked, this, [this] { showFilesAttachedExplanationWindow(); });
    connect(m_filesAttachedExplanationReplyButton, &QPushButton::clicked, this, [this] { showFilesAttachedExplanationWindow(); });
    connect(m_ticketListingTableView, &QTableWidget::itemSelectionChanged, this, [this] {
        if (!m_loadingTables)
            ticketTableSelectionDidChange();
    });
    connect(m_ticketListingTableView, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (!m_loadingTables && item->column() == 1)
            setTicketSelectedValue(item->row(), item->checkState() == Qt::Checked);
    });
    connect(m_ticketListingTableView, &QTableWidget::itemDoubleClicked, this, [this] { viewTicketOnline(); });
    connect(m_documentTableView, &QTableWidget::itemSelectionChanged, this, [this] { documentTableSelectionDidChange(); });
    connect(m_knowledgeBaseHyperLinkLabel, &QLabel::linkActivated, this, [this](const QString &link) { openUrl(QUrl(link)); });
    connect(m_thankYouTextView, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) { openUrl(url); });
}

void ContactSupportWindowController::loadInterface()
{
    buildInterface();

    // 1. The description views.
    for (DidChangeTextView *view : {m_problemDescriptionTextView, m_replyDescriptionTextView}) {
        view->setFont(QFont(QStringLiteral("Lucida Grande"), 13));
        view->setDelegate(this);
    }

    // 2. The documents panel grows the window.
    const bool offered = m_delegate && m_delegate->showInvolvedDocumentsView();
    if (offered) {
        const int growth = kDocumentViewHeight - 30;
        // The origin moves down by the panel's height + 30 in bottom-up terms:
        // in Qt terms the top edge moves by the difference of the two.
        m_window->setFixedSize(m_window->width(), m_window->height() + growth);
        m_window->move(m_window->x(), m_window->y() + (kDocumentViewHeight + 30) - growth);
        m_navigationView->resize(m_navigationView->width(), m_navigationView->height() + growth);
        placeBottomUp(m_documentView, 0, 44);
    }
    m_documentView->setVisible(offered);
    // The frame's bottom bar follows the window's height.
    const int barTop = m_window->height() - kBottomBarFromBottom;
    m_nextButton->setGeometry(0, barTop, 97, 28);
    m_previousButton->setGeometry(0, barTop, 97, 28);
    m_indicator->setGeometry(113, barTop + 6, 16, 16);
    m_informationLabel->move(133, barTop + 4);
    m_contactSupportVersionLabel->move(10, m_window->height() - 20);
    m_missingInfosLabel->move(20, m_navigationView->geometry().bottom() + 2);

    // 3. The requester types.
    const QStringList represented{QStringLiteral("Select below…"), QStringLiteral("end-user"),
                                  QStringLiteral("reseller"), QStringLiteral("third-party")};
    for (int item = 0; item < represented.size(); ++item)
        m_requesterType->setItemData(item, represented.at(item));

    // 4. The pages fill the page area; only the contact page shows.
    for (QWidget *page : {m_profilerView, m_updateTicketView, m_thankYouView, m_ticketsView, m_contactTypeView}) {
        page->setGeometry(QRect(QPoint(0, 0), m_navigationView->size()));
        page->setHidden(page != m_contactTypeView);
    }
    m_currentlyDisplayView = m_contactTypeView;

    // 5. The ticket cell.
    m_ticketListingTableView->setItemDelegateForColumn(0, new TicketCell(m_ticketListingTableView));

    // 6. and 7.: focus and the pickers' ranges.
    m_emailField->setFocus();
    const QDateTime now = QDateTime::currentDateTime();
    m_occuredDatePicker->setMinimumDateTime(now.addSecs(-2678400));
    m_occuredDateReplyPicker->setMinimumDateTime(now.addSecs(-2678400));
    m_occuredDateReplyPicker->setMaximumDateTime(now.addSecs(3600));

    // When the window has loaded.
    m_contactSupportVersionLabel->setText(
        QStringLiteral("Version %1").arg(m_applicationInfo.value(QStringLiteral("contactSupportVersion")).toString()));
    m_emailField->setFocus();
    m_contactTypeChoiceMatrix->button(0)->setChecked(true);
    contactTypeChose();
    // The ticket-field chain of the desk workflow starts here later.
}

void ContactSupportWindowController::placeBottomUp(QWidget *view, int x, int y) const
{
    const QWidget *parent = view->parentWidget();
    view->move(x, parent->height() - y - view->height());
}
