/*
 * Builds key-frame animations, answers their value at a given time and lets keys be added
 * afterwards. A value request passes through valueAtTime, which finds the segment around the time,
 * shapedRatio, which bends the progress by that segment's curve, and valueForRatio, which mixes
 * the two neighbouring values by kind. The three lists belong together: value i sits at time i,
 * and timing function i shapes the stretch from key i to key i + 1. Only the key text is locked;
 * the lists must not change while another thread reads them.
 */
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"

#include "KVRIOLib/Utilities/ArrayAdditions.h"
#include "KVRIOLib/Utilities/ValueDescription.h"
#include "KVRIOLib/render/KVRConsole.h"

#include <QStringList>

#include <algorithm>

namespace {

// An empty list gives "()", so a rejected creation still logs something readable.
QString describeTimes(const QList<double> &times)
{
    QStringList texts;
    for (double time : times)
        texts.append(describeValue(time));
    return QLatin1Char('(') + texts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString describeValues(const QList<KVRAnimationValue> &values)
{
    QStringList texts;
    for (const KVRAnimationValue &value : values)
        texts.append(describeAnimationValue(value));
    return QLatin1Char('(') + texts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Every curve maps 0 to 0 and 1 to 1, so a segment still starts and ends on its key values. A
// ratio of 0.25 becomes 0.0625 with EaseIn, 0.4375 with EaseOut and 0.15625 with EaseInEaseOut.
double shapedRatio(double ratio, int timingFunction)
{
    switch (timingFunction) {
    case KVRKeyFrameAnimation::EaseIn:
        return ratio * ratio;
    case KVRKeyFrameAnimation::EaseOut:
        return 1.0 - (1.0 - ratio) * (1.0 - ratio);
    case KVRKeyFrameAnimation::EaseInEaseOut:
        return 3.0 * ratio * ratio - 2.0 * ratio * ratio * ratio;
    default:
        return ratio;
    }
}

// The weights are 1 - ratio and ratio, so the ends give a and b exactly for finite numbers; 10 and
// 20 at 0.25 give 7.5 + 5 = 12.5.
double mix(double a, double b, double ratio)
{
    return a * (1.0 - ratio) + b * ratio;
}

// A colour of the space with the components given (white spaces use the
// first only).
Color colorInSpace(Color::Space space, double c0, double c1, double c2, double alpha)
{
    switch (space) {
    case Color::Space::CalibratedRGB:
        return Color::calibratedRGB(c0, c1, c2, alpha);
    case Color::Space::DeviceRGB:
        return Color::deviceRGB(c0, c1, c2, alpha);
    case Color::Space::GenericRGB:
        return Color::genericRGB(c0, c1, c2, alpha);
    case Color::Space::CalibratedWhite:
        return Color::calibratedWhite(c0, alpha);
    case Color::Space::DeviceWhite:
        return Color::deviceWhite(c0, alpha);
    }
    // Reached only by a space value outside the cases above; it is then treated as calibrated RGB.
    return Color::calibratedRGB(c0, c1, c2, alpha);
}

} // namespace

std::shared_ptr<KVRKeyFrameAnimation> KVRKeyFrameAnimation::create(const QString &key, const QList<double> &keyTimes,
                                                                   const QList<KVRAnimationValue> &keyValues,
                                                                   const std::optional<QList<int>> &timingFunctions)
{
    const qsizetype count = keyValues.size();
    // Three values need three times and two timing functions, one per segment. The order of the
    // times is not checked here, yet valueAtTime relies on it being ascending.
    const bool valid = !key.isEmpty() && keyTimes.size() == count && count >= 2
        && (!timingFunctions || timingFunctions->size() == count - 1);
    if (!valid) {
        // The three texts go in with one arg call, so a percent sign followed by a digit inside
        // the key is not taken for a placeholder.
        KVRConsole::log(QStringLiteral("invalid keyFrame Animation initialisation %1 %2 %3")
                            .arg(key.isNull() ? QStringLiteral("(null)") : key, describeTimes(keyTimes),
                                 describeValues(keyValues)));
        return nullptr;
    }

    // The constructor is private, which std::make_shared could not reach, hence the plain new.
    std::shared_ptr<KVRKeyFrameAnimation> animation(new KVRKeyFrameAnimation);
    animation->m_key = key;
    animation->m_keyTimes = keyTimes;
    animation->m_keyValues = keyValues;
    animation->m_timingFunctions =
        timingFunctions ? *timingFunctions : ArrayAdditions::myMutableArrayWithObject(int(Linear), count - 1);
    // The check above guarantees at least two times, so first() and last() are valid. Times 2, 5
    // and 9 give a begin time of 2 and a duration of 7.
    animation->m_beginTime = keyTimes.first();
    animation->m_duration = keyTimes.last() - keyTimes.first();
    animation->m_repeatCount = 1;
    return animation;
}

KVRAnimationValue KVRKeyFrameAnimation::valueAtTime(double time) const
{
    // Must come first: first() and last() below need a list with entries.
    if (m_keyValues.isEmpty())
        return {};
    if (time <= m_beginTime)
        return m_keyValues.first();
    // With begin time 2, duration 7 and repeat count 1 the end is 9; a repeat count of 2 moves it
    // to 16, and times from 9 up to 16 then fall through to the return after the loop.
    if (time >= m_beginTime + double(m_repeatCount) * m_duration)
        return m_keyValues.last();

    const qsizetype count = std::min(m_keyTimes.size(), m_keyValues.size());
    for (qsizetype index = 0; index + 1 < count; ++index) {
        // With keys at 0, 2 and 6, time 3 fails the test for key 2 and passes it for key 6, giving
        // ratio (3 - 2) / 4 = 0.25. A time exactly on a key belongs to the segment that starts
        // there.
        if (time < m_keyTimes[index + 1]) {
            const double span = m_keyTimes[index + 1] - m_keyTimes[index];
            // Two keys at the same time have no span to divide by; ratio 0 picks the earlier of
            // the two values.
            const double ratio = span == 0.0 ? 0.0 : (time - m_keyTimes[index]) / span;
            const int timingFunction = index < m_timingFunctions.size() ? m_timingFunctions[index] : int(Linear);
            return valueForRatio(shapedRatio(ratio, timingFunction), m_keyValues[index], m_keyValues[index + 1]);
        }
    }
    // Past the last key while the animation still runs: it rests on its last
    // value rather than repeating.
    return m_keyValues.last();
}

KVRAnimationValue KVRKeyFrameAnimation::valueForRatio(double ratio, const KVRAnimationValue &previousValue,
                                                      const KVRAnimationValue &nextValue) const
{
    // The kind of the previous value selects the branch; get_if returns null for another kind, so
    // a mismatched next value ends in an empty result.
    if (const double *a = std::get_if<double>(&previousValue)) {
        if (const double *b = std::get_if<double>(&nextValue))
            return mix(*a, *b, ratio);
        return {};
    }
    if (const Color *a = std::get_if<Color>(&previousValue)) {
        const Color *b = std::get_if<Color>(&nextValue);
        // The null test has to stand first, because the colour space is read through b. Components
        // of different spaces have no common meaning to average, so the result switches over at
        // the halfway point.
        if (!b || b->colorSpace() != a->colorSpace()) {
            KVRConsole::log(QStringLiteral("animation using != color space not yet available"));
            return ratio < 0.5 ? previousValue : nextValue;
        }
        return colorInSpace(a->colorSpace(), mix(a->component(0), b->component(0), ratio),
                            mix(a->component(1), b->component(1), ratio),
                            mix(a->component(2), b->component(2), ratio),
                            mix(a->alphaComponent(), b->alphaComponent(), ratio));
    }
    if (const KVRPosition *a = std::get_if<KVRPosition>(&previousValue)) {
        if (const KVRPosition *b = std::get_if<KVRPosition>(&nextValue))
            return KVRPosition(mix(a->x(), b->x(), ratio), mix(a->y(), b->y(), ratio), mix(a->z(), b->z(), ratio));
        return {};
    }
    if (const KVRRect *a = std::get_if<KVRRect>(&previousValue)) {
        if (const KVRRect *b = std::get_if<KVRRect>(&nextValue)) {
            const QRectF from = a->rectValue();
            const QRectF to = b->rectValue();
            // Origin and size are mixed separately: (0, 0, 100, 50) to (20, 0, 200, 50) at 0.5
            // gives (10, 0, 150, 50).
            return KVRRect(QRectF(mix(from.x(), to.x(), ratio), mix(from.y(), to.y(), ratio),
                                  mix(from.width(), to.width(), ratio), mix(from.height(), to.height(), ratio)));
        }
        return {};
    }
    return {};
}

void KVRKeyFrameAnimation::addKeyValue(const KVRAnimationValue &value, double time)
{
    // Taken before the insertion, since the first key creates no segment and so needs no timing
    // function.
    const bool hadKeys = !m_keyTimes.isEmpty();
    // Before the first later key, whatever the order of the others.
    const auto firstLater =
        std::find_if(m_keyTimes.cbegin(), m_keyTimes.cend(), [time](double keyTime) { return keyTime > time; });
    // Adding time 2 to keys 0, 2 and 6 finds 6 as the first later key, so the new one goes in at
    // index 2. If no key is later, the index equals the count and the insertion appends.
    const qsizetype index = firstLater - m_keyTimes.cbegin();
    m_keyTimes.insert(index, time);
    // The clamp keeps the index within the value list should it be shorter than the list of times.
    m_keyValues.insert(std::min(index, m_keyValues.size()), value);
    if (hadKeys)
        m_timingFunctions.prepend(int(Linear));
    m_duration = m_keyTimes.last();
}

void KVRKeyFrameAnimation::addKeyValues(const QList<KVRAnimationValue> &values, const QList<double> &times)
{
    if (values.size() != times.size())
        return;
    // Pairs may come in any time order, as each is placed by its time; pairs of equal time keep
    // the order given here.
    for (qsizetype index = 0; index < values.size(); ++index)
        addKeyValue(values[index], times[index]);
}

QString KVRKeyFrameAnimation::key() const
{
    std::lock_guard lock(m_keyLock);
    return m_key;
}

void KVRKeyFrameAnimation::setKey(const QString &key)
{
    std::lock_guard lock(m_keyLock);
    m_key = key;
}

QString KVRKeyFrameAnimation::description() const
{
    // The key is fetched through key(), which takes its lock; the lists below are read without
    // one.
    QString text = QString::asprintf("<KVRKeyFrameAnimation: %p> ", static_cast<const void *>(this)) + key()
        + QLatin1Char('\n') + QStringLiteral("Times:\t");
    for (double time : m_keyTimes)
        text += QString::asprintf("%0.2f\t\t", time);
    text += QLatin1Char('\n') + QStringLiteral("Values:\t");
    for (const KVRAnimationValue &value : m_keyValues)
        text += describeAnimationValue(value) + QStringLiteral("\t\t");
    return text;
}
