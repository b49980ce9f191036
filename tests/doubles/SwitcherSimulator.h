#pragma once

#include "platform/MonotonicClock.h"

#include <netinet/in.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

// A video switcher for tests, speaking the switcher's network protocol over
// UDP on the loopback address, so that the program's link is tested against
// a real network peer. It is written from the public write-ups' byte layouts
// with an encoder and decoder of its own: it shares no code with the link.
// Like a real switcher it fills padding with leftover bytes, sends messages
// the link does not use, spreads its state over several packets, waits for
// the acknowledgement of its hello answer before it sends its state, and
// pings every session.
//
// Tests script it: cuts, auto transitions, routing, keyers, names, audio,
// and the faults of a real network and switcher (silence, another protocol
// version, lost packets, a full switcher, a switcher that closes the session
// or goes away).
//
// Threads: one thread of its own receives and sends on its timers, timed by
// the clock it is given; every member may be called from any thread, and a
// scripted change is on the wire when its call returns.
class SwitcherSimulator final : private platform::MonotonicClock::Listener
{
public:
    using Duration = platform::MonotonicClock::Duration;
    using TimePoint = platform::MonotonicClock::TimePoint;

    // Port types of the input properties message.
    enum PortType : quint8 {
        External = 0,
        Black = 1,
        ColorBars = 2,
        ColorGenerator = 3,
        MediaPlayerFill = 4,
        MediaPlayerKey = 5,
        SuperSource = 6,
        ExternalDirect = 7, // an external input that bypasses the blocks
        MixEffectOutput = 128,
        AuxOutput = 129,
        KeyMask = 130,
        Multiviewer = 131,
    };
    // Audio input types and mix options of the audio input message.
    enum AudioType : quint8 { AudioWithVideo = 0, AudioMediaPlayer = 1, AudioOwnInput = 2 };
    enum MixOption : quint8 { MixOff = 0, MixOn = 1, MixFollowsVideo = 2 };

    struct Model {
        struct Input {
            quint16 id = 0;
            QString longName;
            QString shortName;
            quint8 portType = External;
        };
        struct MixEffectBlock {
            quint16 programInput = 0;
            quint16 previewInput = 0;
            bool inTransition = false;
            quint16 position = 0; // 0 to 10000
            quint8 transitionStyle = 0;
            quint8 nextTransitionSelection = 1; // bit 0: the background
        };
        struct AudioInput {
            quint16 id = 0;
            quint8 type = AudioWithVideo;
            quint8 mixOption = MixOff;
        };

        quint16 versionMajor = 2;
        quint16 versionMinor = 30;
        QString productName;
        QList<Input> inputs;
        QList<MixEffectBlock> mixEffectBlocks;
        QList<quint16> auxSources;       // by aux index; aux n is input 8001 + n
        QList<bool> downstreamKeysOnAir; // by key index
        QList<AudioInput> audioInputs;

        const AudioInput *audioInput(quint16 id) const;
    };

    struct Timings {
        Duration pingInterval = std::chrono::milliseconds(500);
        Duration resendInterval = std::chrono::milliseconds(200);
        // A client heard from for no longer than this loses its session.
        Duration silenceTimeout = std::chrono::seconds(5);
    };

    // A command a client sent, as it came.
    struct ReceivedCommand {
        QByteArray name; // four characters
        QByteArray body;
    };

    struct SessionInfo {
        quint16 sessionId; // as it goes on the wire, top bit set
        quint16 clientPort;
        quint16 nextPacketId;
    };

    // Product "Test Switcher", version 2.30; inputs 0 "Black", 1-4
    // "Camera 1"-"Camera 4" (external), 1000 "Color Bars", 3010 "Media
    // Player 1", 8001 "Aux 1" and 8002 "Aux 2" (aux outputs, on 1 and 2),
    // 10010 "Program" (the block's output); one block with 1 on program, 2 on
    // preview and the background selected; two keys off air; audio inputs 1-4
    // with their video, 1001 "XLR" and 1201 "RCA" of their own, all off.
    static Model defaultModel();

    explicit SwitcherSimulator(platform::MonotonicClockPtr clock);
    SwitcherSimulator(platform::MonotonicClockPtr clock, Model model, Timings timings);
    ~SwitcherSimulator() override;

    quint16 port() const { return m_port; }
    Model state() const;
    // Open sessions (hello acknowledged).
    int sessionCount() const;
    // Datagrams that reached the simulator, silent or not.
    int datagramsHeard() const;
    // Closing requests the clients sent.
    int closingsHeard() const;
    // The commands the clients sent, in the order they were used.
    QList<ReceivedCommand> receivedCommands() const;
    QList<SessionInfo> sessions() const;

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
    void rejectNewSessions(bool reject);                  // answers hellos "no room"
    void closeSessions();                                 // asks every client to close
    void stop();                                          // closes the switcher for good

    // Hostile input: commands as they are, in a reliable packet of every
    // session, or a datagram as it is, to every client.
    void sendCommands(const QByteArray &commands);
    void sendDatagram(const QByteArray &datagram);

private:
    struct InFlight {
        quint16 packetId;
        QByteArray datagram;
        TimePoint resendAt;
    };
    struct Session {
        sockaddr_in client {};
        quint16 clientSessionId = 0;
        quint16 sessionId = 0; // on the wire
        bool open = false;     // our hello answer was acknowledged
        int helloAnswers = 0;
        TimePoint helloAnsweredAt;
        quint16 nextPacketId = 1;
        quint16 lastUsed = 0;
        QList<InFlight> inFlight;
        TimePoint lastHeard;
        TimePoint lastReliableSent;
    };

    void run();
    bool turn(int &waitMs);
    void receive(const QByteArray &bytes, const sockaddr_in &from, TimePoint now);
    void receiveHello(const QByteArray &bytes, quint16 sessionId, const sockaddr_in &from, TimePoint now);
    void applyClientCommands(const QByteArray &payload);
    void answerHello(Session &session, TimePoint now);
    void sendDump(Session &session, TimePoint now);
    void broadcast(const QList<QByteArray> &commands);
    void sendReliable(Session &session, const QByteArray &payload, TimePoint now);
    void sendTo(const QByteArray &datagram, const sockaddr_in &client);
    bool drop();
    void wake() const;
    void clockDidMove() override;

    // The state messages, each with its header (the simulator's own encoder).
    QByteArray programInputMessage(int block) const;
    QByteArray previewInputMessage(int block) const;
    QByteArray transitionSettingsMessage(int block) const;
    QByteArray transitionPositionMessage(int block) const;
    QByteArray inputPropertiesMessage(const Model::Input &input) const;
    QByteArray auxSourceMessage(int aux) const;
    QByteArray keyStateMessage(int key) const;
    QByteArray audioInputMessage(const Model::AudioInput &input) const;
    QList<QByteArray> dumpMessages() const;

    const platform::MonotonicClockPtr m_clock;
    const Timings m_timings;
    int m_socket = -1;
    int m_wake = -1;
    quint16 m_port = 0;
    std::thread m_thread;

    // Under m_mutex.
    mutable std::mutex m_mutex;
    Model m_model;
    QList<Session> m_sessions;
    QList<ReceivedCommand> m_receivedCommands;
    quint16 m_nextAssignedId = 1;
    int m_datagramsHeard = 0;
    int m_closingsHeard = 0;
    bool m_silent = false;
    bool m_stopped = false;
    bool m_rejecting = false;
    double m_dropShare = 0;
    std::mt19937 m_random;
};
