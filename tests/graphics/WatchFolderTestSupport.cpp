/*
 * Writes files for watch-folder tests and redirects standard error into a temporary file for as
 * long as a capture lives.
 */
#include "WatchFolderTestSupport.h"

#include "TestSupport.h"

#include <QFile>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace vantelo::test {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

ConsoleCapture::ConsoleCapture()
{
    // Gives each capture in the process a file name of its own.
    static int serial = 0;
    m_path = makeTempFolder(QStringLiteral("console")) + QStringLiteral("/stderr-%1.txt").arg(++serial);
    // Text buffered earlier must reach the old target before the descriptor changes.
    std::fflush(stderr);
    m_savedError = ::dup(STDERR_FILENO);
    const int file = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
}

ConsoleCapture::~ConsoleCapture()
{
    std::fflush(stderr);
    ::dup2(m_savedError, STDERR_FILENO);
    ::close(m_savedError);
}

QString ConsoleCapture::text() const
{
    // Pushes out buffered text first, so that the file holds everything written so far.
    std::fflush(stderr);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace vantelo::test
