#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Writes whole files so that a failed write never destroys the previous
// content: the data goes to a temporary file in the same folder, is flushed
// to disk, and only then replaces the file by a rename. After a failure the
// old file is untouched and no temporary file is left behind.
//
// Thread-safe; concurrent writes of one path leave one of the writes whole.
class AtomicFile
{
public:
    // Answers false and sets *errorMessage (when given) on failure.
    static bool write(const QString &path, const QByteArray &data, QString *errorMessage = nullptr);
};

} // namespace platform
