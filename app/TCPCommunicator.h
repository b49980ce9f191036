#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class QTcpSocket;

// One queued text command of a TCPCommunicator and, once it arrived, its
// response. The response call back is the callable responseSelector given
// the command, run only while sender is still alive: a sender destroyed
// before its response arrives is never called.
struct TCPCommunicatorCommand
{
    using ResponseSelector = std::function<void(const TCPCommunicatorCommand &command)>;

    QString commandString;          // the text sent, as given
    QString responseString;         // null until the response arrives
    ResponseSelector responseSelector;
    QPointer<QObject> sender;       // not owned; null: nobody is called back
};

// A small client for text command protocols over TCP: it opens a connection
// to a host and port, sends queued commands one at a time and hands each
// response to its command's call back.
//
// Commands are written as ASCII in one write with no terminator (the command
// text carries whatever line ending the peer needs). At most one command is
// outstanding; the next is written once a response arrived. A response is
// what one read of at most kMaximumReadLength bytes gives: the rest of a
// longer response becomes the next command's response, or is dropped when no
// command is queued. A socket error or the end of the stream closes the
// connection and drops every queued command without a call back; the next
// sendCommand() opens the connection again to the last address.
//
// A command that cannot be encoded as ASCII is refused when its turn comes
// (technical-log line, level 1) and the next one is sent.
//
// Threads: lives on the thread whose event loop it uses (the main thread in
// the program); every call, socket event and call back happens there. There
// is no locking. Destroying the communicator closes its connection first.
class TCPCommunicator : public QObject
{
    Q_OBJECT

public:
    enum Status : int32_t {
        StatusClosed = 0,
        StatusReady = 1,    // open, no command outstanding
        StatusOpening = 2,
        StatusWaiting = 3,  // a command written, its response not yet read
    };

    static constexpr qint64 kMaximumReadLength = 2048;

    explicit TCPCommunicator(QObject *parent = nullptr);
    ~TCPCommunicator() override;

    // Opens a connection to the host (found by name) and port, keeping them
    // as the address the next sendCommand() reopens. Always answers false:
    // callers learn of the result through the connection's events.
    bool openConnectionToHost(const QString &hostName, int32_t portNumber);

    // Closes the connection and empties the queue; nobody is called back.
    void closeConnection();

    // Queues a command and sends it when the connection is ready, opening
    // the connection first when it is closed.
    void sendCommand(const QString &commandString, QObject *sender,
                     TCPCommunicatorCommand::ResponseSelector responseSelector);

    // Sends the oldest queued command when the connection is ready.
    void processNextCommand();

    Status status() const { return m_status; }
    QString hostName() const { return m_hostName; }
    int32_t portNumber() const { return m_portNumber; }
    const QList<TCPCommunicatorCommand> &commands() const { return m_commands; }

private:
    void connectionOpened();     // the socket's "space available" on opening
    void bytesAvailable();
    void connectionEnded();      // error or end of stream
    void releaseSocket();

    QTcpSocket *m_socket = nullptr;           // owned; null while closed
    QList<TCPCommunicatorCommand> m_commands; // oldest first
    QString m_hostName;
    int32_t m_portNumber = 0;
    Status m_status = StatusClosed;
    bool m_bytesAvailableScheduled = false;   // a read of buffered bytes is queued
};
