#include "tools/LogEventAnalyzer.h"

#include "tools/LocalTimeConverter.h"
#include "tools/ToolsLogging.h"

#include <QDate>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace tools {

namespace {

const QString kManualStart = QStringLiteral("MANUAL START");
const QString kClipStart = QStringLiteral("CLIP START");
const QString kScheduledStart = QStringLiteral("SCHEDULED START");
const QString kLiveStart = QStringLiteral("LIVE START");
const QString kClipStop = QStringLiteral("CLIP STOP");
const QString kLiveStop = QStringLiteral("LIVE STOP");
const QString kManualResynchronize = QStringLiteral("MANUAL RESYNCHRONIZE");

// Fields of a line, counted from 0.
constexpr qsizetype kDateField = 1;
constexpr qsizetype kTimeField = 2;
constexpr qsizetype kPlaylistField = 4;
constexpr qsizetype kActionField = 5;
constexpr qsizetype kClipField = 6;
constexpr qsizetype kNodePlaylistField = 7;
constexpr qsizetype kFieldsRead = 8;

const qint64 kJulianDayOf1970 = QDate(1970, 1, 1).toJulianDay();

// Runs body(first, end) over [0, count) in contiguous parts, one a thread,
// the first on the calling thread: one thread more for each `perThread`
// items (below that a thread costs more than it saves), at most one a core
// and 8 in all.
template <typename Body>
void inParallel(size_t count, size_t perThread, const Body &body)
{
    const size_t wanted = count / std::max<size_t>(1, perThread) + 1;
    const size_t threadCount = std::min({size_t(std::max(1, QThread::idealThreadCount())), size_t(8), wanted});
    std::vector<std::thread> threads;
    for (size_t index = 1; index < threadCount; ++index)
        threads.emplace_back(body, count * index / threadCount, count * (index + 1) / threadCount);
    body(size_t(0), count / threadCount);
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

int LogEventAnalyzer::integerValue(QStringView text)
{
    qsizetype index = 0;
    while (index < text.size() && (text[index] == u' ' || text[index] == u'\t'))
        ++index;
    bool negative = false;
    if (index < text.size() && (text[index] == u'-' || text[index] == u'+'))
        negative = text[index++] == u'-';
    qint64 value = 0;
    for (; index < text.size() && text[index] >= u'0' && text[index] <= u'9'; ++index) {
        value = value * 10 + (text[index].unicode() - u'0');
        if (value > qint64(INT_MAX) + 1)
            value = qint64(INT_MAX) + 1;
    }
    if (negative)
        return int(qMax(-value, qint64(INT_MIN)));
    return int(qMin(value, qint64(INT_MAX)));
}

namespace {

// integerValue on UTF-8 bytes.
int integerValueOfBytes(const char *text, const char *end)
{
    while (text < end && (*text == ' ' || *text == '\t'))
        ++text;
    bool negative = false;
    if (text < end && (*text == '-' || *text == '+'))
        negative = *text++ == '-';
    qint64 value = 0;
    for (; text < end && *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > qint64(INT_MAX) + 1)
            value = qint64(INT_MAX) + 1;
    }
    if (negative)
        return int(qMax(-value, qint64(INT_MIN)));
    return int(qMin(value, qint64(INT_MAX)));
}

// The three numbers of a text holding exactly two separators ("2015-03-02",
// "06:00:00").
bool threeNumbers(QByteArrayView text, char separator, int numbers[3])
{
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    const char *first = begin;
    while (first < end && *first != separator)
        ++first;
    if (first == end)
        return false;
    const char *second = first + 1;
    while (second < end && *second != separator)
        ++second;
    if (second == end || std::memchr(second + 1, separator, size_t(end - second - 1)) != nullptr)
        return false;
    numbers[0] = integerValueOfBytes(begin, first);
    numbers[1] = integerValueOfBytes(first + 1, second);
    numbers[2] = integerValueOfBytes(second + 1, end);
    return true;
}

// Whether the text holds "SCHEDULED START" anywhere (Horspool's search:
// most bytes of a line let it pass on by the whole length of the text
// sought, and it needs no set-up per line).
bool holdsScheduledStart(QByteArrayView text)
{
    static constexpr char kSought[] = "SCHEDULED START";
    constexpr size_t kLength = sizeof(kSought) - 1;
    static constexpr std::array<uint8_t, 256> kShift = [] {
        std::array<uint8_t, 256> shift{};
        shift.fill(uint8_t(kLength));
        for (size_t index = 0; index + 1 < kLength; ++index)
            shift[static_cast<unsigned char>(kSought[index])] = uint8_t(kLength - 1 - index);
        return shift;
    }();
    const char *const data = text.data();
    const auto size = size_t(text.size());
    for (size_t last = kLength - 1; last < size; last += kShift[static_cast<unsigned char>(data[last])]) {
        if (data[last] == kSought[kLength - 1] && std::memcmp(data + last + 1 - kLength, kSought, kLength - 1) == 0)
            return true;
    }
    return false;
}

// Which program wrote the log at the path, from the whole path.
std::optional<int32_t> productTypeOfPath(const QString &path)
{
    if (path.contains(QLatin1String("VanteloStudio")))
        return LogEvent::ProductTypeVanteloStudio;
    if (path.contains(QLatin1String("Vantelo Node")))
        return LogEvent::ProductTypeVanteloNode;
    if (path.contains(QLatin1String("Vantelo Video")) || path.contains(QLatin1String("VanteloVideo")))
        return LogEvent::ProductTypeVanteloVideo;
    return std::nullopt;
}

bool isStartAction(const QString &action)
{
    return action == kClipStart || action == kManualStart || action == kLiveStart || action == kScheduledStart;
}

bool isDroppedAction(int32_t productType, const QString &action)
{
    switch (productType) {
    case LogEvent::ProductTypeVanteloNode:
        return action == kClipStop || action == kLiveStop || action == kManualResynchronize;
    case LogEvent::ProductTypeVanteloStudio:
        return action == kClipStop;
    default:
        return false;
    }
}

// Values appended one by one up to an unknown count, a year of events, in
// chunks of one 2 MB page: it grows without copying what it holds and
// without a guess of its final size.
template <class T>
class ChunkedArray
{
public:
    static constexpr size_t kPerChunk = kHugePageBytes / sizeof(T);

    size_t size() const { return m_size; }
    void push_back(const T &value)
    {
        if (m_size == m_chunks.size() * kPerChunk)
            m_chunks.emplace_back().reserve(kPerChunk);
        m_chunks.back().push_back(value);
        ++m_size;
    }
    const T &operator[](size_t index) const { return m_chunks[index / kPerChunk][index % kPerChunk]; }

private:
    std::vector<std::vector<T, HugePageAllocator<T>>> m_chunks; // all full but the last
    size_t m_size = 0;
};

} // namespace


// One file as a reader thread leaves it for the import.
struct LogEventAnalyzer::ParsedFile
{
    // The distinct texts of one field over a file, numbered in order of
    // first appearance, where they lie in `bytes`: the importing thread
    // then looks each up once per file, not once per line.
    class Names
    {
    public:
        int32_t number(QByteArrayView text, uint64_t hash)
        {
            if (m_slots.size() < (texts.size() + 1) * 2)
                grow();
            const size_t mask = m_slots.size() - 1;
            for (size_t index = size_t(hash) & mask;; index = (index + 1) & mask) {
                const int32_t id = m_slots[index];
                if (id < 0) {
                    m_slots[index] = int32_t(texts.size());
                    texts.push_back(text);
                    hashes.push_back(hash);
                    return m_slots[index];
                }
                if (hashes[size_t(id)] == hash && texts[size_t(id)] == text)
                    return id;
            }
        }

