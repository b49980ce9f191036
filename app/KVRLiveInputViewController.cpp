/*
 * Runs the pane that lists the live sources: a table with one row widget per source, a footer to
 * add and remove them, and a popover that names a source and picks its video input. Row and footer
 * controls act on the source controller and then save the list. The popover works on one shared
 * pointer, the source being configured, where null stands for a source still to be made; its
 * fields reach the source only on OK. The input pop-up and a list of inputs run in parallel, index
 * by index. Device announcements, from whatever thread, queue a refill of that pop-up on the main
 * thread.
 */
#include "app/KVRLiveInputViewController.h"

#include "KVRIOLib/decoding/KVRLiveSourceController.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "app/KVRLiveSourceTableModel.h"
#include "app/KVRSourceTableCellView.h"
#include "platform/Alert.h"
#include "platform/Dispatch.h"
#include "playlist/PlaybackController.h"
#include "ui/BasicBlackView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kNewSourceName = QStringLiteral("Live Source");
const QString kNumberedNewSourceName = QStringLiteral("Live Source %1");
const QString kMissingInputEntry = QStringLiteral("%1 <Missing>");
const QString kNoInputEntry = QStringLiteral("No input source detected");
const QString kSettingsViewName = QStringLiteral("liveSettingsView");

// Without a device registry the list is empty, and the pop-up then falls back to its placeholder
// entries.
KVRDeviceInputList sharedRegistryInputs()
{
    const std::shared_ptr<KVRDeviceController> registry = KVRDeviceController::sharedDeviceController();
    return registry ? registry->availableInputs() : KVRDeviceInputList();
}

} // namespace

KVRLiveInputViewController::KVRLiveInputViewController(QWidget *parent)
    : KVRLiveInputViewController(KVRLiveSourceController::sharedLiveSourceController(), &sharedRegistryInputs,
                                 platform::NotificationCenter::defaultCenter(), parent)
{
}

// Takes its sources, inputs and notifications from outside, so the pane can run without the shared
// controllers. The observers are registered before the widgets exist; that works because their
// handlers only queue the refresh, which runs after the constructor has returned to the event
// loop.
KVRLiveInputViewController::KVRLiveInputViewController(KVRLiveSourceController &liveSourceController,
                                                       InputsProvider availableInputs,
                                                       platform::NotificationCenter &center, QWidget *parent)
    : QWidget(parent),
      m_liveSourceController(liveSourceController),
      m_availableInputs(std::move(availableInputs)),
      m_center(center)
{
    // From any registry; the disappearance may come on a plug-in's thread,
    // so the handler only queues the refresh.
    m_inputAppearedToken = m_center.addObserver(KVRDeviceController::kDeviceInputAppeared, nullptr,
                                                [this](const platform::Notification &) {
                                                    updateInputSourceRelatedUI();
                                                });
    m_inputDisappearedToken = m_center.addObserver(KVRDeviceController::kDeviceInputDisappeared, nullptr,
                                                   [this](const platform::Notification &) {
                                                       updateInputSourceRelatedUI();
                                                   });
    buildPane();
    buildPopover();
    // Needs the widgets of buildPopover(). It gives the pop-up its first entries and shows the
    // matching settings view.
    updateVideoInputDevicePopup();
}

KVRLiveInputViewController::~KVRLiveInputViewController()
{
    // Once removed, no announcement is being handled on another thread and
    // none will be.
    m_center.removeObserver(m_inputAppearedToken);
    m_center.removeObserver(m_inputDisappearedToken);
    // The settings view belongs to its input but is at this moment a child of the popover's
    // container. Qt deletes children with their parent, so it is taken out first; otherwise the
    // input would be left with a deleted view.
    if (m_shownSettingsView) {
        m_shownSettingsView->hide();
        m_shownSettingsView->setParent(nullptr);
    }
    // The popover is a window of its own, parented to the pane: it goes with it.
}

// ---- view ------------------------------------------------------------------

