// The Time Information window on screen: its readout fits the window as
// soon as it is shown, and still fits when the below-minimum text gives way
// to longer digits; painting it writes nothing to the console.

#include "TestSupport.h"

#include "tests/doubles/ConsoleCapture.h"
#include "ui/AttributedStringLabel.h"
#include "ui/TimeInformationWindowController.h"

#include <QFontMetricsF>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// Whether the text, at the widget's font, fits inside the widget.
::testing::AssertionResult fits(const QWidget &widget, const QString &text)
{
    const QFontMetricsF metrics(widget.font());
    const double width = metrics.horizontalAdvance(text);
    const double height = metrics.height();
    if (width <= widget.width() + 0.5 && height <= widget.height() + 0.5)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << '"' << text.toStdString() << "\" needs " << width << " x " << height
                                         << " in " << widget.width() << " x " << widget.height();
}

TEST(TimeInformationWindow, TheReadoutFitsWhenShownAndWhenItsTextGrowsAndPaintsWithoutWarnings)
{
    TimeInformationWindowController window(nullptr);
    window.show();
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return window.isVisible() && window.timeField()->width() > 1; }));
    AttributedStringLabel &readout = *window.timeField();
    EXPECT_TRUE(fits(readout, readout.text()));
    // The readout fills its field: no more than a little smaller than it could be.
    EXPECT_GT(QFontMetricsF(readout.font()).horizontalAdvance(readout.text()), readout.width() * 0.5);

    ConsoleCapture console;
    for (const double seconds : {5.0, 3725.0, 363599.0}) {
        SCOPED_TRACE(seconds);
        window.setTimeInformationToDisplayAsDouble(seconds);
        EXPECT_TRUE(fits(readout, readout.text()));
        readout.grab();
    }
    window.resize(window.width() / 2, window.height());
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return fits(readout, readout.text()); }));
    readout.grab();
    EXPECT_EQ(console.count(QStringLiteral("QTextLine")), 0) << console.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(fits(*window.currentClipValue(), window.currentClipValue()->text()));
}

} // namespace
