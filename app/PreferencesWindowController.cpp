// The window of PreferencesWindowController (see PreferencesWindowController.h):
// its toolbar, pane switching, window sizing and closing.
#include "app/PreferencesWindowController.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "app/ATEMDeviceController.h"
#include "app/ATEMDevicePreferencesViewController.h"
#include "app/KVRLiveInputViewController.h"
#include "app/PreferencesWindowController_Delegate.h"
#include "app/SwitcherControl.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/PlaybackController.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QIcon>
#include <QLayout>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initPreferencesImages()
{
    Q_INIT_RESOURCE(PreferencesImages);
}

namespace {

const QString kLogoFilenamesDidChange = QStringLiteral("LogoFilenamesDidChange");
// The two folder keys are read in windowDidLoad() and written back in windowWillClose().
const QString kAsRunLogFolderPathKey = QStringLiteral("asRunLogFolderPath");
const QString kTechnicalLogFolderPathKey = QStringLiteral("technicalLogFolderPath");
const QString kEnableTorvexaPlayoutEngineKey = QStringLiteral("enableTorvexaPlayoutEngine");
const QString kPlayersKey = QStringLiteral("newV3Players");

// Where the window first appears, and the container's size before any pane.
const QPoint kInitialWindowPosition(120, 120);
const QSize kInitialPanelSize(PreferencesWindowController::kPaneWidth, 200);
// Long enough to be seen, short enough not to hold the operator up.
constexpr int kFrameAnimationMilliseconds = 150;

} // namespace

// Drives the toolbar, in this order. The identifier becomes the action's text, tool tip and object
// name, by which toolbarItem() finds it; the tag becomes the action's data, on which changePanes()
// switches. A new entry therefore also needs a case there, or choosing it marks the entry and
// leaves the old pane showing.
const QList<PreferencesWindowController::ToolbarEntry> &PreferencesWindowController::toolbarEntries()
{
    static const QList<ToolbarEntry> entries{
        {QStringLiteral("Defaults"), DefaultsPaneTag, QStringLiteral("NSPreferencesGeneral")},
        {QStringLiteral("Playback"), PlaybackPaneTag, QStringLiteral("Playback")},
        {QStringLiteral("Graphics"), GraphicsPaneTag, QStringLiteral("cg")},
        {QStringLiteral("GPI"), GPIPaneTag, QStringLiteral("GPICommander")},
        {QStringLiteral("MIDI"), MIDIPaneTag, QStringLiteral("MIDI")},
        {QStringLiteral("ATEM"), ATEMPaneTag, QStringLiteral("ATEM")},
        {QStringLiteral("Logs"), LogsPaneTag, QStringLiteral("Console")},
        {QStringLiteral("Live Sources"), LiveSourcesPaneTag, QStringLiteral("LiveIcon")},
    };
    return entries;
}

// Registers the observers but builds no window; that waits for the first window() call.
// Notifications can therefore arrive while m_window is still null, and their handlers have to cope
// with that.
PreferencesWindowController::PreferencesWindowController(PreferencesWindowController_Delegate &delegate,
                                                         QObject *parent)
    : QObject(parent), m_delegate(delegate)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    // Posted on the main thread by the logo-folder scan.
    m_logoFilenamesToken = center.addObserver(
        kLogoFilenamesDidChange, nullptr, [this](const platform::Notification &) {
            DISPATCH_ASSERT_MAIN_QUEUE();
            updateLogoPopupButton();
        });
    // Posted by the players on the main thread.
    m_playerStatusToken = center.addObserver(DevicePlaybackController::kPlayerStatusDidChangeNotification, nullptr,
                                             [this](const platform::Notification &) {
                                                 DISPATCH_ASSERT_MAIN_QUEUE();
                                                 playerStatusDidChange();
                                             });
    // Appearances come on the main queue; a departure comes on the thread of
    // the plug-in that reports it, so its outputs are taken to the main
    // queue (a removed observer is not called, also for queued notices).
    const auto outputsOf = [](const platform::Notification &notification) {
        // A missing key or a value of another type gives an empty list.
        return notification.userInfo().value(KVRDeviceController::kOutputsKey).value<KVRDeviceOutputList>();
    };
    m_outputAppearedToken = center.addObserver(
        KVRDeviceController::kDeviceOutputAppeared, nullptr,
        [this, outputsOf](const platform::Notification &notification) { deviceOutputAppeared(outputsOf(notification)); },
        platform::Dispatch::mainQueue());
    m_outputDisappearedToken = center.addObserver(
        KVRDeviceController::kDeviceOutputDisappeared, nullptr,
        [this, outputsOf](const platform::Notification &notification) {
            deviceOutputDisappeared(outputsOf(notification));
        },
        platform::Dispatch::mainQueue());
}