        // Empty, keeping its memory.
        void clear()
        {
            texts.clear();
            hashes.clear();
            std::fill(m_slots.begin(), m_slots.end(), -1);
        }

        std::vector<QByteArrayView> texts;
        std::vector<uint64_t> hashes; // beside texts (SharedTextTable::hashOfUtf8)

    private:
        void grow()
        {
            m_slots.assign(std::max<size_t>(64, m_slots.size() * 2), -1);
            const size_t mask = m_slots.size() - 1;
            for (size_t id = 0; id < texts.size(); ++id) {
                size_t index = size_t(hashes[id]) & mask;
                while (m_slots[index] >= 0)
                    index = (index + 1) & mask;
                m_slots[index] = int32_t(id);
            }
        }
        std::vector<int32_t> m_slots; // open addressing, a power of two, at most half full
    };

    // A line the import keeps: a valid date and time within the frame, and
    // its names by their numbers in this file.
    struct Line
    {
        LogDateTime start;
        int32_t playlist;
        int32_t action;
        int32_t clip; // -1: the line names no clip (6 fields)
    };

    // Empty, keeping its memory for the next file.
    void clear()
    {
        bytes.resize(0);
        lines.clear();
        playlists.clear();
        actions.clear();
        clips.clear();
        clipIds.clear();
        failure.clear();
        empty = false;
    }

