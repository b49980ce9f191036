/*
 * Turns seconds into time text, plain or styled, and typed time text back into seconds. The format
 * chosen on the formatter decides both directions. Showing and reading have separate limits: a
 * value outside the display limits is replaced by a substitute text, while a typed value outside
 * the input limits is moved to the nearest limit. Styled text is built on the plain text, then
 * dimmed and coloured by character position, so a change to a text layout also affects the
 * styling. The limits and substitute texts are read and written under one lock, which is released
 * before any formatting starts.
 */
#include "KVRIOLib/Utilities/KVRTimeFormatter.h"

#include "KVRIOLib/Utilities/KVRTimeCodeUtility.h"

#include <QBrush>
#include <QChar>
#include <QColor>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// The starting text for values both above and below the display limits.
const QString kSubstitute = QStringLiteral("--:--:--");

// The value of a run of decimal digits (any script); a double, so that no
// length of typed text overflows.
double digitsValue(QStringView digits)
{
    double value = 0.0;
    for (const QChar c : digits) {
        const int digit = c.digitValue();
        if (digit >= 0)
            value = value * 10.0 + digit;
    }
    return value;
}

// The number a value holds for formatting: a double, else an integer, else 0.
double numberValue(const QVariant &object)
{
    bool ok = false;
    const double value = object.toDouble(&ok);
    if (ok)
        return value;
    // Reached when the value has no double form. An invalid value fails here too and counts as 0.
    const qlonglong integer = object.toLongLong(&ok);
    return ok ? double(integer) : 0.0;
}

// Text values are passed through or styled as they are, never formatted as numbers.
bool isText(const QVariant &object)
{
    return object.typeId() == QMetaType::QString;
}

// The leading floating-point number of a text, as a C function would read
// it ("12.5 s" -> 12.5); 0 without one.
float leadingFloat(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(0).trimmed().toFloat() : 0.0f;
}

// "%04.1f" as printf writes it in the C locale (correctly rounded from the
// exact binary value, so 5.25 gives "05.2"), whatever the user's locale.
QString secondsWithTenths(double seconds)
{
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    // The number did not fit the buffer.
    if (error != std::errc())
        return QStringLiteral("00.0");
    QString text = QString::fromLatin1(buffer, end - buffer);
    const bool negative = text.startsWith(QLatin1Char('-'));
    const QString digits = negative ? text.mid(1) : text;
    // Zero-padded to a width of 4, the sign included.
    return (negative ? QStringLiteral("-") : QString()) + digits.rightJustified(negative ? 3 : 4, QLatin1Char('0'));
}

// Dimmed length of a time text: leading characters while each is "0" or
// stands where a separator goes (index 2, 5, 8, ...).
int leadingZeroLength(const QString &text)
{
    int n = 0;
    // "00:00:12" gives 6 and "00:00:05.2" gives 7. A leading minus sign is neither a zero nor at a
    // separator place, so negative times give 0 and are not dimmed.
    while (n < text.size() && (text[n] == u'0' || (n + 1) % 3 == 0))
        ++n;
    return n;
}

QColor foregroundOf(const QTextCharFormat &format)
{
    const QBrush brush = format.foreground();
    // No foreground set: text draws in the default black.
    return brush.style() == Qt::NoBrush ? QColor(Qt::black) : brush.color();
}

} // namespace

KVRTimeFormatter::KVRTimeFormatter()
{
    setupInit();
}

void KVRTimeFormatter::setupInit()
{
    // The timecode fields below matter only to the timecode format, but are set here so that
    // switching to it needs no further setup.
    m_format = KVRTimeFormatClockTenths;
    m_dropFrame = true;
    m_framesPerSeconds = 30000.0 / 1001.0;
    m_make0Lighter = true;
    m_makeCountDownColor = false;
    m_allowMoreThan24Hours = true;
    {
        // The display limits apply to the signed value below and to its magnitude above. In clock
        // format 359819 s reads 99:56:59, and anything larger shows the substitute.
        const std::lock_guard lock(m_lock);
        m_maxForStringValue = 359819.0;
        m_minForStringValue = -359819.0;
        m_aboveMaxString = kSubstitute;
        m_belowMinString = kSubstitute;
        // No input limits at the start, so typed values are kept as read.
        m_maximum.reset();
        m_minimum.reset();
    }
    m_greenColor = Color::calibratedRGB(0.0, 0.8, 0.0, 1.0);
    m_redColor = Color::calibratedRGB(1.0, 0.0, 0.0, 1.0);
    m_orangeColor = Color::calibratedRGB(1.0, 0.5, 0.0, 1.0);
    m_grayColor = Color::calibratedRGB(0.4, 0.4, 0.4, 1.0);
}

