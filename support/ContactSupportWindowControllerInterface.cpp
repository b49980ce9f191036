// The wizard's window: the interface file "ContactSupportWindowController.ui"
// (its widgets named as the outlets), the tables' set-up, the actions, and the
// steps run when the interface is loaded.

#include "support/ContactSupportWindowController.h"

#include "support/NavigationContentView.h"
#include "support/TicketCell.h"
#include "ui_ContactSupportWindowController.h"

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

namespace {

// The frame's geometry, in Qt coordinates of the window's content, as the
// interface file lays it out.
constexpr int kBottomBarFromBottom = 46; // the buttons' top, up from the content's bottom

} // namespace

// Makes the window from the interface file, copies its widget pointers into members and connects
// the signals. The ui struct is a local that goes away at the end, but the widgets live on because
// they belong to m_window. Nothing else may touch the outlets before this has run.
void ContactSupportWindowController::buildInterface()
{
    // With no parent and the Qt::Window flag this is a top-level window, so no Qt parent deletes
    // it.
    m_window = new QWidget(nullptr, Qt::Window);
    Ui::ContactSupportWindowController ui;
    ui.setupUi(m_window);
    // The size from the interface file becomes the fixed size. loadInterface sets a larger one
    // when the documents panel is offered.
    m_window->setFixedSize(m_window->size());
    // Lets eventFilter see the window being closed or hidden, which is when the password is
    // cleared.
    m_window->installEventFilter(this);

    // The outlets, by the names the interface file gives them.
    m_navigationTitleField = ui.navigationTitleField;
    m_navigationView = ui.navigationView;
    m_nextButton = ui.nextButton;
    m_previousButton = ui.previousButton;
    m_informationLabel = ui.informationLabel;
    m_indicator = ui.indicator;
    m_contactSupportVersionLabel = ui.contactSupportVersionLabel;

    m_contactTypeView = ui.contactTypeView;
    // The matrix's rows are the group's ids 0, 1 and 2.
    m_contactTypeChoiceMatrix = ui.contactTypeChoiceGroup;
    // Exclusive, so at most one contact type is checked and checkedId() is enough to tell which.
    m_contactTypeChoiceMatrix->setExclusive(true);
    const QList<QRadioButton *> rows{ui.contactTypeChoiceRow0, ui.contactTypeChoiceRow1, ui.contactTypeChoiceRow2};
    // The ids have to be set by hand, since QButtonGroup otherwise gives out negative ones. The
    // pages compare them with numbers: 0 opens a new ticket, 1 updates one, 2 only gathers logs.
    for (int row = 0; row < rows.size(); ++row)
        m_contactTypeChoiceMatrix->setId(rows.at(row), row);
    m_zendeskEmailView = ui.zendeskEmailView;
    m_emailLabel = ui.emailLabel;
    m_emailField = ui.emailField;
    m_verifiedImageView = ui.verifiedImageView;
    m_emailStatusLabel = ui.emailStatusLabel;
    m_passwordLabel = ui.passwordLabel;
    m_passwordField = ui.passwordField;

    m_profilerView = ui.profilerView;
    m_userInfosView = ui.userInfosView;
    m_yourNameLabel = ui.yourNameLabel;
    m_yourNameField = ui.yourNameField;
    m_yourCompanyLabel = ui.yourCompanyLabel;
    m_yourCompanyField = ui.yourCompanyField;
    m_requesterTypeLabel = ui.requesterTypeLabel;
    m_requesterType = ui.requesterType;
    m_endUserCompanyLabel = ui.endUserCompanyLabel;
    m_endUserCompanyField = ui.endUserCompanyField;
    m_endUserCompanyStar = ui.endUserCompanyStar;
    m_titleLabel = ui.titleLabel;
    m_titleField = ui.titleField;
    m_problemDescriptionLabel = ui.problemDescriptionLabel;
    m_problemDescriptionTextView = ui.problemDescriptionTextView;
    m_dateControlView = ui.dateControlView;
    m_occuredLabel = ui.occuredLabel;
    m_occuredPopUpButton = ui.occuredPopUpButton;
    m_occuredDatePicker = ui.occuredDatePicker;
    m_occuredStar = ui.occuredStar;
    m_checkBoxView = ui.checkBoxView;
    m_attachFileCheckBox = ui.attachFileCheckBox;
    m_filesAttachedExplanationButton = ui.filesAttachedExplanationButton;
    m_alreadySearchedInDBBox = ui.alreadySearchedInDBBox;
    m_knowledgeBaseHyperLinkLabel = ui.knowledgeBaseHyperLinkLabel;
    m_missingInfosLabel = ui.missingInfosLabel;

    m_documentView = ui.documentView;
    m_documentTableView = ui.documentTableView;
    // One column holding the document's path, stretched over the full width.
    m_documentTableView->setColumnCount(1);
    m_documentTableView->horizontalHeader()->hide();
    m_documentTableView->horizontalHeader()->setStretchLastSection(true);
    m_documentTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_documentTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_documentTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_addDocumentButton = ui.addDocumentButton;
    m_removeDocumentButton = ui.removeDocumentButton;

    m_ticketsView = ui.ticketsView;
    m_ticketListingTableView = ui.ticketListingTableView;
    // Column 0 holds the ticket and takes the free width, column 1 is a check box 30 pixels wide.
    // The signal handlers and reloadTicketTable rely on this order.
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
    // This stops text editing only. The check box of column 1 still reacts to clicks, because that
    // depends on the item's ItemIsUserCheckable flag.
    m_ticketListingTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_noTicketsFoundField = ui.noTicketsFoundField;
    m_viewTicketOnlineButton = ui.viewTicketOnlineButton;

    m_updateTicketView = ui.updateTicketView;
    m_updateViewUpperPart = ui.updateViewUpperPart;
    m_updatingTicketTitle = ui.updatingTicketTitle;
    m_replyDescriptionLabel = ui.replyDescriptionLabel;
    m_replyDescriptionTextView = ui.replyDescriptionTextView;
    m_occuredReplyLabel = ui.occuredReplyLabel;
    m_occuredReplyPopUpButton = ui.occuredReplyPopUpButton;
    m_occuredDateReplyPicker = ui.occuredDateReplyPicker;
    m_occuredReplyStar = ui.occuredReplyStar;
    m_attachFileReplyCheckBox = ui.attachFileReplyCheckBox;
    m_filesAttachedExplanationReplyButton = ui.filesAttachedExplanationReplyButton;

    m_thankYouView = ui.thankYouView;
    m_thankYouTitleField = ui.thankYouTitleField;
    m_thankYouTextView = ui.thankYouTextView;
    m_agreeCheckBox = ui.agreeCheckBox;
    m_sendButton = ui.sendButton;

    m_uploadingFilesWindow = ui.uploadingFilesWindow;
    m_uploadingIndicator = ui.uploadingIndicator;
    m_filesAttachedExplanationWindow = ui.filesAttachedExplanationWindow;
    connect(ui.cancelUploadButton, &QPushButton::clicked, this, [this] { cancelUpload(); });
    connect(ui.closeFilesAttachedExplanationButton, &QPushButton::clicked, this,
            [this] { closeFilesAttachedExplanationWindow(); });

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
    // idClicked is sent for the user's clicks but not for setChecked(). Code that checks a row
    // itself must call contactTypeChose when it wants the same effects.
    connect(m_contactTypeChoiceMatrix, &QButtonGroup::idClicked, this, [this](int) { contactTypeChose(); });
    connect(m_yourNameField, &QLineEdit::editingFinished, this, [this] { yourNameFieldAction(); });
    connect(m_yourCompanyField, &QLineEdit::editingFinished, this, [this] { yourCompanyFieldAction(); });
    connect(m_endUserCompanyField, &QLineEdit::editingFinished, this, [this] { endUserCompanyFieldAction(); });
    connect(m_titleField, &QLineEdit::editingFinished, this, [this] { titleFieldAction(); });
    connect(m_emailField, &QLineEdit::editingFinished, this, [this] { emailFieldAction(); });
    for (QLineEdit *edit : {m_emailField, m_passwordField, m_yourNameField, m_yourCompanyField, m_endUserCompanyField, m_titleField}) {
        // textEdited reports typing only, not setText(). That is why checkEmailAddress can write
        // the cleaned address back without coming through here again.
        connect(edit, &QLineEdit::textEdited, this, [this, edit] { controlTextDidChange(edit); });
        // Slots run in the order they were connected, so the field's own action above has already
        // passed the text to the profiler when the missing answers are checked again.
        connect(edit, &QLineEdit::editingFinished, this, [this, edit] { controlTextShouldEndEditing(edit); });
    }
    // activated is sent only when the user picks an entry. The pages can therefore reset these
    // boxes with setCurrentIndex(0) without running the actions, and have to restore the widgets
    // that depend on them themselves.
    connect(m_requesterType, &QComboBox::activated, this, [this](int) { requesterTypeAction(); });
    connect(m_occuredPopUpButton, &QComboBox::activated, this, [this](int) { occuredAction(); });
    connect(m_occuredReplyPopUpButton, &QComboBox::activated, this, [this](int) { occuredReplyAction(); });
    // Unlike the signals of the boxes, this one is also sent when code changes the date, so a
    // setDateTime() on this picker reaches the profiler too.
    connect(m_occuredDatePicker, &QDateTimeEdit::dateTimeChanged, this, [this] { occuredDatePickerAction(); });
    connect(m_alreadySearchedInDBBox, &QCheckBox::toggled, this, [this] { alreadySearchedInDBBoxAction(); });
    connect(m_agreeCheckBox, &QCheckBox::toggled, this, [this] { agreeAction(); });
    connect(m_addDocumentButton, &QPushButton::clicked, this, [this] { addDocument(); });
    connect(m_removeDocumentButton, &QPushButton::clicked, this, [this] { removeDocument(); });
    connect(m_viewTicketOnlineButton, &QPushButton::clicked, this, [this] { viewTicketOnline(); });
    connect(m_filesAttachedExplanationButton, &QPushButton::clicked, this, [this] { showFilesAttachedExplanationWindow(); });
    connect(m_filesAttachedExplanationReplyButton, &QPushButton::clicked, this, [this] { showFilesAttachedExplanationWindow(); });
    // Refilling the table changes the selection and the items, which sends both this signal and
    // the next. The m_loadingTables guard keeps those from being taken for user actions and from
    // starting another reload inside the first.
    connect(m_ticketListingTableView, &QTableWidget::itemSelectionChanged, this, [this] {
        if (!m_loadingTables)
            ticketTableSelectionDidChange();
    });
    connect(m_ticketListingTableView, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        // Only the check box column means a choice. Changes to column 0 are just the ticket's data
        // being filled in.
        if (!m_loadingTables && item->column() == 1)
            setTicketSelectedValue(item->row(), item->checkState() == Qt::Checked);
    });
    connect(m_ticketListingTableView, &QTableWidget::itemDoubleClicked, this, [this] { viewTicketOnline(); });
    connect(m_documentTableView, &QTableWidget::itemSelectionChanged, this, [this] { documentTableSelectionDidChange(); });
    // Links from the label and from the thank-you text both go through openUrl, which decides
    // whether the address may be opened.
    connect(m_knowledgeBaseHyperLinkLabel, &QLabel::linkActivated, this, [this](const QString &link) { openUrl(QUrl(link)); });
    connect(m_thankYouTextView, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) { openUrl(url); });
}

