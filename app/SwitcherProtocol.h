#pragma once

#include "platform/FourCC.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The wire format of the switcher's network protocol (UDP, control port
// 9910), as public write-ups of the protocol describe it. Everything here is
// pure: no sockets, no state beyond the arguments. The test simulator has an
// encoder of its own, written from the same layouts, so that a fault here
// cannot hide behind the same fault at the other end.
//
// A datagram is a 12-byte header followed by a payload. Every field is
// big-endian.
//   header  0-1   flags (top 5 bits) and the datagram's length (low 11 bits)
//           2-3   session ID
//           4-5   the peer's packet ID acknowledged (with FlagAck)
//           6-7   the first packet ID to send again (with FlagRequestResend)
//           8-9   unknown; zero when we send
//           10-11 the sender's own packet ID (with FlagReliable)
//   payload of a packet with FlagHello: 8 bytes, byte 0 the opcode, bytes
//           2-3 of an accepting answer the session ID the switcher assigns
//           (some leave 0 there and give it in the header of their first
//           reliable packet instead)
//   payload of any other packet: commands, one after the other
//   command 0-1   length of the command, its 8 header bytes included
//           2-3   padding (the switcher leaves garbage there)
//           4-7   the command's name, four characters
//           8-    its body
//
// Every reader checks sizes field by field and answers nothing for a datagram
// or command it cannot trust; it never reads past what it was given. Padding
// and fields past those read are ignored, whatever they hold: a switcher fills
// them with leftovers of its buffers, and later firmware appends fields.
namespace SwitcherProtocol {

// The switcher's control port.
inline constexpr quint16 kControlPort = 9910;
// The major protocol version whose layouts this link reads; a switcher
// answering another one is refused.
inline constexpr quint16 kVersionMajor = 2;

inline constexpr int kHeaderSize = 12;
inline constexpr int kCommandHeaderSize = 8;
inline constexpr int kHelloBodySize = 8;
// The length field has 11 bits.
inline constexpr int kMaxDatagramSize = 2047;
// A switcher takes no datagram longer than 1422 bytes.
inline constexpr int kMaxSentDatagramSize = 1422;
inline constexpr int kMaxPayloadSize = kMaxSentDatagramSize - kHeaderSize;
// Packet IDs count modulo 2^15.
inline constexpr quint16 kPacketIdMask = 0x7fff;
// Session IDs the switcher assigns have the top bit set; a client's own
// choice during the hello has it clear.
inline constexpr quint16 kAssignedSessionBit = 0x8000;

enum Flag : quint8 {
    FlagReliable = 0x01,      // carries a packet ID and wants an acknowledgement
    FlagHello = 0x02,         // opens or closes a session (payload: an opcode)
    FlagResend = 0x04,        // a packet sent again
    FlagRequestResend = 0x08, // asks the peer to send its packets again from an ID on
    FlagAck = 0x10,           // acknowledges every packet up to ackId
};

enum HelloOpcode : quint8 {
    HelloConnect = 1,  // client: open a session
    HelloAccepted = 2, // switcher: opened, with the session ID it assigns
    HelloRejected = 3, // switcher: no room for another session now
    HelloClosing = 4,  // either end: close the session
    HelloClosed = 5,   // the answer to a closing
};

struct Header {
    quint8 flags = 0;
    quint16 length = 0;
    quint16 sessionId = 0;
    quint16 ackId = 0;
    quint16 resendFrom = 0;
    quint16 packetId = 0;
};

struct Command {
    platform::FourCC name;
    QByteArray body;
};

// Command names and the fields of their bodies that this link reads
// (offset: type). State messages, switcher to client:
inline constexpr platform::FourCC kVersion{"_ver"};            // 0: u16 major, 2: u16 minor
inline constexpr platform::FourCC kProductName{"_pin"};        // 0: 40 bytes of text, NUL-padded; 40: u8 model
inline constexpr platform::FourCC kTopology{"_top"};           // 0: u8 mix-effect blocks, 1: u8 sources,
                                                               // 2: u8 downstream keys, 3: u8 aux outputs (more follow)
inline constexpr platform::FourCC kInputProperties{"InPr"};    // 0: u16 ID, 2: 20 bytes long name, 22: 4 bytes
                                                               // short name, 32: u8 port type
inline constexpr platform::FourCC kProgramInput{"PrgI"};       // 0: u8 block, 2: u16 input ID
inline constexpr platform::FourCC kPreviewInput{"PrvI"};       // 0: u8 block, 2: u16 input ID
inline constexpr platform::FourCC kTransitionSettings{"TrSS"}; // 0: u8 block, 1: u8 style, 2: u8 next
                                                               // transition selection (bit 0 the background)
inline constexpr platform::FourCC kTransitionPosition{"TrPs"}; // 0: u8 block, 1: u8 in transition (0/1),
                                                               // 2: u8 frames left, 4: u16 position 0-10000
inline constexpr platform::FourCC kAuxSource{"AuxS"};          // 0: u8 aux index, 2: u16 input ID
inline constexpr platform::FourCC kKeyState{"DskS"};           // 0: u8 key index, 1: u8 on air (0/1)
inline constexpr platform::FourCC kAudioInput{"AMIP"};         // 0: u16 ID, 2: u8 type, 8: u8 mix option
inline constexpr platform::FourCC kInitComplete{"InCm"};       // the state dump is complete
// Commands, client to switcher:
inline constexpr platform::FourCC kSetProgramInput{"CPgI"};    // 0: u8 block, 2: u16 input ID (4 bytes)
inline constexpr platform::FourCC kSetPreviewInput{"CPvI"};    // 0: u8 block, 2: u16 input ID (4 bytes)
inline constexpr platform::FourCC kSetAuxSource{"CAuS"};       // 0: u8 mask (1), 1: u8 aux index, 2: u16 input ID (4 bytes)
inline constexpr platform::FourCC kSetKeyOnAir{"CDsL"};        // 0: u8 key index, 1: u8 on air (4 bytes)
inline constexpr platform::FourCC kSetAudioInput{"CAMI"};      // 0: u8 mask (bit 0: mix option), 2: u16 ID,
                                                               // 4: u8 mix option (12 bytes)

// The least body each state message must have: the end of its last field
// read. A longer body is read up to there.
inline constexpr int kVersionSize = 4;
inline constexpr int kProductNameTextSize = 40;
inline constexpr int kTopologySize = 4;
inline constexpr int kInputNameSize = 20;
inline constexpr int kInputShortNameSize = 4;
inline constexpr int kInputPortTypeOffset = 32;
inline constexpr int kInputPropertiesSize = kInputPortTypeOffset + 1;
inline constexpr int kProgramInputSize = 4;
inline constexpr int kTransitionSettingsSize = 3;
inline constexpr int kTransitionPositionSize = 6;
inline constexpr int kAuxSourceSize = 4;
inline constexpr int kKeyStateSize = 2;
inline constexpr int kAudioInputMixOptionOffset = 8;
inline constexpr int kAudioInputSize = kAudioInputMixOptionOffset + 1;
// Bodies of the commands this link sends.
inline constexpr int kSetInputSize = 4;
inline constexpr int kSetAudioInputSize = 12;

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
// when its length field differs from its size, or when a hello's payload is
// not kHelloBodySize long.
std::optional<Header> readHeader(const QByteArray &datagram);
// A datagram with the header fields given and the payload after it.
QByteArray datagram(quint8 flags, quint16 sessionId, quint16 ackId, quint16 packetId,
                    const QByteArray &payload = {}, quint16 resendFrom = 0);
QByteArray helloBody(HelloOpcode opcode, quint16 assignedSessionId = 0);

// Splits a payload into its commands: nothing when a command's length is
// below its header size or runs past the payload.
std::optional<QList<Command>> readCommands(const QByteArray &payload);
// One command with its header.
QByteArray command(platform::FourCC name, const QByteArray &body);

// Fixed-size text fields: UTF-8 up to the first NUL (what follows it is
// leftover bytes, not text).
QString readText(const QByteArray &field);

// Big-endian fields; the caller has checked the size.
quint16 u16(const QByteArray &bytes, int offset);
void putU16(QByteArray &bytes, int offset, quint16 value);

} // namespace SwitcherProtocol
