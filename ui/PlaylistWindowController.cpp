// The playlist window: life, document binding and observation.
#include "ui/PlaylistWindowController.h"
#include "ui/DocumentMenus.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/Utilities/TimecodeUtilities.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/UndoManager.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/AnimatedSliderAppDelegate.h"
#include "ui/CountersBackgroundView.h"
#include "ui/KVRSearchFieldEditor.h"
#include "ui/KVRTableViewWithMenu.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/KVRColorView.h"
#include "ui/PlaybackProgressView.h"
#include "ui/PlaylistWindowServices.h"
#include "ui/RateSlider.h"
#include "ui/TimeInformationsInterface.h"
#include "ui/WindowPlacement.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initPlaylistWindowImageResources()
{
    Q_INIT_RESOURCE(PlaylistWindowImages);
}

namespace {

const QString kShowPlaylistRemainingKey = QStringLiteral("showPlaylistRemaining");
const QString kShowPlaylistElapsedKey = QStringLiteral("showPlaylistElasped");
const QString kUpdateAbsoluteStartTimesKey = QStringLiteral("updateAbsoluteStartTimes");
const QString kDefaultDetailsLevelKey = QStringLiteral("DefaultDetailsLevel");

const QString kLoopKey = QStringLiteral("loop");
const QString kChainKey = QStringLiteral("chain");
const QString kCueModeKey = QStringLiteral("cueMode");
const QString kIsUsedByTheSchedulerKey = QStringLiteral("isUsedByTheScheduler");

const QString kLiveSourcesDidChangeNotification = QStringLiteral("LiveSourcesDidChange");
const QString kPlayersArrayDidChangeNotification = QStringLiteral("playersArrayDidChange");
const QString kAlphaKeyValueDidChangeNotification = QStringLiteral("alphaKeyValueDidChange");
const QString kControlsLockedValueDidChangeNotification = QStringLiteral("controlsLockedValueDidChange");

// The system's narrow bold face that stands in for the big counters' font.
const QString kBigCounterFontFile = QStringLiteral("/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Bold.ttf");

// Marks the observations of the document's own keys, so that they are told
// apart from other observations of the same observer.
const char kDocumentKeysContext = 'D';

} // namespace

// --- init -----------------------------------------------------------------------------

PlaylistWindowController::PlaylistWindowController(QObject *parent) : QObject(parent)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    initPlaylistWindowImageResources();

    // 1. The settings read once.
    const platform::Defaults &defaults = platform::Defaults::standard();
    m_showPlaylistRemaining = defaults.boolForKey(kShowPlaylistRemainingKey);
    m_showPlaylistElapsed = defaults.boolForKey(kShowPlaylistElapsedKey);
    m_updateAbsoluteStartTimes = defaults.boolForKey(kUpdateAbsoluteStartTimesKey);

    // 2. Defaults changes and the live-source list.
    m_defaultsConnection = connect(&platform::Defaults::standard(), &platform::Defaults::valueChanged, this,
                                   [this] { userDefaultsDidChange(); });
    // The live-source list may change on another thread: heard on the main
    // queue (removing the observation cancels deliveries still queued).
    m_notificationTokens.append(platform::NotificationCenter::defaultCenter().addObserver(
        kLiveSourcesDidChangeNotification, nullptr,
        [this](const platform::Notification &) { updateLiveSourcePopupButton(); }, platform::Dispatch::mainQueue()));

    // 3. The window: its widgets, then the two creation steps, before any
    // document is bound.
    buildWindow();
    awakeFromNib();
    windowDidLoad();

    // 4. The time information, with a first call at once.
    observeTimeInformation();
}

PlaylistWindowController::~PlaylistWindowController()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    disconnect(m_timeInformationConnection);
    disconnect(m_defaultsConnection);
    stopObservingNotifications();
    // A window that never closed still leaves the player and the shared
    // objects it told about itself.
    if (m_videoPlayer && m_isPlayerDelegate)
        m_videoPlayer->setDelegate(nullptr);
    stopObservingDocumentKeys();
    stopObserving();
    m_window->setDelegate(nullptr);
    delete m_window;
}

