// The window of ScheduleWindowController: its parts, the toolbar, the
// table, the sheets and the editing commands (see ScheduleWindowController.h).
#include "tools/ScheduleWindowController.h"

#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "tools/CTimeFormatter.h"
#include "tools/MyTableView.h"
#include "tools/ScheduleTableModel.h"
#include "tools/ToolbarBuilder.h"
#include "tools/ToolsRunState.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tools {

namespace {

// Letter case matters in this pattern: MM is the month and mm the minute, and HH counts hours from
// 00 to 23. The start picker in the bottom bar and the one in the Start Time sheet both use it.
const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kEditorTitle = QStringLiteral("VanteloTools");
const QString kBeforePreviousText = QStringLiteral(
    "The Start Time you've just set is before the previous Timed playlist. This may cause erratical behavior");
const QString kAfterFollowingText = QStringLiteral(
    "The Start Time you've just set is after the following Timed playlist. This may cause erratical behavior");

QDialogButtonBox *okCancelButtons(QDialog *panel)
{
    // The box becomes a child of the panel, which deletes it. Its two signals are left unconnected
    // here: the caller wires them to handlers that close the sheet themselves through endSheet.
    return new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, panel);
}

// Closes a sheet by hand: a rejection would read as its Cancel.
void endSheet(QDialog *sheet)
{
    // A null sheet or one already hidden is left alone, so calling this twice does no harm.
    if (sheet && sheet->isVisible()) {
        // hide() emits neither accepted nor rejected, so closing a sheet this way runs no handler
        // connected to those signals. The result is then set by hand, because hiding does not set
        // it.
        sheet->hide();
        sheet->setResult(QDialog::Accepted);
    }
}

} // namespace

// --- The window ----------------------------------------------------------------

