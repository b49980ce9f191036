#pragma once

#include "platform/FourCC.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The wire format of the switcher's UDP control protocol, shared by the
// program's link (SwitcherLinkSession) and the test simulator, so that both
// ends read and write the same bytes. Everything here is pure: no sockets,
// no state beyond the arguments.
//
// A datagram is a 12-byte header followed by commands. Every field is
// big-endian.
//   header  0-1  flags (top 5 bits) and the datagram's length (low 11 bits)
//           2-3  session ID
//           4-5  the packet ID acknowledged (with the Ack flag)
//           6-9  zero
//           10-11 the packet ID of a reliable packet
//   command 0-1  length of the command, its 8 header bytes included
//           2-3  zero
//           4-7  the command's name, four characters
//           8-   its body
// A hello carries an 8-byte body instead of commands: byte 0 is the opcode
// (1 connect, 2 accepted) and bytes 2-3 the session ID the switcher assigns.
//
// Every reader checks sizes field by field and answers nothing for a datagram
// or command it cannot trust; it never reads past what it was given.
namespace SwitcherProtocol {

// The switcher's control port.
inline constexpr quint16 kControlPort = 9910;
// The protocol version this link speaks: a switcher of another major version
// is refused.
inline constexpr quint16 kVersionMajor = 2;
inline constexpr quint16 kVersionMinor = 30;

inline constexpr int kHeaderSize = 12;
inline constexpr int kCommandHeaderSize = 8;
inline constexpr int kHelloBodySize = 8;
// The length field has 11 bits; senders stay well inside one Ethernet frame.
inline constexpr int kMaxDatagramSize = 2047;
inline constexpr int kMaxPayloadSize = 1400 - kHeaderSize;
// Packet IDs count modulo 2^15.
inline constexpr quint16 kPacketIdMask = 0x7fff;

enum Flag : quint8 {
    FlagReliable = 0x01,      // carries a packet ID and wants an acknowledgement
    FlagHello = 0x02,         // opens a session
    FlagResend = 0x04,        // a reliable packet sent again
    FlagRequestResend = 0x08, // not used by this link; read past
    FlagAck = 0x10,           // acknowledges every packet up to ackId
};

enum HelloOpcode : quint8 {
    HelloConnect = 1,
    HelloAccepted = 2,
};

struct Header {
    quint8 flags = 0;
    quint16 length = 0;
    quint16 sessionId = 0;
    quint16 ackId = 0;
    quint16 packetId = 0;
};

struct Command {
    platform::FourCC name;
    QByteArray body;
};

// Command names. State messages, switcher to client:
inline constexpr platform::FourCC kVersion{"_ver"};         // u16 major, u16 minor
inline constexpr platform::FourCC kProductName{"_pin"};     // 44 bytes of UTF-8, NUL-padded
inline constexpr platform::FourCC kTopology{"_top"};        // u8 mix-effect blocks, u8 aux outputs, u8 downstream keys, u8 zero
inline constexpr platform::FourCC kInputProperties{"InPr"}; // u16 ID, 20 bytes long name, 4 bytes short name, u8 port type, 3 zero
inline constexpr platform::FourCC kProgramInput{"PrgI"};    // u8 block, u8 zero, u16 input ID
inline constexpr platform::FourCC kPreviewInput{"PrvI"};    // u8 block, u8 zero, u16 input ID
inline constexpr platform::FourCC kTransitionSelection{"TrSS"}; // u8 block, u8 style, u8 next selection, u8 zero
inline constexpr platform::FourCC kTransitionPosition{"TrPs"};  // u8 block, u8 in transition (0/1), u16 position 0-10000, 4 zero
inline constexpr platform::FourCC kAuxSource{"AuxS"};       // u8 aux index, u8 zero, u16 input ID
inline constexpr platform::FourCC kKeyState{"DskS"};        // u8 key index, u8 on air (0/1), u16 zero
inline constexpr platform::FourCC kAudioInput{"AMIP"};      // u16 ID, u8 type, u8 mix option, 4 zero
inline constexpr platform::FourCC kInitComplete{"InCm"};    // 4 zero: the state dump is complete
// Commands, client to switcher:
inline constexpr platform::FourCC kSetProgramInput{"CPgI"}; // u8 block, u8 zero, u16 input ID
inline constexpr platform::FourCC kSetPreviewInput{"CPvI"}; // u8 block, u8 zero, u16 input ID
inline constexpr platform::FourCC kSetAuxSource{"CAuS"};    // u8 mask (1), u8 aux index, u16 input ID
inline constexpr platform::FourCC kSetKeyOnAir{"CDsL"};     // u8 key index, u8 on air (0/1), u16 zero
inline constexpr platform::FourCC kSetAudioInput{"CAMI"};   // u8 mask (1 mix option), u8 zero, u16 ID, u8 mix option, 3 zero

// Body sizes of the messages above (a shorter body is malformed; a longer one
// is read up to this size, so that a later firmware may append fields).
inline constexpr int kVersionSize = 4;
inline constexpr int kProductNameSize = 44;
inline constexpr int kTopologySize = 4;
inline constexpr int kInputNameSize = 20;
inline constexpr int kInputShortNameSize = 4;
inline constexpr int kInputPropertiesSize = 2 + kInputNameSize + kInputShortNameSize + 4;
inline constexpr int kProgramInputSize = 4;
inline constexpr int kTransitionSelectionSize = 4;
inline constexpr int kTransitionPositionSize = 8;
inline constexpr int kAuxSourceSize = 4;
inline constexpr int kKeyStateSize = 4;
inline constexpr int kAudioInputSize = 8;
inline constexpr int kInitCompleteSize = 4;
inline constexpr int kSetAudioInputSize = 8;

// The transition position's full scale (1.0).
inline constexpr quint16 kPositionScale = 10000;
// Aux output n (0-based) is the input of ID kFirstAuxInputId + n.
inline constexpr quint16 kFirstAuxInputId = 8001;

// Port type bytes of InPr and the codes the interface answers for them
// (0 for a byte this link does not know).
platform::FourCC portTypeCode(quint8 portType);
std::optional<quint8> portTypeByte(platform::FourCC code);
// Audio input type bytes of AMIP: 0 'embv' (with a video input), 1 'mdpl'
// (media player), 2 'adin' (an audio input of its own).
platform::FourCC audioInputTypeCode(quint8 type);
// Mix option bytes of AMIP and CAMI: 0 'offf', 1 'onon', 2 'afv ' (follows video).
platform::FourCC mixOptionCode(quint8 mixOption);
std::optional<quint8> mixOptionByte(platform::FourCC code);

// Reads the header of a datagram: nothing when it is shorter than a header,
// when its length field differs from its size, or when a hello's body is not
// kHelloBodySize long.
std::optional<Header> readHeader(const QByteArray &datagram);
// A datagram with the header fields given and the payload after it.
QByteArray datagram(quint8 flags, quint16 sessionId, quint16 ackId, quint16 packetId,
                    const QByteArray &payload = {});
QByteArray helloBody(HelloOpcode opcode, quint16 assignedSessionId = 0);

// Splits the payload of a reliable packet into its commands: nothing when a
// command's length is below its header size or runs past the payload.
std::optional<QList<Command>> readCommands(const QByteArray &payload);
// One command with its header.
QByteArray command(platform::FourCC name, const QByteArray &body);

// Fixed-size text fields: UTF-8 up to the first NUL.
QString readText(const QByteArray &field);
QByteArray textField(const QString &text, int size);

// Big-endian fields; the caller has checked the size.
quint16 u16(const QByteArray &bytes, int offset);
void putU16(QByteArray &bytes, int offset, quint16 value);

} // namespace SwitcherProtocol
