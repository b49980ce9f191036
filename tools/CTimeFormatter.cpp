#include "tools/CTimeFormatter.h"

#include <QCoreApplication>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tools {

namespace {

const QString kZeroString = QStringLiteral("00:00:00");

bool isNumber(const QVariant &object)
{
    switch (object.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// The integer part, held to the range of int: a value too large to hold
// would otherwise make the conversion undefined.
int truncatedToInt(double value)
{
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return int(value);
}

int absoluteValue(int value)
{
    return value == INT_MIN ? INT_MAX : std::abs(value);
}

} // namespace

QString CTimeFormatter::conversionErrorDescription()
{
    return QCoreApplication::translate("CTimeFormatter", "Couldn't convert to time");
}

QString CTimeFormatter::stringForObjectValue(const QVariant &object) const
{
    if (!isNumber(object))
        return kZeroString;
    return stringForSeconds(object.toFloat());
}

QString CTimeFormatter::stringForSeconds(float v) const
{
    if (!std::isfinite(v))
        return kZeroString;
    if (v == -1.0f)
        return kUnknownValueString;
    // The seconds are read as a float; the 0.4 that rounds them is added in
    // double, as the stored figures were made.
    const double shifted = double(v) + 0.4;
    const int h = truncatedToInt(shifted / 3600.0);
    const int s = truncatedToInt(shifted - double(h) * 3600.0);
    const int hours = h > 0 ? h % 24 : 0;
    const int minutes = s >= 0 && s <= 3599 ? s / 60 : 0;
    const int seconds = s > 0 ? s % 60 : 0;
    // Each part is 0 to 59 here. Written by hand: the as-run details format
    // a duration per event, a million for a year, and asprintf costs several
    // times this.
    const char16_t text[8] = {char16_t(u'0' + hours / 10),   char16_t(u'0' + hours % 10),   u':',
                              char16_t(u'0' + minutes / 10), char16_t(u'0' + minutes % 10), u':',
                              char16_t(u'0' + seconds / 10), char16_t(u'0' + seconds % 10)};
    return QString(reinterpret_cast<const QChar *>(text), 8);
}

QString CTimeFormatter::stringForObjectValueWithIncreaseHours(const QVariant &object) const
{
    if (!isNumber(object))
        return kZeroString;
    const float v = object.toFloat();
    if (!std::isfinite(v))
        return kZeroString;
    // Single precision throughout.
    const int h = truncatedToInt(v / 3600.0f);
    const int s = truncatedToInt(v - float(h) * 3600.0f);
    return QString::asprintf("  %02d:%02d:%02d", absoluteValue(h), absoluteValue(s / 60), absoluteValue(s % 60));
}

bool CTimeFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    bool ascii = true;
    for (const QChar c : string)
        ascii = ascii && c.unicode() < 0x80;
    int hours = -1, minutes = -1, seconds = -1;
    const bool read = ascii && std::sscanf(string.toLatin1().constData(), "%2d:%2d:%2d", &hours, &minutes, &seconds) == 3;
    if (!read || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) {
        if (errorDescription)
            *errorDescription = conversionErrorDescription();
        return false;
    }
    if (object)
        *object = QVariant(float(hours * 3600 + minutes * 60 + seconds));
    return true;
}

} // namespace tools
