/*
 * Loads a schedule file into an ordered list of items and answers questions about it by position
 * and by time. Loading runs on a background queue: the file is read and decoded, each line becomes
 * an item, the timed lines are checked for order and spacing, and only then is the list published
 * under the mutex and the start and end dates derived from it. The outcome reaches the delegate on
 * the main queue. The navigation methods treat an item's index as its place in the published list,
 * and the lookups by date rely on the order that loading has checked.
 */
#include "playlist/Schedule.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "playlist/ScheduleFileFormat.h"
#include "playlist/ScheduleItem.h"
#include "playlist/Schedule_Delegate.h"
#include "platform/Dispatch.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QStringDecoder>

namespace {

const QString kScheduleFileErrorDescription = QStringLiteral("Schedule File Error!");

} // namespace

QDateTime Schedule::distantFuture()
{
    // A valid date, unlike the null dates set when there is no timed line, so an end that never
    // comes can be told from no end at all.
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

std::shared_ptr<Schedule> Schedule::scheduleWithContentsOfFileAtPath(const QString &path, Schedule_Delegate *delegate)
{
    // The caller gets the schedule at once, normally before its items are loaded; until the load
    // succeeds the list is empty and hasItems() has not been set by it.
    auto schedule = std::make_shared<Schedule>(path, delegate);
    // The block holds the schedule until the delegate has heard of it; the
    // delegate is looked up only then, on the main queue, so that one that
    // went away in between (and cleared itself) is not called.
    platform::Dispatch::globalQueue()->async([schedule] {
        schedule->readItemsWithCompletion([schedule](bool success, const platform::Error &error) {
            platform::Dispatch::mainQueue()->async([schedule, success, error] {
                Schedule_Delegate *delegate = schedule->delegate();
                if (!delegate)
                    return;
                if (success)
                    delegate->scheduleDidLoad(schedule);
                else
                    delegate->scheduleError(schedule, error);
            });
        });
    });
    return schedule;
}

Schedule::Schedule(const QString &path, Schedule_Delegate *delegate) : m_scheduleFilePath(path), m_delegate(delegate) {}

Schedule::~Schedule() = default;

QDateTime Schedule::startDateTime() const
{
    std::lock_guard lock(m_mutex);
    return m_startDateTime;
}

QDateTime Schedule::endDateTime() const
{
    std::lock_guard lock(m_mutex);
    return m_endDateTime;
}

Schedule::ItemList Schedule::items() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made under the lock, so the caller can walk it while a load replaces the list;
    // the items themselves are shared with the schedule.
    return m_items;
}

bool Schedule::hasItems() const
{
    std::lock_guard lock(m_mutex);
    return m_hasItems;
}

int32_t Schedule::missingPlaylistsCount() const
{
    std::lock_guard lock(m_mutex);
    return m_missingPlaylistsCount;
}

Schedule_Delegate *Schedule::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

