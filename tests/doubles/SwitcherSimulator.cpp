#include "tests/doubles/SwitcherSimulator.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

using namespace SwitcherProtocol;

SwitcherState SwitcherSimulator::defaultModel()
{
    SwitcherState state;
    state.versionMajor = kVersionMajor;
    state.versionMinor = kVersionMinor;
    state.productName = QStringLiteral("Test Switcher");
    state.hasTopology = true;
    const auto add = [&state](quint16 id, const QString &name, const QString &shortName, const char (&type)[5]) {
        state.inputs.append({id, name, shortName, *portTypeByte(platform::FourCC(type))});
    };
    add(0, QStringLiteral("Black"), QStringLiteral("BLK"), "blak");
    for (quint16 id = 1; id <= 4; ++id)
        add(id, QStringLiteral("Camera %1").arg(id), QStringLiteral("CAM%1").arg(id), "extn");
    add(1000, QStringLiteral("Color Bars"), QStringLiteral("BARS"), "colb");
    add(3010, QStringLiteral("Media Player 1"), QStringLiteral("MP1"), "mpfl");
    add(8001, QStringLiteral("Aux 1"), QStringLiteral("AUX1"), "auxo");
    add(8002, QStringLiteral("Aux 2"), QStringLiteral("AUX2"), "auxo");
    SwitcherState::MixEffectBlock block;
    block.programInput = 1;
    block.previewInput = 2;
    block.nextTransitionSelection = 1;
    state.mixEffectBlocks = {block};
    state.auxSources = {1, 2};
    state.downstreamKeysOnAir = {false, false};
    for (quint16 id = 1; id <= 4; ++id)
        state.audioInputs.append({id, 0, 0});
    state.audioInputs.append({1001, 2, 0});
    state.audioInputs.append({1201, 2, 0});
    return state;
}

SwitcherSimulator::SwitcherSimulator(platform::MonotonicClockPtr clock)
    : SwitcherSimulator(std::move(clock), defaultModel(), Timings())
{
}

SwitcherSimulator::SwitcherSimulator(platform::MonotonicClockPtr clock, SwitcherState model, Timings timings)
    : m_clock(std::move(clock))
    , m_timings(timings)
    , m_state(std::move(model))
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // any free port: tests run side by side
    socklen_t length = sizeof address;
    if (m_socket < 0 || m_wake < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("switcher simulator: no loopback socket");
    m_port = ntohs(address.sin_port);
    m_clock->addListener(this);
    m_thread = std::thread(&SwitcherSimulator::run, this);
}

SwitcherSimulator::~SwitcherSimulator()
{
    stop();
    m_clock->removeListener(this);
    ::close(m_wake);
}

SwitcherState SwitcherSimulator::state() const
{
    std::lock_guard lock(m_mutex);
    // A copy of its own: a shared one would be written in place by the
    // simulator's thread once the caller lets it go.
    SwitcherState copy = m_state;
    copy.inputs.detach();
    copy.mixEffectBlocks.detach();
    copy.auxSources.detach();
    copy.downstreamKeysOnAir.detach();
    copy.audioInputs.detach();
    return copy;
}

int SwitcherSimulator::sessionCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_sessions.size());
}

int SwitcherSimulator::datagramsHeard() const
{
    std::lock_guard lock(m_mutex);
    return m_datagramsHeard;
}

QList<Command> SwitcherSimulator::receivedCommands() const
{
    std::lock_guard lock(m_mutex);
    return m_receivedCommands;
}

QList<SwitcherSimulator::SessionInfo> SwitcherSimulator::sessions() const
{
    std::lock_guard lock(m_mutex);
    QList<SessionInfo> infos;
    for (const Session &session : m_sessions)
        infos.append({session.sessionId, ntohs(session.client.sin_port), session.channel.nextPacketId()});
    return infos;
}

