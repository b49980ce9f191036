#pragma once

#include "app/SwitcherEventCallback.h"
#include "app/SwitcherProtocol.h"
#include "app/SwitcherReliableChannel.h"
#include "app/SwitcherState.h"
#include "platform/MonotonicClock.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// One session with a switcher over its network protocol (SwitcherProtocol):
// the hello handshake (our own session ID for the hello, then the one the
// switcher assigns), the reliable packets both ways with their
// acknowledgements and resends, keep-alives while nothing else is sent, the
// state dump read into a cache, the state messages applied to it and turned
// into events, the commands queued by the interface objects, the closing
// handshake, and the time-outs (answer, silence, resend), all timed by one
// injectable clock. SwitcherLink and its objects are the interface over it.
// A lost session is not taken up again: the next connect() makes a new one.
//
// Threads: the session runs one thread of its own, which does every socket
// read and write and delivers every callback, one event at a time, with no
// lock of the session held. Every public member may be called from any
// thread, callbacks included.
// Lifetime: made by create() and held by the interface objects; the thread
// ends when the connection fails or is lost, or when the last holder lets go
// (possibly from inside a callback, on the session's own thread).
class SwitcherLinkSession final : public std::enable_shared_from_this<SwitcherLinkSession>,
                                  private platform::MonotonicClock::Listener
{
public:
    using Duration = platform::MonotonicClock::Duration;
    using TimePoint = platform::MonotonicClock::TimePoint;

    struct Timings {
        // From the first hello to the end of the state dump.
        Duration answerTimeout = std::chrono::seconds(5);
        // A connected switcher sends at least every half second; this long
        // without a packet is a lost connection.
        Duration silenceTimeout = std::chrono::seconds(5);
        Duration resendInterval = std::chrono::milliseconds(200);
        // A reliable packet at least this often, so that the switcher, which
        // drops a client it has not heard from for a few seconds, keeps us.
        Duration keepAliveInterval = std::chrono::milliseconds(500);
    };

    // Whose callbacks an event goes to; the key names the object (none for
    // the switcher, else as SwitcherState::Event::key).
    enum class Target { Switcher, Input, Aux, MixEffectBlock, DownstreamKey, AudioInput };

    static std::shared_ptr<SwitcherLinkSession> create(platform::MonotonicClockPtr clock, Timings timings);
    ~SwitcherLinkSession() override;

    // Opens the session with the switcher at a numeric IPv4 or IPv6 address
    // and `port`, and blocks until its state dump has been read (answers 0)
    // or the attempt failed (answers the failure code). Called once.
    platform::FourCC connect(const QString &address, quint16 port);

    bool isConnected() const;

    // Runs `read` on the cache under the session's lock; nothing once the
    // connection is lost. `read` must not call back into the session.
    template <typename Read>
    auto read(Read read) const -> std::optional<decltype(read(std::declval<const SwitcherState &>()))>
    {
        std::lock_guard lock(m_stateMutex);
        if (m_phase != Phase::Connected)
            return std::nullopt;
        return read(m_state);
    }

    // Queues one command (SwitcherProtocol::command) for the switcher; false
    // once the connection is lost.
    bool send(const QByteArray &command);

    // False for a null callback, one already registered on that object (add)
    // or not registered there (remove). Called from another thread, remove
    // waits until an event being delivered has ended, so that once it
    // returns the callback is never called again; a callback must therefore
    // not wait for a thread that may be removing a callback.
    bool addCallback(Target target, int key, std::shared_ptr<SwitcherEventCallback> callback);
    bool removeCallback(Target target, int key, const std::shared_ptr<SwitcherEventCallback> &callback);

private:
    enum class Phase { Idle, Hello, Dump, Connected, Failed, Lost };

    // The descriptors outlive the session while its thread still polls them.
    struct Descriptors {
        int socket = -1;
        int wake = -1; // eventfd: commands queued, clock moved, session ending
        ~Descriptors();
        void wakeUp() const;
    };

    SwitcherLinkSession(platform::MonotonicClockPtr clock, Timings timings);

    // Session thread.
    static void run(std::weak_ptr<SwitcherLinkSession> weakSession, std::shared_ptr<Descriptors> descriptors);
    // One turn of the loop: reads what arrived, sends what is queued and due;
    // false when the session is over. `waitMs` is how long poll may sleep.
    bool turn(int &waitMs);
    void receive(const QByteArray &datagram, TimePoint now);
    void receiveHello(const SwitcherProtocol::Header &header, const QByteArray &datagram, Phase phase, TimePoint now);
    void receiveCommands(const QByteArray &payload, TimePoint now);
    void sendDatagram(const QByteArray &datagram) const;
    void sendHello();
    void sendAck();
    void sendReliable(const QByteArray &payload, TimePoint now);
    void sendQueuedCommands(TimePoint now);
    // Tells the switcher that this session ends, so that it frees its place
    // at once (a switcher serves only a few clients).
    void sendClosing() const;
    void finishConnect(platform::FourCC result);
    // Ends a connected session: the console line, then the switcher's event.
    void lose(const char *why, bool tellSwitcher);
    void dropMalformed(const char *why);
    void dispatch(Target target, int key, platform::FourCC code);
    void clockDidMove() override;

    // Set at creation.
    const platform::MonotonicClockPtr m_clock;
    const Timings m_timings;
    std::shared_ptr<Descriptors> m_descriptors;
    sockaddr_storage m_peer {};
    socklen_t m_peerLength = 0;
    QString m_peerText;
    std::thread m_thread;

    // Session thread only.
    SwitcherReliableChannel m_channel;
    quint16 m_clientSessionId = 0; // our choice, for the hello only
    TimePoint m_connectDeadline;
    TimePoint m_nextHello;
    TimePoint m_lastHeard;
    TimePoint m_lastReliableSent;
    bool m_helloSent = false;
    bool m_reportedMalformed = false;

    // Under m_stateMutex.
    mutable std::mutex m_stateMutex;
    std::condition_variable m_connectDone;
    Phase m_phase = Phase::Idle;
    // The switcher's, once it has answered the hello or, when the answer
    // leaves it out, sent its first reliable packet; 0 until then. Written on
    // the session thread only, so that thread reads it without the lock.
    quint16 m_sessionId = 0;
    std::optional<platform::FourCC> m_connectResult;
    SwitcherState m_state;
    QList<QByteArray> m_queuedCommands;

    // Under m_callbackMutex; m_dispatchMutex is held while one event is being delivered.
    std::mutex m_callbackMutex;
    std::mutex m_dispatchMutex;
    std::map<std::pair<Target, int>, std::vector<std::shared_ptr<SwitcherEventCallback>>> m_callbacks;
};
