#pragma once

#include <QString>

// Reading timecode text typed by the operator, shared by VideoFormat and
// TimecodeUtilities: every character that is not a decimal digit is dropped
// and the digits are split from the right, two each for frames, seconds and
// minutes, the rest (one or two digits) hours. "1:02:03:04", "01020304" and
// "1.02.03-04" all read 1 h 2 min 3 s 4 frames. Text with no digit or more
// than eight reads as all zero.
namespace TimecodeText {

struct Fields {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
};

Fields fieldsWithString(const QString &text);

} // namespace TimecodeText
