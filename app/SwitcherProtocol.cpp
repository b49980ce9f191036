/*
 * Turns raw datagrams into headers and commands and builds them again, and maps wire bytes to the
 * four-character codes of the interface. An incoming datagram goes through readHeader first; the
 * payload after its header then goes to readCommands, unless it is a hello. Outgoing data takes
 * the reverse path: command wraps a body, and datagram puts the packet header before the payload.
 * Both directions share u16 and putU16, which do no bounds checks, so sizes are settled before
 * they are called.
 */
#include "app/SwitcherProtocol.h"

namespace SwitcherProtocol {

namespace {

// One row serves both lookups, so a byte and its code cannot drift apart. Each byte and each code
// appears once, which makes the first match the only one.
struct PortType {
    quint8 byte;
    platform::FourCC code;
};

// The port types a switcher lists; the interface answers their codes.
constexpr PortType kPortTypes[] = {
    {0, platform::FourCC("extn")},   // external input
    {1, platform::FourCC("blak")},   // black
    {2, platform::FourCC("colb")},   // colour bars
    {3, platform::FourCC("colg")},   // colour generator
    {4, platform::FourCC("mpfl")},   // media player fill
    {5, platform::FourCC("mpky")},   // media player key
    {128, platform::FourCC("meot")}, // mix-effect block output
    {129, platform::FourCC("auxo")}, // aux output
};

} // namespace

platform::FourCC portTypeCode(quint8 portType)
{
    for (const PortType &type : kPortTypes) {
        if (type.byte == portType)
            return type.code;
    }
    return {};
}

std::optional<quint8> portTypeByte(platform::FourCC code)
{
    for (const PortType &type : kPortTypes) {
        if (type.code == code)
            return type.byte;
    }
    return std::nullopt;
}

platform::FourCC audioInputTypeCode(quint8 type)
{
    switch (type) {
    case 0: return platform::FourCC("embv");
    case 1: return platform::FourCC("mdpl");
    case 2: return platform::FourCC("adin");
    default: return {};
    }
}

platform::FourCC mixOptionCode(quint8 mixOption)
{
    switch (mixOption) {
    case 0: return platform::FourCC("offf");
    case 1: return platform::FourCC("onon");
    case 2: return platform::FourCC("afv ");
    default: return {};
    }
}

std::optional<quint8> mixOptionByte(platform::FourCC code)
{
    // The bound has to follow the cases of mixOptionCode: a new option needs both changed. Going
    // past the last case would let an empty code match the default answer.
    for (quint8 option = 0; option < 3; ++option) {
        if (mixOptionCode(option) == code)
            return option;
    }
    return std::nullopt;
}

quint16 u16(const QByteArray &bytes, int offset)
{
    // The quint8 casts matter where char is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and spoil the result.
    return quint16((quint16(quint8(bytes[offset])) << 8) | quint8(bytes[offset + 1]));
}

void putU16(QByteArray &bytes, int offset, quint16 value)
{
    bytes[offset] = char(value >> 8);
    bytes[offset + 1] = char(value & 0xff);
}

std::optional<Header> readHeader(const QByteArray &datagram)
{
    // Must come before the first u16, which would read past the end of a short datagram.
    if (datagram.size() < kHeaderSize || datagram.size() > kMaxDatagramSize)
        return std::nullopt;
    Header header;
    const quint16 first = u16(datagram, 0);
    // For example, 0x0814 gives flags 1 (FlagReliable) and length 20.
    header.flags = quint8(first >> 11);
    header.length = first & 0x07ff;
    if (header.length != datagram.size())
        return std::nullopt;
    header.sessionId = u16(datagram, 2);
    header.ackId = u16(datagram, 4) & kPacketIdMask;
    header.resendFrom = u16(datagram, 6) & kPacketIdMask;
    header.packetId = u16(datagram, 10) & kPacketIdMask;
    if ((header.flags & FlagHello) && header.length != kHeaderSize + kHelloBodySize)
        return std::nullopt;
    return header;
}

QByteArray datagram(quint8 flags, quint16 sessionId, quint16 ackId, quint16 packetId, const QByteArray &payload,
                    quint16 resendFrom)
{
    QByteArray bytes(kHeaderSize, '\0');
    const int length = kHeaderSize + int(payload.size());
    // The payload may take at most 2035 bytes; a greater total would not fit the 11 bits and would
    // be cut by the mask below.
    Q_ASSERT(length <= kMaxDatagramSize);
    putU16(bytes, 0, quint16((quint16(flags & 0x1f) << 11) | (length & 0x07ff)));
    putU16(bytes, 2, sessionId);
    putU16(bytes, 4, ackId & kPacketIdMask);
    putU16(bytes, 6, resendFrom & kPacketIdMask);
    putU16(bytes, 10, packetId & kPacketIdMask);
    bytes.append(payload);
    return bytes;
}

QByteArray helloBody(HelloOpcode opcode, quint16 assignedSessionId)
{
    QByteArray body(kHelloBodySize, '\0');
    body[0] = char(opcode);
    putU16(body, 2, assignedSessionId);
    return body;
}

std::optional<QList<Command>> readCommands(const QByteArray &payload)
{
    QList<Command> commands;
    qsizetype offset = 0;
    while (offset < payload.size()) {
        if (payload.size() - offset < kCommandHeaderSize)
            return std::nullopt;
        const quint16 length = u16(payload, int(offset));
        // The lower bound also keeps the loop moving, since a length of 0 would never advance the
        // offset. One bad command discards the whole payload, including commands already split
        // off; an empty payload gives an empty list.
        if (length < kCommandHeaderSize || length > payload.size() - offset)
            return std::nullopt;
        Command command;
        command.name = platform::FourCC((quint32(quint8(payload[offset + 4])) << 24)
                                        | (quint32(quint8(payload[offset + 5])) << 16)
                                        | (quint32(quint8(payload[offset + 6])) << 8)
                                        | quint32(quint8(payload[offset + 7])));
        command.body = payload.mid(offset + kCommandHeaderSize, length - kCommandHeaderSize);
        commands.append(command);
        offset += length;
    }
    return commands;
}

QByteArray command(platform::FourCC name, const QByteArray &body)
{
    QByteArray bytes(kCommandHeaderSize, '\0');
    // The length counts the header too: a 4-byte body gives 12.
    putU16(bytes, 0, quint16(kCommandHeaderSize + body.size()));
    const quint32 value = name.value();
    bytes[4] = char(value >> 24);
    bytes[5] = char((value >> 16) & 0xff);
    bytes[6] = char((value >> 8) & 0xff);
    bytes[7] = char(value & 0xff);
    bytes.append(body);
    return bytes;
}

QString readText(const QByteArray &field)
{
    const qsizetype end = field.indexOf('\0');
    // A text that fills its field has no NUL and is taken whole.
    return QString::fromUtf8(end < 0 ? field : field.left(end));
}

} // namespace SwitcherProtocol
