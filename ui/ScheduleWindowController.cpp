/*
 * Runs the schedule window: what the scheduler reports is kept in fields and, once loadWindow has
 * made the widgets, shown in them. Reports may come before the window exists, so the methods check
 * m_window or an outlet first, and windowDidLoad later brings the new widgets up to date. Table
 * content takes one path: reloadTable hands the kept schedule's items to the model, then the table
 * repaints and asks this object, its data source, for what decides the tints. Button and row
 * actions go on to the scheduler, the application's services or the playlist document.
 */
#include "ui/ScheduleWindowController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/ClipImageService.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistWindowControllerInterface.h"
#include "playlist/Schedule.h"
#include "playlist/ScheduleItem.h"
#include "playlist/Scheduler.h"
#include "ui/PlaylistWindowServices.h"
#include "ui/ScheduleItemsTableModel.h"
#include "ui/SchedulePathTextField.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initScheduleWindowImageResources()
{
    Q_INIT_RESOURCE(ScheduleWindowImages);
}

namespace {

struct StatusLook
{
    const char *text;
    const char *imageName;
    const char *buttonTitle;
};

// Indexed by Scheduler::Status.
constexpr StatusLook kStatusLooks[] = {
    {"Stopped", "NSStatusUnavailable", "Enable"},
    {"Starting Up...", "NSStatusUnavailable", "Disable"},
    {"Running", "NSStatusAvailable", "Disable"},
    {"Error !", "NSStatusUnavailable", "Enable"},
};

QImage applicationImage(const QString &name)
{
    // Without the service the result is a null image, which showImage turns into an empty label.
    ClipImageService *images = ClipImageService::shared();
    return images ? images->imageNamed(name) : QImage();
}

void showImage(QLabel *view, const QImage &image)
{
    view->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
}

} // namespace

ScheduleWindowController::ScheduleWindowController(QObject *parent)
    : QObject(parent)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    initScheduleWindowImageResources();
    // The callback can run before the window is made; reloadTable then returns at once because
    // there is no model.
    m_fileNameColorObservation = platform::Defaults::standard().observe(
        kFileNameColorDisplayKey, this, [this](const QVariant &) { reloadTable(); });
}

ScheduleWindowController::~ScheduleWindowController()
{
    // The callback captures this, so it is cut off before anything is torn down.
    disconnect(m_fileNameColorObservation);
    // The table's data source goes with this object.
    if (m_scheduleItemsTableView)
        m_scheduleItemsTableView->setScheduleDataSource(nullptr);
}

// --- Window ----------------------------------------------------------------------

void ScheduleWindowController::showWindow()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Closing a QWidget only hides it unless it is set to delete itself, so a later call shows the
    // same window with its widgets. Raising and activating matter when it is already open behind
    // others.
    if (!m_window)
        loadWindow();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void ScheduleWindowController::loadWindow()
{
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(kWindowTitle);
    m_window->resize(720, 420);

    // The widgets are made without a parent; they pass to the window when their row layouts are
    // added to its main layout below, and are deleted with it.
    m_schedulePathTextField = new SchedulePathTextField;
    m_reloadButton = new QPushButton(QStringLiteral("Reload"));
    auto *top = new QHBoxLayout;
    top->addWidget(m_schedulePathTextField, 1);
    top->addWidget(m_reloadButton);

    m_model = new ScheduleItemsTableModel(m_window.get());
    // The model gets a function instead of texts, so each tool tip comes from the schedule kept at
    // the time of the call.
    m_model->setToolTipSource([this](int row) { return toolTipForRow(row); });
    m_scheduleItemsTableView = new ScheduleTableView;
    m_scheduleItemsTableView->setModel(m_model);
    m_scheduleItemsTableView->setScheduleDataSource(this);
    QHeaderView *header = m_scheduleItemsTableView->horizontalHeader();
    // Column settings come after setModel, since the header has no sections to set up until a
    // model supplies them.
    header->setSectionResizeMode(ScheduleItemsTableModel::ColumnDescription, QHeaderView::Stretch);
    header->resizeSection(ScheduleItemsTableModel::ColumnLabel, 28);
    header->resizeSection(ScheduleItemsTableModel::ColumnStart, 150);
    header->resizeSection(ScheduleItemsTableModel::ColumnDuration, 80);
    header->resizeSection(ScheduleItemsTableModel::ColumnStatus, 50);

    m_schedulerStatusImageView = new QLabel;
    m_schedulerStatusTextField = new QLabel;
    m_enableDisableButton = new QPushButton(QStringLiteral("Enable"));
    m_scheduleStatusImageView = new QLabel;
    m_scheduleProgressIndicator = new QProgressBar;
    m_scheduleProgressIndicator->setRange(0, 0); // indeterminate
    m_scheduleProgressIndicator->setTextVisible(false);
    m_scheduleProgressIndicator->setMaximumWidth(60);
    m_scheduleProgressIndicator->hide();
    m_playerDescriptionLabel = new QLabel;
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_schedulerStatusImageView);
    bottom->addWidget(m_schedulerStatusTextField);
    bottom->addWidget(m_enableDisableButton);
    bottom->addSpacing(12);
    bottom->addWidget(m_scheduleStatusImageView);
    bottom->addWidget(m_scheduleProgressIndicator);
    bottom->addStretch(1);
    bottom->addWidget(m_playerDescriptionLabel);

    auto *layout = new QVBoxLayout(m_window.get());
    layout->addLayout(top);
    layout->addWidget(m_scheduleItemsTableView, 1);
    layout->addLayout(bottom);

    connect(m_reloadButton, &QPushButton::clicked, this, &ScheduleWindowController::reloadButtonPushed);
    connect(m_enableDisableButton, &QPushButton::clicked, this, &ScheduleWindowController::enableDisableButtonPushed);
    windowDidLoad();
}

