#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QVariant>

#include <cstdint>

namespace tools {

// One field of a printed line of the log analyser: a value drawn at a
// position (points from the line's left) in a font, over a background that
// reaches to the end of the line.
//
// Threads: a plain value; made on the main thread, drawn on the thread that
// prints.
class PrintableField
{
public:
    // What the value is, decided from it when the field is made.
    enum FieldType : int32_t {
        FieldTypeOther = 0,
        FieldTypeString = 1,
        FieldTypeNumber = 2,
        FieldTypeDate = 3,
    };

    PrintableField() = default;
    PrintableField(const QVariant &value, int32_t position, const QFont &attributes, const QColor &color);

    int32_t position() const { return m_position; }
    void setPosition(int32_t position) { m_position = position; }
    const QVariant &value() const { return m_value; }
    // Also sets the type from the value.
    void setValue(const QVariant &value);
    int32_t fieldType() const { return m_type; }
    void setFieldType(int32_t type) { m_type = type; }
    const QFont &attributes() const { return m_attributes; }
    void setAttributes(const QFont &attributes) { m_attributes = attributes; }
    const QColor &color() const { return m_color; }
    void setColor(const QColor &color) { m_color = color; }

    // The text drawn: a date as "15/03/02  06:00:00" (two-digit year, two
    // blanks, local time), a number as its plain value, a text as it is,
    // anything else "<undefined>".
    QString description() const;

    static int32_t fieldTypeOf(const QVariant &value);

private:
    int32_t m_type = FieldTypeOther;
    int32_t m_position = 0;
    QVariant m_value;
    QFont m_attributes;
    QColor m_color = Qt::transparent;
};

} // namespace tools
