#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace platform {

// A four-character code: pixel formats, codec and media types, audio
// formats. The first character is the most significant byte, so '2vuy' is
// 0x32767579 whatever the machine's byte order.
class FourCC
{
public:
    constexpr FourCC() = default;
    constexpr FourCC(uint32_t value) : m_value(value) {}
    // FourCC("2vuy"); exactly four characters.
    template <std::size_t N>
    constexpr FourCC(const char (&text)[N]) requires(N == 5)
        : m_value((uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16)
                  | (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3])))
    {
    }

    constexpr uint32_t value() const { return m_value; }
    constexpr operator uint32_t() const { return m_value; }

    // The four characters when all are printable ASCII ("2vuy", "aac "),
    // else the code as a decimal number ("32").
    QString toString() const;
    // Four characters of text; anything else gives 0.
    static FourCC fromString(const QString &text);

    friend constexpr bool operator==(FourCC a, FourCC b) { return a.m_value == b.m_value; }

private:
    uint32_t m_value = 0;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::FourCC)
