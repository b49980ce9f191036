// The datagrams a switcher sends, through the readers the switcher link runs
// them through: the header, the hello, the packet numbering and the state
// messages read into the link's cache.

#include "fuzz/FuzzTargets.h"

#include "app/SwitcherProtocol.h"
#include "app/SwitcherReliableChannel.h"
#include "app/SwitcherState.h"

namespace fuzz {

namespace {

namespace P = SwitcherProtocol;

// The datagrams of an input: each a big-endian 16-bit length, then its bytes.
QList<QByteArray> datagramsOf(const QByteArray &input)
{
    QList<QByteArray> datagrams;
    qsizetype at = 0;
    // A length needs two bytes, so a single trailing byte is ignored. The bytes 00 03 61 62 63 00
    // 05 64 give "abc" and then "d", since mid() stops at the end. The position then lies past the
    // end, which makes the difference negative and ends the loop.
    while (input.size() - at >= 2) {
        // The casts keep bytes from 0x80 up from turning negative where char is signed. The bytes
        // 01 2C give 300.
        const qsizetype length = (qsizetype(quint8(input[at])) << 8) | quint8(input[at + 1]);
        at += 2;
        datagrams.append(input.mid(at, length)); // the last one may come short
        at += length;
    }
    return datagrams;
}

// The inverse of datagramsOf(). Two bytes hold the length, so a datagram may have at most 65535
// bytes.
QByteArray framed(const QList<QByteArray> &datagrams)
{
    QByteArray input;
    for (const QByteArray &datagram : datagrams) {
        input.append(char(datagram.size() >> 8));
        input.append(char(datagram.size() & 0xff));
        input.append(datagram);
    }
    return input;
}

platform::Error refused(const QString &why)
{
    return platform::Error(QStringLiteral("SwitcherLink"), 1, why);
}

} // namespace

platform::Error switcherDatagrams(const QByteArray &input)
{
    using namespace std::chrono_literals;
    // The state, the channel and the initial flag last for the whole input, so a datagram meets
    // what earlier ones left and their order matters.
    SwitcherState state;
    SwitcherReliableChannel channel(200ms);
    // A fixed time is used instead of the clock, so the resend calls do not depend on how fast the
    // run goes.
    const SwitcherReliableChannel::TimePoint now(1h);
    bool initial = true;
    platform::Error first;
    // Keeps the first reason and drops later ones, while the loop goes on to the next datagram.
    const auto note = [&first](const QString &why) {
        if (!first)
            first = refused(why);
    };
    for (const QByteArray &datagram : datagramsOf(input)) {
        const std::optional<P::Header> header = P::readHeader(datagram);
        if (!header) {
            note(QStringLiteral("The header does not match the datagram's size."));
            continue;
        }
        // A hello ends here, whatever other flags its header carries.
        if (header->flags & P::FlagHello) {
            (void)quint8(datagram[P::kHeaderSize]);
            (void)P::u16(datagram, P::kHeaderSize + 2);
            continue;
        }
        if (header->flags & P::FlagAck)
            channel.acknowledged(header->ackId);
        if (header->flags & P::FlagRequestResend)
            (void)channel.resendFrom(header->resendFrom, now);
        // Acknowledgements and resend requests are handled before this test because they can come
        // without commands, as the resend seed does.
        if (!(header->flags & P::FlagReliable))
            continue;
        (void)channel.received(header->packetId);
        // The answer of received() is dropped above, so the commands of a repeated packet number
        // are applied again.
        const std::optional<QList<P::Command>> commands = P::readCommands(datagram.mid(P::kHeaderSize));
        if (!commands) {
            note(QStringLiteral("A command's length runs past the packet."));
            continue;
        }
        bool complete = false;
        // The initial flag stays true until apply() succeeds and reports the state complete, and
        // it does not go back. After a refused message the cache is still read back below.
        if (!state.apply(*commands, initial, &complete))
            note(QStringLiteral("A state message is out of range or too short."));
        else if (complete)
            initial = false;
        // What the link's interface objects read back.
        for (const SwitcherState::Input &each : state.inputs)
            (void)P::portTypeCode(each.portType);
        for (const SwitcherState::AudioInput &each : state.audioInputs)
            (void)P::mixOptionCode(each.mixOption);
    }
    // A reason noted earlier wins over this one. An input without a single datagram ends here too.
    if (!first && initial)
        return refused(QStringLiteral("The switcher's state never became complete."));
    return first;
}

QList<QByteArray> switcherDatagramsSeeds()
{
    // The handshake as public write-ups show it, then a state dump and a
    // change, made by the program's own writer.
    const QByteArray hello = QByteArray::fromHex("10 14 74 40 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00");
    const QByteArray accepted = QByteArray::fromHex("10 14 74 40 00 00 00 00 00 00 00 00 02 00 00 01 00 00 00 00");
    QByteArray version(4, '\0');
    P::putU16(version, 0, 2);
    P::putU16(version, 2, 30);
    QByteArray input(P::kInputPropertiesSize + 3, '\0');
    P::putU16(input, 0, 1);
    // Eight bytes are replaced by eight, which keeps the array's size; a longer name would push
    // the rest along.
    input.replace(2, 8, "Camera 1");
    QByteArray aux(P::kInputPropertiesSize + 3, '\0');
    P::putU16(aux, 0, P::kFirstAuxInputId);
    aux[P::kInputPortTypeOffset] = char(129);
    // One packet holds the whole dump, so its commands reach apply() in a single call, with the
    // initial flag still true.
    const QByteArray dump = P::command(P::kVersion, version)
                            + P::command(P::kTopology, QByteArray::fromHex("01050101000101040000000000000000"))
                            + P::command(P::kInputProperties, input) + P::command(P::kInputProperties, aux)
                            + P::command(P::kProgramInput, QByteArray::fromHex("00000001"))
                            + P::command(P::kPreviewInput, QByteArray::fromHex("0000000100000000"))
                            + P::command(P::kTransitionSettings, QByteArray::fromHex("0000010001000000"))
                            + P::command(P::kTransitionPosition, QByteArray::fromHex("0001190013880000"))
                            + P::command(P::kAuxSource, QByteArray::fromHex("00000001"))
                            + P::command(P::kKeyState, QByteArray::fromHex("0001000000190000"))
                            + P::command(P::kAudioInput, QByteArray::fromHex("03e90200000000200100800000000000"))
                            + P::command(P::kInitComplete, QByteArray::fromHex("01000000"));
    const QByteArray change = P::command(P::kPreviewInput, QByteArray::fromHex("00000001"))
                              + P::command(P::kKeyState, QByteArray::fromHex("0000000000190000"));
    const QByteArray state = P::datagram(P::FlagReliable, 0x8001, 0, 1, dump);
    const QByteArray later = P::datagram(P::FlagReliable | P::FlagAck, 0x8001, 3, 2, change);
    const QByteArray resend = P::datagram(P::FlagRequestResend, 0x8001, 0, 0, {}, 1);
    // Three inputs: the full exchange, the dump alone, and a change that comes with no dump before
    // it.
    return {framed({hello, accepted, state, later, resend}), framed({state}), framed({accepted, later})};
}

} // namespace fuzz
