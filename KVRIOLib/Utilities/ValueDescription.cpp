/*
 * Turns a variant into display text by switching on its stored type. Scalars are formatted
 * directly, while lists and maps call the same function for each element, so nested values end up
 * in one string. Types without a case fall back to their string conversion or, failing that, their
 * type name. Texts inside containers get no quotes or escapes.
 */
#include "KVRIOLib/Utilities/ValueDescription.h"

#include <QLocale>
#include <QMetaType>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

QString describeValue(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("(null)");
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    // Kept apart from the signed types because a value such as 18446744073709551615 doesn't fit in
    // toLongLong().
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return QString::number(value.toULongLong());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant &item : value.toList())
            parts << describeValue(item);
        return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    case QMetaType::QVariantMap: {
        // QVariantMap iterates its keys in sorted order.
        const QVariantMap map = value.toMap();
        QStringList parts;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << it.key() + QStringLiteral(" = ") + describeValue(it.value()) + QLatin1Char(';');
        return QLatin1Char('{') + parts.join(QLatin1Char(' ')) + QLatin1Char('}');
    }
    // Without this case the string conversion below would decode the bytes as text; the bytes 0A
    // FF give "<0aff>".
    case QMetaType::QByteArray:
        return QLatin1Char('<') + QString::fromLatin1(value.toByteArray().toHex()) + QLatin1Char('>');
    default:
        break;
    }
    if (value.canConvert<QString>())
        return value.toString();
    return QString::fromLatin1(value.typeName());
}
