/*
 * Runs the clip inspector: one panel with a toolbar, a title and warning row, and one pane at a
 * time. The panel is built on the first call of window(); clips and a document set earlier are
 * stored and picked up then. New clips go from setClipsArray() through updateContents() to the
 * current pane, and then to the title and warning. Pane switches end in
 * setInspectorPaneViewController(), which resizes the panel by the difference between the two
 * panes. Undo and Redo go to the current document, which is held weakly.
 */
#include "ui/ClipInspectorWindowController.h"
#include "ui/DocumentMenus.h"

#include <QMenu>
#include <QMenuBar>

#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/AttributesClipInspectorViewController.h"
#include "ui/ClipInspectorContentView.h"
#include "ui/ClipInspectorViewController.h"
#include "ui/InfoClipInspectorViewController.h"
#include "ui/KeyboardAwarePanel.h"
#include "ui/MetadataClipInspectorViewController.h"
#include "ui/TimelineClipInspectorViewController.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QToolBar>

#include "appbase/CustomizableToolbar.h"
#include <QVBoxLayout>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initClipInspectorImageResources()
{
    Q_INIT_RESOURCE(ClipInspectorImages);
}

namespace {

const QString kShowInspectorKey = QStringLiteral("ShowInspector");

// The toolbar items in their order: identifier (also label and tool tip),
// tag, image.
struct ToolbarItem
{
    const char *identifier;
    // The pane's identifier. It travels as the action's data to changePanes() and serves as the
    // index into m_panes.
    int tag;
    const char *image;
};
// The rows give the toolbar's order. The tag, not the position, picks the pane, so reordering rows
// does not change which pane a button opens.
constexpr ToolbarItem kToolbarItems[] = {
    {"Attributes", ClipInspectorWindowController::AttributesPane, "AttributesInspectorIcon"},
    {"Timeline", ClipInspectorWindowController::TimelinePane, "InOutPoints"},
    {"Metadata", ClipInspectorWindowController::MetadataPane, "CategoryIcon"},
    {"Info", ClipInspectorWindowController::InfoPane, "NSInfo"},
};

// The panel before its first pane is placed.
constexpr QSize kInitialWindowSize(360, 320);

QPixmap imageNamed(const QString &name)
{
    return QPixmap(QStringLiteral(":/images/") + name);
}

} // namespace

// The panes exist from the start, but the panel does not. Names and minimum sizes are given to the
// panes only in windowDidLoad().
ClipInspectorWindowController::ClipInspectorWindowController(QObject *parent) : QObject(parent)
{
    initClipInspectorImageResources();
    m_panes[InfoPane] = std::make_unique<InfoClipInspectorViewController>();
    m_panes[TimelinePane] = std::make_unique<TimelineClipInspectorViewController>();
    m_panes[MetadataPane] = std::make_unique<MetadataClipInspectorViewController>();
    m_panes[AttributesPane] = std::make_unique<AttributesClipInspectorViewController>();
    for (const auto &pane : m_panes)
        pane->setDelegate(this);
}

ClipInspectorWindowController::~ClipInspectorWindowController()
{
    // The panes delete their widgets (placed in the panel or not) before the
    // panel goes.
    if (m_window)
        m_window->setInOutPointInspector(nullptr);
    // Cleared before the panes go, so that it never points at a deleted one.
    _currentPanelViewController = nullptr;
    for (auto &pane : m_panes)
        pane.reset();
    m_window.reset();
}

// The first factory stays: a repeated call, or one made after another factory was set, changes
// nothing.
void ClipInspectorWindowController::installFactory()
{
    if (ClipInspectorWindowControllerInterface::factory())
        return;
    ClipInspectorWindowControllerInterface::setFactory([] {
        return std::make_unique<ClipInspectorWindowController>();
    });
}

