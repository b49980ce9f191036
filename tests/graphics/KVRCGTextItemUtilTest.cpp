/*
 * Checks how a marked-up string is cut into text runs, clocks and images, and how direction and
 * alignment values are worked out. The splitting tests build an attributed string, pass it to
 * KVRCGTextItemUtil and flatten the result with describe(), so that kind, text and order compare
 * as one list; positions are checked apart, by adding up widths. The results depend on the locale,
 * the time and the registered smiles, so scoped objects hold these and must outlive the calls
 * under test.
 */
#include "TextTestSupport.h"

#include "KVRIOLib/graphics/KVRCGTextItemUtil.h"
#include "KVRIOLib/graphics/KVRClockComponent.h"
#include "KVRIOLib/graphics/KVRTextAttributes.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

using namespace vantelo::test;

namespace {

class TextItemUtilTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(registerDejaVuFonts()) << "fonts-dejavu-core is not installed"; }

    ScopedLocale m_locale{"en_US.UTF-8"};
    // The 600 ms matter: the expected texts read 8:14:59, so a clock that rounded to the nearest
    // second would show 8:15:00 and fail.
    ScopedFixedClock m_clock{QDateTime(QDate(2026, 3, 2), QTime(8, 14, 59, 600), Qt::LocalTime)};
};

// A plain component shows its text; a clock is marked by its kind.
QString describe(const KVRTextComponent::Ptr &component)
{
    // The prefix keeps a clock apart from plain text that reads the same, so a placeholder
    // replaced by mere text fails.
    if (std::dynamic_pointer_cast<KVRClockComponent>(component))
        return QStringLiteral("clock:") + component->string();
    if (component->linkedItem())
        return QStringLiteral("image:") + component->string();
    return component->string();
}

QStringList describe(const KVRCGTextItemUtil::Components &components)
{
    QStringList out;
    for (const auto &component : components)
        out.append(describe(component));
    return out;
}

} // namespace

// Placeholders, aliases and word runs, each a component, side by side from
// x 0 with the baseline offset.
TEST_F(TextItemUtilTest, SplitsTextIntoPlaceholdersAliasesAndWordRuns)
{
    const ScopedSmile smile(QStringLiteral(":-)"), 200, 100);
    struct Case
    {
        QString text;
        QStringList expected;
    };
    // The times follow from the fixed 08:14:59: the pattern HH:mm gives the padded 08:14, while
    // the tokens use the locale's form, with U+202F, a narrow no-break space, before AM. An
    // ordinary space there would not compare equal.
    const Case cases[] = {
        {QStringLiteral("red <#ShortTime#> blue"), {"red ", "clock:8:14\u202FAM", " blue"}},
        {QStringLiteral("<!DC:HH:mm!>"), {"clock:08:14"}},
        {QStringLiteral("at <!DC:HH:mm:ss!> and <#Time#>"), {"at ", "clock:08:14:59", " and ", "clock:8:14:59\u202FAM"}},
        // An empty pattern is no placeholder.
        {QStringLiteral("<!DC:!>"), {"<!DC:!>"}},
        {QStringLiteral("     "), {"     "}},
        {QStringLiteral("a b c"), {"a b c"}},
        {QStringLiteral("hi :-) there"), {"hi ", "image::-)", " there"}},
        // A word wider than a run is a run of its own, and the next words
        // start a new one.
        {QStringLiteral("Extraordinarily a b"), {"Extraordinarily ", "a b"}},
        {QStringLiteral("Incomprehensibilities"), {"Incomprehensibilities"}},
        {QString(), {}},
    };
    for (const Case &c : cases) {
        // Starts at a value no total can have, so the empty text, which yields no components,
        // passes only if the call writes 0.
        double width = -1;
        const auto components =
            KVRCGTextItemUtil::textComponentsFromAttributedString(dejaVuText(c.text), &width, 6.5);
        EXPECT_EQ(describe(components), c.expected) << c.text.toStdString();
        // Each origin must equal the sum of the widths before it: widths of 30 and 50 put the
        // third component at 80. A gap or an overlap fails.
        double x = 0;
        for (const auto &component : components) {
            EXPECT_DOUBLE_EQ(component->origin().x(), x) << c.text.toStdString();
            EXPECT_DOUBLE_EQ(component->baseLineOffset(), 6.5);
            x += component->stringWidth();
        }
        EXPECT_DOUBLE_EQ(width, x) << c.text.toStdString();
    }
}

