/*
 * Keeps one UDP session with a switcher alive and mirrors the switcher's state. connect() opens
 * the socket, starts a thread and blocks until the phase, which goes from Hello through Dump to
 * Connected, settles on success or failure. From then on the thread alternates between a turn,
 * which reads datagrams, checks time-outs and sends what is due, and a poll on the socket and an
 * eventfd. Other threads only queue commands, change callbacks or read under a lock, and wake the
 * thread through the eventfd. m_stateMutex guards phase, cache and queue; m_callbackMutex guards
 * the callback lists, and m_dispatchMutex is held while an event is delivered.
 */
#include "app/SwitcherLinkSession.h"

#include "app/SwitcherProtocol.h"

#include <QtDebug>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

using namespace SwitcherProtocol;

namespace {

// How long poll may sleep for a wait of the clock, rounded up so that the
// deadline has come when it wakes.
int waitMilliseconds(std::optional<platform::MonotonicClock::Duration> wait)
{
    // poll takes -1 as no time limit: the thread then sleeps until a datagram or a wake-up
    // arrives.
    if (!wait)
        return -1;
    // A wait of 1.2 ms becomes 2 ms; rounded down, the thread would wake too early and go round
    // again with nothing due. The cap of a minute keeps the value within int, and a wake at the
    // cap merely costs one more turn.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    return int(std::min<long long>(ms, 60'000));
}

bool samePeer(const sockaddr_storage &a, const sockaddr_storage &b)
{
    // Only family, port and address are compared, field by field. Comparing the whole structures
    // would also compare padding and fields that do not identify the peer.
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto &x = reinterpret_cast<const sockaddr_in &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

} // namespace

// The session and its thread share this object, so the descriptors are closed only when both have
// let go, and poll never waits on a number the system has already given to something else.
SwitcherLinkSession::Descriptors::~Descriptors()
{
    if (socket >= 0)
        ::close(socket);
    if (wake >= 0)
        ::close(wake);
}

void SwitcherLinkSession::Descriptors::wakeUp() const
{
    // The write adds one to the eventfd's counter, which stays readable until turn() reads it. A
    // wake-up sent before the thread reaches poll is therefore kept, and several in a row collapse
    // into one.
    const uint64_t one = 1;
    // A full counter already wakes the thread; nothing else can fail here.
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
}

std::shared_ptr<SwitcherLinkSession> SwitcherLinkSession::create(platform::MonotonicClockPtr clock, Timings timings)
{
    // The session must belong to a shared_ptr from the start, because connect() hands
    // weak_from_this() to the thread.
    return std::shared_ptr<SwitcherLinkSession>(new SwitcherLinkSession(std::move(clock), timings));
}

SwitcherLinkSession::SwitcherLinkSession(platform::MonotonicClockPtr clock, Timings timings)
    : m_clock(std::move(clock))
    , m_timings(timings)
    , m_descriptors(std::make_shared<Descriptors>())
    , m_channel(timings.resendInterval)
{
}

SwitcherLinkSession::~SwitcherLinkSession()
{
    // The order matters: the clock must stop calling this object first, the closing message needs
    // the socket and the phase as they are, and only then is the thread woken and awaited.
    m_clock->removeListener(this);
    sendClosing();
    // There is no thread when connect() was never called or failed before starting it.
    if (m_thread.joinable()) {
        // The thread finds the session gone at its next turn.
        m_descriptors->wakeUp();
        // When the last reference is dropped on the session's own thread, this destructor runs
        // there, and a thread cannot join itself. Once detached, it goes on in run() with its own
        // hold on the descriptors, is woken by the write above, fails to lock the session and
        // returns.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // the last holder let go inside a callback
        else
            m_thread.join();
    }
}

// Blocks the caller until the handshake and the whole state dump are done or have failed; 0 is
// success. It may be called once per session.
platform::FourCC SwitcherLinkSession::connect(const QString &address, quint16 port)
{
    Q_ASSERT(!m_thread.joinable());
    const QByteArray text = address.trimmed().toLatin1();
    auto *v4 = reinterpret_cast<sockaddr_in *>(&m_peer);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&m_peer);
    // Only numeric addresses are accepted, IPv4 tried before IPv6. A host name is not resolved and
    // ends as ConnectInvalidAddress. Both pointers refer to the same storage, m_peer.
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        m_peerLength = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        m_peerLength = sizeof(sockaddr_in6);
    } else {
        return SwitcherCode::ConnectInvalidAddress;
    }
    m_peerText = QStringLiteral("%1 port %2").arg(QString::fromLatin1(text)).arg(port);

    // The socket is left unconnected and non-blocking: turn() reads until nothing is left, and
    // each datagram's sender has to be compared with m_peer.
    m_descriptors->socket = ::socket(m_peer.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    m_descriptors->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_descriptors->socket < 0 || m_descriptors->wake < 0) {
        qWarning("Switcher link: no socket for %s (%s)", qPrintable(m_peerText), std::strerror(errno));
        return SwitcherCode::ConnectNetworkError;
    }

    // Our own session ID for the hello: any value without the top bit, which
    // marks the IDs the switcher assigns.
    std::random_device random;
    // The remainder runs from 0 to kAssignedSessionBit - 2, so the ID lies between 1 and
    // kAssignedSessionBit - 1. It is never 0, which elsewhere means that no ID is known yet.
    m_clientSessionId = quint16(1 + random() % (kAssignedSessionBit - 1));
    // These times are set before the thread exists and belong to it afterwards, which is why they
    // have no lock. Setting m_nextHello to now makes the very first turn send the hello.
    const TimePoint now = m_clock->now();
    m_connectDeadline = now + m_timings.answerTimeout;
    m_nextHello = now;
    m_lastHeard = now;
    m_lastReliableSent = now;
    {
        std::lock_guard lock(m_stateMutex);
        m_phase = Phase::Hello;
    }
    // Registered before the thread starts, because its turns report back to the clock by this
    // listener. The eventfd is already open, so a clock move can wake it at once.
    m_clock->addListener(this);
    // The thread gets a weak reference to the session, so that it does not keep the session alive,
    // but a strong one to the descriptors it polls.
    m_thread = std::thread(&SwitcherLinkSession::run, weak_from_this(), m_descriptors);

    std::unique_lock lock(m_stateMutex);
    // The session thread always answers: the answer time-out ends the wait.
    m_connectDone.wait(lock, [this] { return m_connectResult.has_value(); });
    // The result is an optional because 0 is itself an answer. After a failure the thread ends by
    // itself and the destructor joins it.
    return *m_connectResult;
}

