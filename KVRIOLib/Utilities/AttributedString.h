#pragma once

#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

// Text with character formats over ranges of it, ready for QTextLayout. Each
// range's format replaces, for its characters, whatever earlier ranges set
// (a later range wins where they overlap). A value type; copies may be read
// on any threads at once (the formats it keeps are its own, their font and
// hash worked out when they are set).
struct AttributedString
{
    QString text;
    QList<QTextLayout::FormatRange> formats;

    AttributedString() = default;
    // The whole text in one format.
    AttributedString(const QString &text, const QTextCharFormat &format);

    // Gives the characters of [start, start + length) the format.
    void setAttributes(const QTextCharFormat &format, int start, int length);

    // The format in effect at the position (the last range covering it), or
    // an empty format.
    QTextCharFormat formatAt(int position) const;

    // The characters of [start, start + length) (clipped to the text) with
    // the parts of the format ranges that cover them, in the same order.
    AttributedString attributedSubstring(qsizetype start, qsizetype length) const;

private:
    void appendRange(const QTextCharFormat &format, int start, int length);
};
