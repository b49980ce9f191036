/*
 * Plays the switcher's end of the UDP link on a loopback socket, so that a client can open a
 * session, read the state and send commands. One thread runs turn() in a loop: it drains the
 * socket, sends again what is due, drops sessions that have run out and then sleeps until the next
 * deadline or wake-up. Test calls change the same model from other threads, and m_mutex guards the
 * model and the sessions between them. Changes go out through broadcast() and sendReliable(),
 * which number each packet and keep it until the client acknowledges it. Time comes from the given
 * clock, whose moves wake the thread.
 */
#include "tests/doubles/SwitcherSimulator.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>

// The wire format, written again here from the public write-ups rather than
// taken from the program's link: the header's first byte as they draw it
// (flag bits over the top of the length), commands as length, padding, name
// and body.
namespace {

// Flags sit in the top five bits of the first byte; the low three bits belong to the length, so a
// flag must not go below 0x08.
constexpr quint8 kReliable = 0x08;
constexpr quint8 kSyn = 0x10;
constexpr quint8 kRetransmit = 0x20;
constexpr quint8 kAck = 0x80;
constexpr int kHeaderBytes = 12;
// Limit to which sendDump() fills its packets, header included: 1410 bytes of messages after the
// 12 of the header.
constexpr int kLargestDatagram = 1422;
constexpr quint16 kSessionBit = 0x8000;
constexpr quint16 kIdMask = 0x7fff;
// Counts the first answer too: a session still unopened one resend interval after its tenth answer
// is erased in turn().
constexpr int kHelloAnswers = 10;

// Accepted or Rejected answers OpenSession, and Closed answers Closing. Either side may send
// Closing here: closeSessions() sends it, receiveHello() takes it.
enum Opcode : quint8 { OpenSession = 1, Accepted = 2, Rejected = 3, Closing = 4, Closed = 5 };

// Big-endian, as on the wire. There is no bounds check: the caller makes sure that at + 1 lies
// inside the bytes.
quint16 read16(const QByteArray &bytes, int at)
{
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

void append16(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xff));
}

// What a switcher leaves in padding: the rest of its buffer.
char leftover(int at)
{
    return char(0xa5 ^ (at * 37));
}

// The value depends on the position in the buffer, so the padding is the same on every run. In
// message() the two bytes land at offsets 2 and 3 and become 0xef and 0xca, which a reader taking
// padding for data would notice.
void appendLeftovers(QByteArray &bytes, int count)
{
    for (int i = 0; i < count; ++i)
        bytes.append(leftover(int(bytes.size())));
}

// Length covers header and payload and has eleven bits, so a packet must stay below 2048 bytes. A
// reliable packet without payload starts 0x08 0x0c: the flag, then length 12. The session ID is at
// offset 2, the acknowledged ID at 4 and the packet's own ID at 10, where receive() reads them
// too.
QByteArray packet(quint8 flagBits, quint16 sessionId, quint16 ackId, quint16 ownId, const QByteArray &payload = {})
{
    const int length = kHeaderBytes + int(payload.size());
    QByteArray bytes;
    bytes.append(char(flagBits | ((length >> 8) & 0x07)));
    bytes.append(char(length & 0xff));
    append16(bytes, sessionId);
    append16(bytes, ackId);
    append16(bytes, 0);
    append16(bytes, 0);
    append16(bytes, ownId);
    return bytes + payload;
}

// Handshake packets are 20 bytes, a header and 8 bytes of payload, and carry no packet ID, so they
// stay outside the acknowledgement scheme. `again` adds the retransmit flag, making the flags 0x30
// instead of 0x10.
QByteArray hello(Opcode opcode, quint16 sessionId, quint16 assigned = 0, bool again = false)
{
    QByteArray payload;
    payload.append(char(opcode));
    payload.append('\0');
    append16(payload, assigned);
    payload.append(QByteArray(4, '\0'));
    return packet(quint8(kSyn | (again ? kRetransmit : 0)), sessionId, 0, 0, payload);
}

// The array type holds callers to four-letter names at compile time. The length counts the 8 bytes
// in front of the body: a 4-byte body gives 12.
QByteArray message(const char (&name)[5], const QByteArray &body)
{
    QByteArray bytes;
    append16(bytes, quint16(8 + body.size()));
    appendLeftovers(bytes, 2);
    bytes.append(name, 4);
    return bytes + body;
}

// A text field of `size` bytes: the text, then a NUL and leftovers when the
// text is shorter (a text that fills the field has no NUL).
QByteArray textField(const QString &text, int size)
{
    // The cut counts UTF-8 bytes, not characters. In a field of 4, "CAM1" fills it without a NUL,
    // while "BLK" gets a NUL and no leftovers.
    QByteArray field = text.toUtf8().left(size);
    if (field.size() < size) {
        field.append('\0');
        appendLeftovers(field, size - int(field.size()));
    }
    return field;
}

