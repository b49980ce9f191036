/*
 * Checks how text from documents becomes Booleans and numbers and how values are written back.
 * Reading is lenient, taking what the start of the text offers and falling back to false or zero,
 * while writing gives a fixed number of decimals. Tables of cases pin down the readings, and one
 * test repeats the conversions under a locale with a decimal comma, where the files must still use
 * a point.
 */
#include <gtest/gtest.h>

#include "CommaDecimalLocale.h"
#include "platform/XmlDocument.h"
#include "platform/XmlValue.h"

#include <cmath>
#include <limits>

using platform::XmlValue;

TEST(XmlValue, BooleanReadingsFollowTheTwoRulesOfOurFiles)
{
    struct Case {
        const char *text;
        bool platformReading; // toBool
        bool flagReading;     // isTrueWord
    };
    // The first reading looks at how the text begins, past blanks, a sign and zeros: "007" reaches
    // 7 and is true, "0.5" stops at the point and is false. The second accepts only the whole word
    // true, in any of these cases, or "1", so "01" and "true " fail it.
    const Case cases[] = {
        {"true", true, true},   {"TRUE", true, true},  {"True", true, true},  {"1", true, true},
        {"false", false, false}, {"0", false, false},  {"", false, false},    {"yes", true, false},
        {"YES", true, false},   {"no", false, false},  {" true", true, false}, {"01", true, false},
        {"-1", true, false},    {"+0", false, false},  {"007", true, false},   {"t", true, false},
        {"x1", false, false},   {"true ", true, false}, {"10", true, false},   {"0.5", false, false},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(XmlValue::toBool(text), c.platformReading) << c.text;
        EXPECT_EQ(XmlValue::isTrueWord(text), c.flagReading) << c.text;
    }
    EXPECT_EQ(XmlValue::fromBool(true), QStringLiteral("true"));
    EXPECT_EQ(XmlValue::fromBool(false), QStringLiteral("false"));
}

TEST(XmlValue, NumbersReadTheLeadingNumberAndClampOnOverflow)
{
    struct IntCase {
        const char *text;
        qint64 asInt;
        qint64 asLongLong;
    };
    // Reading stops at the first character that cannot continue the integer, so "3.9" gives 3, and
    // a blank after the sign gives 0. 99999999999 exceeds the int maximum of 2147483647 and is
    // clamped there, yet fits the 64-bit reading unchanged.
    const IntCase ints[] = {
        {"42", 42, 42},
        {"  -17xyz", -17, -17},
        {"+8", 8, 8},
        {"3.9", 3, 3},
        {"720.00", 720, 720},
        {"abc", 0, 0},
        {"", 0, 0},
        {"- 5", 0, 0},
        {"99999999999", std::numeric_limits<int>::max(), 99999999999},
        {"-99999999999", std::numeric_limits<int>::min(), -99999999999},
        {"-2147483648", std::numeric_limits<int>::min(), -2147483648ll},
        {"99999999999999999999999", std::numeric_limits<int>::max(), std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<int>::min(), std::numeric_limits<qint64>::min()},
    };
    for (const IntCase &c : ints) {
        EXPECT_EQ(XmlValue::toInt(QString::fromLatin1(c.text)), c.asInt) << c.text;
        EXPECT_EQ(XmlValue::toLongLong(QString::fromLatin1(c.text)), c.asLongLong) << c.text;
    }

    struct RealCase {
        const char *text;
        double value;
    };
    // An exponent without digits is dropped, so "7e" is 7; "1,5" ends at the comma, and "0x10"
    // ends after its zero.
    const RealCase reals[] = {
        {"12.5", 12.5},   {" -0.25s", -0.25}, {"2.5e3", 2500}, {"1E-2", 0.01}, {".5", 0.5}, {"5.", 5},
        {"7e", 7},        {"1,5", 1},         {"inf", 0},      {"nan", 0},     {"0x10", 0}, {"", 0},
        {"29.97", 29.97}, {"-", 0},
    };
    for (const RealCase &c : reals)
        EXPECT_DOUBLE_EQ(XmlValue::toDouble(QString::fromLatin1(c.text)), c.value) << c.text;
    // Unlike the integers, a real that is too large becomes infinity, not the largest finite
    // value.
    EXPECT_TRUE(std::isinf(XmlValue::toDouble(u"1e999")));
    // Single precision as the older readers hold some numbers.
    EXPECT_EQ(XmlValue::toFloat(u"0.1"), 0.1f);
    EXPECT_NE(double(XmlValue::toFloat(u"0.1")), 0.1);
}

TEST(XmlValue, NumbersStayInTheCLocaleUnderACommaLocale)
{
    CommaDecimalLocale comma;
    if (!comma.isActive())
        GTEST_SKIP() << "no comma-decimal locale can be made here";
    // Proves that the C library really prints a comma now; otherwise the checks below would pass
    // without testing anything.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale is not in force";

    EXPECT_EQ(XmlValue::fromDouble(12.5, 6), QStringLiteral("12.500000"));
    EXPECT_EQ(XmlValue::fromDouble(25, 2), QStringLiteral("25.00"));
    EXPECT_EQ(XmlValue::fromDouble(29.97002997, 3), QStringLiteral("29.970"));
    EXPECT_EQ(XmlValue::fromDouble(-0.5, 1), QStringLiteral("-0.5"));
    EXPECT_DOUBLE_EQ(XmlValue::toDouble(u"12.5"), 12.5);
    EXPECT_FLOAT_EQ(XmlValue::toFloat(u"640.25"), 640.25f);

    // And through a whole document.
    platform::XmlElement root(QStringLiteral("r"));
    root.setAttribute(QStringLiteral("x"), XmlValue::fromDouble(1.25, 2));
    const auto data = platform::XmlDocument(root).toData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->contains("x=\"1.25\""));
}

TEST(XmlValue, FormatsLikePrintfForEveryMagnitude)
{
    EXPECT_EQ(XmlValue::fromDouble(0.1234567, 6), QStringLiteral("0.123457"));
    EXPECT_EQ(XmlValue::fromDouble(2.5, 0), QStringLiteral("2")); // the exact value, halves to even
    EXPECT_EQ(XmlValue::fromDouble(2.0 / 3.0, 0), QStringLiteral("1"));
    // Too large for a 64-bit integer, so formatting cannot go through one.
    EXPECT_EQ(XmlValue::fromDouble(1e20, 2), QStringLiteral("100000000000000000000.00"));
    const QString huge = XmlValue::fromDouble(1e300, 6);
    // 1e300 has 301 digits before the point; the point and six decimals add 7, making 308
    // characters.
    EXPECT_EQ(huge.size(), 301 + 7);
    EXPECT_TRUE(huge.endsWith(QStringLiteral(".000000")));
    EXPECT_EQ(XmlValue::fromInt(-42), QStringLiteral("-42"));
}
