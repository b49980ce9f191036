#pragma once

#include <QByteArray>

namespace DataAdditions {

// CRC-32 of the bytes in its ISO-HDLC form, the checksum of zlib and PNG
// (reflected polynomial 0xEDB88320, initial value and final complement all
// ones). Empty data gives 0; "123456789" gives 0xCBF43926.
quint64 crc32(const QByteArray &data);

} // namespace DataAdditions
