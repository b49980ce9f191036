#pragma once

#include "platform/Error.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class ScheduleItem;
class Schedule_Delegate;

// The schedule file as read: one ScheduleItem per line, in file order, the
// start of the first timed line and the computed end of the schedule.
//
// A schedule is made per load, loads once on a background queue and reports
// to its delegate (the scheduler) on the main queue. A load fails as a whole
// when the file cannot be read or its timed lines are out of order or less
// than 30 seconds apart; bad lines are not failures (see ScheduleItem).
//
// Threads: the load writes the lines and the dates on the global queue;
// every accessor and the navigation may be called from any thread (the lines
// and dates are guarded by the schedule's lock and handed out whole).
class Schedule : public std::enable_shared_from_this<Schedule>
{
public:
    using ItemList = QList<std::shared_ptr<ScheduleItem>>;
    using Completion = std::function<void(bool success, const platform::Error &error)>;

    // Domain, code and information keys of the errors shown to the user.
    static inline const QString kErrorDomain = QStringLiteral("com.kelvramedia.VanteloVideo");
    static constexpr int kErrorCode = -1;
    static inline const QString kRecoverySuggestionKey = QStringLiteral("NSLocalizedRecoverySuggestion");
    static inline const QString kFilePathKey = QStringLiteral("NSFilePath");

    // Timed lines must start at least this many seconds apart.
    static constexpr qint64 kMinimumTimedSpacingInSeconds = 30;

    // The end of a schedule that never ends.
    static QDateTime distantFuture();

    // A schedule of the file that starts loading at once on the global queue
    // of default priority; the delegate (not owned) hears the result on the
    // main queue. The delegate clears itself with setDelegate before it goes.
    static std::shared_ptr<Schedule> scheduleWithContentsOfFileAtPath(const QString &path, Schedule_Delegate *delegate);

    // A schedule of the file that loads nothing by itself (readItemsWithCompletion
    // reads it on the calling thread).
    Schedule(const QString &path, Schedule_Delegate *delegate);
    ~Schedule();

    Schedule(const Schedule &) = delete;
    Schedule &operator=(const Schedule &) = delete;

    // Reads and checks the file and, on success, takes its lines and
    // computes the dates; on failure keeps what the schedule had, writes the
    // reason to the technical log and answers the error. The completion is
    // called on the calling thread before this returns.
    void readItemsWithCompletion(const Completion &completion);
    // The start of the first timed line and the end of the schedule: the
    // last timed line's start plus its duration and every later line's; the
    // distant future when the last timed line plays without end. Both
    // invalid without a timed line.
    void updateFirstAndLastStartDateTimes();

    QString scheduleFilePath() const { return m_scheduleFilePath; }
    QDateTime startDateTime() const;
    QDateTime endDateTime() const;
    // The lines of the last successful load, in file order; empty before.
    ItemList items() const;
    // Whether a load has succeeded (an empty file has one invalid line).
    bool hasItems() const;
    // Lines that cannot be played.
    int32_t missingPlaylistsCount() const;
    Schedule_Delegate *delegate() const;
    void setDelegate(Schedule_Delegate *delegate);

    // --- Navigation (lines by their indexInSchedule) ---------------------

    // The line after the given one, or the first for null; null past the end.
    std::shared_ptr<ScheduleItem> nextItemAfterItem(const std::shared_ptr<ScheduleItem> &item) const;
    // Null for the first line.
    std::shared_ptr<ScheduleItem> previousItemBeforeItem(const std::shared_ptr<ScheduleItem> &item) const;
    // The first timed line after the given one (from the start for null).
    std::shared_ptr<ScheduleItem> nextTimedItemAfterItem(const std::shared_ptr<ScheduleItem> &item) const;
    // The nearest timed line before the given one (from the end for null).
    std::shared_ptr<ScheduleItem> previousTimedItemBeforeItem(const std::shared_ptr<ScheduleItem> &item) const;
    std::shared_ptr<ScheduleItem> firstTimedItem() const;
    std::shared_ptr<ScheduleItem> lastTimedItem() const;
    // The first timed line, in file order, that starts strictly after the date.
    std::shared_ptr<ScheduleItem> firstTimedItemAfterDateTime(const QDateTime &date) const;

    // The line that should be playing at the date and, in *offset, how many
    // seconds into its playlist. Lines play one after the other from the
    // timed line at or before the date; a line that plays without end
    // covers every later date. A date past the end of that run and before
    // the next timed line is covered by nothing (null): the schedule waits
    // for the next timed line there. Null, too, before the first timed line.
    std::shared_ptr<ScheduleItem> itemEnclosingDateTime(const QDateTime &date, double *offset) const;

private:
    static void logAndMakeError(const QString &logMessage, const QString &recoverySuggestion, const QString &filePath,
                                platform::Error *error);
    static std::shared_ptr<ScheduleItem> nextTimedFrom(const ItemList &items, qsizetype from);
    static std::shared_ptr<ScheduleItem> previousTimedFrom(const ItemList &items, qsizetype from);

    const QString m_scheduleFilePath;

    mutable std::mutex m_mutex; // guards everything below
    QDateTime m_startDateTime;
    QDateTime m_endDateTime;
    ItemList m_items;
    bool m_hasItems = false;
    int32_t m_missingPlaylistsCount = 0;
    Schedule_Delegate *m_delegate = nullptr; // not owned
};
