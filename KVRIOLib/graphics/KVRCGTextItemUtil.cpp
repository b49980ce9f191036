/*
 * Turns one attributed string into a row of text components that can be drawn side by side. The
 * ranges of clock placeholders, inline-image aliases and time tokens are found first and sorted by
 * start; a cursor then walks them, and the plain text between them is cut at word starts, measured
 * and joined into runs. Horizontal origins and the baseline offset are set last, once the
 * components exist and their widths are known. Other functions measure single strings and
 * translate alignment values. No state is kept between calls, but the smile table is read afresh,
 * so results follow its current aliases.
 */
#include "KVRIOLib/graphics/KVRCGTextItemUtil.h"

#include "KVRIOLib/Utilities/IndexRange.h"
#include "KVRIOLib/Utilities/StringAdditions.h"
#include "KVRIOLib/graphics/KVRCGSmileTable.h"
#include "KVRIOLib/graphics/KVRTextAttributes.h"
#include "KVRIOLib/graphics/KVRTypesetter.h"
#include "platform/DateFormatter.h"

#include <QGuiApplication>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

const QString kTimeToken = QStringLiteral("<#Time#>");
const QString kShortTimeToken = QStringLiteral("<#ShortTime#>");
// At least one character must follow the colon; [^!]* cannot run past a '!', so two placeholders
// in one text stay two matches.
const QString kDatePlaceholderPattern = QStringLiteral("<!DC:.[^!]*!>");
const QString kDefaultFontName = QStringLiteral("Helvetica Neue Bold");
constexpr double kDefaultFontSize = 50.0;
constexpr double kDefaultStrokeWidth = -3.0;
constexpr double kSmileSide = 100.0;

// Position of a piece to be cut out whole, counted in QString units from the start of the text;
// isDatePlaceholder makes it a clock component.
struct TextRange
{
    qsizetype location = 0;
    qsizetype length = 0;
    bool isDatePlaceholder = false;
};

} // namespace

uint8_t KVRCGTextItemUtil::naturalHAlign()
{
    return directionalTextAlignmentFromTexAlignment(kNatural);
}

uint8_t KVRCGTextItemUtil::directionalTextAlignmentFromTexAlignment(uint8_t alignment)
{
    if (alignment != kNatural)
        return alignment;
    // This follows the interface, while characterDirection follows the locale, so with a
    // right-to-left locale in a left-to-right interface the components run from the right although
    // natural still means left.
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? kRight : kLeft;
}

int KVRCGTextItemUtil::characterDirection()
{
    const QLocale locale(platform::DateFormatter::userLocaleName());
    return locale.textDirection() == Qt::RightToLeft ? kRightToLeft : kLeftToRight;
}

int KVRCGTextItemUtil::lineDirection()
{
    return kTopToBottom;
}

KVRCGTextItemUtil::Components KVRCGTextItemUtil::textComponentsFromAttributedString(const AttributedString &text,
                                                                                   double baseLineOffset)
{
    return textComponentsFromAttributedString(text, nullptr, baseLineOffset);
}

KVRCGTextItemUtil::Components KVRCGTextItemUtil::textComponentsFromAttributedString(const AttributedString &text,
                                                                                   double *totalWidth,
                                                                                   double baseLineOffset)
{
    const QString &string = text.text;
    QList<TextRange> ranges;
    for (const IndexRange &range : StringAdditions::rangesOfRegexString(string, kDatePlaceholderPattern))
        ranges.append({range.location, range.length, true});
    for (const QString &separator : textFieldSeparators()) {
        for (const IndexRange &range : StringAdditions::rangesOfString(string, separator))
            ranges.append({range.location, range.length, false});
    }
    // Equal starts keep the order above: date placeholders, aliases, tokens.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TextRange &a, const TextRange &b) { return a.location < b.location; });

    Components components;
    qsizetype cursor = 0;
    // For "Hi <#Time#>!" the token is at 3 with length 8: the gap from 0 to 3 gives "Hi ", the
    // token its own component, the cursor moves to 11 and the tail gives "!".
    for (const TextRange &range : ranges) {
        // One overlapping another taken before would show the shared
        // characters twice.
        if (range.location < cursor)
            continue;
        if (cursor < range.location)
            components += textComponentWithTextRange(cursor, range.location - cursor, text);
        const AttributedString piece = text.attributedSubstring(range.location, range.length);
        components.append(range.isDatePlaceholder ? KVRTextComponent::clockComponentWithAttributedString(piece)
                                                  : KVRTextComponent::textComponentFromAttributedString(piece));
        cursor = range.location + range.length;
    }
    // Also takes the whole text when no separator was found; an empty text gives no components.
    if (cursor < string.size())
        components += textComponentWithTextRange(cursor, string.size() - cursor, text);

    applyHAlignToComponents(components, totalWidth);
    adjustVAlignToComponents(components, baseLineOffset);
    return components;
}

