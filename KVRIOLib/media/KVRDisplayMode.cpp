/*
 * Builds the fixed catalogue of video formats, finds entries in it and turns formats into text.
 * The list is built on first use from a table of rates, with names generated for the entries that
 * get none, then sorted; the name dictionary is filled from that list and shares its objects.
 * Lookups scan the list, or use the dictionary for the default format, and a failed search ends in
 * that default, so callers get a usable format. The guide rectangles and the display width are the
 * only state that can change after construction, and the rectangles share one mutex.
 */
#include "KVRIOLib/media/KVRDisplayMode.h"


#include "platform/Defaults.h"
#include "platform/FourCC.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

// Must stay equal to the name generateName() gives the 1920x1080 upper-field-first entry at
// 1001/30000, since the default format is found by this text.
const QString kDefaultModeName = QStringLiteral("1080i 59.94");
const QString kDefaultVideoModeKey = QStringLiteral("KVRDefaultVideoMode");

// The (0, 0, width, height) rectangle with widthFraction of the width and
// heightFraction of the height removed, half on each side.
QRectF centredInset(double width, double height, double widthFraction, double heightFraction)
{
    // For 1920x1080 with 0.07 and 0.07, dx is 67.2 and dy 37.8, which gives a rectangle of 1785.6
    // x 1004.4 at (67.2, 37.8).
    const double dx = width * widthFraction * 0.5;
    const double dy = height * heightFraction * 0.5;
    return QRectF(dx, dy, width - 2.0 * dx, height - 2.0 * dy);
}

// Name stored under "KVRDefaultVideoMode", or a null text when absent.
QString storedDefaultVideoModeName()
{
    // Read again on every call, so a changed setting counts from the next request for the default
    // format.
    const QVariant value = platform::Defaults::standard().value(kDefaultVideoModeKey);
    return value.isValid() ? value.toString() : QString();
}

// One frame lasts frameDuration / timeScale seconds: {1001, 30000} is 29.97 frames per second.
// Whole numbers keep such rates exact.
struct Rate {
    int64_t frameDuration;
    int64_t timeScale;
};

// In this order: it decides the order of equal entries before the sort.
constexpr Rate kRates[] = {
    {1001, 24000}, {1000, 24000}, {1000, 25000}, {1001, 30000},
    {1000, 30000}, {1000, 50000}, {1001, 60000}, {1000, 60000},
};

QList<KVRDisplayMode::Ptr> buildCatalogue()
{
    QList<std::shared_ptr<const KVRDisplayMode>> modes;
    auto add = [&modes](const QString &name, const Rate &rate, int32_t width, int32_t displayWidth,
                        int32_t height, int32_t dominance) {
        modes.append(std::make_shared<const KVRDisplayMode>(name, rate.frameDuration, rate.timeScale,
                                                            width, displayWidth, height, dominance));
    };

    // The standard-definition names are the system's own texts, kept as they
    // have always been written (stored settings and device choices name them).
    add(QStringLiteral("PAL"), {1000, 25000}, 720, 720, 576, KVRFieldDominanceUpperFieldFirst);
    // Differs from the entry above only in display width and name. generateName() looks at the
    // stored size alone and would call both "PAL", so the pair needs explicit names.
    add(QStringLiteral("PAL Anamorphic"), {1000, 25000}, 720, 1024, 576, KVRFieldDominanceUpperFieldFirst);
    add(QStringLiteral("NSTC"), {1001, 30000}, 720, 720, 486, KVRFieldDominanceLowerFieldFirst);
    add(QStringLiteral("NSTC Anamophic"), {1001, 30000}, 720, 854, 486, KVRFieldDominanceLowerFieldFirst);

    // The null name makes the constructor generate one from size, rate and field order.
    for (const Rate &rate : kRates)
        add(QString(), rate, 1280, 1280, 720, KVRFieldDominanceProgressive);
    for (size_t i = 0; i < std::size(kRates); ++i) {
        add(QString(), kRates[i], 1920, 1920, 1080, KVRFieldDominanceProgressive);
        // Indexes 2 to 4 are 25, 29.97 and 30 frames per second, which become 1080i 50, 59.94 and
        // 60. Reordering kRates would change which rates get an interlaced entry.
        if (i >= 2 && i <= 4)
            add(QString(), kRates[i], 1920, 1920, 1080, KVRFieldDominanceUpperFieldFirst);
    }
    // The first three rates only: 23.98, 24 and 25.
    for (size_t i = 0; i < 3; ++i)
        add(QString(), kRates[i], 2048, 2048, 1556, KVRFieldDominanceProgressive);
    for (const Rate &rate : kRates) {
        add(QString(), rate, 3840, 3840, 2160, KVRFieldDominanceProgressive);
        add(QString(), rate, 4096, 4096, 2160, KVRFieldDominanceProgressive);
    }

    // Height, then width; within one size interlaced before progressive, and
    // the lower frame rate first. Stable: the SD pairs keep their order.
    std::stable_sort(modes.begin(), modes.end(), [](const KVRDisplayMode::Ptr &a, const KVRDisplayMode::Ptr &b) {
        if (a->height() != b->height())
            return a->height() < b->height();
        if (a->width() != b->width())
            return a->width() < b->width();
        // Upper field first (2) sorts before progressive (3), so the enum's values put interlaced
        // first.
        if (a->fieldDominance() != b->fieldDominance())
            return a->fieldDominance() < b->fieldDominance();
        // Longer frame period first, compared exactly as rationals.
        return __int128(a->frameDuration()) * b->timeScale() > __int128(b->frameDuration()) * a->timeScale();
    });
    return modes;
}

} // namespace