void KVRLiveInputViewController::buildPane()
{
    setObjectName(kIdentifier);
    setMinimumSize(minimumContentViewSize());

    // The model must exist before the table and the connections below, which all refer to it.
    m_liveSourceArrayController = new KVRLiveSourceTableModel(m_liveSourceController, this);
    m_tableView = new QTableView(this);
    m_tableView->setModel(m_liveSourceArrayController);
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height comes from a temporary row widget, since the table does not measure the index
    // widgets that fill its rows. The header is Fixed, so every row keeps this height.
    m_tableView->verticalHeader()->setDefaultSectionSize(KVRSourceTableCellView().sizeHint().height());
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected at once; the remove button takes them all in one go.
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setShowGrid(false);
    m_tableView->setFrameShape(QFrame::NoFrame);

    // The footer: white, with light grey lines on its left, bottom and right.
    m_footerView = new BasicBlackView(this);
    m_footerView->setStandardColor(Color::fromQColor(Qt::white));
    m_footerView->setBlackInterfaceColor(Color::fromQColor(Qt::white));
    m_footerView->setBorderColor(Color::fromQColor(Qt::lightGray));
    m_footerView->setBorderOptions(BasicBlackView::BorderLeft | BasicBlackView::BorderBottom
                                   | BasicBlackView::BorderRight);
    m_addLiveInputButton = new QToolButton(m_footerView);
    m_addLiveInputButton->setText(QStringLiteral("+"));
    m_addLiveInputButton->setToolTip(tr("Add a live source"));
    m_addLiveInputButton->setAutoRaise(true);
    m_removeLiveInputButton = new QToolButton(m_footerView);
    m_removeLiveInputButton->setText(QStringLiteral("\u2212"));
    m_removeLiveInputButton->setToolTip(tr("Remove the selected live sources"));
    m_removeLiveInputButton->setAutoRaise(true);
    auto *footerLayout = new QHBoxLayout(m_footerView);
    footerLayout->setContentsMargins(2, 1, 2, 2);
    footerLayout->setSpacing(0);
    footerLayout->addWidget(m_addLiveInputButton);
    footerLayout->addWidget(m_removeLiveInputButton);
    footerLayout->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_tableView, 1);
    layout->addWidget(m_footerView);

    connect(m_addLiveInputButton, &QToolButton::clicked, this, &KVRLiveInputViewController::addLiveInputButtonPushed);
    connect(m_removeLiveInputButton, &QToolButton::clicked, this,
            &KVRLiveInputViewController::removeLiveInputButtonPushed);
    connect(m_tableView, &QTableView::doubleClicked, this, &KVRLiveInputViewController::doubleClickAction);
    // Index widgets belong to single indexes, so rows that arrive later need their own. The
    // signal's first and last row are both inclusive, as addRowViews() expects.
    connect(m_liveSourceArrayController, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { addRowViews(first, last); });
    // A reset makes the table drop its index widgets. The table connected to the model in
    // setModel(), before this connection, so its own reset has already run when the new row
    // widgets are set.
    connect(m_liveSourceArrayController, &QAbstractItemModel::modelReset, this,
            [this] { addRowViews(0, m_liveSourceArrayController->rowCount() - 1); });
    // Sources already in the model sent no rowsInserted to this pane, so their rows are filled
    // here. With an empty model the last row is -1 and nothing is made.
    addRowViews(0, m_liveSourceArrayController->rowCount() - 1);
}

