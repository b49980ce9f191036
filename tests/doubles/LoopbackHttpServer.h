#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: plain, or over TLS with a
// given certificate and key (QSslServer). Each request gets the handler's
// response and the connection is closed after it. Requests are recorded as
// they arrive, complete with their body.
//
// Threads: lives and serves on the thread that made it (the test's), so the
// client under test must either run on that thread's event loop (the usual
// asynchronous clients) or on another thread while the test spins.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace vantelo::test {

struct HttpRequest
{
    QByteArray method;
    QByteArray target;                  // as sent: path and query, encoded
    QString path;                       // decoded
    QByteArray rawQuery;                // encoded, without "?"
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    // A query value decoded as a web server does ("+" is a space).
    QString queryValue(const QString &name) const;
};

struct HttpResponse
{
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Time before the status line is sent.
    std::chrono::milliseconds delay{0};
    // The body in pieces of these sizes (the rest in one last piece), each
    // sent after the pause; empty: all at once.
    QList<qsizetype> chunkSizes;
    std::chrono::milliseconds chunkPause{0};
    // Sends the body again and again, without a length, until the client
    // goes away (a download that never ends).
    bool endless = false;
};

struct TlsIdentity
{
    QSslCertificate certificate;
    QSslKey key;
};

class LoopbackHttpServer
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest &request)>;

    explicit LoopbackHttpServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt);
    ~LoopbackHttpServer();

    quint16 port() const;
    QList<HttpRequest> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const HttpRequest &request);

    Handler m_handler;
    std::unique_ptr<QTcpServer> m_server;
    QList<HttpRequest> m_requests;
    std::unique_ptr<QObject> m_context; // owns the timers of delayed answers
};

} // namespace vantelo::test
