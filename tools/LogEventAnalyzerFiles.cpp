// The files of LogEventAnalyzer (see LogEventAnalyzer.h): the listing of
// the log folder, the choice of the files of a time frame, and the reading
// of one file.
#include "tools/LogEventAnalyzer.h"

#include "tools/LocalTimeConverter.h"
#include "tools/ToolsLogging.h"

#include <QDate>
#include <QFile>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

namespace {

using FolderIdentity = std::pair<dev_t, ino_t>;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The names in a folder, sorted; false and why when it cannot be listed.
bool folderEntries(const QString &folder, QStringList *names, QString *reason)
{
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory) {
        *reason = errnoText(errno);
        return false;
    }
    errno = 0;
    while (const dirent *entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->append(QFile::decodeName(entry->d_name));
        errno = 0;
    }
    const int error = errno;
    ::closedir(directory);
    if (error != 0) {
        *reason = errnoText(error);
        return false;
    }
    // Listings come in no particular order; by name, each product's daily
    // files come in date order, which the chaining of end times relies on.
    std::sort(names->begin(), names->end());
    return true;
}

void appendFiles(const QStringList &paths, QStringList *files, std::set<FolderIdentity> *listedFolders,
                 const LogEventAnalyzer &analyzer)
{
    for (const QString &path : paths) {
        if (analyzer.mustStopThread())
            return;
        struct stat status {};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
            const int error = errno;
            // A path that does not exist (or a link to nothing) is no file.
            if (error != ENOENT && error != ENOTDIR)
                qCWarning(lcTools).noquote() << QStringLiteral("File:%1 cannot be read: %2").arg(path, errnoText(error));
            continue;
        }
        if (S_ISREG(status.st_mode)) {
            files->append(path);
        } else if (S_ISDIR(status.st_mode)) {
            // A link back to a folder already listed would never end.
            if (!listedFolders->insert({status.st_dev, status.st_ino}).second)
                continue;
            QStringList names;
            QString reason;
            if (!folderEntries(path, &names, &reason)) {
                qCWarning(lcTools).noquote() << QStringLiteral("Folder:%1 cannot be listed: %2").arg(path, reason);
                continue;
            }
            const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
            for (QString &name : names)
                name.prepend(prefix);
            appendFiles(names, files, listedFolders, analyzer);
        } else {
            qCInfo(lcTools).noquote() << QStringLiteral("File:%1 is not a regular file").arg(path);
        }
    }
}

} // namespace

std::optional<QDate> LogEventAnalyzer::fileNameDate(const QString &fileName)
{
    const QStringView lastPart = QStringView(fileName).sliced(fileName.lastIndexOf(QLatin1Char(' ')) + 1);
    if (!lastPart.contains(QLatin1Char('-')))
        return std::nullopt;
    const QList<QStringView> pieces = lastPart.split(QLatin1Char('-'));
    if (pieces.size() < 3)
        return std::nullopt;
    const QDate date(integerValue(pieces[0]), integerValue(pieces[1]), integerValue(pieces[2]));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

namespace {

// The instant of a local date and time (LocalTimeConverter). A time the
// clock skipped (the hour of a change to daylight-saving time) is read with
// the offset of the day before, so it lands just after the change.
qint64 localMSecs(const QDate &date, const QTime &time)
{
    const qint64 wallClockSeconds = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    const LogDateTime instant = LocalTimeConverter::instantOfWallClock(wallClockSeconds);
    if (instant.isValid())
        return instant.msecsSinceEpoch();
    return (wallClockSeconds - LocalTimeConverter::offsetAt(wallClockSeconds - 86400)) * 1000;
}

} // namespace

std::optional<QString> LogEventAnalyzer::nodeName(QStringView text)
{
    const qsizetype open = text.indexOf(QLatin1Char('('));
    if (open < 0)
        return std::nullopt;
    const qsizetype close = text.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0)
        return std::nullopt;
    return text.sliced(open + 1, close - open - 1).toString();
}

