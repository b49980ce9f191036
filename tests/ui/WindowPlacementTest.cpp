// Where restored windows go: frames from files and other machines' screens
// brought whole onto one of this machine's.
#include <gtest/gtest.h>

#include "ui/WindowPlacement.h"

#include <QRect>

namespace {

// The target is chosen first, by overlap or, with no overlap, by nearness; the frame is then cut
// to that screen's size and shifted until it lies inside. Position and size change no more than
// this needs.
TEST(WindowPlacement, AFrameIsMovedAndShrunkOntoTheScreenItOverlapsMost)
{
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    const QList<QRect> two{left, right};
    struct Case
    {
        const char *what;
        QRect frame;
        QList<QRect> screens;
        QRect expected;
    };
    // Worked example, "across both, mostly the first": x runs from 1500 for 800 pixels, so 420 lie
    // on the left screen and 380 on the right. The left one wins, and x becomes 1920 - 800 = 1120.
    // For the screen that has gone, the right screen ends at 1920 + 1280 = 3200, which gives x =
    // 2400.
    const Case cases[] = {
        {"inside: left alone", QRect(100, 80, 800, 600), two, QRect(100, 80, 800, 600)},
        {"title bar above the top", QRect(100, -30, 800, 600), two, QRect(100, 0, 800, 600)},
        {"above and left of the corner", QRect(-200, -100, 800, 600), two, QRect(0, 0, 800, 600)},
        {"out at the bottom", QRect(300, 900, 800, 600), two, QRect(300, 480, 800, 600)},
        {"larger than the screen", QRect(-10, -10, 2500, 1400), {left}, QRect(0, 0, 1920, 1080)},
        {"on the second screen: stays there", QRect(2000, 100, 800, 600), two, QRect(2000, 100, 800, 600)},
        {"across both, mostly the second", QRect(1800, 100, 800, 600), two, QRect(1920, 100, 800, 600)},
        {"across both, mostly the first", QRect(1500, 100, 800, 600), two, QRect(1120, 100, 800, 600)},
        {"taller than the second screen", QRect(2000, 0, 800, 1200), two, QRect(2000, 0, 800, 1024)},
        {"on a screen that has gone", QRect(5000, 200, 800, 600), two, QRect(2400, 200, 800, 600)},
        {"far above everything", QRect(100, -3000, 800, 600), two, QRect(100, 0, 800, 600)},
        {"a screen area below a panel", QRect(100, 0, 800, 600), {QRect(0, 32, 1920, 1048)}, QRect(100, 32, 800, 600)},
        {"no screens: left alone", QRect(-50, -50, 800, 600), {}, QRect(-50, -50, 800, 600)},
        {"no frame: left alone", QRect(), two, QRect()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WindowPlacement::fittedToScreens(c.frame, c.screens), c.expected) << c.what;
}

} // namespace
