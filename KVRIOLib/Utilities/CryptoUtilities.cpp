/*
 * Wraps OpenSSL digests and AES-128 in CBC mode, together with strict Base64 conversion. Failures
 * are reported through an empty optional, false or a null string, without a message. All
 * encryption and decryption passes through aes128Crypt, so its padding rule holds for the data and
 * the string functions alike. The string functions chain UTF-8, cipher and Base64 in one direction
 * and undo them in reverse order in the other.
 */
#include "KVRIOLib/Utilities/CryptoUtilities.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr int kAESBlockSize = 16;
constexpr int kAESKeySize = 16;

// Returns the raw digest bytes, not hexadecimal text. The buffer has room for the largest digest;
// length says how much of it this type filled.
std::optional<QByteArray> digest(const EVP_MD *type, const QByteArray &data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &length, type, nullptr) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(length));
}

// With these deleters, the early returns below still release the OpenSSL contexts.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

} // namespace

std::optional<QByteArray> md5OfString(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return digest(EVP_md5(), text.toUtf8());
}

std::optional<QByteArray> sha1OfData(const QByteArray &data)
{
    // Empty data has no digest here, whereas sha1OfFileAtPath hashes a file that opens but has no
    // bytes.
    if (data.isEmpty())
        return std::nullopt;
    return digest(EVP_sha1(), data);
}

// digestOut is written only after every step has succeeded, so on failure it keeps what the caller
// had in it.
bool sha1OfFileAtPath(const QString &path, std::array<quint8, 20> &digestOut)
{
    QFile file(path);
    if (!platform::RegularFile::open(&file))
        return false;
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1)
        return false;
    // Read in pieces: media files can be far larger than memory allows.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        // A negative count is a read error and 0 is the end of the file. Treating both as the end
        // would return the digest of a part as that of the whole file.
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), chunk.constData(), static_cast<size_t>(got)) != 1)
            return false;
    }
    std::array<quint8, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), out.data(), &length) != 1 || length != digestOut.size())
        return false;
    std::copy_n(out.begin(), digestOut.size(), digestOut.begin());
    return true;
}

QString base64EncodeData(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64());
}

std::optional<QByteArray> base64DecodeString(const QString &text)
{
    QByteArray ascii;
    ascii.reserve(text.size());
    for (const QChar c : text) {
        // Checked before the narrowing below, which would otherwise turn U+0141 into the valid
        // Base64 letter A (0x41).
        if (c.unicode() > 0x7F)
            return std::nullopt;
        // White space is dropped, so text wrapped over several lines decodes too.
        if (!c.isSpace())
            ascii.append(static_cast<char>(c.unicode()));
    }
    // By default Qt skips characters that are not Base64; this option makes them an error instead.
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return result.decoded;
}

QString base64EncodeString(const QString &text, TextEncoding encoding)
{
    QByteArray bytes;
    switch (encoding) {
    case TextEncoding::ASCII:
        for (const QChar c : text) {
            // toLatin1() would let U+0080 to U+00FF through as single bytes, which are not ASCII.
            if (c.unicode() > 0x7F)
                return QString();
        }
        bytes = text.toLatin1();
        break;
    case TextEncoding::UTF8: {
        QStringEncoder encoder(QStringConverter::Utf8);
        bytes = encoder.encode(text);
        if (encoder.hasError()) // lone surrogates
            return QString();
        break;
    }
    case TextEncoding::ISOLatin1: {
        // Characters above U+00FF have no Latin-1 byte and set the encoder's error flag.
        QStringEncoder encoder(QStringConverter::Latin1);
        bytes = encoder.encode(text);
        if (encoder.hasError())
            return QString();
        break;
    }
    }
    // Base64 text is ASCII, which all three encodings read alike.
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> aes128Crypt(const QByteArray &data, const QByteArray &key, AESOperation operation)
{
    // OpenSSL reads exactly 16 bytes from the key pointer: a shorter key would be read past its
    // end, and of a longer one only the first 16 bytes count.
    if (key.size() < kAESKeySize)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context)
        return std::nullopt;
    const unsigned char iv[kAESBlockSize] = {};
    const int encrypt = operation == AESOperation::Encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                          reinterpret_cast<const unsigned char *>(key.constData()), iv, encrypt) != 1)
        return std::nullopt;
    // Padding only for lengths that need it: the stored format's rule.
    EVP_CIPHER_CTX_set_padding(context.get(), data.size() % kAESBlockSize != 0 ? 1 : 0);

    // Padding adds at most one block: encrypting 20 bytes gives 32, while 32 bytes stay 32.
    QByteArray out(data.size() + kAESBlockSize, Qt::Uninitialized);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                         reinterpret_cast<const unsigned char *>(data.constData()),
                         static_cast<int>(data.size())) != 1)
        return std::nullopt;
    int finalWritten = 0;
    // Writes the padded last block, after what the update wrote. When decrypting, a length that is
    // not a block multiple fails here.
    if (EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char *>(out.data()) + written,
                           &finalWritten) != 1)
        return std::nullopt;
    out.resize(written + finalWritten);
    // Cipher texts are block multiples, so decrypting pads nothing and takes
    // nothing off: the bytes come back as they were stored, padding included.
    // Guessing at padding would cut real data that happens to end like it.
    return out;
}

std::optional<QByteArray> aes128EncryptData(const QByteArray &data, const QByteArray &key)
{
    return aes128Crypt(data, key, AESOperation::Encrypt);
}

std::optional<QByteArray> aes128DecryptData(const QByteArray &data, const QByteArray &key)
{
    return aes128Crypt(data, key, AESOperation::Decrypt);
}

std::optional<QString> aesEncryptStringToBase64(const QString &text, const QByteArray &key)
{
    const std::optional<QByteArray> cipher = aes128Crypt(text.toUtf8(), key, AESOperation::Encrypt);
    if (!cipher)
        return std::nullopt;
    return base64EncodeData(*cipher);
}

std::optional<QString> aesDecryptBase64String(const QString &base64, const QByteArray &key)
{
    const std::optional<QByteArray> cipher = base64DecodeString(base64);
    if (!cipher)
        return std::nullopt;
    const std::optional<QByteArray> plain = aes128Crypt(*cipher, key, AESOperation::Decrypt);
    if (!plain)
        return std::nullopt;
    // Padding left on by aes128Crypt is decoded as characters: "hello" comes back followed by
    // eleven U+000B.
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder.decode(*plain);
    // A wrong key is not noticed by the cipher step; it shows here only if the bytes are not valid
    // UTF-8.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
