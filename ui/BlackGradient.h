#pragma once

#include "KVRIOLib/Utilities/Gradient.h"

// The gradient of the dark pop-up button's bezel. A new value on every call.
// Any thread.
class BlackGradient
{
public:
    BlackGradient() = delete;

    // Highlighted: device RGB 62/255, 91/255, 133/255 to 42/255, 73/255,
    // 114/255; otherwise calibrated grey 0.13 to 0.1.
    static Gradient gradientHighlighted(bool highlighted);
};
