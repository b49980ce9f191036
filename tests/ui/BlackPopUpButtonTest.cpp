/*
 * Drives a pop-up button with synthetic enter and leave events and checks what follows: the
 * title's colour and text, the hand cursor, and the bezel's pixels with the menu closed and open.
 * The hand cursor goes on Qt's override cursor stack, which the whole application shares, so each
 * push must be matched by exactly one pop and each test has to leave the stack as it found it.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ui/BlackPopUpButton.h"
#include "ui/KVRBlackColors.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using vantelo::test::artefactPath;

namespace {

// Sends the event straight to the widget, so the real pointer stays put and a hidden or disabled
// button can be hovered too. sendEvent returns after delivery, so the effects can be checked at
// once.
void hover(QWidget &widget)
{
    const QPointF inside(widget.width() / 2.0, widget.height() / 2.0);
    QEnterEvent enter(inside, widget.mapToGlobal(inside), widget.mapToGlobal(inside));
    QApplication::sendEvent(&widget, &enter);
}

void unhover(QWidget &widget)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
}

// The shape of the application's override cursor, or none.
std::optional<Qt::CursorShape> overrideShape()
{
    // Qt returns the top of its override stack, or null when the stack is empty, so a cursor lying
    // under another is not seen here.
    const QCursor *cursor = QGuiApplication::overrideCursor();
    if (!cursor)
        return std::nullopt;
    return cursor->shape();
}

// The first item added becomes the current one, which is why the tests expect "Scale to fit"
// before they select anything.
std::unique_ptr<BlackPopUpButton> makeButton()
{
    auto button = std::make_unique<BlackPopUpButton>();
    button->addItems({QStringLiteral("Scale to fit"), QStringLiteral("Stretch"), QStringLiteral("None")});
    button->resize(160, 26);
    return button;
}

} // namespace

TEST(BlackPopUpButton, TheTitleColourFollowsEnabledUndefinedAndHover)
{
    // The division is done in float and then widened, which gives a slightly different double from
    // 235.0 / 255.0.
    const Color enabled = Color::calibratedWhite(double(235.0f / 255.0f));
    const Color disabled = Color::lightGrayColor();
    const Color undefined = Color::calibratedWhite(0.32);
    const Color hovered = Color::calibratedWhite(0.9);
    struct Case
    {
        bool enabled, undefined, hovered;
        Color expected;
    };
    // All eight combinations, showing the precedence: hover wins over undefined, and undefined
    // over enabled or disabled. A disabled, undefined button has the undefined colour until it is
    // hovered.
    const Case cases[] = {
        {true, false, false, enabled},   {false, false, false, disabled}, {true, true, false, undefined},
        {false, true, false, undefined}, {true, false, true, hovered},    {false, false, true, hovered},
        {true, true, true, hovered},     {false, true, true, hovered},
    };
    for (const Case &c : cases) {
        const auto button = makeButton();
        button->setEnabled(c.enabled);
        button->setIsUndefined(c.undefined);
        if (c.hovered)
            hover(*button);
        EXPECT_EQ(button->mouseEntered(), c.hovered);
        const QString what = QStringLiteral("enabled %1, undefined %2, hovered %3").arg(c.enabled).arg(c.undefined).arg(c.hovered);
        EXPECT_EQ(button->titleColor(), c.expected) << qPrintable(what);
        const AttributedString title = button->attributedTitle();
        EXPECT_EQ(title.text, QStringLiteral("Scale to fit"));
        EXPECT_EQ(title.formatAt(0).foreground().color(), c.expected.toQColor()) << qPrintable(what);
        EXPECT_EQ(title.formatAt(0).font().pointSizeF(), button->font().pointSizeF() - 1);
        // The state goes into the name, so no case overwrites another's picture: disabled and
        // undefined without hover gives BlackPopUpButton-disabled-undefined.png.
        EXPECT_TRUE(button->grab().save(artefactPath(
            QStringLiteral("BlackPopUpButton-%1%2%3.png")
                .arg(c.enabled ? "enabled" : "disabled", c.undefined ? "-undefined" : "", c.hovered ? "-hovered" : ""))));
        unhover(*button);
    }
}

TEST(BlackPopUpButton, ACachedTitleIsUsedWhileItsTextIsTheTitleAndRecolouredByEnabling)
{
    const auto button = makeButton();
    QTextCharFormat format;
    format.setForeground(Qt::red);
    // Red is a colour that no state of the button produces, so reading it back proves that the
    // cached title was used.
    button->setAttributedTitle(AttributedString(QStringLiteral("Scale to fit"), format));
    EXPECT_EQ(button->attributedTitle().formatAt(0).foreground().color(), QColor(Qt::red));

    // Enabling and disabling recolour it: white, then the system light grey.
    button->setEnabled(false);
    EXPECT_EQ(button->attributedTitle().formatAt(0).foreground().color(), Color::lightGrayColor().toQColor());
    button->setEnabled(true);
    EXPECT_EQ(button->attributedTitle().formatAt(0).foreground().color(), QColor(Qt::white));

    // Another selection makes a title of the state; so does a frameless button.
    button->setCurrentIndex(1);
    EXPECT_EQ(button->attributedTitle().text, QStringLiteral("Stretch"));
    EXPECT_EQ(button->attributedTitle().formatAt(0).foreground().color(), button->titleColor().toQColor());
    // The text matches the cached title again, so that title returns with the white of the last
    // enabling. A title made from the state would be the slightly darker 235 grey.
    button->setCurrentIndex(0);
    EXPECT_EQ(button->attributedTitle().formatAt(0).foreground().color(), QColor(Qt::white));
    button->setFrame(false);
    EXPECT_EQ(button->attributedTitle().formatAt(0).foreground().color(), button->titleColor().toQColor());
}

TEST(BlackPopUpButton, TheHandCursorIsPushedOncePerHoverAndNeverStays)
{
    ASSERT_FALSE(overrideShape());
    struct Case
    {
        const char *how;
        // Takes the owning pointer by reference so that one case can destroy the button; the
        // others leave it in place.
        std::function<void(std::unique_ptr<BlackPopUpButton> &)> goAway;
    };
    const Case cases[] = {
        {"the mouse leaves", [](auto &button) { unhover(*button); }},
        {"hidden", [](auto &button) { button->hide(); }},
        {"disabled", [](auto &button) { button->setEnabled(false); }},
        {"destroyed", [](auto &button) { button.reset(); }},
    };
    for (const Case &c : cases) {
        auto button = makeButton();
        // The button has to be really visible, since hiding one that was never shown sends no hide
        // event.
        button->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(button.get()));
        hover(*button);
        hover(*button); // a repeated enter pushes nothing more
        EXPECT_EQ(overrideShape(), Qt::PointingHandCursor) << c.how;
        c.goAway(button);
        // An empty stack after one departure also proves the single push: had the repeated enter
        // pushed a second hand, one pop would have left it here.
        EXPECT_FALSE(overrideShape()) << c.how;
        // Nothing is popped twice: the leave that may follow is harmless.
        if (button)
            unhover(*button);
        EXPECT_FALSE(overrideShape()) << c.how;
    }

    // Someone else's override cursor stays where it was.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    {
        const auto button = makeButton();
        button->setEnabled(false);
        hover(*button); // no hand over a disabled button
        EXPECT_EQ(overrideShape(), Qt::WaitCursor);
        EXPECT_TRUE(button->mouseEntered());
    }
    // The button was destroyed while hovered but had pushed no hand, so it must pop nothing; a pop
    // here would have taken the wait cursor instead.
    EXPECT_EQ(overrideShape(), Qt::WaitCursor);
    QGuiApplication::restoreOverrideCursor();
    EXPECT_FALSE(overrideShape());
}

TEST(BlackPopUpButton, TheBezelIsDarkGreyAndTurnsBlueWhileTheMenuIsOpen)
{
    const auto button = makeButton();
    button->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(button.get()));
    // Left of the title, inside the inner outline: the bezel's gradient.
    const QPoint inBezel(4, 13);
    QImage image = button->grab().toImage();
    QColor seen = image.pixelColor(inBezel);
    // Row 13 is halfway down the 26-pixel button, so the grey is about midway between 0.13 and
    // 0.1: 0.115 of 255 is 29.
    EXPECT_LE(std::abs(seen.red() - 29), 3) << seen.red();
    EXPECT_EQ(seen.red(), seen.blue());
    // Darker downwards: grey 0.13 to 0.1.
    EXPECT_GT(image.pixelColor(4, 6).red(), image.pixelColor(4, 18).red());

    // Hovering first puts the hand cursor up, so the check below shows that opening the menu takes
    // it away.
    hover(*button);
    button->showPopup();
    EXPECT_TRUE(button->isHighlighted());
    EXPECT_FALSE(overrideShape()); // no hand over the open menu
    image = button->grab().toImage();
    EXPECT_TRUE(image.save(artefactPath(QStringLiteral("BlackPopUpButton-highlighted.png"))));
    seen = image.pixelColor(inBezel);
    // The closed bezel has equal red and blue, so a lead of more than 30 can only come from the
    // highlight.
    EXPECT_GT(seen.blue(), seen.red() + 30);
    button->hidePopup();
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_EQ(button->grab().toImage().pixelColor(inBezel).red(), button->grab().toImage().pixelColor(inBezel).blue());
}
