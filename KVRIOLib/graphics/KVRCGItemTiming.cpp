// KVRCGItem: timing inside the project, timeline editing, the key frames of
// the two transitions, and the process-wide item defaults.

#include "KVRIOLib/graphics/KVRCGItem.h"

#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGItemDefaults.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/player/KVRPlaybackStatus.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kBeginTimeKey = QStringLiteral("beginTime");
const QString kHoldDurationKey = QStringLiteral("holdDuration");

// Halves round away from zero: 1.234 becomes 123.4, then 123, then 1.23.
double roundedToHundredths(double value)
{
    return std::round(value * 100.0) / 100.0;
}

} // namespace

// --- Timing values ------------------------------------------------------------------

void KVRCGItem::setBeginTime(double beginTime)
{
    // Only rounds. A negative time is not clamped here, so the move methods below apply their own
    // lower limit of 0.
    setAtomicAndNotify(kBeginTimeKey, m_beginTime, roundedToHundredths(beginTime));
}

void KVRCGItem::setHoldDuration(double holdDuration)
{
    setAtomicAndNotify(kHoldDurationKey, m_holdDuration, roundedToHundredths(holdDuration));
}

void KVRCGItem::setStayForeverDelay(double delay)
{
    setAtomicAndNotify(QStringLiteral("stayForeverDelay"), m_stayForeverDelay, std::max(0.0, delay));
}

void KVRCGItem::setProjectStoppingHoldDuration(double holdDuration)
{
    setAtomicAndNotify(QStringLiteral("projectStoppingHoldDuration"), m_projectStoppingHoldDuration, holdDuration);
}

bool KVRCGItem::isProjectStopping() const
{
    // An item without a project counts as not stopping.
    const std::shared_ptr<KVRCGProjectInterface> project = CGProject();
    return project && project->playbackStatus() == KVRPlaybackStatusStopping;
}

double KVRCGItem::finiteDuration(bool projectStopping) const
{
    // While the project stops, a separate hold replaces the normal one. With transitions of 1 s
    // each, a hold of 5 gives 7 and a stopping hold of 0 gives 2.
    const double hold = projectStopping ? projectStoppingHoldDuration() : holdDuration();
    return inAnimation()->duration() + hold + outAnimation()->duration();
}

double KVRCGItem::duration() const
{
    // The status is read once and passed on, so both decisions in this call rest on the same
    // answer.
    const bool stopping = isProjectStopping();
    if (stayForever() && !stopping)
        return kStayForeverDuration;
    return finiteDuration(stopping);
}

double KVRCGItem::realHoldDuration() const
{
    if (stayForever() && !isProjectStopping())
        return kStayForeverDuration;
    return holdDuration();
}

double KVRCGItem::endTime() const
{
    // The -1 marker is returned even while the project stops, when duration() is already finite,
    // so test for it before comparing times.
    if (stayForever())
        return -1.0;
    return beginTime() + duration();
}

double KVRCGItem::startOfInTransition() const
{
    return beginTime();
}

double KVRCGItem::endOfInTransition() const
{
    return startOfInTransition() + inAnimation()->duration();
}

// Worked out backwards from the end. For a finite item this equals begin + in + hold, so a new out
// duration moves the end and leaves this point where it is.
double KVRCGItem::startOfOutTransition() const
{
    return endOfOutTransition() - outAnimation()->duration();
}

double KVRCGItem::endOfOutTransition() const
{
    return beginTime() + duration();
}

double KVRCGItem::previewTime() const
{
    return endOfInTransition();
}

// --- Timeline editing ------------------------------------------------------------------

void KVRCGItem::markStartOfInTransition(double t)
{
    // No duration changes, so the whole item shifts with its begin time.
    setBeginTime(t);
    updateKeyFrameAnimations();
}

