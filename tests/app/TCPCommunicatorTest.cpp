// The TCP command client against a loopback server in the test: commands go
// out one at a time, each response is one read of at most 2048 bytes, and a
// closed or refused connection drops the queue without call backs.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/TCPCommunicator.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {

using vantelo::test::spinFor;
using vantelo::test::spinUntil;

// The peer: takes connections on loopback and keeps what each sent.
class LoopbackPeer
{
public:
    // Leaves the port to the system, so every peer listens on a free one that port() then reports.
    LoopbackPeer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several clients, so the queue is emptied
            // until it returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_connections.append(socket);
                m_received.append(QByteArray());
                // Both lists only grow, so a connection keeps its index after it closes, and a
                // reopened one gets the next.
                const int index = int(m_connections.size()) - 1;
                QObject::connect(socket, &QTcpSocket::readyRead,
                                 [this, socket, index] { m_received[index] += socket->readAll(); });
            }
        });
    }

    int32_t port() const { return m_server.serverPort(); }
    int connectionCount() const { return int(m_connections.size()); }
    // Gives an empty array for an index that has no connection yet, so a test may poll before the
    // client has connected.
    QByteArray received(int connection = 0) const { return m_received.value(connection); }

    // Waits for exactly these bytes on the connection, then makes sure no
    // more follow (the client must wait for a response before the next).
    bool receives(const QByteArray &bytes, int connection = 0)
    {
        // Compares sizes, not contents: wrong bytes of the right length end the wait, and the
        // check below then prints both texts. The bytes add up over the whole connection, so
        // callers pass everything sent so far, not just the latest command.
        if (!spinUntil([&] { return received(connection).size() >= bytes.size(); }))
            return false;
        // Gives surplus bytes time to arrive. If STOP followed PLAY without waiting for a
        // response, 12 bytes would be here instead of 6.
        spinFor(std::chrono::milliseconds(50));
        EXPECT_EQ(received(connection), bytes);
        return received(connection) == bytes;
    }

    // The connection must have been accepted already, since the list is indexed without a check;
    // tests first wait for received bytes or for the connection count.
    void answer(const QByteArray &bytes, int connection = 0)
    {
        m_connections[connection]->write(bytes);
        m_connections[connection]->flush();
    }

    void closeConnection(int connection = 0) { m_connections[connection]->close(); }

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_connections; // children of the server
    QList<QByteArray> m_received;
};

// Records the responses handed back, in order.
struct Responses
{
    // The sender handed over with each command. It lives as long as the lists that the selector
    // fills through its captured this, so a call back made after its end would write to dead
    // lists.
    QObject sender;
    QStringList commands;
    QStringList responses;

    // Appends to both lists in one call, so the same index in each belongs to the same command.
    TCPCommunicatorCommand::ResponseSelector selector()
    {
        return [this](const TCPCommunicatorCommand &command) {
            commands.append(command.commandString);
            responses.append(command.responseString);
        };
    }
};

// False when the wait runs out before the status is seen, so callers assert on it.
bool reachesStatus(const TCPCommunicator &communicator, TCPCommunicator::Status status)
{
    return spinUntil([&] { return communicator.status() == status; });
}