// Whether acknowledging `ackId` covers packet `id` (IDs count modulo 2^15).
bool covers(quint16 ackId, quint16 id)
{
    // Half of the ID range counts as already covered, the other half as still to come. An
    // acknowledgement of 2 covers 0x7ffe, four steps back across the wrap, but not 3, since 2 - 3
    // gives 0x7fff.
    return ((ackId - id) & kIdMask) < 0x4000;
}

} // namespace

// The pointer leads into the model's own list, so it holds only as long as that list is left
// unchanged. An unknown ID gives null.
const SwitcherSimulator::Model::AudioInput *SwitcherSimulator::Model::audioInput(quint16 id) const
{
    for (const AudioInput &input : audioInputs) {
        if (input.id == id)
            return &input;
    }
    return nullptr;
}

// The parts have to agree: the block, the aux outputs and the audio inputs refer to inputs by ID.
// Program starts on camera 1 and preview on camera 2, so a cut is visible at once.
SwitcherSimulator::Model SwitcherSimulator::defaultModel()
{
    Model model;
    model.productName = QStringLiteral("Test Switcher");
    const auto add = [&model](quint16 id, const QString &name, const QString &shortName, PortType type) {
        model.inputs.append({id, name, shortName, type});
    };
    add(0, QStringLiteral("Black"), QStringLiteral("BLK"), Black);
    for (quint16 id = 1; id <= 4; ++id)
        add(id, QStringLiteral("Camera %1").arg(id), QStringLiteral("CAM%1").arg(id), External);
    add(1000, QStringLiteral("Color Bars"), QStringLiteral("BARS"), ColorBars);
    add(3010, QStringLiteral("Media Player 1"), QStringLiteral("MP1"), MediaPlayerFill);
    add(8001, QStringLiteral("Aux 1"), QStringLiteral("AUX1"), AuxOutput);
    add(8002, QStringLiteral("Aux 2"), QStringLiteral("AUX2"), AuxOutput);
    add(10010, QStringLiteral("Program"), QStringLiteral("PGM"), MixEffectOutput);
    Model::MixEffectBlock block;
    block.programInput = 1;
    block.previewInput = 2;
    block.nextTransitionSelection = 1;
    model.mixEffectBlocks = {block};
    model.auxSources = {1, 2};
    model.downstreamKeysOnAir = {false, false};
    for (quint16 id = 1; id <= 4; ++id)
        model.audioInputs.append({id, AudioWithVideo, MixOff});
    model.audioInputs.append({1001, AudioOwnInput, MixOff});
    model.audioInputs.append({1201, AudioOwnInput, MixOff});
    return model;
}

SwitcherSimulator::SwitcherSimulator(platform::MonotonicClockPtr clock)
    : SwitcherSimulator(std::move(clock), defaultModel(), Timings())
{
}

SwitcherSimulator::SwitcherSimulator(platform::MonotonicClockPtr clock, Model model, Timings timings)
    : m_clock(std::move(clock))
    , m_timings(timings)
    , m_model(std::move(model))
{
    // Non-blocking, because turn() reads until the socket is empty and must then come back rather
    // than wait inside the lock.
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // any free port: tests run side by side
    socklen_t length = sizeof address;
    // getsockname() comes after bind(), since only then has the system picked the port that m_port
    // hands on.
    if (m_socket < 0 || m_wake < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("switcher simulator: no loopback socket");
    m_port = ntohs(address.sin_port);
    // The wake descriptor must exist before this, as a clock move writes to it. A move that comes
    // before the thread runs is kept in the descriptor's counter until the first turn reads it.
    m_clock->addListener(this);
    // Last, because run() uses the socket, the wake descriptor, the clock and the model straight
    // away.
    m_thread = std::thread(&SwitcherSimulator::run, this);
}

SwitcherSimulator::~SwitcherSimulator()
{
    // The thread polls m_wake until it is joined, so the descriptor may be closed only after this.
    stop();
    m_clock->removeListener(this);
    ::close(m_wake);
}

SwitcherSimulator::Model SwitcherSimulator::state() const
{
    std::lock_guard lock(m_mutex);
    // A copy of its own: a shared one would be written in place by the
    // simulator's thread once the caller lets it go.
    Model copy = m_model;
    copy.inputs.detach();
    copy.mixEffectBlocks.detach();
    copy.auxSources.detach();
    copy.downstreamKeysOnAir.detach();
    copy.audioInputs.detach();
    return copy;
}

// Counts sessions whose hello answer the client has acknowledged; those still in the handshake are
// left out.
int SwitcherSimulator::sessionCount() const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_sessions.begin(), m_sessions.end(), [](const Session &session) { return session.open; }));
}

