#pragma once

#include "KVRIOLib/Utilities/CharacterSet.h"
#include "KVRIOLib/Utilities/IndexRange.h"

#include <QCollator>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// Stateless text operations shared by the file readers and writers. Positions
// and lengths count UTF-16 code units, as QString does. Every function may be
// called from any thread.
namespace StringAdditions {

// Search options of rangeOfCharactersFromSet (bit values as stored by callers).
enum SearchOption : unsigned {
    NoSearchOptions = 0,
    BackwardsSearch = 4, // scan from the end of the range towards its start
    AnchoredSearch = 8,  // the first character scanned must belong to the set
};

// Ordering of two texts.
enum class Ordering { Ascending = -1, Same = 0, Descending = 1 };

// --- lines ---------------------------------------------------------------

// The lines of the text without their terminators (LF, CR, CR LF, U+0085,
// U+2028, U+2029). The first line is always returned, so the empty text gives
// one empty line; a terminator at the very end adds no empty line.
QStringList componentsSeparatedByLineDelimiter(const QString &text);

// --- runs of characters --------------------------------------------------

// The first run of consecutive characters that all belong to the set, within
// the range, scanning forwards or (BackwardsSearch) backwards; with
// AnchoredSearch the first character scanned must belong to the set. The run is
// given in text order; nothing found, or an empty range, gives notFound(). A
// range reaching past the text is cut at its end.
IndexRange rangeOfCharactersFromSet(const QString &text, const CharacterSet &set, unsigned options,
                                    IndexRange range);
IndexRange rangeOfCharactersFromSet(const QString &text, const CharacterSet &set, unsigned options = 0);

// The text of that run, or nothing when no run was found.
std::optional<QString> substringFromSet(const QString &text, const CharacterSet &set, unsigned options,
                                        IndexRange range);
std::optional<QString> substringFromSet(const QString &text, const CharacterSet &set, unsigned options = 0);

// --- replacing, comparing, finding ---------------------------------------

// Replaces, in list order, every occurrence of each search text by its
// replacement, each on the result of the previous one. The lists must be of
// equal length; when they are not, the text is returned unchanged and the
// broken precondition is reported on the console. Empty search texts are
// skipped.
QString stringByReplacingOccurrencesOfStrings(const QString &text, const QStringList &searchTexts,
                                              const QStringList &replacements);

// Both texts without their path extension, in the ordering a file browser uses
// (the user's locale; case-insensitive; digit runs by value). Texts that differ
// only in case still compare unequal.
Ordering localizedStandardCompareWithoutPathExt(const QString &text, const QString &other);
// The collator of that comparison (ties between texts it finds equal are then
// broken by code units), for ordering many texts without making one per
// comparison.
QCollator localizedStandardCollator();

// Both texts without their path extension, ignoring case and character width,
// digit runs by value, then forced to an order: only identical texts are Same.
// Independent of the locale.
Ordering caseInsensitiveCompareWithNumber(const QString &text, const QString &other);

// Every occurrence of the pattern, left to right, without overlap; an empty
// pattern gives none.
QList<IndexRange> rangesOfString(const QString &text, const QString &pattern);

// Every character of the text that belongs to the set, one range each, left to
// right (a surrogate pair is one character of length 2).
QList<IndexRange> rangesOfCharacterSet(const QString &text, const CharacterSet &set);

// Every character found by rangesOfCharacterSet replaced by as many characters
// of the replacement as it is long, taken from the replacement's start and
// repeated when the replacement is shorter. An empty replacement removes them.
QString stringByReplacingCharactersFromSet(const QString &text, const CharacterSet &set,
                                           const QString &replacement);

// The description of each component, joined with the separator between
// consecutive components.
QString stringFromComponents(const QVariantList &components, const QString &separator);

// The earliest occurrence of any of the texts; on a tie the one that comes
// first in the list wins. When found, *foundText (if given) receives it.
IndexRange firstRangeOfStrings(const QString &text, const QStringList &strings,
                               QString *foundText = nullptr);

// The range of every match of the pattern over the whole text. Patterns use the
// regular-expression syntax common to ICU and PCRE2, with Unicode character
// classes (\w, \d, \b are Unicode-aware as in ICU). An empty pattern gives no
// ranges; a pattern that does not compile gives none and its error is printed
// to the console.
QList<IndexRange> rangesOfRegexString(const QString &text, const QString &pattern);

// --- XML -----------------------------------------------------------------

// The text without the characters XML 1.0 forbids in a document (everything
// outside U+0009, U+000A, U+000D, U+0020-U+D7FF, U+E000-U+FFFD and
// U+10000-U+10FFFF; unpaired surrogates included). Returns the text itself
// (shared, not copied) when nothing has to go.
QString validXMLString(const QString &text);

// --- paths ---------------------------------------------------------------

// The text without the extension of its last path component ("a/b.mov" ->
// "a/b"); a name that only starts with a dot keeps it.
QString stringByDeletingPathExtension(const QString &path);

} // namespace StringAdditions
