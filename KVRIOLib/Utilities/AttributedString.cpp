#include "KVRIOLib/Utilities/AttributedString.h"

#include <algorithm>

AttributedString::AttributedString(const QString &text, const QTextCharFormat &format)
    : text(text)
{
    setAttributes(format, 0, int(text.size()));
}

void AttributedString::setAttributes(const QTextCharFormat &format, int start, int length)
{
    if (length <= 0)
        return;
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
        if (from < to)
            result.setAttributes(range.format, int(from - begin), int(to - from));
    }
    return result;
}