// Includes datagrams thrown away by dropShare() or ignored after goSilent(), as turn() counts
// before it decides. That lets a test see a client still trying.
int SwitcherSimulator::datagramsHeard() const
{
    std::lock_guard lock(m_mutex);
    return m_datagramsHeard;
}

// Counts a Closing only when it ended a known session, so a repeated one does not add to the
// number.
int SwitcherSimulator::closingsHeard() const
{
    std::lock_guard lock(m_mutex);
    return m_closingsHeard;
}

// Holds the commands the model refused or does not know as well as the applied ones. A packet the
// client sent twice adds its commands once.
QList<SwitcherSimulator::ReceivedCommand> SwitcherSimulator::receivedCommands() const
{
    std::lock_guard lock(m_mutex);
    return m_receivedCommands;
}

QList<SwitcherSimulator::SessionInfo> SwitcherSimulator::sessions() const
{
    std::lock_guard lock(m_mutex);
    QList<SessionInfo> infos;
    for (const Session &session : m_sessions) {
        if (session.open)
            infos.append({session.sessionId, ntohs(session.client.sin_port), session.nextPacketId});
    }
    return infos;
}

// Like the other message builders, this reads the model without locking: the callers here already
// hold m_mutex. The block index is used unchecked.
QByteArray SwitcherSimulator::programInputMessage(int block) const
{
    QByteArray body;
    body.append(char(block));
    appendLeftovers(body, 1);
    append16(body, m_model.mixEffectBlocks[block].programInput);
    return message("PrgI", body);
}

QByteArray SwitcherSimulator::previewInputMessage(int block) const
{
    const Model::MixEffectBlock &me = m_model.mixEffectBlocks[block];
    QByteArray body;
    body.append(char(block));
    appendLeftovers(body, 1);
    append16(body, me.previewInput);
    body.append(char(me.inTransition ? 1 : 0)); // preview mixed into program
    appendLeftovers(body, 3);
    return message("PrvI", body);
}

QByteArray SwitcherSimulator::transitionSettingsMessage(int block) const
{
    const Model::MixEffectBlock &me = m_model.mixEffectBlocks[block];
    QByteArray body;
    body.append(char(block));
    body.append(char(me.transitionStyle));
    body.append(char(me.nextTransitionSelection));
    // The settings queued for after a running transition: the same here.
    body.append(char(me.transitionStyle));
    body.append(char(me.nextTransitionSelection));
    appendLeftovers(body, 3);
    return message("TrSS", body);
}

QByteArray SwitcherSimulator::transitionPositionMessage(int block) const
{
    const Model::MixEffectBlock &me = m_model.mixEffectBlocks[block];
    QByteArray body;
    body.append(char(block));
    body.append(char(me.inTransition ? 1 : 0));
    // Counts down from 25 frames as the position runs from 0 to 10000. At 5000 the division gives
    // 12, which leaves 13; at rest the full 25 is reported.
    body.append(char(me.inTransition ? 25 - me.position / 400 : 25)); // frames left
    appendLeftovers(body, 1);
    append16(body, me.position);
    appendLeftovers(body, 2);
    return message("TrPs", body);
}

// The body comes to 36 bytes, with fixed-size name fields so that what follows stays at the same
// offsets whatever the names are.
QByteArray SwitcherSimulator::inputPropertiesMessage(const Model::Input &input) const
{
    QByteArray body;
    append16(body, input.id);
    body += textField(input.longName, 20);
    body += textField(input.shortName, 4);
    body.append('\1'); // the names are the switcher's own
    appendLeftovers(body, 1);
    append16(body, input.portType == External ? 1 : 0x100); // ports it has
    append16(body, input.portType == External ? 1 : 0x100); // port in use
    body.append(char(input.portType));
    appendLeftovers(body, 1);
    body.append(char(0x1f)); // where it may be routed
    body.append(char(0x03)); // which blocks may use it
    return message("InPr", body);
}

QByteArray SwitcherSimulator::auxSourceMessage(int aux) const
{
    QByteArray body;
    body.append(char(aux));
    appendLeftovers(body, 1);
    append16(body, m_model.auxSources[aux]);
    return message("AuxS", body);
}

QByteArray SwitcherSimulator::keyStateMessage(int key) const
{
    QByteArray body;
    body.append(char(key));
    body.append(char(m_model.downstreamKeysOnAir[key] ? 1 : 0));
    body.append(QByteArray(3, '\0')); // not in transition, not auto, not towards on air
    body.append(char(25));            // frames of its transition
    appendLeftovers(body, 2);
    return message("DskS", body);
}