KVRDisplayMode::KVRDisplayMode(const QString &name, int64_t frameDuration, int64_t timeScale, int32_t width,
                               int32_t displayWidth, int32_t height, int32_t fieldDominance)
    : m_frameDuration(frameDuration)
    , m_timeScale(timeScale)
    , m_width(width)
    , m_displayWidth(displayWidth)
    , m_height(height)
    , m_fieldDominance(fieldDominance)
    , m_frameRate(double(timeScale) / double(frameDuration))
    , m_safeAreaRect(centredInset(displayWidth, height, 0.07, 0.07))
    , m_titleAreaRect(centredInset(displayWidth, height, 0.2, 0.1))
{
    // Set in the body because generateName() reads the size, rate and field order, which are
    // initialised after m_name. Only a null name is replaced; an empty but non-null one is kept.
    m_name = name.isNull() ? generateName() : name;
}

KVRDisplayMode::KVRDisplayMode(const QString &name, int64_t frameDuration, int64_t timeScale, int32_t width,
                               int32_t height, int32_t fieldDominance)
    : KVRDisplayMode(name, frameDuration, timeScale, width, width, height, fieldDominance)
{
}

std::optional<QRectF> KVRDisplayMode::safeAreaRect() const
{
    // The copy is made before the lock is released. Each getter locks separately, so a caller
    // reading both rectangles may get one from before a change and one from after.
    std::lock_guard lock(m_rectMutex);
    return m_safeAreaRect;
}

std::optional<QRectF> KVRDisplayMode::titleAreaRect() const
{
    std::lock_guard lock(m_rectMutex);
    return m_titleAreaRect;
}

void KVRDisplayMode::setSafeAreaRect(const QRectF &rect)
{
    std::lock_guard lock(m_rectMutex);
    m_safeAreaRect = rect;
}

void KVRDisplayMode::setTitleAreaRect(const QRectF &rect)
{
    std::lock_guard lock(m_rectMutex);
    m_titleAreaRect = rect;
}

QString KVRDisplayMode::generateName() const
{
    if (m_width == 720 && m_height == 486)
        return QStringLiteral("NTSC");
    if (m_width == 720 && m_height == 576)
        return QStringLiteral("PAL");

    QString name;
    // Two widths share this height in the catalogue; without the prefix 3840 and 4096 would get
    // the same name and one would replace the other in the dictionary.
    if (m_height == 2160)
        name += QString::number(m_width) + QStringLiteral(" x ");
    name += QString::number(m_height);

    // Two decimals, halves away from zero (std::round).
    double rate = std::round(double(m_timeScale) / double(m_frameDuration) * 100.0) / 100.0;
    switch (m_fieldDominance) {
    case KVRFieldDominanceLowerFieldFirst:
    case KVRFieldDominanceUpperFieldFirst:
        name += QLatin1Char('i');
        // Doubled after rounding: 30000/1001 rounds to 29.97 and becomes 59.94. At 24000/1001 the
        // order shows: 23.98 gives 47.96, while doubling first would give 47.95.
        rate *= 2.0; // interlaced names carry the field rate
        break;
    case KVRFieldDominanceProgressive:
        name += QLatin1Char('p');
        break;
    default:
        break; // unknown order: neither letter
    }
    // asprintf formats in the C locale, whatever the user's.
    name += m_frameDuration == 1000 ? QString::asprintf(" %.0f", rate) : QString::asprintf(" %.2f", rate);
    return name;
}

bool KVRDisplayMode::isEqualTo(const KVRDisplayMode &other) const
{
    return m_width == other.m_width && m_displayWidth.load() == other.m_displayWidth.load()
        && isEqualToDeviceDisplayMode(other);
}