// Word runs end once they pass 150 points: each run but the last is wider,
// and would not be without its last word; together they hold the text.
TEST_F(TextItemUtilTest, WordRunsAreTheShortestRunsPastTheirWidth)
{
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog, again and again.");
    // The range is a start and a length: it skips the four characters of "The " and runs to the
    // end of the text.
    const auto runs = KVRCGTextItemUtil::textComponentWithTextRange(4, text.size() - 4, dejaVuText(text));
    ASSERT_GT(runs.size(), 3);
    QString joined;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QString run = runs[i]->string();
        joined += run;
        // The last run ends with the text and not with the width, so it counts in the join but has
        // no minimum width.
        if (i + 1 == runs.size())
            break;
        EXPECT_GT(runs[i]->stringWidth(), KVRCGTextItemUtil::kWordRunWidth) << run.toStdString();
        // Trimming drops the trailing space, so the search finds the space before the last word:
        // "quick brown " gives 5, and left(6) keeps "quick ". A single word gives -1 and has
        // nothing shorter to compare.
        const qsizetype lastWord = run.trimmed().lastIndexOf(QLatin1Char(' '));
        if (lastWord > 0) {
            const auto shorter = KVRTextComponent::createWithAttributedString(dejaVuText(run.left(lastWord + 1)));
            EXPECT_LE(shorter->stringWidth(), KVRCGTextItemUtil::kWordRunWidth) << run.toStdString();
        }
    }
    EXPECT_EQ(joined, text.mid(4));
    EXPECT_TRUE(runs.first()->string().startsWith(QStringLiteral("quick ")));
    EXPECT_TRUE(KVRCGTextItemUtil::textComponentWithTextRange(3, 0, dejaVuText(text)).isEmpty());
}

// Overlapping placeholders and aliases: the one that starts first is taken
// and one starting inside it is skipped, so no character shows twice.
TEST_F(TextItemUtilTest, OverlappingRangesShowNoCharacterTwice)
{
    struct Case
    {
        QString alias;
        QString text;
        QStringList expected;
    };
    // In A<#Time#>B the token covers characters 1 to 8. The alias me#> starts at 5, inside it, and
    // is skipped. A<#T starts at 0 and wins, so the token at 1 is dropped and the text goes on at
    // 4 with ime#>B.
    const Case cases[] = {
        {QStringLiteral("me#>"), QStringLiteral("A<#Time#>B"), {"A", "clock:8:14:59\u202FAM", "B"}},
        {QStringLiteral("A<#T"), QStringLiteral("A<#Time#>B"), {"image:A<#T", "ime#>B"}},
        {QStringLiteral("HH"), QStringLiteral("x<!DC:HH!>y"), {"x", "clock:08", "y"}},
    };
    for (const Case &c : cases) {
        // Lives for one case only, so its alias cannot split the next case's text.
        const ScopedSmile smile(c.alias, 10, 10);
        const auto components = KVRCGTextItemUtil::textComponentsFromAttributedString(dejaVuText(c.text), 0);
        EXPECT_EQ(describe(components), c.expected) << c.alias.toStdString();
    }
}

// Right to left, the first component lies rightmost and the components
// still cover the span from 0 to their total width.
TEST_F(TextItemUtilTest, RightToLeftPlacesTheFirstComponentRightmost)
{
    const ScopedLocale arabic("ar_EG.UTF-8");
    EXPECT_EQ(KVRCGTextItemUtil::characterDirection(), KVRCGTextItemUtil::kRightToLeft);
    double width = 0;
    const auto components = KVRCGTextItemUtil::textComponentsFromAttributedString(
        dejaVuText(QStringLiteral("first <#Time#> and some more words")), &width, 0);
    ASSERT_GE(components.size(), 3);
    double sum = 0;
    // The edge the next component's right side must touch. With widths 30, 50 and 20 the origins
    // have to be 70, 20 and 0.
    double rightEdge = width;
    for (const auto &component : components) {
        sum += component->stringWidth();
        EXPECT_DOUBLE_EQ(component->origin().x() + component->stringWidth(), rightEdge);
        rightEdge = component->origin().x();
    }
    EXPECT_DOUBLE_EQ(width, sum);
    // Floating-point sums can leave a tiny remainder, which EXPECT_DOUBLE_EQ against 0 would
    // reject.
    EXPECT_NEAR(components.last()->origin().x(), 0.0, 1e-9);
}

