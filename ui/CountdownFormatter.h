#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"
#include "KVRIOLib/Utilities/Color.h"

#include <QString>
#include <QTextCharFormat>
#include <QVariant>

// Count-down text "HH:MM:SS" of a number of seconds, coloured by how much is
// left: red under 10 s, orange under 30 s, grey otherwise (and at or below
// 0). The magnitude is taken in single precision and truncated: seconds are
// never rounded up, and the sign is dropped. Display only: text is never read
// back.
//
// Threads: any; the object is not changed after construction.
class CountdownFormatter
{
public:
    CountdownFormatter();

    // "00:00:00" for anything that is not a number and for 0; "--:--:--"
    // above 99 hours.
    QString stringForObjectValue(const QVariant &object) const;
    // The text in the chosen colour, its leading zero fields at alpha 0.1.
    AttributedString attributedStringForObjectValue(const QVariant &object,
                                                    const QTextCharFormat &defaultAttributes) const;
    // Always false: the formatter never parses.
    bool getObjectValue(QVariant *object, const QString &string, QString *errorDescription = nullptr) const;

    Color redColor() const { return m_redColor; }
    Color orangeColor() const { return m_orangeColor; }
    Color grayColor() const { return m_grayColor; }

private:
    Color m_redColor;
    Color m_orangeColor;
    Color m_grayColor;
};
