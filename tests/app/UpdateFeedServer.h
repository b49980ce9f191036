#pragma once

// A loopback HTTP server for the update check's feed, and the feed's text.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace vantelo::test {

// Answers every GET with one body, or never answers when silent (a fetch
// that would run until its time-out). Runs on the thread that made it, so the
// fetch must run elsewhere (another thread, another process) while that
// thread turns its event loop.
class UpdateFeedServer
{
public:
    enum class Mode { Answer, Silent };

    explicit UpdateFeedServer(QByteArray body, Mode mode = Mode::Answer) : m_body(std::move(body))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, mode] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                ++m_connections;
                if (mode == Mode::Silent)
                    continue; // kept open, never answered
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request.append(socket->readAll());
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n");
                    socket->write(m_body);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/api/2/apps/abc").arg(m_server.serverPort()));
    }
    // Connections accepted so far.
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    QByteArray m_body;
    QByteArray m_request;
    int m_connections = 0;
};

// A feed as the update service publishes it, its own elements under a prefix
// it declares on the root.
inline QByteArray updateFeed(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:upd=\"http://updates.kelvramedia.com/xml-namespaces/feed\">"
           "<channel><title>VanteloVideo</title>"
           + items + "</channel></rss>";
}

inline QByteArray updateFeedItem(const char *version, const char *minimumSystem)
{
    return QByteArray("<item><title>Version ") + version + "</title><upd:minimumSystemVersion> " + minimumSystem
           + " </upd:minimumSystemVersion><enclosure url=\"https://example.invalid/a.zip\" upd:shortVersionString=\""
           + version + "\" length=\"1\" type=\"application/octet-stream\"/></item>";
}

} // namespace vantelo::test