bool KVRDisplayMode::isEqualToDeviceDisplayMode(const KVRDeviceDisplayMode &other) const
{
    // Duration and scale are compared as numbers, not as a ratio: 1000/25000 and 1/25 are the same
    // rate but count as different formats.
    return m_width == other.width() && m_height == other.height() && m_timeScale == other.timeScale()
        && m_frameDuration == other.frameDuration() && m_fieldDominance == other.fieldDominance();
}

const QList<KVRDisplayMode::Ptr> &KVRDisplayMode::displayModesArray()
{
    // Built once; concurrent first callers wait for the one that builds it.
    static const QList<Ptr> catalogue = buildCatalogue();
    return catalogue;
}

const QHash<QString, KVRDisplayMode::Ptr> &KVRDisplayMode::displayModesDictionary()
{
    static const QHash<QString, Ptr> dictionary = [] {
        QHash<QString, Ptr> byName;
        // insert() replaces an entry with an equal key, so catalogue names must be unique for the
        // dictionary to hold every format.
        for (const Ptr &mode : displayModesArray())
            byName.insert(mode->name(), mode);
        return byName;
    }();
    return dictionary;
}

KVRDisplayMode::Ptr KVRDisplayMode::defaultDisplayMode()
{
    QString name = storedDefaultVideoModeName();
    if (name.isNull())
        name = kDefaultModeName;
    if (const Ptr mode = displayModesDictionary().value(name))
        return mode;
    // A new object on each call, outside the catalogue, so compare it with isEqualTo() and not by
    // pointer.
    return std::make_shared<const KVRDisplayMode>(kDefaultModeName, 1001, 30000, 1920, 1080,
                                                  KVRFieldDominanceUpperFieldFirst);
}

KVRDisplayMode::Ptr KVRDisplayMode::displayModeWithWidth(int32_t width, int32_t displayWidth, int32_t height,
                                                         double framesPerSeconds, bool isInterlaced)
{
    for (const Ptr &mode : displayModesArray()) {
        // The tolerance accepts 29.97 for 30000/1001 (29.97003) but not 23.98 for 24000/1001
        // (23.97602), so pass 23.976 there.
        if (mode->width() == width && mode->height() == height && mode->displayWidth() == displayWidth
            && std::fabs(mode->frameRate() - framesPerSeconds) < 0.001 && mode->interlaced() == isInterlaced)
            return mode;
    }
    // A console line, not the technical log: a caller asked for a format
    // that does not exist, which the operator cannot act on.
    qWarning().noquote() << QStringLiteral("Invalid Display Mode");
    return defaultDisplayMode();
}

KVRDisplayMode::Ptr KVRDisplayMode::displayModeWithName(const QString &name)
{
    for (const Ptr &mode : displayModesArray()) {
        // The match is exact, including case and spaces.
        if (mode->name() == name)
            return mode;
    }
    qWarning().noquote() << QStringLiteral("Invalid Display Mode");
    return defaultDisplayMode();
}

QString KVRDisplayMode::descriptionFromFieldDominance(int32_t fieldDominance)
{
    switch (fieldDominance) {
    case KVRFieldDominanceUnknown:
        return QStringLiteral("Unknown Field Order");
    case KVRFieldDominanceLowerFieldFirst:
        return QStringLiteral("Lower Field First");
    case KVRFieldDominanceUpperFieldFirst:
        return QStringLiteral("Upper Field First");
    default:
        return QStringLiteral("Progressive");
    }
}

QString KVRDisplayMode::descriptionForDisplayMode(const KVRDeviceDisplayMode &mode)
{
    // This is the frame rate, so "1080i 59.94" is described with FPS 29.97.
    const double fps = double(mode.timeScale()) / double(mode.frameDuration());
    // One multi-argument arg(): a name holding "%2" must not be substituted.
    return QStringLiteral("DisplayMode: \"%1\" - %2x%3 (FPS: %4) interlacing %5")
        .arg(mode.name(), QString::number(mode.width()), QString::number(mode.height()),
             QString::asprintf("%.02f", fps), descriptionFromFieldDominance(mode.fieldDominance()));
}

QString KVRDisplayMode::stringFromBufferFormat(uint32_t bufferFormat)
{
    switch (bufferFormat) {
    case platform::FourCC("2vuy"):
        return QStringLiteral("yuv 8 bits");
    case platform::FourCC("BGRA"):
        return QStringLiteral("BGRA");
    case platform::FourCC("RGBA"):
        return QStringLiteral("RGBA");
    case platform::FourCC("v210"):
        return QStringLiteral("yuv 10 bits");
    default:
        // A null text, which lets callers tell an unlisted code from a known one.
        return QString();
    }
}
