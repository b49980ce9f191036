#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

namespace platform {

// Dates to text and back with ICU date-format patterns ("y-MM-dd",
// "HH:mm:ss", "EEEE", ...), in a locale and a time zone.
//
// Defaults: the user's locale (LC_ALL, else LC_TIME, else LANG, as the C
// library reads them) and the system's time zone, so that weekday and month
// names are spelled in the user's language and times are local. Text written
// into files that programs read back should use posix(): fixed English names
// and ASCII digits whatever the user's settings.
//
// Formatters are values and cheap to copy: formatters made with the same
// pattern, locale and zone share one ICU formatter, built once.
// Thread-safe: one formatter may be used from several threads at once (ICU's
// formatters are not, so each shared ICU formatter is used under its own lock).
class DateFormatter
{
public:
    // Locale name for text read by programs.
    static constexpr QLatin1String kPosixLocale{"en_US_POSIX"};

    enum class Style { None, Short, Medium, Long, Full };

    // An empty locale means the user's, an empty zone the system's.
    explicit DateFormatter(const QString &pattern, const QString &locale = {},
                           const QString &timeZoneId = {});

    // Fixed format for files: en_US_POSIX, in the given zone (default: the
    // system's).
    static DateFormatter posix(const QString &pattern, const QString &timeZoneId = {});

    // The locale's own date and time styles (Style::None leaves that part out).
    static DateFormatter withStyles(Style dateStyle, Style timeStyle, const QString &locale = {},
                                    const QString &timeZoneId = {});

    // The user's locale as an ICU locale name ("de_DE"); en_US_POSIX for "C".
    static QString userLocaleName();

    // The pattern in use (for a styled formatter, the locale's pattern).
    QString pattern() const;
    QString localeName() const;
    // Empty when the formatter follows the system's zone.
    QString timeZoneId() const;

    // False when ICU refused the pattern, locale or zone; such a formatter
    // writes empty texts and reads nothing.
    bool isValid() const;

    // Empty for an invalid date or formatter.
    QString stringFromDate(const QDateTime &date) const;

    // The date the whole text describes, or an invalid QDateTime when the text
    // does not match the pattern (parsing is strict: no trailing text, no
    // out-of-range fields). The result is in local time for the system's zone,
    // else at the zone's offset from UTC at that moment.
    QDateTime dateFromString(const QString &text) const;

    struct Shared;

private:
    explicit DateFormatter(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> m_shared;
};

} // namespace platform