void KVRLiveInputViewController::buildPopover()
{
    // Qt::Popup makes the frame a window of its own that closes on a click outside it, while the
    // parent still owns it.
    auto *popover = new QFrame(this, Qt::Popup);
    popover->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_inputConfigurationPopover = popover;
    m_inputConfigurationPopover->setObjectName(QStringLiteral("inputConfigurationPopover"));
    // The filter is how the pane learns that the popover closed by itself, since no button is
    // clicked then.
    m_inputConfigurationPopover->installEventFilter(this);

    m_liveConfigurationView = new QWidget(m_inputConfigurationPopover);
    m_liveNameTextField = new QLineEdit(m_liveConfigurationView);
    m_videoInputLabel = new QLabel(tr("Video Input:"), m_liveConfigurationView);
    m_videoInputDevicePopupButton = new QComboBox(m_liveConfigurationView);
    m_videoInputDevicePopupButton->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_inputConfigurationContainerView = new QWidget(m_liveConfigurationView);
    auto *containerLayout = new QVBoxLayout(m_inputConfigurationContainerView);
    // The settings view fills the container to its four edges.
    containerLayout->setContentsMargins(0, 0, 0, 0);

    // Takes the place of the settings view while the chosen entry has no input behind it;
    // showSettingsViewForSelectedInputDevice() switches its visibility.
    auto *noDeviceSelectedBox = new QFrame(m_liveConfigurationView);
    noDeviceSelectedBox->setFrameShape(QFrame::StyledPanel);
    m_noDeviceSelectedBox = noDeviceSelectedBox;
    m_noSourceAvailableImageView = new QLabel(m_noDeviceSelectedBox);
    m_noSourceAvailableImageView->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    auto *noDeviceText = new QLabel(tr("No video input is selected."), m_noDeviceSelectedBox);
    auto *noDeviceLayout = new QHBoxLayout(m_noDeviceSelectedBox);
    noDeviceLayout->addWidget(m_noSourceAvailableImageView);
    noDeviceLayout->addWidget(noDeviceText, 1);

    m_inputConfigurationCancelButton = new QPushButton(tr("Cancel"), m_liveConfigurationView);
    m_inputConfigurationOkButton = new QPushButton(tr("OK"), m_liveConfigurationView);
    m_inputConfigurationOkButton->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_inputConfigurationCancelButton);
    buttons->addWidget(m_inputConfigurationOkButton);

    auto *form = new QFormLayout;
    form->addRow(tr("Name:"), m_liveNameTextField);
    form->addRow(m_videoInputLabel, m_videoInputDevicePopupButton);
    auto *configuration = new QVBoxLayout(m_liveConfigurationView);
    configuration->addLayout(form);
    configuration->addWidget(m_inputConfigurationContainerView);
    configuration->addWidget(m_noDeviceSelectedBox);
    configuration->addLayout(buttons);
    auto *popoverLayout = new QVBoxLayout(m_inputConfigurationPopover);
    popoverLayout->setContentsMargins(1, 1, 1, 1);
    popoverLayout->addWidget(m_liveConfigurationView);

    // Programmatic refills block the pop-up's signals; a change seen here is
    // the operator's (or a test's) choice.
    connect(m_videoInputDevicePopupButton, &QComboBox::currentIndexChanged, this,
            &KVRLiveInputViewController::videoInputDevicePopupButtonAction);
    connect(m_inputConfigurationOkButton, &QPushButton::clicked, this,
            &KVRLiveInputViewController::liveConfigurationOkButtonPushed);
    connect(m_inputConfigurationCancelButton, &QPushButton::clicked, this,
            &KVRLiveInputViewController::liveConfigurationCancelButtonPushed);
}

// Watches for the popover's Hide event. While keepingPopoverOpen() runs an alert its flag is up,
// and a Hide then leaves the configured source alone.
bool KVRLiveInputViewController::eventFilter(QObject *watched, QEvent *event)
{
    // A popup closes itself when the operator clicks elsewhere: that drops
    // the pending choice, as Cancel does.
    if (watched == m_inputConfigurationPopover && event->type() == QEvent::Hide && !m_isRunningPopoverAlert)
        m_liveBeingConfigured.reset();
    // The event is passed on in every case; the filter only takes note of it.
    return QWidget::eventFilter(watched, event);
}

// Makes and connects a row widget for each row from first to last, both inclusive. A last row
// below the first, as for an empty model (0 and -1), makes none.
void KVRLiveInputViewController::addRowViews(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_liveSourceArrayController->index(row, 0);
        auto *rowView = new KVRSourceTableCellView;
        rowView->setObjectValue(m_liveSourceArrayController->sourceAtRow(row));
        // The table takes ownership of the row widget and deletes it when the row goes or another
        // widget is set at the same index.
        m_tableView->setIndexWidget(index, rowView);
        tableViewDidAddRowViewForRow(rowView, row);
    }
}