KVRCGTextItemUtil::Components KVRCGTextItemUtil::textComponentWithTextRange(qsizetype location, qsizetype length,
                                                                           const AttributedString &text)
{
    Components components;
    const qsizetype size = text.text.size();
    // Past this check at least one character is left, so the list of entries below is never empty
    // and last() is valid.
    if (location < 0 || length <= 0 || location >= size)
        return components;
    length = std::min(length, size - location);

    // Word starts, relative to the range; the words tile it.
    const QString part = text.text.mid(location, length);
    QList<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, part);
    for (qsizetype boundary = finder.position(); boundary >= 0 && boundary < part.size();
         boundary = finder.toNextBoundary()) {
        // Ends of words are boundaries too and are passed over, so spaces and punctuation stay
        // with the word before them. "Hello, big world" has the starts 0, 7 and 11, which become
        // the entries 0 to 7, 7 to 11 and 11 to 16.
        if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            starts.append(boundary);
    }
    struct Entry
    {
        qsizetype start;
        qsizetype end;
        double width;
    };
    QList<Entry> entries;
    if (starts.isEmpty()) {
        entries.append({0, length, 0.0});
    } else {
        for (qsizetype i = 0; i < starts.size(); ++i) {
            const qsizetype start = i == 0 ? 0 : starts[i];
            const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : length;
            entries.append({start, end, 0.0});
        }
    }
    // Each entry's size as sizeOfString gives it (an entry that is an alias
    // measures as its image); the words are typeset together, and a run's
    // line is joined from those of its words.
    const KVRTypesetter typesetter(text);
    QList<qsizetype> cuts;
    for (const Entry &entry : std::as_const(entries))
        cuts.append(location + entry.start);
    // One cut more than there are entries, counted in the whole text, so that piece i belongs to
    // entry i.
    cuts.append(location + entries.last().end);
    const auto pieces = typesetter.linesOfPieces(cuts);
    const auto &smiles = KVRCGSmileTable::shared();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        Entry &entry = entries[i];
        const QString piece = text.text.mid(location + entry.start, entry.end - entry.start);
        entry.width = smiles.smile(piece) ? smileSizeForSmileString(piece).width()
                                          : (i < pieces.size() ? pieces[i]->advance() : 0.0);
    }

    qsizetype firstEntry = 0;
    // Joins the pieces of entries firstEntry to lastEntry. firstEntry moves on even when no line
    // comes back, otherwise the next run would start with pieces already used.
    const auto makeRun = [&](qsizetype start, qsizetype end, qsizetype lastEntry) {
        const auto line = typesetter.lineJoiningPieces(pieces.mid(firstEntry, lastEntry + 1 - firstEntry),
                                                       location + start, end - start);
        firstEntry = lastEntry + 1;
        if (line)
            components.append(KVRTextComponent::textComponentWithAttributedString(line->attributedString(), line));
    };
    qsizetype start = 0;
    double sum = 0.0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        sum += entries[i].width;
        // The word that passes the limit still belongs to the run: widths 60, 50, 60 and 40 give a
        // run of 170 and a last one of 40. A sum of exactly 150 goes on.
        if (sum > kWordRunWidth) {
            makeRun(start, entries[i].end, i);
            sum = 0.0;
            start = entries[i].end;
        }
    }
    // A remainder of zero width makes no component.
    if (sum > 0.0)
        makeRun(start, entries.last().end, entries.size() - 1);
    return components;
}