void KVRCGItem::markEndOfInTransition(double t)
{
    // The begin time follows a mark before it exactly, unrounded, so that
    // the in transition ends where it was marked.
    if (t < startOfInTransition())
        setAtomicAndNotify(kBeginTimeKey, m_beginTime, t);
    // With a begin time of 5, a mark at 6.5 gives a duration of 1.5; a mark at 3 has already
    // pulled the begin time to 3 and gives 0.
    inAnimation()->setDuration(std::max(0.0, t - beginTime()));
    updateKeyFrameAnimations();
}

void KVRCGItem::markStartOfOutTransition(double t)
{
    // Has to precede the calculations: a stay-forever item takes its end from a constant duration,
    // which the hold set below would not influence.
    setStayForever(false);
    const double endOfIn = endOfInTransition();
    const std::shared_ptr<KVRBasicAnimation> out = outAnimation();
    if (t < endOfIn) {
        t = endOfIn;
        out->setDuration(0.0);
    }
    setHoldDuration(t - endOfIn);
    // The end is read after the hold has changed and has moved with it. From begin 0, in 1, hold
    // 5, out 1, a mark at 4 sets the hold to 3 and the end to 5, so the out transition stays 1
    // long, apart from the rounding of the hold.
    out->setDuration(std::max(0.0, endOfOutTransition() - t));
    updateKeyFrameAnimations();
}

void KVRCGItem::markEndOfOutTransition(double t)
{
    setStayForever(false);
    t = std::max(t, endOfInTransition());
    // The hold is left alone. With the out transition starting at 6, a mark at 8 makes it 2 long.
    outAnimation()->setDuration(std::max(0.0, t - startOfOutTransition()));
    updateKeyFrameAnimations();
}

void KVRCGItem::moveStartOfInTransition(double t)
{
    // Read before the begin time changes, because this end is derived from it and has to stay
    // fixed. For a transition from 5 to 7, moving the start to 6 leaves a duration of 1, and
    // moving it to 8 stops at 7 with a duration of 0.
    const double endOfIn = endOfInTransition();
    setBeginTime(std::max(0.0, std::min(t, endOfIn)));
    inAnimation()->setDuration(std::max(0.0, endOfIn - beginTime()));
}

void KVRCGItem::moveInTransitionTo(double t)
{
    // The out transition stays put and the hold takes up the slack. From begin 0, in 1, hold 5,
    // out 1, a move to 2 keeps the out start at 6 and cuts the hold to 3.
    const double startOfOut = startOfOutTransition();
    setBeginTime(std::max(0.0, std::min(t, startOfOut - inAnimation()->duration())));
    if (!stayForever())
        setHoldDuration(std::max(0.0, startOfOut - endOfInTransition()));
}

void KVRCGItem::moveEndOfInTransitionTo(double t)
{
    // Taken before the in duration changes, so that the hold can absorb the difference and the end
    // stays. For in 1, hold 5, out 1, a move to 3 gives in 3, hold 3 and still 7 in total.
    const double itemDuration = duration();
    const std::shared_ptr<KVRBasicAnimation> in = inAnimation();
    in->setDuration(std::max(0.0, std::min(t, startOfOutTransition()) - startOfInTransition()));
    if (!stayForever())
        setHoldDuration(std::max(0.0, itemDuration - in->duration() - outAnimation()->duration()));
}

void KVRCGItem::moveStartOfOutTransition(double t)
{
    // The mirror case: the total is saved first and the item's end stays. For in 1, hold 5, out 1,
    // a move to 4 gives out 3 and hold 3.
    const double itemDuration = duration();
    const std::shared_ptr<KVRBasicAnimation> out = outAnimation();
    out->setDuration(std::max(0.0, endOfOutTransition() - std::max(endOfInTransition(), t)));
    if (!stayForever())
        setHoldDuration(std::max(0.0, itemDuration - inAnimation()->duration() - out->duration()));
}

void KVRCGItem::moveOutTransitionTo(double t)
{
    // The out transition slides at its own length, so the item's end moves along. A stay-forever
    // item is left unchanged.
    if (!stayForever())
        setHoldDuration(std::max(0.0, t - endOfInTransition()));
}

