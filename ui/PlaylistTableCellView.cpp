/*
 * Paints the rows of the playlist table and answers their tooltips. paint() takes the item from
 * the model, asks for the level of detail, gets fixed offsets from layoutForLevel() and draws from
 * the background up to the busy indicators. toolTipAt() rebuilds its areas from the same layout
 * and icon list, so a change of geometry has to reach both. What a row shows is derived by
 * functions of item, level and width; the object itself holds cached defaults, formatters and the
 * busy animation. paint() also records the rows being validated and starts the timer that repaints
 * them.
 */
#include "ui/PlaylistTableCellView.h"

#include "KVRIOLib/Utilities/KVRTimeCodeUtility.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/ClipImageService.h"
#include "playlist/PlaylistItem.h"
#include "ui/AttributesClipInspectorViewController.h"
#include "ui/FinderLabelUtilities.h"
#include "platform/FileLabels.h"
#include "ui/PlaylistTableModel.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHash>
#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <array>
#include <cmath>
#include <mutex>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initPlaylistCellImageResources()
{
    // Called from the constructor and again from imageNamed(), which can run before a delegate has
    // been made.
    Q_INIT_RESOURCE(PlaylistCellImages);
}

namespace {

// The same three keys are read in the constructor and matched in defaultsDidChange(); a further
// cached default needs a line in both.
const QString kDefaultResizeModeKey = QStringLiteral("defaultResizeMode");
const QString kFileNameColorDisplayKey = QStringLiteral("fileNameColorDisplay");
const QString kLogoEngineKey = QStringLiteral("enableTorvexaPlayoutEngine");

// The five status rules, in the order in which they are tried.
enum StatusRule { RuleSelected, RuleInvalid, RulePlaying, RulePaused, RuleOther, RuleCount };

// Read through drawingCounters(). The first two grow by five, once, when their tables are built;
// the third grows with each translucent copy made while painting.
std::atomic<int64_t> s_colorsMade{0};
std::atomic<int64_t> s_gradientsMade{0};
std::atomic<int64_t> s_alphaCopies{0};

// Selection wins over everything and a validation failure wins over playback: a selected offline
// item gives RuleSelected, an offline item that is playing gives RuleInvalid. An item holding its
// last frame has no rule of its own and ends in RuleOther.
StatusRule statusRule(int32_t playbackStatus, int32_t validationStatus, bool isSelected)
{
    if (isSelected)
        return RuleSelected;
    if (validationStatus == PlaylistItem::ValidationStatusInvalid
        || validationStatus == PlaylistItem::ValidationStatusOffline)
        return RuleInvalid;
    if (playbackStatus == PlaylistItem::PlaybackStatusPlaying)
        return RulePlaying;
    if (playbackStatus == PlaylistItem::PlaybackStatusPausedOrHoldingFirstFrame)
        return RulePaused;
    return RuleOther;
}

// Made once for the process and shared by every row; painting only makes
// alpha copies of them.
const std::array<Color, RuleCount> &statusColors()
{
    static std::once_flag once;
    static std::array<Color, RuleCount> colors;
    std::call_once(once, [] {
        // The entries stand in the order of StatusRule, because the rule is the index. A new rule
        // needs an entry here and in statusGradients().
        colors = {Color::calibratedRGB(0.55, 0.55, 0.65), Color::calibratedRGB(0.71, 0.0, 0.01),
                  Color::calibratedRGB(0.28, 0.6, 0.09), Color::calibratedRGB(0.7, 0.38, 0.0),
                  Color::calibratedWhite(0.7)};
        s_colorsMade += RuleCount;
    });
    return colors;
}

Color rgb255(int red, int green, int blue)
{
    // Dividing by 255.0 keeps the fraction; integer division would turn every part below 255 into
    // 0.
    return Color::calibratedRGB(red / 255.0, green / 255.0, blue / 255.0);
}

const std::array<Gradient, RuleCount> &statusGradients()
{
    static std::once_flag once;
    static std::array<Gradient, RuleCount> gradients;
    std::call_once(once, [] {
        const QList<double> locations = {0.0, 1.0};
        // Same order as the enum again, each entry with one colour for location 0 and one for
        // location 1.
        gradients = {Gradient({rgb255(153, 179, 224), rgb255(128, 153, 199)}, locations),
                     Gradient({rgb255(252, 72, 72), rgb255(255, 52, 52)}, locations),
                     Gradient({rgb255(80, 210, 48), rgb255(80, 200, 48)}, locations),
                     Gradient({rgb255(255, 161, 10), rgb255(255, 141, 10)}, locations),
                     Gradient({rgb255(229, 229, 229), rgb255(204, 204, 204)}, locations)};
        s_gradientsMade += RuleCount;
    });
    return gradients;
}

// The played factor and the inactive window's half multiply: a played row in an inactive window
// with playedAlpha 0.3 gets 0.15. A selected row skips both and stays opaque.
double statusAlpha(bool isKeyWindow, bool isSelected, bool alreadyPlayed, double playedAlpha)
{
    if (isSelected)
        return 1.0;
    const double alpha = alreadyPlayed ? playedAlpha : 1.0;
    return isKeyWindow ? alpha : alpha * 0.5;
}

QColor withAlpha(QColor color, double alpha)
{
    // Replaces the alpha the colour had instead of multiplying by it. The colour came in by value,
    // so the caller's own is untouched.
    color.setAlphaF(float(alpha));
    return color;
}

// One loaded image kept for the process.
QImage keptImage(const char *name)
{
    return PlaylistTableCellView::imageNamed(QLatin1String(name));
}

QRectF roundedRect(const QRectF &rect)
{
    // Centring an image can leave it at half a pixel, where drawing would blur it; whole
    // coordinates keep it sharp.
    return QRectF(std::round(rect.x()), std::round(rect.y()), std::round(rect.width()), std::round(rect.height()));
}

void drawTextLine(QPainter &painter, const QRectF &rect, const QString &text, const QColor &color,
                  Qt::Alignment alignment = Qt::AlignLeft)
{
    // titleWidth() can reach 0 or less in a narrow cell: at level 0 a cell 200 wide leaves 200 -
    // 95 - 105 = 0. Nothing is drawn then.
    if (text.isEmpty() || rect.width() <= 0)
        return;
    painter.setPen(color);
    // Measured with the painter's current font, so the caller has to set the font first. Cutting
    // in the middle keeps both the start and the end of a name readable.
    const QString elided = QFontMetricsF(painter.font()).elidedText(text, Qt::ElideMiddle, rect.width());
    painter.drawText(rect, int(alignment | Qt::AlignVCenter) | Qt::TextSingleLine, elided);
}

void drawBusyIndicator(QPainter &painter, const QRectF &rect, int phase)
{
    // The translation and the rotations below would otherwise shift whatever the caller draws
    // next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center());
    const int spokes = 8;
    for (int i = 0; i < spokes; ++i) {
        // The spokes fade from 1/8 up to 1. At phase 0 spoke 7 is the strongest; at phase 1 it is
        // spoke 6, since (6 + 1) % 8 + 1 = 8. Stepping the phase therefore moves the strong spoke
        // round by one.
        const double fade = double((i + phase) % spokes + 1) / spokes;
        painter.setPen(QPen(QColor::fromRgbF(0.2f, 0.2f, 0.2f, float(fade)), 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -rect.height() * 0.25), QPointF(0, -rect.height() * 0.45));
        painter.rotate(360.0 / spokes);
    }
    painter.restore();
}

} // namespace