// Connects a new row's controls to the pane. The lambdas capture the control and not the row
// number: rows shift when sources are inserted or removed, while the control still leads to its
// own row widget and through it to the source.
void KVRLiveInputViewController::tableViewDidAddRowViewForRow(KVRSourceTableCellView *rowView, int)
{
    if (!rowView)
        return;
    QLineEdit *name = rowView->displayNameTextField();
    QToolButton *settings = rowView->settingsButton();
    QCheckBox *enable = rowView->enableInputCheckBox();
    // editingFinished comes on Return and also when the field loses the focus, so the handler can
    // run with an unchanged name.
    connect(name, &QLineEdit::editingFinished, this, [this, name] { tableCellViewDisplayNameTextFieldAction(name); });
    connect(settings, &QToolButton::clicked, this, [this, settings] { tableCellViewSettingsButtonPushed(settings); });
    // The operator's click only: the row sets the box itself when the source
    // changes.
    connect(enable, &QCheckBox::clicked, this, [this, enable] { tableCellViewEnableLiveSourceCheckBoxAction(enable); });
}

// Null when the row has no row widget.
KVRSourceTableCellView *KVRLiveInputViewController::cellViewAtRow(int row) const
{
    return qobject_cast<KVRSourceTableCellView *>(
        m_tableView->indexWidget(m_liveSourceArrayController->index(row, 0)));
}

// Finds the row through the control's direct parent. A control placed in a nested container inside
// the row would give null here, and its actions would then do nothing.
KVRSourceTableCellView *KVRLiveInputViewController::cellViewOfControl(QWidget *control)
{
    return control ? qobject_cast<KVRSourceTableCellView *>(control->parentWidget()) : nullptr;
}

std::shared_ptr<KVRDeviceInput> KVRLiveInputViewController::selectedInput() const
{
    // The list has one element per pop-up entry, null for a placeholder. value() also gives null
    // for an index out of range, such as the -1 of an empty pop-up.
    return m_popupInputs.value(m_videoInputDevicePopupButton->currentIndex());
}

// ---- actions -----------------------------------------------------------------

void KVRLiveInputViewController::addLiveInputButtonPushed()
{
    displayConfigurationViewForLiveSource(nullptr, m_addLiveInputButton);
}

void KVRLiveInputViewController::tableCellViewSettingsButtonPushed(QWidget *sender)
{
    // The row's source is read at the moment of the click, and the button serves as the anchor for
    // the popover.
    if (KVRSourceTableCellView *rowView = cellViewOfControl(sender))
        displayConfigurationViewForLiveSource(rowView->objectValue(), sender);
}

void KVRLiveInputViewController::doubleClickAction(const QModelIndex &clicked)
{
    // A double click opens the same popover as the row's settings button and is anchored to that
    // button, wherever in the row the click fell.
    if (!clicked.isValid())
        return;
    if (KVRSourceTableCellView *rowView = cellViewAtRow(clicked.row()))
        displayConfigurationViewForLiveSource(rowView->objectValue(), rowView->settingsButton());
}

void KVRLiveInputViewController::removeLiveInputButtonPushed()
{
    // The rows are gathered into one set and removed in a single call. Removing them one at a time
    // would shift the rows below and make the remaining indexes wrong.
    platform::IndexSet indexes;
    for (const QModelIndex &row : m_tableView->selectionModel()->selectedRows())
        indexes.add(row.row());
    if (indexes.isEmpty())
        return;
    // Disables each removed source first, which stops its capture.
    if (m_liveSourceController.removeLiveSourcesAtIndexes(indexes))
        m_liveSourceController.saveLiveSourcesToPrefs();
}

void KVRLiveInputViewController::tableCellViewDisplayNameTextFieldAction(QLineEdit *sender)
{
    KVRSourceTableCellView *rowView = cellViewOfControl(sender);
    const std::shared_ptr<KVRLiveSource> source = rowView ? rowView->objectValue() : nullptr;
    if (!source)
        return;
    const QString name = sender->text();
    // The row's own source is left out of the check, so finishing an edit without a change raises
    // no alert.
    if (isNameTakenByAnotherSource(name, source.get())) {
        runNameAlert(name);
        // The refused text is replaced by the name the source still has, so that the field and the
        // source agree again.
        sender->setText(source->displayName());
        return;
    }
    source->setDisplayName(name);
    m_liveSourceController.saveLiveSourcesToPrefs();
}

