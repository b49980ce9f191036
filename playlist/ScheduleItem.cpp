#include "playlist/ScheduleItem.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "playlist/ClipImageService.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler.h"
#include "platform/Defaults.h"
#include "platform/RegularFile.h"

#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace {

// The integer at the start of the text, as the file's writer meant it:
// leading blanks, an optional sign and digits; 0 when it does not begin with
// a number.
qint64 leadingIntegerValue(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok);
    // Too many digits to hold: the sign still says whether it is 0.
    return ok ? value : (match.captured(1).startsWith(QLatin1Char('-')) ? -1 : 1);
}

// Three numbers joined by the separator at the start of the field, the way
// the file's "%Y-%m-%d" and "%H:%M:%S" fields are read: the numbers need no
// leading zeros and anything after them is ignored.
bool readTriple(const QString &field, QChar separator, int *first, int *second, int *third)
{
    const QString pattern = QStringLiteral("^\\s*(\\d{1,4})%1(\\d{1,2})%1(\\d{1,2})")
                                .arg(QRegularExpression::escape(QString(separator)));
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(field);
    if (!match.hasMatch())
        return false;
    *first = match.captured(1).toInt();
    *second = match.captured(2).toInt();
    *third = match.captured(3).toInt();
    return true;
}

// The images of the label numbers a playlist file may carry, and their
// colours.
QString labelImageName(int32_t label)
{
    switch (label) {
    case 1: return QStringLiteral("Gray");
    case 2: return QStringLiteral("Green");
    case 3: return QStringLiteral("Purple");
    case 4: return QStringLiteral("Blue");
    case 5: return QStringLiteral("Yellow");
    case 6: return QStringLiteral("Red");
    case 7: return QStringLiteral("Orange");
    default: return {};
    }
}

QColor labelColor(int32_t label)
{
    switch (label) {
    case 1: return QColor(168, 168, 168);
    case 2: return QColor(179, 223, 75);
    case 3: return QColor(201, 143, 222);
    case 4: return QColor(93, 170, 255);
    case 5: return QColor(255, 237, 79);
    case 6: return QColor(252, 101, 91);
    case 7: return QColor(247, 177, 75);
    default: return {};
    }
}

} // namespace

ScheduleItem::ScheduleItem(const QString &line, int32_t indexInSchedule)
{
    setIndexInSchedule(indexInSchedule);
    parse(line);
}

void ScheduleItem::setIndexInSchedule(int32_t index)
{
    m_indexInSchedule = index;
    m_oneBasedIndexInSchedule = index + 1;
}

void ScheduleItem::parse(const QString &line)
{
    const QStringList fields = line.split(QLatin1Char('\t'));
    if (fields.size() < 4) {
        m_isValid = false;
        return;
    }

    m_playlistPath = fields.at(2);
    m_displayName = QFileInfo(m_playlistPath).completeBaseName();
    // Only a plain file can be a playlist: a pipe or device named here is
    // neither measured nor opened (reading one could wait forever).
    m_isValid = platform::RegularFile::isRegularFile(m_playlistPath);
    if (m_isValid) {
        bool looping = false;
        int32_t missing = 0;
        double duration = 0;
        if (Scheduler *scheduler = PlaybackServices::shared() ? PlaybackServices::shared()->scheduler()
                                                                         : nullptr) {
            duration = scheduler->playlistDuration(m_playlistPath, &looping, &missing);
        } else {
            // Programs without a scheduler measure the playlist directly.
            duration = PlaylistDocument::durationOfPlaylistAtPath(m_playlistPath, &looping, &missing);
        }
        m_durationInSeconds = duration;
        m_containsLoopingClip = looping;
        m_missingClipsCount = missing;
        if (duration < kMinimumPlaylistDurationInSeconds) {
            m_isValid = false;
            m_errorToolTip = kTooShortToolTip;
        }
        if (missing > 0)
            m_errorToolTip = kMissingClipsToolTip;
    } else {
        m_errorToolTip = kMissingPlaylistToolTip;
    }

    m_shouldLoop = leadingIntegerValue(fields.at(3)) != 0;

    if (fields.at(0).size() > 1) {
        m_startDateTime = startDateTimeFromFields(fields.at(0), fields.at(1));
        if (!m_startDateTime.isValid()) {
            // A start that cannot be read must not be guessed: the line is
            // neither timed nor playable, and says why.
            if (m_isValid)
                m_errorToolTip = kInvalidStartToolTip;
            m_isValid = false;
        }
    }
}

QDateTime ScheduleItem::startDateTimeFromFields(const QString &dateField, const QString &timeField)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readTriple(dateField, QLatin1Char('-'), &year, &month, &day) ||
        !readTriple(timeField, QLatin1Char(':'), &hour, &minute, &second))
        return {};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::LocalTime);
}

bool ScheduleItem::isElapsed() const
{
    PlaybackServices *services = PlaybackServices::shared();
    Scheduler *scheduler = services ? services->scheduler() : nullptr;
    const std::shared_ptr<ScheduleItem> current = scheduler ? scheduler->currentItem() : nullptr;
    return current && current->indexInSchedule() > m_indexInSchedule;
}

QImage ScheduleItem::statusImage() const
{
    const QString name = !m_isValid ? QStringLiteral("NewCross")
                         : m_missingClipsCount > 0 ? QStringLiteral("SmallCaution")
                                                   : QStringLiteral("NewCheckmark");
    ClipImageService *services = ClipImageService::shared();
    const QImage image = services ? services->imageNamed(name) : QImage();
    if (image.isNull() || !isElapsed())
        return image;
    // A new image of the same size: the status drawn at half opacity,
    // replacing (not blending with) the transparent background.
    QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
    faded.setDevicePixelRatio(image.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(0.5);
    painter.drawImage(QPointF(0, 0), image);
    painter.end();
    return faded;
}

QColor ScheduleItem::textColor() const
{
    const bool elapsed = isElapsed();
    if (platform::Defaults::standard().boolForKey(QStringLiteral("fileNameColorDisplay")) && !m_playlistPath.isEmpty()) {
        const QColor label = labelColor(PlaylistItem::finderLabelIndexForFileURL(QUrl::fromLocalFile(m_playlistPath)));
        if (label.isValid()) {
            const QColor hsv = label.toHsv();
            return QColor::fromHsvF(hsv.hsvHueF(), hsv.hsvSaturationF(), std::max(0.0f, hsv.valueF() - 0.3f),
                                    elapsed ? 0.8f : label.alphaF());
        }
    }
    return elapsed ? QColor(Qt::gray) : QColor(Qt::black);
}

QImage ScheduleItem::finderLabelImage() const
{
    if (m_playlistPath.isEmpty())
        return {};
    const QString name = labelImageName(PlaylistItem::finderLabelIndexForFileURL(QUrl::fromLocalFile(m_playlistPath)));
    ClipImageService *services = ClipImageService::shared();
    return name.isEmpty() || !services ? QImage() : services->imageNamed(name);
}

QString ScheduleItem::description() const
{
    if (!isTimed())
        return QStringLiteral("%1 (non-timed)").arg(m_displayName);
    return QStringLiteral("%1 (%2)").arg(m_displayName,
                                         QLocale::c().toString(m_startDateTime, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}