PlaylistTableCellView::PlaylistTableCellView(QObject *parent) : QStyledItemDelegate(parent)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    initPlaylistCellImageResources();
    m_startTimeFormatter.setFormat(KVRTimeFormatClock);
    m_startTimeFormatter.setAllowMoreThan24Hours(false);
    m_durationFormatter.setFormat(KVRTimeFormatClock);

    const platform::Defaults &defaults = platform::Defaults::standard();
    // Kept as members so that painting a row needs no lookup in the defaults; defaultsDidChange()
    // keeps them current.
    m_defaults.defaultResizeMode = int32_t(defaults.integerForKey(kDefaultResizeModeKey));
    m_defaults.fileNameColorDisplay = defaults.boolForKey(kFileNameColorDisplayKey);
    m_defaults.logoEngineEnabled = defaults.boolForKey(kLogoEngineKey);
    // Emitted on the thread that changed the value; queued here otherwise.
    m_defaultsConnection = connect(&platform::Defaults::standard(), &platform::Defaults::valueChanged, this,
                                   &PlaylistTableCellView::defaultsDidChange);

    // Eight phases of 80 ms make one turn in 640 ms. The timer is not started here: paint() does
    // that when it meets a row being validated.
    m_validationTimer.setInterval(80);
    connect(&m_validationTimer, &QTimer::timeout, this, &PlaylistTableCellView::validationTimerFired);
}

PlaylistTableCellView::~PlaylistTableCellView()
{
    // QObject's destructor would drop the connection too, but after the members that the slot
    // writes to are gone.
    disconnect(m_defaultsConnection);
}

int PlaylistTableCellView::levelOfDetails() const
{
    return m_levelOfDetails;
}

void PlaylistTableCellView::setLevelOfDetails(int level)
{
    m_levelOfDetails = level;
}

void PlaylistTableCellView::setLevelOfDetailsProvider(std::function<int()> provider)
{
    // An empty function is allowed and brings back the fixed level set with setLevelOfDetails().
    m_levelProvider = std::move(provider);
}

int PlaylistTableCellView::currentLevel() const
{
    // Asked anew for each paint and each tooltip, so a change of level needs no call to this
    // object, just a repaint of the view.
    return m_levelProvider ? m_levelProvider() : m_levelOfDetails;
}

void PlaylistTableCellView::defaultsDidChange(const QString &key, const QVariant &value)
{
    Q_UNUSED(value);
    // Read back rather than converted here, so that a removed key reads as
    // its registered value.
    const platform::Defaults &defaults = platform::Defaults::standard();
    // Keys other than these three are ignored. No repaint is asked for here; a row takes up the
    // new value the next time it is painted.
    if (key == kDefaultResizeModeKey)
        m_defaults.defaultResizeMode = int32_t(defaults.integerForKey(key));
    else if (key == kFileNameColorDisplayKey)
        m_defaults.fileNameColorDisplay = defaults.boolForKey(key);
    else if (key == kLogoEngineKey)
        m_defaults.logoEngineEnabled = defaults.boolForKey(key);
}

// --- Derived values ---------------------------------------------------------------------

bool PlaylistTableCellView::showClosedCaption(const PlaylistItem &item, int level)
{
    // The lowest level shows no caption mark, so the item's list is not even asked for there.
    if (level <= 0)
        return false;
    const QStringList types = item.availableClosedCaptionTypes();
    // A list whose first entry is "-" counts as having no captions, just like an empty one.
    return !types.isEmpty() && types.first() != QLatin1String("-");
}