void ScheduleWindowController::makeWindow()
{
    // The window comes first because the widgets below take it, or one of its children, as parent
    // and are deleted with it. The table model and the proxy are children of the controller
    // instead. The order of the steps matters: the table needs the proxy, the drawer needs the
    // bottom bar's button, and the closing reload needs all of them.
    m_window = std::make_unique<QMainWindow>();
    m_window->setObjectName(QStringLiteral("Schedule"));
    // "[*]" is where the desktop's unsaved mark goes (updateEditedMark).
    m_window->setWindowTitle(QStringLiteral("Schedule Editor[*]"));
    m_window->resize(1000, 560);
    // Lets eventFilter see the window's close event; the table gets the same filter further down
    // for its keys.
    m_window->installEventFilter(this);

    m_tableModel = new ScheduleTableModel(this, this);
    // Edits made through the model arrive here with the key of the changed value. A change of
    // "timed" also affects which toolbar items are enabled, so it goes through checkTimed; any
    // other key only needs the general update.
    connect(m_tableModel, &ScheduleTableModel::entryEdited, this, [this](const QString &key) {
        if (key == QLatin1String("timed"))
            checkTimed();
        else
            loopStatusChanged();
    });
    // Both tables show this proxy, not the model itself. Row numbers taken from a view are
    // therefore proxy rows and must go through mapToSource before they are used with m_tableModel,
    // and through mapFromSource on the way back.
    m_playlistArrayController = new QSortFilterProxyModel(this);
    m_playlistArrayController->setObjectName(QStringLiteral("playlistArrayController"));
    m_playlistArrayController->setSourceModel(m_tableModel);
    m_playlistArrayController->setFilterKeyColumn(ScheduleTableModel::FilenameColumn);
    m_playlistArrayController->setFilterCaseSensitivity(Qt::CaseInsensitive);

    m_searchField = new QLineEdit(m_window.get());
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMinimumWidth(160);
    // The typed text is matched literally, so characters such as * or ? have no special meaning.
    // An empty field matches every row and shows the full list again.
    connect(m_searchField, &QLineEdit::textChanged, m_playlistArrayController,
            &QSortFilterProxyModel::setFilterFixedString);
    // The search field is wrapped in a widget of its own because makeToolbarItems hands this
    // widget to the toolbar as the view of the Search item.
    m_searchView = new QWidget(m_window.get());
    m_searchView->setObjectName(QStringLiteral("searchView"));
    auto *searchLayout = new QHBoxLayout(m_searchView);
    searchLayout->setContentsMargins(2, 0, 2, 0);
    searchLayout->addWidget(m_searchField);

    m_tableView = new MyTableView(m_window.get());
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setModel(m_playlistArrayController);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view opens no cell editor on its own. A double-click goes to doubleClick instead,
    // through the connection below.
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setDragEnabled(true);
    m_tableView->setAcceptDrops(true);
    m_tableView->setDropIndicatorShown(true);
    m_tableView->setDragDropMode(QAbstractItemView::DragDrop);
    m_tableView->setDefaultDropAction(Qt::MoveAction);
    // A drop never clears the dragged cells: the editor moves the rows itself.
    m_tableView->setDragDropOverwriteMode(false);
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    for (const auto &[column, width] : {std::pair{int(ScheduleTableModel::StatusIconColumn), 28},
                                        {int(ScheduleTableModel::FilenameColumn), 300},
                                        {int(ScheduleTableModel::StartDateTimeColumn), 160},
                                        {int(ScheduleTableModel::DurationStringColumn), 90},
                                        {int(ScheduleTableModel::OffsetStringColumn), 100},
                                        {int(ScheduleTableModel::LoopColumn), 50}})
        m_tableView->setColumnWidth(column, width);
    m_tableView->installEventFilter(this);
    // This must come after setModel, which gives the view a new selection model; a connection made
    // earlier would stay with the old one.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ScheduleWindowController::tableViewSelectionDidChange);
    connect(m_tableView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (selectedRows().isEmpty())
            return;
        // The clicked index belongs to the proxy. With a filter on, the first visible row may be
        // row 7 of the model, and doubleClick is to receive 7, not 0.
        const QModelIndex source = m_playlistArrayController->mapToSource(index);
        doubleClick(source.row(), ScheduleTableModel::columnIdentifier(source.column()));
    });

    auto *central = new QWidget(m_window.get());
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(4, 4, 4, 4);
    centralLayout->addWidget(m_tableView);
    // makeBottomBar also creates m_missingClipDrawerButton, which the drawer's toggle action is
    // connected to below, so it has to run before that connection is made.
    centralLayout->addWidget(makeBottomBar());
    m_window->setCentralWidget(central);

    // The drawer lists the entries by state, to find missing playlists and clips.
    m_missingClipTableView = new QTableView(m_window.get());
    m_missingClipTableView->setObjectName(QStringLiteral("missingClipTableView"));
    // Sharing the proxy means that the search field narrows the drawer's list as well. The
    // selection is not shared: each view has its own, and the editing commands read only that of
    // m_tableView.
    m_missingClipTableView->setModel(m_playlistArrayController);
    m_missingClipTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_missingClipTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_missingClipTableView->verticalHeader()->hide();
    m_missingClipTableView->horizontalHeader()->setStretchLastSection(true);
    // Hides every column from StartDateTimeColumn to the last, which relies on the order of the
    // column constants. A column added after StartDateTimeColumn is hidden here without further
    // change, while one placed before it would appear in the drawer.
    for (int column = ScheduleTableModel::StartDateTimeColumn; column < ScheduleTableModel::ColumnCount; ++column)
        m_missingClipTableView->setColumnHidden(column, true);
    m_missingClipTableView->setColumnWidth(ScheduleTableModel::StatusIconColumn, 28);
    m_drawer = new QDockWidget(QStringLiteral("Missing Clips"), m_window.get());
    m_drawer->setObjectName(QStringLiteral("drawer"));
    m_drawer->setWidget(m_missingClipTableView);
    m_window->addDockWidget(Qt::RightDockWidgetArea, m_drawer);
    m_drawer->hide();
    // The drawer's own close button unchecks it too.
    connect(m_drawer->toggleViewAction(), &QAction::toggled, m_missingClipDrawerButton,
            &QPushButton::setChecked);

    makeProgressPanels();
    makeStartTimePanels();

    // awakeFromNib and windowDidLoad.
    loadToolBar();
    // Wide enough for every toolbar item: the last one, Search, would
    // otherwise open at the default width hidden behind the overflow.
    if (m_toolBar) {
        // The window only ever grows here. With a hint of 1100 the need is 1116, so a window 1000
        // wide is widened to 1116; with a hint of 900 the need is 916 and the width stays.
        const int needed = m_toolBar->sizeHint().width() + 16;
        if (m_window->width() < needed)
            m_window->resize(needed, m_window->height());
    }
    // Changing the picker's value emits dateTimeChanged, so datePickerAction already runs at this
    // point and may limit the picker to the start of a timed entry.
    m_scheduleStartTimeDatePicker->setDateTime(platform::Clock::now());
    reloadTable();
    tableViewSelectionDidChange();
}

