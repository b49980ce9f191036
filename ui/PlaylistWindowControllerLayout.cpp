// The playlist window's widgets: what the window's interface file holds. The
// layout is ours; the outlets' names are the contract.
#include "ui/PlaylistWindowController.h"

#include "ui/AnimatedSliderAppDelegate.h"
#include "ui/CountersBackgroundView.h"
#include "ui/FloatSlider.h"
#include "ui/KVRColorView.h"
#include "ui/KVRSearchFieldEditor.h"
#include "ui/KVRTableViewWithMenu.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/PatternView.h"
#include "ui/PlaybackProgressView.h"
#include "ui/PlaylistItemTableRowView.h"
#include "ui/PlaylistTableCellView.h"
#include "ui/RateSlider.h"
#include "ui/SegmentedControl.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedLayout>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// The parent owns the label, so callers need not delete it. Text is left-aligned and vertically
// centred unless the caller asks otherwise.
QLabel *makeLabel(const QString &text, QWidget *parent, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(alignment);
    return label;
}

// The button is made checkable, so it stays down after a click and shows an on or off state. Its
// delegate is left for buildWindow to set.
MIDIAssignableButton *makeSwitch(const QString &title, QWidget *parent)
{
    auto *button = new MIDIAssignableButton(title, parent);
    button->setCheckable(true);
    return button;
}

// A sheet: a dialog of the window, with its fields in a form and OK/Cancel.
QDialog *makeSheet(QWidget *window, const QString &title)
{
    // A dialog stays hidden until it is opened, so the sheets can be built with the window and
    // reused. As the window's child, a sheet is deleted along with it.
    auto *sheet = new QDialog(window);
    sheet->setWindowTitle(title);
    sheet->setModal(true);
    return sheet;
}

// Call this after the form has been added to the layout, as the row is appended below whatever is
// there. Cancel ends the dialog as rejected and OK as accepted; the fields are not checked here,
// so whoever opens the sheet has to read and judge them.
void addSheetButtons(QDialog *sheet, QBoxLayout *layout)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
    auto *ok = new QPushButton(QStringLiteral("OK"), sheet);
    // The default button also answers Return, so a value typed into one of the fields can be
    // confirmed from the keyboard.
    ok->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, sheet, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

} // namespace

// Reads from the resources compiled into the program. When the name has no extension, Qt tries
// those of the image formats it supports; if nothing can be loaded the result is a null image, not
// an error.
QImage PlaylistWindowController::windowImageNamed(const QString &name)
{
    return QImage(QStringLiteral(":/images/") + name);
}