// One formatter for all callers: changing a setting on it changes the text every other user gets.
// It is never deleted, so the reference stays valid until the process ends.
KVRTimeFormatter &KVRTimeFormatter::sharedTimeFormatter()
{
    // Made exactly once, by the first call, whatever thread it comes from.
    static KVRTimeFormatter *const shared = [] {
        auto *formatter = new KVRTimeFormatter;
        formatter->setFormat(KVRTimeFormatClock);
        return formatter;
    }();
    return *shared;
}

// Tests the value in a fixed order: lower limit on the signed value, optional wrap to one day,
// upper limit on the magnitude, then the split into hours, minutes and seconds. The sign is kept
// apart and put back in front of the finished text, except in timecode, which has none.
QString KVRTimeFormatter::stringForObjectValue(const QVariant &object) const
{
    if (isText(object))
        return object.toString();

    const double v = numberValue(object);
    std::optional<double> minimumShown;
    std::optional<double> maximumShown;
    QString aboveMax;
    QString belowMin;
    {
        // All four are copied under one lock, so that a single conversion never mixes old and new
        // limits.
        const std::lock_guard lock(m_lock);
        minimumShown = m_minForStringValue;
        maximumShown = m_maxForStringValue;
        aboveMax = m_aboveMaxString;
        belowMin = m_belowMinString;
    }

    // Not-a-number must be caught here, because it compares false with every limit.
    if (std::isnan(v) || (minimumShown && v < *minimumShown))
        return belowMin;
    // From here on only the magnitude counts. Without a lower limit, a large negative value
    // therefore shows the above-maximum text.
    double a = std::fabs(v);
    // Wrapping comes before the upper limit: 90000 s becomes 3600 s and reads 01:00:00. The
    // remainder of an infinite value is not-a-number, which the next test catches.
    if (!m_allowMoreThan24Hours)
        a = std::fmod(a, 86400.0);
    // An infinite value has no fields to show, with or without a maximum.
    if (!std::isfinite(a) || (maximumShown && a > *maximumShown))
        return aboveMax;

    // Taken from the value before rounding down, so -0.4 s in clock format reads -00:00:00.
    const QString sign = v < 0 ? QStringLiteral("-") : QString();
    const double h = std::floor(a / 3600.0);
    const double r = a - 3600.0 * h;
    const double m = std::floor(r / 60.0);
    // Fields held to what the printed type can take: with no maximum set, an
    // enormous value prints saturated hours instead of overflowing.
    const auto whole = [](double x) {
        return x >= 18446744073709549568.0 ? ~0ul : static_cast<unsigned long>(x);
    };

    // For -3725.25 s the fields are 1 h, 2 min and 5.25 s. Clock gives -01:02:05, clock with
    // tenths -01:02:05.2, minutes with tenths -62:05.2, and hours with minutes -01:02.
    switch (m_format) {
    case KVRTimeFormatClock:
        return QString::asprintf("%s%02lu:%02lu:%02lu", qPrintable(sign), whole(h), whole(m),
                                 whole(std::floor(r - 60.0 * m)));
    case KVRTimeFormatMinutesTenths: {
        // Minutes are taken from the whole magnitude, not from the rest after hours, because this
        // layout has no hours field.
        const double m1 = std::floor(a / 60.0);
        return sign + QString::asprintf("%02lu:", whole(m1)) + secondsWithTenths(a - 60.0 * m1);
    }
    case KVRTimeFormatClockTenths:
        return sign + QString::asprintf("%02lu:%02lu:", whole(h), whole(m)) + secondsWithTenths(r - 60.0 * m);
    case KVRTimeFormatTimecode:
        return KVRTimeCodeUtility::timeCodeStringWithSeconds(a, m_framesPerSeconds, m_dropFrame);
    case KVRTimeFormatHoursMinutes:
        return QString::asprintf("%s%02lu:%02lu", qPrintable(sign), whole(h), whole(m));
    default:
        return QString();
    }
}