bool PlaylistTableCellView::shouldShowWarning(const PlaylistItem &item, int level)
{
    // At level 0 the warning disappears as soon as the item is in a playback state other than not
    // playing; at the other levels the state makes no difference.
    return item.validationErrorReason() == PlaylistItem::ValidationReasonIncorrectFrameRate
           && (level != 0 || item.playbackStatus() == PlaylistItem::PlaybackStatusNotPlaying);
}

QString PlaylistTableCellView::warningMessage()
{
    return QStringLiteral("The clip uses a different fps than the selected video output.");
}

QImage PlaylistTableCellView::badgeImage(const PlaylistItem &item, int level)
{
    const bool big = level > 0;
    // Validation is looked at first, then playback, then the lock: a locked item that is playing
    // shows the playing badge, and an offline one the offline badge. An item not yet validated
    // gets none. The null image also tells toolTipAt() that there is no badge to explain.
    switch (item.validationStatus()) {
    case PlaylistItem::ValidationStatusInvalid:
    case PlaylistItem::ValidationStatusOffline:
        return big ? offlineImage() : smallOfflineImage();
    case PlaylistItem::ValidationStatusValid:
        switch (item.playbackStatus()) {
        case PlaylistItem::PlaybackStatusHoldingLastFrame:
            return big ? holdLastFrameImage() : smallHoldLastFrameImage();
        case PlaylistItem::PlaybackStatusPausedOrHoldingFirstFrame:
            return big ? pausedImage() : smallPausedImage();
        case PlaylistItem::PlaybackStatusPlaying:
            return big ? playingImage() : smallPlayingImage();
        default:
            if (item.isLocked())
                return big ? bigLockedStatusImage() : smallLockedStatusImage();
            return {};
        }
    default:
        return {};
    }
}

QString PlaylistTableCellView::bagdeImageToolTip(const PlaylistItem &item)
{
    // Just the two failure states have a text. For others the result is empty, so hovering over a
    // playing, paused or locked badge shows no tip.
    switch (item.validationStatus()) {
    case PlaylistItem::ValidationStatusInvalid:
        return QStringLiteral("Media is in an unsupported format");
    case PlaylistItem::ValidationStatusOffline:
        if (item.isLiveClip()) {
            const QString text = KVRLiveSource::stringFromValidationErrorReason(item.validationErrorReason());
            // A null text is turned into an empty one, so that this branch returns a non-null
            // string like the others.
            return text.isNull() ? QString(QLatin1String("")) : text;
        }
        return QStringLiteral("Media file cannot be found (offline)");
    default:
        return QString(QLatin1String(""));
    }
}

double PlaylistTableCellView::cellAlphaValue(const PlaylistItem &item, bool selected)
{
    // The condition takes in both tests: a played row is faded to 0.5 unless it is selected.
    return item.isAlreadyPlayed() && !selected ? 0.5 : 1.0;
}

Color PlaylistTableCellView::colorWithPlaybackStatus(int32_t playbackStatus, int32_t validationStatus,
                                                     bool isKeyWindow, bool isSelected, bool alreadyPlayed)
{
    const Color &color = statusColors()[statusRule(playbackStatus, validationStatus, isSelected)];
    const double alpha = statusAlpha(isKeyWindow, isSelected, alreadyPlayed, 0.5);
    // An exact comparison is enough, since statusAlpha() returns 1.0 untouched when nothing fades
    // the row. The shared colour then goes out as it is, with no alpha copy made or counted.
    if (alpha == 1.0)
        return color;
    ++s_alphaCopies;
    return color.colorWithAlphaComponent(alpha);
}

Gradient PlaylistTableCellView::gradientWithPlaybackStatus(int32_t playbackStatus, int32_t validationStatus,
                                                           bool isKeyWindow, bool isSelected, bool alreadyPlayed)
{
    const Gradient &gradient = statusGradients()[statusRule(playbackStatus, validationStatus, isSelected)];
    // A played row fades to 0.3 here but to 0.5 in colorWithPlaybackStatus(), so its outline stays
    // stronger than its fill.
    const double alpha = statusAlpha(isKeyWindow, isSelected, alreadyPlayed, 0.3);
    if (alpha == 1.0)
        return gradient;
    ++s_alphaCopies;
    return gradient.gradientWithAlphaComponent(alpha);
}

PlaylistTableCellView::TextColors PlaylistTableCellView::textFieldColors(const PlaylistItem &item, bool selected,
                                                                         bool isKeyWindow, bool fileNameColorDisplay,
                                                                         const std::optional<QColor> &labelColor)
{
    // Black is the fallback. Selection turns the text white whatever the label; the label's colour
    // is used just for an item that is not playing, with the preference on and a label colour
    // given.
    QColor main = Qt::black;
    if (selected) {
        main = Qt::white;
    } else if (item.playbackStatus() == PlaylistItem::PlaybackStatusNotPlaying && fileNameColorDisplay
               && labelColor) {
        // The label's colour, deeper and darker so that it reads on the grey.
        const QColor hsv = labelColor->toHsv();
        // The clamps keep the shifted parts in the range QColor accepts: saturation 0.95 becomes 1
        // rather than 1.05, and value 0.9 becomes 0.6.
        main = QColor::fromHsvF(hsv.hsvHueF(), std::clamp(hsv.hsvSaturationF() + 0.1f, 0.0f, 1.0f),
                                std::clamp(hsv.valueF() - 0.3f, 0.0f, 1.0f), hsv.alphaF());
    }
    TextColors colors{main, withAlpha(main, 0.8)};
    // In an inactive window both colours end at alpha 0.6, because withAlpha() overwrites the 0.8
    // of the secondary one.
    if (!isKeyWindow) {
        colors.main = withAlpha(colors.main, 0.6);
        colors.secondary = withAlpha(colors.secondary, 0.6);
    }
    return colors;
}

