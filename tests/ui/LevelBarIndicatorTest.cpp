/*
 * Feeds a level meter percentages inside and outside its range and checks the bar, kept to 0..1000
 * tenths, apart from the stored value, returned unchanged.
 */
#include <gtest/gtest.h>

#include "ui/LevelBarIndicator.h"

#include <cmath>
#include <limits>

TEST(LevelBarIndicator, ShowsTheLevelWithinTheBarAndKeepsTheValueGiven)
{
    struct Case
    {
        double percent;
        int bar;  // tenths of a percent
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // 42.25 percent is 422.5 tenths and shows as 423.
    const Case cases[] = {
        {0, 0}, {42.25, 423}, {100, 1000}, {-5, 0}, {250, 1000}, {infinity, 1000}, {-infinity, 0}, {nan, 0},
    };
    LevelBarIndicator meter;
    PerformanceIndicatorInterface &indicator = meter;
    EXPECT_EQ(indicator.doubleValue(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        indicator.setDoubleValue(c.percent);
        EXPECT_EQ(meter.value(), c.bar);
        // NaN is unequal even to itself, so EXPECT_EQ would fail here.
        if (std::isnan(c.percent))
            EXPECT_TRUE(std::isnan(indicator.doubleValue()));
        else
            EXPECT_EQ(indicator.doubleValue(), c.percent);
    }
}