QByteArray SwitcherSimulator::audioInputMessage(const Model::AudioInput &input) const
{
    QByteArray body;
    append16(body, input.id);
    body.append(char(input.type));
    appendLeftovers(body, 2);
    body.append(char(1)); // index in its group
    append16(body, input.type == AudioOwnInput ? 0x20 : 0x01); // plug: XLR, SDI
    body.append(char(input.mixOption));
    appendLeftovers(body, 1);
    append16(body, 0x8000); // gain
    append16(body, 0);      // balance
    body.append(QByteArray(2, '\0'));
    return message("AMIP", body);
}

// Built anew from the model for each session that opens, so a late client gets the present state.
// The version comes first and "InCm" last, after all the state it follows.
QList<QByteArray> SwitcherSimulator::dumpMessages() const
{
    QList<QByteArray> messages;
    QByteArray version;
    append16(version, m_model.versionMajor);
    append16(version, m_model.versionMinor);
    messages.append(message("_ver", version));
    QByteArray product = textField(m_model.productName, 40);
    product.append(char(0x0e)); // model
    appendLeftovers(product, 3);
    messages.append(message("_pin", product));
    QByteArray topology;
    // These four counts must match the messages sent below. For the default model they are 1
    // block, 10 inputs, 2 keys and 2 aux outputs, each in one byte.
    topology.append(char(m_model.mixEffectBlocks.size()));
    topology.append(char(m_model.inputs.size()));
    topology.append(char(m_model.downstreamKeysOnAir.size()));
    topology.append(char(m_model.auxSources.size()));
    // Mix-minus outputs, media players, multiviewers, serial ports, disk
    // recorders, DVEs, stingers, super sources and more.
    for (const int count : {0, 1, 1, 0, 4, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0})
        topology.append(char(count));
    messages.append(message("_top", topology));
    for (int block = 0; block < m_model.mixEffectBlocks.size(); ++block) {
        QByteArray config; // upstream keys of the block: a message the link does not use
        config.append(char(block));
        config.append(char(1));
        appendLeftovers(config, 2);
        messages.append(message("_MeC", config));
    }
    for (const Model::Input &input : m_model.inputs)
        messages.append(inputPropertiesMessage(input));
    for (int block = 0; block < m_model.mixEffectBlocks.size(); ++block) {
        messages.append(programInputMessage(block));
        messages.append(previewInputMessage(block));
        messages.append(transitionSettingsMessage(block));
        messages.append(transitionPositionMessage(block));
    }
    for (int key = 0; key < m_model.downstreamKeysOnAir.size(); ++key)
        messages.append(keyStateMessage(key));
    for (int aux = 0; aux < m_model.auxSources.size(); ++aux)
        messages.append(auxSourceMessage(aux));
    for (const Model::AudioInput &input : m_model.audioInputs)
        messages.append(audioInputMessage(input));
    messages.append(message("InCm", QByteArray::fromHex("01000000")));
    return messages;
}

// Swaps program and preview at once. The three messages share one packet, so a client cannot
// receive the new program without the matching preview. The block must exist in the model.
void SwitcherSimulator::cut(int block)
{
    std::lock_guard lock(m_mutex);
    Model::MixEffectBlock &me = m_model.mixEffectBlocks[block];
    std::swap(me.programInput, me.previewInput);
    me.inTransition = false;
    me.position = 0;
    broadcast({transitionPositionMessage(block), programInputMessage(block), previewInputMessage(block)});
}

// With 4 steps the positions sent are 2500, 5000 and 7500, then 0 with the swapped inputs; with 1
// step only the final state goes out. The lock is held throughout, so no client command is applied
// halfway, and each step is a packet of its own.
void SwitcherSimulator::autoTransition(int steps, int block)
{
    std::lock_guard lock(m_mutex);
    Model::MixEffectBlock &me = m_model.mixEffectBlocks[block];
    for (int step = 1; step < steps; ++step) {
        me.inTransition = true;
        me.position = quint16(step * 10000 / steps);
        broadcast({transitionPositionMessage(block)});
    }
    // The transition ends before the program changes: the new program is
    // read with the position back at 0.
    me.inTransition = false;
    me.position = 0;
    std::swap(me.programInput, me.previewInput);
    broadcast({transitionPositionMessage(block), programInputMessage(block), previewInputMessage(block)});
}

void SwitcherSimulator::selectPreview(quint16 inputId, int block)
{
    std::lock_guard lock(m_mutex);
    m_model.mixEffectBlocks[block].previewInput = inputId;
    broadcast({previewInputMessage(block)});
}

void SwitcherSimulator::setNextTransitionSelection(quint8 selection, int block)
{
    std::lock_guard lock(m_mutex);
    m_model.mixEffectBlocks[block].nextTransitionSelection = selection;
    broadcast({transitionSettingsMessage(block)});
}