bool SwitcherLinkSession::isConnected() const
{
    std::lock_guard lock(m_stateMutex);
    // False during the handshake and the dump as well as after a loss, so no partly read state
    // counts as connected.
    return m_phase == Phase::Connected;
}

bool SwitcherLinkSession::send(const QByteArray &command)
{
    {
        // The phase test and the append share one lock, so a command cannot be queued after the
        // phase has left Connected. The thread picks the queue up in sendQueuedCommands().
        std::lock_guard lock(m_stateMutex);
        if (m_phase != Phase::Connected)
            return false;
        m_queuedCommands.append(command);
    }
    m_descriptors->wakeUp();
    return true;
}

bool SwitcherLinkSession::addCallback(Target target, int key, std::shared_ptr<SwitcherEventCallback> callback)
{
    if (!callback)
        return false;
    std::lock_guard lock(m_callbackMutex);
    auto &list = m_callbacks[{target, key}];
    // Callbacks are compared by pointer and only within this target and key, so the same one may
    // be registered for several objects. The session owns what is registered: a callback that
    // itself holds the session keeps it alive until it is removed.
    if (std::find(list.begin(), list.end(), callback) != list.end())
        return false;
    list.push_back(std::move(callback));
    return true;
}

bool SwitcherLinkSession::removeCallback(Target target, int key, const std::shared_ptr<SwitcherEventCallback> &callback)
{
    // Off the session thread, wait for the event being delivered, so that the
    // callback is not running once this returns.
    std::unique_lock<std::mutex> dispatching;
    // dispatch() holds m_dispatchMutex for a whole event. A callback that removes itself or
    // another is already inside that lock, and taking it again would deadlock. For the same reason
    // a caller on another thread must not hold a lock that a callback needs.
    if (std::this_thread::get_id() != m_thread.get_id())
        dispatching = std::unique_lock(m_dispatchMutex);
    // Declared before the lock below and so destroyed after it is released: a callback's
    // destructor may run code that needs m_callbackMutex.
    std::shared_ptr<SwitcherEventCallback> removed; // released outside the lock
    std::lock_guard lock(m_callbackMutex);
    auto found = m_callbacks.find({target, key});
    if (!callback || found == m_callbacks.end())
        return false;
    auto &list = found->second;
    auto position = std::find(list.begin(), list.end(), callback);
    if (position == list.end())
        return false;
    removed = std::move(*position);
    list.erase(position);
    return true;
}