    QByteArray bytes;
    std::vector<Line> lines;
    Names playlists;
    Names actions;
    Names clips;
    // Beside clips.texts, the numbers of the import's table for the names
    // it held when this file was read (found by the reader in a snapshot of
    // it); -1, or none at all, for the import to find.
    std::vector<int32_t> clipIds;
    QString failure;    // why the file could not be read; empty when it was
    bool empty = false; // read, but without text
};

// The reader threads of one import. They take the files in order, each as
// soon as a thread is free, and stay a few files ahead of the import, which
// takes them in order: its memory holds a few files, not a year of them.
class LogEventAnalyzer::FileReaders
{
public:
    struct Job
    {
        QString path;
        int32_t productType;
    };

    FileReaders(std::vector<Job> jobs, const std::atomic<bool> &stop, qint64 beginMSecs, qint64 endMSecs)
        : m_jobs(std::move(jobs)), m_files(m_jobs.size()), m_ready(m_jobs.size(), false), m_stop(stop),
          m_beginMSecs(beginMSecs), m_endMSecs(endMSecs)
    {
        const size_t threads =
            std::min({size_t(std::max(1, QThread::idealThreadCount())), kMaxThreads, m_jobs.size()});
        m_readAhead = 4 * threads + 2;
        for (size_t index = 0; index < threads; ++index)
            m_threads.emplace_back([this] { run(); });
    }

    // Waits for the threads, which start no file after this and end the one
    // they read when the analyser's stop flag is raised.
    ~FileReaders()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_mayStart.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    // The file of job `index`, once read (the importing thread, in order).
    ParsedFile &take(size_t index)
    {
        std::unique_lock lock(m_mutex);
        m_taken = std::max(m_taken, index + 1);
        // Readers that wait for room are woken together once half of it is
        // free, and each then reads files until it is full again: one
        // wake-up a round of a few files each, not one a file taken (a
        // wake-up costs this thread a system call longer than merging a
        // small file).
        if (m_readersWaiting > 0 && m_next + std::max(m_readersWaiting, m_readAhead / 2) <= m_taken + m_readAhead)
            m_mayStart.notify_all();
        m_readyChanged.wait(lock, [&] { return bool(m_ready[index]); });
        return m_files[index];
    }
    // The clip names known so far, for the readers to find the names of the
    // files they read next in (the importing thread, as it adds names).
    void publishClipNames(std::shared_ptr<const SharedTextTable::Snapshot> snapshot)
    {
        std::lock_guard lock(m_mutex);
        m_clipNames = std::move(snapshot);
    }
    // Takes back what job `index` held, once its lines are taken: its
    // memory goes to a file still to read. Fresh memory costs a page fault
    // a page on first use, a sizeable part of reading a file.
    void release(size_t index)
    {
        ParsedFile &file = m_files[index];
        file.clear();
        std::lock_guard lock(m_mutex);
        m_spareFiles.push_back(std::move(file));
    }

private:
    static constexpr size_t kMaxThreads = 8;

    void run()
    {
        // One converter a thread: it is for one thread, and learns the hours
        // of the days this thread reads.
        LocalTimeConverter converter;
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock lock(m_mutex);
                const auto mayStart = [&] {
                    return m_stopping || m_next >= m_jobs.size() || m_next < m_taken + m_readAhead;
                };
                if (!mayStart()) {
                    ++m_readersWaiting;
                    m_mayStart.wait(lock, mayStart);
                    --m_readersWaiting;
                }
                if (m_stopping || m_next >= m_jobs.size())
                    return;
                index = m_next++;
                if (!m_spareFiles.empty()) {
                    m_files[index] = std::move(m_spareFiles.back());
                    m_spareFiles.pop_back();
                }
            }
            const Job &job = m_jobs[index];
            ParsedFile &file = m_files[index];
            parseFile(job.path, job.productType, m_stop, m_beginMSecs, m_endMSecs, converter, file);
            // Most names of a year of logs are met in its first weeks: each
            // reader finds them here, side by side, and the import, which
            // adds names one at a time in the order read, looks up only the
            // rest.
            std::shared_ptr<const SharedTextTable::Snapshot> clipNames;
            {
                std::lock_guard lock(m_mutex);
                clipNames = m_clipNames;
            }
            if (clipNames && clipNames->size() > 0) {
                file.clipIds.resize(file.clips.texts.size());
                for (size_t number = 0; number < file.clips.texts.size(); ++number)
                    file.clipIds[number] = clipNames->find(file.clips.texts[number], file.clips.hashes[number]);
            }
            {
                std::lock_guard lock(m_mutex);
                m_ready[index] = true;
            }
            m_readyChanged.notify_all();
        }
    }

    const std::vector<Job> m_jobs;
    std::vector<ParsedFile> m_files; // by job; each written by one reader before it is ready
    std::vector<bool> m_ready;       // under m_mutex
    const std::atomic<bool> &m_stop;
    const qint64 m_beginMSecs;
    const qint64 m_endMSecs;
    size_t m_readAhead = 0;

    std::mutex m_mutex;
    std::condition_variable m_mayStart;
    std::condition_variable m_readyChanged;
    size_t m_next = 0;  // the next job to start
    size_t m_taken = 0; // jobs the import has asked for
    size_t m_readersWaiting = 0; // for room ahead of the import
    std::vector<ParsedFile> m_spareFiles; // released, empty, with their memory
    std::shared_ptr<const SharedTextTable::Snapshot> m_clipNames; // the latest published
    bool m_stopping = false;
    std::vector<std::thread> m_threads; // last: started once the rest is made
};

