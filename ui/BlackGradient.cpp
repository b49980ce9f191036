/*
 * Pairs two colours with the stops 0.0 and 1.0: blue tones when highlighted, dark greys otherwise.
 */
#include "ui/BlackGradient.h"

#include "ui/KVRBlackColors.h"

Gradient BlackGradient::gradientHighlighted(bool highlighted)
{
    if (highlighted) {
        const auto c = KVRBlackColors::component255;
        return Gradient({Color::deviceRGB(c(62), c(91), c(133)), Color::deviceRGB(c(42), c(73), c(114))}, {0.0, 1.0});
    }
    return Gradient({Color::calibratedWhite(0.13), Color::calibratedWhite(0.1)}, {0.0, 1.0});
}
