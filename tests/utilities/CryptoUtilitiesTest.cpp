#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/CryptoUtilities.h"

#include "TestSupport.h"

#include <QFile>

namespace {

const QByteArray kKey = QByteArrayLiteral("0123456789abcdef");

} // namespace

TEST(CryptoUtilities, DigestsMatchPublishedValues)
{
    EXPECT_EQ(md5OfString(QStringLiteral("abc")).value_or(QByteArray()).toHex(),
              QByteArray("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(sha1OfData(QByteArrayLiteral("abc")).value_or(QByteArray()).toHex(),
              QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // MD5 is of the UTF-8 bytes.
    EXPECT_EQ(md5OfString(QStringLiteral("é")), md5OfString(QString::fromUtf8("\xc3\xa9")));
    EXPECT_EQ(md5OfString(QString()), std::nullopt);
    EXPECT_EQ(sha1OfData(QByteArray()), std::nullopt);
}

TEST(CryptoUtilities, Sha1OfFileAndUnreadableFileLeavesDigest)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("sha1"));
    const QString path = folder + QStringLiteral("/abc.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("abc");
    }
    std::array<quint8, 20> digest{};
    ASSERT_TRUE(sha1OfFileAtPath(path, digest));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(digest.data()), 20).toHex(),
              QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));

    std::array<quint8, 20> untouched;
    untouched.fill(0x5A);
    EXPECT_FALSE(sha1OfFileAtPath(folder + QStringLiteral("/missing"), untouched));
    EXPECT_FALSE(sha1OfFileAtPath(folder, untouched)); // a folder can't be read
    for (quint8 byte : untouched)
        EXPECT_EQ(byte, 0x5A);
}

TEST(CryptoUtilities, Base64RoundTripsAndRejectsBadText)
{
    const QByteArray bytes("\x00\x01\xfe\xff payload", 12);
    const QString encoded = base64EncodeData(bytes);
    EXPECT_EQ(encoded, QStringLiteral("AAH+/yBwYXlsb2Fk"));
    EXPECT_EQ(base64DecodeString(encoded), bytes);
    // Line breaks as other encoders write them are accepted.
    EXPECT_EQ(base64DecodeString(QStringLiteral("AAH+\r\n/yBw\nYXlsb2Fk")), bytes);
    EXPECT_EQ(base64DecodeString(QStringLiteral("AAH+é")), std::nullopt);
    EXPECT_EQ(base64DecodeString(QStringLiteral("not*base64")), std::nullopt);
    EXPECT_EQ(base64DecodeString(QString()), QByteArray());

    EXPECT_EQ(base64EncodeString(QStringLiteral("é"), TextEncoding::UTF8), QStringLiteral("w6k="));
    EXPECT_EQ(base64EncodeString(QStringLiteral("é"), TextEncoding::ISOLatin1), QStringLiteral("6Q=="));
    EXPECT_EQ(base64EncodeString(QStringLiteral("é"), TextEncoding::ASCII), QString());
    EXPECT_EQ(base64EncodeString(QStringLiteral("€"), TextEncoding::ISOLatin1), QString());
    EXPECT_EQ(base64EncodeString(QStringLiteral("user:pass"), TextEncoding::ASCII), QStringLiteral("dXNlcjpwYXNz"));
}

