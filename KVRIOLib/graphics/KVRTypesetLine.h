#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <memory>

class QPainter;

// One line of typeset text: an AttributedString (font, fill colour, stroke
// colour and stroke width, KVRTextAttributes.h) laid out on a single line
// that is never wrapped, measured once when it is made.
//
// Coordinates are in points (= bitmap pixels), x to the right from the
// line's start and y UP from the baseline:
// - typographic bounds: (0, -descent, advance, ascent + descent), where the
//   advance takes the trailing spaces too;
// - image bounds: the union of the glyph outlines (no stroke, no graphics
//   context), empty (0, 0, 0, 0) for a text without ink.
//
// Lifetime and threads: immutable once made, shared as
// std::shared_ptr<const KVRTypesetLine>; every operation may run on any
// thread, also at the same time. Qt's font objects are not shared between
// threads: each measurement and each drawing lays the text out again with
// the calling thread's own fonts (cheap for the short lines components hold).
class KVRTypesetLine
{
public:
    explicit KVRTypesetLine(const AttributedString &text);

    const AttributedString &attributedString() const { return m_text; }
    QString string() const { return m_text.text; }

    double ascent() const { return m_ascent; }
    double descent() const { return m_descent; }
    double advance() const { return m_advance; }
    QRectF typographicBounds() const { return QRectF(0.0, -m_descent, m_advance, m_ascent + m_descent); }
    QRectF imageBounds() const { return m_imageBounds; }

    // Fills and strokes the glyphs as the attributes say, with the line's
    // baseline starting at the point, in the painter's own coordinates
    // (y down, as a QImage's first row is its top).
    void draw(QPainter &painter, const QPointF &baselineOrigin) const;

    // Advance and ascent + descent of the text, without the ink measurement.
    static QSizeF typographicSize(const AttributedString &text);
    // The advance from the start of the text to each position (0 for the
    // start, the whole advance for the end), measured in one layout. For
    // text without right-to-left characters only.
    static QList<double> advancesToPositions(const AttributedString &text, const QList<qsizetype> &positions);

private:
    AttributedString m_text;
    double m_ascent = 0.0;
    double m_descent = 0.0;
    double m_advance = 0.0;
    QRectF m_imageBounds;
};
