#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextCharFormat>
#include <QTextFormat>

// The four attributes a graphic text carries in its AttributedString, and
// how the typesetting layer reads them:
// - the font (QTextCharFormat::font). Its size is in points, and one point
//   is one pixel of the bitmaps text is drawn into, whatever the screen's
//   resolution: the typesetting layer lays the font out at a pixel size equal
//   to its point size;
// - the fill colour (the foreground brush's colour); black when absent;
// - the stroke colour (kStrokeColorProperty, a QColor); the fill colour when
//   absent;
// - the stroke width (kStrokeWidthProperty, a double), a percentage of the
//   font size: negative fills and strokes the glyphs, positive strokes them
//   only, 0 or absent fills only. The outline is |width| / 100 x font size
//   wide, centred on the glyph's edge. The boxes of a text component grow by
//   the value itself in points, not by the outline's width
//   (KVRTextComponent.h).
//
// Class operations only; any thread.
class KVRTextAttributes
{
public:
    static constexpr int kStrokeColorProperty = QTextFormat::UserProperty + 0x5401;
    static constexpr int kStrokeWidthProperty = QTextFormat::UserProperty + 0x5402;

    static QTextCharFormat attributes(const QFont &font, const QColor &fillColor, const QColor &strokeColor,
                                      double strokeWidth);

    // The font as the typesetting layer lays it out: pixel size = point size
    // (rounded, from 1 to 4096), no hinting, so advances keep their
    // fractions.
    static QFont layoutFont(const QTextCharFormat &format);
    // The font's size in points (its pixel size when it was given in pixels).
    static double fontSize(const QTextCharFormat &format);
    static QColor fillColor(const QTextCharFormat &format);
    static QColor strokeColor(const QTextCharFormat &format);
    static bool hasStrokeWidth(const QTextCharFormat &format);
    // 0 when absent.
    static double strokeWidth(const QTextCharFormat &format);

    // The installed font whose full name (family, then a space and the style
    // unless the style is the regular one) is the name, ignoring case, at
    // the size in points. *found (when given) tells whether there was one;
    // when not, the answer is the system's general font at that size.
    static QFont fontWithName(const QString &fullName, double pointSize, bool *found = nullptr);
};
