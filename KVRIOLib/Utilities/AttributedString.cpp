#include "KVRIOLib/Utilities/AttributedString.h"

#include <algorithm>

namespace {

// A format works out its font and its hash on first use and keeps them in
// data that its copies share, and working them out on two threads at once
// releases the kept font twice. A text's lines are laid out on one thread and
// drawn on others, so the text keeps formats of its own with both already
// worked out: its copies then only read them, on any thread.
QTextCharFormat settled(const QTextCharFormat &format)
{
    // Property by property: a plain copy or a merge into an empty format
    // would share the caller's data, which its other copies may be working
    // out right now.
    QTextCharFormat own;
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        own.setProperty(it.key(), it.value());
    (void)own.font();
    // Comparing with a format of other data works out the hash.
    QTextCharFormat other;
    other.setProperty(QTextFormat::UserProperty, true);
    (void)(own == other);
    return own;
}

} // namespace

AttributedString::AttributedString(const QString &text, const QTextCharFormat &format)
    : text(text)
{
    setAttributes(format, 0, int(text.size()));
}

void AttributedString::setAttributes(const QTextCharFormat &format, int start, int length)
{
    if (length <= 0)
        return;
    appendRange(settled(format), start, length);
}

void AttributedString::appendRange(const QTextCharFormat &format, int start, int length)
{
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = length;
    range.format = format;
    formats.append(range);
}

QTextCharFormat AttributedString::formatAt(int position) const
{
    for (auto it = formats.crbegin(); it != formats.crend(); ++it) {
        if (position >= it->start && position < it->start + it->length)
            return it->format;
    }
    return QTextCharFormat();
}

AttributedString AttributedString::attributedSubstring(qsizetype start, qsizetype length) const
{
    const qsizetype size = text.size();
    const qsizetype begin = std::clamp<qsizetype>(start, 0, size);
    // start + length, saturated instead of overflowing, clipped to the text.
    qsizetype wantedEnd = 0;
    if (length <= 0)
        wantedEnd = begin;
    else if (__builtin_add_overflow(start, length, &wantedEnd))
        wantedEnd = size;
    const qsizetype end = std::clamp<qsizetype>(wantedEnd, begin, size);
    AttributedString result;
    result.text = text.mid(begin, end - begin);
    for (const QTextLayout::FormatRange &range : formats) {
        const qsizetype from = std::max<qsizetype>(range.start, begin);
        const qsizetype to = std::min<qsizetype>(qsizetype(range.start) + range.length, end);
        // This text's own formats, already worked out.
        if (from < to)
            result.appendRange(range.format, int(from - begin), int(to - from));
    }
    return result;
}