// The name is also the key of _minimumPanelSizes and how recordMinimumSize() recognises the
// Attributes pane. An unknown identifier gives an empty name.
QString ClipInspectorWindowController::paneName(int identifier)
{
    switch (identifier) {
    case InfoPane:
        return QStringLiteral("Info");
    case TimelinePane:
        return QStringLiteral("Timeline");
    case MetadataPane:
        return QStringLiteral("Metadata");
    case AttributesPane:
        return QStringLiteral("Attributes");
    default:
        return {};
    }
}

// --- Window ---------------------------------------------------------------------

KeyboardAwarePanel *ClipInspectorWindowController::window()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Loading happens once. windowDidLoad() itself calls methods that come back to window(); they
    // find m_window already set and do not load again.
    if (!m_window) {
        loadWindow();
        windowDidLoad();
    }
    return m_window.get();
}

void ClipInspectorWindowController::loadWindow()
{
    // Must be stored before the rest of the loading, because the check in window() relies on it.
    m_window = std::make_unique<KeyboardAwarePanel>();
    m_window->setWindowTitle(QStringLiteral("Clip Inspector"));
    auto *windowLayout = new QVBoxLayout(m_window.get());
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);

    m_myToolbar = new CustomizableToolbar(QStringLiteral("ClipInspectorToolbar"), m_window.get());
    m_myToolbar->setIconSize(QSize(24, 24));
    m_toolbarItems = new QActionGroup(m_myToolbar);
    m_toolbarItems->setExclusive(true);
    QMap<QString, QAction *> items;
    QStringList identifiers;
    for (const ToolbarItem &item : kToolbarItems) {
        const QString identifier = QString::fromLatin1(item.identifier);
        auto *action = new QAction(QIcon(imageNamed(QString::fromLatin1(item.image))), identifier, m_myToolbar);
        action->setObjectName(identifier);
        action->setToolTip(identifier);
        action->setCheckable(true);
        action->setData(item.tag);
        m_toolbarItems->addAction(action);
        // triggered comes from a click, not from setChecked(). That lets
        // selectPaneWithIdentifier() and windowDidLoad() check a button without starting a second
        // switch.
        connect(action, &QAction::triggered, this, [this, action] { changePanes(action); });
        items.insert(identifier, action);
        // The map sorts by key (Attributes, Info, Metadata, Timeline), so this list is what keeps
        // the order of kToolbarItems.
        identifiers.append(identifier);
    }
    // The four panes, then the spaces and the customise button.
    m_myToolbar->setItems(items,
                          identifiers + QStringList{CustomizableToolbar::kSeparatorItem, CustomizableToolbar::kSpaceItem,
                                                    CustomizableToolbar::kFlexibleSpaceItem,
                                                    CustomizableToolbar::kCustomizeItem},
                          identifiers);
    windowLayout->addWidget(m_myToolbar);

    m_contentView = new ClipInspectorContentView(m_window.get());
    auto *contentLayout = new QVBoxLayout(m_contentView);
    contentLayout->setContentsMargins(8, 6, 8, 8);
    contentLayout->setSpacing(4);

    m_clipTitle = new QLabel(m_contentView);
    m_clipTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_clipTitle->font();
    titleFont.setBold(true);
    m_clipTitle->setFont(titleFont);
    m_clipTitle->setTextInteractionFlags(Qt::NoTextInteraction);
    // Ignored across, so that a long clip name cannot force the panel wider.
    m_clipTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    contentLayout->addWidget(m_clipTitle);

    m_clipWarningDescriptionView = new QWidget(m_contentView);
    auto *warningLayout = new QHBoxLayout(m_clipWarningDescriptionView);
    warningLayout->setContentsMargins(0, 0, 0, 0);
    warningLayout->setSpacing(4);
    m_warningImageView = new QLabel(m_clipWarningDescriptionView);
    m_warningImageView->setFixedSize(16, 16);
    m_warningImageView->setScaledContents(true);
    m_warningImageView->hide();
    m_clipWarningDescriptionField = new QLabel(m_clipWarningDescriptionView);
    m_clipWarningDescriptionField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    warningLayout->addWidget(m_warningImageView);
    warningLayout->addWidget(m_clipWarningDescriptionField, 1);
    m_clipWarningDescriptionView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // recordMinimumSize() adds this height to the Attributes pane's minimum, so it has to be fixed
    // before the panes are measured.
    m_clipWarningDescriptionView->setFixedHeight(18);
    contentLayout->addWidget(m_clipWarningDescriptionView);

    m_emptyPanelView = new QWidget(m_contentView);
    // Holds the current pane's widget; setInspectorPaneViewController() swaps what is in it.
    m_emptyPanelLayout = new QVBoxLayout(m_emptyPanelView);
    m_emptyPanelLayout->setContentsMargins(0, 0, 0, 0);
    // The pane takes every change of the panel's size.
    contentLayout->addWidget(m_emptyPanelView, 1);
    windowLayout->addWidget(m_contentView, 1);

    // Undo and Redo of the panel act on the owning document's history.
    m_undoAction = new QAction(QStringLiteral("Undo"), m_window.get());
    m_undoAction->setShortcut(QKeySequence::Undo);
    m_undoAction->setShortcutContext(Qt::WindowShortcut);
    // undo() looks the document up when the action fires, so a change of document needs no new
    // connection here.
    connect(m_undoAction, &QAction::triggered, this, [this] { undo(); });
    m_redoAction = new QAction(QStringLiteral("Redo"), m_window.get());
    m_redoAction->setShortcut(QKeySequence::Redo);
    m_redoAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_redoAction, &QAction::triggered, this, [this] { redo(); });
    // Adding the actions to the panel itself makes their shortcuts work while the panel is the
    // active window.
    m_window->addAction(m_undoAction);
    m_window->addAction(m_redoAction);
    // File and Edit; the panel's Undo and Redo are the Edit menu's.
    auto *menuBar = new QMenuBar(m_window.get());
    windowLayout->setMenuBar(menuBar);
    DocumentMenus::Targets targets;
    targets.undo = m_undoAction;
    targets.redo = m_redoAction;
    auto *menus = new DocumentMenus(menuBar, m_window.get(), targets);
    connect(menus->editMenu(), &QMenu::aboutToShow, this, &ClipInspectorWindowController::validateUndoItems);
    // Brings in a document set before the panel was loaded: validateUndoItems() had no actions to
    // update at that time.
    validateUndoItems();

    connect(m_window.get(), &KeyboardAwarePanel::didResignKey, this, &ClipInspectorWindowController::windowDidResignKey);
    m_window->setInOutPointInspector(m_panes[TimelinePane].get());

    // Lay the panel out once at its first size, so that the first switch
    // measures the empty box as placed.
    m_window->resize(kInitialWindowSize);
    windowLayout->activate();
    // A hidden panel's inner layout waits for a resize event that comes only
    // at show: lay it out now too.
    contentLayout->activate();
}

