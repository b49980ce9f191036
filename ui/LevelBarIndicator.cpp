#include "ui/LevelBarIndicator.h"

#include <algorithm>
#include <cmath>

LevelBarIndicator::LevelBarIndicator(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, 100 * kStepsPerPercent);
    setValue(0);
    setTextVisible(false);
    setOrientation(Qt::Horizontal);
}

void LevelBarIndicator::setDoubleValue(double percent)
{
    m_percent = percent;
    // A ratio read from a player that has no budget yet may be NaN or
    // infinite: the bar must still show something sensible.
    const double shown = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
    setValue(int(std::lround(shown * kStepsPerPercent)));
}
