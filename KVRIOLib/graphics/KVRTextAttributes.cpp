/*
 * Packs a font, two colours and a stroke width into one QTextCharFormat and reads them back, with
 * fallbacks for missing colours and widths. The stroke values travel as user properties, so Qt
 * itself gives them no meaning. The readers build on each other: the layout font starts from the
 * font size, and the stroke colour falls back to the fill colour, which falls back to black.
 * Finding a font by its full name is separate and asks Qt's font database on each call.
 */
#include "KVRIOLib/graphics/KVRTextAttributes.h"

#include <QBrush>
#include <QFontDatabase>

#include <algorithm>
#include <cmath>

namespace {

// Taller than any output picture: a size read from a file cannot make a
// line's bitmap larger than that.
constexpr double kMaximumLayoutSize = 4096.0;

} // namespace

QTextCharFormat KVRTextAttributes::attributes(const QFont &font, const QColor &fillColor, const QColor &strokeColor,
                                              double strokeWidth)
{
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(QBrush(fillColor));
    format.setProperty(kStrokeColorProperty, strokeColor);
    format.setProperty(kStrokeWidthProperty, strokeWidth);
    return format;
}

double KVRTextAttributes::fontSize(const QTextCharFormat &format)
{
    // A QFont sized in pixels reports a point size of -1, and the reverse, so the pixel size is
    // tried first.
    const QFont font = format.font();
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return std::max(font.pointSizeF(), 0.0);
}

QFont KVRTextAttributes::layoutFont(const QTextCharFormat &format)
{
    QFont font = format.font();
    const double size = fontSize(format);
    // A size that is not finite becomes 1, and the cap applies before the conversion to int. So
    // 12.4 gives 12, 0.3 gives 1 and 9000 gives 4096.
    font.setPixelSize(std::max(1, int(std::lround(std::isfinite(size) ? std::min(size, kMaximumLayoutSize) : 1.0))));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QColor KVRTextAttributes::fillColor(const QTextCharFormat &format)
{
    if (format.hasProperty(QTextFormat::ForegroundBrush))
        return format.foreground().color();
    return QColor(Qt::black);
}

QColor KVRTextAttributes::strokeColor(const QTextCharFormat &format)
{
    if (format.hasProperty(kStrokeColorProperty))
        return format.colorProperty(kStrokeColorProperty);
    return fillColor(format);
}

bool KVRTextAttributes::hasStrokeWidth(const QTextCharFormat &format)
{
    return format.hasProperty(kStrokeWidthProperty);
}

double KVRTextAttributes::strokeWidth(const QTextCharFormat &format)
{
    // Qt answers 0 for an absent property; NaN and infinity become 0 too, so they cannot spread
    // into boxes computed from the width.
    const double width = format.doubleProperty(kStrokeWidthProperty);
    return std::isfinite(width) ? width : 0.0;
}

QFont KVRTextAttributes::fontWithName(const QString &fullName, double pointSize, bool *found)
{
    const QString wanted = fullName.simplified();
    for (const QString &family : QFontDatabase::families()) {
        // A matching prefix only makes the family a candidate: "Helvetica" also begins "Helvetica
        // Neue Bold", so when none of its styles completes the name the search goes on.
        if (!wanted.startsWith(family, Qt::CaseInsensitive))
            continue;
        const QStringList styles = QFontDatabase::styles(family);
        for (const QString &style : styles) {
            const bool regular = style.compare(QLatin1String("Regular"), Qt::CaseInsensitive) == 0
                                 || style.compare(QLatin1String("Book"), Qt::CaseInsensitive) == 0
                                 || style.compare(QLatin1String("Normal"), Qt::CaseInsensitive) == 0;
            const QString name = family + QLatin1Char(' ') + style;
            // The bare family name matches only through a plain style, so "Arial" cannot pick
            // "Arial Bold".
            if (name.compare(wanted, Qt::CaseInsensitive) == 0
                || (regular && family.compare(wanted, Qt::CaseInsensitive) == 0)) {
                QFont font = QFontDatabase::font(family, style, 12);
                // Replaces the whole-number size passed above, which keeps fractions; Qt requires
                // a size above 0, hence the 12.
                font.setPointSizeF(pointSize > 0.0 ? pointSize : 12.0);
                if (found)
                    *found = true;
                return font;
            }
        }
    }
    if (found)
        *found = false;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointSize > 0.0 ? pointSize : 12.0);
    return font;
}