// The offsets count from the row's top left corner, so callers add rect.topLeft(). Items on the
// right are placed from cellWidth and follow the edge when the column is resized.
PlaylistTableCellView::Layout PlaylistTableCellView::layoutForLevel(int level, double cellWidth)
{
    Layout layout;
    switch (level) {
    case 0:
        // This case leaves thumbnail unset, and paint() tests for that before it draws one.
        layout.title = {105, 6};
        // The badge view begins above the row; paint() clips it to the row, and toolTipAt() cuts
        // its area in the same way.
        layout.badge = {48, -8};
        layout.warning = {71, 9};
        layout.thumbnailIndicator = {89, 7};
        layout.attributesStart = {cellWidth - 106, 8.5};
        layout.finderLabelDescriptionY = 22;
        layout.finderLabelImage = {91, 9.5};
        layout.startTimeY = 1;
        layout.durationY = 14;
        break;
    case 1:
        layout.title = {135, 4};
        layout.badge = {70, 0};
        layout.warning = {7, 7};
        layout.thumbnail = QPointF(5, 2);
        layout.thumbnailIndicator = {94, 13};
        layout.attributesStart = {cellWidth - 21, 7};
        layout.finderLabelDescriptionY = 5;
        layout.finderLabelImage = {137, 7};
        layout.startTimeY = 20;
        layout.durationY = 31;
        break;
    default:
        // Used for every level other than 0 and 1, negative ones included.
        layout.title = {135, 6};
        layout.badge = {70, 7};
        layout.warning = {7, 7};
        layout.thumbnail = QPointF(5, 9);
        layout.thumbnailIndicator = {94, 20};
        layout.attributesStart = {cellWidth - 21, 22.5};
        layout.finderLabelDescriptionY = 21;
        layout.finderLabelImage = {137, 23};
        layout.startTimeY = 5;
        layout.durationY = 40;
        break;
    }
    // The marks go left of the start time, clear of the attribute icons
    // (which end 93 points before the right edge at level 0); the validating
    // view takes the whole duration line, so that its label fits.
    const double markY = std::round(layout.startTimeY + 1.5);
    // In a cell 400 wide the in mark starts at 310 and the out mark at 321; at 9 wide each, they
    // stay 2 apart.
    layout.inPoint = {cellWidth - 90, markY};
    layout.outPoint = {cellWidth - 79, markY};
    layout.validatingView = QRectF(cellWidth - 90, layout.durationY, 85, 12);
    return layout;
}

QList<PlaylistTableCellView::AttributeIcon> PlaylistTableCellView::attributeIcons(const PlaylistItem &item, int level,
                                                                                  double cellWidth,
                                                                                  const CellDefaults &defaults)
{
    // The order of this list is the order on screen: the first name takes the rightmost place and
    // later ones go to its left. A playback mode outside the four cases adds no icon, and the next
    // attribute moves up.
    QStringList names;
    switch (item.playbackMode()) {
    case PlaylistItem::PlaybackModeStop: names << QStringLiteral("StopAtEnd"); break;
    case PlaylistItem::PlaybackModeHoldLastFrame: names << QStringLiteral("HoldLastFrame"); break;
    case PlaylistItem::PlaybackModeChain: names << QStringLiteral("Chain"); break;
    case PlaylistItem::PlaybackModeLoop: names << QStringLiteral("Loop"); break;
    default: break;
    }
    if (defaults.logoEngineEnabled && item.logoIsEnabled())
        names << QStringLiteral("Logo");
    // Compared with the cached default, so a change of the default alters which rows carry this
    // icon, with no change to the items.
    if (item.resizeMode() != defaults.defaultResizeMode)
        names << QStringLiteral("resize");
    if (item.actions().count() > 0)
        names << QStringLiteral("Action");
    // Volumes from 0.936 to 1.065 count as unchanged: 0.95 shows no icon, 0.9 does.
    if (item.audioVolume() < 0.936 || item.audioVolume() > 1.065)
        names << QStringLiteral("AudioVolumeGain");
    if (item.reverseFieldOrder())
        names << QStringLiteral("ReverseFieldBadge");

    // In a cell 400 wide the first icon at level 0 starts at x = 294, and its y of 8.5 rounds to
    // 9. toolTipAt() gets the same rounded origins, so the hover areas match the icons.
    const QPointF start = layoutForLevel(level, cellWidth).attributesStart;
    QList<AttributeIcon> icons;
    for (qsizetype n = 0; n < names.size(); ++n)
        icons.append({names[n], QPointF(std::round(start.x() - kAttributeIconSpacing * double(n)),
                                        std::round(start.y()))});
    return icons;
}

