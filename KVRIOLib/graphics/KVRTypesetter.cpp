/*
 * Turns ranges of one attributed text into shared immutable lines. Left-to-right text with at most
 * one format range takes a short way, where pieces are measured together or joined by adding up
 * their metrics; other text is shaped afresh. The methods are const and keep nothing between
 * calls.
 */
#include "KVRIOLib/graphics/KVRTypesetter.h"

#include <algorithm>

namespace {

bool hasRightToLeft(QStringView text)
{
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        // The direction of a first-strong isolate depends on its content, so it counts as
        // right-to-left to be on the careful side.
        case QChar::DirFSI:
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

std::shared_ptr<const KVRTypesetLine> KVRTypesetter::lineForRange(qsizetype start, qsizetype length) const
{
    // Comparing with the remaining length avoids overflow in start + length. With 10 units and
    // start 8, length 2 passes and 3 gives null.
    if (start < 0 || length <= 0 || start > m_text.text.size() || length > m_text.text.size() - start)
        return nullptr;
    return std::make_shared<const KVRTypesetLine>(m_text.attributedSubstring(start, length));
}

QList<std::shared_ptr<const KVRTypesetLine>> KVRTypesetter::linesOfPieces(const QList<qsizetype> &cuts) const
{
    QList<std::shared_ptr<const KVRTypesetLine>> lines;
    if (cuts.size() < 2 || cuts.first() < 0 || cuts.last() > m_text.text.size())
        return lines;
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        // Equal cuts pass here, but measurePieces refuses them, so cuts such as 0, 3, 3 end in the
        // loop at the bottom, which makes an empty line for the second piece.
        if (cuts[i + 1] < cuts[i])
            return lines;
    }
    const qsizetype first = cuts.first();
    const AttributedString range = m_text.attributedSubstring(first, cuts.last() - first);
    // Pieces of other text may be reordered or differ in height across a
    // cut: they are typeset one by one.
    if (!hasRightToLeft(range.text) && range.formats.size() <= 1) {
        // measurePieces counts from the start of the range: cuts 4, 9, 12 become 0, 5, 8.
        QList<qsizetype> relative;
        for (const qsizetype cut : cuts)
            relative.append(cut - first);
        if (const auto measured = KVRTypesetLine::measurePieces(range, relative)) {
            for (qsizetype i = 0; i < measured->size(); ++i) {
                lines.append(std::make_shared<const KVRTypesetLine>(
                    range.attributedSubstring(relative[i], relative[i + 1] - relative[i]), measured->at(i)));
            }
            return lines;
        }
    }
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        lines.append(std::make_shared<const KVRTypesetLine>(
            m_text.attributedSubstring(cuts[i], cuts[i + 1] - cuts[i])));
    }
    return lines;
}

std::shared_ptr<const KVRTypesetLine> KVRTypesetter::lineJoiningPieces(
    const QList<std::shared_ptr<const KVRTypesetLine>> &pieces, qsizetype start, qsizetype length) const
{
    if (start < 0 || length <= 0 || start > m_text.text.size() || length > m_text.text.size() - start)
        return nullptr;
    const AttributedString text = m_text.attributedSubstring(start, length);
    // A single piece with the same string is returned itself, not copied.
    if (pieces.size() == 1 && pieces.first()->string() == text.text)
        return pieces.first();
    if (pieces.isEmpty() || hasRightToLeft(text.text) || text.formats.size() > 1)
        return std::make_shared<const KVRTypesetLine>(text);
    // Left to right, each piece starts where the ones before it end.
    KVRTypesetLine::Metrics joined;
    QRectF ink;
    // Pieces must be non-null and in text order. With advances 10 and 6, the second piece's ink
    // moves right by 10 and the joined advance is 16; a piece without ink adds only its advance
    // and height.
    for (const auto &piece : pieces) {
        joined.ascent = std::max(joined.ascent, piece->ascent());
        joined.descent = std::max(joined.descent, piece->descent());
        if (!piece->imageBounds().isNull())
            ink |= piece->imageBounds().translated(joined.advance, 0.0);
        joined.advance += piece->advance();
    }
    joined.imageBounds = ink.isNull() ? QRectF() : ink;
    return std::make_shared<const KVRTypesetLine>(text, joined);
}
