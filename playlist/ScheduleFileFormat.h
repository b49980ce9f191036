#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The text of the schedule file, as both programs read and write it: UTF-8,
// one line per playlist, four TAB-separated fields (start date, start time,
// playlist path, loop flag). A line whose date and time fields are empty
// follows the line before it.
//
//     2015-03-02<TAB>06:00:00<TAB>/Volumes/Media/Morning.xpls<TAB>0<LF>
//     <TAB><TAB>/Volumes/Media/Filler.xpls<TAB>1<LF>
//
// Only the rules of the text live here. What a reader does with a line it
// cannot use differs between the programs and stays with each: the
// playout program keeps it as an invalid line, the tools' editor drops it
// into its report.
//
// Dates are wall-clock values in the local time zone (the TZ of the
// process). Stateless: any thread.
class ScheduleFileFormat
{
public:
    ScheduleFileFormat() = delete;

    // Fields a line needs; any after the fourth are ignored.
    static constexpr int kFieldCount = 4;
    static constexpr int kDateField = 0;
    static constexpr int kTimeField = 1;
    static constexpr int kPathField = 2;
    static constexpr int kLoopField = 3;

    // The lines of the text without their terminators (LF, CR, CR LF,
    // U+0085, U+2028, U+2029). The empty text is one empty line; a
    // terminator at the very end adds no line.
    static QStringList linesOfText(const QString &text);
    // The fields of one line, split at every TAB.
    static QStringList fieldsOfLine(const QString &line);

    // A line is timed when its date field is longer than one character; a
    // shorter one makes it follow the line before.
    static bool isTimedDateField(const QString &dateField);
    // The integer at the start of the loop field (leading blanks, a sign,
    // digits), 0 when it does not begin with a number; non-zero loops.
    static qint64 loopFlagValue(const QString &loopField);
    // The start of a timed line in the local time zone: "%Y-%m-%d" and
    // "%H:%M:%S" read as numbers that need no leading zeros, anything after
    // them ignored. Invalid when either field cannot be read or names no
    // real date or time.
    static QDateTime startDateTimeFromFields(const QString &dateField, const QString &timeField);

    // Whether the path can stand in a line at all: a TAB would end its field
    // and a line terminator its line, so the next reader would see other
    // fields or lines than were written.
    static bool canWritePath(const QString &path);
    // A timed line, terminator included: the start broken down in the local
    // time zone, digits in the C locale. The path must pass canWritePath.
    static QString timedLine(const QDateTime &start, const QString &path, bool loop);
    // A following line (empty date and time), terminator included.
    static QString followingLine(const QString &path, bool loop);
};