// The name is the sole link to attributeIcons(), so the strings have to match there and here. An
// unknown name gives a null string, which helpEvent() takes as no tip.
QString PlaylistTableCellView::attributeToolTip(const PlaylistItem &item, const QString &imageName)
{
    // The names the Attributes pane gives the same settings.
    if (imageName == QLatin1String("StopAtEnd"))
        return QStringLiteral("Playback mode: Stop At End");
    if (imageName == QLatin1String("HoldLastFrame"))
        return QStringLiteral("Playback mode: Hold Last Frame");
    if (imageName == QLatin1String("Chain"))
        return QStringLiteral("Playback mode: Play Next Clip");
    if (imageName == QLatin1String("Loop"))
        return QStringLiteral("Playback mode: Loop");
    if (imageName == QLatin1String("Logo")) {
        // An item with a logo but no file name of its own is described as using the default one.
        const QString file = item.logoFilename();
        return QStringLiteral("Logo: %1").arg(file.isEmpty() ? QStringLiteral("Default") : file);
    }
    if (imageName == QLatin1String("resize")) {
        switch (item.resizeMode()) {
        case PlaylistItem::ResizeModeFill: return QStringLiteral("Resize mode: Fill");
        case PlaylistItem::ResizeModeLetterbox: return QStringLiteral("Resize mode: Letterbox");
        case PlaylistItem::ResizeModePanAndScan: return QStringLiteral("Resize mode: Pan & Scan");
        // A mode without a name here still gets a tip, with its number in it.
        default: return QStringLiteral("Resize mode: %1").arg(item.resizeMode());
        }
    }
    if (imageName == QLatin1String("Action")) {
        const qsizetype count = item.actions().count();
        return count == 1 ? QStringLiteral("1 time-based action")
                          : QStringLiteral("%1 time-based actions").arg(count);
    }
    if (imageName == QLatin1String("AudioVolumeGain")) {
        // In decibels, as the Attributes pane shows the volume.
        const double decibels = AttributesClipInspectorViewController::getDecibelValueFromValue(item.audioVolume());
        // One decimal, written with the separator of the user's locale.
        return QStringLiteral("Audio volume: %1 dB").arg(QLocale().toString(decibels, 'f', 1));
    }
    if (imageName == QLatin1String("ReverseFieldBadge"))
        return QStringLiteral("Reversed field order");
    return {};
}

QString PlaylistTableCellView::pointToolTip(const PlaylistItem &item, bool outPoint)
{
    // Timecode at the clip's own rate, as the clip inspector shows the point.
    const double seconds = outPoint ? item.outPointInSeconds() : item.inPointInSeconds();
    // A point before 0 is shown as timecode zero.
    const QString timecode =
        KVRTimeCodeUtility::timeCodeStringWithSeconds(std::max(seconds, 0.0), item.framesPerSecond(), item.dropFrame());
    return (outPoint ? QStringLiteral("Out point: %1") : QStringLiteral("In point: %1")).arg(timecode);
}

double PlaylistTableCellView::titleWidth(int level, double cellWidth, int iconCount)
{
    // 95 is the 90 wide times column and a gap of 5. A cell 400 wide leaves 400 - 95 - 135 = 170
    // at level 1 and 400 - 95 - 105 = 200 at level 0.
    double width = cellWidth - 95 - layoutForLevel(level, cellWidth).title.x();
    // At level 0 the icons sit on the title's line, left of the times, so each one takes its
    // spacing from the title.
    if (level == 0)
        width -= kAttributeIconSpacing * iconCount;
    return width;
}

// --- Images -----------------------------------------------------------------------------

QImage PlaylistTableCellView::imageNamed(const QString &name)
{
    // The service is asked first, and its answer is not stored in the table below, so a later call
    // asks it again. Without a service, or when it has no such image, the resources are used.
    if (ClipImageService *images = ClipImageService::shared()) {
        const QImage image = images->imageNamed(name);
        if (!image.isNull())
            return image;
    }
    // Our own images never change: each is read from the resources once.
    DISPATCH_ASSERT_MAIN_QUEUE();
    static QHash<QString, QImage> ownImages;
    if (const auto found = ownImages.constFind(name); found != ownImages.cend())
        return *found;
    initPlaylistCellImageResources();
    const QImage image(QStringLiteral(":/images/") + name);
    // A failed load is not stored, so a missing image is looked for again on the next call.
    if (!image.isNull())
        ownImages.insert(name, image);
    return image;
}

// Here and in the functions that follow, the first call decides: what imageNamed() returns then, a
// null image included, is kept for the life of the process.
QImage PlaylistTableCellView::playingImage() { static const QImage image = keptImage("Playing"); return image; }
QImage PlaylistTableCellView::smallPlayingImage() { static const QImage image = keptImage("PlaySmall"); return image; }
QImage PlaylistTableCellView::pausedImage() { static const QImage image = keptImage("Paused"); return image; }
QImage PlaylistTableCellView::smallPausedImage() { static const QImage image = keptImage("PausedSmall"); return image; }
QImage PlaylistTableCellView::holdLastFrameImage()
{
    static const QImage image = keptImage("HoldLastFrameBadge");
    return image;
}
QImage PlaylistTableCellView::smallHoldLastFrameImage()
{
    static const QImage image = keptImage("HoldLastSmall");
    return image;
}
QImage PlaylistTableCellView::offlineImage() { static const QImage image = keptImage("Offline"); return image; }
QImage PlaylistTableCellView::smallOfflineImage() { static const QImage image = keptImage("OfflineSmall"); return image; }
QImage PlaylistTableCellView::bigLockedStatusImage() { static const QImage image = keptImage("Locked"); return image; }
QImage PlaylistTableCellView::smallLockedStatusImage()
{
    static const QImage image = keptImage("LockedSmall");
    return image;
}
QImage PlaylistTableCellView::audioVolumeGainImage()
{
    // Kept like the badges, which lets drawAttributes() skip the lookup by name for this icon.
    static const QImage image = keptImage("AudioVolumeGain");
    return image;
}
QImage PlaylistTableCellView::reverseFieldBadgeImage()
{
    static const QImage image = keptImage("ReverseFieldBadge");
    return image;
}
QImage PlaylistTableCellView::inPointImage() { static const QImage image = keptImage("InPointMark"); return image; }
QImage PlaylistTableCellView::outPointImage() { static const QImage image = keptImage("OutPointMark"); return image; }

