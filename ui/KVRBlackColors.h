#pragma once

#include "KVRIOLib/Utilities/Color.h"
#include "KVRIOLib/Utilities/Gradient.h"

// The fixed colours and gradients of the dark interface.
//
// Every operation makes a new value; nothing is cached. Fractions n/255 are
// computed in single precision (32/255 reads 0.12549020349979401), decimal
// levels in double precision. Colours are calibrated RGB unless an operation
// says otherwise; gradient stops hold their colours in generic RGB (what
// Gradient keeps), with the same components.
//
// Operations with an invert flag exchange the start and end colours when it
// is set; operations with an alpha give both stops that alpha.
//
// Any thread (plain values).
class KVRBlackColors
{
public:
    KVRBlackColors() = delete;

    // n/255 in single precision, widened.
    static double component255(int n);

    static Color blackUIBlueSelectionColor();
    static Color darkBlackColor();
    static Color basicBlackColor();
    static Color firstReponderDarkTableViewBackground();
    // The same colour as darkBlackColor().
    static Color notFirstReponderDarkTableViewBackground();
    static Color darkBlueColor();
    static Color basicBlueColor();
    static Color lightGrayColor();
    static Color darkGrayColor();

    static Gradient timelineDarkBlueGradient(bool invertColor, double alpha);
    static Gradient timelineLightBlueGradient(bool invertColor, double alpha);
    static Gradient timelineDarkOrangeGradient(bool invertColor, double alpha);
    static Gradient timelineDarkGreenGradient(bool invertColor, double alpha);
    static Gradient grayGradientInvertColor(bool invertColor);
    // A flat device-RGB blue: both stops alike, so the flag changes nothing seen.
    static Gradient blueGradientInvertColor(bool invertColor);
    static Gradient darkGradientInvertColor(bool invertColor);
    static Gradient darkSelectionGradient();
    static Gradient darkSelectionGradientWithAlpha(double alpha);
    static Gradient lightSelectionGradient();
    static Gradient darkButtonGradientHighlighted(bool highlighted, bool invertColor);
    static Gradient basicButtonGradientHighlighted(bool highlighted, bool invertColor);
    // Three stops: grey 0.2 at 0, 0.4 at 0.5, 0.2 at 1.
    static Gradient basicOnStateButtonGradient();
};