TEST(TCPCommunicator, CommandsSentWhileOpeningGoOutOneByOneEachAfterThePreviousResponse)
{
    LoopbackPeer peer;
    TCPCommunicator communicator;
    Responses responses;

    // False here means not open yet, not failed: the status is opening, and commands are already
    // accepted into the queue.
    EXPECT_FALSE(communicator.openConnectionToHost(QStringLiteral("localhost"), peer.port()));
    EXPECT_EQ(communicator.status(), TCPCommunicator::StatusOpening);
    communicator.sendCommand(QStringLiteral("PLAY\r\n"), &responses.sender, responses.selector());
    communicator.sendCommand(QStringLiteral("STOP\r\n"), &responses.sender, responses.selector());
    EXPECT_EQ(communicator.commands().size(), 2);

    ASSERT_TRUE(peer.receives("PLAY\r\n"));
    // PLAY is on the wire and its response is outstanding, which is what holds STOP back.
    EXPECT_EQ(communicator.status(), TCPCommunicator::StatusWaiting);
    // Queued while one is outstanding: waits behind it.
    communicator.sendCommand(QStringLiteral("EJECT"), &responses.sender, responses.selector());
    // The same total as before: neither STOP nor EJECT slipped out during the extra pause.
    EXPECT_TRUE(peer.receives("PLAY\r\n"));

    peer.answer("200 OK playing\r\n");
    ASSERT_TRUE(peer.receives("PLAY\r\nSTOP\r\n"));
    // Needs no wait of its own: STOP may only leave after the response to PLAY has been taken.
    EXPECT_EQ(responses.responses, QStringList{QStringLiteral("200 OK playing\r\n")});
    // Has no line end and still completes STOP: a response is whatever one read returns, not a
    // line.
    peer.answer("200 stopped");
    ASSERT_TRUE(peer.receives("PLAY\r\nSTOP\r\nEJECT"));
    peer.answer("ejected");
    ASSERT_TRUE(reachesStatus(communicator, TCPCommunicator::StatusReady));
    // Waited for separately, so the test does not depend on whether the status or the last call
    // back comes first.
    EXPECT_TRUE(spinUntil([&] { return responses.responses.size() == 3; }));

    EXPECT_EQ(responses.commands,
              (QStringList{QStringLiteral("PLAY\r\n"), QStringLiteral("STOP\r\n"), QStringLiteral("EJECT")}));
    EXPECT_EQ(responses.responses, (QStringList{QStringLiteral("200 OK playing\r\n"), QStringLiteral("200 stopped"),
                                                QStringLiteral("ejected")}));
    EXPECT_TRUE(communicator.commands().isEmpty());
    EXPECT_EQ(peer.connectionCount(), 1);
    EXPECT_EQ(communicator.hostName(), QStringLiteral("localhost"));
    EXPECT_EQ(communicator.portNumber(), peer.port());
}

