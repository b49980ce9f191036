/*
 * Converts line caps, line joins and dash patterns to and from the words stored in project files.
 * Each pair of functions compares against the same constants, so a word written one way reads back
 * as the same number. Unknown input gets a fallback value, not an error.
 */
#include "KVRIOLib/graphics/KVRCoreGraphicsUtil.h"

#include "KVRIOLib/render/KVRConsole.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString kCapButt = QStringLiteral("LineCapButt");
const QString kCapRound = QStringLiteral("LineCapRound");
const QString kCapSquare = QStringLiteral("LineCapSquare");
const QString kJoinMiter = QStringLiteral("LineJoinMiter");
const QString kJoinRound = QStringLiteral("LineJoinRound");
const QString kJoinBevel = QStringLiteral("LineJoinBevel");

} // namespace

QString KVRCoreGraphicsUtil::stringFromCGLineCap(int32_t cap)
{
    switch (cap) {
    case 0:
        return kCapButt;
    case 1:
        return kCapRound;
    case 2:
        return kCapSquare;
    default:
        return QStringLiteral("Invalid Line Cap");
    }
}

int32_t KVRCoreGraphicsUtil::lineCapFromString(const QString &text)
{
    if (text == kCapButt)
        return 0;
    if (text == kCapRound)
        return 1;
    if (text == kCapSquare)
        return 2;
    // The invalid text written for an unknown number also ends here: cap 7 is written as "Invalid
    // Line Cap" and reads back as 0.
    KVRConsole::log(QStringLiteral("invalid Line Cap"));
    return 0;
}

QString KVRCoreGraphicsUtil::stringFromCGLineJoin(int32_t join)
{
    switch (join) {
    case 0:
        return kJoinMiter;
    case 1:
        return kJoinRound;
    case 2:
        return kJoinBevel;
    default:
        return QStringLiteral("Invalid Line Join");
    }
}

int32_t KVRCoreGraphicsUtil::lineJoinFromString(const QString &text)
{
    if (text == kJoinBevel)
        return 2;
    if (text == kJoinMiter)
        return 0;
    if (text == kJoinRound)
        return 1;
    KVRConsole::log(QStringLiteral("invalid Line Join"));
    return 1;
}

QString KVRCoreGraphicsUtil::strokePatternStringWithPattern(const double *pattern, uint64_t count)
{
    // The minimum is taken in 64 bits before narrowing, so a huge count can neither wrap nor read
    // past six values. A null pattern counts as empty.
    const int used = pattern ? int(std::min<uint64_t>(count, kPatternLength)) : 0;
    int last = used - 1;
    while (last >= 0 && pattern[last] == 0.0)
        --last;
    if (last < 0)
        return QStringLiteral("0");
    QString text;
    // Runs backwards because each piece is prepended: 4, 2, 0, 0 gives "-2.0", then "4.0-2.0".
    for (int i = last; i >= 0; --i)
        text.prepend(i == 0 ? QString::asprintf("%0.1f", pattern[i]) : QString::asprintf("-%0.1f", pattern[i]));
    return text;
}

void KVRCoreGraphicsUtil::patternFromString(const QString &text, Pattern *outPattern, uint64_t *outCount)
{
    Pattern pattern{};
    uint64_t count = 0;
    const QStringList pieces = text.split(QLatin1Char('-'));
    for (int i = 0; i < std::min<int>(int(pieces.size()), kPatternLength); ++i) {
        // QString::toDouble reads the C locale and gives 0 for no number.
        pattern[size_t(i)] = pieces[i].trimmed().toDouble();
        // Overwritten by each later positive value, so inner zeros count and trailing ones do not:
        // "4-0-2" gives 3, "4-2-0" gives 2.
        if (pattern[size_t(i)] > 0.0)
            count = uint64_t(i + 1);
    }
    if (outPattern)
        *outPattern = pattern;
    if (outCount)
        *outCount = count;
}
