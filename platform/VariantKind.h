#pragma once

#include <QVariant>

namespace platform {

// What kind of number a value read from a file, the clipboard or the bus
// holds. Readers check the kind before taking a value, so text or a list
// never passes for a number.

// Any integer type, signed or unsigned.
inline bool isIntegerVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// A number in the property-list sense: an integer, a real or a Boolean.
inline bool isNumberVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return isIntegerVariant(value);
    }
}

} // namespace platform
