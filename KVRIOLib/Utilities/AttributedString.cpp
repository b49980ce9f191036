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
    const qsizetype begin = std::clamp<qsizetype>(start, 0, text.size());
    const qsizetype end = std::clamp<qsizetype>(length > text.size() - begin ? text.size() : begin + length, begin,
                                                text.size());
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