// --- Drawing ----------------------------------------------------------------------------

void PlaylistTableCellView::drawBackgroundInRect(QPainter &painter, const QRectF &rect, const PlaylistItem &item,
                                                 bool isKeyWindow, bool selected)
{
    // The inset of half pixels puts the 1 wide outline on whole ones: a row starting at 0, 0 has
    // its left edge over x 2 to 3 and its top edge over y 1 to 2. The rest of the margin separates
    // neighbouring rows.
    const QRectF frame = rect.adjusted(2.5, 1.5, -2.5, -1.5);
    QPainterPath path;
    path.addRoundedRect(frame, 3, 3);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const Gradient gradient = gradientWithPlaybackStatus(item.playbackStatus(), item.validationStatus(), isKeyWindow,
                                                         selected, item.isAlreadyPlayed());
    gradient.myDrawInBezierPath(painter, path, -90);
    // Stroked after the fill, since half the pen's width lies inside the path and the gradient
    // would cover it.
    const Color outline = colorWithPlaybackStatus(item.playbackStatus(), item.validationStatus(), isKeyWindow,
                                                  selected, item.isAlreadyPlayed());
    painter.setPen(QPen(outline.toQColor(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

int PlaylistTableCellView::drawAttributes(QPainter &painter, const QRectF &rect, const PlaylistItem &item,
                                          int level) const
{
    const QList<AttributeIcon> icons = attributeIcons(item, level, rect.width(), m_defaults);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const AttributeIcon &icon : icons) {
        QImage image;
        // These two come from images kept after first use. The others go through imageNamed() at
        // each paint, where the service is asked first.
        if (icon.imageName == QLatin1String("AudioVolumeGain"))
            image = audioVolumeGainImage();
        else if (icon.imageName == QLatin1String("ReverseFieldBadge"))
            image = reverseFieldBadgeImage();
        else
            image = imageNamed(icon.imageName);
        painter.drawImage(QRectF(rect.topLeft() + icon.origin, QSizeF(kAttributeIconSize, kAttributeIconSize)),
                          image);
    }
    painter.restore();
    // paint() needs the count for titleWidth(), which is why the icons are drawn before the title.
    return int(icons.size());
}

void PlaylistTableCellView::drawFinderLabel(QPainter &painter, const QRectF &rect, const PlaylistItem &item,
                                            int level, const QColor &textColor) const
{
    // The label as validation read it from the file: painting never waits on
    // the disk (a stalled network volume would hold up every repaint).
    const Layout layout = layoutForLevel(level, rect.width());
    const QString label = item.finderLabel();
    if (!label.isEmpty() && showFinderLabelDescription(level))
        drawTextLine(painter, QRectF(rect.x() + 150, rect.y() + layout.finderLabelDescriptionY, 120, 14), label,
                     textColor);
    const QString imageName = FinderLabelUtilities::imageNameForLabelIndex(item.finderLabelIndex());
    // An empty name means the index has no mark; the image then stays null and nothing is drawn.
    const QImage image = imageName.isEmpty() ? QImage() : imageNamed(imageName);
    if (!image.isNull())
        painter.drawImage(QRectF(rect.topLeft() + layout.finderLabelImage, QSizeF(11, 11)), image);
}

void PlaylistTableCellView::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    // Data of another type converts to a null pointer, and the row is left untouched.
    const auto item = index.data(PlaylistTableModel::PlaylistItemRole).value<std::shared_ptr<PlaylistItem>>();
    if (!item)
        return;
    // Read once, so that layout and contents of this paint come from one level even if the
    // provider's answer changes.
    const int level = currentLevel();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool keyWindow = option.state.testFlag(QStyle::State_Active);
    const bool validating = isValidating(*item);
    const QRectF rect = option.rect;
    const Layout layout = layoutForLevel(level, rect.width());

    // The busy indicator's timer repaints just the rows painted as
    // validating.
    if (auto *view = qobject_cast<QAbstractItemView *>(const_cast<QWidget *>(option.widget)))
        m_view = view;
    // A persistent index follows its row when the model inserts or moves rows, where a plain one
    // would soon point at another item.
    const QPersistentModelIndex row(index);
    // The timer makes this code run again for the same row, so the test keeps it from being listed
    // twice. It also means that one removeOne() is enough once validation ends.
    if (validating && !m_validatingRows.contains(row))
        m_validatingRows.append(row);
    else if (!validating)
        m_validatingRows.removeOne(row);
    // start() on a running QTimer begins its interval again, and frequent repaints could then hold
    // off the tick; hence the test for a timer already active.
    if (m_validatingRows.isEmpty())
        m_validationTimer.stop();
    else if (!m_validationTimer.isActive())
        m_validationTimer.start();

    painter->save();
    // Keeps parts that reach over the row's edge, such as the badge view at level 0, out of the
    // neighbouring rows.
    painter->setClipRect(rect);
    // The painter's opacity comes on top of the alpha in the status colours: the outline of a
    // played, unselected row in an active window ends at 0.5 * 0.5 = 0.25. A row being validated
    // is at 0.5 even when selected.
    painter->setOpacity(validating ? 0.5 : cellAlphaValue(*item, selected));
    drawBackgroundInRect(*painter, rect, *item, keyWindow, selected);

    // Stays empty for an item whose label has no valid colour, and textFieldColors() then falls
    // back to black.
    std::optional<QColor> labelColor;
    if (const QColor color = platform::FileLabels::colorForLabelNumber(item->finderLabelIndex()); color.isValid())
        labelColor = color;
    const TextColors colors = textFieldColors(*item, selected, keyWindow, m_defaults.fileNameColorDisplay,
                                              labelColor);
    QFont titleFont = option.font;
    // Set in pixels rather than points, because the offsets and line heights below are fixed
    // numbers that do not follow the font.
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    QFont smallFont = option.font;
    smallFont.setPixelSize(10);

    // Thumbnail, badge, warning and closed captions.
    if (showThumbnailImageView(level) && layout.thumbnail) {
        const QImage thumbnail = item->thumbnailImage();
        if (!thumbnail.isNull()) {
            const QRectF box(rect.topLeft() + *layout.thumbnail, QSizeF(60, 40));
            // Fitted into 60 x 40 without distortion and then centred: a 1920 x 1080 thumbnail
            // becomes 60 x 33.75, with 3.125 free above and below.
            QSizeF size = QSizeF(thumbnail.size()).scaled(box.size(), Qt::KeepAspectRatio);
            painter->drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), thumbnail);
        }
    }
    const QImage badge = badgeImage(*item, level);
    if (!badge.isNull()) {
        const QRectF view(rect.topLeft() + layout.badge, QSizeF(kBadgeViewSize, kBadgeViewSize));
        // The badge keeps its own size and is centred in the view, not scaled to fill it.
        const QSizeF size = badge.size();
        painter->drawImage(roundedRect(QRectF(view.center() - QPointF(size.width() / 2, size.height() / 2), size)),
                           badge);
    }
    if (shouldShowWarning(*item, level))
        painter->drawImage(QRectF(rect.topLeft() + layout.warning, QSizeF(16, 16)),
                           imageNamed(QStringLiteral("Warning")));

    // The colour label, then the attribute icons: their count decides the
    // title's width.
    drawFinderLabel(*painter, rect, *item, level, colors.main);
    const int icons = drawAttributes(*painter, rect, *item, level);
    const double textX = rect.x() + layout.title.x();
    const double textWidth = titleWidth(level, rect.width(), icons);
    painter->setFont(titleFont);
    drawTextLine(*painter, QRectF(textX, rect.y() + layout.title.y(), textWidth, 16), item->displayName(),
                 colors.main);
    // Stays set for the lines below, up to the validating label, which has its own size.
    painter->setFont(smallFont);
    if (showSubTitle(level))
        drawTextLine(*painter, QRectF(textX, rect.y() + layout.title.y() + 17, textWidth, 13), item->subTitle(),
                     colors.secondary);
    if (showVideoCodecDescrition(level))
        drawTextLine(*painter, QRectF(textX, rect.y() + layout.title.y() + 32, textWidth, 13),
                     item->contentDescription(), colors.secondary);
    // Uses the same line as the codec description, 32 below the title: that text starts at the
    // left, the date ends at the right.
    if (showLastModificationDate(level)) {
        const QDateTime date = item->mediaFileLastModificationDate();
        if (date.isValid())
            drawTextLine(*painter, QRectF(textX, rect.y() + layout.title.y() + 32, textWidth, 13),
                         QLocale().toString(date.toLocalTime(), QLocale::ShortFormat), colors.secondary,
                         Qt::AlignRight);
    }
    if (showClosedCaption(*item, level)) {
        // The box ends at x = 131, just before the title at 135. Level 0, where the title starts
        // at 105, shows no captions, so the two do not collide.
        const QRectF box(rect.x() + 115, rect.y() + layout.title.y() + 2, 16, 11);
        painter->setPen(colors.secondary);
        painter->drawRect(box);
        painter->drawText(box, Qt::AlignCenter, QStringLiteral("CC"));
    }

    // The times, right-aligned in the last 90 points. The duration is known
    // once the item is validated: until then the validating view stands in
    // its place.
    const double timesX = rect.x() + rect.width() - 90;
    // 85 wide in a column of 90, so the times end 5 before the row's right edge.
    drawTextLine(*painter, QRectF(timesX, rect.y() + layout.startTimeY, 85, 12),
                 m_startTimeFormatter.stringForObjectValue(item->startTimeInSeconds()), colors.main, Qt::AlignRight);
    if (!validating)
        drawTextLine(*painter, QRectF(timesX, rect.y() + layout.durationY, 85, 12),
                     m_durationFormatter.stringForObjectValue(item->durationInSeconds()), colors.main, Qt::AlignRight);
    if (item->hasInPoint())
        painter->drawImage(QRectF(rect.topLeft() + layout.inPoint, QSizeF(9, 9)), inPointImage());
    if (item->hasOutPoint())
        painter->drawImage(QRectF(rect.topLeft() + layout.outPoint, QSizeF(9, 9)), outPointImage());

    if (validating) {
        // Both indicators: the thumbnail's and the validating view's.
        drawBusyIndicator(*painter, QRectF(rect.topLeft() + layout.thumbnailIndicator, QSizeF(16, 16)), m_busyPhase);
        drawBusyIndicator(*painter, validatingIndicatorRect(layout).translated(rect.topLeft()), m_busyPhase);
        QFont labelFont = option.font;
        labelFont.setPixelSize(9);
        painter->setFont(labelFont);
        drawTextLine(*painter, validatingLabelRect(layout).translated(rect.topLeft()), validatingLabelText(),
                     colors.secondary, Qt::AlignRight);
    }
    painter->restore();
}