// Unlike the client's "CAuS", this does not look the input up, so a test can route an ID the model
// does not list. The aux index has to be valid.
void SwitcherSimulator::routeAux(int aux, quint16 inputId)
{
    std::lock_guard lock(m_mutex);
    m_model.auxSources[aux] = inputId;
    broadcast({auxSourceMessage(aux)});
}

void SwitcherSimulator::setKeyOnAir(int key, bool onAir)
{
    std::lock_guard lock(m_mutex);
    m_model.downstreamKeysOnAir[key] = onAir;
    broadcast({keyStateMessage(key)});
}

// The model keeps the whole name; only the message cuts it to 20 bytes. An unknown ID sends
// nothing.
void SwitcherSimulator::renameInput(quint16 inputId, const QString &longName)
{
    std::lock_guard lock(m_mutex);
    for (Model::Input &input : m_model.inputs) {
        if (input.id == inputId) {
            input.longName = longName;
            broadcast({inputPropertiesMessage(input)});
        }
    }
}

// The option is stored as given, without the range check that the client's "CAMI" goes through.
void SwitcherSimulator::setAudioMixOption(quint16 audioInputId, quint8 mixOption)
{
    std::lock_guard lock(m_mutex);
    for (Model::AudioInput &input : m_model.audioInputs) {
        if (input.id == audioInputId) {
            input.mixOption = mixOption;
            broadcast({audioInputMessage(input)});
        }
    }
}

// Outgoing packets stop in sendTo() and incoming ones are counted but not read. As nothing renews
// lastHeard, open sessions then run out after silenceTimeout.
void SwitcherSimulator::goSilent()
{
    std::lock_guard lock(m_mutex);
    m_silent = true;
}

// Takes effect in dumps sent from now on; clients with an open session are not told.
void SwitcherSimulator::answerWithVersion(quint16 major, quint16 minor)
{
    std::lock_guard lock(m_mutex);
    m_model.versionMajor = major;
    m_model.versionMinor = minor;
}

// Applies to both directions, since turn() and sendTo() both ask drop(). The seed makes the series
// of draws repeatable; which datagram meets which draw depends on their order. The share is a
// probability from 0 to 1.
void SwitcherSimulator::dropShare(double share, unsigned seed)
{
    std::lock_guard lock(m_mutex);
    m_dropShare = share;
    m_random.seed(seed);
}

// Sessions that are already open go on. A client still in the handshake that repeats its opening
// is rejected as well.
void SwitcherSimulator::rejectNewSessions(bool reject)
{
    std::lock_guard lock(m_mutex);
    m_rejecting = reject;
}

// Only announces the end: a session stays in the list until the client's Closed arrives or it runs
// out in turn().
void SwitcherSimulator::closeSessions()
{
    std::lock_guard lock(m_mutex);
    for (const Session &session : m_sessions)
        sendTo(hello(Closing, session.sessionId), session.client);
}

// Clients hear no Closing, as if the switcher had lost power. Later calls return at once, and the
// destructor relies on that. Model changes made afterwards are kept but not sent.
void SwitcherSimulator::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
    }
    // Wakes a poll that may have no timeout. The lock is released before the join, because the
    // thread needs it in turn() to see m_stopped.
    wake();
    m_thread.join();
    // Nothing listens any more: a test moving the clock must not wait for us.
    m_clock->removeListener(this);
    ::close(m_socket);
    // Closed only after the join, so the thread never polls or reads a descriptor that is gone.
    m_socket = -1;
}

// Sends the bytes as they are, leaving the model alone, so a test can send messages the model
// would not produce. They still get a packet ID and are repeated until acknowledged.
void SwitcherSimulator::sendCommands(const QByteArray &commands)
{
    std::lock_guard lock(m_mutex);
    const TimePoint now = m_clock->now();
    for (Session &session : m_sessions) {
        if (session.open)
            sendReliable(session, commands, now);
    }
}

// Bypasses numbering, repeats, silence and the drop share: the bytes must already hold any header
// they need. Sessions still in the handshake get them too.
void SwitcherSimulator::sendDatagram(const QByteArray &datagram)
{
    std::lock_guard lock(m_mutex);
    for (const Session &session : m_sessions)
        ::sendto(m_socket, datagram.constData(), size_t(datagram.size()), 0,
                 reinterpret_cast<const sockaddr *>(&session.client), sizeof session.client);
}

// The result of poll() is not looked at, as each turn tries the socket, the wake descriptor and
// the timers anyway. An interrupted or needless wake-up costs one empty turn.
void SwitcherSimulator::run()
{
    for (;;) {
        int waitMs = -1;
        if (!turn(waitMs))
            return;
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
        ::poll(fds, 2, waitMs);
    }
}