// The order matters: the observers go first, so that no notice reaches a controller being taken
// down, then the borrowed settings view is detached, and the window goes last.
PreferencesWindowController::~PreferencesWindowController()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(m_logoFilenamesToken);
    center.removeObserver(m_playerStatusToken);
    center.removeObserver(m_outputAppearedToken);
    center.removeObserver(m_outputDisappearedToken);
    // The output's settings view is the output's: it does not go with the window.
    if (m_shownConfigurationView) {
        m_shownConfigurationView->hide();
        // Deleting m_window deletes its whole child tree; without a parent the view is no longer
        // part of it.
        m_shownConfigurationView->setParent(nullptr);
    }
    // The window was made without a parent, so it is deleted by hand. If window() was never called
    // the pointer is null and this does nothing.
    delete m_window;
}

// --- Window ---------------------------------------------------------------------

QWidget *PreferencesWindowController::window()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Built on first use and kept. buildWindow() has to come first: it sets m_window and creates
    // the controls that windowDidLoad() fills, and setPreferencePaneView() does nothing without a
    // window.
    if (!m_window) {
        buildWindow();
        windowDidLoad();
    }
    return m_window;
}

void PreferencesWindowController::showWindow()
{
    QWidget *shown = window();
    shown->show();
    // show() alone does not bring an already visible window to the front.
    shown->raise();
    shown->activateWindow();
}

// Creates the toolbar, the container and the panes, apart from the ATEM pane, which changePanes()
// makes when it is first chosen. Stored settings are put into the controls later, by
// windowDidLoad().
void PreferencesWindowController::buildWindow()
{
    // Must run before the toolbar icons are made, as their ":/images/" paths lead to these
    // resources.
    initPreferencesImages();
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setObjectName(QStringLiteral("Preferences"));
    m_window->setWindowTitle(QStringLiteral("Preferences"));
    // The window is a plain QWidget, so its close event is caught by eventFilter() instead of an
    // override.
    m_window->installEventFilter(this);

    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_preferencesToolbar = new QToolBar(m_window);
    m_preferencesToolbar->setObjectName(QStringLiteral("preferencesToolbar"));
    m_preferencesToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_preferencesToolbar->setIconSize(QSize(32, 32));
    m_preferencesToolbar->setMovable(false);
    m_preferencesToolbar->setFloatable(false);
    auto *group = new QActionGroup(m_preferencesToolbar);
    // Checking one entry unchecks the others; selectToolbarItem() relies on this and never
    // unchecks anything itself.
    group->setExclusive(true);
    for (const ToolbarEntry &entry : toolbarEntries()) {
        QAction *item = m_preferencesToolbar->addAction(QIcon(QStringLiteral(":/images/") + entry.imageName),
                                                        entry.identifier);
        item->setObjectName(entry.identifier);
        item->setToolTip(entry.identifier);
        item->setData(entry.tag);
        item->setCheckable(true);
        group->addAction(item);
        // triggered() comes from the operator's click, not from setChecked(), so marking an entry
        // in code does not call changePanes() again.
        connect(item, &QAction::triggered, this, [this, item] { changePanes(item); });
        m_toolbarItems.append(item);
    }
    layout->addWidget(m_preferencesToolbar);

    // The container must exist before the panes are built, because makePaneView() makes them its
    // children. It gets no layout here: panes keep their own size and are placed at its origin by
    // setPreferencePaneView().
    m_emptyPanelView = new QWidget(m_window);
    m_emptyPanelView->setObjectName(QStringLiteral("emptyPanelView"));
    layout->addWidget(m_emptyPanelView, 1);

    buildPlaybackPane();
    buildDefaultsPane();
    buildGraphicsPane();
    buildLogsPane();
    buildGPIPane();
    buildMIDIPane();

    m_liveInputViewController = new KVRLiveInputViewController(m_emptyPanelView);
    m_liveInputViewController->setObjectName(QStringLiteral("liveInputView"));
    // Takes the larger value in each direction: a hinted height of 280 becomes 320, while 400
    // stays 400.
    m_liveInputViewController->resize(
        m_liveInputViewController->sizeHint().expandedTo(QSize(kInitialPanelSize.width(), 320)));
    m_liveInputViewController->hide();

    // The container starts 200 high below the toolbar: with a toolbar hint of 60 the window is 260
    // high. setPreferencePaneView() later corrects this by the difference to the first pane.
    m_window->setGeometry(QRect(kInitialWindowPosition,
                                QSize(kInitialPanelSize.width(),
                                      m_preferencesToolbar->sizeHint().height() + kInitialPanelSize.height())));
    // The container's size is read before the window is first shown.
    layout->activate();
}