QWidget *ScheduleWindowController::makeBottomBar()
{
    auto *bar = new QWidget(m_window.get());
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);

    m_timedSwitch = new QCheckBox(QStringLiteral("Timed"), bar);
    m_timedSwitch->setObjectName(QStringLiteral("timedSwitch"));
    // Connected to clicked, not toggled: clicked comes from the user's action, so code that sets
    // the box with setChecked does not write to the selected entries. The Loop box works the same
    // way.
    connect(m_timedSwitch, &QCheckBox::clicked, this, &ScheduleWindowController::changeTimedStatusOfSelectedItem);
    m_loopSwitch = new QCheckBox(QStringLiteral("Loop"), bar);
    m_loopSwitch->setObjectName(QStringLiteral("loopSwitch"));
    connect(m_loopSwitch, &QCheckBox::clicked, this, &ScheduleWindowController::changeLoopOfSelectedItem);

    m_scheduleStartTimeDatePicker = new QDateTimeEdit(bar);
    m_scheduleStartTimeDatePicker->setObjectName(QStringLiteral("scheduleStartTimeDatePicker"));
    m_scheduleStartTimeDatePicker->setDisplayFormat(kDateTimeFormat);
    m_scheduleStartTimeDatePicker->setCalendarPopup(true);
    connect(m_scheduleStartTimeDatePicker, &QDateTimeEdit::dateTimeChanged, this,
            &ScheduleWindowController::datePickerAction);

    m_nbrOfPlaylist = new QLabel(bar);
    m_nbrOfPlaylist->setObjectName(QStringLiteral("nbrOfPlaylist"));
    m_totalTimeField = new QLabel(bar);
    m_totalTimeField->setObjectName(QStringLiteral("totalTimeField"));
    m_pathField = new QLineEdit(bar);
    m_pathField->setObjectName(QStringLiteral("pathField"));
    // The field only displays the path; reloadTable fills it from m_savedFilePath.
    m_pathField->setReadOnly(true);

    layout->addWidget(m_timedSwitch);
    layout->addWidget(m_loopSwitch);
    layout->addWidget(new QLabel(QStringLiteral("Start:"), bar));
    layout->addWidget(m_scheduleStartTimeDatePicker);
    layout->addWidget(new QLabel(QStringLiteral("Playlists:"), bar));
    layout->addWidget(m_nbrOfPlaylist);
    layout->addWidget(new QLabel(QStringLiteral("Total:"), bar));
    layout->addWidget(m_totalTimeField);
    // The stretch factor of 1 gives the path all the spare width of the bar, as the other parts
    // have none.
    layout->addWidget(m_pathField, 1);
    m_missingClipDrawerButton = new QPushButton(QStringLiteral("Missing Clips"), bar);
    m_missingClipDrawerButton->setObjectName(QStringLiteral("missingClipDrawerButton"));
    m_missingClipDrawerButton->setCheckable(true);
    // The click only shows or hides the drawer, whose toggle action then sets the button's checked
    // state. That setChecked call emits toggled but not clicked, so the two connections cannot
    // call each other in a loop.
    connect(m_missingClipDrawerButton, &QPushButton::clicked, this,
            &ScheduleWindowController::showHideMissingClipDrawer);
    layout->addWidget(m_missingClipDrawerButton);
    return bar;
}

void ScheduleWindowController::makeProgressPanels()
{
    m_progressPanel = new QDialog(m_window.get());
    m_progressPanel->setObjectName(QStringLiteral("progressPanel"));
    m_progressPanel->setWindowTitle(QStringLiteral("Refresh"));
    m_progressPanel->setWindowModality(Qt::WindowModal);
    m_progressIndicator = new QProgressBar(m_progressPanel);
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    // A range of 0 to 1 at value 0 draws an empty bar. With minimum and maximum both 0, Qt would
    // show the moving busy indicator instead.
    m_progressIndicator->setRange(0, 1);
    m_progressIndicator->setValue(0);
    m_cancelThreadButton = new QPushButton(QStringLiteral("Cancel"), m_progressPanel);
    m_cancelThreadButton->setObjectName(QStringLiteral("cancelThreadButton"));
    connect(m_cancelThreadButton, &QPushButton::clicked, this,
            &ScheduleWindowController::cancelThreadButtonButtonPushed);
    // Escape cancels as the button does.
    connect(m_progressPanel, &QDialog::rejected, this, [this] {
        // Without a running pass there is nothing to cancel, so a rejection that arrives then is
        // ignored.
        if (m_refreshPass)
            cancelThreadButtonButtonPushed();
    });
    auto *layout = new QVBoxLayout(m_progressPanel);
    layout->addWidget(new QLabel(QStringLiteral("Refreshing the schedule…"), m_progressPanel));
    layout->addWidget(m_progressIndicator);
    layout->addWidget(m_cancelThreadButton, 0, Qt::AlignRight);
    m_progressPanel->resize(360, 110);

    m_progressPasteBoardPanel = new QDialog(m_window.get());
    m_progressPasteBoardPanel->setObjectName(QStringLiteral("progressPasteBoardPanel"));
    m_progressPasteBoardPanel->setWindowTitle(QStringLiteral("Adding Playlists"));
    m_progressPasteBoardPanel->setWindowModality(Qt::WindowModal);
    m_pasteBoardProgressIndicator = new QProgressBar(m_progressPasteBoardPanel);
    m_pasteBoardProgressIndicator->setObjectName(QStringLiteral("pasteBoardProgressIndicator"));
    m_pasteBoardProgressIndicator->setRange(0, 1);
    m_pasteBoardProgressIndicator->setValue(0);
    auto *cancelPasteBoard = new QPushButton(QStringLiteral("Cancel"), m_progressPasteBoardPanel);
    cancelPasteBoard->setObjectName(QStringLiteral("cancelPasteBoardThreadButton"));
    connect(cancelPasteBoard, &QPushButton::clicked, this,
            &ScheduleWindowController::cancelPasteBoardThreadButtonPushed);
    // The same arrangement as for the refresh panel: Escape or closing the dialog counts as
    // Cancel, but only while an inspection pass exists.
    connect(m_progressPasteBoardPanel, &QDialog::rejected, this, [this] {
        if (m_inspectionPass)
            cancelPasteBoardThreadButtonPushed();
    });
    auto *pasteBoardLayout = new QVBoxLayout(m_progressPasteBoardPanel);
    pasteBoardLayout->addWidget(new QLabel(QStringLiteral("Adding the dropped playlists…"), m_progressPasteBoardPanel));
    pasteBoardLayout->addWidget(m_pasteBoardProgressIndicator);
    pasteBoardLayout->addWidget(cancelPasteBoard, 0, Qt::AlignRight);
    m_progressPasteBoardPanel->resize(360, 110);
}