void ContactSupportWindowController::loadInterface()
{
    buildInterface();

    // 1. The description views.
    for (DidChangeTextView *view : {m_problemDescriptionTextView, m_replyDescriptionTextView}) {
        view->setFont(QFont(QStringLiteral("Lucida Grande"), 13));
        // The controller is told of changes in both description views, so it has to outlive them
        // or be detached first.
        view->setDelegate(this);
    }

    // 2. The documents panel grows the window.
    const bool offered = m_delegate && m_delegate->showInvolvedDocumentsView();
    // The panel is D high, the window grows by D - 30. With D = 130 the growth is 100 and the top
    // edge moves down by 160 - 100 = 60; the 60 comes out the same for any D.
    if (offered) {
        const int D = m_documentView->height();
        const int growth = D - 30;
        // The origin moves down by the panel's height + 30 in bottom-up terms:
        // in Qt terms the top edge moves by the difference of the two.
        m_window->setFixedSize(m_window->width(), m_window->height() + growth);
        m_window->move(m_window->x(), m_window->y() + (D + 30) - growth);
        // The page area takes all of the growth. The pages copy its size in step 4, so this has to
        // happen before that step.
        m_navigationView->resize(m_navigationView->width(), m_navigationView->height() + growth);
        placeBottomUp(m_documentView, 0, 44);
    }
    m_documentView->setVisible(offered);
    // The frame's bottom bar follows the window's height.
    const int barTop = m_window->height() - kBottomBarFromBottom;
    // The x of 0 is provisional: setContinueButtonForm works out the real positions from the
    // button's width when a page is shown. Only the y and the height count here. A window 500 high
    // puts the buttons at y = 454.
    m_nextButton->setGeometry(0, barTop, 97, 28);
    m_previousButton->setGeometry(0, barTop, 97, 28);
    m_indicator->setGeometry(113, barTop + 6, 16, 16);
    // 133 is the label's place while the indicator is hidden; setInformationString moves it to 152
    // when the indicator shows.
    m_informationLabel->move(133, barTop + 4);
    m_contactSupportVersionLabel->move(10, m_window->height() - 20);
    m_missingInfosLabel->move(20, m_navigationView->geometry().bottom() + 2);

    // 3. The requester types.
    const QStringList represented{QStringLiteral("Select below…"), QStringLiteral("end-user"),
                                  QStringLiteral("reseller"), QStringLiteral("third-party")};
    // The values are kept as item data, apart from the visible text, and requesterTypeAction reads
    // them with currentData(). The entries must already exist in the box, as setItemData() does
    // not add any. Entry 0 keeps its prompt as value, which checkProfilerMissingInfos treats as no
    // answer.
    for (int item = 0; item < represented.size(); ++item)
        m_requesterType->setItemData(item, represented.at(item));

    // 4. The pages fill the page area; only the contact page shows.
    for (QWidget *page : {m_profilerView, m_updateTicketView, m_thankYouView, m_ticketsView, m_contactTypeView}) {
        page->setGeometry(QRect(QPoint(0, 0), m_navigationView->size()));
        page->setHidden(page != m_contactTypeView);
    }
    // nextButtonPushed and previousButtonPushed branch on this pointer, so it must always name the
    // page that is showing.
    m_currentlyDisplayView = m_contactTypeView;

    // 5. The ticket cell.
    m_ticketListingTableView->setItemDelegateForColumn(0, new TicketCell(m_ticketListingTableView));

    // 6. and 7.: focus and the pickers' ranges.
    m_emailField->setFocus();
    // Both pickers go back 2678400 seconds, which is 31 days of 86400. The reply picker also ends
    // one hour ahead. The limits are counted from the moment the interface is loaded.
    const QDateTime now = QDateTime::currentDateTime();
    m_occuredDatePicker->setMinimumDateTime(now.addSecs(-2678400));
    m_occuredDateReplyPicker->setMinimumDateTime(now.addSecs(-2678400));
    m_occuredDateReplyPicker->setMaximumDateTime(now.addSecs(3600));

    // When the window has loaded.
    m_contactSupportVersionLabel->setText(
        QStringLiteral("Version %1").arg(m_applicationInfo.value(QStringLiteral("contactSupportVersion")).toString()));
    m_emailField->setFocus();
    // Checking the button from code sends no idClicked, so contactTypeChose is called by hand to
    // bring the e-mail and password fields in line with row 0.
    m_contactTypeChoiceMatrix->button(0)->setChecked(true);
    contactTypeChose();
    // The ticket-field chain of the desk workflow starts here later.
}

void ContactSupportWindowController::placeBottomUp(QWidget *view, int x, int y) const
{
    // y is the gap between the parent's bottom and the view's bottom. In a parent 400 high, a view
    // 100 high with y = 44 gets its top at 400 - 44 - 100 = 256. The view needs a parent, and both
    // heights must be final; after a later resize it has to be placed again.
    const QWidget *parent = view->parentWidget();
    view->move(x, parent->height() - y - view->height());
}
