#pragma once

#include <QString>
#include <QVariant>

// One row of the inspector's Metadata pane: a metadata key (as shown) and
// its value.
//
// A plain value; main thread.
class MetadataObject
{
public:
    MetadataObject() = default;
    MetadataObject(const QString &key, const QVariant &value) : m_key(key), m_value(value) {}

    QString key() const { return m_key; }
    void setKey(const QString &key) { m_key = key; }
    QVariant value() const { return m_value; }
    void setValue(const QVariant &value) { m_value = value; }

    // The order of two values in a sorted column (negative, 0, positive):
    // numbers, and texts that read wholly as a number (C locale), as numbers;
    // other texts as texts (by their UTF-16 code units, as the C
    // collation orders ASCII), and values of different kinds, or of other
    // kinds, by their description texts.
    static int compareValues(const QVariant &a, const QVariant &b);

private:
    QString m_key;
    QVariant m_value;
};