void ScheduleWindowController::makeStartTimePanels()
{
    m_setItemStartTimePanel = new QDialog(m_window.get());
    m_setItemStartTimePanel->setObjectName(QStringLiteral("setItemStartTimePanel"));
    m_setItemStartTimePanel->setWindowTitle(QStringLiteral("Start Time"));
    m_setItemStartTimePanel->setWindowModality(Qt::WindowModal);
    m_itemStartTimeDatePicker = new QDateTimeEdit(m_setItemStartTimePanel);
    m_itemStartTimeDatePicker->setObjectName(QStringLiteral("itemStartTimeDatePicker"));
    m_itemStartTimeDatePicker->setDisplayFormat(kDateTimeFormat);
    m_itemStartTimeDatePicker->setCalendarPopup(true);
    auto *startButtons = okCancelButtons(m_setItemStartTimePanel);
    // OK and Cancel lead to the controller's own slots and not to the dialog's accept and reject.
    // Each slot has to close the sheet itself, or it would stay open.
    connect(startButtons, &QDialogButtonBox::accepted, this, &ScheduleWindowController::okSetItemStartTimeButtonPushed);
    connect(startButtons, &QDialogButtonBox::rejected, this,
            &ScheduleWindowController::cancelSetItemStartTimeButtonPushed);
    auto *startLayout = new QVBoxLayout(m_setItemStartTimePanel);
    startLayout->addWidget(new QLabel(QStringLiteral("Start of the playlist:"), m_setItemStartTimePanel));
    startLayout->addWidget(m_itemStartTimeDatePicker);
    startLayout->addWidget(startButtons);

    m_setIncrementItem = new QDialog(m_window.get());
    m_setIncrementItem->setObjectName(QStringLiteral("setIncrementItem"));
    m_setIncrementItem->setWindowTitle(QStringLiteral("In-Decrement Date"));
    m_setIncrementItem->setWindowModality(Qt::WindowModal);
    auto *grid = new QGridLayout(m_setIncrementItem);
    // The position in this array is the field number used everywhere else: 0 for days, 1 for
    // hours, 2 for minutes, 3 for seconds. showIncrementTimeItem picks the ranges by it and
    // okIncrementDayItem the multipliers, so a changed order must be followed there.
    const char *const names[4] = {"Day", "Hour", "Minute", "Second"};
    for (int field = 0; field < 4; ++field) {
        auto *value = new QLineEdit(QStringLiteral("0"), m_setIncrementItem);
        // The name goes into the object names as well, giving incrementDayValue and
        // incrementDayStepper for the first row. Renaming a label here therefore renames the
        // widgets too.
        value->setObjectName(QStringLiteral("increment%1Value").arg(QLatin1String(names[field])));
        // Room for a signed two-digit value and more.
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("-0000")) + 16);
        auto *stepper = new QSpinBox(m_setIncrementItem);
        stepper->setObjectName(QStringLiteral("increment%1Stepper").arg(QLatin1String(names[field])));
        // The stepper at its own size: narrower, its arrows and frame are
        // drawn over each other.
        stepper->setMinimumSize(stepper->sizeHint());
        // The lambda keeps its own copy of field, so each stepper goes on reporting its own row
        // after the loop has ended.
        connect(stepper, &QSpinBox::valueChanged, this, [this, field] { incrementStepperPushed(field); });
        m_incrementValues[field] = value;
        m_incrementSteppers[field] = stepper;
        grid->addWidget(new QLabel(QStringLiteral("%1s:").arg(QLatin1String(names[field])), m_setIncrementItem),
                        field, 0);
        grid->addWidget(value, field, 1);
        grid->addWidget(stepper, field, 2);
    }
    auto *incrementButtons = okCancelButtons(m_setIncrementItem);
    connect(incrementButtons, &QDialogButtonBox::accepted, this, &ScheduleWindowController::okIncrementDayItem);
    connect(incrementButtons, &QDialogButtonBox::rejected, this, &ScheduleWindowController::cancelIncrementDayItem);
    // The buttons take the row after the four fields, numbered 0 to 3, and span the label, value
    // and stepper columns.
    grid->addWidget(incrementButtons, 4, 0, 1, 3);
    grid->setSizeConstraint(QLayout::SetMinimumSize);
}

