#pragma once

// Certificates made for one test run with libcrypto: a certificate authority
// and a "localhost" server certificate it signs (also valid for 127.0.0.1).
// Nothing is written to disk; keys live in memory for the run.

#include "tests/doubles/LoopbackHttpServer.h"

#include <QSslCertificate>

namespace vantelo::test {

struct TestCertificateAuthority
{
    QSslCertificate authority;  // to trust on the client's side
    TlsIdentity server;         // "localhost", signed by authority
};

// A new authority and server certificate; each call makes a new pair, so an
// authority of one call does not vouch for the server of another.
TestCertificateAuthority makeTestCertificateAuthority();

} // namespace vantelo::test