// Runs once, after loadWindow() has made the toolbar items and the box for the panes, both of
// which it uses.
void ClipInspectorWindowController::windowDidLoad()
{
    for (int identifier = InfoPane; identifier <= AttributesPane; ++identifier) {
        if (ClipInspectorViewController *pane = m_panes[identifier].get()) {
            // The name comes first, because recordMinimumSize() files the size under it.
            pane->setName(paneName(identifier));
            recordMinimumSize(pane);
        }
    }
    if (QAction *attributes = toolbarItem(AttributesPane))
        attributes->setChecked(true);
    if (m_panes[AttributesPane])
        setInspectorPaneViewController(m_panes[AttributesPane].get());
    // Still needed when the Attributes slot is empty: the title and warning are then set here.
    updateContents();
}

void ClipInspectorWindowController::recordMinimumSize(ClipInspectorViewController *pane)
{
    // Takes the widget's size at this moment as the minimum, so it has to run before the pane is
    // placed, when the layout takes over its size. For an Attributes pane of 320 x 240, the 18 of
    // the warning row makes it 320 x 258.
    QSize size = pane->view()->size();
    // The Attributes pane is the one that keeps the warning area for
    // several clips, so its panel must have room for it.
    if (pane->name() == paneName(AttributesPane))
        size.rheight() += m_clipWarningDescriptionView->height();
    _minimumPanelSizes.insert(pane->name(), size);
}

