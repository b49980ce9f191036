/*
 * Formats and parses dates with ICU, through Shared objects that formatters with equal parameters
 * have in common. The locale is settled first (an empty one becomes the user's), then
 * sharedFormatter looks the parameters up in a process-wide cache and builds the ICU object on a
 * miss. When ICU refuses, Shared is kept without a format, which isValid reports and which makes
 * both conversions answer an empty result. The other fields of Shared do not change once it is
 * built, so they are read without its mutex, while formatting and parsing take it.
 */
#include "platform/DateFormatter.h"

#include <QDebug>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {

namespace {

icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style)
{
    switch (style) {
    case DateFormatter::Style::Short: return icu::DateFormat::kShort;
    case DateFormatter::Style::Medium: return icu::DateFormat::kMedium;
    case DateFormatter::Style::Long: return icu::DateFormat::kLong;
    case DateFormatter::Style::Full: return icu::DateFormat::kFull;
    case DateFormatter::Style::None: break;
    }
    return icu::DateFormat::kNone;
}

// A POSIX locale name ("de_DE.UTF-8@euro", "C") as ICU names it.
QString icuLocaleName(QString name)
{
    const qsizetype cut = name.indexOf(QLatin1Char('.'));
    // Removes the encoding but keeps a modifier: "sr_RS.UTF-8@latin" becomes "sr_RS@latin", while
    // "de_DE.UTF-8@euro" ends as "de_DE" after the next step. "C.UTF-8" becomes "C" and so the
    // POSIX locale.
    if (cut >= 0) {
        const qsizetype at = name.indexOf(QLatin1Char('@'), cut);
        name = name.left(cut) + (at >= 0 ? name.mid(at) : QString());
    }
    name.remove(QLatin1String("@euro"));
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return DateFormatter::kPosixLocale;
    return name;
}

} // namespace

struct DateFormatter::Shared
{
    std::mutex mutex; // ICU formatters are not thread-safe
    std::unique_ptr<icu::SimpleDateFormat> format;
    QString pattern;
    QString locale;
    QString timeZoneId;
};

namespace {

enum class Kind { Pattern, Styles };

// Building an ICU formatter costs far more than using one; formatters with
// the same parameters share one while any of them lives.
std::shared_ptr<DateFormatter::Shared> sharedFormatter(Kind kind, const QString &pattern,
                                                       DateFormatter::Style dateStyle,
                                                       DateFormatter::Style timeStyle,
                                                       const QString &locale, const QString &zone)
{
    // Never destroyed: formatters are made until the process ends (the log
    // controller makes its own the first time anything logs, which may be a
    // worker still running while the process exits).
    static auto *const mutex = new std::mutex;
    static auto *const cache = new std::map<QString, std::weak_ptr<DateFormatter::Shared>>;

    // The three strings go in with one arg() call, so a percent sign and digit inside a pattern
    // are not taken for a placeholder. The separators keep neighbouring fields apart.
    const QString key = QStringLiteral("%1\x1f%2\x1f%3\x1f%4\x1f%5\x1f%6")
                            .arg(int(kind)).arg(int(dateStyle)).arg(int(timeStyle))
                            .arg(pattern, locale, zone);
    // Held until the new entry is stored, so two threads that ask for the same key at once build
    // one formatter between them.
    std::lock_guard lock(*mutex);
    if (auto existing = (*cache)[key].lock())
        return existing;

    auto shared = std::make_shared<DateFormatter::Shared>();
    shared->locale = locale;
    shared->timeZoneId = zone;
    const icu::Locale icuLocale(locale.toUtf8().constData());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::SimpleDateFormat> format;
    if (kind == Kind::Pattern) {
        format = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), icuLocale, status);
    } else {
        std::unique_ptr<icu::DateFormat> styled(
            icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), icuLocale));
        // The pattern is read back below with toPattern, which the DateFormat base lacks.
        // Ownership moves only once the cast has succeeded; otherwise styled still deletes the
        // object.
        if (auto *simple = dynamic_cast<icu::SimpleDateFormat *>(styled.get())) {
            styled.release();
            format.reset(simple);
        } else {
            status = U_UNSUPPORTED_ERROR;
        }
    }
    if (U_SUCCESS(status) && format) {
        if (!zone.isEmpty()) {
            std::unique_ptr<icu::TimeZone> timeZone(icu::TimeZone::createTimeZone(toIcu(zone)));
            // ICU answers an unrecognised ID with its unknown zone, which behaves like GMT,
            // instead of failing. Treating that as an error keeps a mistyped zone from shifting
            // times unnoticed.
            if (*timeZone == icu::TimeZone::getUnknown())
                status = U_ILLEGAL_ARGUMENT_ERROR;
            else
                format->adoptTimeZone(timeZone.release());
        }
        // Reading is strict, like the writing: "2024-13-01" is no date.
        format->setLenient(false);
    }
    if (U_SUCCESS(status) && format) {
        icu::UnicodeString effective;
        // Read back from ICU, because for Kind::Styles the pattern argument is empty and only the
        // finished formatter knows the pattern in use.
        format->toPattern(effective);
        shared->pattern = fromIcu(effective);
        shared->format = std::move(format);
    } else {
        // A refused request is cached too, so while a formatter holds it, repeating it neither
        // asks ICU again nor logs again.
        shared->pattern = pattern;
        qWarning().noquote() << "DateFormatter: ICU refused the pattern" << pattern << "for locale" << locale
                             << "and time zone" << (zone.isEmpty() ? QStringLiteral("(system)") : zone)
                             << ":" << u_errorName(status);
    }

    // Drop entries whose formatters are gone, so patterns typed by users do
    // not accumulate.
    if (cache->size() > 64) {
        std::erase_if(*cache, [](const auto &entry) { return entry.second.expired(); });
    }
    (*cache)[key] = shared;
    return shared;
}

