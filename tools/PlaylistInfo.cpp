/*
 * Holds one schedule entry and converts it between its forms: a line of the schedule file, a
 * settings map, and the text, colours and icon the editor shows. Reading fills the members in
 * place and keeps what it cannot replace, so a fresh entry starts from the header's defaults. The
 * display methods compute their result on each call from the current members; attributedFilename()
 * also stores the colour it picked.
 */
#include "tools/PlaylistInfo.h"

#include "KVRIOLib/Utilities/URLAdditions.h"
#include "playlist/PlaylistItem.h"
#include "playlist/ScheduleFileFormat.h"
#include "tools/CTimeFormatter.h"
#include "tools/FinderLabelColors.h"

#include <QBrush>
#include <QFileInfo>
#include <QTextCharFormat>

#include <cmath>

// Outside any namespace: the resource's registration function is global.
// Resources of a static library must be registered by hand, once.
static void initialiseToolsResources()
{
    // The lambda runs on the first call only, as a static local is initialised once, even with
    // several threads calling.
    static const bool initialised = [] {
        Q_INIT_RESOURCE(ToolsResources);
        return true;
    }();
    Q_UNUSED(initialised);
}

namespace tools {

namespace {

// Bool is not among these types, so a stored true is refused as a duration or offset instead of
// being read as 1; text such as "12" is refused too.
bool isNumeric(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// A flag stored as a Boolean or as a number.
bool isFlag(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool || isNumeric(value);
}

AttributedString coloured(const QString &text, const Color &color)
{
    QTextCharFormat format;
    format.setForeground(QBrush(color.toQColor()));
    return AttributedString(text, format);
}

} // namespace

PlaylistInfo::PlaylistInfo() = default;

PlaylistInfo::PlaylistInfo(const QString &line)
{
    readSettingsFromString(line);
}

PlaylistInfo::PlaylistInfo(const QVariantMap &settings)
{
    readSettingsFromDictionary(settings);
}

// Copies all but m_wrong and m_previousLooped, which take their default of false. Declaring the
// copy operations also removes the implicit moves, so std::move on an entry still copies it. A new
// member must be added here and in operator=.
PlaylistInfo::PlaylistInfo(const PlaylistInfo &other)
    : m_url(other.m_url), m_duration(other.m_duration), m_startDateTime(other.m_startDateTime),
      m_offset(other.m_offset), m_textColor(other.m_textColor), m_loop(other.m_loop), m_timed(other.m_timed),
      m_status(other.m_status)
{
}

PlaylistInfo &PlaylistInfo::operator=(const PlaylistInfo &other)
{
    // Self-assignment leaves early because the resets below would otherwise clear the entry's own
    // wrong and previousLooped flags.
    if (this == &other)
        return *this;
    m_url = other.m_url;
    m_duration = other.m_duration;
    m_startDateTime = other.m_startDateTime;
    m_offset = other.m_offset;
    m_textColor = other.m_textColor;
    m_loop = other.m_loop;
    m_timed = other.m_timed;
    m_status = other.m_status;
    m_wrong = false;
    m_previousLooped = false;
    return *this;
}

void PlaylistInfo::readSettingsFromString(const QString &line)
{
    // Cleared first, so that reading a good line recovers an entry that an earlier line made
    // wrong.
    m_wrong = false;
    const QStringList fields = ScheduleFileFormat::fieldsOfLine(line);
    if (fields.size() < ScheduleFileFormat::kFieldCount) {
        m_wrong = true;
        return;
    }
    m_url = QUrl::fromLocalFile(fields.at(ScheduleFileFormat::kPathField));
    m_loop = ScheduleFileFormat::loopFlagValue(fields.at(ScheduleFileFormat::kLoopField)) != 0;
    const QString &dateField = fields.at(ScheduleFileFormat::kDateField);
    m_timed = ScheduleFileFormat::isTimedDateField(dateField);
    // A bad date still leaves the path, loop and timed values of this line in place. An untimed
    // line does not touch the start.
    if (m_timed) {
        const QDateTime start =
            ScheduleFileFormat::startDateTimeFromFields(dateField, fields.at(ScheduleFileFormat::kTimeField));
        if (start.isValid())
            m_startDateTime = start;
        else
            m_wrong = true;
    }
}

QVariantMap PlaylistInfo::settingsDictionary() const
{
    return {
        {kURLKey, m_url.isEmpty() ? QString() : m_url.toLocalFile()},
        {kDurationKey, m_duration},
        {kStartDateTimeKey, m_startDateTime},
        {kOffsetKey, m_offset},
        {kLoopKey, m_loop},
        {kTimedKey, m_timed},
    };
}

void PlaylistInfo::readSettingsFromDictionary(const QVariantMap &settings)
{
    // The dictionary may come from a drag of another copy of the program:
    // each value is taken only when it has its key's type.
    const QVariant path = settings.value(kURLKey);
    // An absent key gives an invalid variant, whose type matches none of these tests. An empty
    // string is different: settingsDictionary() writes it for an entry without a URL, so it clears
    // the URL.
    if (path.typeId() == QMetaType::QString)
        m_url = path.toString().isEmpty() ? QUrl() : QUrl::fromLocalFile(path.toString());
    const QVariant duration = settings.value(kDurationKey);
    if (isNumeric(duration))
        m_duration = duration.toDouble();
    const QVariant start = settings.value(kStartDateTimeKey);
    if (start.typeId() == QMetaType::QDateTime)
        m_startDateTime = start.toDateTime();
    const QVariant offset = settings.value(kOffsetKey);
    if (isNumeric(offset))
        m_offset = offset.toDouble();
    const QVariant loop = settings.value(kLoopKey);
    if (isFlag(loop))
        m_loop = loop.toBool();
    const QVariant timed = settings.value(kTimedKey);
    if (isFlag(timed))
        m_timed = timed.toBool();
}

QDateTime PlaylistInfo::endDateTime() const
{
    // llround has no defined result for NaN or infinity, so such a duration gives back the plain
    // start.
    if (!m_startDateTime.isValid() || !std::isfinite(m_duration))
        return m_startDateTime;
    // Rounds to the nearest millisecond: 12.3456 s becomes 12345.6 and then 12346 ms.
    return m_startDateTime.addMSecs(std::llround(m_duration * 1000.0));
}

QString PlaylistInfo::statusIconName(int32_t status)
{
    switch (status) {
    case StatusOK: return QStringLiteral("playlistOK");
    case StatusMissingPlaylist: return QStringLiteral("missingPlaylist");
    case StatusMissingClip: return QStringLiteral("missingClip");
    case StatusClipCut: return QStringLiteral("clipCut");
    default: return QStringLiteral("empty");
    }
}

QImage PlaylistInfo::statusIcon() const
{
    // The icons must be registered before the path is opened, or the image would be null.
    initialiseToolsResources();
    return QImage(QStringLiteral(":/tools/%1.png").arg(statusIconName(m_status)));
}

QString PlaylistInfo::durationString() const
{
    return CTimeFormatter().stringForObjectValue(m_duration);
}

AttributedString PlaylistInfo::offsetString() const
{
    const CTimeFormatter formatter;
    // Both tests are strict: offsets from -0.9 to 0.9 go to the gray form at the end, and so does
    // -5 when the entry before loops.
    if (m_offset > 0.9)
        return coloured(QLatin1Char('-') + formatter.stringForObjectValueWithIncreaseHours(m_offset),
                        Color::calibratedWhite(0));
    if (m_offset < -0.9 && !m_previousLooped)
        return coloured(QLatin1Char('+') + formatter.stringForObjectValueWithIncreaseHours(m_offset),
                        Color::calibratedRGB(1, 0, 0));
    return coloured(formatter.stringForObjectValue(m_offset), Color::lightGrayColor());
}

QString PlaylistInfo::filename() const
{
    if (m_url.isEmpty())
        return {};
    return QFileInfo(m_url.toLocalFile()).fileName();
}

AttributedString PlaylistInfo::attributedFilename()
{
    const QList<Color> colors = gFinderLabelColorsArray();
    const int32_t label = finderLabel();
    // A label outside the palette keeps the text colour the entry already had.
    if (label >= 0 && label < colors.size())
        m_textColor = colors.at(label);
    return coloured(filename(), m_textColor);
}

int32_t PlaylistInfo::finderLabel() const
{
    if (m_url.isEmpty() || m_url.toLocalFile().isEmpty())
        return 0;
    const int32_t label = PlaylistItem::finderLabelIndexForFileURL(m_url);
    // An index outside 0 to 7, such as -1 or 9, counts as no label.
    return label >= 0 && label <= 7 ? label : 0;
}

QUrl PlaylistInfo::urlWithPathWhileResolvingAlias(const QString &path)
{
    return URLAdditions::URLByResolvingSymlinksAndAliasesInPath(QUrl::fromLocalFile(path));
}

} // namespace tools
