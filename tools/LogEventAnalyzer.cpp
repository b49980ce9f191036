#include "tools/LogEventAnalyzer.h"

#include "tools/LocalTimeConverter.h"
#include "tools/ToolsLogging.h"

#include <QDate>
#include <QStringMatcher>
#include <QTime>

#include <algorithm>
#include <climits>
#include <optional>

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

// The three numbers of a text holding exactly two separators ("2015-03-02",
// "06:00:00").
bool threeNumbers(QStringView text, char16_t separator, int numbers[3])
{
    const qsizetype first = text.indexOf(QChar(separator));
    if (first < 0)
        return false;
    const qsizetype second = text.indexOf(QChar(separator), first + 1);
    if (second < 0 || text.indexOf(QChar(separator), second + 1) >= 0)
        return false;
    numbers[0] = LogEventAnalyzer::integerValue(text.first(first));
    numbers[1] = LogEventAnalyzer::integerValue(text.sliced(first + 1, second - first - 1));
    numbers[2] = LogEventAnalyzer::integerValue(text.sliced(second + 1));
    return true;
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

} // namespace

// What one import keeps between its files and lines.
struct LogEventAnalyzer::ImportState
{
    // What an action means, found once per action text.
    struct ActionKind
    {
        bool isStart = false;
        bool isDropped = false;
    };

    // Events are made in blocks, each event's pointer sharing its block's
    // count: a million allocations of their own would cost their time, and a
    // count and a heap header each.
    struct EventBlock
    {
        std::vector<LogEvent> events; // never grows past its first capacity
    };
    static constexpr size_t kEventsPerBlock = 4096;

    std::shared_ptr<LogEvent> makeEvent(const LogDateTime &start, const QString &playlistName, const QString &clipName,
                                        const QString &action)
    {
        if (!eventBlock || eventBlock->events.size() == kEventsPerBlock) {
            eventBlock = std::make_shared<EventBlock>();
            eventBlock->events.reserve(kEventsPerBlock);
        }
        LogEvent &event = eventBlock->events.emplace_back(start, playlistName, clipName, action);
        return std::shared_ptr<LogEvent>(eventBlock, &event);
    }

    qint64 beginMSecs = 0;
    qint64 endMSecs = 0;
    LocalTimeConverter converter;
    std::shared_ptr<EventBlock> eventBlock;
    // Playlist names and actions, one copy of each.
    SharedTextTable playlistNames;
    SharedTextTable actions;
    std::vector<ActionKind> actionKinds[3]; // by product type, then action number
    // Most lines repeat the line before's date and playlist.
    QString lastDateText;
    qint64 lastDayNumber = 0; // days since 1970-01-01, or kNoDay
    int32_t lastPlaylistId = -1;
    std::vector<bool> dropped; // beside m_logEvents
    std::vector<LineFields> lines; // of the file being read
    const uint64_t noClipLogNameHash = SharedTextTable::hashOf(kNoClipLogName);

    static constexpr qint64 kNoDay = INT64_MIN;
};

LogEventAnalyzer::LogEventAnalyzer() = default;
LogEventAnalyzer::~LogEventAnalyzer() = default;

bool LogEventAnalyzer::isValidLog(const LogEvent &event)
{
    const QString &action = event.action();
    return action == kClipStart || action == kManualStart || action == kLiveStart || action == kScheduledStart;
}

void LogEventAnalyzer::updateEventLogsEndTimes(const LogEventList &events)
{
    if (events.isEmpty())
        return;
    for (qsizetype index = 0; index + 1 < events.size(); ++index)
        events[index]->setEndDate(events[index + 1]->startDateTime());
    events.last()->setDuration(LogEvent::kUnknownDuration);
}

void LogEventAnalyzer::importLogEventWithContentOfPath(const QStringList &paths, const QDateTime &beginDate,
                                                       const QDateTime &endDate, const QString &selectedNode)
{
    m_logEvents.clear();
    m_clipNames.clear();
    m_eventClipIds.clear();
    m_eventIsStart.clear();
    m_clipEventStarts.clear();
    m_clipEventPositions.clear();

    ImportState state;
    if (beginDate.isValid() && endDate.isValid()) {
        state.beginMSecs = beginDate.toMSecsSinceEpoch();
        state.endMSecs = endDate.toMSecsSinceEpoch();
        for (const QString &path : paths) {
            if (mustStopThread())
                break;
            const std::optional<int32_t> productType = productTypeOfPath(path);
            if (!productType) {
                qCWarning(lcTools).noquote() << QStringLiteral("File:%1 is not supported for analyze").arg(path);
                continue;
            }
            if (*productType == LogEvent::ProductTypeVanteloNode) {
                const std::optional<QString> node = nodeName(path);
                if (!node || selectedNode.isNull() || *node != selectedNode)
                    continue;
            }
            if (m_willReadFileHook)
                m_willReadFileHook(path);
            importFile(path, *productType, state);
        }
    }

    // Also after a stop: what was read is complete in itself.
    updateEventLogsEndTimes(m_logEvents);
    removeDroppedEvents(state.dropped);
    buildClipIndex();
}