QSize PlaylistTableCellView::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A size given by the model wins; without one the variant does not convert and the base class
    // measures the row.
    const QVariant hint = index.data(Qt::SizeHintRole);
    if (hint.canConvert<QSize>())
        return hint.toSize();
    return QStyledItemDelegate::sizeHint(option, index);
}

// The position is in the same coordinates as option.rect, those of the viewport. The first area
// that contains it gives the text, so the order of the tests decides where areas overlap.
QString PlaylistTableCellView::toolTipAt(const QPointF &position, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    const auto item = index.data(PlaylistTableModel::PlaylistItemRole).value<std::shared_ptr<PlaylistItem>>();
    if (!item)
        return {};
    const int level = currentLevel();
    const QRectF rect = option.rect;
    const Layout layout = layoutForLevel(level, rect.width());
    // The warning lies over the thumbnail, so it is asked first.
    if (shouldShowWarning(*item, level) && QRectF(rect.topLeft() + layout.warning, QSizeF(16, 16)).contains(position))
        return warningMessage();
    // The list is rebuilt with the cached defaults that drawAttributes() uses, so an icon left out
    // of the row has no area here either.
    for (const AttributeIcon &icon : attributeIcons(*item, level, rect.width(), m_defaults)) {
        const QRectF area(rect.topLeft() + icon.origin, QSizeF(kAttributeIconSize, kAttributeIconSize));
        if (area.contains(position))
            return attributeToolTip(*item, icon.imageName);
    }
    if (item->hasInPoint() && QRectF(rect.topLeft() + layout.inPoint, QSizeF(9, 9)).contains(position))
        return pointToolTip(*item, false);
    if (item->hasOutPoint() && QRectF(rect.topLeft() + layout.outPoint, QSizeF(9, 9)).contains(position))
        return pointToolTip(*item, true);
    if (badgeImage(*item, level).isNull())
        return {};
    // Cut to the row, as the clip in paint() does. Without this the level 0 badge, which begins 8
    // above its row, would claim space that is not painted.
    const QRectF badge = QRectF(rect.topLeft() + layout.badge, QSizeF(kBadgeViewSize, kBadgeViewSize)) & rect;
    return badge.contains(position) ? bagdeImageToolTip(*item) : QString();
}