bool ScheduleWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && event->type() == QEvent::Close) {
        if (!windowShouldClose())
            event->ignore();
    } else if (watched == m_tableView && event->type() == QEvent::KeyPress) {
        // The cast is valid because the event type has just been checked to be KeyPress.
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Returning true consumes the key, so the table does not handle it a second time. Every
        // other key falls through to the table's normal handling.
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
            deletePlaylistButtonPushed();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool ScheduleWindowController::windowShouldClose()
{
    // The answer is the same on each call; what matters is that closing the window also clears the
    // first-lunch flag in ToolsRunState.
    DISPATCH_ASSERT_MAIN_QUEUE();
    ToolsRunState::setFirstLunch(false);
    return true;
}

// --- Toolbar -------------------------------------------------------------------

QStringList ScheduleWindowController::toolbarDefaultItemIdentifiers()
{
    // These strings are keys, not just labels. makeToolbarItems and validateToolbarItem compare or
    // register the same spellings, so a rename has to be made in all of them.
    return {QStringLiteral("Refresh"),
            QStringLiteral("Add Playlist"),
            QStringLiteral("Delete Playlist"),
            QStringLiteral("Wrong Lines"),
            ToolbarBuilder::kSeparatorItem,
            QStringLiteral("In-Decrement Date"),
            QStringLiteral("missingClipDrawer"),
            ToolbarBuilder::kFlexibleSpaceItem,
            QStringLiteral("Open"),
            QStringLiteral("Import"),
            QStringLiteral("Save"),
            QStringLiteral("Save As..."),
            QStringLiteral("Search")};
}

void ScheduleWindowController::makeToolbarItems()
{
    QStyle *style = m_window->style();
    const auto add = [this](const QString &identifier, QWidget *view, const QIcon &image,
                            std::function<void()> action) {
        // One identifier serves as the key and as all the texts of the item, which is why it is
        // passed four times.
        ToolbarBuilder::addToolbarItem(this, m_toolbarItems, identifier, identifier, identifier, identifier, view,
                                       image, std::move(action));
    };
    add(QStringLiteral("Add Playlist"), nullptr, style->standardIcon(QStyle::SP_FileDialogNewFolder),
        [this] { addPlaylistButtonPushed(); });
    add(QStringLiteral("Delete Playlist"), nullptr, style->standardIcon(QStyle::SP_TrashIcon),
        [this] { deletePlaylistButtonPushed(); });
    add(QStringLiteral("Refresh"), nullptr, style->standardIcon(QStyle::SP_BrowserReload),
        [this] { refreshButtonPushed(); });
    add(QStringLiteral("Save"), nullptr, style->standardIcon(QStyle::SP_DialogSaveButton),
        [this] { saveScheduleButtonPushed(); });
    add(QStringLiteral("Save As..."), nullptr, style->standardIcon(QStyle::SP_DialogSaveButton),
        [this] { saveScheduleAs(); });
    add(QStringLiteral("Open"), nullptr, style->standardIcon(QStyle::SP_DialogOpenButton),
        [this] { openScheduleButtonPushed(); });
    add(QStringLiteral("Import"), nullptr, style->standardIcon(QStyle::SP_ArrowDown),
        [this] { importScheduleButtonPushed(); });
    add(QStringLiteral("In-Decrement Date"), nullptr, style->standardIcon(QStyle::SP_ArrowUp),
        [this] { showIncrementTimeItem(); });
    // Search is the one item with a widget of its own; it therefore gets an empty icon and no
    // action, since typing in the field drives the filter directly.
    add(QStringLiteral("Search"), m_searchView, {}, {});
}

void ScheduleWindowController::loadToolBar()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    // The items are created once and kept. A later call loads the toolbar again with the same
    // items and hands over the bar already in place.
    if (m_toolbarItems.isEmpty())
        makeToolbarItems();
    m_toolBar = ToolbarBuilder::loadToolBar(m_window.get(), m_toolBar, kToolbarIdentifier,
                                            toolbarDefaultItemIdentifiers(), m_toolbarItems);
    // Items start out in whatever state they were created, so they are matched to the current
    // selection before the user can press one.
    validateToolbarItems();
}

