/*
 * Turns schedule text into lines, fields and values, and builds lines back from values. A reader
 * goes from linesOfText to fieldsOfLine, then asks isTimedDateField before startDateTimeFromFields
 * joins date and time into one start. A writer has to pass the path through canWritePath before it
 * calls timedLine or followingLine.
 */
#include "playlist/ScheduleFileFormat.h"

#include "KVRIOLib/Utilities/StringAdditions.h"

#include <QRegularExpression>

namespace {

// Three numbers joined by the separator at the start of the field, the way
// "%Y-%m-%d" and "%H:%M:%S" read them: no leading zeros needed, anything
// after them ignored.
bool readTriple(const QString &field, QChar separator, int *first, int *second, int *third)
{
    const QString pattern = QStringLiteral("^\\s*(\\d{1,4})%1(\\d{1,2})%1(\\d{1,2})")
                                .arg(QRegularExpression::escape(QString(separator)));
    // Not anchored at the end, so "2015-3-2x" gives 2015, 3 and 2. On no match the outputs stay
    // untouched.
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(field);
    if (!match.hasMatch())
        return false;
    *first = match.captured(1).toInt();
    *second = match.captured(2).toInt();
    *third = match.captured(3).toInt();
    return true;
}

bool isLineTerminator(QChar c)
{
    // Has to cover every terminator that linesOfText splits at; CR LF is caught by either of its
    // characters.
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

} // namespace

QStringList ScheduleFileFormat::linesOfText(const QString &text)
{
    return StringAdditions::componentsSeparatedByLineDelimiter(text);
}

QStringList ScheduleFileFormat::fieldsOfLine(const QString &line)
{
    // Empty fields are kept: a following line starts with two TABs and still yields four fields,
    // its path at index 2.
    return line.split(QLatin1Char('\t'));
}

bool ScheduleFileFormat::isTimedDateField(const QString &dateField)
{
    return dateField.size() > 1;
}

qint64 ScheduleFileFormat::loopFlagValue(const QString &loopField)
{
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = number.match(loopField);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    // "2x" gives 2 and "yes" never gets here; twenty nines overflow and give 1, with a minus sign
    // -1.
    const qint64 value = match.captured(1).toLongLong(&ok);
    // Too many digits to hold: the sign still says whether it is 0.
    return ok ? value : (match.captured(1).startsWith(QLatin1Char('-')) ? -1 : 1);
}

QDateTime ScheduleFileFormat::startDateTimeFromFields(const QString &dateField, const QString &timeField)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readTriple(dateField, QLatin1Char('-'), &year, &month, &day) ||
        !readTriple(timeField, QLatin1Char(':'), &hour, &minute, &second))
        return {};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // The pattern checks only digit counts, so 2015-02-30 or 25:00:00 is refused here.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::LocalTime);
}

bool ScheduleFileFormat::canWritePath(const QString &path)
{
    for (const QChar c : path) {
        if (c == QLatin1Char('\t') || isLineTerminator(c))
            return false;
    }
    return true;
}

QString ScheduleFileFormat::timedLine(const QDateTime &start, const QString &path, bool loop)
{
    // Q_ASSERT is compiled out of release builds, so the caller must have checked the path itself.
    Q_ASSERT(canWritePath(path));
    const QDateTime local = start.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    // QString::asprintf writes its digits in the C locale, whatever the
    // user's.
    return QString::asprintf("%04ld-%02ld-%02ld\t%02ld:%02ld:%02ld\t", long(date.year()), long(date.month()),
                             long(date.day()), long(time.hour()), long(time.minute()), long(time.second())) +
           path + QString::asprintf("\t%d\n", loop ? 1 : 0);
}

QString ScheduleFileFormat::followingLine(const QString &path, bool loop)
{
    Q_ASSERT(canWritePath(path));
    return QStringLiteral("\t\t") + path + QString::asprintf("\t%d\n", loop ? 1 : 0);
}
