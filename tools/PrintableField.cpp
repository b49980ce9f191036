/*
 * Holds one value for a printout with its position, font and colour, and turns it into text. The
 * value's type is classified when the value is set, and description() picks the text form by that
 * class.
 */
#include "tools/PrintableField.h"

#include <QDateTime>
#include <QLocale>

namespace tools {

PrintableField::PrintableField(const QVariant &value, int32_t position, const QFont &attributes, const QColor &color)
    : m_type(fieldTypeOf(value)), m_position(position), m_value(value), m_attributes(attributes), m_color(color)
{
}

void PrintableField::setValue(const QVariant &value)
{
    // description() converts the value according to m_type, so both change together.
    m_value = value;
    m_type = fieldTypeOf(value);
}

int32_t PrintableField::fieldTypeOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return FieldTypeString;
    case QMetaType::QDateTime:
        return FieldTypeDate;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    // A Boolean counts as a number and prints as true or false.
    case QMetaType::Bool:
        return FieldTypeNumber;
    default:
        return FieldTypeOther;
    }
}

QString PrintableField::description() const
{
    switch (m_type) {
    case FieldTypeDate:
        // Fixed digits whatever the user's locale: the printout's own form.
        return QLocale::c().toString(m_value.toDateTime().toLocalTime(), QStringLiteral("yy/MM/dd  HH:mm:ss"));
    case FieldTypeNumber:
        // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
        if (m_value.typeId() == QMetaType::Double || m_value.typeId() == QMetaType::Float)
            return QString::number(m_value.toDouble(), 'g', 15);
        return m_value.toString();
    case FieldTypeString:
        return m_value.toString();
    default:
        return QStringLiteral("<undefined>");
    }
}

} // namespace tools