QWidget *PreferencesWindowController::makePaneView(const QString &name)
{
    // Panes start hidden, since they all lie at the same place in the container;
    // setPreferencePaneView() shows the chosen one.
    auto *pane = new QWidget(m_emptyPanelView);
    pane->setObjectName(name);
    pane->hide();
    return pane;
}

void PreferencesWindowController::fixPaneSize(QWidget *pane)
{
    // A pane keeps its own size: the window is sized around it.
    pane->setFixedSize(QSize(kInitialPanelSize.width(), pane->sizeHint().height()));
}

// Fills the controls from the defaults and the delegate, once, right after buildWindow(). Showing
// the window again later does not repeat it, so changes made meanwhile have to reach the controls
// by other ways, such as the notifications.
void PreferencesWindowController::windowDidLoad()
{
    platform::Defaults &defaults = platform::Defaults::standard();

    // 1. The engine choice and the two Defaults check boxes.
    m_enableTorvexaPlayoutEngineCheckBox->setEnabled(true);
    m_enableTorvexaPlayoutEngineCheckBox->setChecked(defaults.boolForKey(kEnableTorvexaPlayoutEngineKey));
    m_updateStartTimesCheckBox->setEnabled(true);
    m_useImagesAsLogosCheckBox->setEnabled(true);
    // 2. The logo controls.
    enableDisableLogoOverlayItems();
    // 3. The Playback pane first.
    setPreferencePaneView(m_playbackPreferencesView);
    // Has to follow the pane change, which resets the window's minimum size to zero.
    adjustPreferencesWindowDimensions();
    // 4. The outputs.
    fillOutputDevicesPopUpButton();
    // 5. The as-run and logo folders.
    m_asRunLogTextField->setText(defaults.stringForKey(kAsRunLogFolderPathKey));
    m_folderPathField->setText(m_delegate.logoFolderPath());
    // 6. MIDI.
    const bool midiEnabled = defaults.boolForKey(QStringLiteral("enableMIDI"));
    m_enableMIDICheckBox->setChecked(midiEnabled);
    m_midiInputDevicePopUpButton->setEnabled(midiEnabled);
    m_midiOutputDevicePopUpButton->setEnabled(midiEnabled);
    m_midiAllOpenDocumentsCheckBox->setEnabled(midiEnabled);
    m_midiAllOpenDocumentsCheckBox->setChecked(defaults.boolForKey(QStringLiteral("sendMIDIEventsToAllOpenDocuments")));
    // With MIDI off, the device pop-ups stay disabled and are not filled here.
    if (midiEnabled)
        updateMIDIDevicePopUpButtons();
    // 7. The technical-log folder.
    m_asRunLogsSubView->show();
    m_technicalLogTextField->setText(defaults.stringForKey(kTechnicalLogFolderPathKey));
    // 8. The Defaults pane's pop-ups and check boxes.
    const auto selectTag = [](QComboBox *popUp, qint64 tag) { popUp->setCurrentIndex(popUp->findData(int(tag))); };
    // findData() answers -1 for a tag the pop-up does not have, and index -1 leaves it with
    // nothing selected.
    selectTag(m_resizeModePopUpButton, defaults.integerForKey(QStringLiteral("defaultResizeMode")));
    selectTag(m_defaultPlaybackModePopUpButton, defaults.integerForKey(QStringLiteral("playbackMode")));
    m_updateStartTimesCheckBox->setChecked(defaults.boolForKey(QStringLiteral("updateAbsoluteStartTimes")));
    m_useImagesAsLogosCheckBox->setChecked(defaults.boolForKey(QStringLiteral("useImagesAsLogos")));
    // 9. The toolbar and the GPI pane.
    selectToolbarItem(PlaybackPaneTag);
    fillGPICommanderPopUpButtons();
    // 10. The live sources offer the formats the first player can use.
    m_liveInputViewController->setLiveInputControllerDelegate(m_delegate.videoPlayer());
    // 11. The player's output, its settings view and the Stop button.
    selectPlayerOutputAtWindowLoad();
}

