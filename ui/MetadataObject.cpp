#include "ui/MetadataObject.h"

#include "KVRIOLib/Utilities/ValueDescription.h"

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

int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

int MetadataObject::compareValues(const QVariant &a, const QVariant &b)
{
    if (isNumber(a) && isNumber(b)) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return (x > y) - (x < y);
    }
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
        return sign(QString::compare(a.toString(), b.toString(), Qt::CaseSensitive));
    // No common order between kinds: their texts decide.
    return sign(QString::compare(describeValue(a), describeValue(b), Qt::CaseSensitive));
}
