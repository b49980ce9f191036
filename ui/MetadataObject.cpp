#include "ui/MetadataObject.h"

#include "KVRIOLib/Utilities/ValueDescription.h"

#include <QLocale>

#include <cmath>
#include <optional>

namespace {

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

std::optional<double> numberOf(const QVariant &value)
{
    if (isNumber(value))
        return value.toDouble();
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    const double number = QLocale::c().toDouble(value.toString().trimmed(), &ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

int MetadataObject::compareValues(const QVariant &a, const QVariant &b)
{
    // Media files keep their numbers as texts: a text that reads wholly as a
    // number sorts as that number, so that "2.5" comes before "10".
    const std::optional<double> x = numberOf(a);
    const std::optional<double> y = numberOf(b);
    if (x && y)
        return (*x > *y) - (*x < *y);
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
        return sign(QString::compare(a.toString(), b.toString(), Qt::CaseSensitive));
    // No common order between kinds: their texts decide.
    return sign(QString::compare(describeValue(a), describeValue(b), Qt::CaseSensitive));
}