// --- Toolbar and panes ------------------------------------------------------------

QAction *PreferencesWindowController::toolbarItem(const QString &identifier) const
{
    // Compares with the object name given in buildWindow(). The answer is null for an unknown
    // identifier and before the window is built; changePanes() accepts null and does nothing.
    for (QAction *item : m_toolbarItems) {
        if (item->objectName() == identifier)
            return item;
    }
    return nullptr;
}

QAction *PreferencesWindowController::selectedToolbarItem() const
{
    // The exclusive group allows one checked entry at most, so the first found is the answer.
    // Before windowDidLoad() has marked one it is null.
    for (QAction *item : m_toolbarItems) {
        if (item->isChecked())
            return item;
    }
    return nullptr;
}

void PreferencesWindowController::selectToolbarItem(int tag)
{
    // Moves the mark without changing the pane. A tag that no entry has leaves the mark where it
    // was.
    for (QAction *item : std::as_const(m_toolbarItems)) {
        if (item->data().toInt() == tag)
            item->setChecked(true);
    }
}

// Switches to the pane of a toolbar entry, in three steps: ask whether the Playback pane may be
// left, swap the views, then set the new minimum size. It is called by a click and by
// showLiveInputPreferences().
void PreferencesWindowController::changePanes(QAction *sender)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!sender || !m_window)
        return;
    const int tag = sender->data().toInt();
    // Asked when leaving the Playback pane for another one, not when Playback is chosen again. The
    // click has already marked the new entry, so a refusal must put the mark back on Playback to
    // match the pane still showing.
    if (tag != PlaybackPaneTag && m_currentPanelView == m_playbackPreferencesView
        && !shouldChangeOrClosePlaybackPane()) {
        selectToolbarItem(PlaybackPaneTag);
        return;
    }
    // Also when called with an entry the operator did not click.
    sender->setChecked(true);
    switch (tag) {
    case PlaybackPaneTag:
        setPreferencePaneView(m_playbackPreferencesView);
        break;
    case DefaultsPaneTag:
        setPreferencePaneView(m_generalPreferencesView);
        break;
    case GPIPaneTag:
        setPreferencePaneView(m_gpiCommanderPreferencesView);
        break;
    case LogsPaneTag:
        setPreferencePaneView(m_logPreferencesView);
        break;
    case GraphicsPaneTag:
        setPreferencePaneView(m_graphicsView);
        // Refreshed at each visit, after the pane is in place.
        updateGraphicsPane();
        break;
    case MIDIPaneTag:
        setPreferencePaneView(m_midiPreferencesView);
        break;
    case LiveSourcesPaneTag:
        setPreferencePaneView(m_liveInputViewController);
        break;
    case ATEMPaneTag:
        // Made at the first visit and reused afterwards. The cast gives null when the delegate has
        // no switcher controller or one of another type, and the view controller is then made with
        // null.
        if (!m_atemPreferencesViewController) {
            auto *switcher = dynamic_cast<ATEMDeviceController *>(m_delegate.atemDeviceController());
            m_atemPreferencesViewController = new ATEMDevicePreferencesViewController(switcher, m_emptyPanelView);
            m_atemPreferencesViewController->setObjectName(QStringLiteral("atemPreferencesView"));
            // The pane is at least as wide as the others; the 0 sets no lower limit for its
            // height. The size must be settled before setPreferencePaneView() reads it.
            m_atemPreferencesViewController->resize(
                m_atemPreferencesViewController->sizeHint().expandedTo(QSize(kInitialPanelSize.width(), 0)));
            m_atemPreferencesViewController->hide();
        }
        setPreferencePaneView(m_atemPreferencesViewController);
        break;
    default:
        return;
    }
    adjustPreferencesWindowDimensions();
}

void PreferencesWindowController::showLiveInputPreferences()
{
    // Builds the window if needed, since the toolbar entries do not exist before that; it does not
    // show it. The change can still be refused by the Playback pane.
    window();
    changePanes(toolbarItem(KVRLiveInputViewController::kIdentifier));
}

