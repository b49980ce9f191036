/*
 * Makes a self-signed authority and a server certificate signed by it, in memory with OpenSSL, and
 * passes them to Qt as PEM text. The authority comes first, because the server certificate takes
 * its issuer name, key identifier and signature from it. OpenSSL objects sit in unique_ptr
 * holders, so when check() throws, what was made so far is freed.
 */
#include "tests/doubles/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace vantelo::test {

namespace {

struct KeyFree { void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); } };
struct CertFree { void operator()(X509 *cert) const { X509_free(cert); } };
struct BioFree { void operator()(BIO *bio) const { BIO_free(bio); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

Key makeKey()
{
    // P-256: quick to make, accepted by every TLS library.
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    // The value is in OpenSSL's configuration syntax: "hash" is computed from the certificate's
    // public key and "keyid" is copied from the issuer's key identifier, so both must be set
    // before this runs.
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

Cert makeCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, long serial,
                     bool authority)
{
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // The version field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago until 24 hours from now; the hour leaves room for a clock that runs
    // slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    // This points into the certificate, so the entries added below change it directly and the name
    // must not be freed.
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Vantelo tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    // Without an issuer the certificate signs itself. Its subject must be complete by now, as it
    // is copied as the issuer name.
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // The signature covers all the fields above, so it comes last. X509_sign returns the
    // signature's size, or 0 on failure.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return cert;
}

QByteArray certificatePem(X509 *cert)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO, which is freed on return, so the bytes are copied out here.
    return QByteArray(data, size);
}

QByteArray keyPem(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    // With no cipher the key is written unencrypted, and QSslKey can read it without a passphrase.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

} // namespace

TestCertificateAuthority makeTestCertificateAuthority()
{
    // Kept between calls: the first call uses serials 1 and 2, the next 3 and 4.
    static long serial = 1;
    const Key authorityKey = makeKey();
    const Cert authority =
        makeCertificate(authorityKey.get(), "Vantelo test authority", nullptr, nullptr, serial++, true);
    const Key serverKey = makeKey();
    const Cert server = makeCertificate(serverKey.get(), "localhost", authority.get(), authorityKey.get(), serial++,
                                        false);
    TestCertificateAuthority result;
    result.authority = QSslCertificate(certificatePem(authority.get()), QSsl::Pem);
    result.server.certificate = QSslCertificate(certificatePem(server.get()), QSsl::Pem);
    result.server.key = QSslKey(keyPem(serverKey.get()), QSsl::Ec, QSsl::Pem);
    return result;
}

} // namespace vantelo::test
