// The reader of the switcher's network protocol on packets taken from public
// material: the handshake examples of a protocol write-up, and state messages
// captured from a switcher and published with an open client of the
// protocol. Real packets carry leftovers in their padding and fields this
// link does not read; the reader must take them as they are.

#include "app/SwitcherEventCallback.h"
#include "app/SwitcherProtocol.h"
#include "app/SwitcherState.h"

#include <gtest/gtest.h>

namespace P = SwitcherProtocol;
using platform::FourCC;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

TEST(SwitcherProtocolTest, ReadsTheHandshakePacketsOfTheWriteUps)
{
    struct Case {
        const char *what;
        const char *bytes;
        quint8 flags;
        quint16 sessionId;
        int opcode; // -1: not a hello
        quint16 assigned;
    };
    const Case cases[] = {
        {"client hello", "10 14 74 40 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00", P::FlagHello, 0x7440,
         P::HelloConnect, 0},
        {"switcher accepts, assigning session 1", "10 14 74 40 00 00 00 00 00 00 00 00 02 00 00 01 00 00 00 00",
         P::FlagHello, 0x7440, P::HelloAccepted, 1},
        {"client acknowledges the answer", "80 0c 74 40 00 00 00 00 00 00 00 00", P::FlagAck, 0x7440, -1, 0},
        {"closing", "10 14 80 01 00 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00", P::FlagHello, 0x8001,
         P::HelloClosing, 0},
        {"closed", "10 14 80 01 00 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00", P::FlagHello, 0x8001,
         P::HelloClosed, 0},
        // As an open client sends it, with the unknown field set.
        {"hello with the unknown field", "10 14 53 ab 00 00 00 00 00 3a 00 00 01 00 00 00 00 00 00 00", P::FlagHello,
         0x53ab, P::HelloConnect, 0},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        const QByteArray bytes = hex(each.bytes);
        const std::optional<P::Header> header = P::readHeader(bytes);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->flags, each.flags);
        EXPECT_EQ(header->length, bytes.size());
        EXPECT_EQ(header->sessionId, each.sessionId);
        EXPECT_EQ(header->ackId, 0);
        EXPECT_EQ(header->packetId, 0);
        if (each.opcode >= 0) {
            EXPECT_EQ(quint8(bytes[P::kHeaderSize]), each.opcode);
            EXPECT_EQ(P::u16(bytes, P::kHeaderSize + 2), each.assigned);
        }
    }

    // What our writer makes of the same packets.
    EXPECT_EQ(P::datagram(P::FlagHello, 0x7440, 0, 0, P::helloBody(P::HelloConnect)), hex(cases[0].bytes));
    EXPECT_EQ(P::datagram(P::FlagAck, 0x7440, 0, 0), hex(cases[2].bytes));
    EXPECT_EQ(P::datagram(P::FlagHello, 0x8001, 0, 0, P::helloBody(P::HelloClosing)), hex(cases[3].bytes));

    // Headers that cannot be trusted are not read.
    for (const char *bad : {"10 14 74 40 00 00 00 00 00 00 00 00 01 00 00 00", // length says 20, 16 came
                            "10 10 74 40 00 00 00 00 00 00 00 00 01 00 00 00", // a hello of 4 bytes
                            "80 0c 74 40 00 00 00 00 00 00", "", "88"}) {
        EXPECT_FALSE(P::readHeader(hex(bad))) << bad;
    }
}

// State messages of a switcher with two mix-effect blocks, two downstream
// keys and six aux outputs, as it sent them (a selection of its dump).
const char *const kCapturedDump[] = {
    "000c00005f7665720002001d",                                         // _ver 2.29
    "002000075f746f70022502060002010401010101000000010001010100000000", // _top
    "000c59005f4d654300020503",                                         // _MeC: not read
    "002cf510496e50720000426c61636b00000280100012d68000d1f5100000426c6b0001000100010001001f03",
    "002ce710496e5072000143616d657261203100820000001e00d1f5bc000043616d3101d40003000100531f03",
    "002c1770496e5072000243616d657261203200b000d1f5b800d1f580001543616d3201800001000100021f03",
    "002cb3d7496e5072000343616d6572612033008800d1f58000d1f5c400d143616d3301740001000100121f03",
    "002cf5b8496e5072000443616d6572612034009c0153b79c00000000015843616d3401180001000100001f03",
    "002c0000496e507200094d503100f6a800134228000200000a2a0d6300004d50310000000001000100581f03",
    "002c1770496e5072000c4d5033202853747564696f0000180000000200304d50330000200001000100d11f03",
    "002cf8b8496e507203e8436f6c6f72204261727300d1f87c00d1f88800d14261727301a00100010002001f03",
    "002c0000496e5072271a4d4520312050474d000004d1f4680000001000004d2f453101700100010080000300",
    "002c1f03496e50721f42417578696c6961727920320000820000001e00d14175783201610100010081030200",
    "000c1f0350726749006e0001",                                         // PrgI
    "00104453507276490058000900000001",                                 // PrvI
    "00100001547253530000010001010001",                                 // TrSS
    "0010436f54725073000019730000f87c",                                 // TrPs
    "000c4175507267490100000c",
    "0010020050727649016e000100444134",
    "00106f6f547253530100010001d1f580",
    "00100200547250730100197200004175",
    "0010000044736b530001000000195074",                                 // DskS
    "0010000044736b530101000000190000",
    "000c00004175785300680003",                                         // AuxS
    "000c000041757853013c0004",
    "00180000414d495000010000000100010000800000000000",                 // AMIP
    "00180000414d495003e90200000000200000800000000000",
    "001c0000546c496e0010010000000000000002000000010101010000",         // TlIn: not read
    "000c6450496e436d01000000",                                         // InCm
};

