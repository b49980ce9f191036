#pragma once

// A recording stand-in for the support desk: HTTPS on 127.0.0.1 with a
// certificate made for the run, scripted JSON answers per route in the real
// desk's shapes, and a record of every request with its authorization
// decoded. Unscripted routes answer 404 as the desk does.
//
// Threads: the test's thread, whose event loop must turn while the client
// under test waits for answers.

#include "tests/doubles/LoopbackHttpServer.h"
#include "tests/doubles/TestCertificates.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace vantelo::test {

struct DeskRequest
{
    enum class AuthKind { None, Token, Password, Unreadable };

    QByteArray method;
    QString path;
    QByteArray rawQuery;
    QMap<QByteArray, QByteArray> headers;
    AuthKind authKind = AuthKind::None;
    QString authAddress;  // the e-mail of the authorization
    QString authSecret;   // the token or the password
    QByteArray rawBody;
    std::optional<QJsonObject> body; // when the body is a JSON object

    QString queryValue(const QString &name) const;
    QString route() const { return QString::fromLatin1(method) + QLatin1Char(' ') + path; }
};

class FakeSupportDesk
{
public:
    // With an authority of its own, or the given one (to share trust, or to
    // be refused with another).
    FakeSupportDesk();
    explicit FakeSupportDesk(TestCertificateAuthority certificates);
    // Plain HTTP, no TLS: for clients of any web server (feeds).
    enum class Transport { Tls, PlainHttp };
    explicit FakeSupportDesk(Transport transport);

    // "http(s)://127.0.0.1:<port><path>".
    QUrl url(const QString &path) const;

    // "localhost:<port>", the value of the host setting.
    QString host() const;
    // The authority the client must trust to reach this desk.
    const QSslCertificate &authority() const { return m_certificates.authority; }
    const TestCertificateAuthority &certificates() const { return m_certificates; }

    // The response to "<METHOD> <path>" from now on (replacing an earlier one).
    void answer(const QString &route, const HttpResponse &response);
    void answerJson(const QString &route, const QJsonObject &json, int status = 200);
    // Back to answering 404 everywhere.
    void clearAnswers() { m_routes.clear(); }

    QList<DeskRequest> requests() const;
    void clearRequests() { m_server.clearRequests(); }

    // Records in the desk's shapes.
    static QJsonObject userRecord(qint64 id, const QString &email, bool verified,
                                  std::optional<qint64> organizationID = std::nullopt);
    static QJsonObject ticketRecord(qint64 id, const QString &subject, const QString &status,
                                    const QString &applicationTag);
    static HttpResponse json(const QJsonObject &object, int status = 200);
    // Any body with its type.
    static HttpResponse body(const QByteArray &body, const QByteArray &contentType, int status = 200);
    // A redirect to location (absolute or relative, sent as given).
    static HttpResponse redirect(const QByteArray &location, int status = 302);

private:
    HttpResponse respond(const HttpRequest &request) const;

    TestCertificateAuthority m_certificates;
    Transport m_transport = Transport::Tls;
    QMap<QString, HttpResponse> m_routes;
    LoopbackHttpServer m_server;
};

} // namespace vantelo::test
