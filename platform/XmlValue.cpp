/*
 * Converts XML text to numbers and Booleans and back, independent of the user's locale. Integers
 * are built digit by digit in leadingInteger. Floating-point text is first cut by leadingDecimal
 * to the accepted form and only then given to strtod_l or strtof_l, so "inf" never reaches them
 * and "0x10" arrives as "0". No state is kept between calls.
 */
#include "platform/XmlValue.h"

#include "platform/CLocaleScope.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform {

namespace {

qsizetype skipSpace(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

// Only ASCII digits count: QChar::isDigit also takes digits of other scripts, which the
// subtraction of u'0' in leadingInteger would turn into wrong values.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The longest prefix (after white space) of the form
// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
// as Latin-1 bytes; empty when the text does not begin with a number.
QByteArray leadingDecimal(QStringView text)
{
    qsizetype i = skipSpace(text);
    const qsizetype start = i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < text.size() && isDigit(text.at(i))) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text.at(i) == u'.') {
        qsizetype j = i + 1;
        qsizetype fraction = 0;
        while (j < text.size() && isDigit(text.at(j))) {
            ++j;
            ++fraction;
        }
        // A point needs a digit on at least one side: "5." and ".5" pass, while a lone "." leaves
        // digits at 0 and gives the empty result.
        if (digits + fraction > 0) {
            i = j;
            digits += fraction;
        }
    }
    if (digits == 0)
        return {};
    if (i < text.size() && (text.at(i) == u'e' || text.at(i) == u'E')) {
        qsizetype j = i + 1;
        if (j < text.size() && (text.at(j) == u'+' || text.at(j) == u'-'))
            ++j;
        qsizetype exponent = 0;
        while (j < text.size() && isDigit(text.at(j))) {
            ++j;
            ++exponent;
        }
        // An exponent counts only with digits, so "2e+" is cut to "2".
        if (exponent > 0)
            i = j;
    }
    return text.mid(start, i - start).toLatin1();
}

template<typename Int>
Int leadingInteger(QStringView text)
{
    qsizetype i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    // Accumulate toward the sign so that the most negative value fits.
    Int value = 0;
    for (; i < text.size() && isDigit(text.at(i)); ++i) {
        const int digit = text.at(i).unicode() - u'0';
        if (negative) {
            // Tested before multiplying, since signed overflow is undefined. With a 32-bit int and
            // value -214748364, digit 8 gives the bound -214748364 and goes on to -2147483648;
            // digit 9 gives -214748363 and clamps.
            if (value < (std::numeric_limits<Int>::min() + digit) / 10)
                return std::numeric_limits<Int>::min();
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<Int>::max() - digit) / 10)
                return std::numeric_limits<Int>::max();
            value = value * 10 + digit;
        }
    }
    return value;
}

} // namespace

bool XmlValue::toBool(QStringView text)
{
    qsizetype i = skipSpace(text);
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    // Past the zeros, "007" is judged by its 7, while "0.5" stops at the point and reads false.
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// White space is not skipped: " true" reads false here, though toBool accepts it.
bool XmlValue::isTrueWord(QStringView text)
{
    return text.compare(u"true", Qt::CaseInsensitive) == 0 || text == u"1";
}

int XmlValue::toInt(QStringView text)
{
    return leadingInteger<int>(text);
}

qint64 XmlValue::toLongLong(QStringView text)
{
    return leadingInteger<qint64>(text);
}

double XmlValue::toDouble(QStringView text)
{
    const QByteArray number = leadingDecimal(text);
    if (number.isEmpty())
        return 0.0;
    return strtod_l(number.constData(), nullptr, CLocaleScope::cLocale());
}

float XmlValue::toFloat(QStringView text)
{
    const QByteArray number = leadingDecimal(text);
    if (number.isEmpty())
        return 0.0f;
    return strtof_l(number.constData(), nullptr, CLocaleScope::cLocale());
}

QString XmlValue::fromBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString XmlValue::fromDouble(double value, int decimals)
{
    CLocaleScope cLocale;
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    // snprintf returns the length without the terminating null, so 63 characters still fit and 64
    // do not.
    if (length >= 0 && size_t(length) < sizeof buffer)
        return QString::fromLatin1(buffer, length);
    // Very large magnitudes print every integer digit: measure, then print.
    QByteArray big(length + 1, Qt::Uninitialized);
    std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
    // Drops the terminating null, for which the extra byte was reserved.
    big.chop(1);
    return QString::fromLatin1(big);
}

QString XmlValue::fromInt(qint64 value)
{
    return QString::number(value);
}

} // namespace platform