bool ClipInspectorWindowController::isWindowLoadedAndVisible() const
{
    // Reads m_window directly, since going through window() would build the panel just to answer.
    return m_window && m_window->isVisible();
}

void ClipInspectorWindowController::showWindow()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    platform::Defaults &defaults = platform::Defaults::standard();
    // The setting is written before the panel is touched, so it is on record even while the panel
    // is still to be loaded.
    defaults.setValue(kShowInspectorKey, true);
    defaults.synchronize();
    KeyboardAwarePanel *panel = window();
    // Keys that no control takes start from the content and reach the panel.
    if (!panel->focusWidget())
        m_contentView->setFocus(Qt::OtherFocusReason);
    panel->show();
    panel->raise();
    panel->activateWindow();
}

QAction *ClipInspectorWindowController::toolbarItem(int identifier)
{
    // Makes sure the toolbar items exist; they are created while the panel loads.
    window();
    for (QAction *action : m_toolbarItems->actions()) {
        if (action->data().toInt() == identifier)
            return action;
    }
    // Reached when no button carries the identifier, so callers check for null.
    return nullptr;
}

// --- Clips and document ------------------------------------------------------------

void ClipInspectorWindowController::setCurrentDocument(PlaylistDocument *document)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A document not held by a shared_ptr cannot be followed; it reads as none.
    const std::shared_ptr<PlaylistDocument> followed =
        document ? std::static_pointer_cast<PlaylistDocument>(document->weak_from_this().lock())
                 : std::shared_ptr<PlaylistDocument>();
    // Kept as a weak pointer, so the inspector does not hold a closed document in memory.
    m_currentDocument = followed;
    // The old history is let go before a new one is followed, so at most one drives the two
    // actions. With no document, none does.
    disconnect(m_historyChanged);
    disconnect(m_historyGone);
    if (followed) {
        // Undo and Redo follow the history; a document that goes takes them
        // back to nothing.
        platform::UndoManager *history = &followed->undoManager();
        m_historyChanged = connect(history, &platform::UndoManager::changed, this,
                                   &ClipInspectorWindowController::validateUndoItems);
        // Once the document is gone the weak pointer locks to null, and validateUndoItems() turns
        // both actions off.
        m_historyGone =
            connect(history, &QObject::destroyed, this, &ClipInspectorWindowController::validateUndoItems);
    }
    validateUndoItems();
}

std::shared_ptr<PlaylistDocument> ClipInspectorWindowController::currentDocument() const
{
    return m_currentDocument.lock();
}

void ClipInspectorWindowController::setClipsArray(const QList<std::shared_ptr<PlaylistItem>> &clips)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The list shares ownership of its clips, so they stay alive while they are inspected, even if
    // removed elsewhere.
    m_clipsArray = clips;
    updateContents();
}

void ClipInspectorWindowController::updateContents()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Before the panel loads there is nothing to refresh: loading refreshes.
    if (!m_window)
        return;
    // The title and warning are refreshed even when no pane is current.
    if (_currentPanelViewController)
        _currentPanelViewController->updateContents();
    warningManagment();
}

// --- Panes ----------------------------------------------------------------------

void ClipInspectorWindowController::changePanes(QAction *sender)
{
    if (sender)
        selectPaneWithIdentifier(sender->data().toInt());
}

void ClipInspectorWindowController::selectPaneWithIdentifier(int identifier)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The range is tested before the array is indexed; an emptied slot is turned away as well.
    if (identifier < InfoPane || identifier > AttributesPane || !m_panes[identifier])
        return;
    // On first use this loads the panel, which places the Attributes pane before the chosen one
    // takes over.
    if (QAction *item = toolbarItem(identifier))
        item->setChecked(true);
    setInspectorPaneViewController(m_panes[identifier].get());
}

