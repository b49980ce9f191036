/*
 * Turns a number of seconds into clock text and styles it. The styled form starts from the plain
 * text, colours it gray, then finds how many leading characters carry no information and makes
 * those faint.
 */
#include "KVRIOLib/Utilities/ElapsedFormatter.h"

#include <cmath>

ElapsedFormatter::ElapsedFormatter()
    : _grayColor(Color::calibratedRGB(0.4, 0.4, 0.4, 1.0))
{
}

QString ElapsedFormatter::stringForObjectValue(const QVariant &object) const
{
    const double v = object.toDouble();
    // 356400 is 99 * 3600, so exactly 99 hours still reads 99:00:00. NaN fails this comparison and
    // ends as 00:00:00 below.
    if (v > 356400.0)
        return QStringLiteral("--:--:--:--");

    // Each field is taken on its own and written as 0 when it is out of its
    // range (so -5 s reads 00:59:55, as the fields fall); a value that is no
    // finite number has no fields at all.
    const auto field = [](double x, double limit) -> long long {
        return (x >= 0.0 && x <= limit) ? static_cast<long long>(x) : 0;
    };
    long long h = 0, m = 0, s = 0;
    if (std::isfinite(v)) {
        // 3725 s gives 1 hour, then floor(125 / 60) = 2 minutes and 5 seconds: 01:02:05.
        const double hours = std::floor(v / 3600.0);
        const double minutes = std::floor((v - 3600.0 * hours) / 60.0);
        const double seconds = std::floor(v - 3600.0 * hours - 60.0 * minutes);
        h = field(hours, 99.0);
        m = field(minutes, 59.0);
        s = field(seconds, 59.0);
    }
    return QString::asprintf("%02lld:%02lld:%02lld", h, m, s);
}

AttributedString ElapsedFormatter::attributedStringForObjectValue(const QVariant &object,
                                                                  const QTextCharFormat &defaultAttributes) const
{
    const QString text = stringForObjectValue(object);
    QTextCharFormat attributes = defaultAttributes;
    attributes.setForeground(_grayColor.toQColor());
    AttributedString result(text, attributes);

    int n = 0;
    // Stopping at 5 keeps the seconds in full gray even when they are zero. Otherwise the first
    // significant digit ends the run: 00:12:30 has n = 3, 01:02:05 has n = 1.
    if (text.startsWith(QStringLiteral("00:00"))) {
        n = 5;
    } else {
        while (n < text.size() && (text[n] == u'0' || text[n] == u':'))
            ++n;
        if (n == text.size())
            n = 0;
    }
    if (n > 0) {
        QColor faint = _grayColor.toQColor();
        faint.setAlphaF(0.1f);
        attributes.setForeground(faint);
        result.setAttributes(attributes, 0, n);
    }
    return result;
}

bool ElapsedFormatter::getObjectValue(QVariant *, const QString &, QString *) const
{
    return false;
}
