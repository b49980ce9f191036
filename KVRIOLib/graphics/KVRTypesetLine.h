#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <memory>
#include <optional>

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
    struct Metrics
    {
        double ascent = 0.0;
        double descent = 0.0;
        double advance = 0.0;
        QRectF imageBounds;
    };

    explicit KVRTypesetLine(const AttributedString &text);
    // A line of the text measured elsewhere (by a typesetter, in the text
    // it was cut from).
    KVRTypesetLine(const AttributedString &text, const Metrics &metrics);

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
    // The measurements of each piece of the text between consecutive cuts
    // (ascending positions in the text: n cuts give n - 1 pieces), shaped a
    // chunk of pieces at a time and each piece measured in its chunk: its
    // advance and ink, and the chunk's ascent and descent. For left-to-right
    // text in one format. None for cuts out of order or outside the text.
    static std::optional<QList<Metrics>> measurePieces(const AttributedString &text, const QList<qsizetype> &cuts);

private:
    void setMetrics(const Metrics &metrics);

    AttributedString m_text;
    double m_ascent = 0.0;
    double m_descent = 0.0;
    double m_advance = 0.0;
    QRectF m_imageBounds;
};