void PlaylistWindowController::observeTimeInformation()
{
    PlaylistWindowServices *services = PlaylistWindowServices::shared();
    TimeInformationsInterface *timeInformations = services ? services->timeInformations() : nullptr;
    if (!timeInformations)
        return;
    updatePlaybackTimer(timeInformations->timeInformation());
    m_timeInformationConnection = timeInformations->observeTimeInformation(
        this, [this](const QVariantMap &timeInformation) { updatePlaybackTimer(timeInformation); });
}

// --- awakeFromNib -----------------------------------------------------------------------

namespace {

bool s_bigCounterFontRegistered = false;

} // namespace

bool PlaylistWindowController::isBigCounterFontAvailable()
{
    return s_bigCounterFontRegistered;
}

void PlaylistWindowController::registerBigCounterFont()
{
    // Once per process: the face is added under the family name the window
    // asks for, whatever the file calls itself.
    static const bool registered = [] {
        QFile file(kBigCounterFontFile);
        if (!file.open(QIODevice::ReadOnly)) {
            KVRLogController::logMessage(QStringLiteral("Font \"%1\" is missing (%2): the counters use the "
                                                        "default bold face")
                                             .arg(kBigCounterFontFamily, kBigCounterFontFile),
                                         1, false);
            return false;
        }
        QByteArray data = file.readAll();
        const int id = QFontDatabase::addApplicationFontFromData(data);
        if (id < 0) {
            KVRLogController::logMessage(
                QStringLiteral("Font \"%1\" could not be loaded from %2: the counters use the default bold face")
                    .arg(kBigCounterFontFamily, kBigCounterFontFile),
                1, false);
            return false;
        }
        // The family name the interface asks for stands for the face loaded.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty() && families.first() != kBigCounterFontFamily)
            QFont::insertSubstitution(kBigCounterFontFamily, families.first());
        return true;
    }();
    s_bigCounterFontRegistered = registered;
}

void PlaylistWindowController::awakeFromNib()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // 1. The big counters' face.
    registerBigCounterFont();
    QFont bigFont(kBigCounterFontFamily, kBigCounterFontPointSize);
    bigFont.setBold(true);
    m_elapsedBigTextField->setFont(bigFont);
    m_remainingBigTextField->setFont(bigFont);
    // The narrowest window still shows both at their longest side by side
    // (a remaining time with its sign and tenths), with the margins around.
    const int counterWidth = QFontMetrics(bigFont).horizontalAdvance(QStringLiteral("-00:00:00.0"));
    m_window->setMinimumWidth(std::max(m_window->minimumWidth(), 2 * counterWidth + 64));

    // 2. The offline duration: 12 hours at most, in timecode.
    m_offlineDurationFormatter.setMaximum(43200.0);
    m_offlineDurationFormatter.setFormat(KVRTimeFormatTimecode);
    m_offlineDurationFormatter.setDropFrame(false);
    m_offlineDurationFormatter.setMake0Lighter(false);
    m_offlineDurationFormatter.setAboveMaxString(QStringLiteral("--:--:--"));
    m_offlineDurationFormatter.setAllowMoreThan24Hours(false);
    m_offlineDurationTextField->setText(m_offlineDurationFormatter.stringForObjectValue(0.0));

    // 3. The current look: flat switch buttons and the drop picture.
    if (m_yosemiteInterface) {
        for (QPushButton *button : {m_lockButton, static_cast<QPushButton *>(m_alphaKeyButton),
                                    static_cast<QPushButton *>(m_chainButton), static_cast<QPushButton *>(m_cueButton),
                                    static_cast<QPushButton *>(m_loopButton)})
            button->setFlat(true);
        m_dropVideoPlaylistHereImageView->setPixmap(
            QPixmap::fromImage(windowImageNamed(QStringLiteral("DropVideoPlaylist_Yosemite"))));
    }

    // 4. The badge over the table, hidden until the operator scrolls away
    // from the playing clip.
    m_returnToBeginningEndingView->hide();
    m_returnToBeginningEndingView->setColor(QColor::fromRgbF(0.25f, 0.25f, 0.25f), 0.8);
    m_returnToBeginningEndingView->setRoundedPath(true, 20);
    m_returnToBeginningEndingView->raise();

    // 5. The accurate bar, the scrub title and the search text.
    m_clipPlaybackAccurateProgressView->setAccurateMode(true);
    m_clipPlaybackAccurateProgressView->setBordered(false);
    m_scrubClipTitleField->setText(QStringLiteral("<none>"));
    m_searchField->selectAll();

    // 6. The two small counters share one default formatter
    // (m_elapsedTextFormatter); the table has the keys.
    m_tableView->setFocus();
}

