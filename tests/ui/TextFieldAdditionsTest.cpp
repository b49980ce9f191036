/*
 * Checks on real QLineEdit widgets how setMixed and isInMixedState work together. Turning the
 * mixed state on empties the value and puts a coloured placeholder in its place; turning it off
 * removes the placeholder and leaves the text alone. The expected state can be read off the field
 * itself: mixed means a non-empty placeholder over an empty value, however the placeholder got
 * there. The first test follows one field through a whole cycle, and the second runs a table of
 * starting states and calls.
 */
#include <gtest/gtest.h>

#include "ui/TextFieldAdditions.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QTest>

namespace {

// Reads the colour from the field's own palette, so it sees what setMixed did to this widget and
// not just the application default.
QColor placeholderColor(const QLineEdit &field, QPalette::ColorGroup group = QPalette::Active)
{
    return field.palette().color(group, QPalette::PlaceholderText);
}

} // namespace

TEST(TextFieldAdditions, MixedShowsMultipleValuesInWhiteOverAnEmptyValueUntilAValueIsTyped)
{
    QLineEdit field;
    field.setText(QStringLiteral("00:00:10:00"));
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));

    TextFieldAdditions::setMixed(field, true);
    EXPECT_EQ(field.text(), QString());
    EXPECT_EQ(field.placeholderText(), QStringLiteral("Multiple values"));
    // A Qt palette holds a separate colour for each group, so one set for the active group alone
    // would be lost when the window loses focus or the field is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(placeholderColor(field, group), QColor(Qt::white)) << group;
    EXPECT_TRUE(TextFieldAdditions::isInMixedState(field));

    TextFieldAdditions::setMixed(field, false);
    EXPECT_EQ(field.placeholderText(), QString());
    field.setFocus();
    QTest::keyClicks(&field, QStringLiteral("12"));
    EXPECT_EQ(field.text(), QStringLiteral("12"));
    EXPECT_FALSE(TextFieldAdditions::isInMixedState(field));

    // Leaving the mixed state keeps the value.
    TextFieldAdditions::setMixed(field, false);
    EXPECT_EQ(field.text(), QStringLiteral("12"));
}

TEST(TextFieldAdditions, MixedStateFollowsThePlaceholderAndTheValue)
{
    const QColor standard = QApplication::palette().color(QPalette::Active, QPalette::PlaceholderText);
    // The fields below start out with a red placeholder. If the standard colour were red too, the
    // no-colour row would pass even with the old colour still in place.
    ASSERT_NE(standard, QColor(Qt::red));

    enum class Step { None, MixedString, MixedRed, MixedNoColour, NotMixed };
    struct Case
    {
        const char *name;
        QString value;        // before the step
        QString placeholder;  // set directly, before the step
        Step step;
        QString expectedPlaceholder;
        // A row that gives {} here gets a default QColor, which is invalid, and so skips the
        // colour check.
        QColor expectedColour; // invalid: not checked
        bool mixed;
    };
    const QString multiple = QStringLiteral("Multiple values");
    const Case cases[] = {
        {"a value and no placeholder", QStringLiteral("5"), {}, Step::None, {}, {}, false},
        {"empty with no placeholder", {}, {}, Step::None, {}, {}, false},
        {"a placeholder set some other way, empty value", {}, QStringLiteral("Name"), Step::None,
         QStringLiteral("Name"), {}, true},
        {"a placeholder and a value", QStringLiteral("5"), QStringLiteral("Name"), Step::None, QStringLiteral("Name"),
         {}, false},
        {"the string given, in white", QStringLiteral("5"), {}, Step::MixedString, QStringLiteral("Various"),
         Qt::white, true},
        {"the string and colour given", QStringLiteral("5"), {}, Step::MixedRed, QStringLiteral("Various"), Qt::red,
         true},
        {"no colour: the standard placeholder colour", QStringLiteral("5"), {}, Step::MixedNoColour,
         QStringLiteral("Various"), standard, true},
        {"not mixed on a field that never was", QStringLiteral("5"), {}, Step::NotMixed, {}, {}, false},
        {"not mixed with an empty value", {}, multiple, Step::NotMixed, {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QLineEdit field;
        // A colour left from an earlier mixed state must not stay.
        TextFieldAdditions::setMixed(field, true, QStringLiteral("old"), Qt::red);
        // These direct calls replace the "old" placeholder and the emptied value, so of the first
        // setMixed only the red can remain when the step runs.
        field.setPlaceholderText(c.placeholder);
        field.setText(c.value);
        switch (c.step) {
        case Step::None:
            break;
        case Step::MixedString:
            TextFieldAdditions::setMixed(field, true, QStringLiteral("Various"));
            break;
        case Step::MixedRed:
            TextFieldAdditions::setMixed(field, true, QStringLiteral("Various"), Qt::red);
            break;
        case Step::MixedNoColour:
            // An explicit invalid colour is not the same as leaving the argument out: the latter
            // gives white, this one the application's placeholder colour.
            TextFieldAdditions::setMixed(field, true, QStringLiteral("Various"), QColor());
            break;
        case Step::NotMixed:
            TextFieldAdditions::setMixed(field, false);
            break;
        }
        EXPECT_EQ(field.placeholderText(), c.expectedPlaceholder);
        if (c.expectedColour.isValid()) {
            EXPECT_EQ(placeholderColor(field), c.expectedColour);
        }
        // The rows that turn the mixed state on start with "5", so an empty text here proves that
        // the call removed the value.
        if (c.step != Step::None && c.step != Step::NotMixed) {
            EXPECT_EQ(field.text(), QString());
        }
        if (c.step == Step::NotMixed) {
            EXPECT_EQ(field.text(), c.value);
        }
        EXPECT_EQ(TextFieldAdditions::isInMixedState(field), c.mixed);
    }
}