void KVRLiveInputViewController::controlTextDidEndEditing()
{
    m_liveSourceController.saveLiveSourcesToPrefs();
}

void KVRLiveInputViewController::tableCellViewEnableLiveSourceCheckBoxAction(QCheckBox *sender)
{
    KVRSourceTableCellView *rowView = cellViewOfControl(sender);
    const std::shared_ptr<KVRLiveSource> source = rowView ? rowView->objectValue() : nullptr;
    if (!source)
        return;
    const bool enable = sender->isChecked();
    if (enable) {
        // An input can serve one enabled source at a time, so another enabled source with the same
        // input blocks this one. The source itself is left out of the search. Disabling needs no
        // such check.
        const std::shared_ptr<KVRLiveSource> user =
            m_liveSourceController.firstEnabledSourceWithInputUniqueID(source->inputUniqueID(), source.get());
        if (user) {
            runInUseAlert(user->displayName());
            // setChecked() does not emit clicked, so taking the tick back does not run this
            // handler again.
            sender->setChecked(false);
            return;
        }
    }
    // Starts or stops the capture.
    source->setEnabled(enable);
    m_liveSourceController.saveLiveSourcesToPrefs();
}

// Opens the popover for a source, or for a new one when the source is null. The fields are filled
// before the popover is measured and placed, as its size depends on the settings view that the
// refill puts in.
void KVRLiveInputViewController::displayConfigurationViewForLiveSource(const std::shared_ptr<KVRLiveSource> &source,
                                                                       QWidget *sender)
{
    // Must be set before the pop-up is refilled: the refill reads the input to select, and the
    // settings to show, from this source.
    m_liveBeingConfigured = source;
    m_liveNameTextField->setText(source ? source->displayName() : proposedNameForNewSource());
    updateVideoInputDevicePopup();

    // Beside the sender, on its right where the screen has room, else on its
    // left; without a sender, at the pane's top left corner.
    QWidget *popover = m_inputConfigurationPopover;
    // The position below uses the popover's width and height, so its size has to be settled first.
    popover->adjustSize();
    QPoint position = mapToGlobal(QPoint(0, 0));
    if (sender) {
        const QRect frame(sender->mapToGlobal(QPoint(0, 0)), sender->size());
        // QRect::right() is the last column inside the frame, hence the 1. A button at x 1800, 20
        // wide, has right() 1819, so the popover starts at 1820. If it is 300 wide and the
        // screen's last column is 1919, 2120 is too far and it goes to 1800 - 300 = 1500.
        position = QPoint(frame.right() + 1, frame.center().y() - popover->height() / 2);
        const QScreen *screen = sender->screen();
        if (screen && position.x() + popover->width() > screen->availableGeometry().right())
            position.setX(frame.left() - popover->width());
    }
    popover->move(position);
    // Hiding drops the configured source: show first, then set it again.
    popover->show();
    m_liveBeingConfigured = source;
    m_liveNameTextField->setFocus();
    // With the whole name selected, typing replaces the proposal at once.
    m_liveNameTextField->selectAll();
}

void KVRLiveInputViewController::videoInputDevicePopupButtonAction()
{
    showSettingsViewForSelectedInputDevice();
}