TEST(SwitcherProtocolTest, ReadsAStateDumpCapturedFromASwitcher)
{
    QByteArray payload;
    for (const char *command : kCapturedDump)
        payload += hex(command);
    const std::optional<QList<P::Command>> commands = P::readCommands(payload);
    ASSERT_TRUE(commands);
    ASSERT_EQ(commands->size(), qsizetype(std::size(kCapturedDump)));

    SwitcherState state;
    bool complete = false;
    ASSERT_TRUE(state.apply(*commands, true, &complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(state.versionMajor, 2);
    EXPECT_EQ(state.versionMinor, 29);
    ASSERT_EQ(state.mixEffectBlocks.size(), 2);
    EXPECT_EQ(state.downstreamKeysOnAir, QList<bool>({true, true}));
    EXPECT_EQ(state.auxSources, QList<quint16>({3, 4, 0, 0, 0, 0}));

    QStringList inputs;
    for (const SwitcherState::Input &input : state.inputs) {
        inputs << QStringLiteral("%1 %2/%3 %4")
                      .arg(input.id)
                      .arg(input.longName, input.shortName, P::portTypeCode(input.portType).toString());
    }
    // Names end at their NUL: what follows is leftovers; a short name may
    // fill its field.
    EXPECT_EQ(inputs, QStringList({"0 Black/Blk blak", "1 Camera 1/Cam1 extn", "2 Camera 2/Cam2 extn",
                                   "3 Camera 3/Cam3 extn", "4 Camera 4/Cam4 extn", "9 MP1/MP1 extn",
                                   "12 MP3 (Studio/MP3 extn", "1000 Color Bars/Bars colb", "10010 ME 1 PGM/M/E1 meot",
                                   "8002 Auxiliary 2/Aux2 auxo"}));

    const SwitcherState::MixEffectBlock &first = state.mixEffectBlocks[0];
    EXPECT_EQ(first.programInput, 1);
    EXPECT_EQ(first.previewInput, 9);
    EXPECT_EQ(first.nextTransitionSelection, 1);
    EXPECT_FALSE(first.inTransition);
    EXPECT_EQ(first.position, 0);
    EXPECT_EQ(state.mixEffectBlocks[1].programInput, 12);
    EXPECT_EQ(state.mixEffectBlocks[1].previewInput, 1);

    ASSERT_EQ(state.audioInputs.size(), 2);
    EXPECT_EQ(P::audioInputTypeCode(state.audioInputs[0].type), FourCC("embv"));
    EXPECT_EQ(P::audioInputTypeCode(state.audioInputs[1].type), FourCC("adin"));
    EXPECT_EQ(P::mixOptionCode(state.audioInputs[1].mixOption), FourCC("offf"));

    // Later messages change values and say so; the same value again is no
    // event.
    const QByteArray later = hex("000c1f0350726749006e0009"                      // PrgI: block 0 to 9
                                 "0010436f54725073000119730fa0f87c"              // TrPs: in transition at 0.4
                                 "0010000044736b530001000000195074"              // DskS: key 0 still on air
                                 "00180000414d495003e90200000000200100800000000000"); // AMIP 1001 on
    const std::optional<QList<SwitcherState::Event>> events = state.apply(*P::readCommands(later), false);
    ASSERT_TRUE(events);
    using Target = SwitcherState::Event::Target;
    EXPECT_EQ(*events, QList<SwitcherState::Event>({{Target::MixEffectBlock, 0, SwitcherCode::ProgramInput},
                                                    {Target::MixEffectBlock, 0, SwitcherCode::InTransition},
                                                    {Target::AudioInput, 1001, SwitcherCode::MixOptionChanged}}));
    EXPECT_EQ(state.mixEffectBlocks[0].position, 4000);
    EXPECT_TRUE(state.mixEffectBlocks[0].inTransition);
}

} // namespace
