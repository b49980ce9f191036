#include "TCPCommunicator.h"

#include "KVRIOLib/Utilities/KVRLogController.h"

#include <QMetaObject>
#include <QTcpSocket>
#include <QThread>

namespace {

bool isASCII(const QString &text)
{
    for (QChar character : text) {
        if (character.unicode() > 0x7F)
            return false;
    }
    return true;
}

} // namespace

TCPCommunicator::TCPCommunicator(QObject *parent)
    : QObject(parent)
{
}

TCPCommunicator::~TCPCommunicator()
{
    closeConnection();
}

bool TCPCommunicator::openConnectionToHost(const QString &hostName, int32_t portNumber)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (hostName != m_hostName)
        m_hostName = hostName;
    m_portNumber = portNumber;
    m_status = StatusOpening;

    // A second open replaces the connection; the queue stays, and its oldest
    // command is the first written on the new one.
    releaseSocket();
    m_socket = new QTcpSocket(this); // a child, so that it goes with us even before its deleteLater ran
    connect(m_socket, &QTcpSocket::connected, this, &TCPCommunicator::connectionOpened);
    connect(m_socket, &QTcpSocket::readyRead, this, &TCPCommunicator::bytesAvailable);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TCPCommunicator::connectionEnded);
    connect(m_socket, &QTcpSocket::disconnected, this, &TCPCommunicator::connectionEnded);
    // A port outside 0..65535 names no port: port 0 fails to connect like a
    // refused one, through the same error event.
    const quint16 port = (portNumber > 0 && portNumber <= 0xFFFF) ? quint16(portNumber) : quint16(0);
    m_socket->connectToHost(hostName, port);
    return false;
}

void TCPCommunicator::closeConnection()
{
    releaseSocket();
    m_commands.clear();
    m_status = StatusClosed;
}

void TCPCommunicator::releaseSocket()
{
    if (!m_socket)
        return;
    // The socket may be in the middle of emitting the signal that brought us
    // here: cut it loose now, delete it once it returned.
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    m_bytesAvailableScheduled = false;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void TCPCommunicator::sendCommand(const QString &commandString, QObject *sender,
                                  TCPCommunicatorCommand::ResponseSelector responseSelector)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_status == StatusClosed)
        openConnectionToHost(m_hostName, m_portNumber);
    TCPCommunicatorCommand command;
    command.commandString = commandString;
    command.responseSelector = std::move(responseSelector);
    command.sender = sender;
    m_commands.append(std::move(command));
    processNextCommand();
}

void TCPCommunicator::processNextCommand()
{
    Q_ASSERT(QThread::currentThread() == thread());
    while (m_status == StatusReady && !m_commands.isEmpty() && m_socket) {
        const TCPCommunicatorCommand &command = m_commands.first();
        if (!isASCII(command.commandString)) {
            // No bytes could be written, so no response would ever come and
            // the queue would wait for ever behind it.
            KVRLogController::logMessage(
                QStringLiteral("TCPCommunicator: refused a command that cannot be sent as ASCII: %1")
                    .arg(command.commandString),
                1, false);
            m_commands.removeFirst();
            continue;
        }
        m_status = StatusWaiting;
        m_socket->write(command.commandString.toLatin1());
        return;
    }
}

void TCPCommunicator::connectionOpened()
{
    if (m_status != StatusOpening)
        return;
    m_status = StatusReady;
    processNextCommand();
}

void TCPCommunicator::bytesAvailable()
{
    m_bytesAvailableScheduled = false;
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    const QByteArray bytes = socket->read(kMaximumReadLength);
    if (bytes.isEmpty())
        return;

    if (!m_commands.isEmpty()) {
        // Off the queue before the call back, which may send or close.
        TCPCommunicatorCommand command = m_commands.takeFirst();
        command.responseString = QString::fromLatin1(bytes);
        QPointer<TCPCommunicator> self(this);
        if (command.sender && command.responseSelector)
            command.responseSelector(command);
        // The call back may have destroyed us or closed the connection.
        if (!self || m_socket != socket)
            return;
    }
    m_status = StatusReady;
    processNextCommand();

    // The socket announces new bytes only once: what stays buffered after
    // one read is handled as another arrival on the next turn of the loop.
    if (m_socket == socket && socket->bytesAvailable() > 0 && !m_bytesAvailableScheduled) {
        m_bytesAvailableScheduled = true;
        QMetaObject::invokeMethod(this, &TCPCommunicator::bytesAvailable, Qt::QueuedConnection);
    }
}

void TCPCommunicator::connectionEnded()
{
    closeConnection();
}
