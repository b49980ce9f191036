#include "KVRIOLib/Utilities/StringAdditions.h"

#include "KVRIOLib/Utilities/ValueDescription.h"

#include <QCollator>
#include <QDebug>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace StringAdditions {

namespace {

bool isLineTerminator(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// The range cut to the text; an invalid range is a caller's error.
IndexRange clampToText(const QString &text, IndexRange range)
{
    Q_ASSERT(range.location >= 0 && range.length >= 0 && range.end() <= text.size());
    const qint64 size = text.size();
    const qint64 start = std::clamp<qint64>(range.location, 0, size);
    const qint64 end = std::clamp<qint64>(range.end(), start, size);
    return {start, end - start};
}

Ordering toOrdering(int comparison)
{
    return comparison < 0 ? Ordering::Ascending : comparison > 0 ? Ordering::Descending : Ordering::Same;
}

// Full-width ASCII variants and the ideographic space read as their ASCII forms.
char32_t foldWidth(char32_t c)
{
    if (c >= 0xFF01 && c <= 0xFF5E)
        return c - 0xFF01 + 0x21;
    if (c == 0x3000)
        return 0x20;
    return c;
}

char32_t foldCase(char32_t c)
{
    return QChar::toCaseFolded(foldWidth(c));
}

int digitValue(char32_t c)
{
    return QChar::digitValue(c);
}

// Compares two runs of decimal digits by their numeric value, whatever their
// length (leading zeros do not count).
int compareDigitRuns(const QList<uint> &a, qsizetype aBegin, qsizetype aEnd, const QList<uint> &b,
                     qsizetype bBegin, qsizetype bEnd)
{
    while (aBegin < aEnd && digitValue(a[aBegin]) == 0)
        ++aBegin;
    while (bBegin < bEnd && digitValue(b[bBegin]) == 0)
        ++bBegin;
    const qsizetype aLength = aEnd - aBegin;
    const qsizetype bLength = bEnd - bBegin;
    if (aLength != bLength)
        return aLength < bLength ? -1 : 1;
    for (qsizetype i = 0; i < aLength; ++i) {
        const int da = digitValue(a[aBegin + i]);
        const int db = digitValue(b[bBegin + i]);
        if (da != db)
            return da < db ? -1 : 1;
    }
    return 0;
}

} // namespace

QStringList componentsSeparatedByLineDelimiter(const QString &text)
{
    QStringList lines;
    const qsizetype size = text.size();
    qsizetype position = 0;
    do {
        qsizetype end = position;
        while (end < size && !isLineTerminator(text[end]))
            ++end;
        lines.append(text.mid(position, end - position));
        if (end >= size)
            break;
        const bool crlf = text[end] == u'\r' && end + 1 < size && text[end + 1] == u'\n';
        position = end + (crlf ? 2 : 1);
    } while (position < size);
    return lines;
}

IndexRange rangeOfCharactersFromSet(const QString &text, const CharacterSet &set, unsigned options,
                                    IndexRange range)
{
    range = clampToText(text, range);
    if (range.length == 0)
        return IndexRange::notFound();

    const bool backwards = options & BackwardsSearch;
    const bool anchored = options & AnchoredSearch;
    const qint64 step = backwards ? -1 : 1;
    const auto isMember = [&](qint64 i) { return set.contains(text[i].unicode()); };

    qint64 i = backwards ? range.end() - 1 : range.location;
    if (anchored) {
        if (!isMember(i))
            return IndexRange::notFound();
    } else {
        while (range.contains(i) && !isMember(i))
            i += step;
        if (!range.contains(i))
            return IndexRange::notFound();
    }
    const qint64 first = i;
    while (range.contains(i + step) && isMember(i + step))
        i += step;
    return backwards ? IndexRange{i, first - i + 1} : IndexRange{first, i - first + 1};
}

IndexRange rangeOfCharactersFromSet(const QString &text, const CharacterSet &set, unsigned options)
{
    return rangeOfCharactersFromSet(text, set, options, IndexRange{0, text.size()});
}

std::optional<QString> substringFromSet(const QString &text, const CharacterSet &set, unsigned options,
                                        IndexRange range)
{
    const IndexRange found = rangeOfCharactersFromSet(text, set, options, range);
    if (found.isNotFound())
        return std::nullopt;
    return text.mid(found.location, found.length);
}

std::optional<QString> substringFromSet(const QString &text, const CharacterSet &set, unsigned options)
{
    return substringFromSet(text, set, options, IndexRange{0, text.size()});
}

QString stringByReplacingOccurrencesOfStrings(const QString &text, const QStringList &searchTexts,
                                              const QStringList &replacements)
{
    if (searchTexts.size() != replacements.size()) {
        qCritical("stringByReplacingOccurrencesOfStrings: precondition failed: "
                  "inStringsCount == inReplacementStringCount (%lld != %lld)",
                  static_cast<long long>(searchTexts.size()), static_cast<long long>(replacements.size()));
        Q_ASSERT(searchTexts.size() == replacements.size());
        return text;
    }
    QString result = text;
    for (qsizetype i = 0; i < searchTexts.size(); ++i) {
        // QString::replace would insert the replacement between every
        // character for an empty search text.
        if (!searchTexts[i].isEmpty())
            result.replace(searchTexts[i], replacements[i]);
    }
    return result;
}

QString stringByDeletingPathExtension(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = trimmed.lastIndexOf(QLatin1Char('.'));
    // A dot that starts the name (".profile") or ends it is no extension.
    if (dot <= slash + 1 || dot == trimmed.size() - 1)
        return trimmed;
    return trimmed.left(dot);
}

QCollator localizedStandardCollator()
{
    // Under the C locale Qt's collator compares code units and ignores the
    // numeric mode; a file browser still sorts "9" before "10" there.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator{locale};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

Ordering localizedStandardCompareWithoutPathExt(const QString &text, const QString &other)
{
    const QString a = stringByDeletingPathExtension(text);
    const QString b = stringByDeletingPathExtension(other);
    const int comparison = localizedStandardCollator().compare(a, b);
    if (comparison != 0)
        return toOrdering(comparison);
    // Forced ordering: only identical texts are the same.
    return toOrdering(a.compare(b));
}

Ordering caseInsensitiveCompareWithNumber(const QString &text, const QString &other)
{
    const QList<uint> a = stringByDeletingPathExtension(text).toUcs4();
    const QList<uint> b = stringByDeletingPathExtension(other).toUcs4();
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (digitValue(a[i]) >= 0 && digitValue(b[j]) >= 0) {
            qsizetype iEnd = i;
            qsizetype jEnd = j;
            while (iEnd < a.size() && digitValue(a[iEnd]) >= 0)
                ++iEnd;
            while (jEnd < b.size() && digitValue(b[jEnd]) >= 0)
                ++jEnd;
            if (const int c = compareDigitRuns(a, i, iEnd, b, j, jEnd))
                return toOrdering(c);
            i = iEnd;
            j = jEnd;
            continue;
        }
        const char32_t ca = foldCase(a[i]);
        const char32_t cb = foldCase(b[j]);
        if (ca != cb)
            return ca < cb ? Ordering::Ascending : Ordering::Descending;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? Ordering::Descending : Ordering::Ascending;
    // Equal when folded: force an order by the code points themselves, so
    // "a1" and "A01" never read as the same name.
    for (qsizetype k = 0; k < std::min(a.size(), b.size()); ++k) {
        if (a[k] != b[k])
            return a[k] < b[k] ? Ordering::Ascending : Ordering::Descending;
    }
    return toOrdering(int(a.size() > b.size()) - int(a.size() < b.size()));
}

QList<IndexRange> rangesOfString(const QString &text, const QString &pattern)
{
    QList<IndexRange> ranges;
    if (pattern.isEmpty())
        return ranges;
    qsizetype from = 0;
    while (text.size() - from >= pattern.size()) {
        const qsizetype found = text.indexOf(pattern, from);
        if (found < 0)
            break;
        ranges.append({found, pattern.size()});
        from = found + pattern.size();
    }
    return ranges;
}

QList<IndexRange> rangesOfCharacterSet(const QString &text, const CharacterSet &set)
{
    QList<IndexRange> ranges;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        char32_t codePoint = text[i].unicode();
        qsizetype length = 1;
        if (text[i].isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        if (set.contains(codePoint))
            ranges.append({i, length});
        i += length;
    }
    return ranges;
}

QString stringByReplacingCharactersFromSet(const QString &text, const CharacterSet &set,
                                           const QString &replacement)
{
    const QList<IndexRange> ranges = rangesOfCharacterSet(text, set);
    if (ranges.isEmpty())
        return text;
    QString result;
    result.reserve(text.size());
    qint64 position = 0;
    for (const IndexRange &range : ranges) {
        result.append(QStringView(text).mid(position, range.location - position));
        if (!replacement.isEmpty()) {
            for (qint64 k = 0; k < range.length; ++k)
                result.append(replacement[k % replacement.size()]);
        }
        position = range.end();
    }
    result.append(QStringView(text).mid(position));
    return result;
}

QString stringFromComponents(const QVariantList &components, const QString &separator)
{
    QString result;
    for (qsizetype i = 0; i < components.size(); ++i) {
        if (i > 0)
            result.append(separator);
        result.append(describeValue(components[i]));
    }
    return result;
}

IndexRange firstRangeOfStrings(const QString &text, const QStringList &strings, QString *foundText)
{
    IndexRange best = IndexRange::notFound();
    qsizetype bestIndex = -1;
    for (qsizetype i = 0; i < strings.size(); ++i) {
        if (strings[i].isEmpty())
            continue;
        const qsizetype found = text.indexOf(strings[i]);
        // Strictly earlier only: on a tie the earlier entry of the list stays.
        if (found >= 0 && (best.isNotFound() || found < best.location)) {
            best = {found, strings[i].size()};
            bestIndex = i;
        }
    }
    if (bestIndex >= 0 && foundText)
        *foundText = strings[bestIndex];
    return best;
}

QList<IndexRange> rangesOfRegexString(const QString &text, const QString &pattern)
{
    QList<IndexRange> ranges;
    if (pattern.isEmpty())
        return ranges;
    const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid()) {
        qWarning().noquote() << QStringLiteral("%1 at offset %2 in pattern \"%3\"")
                                    .arg(expression.errorString())
                                    .arg(expression.patternErrorOffset())
                                    .arg(pattern);
        return ranges;
    }
    QRegularExpressionMatchIterator matches = expression.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        ranges.append({match.capturedStart(), match.capturedLength()});
    }
    return ranges;
}