// The one place where a pane is put into the panel. Calling it for the pane already shown gives a
// difference of zero, so the size stays and the pane is just refreshed.
void ClipInspectorWindowController::setInspectorPaneViewController(ClipInspectorViewController *pane)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!pane || !pane->view())
        return;
    KeyboardAwarePanel *panel = window();

    // 1. The size of what is shown now, which then leaves the panel.
    QSize currentSize = m_emptyPanelView->size();
    // With no current pane, the size of the empty box stands in for it.
    if (_currentPanelViewController && _currentPanelViewController->view()) {
        QWidget *currentView = _currentPanelViewController->view();
        currentSize = currentView->size();
        m_emptyPanelLayout->removeWidget(currentView);
        currentView->hide();
    }

    // 2-5. The panel grows or shrinks by the difference at its right and
    // bottom edges (y grows downwards), its top-left corner staying put. A
    // resize leaves the place alone: a panel not yet shown keeps the one the
    // window manager gives it, where setting its whole geometry would pin
    // its inside to a corner with the title bar above the screen.
    const QSize newSize = pane->view()->size();
    // Both sizes are read before the new widget joins the layout, which would resize it. Going
    // from a 340 x 200 pane to one of 300 x 260 gives -40 and +60, so a 360 x 320 panel becomes
    // 320 x 380.
    const int dw = newSize.width() - currentSize.width();
    const int dh = newSize.height() - currentSize.height();
    const QSize panelSize = panel->size() + QSize(dw, dh);
    // Set before the resize: a larger minimum left from the previous pane would stop the panel
    // from shrinking.
    panel->setMinimumSize(_minimumPanelSizes.value(pane->name()));
    panel->resize(panelSize);
    m_emptyPanelLayout->addWidget(pane->view());
    // Needed because a pane is hidden when it leaves the panel.
    pane->view()->show();

    // 6. The new pane refreshes and hears that it is current.
    pane->updateContents();
    // Must be set before warningManagment() below, which compares it with the Attributes pane to
    // decide on the warning row.
    _currentPanelViewController = pane;
    pane->paneDidChange();
    warningManagment();
}

// Puts another pane into a slot and takes ownership of it; null empties the slot. A pane that was
// current is replaced on screen as well.
void ClipInspectorWindowController::setPaneViewController(int identifier,
                                                          std::unique_ptr<ClipInspectorViewController> pane)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (identifier < InfoPane || identifier > AttributesPane)
        return;
    // Asked before the slot changes, while the old pane can still be compared.
    const bool wasCurrent = _currentPanelViewController && _currentPanelViewController == m_panes[identifier].get();
    if (wasCurrent) {
        // The old widget leaves the layout and the pointer is cleared before the assignment below
        // deletes the old pane.
        m_emptyPanelLayout->removeWidget(_currentPanelViewController->view());
        _currentPanelViewController = nullptr;
    }
    if (pane)
        pane->setDelegate(this);
    m_panes[identifier] = std::move(pane);
    // The panel was given the old Timeline pane, so it has to hear of the new one, or of null.
    if (identifier == TimelinePane && m_window)
        m_window->setInOutPointInspector(m_panes[identifier].get());
    // Before loading, nothing more is due: windowDidLoad() names and measures whatever is in the
    // slots.
    if (!m_window || !m_panes[identifier])
        return;
    m_panes[identifier]->setName(paneName(identifier));
    recordMinimumSize(m_panes[identifier].get());
    if (wasCurrent)
        setInspectorPaneViewController(m_panes[identifier].get());
}

// --- Title and warning ---------------------------------------------------------------

