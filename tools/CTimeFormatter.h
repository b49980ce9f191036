#pragma once

#include <QString>
#include <QVariant>

namespace tools {

// The one time formatter of the tools program: seconds as hours, minutes
// and seconds for the schedule editor and the as-run analysis, and such a
// text read back in the editor's start-time fields.
//
// A value is a number when its QVariant holds any numeric type (integers of
// every width, float, double); text, Booleans and invalid values are not.
// The arithmetic is single precision and integer parts truncate toward
// zero, so texts match the stored figures to the second.
//
// Stateless: any thread.
class CTimeFormatter
{
public:
    // The text when the value is exactly -1.
    static inline const QString kUnknownValueString = QStringLiteral("unknown value");
    // The error of a text that getObjectValue cannot read.
    static QString conversionErrorDescription();

    // "HH:MM:SS" of a number of seconds, rounded from 0.6 of a second up,
    // hours modulo 24 and negative parts shown as 0: 3599.7 gives
    // "01:00:00", 90000 gives "01:00:00". Not a number (or not finite):
    // "00:00:00"; exactly -1: "unknown value".
    QString stringForObjectValue(const QVariant &object) const;
    // The same of a number already read as a float of seconds: the as-run
    // details format a duration per event, a million for a year, and going
    // through a QVariant costs more than the text.
    QString stringForSeconds(float seconds) const;
    // Two blanks, then "HH:MM:SS" of the absolute value, truncated, hours not
    // wrapped (they may take more digits): 90000 gives "  25:00:00", -120
    // gives "  00:02:00". Not a number (or not finite): "00:00:00".
    QString stringForObjectValueWithIncreaseHours(const QVariant &object) const;
    // Reads "%2d:%2d:%2d" (hours 0-23, minutes and seconds 0-59; anything
    // after the seconds ignored) into *object as a float of seconds.
    // Otherwise leaves *object as it was, sets *errorDescription (when
    // given) to conversionErrorDescription() and answers false. Text that is
    // not ASCII is never a time.
    bool getObjectValue(QVariant *object, const QString &string, QString *errorDescription = nullptr) const;
};

} // namespace tools