QString validXMLString(const QString &text)
{
    // Built once for the run; a function-local static is initialised exactly
    // once even when the first calls come from several threads.
    static const CharacterSet forbidden = CharacterSet::fromRanges({
                                                                        {0x9, 0x9},
                                                                        {0xA, 0xA},
                                                                        {0xD, 0xD},
                                                                        {0x20, 0xD7FF},
                                                                        {0xE000, 0xFFFD},
                                                                        {0x10000, 0x10FFFF},
                                                                    })
                                              .inverted();

    // Walks code points; a lone surrogate is tested as itself and so removed.
    const qsizetype size = text.size();
    const auto codePointAt = [&](qsizetype i, qsizetype *length) -> char32_t {
        if (text[i].isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
            *length = 2;
            return QChar::surrogateToUcs4(text[i], text[i + 1]);
        }
        *length = 1;
        return text[i].unicode();
    };

    qsizetype i = 0;
    qsizetype length = 1;
    while (i < size && !forbidden.contains(codePointAt(i, &length)))
        i += length;
    if (i == size)
        return text;

    QString cleaned;
    cleaned.reserve(size);
    cleaned.append(QStringView(text).left(i));
    while (i < size) {
        const char32_t c = codePointAt(i, &length);
        if (!forbidden.contains(c))
            cleaned.append(QStringView(text).mid(i, length));
        i += length;
    }
    return cleaned;
}

} // namespace StringAdditions
