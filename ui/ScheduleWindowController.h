#pragma once

#include "playlist/ScheduleWindowControllerInterface.h"
#include "ui/ScheduleTableView.h"

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
class ScheduleItemsTableModel;
class SchedulePathTextField;

// The schedule viewer: the lines of the schedule the scheduler follows, the
// line on air highlighted, the scheduler's state with its Enable or Disable
// button, whether the schedule loaded cleanly, and the first player's
// format. A double click on a line brings its playlist up at the line's
// start time.
//
//   status  text              status image          button
//   0       "Stopped"         NSStatusUnavailable   "Enable"
//   1       "Starting Up..."  NSStatusUnavailable   "Disable"
//   2       "Running"         NSStatusAvailable     "Disable"
//   3       "Error !"         NSStatusUnavailable   "Enable"
//
// Lifetime: the scheduler makes one through the factory the application
// installs, the first time it is enabled or asked to show it, and owns it
// for the run. The window is made on the first showWindow and kept when it
// is closed; until then the calls only keep their state, which the window
// shows once made. The scheduler (not owned) outlives the controller.
//
// Threads: main thread only; the scheduler calls it there. The schedule and
// the current line are also read and replaced whole under a lock.
class ScheduleWindowController : public QObject,
                                 public ScheduleWindowControllerInterface,
                                 public ScheduleTableViewDataSource
{
    Q_OBJECT

public:
    static inline const QString kFileNameColorDisplayKey = QStringLiteral("fileNameColorDisplay");
    static inline const QString kWindowTitle = QStringLiteral("Schedule");

    explicit ScheduleWindowController(QObject *parent = nullptr);
    ~ScheduleWindowController() override;

    // --- ScheduleWindowControllerInterface -------------------------------

    void setScheduler(Scheduler *scheduler) override;
    // Makes the window on first use, shows it and brings it to the front.
    void showWindow() override;
    // Hides the schedule's status image and starts the progress indicator.
    void scheduleWillChange(const std::shared_ptr<Schedule> &schedule) override;
    // Keeps the schedule, stops the progress indicator, shows the schedule's
    // status image (caution for missing playlists, else a cross while the
    // scheduler is in error, else a check mark) and titles the window after
    // the schedule file.
    void scheduleDidChange(const std::shared_ptr<Schedule> &schedule) override;
    // Keeps the line, reloads the table and centres the line's row.
    void currentScheduleItemDidChange(const std::shared_ptr<ScheduleItem> &item) override;
    // Text, image and button of the table above, then reloads the table;
    // another value only reloads it.
    void schedulerStatusDidChange(int32_t status) override;
    // Shows the first player's format description; without a player the
    // label keeps its text.
    void updateVideoPlayerDescription() override;

    // --- ScheduleTableViewDataSource -------------------------------------

    std::shared_ptr<ScheduleItem> scheduleItem() const override;
    bool isSchedulerEnabled() const override;
    std::shared_ptr<ScheduleItem> scheduleItemAtRow(int row) const override;

    // --- Fields and actions ---------------------------------------------

    Scheduler *scheduler() const { return m_scheduler; }
    std::shared_ptr<Schedule> schedule() const;
    void setSchedule(const std::shared_ptr<Schedule> &schedule);
    void setScheduleItem(const std::shared_ptr<ScheduleItem> &item);

    // A line changed: reloads the table.
    void updateScheduleItem(const std::shared_ptr<ScheduleItem> &item);
    // Reads the schedule file again (the scheduler's loadSchedule).
    void reloadButtonPushed();
    // Turns scheduling on or off through the application.
    void enableDisableButtonPushed();
    // Brings the row's playlist up: a playlist that plays only comes to the
    // front; any other is opened when needed and re-timed to the line's
    // start first. Nothing outside the schedule's lines, or when the
    // playlist cannot be opened (the scheduler reports that).
    void rowDoubleClicked(int row);
    // The line's error text, for a row of the schedule's lines; else empty.
    QString toolTipForRow(int row) const;

    // --- Window and outlets (null until the window is made) --------------

    QWidget *window() const { return m_window.get(); }
    bool isWindowLoaded() const { return bool(m_window); }
    ScheduleTableView *scheduleItemsTableView() const { return m_scheduleItemsTableView; }
    ScheduleItemsTableModel *scheduleItemsTableModel() const { return m_model; }
    QPushButton *enableDisableButton() const { return m_enableDisableButton; }
    QPushButton *reloadButton() const { return m_reloadButton; }
    QLabel *schedulerStatusTextField() const { return m_schedulerStatusTextField; }
    QLabel *schedulerStatusImageView() const { return m_schedulerStatusImageView; }
    QLabel *scheduleStatusImageView() const { return m_scheduleStatusImageView; }
    QProgressBar *scheduleProgressIndicator() const { return m_scheduleProgressIndicator; }
    QLabel *playerDescriptionLabel() const { return m_playerDescriptionLabel; }
    SchedulePathTextField *schedulePathTextField() const { return m_schedulePathTextField; }

private:
    void loadWindow();
    void windowDidLoad();
    void reloadTable();
    // Shows the kept schedule: its status image, path and the title.
    void showSchedule();
    void setProgressAnimating(bool animating);

    Scheduler *m_scheduler = nullptr; // not owned

    mutable std::mutex m_mutex; // guards m_schedule and m_scheduleItem
    std::shared_ptr<Schedule> m_schedule;
    std::shared_ptr<ScheduleItem> m_scheduleItem;

    // State kept for a window that is not made yet.
    bool m_scheduleLoading = false;

    std::unique_ptr<QWidget> m_window;
    ScheduleTableView *m_scheduleItemsTableView = nullptr;
    ScheduleItemsTableModel *m_model = nullptr;
    QPushButton *m_enableDisableButton = nullptr;
    QPushButton *m_reloadButton = nullptr;
    QLabel *m_schedulerStatusTextField = nullptr;
    QLabel *m_schedulerStatusImageView = nullptr;
    QLabel *m_scheduleStatusImageView = nullptr;
    QProgressBar *m_scheduleProgressIndicator = nullptr;
    QLabel *m_playerDescriptionLabel = nullptr;
    SchedulePathTextField *m_schedulePathTextField = nullptr;

    QMetaObject::Connection m_fileNameColorObservation;
};