void KVRCGTextItemUtil::applyHAlignToComponents(const Components &components, double *totalWidth)
{
    // The total is needed before the first component can be placed: widths 30, 50 and 20 get the
    // origins 70, 20 and 0 here, and 0, 30 and 80 from left to right.
    if (characterDirection() == kRightToLeft) {
        double width = 0.0;
        for (const auto &component : components)
            width += component->stringWidth();
        double x = width;
        for (const auto &component : components) {
            x -= component->stringWidth();
            component->setOriginX(x);
        }
        if (totalWidth)
            *totalWidth = width;
        return;
    }
    double x = 0.0;
    for (const auto &component : components) {
        component->setOriginX(x);
        x += component->stringWidth();
    }
    if (totalWidth)
        *totalWidth = x;
}

void KVRCGTextItemUtil::adjustVAlignToComponents(const Components &components, double baseLineOffset)
{
    for (const auto &component : components)
        component->setBaseLineOffset(baseLineOffset);
}

QSizeF KVRCGTextItemUtil::sizeOfString(const AttributedString &text)
{
    // Only a text that is an alias as a whole is measured as an image; an alias among other words
    // counts as plain text here.
    if (KVRCGSmileTable::shared().smile(text.text))
        return smileSizeForSmileString(text.text);
    return KVRTypesetLine::typographicSize(text);
}

QSizeF KVRCGTextItemUtil::smileSizeForSmileString(const QString &)
{
    return QSizeF(kSmileSide, kSmileSide);
}

QStringList KVRCGTextItemUtil::smileStrings()
{
    QStringList aliases = KVRCGSmileTable::shared().snapshot().keys();
    // The order decides between aliases that begin at the same character: a shorter one sorts
    // before a longer one that starts with it, so it is taken and the longer one skipped.
    aliases.sort();
    return aliases;
}

QStringList KVRCGTextItemUtil::tokenStrings()
{
    return {kTimeToken, kShortTimeToken};
}

QStringList KVRCGTextItemUtil::textFieldSeparators()
{
    return smileStrings() + tokenStrings();
}

QTextCharFormat KVRCGTextItemUtil::defaultAttributes()
{
    return KVRTextAttributes::attributes(KVRTextAttributes::fontWithName(kDefaultFontName, kDefaultFontSize),
                                         QColor::fromRgbF(1.0f, 1.0f, 1.0f, 1.0f),
                                         QColor::fromRgbF(0.0f, 0.0f, 0.0f, 1.0f), kDefaultStrokeWidth);
}

int32_t KVRCGTextItemUtil::verticalAlignmentFromString(const QString &text)
{
    if (text == QLatin1String("bottom"))
        return kBottom;
    if (text == QLatin1String("middle"))
        return kMiddle;
    // Unknown and differently cased texts, such as "Middle", end up here as well.
    return kTop;
}

QString KVRCGTextItemUtil::stringFromVerticalAlignment(int32_t alignment)
{
    switch (alignment) {
    case kMiddle: return QStringLiteral("middle");
    case kBottom: return QStringLiteral("bottom");
    default: return QStringLiteral("top");
    }
}

uint8_t KVRCGTextItemUtil::horizontalAlignmentFromString(const QString &text)
{
    if (text == QLatin1String("left"))
        return kLeft;
    if (text == QLatin1String("center"))
        return kCenter;
    if (text == QLatin1String("right"))
        return kRight;
    return kNatural;
}

QString KVRCGTextItemUtil::stringFromHorizontalAlignment(uint8_t alignment)
{
    switch (alignment) {
    case kLeft: return QStringLiteral("left");
    case kRight: return QStringLiteral("right");
    case kCenter: return QStringLiteral("center");
    // Covers values outside the constants too, so a 3 is written as natural and read back as 4.
    default: return QStringLiteral("natural");
    }
}