void ClipInspectorWindowController::warningManagment()
{
    // Sets the title and the warning row from the number of clips and, for a single clip, its
    // state. It depends on both the clips and the current pane, so it runs after a change of
    // either.
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window)
        return;
    // Each call starts from the same state, a visible row without an image, so nothing is left
    // over from the previous clip.
    m_warningImageView->hide();
    m_clipWarningDescriptionView->show();

    if (m_clipsArray.isEmpty()) {
        m_clipWarningDescriptionView->hide();
        m_clipTitle->setText(QStringLiteral("No Selection"));
        return;
    }
    if (m_clipsArray.size() > 1) {
        m_clipTitle->setText(QStringLiteral("Multiple Selection"));
        m_clipWarningDescriptionField->setText(QStringLiteral("-"));
        // For several clips the row stays only with the Attributes pane, whose minimum height
        // includes it.
        m_clipWarningDescriptionView->setVisible(_currentPanelViewController
                                                 && _currentPanelViewController == m_panes[AttributesPane].get());
        return;
    }

    const std::shared_ptr<PlaylistItem> &clip = m_clipsArray.constFirst();
    m_clipTitle->setText(clip->displayName());
    // The text for a clip without problems, replaced below if there is one. A live clip gets an
    // empty text instead.
    m_clipWarningDescriptionField->setText(clip->isLiveClip() ? QString() : QStringLiteral("File is valid"));
    if (clip->validationStatus() == PlaylistItem::ValidationStatusInvalid) {
        m_warningImageView->setPixmap(imageNamed(QStringLiteral("NewCross")));
        m_warningImageView->show();
        m_clipWarningDescriptionField->setText(QStringLiteral("Media is in an unsupported format"));
    } else if (clip->validationStatus() == PlaylistItem::ValidationStatusOffline) {
        m_warningImageView->setPixmap(imageNamed(QStringLiteral("NewCross")));
        m_warningImageView->show();
        m_clipWarningDescriptionField->setText(QStringLiteral("Media file cannot be found (offline)"));
    }
    // A rate that differs from the output's matters more than the status.
    if (clip->validationErrorReason() == PlaylistItem::ValidationReasonIncorrectFrameRate) {
        // Comes last so that it overrides the status: an offline clip with this reason ends with
        // the Warning image and the fps text, not the cross.
        m_clipWarningDescriptionView->show();
        m_warningImageView->setPixmap(imageNamed(QStringLiteral("Warning")));
        m_warningImageView->show();
        m_clipWarningDescriptionField->setText(
            QStringLiteral("The clip uses a different fps than the selected video output."));
    }
}

// --- Undo and focus -----------------------------------------------------------------

platform::UndoManager *ClipInspectorWindowController::undoManager() const
{
    // The shared pointer ends with this call, so the returned manager lasts only as long as
    // something else holds the document. Use it at once and do not store it.
    const std::shared_ptr<PlaylistDocument> document = currentDocument();
    return document ? &document->undoManager() : nullptr;
}

// Never returns null, so undo() and redo() need no check; without a document they act on an empty
// history.
platform::UndoManager *ClipInspectorWindowController::windowWillReturnUndoManager()
{
    if (platform::UndoManager *manager = undoManager())
        return manager;
    // Each call without a document replaces the previous empty manager, which invalidates a
    // pointer obtained from an earlier call.
    m_emptyUndoManager = std::make_unique<platform::UndoManager>();
    return m_emptyUndoManager.get();
}

bool ClipInspectorWindowController::undo()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    return windowWillReturnUndoManager()->undo();
}

bool ClipInspectorWindowController::redo()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    return windowWillReturnUndoManager()->redo();
}

void ClipInspectorWindowController::validateUndoItems()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The actions are made in loadWindow(), while a document can be set before that.
    if (!m_undoAction)
        return;
    const platform::UndoManager *history = undoManager();
    m_undoAction->setText(history ? history->undoMenuItemTitle() : QStringLiteral("Undo"));
    // Without a history both actions keep their plain titles and are disabled.
    m_undoAction->setEnabled(history && history->canUndo());
    m_redoAction->setText(history ? history->redoMenuItemTitle() : QStringLiteral("Redo"));
    m_redoAction->setEnabled(history && history->canRedo());
}

// Takes the focus off the control that had it and gives it to the panel itself, so keys pressed on
// return do not go straight into that control.
void ClipInspectorWindowController::windowDidResignKey()
{
    if (m_window)
        m_window->setFocus(Qt::OtherFocusReason);
}