void KVRCGItem::moveEndOfOutTransitionTo(double t)
{
    outAnimation()->setDuration(std::max(0.0, t - startOfOutTransition()));
}

// --- Transitions and key frames --------------------------------------------------------------

void KVRCGItem::applyDefaultAnimations()
{
    const std::shared_ptr<KVRBasicAnimation> in = inAnimation();
    const std::shared_ptr<KVRBasicAnimation> out = outAnimation();
    // Only type and option come from the defaults; the durations stay as they are. toInt() gives 0
    // for a value it cannot convert.
    in->setType(defaultValueForKey(KVRBasicAnimation::kDefaultBeginAnimationTypeKey).toInt());
    in->setOption(defaultValueForKey(KVRBasicAnimation::kDefaultBeginAnimationOptionKey).toInt());
    out->setType(defaultValueForKey(KVRBasicAnimation::kDefaultEndAnimationTypeKey).toInt());
    out->setOption(defaultValueForKey(KVRBasicAnimation::kDefaultEndAnimationOptionKey).toInt());
}

void KVRCGItem::setAnimations(const QMap<QString, std::shared_ptr<KVRKeyFrameAnimation>> &animations)
{
    // The map is replaced as a whole under the mutex, so code that takes the same mutex finds
    // either the old set or the new one.
    std::lock_guard lock(m_animationsMutex);
    m_animations = animations;
}

void KVRCGItem::addAnimation(const std::shared_ptr<KVRKeyFrameAnimation> &animation)
{
    if (!animation)
        return;
    // Read before locking, so the animation is not called into while the mutex is held.
    const QString key = animation->key();
    std::lock_guard lock(m_animationsMutex);
    m_animations.insert(key, animation);
}

void KVRCGItem::updateKeyFrameAnimations()
{
    // Stays 0 x 0 when there is no project or no display mode. Otherwise the display width takes
    // precedence over the stored width.
    QSizeF projectSize(0.0, 0.0);
    if (const std::shared_ptr<KVRCGProjectInterface> project = CGProject()) {
        if (const KVRDisplayMode::Ptr mode = project->displayMode())
            projectSize = QSizeF(mode->displayWidth().value_or(mode->width()), mode->height());
    }
    setAnimations(KVRBasicAnimation::keyFrameAnimationsFromBasicInAnimation(inAnimation(), outAnimation(),
                                                                            projectSize, *this));
}

void KVRCGItem::projectChangedFromStatus(int32_t oldStatus, int32_t newStatus)
{
    // Entering or leaving the stopping state switches duration() of a stay-forever item between
    // its constant and a finite value, which moves the out transition and makes the existing key
    // frame times stale.
    if (stayForever() && (oldStatus == KVRPlaybackStatusStopping || newStatus == KVRPlaybackStatusStopping))
        updateKeyFrameAnimations();
}

// --- Item defaults -------------------------------------------------------------------------------

QVariantMap KVRCGItem::defaultsDictionary()
{
    // This and the defaults methods below keep no state of their own. They forward to one shared
    // store, so a value set through one item applies to the others too.
    return KVRCGItemDefaults::shared().defaultsDictionary();
}

void KVRCGItem::registerDefaultValue(const QVariant &value, const QString &key)
{
    KVRCGItemDefaults::shared().registerDefaultValue(value, key);
}

bool KVRCGItem::setDefaultValue(const QVariant &value, const QString &key, bool synchronize)
{
    return KVRCGItemDefaults::shared().setDefaultValue(value, key, synchronize);
}

QVariant KVRCGItem::defaultValueForKey(const QString &key)
{
    return KVRCGItemDefaults::shared().defaultValueForKey(key);
}

bool KVRCGItem::resetItemsDefaults()
{
    return KVRCGItemDefaults::shared().resetItemsDefaults();
}