TEST(CryptoUtilities, AesCipherBytesMatchOpenSslEnc)
{
    // Expected bytes from the command line tool with the same key and a zero
    // initialisation vector:
    //   printf '<text>' | openssl enc -aes-128-cbc -K 30313233343536373839616263646566
    //       -iv 00000000000000000000000000000000 [-nopad for the 32-byte text] | xxd -p
    struct Case {
        QByteArray plain;
        QByteArray cipherHex;
    };
    const Case cases[] = {
        {QByteArrayLiteral("Playlist on air at 06:00:00;00 !"),
         "21ee75ce1b6b0fcf5b06be5803cdf77f47569254dd705e9ee672e2e5f0130d88"},
        {QByteArrayLiteral("Station ident: 20 by"),
         "7eca5902adc3bbc09d5b8df2c07dc36c950d7af44f10d14a66899fe877e32e57"},
    };
    for (const Case &c : cases) {
        const std::optional<QByteArray> cipher = aes128EncryptData(c.plain, kKey);
        ASSERT_TRUE(cipher) << c.plain.constData();
        EXPECT_EQ(cipher->size(), 32);
        EXPECT_EQ(cipher->toHex(), c.cipherHex) << c.plain.constData();
        // Decrypting gives the block-aligned bytes: a padded text with its padding.
        const QByteArray padded = c.plain + QByteArray(32 - c.plain.size(), char(32 - c.plain.size()));
        EXPECT_EQ(aes128DecryptData(*cipher, kKey), c.plain.size() == 32 ? c.plain : padded) << c.plain.constData();
    }
    // Only the first 16 bytes of the key data count.
    EXPECT_EQ(aes128EncryptData(cases[1].plain, kKey + "ignored"), aes128EncryptData(cases[1].plain, kKey));
}

// Block-aligned data is never taken for padded data: whatever its last bytes,
// it comes back whole.
TEST(CryptoUtilities, BlockAlignedDataComesBackWholeWhateverItEndsWith)
{
    const QByteArray block15 = QByteArrayLiteral("Station ident A");
    const struct
    {
        const char *what;
        QByteArray plain;
    } cases[] = {
        {"ends in 0x01", block15 + '\x01'},
        {"ends in two 0x02", QByteArrayLiteral("Station ident") + QByteArrayLiteral("\x00\x02\x02")},
        {"a whole block of 0x10", QByteArray(16, '\x10')},
        {"two blocks, the last all 0x10", QByteArray(16, 'x') + QByteArray(16, '\x10')},
        {"ends in 0x11 (no padding value)", block15 + '\x11'},
        {"plain text", QByteArrayLiteral("0123456789abcdef")},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(c.plain.size() % 16, 0) << c.what;
        const std::optional<QByteArray> cipher = aes128EncryptData(c.plain, kKey);
        ASSERT_TRUE(cipher) << c.what;
        EXPECT_EQ(cipher->size(), c.plain.size()) << c.what;
        EXPECT_EQ(aes128DecryptData(*cipher, kKey), c.plain) << c.what;
    }
}

TEST(CryptoUtilities, AesStringRoundTripAndFailures)
{
    // 32 bytes of UTF-8: no padding either way.
    const QString text = QStringLiteral("Caméra 2 — live feed, stage 4");
    ASSERT_EQ(text.toUtf8().size(), 32);
    const std::optional<QString> base64 = aesEncryptStringToBase64(text, kKey);
    ASSERT_TRUE(base64);
    EXPECT_EQ(aesDecryptBase64String(*base64, kKey), text);
    // 18 bytes: padded to 32, and the padding comes back.
    const QString shorter = QStringLiteral("Caméra 2 — live");
    const std::optional<QString> padded = aesEncryptStringToBase64(shorter, kKey);
    ASSERT_TRUE(padded);
    EXPECT_EQ(aesDecryptBase64String(*padded, kKey), shorter + QString(14, QChar(14)));

    // Short keys set up no cipher.
    EXPECT_EQ(aes128EncryptData(QByteArrayLiteral("data"), QByteArrayLiteral("short")), std::nullopt);
    EXPECT_EQ(aesEncryptStringToBase64(text, QByteArrayLiteral("short")), std::nullopt);
    // A cipher text that isn't a whole number of blocks can't be decrypted.
    EXPECT_EQ(aes128DecryptData(QByteArray(20, 'x'), kKey), std::nullopt);
    EXPECT_EQ(aesDecryptBase64String(QStringLiteral("***"), kKey), std::nullopt);
    // Empty input is a multiple of the block: no padding, no bytes.
    EXPECT_EQ(aes128EncryptData(QByteArray(), kKey), QByteArray());
}