void SwitcherLinkSession::run(std::weak_ptr<SwitcherLinkSession> weakSession, std::shared_ptr<Descriptors> descriptors)
{
    for (;;) {
        int waitMs = -1;
        {
            // The strong reference lasts for one turn only. While the thread sleeps in poll it
            // holds just the weak one, so the owner can destroy the session at that time.
            const std::shared_ptr<SwitcherLinkSession> session = weakSession.lock();
            if (!session || !session->turn(waitMs))
                return;
        } // the last holder may have been this turn's callbacks: the session may be gone now
        // The results of poll are not needed: turn() reads both descriptors without blocking and
        // works out again what is due, so an early or interrupted wake does no harm.
        pollfd fds[2] = {{descriptors->socket, POLLIN, 0}, {descriptors->wake, POLLIN, 0}};
        ::poll(fds, 2, waitMs);
    }
}

// One pass of the session's thread: read all that has arrived, judge the time-outs, send what is
// due, then compute how long to sleep. False ends the thread; waitMs is set only when the answer
// is true.
bool SwitcherLinkSession::turn(int &waitMs)
{
    // Take the wake-ups first, then the generation, then the time: a move of
    // the clock after any of these wakes the next poll, so none is missed.
    uint64_t wakes = 0;
    // Reading resets the counter to 0. With no wake-up pending the read fails at once instead of
    // blocking.
    [[maybe_unused]] const ssize_t drained = ::read(m_descriptors->wake, &wakes, sizeof wakes);
    const uint64_t generation = m_clock->generation();
    const TimePoint now = m_clock->now();

    QByteArray buffer(kMaxDatagramSize + 1, Qt::Uninitialized);
    for (;;) {
        sockaddr_storage from {};
        socklen_t fromLength = sizeof from;
        const ssize_t size = ::recvfrom(m_descriptors->socket, buffer.data(), size_t(buffer.size()),
                                        MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (size < 0) {
            // An ICMP refusal of an earlier datagram can surface here as ECONNREFUSED. It says
            // nothing about datagrams still waiting, so reading goes on, and the time-outs decide
            // whether the switcher is gone.
            if (errno == EINTR || errno == ECONNREFUSED)
                continue;
            break; // EAGAIN: nothing more for now
        }
        if (!samePeer(from, m_peer))
            continue; // only the switcher this session connected to is heard
        // With MSG_TRUNC, size is the datagram's real length and can exceed the buffer. This test
        // must come before the copy below, which would otherwise read past the buffer's end.
        if (size > kMaxDatagramSize) {
            dropMalformed("larger than a datagram of the protocol");
            continue;
        }
        receive(QByteArray(buffer.constData(), size), now);
    }

    // The time-outs are judged after the socket has been emptied, so an answer that was already
    // waiting counts before the session is given up.
    Phase phase;
    {
        std::lock_guard lock(m_stateMutex);
        phase = m_phase;
    }
    if (phase == Phase::Hello || phase == Phase::Dump) {
        if (now >= m_connectDeadline) {
            if (phase == Phase::Dump)
                qWarning("Switcher link: %s opened a session but did not send its whole state in time",
                         qPrintable(m_peerText));
            finishConnect(SwitcherCode::ConnectNoResponse);
        } else if (phase == Phase::Hello && now >= m_nextHello) {
            sendHello();
            m_nextHello = now + m_timings.resendInterval;
        }
    } else if (phase == Phase::Connected) {
        // Two different failures end a connection: hearing nothing at all, and hearing a switcher
        // that never acknowledges our packets. The second is needed because its own traffic keeps
        // m_lastHeard fresh.
        const std::optional<TimePoint> oldest = m_channel.oldestSentAt();
        if (now - m_lastHeard >= m_timings.silenceTimeout)
            lose("nothing heard from it", true);
        else if (oldest && now - *oldest >= m_timings.silenceTimeout)
            lose("it acknowledges nothing we send", true);
    }

    {
        // Read again, because finishConnect() or lose() may just have ended the session, and then
        // nothing more may be sent.
        std::lock_guard lock(m_stateMutex);
        phase = m_phase;
    }
    if (phase == Phase::Connected) {
        // Commands go first: sending them renews m_lastReliableSent, so the keep-alive below is
        // skipped in a turn that has already sent something.
        sendQueuedCommands(now);
        for (const QByteArray &datagram : m_channel.resendsDue(now))
            sendDatagram(datagram);
        if (now - m_lastReliableSent >= m_timings.keepAliveInterval)
            sendReliable({}, now);
    } else if (phase == Phase::Dump) {
        for (const QByteArray &datagram : m_channel.resendsDue(now))
            sendDatagram(datagram);
    }
    // Reports the generation read at the top of the turn, not the current one, so a clock move
    // made during this turn is not claimed as handled.
    m_clock->caughtUp(this, generation);
    if (phase == Phase::Failed || phase == Phase::Lost) {
        m_clock->removeListener(this); // nothing here waits on the clock any more
        return false;
    }

    // Each deadline here mirrors a check above, so a new timed action needs both. For example,
    // with the switcher last heard at 10 s, a silence limit of 5 s, and a keep-alive due at 13 s,
    // the thread sleeps until 13 s rather than 15 s.
    TimePoint deadline = phase == Phase::Connected ? m_lastHeard + m_timings.silenceTimeout : m_connectDeadline;
    if (phase == Phase::Hello)
        deadline = std::min(deadline, m_nextHello);
    if (phase == Phase::Connected) {
        deadline = std::min(deadline, m_lastReliableSent + m_timings.keepAliveInterval);
        if (const auto oldest = m_channel.oldestSentAt())
            deadline = std::min(deadline, *oldest + m_timings.silenceTimeout);
    }
    if (const auto resend = m_channel.nextResend())
        deadline = std::min(deadline, *resend);
    waitMs = waitMilliseconds(m_clock->realWaitUntil(deadline));
    return true;
}

void SwitcherLinkSession::receive(const QByteArray &datagram, TimePoint now)
{
    const std::optional<Header> header = readHeader(datagram);
    if (!header) {
        dropMalformed("its header does not match its size");
        return;
    }
    Phase phase;
    quint16 sessionId;
    {
        std::lock_guard lock(m_stateMutex);
        phase = m_phase;
        sessionId = m_sessionId;
    }
    // Hello packets are handled before the session ID is compared, because answers to our hello
    // carry the ID we chose and not the assigned one.
    if (header->flags & FlagHello) {
        receiveHello(*header, datagram, phase, now);
        return;
    }
    if (phase != Phase::Dump && phase != Phase::Connected)
        return;
    if (sessionId == 0) {
        // The answer to our hello did not say the session's ID: the first
        // reliable packet of the state dump does.
        if (!(header->flags & FlagReliable) || header->sessionId == 0)
            return;
        sessionId = header->sessionId;
        std::lock_guard lock(m_stateMutex);
        m_sessionId = sessionId;
    }
    if (header->sessionId != sessionId) {
        dropMalformed("another session's ID");
        return;
    }
    // Set only after the ID has matched, so packets of another session do not keep this one alive.
    m_lastHeard = now;
    if (header->flags & FlagAck)
        m_channel.acknowledged(header->ackId);
    if (header->flags & FlagRequestResend) {
        for (const QByteArray &again : m_channel.resendFrom(header->resendFrom, now))
            sendDatagram(again);
    }
    if (header->flags & FlagReliable) {
        switch (m_channel.received(header->packetId)) {
        case SwitcherReliableChannel::Arrival::Next:
            // Acknowledged before the commands are read, because their callbacks run on this
            // thread and may take a while. A packet whose commands turn out malformed is therefore
            // acknowledged too and not asked for again.
            sendAck();
            receiveCommands(datagram.mid(kHeaderSize), now);
            break;
        case SwitcherReliableChannel::Arrival::AlreadyUsed:
            sendAck(); // our acknowledgement was lost
            break;
        case SwitcherReliableChannel::Arrival::TooEarly:
            break; // a packet before it was lost; both come again in order
        }
    }
}

// Sorts hello packets by the ID in their header: our own ID marks an answer to our hello, the
// assigned ID a message about the open session, of which only a closing is acted on.
void SwitcherLinkSession::receiveHello(const Header &header, const QByteArray &datagram, Phase phase, TimePoint now)
{
    const quint8 opcode = quint8(datagram[kHeaderSize]);
    if (header.sessionId == m_clientSessionId && (phase == Phase::Hello || phase == Phase::Dump)) {
        if (opcode == HelloAccepted) {
            // Our acknowledgement ends the handshake; the switcher sends the
            // answer again until it has it.
            sendDatagram(SwitcherProtocol::datagram(FlagAck, m_clientSessionId, 0, 0));
            // A repeated answer is acknowledged again but must not reset the ID or the phase,
            // since the dump may already be under way.
            if (phase == Phase::Dump)
                return;
            // Some switchers leave the assigned ID out of the answer (0 there):
            // their first reliable packet then tells it in its header.
            const quint16 answered = u16(datagram, kHeaderSize + 2);
            m_lastHeard = now;
            std::lock_guard lock(m_stateMutex);
            // An answered 3 is stored as 0x8003, with the top bit of assigned IDs set. A 0 stays
            // 0, which tells receive() to take the ID from the first reliable packet.
            m_sessionId = answered != 0 ? quint16(answered | kAssignedSessionBit) : 0;
            m_phase = Phase::Dump;
        } else if (opcode == HelloRejected && phase == Phase::Hello) {
            qWarning("Switcher link: %s refused the session (it serves as many clients as it can)",
                     qPrintable(m_peerText));
            finishConnect(SwitcherCode::ConnectRejected);
        }
        return;
    }
    quint16 sessionId;
    {
        std::lock_guard lock(m_stateMutex);
        sessionId = m_sessionId;
    }
    if (sessionId == 0 || header.sessionId != sessionId || opcode != HelloClosing
        || (phase != Phase::Dump && phase != Phase::Connected))
        return; // the answer to our closing, or not for this session
    sendDatagram(SwitcherProtocol::datagram(FlagHello, sessionId, 0, 0, helloBody(HelloClosed)));
    if (phase == Phase::Dump) {
        qWarning("Switcher link: %s closed the session before it sent its state", qPrintable(m_peerText));
        finishConnect(SwitcherCode::ConnectRejected);
    } else {
        // Passes false because the switcher ended the session itself and has just been answered.
        lose("it closed the session", false);
    }
}

void SwitcherLinkSession::receiveCommands(const QByteArray &payload, TimePoint now)
{
    const std::optional<QList<Command>> commands = readCommands(payload);
    if (!commands) {
        dropMalformed("a command's length runs past the packet");
        return;
    }
    Phase phase;
    {
        std::lock_guard lock(m_stateMutex);
        phase = m_phase;
    }
    if (phase != Phase::Dump && phase != Phase::Connected)
        return;
    // The phase decides how the packet is used: during the dump it fills the state silently, and
    // once connected each message also raises events.
    const bool initial = phase == Phase::Dump;
    if (initial) {
        // The version comes first; the rest of another version's dump is not read.
        for (const Command &command : *commands) {
            // The major version is at offset 0 and the minor at 2. The size is tested before
            // either is read, and a differing minor version is accepted.
            if (command.name == kVersion && command.body.size() >= kVersionSize && u16(command.body, 0) != kVersionMajor) {
                qWarning("Switcher link: %s speaks protocol version %d.%d, this link speaks %d.x",
                         qPrintable(m_peerText), u16(command.body, 0), u16(command.body, 2), kVersionMajor);
                finishConnect(SwitcherCode::ConnectIncompatible);
                return;
            }
        }
    }
    // The whole packet is checked on a copy first: a packet with one bad
    // message changes nothing.
    bool valid = false;
    bool complete = false;
    bool versionKnown = false;
    {
        std::lock_guard lock(m_stateMutex);
        SwitcherState checked = m_state;
        valid = checked.apply(*commands, initial, &complete).has_value();
        // During the dump the checked copy becomes the state. Once connected, the copy was only a
        // trial and is dropped, because the messages are applied one by one further down.
        if (valid && initial) {
            m_state = std::move(checked);
            versionKnown = m_state.versionMajor == kVersionMajor;
        }
    }
    if (!valid) {
        dropMalformed("a message out of range or too short");
        return;
    }
    if (initial) {
        // The dump may span many packets. The connection is finished only when apply() reports its
        // end, and the version is then judged from the state gathered so far, not from this packet
        // alone.
        if (!complete)
            return;
        if (!versionKnown) {
            qWarning("Switcher link: %s did not say its protocol version", qPrintable(m_peerText));
            finishConnect(SwitcherCode::ConnectIncompatible);
            return;
        }
        m_lastHeard = now;
        finishConnect(0);
        return;
    }
    // Then one message at a time, each followed by its events, so that a
    // callback reads the state as that message left it.
    for (const Command &command : *commands) {
        std::optional<QList<SwitcherState::Event>> events;
        {
            std::lock_guard lock(m_stateMutex);
            // The lock covers only the change itself and is released before dispatch(), because
            // callbacks read the state back through the session, which takes the same mutex.
            events = m_state.apply({command}, false);
        }
        for (const SwitcherState::Event &event : events.value_or(QList<SwitcherState::Event>())) {
            Target target = Target::Input;
            // Target::Switcher has no counterpart among the state's events; it is dispatched only
            // from lose().
            switch (event.target) {
            case SwitcherState::Event::Target::Input: target = Target::Input; break;
            case SwitcherState::Event::Target::Aux: target = Target::Aux; break;
            case SwitcherState::Event::Target::MixEffectBlock: target = Target::MixEffectBlock; break;
            case SwitcherState::Event::Target::DownstreamKey: target = Target::DownstreamKey; break;
            case SwitcherState::Event::Target::AudioInput: target = Target::AudioInput; break;
            }
            dispatch(target, event.key, event.code);
        }
    }
}

void SwitcherLinkSession::sendDatagram(const QByteArray &datagram) const
{
    // A datagram lost here is sent again like one lost on the way.
    [[maybe_unused]] const ssize_t sent = ::sendto(m_descriptors->socket, datagram.constData(), size_t(datagram.size()),
                                                   MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&m_peer), m_peerLength);
}

