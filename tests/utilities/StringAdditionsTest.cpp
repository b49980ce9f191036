/*
 * Checks helpers for text, dictionaries and checksums, mainly through tables of input and expected
 * result. Positions and lengths count UTF-16 units, so a character outside the basic plane takes
 * two. Much of the weight lies on the edges: empty input, nothing found, ranges that cut a run
 * short, and comparisons that are equal except for case or extension.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/DataAdditions.h"
#include "KVRIOLib/Utilities/DictionaryAdditions.h"
#include "KVRIOLib/Utilities/StringAdditions.h"

#include <QStringList>

using namespace StringAdditions;

namespace {

// Builds text from code points. Those from 0x10000 up become a surrogate pair, so the result can
// be longer than the list.
QString fromUcs4(std::initializer_list<char32_t> points)
{
    const std::u32string s(points);
    return QString::fromUcs4(s.data(), qsizetype(s.size()));
}

} // namespace

TEST(StringAdditions, LineSplitTable)
{
    struct Case {
        QString text;
        QStringList lines;
    };
    // A terminator ends a line and doesn't start another, so "second\n" adds no empty line at the
    // end. "\r\n" counts as one terminator, while "\n\r" is two with an empty line between them.
    // Empty text still gives one empty line.
    const Case cases[] = {
        {QStringLiteral("first\r\nsecond\n"), {QStringLiteral("first"), QStringLiteral("second")}},
        {QStringLiteral("first\n\nthird"), {QStringLiteral("first"), QString(), QStringLiteral("third")}},
        {QString(), {QString()}},
        {QStringLiteral("\n"), {QString()}},
        {QStringLiteral("a\rb\r\n\r\nc"), {QStringLiteral("a"), QStringLiteral("b"), QString(), QStringLiteral("c")}},
        {QStringLiteral("a") + QChar(0x0085) + QStringLiteral("b") + QChar(0x2028) + QStringLiteral("c") +
             QChar(0x2029),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        // CR then LF with an empty line between stays two terminators.
        {QStringLiteral("a\n\rb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("no terminator"), {QStringLiteral("no terminator")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(componentsSeparatedByLineDelimiter(c.text), c.lines) << c.text.toStdString();
}

TEST(StringAdditions, ValidXMLStringKeepsAllowedAndRemovesForbiddenCharacters)
{
    struct Case {
        QString text;
        QString cleaned;
    };
    // Halves of a surrogate pair, which are not characters on their own. They are removed when
    // alone but kept as part of a proper pair.
    const QChar loneHigh(char16_t(0xD800));
    const QChar loneLow(char16_t(0xDC00));
    const Case cases[] = {
        // Allowed at the edges of the ranges, the astral one as a surrogate pair.
        {fromUcs4({0x9, 0xA, 0xD, 0x20, 0xD7FF, 0xE000, 0xFFFD, 0x10000, 0x10FFFF}),
         fromUcs4({0x9, 0xA, 0xD, 0x20, 0xD7FF, 0xE000, 0xFFFD, 0x10000, 0x10FFFF})},
        {fromUcs4({'a', 0x0, 'b', 0xB, 'c', 0xFFFE, 'd', 0xFFFF, 0x1F}), QStringLiteral("abcd")},
        {QStringLiteral("x") + loneHigh + QStringLiteral("y") + loneLow + QStringLiteral("z"),
         QStringLiteral("xyz")},
        // A low surrogate before a high one is two lone halves.
        {QString(loneLow) + loneHigh, QString()},
        {QStringLiteral("Clip\x01\x02\x03 name"), QStringLiteral("Clip name")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validXMLString(c.text), c.cleaned) << c.text.toStdString();
}

TEST(StringAdditions, ValidXMLStringReturnsCleanTextItselfWithoutCopy)
{
    const QString clean = QStringLiteral("Évening news 2") + fromUcs4({0x1F3AC});
    const QString result = validXMLString(clean);
    // Equal data pointers mean that both strings share one buffer: text with nothing to remove
    // comes back without a new allocation.
    EXPECT_EQ(result.constData(), clean.constData());
}

TEST(StringAdditions, RangeOfCharactersFromSetForwardBackwardAnchored)
{
    const CharacterSet digits = CharacterSet::decimalDigits();
    // The digits stand at positions 2 to 3 and 6 to 8. The ranges below are written as start and
    // length.
    const QString text = QStringLiteral("ab12cd345e");
    EXPECT_EQ(rangeOfCharactersFromSet(text, digits), (IndexRange{2, 2}));
    // Searching backwards finds the last run but still reports it from its first character: start
    // 6, length 3.
    EXPECT_EQ(rangeOfCharactersFromSet(text, digits, BackwardsSearch), (IndexRange{6, 3}));
    // Anchored: the first character scanned must match.
    EXPECT_TRUE(rangeOfCharactersFromSet(text, digits, AnchoredSearch).isNotFound());
    // The range covers positions 3 to 7 and starts on the "2", so the anchor holds; "c" ends the
    // run after one character.
    EXPECT_EQ(rangeOfCharactersFromSet(text, digits, AnchoredSearch, IndexRange{3, 5}), (IndexRange{3, 1}));
    EXPECT_TRUE(rangeOfCharactersFromSet(text, digits, AnchoredSearch | BackwardsSearch).isNotFound());
    // Backwards, the anchor is the last character of the range. Over the whole text that is "e"
    // and nothing is found; with 9 characters it is the "5" at position 8.
    EXPECT_EQ(rangeOfCharactersFromSet(text, digits, AnchoredSearch | BackwardsSearch, IndexRange{0, 9}),
              (IndexRange{6, 3}));
    // The run stops at the range's edge.
    EXPECT_EQ(rangeOfCharactersFromSet(text, digits, NoSearchOptions, IndexRange{3, 4}), (IndexRange{3, 1}));
    // The range ends after position 7, so the "5" at 8 is left out and the run is two long.
    EXPECT_EQ(rangeOfCharactersFromSet(text, digits, BackwardsSearch, IndexRange{0, 8}), (IndexRange{6, 2}));
    EXPECT_TRUE(rangeOfCharactersFromSet(text, digits, NoSearchOptions, IndexRange{4, 0}).isNotFound());

    EXPECT_EQ(substringFromSet(text, digits, BackwardsSearch), QStringLiteral("345"));
    // Nothing found is reported as no value, which stays distinct from an empty string.
    EXPECT_EQ(substringFromSet(QStringLiteral("abc"), digits), std::nullopt);
    EXPECT_EQ(substringFromSet(QString(), digits), std::nullopt);
}

TEST(StringAdditions, ReplacingOccurrencesWorksInListOrder)
{
    // The second replacement sees the result of the first.
    EXPECT_EQ(stringByReplacingOccurrencesOfStrings(QStringLiteral("a-b"), {QStringLiteral("a"), QStringLiteral("X")},
                                                    {QStringLiteral("X"), QStringLiteral("Y")}),
              QStringLiteral("Y-b"));
    EXPECT_EQ(stringByReplacingOccurrencesOfStrings(QStringLiteral("same"), {}, {}), QStringLiteral("same"));
    // An empty search text matches nothing and leaves the text as it is.
    EXPECT_EQ(stringByReplacingOccurrencesOfStrings(QStringLiteral("keep"), {QString()}, {QStringLiteral("x")}),
              QStringLiteral("keep"));
}

TEST(StringAdditions, ComparisonsIgnoreExtensionsAndCompareNumbersByValue)
{
    struct Case {
        const char *a;
        const char *b;
        Ordering expected;
    };
    // The last extension is dropped from both names before comparing. "news" against "News.b" is
    // thus "news" against "News": equal but for case, so the forced order puts the capital first.
    // "archive.tar.gz" keeps ".tar" and therefore sorts after "archive".
    const Case cases[] = {
        {"clip2.mov", "clip10.mov", Ordering::Ascending},
        {"clip10.mov", "clip2.mxf", Ordering::Descending},
        {"Clip.mov", "clip.mxf", Ordering::Ascending}, // equal ignoring case: forced, upper first
        {"clip.mov", "clip.mxf", Ordering::Same},      // extensions don't count
        {"news", "News.b", Ordering::Descending},
        {"a007", "a7", Ordering::Ascending},            // same value: forced order
        {"\xef\xbc\xa1" "b", "ab", Ordering::Descending}, // full-width A reads as A, forced after
        {"b", "\xef\xbc\xa1", Ordering::Descending},
        {"archive.tar.gz", "archive.tar.mov", Ordering::Same},
        {"archive.tar.gz", "archive", Ordering::Descending},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(caseInsensitiveCompareWithNumber(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected)
            << c.a << " vs " << c.b;
    }
    // 9 comes before 10 by value, though the character "9" sorts after "1"; the different case of
    // "Take" doesn't matter here.
    EXPECT_EQ(localizedStandardCompareWithoutPathExt(QStringLiteral("Take 9.mov"), QStringLiteral("take 10.mov")),
              Ordering::Ascending);
    EXPECT_EQ(localizedStandardCompareWithoutPathExt(QStringLiteral("promo.mov"), QStringLiteral("promo.mxf")),
              Ordering::Same);
    // Names that differ in case alone must not count as the same; which one comes first is left
    // open.
    EXPECT_NE(localizedStandardCompareWithoutPathExt(QStringLiteral("Promo"), QStringLiteral("promo")),
              Ordering::Same);
}

// Just the last path component counts: the dot in "a.b" stays, a leading dot starts no extension,
// and a closing slash is dropped.
TEST(StringAdditions, DeletingPathExtension)
{
    EXPECT_EQ(stringByDeletingPathExtension(QStringLiteral("/media/a.b/clip.mov")), QStringLiteral("/media/a.b/clip"));
    EXPECT_EQ(stringByDeletingPathExtension(QStringLiteral("/media/a.b/clip")), QStringLiteral("/media/a.b/clip"));
    EXPECT_EQ(stringByDeletingPathExtension(QStringLiteral(".profile")), QStringLiteral(".profile"));
    EXPECT_EQ(stringByDeletingPathExtension(QStringLiteral("dir/clip.mov/")), QStringLiteral("dir/clip"));
}

TEST(StringAdditions, RangesOfStringAndCharacterSet)
{
    // Matches don't overlap: the search goes on behind each one, so "aaaa" gives starts 0 and 2,
    // while "aaa" has a single character left over after its first match.
    EXPECT_EQ(rangesOfString(QStringLiteral("aaaa"), QStringLiteral("aa")),
              (QList<IndexRange>{{0, 2}, {2, 2}}));
    EXPECT_EQ(rangesOfString(QStringLiteral("aaa"), QStringLiteral("aa")), (QList<IndexRange>{{0, 2}}));
    EXPECT_TRUE(rangesOfString(QStringLiteral("abc"), QString()).isEmpty());
    EXPECT_TRUE(rangesOfString(QStringLiteral("a"), QStringLiteral("abc")).isEmpty());

    // The emoji takes two units, so "b" stands at position 3.
    const QString withAstral = QStringLiteral("a") + fromUcs4({0x1F600}) + QStringLiteral("b");
    const CharacterSet emoji = CharacterSet::fromRanges({{0x1F600, 0x1F64F}});
    EXPECT_EQ(rangesOfCharacterSet(withAstral, emoji), (QList<IndexRange>{{1, 2}}));
    // The replacement is fitted to the length of the run: two units take the first two letters of
    // "xyz".
    EXPECT_EQ(stringByReplacingCharactersFromSet(withAstral, emoji, QStringLiteral("xyz")), QStringLiteral("axyb"));
}

TEST(StringAdditions, ReplacingDigitsKeepsOtherCharacters)
{
    // The same fitting in the other direction: "#" is repeated to fill runs of two and three
    // digits, so the text keeps its length.
    EXPECT_EQ(stringByReplacingCharactersFromSet(QStringLiteral("Clip 12 of 345"), CharacterSet::decimalDigits(),
                                                 QStringLiteral("#")),
              QStringLiteral("Clip ## of ###"));
    EXPECT_EQ(stringByReplacingCharactersFromSet(QStringLiteral("none"), CharacterSet::decimalDigits(),
                                                 QStringLiteral("#")),
              QStringLiteral("none"));
    // An empty replacement can't fill a run; the digits are removed and the text gets shorter.
    EXPECT_EQ(stringByReplacingCharactersFromSet(QStringLiteral("a1b2"), CharacterSet::decimalDigits(), QString()),
              QStringLiteral("ab"));
}

TEST(StringAdditions, FirstRangeOfStringsPrefersEarliestThenListOrder)
{
    QString found;
    // "stop" at 0 wins over "play" at 10 although it is second in the list.
    EXPECT_EQ(firstRangeOfStrings(QStringLiteral("stop then play"), {QStringLiteral("play"), QStringLiteral("stop")},
                                  &found),
              (IndexRange{0, 4}));
    EXPECT_EQ(found, QStringLiteral("stop"));
    // Both candidates match at 0, so the list order decides. With "play" listed first, the longer
    // word would not be reported.
    EXPECT_EQ(firstRangeOfStrings(QStringLiteral("playlist"), {QStringLiteral("playlist"), QStringLiteral("play")},
                                  &found),
              (IndexRange{0, 8}));
    EXPECT_EQ(found, QStringLiteral("playlist"));
    // Filled beforehand to show that a search without a result leaves the output parameter alone.
    found = QStringLiteral("untouched");
    EXPECT_TRUE(firstRangeOfStrings(QStringLiteral("abc"), {QStringLiteral("x")}, &found).isNotFound());
    EXPECT_EQ(found, QStringLiteral("untouched"));
}

TEST(StringAdditions, JoinsComponentDescriptions)
{
    // Numbers are written in their short form, and a true value becomes "1".
    EXPECT_EQ(stringFromComponents({QStringLiteral("a"), 2, 2.5, true}, QStringLiteral(", ")),
              QStringLiteral("a, 2, 2.5, 1"));
    EXPECT_EQ(stringFromComponents({}, QStringLiteral(",")), QString());
    EXPECT_EQ(stringFromComponents({QStringLiteral("only")}, QStringLiteral(",")), QStringLiteral("only"));
}

TEST(StringAdditions, RegexRangesAndBadPatterns)
{
    EXPECT_EQ(rangesOfRegexString(QStringLiteral("10:00 and 11:30"), QStringLiteral("\\d+:\\d+")),
              (QList<IndexRange>{{0, 5}, {10, 5}}));
    // Unicode-aware classes, as in the ICU syntax the patterns are written in.
    EXPECT_EQ(rangesOfRegexString(QStringLiteral("Zoë"), QStringLiteral("\\w+")), (QList<IndexRange>{{0, 3}}));
    // An empty pattern and one that doesn't compile both give an empty list, so a caller can't
    // tell them from a pattern without matches.
    EXPECT_TRUE(rangesOfRegexString(QStringLiteral("abc"), QString()).isEmpty());
    EXPECT_TRUE(rangesOfRegexString(QStringLiteral("abc"), QStringLiteral("(unclosed")).isEmpty());
}

TEST(DictionaryAdditions, ComparisonDescriptionListsDifferingKeys)
{
    const QVariantMap a{{QStringLiteral("name"), QStringLiteral("News")}, {QStringLiteral("loop"), true},
                        {QStringLiteral("count"), 3}};
    EXPECT_EQ(DictionaryAdditions::comparisonDescriptionToDictionary(a, a), QStringLiteral("\nNo changes"));
    // Numbers compare by value, whatever their stored type.
    QVariantMap sameValue = a;
    sameValue[QStringLiteral("count")] = 3.0;
    EXPECT_EQ(DictionaryAdditions::comparisonDescriptionToDictionary(a, sameValue), QStringLiteral("\nNo changes"));

    // Covers the three kinds of difference at once: a changed value, a key missing on the right
    // and a key missing on the left.
    QVariantMap b = a;
    b[QStringLiteral("name")] = QStringLiteral("Sport");
    b.remove(QStringLiteral("loop"));
    b[QStringLiteral("extra")] = 1.5;
    // One line per differing key, in key order: key, left value, right value, separated by tabs,
    // with "(null)" for the side that lacks it. The unchanged "count" is left out.
    EXPECT_EQ(DictionaryAdditions::comparisonDescriptionToDictionary(a, b),
              QStringLiteral("\nextra\t(null)\t1.5\nloop\t1\t(null)\nname\tNews\tSport\n"));
}

TEST(DataAdditions, Crc32CheckValues)
{
    // The usual check value of CRC-32 for these nine digits; another polynomial or bit order would
    // give a different number.
    EXPECT_EQ(DataAdditions::crc32(QByteArrayLiteral("123456789")), 0xCBF43926u);
    EXPECT_EQ(DataAdditions::crc32(QByteArray()), 0u);
    EXPECT_EQ(DataAdditions::crc32(QByteArrayLiteral("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    // A single zero byte must not give the same result as no data, which an implementation
    // starting from zero would do.
    EXPECT_EQ(DataAdditions::crc32(QByteArray(1, '\0')), 0xD202EF8Du);
}