// Only two commands depend on the selection; every other identifier counts as enabled. The flags
// read here are set by tableViewSelectionDidChange, which must run before the items are validated.
bool ScheduleWindowController::validateToolbarItem(const QString &identifier) const
{
    if (identifier == QLatin1String("Delete Playlist"))
        return m_atLeastOneLineSelected;
    if (identifier == QLatin1String("In-Decrement Date"))
        return m_atLeastOneLineTimedSelected;
    return true;
}

void ScheduleWindowController::validateToolbarItems()
{
    for (auto it = m_toolbarItems.cbegin(); it != m_toolbarItems.cend(); ++it)
        it.value()->setEnabled(validateToolbarItem(it.key()));
}

// --- The table -----------------------------------------------------------------

void ScheduleWindowController::reloadTable()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Before makeWindow has created the model there is nothing to show, so an early call simply
    // returns.
    if (!m_tableModel)
        return;
    // The selection follows its entries through the reload.
    const EntryList selected = selectedEntries();
    // The selection was taken above as entries, not as row numbers, because a reload may move
    // them. If the entry on row 3 is selected and row 1 is removed, it is found again on row 2.
    m_tableModel->reloadData();
    if (!selected.isEmpty()) {
        QItemSelection selection;
        for (int row = 0; row < m_tableModel->rowCount(); ++row) {
            if (!selected.contains(m_tableModel->entryAtRow(row)))
                continue;
            // An entry hidden by the search filter has no proxy row, so its index comes back
            // invalid and the entry drops out of the selection.
            const QModelIndex index = m_playlistArrayController->mapFromSource(m_tableModel->index(row, 0));
            if (index.isValid())
                selection.select(index, index);
        }
        // Only the cell in column 0 was collected for each entry; the Rows flag extends it to the
        // whole row. ClearAndSelect drops whatever the view had selected after the reload.
        m_tableView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // This counts the model's rows, not the proxy's, so a search does not change the number shown.
    m_nbrOfPlaylist->setNum(m_tableModel->rowCount());
    m_totalTimeField->setText(CTimeFormatter().stringForObjectValueWithIncreaseHours(computeTotalTime()).trimmed());
    m_pathField->setText(m_savedFilePath);
    // The same rows may still be selected while their timed state has changed. No selectionChanged
    // is emitted in that case, so the flags and the toolbar are brought up to date here.
    tableViewSelectionDidChange();
    // Every change of the list ends in a reload.
    updateEditedMark();
}

void ScheduleWindowController::updateUI(bool closePasteBoardPanel)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (closePasteBoardPanel)
        closeProgressPasteBoardPanel();
    // Several updates in a row share one refresh. Three calls before the main queue gets its turn
    // reload the table three times, but only the first one queues a block.
    if (!m_refreshPending) {
        m_refreshPending = true;
        // The block may run after the controller is gone. The QPointer turns null then, where a
        // plain captured pointer would dangle.
        const QPointer<ScheduleWindowController> controller(this);
        platform::Dispatch::mainQueue()->async([controller] {
            if (!controller || !controller->m_refreshPending)
                return;
            // Cleared before the refresh starts, so that an update requested from within it can
            // queue another one.
            controller->m_refreshPending = false;
            controller->refreshAllPlaylistWithDataBasePurge(false);
        });
    }
    // The table shows the edit at once and does not wait for the queued refresh.
    reloadTable();
}

// Returns rows of the model, not of the view, in ascending order; the list is empty as long as
// there is no table.
QList<int> ScheduleWindowController::selectedRows() const
{
    QList<int> rows;
    if (!m_tableView)
        return rows;
    for (const QModelIndex &index : m_tableView->selectionModel()->selectedRows())
        rows.append(m_playlistArrayController->mapToSource(index).row());
    // The selection model gives no promise about order, so clicking row 5 and then row 2 may
    // report 5 first. Callers rely on the sorted order, such as the start sheet, which takes the
    // first entry.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Returns the entries in model order as shared pointers, so they stay alive even if they leave the
// list while a command still works on them. Rows without an entry are skipped.
ScheduleWindowController::EntryList ScheduleWindowController::selectedEntries() const
{
    EntryList entries;
    for (const int row : selectedRows()) {
        if (auto entry = m_tableModel->entryAtRow(row))
            entries.append(std::move(entry));
    }
    return entries;
}

void ScheduleWindowController::tableViewSelectionDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const EntryList entries = selectedEntries();
    m_atLeastOneLineSelected = !entries.isEmpty();
    {
        // The timed state is read under the lock, like the other entry fields here.
        // selectedEntries is called before the lock is taken, and the toolbar is updated after it
        // is released.
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_atLeastOneLineTimedSelected =
            std::any_of(entries.cbegin(), entries.cend(), [](const auto &entry) { return entry->timed(); });
    }
    validateToolbarItems();
}

// --- Editing commands ------------------------------------------------------------

