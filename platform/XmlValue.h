#pragma once

#include <QString>
#include <QStringView>

namespace platform {

// Conversions between element or attribute text and values, shared by the
// readers and writers of our XML files.
//
// Numbers are always in the C locale, whatever the user's locale. The readers
// are lenient the way the files have always been read: leading white space is
// skipped, the longest number at the start is taken, the rest is ignored, and
// a text that does not begin with a number reads 0.
//
// All functions are pure and thread-safe.
class XmlValue
{
public:
    // The platform's Boolean reading: after leading white space, an optional
    // sign and leading zeros, true when the next character is one of
    // "YyTt" or a digit 1-9 ("true", "YES", "1", " 01" read true; "false",
    // "no", "0", "" read false).
    static bool toBool(QStringView text);

    // The strict reading of our own flag elements: true when the text in
    // lower case is "true" or the text is exactly "1" ("yes" reads false).
    static bool isTrueWord(QStringView text);

    // Leading decimal integer; clamped to the type's range on overflow.
    static int toInt(QStringView text);
    static qint64 toLongLong(QStringView text);

    // Leading decimal number ("12", "-1.5", "2.5e3", ".5"); no "inf", "nan" or
    // hexadecimal forms. Overflow gives +-HUGE_VAL.
    static double toDouble(QStringView text);
    // The same, rounded once to single precision.
    static float toFloat(QStringView text);

    // "true" or "false".
    static QString fromBool(bool value);
    // printf "%.<decimals>f" in the C locale: fromDouble(2.5, 6) is "2.500000",
    // fromDouble(25, 2) is "25.00".
    static QString fromDouble(double value, int decimals);
    // printf "%i".
    static QString fromInt(qint64 value);
};

} // namespace platform