// The names of an import, each once, numbered in order of first appearance.
// Complete once its events are made: they point to its texts.
struct LogEventAnalyzer::ImportTexts : LogEventTextOwner
{
    SharedTextTable clipNames;
    SharedTextTable playlistNames;
    SharedTextTable actions;
};

// What one import keeps between its files and lines.
struct LogEventAnalyzer::ImportState
{
    // What an action means, found once per action text.
    struct ActionKind
    {
        bool isStart = false;
        bool isDropped = false;
    };
    // An event before it is made: names by number; its end is the start of
    // the next one read. A year of them is written once and read twice:
    // 24 bytes, not 32.
    struct Event
    {
        Event(const LogDateTime &start, int32_t playlistId, int32_t actionId, int32_t clipId, int32_t productType)
            : startMSecs(start.msecsSinceEpoch()), startOffset(start.offsetFromUtc()), playlistId(playlistId),
              clipId(clipId), actionAndProduct(uint32_t(actionId) << 2 | uint32_t(productType))
        {
        }
        // Always set: a line without a valid start is no event.
        LogDateTime start() const { return LogDateTime(startMSecs, startOffset); }
        // Action numbers stay far below 2^30 (a table of that many texts
        // would not fit in memory); product types are 0 to 2.
        int32_t actionId() const { return int32_t(actionAndProduct >> 2); }
        int32_t productType() const { return int32_t(actionAndProduct & 3); }

        qint64 startMSecs;
        int32_t startOffset;
        int32_t playlistId;
        int32_t clipId;
        uint32_t actionAndProduct;
    };
    static_assert(sizeof(Event) == 24);

    qint64 beginMSecs = 0;
    qint64 endMSecs = 0;
    std::vector<ActionKind> actionKinds[3]; // by product type, then action number
    ChunkedArray<Event> events;
    // The events listed, all but the dropped ones, by their places in
    // `events`, and how many of them each clip has: made as the lines are
    // merged, not in a pass of their own over a year of events.
    std::vector<int32_t, HugePageAllocator<int32_t>> readPositions;
    std::vector<int32_t> listedByClip;
    const QByteArray noClipLogNameUtf8 = kNoClipLogName.toUtf8();
    const uint64_t noClipLogNameHash = SharedTextTable::hashOfUtf8(noClipLogNameUtf8);
};

LogEventAnalyzer::LogEventAnalyzer() : m_texts(new ImportTexts) {}
LogEventAnalyzer::~LogEventAnalyzer() = default;

bool LogEventAnalyzer::isValidLog(const LogEvent &event)
{
    return isStartAction(event.action());
}

void LogEventAnalyzer::updateEventLogsEndTimes(const LogEventList &events)
{
    if (events.isEmpty())
        return;
    for (qsizetype index = 0; index + 1 < events.size(); ++index)
        events[index]->setEndDate(events[index + 1]->startDateTime());
    events.last()->setDuration(LogEvent::kUnknownDuration);
}