bool PlaylistTableCellView::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    // Other kinds of help, such as What's This, stay with the base class.
    if (!event || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = toolTipAt(event->pos(), option, index);
    if (text.isEmpty()) {
        // Takes away a tip still showing from another part of the row; the ignored event and the
        // false result then report that nothing was handled.
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // The rectangle is in viewport coordinates, hence the viewport as the widget. Qt hides the tip
    // once the pointer leaves that rectangle, here the whole row.
    QToolTip::showText(event->globalPos(), text, view ? view->viewport() : nullptr, option.rect);
    return true;
}

// --- Validating -------------------------------------------------------------------------

bool PlaylistTableCellView::isValidating(const PlaylistItem &item)
{
    // Failed items are not counted: invalid and offline are results of validation, so those rows
    // show their duration and no indicator.
    return item.validationStatus() == PlaylistItem::ValidationStatusNotYetValidated;
}

QString PlaylistTableCellView::validatingLabelText()
{
    return QStringLiteral("Validating\u2026");
}

QRectF PlaylistTableCellView::validatingIndicatorRect(const Layout &layout)
{
    const QRectF &view = layout.validatingView;
    // In a cell 400 wide at level 0 the view covers x 310 to 395 from y = 14, and the indicator
    // 385 to 395 from y = 15.
    return QRectF(view.right() - 10, view.y() + 1, 10, 10);
}

QRectF PlaylistTableCellView::validatingLabelRect(const Layout &layout)
{
    const QRectF &view = layout.validatingView;
    // 12 less than the view, the indicator's 10 and a gap of 2: in the same cell the label ends at
    // 383.
    return QRectF(view.x(), view.y(), view.width() - 12, view.height());
}

QList<QPersistentModelIndex> PlaylistTableCellView::validatingRows() const
{
    return m_validatingRows;
}

void PlaylistTableCellView::validationTimerFired()
{
    // The phase wraps at the number of spokes in drawBusyIndicator(); the two have to stay equal
    // for an even turn.
    m_busyPhase = (m_busyPhase + 1) % 8;
    // Rows taken out of the model leave invalid indexes behind, and no later paint would remove
    // them from the list.
    m_validatingRows.removeIf([](const QPersistentModelIndex &row) { return !row.isValid(); });
    if (m_validatingRows.isEmpty() || !m_view) {
        // Not final: the next paint of a row being validated starts the timer again.
        m_validationTimer.stop();
        return;
    }
    // update() schedules a repaint rather than painting at once, so paint() does not change the
    // list during this loop. A row whose validation has ended gets painted once more by it and
    // then removes itself.
    for (const QPersistentModelIndex &row : std::as_const(m_validatingRows))
        m_view->update(row);
}

PlaylistTableCellView::DrawingCounters PlaylistTableCellView::drawingCounters()
{
    // Three separate reads, so the values need not belong to one moment if another thread is
    // counting.
    return {s_colorsMade.load(), s_gradientsMade.load(), s_alphaCopies.load()};
}

void PlaylistTableCellView::resetDrawingCounters()
{
    // The tables themselves stay built, so after a reset the first two counters remain at 0 if the
    // tables already existed; the alpha copies count on from 0.
    s_colorsMade = 0;
    s_gradientsMade = 0;
    s_alphaCopies = 0;
}
