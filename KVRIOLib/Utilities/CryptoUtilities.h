#pragma once

// Digests, Base64 and AES-128 for the file formats and peers that need them.
//
// The AES functions exist for compatibility with stored data (a fixed zero
// initialisation vector, padding only for lengths that need it): they do not
// protect a secret and must not be used to.
//
// Every function may be called from any thread; none keeps state.

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// Text encodings for base64EncodeString. Only encodings whose Base64 text is
// itself readable in the same encoding are offered.
enum class TextEncoding { ASCII, UTF8, ISOLatin1 };

// The 16-byte MD5 digest of the text's UTF-8 bytes; nothing for an empty text
// or when the digest fails.
std::optional<QByteArray> md5OfString(const QString &text);

// The 20-byte SHA-1 digest of the bytes; nothing for empty data or when the
// digest fails.
std::optional<QByteArray> sha1OfData(const QByteArray &data);

// Writes the SHA-1 digest of the file's contents into digest. When the file
// can't be opened or read, digest is left unchanged and the answer is false.
bool sha1OfFileAtPath(const QString &path, std::array<quint8, 20> &digest);

// Base64 text (RFC 4648, no line breaks) of the bytes.
QString base64EncodeData(const QByteArray &data);

// The bytes the Base64 text stands for. Line breaks and other white space are
// skipped. Text that is not ASCII, or not Base64, gives nothing.
std::optional<QByteArray> base64DecodeString(const QString &text);

// The text's bytes in the encoding, Base64-encoded. The empty text when the
// text can't be represented in that encoding.
QString base64EncodeString(const QString &text, TextEncoding encoding);

enum class AESOperation { Encrypt = 0, Decrypt = 1 };

// AES-128 in CBC mode with a zero initialisation vector, keyed with the first
// 16 bytes of the key data. Encrypting pads (PKCS #7) only when the input is
// not a multiple of 16 bytes, so 16-byte multiples encrypt to the same length.
// Decrypting (always a 16-byte multiple) keeps every byte, padding included:
// a text that was padded comes back with its padding bytes, and a text that
// merely ends like padding comes back whole. Nothing when the key holds fewer
// than 16 bytes or the cipher fails.
std::optional<QByteArray> aes128Crypt(const QByteArray &data, const QByteArray &key, AESOperation operation);

std::optional<QByteArray> aes128EncryptData(const QByteArray &data, const QByteArray &key);
std::optional<QByteArray> aes128DecryptData(const QByteArray &data, const QByteArray &key);

// The text's UTF-8 bytes encrypted, then Base64-encoded.
std::optional<QString> aesEncryptStringToBase64(const QString &text, const QByteArray &key);

// The Base64 text decoded, decrypted and read as UTF-8; nothing when any step
// fails or the result is not valid UTF-8.
std::optional<QString> aesDecryptBase64String(const QString &base64, const QByteArray &key);