void LogEventAnalyzer::parseFile(const QString &path, int32_t productType, const std::atomic<bool> &stop,
                                 qint64 beginMSecs, qint64 endMSecs, LocalTimeConverter &converter, ParsedFile &file)
{
    if (!readLogFile(path, &file.bytes, &file.failure))
        return;
    const char *character = file.bytes.constData();
    const char *const end = character + file.bytes.size();
    // A byte-order mark is no text.
    if (end - character >= 3 && std::memcmp(character, "\xEF\xBB\xBF", 3) == 0)
        character += 3;
    if (character == end) {
        file.empty = true;
        return;
    }

    constexpr qint64 kNoDay = INT64_MIN;
    // Most lines have the line before's date.
    QByteArrayView lastDateText;
    bool hasLastDate = false;
    qint64 lastDayNumber = kNoDay; // days since 1970-01-01
    QByteArrayView fields[kFieldsRead];
    int32_t lastPlaylist = -1;
    size_t lineCount = 0;
    // Lines end at LF, CR or CR LF; their fields at TAB.
    while (character < end) {
        if ((++lineCount & 1023) == 0 && stop.load(std::memory_order_relaxed))
            return;
        const char *const lineStart = character;
        const char *fieldStart = character;
        qsizetype fieldCount = 0;
        for (;;) {
            if (character < end) {
                const auto unit = static_cast<unsigned char>(*character);
                // Most bytes are above every separator.
                if (unit > '\r' || (unit != '\t' && unit != '\n' && unit != '\r')) {
                    ++character;
                    continue;
                }
            }
            if (fieldCount < kFieldsRead)
                fields[fieldCount] = QByteArrayView(fieldStart, character - fieldStart);
            ++fieldCount;
            if (character == end || *character != '\t')
                break;
            fieldStart = ++character;
        }
        const QByteArrayView line(lineStart, character - lineStart);
        if (character < end)
            character += (*character == '\r' && character + 1 < end && character[1] == '\n') ? 2 : 1;

        if (fieldCount < 6 || holdsScheduledStart(line))
            continue;
        const QByteArrayView dateText = fields[kDateField];
        if (!hasLastDate || dateText != lastDateText) {
            int date[3];
            hasLastDate = true;
            lastDateText = dateText;
            lastDayNumber = threeNumbers(dateText, '-', date) && QDate::isValid(date[0], date[1], date[2])
                                ? QDate(date[0], date[1], date[2]).toJulianDay() - kJulianDayOf1970
                                : kNoDay;
        }
        int time[3];
        if (lastDayNumber == kNoDay || !threeNumbers(fields[kTimeField], ':', time)
            || !QTime::isValid(time[0], time[1], time[2]))
            continue;
        const LogDateTime start = converter.instant(lastDayNumber * 86400 + time[0] * 3600 + time[1] * 60 + time[2]);
        if (!start.isValid() || start.msecsSinceEpoch() < beginMSecs || start.msecsSinceEpoch() > endMSecs)
            continue;

        // Most lines repeat the line before's playlist.
        const QByteArrayView playlist = productType == LogEvent::ProductTypeVanteloNode && fieldCount > kNodePlaylistField
                                            ? fields[kNodePlaylistField]
                                            : fields[kPlaylistField];
        if (lastPlaylist < 0 || playlist != file.playlists.texts[size_t(lastPlaylist)])
            lastPlaylist = file.playlists.number(playlist, SharedTextTable::hashOfUtf8(playlist));
        const QByteArrayView action = fields[kActionField];
        const int32_t actionNumber = file.actions.number(action, SharedTextTable::hashOfUtf8(action));
        int32_t clipNumber = -1;
        if (fieldCount > kClipField) {
            const QByteArrayView clip = fields[kClipField];
            clipNumber = file.clips.number(clip, SharedTextTable::hashOfUtf8(clip));
        }
        file.lines.push_back({start, lastPlaylist, actionNumber, clipNumber});
    }
}