void LogEventAnalyzer::importFile(const QString &path, int32_t productType, ImportState &state)
{
    QString text;
    QString reason;
    if (!readLogFile(path, &text, &reason)) {
        qCWarning(lcTools).noquote() << QStringLiteral("File:%1 cannot be read: %2").arg(path, reason);
        qCWarning(lcTools).noquote() << QStringLiteral("%1 have no item!").arg(path);
        return;
    }
    if (text.isEmpty()) {
        qCWarning(lcTools).noquote() << QStringLiteral("%1 have no item!").arg(path);
        return;
    }

    // One pass over the text finds both the lines (ending at LF, CR or CR
    // LF) and their fields. The text ends with a NUL past its last
    // character, which stands for the end of the last line.
    std::vector<LineFields> &lines = state.lines;
    lines.clear();
    const QChar *character = text.constData();
    const QChar *const end = character + text.size();
    while (character < end) {
        LineFields &line = lines.emplace_back();
        const QChar *const lineStart = character;
        const QChar *fieldStart = character;
        for (;; ++character) {
            const char16_t unit = character->unicode();
            // Most characters are above every separator.
            if (unit > u'\r' || (unit != u'\t' && unit != u'\n' && unit != u'\r' && (unit != 0 || character != end)))
                continue;
            if (line.fieldCount < kFieldsRead)
                line.fields[line.fieldCount] = QStringView(fieldStart, character);
            ++line.fieldCount;
            if (unit != u'\t')
                break;
            fieldStart = character + 1;
        }
        line.line = QStringView(lineStart, character);
        if (character < end)
            character += (*character == u'\r' && character + 1 < end && character[1] == u'\n') ? 2 : 1;
        line.clipNameHash = line.fieldCount > kClipField ? SharedTextTable::hashOf(line.fields[kClipField])
                                                         : state.noClipLogNameHash;
    }

    // Clip names are many and looked up in no particular order: the places
    // in the table of the names of lines further on are asked for ahead,
    // then the texts those places hold, so that each line finds its own in
    // the cache.
    constexpr size_t kSlotLookAhead = 16;
    constexpr size_t kTextLookAhead = 8;
    for (size_t index = 0; index < std::min(kSlotLookAhead, lines.size()); ++index)
        m_clipNames.prefetchSlot(lines[index].clipNameHash);
    for (size_t index = 0; index < lines.size(); ++index) {
        if (mustStopThread())
            return;
        if (index + kSlotLookAhead < lines.size())
            m_clipNames.prefetchSlot(lines[index + kSlotLookAhead].clipNameHash);
        if (index + kTextLookAhead < lines.size())
            m_clipNames.prefetchText(lines[index + kTextLookAhead].clipNameHash);
        importLine(lines[index], productType, state);
    }
}

void LogEventAnalyzer::importLine(const LineFields &line, int32_t productType, ImportState &state)
{
    static const QStringMatcher scheduledStart(kScheduledStart);
    const QStringView *const fields = line.fields;
    const qsizetype fieldCount = line.fieldCount;

    if (fieldCount < 6 || scheduledStart.indexIn(line.line) >= 0)
        return;

    // The day: most lines have the line before's.
    const QStringView dateText = fields[kDateField];
    if (dateText != state.lastDateText) {
        int date[3];
        state.lastDateText = dateText.toString();
        state.lastDayNumber = threeNumbers(dateText, u'-', date) && QDate::isValid(date[0], date[1], date[2])
                                  ? QDate(date[0], date[1], date[2]).toJulianDay() - kJulianDayOf1970
                                  : ImportState::kNoDay;
    }
    int time[3];
    if (state.lastDayNumber == ImportState::kNoDay || !threeNumbers(fields[kTimeField], u':', time)
        || !QTime::isValid(time[0], time[1], time[2]))
        return;
    const LogDateTime start =
        state.converter.instant(state.lastDayNumber * 86400 + time[0] * 3600 + time[1] * 60 + time[2]);
    if (!start.isValid() || start.msecsSinceEpoch() < state.beginMSecs || start.msecsSinceEpoch() > state.endMSecs)
        return;

    const QStringView playlistField = productType == LogEvent::ProductTypeVanteloNode && fieldCount > kNodePlaylistField
                                          ? fields[kNodePlaylistField]
                                          : fields[kPlaylistField];
    if (state.lastPlaylistId < 0 || state.playlistNames.text(state.lastPlaylistId) != playlistField)
        state.lastPlaylistId = state.playlistNames.insert(playlistField);
    const int32_t actionId = state.actions.insert(fields[kActionField]);
    const QString &action = state.actions.text(actionId);
    std::vector<ImportState::ActionKind> &kinds = state.actionKinds[productType];
    while (int32_t(kinds.size()) <= actionId) {
        const QString &known = state.actions.text(int32_t(kinds.size()));
        kinds.push_back({known == kClipStart || known == kManualStart || known == kLiveStart || known == kScheduledStart,
                         isDroppedAction(productType, known)});
    }
    const int32_t clipId =
        m_clipNames.insert(fieldCount > kClipField ? fields[kClipField] : QStringView(kNoClipLogName), line.clipNameHash);

    std::shared_ptr<LogEvent> event =
        state.makeEvent(start, state.playlistNames.text(state.lastPlaylistId), m_clipNames.text(clipId), action);
    event->setProductType(productType);
    m_logEvents.append(std::move(event));
    m_eventClipIds.push_back(clipId);
    m_eventIsStart.push_back(kinds[size_t(actionId)].isStart);
    state.dropped.push_back(kinds[size_t(actionId)].isDropped);
}

