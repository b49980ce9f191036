#include "platform/AtomicFile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Makes the rename itself durable: without it a power cut right after the
// save could bring back the old directory entry.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool AtomicFile::write(const QString &path, const QByteArray &data, QString *errorMessage)
{
    auto fail = [&](const QString &reason) {
        if (errorMessage)
            *errorMessage = QStringLiteral("The file \u201C%1\u201D couldn\u2019t be saved: %2").arg(path, reason);
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no file name"));
    const QFileInfo info(path);
    if (info.isDir())
        return fail(QStringLiteral("a folder of that name is in the way"));

    QSaveFile file(path);
    // Never fall back to writing over the old file in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    // commit() flushes and syncs the temporary file before renaming it.
    if (!file.commit())
        return fail(file.errorString());
    syncFolder(info.absolutePath());
    return true;
}

} // namespace platform
