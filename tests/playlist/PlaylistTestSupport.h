#pragma once

// Files and settings shared by the playlist tests.

#include "platform/Defaults.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace vantelo::test {

// Copies a generated media file into the folder (so a test may touch, rename
// or remove it) and answers the copy's path; empty when the copy failed.
inline QString copyFixture(const QString &fixtureName, const QString &folder, const QString &copyName = {})
{
    const QString target = folder + QLatin1Char('/') + (copyName.isEmpty() ? fixtureName : copyName);
    if (!QFile::copy(fixturePath(fixtureName), target))
        return {};
    return target;
}

// Sets the file's modification time to whole seconds since 1970 plus
// nanoseconds; false when the file system refused.
inline bool setModificationTime(const QString &path, qint64 seconds, long nanoseconds = 0)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = nanoseconds;
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// The factory values the playlist model reads, as the application registers
// them, with no value of the user's own.
inline void registerPlaylistDefaults()
{
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.registerDefaults({{QStringLiteral("defaultResizeMode"), 2},
                               {QStringLiteral("StillImagesDefaultDuration"), 10.0},
                               {QStringLiteral("logoEnabledByDefault"), false}});
    for (const char *key : {"defaultResizeMode", "logoEnabledByDefault", "playbackMode"})
        defaults.removeObject(QString::fromLatin1(key));
}

} // namespace vantelo::test