bool SwitcherSimulator::turn(int &waitMs)
{
    // Wake-ups first, then the generation, then the time: a move of the
    // clock after any of these wakes the next poll.
    uint64_t wakes = 0;
    // One read clears the counter, however many wake-ups have added up. With none pending it fails
    // at once, as the descriptor is non-blocking.
    [[maybe_unused]] const ssize_t drained = ::read(m_wake, &wakes, sizeof wakes);
    const uint64_t generation = m_clock->generation();
    const TimePoint now = m_clock->now();

    std::lock_guard lock(m_mutex);
    if (m_stopped) {
        // Reported on the way out too, so that whoever moved the clock is not left waiting for a
        // thread that is ending.
        m_clock->caughtUp(this, generation);
        return false;
    }
    // Larger than the 2047 bytes a header can state, so an oversized datagram keeps a size that
    // fails the length check in receive().
    QByteArray buffer(4096, Qt::Uninitialized);
    for (;;) {
        sockaddr_in from {};
        socklen_t fromLength = sizeof from;
        const ssize_t size = ::recvfrom(m_socket, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (size < 0) {
            // Neither error means that the socket is empty: the first is an interrupted call, the
            // second tells of an earlier datagram that met a closed port. Reading goes on with
            // what is queued.
            if (errno == EINTR || errno == ECONNREFUSED)
                continue;
            break;
        }
        // Counted ahead of the silence and drop checks, which datagramsHeard() depends on.
        ++m_datagramsHeard;
        if (m_silent || drop())
            continue;
        receive(QByteArray(buffer.constData(), size), from, now);
    }

    std::optional<TimePoint> deadline;
    // Keeps the earliest of the times handed to it; with no session it stays empty and the poll
    // waits for a wake-up.
    const auto due = [&deadline](TimePoint at) { deadline = deadline ? std::min(*deadline, at) : at; };
    for (auto session = m_sessions.begin(); session != m_sessions.end();) {
        if (!session->open) {
            // The hello answer goes again until it is acknowledged.
            if (now - session->helloAnsweredAt >= m_timings.resendInterval) {
                // Answers to a client's repeated openings count towards the limit too, as
                // answerHello() adds them up.
                if (session->helloAnswers >= kHelloAnswers) {
                    session = m_sessions.erase(session);
                    continue;
                }
                answerHello(*session, now);
            }
            // Worked out after a possible answer, which moves helloAnsweredAt to now, so the
            // deadline lies one interval ahead.
            due(session->helloAnsweredAt + m_timings.resendInterval);
            ++session;
            continue;
        }
        if (now - session->lastHeard >= m_timings.silenceTimeout) {
            session = m_sessions.erase(session); // the client has gone
            continue;
        }
        if (!m_silent) {
            for (InFlight &pending : session->inFlight) {
                if (pending.resendAt <= now) {
                    // The flag is set in the stored copy and so stays for further repeats: 0x08
                    // becomes 0x28. The packet ID must not change, or the client would take the
                    // repeat for new data.
                    pending.datagram[0] = char(pending.datagram[0] | kRetransmit);
                    pending.resendAt = now + m_timings.resendInterval;
                    sendTo(pending.datagram, session->client);
                }
            }
            // An empty reliable packet serves as a ping: the client's acknowledgement renews
            // lastHeard. Other reliable packets put it off, since they set lastReliableSent too.
            if (now - session->lastReliableSent >= m_timings.pingInterval)
                sendReliable(*session, {}, now);
        }
        due(session->lastHeard + m_timings.silenceTimeout);
        due(session->lastReliableSent + m_timings.pingInterval);
        for (const InFlight &pending : session->inFlight)
            due(pending.resendAt);
        ++session;
    }
    // Comes after the work is done, with the generation read at the start. A move made in the
    // meantime has a newer generation and is left for the next turn.
    m_clock->caughtUp(this, generation);
    waitMs = -1;
    if (deadline) {
        // Rounded up, since 1.2 ms cut to 1 would wake the poll early and make it spin until the
        // deadline. When the clock gives no real wait, the timeout stays -1 and a clock move has
        // to wake the thread.
        if (const auto wait = m_clock->realWaitUntil(*deadline))
            waitMs = int(std::chrono::ceil<std::chrono::milliseconds>(*wait).count());
    }
    return true;
}

void SwitcherSimulator::receive(const QByteArray &bytes, const sockaddr_in &from, TimePoint now)
{
    // The stated length must equal the datagram's size, so what follows can read the header
    // without further checks.
    if (bytes.size() < kHeaderBytes || (read16(bytes, 0) & 0x07ff) != bytes.size())
        return;
    const quint8 flagBits = quint8(bytes[0]) & 0xf8;
    const quint16 sessionId = read16(bytes, 2);
    const auto fromClient = [&from](const Session &session) {
        return session.client.sin_addr.s_addr == from.sin_addr.s_addr && session.client.sin_port == from.sin_port;
    };
    if (flagBits & kSyn) {
        if (bytes.size() == kHeaderBytes + 8)
            receiveHello(bytes, sessionId, from, now);
        return;
    }
    // The acknowledgement of our hello answer opens the session.
    auto opening = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const Session &session) {
        return fromClient(session) && !session.open && session.clientSessionId == sessionId;
    });
    if (opening != m_sessions.end()) {
        if (flagBits & kAck) {
            // Once this is set, a second acknowledgement of the hello no longer finds an unopened
            // session, so the dump is not sent twice.
            opening->open = true;
            opening->lastHeard = now;
            sendDump(*opening, now);
        }
        return;
    }
    auto found = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const Session &session) {
        return fromClient(session) && session.open && session.sessionId == sessionId;
    });
    if (found == m_sessions.end())
        return;
    found->lastHeard = now;
    if (flagBits & kAck) {
        const quint16 ackId = read16(bytes, 4) & kIdMask;
        // One acknowledgement settles all packets up to its ID: 7 clears 5, 6 and 7, even if those
        // for 5 and 6 were lost.
        found->inFlight.removeIf([ackId](const InFlight &pending) { return covers(ackId, pending.packetId); });
    }
    if (!(flagBits & kReliable))
        return;
    const quint16 id = read16(bytes, 10) & kIdMask;
    // Commands are applied strictly in order. With lastUsed at 4, packet 5 is applied, 3 or 4 is
    // only acknowledged again, and 6 is ignored without an answer. After 0x7fff comes 0.
    const quint16 expected = quint16((found->lastUsed + 1) & kIdMask);
    if (id != expected && !covers(found->lastUsed, id))
        return; // came past a lost packet: the client sends both again
    if (id == expected) {
        found->lastUsed = id;
        applyClientCommands(bytes.mid(kHeaderBytes));
    }
    // Repeats get an answer too, as the earlier one may have been lost. State changes caused by
    // the commands go out before this acknowledgement.
    sendTo(packet(kAck, found->sessionId, found->lastUsed, 0), found->client);
}