void ScheduleWindowController::deletePlaylistButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The entries are collected before the list changes, since the selected row numbers stop being
    // valid with the first removal.
    const EntryList doomed = selectedEntries();
    if (doomed.isEmpty())
        return;
    bool empty = false;
    {
        // The block ends before reloadTable is called, because that method takes the same lock
        // again through tableViewSelectionDidChange. std::mutex is not recursive, so calling it
        // with the lock held would block the main thread.
        std::lock_guard<std::mutex> guard(m_state->lock);
        // Entries are compared as shared pointers, so exactly the selected object is removed and
        // not another one for the same playlist.
        for (const auto &entry : doomed)
            m_state->entries.removeOne(entry);
        empty = m_state->entries.isEmpty();
    }
    // Clearing the selection first leaves reloadTable nothing to restore for the entries just
    // removed.
    m_tableView->clearSelection();
    reloadTable();
    // An emptied list has nothing left to refresh, so the reload above is enough. Otherwise
    // updateUI queues a refresh of the remaining entries.
    if (!empty)
        updateUI(false);
}

void ScheduleWindowController::refreshButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The user's own refresh passes true for the purge, while the automatic one queued by updateUI
    // passes false.
    refreshAllPlaylistWithDataBasePurge(true);
}

void ScheduleWindowController::setTimedOfSelectedEntries(bool timed)
{
    const EntryList entries = selectedEntries();
    std::lock_guard<std::mutex> guard(m_state->lock);
    for (const auto &entry : entries)
        entry->setTimed(timed);
}

void ScheduleWindowController::changeTimedStatusOfSelectedItem()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The box's state is written to every selected entry and does not flip each one. With two
    // timed entries and one untimed, checking the box leaves all three timed.
    setTimedOfSelectedEntries(m_timedSwitch->isChecked());
    reloadTable();
}

void ScheduleWindowController::changeLoopOfSelectedItem()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const EntryList entries = selectedEntries();
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        for (const auto &entry : entries)
            entry->setLoop(m_loopSwitch->isChecked());
    }
    reloadTable();
}

void ScheduleWindowController::checkTimed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    tableViewSelectionDidChange();
    updateUI(false);
}

void ScheduleWindowController::loopStatusChanged()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    updateUI(false);
}

void ScheduleWindowController::datePickerAction()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QDateTime firstTimedStart;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        const EntryList &entries = m_state->entries;
        if (entries.size() < 2)
            return;
        // The search begins at the second entry and stops at the first timed one. If entry 0 is
        // followed by timed entries at 18:00 and 20:00, the picker's maximum becomes 18:00.
        for (qsizetype index = 1; index < entries.size(); ++index) {
            if (entries.at(index)->timed()) {
                firstTimedStart = entries.at(index)->startDateTime();
                break;
            }
        }
    }
    if (firstTimedStart.isValid()) {
        // Lowering the maximum below the current value makes Qt pull the value down and emit
        // dateTimeChanged, which would call this method again. The blocker prevents that.
        const QSignalBlocker blocker(m_scheduleStartTimeDatePicker);
        m_scheduleStartTimeDatePicker->setMaximumDateTime(firstTimedStart);
    }
}

void ScheduleWindowController::showHideMissingClipDrawer()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    m_drawer->setVisible(!m_drawer->isVisible());
}

// --- An entry's start ------------------------------------------------------------

void ScheduleWindowController::showSetItemStartTimePanel()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    const EntryList entries = selectedEntries();
    if (entries.isEmpty())
        return;
    // With several rows selected, only the topmost is edited. The entry is held here until OK or
    // Cancel, because open() returns at once and the selection may change before the answer comes.
    m_startTimeEntry = entries.first();
    QDateTime start;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        start = m_startTimeEntry->startDateTime();
    }
    // The picker works in local time, so the stored start is converted first. An entry without a
    // valid start begins at the current time.
    m_itemStartTimeDatePicker->setDateTime(start.isValid() ? start.toLocalTime() : platform::Clock::now());
    m_setItemStartTimePanel->open();
}

void ScheduleWindowController::cancelSetItemStartTimeButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_startTimeEntry.reset();
    endSheet(m_setItemStartTimePanel);
}

