/*
 * Turns a path into a read-only descriptor or an open QFile once a regular file is known to lie
 * behind it. The type is read with fstat() from the descriptor already open, so the file checked
 * is the one later read. RegularFile::open() builds on openDescriptor() and passes the descriptor
 * on to the QFile, while isRegularFile() asks by path alone.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a plain file");
}

} // namespace

int RegularFile::openDescriptor(const QString &path, QString *error)
{
    // errno is set last, since assigning the message may allocate and change it.
    auto fail = [error](const QString &why, int number) {
        if (error)
            *error = why;
        errno = number;
        return -1;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("No file was named."), ENOENT);
    // Without blocking: opening a FIFO for reading would otherwise wait for a
    // writer, forever if none comes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int saved = errno;
        return fail(QString::fromLocal8Bit(std::strerror(saved)), saved);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // close() may overwrite errno, so the value left by fstat() is kept before it.
        const int saved = errno;
        ::close(fd);
        return fail(QString::fromLocal8Bit(std::strerror(saved)), saved);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("It is %1, not a file.").arg(kindOf(status.st_mode)),
                    S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    // Reads of a regular file never block; the flag goes for those who
    // expect plain descriptors.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool RegularFile::open(QFile *file, QString *error)
{
    QString why;
    const int fd = openDescriptor(file->fileName(), &why);
    if (fd < 0) {
        if (error)
            *error = why;
        return false;
    }
    // On success the QFile owns the descriptor and closes it; after a failure it is still ours to
    // close.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file->errorString();
        return false;
    }
    return true;
}

// The answer holds for the moment of the call and is false when stat() fails; the path may be
// replaced before a later open, which checks again.
bool RegularFile::isRegularFile(const QString &path)
{
    struct stat status {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace platform