void SwitcherSimulator::receiveHello(const QByteArray &bytes, quint16 sessionId, const sockaddr_in &from, TimePoint now)
{
    const quint8 opcode = quint8(bytes[kHeaderBytes]);
    const auto fromClient = [&from](const Session &session) {
        return session.client.sin_addr.s_addr == from.sin_addr.s_addr && session.client.sin_port == from.sin_port;
    };
    if (opcode == OpenSession) {
        if (m_rejecting) {
            sendTo(hello(Rejected, sessionId), from);
            return;
        }
        // The same address, port and chosen ID mean a repeated opening, not a second session. A
        // new ID from the same port does start a new one.
        auto found = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const Session &session) {
            return fromClient(session) && session.clientSessionId == sessionId;
        });
        if (found != m_sessions.end()) {
            if (!found->open)
                answerHello(*found, now); // our answer was lost
            return;
        }
        Session session;
        session.client = from;
        session.clientSessionId = sessionId;
        // The answer carries the number without the top bit, while packets of the open session
        // carry it with the bit: 5 is sent as assigned and 0x8005 is used from then on.
        session.sessionId = quint16(kSessionBit | m_nextAssignedId);
        m_nextAssignedId = quint16((m_nextAssignedId + 1) & kIdMask);
        session.lastHeard = now;
        session.lastReliableSent = now;
        answerHello(session, now);
        m_sessions.append(std::move(session));
        return;
    }
    if (opcode == Closing || opcode == Closed) {
        const qsizetype before = m_sessions.size();
        m_sessions.removeIf([&](const Session &session) { return fromClient(session) && session.sessionId == sessionId; });
        // Tells an unknown session from a removed one: nothing is counted or answered for a
        // session that was not there.
        if (m_sessions.size() == before)
            return;
        if (opcode == Closing) {
            ++m_closingsHeard;
            sendTo(hello(Closed, sessionId), from);
        }
    }
}

// The first answer goes out plain; later ones bear the retransmit flag, judged by helloAnswers
// before it is raised.
void SwitcherSimulator::answerHello(Session &session, TimePoint now)
{
    sendTo(hello(Accepted, session.clientSessionId, quint16(session.sessionId & ~kSessionBit), session.helloAnswers > 0),
           session.client);
    ++session.helloAnswers;
    session.helloAnsweredAt = now;
}

void SwitcherSimulator::sendDump(Session &session, TimePoint now)
{
    QByteArray payload;
    for (const QByteArray &message : dumpMessages()) {
        // Messages are not split: one that would take the packet past the limit starts the next.
        // Each packet has its own ID, so a lost one is repeated alone.
        if (kHeaderBytes + payload.size() + message.size() > kLargestDatagram) {
            sendReliable(session, payload, now);
            payload.clear();
        }
        payload.append(message);
    }
    sendReliable(session, payload, now);
}

