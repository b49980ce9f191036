#include "KVRIOLib/Utilities/TimecodeText.h"

#include <QList>

namespace TimecodeText {

Fields fieldsWithString(const QString &text)
{
    // Any script's decimal digits count, as the operator may type them.
    QList<int> digits;
    for (const QChar c : text) {
        if (c.isDigit() && c.digitValue() >= 0) {
            if (digits.size() == 8)
                return {}; // more than eight digits
            digits.append(c.digitValue());
        }
    }
    // Value of the (at most two) digits whose last one stands `fromRight` places from the right.
    auto pair = [&digits](qsizetype fromRight) {
        const qsizetype last = digits.size() - 1 - fromRight;
        if (last < 0)
            return 0;
        return last >= 1 ? digits[last - 1] * 10 + digits[last] : digits[last];
    };
    Fields fields;
    fields.frames = pair(0);
    fields.seconds = pair(2);
    fields.minutes = pair(4);
    fields.hours = pair(6);
    return fields;
}

} // namespace TimecodeText
