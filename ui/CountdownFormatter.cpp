/*
 * Turns a number of seconds into clock text, then colours that text in a second step. The colour
 * is chosen from the signed value while the text uses its magnitude, so -5 reads 00:00:05 but
 * stays grey.
 */
#include "ui/CountdownFormatter.h"

#include <cmath>

namespace {

// Goes by the stored type, not by whether the value converts: a string holding "12" is no number
// here, while a bool counts as 0 or 1.
bool isNumber(const QVariant &object)
{
    switch (object.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

} // namespace

CountdownFormatter::CountdownFormatter()
    : m_redColor(Color::calibratedRGB(1, 0, 0)),
      m_orangeColor(Color::calibratedRGB(1, 0.5, 0)),
      m_grayColor(Color::calibratedRGB(0.4, 0.4, 0.4))
{
}

QString CountdownFormatter::stringForObjectValue(const QVariant &object) const
{
    if (!isNumber(object) || object.toDouble() == 0)
        return QStringLiteral("00:00:00");
    const float v = std::fabs(static_cast<float>(object.toDouble()));
    // Compares whole seconds, so 356400.5 still passes and shows 99:00:00; 356401 gives the
    // dashes.
    if (static_cast<long long>(v) > 356400)
        return QStringLiteral("--:--:--");
    long long h = static_cast<long long>(v / 3600.0f);
    // For 3725.9, h is 1 and the remainder 125.9 is cut to 125, giving 01:02:05.
    const long long r = static_cast<long long>(v - 3600.0f * static_cast<float>(h));
    long long m = r / 60;
    long long s = r % 60;
    if (h > 99)
        h = 0;
    if (m > 59)
        m = 0;
    if (s > 59)
        s = 0;
    return QString::asprintf("%02lld:%02lld:%02lld", h, m, s);
}

AttributedString CountdownFormatter::attributedStringForObjectValue(const QVariant &object,
                                                                     const QTextCharFormat &defaultAttributes) const
{
    const double x = isNumber(object) ? object.toDouble() : 0;
    Color color = m_grayColor;
    if (x > 0 && x < 10)
        color = m_redColor;
    else if (x >= 10 && x < 30)
        color = m_orangeColor;

    QTextCharFormat attributes = defaultAttributes;
    attributes.setForeground(color.toQColor());
    const QString text = stringForObjectValue(object);
    AttributedString result(text, attributes);

    int dimmed = 0;
    // Under a minute only the hours and minutes are dimmed, so 00:00:07 keeps ":07" in full
    // colour. Otherwise dimming stops at the first other character: 00:05:30 dims "00:0".
    if (text.startsWith(QLatin1String("00:00"))) {
        dimmed = 5;
    } else {
        while (dimmed < text.size() && (text.at(dimmed) == u'0' || text.at(dimmed) == u':'))
            ++dimmed;
        if (dimmed == text.size())
            dimmed = 0;
    }
    if (dimmed > 0) {
        // Copied from the full attributes so that the dimmed part differs in its foreground alone.
        QTextCharFormat dim = attributes;
        dim.setForeground(color.colorWithAlphaComponent(0.1).toQColor());
        result.setAttributes(dim, 0, dimmed);
    }
    return result;
}

bool CountdownFormatter::getObjectValue(QVariant *, const QString &, QString *) const
{
    return false;
}