void LogEventAnalyzer::removeDroppedEvents(const std::vector<bool> &dropped)
{
    if (std::find(dropped.begin(), dropped.end(), true) == dropped.end())
        return;
    qsizetype kept = 0;
    for (qsizetype index = 0; index < m_logEvents.size(); ++index) {
        if (dropped[size_t(index)])
            continue;
        if (kept != index) {
            m_logEvents[kept] = std::move(m_logEvents[index]);
            m_eventClipIds[size_t(kept)] = m_eventClipIds[size_t(index)];
            m_eventIsStart[size_t(kept)] = m_eventIsStart[size_t(index)];
        }
        ++kept;
    }
    m_logEvents.resize(kept);
    m_eventClipIds.resize(size_t(kept));
    m_eventIsStart.resize(size_t(kept));
}

void LogEventAnalyzer::buildClipIndex()
{
    // A counting sort of the event positions by clip id.
    const auto clipCount = size_t(m_clipNames.size());
    m_clipEventStarts.assign(clipCount + 1, 0);
    for (const int32_t clipId : m_eventClipIds)
        ++m_clipEventStarts[size_t(clipId) + 1];
    for (size_t clipId = 0; clipId < clipCount; ++clipId)
        m_clipEventStarts[clipId + 1] += m_clipEventStarts[clipId];
    m_clipEventPositions.resize(m_eventClipIds.size());
    std::vector<int32_t> fill(m_clipEventStarts.begin(), m_clipEventStarts.end() - 1);
    for (size_t position = 0; position < m_eventClipIds.size(); ++position)
        m_clipEventPositions[size_t(fill[size_t(m_eventClipIds[position])]++)] = int32_t(position);
}

LogEventAnalyzer::LogEventList LogEventAnalyzer::logEventsForClipName(const QString &clipName) const
{
    LogEventList events;
    const int32_t found = m_clipNames.find(clipName);
    if (found < 0)
        return events;
    const auto clipId = size_t(found);
    const int32_t first = m_clipEventStarts[clipId];
    const int32_t last = m_clipEventStarts[clipId + 1];
    events.reserve(last - first);
    // A clip's events lie far apart, and whoever asks reads them next
    // (details, export, print): ask for all of them at once rather than wait
    // for each in turn, first their places in the list, then the events.
    for (int32_t index = first; index < last; ++index)
        __builtin_prefetch(&m_logEvents[m_clipEventPositions[size_t(index)]]);
    for (int32_t index = first; index < last; ++index) {
        const LogEvent *event = m_logEvents[m_clipEventPositions[size_t(index)]].get();
        __builtin_prefetch(event);
        __builtin_prefetch(reinterpret_cast<const char *>(event) + sizeof(LogEvent) - 1);
    }
    for (int32_t index = first; index < last; ++index)
        events.append(m_logEvents[m_clipEventPositions[size_t(index)]]);
    return events;
}

const LogEventAnalyzer::LogEventSummaryList &LogEventAnalyzer::logEventSummaryArray()
{
    m_logEventSummary.clear();
    const auto clipCount = size_t(m_clipNames.size());

    // Every clip's figures in one pass over the events...
    std::vector<int32_t> counts(clipCount, 0);
    std::vector<double> totals(clipCount, 0.0);
    std::vector<qsizetype> latestStarts(clipCount, -1);
    std::vector<qint64> latestStartMSecs(clipCount, 0);
    for (qsizetype index = 0; index < m_logEvents.size(); ++index) {
        if (mustStopThread())
            return m_logEventSummary;
        const LogEvent &event = *m_logEvents[index];
        const auto clipId = size_t(m_eventClipIds[size_t(index)]);
        ++counts[clipId];
        if (event.duration() != LogEvent::kUnknownDuration)
            totals[clipId] += event.duration();
        const qint64 start = event.startDateTime().msecsSinceEpoch();
        if (latestStarts[clipId] < 0 || start > latestStartMSecs[clipId]) {
            latestStarts[clipId] = index;
            latestStartMSecs[clipId] = start;
        }
    }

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
        summary->setLastDiff(m_logEvents[latestStarts[clipId]]->startDateTime());
        summary->setProductType(event.productType());
        m_logEventSummary.append(std::move(summary));
    }
    return m_logEventSummary;
}

} // namespace tools