// Creates the widgets and wires part of their signals; setUpSpeedArea then needs the sliders made
// here. Nearly everything hangs below m_window in Qt's parent tree, so deleting the window deletes
// the widgets and leaves the outlets pointing at nothing.
void PlaylistWindowController::buildWindow()
{
    m_window = new KeyboardAwareWindow;
    m_window->setDelegate(this);
    m_window->resize(480, 720);
    m_window->setMinimumSize(420, 400);
    auto *content = new QWidget(m_window);
    m_window->setCentralWidget(content);
    // Parts appear from top to bottom in the order they are added to this column. Only the item
    // list is added with a stretch factor, so it takes the spare height when the window grows.
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);

    // --- Counters ------------------------------------------------------------
    m_countersBackgroundView = new CountersBackgroundView(content);
    m_countersBackgroundView->setMinimumHeight(96);
    auto *counters = new QGridLayout(m_countersBackgroundView);
    counters->setContentsMargins(10, 4, 10, 4);
    m_elapsedBigTextField = makeLabel(QStringLiteral("00:00:00"), m_countersBackgroundView, Qt::AlignLeft | Qt::AlignVCenter);
    m_remainingBigTextField = makeLabel(QStringLiteral("00:00:00"), m_countersBackgroundView, Qt::AlignRight | Qt::AlignVCenter);
    m_elapsedTextField = makeLabel(QString(), m_countersBackgroundView);
    m_durationTextField = makeLabel(QString(), m_countersBackgroundView, Qt::AlignRight | Qt::AlignVCenter);
    m_clipInfoTextField = makeLabel(QString(), m_countersBackgroundView, Qt::AlignCenter);
    m_playerDescriptionLabel = makeLabel(QString(), m_countersBackgroundView, Qt::AlignCenter);
    // The object name lets a style sheet or findChild pick out this one label.
    m_playerDescriptionLabel->setObjectName(QStringLiteral("playerDescriptionLabel"));
    m_nodeSelectionPopUpButton = new QComboBox(m_countersBackgroundView);
    counters->addWidget(m_elapsedBigTextField, 0, 0);
    counters->addWidget(m_remainingBigTextField, 0, 2);
    // The clip's line has a row of its own, so the clip's name never takes
    // width from the big counters above it; a long name is cut instead.
    auto *clipLine = new QHBoxLayout;
    clipLine->addWidget(m_elapsedTextField);
    clipLine->addWidget(m_clipInfoTextField, 1);
    clipLine->addWidget(m_durationTextField);
    // Ignored makes the layout disregard the width the text would like, and the stretch of 1 gives
    // the label what the two times beside it leave over. With the usual policy a long clip name
    // would widen the whole window's minimum.
    m_clipInfoTextField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    counters->addLayout(clipLine, 1, 0, 1, 3);
    // The empty middle column takes the spare width and so keeps the two big counters at the left
    // and right edges.
    counters->setColumnStretch(1, 1);
    counters->addWidget(m_playerDescriptionLabel, 2, 0, 1, 3);
    counters->addWidget(m_nodeSelectionPopUpButton, 3, 1);
    column->addWidget(m_countersBackgroundView);

    m_countersContextualMenu = new QMenu(m_window);
    m_playlistElapsedContextualMenuItem = m_countersContextualMenu->addAction(QStringLiteral("Playlist Elapsed"));
    m_itemElapsedContextualMenuItem = m_countersContextualMenu->addAction(QStringLiteral("Clip Elapsed"));
    m_countersContextualMenu->addSeparator();
    m_playlistRemainingContextualMenuItem = m_countersContextualMenu->addAction(QStringLiteral("Playlist Remaining"));
    m_itemRemainingContextualMenuItem = m_countersContextualMenu->addAction(QStringLiteral("Clip Remaining"));
    // The four entries can carry check marks, but no action group ties them together, so checking
    // one does not clear another; the code that sets the marks has to do that.
    for (QAction *item : {m_playlistElapsedContextualMenuItem, m_itemElapsedContextualMenuItem,
                          m_playlistRemainingContextualMenuItem, m_itemRemainingContextualMenuItem})
        item->setCheckable(true);
    // With this policy the view emits customContextMenuRequested on a right click instead of
    // handling the event itself; without it the connection below would never fire.
    m_countersBackgroundView->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal gives the position in the view's own coordinates, while popup wants screen
    // coordinates, hence the mapping. popup returns at once and does not wait for a choice.
    connect(m_countersBackgroundView, &QWidget::customContextMenuRequested, this, [this](const QPoint &position) {
        m_countersContextualMenu->popup(m_countersBackgroundView->mapToGlobal(position));
    });

    // --- Progress bars ---------------------------------------------------------
    m_clipPlaybackProgressView = new PlaybackProgressView(content);
    m_clipPlaybackAccurateProgressView = new PlaybackProgressView(content);
    m_playlistPlaybackProgressView = new PlaybackProgressView(content);
    for (PlaybackProgressView *bar :
         {m_clipPlaybackProgressView, m_clipPlaybackAccurateProgressView, m_playlistPlaybackProgressView}) {
        // The height is fixed and the width left free, so the bars span the column and take
        // nothing from the list as the window grows.
        bar->setFixedHeight(8);
        column->addWidget(bar);
    }

    // --- Transport and switches --------------------------------------------------
    auto *transportRow = new QHBoxLayout;
    m_playbackControlsSegmentedControl = new MIDIAssignableSegmentedControl(content);
    m_playbackControlsSegmentedControl->setSegmentCount(5);
    for (int segment = 0; segment < 5; ++segment)
        m_playbackControlsSegmentedControl->setWidth(40, segment);
    // The segment names serve as indexes into the control, so they must stay within the 0 to 4
    // created above, and a change in their order moves the tool tips along with the buttons.
    m_playbackControlsSegmentedControl->setToolTip(QStringLiteral("Skip to the previous clip"), PreviousSegment);
    m_playbackControlsSegmentedControl->setToolTip(QStringLiteral("Stop"), StopSegment);
    m_playbackControlsSegmentedControl->setToolTip(QStringLiteral("Pause, or resume when paused"), PauseSegment);
    m_playbackControlsSegmentedControl->setToolTip(QStringLiteral("Play the selected clip"), PlaySegment);
    m_playbackControlsSegmentedControl->setToolTip(QStringLiteral("Skip to the next clip"), NextSegment);
    m_playbackControlsSegmentedControl->setAccessibleName(QStringLiteral("Transport"));
    m_playbackControlsSegmentedControl->setDelegate(this);
    m_playbackControlsContextualMenu = new QMenu(m_window);
    m_lockButton = new QPushButton(content);
    m_lockButton->setCheckable(true);
    m_lockButton->setToolTip(QStringLiteral("Lock the playback controls"));
    m_lockButton->setIcon(QIcon(QPixmap::fromImage(windowImageNamed(QStringLiteral("NSLockUnlockedTemplate")))));
    // clicked comes from the user's click, not from setChecked. Code that toggles the lock itself,
    // as keyDown does, must call the slot too.
    connect(m_lockButton, &QPushButton::clicked, this, [this] { lockUnlockButtonPushed(); });
    m_alphaKeyButton = makeSwitch(QStringLiteral("Key"), content);
    m_chainButton = makeSwitch(QStringLiteral("Chain"), content);
    m_cueButton = makeSwitch(QStringLiteral("Cue"), content);
    m_loopButton = makeSwitch(QStringLiteral("Loop"), content);
    // The switches report to the controller through their delegate, so no clicked signal is
    // connected for them here.
    for (MIDIAssignableButton *button : {m_alphaKeyButton, m_chainButton, m_cueButton, m_loopButton})
        button->setDelegate(this);
    m_captureButton = new QPushButton(QStringLiteral("Grab"), content);
    m_captureButton->setToolTip(QStringLiteral("Save the picture on air as an image file"));
    transportRow->addWidget(m_lockButton);
    transportRow->addWidget(m_playbackControlsSegmentedControl);
    transportRow->addStretch();
    transportRow->addWidget(m_captureButton);
    column->addLayout(transportRow);
    auto *switchesRow = new QHBoxLayout;
    // This list sets the order on screen, which differs from the order of creation: Loop, Chain,
    // Cue, Key.
    for (QPushButton *button : {static_cast<QPushButton *>(m_loopButton), static_cast<QPushButton *>(m_chainButton),
                                static_cast<QPushButton *>(m_cueButton), static_cast<QPushButton *>(m_alphaKeyButton)})
        switchesRow->addWidget(button);
    switchesRow->addStretch();
    // The rows' details level stays at hand whether the search bar shows or
    // not: it belongs to the switches, not to the search.
    m_detailsLevelSegmentedControl = new SegmentedControl(content);
    m_detailsLevelSegmentedControl->setSegmentCount(3);
    m_detailsLevelSegmentedControl->setLabel(QStringLiteral("S"), 0);
    m_detailsLevelSegmentedControl->setLabel(QStringLiteral("M"), 1);
    m_detailsLevelSegmentedControl->setLabel(QStringLiteral("L"), 2);
    m_detailsLevelSegmentedControl->setToolTip(QStringLiteral("Details level of the rows"));
    // The clicked segment is not passed on, so the slot has to ask the control which one is
    // selected.
    connect(m_detailsLevelSegmentedControl, &SegmentedControl::segmentClicked, this,
            [this] { detailsLevelSegmentedControlPushed(); });
    switchesRow->addWidget(m_detailsLevelSegmentedControl);
    column->addLayout(switchesRow);
    showTransportImages(false); // not the main window yet

    // --- Speed --------------------------------------------------------------------
    m_speedView = new QWidget(content);
    auto *speedRow = new QHBoxLayout(m_speedView);
    speedRow->setContentsMargins(0, 0, 0, 0);
    m_timeSlider = new FloatSlider(Qt::Horizontal, m_speedView);
    // Unlike the two plain sliders beside it, this one holds its position on a logarithmic scale;
    // the range and the starting mark are set in setUpSpeedArea.
    m_speedSlider = new RateSlider(m_speedView);
    m_jogShuttleSlider = new FloatSlider(Qt::Horizontal, m_speedView);
    m_timeSlider->setToolTip(QStringLiteral("Time"));
    m_timeSlider->setAccessibleName(QStringLiteral("Time"));
    m_speedSlider->setToolTip(QStringLiteral("Playback speed"));
    m_speedSlider->setAccessibleName(QStringLiteral("Speed"));
    m_jogShuttleSlider->setToolTip(QStringLiteral("Shuttle: drag left or right to play backward or forward, faster "
                                                  "the farther you drag"));
    m_jogShuttleSlider->setAccessibleName(QStringLiteral("Shuttle"));
    m_speedField = makeLabel(QString(), m_speedView, Qt::AlignRight | Qt::AlignVCenter);
    speedRow->addWidget(m_timeSlider);
    speedRow->addWidget(m_speedSlider);
    speedRow->addWidget(m_jogShuttleSlider);
    speedRow->addWidget(m_speedField);
    // Without an explicit hide the area would appear together with the window. While hidden it
    // takes no room in the column, and its sliders and read-out go with it, being its children.
    m_speedView->hide(); // shown with the jog/shuttle
    // The helper needs its slider before the first release of the shuttle, because the release
    // handler in setUpSpeedArea asks it to run that slider back to 0.
    m_joggleAnimatedSliderAppDelegate = new AnimatedSliderAppDelegate(this);
    m_joggleAnimatedSliderAppDelegate->setWindow(m_window);
    m_joggleAnimatedSliderAppDelegate->setSlider(m_jogShuttleSlider);
    column->addWidget(m_speedView);

    // --- Search bar -----------------------------------------------------------------
    m_searchView = new KVRColorView(content);
    m_searchView->setColor(Qt::white, 1.0);
    auto *searchRow = new QHBoxLayout(m_searchView);
    searchRow->setContentsMargins(4, 2, 4, 2);
    m_searchField = new KVRSearchFieldEditor(m_searchView);
    m_searchField->setPlaceholderText(QStringLiteral("Search"));
    m_matchNumberLabel = makeLabel(QString(), m_searchView, Qt::AlignRight | Qt::AlignVCenter);
    searchRow->addWidget(m_searchField, 1);
    searchRow->addWidget(m_matchNumberLabel);
    column->addWidget(m_searchView);

    // --- Item list --------------------------------------------------------------------
    m_playlistContainerView = new QWidget(content);
    auto *stack = new QStackedLayout(m_playlistContainerView);
    // A stacked layout normally shows one widget at a time. StackAll keeps all of them visible on
    // top of each other, which the pattern behind the rows and the picture above them depend on.
    stack->setStackingMode(QStackedLayout::StackAll);
    m_patternView = new PatternView(m_playlistContainerView);
    m_tableModel = new PlaylistTableModel(this, this);
    m_tableView = new DraggableTableView(m_playlistContainerView);
    // The model must be set before selectionModel is used below: setModel gives the view a new
    // selection model, and connections made to an earlier one would no longer report changes. The
    // same holds if the model is ever replaced later.
    m_tableView->setModel(m_tableModel);
    m_tableView->setDataSource(this);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Neither a double click nor typing opens an editor in a cell, which leaves both free for the
    // playlist's own commands.
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    // Every row has the height of the document's details level.
    m_tableView->verticalHeader()->setMinimumSectionSize(1);
    // Fixed means that neither the user nor the contents can change a row's height; it changes
    // only when code sets the section size.
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Scrolled by points, so a row can stand at the reading position.
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows start with the height for level 2 until another section size is set.
    m_tableView->verticalHeader()->setDefaultSectionSize(rowHeightForDetailsLevel(2));
    m_tableView->setContextMenuDelegate(this);
    // The rows are painted by one cell delegate, in the document's details
    // level; the table itself draws no selection.
    m_tableCellView = new PlaylistTableCellView(m_tableView);
    // The provider is a callback, not a stored number: each time it is called it reads the level
    // then in force, so a new level needs no new delegate. It captures the controller, which must
    // therefore outlive its use.
    m_tableCellView->setLevelOfDetailsProvider([this] { return int(detailsLevel()); });
    m_tableView->setItemDelegate(m_tableCellView);
    // Neither setItemDelegate nor setStyle takes ownership. The style is a shared object, so it
    // must outlive this table and must not be deleted with it.
    m_tableView->setStyle(PlaylistItemTableRowView::shared());
    m_tableView->setShowGrid(false);
    // Both connections fire on a change of selection, in the order they were made: the controller
    // reacts first, and the menu items are validated after that.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, m_tableView,
            &DraggableTableView::validateMenuItems);
    m_dropVideoPlaylistHereImageView = new QLabel(m_playlistContainerView);
    m_dropVideoPlaylistHereImageView->setAlignment(Qt::AlignCenter);
    m_dropVideoPlaylistHereImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Bottom to top: the pattern, the rows, the drop picture over an empty
    // list (it lets the mouse through to the table).
    stack->addWidget(m_patternView);
    stack->addWidget(m_tableView);
    stack->addWidget(m_dropVideoPlaylistHereImageView);
    // In this stacking mode the current widget is raised above its siblings, which would put the
    // table over the drop picture. The raise that follows must therefore stay after this call.
    stack->setCurrentWidget(m_tableView);
    m_dropVideoPlaylistHereImageView->raise();
    column->addWidget(m_playlistContainerView, 1);

    // The badge above the rows, centred in the table.
    m_returnToBeginningEndingView = new KVRColorView(m_tableView);
    // The badge is a child of the table but is in no layout, so its size and position have to be
    // set by hand.
    m_returnToBeginningEndingView->resize(160, 120);
    auto *badge = new QVBoxLayout(m_returnToBeginningEndingView);
    m_returnToBeginningEndingImageView = new QLabel(m_returnToBeginningEndingView);
    m_returnToBeginningEndingImageView->setAlignment(Qt::AlignCenter);
    badge->addWidget(m_returnToBeginningEndingImageView);
    m_returnToBeginningEndingView->move((m_tableView->width() - m_returnToBeginningEndingView->width()) / 2,
                                        (m_tableView->height() - m_returnToBeginningEndingView->height()) / 2);

    // --- Footer ---------------------------------------------------------------------------
    auto *footer = new QHBoxLayout;
    m_clipCountTextField = makeLabel(QString(), content);
    m_selectedClipCountTextField = makeLabel(QString(), content, Qt::AlignRight | Qt::AlignVCenter);
    // Equal stretch factors give each count half of the footer, one aligned to the left edge and
    // the other to the right.
    footer->addWidget(m_clipCountTextField, 1);
    footer->addWidget(m_selectedClipCountTextField, 1);
    column->addLayout(footer);

    // --- Menus ---------------------------------------------------------------------------
    m_clipContextualMenu = new QMenu(m_window);
    m_editLiveClipMenuItem = m_clipContextualMenu->addAction(QStringLiteral("Edit Live Clip..."));
    m_revealInFinderMenuItem = m_clipContextualMenu->addAction(QStringLiteral("Reveal in File Manager"));

    // --- Scrub pop-over ------------------------------------------------------------------
    m_scrubPopover = new QFrame(m_window, Qt::Popup);
    // As a Qt::Popup the frame is a window of its own that closes when the user clicks outside it,
    // even though m_window is its parent and owns it.
    m_scrubPopover->setFrameShape(QFrame::StyledPanel);
    auto *scrub = new QVBoxLayout(m_scrubPopover);
    m_scrubClipTitleField = makeLabel(QString(), m_scrubPopover, Qt::AlignCenter);
    m_scrubPositionField = makeLabel(QString(), m_scrubPopover);
    m_scrubRemainingField = makeLabel(QString(), m_scrubPopover, Qt::AlignRight | Qt::AlignVCenter);
    scrub->addWidget(m_scrubClipTitleField);
    auto *scrubTimes = new QHBoxLayout;
    scrubTimes->addWidget(m_scrubPositionField);
    scrubTimes->addWidget(m_scrubRemainingField);
    scrub->addLayout(scrubTimes);

    // --- Sheets --------------------------------------------------------------------------
    m_stillImageDurationPanel = makeSheet(m_window, QStringLiteral("Still Image Duration"));
    {
        // The braces keep layout and form local to one sheet, so the next can reuse the names
        // without mixing up the dialogs.
        auto *layout = new QVBoxLayout(m_stillImageDurationPanel);
        auto *form = new QFormLayout;
        m_stillImageDurationTextField = new QLineEdit(m_stillImageDurationPanel);
        form->addRow(QStringLiteral("Duration:"), m_stillImageDurationTextField);
        layout->addLayout(form);
        addSheetButtons(m_stillImageDurationPanel, layout);
    }
    m_makeLiveClipPanel = makeSheet(m_window, QStringLiteral("Live Clip"));
    {
        auto *layout = new QVBoxLayout(m_makeLiveClipPanel);
        auto *form = new QFormLayout;
        m_liveClipTitleField = new QLineEdit(m_makeLiveClipPanel);
        m_livePopupButton = new QComboBox(m_makeLiveClipPanel);
        m_liveClipDurationField = new QLineEdit(m_makeLiveClipPanel);
        form->addRow(QStringLiteral("Title:"), m_liveClipTitleField);
        form->addRow(QStringLiteral("Live source:"), m_livePopupButton);
        form->addRow(QStringLiteral("Duration:"), m_liveClipDurationField);
        layout->addLayout(form);
        addSheetButtons(m_makeLiveClipPanel, layout);
    }
    m_midiAssignmentWindow = makeSheet(m_window, QStringLiteral("Assign MIDI Note"));
    {
        auto *layout = new QVBoxLayout(m_midiAssignmentWindow);
        layout->addWidget(new QLabel(QStringLiteral("Press a key on the MIDI device..."), m_midiAssignmentWindow));
        // The answer is awaited from the MIDI device and not typed, so the row is built by hand
        // with Cancel alone instead of through addSheetButtons.
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), m_midiAssignmentWindow);
        connect(cancel, &QPushButton::clicked, m_midiAssignmentWindow, &QDialog::reject);
        buttons->addWidget(cancel);
        layout->addLayout(buttons);
    }
    m_midiOutputConfigurationWindow = makeSheet(m_window, QStringLiteral("MIDI Output Note"));
    {
        auto *layout = new QVBoxLayout(m_midiOutputConfigurationWindow);
        auto *form = new QFormLayout;
        m_midiOutputChannelTextField = new QLineEdit(m_midiOutputConfigurationWindow);
        m_midiOutputNoteTextField = new QLineEdit(m_midiOutputConfigurationWindow);
        form->addRow(QStringLiteral("Channel:"), m_midiOutputChannelTextField);
        form->addRow(QStringLiteral("Note:"), m_midiOutputNoteTextField);
        layout->addLayout(form);
        addSheetButtons(m_midiOutputConfigurationWindow, layout);
    }
    m_offlineAccessoryView = new QWidget(m_window, Qt::Widget);
    // The view is a plain child of the window and belongs to none of its layouts. Left visible, it
    // would be drawn over the window's top left corner.
    m_offlineAccessoryView->hide();
    {
        auto *form = new QFormLayout(m_offlineAccessoryView);
        m_offlineDurationTextField = new QLineEdit(m_offlineAccessoryView);
        form->addRow(QStringLiteral("Duration:"), m_offlineDurationTextField);
    }
}
