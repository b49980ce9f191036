/*
 * Accepts loopback connections, cuts the incoming bytes into HTTP requests, records them and
 * writes back what the handler returns. Each connection has its own buffer: serve() fills it,
 * takeRequest() removes a request once its body is complete, and answer() calls the handler and
 * sends the result. Everything runs in socket signals and timers, so nothing moves unless the
 * owning thread's event loop turns.
 */
#include "tests/doubles/LoopbackHttpServer.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace vantelo::test {

namespace {

// Parses one complete request from the front of the buffer; none while it is
// incomplete.
std::optional<HttpRequest> takeRequest(QByteArray &buffer)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    // Splitting on the line feed alone leaves a carriage return on each line, which the trimming
    // below removes.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    HttpRequest request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // A missing or non-numeric length counts as 0, so such a request is complete at its blank
    // line.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // The buffer is left untouched until the whole body is in, so the next read parses the headers
    // again from the start.
    if (buffer.size() < headerEnd + 4 + length)
        return std::nullopt;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    // The query is split off before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?x=1" gives the path "/a?b" and the raw query "x=1".
    const qsizetype question = request.target.indexOf('?');
    const QByteArray path = question < 0 ? request.target : request.target.left(question);
    request.rawQuery = question < 0 ? QByteArray() : request.target.mid(question + 1);
    request.path = QUrl::fromPercentEncoding(path);
    return request;
}

} // namespace

QString HttpRequest::queryValue(const QString &name) const
{
    for (const QByteArray &pair : rawQuery.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        QByteArray key = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        // Plus signs are replaced before percent-decoding so that an encoded plus survives:
        // "a+b%2Bc" becomes "a b+c". The first matching name wins; an absent name and one without
        // a value both give an empty string.
        key.replace('+', ' ');
        value.replace('+', ' ');
        if (QUrl::fromPercentEncoding(key) == name)
            return QUrl::fromPercentEncoding(value);
    }
    return {};
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, std::optional<TlsIdentity> tls)
    : m_handler(std::move(handler)), m_context(std::make_unique<QObject>())
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(tls->certificate);
        configuration.setPrivateKey(tls->key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
        server->setSslConfiguration(configuration);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // No port is given, so the system picks a free one, which port() reports.
    m_server->listen(QHostAddress::LocalHost);
    // Emitted once a connection is ready to use: for TLS, after its handshake.
    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_context.get(), [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The context goes first: that cuts the connections whose lambdas use this object and
    // schedules the open sockets for deletion.
    m_context.reset();
    m_server->close();
}

quint16 LoopbackHttpServer::port() const
{
    return m_server->serverPort();
}

void LoopbackHttpServer::serve(QTcpSocket *socket)
{
    auto buffer = std::make_shared<QByteArray>();
    const auto read = [this, socket, buffer] {
        buffer->append(socket->readAll());
        while (const std::optional<HttpRequest> request = takeRequest(*buffer)) {
            // Recorded before the handler runs, so the request is listed even while its answer is
            // still delayed.
            m_requests.append(*request);
            answer(socket, *request);
        }
    };
    QObject::connect(socket, &QTcpSocket::readyRead, m_context.get(), read);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(m_context.get(), &QObject::destroyed, socket, &QObject::deleteLater);
    // Bytes may have arrived before readyRead was connected, and no further signal would announce
    // them.
    read();
}

void LoopbackHttpServer::answer(QTcpSocket *socket, const HttpRequest &request)
{
    // The handler runs as soon as the request is complete; a delay postpones only the sending. The
    // lambda below keeps its own copy of the response because it can outlive this call.
    const HttpResponse response = m_handler(request);
    QPointer<QTcpSocket> guarded(socket);
    const auto send = [guarded, response] {
        if (!guarded)
            return;
        if (response.endless) {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
            for (const auto &[name, value] : response.headers)
                head += name + ": " + value + "\r\n";
            guarded->write(head + "Connection: close\r\n\r\n");
            // Topped up to 256 KiB waiting each time the socket has written
            // some: as fast as the client reads, however busy the machine.
            const auto topUp = [guarded, body = response.body] {
                // An empty body must end the loop, since writing it would never raise the waiting
                // byte count.
                while (guarded && guarded->bytesToWrite() < 256 * 1024 && !body.isEmpty())
                    guarded->write(body);
            };
            QObject::connect(guarded.data(), &QTcpSocket::bytesWritten, guarded.data(), topUp);
            topUp();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
        QList<QByteArray> pieces;
        qsizetype offset = 0;
        // A body of 10 bytes with sizes 3 and 4 gives pieces of 3, 4 and 3; sizes beyond the
        // body's end give short or empty pieces.
        for (const qsizetype size : response.chunkSizes) {
            pieces.append(response.body.mid(offset, size));
            offset += size;
        }
        if (offset < response.body.size())
            pieces.append(response.body.mid(offset));
        guarded->write(head);
        guarded->flush();
        // Each piece goes out on its own, one pause after the one before.
        for (qsizetype i = 0; i <= pieces.size(); ++i) {
            // Times count from the sending of the head. With three pieces and a 50 ms pause they
            // go out at 0, 50 and 100 ms, and the extra last round closes the connection at 150
            // ms. An empty body without sizes has only that closing round.
            const auto at = response.chunkPause * i;
            const QByteArray piece = pieces.value(i);
            const bool last = i == pieces.size();
            QTimer::singleShot(at, guarded.data(), [guarded, piece, last] {
                if (!guarded)
                    return;
                if (last) {
                    guarded->disconnectFromHost();
                    return;
                }
                guarded->write(piece);
                guarded->flush();
            });
        }
    };
    if (response.delay.count() > 0)
        QTimer::singleShot(response.delay, socket, send);
    else
        send();
}

} // namespace vantelo::test