void KVRLiveInputViewController::liveConfigurationOkButtonPushed()
{
    // A null configured source means the popover was opened with the add button. The new source is
    // made only here, so a cancelled popover leaves no trace in the list.
    const bool adding = !m_liveBeingConfigured;
    const std::shared_ptr<KVRLiveSource> source = adding ? std::make_shared<KVRLiveSource>() : m_liveBeingConfigured;
    const std::shared_ptr<KVRDeviceInput> input = selectedInput();
    const QString name = m_liveNameTextField->text();

    // Checked before anything is written: on a taken name the source keeps its old name, input and
    // settings, and the popover stays for another try.
    if (isNameTakenByAnotherSource(name, source.get())) {
        keepingPopoverOpen([&] { runNameAlert(name); });
        return;
    }
    source->setDisplayName(name);

    bool refused = false;
    if (input) {
        // The old input and settings are taken before the new ones are set, because the comparison
        // below decides from them whether the capture has to restart.
        const std::shared_ptr<KVRDeviceInput> previousInput = source->input();
        // Stays empty for a new source or one without settings. An empty optional differs from any
        // settings, even an empty map, so such a source always counts as changed.
        const std::optional<QVariantMap> previousSettings =
            !adding && source->hasSettings() ? std::optional<QVariantMap>(source->settings()) : std::nullopt;
        // Read from the input's settings view, which holds what the operator has entered in the
        // popover.
        const QVariantMap settings = input->settingsViewSettings();
        // As with the row's check box, two enabled sources must not share an input. A disabled
        // source may be given an input in use, since the check is made again when its box is
        // ticked.
        const std::shared_ptr<KVRLiveSource> user =
            m_liveSourceController.firstEnabledSourceWithInputUniqueID(input->uniqueID(), source.get());
        if (user && source->isEnabled()) {
            keepingPopoverOpen([&] { runInUseAlert(user->displayName()); });
            refused = true;
        } else {
            source->setInput(input, true);
            source->setSettings(settings);
            // Acts only on an enabled source.
            if (input != previousInput || previousSettings != settings)
                source->restartCapture();
        }
    }
    // The new source goes to the top of the list, at index 0. It already has its name by now, so
    // its row can show it from the start.
    if (adding)
        m_liveSourceController.insertLiveSources({source}, platform::IndexSet(0));
    if (refused)
        return; // the popover stays open for another choice

    m_liveBeingConfigured.reset();
    m_inputConfigurationPopover->hide();
    // One save covers the name, the input, the settings and a new row together.
    m_liveSourceController.saveLiveSourcesToPrefs();
}

void KVRLiveInputViewController::liveConfigurationCancelButtonPushed()
{
    // Nothing has to be undone: the edits so far live in the popover's fields and in the input's
    // settings view, not in the source.
    m_liveBeingConfigured.reset();
    m_inputConfigurationPopover->hide();
}

void KVRLiveInputViewController::updateInputSourceRelatedUI()
{
    // Posted to this object, so that nothing runs once the pane is gone; the
    // destructor removes the observations before the object goes.
    QMetaObject::invokeMethod(this, [this] { updateVideoInputDevicePopup(); }, Qt::QueuedConnection);
}

// ---- pop-ups -------------------------------------------------------------------

void KVRLiveInputViewController::updateVideoInputDevicePopup()
{
    // The refill changes widgets, which Qt allows on the main thread only. This is why the device
    // announcements go through the event queue.
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The list is asked for anew at each refill, so a queued refresh shows the inputs present when
    // it runs, not those at the time of the announcement.
    const KVRDeviceInputList inputs = m_availableInputs ? m_availableInputs() : KVRDeviceInputList();
    // Both texts are empty while a new source is configured; no entry matches then, and the first
    // one is selected.
    const QString uniqueID = m_liveBeingConfigured ? m_liveBeingConfigured->inputUniqueID() : QString();
    const QString inputName = m_liveBeingConfigured ? m_liveBeingConfigured->inputDisplayName() : QString();

    QComboBox *popup = m_videoInputDevicePopupButton;
    {
        // clear() and the first addItem() change the current index. Unblocked, each change would
        // show a settings view while the entries and the input list are only half filled.
        const QSignalBlocker blocker(popup);
        popup->clear();
        m_popupInputs.clear();
        int selected = -1;
        for (const std::shared_ptr<KVRDeviceInput> &input : inputs) {
            if (!input)
                continue;
            // The count before the entry is added is the index it will get. Should two inputs have
            // the same ID, the first one is kept.
            if (selected < 0 && !uniqueID.isEmpty() && input->uniqueID() == uniqueID)
                selected = popup->count();
            popup->addItem(input->name());
            m_popupInputs.append(input);
        }
        // The source's input is not present but its name is known, so a placeholder is added and
        // selected. With two inputs listed and a source bound to an absent "Cam", entry 2 reads
        // "Cam <Missing>" and has no input behind it.
        if (selected < 0 && !inputName.isEmpty()) {
            selected = popup->count();
            popup->addItem(kMissingInputEntry.arg(inputName));
            m_popupInputs.append(nullptr);
        } else if (m_popupInputs.isEmpty()) {
            // Reached only with no inputs and no remembered name. The entry is disabled so that it
            // cannot be picked, yet it is still shown as the current one.
            popup->addItem(kNoInputEntry);
            m_popupInputs.append(nullptr);
            if (auto *model = qobject_cast<QStandardItemModel *>(popup->model()))
                model->item(0)->setEnabled(false);
        }
        // No match leaves -1, which becomes 0: the first input, or the placeholder when that is
        // the only entry.
        popup->setCurrentIndex(std::max(selected, 0));
    }
    // The signals were blocked during the refill, so the settings view has to be brought in line
    // by hand.
    showSettingsViewForSelectedInputDevice();
}