void ScheduleWindowController::okSetItemStartTimeButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The sheet is closed before any question is asked, so the alert does not appear on top of it.
    endSheet(m_setItemStartTimePanel);
    // The entry is taken out of the member, so a second OK without a newly opened sheet finds
    // nothing and returns.
    const std::shared_ptr<PlaylistInfo> entry = std::move(m_startTimeEntry);
    m_startTimeEntry.reset();
    if (!entry)
        return;
    const QDateTime start = m_itemStartTimeDatePicker->dateTime();

    // The neighbouring timed entries, read once: the questions are asked
    // without the lock.
    bool present = false, beforePrevious = false, afterFollowing = false;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        const EntryList &entries = m_state->entries;
        // The entry may have left the list while the sheet was open. indexOf then gives -1, both
        // loops are skipped, and the method returns without changing anything.
        const qsizetype at = entries.indexOf(entry);
        present = at >= 0;
        for (qsizetype index = at - 1; present && index >= 0; --index) {
            if (entries.at(index)->timed()) {
                // Untimed entries in between are passed over and only the nearest timed one
                // counts. An equal start also raises the question: with a previous start of 10:00,
                // both 09:59 and 10:00 ask, while 10:01 does not.
                beforePrevious = entries.at(index)->startDateTime() >= start;
                break;
            }
        }
        for (qsizetype index = at + 1; present && index < entries.size(); ++index) {
            if (entries.at(index)->timed()) {
                // The comparison here is with the end of the following timed entry, not its start.
                // If that end is 13:00, a new start of 13:01 raises the question.
                afterFollowing = entries.at(index)->endDateTime() < start;
                break;
            }
        }
    }
    if (!present)
        return;

    // Two flags are needed because apply alone could not tell a declined question from one that
    // was never asked; in the latter case the start is set without asking.
    bool handled = false, apply = false;
    const auto ask = [&](const QString &text) {
        handled = true;
        // runModal returns the position of the pressed button in the list, so 0 is OK.
        if (platform::Alert(kEditorTitle, text, {QStringLiteral("OK"), QStringLiteral("Cancel")}, 1).runModal() == 0)
            apply = true;
    };
    if (beforePrevious)
        ask(kBeforePreviousText);
    if (afterFollowing)
        ask(kAfterFollowingText);
    if (!handled)
        apply = true;
    if (apply) {
        // The lock was released for the questions and is taken again for the change. Start and
        // timed state are set under one lock, so that no other holder of it sees one without the
        // other.
        std::lock_guard<std::mutex> guard(m_state->lock);
        entry->setStartDateTime(start);
        entry->setTimed(true);
    }
    updateUI(false);
}

// --- Shifting starts ---------------------------------------------------------------

void ScheduleWindowController::showIncrementTimeItem()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    ensureWindow();
    for (int field = 0; field < 4; ++field) {
        // Days step from -31 to 31, and hours, minutes and seconds from -60 to 60. The limits bind
        // only the steppers; a value typed into the text field may go beyond them.
        const int range = field == 0 ? 31 : 60;
        // With signals blocked, the new range and value do not reach incrementStepperPushed. The
        // text is reset separately below, which is needed anyway: a typed text may differ from a
        // stepper that already stands at 0 and would emit nothing.
        const QSignalBlocker blocker(m_incrementSteppers[field]);
        m_incrementSteppers[field]->setRange(-range, range);
        m_incrementSteppers[field]->setValue(0);
        m_incrementValues[field]->setText(QStringLiteral("0"));
    }
    m_setIncrementItem->open();
}

// The copy goes one way, from stepper to text. Typing does not move the stepper, so the next step
// overwrites what was typed with the stepper's own value.
void ScheduleWindowController::incrementStepperPushed(int field)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (field >= 0 && field < 4)
        m_incrementValues[field]->setText(QString::number(m_incrementSteppers[field]->value()));
}

void ScheduleWindowController::cancelIncrementDayItem()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    endSheet(m_setIncrementItem);
    repaintUnderSheet();
}

void ScheduleWindowController::repaintUnderSheet()
{
    // What the sheet covered is drawn again at once, not left with its lines.
    if (m_window)
        m_window->update();
    // A table paints its cells on its viewport, so that is the widget to update.
    if (m_tableView)
        m_tableView->viewport()->update();
}

void ScheduleWindowController::okIncrementDayItem()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    endSheet(m_setIncrementItem);
    repaintUnderSheet();
    // The fields' integer values (a text that is no number counts 0).
    qint64 values[4] = {};
    for (int field = 0; field < 4; ++field)
        values[field] = m_incrementValues[field]->text().trimmed().toLongLong();
    // The clock fields are added with their signs. 1 hour, -30 minutes and 15 seconds give 3600 -
    // 1800 + 15 = 1815 seconds; 90 typed as minutes simply counts as 5400.
    const qint64 seconds = values[1] * 3600 + values[2] * 60 + values[3];
    const EntryList entries = selectedEntries();
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        for (const auto &entry : entries) {
            // Untimed entries and those without a valid start are left as they are, even when
            // selected. The others all move by the same amount.
            if (!entry->timed() || !entry->startDateTime().isValid())
                continue;
            // Calendar days in the local zone keep the wall-clock time across
            // a daylight-saving change; the clock part is then exact seconds.
            entry->setStartDateTime(entry->startDateTime().toLocalTime().addDays(values[0]).addSecs(seconds));
        }
    }
    // Called once the lock is released, since the reload inside it takes the lock again.
    updateUI(false);
}

} // namespace tools