void ScheduleWindowController::windowDidLoad()
{
    // An earlier call found no label to write to, so the description is fetched again now.
    updateVideoPlayerDescription();
    connect(m_scheduleItemsTableView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { rowDoubleClicked(index.row()); });
    // Without a scheduler the window reads "Stopped". This call also fills the table, as it ends
    // in reloadTable, even when no schedule is kept yet.
    schedulerStatusDidChange(m_scheduler ? m_scheduler->status() : Scheduler::StatusStopped);
    // What came before the window was made.
    if (schedule())
        showSchedule();
    setProgressAnimating(m_scheduleLoading);
    // showSchedule has just made the status image visible, so it must be hidden after that call,
    // not before, while a load is under way.
    if (m_scheduleLoading)
        m_scheduleStatusImageView->hide();
}

// --- Fields ----------------------------------------------------------------------

void ScheduleWindowController::setScheduler(Scheduler *scheduler)
{
    m_scheduler = scheduler;
}

std::shared_ptr<Schedule> ScheduleWindowController::schedule() const
{
    // The lock covers only the copy of the pointer. The caller's copy keeps the schedule alive
    // even if another replaces it meanwhile. The mutex is not recursive, so these accessors must
    // not be called with it held.
    std::lock_guard lock(m_mutex);
    return m_schedule;
}

void ScheduleWindowController::setSchedule(const std::shared_ptr<Schedule> &schedule)
{
    std::lock_guard lock(m_mutex);
    m_schedule = schedule;
}

std::shared_ptr<ScheduleItem> ScheduleWindowController::scheduleItem() const
{
    std::lock_guard lock(m_mutex);
    return m_scheduleItem;
}

void ScheduleWindowController::setScheduleItem(const std::shared_ptr<ScheduleItem> &item)
{
    std::lock_guard lock(m_mutex);
    m_scheduleItem = item;
}

bool ScheduleWindowController::isSchedulerEnabled() const
{
    return m_scheduler && m_scheduler->isEnabled();
}

std::shared_ptr<ScheduleItem> ScheduleWindowController::scheduleItemAtRow(int row) const
{
    const std::shared_ptr<Schedule> shown = schedule();
    // QList::value gives a null pointer past the end: with three lines, row 2 is the last line and
    // row 3 gives null.
    return shown && row >= 0 ? shown->items().value(row) : nullptr;
}

QString ScheduleWindowController::toolTipForRow(int row) const
{
    const std::shared_ptr<ScheduleItem> item = scheduleItemAtRow(row);
    return item ? item->errorToolTip() : QString();
}

// --- What the scheduler reports -----------------------------------------------------

void ScheduleWindowController::updateVideoPlayerDescription()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackServices *services = PlaybackServices::shared();
    // With no services, no player or no window yet, nothing is written.
    PlaybackController *player = services ? services->videoPlayer() : nullptr;
    if (player && m_playerDescriptionLabel)
        m_playerDescriptionLabel->setText(player->playerFormatDescription());
}

void ScheduleWindowController::updateScheduleItem(const std::shared_ptr<ScheduleItem> &)
{
    // The model takes the whole list at once, so the changed line is not singled out.
    reloadTable();
}

void ScheduleWindowController::schedulerStatusDidChange(int32_t status)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The bounds check guards the array index: status 2 picks the "Running" entry, while 4 or -1
    // leaves the text, image and button as they are.
    if (status >= 0 && status < int32_t(std::size(kStatusLooks)) && m_window) {
        const StatusLook &look = kStatusLooks[status];
        m_schedulerStatusTextField->setText(QString::fromLatin1(look.text));
        showImage(m_schedulerStatusImageView, applicationImage(QString::fromLatin1(look.imageName)));
        m_enableDisableButton->setText(QString::fromLatin1(look.buttonTitle));
    }
    // Needed for any status, because the green tint depends on whether the scheduler is enabled.
    reloadTable();
}