void SwitcherSimulator::cut(int block)
{
    std::lock_guard lock(m_mutex);
    SwitcherState::MixEffectBlock &me = m_state.mixEffectBlocks[block];
    std::swap(me.programInput, me.previewInput);
    me.inTransition = false;
    me.position = 0;
    broadcast({m_state.transitionPositionCommand(block), m_state.programInputCommand(block),
               m_state.previewInputCommand(block)});
}

void SwitcherSimulator::autoTransition(int steps, int block)
{
    std::lock_guard lock(m_mutex);
    SwitcherState::MixEffectBlock &me = m_state.mixEffectBlocks[block];
    for (int step = 1; step < steps; ++step) {
        me.inTransition = true;
        me.position = quint16(step * kPositionScale / steps);
        broadcast({m_state.transitionPositionCommand(block)});
    }
    // The transition ends before the program changes, as on the switcher:
    // the new program is read with the position back at 0.
    me.inTransition = false;
    me.position = 0;
    std::swap(me.programInput, me.previewInput);
    broadcast({m_state.transitionPositionCommand(block), m_state.programInputCommand(block),
               m_state.previewInputCommand(block)});
}

void SwitcherSimulator::selectPreview(quint16 inputId, int block)
{
    std::lock_guard lock(m_mutex);
    m_state.mixEffectBlocks[block].previewInput = inputId;
    broadcast({m_state.previewInputCommand(block)});
}

void SwitcherSimulator::setNextTransitionSelection(quint8 selection, int block)
{
    std::lock_guard lock(m_mutex);
    m_state.mixEffectBlocks[block].nextTransitionSelection = selection;
    broadcast({m_state.transitionSelectionCommand(block)});
}

void SwitcherSimulator::routeAux(int aux, quint16 inputId)
{
    std::lock_guard lock(m_mutex);
    m_state.auxSources[aux] = inputId;
    broadcast({m_state.auxSourceCommand(aux)});
}

void SwitcherSimulator::setKeyOnAir(int key, bool onAir)
{
    std::lock_guard lock(m_mutex);
    m_state.downstreamKeysOnAir[key] = onAir;
    broadcast({m_state.keyStateCommand(key)});
}

void SwitcherSimulator::renameInput(quint16 inputId, const QString &longName)
{
    std::lock_guard lock(m_mutex);
    for (SwitcherState::Input &input : m_state.inputs) {
        if (input.id == inputId) {
            input.longName = longName;
            broadcast({m_state.inputPropertiesCommand(input)});
        }
    }
}

void SwitcherSimulator::setAudioMixOption(quint16 audioInputId, quint8 mixOption)
{
    std::lock_guard lock(m_mutex);
    for (SwitcherState::AudioInput &input : m_state.audioInputs) {
        if (input.id == audioInputId) {
            input.mixOption = mixOption;
            broadcast({m_state.audioInputCommand(input)});
        }
    }
}

void SwitcherSimulator::goSilent()
{
    std::lock_guard lock(m_mutex);
    m_silent = true;
}

void SwitcherSimulator::answerWithVersion(quint16 major, quint16 minor)
{
    std::lock_guard lock(m_mutex);
    m_state.versionMajor = major;
    m_state.versionMinor = minor;
}

void SwitcherSimulator::dropShare(double share, unsigned seed)
{
    std::lock_guard lock(m_mutex);
    m_dropShare = share;
    m_random.seed(seed);
}

void SwitcherSimulator::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
    }
    wake();
    m_thread.join();
    // Nothing listens any more: a test moving the clock must not wait for us.
    m_clock->removeListener(this);
    ::close(m_socket);
    m_socket = -1;
}

void SwitcherSimulator::sendCommands(const QByteArray &commands)
{
    std::lock_guard lock(m_mutex);
    const TimePoint now = m_clock->now();
    for (Session &session : m_sessions)
        sendReliable(session, commands, now);
}

