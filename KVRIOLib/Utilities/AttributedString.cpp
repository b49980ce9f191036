#include "KVRIOLib/Utilities/AttributedString.h"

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
