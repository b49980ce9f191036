#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"
#include "KVRIOLib/Utilities/Color.h"

#include <QString>
#include <QTextCharFormat>
#include <QVariant>

// Elapsed time as HH:MM:SS, up to 99 hours, with its leading zeros drawn
// almost transparent. Reads nothing back. Stateless after construction: any
// thread.
class ElapsedFormatter
{
public:
    ElapsedFormatter();

    // "HH:MM:SS" of the seconds; "--:--:--:--" above 99 hours. A field that is
    // out of its range (negative, or hours above 99) is written as 00.
    QString stringForObjectValue(const QVariant &object) const;

    // The text in gray, its leading "00:00" (or leading zeros and colons)
    // faint.
    AttributedString attributedStringForObjectValue(const QVariant &object,
                                                    const QTextCharFormat &defaultAttributes) const;

    // Nothing is parsed: always false.
    bool getObjectValue(QVariant *object, const QString &string, QString *errorDescription = nullptr) const;

private:
    Color _grayColor;
};