void SwitcherSimulator::sendDatagram(const QByteArray &datagram)
{
    std::lock_guard lock(m_mutex);
    for (const Session &session : m_sessions)
        ::sendto(m_socket, datagram.constData(), size_t(datagram.size()), 0,
                 reinterpret_cast<const sockaddr *>(&session.client), sizeof session.client);
}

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
    // Wake-ups first, then the generation, then the time (see the link).
    uint64_t wakes = 0;
    [[maybe_unused]] const ssize_t drained = ::read(m_wake, &wakes, sizeof wakes);
    const uint64_t generation = m_clock->generation();
    const TimePoint now = m_clock->now();

    std::lock_guard lock(m_mutex);
    if (m_stopped) {
        m_clock->caughtUp(this, generation);
        return false;
    }
    QByteArray buffer(kMaxDatagramSize + 1, Qt::Uninitialized);
    for (;;) {
        sockaddr_in from {};
        socklen_t fromLength = sizeof from;
        const ssize_t size = ::recvfrom(m_socket, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (size < 0) {
            if (errno == EINTR || errno == ECONNREFUSED)
                continue;
            break;
        }
        ++m_datagramsHeard;
        if (m_silent || drop())
            continue;
        receive(QByteArray(buffer.constData(), size), from, now);
    }

    std::optional<TimePoint> deadline;
    const auto due = [&deadline](TimePoint at) { deadline = deadline ? std::min(*deadline, at) : at; };
    for (auto session = m_sessions.begin(); session != m_sessions.end();) {
        if (now - session->lastHeard >= m_timings.silenceTimeout) {
            session = m_sessions.erase(session); // the client has gone
            continue;
        }
        if (!m_silent) {
            for (const QByteArray &datagram : session->channel.resendsDue(now))
                sendTo(datagram, session->client);
            if (now - session->lastReliableSent >= m_timings.pingInterval)
                sendReliable(*session, {}, now); // keeps the session alive
        }
        due(session->lastHeard + m_timings.silenceTimeout);
        due(session->lastReliableSent + m_timings.pingInterval);
        if (const auto resend = session->channel.nextResend())
            due(*resend);
        ++session;
    }
    m_clock->caughtUp(this, generation);
    waitMs = -1;
    if (deadline) {
        if (const auto wait = m_clock->realWaitUntil(*deadline))
            waitMs = int(std::chrono::ceil<std::chrono::milliseconds>(*wait).count());
    }
    return true;
}

void SwitcherSimulator::receive(const QByteArray &bytes, const sockaddr_in &from, TimePoint now)
{
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return;
    const auto sameClient = [&from](const Session &session) {
        return session.client.sin_addr.s_addr == from.sin_addr.s_addr && session.client.sin_port == from.sin_port;
    };
    if (header->flags & FlagHello) {
        if (quint8(bytes[kHeaderSize]) != HelloConnect)
            return;
        auto found = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const Session &session) {
            return sameClient(session) && session.clientSessionId == header->sessionId;
        });
        if (found != m_sessions.end()) {
            // Our answer was lost: answer again; the dump is resent on its own.
            sendTo(datagram(FlagHello, header->sessionId, 0, 0, helloBody(HelloAccepted, found->sessionId)), from);
            return;
        }
        Session session {from, header->sessionId, m_nextSessionId, SwitcherReliableChannel(m_timings.resendInterval),
                         now, now};
        m_nextSessionId = quint16(m_nextSessionId == 0xffff ? 0x8001 : m_nextSessionId + 1);
        sendTo(datagram(FlagHello, header->sessionId, 0, 0, helloBody(HelloAccepted, session.sessionId)), from);
        QByteArray payload;
        for (const QByteArray &command : m_state.dumpCommands()) {
            if (payload.size() + command.size() > kMaxPayloadSize) {
                sendReliable(session, payload, now);
                payload.clear();
            }
            payload.append(command);
        }
        sendReliable(session, payload, now);
        m_sessions.append(std::move(session));
        return;
    }
    auto found = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const Session &session) {
        return sameClient(session) && session.sessionId == header->sessionId;
    });
    if (found == m_sessions.end())
        return;
    found->lastHeard = now;
    if (header->flags & FlagAck)
        found->channel.acknowledged(header->ackId);
    if (!(header->flags & FlagReliable))
        return;
    const SwitcherReliableChannel::Arrival arrival = found->channel.received(header->packetId);
    if (arrival == SwitcherReliableChannel::Arrival::TooEarly)
        return;
    sendTo(datagram(FlagAck, found->sessionId, found->channel.lastUsed(), 0), found->client);
    if (arrival == SwitcherReliableChannel::Arrival::Next) {
        if (const auto commands = readCommands(bytes.mid(kHeaderSize)))
            applyClientCommands(*commands);
    }
}

