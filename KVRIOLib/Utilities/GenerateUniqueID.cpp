#include "KVRIOLib/Utilities/GenerateUniqueID.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <variant>

namespace {

// Fixed key of the file identity hash. It is not a secret: it only keeps
// these texts apart from other hashes of the same bytes. Never change it, or
// every stored asset identity reads as another file.
constexpr char kFileIdentityKey[] = "com.kelvramedia.GenerateUniqueID.fileIdentity";

// Attribute names of one file, in the canonical encoding below.
constexpr char kFileNameKey[] = "fileName";
constexpr char kCreationDateKey[] = "creationDate";
constexpr char kModificationDateKey[] = "modificationDate";
constexpr char kFileSizeKey[] = "fileSize";

// A dictionary of attributes, or of files' attribute dictionaries. QMap
// orders its keys, which is the canonical order the encoding needs (keys are
// compared as UTF-16 code units; the order only has to be fixed).
struct Dictionary;
using Value = std::variant<QString, qint64, std::shared_ptr<Dictionary>>;
struct Dictionary {
    QMap<QString, Value> entries;
};

void appendUInt32(QByteArray &out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

void appendInt64(QByteArray &out, qint64 value)
{
    const quint64 bits = quint64(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(char((bits >> shift) & 0xff));
}

void appendText(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    appendUInt32(out, quint32(utf8.size()));
    out.append(utf8);
}

// Type-tagged, length-prefixed bytes of a dictionary: equal dictionaries give
// equal bytes, and no two different dictionaries give the same bytes.
void appendDictionary(QByteArray &out, const Dictionary &dictionary)
{
    out.append('D');
    appendUInt32(out, quint32(dictionary.entries.size()));
    for (auto entry = dictionary.entries.cbegin(); entry != dictionary.entries.cend(); ++entry) {
        appendText(out, entry.key());
        const Value &value = entry.value();
        if (const QString *text = std::get_if<QString>(&value)) {
            out.append('S');
            appendText(out, *text);
        } else if (const qint64 *number = std::get_if<qint64>(&value)) {
            out.append('I');
            appendInt64(out, *number);
        } else {
            appendDictionary(out, *std::get<std::shared_ptr<Dictionary>>(value));
        }
    }
}

qint64 nanoseconds(const struct statx_timestamp &time)
{
    return qint64(time.tv_sec) * 1000000000 + qint64(time.tv_nsec);
}

// The four attributes of the file, read in one request; nothing when the
// file cannot be examined.
std::optional<Dictionary> attributesOfFile(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return std::nullopt;

    struct statx status {};
    const QByteArray encodedPath = QFile::encodeName(path);
    if (statx(AT_FDCWD, encodedPath.constData(), AT_STATX_SYNC_AS_STAT,
              STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return std::nullopt;

    Dictionary attributes;
    attributes.entries.insert(QString::fromLatin1(kFileNameKey), QFileInfo(path).fileName());
    if (status.stx_mask & STATX_BTIME)
        attributes.entries.insert(QString::fromLatin1(kCreationDateKey), nanoseconds(status.stx_btime));
    if (status.stx_mask & STATX_MTIME)
        attributes.entries.insert(QString::fromLatin1(kModificationDateKey), nanoseconds(status.stx_mtime));
    if (status.stx_mask & STATX_SIZE)
        attributes.entries.insert(QString::fromLatin1(kFileSizeKey), qint64(status.stx_size));
    return attributes;
}

// Keyed hash of the dictionary as "XXXX-XXXX-XXXX-XXXX-XXXX": the first 100
// bits of HMAC-SHA-256 in the Base32 alphabet of RFC 4648.
std::optional<QString> identityText(const Dictionary &dictionary)
{
    QByteArray bytes;
    appendDictionary(bytes, dictionary);

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int digestLength = 0;
    if (!HMAC(EVP_sha256(), kFileIdentityKey, int(sizeof kFileIdentityKey - 1),
              reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), digest.data(),
              &digestLength)
        || digestLength < 13)
        return std::nullopt;

    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString text;
    text.reserve(24);
    for (int group = 0; group < 20; ++group) {
        if (group > 0 && group % 4 == 0)
            text.append(QLatin1Char('-'));
        const int bit = group * 5;
        const unsigned pair = (unsigned(digest[bit / 8]) << 8) | unsigned(digest[bit / 8 + 1]);
        const unsigned index = (pair >> (11 - bit % 8)) & 0x1f;
        text.append(QLatin1Char(kAlphabet[index]));
    }
    return text;
}

} // namespace

QString GenerateUniqueID::generateUniqueID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> GenerateUniqueID::hashStringForFileAtURL(const QUrl &url)
{
    const std::optional<Dictionary> attributes = attributesOfFile(url);
    if (!attributes)
        return std::nullopt;
    return identityText(*attributes);
}

std::optional<QString> GenerateUniqueID::hashStringForFileAtURLs(const QList<QUrl> &urls)
{
    Dictionary files;
    for (const QUrl &url : urls) {
        std::optional<Dictionary> attributes = attributesOfFile(url);
        if (!attributes)
            return std::nullopt;
        files.entries.insert(QFileInfo(url.toLocalFile()).fileName(),
                             std::make_shared<Dictionary>(std::move(*attributes)));
    }
    if (files.entries.isEmpty())
        return std::nullopt;
    return identityText(files);
}
