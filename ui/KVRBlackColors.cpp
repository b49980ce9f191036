/*
 * Builds the palette's colours and gradients on demand from literal levels. Components on the 0 to
 * 255 scale pass through component255 on their way to a calibrated or device colour, while grey
 * levels given as fractions go in unchanged. The two-colour gradients go through twoStops, which
 * settles the order of the ends; the three-stop one is assembled directly. No state is shared, so
 * calls may come in any order.
 */
#include "ui/KVRBlackColors.h"

#include <utility>

namespace {

// The channels are on the 0 to 255 scale, but alpha is already a fraction and is passed on as it
// is.
Color rgb255(int red, int green, int blue, double alpha = 1.0)
{
    return Color::calibratedRGB(KVRBlackColors::component255(red), KVRBlackColors::component255(green),
                                KVRBlackColors::component255(blue), alpha);
}

// The same arithmetic as rgb255 in the device colour space. Exchanging one helper for the other
// keeps the components but changes the space, so the colour seen may differ.
Color deviceRgb255(int red, int green, int blue, double alpha = 1.0)
{
    return Color::deviceRGB(KVRBlackColors::component255(red), KVRBlackColors::component255(green),
                            KVRBlackColors::component255(blue), alpha);
}

// Takes a level from 0 to 255, unlike grey, which takes a fraction.
Color grey255(int level)
{
    return rgb255(level, level, level);
}

Color grey(double level, double alpha = 1.0)
{
    return Color::calibratedRGB(level, level, level, alpha);
}

Gradient twoStops(Color start, Color end, bool invertColor = false)
{
    // Both colours are by-value copies, so the caller's are untouched. Only the colours trade
    // places; the locations stay ascending.
    if (invertColor)
        std::swap(start, end);
    return Gradient({start, end}, {0.0, 1.0});
}

} // namespace

double KVRBlackColors::component255(int n)
{
    // Not clamped: 255 gives exactly 1.0, and 510 would give 2.0.
    return double(float(n) / 255.0f);
}

Color KVRBlackColors::blackUIBlueSelectionColor()
{
    return rgb255(40, 62, 104);
}

Color KVRBlackColors::darkBlackColor()
{
    return grey255(32);
}

Color KVRBlackColors::basicBlackColor()
{
    return grey255(40);
}

Color KVRBlackColors::firstReponderDarkTableViewBackground()
{
    return grey255(43);
}

Color KVRBlackColors::notFirstReponderDarkTableViewBackground()
{
    return darkBlackColor();
}

Color KVRBlackColors::darkBlueColor()
{
    return rgb255(49, 59, 73);
}

Color KVRBlackColors::basicBlueColor()
{
    return rgb255(18, 44, 129);
}

Color KVRBlackColors::lightGrayColor()
{
    return grey(0.225);
}

Color KVRBlackColors::darkGrayColor()
{
    return grey(0.364);
}

Gradient KVRBlackColors::timelineDarkBlueGradient(bool invertColor, double alpha)
{
    return twoStops(rgb255(47, 69, 100, alpha), rgb255(56, 81, 120, alpha), invertColor);
}

Gradient KVRBlackColors::timelineLightBlueGradient(bool invertColor, double alpha)
{
    return twoStops(rgb255(112, 131, 171, alpha), rgb255(160, 175, 207, alpha), invertColor);
}

Gradient KVRBlackColors::timelineDarkOrangeGradient(bool invertColor, double alpha)
{
    return twoStops(rgb255(150, 69, 47, alpha), rgb255(180, 81, 56, alpha), invertColor);
}

Gradient KVRBlackColors::timelineDarkGreenGradient(bool invertColor, double alpha)
{
    return twoStops(rgb255(47, 100, 69, alpha), rgb255(56, 120, 81, alpha), invertColor);
}

Gradient KVRBlackColors::grayGradientInvertColor(bool invertColor)
{
    return twoStops(rgb255(57, 66, 75), rgb255(58, 67, 76), invertColor);
}

Gradient KVRBlackColors::blueGradientInvertColor(bool invertColor)
{
    return twoStops(deviceRgb255(35, 63, 101), deviceRgb255(35, 63, 101), invertColor);
}

Gradient KVRBlackColors::darkGradientInvertColor(bool invertColor)
{
    return twoStops(grey(0.16), grey(0.1), invertColor);
}

Gradient KVRBlackColors::darkSelectionGradient()
{
    return twoStops(rgb255(23, 36, 58), rgb255(49, 59, 73));
}

Gradient KVRBlackColors::darkSelectionGradientWithAlpha(double alpha)
{
    // Repeats the numbers of darkSelectionGradient, so a change of colour has to be made in both.
    return twoStops(rgb255(23, 36, 58, alpha), rgb255(49, 59, 73, alpha));
}

Gradient KVRBlackColors::lightSelectionGradient()
{
    return twoStops(rgb255(47, 69, 100), rgb255(56, 81, 120));
}

Gradient KVRBlackColors::darkButtonGradientHighlighted(bool highlighted, bool invertColor)
{
    // Highlighting widens the contrast around the same mean: 0.22 and 0.08 average 0.15, as do 0.2
    // and 0.1.
    if (highlighted)
        return twoStops(grey(0.22), grey(0.08), invertColor);
    return twoStops(grey(0.2), grey(0.1), invertColor);
}

Gradient KVRBlackColors::basicButtonGradientHighlighted(bool highlighted, bool invertColor)
{
    // The highlighted state changes the colour space too: device blue in place of calibrated grey.
    if (highlighted)
        return twoStops(deviceRgb255(62, 91, 133), deviceRgb255(42, 73, 114), invertColor);
    return twoStops(grey(0.17), grey(0.1), invertColor);
}

Gradient KVRBlackColors::basicOnStateButtonGradient()
{
    // Colours and locations pair up by position, so both lists must keep the same length.
    return Gradient({grey(0.2), grey(0.4), grey(0.2)}, {0.0, 0.5, 1.0});
}
