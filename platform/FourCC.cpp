/*
 * Converts four-character codes to readable text and back, one byte per character.
 */
#include "platform/FourCC.h"

namespace platform {

QString FourCC::toString() const
{
    char text[4];
    for (int i = 0; i < 4; ++i) {
        const char c = char((m_value >> (24 - 8 * i)) & 0xff);
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; elsewhere
        // the second catches them.
        if (c < 0x20 || c > 0x7e)
            return QString::number(m_value);
        text[i] = c;
    }
    return QString::fromLatin1(text, 4);
}

FourCC FourCC::fromString(const QString &text)
{
    if (text.size() != 4)
        return {};
    uint32_t value = 0;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return {};
        value = (value << 8) | c.unicode();
    }
    return FourCC(value);
}

} // namespace platform
