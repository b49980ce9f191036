#pragma once

#include "KVRIOLib/graphics/KVRAnimationValue.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

// The animation of one property of a graphic item ("opacity", "position",
// "rotationZ", "color" or "scissorBox"): key times in seconds, local to the
// item (project time - the item's beginTime), a value at each, and a timing
// curve for each segment between two keys. The per-frame path asks it for
// its value at the item's local time.
//
// After creation there are n >= 2 key times, n values and n - 1 timing
// functions; key times are expected in ascending order.
//
// Shared as std::shared_ptr. Threads: built and completed on one thread
// (the main thread, when an item's key frames are rebuilt), then read on
// the rendering queue; it is not changed once an item holds it (the item's
// dictionary of animations, under its own mutex, hands it over). The key
// alone is read and replaced whole under a lock.
class KVRKeyFrameAnimation
{
public:
    enum TimingFunction : int {
        Linear = 0,
        EaseIn = 1,        // r^2
        EaseOut = 2,       // 1 - (1 - r)^2
        EaseInEaseOut = 3, // 3r^2 - 2r^3
    };

    // Nothing, with the console note "invalid keyFrame Animation
    // initialisation <key> <times> <values>", unless: the key is not empty,
    // times and values have the same count, that count is at least 2, and
    // the timing functions are absent or one fewer than the values. Absent
    // timing functions are all linear. beginTime is the first key time,
    // duration the last minus the first, repeatCount 1.
    static std::shared_ptr<KVRKeyFrameAnimation> create(const QString &key, const QList<double> &keyTimes,
                                                        const QList<KVRAnimationValue> &keyValues,
                                                        const std::optional<QList<int>> &timingFunctions = {});

    KVRKeyFrameAnimation(const KVRKeyFrameAnimation &) = delete;
    KVRKeyFrameAnimation &operator=(const KVRKeyFrameAnimation &) = delete;

    // The value at a local time: the first value up to beginTime, the last
    // from beginTime + repeatCount x duration on; in between, the segment
    // the time falls in (the first i with t < keyTimes[i + 1]; equal key
    // times give ratio 0), its ratio shaped by its timing function (an
    // unknown one counts as linear). A time after the last key but before
    // beginTime + repeatCount x duration (only when those were changed after
    // creation) also answers the last value.
    KVRAnimationValue valueAtTime(double time) const;

    // a x (1 - r) + b x r, by the kind of a: numbers; colours component by
    // component in a's colour space (colours of different spaces, or a
    // colour and no colour, cannot be mixed: the console note "animation
    // using != color space not yet available", then a below r = 0.5, else
    // b); positions and rectangles component by component. Anything else,
    // or values of different kinds: no value.
    KVRAnimationValue valueForRatio(double ratio, const KVRAnimationValue &previousValue,
                                    const KVRAnimationValue &nextValue) const;

    // Inserts the value at the time, after the keys of equal or earlier
    // time; a linear timing function goes in at the front of the timing
    // list when there were keys before; duration becomes the last key time
    // (beginTime stays).
    void addKeyValue(const KVRAnimationValue &value, double time);
    // Each pair in order; nothing when the counts differ.
    void addKeyValues(const QList<KVRAnimationValue> &values, const QList<double> &times);

    QString key() const;
    void setKey(const QString &key);
    QList<double> keyTimes() const { return m_keyTimes; }
    QList<KVRAnimationValue> keyValues() const { return m_keyValues; }
    QList<int> timingFunctions() const { return m_timingFunctions; }
    double beginTime() const { return m_beginTime; }
    void setBeginTime(double beginTime) { m_beginTime = beginTime; }
    double duration() const { return m_duration; }
    void setDuration(double duration) { m_duration = duration; }
    uint64_t repeatCount() const { return m_repeatCount; }
    void setRepeatCount(uint64_t repeatCount) { m_repeatCount = repeatCount; }

    // "<KVRKeyFrameAnimation: 0x...> <key>\nTimes:\t" each time as
    // "%0.2f\t\t", "\nValues:\t" each value and "\t\t".
    QString description() const;
    QString debugDescription() const { return description(); }

private:
    KVRKeyFrameAnimation() = default;

    uint64_t m_repeatCount = 1;
    double m_beginTime = 0.0;
    double m_duration = 0.0;
    mutable std::mutex m_keyLock; // guards m_key
    QString m_key;
    QList<double> m_keyTimes;
    QList<KVRAnimationValue> m_keyValues;
    QList<int> m_timingFunctions; // one per segment
};
