#pragma once

#include "KVRIOLib/graphics/KVRTypesetLine.h"

#include <QList>

#include <memory>

// Makes the lines of sub-ranges of one text, each with the attributes its
// characters have in the whole text. Components cut the text between words,
// where shaping does not reach across: a line is shaped on its own, or, for
// the words of a run, measured in a chunk of words shaped together
// (linesOfPieces) and joined (lineJoiningPieces).
//
// A value; any thread.
class KVRTypesetter
{
public:
    explicit KVRTypesetter(const AttributedString &text) : m_text(text) {}

    // The line of [start, start + length); none when the range is empty or
    // not inside the text.
    std::shared_ptr<const KVRTypesetLine> lineForRange(qsizetype start, qsizetype length) const;

    // One line per piece of the text between consecutive cuts (ascending
    // positions inside the text; n cuts give n - 1 pieces). Text in one
    // format without right-to-left characters is shaped a chunk of pieces
    // at a time and each piece measured there (KVRTypesetLine::
    // measurePieces); other text, whose pieces may be reordered or differ in
    // height across a cut, is typeset piece by piece. Empty for fewer than
    // two cuts or cuts out of order or outside the text.
    QList<std::shared_ptr<const KVRTypesetLine>> linesOfPieces(const QList<qsizetype> &cuts) const;

    // The line of [start, start + length), made of the consecutive pieces
    // linesOfPieces made for that range: joined from their measurements
    // when they were measured together, else typeset on its own.
    std::shared_ptr<const KVRTypesetLine> lineJoiningPieces(const QList<std::shared_ptr<const KVRTypesetLine>> &pieces,
                                                            qsizetype start, qsizetype length) const;

    const AttributedString &attributedString() const { return m_text; }

private:
    AttributedString m_text;
};