TEST(TCPCommunicator, AResponseIsOneReadOfAtMost2048BytesAndTheRestGoesToTheNextCommandOrIsDropped)
{
    struct Case
    {
        const char *name;
        bool secondCommandQueued;
        QStringList expectedResponses;
    };
    // 3000 bytes, with the letter changing exactly at the read limit. With NEXT queued, LIST gets
    // the 2048 a's and NEXT the 952 b's, although the peer never answered NEXT; with nothing
    // queued the b's must vanish.
    const QByteArray longResponse = QByteArray(2048, 'a') + QByteArray(952, 'b');
    const QList<Case> cases = {
        {"next command queued", true,
         {QString(2048, QLatin1Char('a')), QString(952, QLatin1Char('b')), QStringLiteral("fresh")}},
        {"nothing queued", false, {QString(2048, QLatin1Char('a')), QStringLiteral("fresh")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        TCPCommunicator communicator;
        Responses responses;
        communicator.openConnectionToHost(QStringLiteral("127.0.0.1"), peer.port());
        communicator.sendCommand(QStringLiteral("LIST\n"), &responses.sender, responses.selector());
        // Must be queued before the peer answers, or the rest of the long response would find no
        // command waiting.
        if (c.secondCommandQueued)
            communicator.sendCommand(QStringLiteral("NEXT\n"), &responses.sender, responses.selector());
        ASSERT_TRUE(peer.receives("LIST\n"));

        peer.answer(longResponse);
        const int longResponses = c.secondCommandQueued ? 2 : 1;
        ASSERT_TRUE(spinUntil([&] { return responses.responses.size() == longResponses; }));
        ASSERT_TRUE(reachesStatus(communicator, TCPCommunicator::StatusReady));
        spinFor(std::chrono::milliseconds(50)); // any rest would be handled by now

        // A later command gets its own response, not a left-over.
        const QByteArray sentSoFar = peer.received();
        communicator.sendCommand(QStringLiteral("MORE\n"), &responses.sender, responses.selector());
        // What was sent before differs by case, LIST alone or LIST and NEXT, so the expected total
        // is built from what the peer had already received.
        ASSERT_TRUE(peer.receives(sentSoFar + "MORE\n"));
        peer.answer("fresh");
        ASSERT_TRUE(spinUntil([&] { return responses.responses.size() == longResponses + 1; }));
        EXPECT_EQ(responses.responses, c.expectedResponses);
        EXPECT_EQ(communicator.status(), TCPCommunicator::StatusReady);
    }
}

TEST(TCPCommunicator, BytesArrivingWithNoCommandQueuedAreDroppedAndTheStatusStaysReady)
{
    LoopbackPeer peer;
    TCPCommunicator communicator;
    Responses responses;
    communicator.openConnectionToHost(QStringLiteral("127.0.0.1"), peer.port());
    ASSERT_TRUE(reachesStatus(communicator, TCPCommunicator::StatusReady));
    // The client can be ready before the peer has taken the connection from its listener, and
    // answer() needs it in the list.
    ASSERT_TRUE(spinUntil([&] { return peer.connectionCount() == 1; }));

    // Once the communicator has read the banner (its own reader is
    // connected first, so it has run when this one does), a command sent
    // gets the answer to it, not the banner.
    auto *socket = communicator.findChild<QTcpSocket *>();
    // Works only while the communicator keeps its socket among its QObject children.
    ASSERT_NE(socket, nullptr);
    int arrivals = 0;
    QObject::connect(socket, &QTcpSocket::readyRead, [&] { ++arrivals; });
    peer.answer("welcome banner\r\n");
    // Both conditions are needed: the buffer is also empty before the banner arrives, and an
    // arrival alone does not show that the communicator read it.
    ASSERT_TRUE(spinUntil([&] { return arrivals > 0 && socket->bytesAvailable() == 0; }));
    EXPECT_EQ(communicator.status(), TCPCommunicator::StatusReady);

    communicator.sendCommand(QStringLiteral("PING\r\n"), &responses.sender, responses.selector());
    ASSERT_TRUE(peer.receives("PING\r\n"));
    peer.answer("PONG\r\n");
    ASSERT_TRUE(spinUntil([&] { return !responses.responses.isEmpty(); }));
    EXPECT_EQ(responses.responses, QStringList{QStringLiteral("PONG\r\n")});
}

TEST(TCPCommunicator, ThePeerClosingDropsTheQueueWithoutCallBacksAndTheNextSendReopens)
{
    LoopbackPeer peer;
    TCPCommunicator communicator;
    Responses responses;
    communicator.openConnectionToHost(QStringLiteral("127.0.0.1"), peer.port());
    communicator.sendCommand(QStringLiteral("ONE\n"), &responses.sender, responses.selector());
    communicator.sendCommand(QStringLiteral("TWO\n"), &responses.sender, responses.selector());
    ASSERT_TRUE(peer.receives("ONE\n"));

    peer.closeConnection();
    ASSERT_TRUE(reachesStatus(communicator, TCPCommunicator::StatusClosed));
    // Neither ONE, which was waiting for its response, nor TWO, which never left, stays in the
    // queue.
    EXPECT_TRUE(communicator.commands().isEmpty());
    // A missing call back can only be shown by giving a late one time to run.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(responses.responses.isEmpty());

    // Sending on a closed connection opens it again with the host and port of the first open; the
    // test does not name them a second time.
    communicator.sendCommand(QStringLiteral("THREE\n"), &responses.sender, responses.selector());
    EXPECT_EQ(communicator.status(), TCPCommunicator::StatusOpening);
    ASSERT_TRUE(spinUntil([&] { return peer.connectionCount() == 2; }));
    // The new connection has index 1 and carries THREE alone, so the dropped commands are not sent
    // again.
    ASSERT_TRUE(peer.receives("THREE\n", 1));
    peer.answer("three done", 1);
    ASSERT_TRUE(spinUntil([&] { return !responses.responses.isEmpty(); }));
    EXPECT_EQ(responses.commands, QStringList{QStringLiteral("THREE\n")});
    EXPECT_EQ(responses.responses, QStringList{QStringLiteral("three done")});
}

TEST(TCPCommunicator, ARefusedConnectionEndsClosedWithTheQueueDropped)
{
    int32_t unusedPort = 0;
    {
        // Listening and then destroying the server yields a port number on which this test has no
        // listener left.
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        unusedPort = server.serverPort();
    }
    TCPCommunicator communicator;
    Responses responses;
    communicator.openConnectionToHost(QStringLiteral("127.0.0.1"), unusedPort);
    communicator.sendCommand(QStringLiteral("HELLO\n"), &responses.sender, responses.selector());
    communicator.sendCommand(QStringLiteral("AGAIN\n"), &responses.sender, responses.selector());

    ASSERT_TRUE(reachesStatus(communicator, TCPCommunicator::StatusClosed));
    EXPECT_TRUE(communicator.commands().isEmpty());
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(responses.responses.isEmpty());
}

TEST(TCPCommunicator, ACommandThatIsNotASCIIIsRefusedWithoutBlockingTheNext)
{
    LoopbackPeer peer;
    TCPCommunicator communicator;
    Responses responses;
    communicator.openConnectionToHost(QStringLiteral("127.0.0.1"), peer.port());
    // The text holds U+00C9, which is outside ASCII.
    communicator.sendCommand(QStringLiteral("CAF\u00c9\n"), &responses.sender, responses.selector());
    communicator.sendCommand(QStringLiteral("NEXT\n"), &responses.sender, responses.selector());

    // An exact match, so no byte of the refused command went out, not even a replaced character.
    ASSERT_TRUE(peer.receives("NEXT\n"));
    peer.answer("ok");
    ASSERT_TRUE(spinUntil([&] { return !responses.responses.isEmpty(); }));
    // The refused command gets no call back either.
    EXPECT_EQ(responses.commands, QStringList{QStringLiteral("NEXT\n")});
    EXPECT_EQ(communicator.status(), TCPCommunicator::StatusReady);
}

TEST(TCPCommunicator, ASenderDestroyedBeforeItsResponseIsNotCalled)
{
    LoopbackPeer peer;
    TCPCommunicator communicator;
    Responses kept;
    int goneCalls = 0;
    // Held by pointer so that the sender can be destroyed between sending and the response.
    auto gone = std::make_unique<QObject>();
    communicator.openConnectionToHost(QStringLiteral("127.0.0.1"), peer.port());
    communicator.sendCommand(QStringLiteral("FIRST\n"), gone.get(),
                             [&goneCalls](const TCPCommunicatorCommand &) { ++goneCalls; });
    communicator.sendCommand(QStringLiteral("SECOND\n"), &kept.sender, kept.selector());
    ASSERT_TRUE(peer.receives("FIRST\n"));
    // FIRST is already on the wire, so it can no longer be withdrawn; only its call back can be
    // left out.
    gone.reset();

    // Its response is still taken off the stream, so the next command gets
    // its own.
    peer.answer("first");
    ASSERT_TRUE(peer.receives("FIRST\nSECOND\n"));
    peer.answer("second");
    ASSERT_TRUE(spinUntil([&] { return !kept.responses.isEmpty(); }));
    // The counter lives outside the destroyed object, so an unwanted call would be counted here
    // instead of touching freed memory.
    EXPECT_EQ(goneCalls, 0);
    EXPECT_EQ(kept.responses, QStringList{QStringLiteral("second")});
}

} // namespace