// Swaps the visible pane and resizes the window by the difference between the two. The view must
// already have its final size, because nothing here lays it out.
void PreferencesWindowController::setPreferencePaneView(QWidget *view)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!view || !m_window)
        return;
    // The first time there is no pane to compare with, so the container's own size stands in for
    // it.
    QSize oldSize;
    if (m_currentPanelView) {
        oldSize = m_currentPanelView->size();
        m_currentPanelView->hide();
    } else {
        oldSize = m_emptyPanelView->size();
    }
    // An example: a window of 700 by 560 changing from a pane of 700 by 400 to one of 700 by 250
    // becomes 700 by 410. Working with the difference keeps the toolbar's height and any extra
    // size the operator has given the window.
    const QRect oldFrame = m_window->geometry();
    // Qt's origin is the top left corner: keeping it keeps the top edge.
    setWindowFrame(QRect(oldFrame.topLeft(), oldFrame.size() + (view->size() - oldSize)));
    // Shown after the window has reached its new size; during the animation the old pane is
    // already hidden, so the container is empty.
    view->move(0, 0);
    view->show();
    m_currentPanelView = view;
}

void PreferencesWindowController::setWindowFrame(const QRect &frame)
{
    // The minimum size of the pane that goes must not hold the window back
    // (adjustPreferencesWindowDimensions sets the new one).
    m_window->setMinimumSize(0, 0);
    // A hidden window takes the frame at once; there is nothing to animate and no need for an
    // event loop.
    if (!m_window->isVisible()) {
        m_window->setGeometry(frame);
        return;
    }
    QPropertyAnimation animation(m_window, "geometry");
    animation.setDuration(kFrameAnimationMilliseconds);
    animation.setStartValue(m_window->geometry());
    animation.setEndValue(frame);
    // This nested loop still runs timers, queued calls and notifications, so other code of the
    // controller may run before setWindowFrame() returns. During a pane change m_currentPanelView
    // is then still the old pane.
    QEventLoop loop;
    connect(&animation, &QPropertyAnimation::finished, &loop, &QEventLoop::quit);
    animation.start();
    // The change is over when this returns, as the callers expect; clicks
    // meanwhile are not taken.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Sets the exact end frame, wherever the window stands after the loop.
    m_window->setGeometry(frame);
    m_window->update();
}

void PreferencesWindowController::adjustPreferencesWindowDimensions()
{
    if (!m_window || !m_currentPanelView)
        return;
    // Keeps the operator from making the window smaller than the pane: a pane 300 high needs at
    // least 300 plus kMinimumHeightMargin. It has to be called after every pane change, because
    // setWindowFrame() clears the minimum.
    const QSize pane = m_currentPanelView->size();
    m_window->setMinimumSize(pane.width(), pane.height() + kMinimumHeightMargin);
}

// --- Closing ----------------------------------------------------------------------

bool PreferencesWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // On a refusal, ignore() tells Qt that the window stays open, and answering true keeps the
    // event from the window, whose default handler would accept it. Otherwise the folders are
    // saved first and the event goes on to close the window.
    if (watched == m_window && event->type() == QEvent::Close) {
        if (!windowShouldClose()) {
            event->ignore();
            return true;
        }
        windowWillClose();
    }
    return QObject::eventFilter(watched, event);
}

bool PreferencesWindowController::windowShouldClose()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The same question as when leaving the Playback pane, but asked here without looking at which
    // pane is showing.
    return shouldChangeOrClosePlaybackPane();
}

// Stores the two folder paths as they stand in their fields. Closing hides the window without
// deleting it, so m_window and its controls remain for the next showWindow().
void PreferencesWindowController::windowWillClose()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window)
        return;
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.setValue(kAsRunLogFolderPathKey, m_asRunLogTextField->text());
    defaults.setValue(kTechnicalLogFolderPathKey, m_technicalLogTextField->text());
    defaults.synchronize();
}

void PreferencesWindowController::saveVideoPlayerToUserDefaults()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = m_delegate.videoPlayer();
    // Without a player the stored settings stay as they were.
    if (!player)
        return;
    platform::Defaults &defaults = platform::Defaults::standard();
    // Replaces the whole stored list with a list of one entry, the present player's settings.
    defaults.setValue(kPlayersKey, QVariantList{player->settings()});
    defaults.synchronize();
}
