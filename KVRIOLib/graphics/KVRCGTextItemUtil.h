#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"
#include "KVRIOLib/graphics/KVRTextComponent.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>

#include <cstdint>

// Class operations that cut an attributed text into text components,
// measure and place them, and convert the alignment values of text items
// (horizontal: 0 left, 1 right, 2 center, 4 natural; vertical: 0 top,
// 1 middle, 2 bottom) to and from their file texts.
//
// Directions: the character direction is the text direction of the user's
// locale (platform::DateFormatter::userLocaleName: LC_ALL, LC_TIME, LANG),
// the interface direction QGuiApplication::layoutDirection().
//
// Threads: any thread, except that the components made belong to the
// caller until it shares them (KVRTextComponent.h). The inline-image
// aliases are read from the process-wide smile table at each call.
class KVRCGTextItemUtil
{
public:
    using Components = QList<KVRTextComponent::Ptr>;

    // Horizontal alignments.
    static constexpr uint8_t kLeft = 0;
    static constexpr uint8_t kRight = 1;
    static constexpr uint8_t kCenter = 2;
    static constexpr uint8_t kNatural = 4;
    // Vertical alignments.
    static constexpr int32_t kTop = 0;
    static constexpr int32_t kMiddle = 1;
    static constexpr int32_t kBottom = 2;
    // Directions.
    static constexpr int kLeftToRight = 1;
    static constexpr int kRightToLeft = 2;
    static constexpr int kTopToBottom = 3;

    // A run of words is cut once its width passes this many points.
    static constexpr double kWordRunWidth = 150.0;

    // directionalTextAlignmentFromTexAlignment of natural.
    static uint8_t naturalHAlign();
    // Natural becomes left in a left-to-right interface, right in a
    // right-to-left one; any other value stays.
    static uint8_t directionalTextAlignmentFromTexAlignment(uint8_t alignment);
    // 2 when the user's locale writes right to left, else 1.
    static int characterDirection();
    // 3: every script the locale can name is written in horizontal lines.
    static int lineDirection();

    // The components of the text side by side from x 0 (for left-to-right
    // text), each with the baseline offset: the clock placeholders, the
    // inline-image aliases and the word runs of the text between them. A
    // placeholder or alias that starts inside one already taken is skipped,
    // so no character is shown twice. *totalWidth (when given) receives the
    // width they cover.
    static Components textComponentsFromAttributedString(const AttributedString &text, double baseLineOffset);
    static Components textComponentsFromAttributedString(const AttributedString &text, double *totalWidth,
                                                         double baseLineOffset);

    // The word runs of [location, location + length): the words tile the
    // range (the first takes what lies before it, each the spaces and
    // punctuation after it); a run ends once its width passes 150 points,
    // the last run takes what is left; a range without words is one run.
    static Components textComponentWithTextRange(qsizetype location, qsizetype length,
                                                 const AttributedString &text);

    // Places the components side by side (right to left, the first one
    // rightmost) and gives the width they cover.
    static void applyHAlignToComponents(const Components &components, double *totalWidth);
    static void adjustVAlignToComponents(const Components &components, double baseLineOffset);

    // 100 x 100 for an inline image's alias, else the text's advance and
    // ascent + descent.
    static QSizeF sizeOfString(const AttributedString &text);
    static QSizeF smileSizeForSmileString(const QString &text);

    // The aliases of the smile table (sorted), the two time tokens, and
    // both, aliases first.
    static QStringList smileStrings();
    static QStringList tokenStrings();
    static QStringList textFieldSeparators();

    // "Helvetica Neue Bold" 50 (the system font of that size when it is not
    // installed), white fill, black stroke, stroke width -3.
    static QTextCharFormat defaultAttributes();

    static int32_t verticalAlignmentFromString(const QString &text);
    static QString stringFromVerticalAlignment(int32_t alignment);
    static uint8_t horizontalAlignmentFromString(const QString &text);
    static QString stringFromHorizontalAlignment(uint8_t alignment);
};