// Styles in two passes: leading zeros become fainter, then the end of a low count-down is
// coloured. In clock format, 9 s reads 00:00:09 with its first seven characters dimmed and the
// last three, ":09", in red. A value that is neither text nor convertible to a number gives an
// empty text.
AttributedString KVRTimeFormatter::attributedStringForObjectValue(const QVariant &object,
                                                                  const QTextCharFormat &defaultAttributes) const
{
    QString text;
    if (isText(object))
        text = object.toString();
    else if (object.isValid() && object.canConvert<double>())
        text = stringForObjectValue(object);

    const QString aboveMax = aboveMaxString();
    const QString belowMin = belowMinString();
    // A substitute text is dimmed over its whole length, whatever characters it holds.
    const int n = (text == aboveMax || text == belowMin) ? int(text.size()) : leadingZeroLength(text);

    AttributedString result(text, defaultAttributes);
    QTextCharFormat attributes = defaultAttributes;

    if (n > 0 && m_make0Lighter) {
        QColor lighter = foregroundOf(defaultAttributes);
        // Only the opacity changes, so the dimmed part keeps the hue of the caller's text colour.
        lighter.setAlphaF(0.2f);
        attributes.setForeground(lighter);
        result.setAttributes(attributes, 0, n);
    }

    // Needs at least three dimmed characters, which means a time with "00" in its first field.
    // With an hour or more on the clock no colour is applied.
    if (n > 2 && m_makeCountDownColor) {
        const float x = isText(object) ? leadingFloat(object.toString()) : float(numberValue(object));
        // Without a floor, count-downs stop at 0.
        const float floor = float(minForStringValue().value_or(0.0));
        // A value under the lower display limit stays uncoloured. Not-a-number passes this test
        // but fails both comparisons below, so it gets no colour either.
        if (!(x < floor)) {
            std::optional<Color> color;
            if (x <= 10.0f)
                color = m_redColor;
            else if (x <= 30.0f)
                color = m_orangeColor;
            if (color) {
                attributes.setForeground(color->toQColor());
                const int last = std::min<int>(3, int(text.size()));
                // This range can overlap the dimmed one, so the colour has to be applied after the
                // dimming.
                result.setAttributes(attributes, int(text.size()) - last, last);
            }
        }
    }
    return result;
}