void SwitcherLinkSession::sendHello()
{
    // Repeated hellos keep the same ID and carry FlagResend from the second one on.
    sendDatagram(datagram(quint8(FlagHello | (m_helloSent ? FlagResend : 0)), m_clientSessionId, 0, 0,
                          helloBody(HelloConnect)));
    m_helloSent = true;
}

void SwitcherLinkSession::sendAck()
{
    // Packet ID 0 goes with packets that are not reliable: an acknowledgement takes no number and
    // is not itself acknowledged. m_sessionId is read without the lock because only this thread
    // writes it.
    sendDatagram(datagram(FlagAck, m_sessionId, m_channel.lastUsed(), 0));
}

void SwitcherLinkSession::sendReliable(const QByteArray &payload, TimePoint now)
{
    // Every reliable packet also acknowledges what we have used: an empty
    // one is the keep-alive.
    const QByteArray packet = datagram(FlagReliable | FlagAck, m_sessionId, m_channel.lastUsed(), m_channel.nextPacketId(),
                                       payload);
    // Recorded with the channel before it goes out, so that a failed or lost send is repeated by
    // resendsDue() or at the switcher's request.
    m_channel.sent(packet, now);
    m_lastReliableSent = now;
    sendDatagram(packet);
}

void SwitcherLinkSession::sendQueuedCommands(TimePoint now)
{
    QList<QByteArray> queued;
    {
        // The swap keeps the lock short. A command queued after it waits for the next turn, which
        // send() triggers by its wake-up.
        std::lock_guard lock(m_stateMutex);
        queued.swap(m_queuedCommands);
    }
    QByteArray payload;
    for (const QByteArray &command : queued) {
        // Packs commands in order into as few packets as this allows: with a limit of 1000 bytes,
        // commands of 600, 300 and 200 bytes go out as 900 and 200. The test for an empty payload
        // stops an oversized first command from sending an empty packet ahead of it.
        if (!payload.isEmpty() && payload.size() + command.size() > kMaxPayloadSize) {
            sendReliable(payload, now);
            payload.clear();
        }
        payload.append(command);
    }
    if (!payload.isEmpty())
        sendReliable(payload, now);
}

