/*
 * Keeps a file's colour label as one tag among others in an extended attribute. Reading turns the
 * raw bytes into a tag list, and the first tag that matches a colour name gives the label number.
 * Setting a label reads the same list, drops its colour tags, appends the new one and stores the
 * list again, so the other tags survive.
 */
#include "platform/FileLabels.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace platform::FileLabels {

namespace {

const char kAttributeName[] = "user.xdg.tags";
const QString kDomain = QStringLiteral("FileLabels");

QString describe(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The raw attribute; nullopt-like empty with *code set on failure (ENODATA for
// no attribute).
QByteArray readAttribute(const QByteArray &native, int *code)
{
    *code = 0;
    // The size can change between the two calls when another program writes
    // the tags; retry a few times on ERANGE.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // With no buffer and a size of 0, getxattr only reports the attribute's length.
        const ssize_t size = getxattr(native.constData(), kAttributeName, nullptr, 0);
        if (size < 0) {
            *code = errno;
            return {};
        }
        QByteArray value(static_cast<qsizetype>(size), '\0');
        // An empty attribute skips the second call, because a size of 0 would ask for the length
        // again instead of reading.
        const ssize_t read = size == 0 ? 0 : getxattr(native.constData(), kAttributeName, value.data(), value.size());
        if (read >= 0) {
            // The value may have shrunk since it was measured; this cuts off the unused zero
            // bytes.
            value.truncate(static_cast<qsizetype>(read));
            return value;
        }
        // ERANGE means the value outgrew the buffer, so the loop measures again; other errors are
        // final.
        if (errno != ERANGE) {
            *code = errno;
            return {};
        }
    }
    *code = ERANGE;
    return {};
}

QStringList parseTags(const QByteArray &value)
{
    QStringList tags;
    // " Red, ,work" gives "Red" and "work".
    for (const QString &part : QString::fromUtf8(value).split(QLatin1Char(','))) {
        const QString tag = part.trimmed();
        if (!tag.isEmpty())
            tags.append(tag);
    }
    return tags;
}

} // namespace

QStringList tagsOfFile(const QString &path)
{
    if (path.isEmpty())
        return {};
    int code = 0;
    return parseTags(readAttribute(QFile::encodeName(path), &code));
}

int32_t labelNumberForTags(const QStringList &tags)
{
    // The order of the tags decides, not the label number: "work", "red", "Blue" gives 6.
    for (const QString &tag : tags) {
        for (int32_t number = 1; number <= 7; ++number) {
            if (tag.compare(tagNameForLabelNumber(number), Qt::CaseInsensitive) == 0)
                return number;
        }
    }
    return 0;
}

int32_t labelNumberOfFile(const QString &path)
{
    return labelNumberForTags(tagsOfFile(path));
}

QString tagNameForLabelNumber(int32_t number)
{
    switch (number) {
    case 1: return QStringLiteral("Gray");
    case 2: return QStringLiteral("Green");
    case 3: return QStringLiteral("Purple");
    case 4: return QStringLiteral("Blue");
    case 5: return QStringLiteral("Yellow");
    case 6: return QStringLiteral("Red");
    case 7: return QStringLiteral("Orange");
    default: return QString();
    }
}

QColor colorForLabelNumber(int32_t number)
{
    switch (number) {
    case 1: return QColor(168, 168, 168);
    case 2: return QColor(179, 223, 75);
    case 3: return QColor(201, 143, 222);
    case 4: return QColor(93, 170, 255);
    case 5: return QColor(255, 237, 79);
    case 6: return QColor(252, 101, 91);
    case 7: return QColor(247, 177, 75);
    default: return {};
    }
}

Error setLabelNumberOfFile(const QString &path, int32_t number)
{
    if (number < 0 || number > 7)
        return Error(kDomain, EINVAL, QStringLiteral("%1 is not a label number.").arg(number));
    const QByteArray native = QFile::encodeName(path);
    int code = 0;
    const QByteArray current = readAttribute(native, &code);
    // ENODATA only means there are no tags yet. After other failures the list would look empty,
    // and writing it back would lose the file's tags.
    if (code != 0 && code != ENODATA) {
        return Error(kDomain, code,
                     QStringLiteral("The tags of \"%1\" cannot be read: %2.").arg(path, describe(code)));
    }
    QStringList tags;
    for (const QString &tag : parseTags(current)) {
        // Each tag is tested alone to see whether it names a colour. Setting 4 on "Red,work"
        // therefore leaves "work" here and stores "work,Blue".
        if (labelNumberForTags({tag}) == 0)
            tags.append(tag);
    }
    if (number != 0)
        tags.append(tagNameForLabelNumber(number));

    if (tags.isEmpty()) {
        if (code == ENODATA)
            return {};
        // ENODATA here means the attribute went away in the meantime, which is the result wanted.
        if (removexattr(native.constData(), kAttributeName) != 0 && errno != ENODATA) {
            // Saved first, since building the message could change errno.
            code = errno;
            return Error(kDomain, code,
                         QStringLiteral("The tags of \"%1\" cannot be written: %2.").arg(path, describe(code)));
        }
        return {};
    }
    const QByteArray value = tags.join(QLatin1Char(',')).toUtf8();
    if (setxattr(native.constData(), kAttributeName, value.constData(), static_cast<size_t>(value.size()), 0) != 0) {
        code = errno;
        return Error(kDomain, code,
                     QStringLiteral("The tags of \"%1\" cannot be written: %2.").arg(path, describe(code)));
    }
    return {};
}

} // namespace platform::FileLabels