void LogEventAnalyzer::importLogEventWithContentOfPath(const QStringList &paths, const QDateTime &beginDate,
                                                       const QDateTime &endDate, const QString &selectedNode)
{
    m_logEvents.clear();
    m_eventBlocks.clear();
    m_texts.reset(new ImportTexts);
    m_eventClipIds.clear();
    m_eventIsStart.clear();
    m_clipEventStarts.clear();
    m_clipEventPositions.clear();

    ImportState state;
    if (beginDate.isValid() && endDate.isValid()) {
        state.beginMSecs = beginDate.toMSecsSinceEpoch();
        state.endMSecs = endDate.toMSecsSinceEpoch();
        // The files to read, known before any is: the readers start at once.
        std::vector<FileReaders::Job> jobs;
        std::vector<std::optional<int32_t>> productTypes;
        for (const QString &path : paths) {
            std::optional<int32_t> productType = productTypeOfPath(path);
            if (productType && *productType == LogEvent::ProductTypeVanteloNode) {
                const std::optional<QString> node = nodeName(path);
                if (!node || selectedNode.isNull() || *node != selectedNode)
                    productType = -1; // not read, and nothing said
            }
            if (productType && *productType >= 0)
                jobs.push_back({path, *productType});
            productTypes.push_back(productType);
        }
        FileReaders readers(std::move(jobs), m_mustStopThread, state.beginMSecs, state.endMSecs);
        // Taken in the order given, as one thread reading them would.
        size_t job = 0;
        int32_t publishedClipNames = 0;
        for (qsizetype index = 0; index < paths.size(); ++index) {
            if (mustStopThread())
                break;
            const QString &path = paths[index];
            const std::optional<int32_t> &productType = productTypes[size_t(index)];
            if (!productType) {
                qCWarning(lcTools).noquote() << QStringLiteral("File:%1 is not supported for analyze").arg(path);
                continue;
            }
            if (*productType < 0)
                continue;
            if (m_willReadFileHook)
                m_willReadFileHook(path);
            mergeFile(path, readers.take(job), *productType, state);
            readers.release(job);
            ++job;
            // A new snapshot once the names have grown by a quarter: a copy
            // of the table's places each time, a few in all.
            const int32_t clipNameCount = m_texts->clipNames.size();
            if (clipNameCount >= publishedClipNames + std::max(64, publishedClipNames / 4)) {
                readers.publishClipNames(m_texts->clipNames.snapshot());
                publishedClipNames = clipNameCount;
            }
        }
    }

    // Also after a stop: what was read is complete in itself.
    makeEvents(state);
}

void LogEventAnalyzer::mergeFile(const QString &path, ParsedFile &file, int32_t productType, ImportState &state)
{
    if (!file.failure.isEmpty()) {
        qCWarning(lcTools).noquote() << QStringLiteral("File:%1 cannot be read: %2").arg(path, file.failure);
        qCWarning(lcTools).noquote() << QStringLiteral("%1 have no item!").arg(path);
        return;
    }
    if (file.empty) {
        qCWarning(lcTools).noquote() << QStringLiteral("%1 have no item!").arg(path);
        return;
    }

    // Each name of the file once: its number in the file gives its number in
    // the import. Clip names are many and looked up in no particular order:
    // the places in the table of the names further on are asked for ahead,
    // then the bytes those places hold, so that each finds its own in the
    // cache.
    std::vector<int32_t> playlistIds, actionIds, clipIds;
    playlistIds.reserve(file.playlists.texts.size());
    for (size_t number = 0; number < file.playlists.texts.size(); ++number)
        playlistIds.push_back(m_texts->playlistNames.insertUtf8(file.playlists.texts[number], file.playlists.hashes[number]));
    std::vector<ImportState::ActionKind> &kinds = state.actionKinds[productType];
    actionIds.reserve(file.actions.texts.size());
    for (size_t number = 0; number < file.actions.texts.size(); ++number) {
        const int32_t actionId = m_texts->actions.insertUtf8(file.actions.texts[number], file.actions.hashes[number]);
        while (int32_t(kinds.size()) <= actionId) {
            const QString &known = m_texts->actions.text(int32_t(kinds.size()));
            kinds.push_back({isStartAction(known), isDroppedAction(productType, known)});
        }
        actionIds.push_back(actionId);
    }
    // The names the reader found are known; the others are looked up (and
    // added) in the order of the file.
    const std::vector<uint64_t> &clipHashes = file.clips.hashes;
    clipIds.assign(clipHashes.size(), -1);
    std::vector<uint32_t> unknown;
    for (size_t number = 0; number < clipHashes.size(); ++number) {
        if (number < file.clipIds.size() && file.clipIds[number] >= 0)
            clipIds[number] = file.clipIds[number];
        else
            unknown.push_back(uint32_t(number));
    }
    constexpr size_t kSlotLookAhead = 16;
    constexpr size_t kTextLookAhead = 8;
    for (size_t order = 0; order < std::min(kSlotLookAhead, unknown.size()); ++order)
        m_texts->clipNames.prefetchSlot(clipHashes[unknown[order]]);
    for (size_t order = 0; order < unknown.size(); ++order) {
        if (order + kSlotLookAhead < unknown.size())
            m_texts->clipNames.prefetchSlot(clipHashes[unknown[order + kSlotLookAhead]]);
        if (order + kTextLookAhead < unknown.size())
            m_texts->clipNames.prefetchText(clipHashes[unknown[order + kTextLookAhead]]);
        const uint32_t number = unknown[order];
        clipIds[number] = m_texts->clipNames.insertUtf8(file.clips.texts[number], clipHashes[number]);
    }
    int32_t noClipId = -1;
    state.listedByClip.resize(size_t(m_texts->clipNames.size()), 0);

    for (const ParsedFile::Line &line : file.lines) {
        if (mustStopThread())
            return;
        int32_t clipId;
        if (line.clip >= 0) {
            clipId = clipIds[size_t(line.clip)];
        } else {
            if (noClipId < 0) {
                noClipId = m_texts->clipNames.insertUtf8(state.noClipLogNameUtf8, state.noClipLogNameHash);
                state.listedByClip.resize(size_t(m_texts->clipNames.size()), 0);
            }
            clipId = noClipId;
        }
        const int32_t actionId = actionIds[size_t(line.action)];
        // A dropped event is not listed; it still ends the one read before it.
        const ImportState::ActionKind &kind = kinds[size_t(actionId)];
        if (!kind.isDropped) {
            state.readPositions.push_back(int32_t(state.events.size()));
            m_eventClipIds.push_back(clipId);
            m_eventIsStart.push_back(kind.isStart);
            ++state.listedByClip[size_t(clipId)];
        }
        state.events.push_back(
            ImportState::Event(line.start, playlistIds[size_t(line.playlist)], actionId, clipId, productType));
    }
}

