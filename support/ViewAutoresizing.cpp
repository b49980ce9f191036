/*
 * Keeps an integer mask as a dynamic property on a widget and switches single bits in it. The fix
 * functions go through setAutoresizingBit(), which reads the mask, changes the bits and writes it
 * back.
 */
#include "support/ViewAutoresizing.h"

#include <QVariant>

namespace ViewAutoresizing {

namespace {
constexpr const char *kMaskProperty = "autoresizingMask";
}

int autoresizingMask(const QWidget *view)
{
    // A widget that never had a mask set gives 0, no bit set.
    return view->property(kMaskProperty).toInt();
}

void setAutoresizingMask(QWidget *view, int mask)
{
    view->setProperty(kMaskProperty, mask);
}

void setAutoresizingBit(QWidget *view, int bits, bool value)
{
    const int mask = autoresizingMask(view);
    // With mask 3, clearing bit 2 gives 1, and setting bit 16 gives 19.
    setAutoresizingMask(view, value ? (mask | bits) : (mask & ~bits));
}

void fixLeftEdge(QWidget *view, bool fixed) { setAutoresizingBit(view, FlexibleLeftMargin, !fixed); }
void fixWidth(QWidget *view, bool fixed) { setAutoresizingBit(view, FlexibleWidth, !fixed); }
void fixRightEdge(QWidget *view, bool fixed) { setAutoresizingBit(view, FlexibleRightMargin, !fixed); }
// The top and bottom pair keep their historical, inverted sense.
void fixTopEdge(QWidget *view, bool fixed) { setAutoresizingBit(view, FlexibleBottomMargin, fixed); }
void fixHeight(QWidget *view, bool fixed) { setAutoresizingBit(view, FlexibleHeight, !fixed); }
void fixBottomEdge(QWidget *view, bool fixed) { setAutoresizingBit(view, FlexibleTopMargin, fixed); }

} // namespace ViewAutoresizing
