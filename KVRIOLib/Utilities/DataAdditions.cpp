/*
 * Computes CRC-32 a byte at a time from a 256-entry table built at compile time, so calls share
 * only constant data.
 */
#include "KVRIOLib/Utilities/DataAdditions.h"

#include <array>

namespace DataAdditions {

namespace {

// Entry n is the byte value n taken through eight shift steps, lowest bit first.
constexpr std::array<quint32, 256> makeTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<quint32, 256> kTable = makeTable();

} // namespace

quint64 crc32(const QByteArray &data)
{
    if (data.isEmpty())
        return 0;
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = kTable[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

} // namespace DataAdditions
