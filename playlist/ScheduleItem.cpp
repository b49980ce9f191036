/*
 * Parses one schedule line into a playable or invalid item and derives what the window shows for
 * it. The constructor does all the disk work once: it reads the file's label, checks the file and
 * gets its duration and missing clips. The display methods then combine those stored results with
 * isElapsed, which asks the scheduler for its current line at each call, so the same item can look
 * different as the schedule moves on.
 */
#include "playlist/ScheduleItem.h"

#include "platform/FileLabels.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "playlist/ClipImageService.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/ScheduleFileFormat.h"
#include "playlist/Scheduler.h"
#include "platform/Defaults.h"
#include "platform/RegularFile.h"

#include <QFileInfo>
#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace {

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
    return platform::FileLabels::colorForLabelNumber(label);
}

} // namespace

ScheduleItem::ScheduleItem(const QString &line, int32_t indexInSchedule)
{
    setIndexInSchedule(indexInSchedule);
    parse(line);
}

// Both indexes are set together so that they cannot drift apart; index 0 is shown as 1.
void ScheduleItem::setIndexInSchedule(int32_t index)
{
    m_indexInSchedule = index;
    m_oneBasedIndexInSchedule = index + 1;
}

void ScheduleItem::parse(const QString &line)
{
    const QStringList fields = ScheduleFileFormat::fieldsOfLine(line);
    // An empty line splits into one field and stops here, leaving the item untimed with an empty
    // path and a duration of 0.
    if (fields.size() < ScheduleFileFormat::kFieldCount) {
        m_isValid = false;
        return;
    }

    // Goes through the setter so that the label is read along with the path, here on the loading
    // thread and not later while painting.
    setPlaylistPath(fields.at(ScheduleFileFormat::kPathField));
    // Only the last suffix is cut: "Morning.v2.xpls" becomes "Morning.v2".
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
        // Exactly 30 seconds passes, 29.9 does not. The measured values are stored either way.
        if (duration < kMinimumPlaylistDurationInSeconds) {
            m_isValid = false;
            m_errorToolTip = kTooShortToolTip;
        }
        // Comes after the length check, so for a playlist that is both too short and missing clips
        // this text replaces the other. Missing clips alone leave the line valid.
        if (missing > 0)
            m_errorToolTip = kMissingClipsToolTip;
    } else {
        m_errorToolTip = kMissingPlaylistToolTip;
    }

    // The loop flag and the start are read even when the playlist is unusable, so an invalid line
    // can still be timed and keep its place in the schedule's order and dates.
    m_shouldLoop = ScheduleFileFormat::loopFlagValue(fields.at(ScheduleFileFormat::kLoopField)) != 0;

    const QString &dateField = fields.at(ScheduleFileFormat::kDateField);
    if (ScheduleFileFormat::isTimedDateField(dateField)) {
        m_startDateTime =
            ScheduleFileFormat::startDateTimeFromFields(dateField, fields.at(ScheduleFileFormat::kTimeField));
        if (!m_startDateTime.isValid()) {
            // A start that cannot be read must not be guessed: the line is
            // neither timed nor playable, and says why.
            if (m_isValid)
                m_errorToolTip = kInvalidStartToolTip;
            m_isValid = false;
        }
    }
}

void ScheduleItem::setPlaylistPath(const QString &path)
{
    m_playlistPath = path;
    m_finderLabelIndex = path.isEmpty() ? 0 : platform::FileLabels::labelNumberOfFile(path);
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
    // Invalid wins over missing clips, so the caution image appears only on a line that can still
    // be played.
    const QString name = !m_isValid ? QStringLiteral("NewCross")
                         : m_missingClipsCount > 0 ? QStringLiteral("SmallCaution")
                                                   : QStringLiteral("NewCheckmark");
    ClipImageService *services = ClipImageService::shared();
    const QImage image = services ? services->imageNamed(name) : QImage();
    // A null image is returned before anything is painted, as QPainter cannot draw on an image
    // without a size.
    if (image.isNull() || !isElapsed())
        return image;
    // A new image of the same size: the status drawn at half opacity,
    // replacing (not blending with) the transparent background.
    QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
    // Set before painting so that both images share one scale: at a ratio of 2, a 32-pixel image
    // covers 16 units in each and fills the copy exactly.
    faded.setDevicePixelRatio(image.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(0.5);
    painter.drawImage(QPointF(0, 0), image);
    // Painting has to be finished before the image is handed out.
    painter.end();
    return faded;
}

QColor ScheduleItem::textColor() const
{
    const bool elapsed = isElapsed();
    // The label colour takes precedence over gray, so an elapsed line with a label shows its state
    // only by the lower alpha of 0.8.
    if (platform::Defaults::standard().boolForKey(QStringLiteral("fileNameColorDisplay")) && !m_playlistPath.isEmpty()) {
        const QColor label = labelColor(m_finderLabelIndex);
        if (label.isValid()) {
            const QColor hsv = label.toHsv();
            // Only the brightness drops, by 0.3 and not below 0: a value of 0.9 becomes 0.6, and
            // 0.2 becomes 0.
            return QColor::fromHsvF(hsv.hsvHueF(), hsv.hsvSaturationF(), std::max(0.0f, hsv.valueF() - 0.3f),
                                    elapsed ? 0.8f : label.alphaF());
        }
    }
    return elapsed ? QColor(Qt::gray) : QColor(Qt::black);
}

QImage ScheduleItem::finderLabelImage() const
{
    const QString name = labelImageName(m_finderLabelIndex);
    ClipImageService *services = ClipImageService::shared();
    // An unknown label number has an empty name and gives a null image without a lookup.
    return name.isEmpty() || !services ? QImage() : services->imageNamed(name);
}

QString ScheduleItem::description() const
{
    if (!isTimed())
        return QStringLiteral("%1 (non-timed)").arg(m_displayName);
    // Both values go into one arg call, so a "%2" inside the display name is not taken for a
    // placeholder. The C locale keeps the digits the same whatever the user's settings.
    return QStringLiteral("%1 (%2)").arg(m_displayName,
                                         QLocale::c().toString(m_startDateTime, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}