void SwitcherSimulator::applyClientCommands(const QList<Command> &commands)
{
    for (const Command &command : commands) {
        const QByteArray &body = command.body;
        const auto byte = [&body](int offset) { return quint8(body[offset]); };
        m_receivedCommands.append(command);
        if ((command.name == kSetProgramInput || command.name == kSetPreviewInput) && body.size() >= kProgramInputSize) {
            const int block = byte(0);
            if (block >= m_state.mixEffectBlocks.size() || !m_state.hasInput(u16(body, 2)))
                continue;
            if (command.name == kSetProgramInput) {
                m_state.mixEffectBlocks[block].programInput = u16(body, 2);
                broadcast({m_state.programInputCommand(block)});
            } else {
                m_state.mixEffectBlocks[block].previewInput = u16(body, 2);
                broadcast({m_state.previewInputCommand(block)});
            }
        } else if (command.name == kSetAuxSource && body.size() >= kAuxSourceSize) {
            const int aux = byte(1);
            if (!(byte(0) & 1) || aux >= m_state.auxSources.size() || !m_state.hasInput(u16(body, 2)))
                continue;
            m_state.auxSources[aux] = u16(body, 2);
            broadcast({m_state.auxSourceCommand(aux)});
        } else if (command.name == kSetKeyOnAir && body.size() >= kKeyStateSize) {
            const int key = byte(0);
            if (key >= m_state.downstreamKeysOnAir.size() || byte(1) > 1)
                continue;
            m_state.downstreamKeysOnAir[key] = byte(1);
            broadcast({m_state.keyStateCommand(key)});
        } else if (command.name == kSetAudioInput && body.size() >= kSetAudioInputSize) {
            if (!(byte(0) & 1) || byte(4) > 2)
                continue;
            for (SwitcherState::AudioInput &input : m_state.audioInputs) {
                if (input.id == u16(body, 2)) {
                    input.mixOption = byte(4);
                    broadcast({m_state.audioInputCommand(input)});
                }
            }
        }
    }
}

void SwitcherSimulator::broadcast(const QList<QByteArray> &commands)
{
    QByteArray payload;
    for (const QByteArray &command : commands)
        payload.append(command);
    const TimePoint now = m_clock->now();
    for (Session &session : m_sessions)
        sendReliable(session, payload, now);
}

void SwitcherSimulator::sendReliable(Session &session, const QByteArray &payload, TimePoint now)
{
    const QByteArray packet = datagram(FlagReliable, session.sessionId, 0, session.channel.nextPacketId(), payload);
    session.channel.sent(packet, now);
    session.lastReliableSent = now;
    sendTo(packet, session.client);
}

void SwitcherSimulator::sendTo(const QByteArray &datagram, const sockaddr_in &client)
{
    if (m_silent || m_stopped || drop())
        return;
    ::sendto(m_socket, datagram.constData(), size_t(datagram.size()), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr *>(&client), sizeof client);
}

bool SwitcherSimulator::drop()
{
    if (m_dropShare <= 0)
        return false;
    return std::bernoulli_distribution(m_dropShare)(m_random);
}

void SwitcherSimulator::wake() const
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void SwitcherSimulator::clockDidMove()
{
    wake();
}