// Brings the lower part of the popover in line with the chosen entry: the input's own settings
// view, or the box saying that none is selected. It runs after each choice and each refill.
void KVRLiveInputViewController::showSettingsViewForSelectedInputDevice()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<KVRDeviceInput> input = selectedInput();
    QWidget *view = input ? input->liveInputSettingsView() : nullptr;

    // The parent is compared as well, because the same view may have been moved elsewhere since it
    // was last shown here. Only direct children of the container are handed back; the widgets
    // inside a settings view stay in it.
    if (m_shownSettingsView != view || (view && view->parentWidget() != m_inputConfigurationContainerView)) {
        // The views belong to their inputs: hand them back unparented.
        for (QWidget *child : m_inputConfigurationContainerView->findChildren<QWidget *>(
                 QString(), Qt::FindDirectChildrenOnly)) {
            // Hidden first, since a widget without a parent is a window of its own.
            child->hide();
            child->setParent(nullptr);
        }
        // No input, no format pop-up: the one of the view that went must not
        // be emptied (its input would lose its chosen format).
        m_videoFormatPopupButton = view ? input->liveInputDisplayModesPopupButton() : nullptr;
        if (view) {
            view->setObjectName(kSettingsViewName);
            m_inputConfigurationContainerView->layout()->addWidget(view);
            view->show();
        }
        // Remembered for the comparison at the next choice and for the destructor, which hands the
        // view back.
        m_shownSettingsView = view;
    }
    m_noDeviceSelectedBox->setVisible(!input);
    if (input) {
        // The source's stored settings fit only the input it is bound to. When the operator picks
        // a different one, or a new source is configured, the view starts from that input's
        // defaults.
        const bool bound = m_liveBeingConfigured && m_liveBeingConfigured->input() == input;
        input->setSettingsViewSettings(bound ? m_liveBeingConfigured->settings() : input->defaultSettings());
    }
    // Comes after the settings were put into the view, so the format remembered across the refill
    // is the one shown with those settings.
    updateVideoFormatPopupButton();
    // Settings views differ in size, so an open popover is fitted to the new one. A closed one
    // gets its size when it is next displayed.
    if (m_inputConfigurationPopover->isVisible())
        m_inputConfigurationPopover->adjustSize();
}