// --- windowDidLoad ----------------------------------------------------------------------

void PlaylistWindowController::windowDidLoad()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // 1. A locked player locks the controls of a new window at once.
    if (PlaybackController *player = videoPlayer(); player && player->isLocked())
        setDisablePlaybackControls(true, false);

    // 2. The player notices.
    observeNotifications();

    // 3. The table's double action, the speed mark and the live duration.
    connect(m_tableView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        setTableClickedRow(index.row());
        doubleClick(m_tableView);
    });
    connect(m_playbackControlsSegmentedControl, &SegmentedControl::segmentClicked, this,
            [this] { playbackControlsPushed(m_playbackControlsSegmentedControl); });
    setUpMIDIMenusAndSheets();
    m_speedSlider->setDrawSpecialMark(true);
    setUpSpeedArea();
    m_liveClipTimeFormatter.setFormat(KVRTimeFormatClock);

    // 4. The bars: clips blue, the playlist red; the window hears them.
    const Color clipColor = Color::calibratedRGB(0.3, 0.3, 1.0, 1.0);
    m_clipPlaybackProgressView->setColor(clipColor);
    m_clipPlaybackAccurateProgressView->setColor(clipColor);
    m_playlistPlaybackProgressView->setColor(Color::calibratedRGB(1.0, 0.3, 0.3, 1.0));
    for (PlaybackProgressView *bar :
         {m_clipPlaybackProgressView, m_clipPlaybackAccurateProgressView, m_playlistPlaybackProgressView})
        bar->setDelegate(this);

    // 5. Scrolling of the table.
    connect(m_tableView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { playlistBoundsChanged(); });
    connect(m_tableView->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { playlistBoundsChanged(); });
    setUpSearch();

    // 6. Counters, item count, player description, the hidden node pop-up.
    setUpEditingCommands();
    updateCounterContextualMenu();
    updateClipCountTextField();
    m_playerDescriptionLabel->show();
    m_nodeSelectionPopUpButton->hide();
    videoPlayerSettingsDidChange();

    // 7. The clip menu's MIDI commands: setUpMIDIMenusAndSheets (step 3).
}

void PlaylistWindowController::observeNotifications()
{
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    m_notificationTokens.append(center.addObserver(
        kPlayersArrayDidChangeNotification, nullptr,
        [this](const platform::Notification &notification) { playersArrayChanged(notification); }));
    m_notificationTokens.append(center.addObserver(
        kAlphaKeyValueDidChangeNotification, nullptr,
        [this](const platform::Notification &notification) { alphaKeyValueChanged(notification); }));
    m_notificationTokens.append(center.addObserver(
        kControlsLockedValueDidChangeNotification, nullptr,
        [this](const platform::Notification &notification) { controlsLockedValueChanged(notification); }));
}

void PlaylistWindowController::stopObservingNotifications()
{
    for (platform::NotificationCenter::Token &token : m_notificationTokens)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    m_notificationTokens.clear();
}

// --- The document ---------------------------------------------------------------------

std::shared_ptr<PlaylistDocument> PlaylistWindowController::playlistDocument() const
{
    return std::dynamic_pointer_cast<PlaylistDocument>(document());
}

void PlaylistWindowController::documentDidChange()
{
    setDocument(playlistDocument());
}

void PlaylistWindowController::setDocument(const std::shared_ptr<PlaylistDocument> &document)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (document && m_observedDocument.lock() == document)
        return;
    stopObservingDocumentKeys();
    // A closed window binds nothing again.
    if (!document || m_windowWillCloseDone)
        return;
    m_observedDocument = document;
    for (const QString &key : {kLoopKey, kChainKey, kCueModeKey, kIsUsedByTheSchedulerKey})
        document->addObserver(*this, key, platform::ObservingOption::New, &kDocumentKeysContext);
    updateSwitchButtons();

    // The row layout the operator chose for new windows.
    const qint64 detailsLevel = platform::Defaults::standard().integerForKey(kDefaultDetailsLevelKey);
    document->setDetailsLevel(uint64_t(std::clamp<qint64>(detailsLevel, 0, 2)));
    m_detailsLevelSegmentedControl->setSelectedSegment(int(document->detailsLevel()));
    detailsLevelSegmentedControlPushed();
    // The title, with the unsaved mark, follows the document.
    m_documentMenus->setDocument(document);
    // The table's Undo and Redo follow the document's history.
    disconnect(m_undoManagerConnection);
    m_undoManagerConnection = connect(&document->undoManager(), &platform::UndoManager::changed, m_tableView,
                                      &DraggableTableView::validateMenuItems);
    reloadClipTableView();
}