// Reads the three formats without tenths. Text that matches the pattern is taken field by field;
// any other text is reduced to its digits and split from the right, so text without digits reads
// as 0 and still counts as read. The other formats return false, yet the value is set to 0, moved
// into the input limits.
bool KVRTimeFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    Q_UNUSED(errorDescription);
    // Patterns as the operator types them; \d and [0-9] read the same in the
    // ICU syntax they were written in and here (Unicode digits for \d).
    static const QRegularExpression clock(QStringLiteral("^(\\d+):([0-5]?[0-9]):([0-5]?[0-9])$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // Only colons match here. Drop-frame text such as 00:01:00;02 takes the digits path instead
    // and yields the same fields: 2 frames, 0 seconds, 1 minute.
    static const QRegularExpression timecode(
        QStringLiteral("^(\\d+):([0-5]?[0-9]):([0-5]?[0-9]):([0-5]?[0-9])$"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression hoursMinutes(QStringLiteral("^(\\d+):([0-5]?[0-9])$"),
                                                 QRegularExpression::UseUnicodePropertiesOption);

    double seconds = 0.0;
    bool parsed = true;
    switch (m_format) {
    case KVRTimeFormatClock:
    case KVRTimeFormatTimecode:
    case KVRTimeFormatHoursMinutes: {
        const QRegularExpression &pattern =
            m_format == KVRTimeFormatClock ? clock : m_format == KVRTimeFormatTimecode ? timecode : hoursMinutes;
        double hours = 0, minutes = 0, secs = 0, frames = 0;
        const QRegularExpressionMatch match = pattern.match(string);
        if (match.hasMatch()) {
            hours = digitsValue(match.capturedView(1));
            minutes = digitsValue(match.capturedView(2));
            if (m_format != KVRTimeFormatHoursMinutes)
                secs = digitsValue(match.capturedView(3));
            if (m_format == KVRTimeFormatTimecode)
                frames = digitsValue(match.capturedView(4));
        } else {
            // Digits only, filled in from the right: frames, seconds,
            // minutes, then everything before as hours. Clock text has no
            // frames, hours-and-minutes text neither frames nor seconds.
            QString digits = stringKeepingCharactersFromCharacterSet(CharacterSet::decimalDigits(), string);
            // The zeros stand in for the fields the format lacks, so that one split from the right
            // serves all three. In hours and minutes, "130" becomes 1300000, which is 1 h 30 min.
            if (m_format == KVRTimeFormatClock)
                digits += QStringLiteral("00");
            else if (m_format == KVRTimeFormatHoursMinutes)
                digits += QStringLiteral("0000");
            const QStringView view(digits);
            // Returns up to `length` digits ending `fromRight` digits before the end. It is
            // shorter or empty when the text runs out, and an empty field counts as 0: of "12345",
            // field(4, 2) is "1".
            const auto field = [&view](qsizetype fromRight, qsizetype length) -> QStringView {
                const qsizetype end = view.size() - fromRight;
                if (end <= 0)
                    return {};
                const qsizetype start = std::max<qsizetype>(0, end - length);
                return view.mid(start, end - start);
            };
            // Fields are not held to 59 on this path: "1:75" in clock format becomes 17500 and
            // gives 60 + 75 = 135 s.
            frames = digitsValue(field(0, 2));
            secs = digitsValue(field(2, 2));
            minutes = digitsValue(field(4, 2));
            // Asking for the full length takes everything that is left, so hours may have any
            // number of digits.
            hours = digitsValue(field(6, view.size()));
        }
        seconds = secs + 60.0 * minutes + 3600.0 * hours;
        // The rate test prevents a division by zero; without a positive rate the typed frames are
        // ignored. At 25, 1:02:03:04 gives 3723 + 4 / 25 = 3723.16 s.
        if (m_format == KVRTimeFormatTimecode && m_framesPerSeconds > 0)
            seconds += frames / m_framesPerSeconds;
        break;
    }
    default:
        parsed = false;
        break;
    }

    if (const std::optional<double> upper = maximum())
        seconds = std::min(seconds, *upper);
    // Applied last, so the lower limit wins if the two limits cross.
    if (const std::optional<double> lower = minimum())
        seconds = std::max(seconds, *lower);
    // A null target is allowed, for a caller that only wants to know whether the format can be
    // read.
    if (object)
        *object = seconds;
    return parsed;
}

// Ignores whether the text was read, so a format that cannot be read gives 0 moved into the input
// limits.
double KVRTimeFormatter::doubleValueFromString(const QString &string, QString *errorDescription) const
{
    QVariant value;
    getObjectValue(&value, string, errorDescription);
    return value.toDouble();
}

QString KVRTimeFormatter::stringRemovingCharactersFromCharacterSet(const CharacterSet &set, const QString &string)
{
    QString result;
    result.reserve(string.size());
    for (qsizetype i = 0; i < string.size(); ++i) {
        // Characters outside the basic plane take two code units. Both are tested as one character
        // and kept or removed together, so a pair is never split; a lone surrogate is tested by
        // its own value.
        const bool pair = string[i].isHighSurrogate() && i + 1 < string.size() && string[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(string[i], string[i + 1]) : string[i].unicode();
        if (!set.contains(c))
            result.append(QStringView(string).mid(i, pair ? 2 : 1));
        // Steps over the second half, which was handled with the first.
        if (pair)
            ++i;
    }
    return result;
}

QString KVRTimeFormatter::stringKeepingCharactersFromCharacterSet(const CharacterSet &set, const QString &string)
{
    // Keeping a set is removing everything outside it, so both functions share one treatment of
    // surrogate pairs.
    return stringRemovingCharactersFromCharacterSet(set.inverted(), string);
}

// The limit for shown values only; typed values are held by maximum().
std::optional<double> KVRTimeFormatter::maxForStringValue() const
{
    const std::lock_guard lock(m_lock);
    return m_maxForStringValue;
}

// No value switches the upper display limit off; only infinite values then show the above-maximum
// text.
void KVRTimeFormatter::setMaxForStringValue(std::optional<double> value)
{
    const std::lock_guard lock(m_lock);
    m_maxForStringValue = value;
}

std::optional<double> KVRTimeFormatter::minForStringValue() const
{
    const std::lock_guard lock(m_lock);
    return m_minForStringValue;
}

// Without a value, only not-a-number still shows the below-minimum text, and count-down colouring
// stops at 0 instead.
void KVRTimeFormatter::setMinForStringValue(std::optional<double> value)
{
    const std::lock_guard lock(m_lock);
    m_minForStringValue = value;
}

std::optional<double> KVRTimeFormatter::maximum() const
{
    const std::lock_guard lock(m_lock);
    return m_maximum;
}

// Takes effect at the next reading of typed text and has no influence on how values are shown.
void KVRTimeFormatter::setMaximum(std::optional<double> value)
{
    const std::lock_guard lock(m_lock);
    m_maximum = value;
}

std::optional<double> KVRTimeFormatter::minimum() const
{
    const std::lock_guard lock(m_lock);
    return m_minimum;
}

// As with the maximum, no value means that typed values have no limit on this side.
void KVRTimeFormatter::setMinimum(std::optional<double> value)
{
    const std::lock_guard lock(m_lock);
    m_minimum = value;
}

// Returned by value from under the lock, so a later change does not alter the text the caller
// holds.
QString KVRTimeFormatter::aboveMaxString() const
{
    const std::lock_guard lock(m_lock);
    return m_aboveMaxString;
}

// Styling recognises a substitute by comparing texts, so one that equals an ordinary time would
// have that time dimmed in full.
void KVRTimeFormatter::setAboveMaxString(const QString &text)
{
    const std::lock_guard lock(m_lock);
    m_aboveMaxString = text;
}

QString KVRTimeFormatter::belowMinString() const
{
    const std::lock_guard lock(m_lock);
    return m_belowMinString;
}

// This text also stands for a value that is not a number.
void KVRTimeFormatter::setBelowMinString(const QString &text)
{
    const std::lock_guard lock(m_lock);
    m_belowMinString = text;
}