void ScheduleWindowController::scheduleWillChange(const std::shared_ptr<Schedule> &)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Set even without a window, so that windowDidLoad can start the progress indicator for a load
    // already under way.
    m_scheduleLoading = true;
    if (m_window) {
        m_scheduleStatusImageView->hide();
        setProgressAnimating(true);
    }
}

void ScheduleWindowController::scheduleDidChange(const std::shared_ptr<Schedule> &schedule)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    KVRLogController::logMessage(QStringLiteral("scheduleDidChange"), 3, false);
    // Stored first, because showSchedule and reloadTable read the kept schedule and not the
    // argument.
    setSchedule(schedule);
    m_scheduleLoading = false;
    if (m_window) {
        setProgressAnimating(false);
        showSchedule();
    }
    reloadTable();
}

void ScheduleWindowController::showSchedule()
{
    const std::shared_ptr<Schedule> shown = schedule();
    QString imageName = QStringLiteral("NewCheckmark");
    if (shown && shown->missingPlaylistsCount() >= 1)
        imageName = QStringLiteral("AlertCautionIcon");
    else if (m_scheduler && m_scheduler->status() == Scheduler::StatusError)
        imageName = QStringLiteral("NewCross");
    showImage(m_scheduleStatusImageView, applicationImage(imageName));
    m_scheduleStatusImageView->show();

    const QString path = shown ? shown->scheduleFilePath() : QString();
    m_schedulePathTextField->setText(path);
    // The file name without its last extension: "Evening.v2.txt" is "Evening.v2".
    const QString name = QFileInfo(path).completeBaseName();
    // A path ending in "Evening.v2.txt" gives "Schedule: Evening.v2". Both values go into one arg
    // call, so a "%1" in a file name is not taken for a placeholder.
    m_window->setWindowTitle(path.isEmpty() ? kWindowTitle : QStringLiteral("%1: %2").arg(kWindowTitle, name));
}

void ScheduleWindowController::currentScheduleItemDidChange(const std::shared_ptr<ScheduleItem> &item)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    setScheduleItem(item);
    // The reload comes before the scroll, which limits the row to the model's row count. A null
    // item only removes the green tint and leaves the scroll position alone.
    reloadTable();
    if (item && m_scheduleItemsTableView)
        m_scheduleItemsTableView->scrollRowToCenter(item->indexInSchedule());
}

void ScheduleWindowController::reloadTable()
{
    // The model and the table are made together in loadWindow, so this one check covers both.
    if (!m_model)
        return;
    const std::shared_ptr<Schedule> shown = schedule();
    m_model->reloadItems(shown ? shown->items() : QList<std::shared_ptr<ScheduleItem>>());
    m_scheduleItemsTableView->reloadData();
}

void ScheduleWindowController::setProgressAnimating(bool animating)
{
    // The bar's range of 0 to 0 makes it a busy indicator that needs no values, so showing it is
    // enough to start it.
    if (m_scheduleProgressIndicator)
        m_scheduleProgressIndicator->setVisible(animating);
}

// --- Actions -------------------------------------------------------------------------

void ScheduleWindowController::reloadButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Nothing in the window changes here; the display waits for scheduleWillChange and
    // scheduleDidChange.
    if (m_scheduler)
        m_scheduler->loadSchedule();
}

void ScheduleWindowController::enableDisableButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The button's title stays as it is until schedulerStatusDidChange is called with the new
    // status.
    if (PlaylistWindowServices *services = PlaylistWindowServices::shared())
        services->enableDisableScheduling();
    else
        KVRLogController::logMessage(
            QStringLiteral("ScheduleWindowController: no application to turn scheduling on or off"), 1, false);
}

void ScheduleWindowController::rowDoubleClicked(int row)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<ScheduleItem> item = scheduleItemAtRow(row);
    if (!item)
        return;
    std::shared_ptr<PlaylistDocument> document = item->playlistDocument();
    // Three cases meet here: a playing document skips straight to its window, an idle one is
    // re-timed, and a null one is opened first and then re-timed.
    if (!document || !document->isPlaying()) {
        if (!document) {
            document = m_scheduler ? m_scheduler->openPlaylistDocumentWithScheduleItem(item, false) : nullptr;
            // The scheduler has told the operator why the playlist did not open.
            if (!document)
                return;
        }
        // The start is set first, so that the update of the items' times runs with the new value
        // in place.
        document->setStartTimeOffsetWithStartDate(item->startDateTime());
        document->updatePlaylistItemsAbsoluteStartTimes();
    }
    // A document without a window controller has still been re-timed; there is just nothing to
    // show.
    if (const std::shared_ptr<PlaylistWindowControllerInterface> window = document->playlistWindowController())
        window->showWindow();
}
