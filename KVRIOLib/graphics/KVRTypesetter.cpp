#include "KVRIOLib/graphics/KVRTypesetter.h"

#include <algorithm>

namespace {

// A chunk is laid out whole and measured at each cut inside it: finding a
// position costs as much as the chunk is long, so chunks stay short.
constexpr qsizetype kChunkLength = 160;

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
    if (start < 0 || length <= 0 || start > m_text.text.size() || length > m_text.text.size() - start)
        return nullptr;
    return std::make_shared<const KVRTypesetLine>(m_text.attributedSubstring(start, length));
}

QList<double> KVRTypesetter::advancesOfPieces(const QList<qsizetype> &cuts) const
{
    QList<double> advances;
    if (cuts.size() < 2)
        return advances;
    const qsizetype first = std::clamp<qsizetype>(cuts.first(), 0, m_text.text.size());
    const qsizetype last = std::clamp<qsizetype>(cuts.last(), first, m_text.text.size());
    if (hasRightToLeft(QStringView(m_text.text).mid(first, last - first))) {
        for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
            advances.append(
                KVRTypesetLine::typographicSize(m_text.attributedSubstring(cuts[i], cuts[i + 1] - cuts[i])).width());
        }
        return advances;
    }
    qsizetype i = 0;
    while (i + 1 < cuts.size()) {
        // Pieces i .. j - 1 form the chunk (at least one piece).
        qsizetype j = i + 1;
        while (j + 1 < cuts.size() && cuts[j + 1] - cuts[i] <= kChunkLength)
            ++j;
        QList<qsizetype> positions;
        for (qsizetype k = i; k <= j; ++k)
            positions.append(cuts[k] - cuts[i]);
        const QList<double> x =
            KVRTypesetLine::advancesToPositions(m_text.attributedSubstring(cuts[i], cuts[j] - cuts[i]), positions);
        for (qsizetype k = 0; k + 1 < x.size(); ++k)
            advances.append(std::max(0.0, x[k + 1] - x[k]));
        i = j;
    }
    return advances;
}