void LogEventAnalyzer::makeEvents(ImportState &state)
{
    const std::vector<int32_t, HugePageAllocator<int32_t>> &readPositions = state.readPositions;
    const size_t kept = readPositions.size();
    buildClipIndex(state.listedByClip);

    // The events are made clip by clip, so that a clip's lie together; the
    // list keeps the order read. Runs of whole blocks are made on several
    // threads: each event's place in the list and its line's figures are
    // far apart in memory, and threads wait for them side by side. The
    // list's buffer is as large and as fresh as the arrays above.
    m_logEvents.reserve(qsizetype(kept));
    adviseHugePages(m_logEvents.data(), kept * sizeof(std::shared_ptr<LogEvent>));
    m_logEvents.resize(qsizetype(kept));
    const size_t blockCount = (kept + kEventsPerBlock - 1) / kEventsPerBlock;
    m_eventBlocks.resize(blockCount);
    std::shared_ptr<LogEvent> *const listed = m_logEvents.data();
    const ImportTexts &texts = *m_texts;
    const auto makeBlocks = [this, &state, &texts, &readPositions, kept, listed](size_t firstBlock, size_t endBlock) {
        for (size_t blockIndex = firstBlock; blockIndex < endBlock; ++blockIndex) {
            const size_t first = blockIndex * kEventsPerBlock;
            const size_t end = std::min(kept, first + kEventsPerBlock);
            auto block = std::make_shared<LogEventBlock>(
                QExplicitlySharedDataPointer<const LogEventTextOwner>(m_texts.data()), end - first);
            // Each event's place in the list and the figures of its line lie
            // anywhere in memory: both are asked for ahead, the place a few
            // events before the line (which needs the place read first).
            constexpr size_t kPlaceLookAhead = 16;
            constexpr size_t kLineLookAhead = 8;
            for (size_t order = first; order < end; ++order) {
                if (order + kPlaceLookAhead < end) {
                    const auto ahead = size_t(m_clipEventPositions[order + kPlaceLookAhead]);
                    __builtin_prefetch(&readPositions[ahead]);
                    __builtin_prefetch(&listed[ahead], 1);
                }
                if (order + kLineLookAhead < end)
                    __builtin_prefetch(&state.events[size_t(readPositions[size_t(m_clipEventPositions[order + kLineLookAhead])])]);
                const auto position = size_t(m_clipEventPositions[order]);
                const auto readPosition = size_t(readPositions[position]);
                const ImportState::Event &read = state.events[readPosition];
                LogEvent &event = block->emplace(read.start(), texts.playlistNames.text(read.playlistId),
                                                 texts.clipNames.text(read.clipId), texts.actions.text(read.actionId()));
                event.setProductType(read.productType());
                // Each event ends where the next one read starts; the last
                // one read has no end.
                if (readPosition + 1 < state.events.size())
                    event.setEndDate(state.events[readPosition + 1].start());
                else
                    event.setDuration(LogEvent::kUnknownDuration);
                listed[position] = std::shared_ptr<LogEvent>(block, &event);
            }
            m_eventBlocks[blockIndex] = std::move(block);
        }
    };
    inParallel(blockCount, 4, makeBlocks);
}