// Sends one closing and does not wait for the answer. It acts only in Dump and Connected, so it
// does nothing once the session has failed or been lost. It takes the lock because the destructor
// may call it from any thread.
void SwitcherLinkSession::sendClosing() const
{
    quint16 sessionId;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_phase != Phase::Dump && m_phase != Phase::Connected)
            return;
        sessionId = m_sessionId;
    }
    if (sessionId == 0)
        return; // no ID to close by: the switcher drops the silent session itself
    if (m_descriptors->socket >= 0)
        sendDatagram(datagram(FlagHello, sessionId, 0, 0, helloBody(HelloClosing)));
}

void SwitcherLinkSession::lose(const char *why, bool tellSwitcher)
{
    // Must come before the phase changes, since sendClosing() stays silent once the phase is Lost.
    if (tellSwitcher)
        sendClosing();
    {
        std::lock_guard lock(m_stateMutex);
        m_phase = Phase::Lost;
    }
    qWarning("Switcher link: the connection to %s is lost (%s)", qPrintable(m_peerText), why);
    // Dispatched after the phase is set and the lock released, so a callback that asks
    // isConnected() gets false and does not deadlock.
    dispatch(Target::Switcher, 0, SwitcherCode::Disconnected);
}

void SwitcherLinkSession::finishConnect(platform::FourCC result)
{
    if (result.value() != 0)
        sendClosing(); // the switcher keeps a place for a session it opened
    // Result and phase change under one lock, so when connect() wakes up with 0 the phase is
    // already Connected. As in lose(), the closing has to go out before this.
    std::lock_guard lock(m_stateMutex);
    m_connectResult = result;
    m_phase = result.value() == 0 ? Phase::Connected : Phase::Failed;
    m_connectDone.notify_all();
}