// Refills the format pop-up inside the input's settings view with the input's current display
// modes and keeps the shown format where it can. Without a settings view there is no such pop-up
// and nothing happens.
void KVRLiveInputViewController::updateVideoFormatPopupButton()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QComboBox *popup = m_videoFormatPopupButton;
    if (!popup)
        return;
    const std::shared_ptr<KVRDeviceInput> input = selectedInput();
    // Has to be read before clear(), which empties the current text.
    const QString remembered = popup->currentText();
    // Entries can be disabled only through a standard item model. With another model, or with no
    // delegate to ask, all formats stay selectable.
    auto *model = qobject_cast<QStandardItemModel *>(popup->model());
    {
        const QSignalBlocker blocker(popup);
        popup->clear();
        const auto modes = input ? input->availableDisplayModes() : QList<std::shared_ptr<const KVRDeviceDisplayMode>>();
        for (const std::shared_ptr<const KVRDeviceDisplayMode> &mode : modes) {
            if (!mode)
                continue;
            // The input's settings view reads the entry's data as the mode's name.
            popup->addItem(mode->name(), mode->name());
            // Set on the item itself: the pop-up never enables it again.
            if (m_liveInputControllerDelegate && model)
                model->item(popup->count() - 1)
                    ->setEnabled(m_liveInputControllerDelegate->isDisplayModeValidForLiveInput(*mode));
        }
        // The first addItem() made entry 0 current without a signal. Going back to -1 makes the
        // selection below a real change, so that currentIndexChanged is sent even for entry 0. A
        // remembered format that is gone gives -1 from findText(), and max() turns that into the
        // first entry; with no modes the index stays at -1.
        popup->setCurrentIndex(-1);
    }
    // Unblocked: the settings view learns the format shown (the one it
    // showed before, when the input still has it).
    if (popup->count() > 0)
        popup->setCurrentIndex(std::max(0, popup->findText(remembered)));
}

// ---- helpers ---------------------------------------------------------------------

QString KVRLiveInputViewController::proposedNameForNewSource() const
{
    // Collected once, so that each candidate below needs one lookup and not a walk through all
    // sources.
    QSet<QString> names;
    for (const std::shared_ptr<KVRLiveSource> &source : m_liveSourceController.liveSources())
        names.insert(source->displayName());
    if (!names.contains(kNewSourceName))
        return kNewSourceName;
    // Numbering starts at 2, as the plain name counts as the first, and takes the lowest free
    // number. With "Live Source" and "Live Source 3" taken, the proposal is "Live Source 2". The
    // loop ends because the list holds a finite number of names.
    for (int number = 2;; ++number) {
        const QString name = kNumberedNewSourceName.arg(number);
        if (!names.contains(name))
            return name;
    }
}

void KVRLiveInputViewController::keepingPopoverOpen(const std::function<void()> &alert)
{
    // A modal dialog closes every open popup. That closing is not the
    // operator's Cancel: the source stays configured (also for a device
    // refresh while the alert is up) and the popover opens again where it
    // was, its fields as they were.
    QWidget *popover = m_inputConfigurationPopover;
    // Noted before the alert, because a popover that was not open must not be opened afterwards.
    const bool wasOpen = popover->isVisible();
    const QPoint position = popover->pos();
    // Tells eventFilter() to ignore the Hide that the alert causes. The flag is lowered as soon as
    // the alert returns, so a later click outside the popover counts as a cancel again.
    m_isRunningPopoverAlert = true;
    alert();
    m_isRunningPopoverAlert = false;
    if (wasOpen && !popover->isVisible()) {
        popover->move(position);
        popover->show();
    }
}

// Compares exactly, with upper and lower case distinct. The ignored source is told apart by its
// address; a new source is not in the list yet, so for it every listed name counts.
bool KVRLiveInputViewController::isNameTakenByAnotherSource(const QString &name, const KVRLiveSource *ignored) const
{
    for (const std::shared_ptr<KVRLiveSource> &source : m_liveSourceController.liveSources())
        if (source.get() != ignored && source->displayName() == name)
            return true;
    return false;
}

// Returns once the alert is dismissed. Callers with the popover open wrap it in
// keepingPopoverOpen().
void KVRLiveInputViewController::runNameAlert(const QString &name) const
{
    platform::Alert(QStringLiteral("The name '%1' is already taken.").arg(name),
                    QStringLiteral("Please choose a different name."), {QStringLiteral("OK")}, 0)
        .runModal();
}

// Names the source that holds the input, so the operator knows which one to disable.
void KVRLiveInputViewController::runInUseAlert(const QString &otherSourceName) const
{
    platform::Alert(QStringLiteral("This video device input is already in use!"),
                    QStringLiteral("Try selecting another device input or disable the other source that is using it "
                                   "(%1)")
                        .arg(otherSourceName),
                    {QStringLiteral("OK")}, 0)
        .runModal();
}