void SwitcherSimulator::applyClientCommands(const QByteArray &payload)
{
    int at = 0;
    while (payload.size() - at >= 8) {
        const int length = read16(payload, at);
        // A length below 8 would not get past its own header, and one beyond the payload would
        // read outside it. Either ends the parsing; commands before it stay applied.
        if (length < 8 || length > payload.size() - at)
            return;
        const QByteArray name = payload.mid(at + 4, 4);
        const QByteArray body = payload.mid(at + 8, length - 8);
        at += length;
        // Recorded before the checks, so tests also see commands that are refused below.
        m_receivedCommands.append({name, body});
        const auto byte = [&body](int offset) { return quint8(body[offset]); };
        const auto listed = [this](quint16 id) {
            return std::any_of(m_model.inputs.begin(), m_model.inputs.end(),
                               [id](const Model::Input &input) { return input.id == id; });
        };
        if ((name == "CPgI" || name == "CPvI") && body.size() >= 4) {
            const int block = byte(0);
            const quint16 source = read16(body, 2);
            // A refused command changes nothing and sends no message, though its packet is still
            // acknowledged by receive().
            if (block >= m_model.mixEffectBlocks.size() || !listed(source))
                continue;
            if (name == "CPgI") {
                m_model.mixEffectBlocks[block].programInput = source;
                broadcast({programInputMessage(block)});
            } else {
                m_model.mixEffectBlocks[block].previewInput = source;
                broadcast({previewInputMessage(block)});
            }
        } else if (name == "CAuS" && body.size() >= 4) {
            const int aux = byte(1);
            // Bit 0 of the first byte says that the source is meant to change; without it the
            // command is left alone. "CAMI" uses its first byte the same way for the mix option.
            if (!(byte(0) & 1) || aux >= m_model.auxSources.size() || !listed(read16(body, 2)))
                continue;
            m_model.auxSources[aux] = read16(body, 2);
            broadcast({auxSourceMessage(aux)});
        } else if (name == "CDsL" && body.size() >= 2) {
            const int key = byte(0);
            if (key >= m_model.downstreamKeysOnAir.size() || byte(1) > 1)
                continue;
            m_model.downstreamKeysOnAir[key] = byte(1);
            broadcast({keyStateMessage(key)});
        } else if (name == "CAMI" && body.size() >= 5) {
            if (!(byte(0) & 1) || byte(4) > MixFollowsVideo)
                continue;
            for (Model::AudioInput &input : m_model.audioInputs) {
                if (input.id == read16(body, 2)) {
                    input.mixOption = byte(4);
                    broadcast({audioInputMessage(input)});
                }
            }
        }
    }
}

// Joins the messages into one packet per open session, without the size limit that sendDump()
// keeps, so the list has to stay short. Sessions still opening are skipped and read the change in
// their dump. The callers hold m_mutex.
void SwitcherSimulator::broadcast(const QList<QByteArray> &messages)
{
    QByteArray payload;
    for (const QByteArray &message : messages)
        payload.append(message);
    const TimePoint now = m_clock->now();
    for (Session &session : m_sessions) {
        if (session.open)
            sendReliable(session, payload, now);
    }
}

void SwitcherSimulator::sendReliable(Session &session, const QByteArray &payload, TimePoint now)
{
    const quint16 id = session.nextPacketId;
    session.nextPacketId = quint16((id + 1) & kIdMask);
    const QByteArray datagram = packet(kReliable, session.sessionId, 0, id, payload);
    // Stored before sending, so that a packet lost or dropped in sendTo() is still there for
    // turn() to repeat. Only an acknowledgement covering its ID, or the end of the session,
    // removes it.
    session.inFlight.append({id, datagram, now + m_timings.resendInterval});
    session.lastReliableSent = now;
    sendTo(datagram, session.client);
}

void SwitcherSimulator::sendTo(const QByteArray &datagram, const sockaddr_in &client)
{
    // A failed or dropped send is not reported to the caller: for reliable packets the repeat
    // makes up for it, and for a lost acknowledgement the client's own repeat does.
    if (m_silent || m_stopped || drop())
        return;
    ::sendto(m_socket, datagram.constData(), size_t(datagram.size()), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr *>(&client), sizeof client);
}

bool SwitcherSimulator::drop()
{
    // A share of zero draws no number, so the random series starts with the first datagram after
    // dropping is switched on.
    if (m_dropShare <= 0)
        return false;
    return std::bernoulli_distribution(m_dropShare)(m_random);
}

void SwitcherSimulator::wake() const
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

// Runs on the thread that moves the clock and takes no lock: it only wakes the simulator's thread,
// which does the timed work in turn() and reports back through caughtUp().
void SwitcherSimulator::clockDidMove()
{
    wake();
}