QString localeOrUser(const QString &locale)
{
    return locale.isEmpty() ? DateFormatter::userLocaleName() : locale;
}

} // namespace

DateFormatter::DateFormatter(const QString &pattern, const QString &locale, const QString &timeZoneId)
    : m_shared(sharedFormatter(Kind::Pattern, pattern, Style::None, Style::None, localeOrUser(locale), timeZoneId))
{
}

DateFormatter::DateFormatter(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

DateFormatter DateFormatter::posix(const QString &pattern, const QString &timeZoneId)
{
    return DateFormatter(pattern, kPosixLocale, timeZoneId);
}

DateFormatter DateFormatter::withStyles(Style dateStyle, Style timeStyle, const QString &locale,
                                        const QString &timeZoneId)
{
    return DateFormatter(sharedFormatter(Kind::Styles, {}, dateStyle, timeStyle, localeOrUser(locale), timeZoneId));
}

QString DateFormatter::userLocaleName()
{
    // LC_ALL overrides LC_TIME, which overrides LANG, as POSIX orders them; a variable set to an
    // empty string counts as unset.
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value && *value)
            return icuLocaleName(QString::fromLocal8Bit(value));
    }
    return kPosixLocale;
}

QString DateFormatter::pattern() const
{
    return m_shared->pattern;
}

QString DateFormatter::localeName() const
{
    return m_shared->locale;
}

QString DateFormatter::timeZoneId() const
{
    return m_shared->timeZoneId;
}

bool DateFormatter::isValid() const
{
    return m_shared->format != nullptr;
}

QString DateFormatter::stringFromDate(const QDateTime &date) const
{
    if (!date.isValid() || !m_shared->format)
        return {};
    // Only the instant is passed on: the date's own time zone has no effect, and the text shows
    // the formatter's zone.
    const UDate when = UDate(date.toMSecsSinceEpoch());
    icu::UnicodeString text;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->format->format(when, text);
    }
    return fromIcu(text);
}

QDateTime DateFormatter::dateFromString(const QString &text) const
{
    if (!m_shared->format || text.isEmpty())
        return {};
    const icu::UnicodeString input = toIcu(text);
    icu::ParsePosition position(0);
    UDate when = 0;
    int32_t offsetMilliseconds = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        when = m_shared->format->parse(input, position);
        // A parse may stop early and still succeed, so the end position is checked as well. With
        // yyyy-MM-dd, "2024-01-02x" stops at 10 of 11 units and is refused.
        if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
            return {};
        if (!m_shared->timeZoneId.isEmpty()) {
            int32_t raw = 0;
            int32_t dst = 0;
            UErrorCode status = U_ZERO_ERROR;
            // The false says that when is in UTC, not local time. In a zone one hour ahead with
            // summer time in force, raw 3600000 and dst 3600000 add up to 7200000, returned as an
            // offset of 7200 seconds.
            m_shared->format->getTimeZone().getOffset(when, false, raw, dst, status);
            if (U_FAILURE(status))
                return {};
            offsetMilliseconds = raw + dst;
        }
    }
    const qint64 milliseconds = qint64(when);
    if (m_shared->timeZoneId.isEmpty())
        return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::LocalTime);
    // The result carries the offset valid at that instant, not the zone, so date arithmetic on it
    // does not follow later summer time changes.
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::OffsetFromUTC, offsetMilliseconds / 1000);
}

} // namespace platform
