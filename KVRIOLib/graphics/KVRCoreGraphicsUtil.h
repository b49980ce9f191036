#pragma once

#include <QString>

#include <array>
#include <cstdint>

// The text forms of stroke settings in project files: line caps, line joins
// and dash patterns. Class operations only; any thread.
//
// Caps and joins are the drawing model's numbers: cap 0 butt, 1 round,
// 2 square; join 0 miter, 1 round, 2 bevel. A dash pattern is six values,
// dash 1, gap 1, dash 2, gap 2, dash 3, gap 3, in user units, of which the
// first `count` are used.
class KVRCoreGraphicsUtil
{
public:
    static constexpr int kPatternLength = 6;
    using Pattern = std::array<double, kPatternLength>;

    // "LineCapButt", "LineCapRound", "LineCapSquare"; "Invalid Line Cap"
    // for any other value.
    static QString stringFromCGLineCap(int32_t cap);
    // The three words; anything else is butt, with the console message
    // "invalid Line Cap".
    static int32_t lineCapFromString(const QString &text);
    // "LineJoinMiter", "LineJoinRound", "LineJoinBevel"; "Invalid Line
    // Join" for any other value.
    static QString stringFromCGLineJoin(int32_t join);
    // The three words; anything else is round (not miter: files without a
    // join draw rounded), with the console message "invalid Line Join".
    static int32_t lineJoinFromString(const QString &text);

    // The values up to the last one that is not 0 (count at most 6), the
    // first as "%0.1f", the others each as "-%0.1f"; "0" when none is.
    static QString strokePatternStringWithPattern(const double *pattern, uint64_t count);
    // Splits at "-" and reads the first six pieces as numbers (C locale; a
    // piece that is no number reads 0); the slots after them become 0. The
    // count is the 1-based position of the last value above 0, 0 when none
    // is.
    static void patternFromString(const QString &text, Pattern *outPattern, uint64_t *outCount);
};