void Schedule::setDelegate(Schedule_Delegate *delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

// --- Loading -------------------------------------------------------------------

void Schedule::logAndMakeError(const QString &logMessage, const QString &recoverySuggestion, const QString &filePath,
                               platform::Error *error)
{
    KVRLogController::logMessage(logMessage, 0, true);
    QVariantMap information{{kRecoverySuggestionKey, recoverySuggestion}};
    // Only a null path leaves the key out, which is what the order and spacing errors pass; an
    // empty but non-null path would still be stored.
    if (!filePath.isNull())
        information.insert(kFilePathKey, filePath);
    *error = platform::Error(kErrorDomain, kErrorCode, kScheduleFileErrorDescription, information);
}

// Calls the completion exactly once, synchronously on the calling thread and without holding the
// mutex, so it may use the locking accessors. Everything is built in local variables first, so a
// failed load leaves the previously published items, count and dates as they were.
void Schedule::readItemsWithCompletion(const Completion &completion)
{
    platform::Error error;

    QFile file(m_scheduleFilePath);
    QString text;
    bool readable = platform::RegularFile::open(&file);
    if (readable) {
        const QByteArray data = file.readAll();
        readable = file.error() == QFileDevice::NoError;
        QStringDecoder decoder(QStringDecoder::Utf8);
        // decode() converts lazily, when its result is assigned to the string, so the decoder's
        // error state means something only after this line.
        text = decoder.decode(data);
        readable = readable && !decoder.hasError();
    }
    if (!readable) {
        logAndMakeError(QStringLiteral("Scheduler: the Schedule file cannot be read at path %1").arg(m_scheduleFilePath),
                        QStringLiteral("The schedule file cannot be read. Please check that the schedule file is "
                                       "valid and try again."),
                        m_scheduleFilePath, &error);
        completion(false, error);
        return;
    }

    ItemList items;
    int32_t missing = 0;
    const QStringList lines = ScheduleFileFormat::linesOfText(text);
    items.reserve(lines.size());
    for (qsizetype index = 0; index < lines.size(); ++index) {
        auto item = std::make_shared<ScheduleItem>(lines.at(index), int32_t(index));
        // An invalid item is counted but kept: it does not fail the load, and dropping it would
        // shift the indexes of the lines after it.
        if (!item->isValid())
            ++missing;
        items.append(std::move(item));
    }

    // Timed lines in strictly increasing order; only then their spacing, so
    // that a file out of order is reported as such.
    std::shared_ptr<ScheduleItem> previous;
    for (const auto &item : std::as_const(items)) {
        if (!item->isTimed())
            continue;
        // Two timed lines with the same start are refused too. Untimed lines are skipped, so each
        // timed line is compared with the nearest timed one before it.
        if (previous && item->startDateTime() <= previous->startDateTime()) {
            logAndMakeError(QStringLiteral("Scheduler: the events are not organized chronologically in the schedule file."),
                            QStringLiteral("The events are not organized chronologically in the schedule file. Please "
                                           "reorganize the events in your schedule file and try again."),
                            QString(), &error);
            completion(false, error);
            return;
        }
        previous = item;
    }
    previous.reset();
    for (const auto &item : std::as_const(items)) {
        if (!item->isTimed())
            continue;
        // The comparison is in milliseconds and strict, so lines exactly the minimum apart are
        // accepted.
        if (previous && previous->startDateTime().msecsTo(item->startDateTime()) < kMinimumTimedSpacingInSeconds * 1000) {
            logAndMakeError(QStringLiteral("Scheduler: some timed events are not separated by at least 30 seconds."),
                            QStringLiteral("Some timed events are not separated by at least 30 seconds. Please re-time "
                                           "the events in your schedule file and try again."),
                            QString(), &error);
            completion(false, error);
            return;
        }
        previous = item;
    }

    {
        // The lock ends with this block because updateFirstAndLastStartDateTimes() takes the mutex
        // itself.
        std::lock_guard lock(m_mutex);
        m_items = std::move(items);
        // Set even when the file gave no lines: it records that a load succeeded, not that the
        // list has entries.
        m_hasItems = true;
        m_missingPlaylistsCount = missing;
    }
    updateFirstAndLastStartDateTimes();
    completion(true, error);
}

void Schedule::updateFirstAndLastStartDateTimes()
{
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<ScheduleItem> first = nextTimedFrom(m_items, 0);
    const std::shared_ptr<ScheduleItem> last = previousTimedFrom(m_items, m_items.size() - 1);
    if (!first || !last) {
        m_startDateTime = QDateTime();
        m_endDateTime = QDateTime();
        return;
    }
    m_startDateTime = first->startDateTime();
    if (last->playsWithoutEnd()) {
        m_endDateTime = distantFuture();
        return;
    }
    // The end is the last timed start plus the durations of that line and all lines after it. With
    // a last timed line at 20:00:00 lasting 1800 s and one untimed line of 600 s behind it, the
    // sum is 2400 s and the end 20:40:00. Fractions below a millisecond are cut off.
    double seconds = 0;
    for (qsizetype index = last->indexInSchedule(); index < m_items.size(); ++index)
        seconds += m_items.at(index)->durationInSeconds();
    m_endDateTime = last->startDateTime().addMSecs(qint64(seconds * 1000.0));
}

// --- Navigation ------------------------------------------------------------------

std::shared_ptr<ScheduleItem> Schedule::nextTimedFrom(const ItemList &items, qsizetype from)
{
    // The caller must hold the mutex, as for previousTimedFrom(). A negative start is raised to 0,
    // and one past the end finds nothing.
    for (qsizetype index = std::max<qsizetype>(from, 0); index < items.size(); ++index) {
        if (items.at(index)->isTimed())
            return items.at(index);
    }
    return nullptr;
}

std::shared_ptr<ScheduleItem> Schedule::previousTimedFrom(const ItemList &items, qsizetype from)
{
    // A start past the end is lowered to the last item; with an empty list, or a start of -1, the
    // loop does not run and the answer is null.
    for (qsizetype index = std::min(from, items.size() - 1); index >= 0; --index) {
        if (items.at(index)->isTimed())
            return items.at(index);
    }
    return nullptr;
}

std::shared_ptr<ScheduleItem> Schedule::nextItemAfterItem(const std::shared_ptr<ScheduleItem> &item) const
{
    std::lock_guard lock(m_mutex);
    // A null item stands for the place before the list, so the answer is the first item.
    const qsizetype index = item ? qsizetype(item->indexInSchedule()) + 1 : 0;
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

std::shared_ptr<ScheduleItem> Schedule::previousItemBeforeItem(const std::shared_ptr<ScheduleItem> &item) const
{
    std::lock_guard lock(m_mutex);
    if (!item)
        return nullptr;
    const qsizetype index = qsizetype(item->indexInSchedule()) - 1;
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

std::shared_ptr<ScheduleItem> Schedule::nextTimedItemAfterItem(const std::shared_ptr<ScheduleItem> &item) const
{
    std::lock_guard lock(m_mutex);
    return nextTimedFrom(m_items, item ? qsizetype(item->indexInSchedule()) + 1 : 0);
}

std::shared_ptr<ScheduleItem> Schedule::previousTimedItemBeforeItem(const std::shared_ptr<ScheduleItem> &item) const
{
    std::lock_guard lock(m_mutex);
    // Null means searching back from the end, which lastTimedItem() uses; previousItemBeforeItem()
    // answers null for it instead.
    return previousTimedFrom(m_items, item ? qsizetype(item->indexInSchedule()) - 1 : m_items.size() - 1);
}

std::shared_ptr<ScheduleItem> Schedule::firstTimedItem() const
{
    return nextTimedItemAfterItem(nullptr);
}

std::shared_ptr<ScheduleItem> Schedule::lastTimedItem() const
{
    return previousTimedItemBeforeItem(nullptr);
}

std::shared_ptr<ScheduleItem> Schedule::firstTimedItemAfterDateTime(const QDateTime &date) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &item : m_items) {
        // Strictly later: a line starting exactly at the date counts as already begun. As timed
        // starts increase through the list, the first match is also the earliest.
        if (item->isTimed() && item->startDateTime() > date)
            return item;
    }
    return nullptr;
}

std::shared_ptr<ScheduleItem> Schedule::itemEnclosingDateTime(const QDateTime &date, double *offset) const
{
    // This call locks the mutex itself, so it has to come before the lock below.
    const std::shared_ptr<ScheduleItem> next = firstTimedItemAfterDateTime(date);
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<ScheduleItem> timed =
        previousTimedFrom(m_items, next ? qsizetype(next->indexInSchedule()) - 1 : m_items.size() - 1);
    // The date lies before the first timed line, or there are no timed lines.
    if (!timed)
        return nullptr;

    const double elapsed = std::max(0.0, timed->startDateTime().msecsTo(date) / 1000.0);
    // The run of lines that follows the timed line, up to the next timed
    // line: a date past its end is in a gap that nothing fills.
    const qsizetype end = next ? qsizetype(next->indexInSchedule()) : m_items.size();
    double sum = 0;
    for (qsizetype index = timed->indexInSchedule(); index < end; ++index) {
        const std::shared_ptr<ScheduleItem> &item = m_items.at(index);
        // Finds the line whose share of the run contains the elapsed time. Take a timed line at
        // 10:00:00 of 600 s, an untimed one of 300 s and the next timed line at 10:20:00. At
        // 10:12:00 the elapsed 720 s is past 600 but below 900, so the second line is returned
        // with offset 120. At exactly 10:10:00 the second line is returned with offset 0. At
        // 10:16:00 the run is over, so the result is null and the offset is left untouched.
        if (item->playsWithoutEnd() || elapsed < sum + item->durationInSeconds()) {
            if (offset)
                *offset = elapsed - sum;
            return item;
        }
        sum += item->durationInSeconds();
    }
    return nullptr;
}