void PlaylistWindowController::stopObservingDocumentKeys()
{
    // A document being destroyed can no longer be reached: its observations
    // go with it.
    if (const auto old = m_observedDocument.lock()) {
        for (const QString &key : {kLoopKey, kChainKey, kCueModeKey, kIsUsedByTheSchedulerKey})
            old->removeObserver(*this, key, &kDocumentKeysContext);
    }
    m_observedDocument.reset();
}

void PlaylistWindowController::observeValue(const QString &keyPath, platform::Observable &object,
                                            const platform::ObservedChange &change, const void *context)
{
    Q_UNUSED(change);
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (context != &kDocumentKeysContext || &object != m_observedDocument.lock().get())
        return;
    updateSwitchButtons();
    if (keyPath == kLoopKey)
        loopValueChanged();
    else if (keyPath == kChainKey)
        chainValueChanged();
    else if (keyPath == kCueModeKey)
        cueValueChanged();
    else if (keyPath == kIsUsedByTheSchedulerKey)
        isUsedByTheSchedulerValueChanged();
}

void PlaylistWindowController::loopValueChanged()
{
}

void PlaylistWindowController::chainValueChanged()
{
    if (const auto document = playlistDocument()) {
        document->updatePlaylistItemsRelativeStartTimes();
        playlistDidChangeForItem(nullptr, ChangeTypeWholeList);
    }
}

void PlaylistWindowController::cueValueChanged()
{
    const auto document = playlistDocument();
    if (!document)
        return;
    if (document->cueMode()) {
        document->setLoop(false);
        document->setChain(false);
    }
    document->updatePlaylistItemsRelativeStartTimes();
    playlistDidChangeForItem(nullptr, ChangeTypeWholeList);
}

void PlaylistWindowController::isUsedByTheSchedulerValueChanged()
{
    if (const auto document = playlistDocument())
        lockPlayer(document->isUsedByTheScheduler());
}

// --- platform::WindowController ---------------------------------------------------------

namespace {

// Playlist windows in the order they were first shown, to place a new one
// below and right of the last still open.
QList<QPointer<QWidget>> &shownPlaylistWindows()
{
    static QList<QPointer<QWidget>> windows;
    return windows;
}

} // namespace

void PlaylistWindowController::cascadeFromLastShownWindow()
{
    QList<QPointer<QWidget>> &shown = shownPlaylistWindows();
    shown.removeAll(QPointer<QWidget>());
    for (qsizetype index = shown.size() - 1; index >= 0; --index) {
        QWidget *last = shown.at(index);
        if (last == m_window || !last->isVisible())
            continue;
        QPoint place = last->pos() + QPoint(kCascadeStep, kCascadeStep);
        // Back to the screen's top-left once the next step would leave it.
        if (const QScreen *screen = last->screen()) {
            const QRect available = screen->availableGeometry();
            if (place.x() + m_window->width() > available.right() || place.y() + m_window->height() > available.bottom())
                place = available.topLeft();
        }
        m_window->move(place);
        return;
    }
}

void PlaylistWindowController::showWindow()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_windowWillCloseDone)
        return;
    if (!m_placed) {
        // A window whose playlist gives no frame would open over the others.
        m_placed = true;
        if (!m_frameGiven)
            cascadeFromLastShownWindow();
        shownPlaylistWindows().append(QPointer<QWidget>(m_window));
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void PlaylistWindowController::close()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_closing)
        return;
    m_closing = true;
    m_window->closeFromProgram();
    // A window never shown may not have had its close event.
    if (!m_windowWillCloseDone)
        windowWillClose();
}

QRectF PlaylistWindowController::windowFrame() const
{
    return QRectF(m_window->frameGeometry());
}

void PlaylistWindowController::setWindowFrame(const QRectF &frame, bool display)
{
    m_frameGiven = true;
    // The frame is the outer one that windowFrame() gives, and may come from
    // other screens than these.
    WindowPlacement::setFrame(m_window, frame.toRect());
    if (display)
        m_window->update();
}