TEST_F(TextItemUtilTest, DirectionsAndAlignmentTexts)
{
    EXPECT_EQ(KVRCGTextItemUtil::characterDirection(), KVRCGTextItemUtil::kLeftToRight);
    EXPECT_EQ(KVRCGTextItemUtil::lineDirection(), KVRCGTextItemUtil::kTopToBottom);
    {
        const ScopedLocale hebrew("he_IL.UTF-8");
        EXPECT_EQ(KVRCGTextItemUtil::characterDirection(), KVRCGTextItemUtil::kRightToLeft);
        EXPECT_EQ(KVRCGTextItemUtil::lineDirection(), KVRCGTextItemUtil::kTopToBottom);
    }

    // Natural follows the interface's direction; other values stay.
    const Qt::LayoutDirection interface = QGuiApplication::layoutDirection();
    // The layout direction belongs to the whole application, so the value saved above is put back
    // below. The locale stays US English meanwhile, which shows that natural alignment does not
    // follow it.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(KVRCGTextItemUtil::naturalHAlign(), KVRCGTextItemUtil::kRight);
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(KVRCGTextItemUtil::naturalHAlign(), KVRCGTextItemUtil::kLeft);
    QGuiApplication::setLayoutDirection(interface);
    for (uint8_t value : {0, 1, 2, 3, 7})
        EXPECT_EQ(KVRCGTextItemUtil::directionalTextAlignmentFromTexAlignment(value), value);

    // The last field is what the value turns back into. It differs from the input where that has
    // no value of its own: justified becomes 4, written as natural.
    struct Horizontal
    {
        const char *text;
        uint8_t value;
        const char *written;
    };
    // Matching is case-sensitive: Left is not taken for left and falls back to 4.
    const Horizontal horizontal[] = {{"left", 0, "left"},       {"right", 1, "right"},    {"center", 2, "center"},
                                     {"natural", 4, "natural"}, {"justified", 4, "natural"}, {"", 4, "natural"},
                                     {"Left", 4, "natural"}};
    for (const Horizontal &h : horizontal) {
        EXPECT_EQ(KVRCGTextItemUtil::horizontalAlignmentFromString(QString::fromLatin1(h.text)), h.value) << h.text;
        EXPECT_EQ(KVRCGTextItemUtil::stringFromHorizontalAlignment(h.value), QString::fromLatin1(h.written));
    }
    EXPECT_EQ(KVRCGTextItemUtil::stringFromHorizontalAlignment(3), QStringLiteral("natural"));

    struct Vertical
    {
        const char *text;
        int32_t value;
        const char *written;
    };
    const Vertical vertical[] = {{"top", 0, "top"}, {"middle", 1, "middle"}, {"bottom", 2, "bottom"},
                                 {"center", 0, "top"}, {"", 0, "top"}};
    for (const Vertical &v : vertical) {
        EXPECT_EQ(KVRCGTextItemUtil::verticalAlignmentFromString(QString::fromLatin1(v.text)), v.value) << v.text;
        EXPECT_EQ(KVRCGTextItemUtil::stringFromVerticalAlignment(v.value), QString::fromLatin1(v.written));
    }
    // Values on either side of 0 to 2 are written as top too.
    EXPECT_EQ(KVRCGTextItemUtil::stringFromVerticalAlignment(-1), QStringLiteral("top"));
    EXPECT_EQ(KVRCGTextItemUtil::stringFromVerticalAlignment(9), QStringLiteral("top"));
}

// Separators: the smile table's aliases, then the two time tokens; an alias
// alone measures 100 x 100.
TEST_F(TextItemUtilTest, SeparatorsSizesAndDefaultAttributes)
{
    EXPECT_EQ(KVRCGTextItemUtil::tokenStrings(), QStringList({"<#Time#>", "<#ShortTime#>"}));
    EXPECT_EQ(KVRCGTextItemUtil::textFieldSeparators(), KVRCGTextItemUtil::tokenStrings());
    {
        // Registered b before a but listed a before b, so the list does not keep registration
        // order.
        const ScopedSmile b(QStringLiteral(":b:"), 1, 1);
        const ScopedSmile a(QStringLiteral(":a:"), 1, 1);
        EXPECT_EQ(KVRCGTextItemUtil::smileStrings(), QStringList({":a:", ":b:"}));
        EXPECT_EQ(KVRCGTextItemUtil::textFieldSeparators(),
                  QStringList({":a:", ":b:", "<#Time#>", "<#ShortTime#>"}));
        // The smile was registered with 1 and 1, so the 100 x 100 is not taken from there. One
        // added space makes the string measure as text.
        EXPECT_EQ(KVRCGTextItemUtil::sizeOfString(dejaVuText(QStringLiteral(":a:"))), QSizeF(100, 100));
        const QSizeF text = KVRCGTextItemUtil::sizeOfString(dejaVuText(QStringLiteral(":a: ")));
        EXPECT_NE(text, QSizeF(100, 100));
        EXPECT_GT(text.width(), 0);
    }
    EXPECT_TRUE(KVRCGTextItemUtil::smileStrings().isEmpty());

    const QTextCharFormat defaults = KVRCGTextItemUtil::defaultAttributes();
    EXPECT_DOUBLE_EQ(KVRTextAttributes::fontSize(defaults), 50.0);
    EXPECT_EQ(KVRTextAttributes::fillColor(defaults), QColor(Qt::white));
    EXPECT_EQ(KVRTextAttributes::strokeColor(defaults), QColor(Qt::black));
    EXPECT_DOUBLE_EQ(KVRTextAttributes::strokeWidth(defaults), -3.0);
    // Starts true, so the check fails if the lookup leaves it untouched.
    bool found = true;
    KVRTextAttributes::fontWithName(QStringLiteral("No Such Font Bold"), 20, &found);
    EXPECT_FALSE(found);
}