void LogEventAnalyzer::buildClipIndex(const std::vector<int32_t> &listedByClip)
{
    // A counting sort of the event positions by clip id (stable: each clip's
    // events stay in the order read); the counts were made as the events were
    // listed.
    const auto clipCount = size_t(m_texts->clipNames.size());
    m_clipEventStarts.assign(clipCount + 1, 0);
    for (size_t clipId = 0; clipId < clipCount && clipId < listedByClip.size(); ++clipId)
        m_clipEventStarts[clipId + 1] = m_clipEventStarts[clipId] + listedByClip[clipId];
    for (size_t clipId = listedByClip.size(); clipId < clipCount; ++clipId)
        m_clipEventStarts[clipId + 1] = m_clipEventStarts[clipId];
    m_clipEventPositions.resize(m_eventClipIds.size());
    std::vector<int32_t> fill(m_clipEventStarts.begin(), m_clipEventStarts.end() - 1);
    for (size_t position = 0; position < m_eventClipIds.size(); ++position)
        m_clipEventPositions[size_t(fill[size_t(m_eventClipIds[position])]++)] = int32_t(position);
}

std::shared_ptr<LogEvent> LogEventAnalyzer::clipOrderedEvent(size_t order) const
{
    const std::shared_ptr<LogEventBlock> &block = m_eventBlocks[order / kEventsPerBlock];
    return std::shared_ptr<LogEvent>(block, &(*block)[order % kEventsPerBlock]);
}

LogEventAnalyzer::LogEventList LogEventAnalyzer::logEventsForClipName(const QString &clipName) const
{
    LogEventList events;
    const int32_t found = m_texts->clipNames.find(clipName);
    if (found < 0 || size_t(found) + 1 >= m_clipEventStarts.size())
        return events;
    const auto clipId = size_t(found);
    const auto first = size_t(m_clipEventStarts[clipId]);
    const auto last = size_t(m_clipEventStarts[clipId + 1]);
    events.reserve(qsizetype(last - first));
    // A clip's events lie together, in the order read.
    for (size_t order = first; order < last; ++order)
        events.append(clipOrderedEvent(order));
    return events;
}

const LogEventAnalyzer::LogEventSummaryList &LogEventAnalyzer::logEventSummaryArray()
{
    m_logEventSummary.clear();
    const auto clipCount = m_clipEventStarts.empty() ? size_t(0) : m_clipEventStarts.size() - 1;

    // Every clip's figures, clip by clip (as the events lie), runs of clips
    // on several threads: the events are read once, front to back...
    std::vector<int32_t> counts(clipCount, 0);
    std::vector<double> totals(clipCount, 0.0);
    std::vector<const LogEvent *> latestStarts(clipCount, nullptr);
    inParallel(clipCount, 1024, [&](size_t firstClip, size_t endClip) {
        for (size_t clipId = firstClip; clipId < endClip; ++clipId) {
            const auto first = size_t(m_clipEventStarts[clipId]);
            const auto last = size_t(m_clipEventStarts[clipId + 1]);
            double total = 0.0;
            const LogEvent *latest = nullptr;
            for (size_t order = first; order < last; ++order) {
                if (mustStopThread())
                    return;
                const LogEvent &event = (*m_eventBlocks[order / kEventsPerBlock])[order % kEventsPerBlock];
                if (event.duration() != LogEvent::kUnknownDuration)
                    total += event.duration();
                if (!latest || event.startDateTime().msecsSinceEpoch() > latest->startDateTime().msecsSinceEpoch())
                    latest = &event;
            }
            counts[clipId] = int32_t(last - first);
            totals[clipId] = total;
            latestStarts[clipId] = latest;
        }
    });
    if (mustStopThread())
        return m_logEventSummary;

    // ...then the summaries in the order of each clip's first start event.
    std::vector<bool> summarised(clipCount, false);
    for (qsizetype index = 0; index < m_logEvents.size(); ++index) {
        if (mustStopThread())
            break;
        const auto clipId = size_t(m_eventClipIds[size_t(index)]);
        if (!m_eventIsStart[size_t(index)] || summarised[clipId])
            continue;
        summarised[clipId] = true;
        const LogEvent &event = *m_logEvents[index];
        auto summary = std::make_shared<LogEventSummary>();
        summary->setClipName(event.clipName());
        summary->setPassageFrequency(counts[clipId]);
        summary->setTotalDuration(totals[clipId]);
        summary->setFirstDiff(event.startDateTime());
        summary->setLastDiff(latestStarts[clipId]->startDateTime());
        summary->setProductType(event.productType());
        m_logEventSummary.append(std::move(summary));
    }
    return m_logEventSummary;
}

} // namespace tools
