#pragma once

#include "app/SwitcherProtocol.h"
#include "app/SwitcherReliableChannel.h"
#include "app/SwitcherState.h"
#include "platform/MonotonicClock.h"

#include <netinet/in.h>

#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

// A video switcher of our own for tests: a state model served over UDP on
// the loopback address with the program's protocol code (SwitcherProtocol,
// SwitcherState, SwitcherReliableChannel), so that the link is tested
// against a real network peer. Tests script it: cuts, auto transitions,
// routing, keyers, names, audio, and the faults of a real network (silence,
// another protocol version, lost packets, a switcher that goes away).
//
// Threads: one thread of its own receives and sends on its timers, timed by
// the clock it is given; every member may be called from any thread, and a
// scripted change is on the wire when its call returns.
class SwitcherSimulator final : private platform::MonotonicClock::Listener
{
public:
    using Duration = platform::MonotonicClock::Duration;
    using TimePoint = platform::MonotonicClock::TimePoint;

    struct Timings {
        Duration pingInterval = std::chrono::milliseconds(500);
        Duration resendInterval = std::chrono::milliseconds(200);
        Duration silenceTimeout = std::chrono::seconds(5);
    };

    // Product "Test Switcher", version 2.30; inputs 0 "Black", 1-4
    // "Camera 1"-"Camera 4" (external), 1000 "Color Bars", 3010 "Media
    // Player 1", 8001 "Aux 1" and 8002 "Aux 2" (aux outputs, on 1 and 2);
    // one block with 1 on program, 2 on preview and the background selected;
    // two keys off air; audio inputs 1-4 with their video, 1001 "XLR" and
    // 1201 "RCA" of their own, all off.
    static SwitcherState defaultModel();

    explicit SwitcherSimulator(platform::MonotonicClockPtr clock);
    SwitcherSimulator(platform::MonotonicClockPtr clock, SwitcherState model, Timings timings);
    ~SwitcherSimulator() override;

    quint16 port() const { return m_port; }
    SwitcherState state() const;
    int sessionCount() const;
    // Datagrams that reached the simulator, silent or not.
    int datagramsHeard() const;
    // The commands the clients sent, in the order they were used.
    QList<SwitcherProtocol::Command> receivedCommands() const;

    // Scripted changes of the switcher, sent to every session.
    void cut(int block = 0);
    // Steps the transition position from 0 towards 1 in `steps` packets
    // (in transition), then ends the transition with program and preview
    // swapped.
    void autoTransition(int steps, int block = 0);
    void selectPreview(quint16 inputId, int block = 0);
    void setNextTransitionSelection(quint8 selection, int block = 0);
    void routeAux(int aux, quint16 inputId);
    void setKeyOnAir(int key, bool onAir);
    void renameInput(quint16 inputId, const QString &longName);
    void setAudioMixOption(quint16 audioInputId, quint8 mixOption);

    // Faults.
    void goSilent();                                      // answers nothing, sends nothing
    void answerWithVersion(quint16 major, quint16 minor); // for the next sessions
    void dropShare(double share, unsigned seed = 1);       // of packets, both ways
    void stop();                                          // closes the switcher for good

    // Hostile input: a packet of raw commands, reliable in every session, or
    // a datagram as it is, to every client.
    void sendCommands(const QByteArray &commands);
    void sendDatagram(const QByteArray &datagram);
    struct SessionInfo {
        quint16 sessionId;
        quint16 clientPort;
        quint16 nextPacketId;
    };
    QList<SessionInfo> sessions() const;

private:
    struct Session {
        sockaddr_in client {};
        quint16 clientSessionId = 0;
        quint16 sessionId = 0;
        SwitcherReliableChannel channel;
        TimePoint lastHeard;
        TimePoint lastReliableSent;
    };

    void run();
    bool turn(int &waitMs);
    void receive(const QByteArray &bytes, const sockaddr_in &from, TimePoint now);
    void applyClientCommands(const QList<SwitcherProtocol::Command> &commands);
    void broadcast(const QList<QByteArray> &commands);
    void sendReliable(Session &session, const QByteArray &payload, TimePoint now);
    void sendTo(const QByteArray &datagram, const sockaddr_in &client);
    bool drop();
    void wake() const;
    void clockDidMove() override;

    const platform::MonotonicClockPtr m_clock;
    const Timings m_timings;
    int m_socket = -1;
    int m_wake = -1;
    quint16 m_port = 0;
    std::thread m_thread;

    // Under m_mutex.
    mutable std::mutex m_mutex;
    SwitcherState m_state;
    QList<Session> m_sessions;
    QList<SwitcherProtocol::Command> m_receivedCommands;
    quint16 m_nextSessionId = 0x8001;
    int m_datagramsHeard = 0;
    bool m_silent = false;
    bool m_stopped = false;
    double m_dropShare = 0;
    std::mt19937 m_random;
};