QStringList LogEventAnalyzer::getFilesToAnalyze(const QStringList &paths) const
{
    QStringList files;
    std::set<FolderIdentity> listedFolders;
    appendFiles(paths, &files, &listedFolders, *this);
    return files;
}

LogEventAnalyzer::LogFileSelection LogEventAnalyzer::processAnalyze(const QStringList &filesToAnalyze,
                                                                    const QDateTime &beginDate,
                                                                    const QDateTime &endDate) const
{
    LogFileSelection selection;
    if (!beginDate.isValid() || !endDate.isValid())
        return selection;
    const qint64 beginMSecs = beginDate.toMSecsSinceEpoch();
    const qint64 endMSecs = endDate.toMSecsSinceEpoch();
    const QTime beginTime = beginDate.toUTC().time();
    const QTime timeOfDay(beginTime.hour(), beginTime.minute(), beginTime.second());

    for (const QString &path : filesToAnalyze) {
        if (mustStopThread())
            break;
        const QString fileName = path.sliced(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (!fileName.contains(QLatin1String("Log ")))
            continue;
        if (fileName.contains(QLatin1String("Vantelo Node"))) {
            const std::optional<QString> node = nodeName(fileName);
            if (node && !selection.discoveredNodes.contains(*node))
                selection.discoveredNodes.append(*node);
        }
        const std::optional<QDate> day = fileNameDate(fileName);
        if (!day) {
            qCInfo(lcTools).noquote() << QStringLiteral("reject file:%1").arg(path);
            continue;
        }
        // Lines near midnight may sit in the file of the day before or after.
        if (beginMSecs > localMSecs(day->addDays(1), timeOfDay))
            continue;
        if (endMSecs < localMSecs(day->addDays(-1), timeOfDay)) {
            qCInfo(lcTools).noquote() << QStringLiteral("reject file:%1").arg(path);
            continue;
        }
        selection.logFiles.append(path);
    }
    return selection;
}

namespace {

// Whether the bytes are well-formed UTF-8: no overlong form, no surrogate,
// nothing above U+10FFFF, no sequence cut short (also at the end).
bool isValidUtf8(const unsigned char *bytes, size_t size)
{
    size_t index = 0;
    while (index < size) {
        // Logs are mostly ASCII: eight bytes at a time while they are.
        if (index + 8 <= size) {
            uint64_t chunk;
            std::memcpy(&chunk, bytes + index, 8);
            if ((chunk & 0x8080808080808080ULL) == 0) {
                index += 8;
                continue;
            }
        }
        const unsigned char lead = bytes[index];
        if (lead < 0x80) {
            ++index;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (size - index < length)
            return false;
        if (bytes[index + 1] < low || bytes[index + 1] > high)
            return false;
        for (size_t next = 2; next < length; ++next) {
            if ((bytes[index + next] & 0xC0) != 0x80)
                return false;
        }
        index += length;
    }
    return true;
}

} // namespace

bool LogEventAnalyzer::readLogFile(const QString &path, QByteArray *bytes, QString *reason)
{
    // Not blocking: a pipe or a device named like a log must not hold the
    // analysis.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *reason = errnoText(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *reason = QStringLiteral("it is not a regular file");
        return false;
    }
    // To the end as it is now: today's log may grow while it is read.
    QByteArray &data = *bytes;
    data.resize(qsizetype(status.st_size) + 1);
    qsizetype size = 0;
    int error = 0;
    for (;;) {
        if (size == data.size())
            data.resize(data.size() * 2);
        const ssize_t count = ::read(fd, data.data() + size, size_t(data.size() - size));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            error = errno;
        if (count <= 0)
            break;
        size += count;
    }
    ::close(fd);
    if (error != 0) {
        data.clear();
        *reason = errnoText(error);
        return false;
    }
    data.truncate(size);
    if (!isValidUtf8(reinterpret_cast<const unsigned char *>(data.constData()), size_t(size))) {
        data.clear();
        *reason = QStringLiteral("it is not UTF-8 text");
        return false;
    }
    return true;
}

} // namespace tools
