#pragma once

#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>

class FloatSlider;

class QWidget;

// Moves a slider to a value over half a second, through an animation of its
// "floatValue" property. Used by the playlist window's jog and shuttle
// slider.
//
// window and slider are not owned (outlets). A new animation replaces one
// still running, starting from where the slider is.
//
// Main thread only.
class AnimatedSliderAppDelegate : public QObject
{
    Q_OBJECT

public:
    static constexpr int kAnimationDurationMs = 500;

    explicit AnimatedSliderAppDelegate(QObject *parent = nullptr);

    QWidget *window() const { return m_window; }
    void setWindow(QWidget *window) { m_window = window; }
    FloatSlider *slider() const { return m_slider; }
    void setSlider(FloatSlider *slider) { m_slider = slider; }

    // The target is clamped to the slider's maximum, then its minimum, in
    // single precision. Nothing happens without a slider.
    void animateToFloatValue(float value);
    // Takes the sender's "floatValue" property; a sender without one is
    // refused with a console message.
    void animateToFloatValueFrom(const QObject *sender);

    // Answers true; no application asks it here.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    // The animation under way, if any (tests drive it to its end).
    QPropertyAnimation *animation() const { return m_animation; }

private:
    QPointer<QWidget> m_window;
    QPointer<FloatSlider> m_slider;
    QPointer<QPropertyAnimation> m_animation;
};