void SwitcherLinkSession::dropMalformed(const char *why)
{
    // One line per session: a peer sending garbage must not flood the console.
    if (m_reportedMalformed)
        return;
    m_reportedMalformed = true;
    qWarning("Switcher link: dropped a malformed packet from %s (%s)", qPrintable(m_peerText), why);
}

void SwitcherLinkSession::dispatch(Target target, int key, platform::FourCC code)
{
    // Held until the last callback has returned; removeCallback() on another thread waits for it.
    std::lock_guard dispatching(m_dispatchMutex);
    std::vector<std::shared_ptr<SwitcherEventCallback>> callbacks;
    {
        std::lock_guard lock(m_callbackMutex);
        auto found = m_callbacks.find({target, key});
        if (found == m_callbacks.end())
            return;
        // Works on a copy, because callbacks may add or remove entries while the event is
        // delivered. The copy also keeps each callback alive during its call, and one added
        // meanwhile does not get this event.
        callbacks = found->second;
    }
    for (const auto &callback : callbacks) {
        {
            // An earlier callback of this event may have removed this one.
            std::lock_guard lock(m_callbackMutex);
            const auto &list = m_callbacks[{target, key}];
            if (std::find(list.begin(), list.end(), callback) == list.end())
                continue;
        }
        // Called without m_callbackMutex, so the callback may register or remove callbacks itself.
        callback->notify(code);
    }
}

void SwitcherLinkSession::clockDidMove()
{
    // Only wakes the thread, whichever thread the clock calls from; the next turn reads the new
    // time and works out every deadline again.
    m_descriptors->wakeUp();
}
