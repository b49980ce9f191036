#pragma once

#include <QFile>
#include <QString>

namespace platform {

// Opens, for reading, a file whose path came from outside (a playlist, a
// schedule line, a setting, the user). Only a regular file is opened (links
// are followed); a FIFO, device, socket or folder is refused at once: it is
// opened without blocking and its type checked on the open descriptor, so a
// FIFO with no writer never holds the caller up and nothing can be swapped
// in between the check and the reading.
//
// Class functions only; thread-safe.
class RegularFile
{
public:
    RegularFile() = delete;

    // A descriptor (close-on-exec, blocking reads) of the regular file at
    // path, or -1 with *error (when given) saying why and errno set: open's
    // own, or EISDIR for a folder and EINVAL for anything else not a file.
    static int openDescriptor(const QString &path, QString *error = nullptr);

    // Opens file (named by its fileName()) read-only when it is a regular
    // file. False otherwise, with file->errorString() left as Qt has it and
    // *error (when given) saying why.
    static bool open(QFile *file, QString *error = nullptr);

    // Whether path names a regular file (links followed), without opening it.
    static bool isRegularFile(const QString &path);
};

} // namespace platform
