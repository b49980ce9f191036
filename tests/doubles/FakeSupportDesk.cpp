/*
 * Serves canned HTTP or HTTPS responses on the loopback address and gives back the received
 * requests in parsed form. The server calls respond() for a request, which looks up the table that
 * answer() and answerJson() fill. requests() converts the server's own record anew on each call,
 * so parsing plays no part in answering. The static builders make responses and JSON records for a
 * test to register.
 */
#include "tests/doubles/FakeSupportDesk.h"

#include <QJsonDocument>

namespace vantelo::test {

namespace {

// A status not listed still goes out with its own number; only the phrase falls back.
QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

DeskRequest toDeskRequest(const HttpRequest &http)
{
    DeskRequest request;
    request.method = http.method;
    request.path = http.path;
    request.rawQuery = http.rawQuery;
    request.headers = http.headers;
    request.rawBody = http.body;
    // Malformed JSON or a top-level array leaves body as it was constructed; rawBody holds the
    // bytes either way.
    const QJsonDocument document = QJsonDocument::fromJson(http.body);
    if (document.isObject())
        request.body = document.object();
    const QByteArray authorization = http.headers.value("authorization");
    if (!authorization.isEmpty()) {
        // Stays so for another scheme, a pair without a colon or an empty address.
        request.authKind = DeskRequest::AuthKind::Unreadable;
        if (authorization.startsWith("Basic ")) {
            const QString pair = QString::fromUtf8(QByteArray::fromBase64(authorization.mid(6)));
            const qsizetype tokenMark = pair.indexOf(QStringLiteral("/token:"));
            const qsizetype colon = pair.indexOf(QLatin1Char(':'));
            if (tokenMark > 0 && tokenMark < colon) {
                request.authKind = DeskRequest::AuthKind::Token;
                request.authAddress = pair.left(tokenMark);
                request.authSecret = pair.mid(tokenMark + 7);
            } else if (colon > 0) {
                request.authKind = DeskRequest::AuthKind::Password;
                request.authAddress = pair.left(colon);
                request.authSecret = pair.mid(colon + 1);
            }
        }
    }
    return request;
}

} // namespace

QString DeskRequest::queryValue(const QString &name) const
{
    // Borrows HttpRequest's query parsing, so both types read a query alike.
    HttpRequest http;
    http.rawQuery = rawQuery;
    return http.queryValue(name);
}

FakeSupportDesk::FakeSupportDesk() : FakeSupportDesk(makeTestCertificateAuthority()) {}

// The server takes its identity from the member, as the parameter has been moved from by then;
// m_certificates must therefore be declared before m_server.
FakeSupportDesk::FakeSupportDesk(TestCertificateAuthority certificates)
    : m_certificates(std::move(certificates))
    , m_server([this](const HttpRequest &request) { return respond(request); }, m_certificates.server)
{
}

// Certificates are made for either transport, but without Tls the server gets no identity.
FakeSupportDesk::FakeSupportDesk(Transport transport)
    : m_certificates(makeTestCertificateAuthority())
    , m_transport(transport)
    , m_server([this](const HttpRequest &request) { return respond(request); },
               transport == Transport::Tls ? std::optional<TlsIdentity>(m_certificates.server) : std::nullopt)
{
}

QUrl FakeSupportDesk::url(const QString &path) const
{
    const QString scheme = m_transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http");
    // The path follows the port directly, so it needs its leading slash. It is filled in last so
    // that no later arg() can take a percent sequence in it for a place marker.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_server.port()).arg(path));
}

QString FakeSupportDesk::host() const
{
    return QStringLiteral("localhost:%1").arg(m_server.port());
}

void FakeSupportDesk::answer(const QString &route, const HttpResponse &response)
{
    m_routes.insert(route, response);
}

void FakeSupportDesk::answerJson(const QString &route, const QJsonObject &object, int status)
{
    answer(route, json(object, status));
}

QList<DeskRequest> FakeSupportDesk::requests() const
{
    QList<DeskRequest> requests;
    for (const HttpRequest &request : m_server.requests())
        requests.append(toDeskRequest(request));
    return requests;
}

HttpResponse FakeSupportDesk::respond(const HttpRequest &request) const
{
    // The key is method, one space and path, as in "GET /api/v2/users.json", and must equal the
    // registered route exactly. The raw query is not consulted, so one answer serves every query
    // on a path.
    const QString route = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
    if (m_routes.contains(route))
        return m_routes.value(route);
    // A route nobody registered gets a JSON error, not a dropped connection.
    return json(QJsonObject{{QStringLiteral("error"), QStringLiteral("InvalidEndpoint")}}, 404);
}

HttpResponse FakeSupportDesk::json(const QJsonObject &object, int status)
{
    HttpResponse response;
    response.status = status;
    response.reason = reasonFor(status);
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

// The bytes and content type go out unchecked, so a test can send broken JSON or a mismatched
// type.
HttpResponse FakeSupportDesk::body(const QByteArray &body, const QByteArray &contentType, int status)
{
    HttpResponse response;
    response.status = status;
    response.reason = reasonFor(status);
    response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    response.body = body;
    return response;
}

HttpResponse FakeSupportDesk::redirect(const QByteArray &location, int status)
{
    HttpResponse response;
    response.status = status;
    response.reason = reasonFor(status);
    response.headers.append(qMakePair(QByteArray("Location"), location));
    return response;
}

// Without an organization the key is still present, with a JSON null. The .invalid host is
// reserved never to resolve.
QJsonObject FakeSupportDesk::userRecord(qint64 id, const QString &email, bool verified,
                                        std::optional<qint64> organizationID)
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("url"), QStringLiteral("https://desk.invalid/api/v2/users/%1.json").arg(id)},
        {QStringLiteral("name"), QStringLiteral("User %1").arg(id)},
        {QStringLiteral("email"), email},
        {QStringLiteral("verified"), verified},
        {QStringLiteral("organization_id"), organizationID ? QJsonValue(*organizationID) : QJsonValue()},
        {QStringLiteral("role"), QStringLiteral("end-user")},
    };
}

// The tag is the second custom field, after a constant one, so a reader has to pick it by id and
// not take the first entry.
QJsonObject FakeSupportDesk::ticketRecord(qint64 id, const QString &subject, const QString &status,
                                          const QString &applicationTag)
{
    return QJsonObject{
        {QStringLiteral("url"), QStringLiteral("https://desk.invalid/api/v2/requests/%1.json").arg(id)},
        {QStringLiteral("id"), id},
        {QStringLiteral("status"), status},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("custom_fields"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), 254783}, {QStringLiteral("value"), QStringLiteral("osx_10.9")}},
                    QJsonObject{{QStringLiteral("id"), 246855}, {QStringLiteral("value"), applicationTag}}}},
    };
}

} // namespace vantelo::test
