#pragma once

#include <QWidget>

// Single autoresizing bits on a widget. Qt lays widgets out without such a
// mask, so the mask is an integer kept on the widget (a dynamic property)
// for the code that lays pages out by hand; its bits keep their usual
// meaning:
//   1 flexible left margin, 2 flexible width, 4 flexible right margin,
//   8 flexible bottom margin, 16 flexible height, 32 flexible top margin.
//
// Thread contract: main thread.
namespace ViewAutoresizing {

enum Bit : int {
    FlexibleLeftMargin = 1,
    FlexibleWidth = 2,
    FlexibleRightMargin = 4,
    FlexibleBottomMargin = 8,
    FlexibleHeight = 16,
    FlexibleTopMargin = 32,
};

int autoresizingMask(const QWidget *view);
void setAutoresizingMask(QWidget *view, int mask);
// Sets the given bits when value is true, clears them otherwise; the other
// bits stay.
void setAutoresizingBit(QWidget *view, int bits, bool value);

void fixLeftEdge(QWidget *view, bool fixed);   // bit 1 set when not fixed
void fixWidth(QWidget *view, bool fixed);      // bit 2 set when not fixed
void fixRightEdge(QWidget *view, bool fixed);  // bit 4 set when not fixed
void fixTopEdge(QWidget *view, bool fixed);    // bit 8 set when fixed
void fixHeight(QWidget *view, bool fixed);     // bit 16 set when not fixed
void fixBottomEdge(QWidget *view, bool fixed); // bit 32 set when fixed

} // namespace ViewAutoresizing
