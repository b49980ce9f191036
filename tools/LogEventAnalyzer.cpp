#include "tools/LogEventAnalyzer.h"

#include "tools/LocalTimeConverter.h"
#include "tools/ToolsLogging.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <climits>
#include <optional>
#include <unordered_set>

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
    qint64 beginMSecs = 0;
    qint64 endMSecs = 0;
    LocalTimeConverter converter;
    // Playlist names and actions, one copy of each (clip names have ids).
    std::unordered_set<QString, TextHash, TextEqual> texts;
    // Most lines repeat the line before's playlist.
    QString lastPlaylistName;
    QString lastAction;
    std::vector<bool> dropped; // beside m_logEvents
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
    m_clipIds.clear();
    m_clipNames.clear();
    m_eventClipIds.clear();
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

    // Lines end at LF, CR or CR LF.
    const QChar *next = text.constData();
    const QChar *const end = next + text.size();
    while (next < end) {
        if (mustStopThread())
            return;
        const QChar *lineStart = next;
        while (next < end && *next != u'\n' && *next != u'\r')
            ++next;
        const QStringView line(lineStart, next);
        if (next < end)
            next += (*next == u'\r' && next + 1 < end && next[1] == u'\n') ? 2 : 1;
        importLine(line, productType, state);
    }
}

void LogEventAnalyzer::importLine(QStringView line, int32_t productType, ImportState &state)
{
    QStringView fields[kFieldsRead];
    qsizetype fieldCount = 0;
    const QChar *fieldStart = line.data();
    const QChar *const lineEnd = line.data() + line.size();
    for (const QChar *character = fieldStart;; ++character) {
        if (character == lineEnd || *character == u'\t') {
            if (fieldCount < kFieldsRead)
                fields[fieldCount] = QStringView(fieldStart, character);
            ++fieldCount;
            if (character == lineEnd)
                break;
            fieldStart = character + 1;
        }
    }
    if (fieldCount < 6 || line.contains(kScheduledStart))
        return;

    int date[3];
    int time[3];
    if (!threeNumbers(fields[kDateField], u'-', date) || !threeNumbers(fields[kTimeField], u':', time))
        return;
    if (!QDate::isValid(date[0], date[1], date[2]) || !QTime::isValid(time[0], time[1], time[2]))
        return;
    const LogDateTime start =
        state.converter.instant(QDate(date[0], date[1], date[2]), QTime(time[0], time[1], time[2]));
    if (!start.isValid() || start.msecsSinceEpoch() < state.beginMSecs || start.msecsSinceEpoch() > state.endMSecs)
        return;

    const QStringView playlistField = productType == LogEvent::ProductTypeVanteloNode && fieldCount > kNodePlaylistField
                                          ? fields[kNodePlaylistField]
                                          : fields[kPlaylistField];
    const auto shared = [&state](QStringView text, QString &last) -> const QString & {
        if (last.size() == text.size() && last == text)
            return last;
        auto found = state.texts.find(text);
        if (found == state.texts.end())
            found = state.texts.insert(text.toString()).first;
        last = *found;
        return last;
    };
    const QString &playlistName = shared(playlistField, state.lastPlaylistName);
    const QString &action = shared(fields[kActionField], state.lastAction);
    const int32_t clipId = clipIdForName(fieldCount > kClipField ? fields[kClipField] : QStringView(kNoClipLogName));

    auto event = std::make_shared<LogEvent>(start, playlistName, m_clipNames[size_t(clipId)], action);
    event->setProductType(productType);
    m_logEvents.append(std::move(event));
    m_eventClipIds.push_back(clipId);
    state.dropped.push_back(isDroppedAction(productType, action));
}

int32_t LogEventAnalyzer::clipIdForName(QStringView clipName)
{
    const auto found = m_clipIds.find(clipName);
    if (found != m_clipIds.end())
        return found->second;
    const auto clipId = int32_t(m_clipNames.size());
    m_clipNames.push_back(clipName.toString());
    m_clipIds.emplace(m_clipNames.back(), clipId);
    return clipId;
}

void LogEventAnalyzer::removeDroppedEvents(const std::vector<bool> &dropped)
{
    if (std::find(dropped.begin(), dropped.end(), true) == dropped.end())
        return;
    LogEventList kept;
    kept.reserve(m_logEvents.size());
    std::vector<int32_t> keptClipIds;
    keptClipIds.reserve(m_eventClipIds.size());
    for (qsizetype index = 0; index < m_logEvents.size(); ++index) {
        if (dropped[size_t(index)])
            continue;
        kept.append(std::move(m_logEvents[index]));
        keptClipIds.push_back(m_eventClipIds[size_t(index)]);
    }
    m_logEvents = std::move(kept);
    m_eventClipIds = std::move(keptClipIds);
}

void LogEventAnalyzer::buildClipIndex()
{
    // A counting sort of the event positions by clip id.
    m_clipEventStarts.assign(m_clipNames.size() + 1, 0);
    for (const int32_t clipId : m_eventClipIds)
        ++m_clipEventStarts[size_t(clipId) + 1];
    for (size_t clipId = 0; clipId < m_clipNames.size(); ++clipId)
        m_clipEventStarts[clipId + 1] += m_clipEventStarts[clipId];
    m_clipEventPositions.resize(m_eventClipIds.size());
    std::vector<int32_t> fill(m_clipEventStarts.begin(), m_clipEventStarts.end() - 1);
    for (size_t position = 0; position < m_eventClipIds.size(); ++position)
        m_clipEventPositions[size_t(fill[size_t(m_eventClipIds[position])]++)] = int32_t(position);
}

LogEventAnalyzer::LogEventList LogEventAnalyzer::logEventsForClipName(const QString &clipName) const
{
    LogEventList events;
    const auto found = m_clipIds.find(clipName);
    if (found == m_clipIds.end())
        return events;
    const auto clipId = size_t(found->second);
    const int32_t first = m_clipEventStarts[clipId];
    const int32_t last = m_clipEventStarts[clipId + 1];
    events.reserve(last - first);
    for (int32_t index = first; index < last; ++index)
        events.append(m_logEvents[m_clipEventPositions[size_t(index)]]);
    return events;
}

const LogEventAnalyzer::LogEventSummaryList &LogEventAnalyzer::logEventSummaryArray()
{
    m_logEventSummary.clear();
    const size_t clipCount = m_clipNames.size();

    // Every clip's figures in one pass over the events...
    std::vector<int32_t> counts(clipCount, 0);
    std::vector<double> totals(clipCount, 0.0);
    std::vector<qsizetype> latestStarts(clipCount, -1);
    for (qsizetype index = 0; index < m_logEvents.size(); ++index) {
        if (mustStopThread())
            return m_logEventSummary;
        const LogEvent &event = *m_logEvents[index];
        const auto clipId = size_t(m_eventClipIds[size_t(index)]);
        ++counts[clipId];
        if (event.duration() != LogEvent::kUnknownDuration)
            totals[clipId] += event.duration();
        qsizetype &latest = latestStarts[clipId];
        if (latest < 0 || event.startDateTime().msecsSinceEpoch() > m_logEvents[latest]->startDateTime().msecsSinceEpoch())
            latest = index;
    }

    // ...then the summaries in the order of each clip's first start event.
    std::vector<bool> summarised(clipCount, false);
    for (qsizetype index = 0; index < m_logEvents.size(); ++index) {
        if (mustStopThread())
            break;
        const LogEvent &event = *m_logEvents[index];
        const auto clipId = size_t(m_eventClipIds[size_t(index)]);
        if (!isValidLog(event) || summarised[clipId])
            continue;
        summarised[clipId] = true;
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
