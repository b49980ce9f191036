/*
 * Builds folder paths from Qt's standard locations, afresh on each call with nothing cached. The
 * data, cache, settings, documents and pictures getters go through writable(), which supplies a
 * path below home when Qt has none; the logs and support folders hang below the data folder.
 * Getters only build strings, except runtimeFolder(), which passes its path through ensureFolder()
 * to create it and make it private to the user.
 */
#include "platform/Folders.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr QLatin1String kDomain{"platform.Folders"};

// The fallback is appended to the home path as it stands, so it has to begin with a slash.
QString writable(QStandardPaths::StandardLocation location, const QString &fallbackBelowHome)
{
    const QString path = QStandardPaths::writableLocation(location);
    if (!path.isEmpty())
        return path;
    return QDir::homePath() + fallbackBelowHome;
}

} // namespace

QString Folders::homeFolder()
{
    return QDir::homePath();
}

QString Folders::libraryFolder()
{
    return writable(QStandardPaths::GenericDataLocation, QStringLiteral("/.local/share"));
}

QString Folders::logsFolder()
{
    // Follows libraryFolder(), so redirecting the data folder moves the logs too; the folder may
    // not exist yet.
    return libraryFolder() + QStringLiteral("/Logs");
}

QString Folders::applicationSupportFolder()
{
    return libraryFolder() + QStringLiteral("/Application Support");
}

QString Folders::cachesFolder()
{
    return writable(QStandardPaths::GenericCacheLocation, QStringLiteral("/.cache"));
}

QString Folders::preferencesFolder()
{
    return writable(QStandardPaths::GenericConfigLocation, QStringLiteral("/.config"));
}

QString Folders::documentsFolder()
{
    return writable(QStandardPaths::DocumentsLocation, QStringLiteral("/Documents"));
}

QString Folders::picturesFolder()
{
    return writable(QStandardPaths::PicturesLocation, QStringLiteral("/Pictures"));
}

QString Folders::runtimeFolder()
{
    // Qt checks (and repairs) the owner and mode of $XDG_RUNTIME_DIR and makes
    // an owner-only fallback under the temporary folder when it is unset.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty()) {
        qWarning().noquote() << "Folders: no runtime folder is available";
        return {};
    }
    const QString path = base + QStringLiteral("/kelvra");
    // A mode loosened since the last call is tightened again here. Callers have to check for the
    // empty string returned on failure.
    if (const Error error = ensureFolder(path, true)) {
        qWarning().noquote() << "Folders:" << error.toString();
        return {};
    }
    return path;
}

Error Folders::ensureFolder(const QString &path, bool ownerOnly)
{
    if (path.isEmpty())
        return Error(kDomain, EINVAL, QStringLiteral("No folder path was given."));
    if (!QDir().mkpath(path)) {
        return Error(kDomain, errno ? errno : EIO,
                     QStringLiteral("The folder \"%1\" could not be created.").arg(path));
    }
    // Without ownerOnly an existing folder is accepted whatever its owner and mode.
    if (!ownerOnly)
        return {};

    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat() reports a symbolic link as itself where stat() would follow it, so a link fails the
    // directory test below.
    if (lstat(native.constData(), &info) != 0) {
        // Saved at once, since building the message may change errno.
        const int code = errno;
        return Error(kDomain, code, QStringLiteral("The folder \"%1\" cannot be read: %2.")
                                        .arg(path, QString::fromLocal8Bit(std::strerror(code))));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        return Error(kDomain, EPERM,
                     QStringLiteral("\"%1\" is not a folder owned by this user; it is not used.").arg(path));
    }
    // mkpath() leaves the mode to the umask, so a new folder may be 0755, which differs from 0700
    // and brings on chmod(). The mask keeps the set-ID and sticky bits, so 02700 is reset too,
    // while an exact 0700 needs no call.
    if ((info.st_mode & 07777) != S_IRWXU && chmod(native.constData(), S_IRWXU) != 0) {
        const int code = errno;
        return Error(kDomain, code, QStringLiteral("The folder \"%1\" cannot be made private: %2.")
                                        .arg(path, QString::fromLocal8Bit(std::strerror(code))));
    }
    return {};
}

} // namespace platform
