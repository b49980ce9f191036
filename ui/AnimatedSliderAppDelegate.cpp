/*
 * Turns a requested value, given directly or read from a sender's property, into a timed move of
 * the slider, with at most one animation running.
 */
#include "ui/AnimatedSliderAppDelegate.h"

#include "ui/FloatSlider.h"

#include <QDebug>
#include <QPropertyAnimation>

#include <algorithm>

AnimatedSliderAppDelegate::AnimatedSliderAppDelegate(QObject *parent) : QObject(parent)
{
}

void AnimatedSliderAppDelegate::animateToFloatValue(float value)
{
    if (!m_slider)
        return;
    float target = std::min(value, float(m_slider->maxValue()));
    target = std::max(target, float(m_slider->minValue()));

    // Two running animations would write the same property against each other. Stopping the old
    // one also has Qt delete it, as it was started with DeleteWhenStopped.
    if (m_animation)
        m_animation->stop();
    // The slider is the animation's parent, so deleting the slider midway takes the animation with
    // it.
    auto *animation = new QPropertyAnimation(m_slider, "floatValue", m_slider);
    animation->setDuration(kAnimationDurationMs);
    // From the stored value: a slider kind's floatValue() may answer
    // something else (the rate of a RateSlider).
    animation->setStartValue(float(m_slider->doubleValue()));
    animation->setEndValue(target);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void AnimatedSliderAppDelegate::animateToFloatValueFrom(const QObject *sender)
{
    const QVariant value = sender ? sender->property("floatValue") : QVariant();
    if (!value.isValid() || !value.canConvert<float>()) {
        qWarning() << "AnimatedSliderAppDelegate: the sender has no float value:" << sender;
        return;
    }
    animateToFloatValue(value.toFloat());
}
