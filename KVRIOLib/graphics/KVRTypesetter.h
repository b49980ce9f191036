#pragma once

#include "KVRIOLib/graphics/KVRTypesetLine.h"

#include <QList>

#include <memory>

// Makes the lines of sub-ranges of one text, each with the attributes its
// characters have in the whole text. Components cut the text between words,
// so each line is shaped on its own.
//
// A value; any thread.
class KVRTypesetter
{
public:
    explicit KVRTypesetter(const AttributedString &text) : m_text(text) {}

    // The line of [start, start + length); none when the range is empty or
    // not inside the text.
    std::shared_ptr<const KVRTypesetLine> lineForRange(qsizetype start, qsizetype length) const;

    // The advance of each of the consecutive pieces of the text between the
    // cuts (ascending positions inside the text; n cuts give n - 1 pieces).
    // Text without right-to-left characters is laid out in chunks of pieces
    // and each piece measured between its ends there (kerning across a cut
    // is the piece's); other text is laid out piece by piece.
    QList<double> advancesOfPieces(const QList<qsizetype> &cuts) const;

    const AttributedString &attributedString() const { return m_text; }

private:
    AttributedString m_text;
};
